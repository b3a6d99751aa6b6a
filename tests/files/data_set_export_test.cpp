// The table's data sets as csv and as a workbook; the workbook is read back by openpyxl,
// a reader we did not write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/replace_file.h"
#include "files/data_set_export.h"
#include "measure/meas_data.h"
#include "support/fake_ports.h"
#include "support/scoped_time_zone.h"
#include "support/test_environment.h"
#include "support/workbook_reader.h"

namespace kantrel {
namespace {

struct RowTexts {
    CivilDateTime time;
    const char* mean;
    const char* raw = "1000";
};

// A time zone with daylight saving time, given as a rule (no zone files needed), for the
// offsets of the csv time stamps; the process's zone comes back afterwards.
class CentralEuropeanTime : public test::ScopedTimeZone {
public:
    CentralEuropeanTime() : ScopedTimeZone("CET-1CEST,M3.5.0,M10.5.0/3") {}
};

class DataSetExportTest : public testing::Test {
protected:
    void Fill(std::initializer_list<RowTexts> rows) {
        int index = 0;
        for (const RowTexts& r : rows) {
            tDataListArray& row = store.dataList[static_cast<std::size_t>(index++)];
            row.meanText = r.mean;
            row.minText = " 1,0";
            row.maxText = " 2,0";
            row.minAvrText = " 1,1";
            row.maxAvrText = " 1,9";
            row.rawText = r.raw;
            row.timestamp = r.time.year == 1899 ? 0.0 : EncodeDateTime(r.time);
        }
        store.dataListPos = index - 1;
    }
    HeldDataSets Held(const Limits& limits = {}, double nominal = 100.0) {
        return CollectHeldDataSets(store, {"N", ",", false}, limits, nominal);
    }

