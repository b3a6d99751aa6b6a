// The workbook written row by row, in memory and in constant memory: what openpyxl (a
// reader we did not write) reads back, whatever the process's locale; the row limit; the
// temporary files, gone on every way out; failures told by Finish.

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "core/date_time.h"
#include "files/data_set_workbook.h"
#include "measure/meas_data.h"
#include "support/test_environment.h"
#include "support/workbook_reader.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

struct Mode {
    const char* name;
    bool constantMemory;
};
const Mode kModes[] = {{"in memory", false}, {"constant memory", true}};

// The process's locale for the test's duration.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool set() const { return set_; }

private:
    std::string saved_;
    bool set_ = false;
};

class DataSetWorkbookTest : public testing::Test {
protected:
    DataSetWorkbookTest() {
        AddRow(" 1,5", EncodeDateTime({2025, 12, 9, 12, 0, 0, 1}));
        AddRow(" 250,0", EncodeDateTime({2025, 12, 9, 12, 0, 1, 500}));
        AddRow("nan", 0.0); // loaded without a readable time
    }
    void AddRow(const char* mean, double timestamp) {
        tDataListArray& row = rows.emplace_back();
        row.meanText = mean;
        row.minText = " 1,0";
        row.maxText = " 2,0";
        row.minAvrText = " 1,1";
        row.maxAvrText = " 1,9";
        row.timestamp = timestamp;
    }
    // The rows as data sets; they point into `rows`, which no longer grows.
    std::vector<ExportedDataSet> DataSets() const {
        static constexpr const char* kVerdicts[] = {"PASS", "HIGH", "INVALID"};
        std::vector<ExportedDataSet> dataSets;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ExportedDataSet& d = dataSets.emplace_back();
            d.number = static_cast<std::int64_t>(i + 1);
            d.row = &rows[i];
            d.time = {rows[i].timestamp, 0};
            d.verdict = kVerdicts[i % 3];
            d.overload = i == 1;
        }
        return dataSets;
    }
    DataSetWorkbookWriter::Options Options(bool constantMemory) const {
        DataSetWorkbookWriter::Options options;
        options.constantMemory = constantMemory;
        options.temporaryParent = temporary;
        return options;
    }
    // Writes the rows, finishes and reads the workbook back; nullopt on any failure.
    std::optional<std::string> WrittenAndRead(bool constantMemory) {
        DataSetWorkbookWriter writer(context, Options(constantMemory));
        for (const ExportedDataSet& d : DataSets())
            EXPECT_TRUE(writer.Add(d));
        EXPECT_EQ(writer.Size(), static_cast<std::int64_t>(rows.size()));
        const DataSetWorkbookWriter::Finished finished = writer.Finish(about);
        EXPECT_TRUE(finished) << finished.error;
        if (!finished)
            return std::nullopt;
        return test::ReadWorkbookText(finished.path);
    }
    std::vector<fs::path> LeftInTemporary() const {
        std::vector<fs::path> left;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temporary))
            left.push_back(entry.path());
        return left;
    }

    std::string temporary = [] {
        const std::string folder = test::TestFolder() + "/temporary";
        fs::create_directories(folder);
        return folder;
    }();
    // The unit in the instrument's Windows-1252: "µm".
    DataSetExportContext context{"\xB5m", ",", true};
    std::vector<tDataListArray> rows;
    std::vector<WorkbookItem> about{
        {"device_serial", "D731-0001", {}}, {"nominal_value", {}, 100.5}, {"n", {}, 3.0}};
};

const char* const kExpected =
    "sheet Data sets frozen=A2\n"
    "s:number\ts:timestamp_utc\ts:value\ts:min\ts:max\ts:min_avr\ts:max_avr\ts:unit\ts:verdict\t"
    "s:overload\ts:utc_offset\n"
    "n:1\tt:2025-12-09T12:00:00.001\tn:1.5\tn:1\tn:2\tn:1.1\tn:1.9\ts:\xC2\xB5m\ts:PASS\tb:FALSE\ts:+00:00\n"
    "n:2\tt:2025-12-09T12:00:01.500\tn:250\tn:1\tn:2\tn:1.1\tn:1.9\ts:\xC2\xB5m\ts:HIGH\tb:TRUE\ts:+00:00\n"
    "n:3\t\ts:nan\tn:1\tn:2\tn:1.1\tn:1.9\ts:\xC2\xB5m\ts:INVALID\tb:FALSE\t\n"
    "sheet Instrument frozen=None\n"
    "s:device_serial\ts:D731-0001\n"
    "s:nominal_value\tn:100.5\n"
    "s:n\tn:3\n";

