// kantrel731-record's workbook: the run's fields on the second sheet, and the finished
// workbook where the run's output goes (a replaced file, or standard output in parts),
// read back by openpyxl, with no temporary file left on any way out.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/date_time.h"
#include "record/output_file.h"
#include "record/output_format_workbook.h"
#include "support/test_environment.h"
#include "support/workbook_reader.h"

namespace kantrel::record {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> NamesUpTo(const std::vector<WorkbookItem>& items, const std::string& last) {
    std::vector<std::string> names;
    for (const WorkbookItem& item : items) {
        names.push_back(item.name);
        if (item.name == last)
            break;
    }
    return names;
}

// The part under test, the station and the operator follow the instrument's identity,
// which a run without the readout lacks.
TEST(RunItems, TraceabilityFieldsFollowTheIdentity) {
    struct Case {
        const char* name;
        bool identified;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"identified",
         true,
         {"program", "version", "device_serial", "sensor_serial", "firmware", "device_error", "nominal_value",
          "unit", "calibration", "dut_serial", "station", "operator", "averaging_ms"}},
        {"readout never completed",
         false,
         {"program", "version", "dut_serial", "station", "operator", "averaging_ms"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunInfo run;
        run.identified = c.identified;
        run.dutSerial = "P-17";
        run.station = "bench-3";
        run.operatorName = "anna";
        const std::vector<WorkbookItem> items = RunItems(run, {});
        EXPECT_EQ(NamesUpTo(items, "averaging_ms"), c.names);
        const auto operatorItem = std::find_if(
            items.begin(), items.end(), [](const WorkbookItem& item) { return item.name == "operator"; });
        ASSERT_NE(operatorItem, items.end());
        EXPECT_EQ(operatorItem->text, "anna");
        EXPECT_FALSE(operatorItem->number);
    }
}

// Standard output of the test process, sent into a file while the object lives.
class StandardOutputToFile {
public:
    explicit StandardOutputToFile(const std::string& path) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StandardOutputToFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StandardOutputToFile(const StandardOutputToFile&) = delete;
    StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

private:
    int saved_ = -1;
};

class OutputWorkbookTest : public testing::Test {
protected:
    OutputWorkbookTest() {
        fs::create_directories(temporary);
        context.format = OutputFormat::Xlsx;
        context.unit = "N";
        context.decimalSeparator = ",";
        run.identified = true;
        run.deviceSerial = "D731-0001";
        run.dutSerial = "P-17";
        for (int i = 0; i < 3; ++i) {
            tDataListArray& row = rows[static_cast<std::size_t>(i)];
            row.meanText = row.minText = row.maxText = row.minAvrText = row.maxAvrText = " 255,5";
            row.timestamp = EncodeDateTime({2025, 12, 9, 12, 0, i, 0});
        }
    }
    void AddRows(OutputWorkbook& workbook) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            ASSERT_TRUE(workbook.Add(context,
                                     {static_cast<std::int64_t>(i + 1), &rows[i], {rows[i].timestamp, 3600}, Verdict::Pass, false}));
        EXPECT_EQ(workbook.Size(), 3);
    }
    std::vector<std::string> FilesIn(const std::string& path) const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
            names.push_back(fs::relative(entry.path(), path).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder = test::TestFolder();
    std::string temporary = folder + "/temporary";
    OutputContext context;
    RunInfo run;
    std::array<tDataListArray, 3> rows;
};

TEST_F(OutputWorkbookTest, FinishedWorkbookGoesWhereTheOutputGoes) {
    struct Case {
        const char* name;
        bool toFile; // --out FILE, else standard output
    };
    for (const Case c : {Case{"--out FILE", true}, Case{"standard output", false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/run.xlsx";
        test::WriteFileBytes(path, "an earlier run");
        {
            OutputFile output;
            std::optional<StandardOutputToFile> standardOutput;
            if (!c.toFile)
                standardOutput.emplace(path);
            ASSERT_TRUE(output.Open(c.toFile ? path : std::string()));
            OutputWorkbook workbook(temporary);
            AddRows(workbook);
            EXPECT_EQ(workbook.Finish(context, run, {}, c.toFile ? path : std::string(), output), "");
            EXPECT_TRUE(output.Close()) << output.Error();
        }
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"run.xlsx", "temporary"}));
        const std::optional<std::string> text = test::ReadWorkbookText(path);
        ASSERT_TRUE(text) << "python3-openpyxl could not read the workbook";
        for (const char* line :
             // 12:00 at +01:00: the instant in UTC, the offset last.
             {"\nn:1\tt:2025-12-09T11:00:00.000\tn:255.5\tn:255.5\tn:255.5\tn:255.5\tn:255.5\ts:N\t"
              "b:FALSE\ts:+01:00\n",
              "\nn:3\tt:2025-12-09T11:00:02.000\t", "\ns:device_serial\ts:D731-0001\n",
              "\ns:dut_serial\ts:P-17\n"})
            EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
        EXPECT_EQ(text->find("\nn:4\t"), std::string::npos) << *text;
    }
}

TEST_F(OutputWorkbookTest, UnwritableOutputIsToldAndLeavesNoTemporaryFile) {
    const std::string path = folder + "/gone/run.xlsx";
    OutputFile output;
    OutputWorkbook workbook(temporary);
    AddRows(workbook);
    EXPECT_EQ(workbook.Finish(context, run, {}, path, output),
              "Cannot save to \"" + path + "\": No such file or directory");
    EXPECT_EQ(FilesIn(temporary), std::vector<std::string>{});
}

TEST_F(OutputWorkbookTest, RunWithoutDataSetsStillGetsItsWorkbook) {
    const std::string path = folder + "/run.xlsx";
    OutputFile output;
    ASSERT_TRUE(output.Open(path));
    OutputWorkbook workbook(temporary);
    EXPECT_EQ(workbook.Size(), 0);
    EXPECT_EQ(workbook.Finish(context, run, {}, path, output), "");
    output.Close();
    const std::optional<std::string> text = test::ReadWorkbookText(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, text->find("sheet Instrument")),
              "sheet Data sets frozen=A2\n"
              "s:number\ts:timestamp_utc\ts:value\ts:min\ts:max\ts:min_avr\ts:max_avr\ts:unit\ts:overload\ts:"
              "utc_offset\n");
}

} // namespace
} // namespace kantrel::record
