// A recording's data line as the JSON object that is published.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/date_time.h"
#include "files/data_file_writer.h"
#include "platform/posix_regional_settings.h"
#include "publish/dataset_message.h"

namespace kantrel {
namespace {

class DataSetMessageTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // A data line as the recorder writes it, in the C locale's date and time.
    std::string Line(int number, const CivilDateTime& t, const std::string& values) const {
        return std::to_string(number) + "\t" + c.FormatShortDate(t) + "\t" + c.FormatLongTime(t) + "\t" +
               std::to_string(t.millisecond) + "\t" + values;
    }

    PosixRegionalSettings c{"C"};
};

TEST_F(DataSetMessageTest, TheRecordersDataSetObjectWithAnId) {
    DataSetMessageBuilder builder("N", ".", &c);
    const CivilDateTime winter{2025, 12, 9, 12, 0, 0, 7};
    const auto json = builder.Build(Line(17, winter, "  255.0\t254.9\t255.1\t255.0\t255.0"),
                                    DataSetIdPrefix("D731-0001", "recording-2025-12-09_11-00-00-000Z.txt"), 17);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, "{\"type\":\"dataset\",\"number\":17,\"timestamp\":\"2025-12-09T12:00:00.007+01:00\","
                     "\"value\":255.0,\"min\":254.9,\"max\":255.1,\"min_avr\":255.0,\"max_avr\":255.0,"
                     "\"unit\":\"N\",\"id\":\"D731-0001/recording-2025-12-09_11-00-00-000Z/17\"}");
    // Summer time has its own offset, also for a builder that has read a winter date.
    const auto summer = builder.Build(Line(18, {2026, 7, 1, 8, 30, 0, 999}, "1\t1\t1\t1\t1"), "S/r", 18);
    ASSERT_TRUE(summer);
    EXPECT_NE(summer->find("\"timestamp\":\"2026-07-01T08:30:00.999+02:00\""), std::string::npos) << *summer;
}

TEST_F(DataSetMessageTest, ValuesWithTheRegionalSeparatorAndTextsThatAreNoNumbers) {
    DataSetMessageBuilder builder("kN", ",", &c);
    const auto json = builder.Build(Line(1, {2025, 1, 2, 3, 4, 5, 6}, " -1,5\t  nan\t2,25\t-\t0"), "S/r", 1);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"value\":-1.5,\"min\":null,\"max\":2.25,\"min_avr\":null,\"max_avr\":0,"),
              std::string::npos)
        << *json;
}

TEST_F(DataSetMessageTest, DamagedLinesAreNoDataSets) {
    DataSetMessageBuilder builder("N", ".", &c);
    const std::string good = Line(3, {2025, 1, 2, 3, 4, 5, 6}, "1\t2\t3\t4\t5");
    struct Case {
        const char* name;
        std::string line;
        bool dataSet;
        const char* part;
    } cases[] = {
        {"complete", good, true, "\"number\":3,"},
        {"a field short", good.substr(0, good.rfind('\t')), false, ""},
        {"a field too many", good + "\t6", false, ""},
        {"no number", "x" + good, false, ""},
        {"a date the locale cannot read", "3\t2025-13-45\t03:04:05\t6\t1\t2\t3\t4\t5", true, "\"timestamp\":null"},
        {"milliseconds out of range", "3\t01/02/25\t03:04:05\t1000\t1\t2\t3\t4\t5", true, "\"timestamp\":null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto json = builder.Build(c.line, "S/r", 3);
        ASSERT_EQ(json.has_value(), c.dataSet);
        if (json) {
            EXPECT_NE(json->find(c.part), std::string::npos) << *json;
        }
    }
}

TEST(RecordingUnit, FromTheValueCaptionOfTheHeader) {
    EXPECT_EQ(RecordingUnit(BuildHeaderLine(DataSetCaptions("kN"), 6)), "kN");
    EXPECT_EQ(RecordingUnit(BuildHeaderLine(DataSetCaptions(""), 6)), "");
    EXPECT_EQ(RecordingUnit("Number\t[Date]"), "");
    EXPECT_EQ(DataSetIdPrefix(" D731 ", "recording-1.txt"), "D731/recording-1");
}

} // namespace
} // namespace kantrel