// Constant memory changes where the rows wait, not what the file says. A decimal comma in
// the process's locale (the window takes the user's) must not reach the numbers.
TEST_F(DataSetWorkbookTest, BothModesWriteTheSameCellsInAnyLocale) {
    for (const Mode& mode : kModes) {
        for (const char* locale : {"C", "de_DE.UTF-8"}) {
            SCOPED_TRACE(std::string(mode.name) + ", locale " + locale);
            std::optional<std::string> text;
            {
                const ProcessLocale process(locale);
                ASSERT_TRUE(process.set()) << "the locale " << locale << " must be installed";
                const std::string separator = std::localeconv()->decimal_point;
                DataSetWorkbookWriter writer(context, Options(mode.constantMemory));
                for (const ExportedDataSet& d : DataSets())
                    ASSERT_TRUE(writer.Add(d));
                const DataSetWorkbookWriter::Finished finished = writer.Finish(about);
                ASSERT_TRUE(finished) << finished.error;
                EXPECT_EQ(std::localeconv()->decimal_point, separator) << "the thread's locale came not back";
                text = test::ReadWorkbookText(finished.path);
            }
            ASSERT_TRUE(text) << "python3-openpyxl could not read the workbook";
            EXPECT_EQ(*text, kExpected);
        }
    }
}

TEST_F(DataSetWorkbookTest, FullSheetRefusesFurtherRowsAndKeepsTheFirst) {
    AddRow(" 3,0", EncodeDateTime({2025, 12, 9, 12, 0, 2, 0}));
    DataSetWorkbookWriter::Options options = Options(true);
    options.maxDataSets = 2;
    DataSetWorkbookWriter writer(context, options);
    const std::vector<ExportedDataSet> dataSets = DataSets();
    EXPECT_TRUE(writer.Add(dataSets[0]));
    EXPECT_TRUE(writer.Add(dataSets[1]));
    EXPECT_FALSE(writer.Add(dataSets[2]));
    EXPECT_FALSE(writer.Add(dataSets[3]));
    EXPECT_EQ(writer.Size(), 2);
    const DataSetWorkbookWriter::Finished finished = writer.Finish(about);
    ASSERT_TRUE(finished) << finished.error;
    const std::optional<std::string> text = test::ReadWorkbookText(finished.path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nn:2\t"), std::string::npos) << *text;
    EXPECT_EQ(text->find("\nn:3\t"), std::string::npos) << *text;
}

// The finished workbook lives as long as its writer; nothing is left after it, finished
// or not.
TEST_F(DataSetWorkbookTest, TemporaryFilesGoWithTheWriter) {
    for (const bool finish : {true, false}) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(mode.name) + (finish ? ", finished" : ", abandoned"));
            {
                DataSetWorkbookWriter writer(context, Options(mode.constantMemory));
                for (const ExportedDataSet& d : DataSets())
                    writer.Add(d);
                if (finish) {
                    const DataSetWorkbookWriter::Finished finished = writer.Finish(about);
                    ASSERT_TRUE(finished) << finished.error;
                    EXPECT_EQ(fs::path(finished.path).parent_path().parent_path(), fs::path(temporary));
                    EXPECT_TRUE(fs::is_regular_file(finished.path));
                }
            }
            EXPECT_EQ(LeftInTemporary(), std::vector<fs::path>{});
        }
    }
}

TEST_F(DataSetWorkbookTest, MissingTemporaryFolderIsToldByFinish) {
    DataSetWorkbookWriter::Options options = Options(true);
    options.temporaryParent = temporary + "/gone";
    DataSetWorkbookWriter writer(context, options);
    for (const ExportedDataSet& d : DataSets())
        EXPECT_TRUE(writer.Add(d)); // not full: the failure comes with Finish
    const DataSetWorkbookWriter::Finished finished = writer.Finish(about);
    EXPECT_FALSE(finished);
    EXPECT_EQ(finished.error, "The workbook could not be built: no temporary folder");
    EXPECT_EQ(writer.Finish(about).error, finished.error);
}

// The rows of a constant-memory sheet wait in a temporary file, whose failed writes
// libxlsxwriter does not check: a workbook without them must not pass for a whole one.
TEST_F(DataSetWorkbookTest, RowsThatCouldNotBeWrittenFailTheWorkbook) {
    for (int i = 0; i < 2000; ++i)
        AddRow(" 1,5", EncodeDateTime({2025, 12, 9, 12, 0, 0, 1}));
    std::vector<ExportedDataSet> dataSets = DataSets();
    const auto previous = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of the end of the process
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t saved = limit.rlim_cur;
    limit.rlim_cur = 64 * 1024; // the sheet's rows need far more, the packed workbook less
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::optional<DataSetWorkbookWriter::Finished> finished;
    {
        DataSetWorkbookWriter writer(context, Options(true));
        for (const ExportedDataSet& d : dataSets)
            writer.Add(d);
        finished = writer.Finish(about);
    }
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(finished->error, "The workbook could not be built: its temporary file could not be written");
    EXPECT_EQ(LeftInTemporary(), std::vector<fs::path>{});
}

} // namespace
} // namespace kantrel
