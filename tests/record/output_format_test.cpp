// The three output formats of kantrel731-record, line by line.

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

#include "core/date_time.h"
#include "record/output_format.h"

namespace kantrel::record {
namespace {

// 9 December 2025, 12:00:00.042 local time.
const double kNoonAnd42ms = EncodeDateTime({2025, 12, 9, 12, 0, 0, 42});

// Builds one data set whose value texts carry the given decimal separator, as regional texts do;
// the expected lines show that tsv keeps these texts as they are while csv and jsonl write them
// with a point and without leading blanks.
tDataListArray Row(const char* separator) {
    // Joins the two parts with the separator, so with "," the mean becomes " 255,0" and with an
    // empty separator " 2550".
    auto value = [separator](const char* whole, const char* fraction) {
        return std::string(whole) + separator + fraction;
    };
    tDataListArray row;
    row.meanText = value(" 255", "0");
    row.minText = value(" 254", "9");
    row.maxText = value("-255", "1");
    row.minAvrText = value("   0", "0");
    // The max_avr text holds an exponent; the expected csv and jsonl lines keep it as 1.23457e+06
    // and only replace the separator.
    row.maxAvrText = value(" 1", "23457e+06");
    row.rawText = "6019";
    row.dateText = "09.12.2025";
    row.timeText = "12:00:00";
    row.msText = "042";
    // The tsv line takes its date, time and millisecond fields from the three texts above, while
    // csv and jsonl build their ISO timestamp from this day number and the data set's offset.
    row.timestamp = kNoonAnd42ms;
    return row;
}

// One format with its context and the exact header and line it must give; an empty header means
// the format writes none.
struct LineCase {
    const char* name;
    OutputFormat format;
    const char* separator;
    bool withVerdict;
    Verdict verdict;
    int utcOffsetSeconds;
    const char* header;
    const char* line;
};

// Offsets trace into suffixes: 3600 gives +01:00, -5*3600-1800 = -19800 gives -05:30, 7200 gives
// +02:00. The tsv case asks for a verdict yet its expected line has no verdict field, and the csv
// header gains "verdict" only with withVerdict.
const LineCase kLines[] = {
    {"tsv keeps the regional texts", OutputFormat::Tsv, ",", true, Verdict::High, 3600,
     "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t[MinFilt] = N\t[MaxFilt] = N\t"
     "(100ms)\r\n",
     "7\t09.12.2025\t12:00:00\t042\t 255,0\t 254,9\t-255,1\t   0,0\t 1,23457e+06\r\n"},
    {"csv with a point and without blanks", OutputFormat::Csv, ",", false, Verdict::Pass, 3600,
     "number,timestamp,value,min,max,min_avr,max_avr,unit,overload\r\n",
     "7,2025-12-09T12:00:00.042+01:00,255.0,254.9,-255.1,0.0,1.23457e+06,N,0\r\n"},
    {"csv with the verdict", OutputFormat::Csv, ".", true, Verdict::Low, -5 * 3600 - 1800,
     "number,timestamp,value,min,max,min_avr,max_avr,unit,verdict,overload\r\n",
     "7,2025-12-09T12:00:00.042-05:30,255.0,254.9,-255.1,0.0,1.23457e+06,N,LOW,0\r\n"},
    {"jsonl with numbers as numbers", OutputFormat::Jsonl, ",", false, Verdict::Pass, 0, "",
     "{\"type\":\"dataset\",\"number\":7,\"timestamp\":\"2025-12-09T12:00:00.042+00:00\",\"value\":255.0,"
     "\"min\":254.9,\"max\":-255.1,\"min_avr\":0.0,\"max_avr\":1.23457e+06,\"unit\":\"N\",\"overload\":false}"
     "\n"},
    {"jsonl with the verdict", OutputFormat::Jsonl, ".", true, Verdict::Invalid, 7200, "",
     "{\"type\":\"dataset\",\"number\":7,\"timestamp\":\"2025-12-09T12:00:00.042+02:00\",\"value\":255.0,"
     "\"min\":254.9,\"max\":-255.1,\"min_avr\":0.0,\"max_avr\":1.23457e+06,\"unit\":\"N\","
     "\"verdict\":\"INVALID\",\"overload\":false}\n"},
};

TEST(OutputFormat, HeaderAndLineOfEachFormat) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.name);
        const OutputContext context{c.format, "N", 6, c.separator, c.withVerdict};
        const tDataListArray row = Row(c.separator);
        EXPECT_EQ(FormatOutputHeader(context), c.header);
        // The braces fill number, row pointer, timestamp with offset, and verdict; the overload
        // member is left out, and every expected line shows overload 0 or false for that.
        EXPECT_EQ(FormatOutputDataSet(context, {7, &row, {row.timestamp, c.utcOffsetSeconds}, c.verdict}), c.line);
    }
}

