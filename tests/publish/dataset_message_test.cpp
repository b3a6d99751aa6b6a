// A recording's data line as the JSON object that is published, and the topic levels and
// ids made of what the instrument and the settings give.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "core/date_time.h"
#include "core/local_instant.h"
#include "files/data_file_writer.h"
#include "platform/posix_regional_settings.h"
#include "publish/dataset_message.h"
#include "publish/mqtt_topic.h"
#include "recording/recording_file.h"

namespace kantrel {
namespace {

// Each test runs in the Europe/Berlin zone, and TZ is reset to UTC afterwards so later tests see a
// fixed zone. Line builds a data line from tab-separated fields in this order: number, short date,
// long time, milliseconds, then the values, with date and time in the C locale.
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

TEST_F(DataSetMessageTest, TheRecordersDataSetObjectWithItsKeptInstantAndAnId) {
    DataSetMessageBuilder builder("N", ".", &c);
    const CivilDateTime winter{2025, 12, 9, 12, 0, 0, 7};
    std::string line = Line(17, winter, "  255.0\t254.9\t255.1\t255.0\t255.0");
    // The measured instant is inserted after the number and a blank, before the first tab. The
    // expected JSON shows Build takes this instant as the timestamp as written.
    line.insert(line.find('\t'), " 2025-12-09T12:00:00.007+01:00");
    // The expected id is the prefix (serial level, then run id) followed by "/17", and the run
    // field repeats the run id.
    const auto json = builder.Build(line, DataSetIdPrefix("D731-0001", "9f3c2a71d04be865"), 17);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, "{\"type\":\"dataset\",\"number\":17,\"timestamp\":\"2025-12-09T12:00:00.007+01:00\","
                     "\"value\":255.0,\"min\":254.9,\"max\":255.1,\"min_avr\":255.0,\"max_avr\":255.0,"
                     "\"unit\":\"N\",\"id\":\"D731-0001/9f3c2a71d04be865/17\",\"run\":\"9f3c2a71d04be865\","
                     "\"part\":null,\"station\":null,\"operator\":null}");
}

TEST_F(DataSetMessageTest, EveryDataSetNamesThePartStationAndOperatorOfItsRecording) {
    const struct Case {
        const char* name;
        RecordingTrace trace;
        std::string fields;
    } cases[] = {
        {"all named",
         {"P-17", "bench-3", "anna"},
         R"(,"part":"P-17","station":"bench-3","operator":"anna"})"},
        {"no part", {"", "bench-3", "anna"}, R"(,"part":null,"station":"bench-3","operator":"anna"})"},
        {"texts to escape",
         {"A \"1\"", "b\\3", "J\u00fcrgen"},
         R"(,"part":"A \"1\"","station":"b\\3","operator":"Jürgen"})"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        // Trace fields come last in every object. An empty part becomes null, a quote and a
        // backslash are escaped, and non-ASCII text passes unescaped. Building two data sets
        // checks that the trace holds for each data set of one builder.
        DataSetMessageBuilder builder("N", ".", &c, one.trace);
        for (int number : {1, 2}) {
            const auto json =
                builder.Build(Line(number, {2025, 12, 9, 12, 0, 0, 7}, "1\t1\t1\t1\t1"), "S/r", number);
            ASSERT_TRUE(json);
            EXPECT_TRUE(json->ends_with(one.fields)) << *json;
        }
    }
}

TEST_F(DataSetMessageTest, ALineOfAnOlderVersionGetsItsTimeFromItsTexts) {
    DataSetMessageBuilder builder("N", ".", &c);
    // Without an inserted instant, the timestamp is read from the date and time texts through the
    // C locale and given the zone's offset then in force.
    const auto winter = builder.Build(Line(17, {2025, 12, 9, 12, 0, 0, 7}, "1\t1\t1\t1\t1"), "S/r", 17);
    ASSERT_TRUE(winter);
    EXPECT_NE(winter->find("\"timestamp\":\"2025-12-09T12:00:00.007+01:00\""), std::string::npos) << *winter;
    // Summer time has its own offset, also for a builder that has read a winter date.
    const auto summer = builder.Build(Line(18, {2026, 7, 1, 8, 30, 0, 999}, "1\t1\t1\t1\t1"), "S/r", 18);
    ASSERT_TRUE(summer);
    EXPECT_NE(summer->find("\"timestamp\":\"2026-07-01T08:30:00.999+02:00\""), std::string::npos) << *summer;
}