    test::PortsScope scope;
    CentralEuropeanTime zone;
    TMeasData store{100};
    std::string folder = test::IsolatedEnvironment::Root();
};

TEST_F(DataSetExportTest, CsvHasPointDecimalsIsoTimesAndVerdictsWithLimits) {
    Fill({{{2025, 12, 9, 12, 0, 0, 1}, " 1,5"},
          {{2025, 7, 1, 8, 30, 15, 500}, " 250,0"},      // summer time, beyond the nominal value
          {{2025, 12, 9, 12, 0, 3, 0}, "nan"},           // a failed conversion stays text
          {{2025, 12, 9, 12, 0, 4, 0}, " 5,0", "32767"}}); // the converter at its end
    EXPECT_EQ(CsvOfDataSets(Held({1.0, 10.0})),
              "number,timestamp,value,min,max,min_avr,max_avr,unit,verdict,overload\r\n"
              "1,2025-12-09T12:00:00.001+01:00,1.5,1.0,2.0,1.1,1.9,N,PASS,0\r\n"
              "2,2025-07-01T08:30:15.500+02:00,250.0,1.0,2.0,1.1,1.9,N,HIGH,1\r\n"
              "3,2025-12-09T12:00:03.000+01:00,nan,1.0,2.0,1.1,1.9,N,INVALID,0\r\n"
              "4,2025-12-09T12:00:04.000+01:00,5.0,1.0,2.0,1.1,1.9,N,OVERLOAD,1\r\n");
    // Without limits there is no verdict column.
    const std::string withoutLimits = CsvOfDataSets(Held());
    EXPECT_EQ(withoutLimits.substr(0, withoutLimits.find('\n') + 1),
              "number,timestamp,value,min,max,min_avr,max_avr,unit,overload\r\n");
}

// The data sets are copied when they are collected: a data set stored afterwards (while
// the operator picks the file) overwrote the oldest row, and the file got it instead.
TEST_F(DataSetExportTest, CsvStartsWithTheOldestDataSetOfAWrappedTableAsItWasCollected) {
    store.dataListPos = 0; // row 0 is the newest, row 1 the oldest
    store.dataListWrapped = true;
    store.dataList[0].meanText = " 9,0";
    store.dataList[1].meanText = " 1,0";
    const HeldDataSets held = Held();
    ASSERT_EQ(held.dataSets.size(), static_cast<std::size_t>(store.GetDataListSize()));
    store.dataList[1].meanText = " 7,0"; // the next data set takes the oldest row
    EXPECT_EQ(held.dataSets.front().row->meanText, " 1,0");
    EXPECT_EQ(held.dataSets.back().row->meanText, " 9,0");
    EXPECT_EQ(held.dataSets.back().number, store.GetDataListSize());
}

TEST_F(DataSetExportTest, WorkbookReadBackByOpenpyxl) {
    Fill({{{2025, 12, 9, 12, 0, 0, 1}, " 1,5"},
          {{2025, 12, 9, 12, 0, 1, 500}, " 250,0"},
          {{1899, 12, 30, 0, 0, 0, 0}, "nan"}}); // loaded without a readable time
    HeldDataSets held = Held({1.0, 10.0});
    held.context.unit = "\xB5m"; // the instrument's unit in Windows-1252: "µm"
    const WorkbookBytes workbook = WorkbookOfDataSets(held, {{"device_serial", "D731-0001", {}},
                                                             {"nominal_value", {}, 100.0}});
    ASSERT_TRUE(workbook) << workbook.error;
    const std::string path = folder + "/run.xlsx";
    ASSERT_TRUE(SaveFileReplacing(path, workbook.bytes));

    const std::optional<std::string> text = test::ReadWorkbookText(path);
    ASSERT_TRUE(text) << "python3-openpyxl could not read the workbook";
    EXPECT_EQ(*text,
              "sheet Data sets frozen=A2\n"
              "s:number\ts:timestamp_utc\ts:value\ts:min\ts:max\ts:min_avr\ts:max_avr\ts:unit\ts:verdict\t"
              "s:overload\ts:utc_offset\n"
              // 12:00 local at +01:00: the instant in UTC, the offset last; none without a time.
              "n:1\tt:2025-12-09T11:00:00.001\tn:1.5\tn:1\tn:2\tn:1.1\tn:1.9\ts:\xC2\xB5m\ts:PASS\t"
              "b:FALSE\ts:+01:00\n"
              "n:2\tt:2025-12-09T11:00:01.500\tn:250\tn:1\tn:2\tn:1.1\tn:1.9\ts:\xC2\xB5m\ts:HIGH\t"
              "b:TRUE\ts:+01:00\n"
              "n:3\t\ts:nan\tn:1\tn:2\tn:1.1\tn:1.9\ts:\xC2\xB5m\ts:INVALID\tb:FALSE\t\n"
              "sheet Instrument frozen=None\n"
              "s:device_serial\ts:D731-0001\n"
              "s:nominal_value\tn:100\n"
              "s:n\tn:2\n"
              "s:mean\tn:125.75\n"
              "s:sd\tn:175.7160351248571\n"
              "s:min\tn:1.5\n"
              "s:max\tn:250\n"
              "s:range\tn:248.5\n"
              "s:invalid\tn:1\n"
              "s:low_limit\tn:1\n"
              "s:high_limit\tn:10\n"
              "s:pass\tn:1\n"
              "s:low\tn:0\n"
              "s:high\tn:1\n"
              "s:cp\tn:0.008536500376497556\n"
              "s:cpk\tn:-0.2195777596843538\n");
}

TEST_F(DataSetExportTest, WorkbookOfNoDataSetsHasItsHeaderAndStatistics) {
    const HeldDataSets held = Held();
    const WorkbookBytes workbook = BuildDataSetWorkbook(held.context, {}, StatisticsItems({}, {}));
    ASSERT_TRUE(workbook) << workbook.error;
    const std::string path = folder + "/empty.xlsx";
    ASSERT_TRUE(SaveFileReplacing(path, workbook.bytes));
    const std::optional<std::string> text = test::ReadWorkbookText(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "sheet Data sets frozen=A2\n"
                     "s:number\ts:timestamp_utc\ts:value\ts:min\ts:max\ts:min_avr\ts:max_avr\ts:unit\t"
                     "s:overload\ts:utc_offset\n"
                     "sheet Instrument frozen=None\n"
                     "s:n\tn:0\ns:mean\t\ns:sd\t\ns:min\t\ns:max\t\ns:range\t\n"
                     "s:invalid\tn:0\n");
}

} // namespace
} // namespace kantrel