// A csv number field loses its blanks (" 255,0" becomes 255.0), but a text that is no number, such
// as "   nan", keeps its blanks in csv, while JSON writes null so the line stays valid JSON.
TEST(OutputFormat, ValueThatIsNoNumberStaysTextInCsvAndIsNullInJson) {
    tDataListArray row = Row(".");
    row.meanText = "   nan";
    row.maxText = "  -inf";
    const OutputDataSet d{1, &row, {row.timestamp, 0}, Verdict::Invalid};
    EXPECT_EQ(FormatOutputDataSet({OutputFormat::Csv, "N", 6, ".", true}, d),
              "1,2025-12-09T12:00:00.042+00:00,   nan,254.9,  -inf,0.0,1.23457e+06,N,INVALID,0\r\n");
    EXPECT_EQ(
        FormatOutputDataSet({OutputFormat::Jsonl, "N", 6, ".", false}, d),
        "{\"type\":\"dataset\",\"number\":1,\"timestamp\":\"2025-12-09T12:00:00.042+00:00\",\"value\":null,"
        "\"min\":254.9,\"max\":null,\"min_avr\":0.0,\"max_avr\":1.23457e+06,\"unit\":\"N\",\"overload\":"
        "false}\n");
}

// With a verdict column an overloaded Pass is written as OVERLOAD, while HIGH and LOW stay as they
// are; the overload field becomes 1 or true in each case.
TEST(OutputFormat, OverloadedDataSetIsMarkedAndNeverPasses) {
    const tDataListArray row = Row(".");
    const struct {
        Verdict verdict;
        const char* csvEnd;
        const char* jsonEnd;
    } cases[] = {
        {Verdict::Pass, ",N,OVERLOAD,1\r\n", "\"verdict\":\"OVERLOAD\",\"overload\":true}\n"},
        {Verdict::High, ",N,HIGH,1\r\n", "\"verdict\":\"HIGH\",\"overload\":true}\n"},
        {Verdict::Low, ",N,LOW,1\r\n", "\"verdict\":\"LOW\",\"overload\":true}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(VerdictText(c.verdict));
        // The fifth member marks the data set as overloaded.
        const OutputDataSet d{1, &row, {row.timestamp, 0}, c.verdict, true};
        EXPECT_TRUE(FormatOutputDataSet({OutputFormat::Csv, "N", 6, ".", true}, d).ends_with(c.csvEnd));
        EXPECT_TRUE(FormatOutputDataSet({OutputFormat::Jsonl, "N", 6, ".", true}, d).ends_with(c.jsonEnd));
    }
    // Without limits the mark stands alone; the window's data file has no place for it.
    const OutputDataSet d{1, &row, {row.timestamp, 0}, Verdict::Pass, true};
    EXPECT_TRUE(FormatOutputDataSet({OutputFormat::Csv, "N", 6, ".", false}, d).ends_with(",N,1\r\n"));
    EXPECT_TRUE(FormatOutputDataSet({OutputFormat::Jsonl, "N", 6, ".", false}, d)
                    .ends_with("\"unit\":\"N\",\"overload\":true}\n"));
    // The tsv line of an overloaded data set equals that of a plain one with a zero timestamp
    // part, so tsv carries no mark and takes its time from the row texts alone.
    EXPECT_EQ(FormatOutputDataSet({OutputFormat::Tsv, "N", 6, ".", false}, d),
              FormatOutputDataSet({OutputFormat::Tsv, "N", 6, ".", false}, {1, &row, 0}));
}

TEST(OutputFormat, UnitTextsAreQuotedAndEscaped) {
    const tDataListArray row = Row(".");
    const struct {
        const char* unit;
        const char* csvUnit;
        const char* jsonUnit;
    } cases[] = {
        {"kN", "kN", "\"kN\""},
        {"N,m", "\"N,m\"", "\"N,m\""},
        {"\"x\"", "\"\"\"x\"\"\"", "\"\\\"x\\\"\""},
        {"a\\b", "a\\b", "\"a\\\\b\""},
        {"\xC2\xB5m", "\xC2\xB5m", "\"\xC2\xB5m\""},
        // A unit in the instrument's single-byte code page becomes UTF-8 in JSON.
        {"\xB5m", "\xB5m", "\"\xC2\xB5m\""},
        {"x\ty\x01", "x\ty\x01", "\"x\\ty\\u0001\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        const std::string csv = FormatOutputDataSet({OutputFormat::Csv, c.unit, 6, ".", false}, {1, &row, 0});
        // The last "06," ends the max_avr field 1.23457e+06, so what follows is the unit and the
        // overload field, e.g. "kN,0\r\n".
        EXPECT_EQ(csv.substr(csv.rfind("06,") + 3), std::string(c.csvUnit) + ",0\r\n");
        const std::string json =
            FormatOutputDataSet({OutputFormat::Jsonl, c.unit, 6, ".", false}, {1, &row, 0});
        // Adding 7 skips the seven characters of "unit": and leaves the quoted unit onward.
        EXPECT_EQ(json.substr(json.find("\"unit\":") + 7),
                  std::string(c.jsonUnit) + ",\"overload\":false}\n");
    }
}

// A field is quoted only for a comma, a quote or a line break; an empty text stays empty rather
// than becoming "".
TEST(OutputFormat, CsvFieldsFollowRfc4180) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"12:00:00", "12:00:00"}, {"9.12.2025", "9.12.2025"},           {"Dec 9, 2025", "\"Dec 9, 2025\""},
        {"a\"b", "\"a\"\"b\""},   {"two\r\nlines", "\"two\r\nlines\""}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

// The offset only adds the suffix and the clock time stays 12:00:00: 5*3600+45*60 = 20700 s gives
// +05:45, and -9*3600-30*60 = -34200 s gives -09:30.
TEST(OutputFormat, IsoTimestampWithItsOffset) {
    EXPECT_EQ(FormatIsoTimestamp(kNoonAnd42ms, 0), "2025-12-09T12:00:00.042+00:00");
    EXPECT_EQ(FormatIsoTimestamp(kNoonAnd42ms, 3600), "2025-12-09T12:00:00.042+01:00");
    EXPECT_EQ(FormatIsoTimestamp(kNoonAnd42ms, 5 * 3600 + 45 * 60), "2025-12-09T12:00:00.042+05:45");
    EXPECT_EQ(FormatIsoTimestamp(kNoonAnd42ms, -9 * 3600 - 30 * 60), "2025-12-09T12:00:00.042-09:30");
    // The millisecond rounds as the row's "Diff" field does.
    EXPECT_EQ(FormatIsoTimestamp(EncodeDateTime({2025, 12, 31, 23, 59, 59, 999}) + 0.4 * kOneMillisecond, 0),
              "2025-12-31T23:59:59.999+00:00");
}

// The run writes its stream of data sets through OutputLineWriter, which keeps the text of
// the current second and reads no value text back into a number: every line must still be
// the one FormatOutputDataSet gives, across seconds, days, offsets and odd value texts.
TEST(OutputLineWriter, StreamGivesTheLinesOfFormatOutputDataSet) {
    // Besides real values the list holds malformed texts (doubled signs, several separators, an
    // overflowing exponent, empty, tabs, quotes), so the writer must match the formatter even
    // where the text is no number.
    const char* const kValueTexts[] = {
        " 255,0", "-255,1", "   0,0", "  -0,0", " 1,23457e+06", "   nan", "  -inf", "+5,5", "++5", "1,",
        ",5", "1e400", "1,2,3", "  ", "", "abc", " 12", "0,000001", "-1,5e-07", "\t7,25\t", "1.5", "\"N\",1"};
    // The instants cross a second, change the offset inside one second, cross a year, and reach
    // back to 1899 and 1850.
    const struct Instant {
        CivilDateTime at;
        int utcOffsetSeconds;
    } kInstants[] = {
        {{2025, 12, 9, 12, 0, 0, 42}, 3600},     {{2025, 12, 9, 12, 0, 0, 999}, 3600},
        {{2025, 12, 9, 12, 0, 1, 0}, 3600},      {{2025, 12, 9, 12, 0, 1, 1}, 7200},
        {{2025, 12, 31, 23, 59, 59, 999}, -1800}, {{2026, 1, 1, 0, 0, 0, 0}, -1800},
        {{1899, 12, 29, 23, 59, 59, 500}, 0},    {{1850, 6, 1, 0, 0, 0, 7}, 0},
    };
    // An empty separator is included, so no text holds a separator that can be replaced.
    for (const OutputFormat format : {OutputFormat::Csv, OutputFormat::Jsonl, OutputFormat::Tsv})
        for (const char* separator : {",", ".", ""})
            for (const bool withVerdict : {false, true}) {
                SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", separator \""
                                                << separator << "\", verdict " << withVerdict);
                // The unit holds quotes and a comma, which forces escaping in both csv and JSON.
                const OutputContext context{format, "N \"a\", b", 6, separator, withVerdict};
                // One writer serves the whole stream, so any text it keeps from one data set meets
                // the next.
                OutputLineWriter writer;
                std::int64_t number = 0;
                for (const Instant& instant : kInstants)
                    for (const double extra : {0.0, 0.4 * kOneMillisecond, 0.6 * kOneMillisecond})
                        for (const char* text : kValueTexts) {
                            tDataListArray row = Row(separator);
                            row.meanText = text;
                            // The max_avr text runs through the list one step ahead of the mean,
                            // so each mean text meets varying partners; number 1 takes index 1,
                            // "-255,1".
                            row.maxAvrText = kValueTexts[(++number) % std::size(kValueTexts)];
                            row.timestamp = EncodeDateTime(instant.at) + extra;
                            // Low for every third number and overload for every even one make all
                            // four pairings of verdict and overload appear.
                            const OutputDataSet d{number, &row, {row.timestamp, instant.utcOffsetSeconds},
                                                  number % 3 == 0 ? Verdict::Low : Verdict::Pass, number % 2 == 0};
                            // ASSERT stops the test at the first mismatch rather than reporting
                            // thousands.
                            ASSERT_EQ(writer.Line(context, d), FormatOutputDataSet(context, d))
                                << "value text \"" << text << "\"";
                        }
            }
}

// Day numbers far outside the calendar and NaN must give the formatter's text; 4.0e6 comes again
// after a valid day to check what the writer keeps, and Append adds after "x" instead of replacing
// it.
TEST(OutputLineWriter, TimestampsOutsideTheCalendarAreWrittenAsTheFormatterWritesThem) {
    IsoTimestampWriter writer;
    for (const double days : {4.0e6, -4.0e6, std::numeric_limits<double>::quiet_NaN(), 45000.5, 4.0e6}) {
        std::string text = "x";
        writer.Append(text, days, 3600);
        EXPECT_EQ(text, "x" + FormatIsoTimestamp(days, 3600)) << days;
    }
}

} // namespace
} // namespace kantrel::record