// A run across a change of the clocks, four data sets 250 ms apart: each is published at
// the instant it was measured, told in the offset then in force, whatever zone the
// publishing program is in. The sample clock itself goes on in the offset of its start.
TEST_F(DataSetMessageTest, EachDataSetIsPublishedAtTheInstantItWasMeasuredAcrossAChangeOfTheClocks) {
    const struct Case {
        const char* name;
        CivilDateTime start; // local, Europe/Berlin
        int startOffset;
        std::array<const char*, 4> published;
    } cases[] = {
        {"to summer time",
         {2026, 3, 29, 1, 59, 59, 500},
         3600,
         {"2026-03-29T01:59:59.500+01:00", "2026-03-29T01:59:59.750+01:00", "2026-03-29T03:00:00.000+02:00",
          "2026-03-29T03:00:00.250+02:00"}},
        {"back to winter time",
         {2026, 10, 25, 2, 59, 59, 500},
         7200,
         {"2026-10-25T02:59:59.500+02:00", "2026-10-25T02:59:59.750+02:00", "2026-10-25T02:00:00.000+01:00",
          "2026-10-25T02:00:00.250+01:00"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Dates are day counts held in a double, so the 250 ms step below is 250 / 86,400,000 of a
        // day.
        const double startDays = EncodeDateTime(k.start);
        const SampleClockInstants clock(startDays, k.startOffset);
        std::vector<std::string> lines;
        for (int i = 0; i < 4; ++i) {
            const double sampleDays = startDays + i * 250.0 / 86400000.0;
            const LocalTime measured = clock.At(sampleDays);
            std::string instant;
            AppendMeasuredInstant(instant, measured.days, measured.utcOffsetSeconds);
            // The date and time texts come from the sample clock in its start offset. The inserted
            // instant, not these texts, must decide the published timestamp.
            std::string line = Line(i + 1, DecodeDateTime(sampleDays), "1\t1\t1\t1\t1");
            lines.push_back(line.insert(line.find('\t'), instant));
        }
        ::setenv("TZ", "America/New_York", 1); // the publishing program's zone plays no part
        ::tzset();
        // The builder is made only after TZ is switched, so it cannot have kept the Berlin zone
        // from construction.
        DataSetMessageBuilder builder("N", ".", &c);
        for (int i = 0; i < 4; ++i) {
            const auto json = builder.Build(lines[i], "S/r", i + 1);
            ASSERT_TRUE(json);
            EXPECT_NE(json->find(fmt::format("\"timestamp\":\"{}\"", k.published[i])), std::string::npos)
                << *json;
        }
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
}

TEST_F(DataSetMessageTest, ValuesWithTheRegionalSeparatorAndTextsThatAreNoNumbers) {
    // With ',' as the separator, " -1,5" gives -1.5 and "2,25" gives 2.25. "nan" and "-" are no
    // numbers and become null. The five values fill value, min, max, min_avr and max_avr in that
    // order.
    DataSetMessageBuilder builder("kN", ",", &c);
    const auto json = builder.Build(Line(1, {2025, 1, 2, 3, 4, 5, 6}, " -1,5\t  nan\t2,25\t-\t0"), "S/r", 1);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"value\":-1.5,\"min\":null,\"max\":2.25,\"min_avr\":null,\"max_avr\":0,"),
              std::string::npos)
        << *json;
}

// A line must hold exactly nine fields with a numeric first field; anything else yields no data
// set at all. A date, time, millisecond or instant that cannot be read still yields a data set,
// only with a null timestamp, and 1000 falls outside the range of milliseconds.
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
        {"a date the locale cannot read", "3\t2025-13-45\t03:04:05\t6\t1\t2\t3\t4\t5", true,
         "\"timestamp\":null"},
        {"milliseconds out of range", "3\t01/02/25\t03:04:05\t1000\t1\t2\t3\t4\t5", true,
         "\"timestamp\":null"},
        {"an instant that is none", "3 yesterday\t01/02/25\t03:04:05\t6\t1\t2\t3\t4\t5", true,
         "\"timestamp\":null"},
        {"an instant with a quote", "3 2025-01-02T03:04:05.006+01:0\"\t01/02/25\t03:04:05\t6\t1\t2\t3\t4\t5",
         true, "\"timestamp\":null"},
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

// The unit is taken from the value caption of a header; an empty unit, or a header without such a
// caption, gives an empty text.
TEST(RecordingUnit, FromTheValueCaptionOfTheHeader) {
    EXPECT_EQ(RecordingUnit(BuildHeaderLine(DataSetCaptions("kN"), 6)), "kN");
    EXPECT_EQ(RecordingUnit(BuildHeaderLine(DataSetCaptions(""), 6)), "");
    EXPECT_EQ(RecordingUnit("Number\t[Date]"), "");
}

// Inverts the percent escape. Each '%' with at least two characters after it is read as one hex
// byte; a '%' nearer the end is kept as it is.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each case is checked three ways: the exact escaped level, that decoding gives the text back, and
// that no '#', '+', '/' or NUL is left. For example '#' (0x23) becomes "%23", and '%' itself
// becomes "%25" so that decoding stays unambiguous.
TEST(TopicLevel, WhatCannotStandInATopicLevelIsEscapedReversibly) {
    using namespace std::string_literals;
    const struct Case {
        const char* name;
        std::string text;
        std::string level;
    } cases[] = {
        {"a plain serial", "D731-0001", "D731-0001"},
        {"a wildcard", "BENCH#7", "BENCH%237"},
        {"wildcards and a level separator", "D+1#/x", "D%2B1%23%2Fx"},
        {"the escape character itself", "50%", "50%25"},
        {"a byte that is no UTF-8",
         "D\xff"
         "1",
         "D%FF1"},
        {"a cut UTF-8 sequence", "D\xc3", "D%C3"},
        {"NUL and a line end",
         "D\0"
         "1\n"s,
         "D%001%0A"},
        {"a leading $", "$SYS", "%24SYS"},
        {"UTF-8 and blanks stay", "Prüfstand 3$", "Prüfstand 3$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string level = TopicLevel(c.text);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(PercentDecoded(level), c.text);
        EXPECT_EQ(level.find_first_of("#+/"s + '\0'), std::string::npos);
    }
}

// Data sets, tests and the status of one bench share its level: an instrument without a
// serial published its status to "prefix//status" and its data to "prefix/unknown/...", and a
// serial with spaces around it had ids of another level than its topics.
TEST(TopicLevel, EveryTopicAndIdOfABenchHasOneLevel) {
    // The serial is trimmed of blanks, and an empty or all-blank serial becomes "unknown" before
    // escaping. The id prefix uses the same level, so topics and ids of one bench agree.
    const struct {
        const char* serial;
        const char* level;
    } cases[] = {{"D731-0001", "D731-0001"},
                 {" D731 ", "D731"},
                 {"", "unknown"},
                 {"   ", "unknown"},
                 {"BENCH#7", "BENCH%237"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(BenchTopicLevel(c.serial), c.level);
        EXPECT_EQ(DataSetIdPrefix(c.serial, "r"), std::string(c.level) + "/r");
    }
}

TEST(TopicLevel, IdsHoldTheSerialAsItsLevelAndTheRunId) {
    EXPECT_EQ(DataSetIdPrefix(" D731 ", "9f3c2a71d04be865"), "D731/9f3c2a71d04be865");
    EXPECT_EQ(DataSetIdPrefix("BENCH#7", "9f3c2a71d04be865"), "BENCH%237/9f3c2a71d04be865");
    // The serial's own '/' is escaped to %2F, leaving exactly one '/' between the serial level and
    // the run id.
    EXPECT_EQ(DataSetIdPrefix("D+1#/x", "ab"), "D%2B1%23%2Fx/ab") << "one '/' between serial and run id";
}

// The one check of --mqtt-topic and MqttTopic.
TEST(TopicPrefix, APrefixThatCannotBeginATopicIsRefusedWithItsCause) {
    using namespace std::string_literals;
    // TopicPrefixProblem gives nullopt for a usable prefix, otherwise a message naming its cause.
    // '/', blanks and valid UTF-8 are allowed, and 70000 bytes far exceeds the 1024-byte limit.
    const struct Case {
        std::string prefix;
        const char* cause; // nullptr: usable
    } cases[] = {
        {"kantrel731/bench-3", nullptr},
        {"werk/prüfstand 3", nullptr},
        {"lab/#", "wildcards"},
        {"lab/+/x", "wildcards"},
        {"", "empty"},
        {"lab\0x"s, "control characters"},
        {"lab\nx", "control characters"},
        {"lab\xff", "UTF-8"},
        {std::string(70000, 'a'), "at most 1024 bytes"},
        {"$SYS/x", "belongs to the broker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.substr(0, 20));
        const auto problem = TopicPrefixProblem(c.prefix);
        ASSERT_EQ(problem.has_value(), c.cause != nullptr);
        if (problem)
            EXPECT_NE(problem->find(c.cause), std::string::npos) << *problem;
    }
    // ValidTopicPrefix escapes wildcards the way TopicLevel does, '#' to %23 and '+' to %2B, even
    // for a prefix TopicPrefixProblem refuses.
    EXPECT_EQ(ValidTopicPrefix("lab/a#b+c"), "lab/a%23b%2Bc")
        << "an unchecked prefix is made valid all the same";
    EXPECT_EQ(ValidTopicPrefix("kantrel731/host"), "kantrel731/host");
}

} // namespace
} // namespace kantrel
