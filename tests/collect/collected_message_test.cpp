// The schema's mapping of every message field: what a bench publishes becomes which cell,
// and what makes a message go to the rejected table instead.

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

#include "collect/collected_message.h"
#include "collect/instant_text.h"
#include "core/flat_json.h"
#include "files/test_results_text.h"
#include "publish/dataset_message.h"
#include "publish/test_message.h"

namespace kantrel {
namespace {

// The receive time handed to every ReadCollectedMessage below; it comes back unchanged in
// received_at and status_at.
constexpr const char* kReceived = "2026-01-02T03:04:05.006Z";

// The cell of `column` as text, for the tables below: "null", the text, the number.
std::string CellOf(const CollectedRow& row, std::string_view column) {
    // Cells are positional: the column's index in Columns(row.table) selects the cell at the same
    // index in row.cells.
    const auto columns = Columns(row.table);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name != column)
            continue;
        const Cell& cell = row.cells.at(i);
        if (std::holds_alternative<std::monostate>(cell))
            return "null";
        if (const auto* text = std::get_if<std::string>(&cell))
            return *text;
        if (const auto* number = std::get_if<double>(&cell))
            return fmt::format("{}", *number);
        // Whole numbers get a leading # so that an int64 cell 17 ("#17") is told apart from a
        // double cell 17 ("17").
        if (const auto* whole = std::get_if<std::int64_t>(&cell))
            return fmt::format("#{}", *whole);
        // Only bool is left among the alternatives handled here; std::get throws if the cell holds
        // anything else.
        return std::get<bool>(cell) ? "true" : "false";
    }
    // An unknown column name records a failure and returns empty text, so the caller's comparison
    // fails as well.
    ADD_FAILURE() << "no column " << column;
    return {};
}

// A data set with edge values: an encoded slash in the serial, an exponent in max, an integral
// min_avr, a null max_avr.
constexpr const char* kDataSet =
    R"({"type":"dataset","number":17,"timestamp":"2025-12-09T12:00:00.001+01:00","value":255.5,"min":254.9,)"
    R"("max":-1e3,"min_avr":255,"max_avr":null,"unit":"N","part":"A-17","station":"S2","operator":"Kim",)"
    R"("run":"9f3c2a71d04be865","id":"D731%2F0001/9f3c2a71d04be865/17"})";

TEST(CollectedMessage, DataSetFieldsBecomeTheirColumns) {
    const CollectedMessage message =
        ReadCollectedMessage("lab/host/D731%2F0001/datasets", kDataSet, kReceived);
    ASSERT_EQ(message.kind, CollectedMessage::Kind::Row) << message.reason;
    const CollectedRow& row = message.row;
    EXPECT_EQ(row.table, Table::DataSets);
    EXPECT_EQ(row.runId, "9f3c2a71d04be865");
    // The id's last level and number are both 17 here, so line and number agree.
    EXPECT_EQ(row.line, 17);
    const struct {
        const char* column;
        const char* cell;
    } cases[] = {
        {"id", "D731%2F0001/9f3c2a71d04be865/17"},
        {"bench", "lab/host/D731%2F0001"},
        {"run_id", "9f3c2a71d04be865"},
        {"line", "#17"},
        {"number", "#17"},
        {"measured_at", "2025-12-09T11:00:00.001Z"},
        {"value", "255.5"},
        {"min", "254.9"},
        {"max", "-1000"},
        {"min_avr", "255"},
        {"max_avr", "null"},
        {"unit", "N"},
        {"part", "A-17"},
        {"station", "S2"},
        {"operator", "Kim"},
        {"received_at", kReceived},
    };
    // Equal counts force a case for every column, so a new column without a case fails here.
    ASSERT_EQ(std::size(cases), Columns(Table::DataSets).size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(CellOf(row, c.column), c.cell);
    }
    // The serial is the decoded level (%2F becomes /), while bench keeps the encoded topic text.
    EXPECT_EQ(row.serial, "D731/0001");
}

// A test with a half-hour negative offset; 00:30:00.250-02:30 plus 2:30 gives 03:00:00.250Z.
constexpr const char* kTest =
    R"({"type":"test","number":3,"start":"2025-12-09T00:30:00.250-02:30","peak":812.5,"timeToPeakMs":1200,)"
    R"("break":390.0,"drop":52.0,"durationMs":1201,"mean":405.2,"verdict":"HIGH","end":"break","unit":"kN",)"
    R"("part":"P","station":"S","operator":"O","average":401.3,"minimum":380.2,"maximum":420.9,)"
    R"("peaks_count":12,"peaks_median":415.0,"peaks_mean":414.2,"peak_per_width":54.17,)"
    R"("average_per_width":26.75,"limits_on":"peak","limit_low":700,"limit_high":800,)"
    R"("break_limit_low":null,"break_limit_high":500,"pass":false,"run":"5be0","id":"B7/5be0/test-3"})";

TEST(CollectedMessage, TestFieldsBecomeTheirColumns) {
    const CollectedMessage message = ReadCollectedMessage("p/B7/tests", kTest, kReceived);
    ASSERT_EQ(message.kind, CollectedMessage::Kind::Row) << message.reason;
    const struct {
        const char* column;
        const char* cell;
    } cases[] = {
        {"id", "B7/5be0/test-3"},
        {"bench", "p/B7"},
        {"run_id", "5be0"},
        {"line", "#3"},
        {"number", "#3"},
        {"started_at", "2025-12-09T03:00:00.250Z"},
        {"peak", "812.5"},
        {"time_to_peak_ms", "#1200"},
        {"break_value", "390"},
        {"drop_percent", "52"},
        {"duration_ms", "#1201"},
        {"mean", "405.2"},
        {"end_reason", "break"},
        {"unit", "kN"},
        {"part", "P"},
        {"station", "S"},
        {"operator", "O"},
        {"average", "401.3"},
        {"minimum", "380.2"},
        {"maximum", "420.9"},
        {"peaks_count", "#12"},
        {"peaks_median", "415"},
        {"peaks_mean", "414.2"},
        {"peak_per_width", "54.17"},
        {"average_per_width", "26.75"},
        {"limits_on", "peak"},
        {"limit_low", "700"},
        {"limit_high", "800"},
        {"break_limit_low", "null"},
        {"break_limit_high", "500"},
        {"verdict", "HIGH"},
        {"pass", "false"},
        {"received_at", kReceived},
    };
    ASSERT_EQ(std::size(cases), Columns(Table::Tests).size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(CellOf(message.row, c.column), c.cell);
    }
}

// When pass is absent it follows the verdict: only PASS gives true, any other verdict false, and a
// null verdict leaves pass null.
TEST(CollectedMessage, PassOfATestThatDoesNotSayItComesFromItsVerdict) {
    const struct {
        const char* verdict;
        const char* pass;
    } cases[] = {{R"("PASS")", "true"}, {R"("LOW")", "false"}, {R"("OVERLOAD")", "false"}, {"null", "null"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        const std::string payload =
            fmt::format(R"({{"type":"test","number":1,"verdict":{},"id":"B/r/test-1"}})", c.verdict);
        const CollectedMessage message = ReadCollectedMessage("p/B/tests", payload, kReceived);
        ASSERT_EQ(message.kind, CollectedMessage::Kind::Row) << message.reason;
        EXPECT_EQ(CellOf(message.row, "pass"), c.pass);
    }
}

// The messages the benches build themselves, not written by hand: every field they send
// has its column, so none is rejected as unknown and the trace, limits and pass arrive.
TEST(CollectedMessage, WhatABenchPublishesIsStoredWithItsTraceLimitsAndPass) {
    // The data set comes from a recorder text line; reading it back must keep the builder's part,
    // station and operator and the line's value 255.5.
    DataSetMessageBuilder builder("N", ".", nullptr, {"P-17", "bench-3", "anna"});
    const auto dataSet =
        builder.Build("17 2025-12-09T12:00:00.001+01:00\t09.12.2025\t12:00:00\t001\t255.5\t254.9\t"
                      "256.1\t255.0\t255.2",
                      DataSetIdPrefix("D731-0001", "5be0c41d9a7e2f36"), 17);
    ASSERT_TRUE(dataSet);
    const CollectedMessage stored = ReadCollectedMessage("lab/D731-0001/datasets", *dataSet, kReceived);
    ASSERT_EQ(stored.kind, CollectedMessage::Kind::Row) << stored.reason;
    for (const auto& [column, cell] : {std::pair{"part", "P-17"}, std::pair{"station", "bench-3"},
                                       std::pair{"operator", "anna"}, std::pair{"value", "255.5"}}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(CellOf(stored.row, column), cell);
    }

    // Only a few fields are set; the verdict is the one thing changed across the cases below.
    TestResult result;
    result.number = 3;
    result.peak = 812.5;
    result.end = TestEnd::Break;
    result.breakValue = 400.0;
    result.part = "P-17";
    const struct {
        const char* name;
        std::optional<Verdict> verdict;
        const char* pass;
    } verdicts[] = {
        {"passed", Verdict::Pass, "true"}, {"too high", Verdict::High, "false"}, {"none", {}, "null"}};
    for (const auto& c : verdicts) {
        SCOPED_TRACE(c.name);
        result.verdict = c.verdict;
        // Limits on the average from 700 to 800, and break limits with no low and a high of 500;
        // the missing low is stored as null.
        const std::string line =
            PublishedTestJson(result, {"N", ".", true, 3600},
                              {"bench-3", "anna", LimitsOn::Average, {700.0, 800.0}, {{}, 500.0}});
        const auto test = TestResultMessage(line, DataSetIdPrefix("D731-0001", "5be0c41d9a7e2f36"), 3);
        ASSERT_TRUE(test);
        const CollectedMessage message = ReadCollectedMessage("lab/D731-0001/tests", *test, kReceived);
        ASSERT_EQ(message.kind, CollectedMessage::Kind::Row) << message.reason;
        for (const auto& [column, cell] :
             {std::pair{"part", "P-17"}, std::pair{"station", "bench-3"}, std::pair{"operator", "anna"},
              std::pair{"limits_on", "average"}, std::pair{"limit_low", "700"},
              std::pair{"limit_high", "800"}, std::pair{"break_limit_low", "null"},
              std::pair{"break_limit_high", "500"}, std::pair{"pass", c.pass}}) {
            SCOPED_TRACE(column);
            EXPECT_EQ(CellOf(message.row, column), cell);
        }
    }
}

// The serial comes from the decoded level D%231, dut_serial is stored in part, JSON null stays
// null, and status_at takes the receive time.
TEST(CollectedMessage, StatusFieldsBecomeTheBenchRow) {
    const CollectedMessage message = ReadCollectedMessage(
        "lab/h/D%231/status",
        R"({"state":"online","program":"kantrel731-record","version":"1.0","host":"h","device_serial":"D#1",)"
        R"("sensor_serial":"S9","firmware":"2.1","dut_serial":"A-1","station":null,"operator":"Kim"})",
        kReceived);
    ASSERT_EQ(message.kind, CollectedMessage::Kind::Row) << message.reason;
    const struct {
        const char* column;
        const char* cell;
    } cases[] = {
        {"bench", "lab/h/D%231"}, {"serial", "D#1"},
        {"state", "online"},      {"program", "kantrel731-record"},
        {"version", "1.0"},       {"host", "h"},
        {"device_serial", "D#1"}, {"sensor_serial", "S9"},
        {"firmware", "2.1"},      {"part", "A-1"},
        {"station", "null"},      {"operator", "Kim"},
        {"status_at", kReceived},
    };
    ASSERT_EQ(std::size(cases), Columns(Table::Benches).size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(CellOf(message.row, c.column), c.cell);
    }
}

TEST(CollectedMessage, WhatCannotBeStoredIsRejectedWithItsReason) {
    const struct {
        const char* topic;
        const char* payload;
        const char* reason; // a part of it
    } cases[] = {
        {"p/B/datasets", "garbage", "not a flat JSON object"},
        {"p/B/datasets", "", "not a flat JSON object"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1"} x)", "text after the object"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","extra":1})",
         "unknown field \"extra\""},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","value":"1.5"})",
         "\"value\" must be a number, not a string"},
        {"p/B/datasets", R"({"type":"dataset","number":1.5,"id":"B/r/1"})",
         "\"number\" must be a whole number"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","unit":7})",
         "\"unit\" must be a string"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","timestamp":"yesterday"})",
         "\"timestamp\" is no instant"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","value":{"a":1}})",
         "only flat objects"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","value":1e999})", "no JSON value"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","id":"B/r/2"})", "comes twice"},
        {"p/B/datasets", R"({"type":"dataset","id":"B/r/1"})", "\"number\" is missing"},
        {"p/B/datasets", R"({"type":"dataset","number":1})", "\"id\" must be a string"},
        {"p/B/datasets", R"({"type":"test","number":1,"id":"B/r/1"})", "\"type\" must be \"dataset\""},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/0"})", "\"id\" is not"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/x1"})", "\"id\" is not"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"r/1"})", "\"id\" is not"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"OTHER/r/1"})", "names another bench"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","run":"s"})", "\"run\" must be"},
        {"p/B/tests", R"({"type":"test","number":1,"id":"B/r/1"})", "test-<line>"},
        {"p/B/tests", R"({"type":"test","number":1,"id":"B/r/test-1","pass":"yes"})",
         "\"pass\" must be true"},
        {"p/B/status", R"({"program":"x"})", "\"state\" is missing"},
        {"p/B/status", R"({"state":"online","type":"x"})", "unknown field \"type\""},
        {"p/B/datasets", "{\"type\":\"dataset\",\"number\":1,\"id\":\"B/r/1\",\"unit\":\"\xff\"}",
         "no JSON string"},
        {"p/B/datasets", R"({"type":"dataset","number":1,"id":"B/r/1","unit":"a\u0000"})", "no JSON string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const CollectedMessage message = ReadCollectedMessage(c.topic, c.payload, kReceived);
        // ASSERT stops at the first case that is not rejected, so the reason check never reads a
        // row.
        ASSERT_EQ(message.kind, CollectedMessage::Kind::Rejected);
        EXPECT_NE(message.reason.find(c.reason), std::string::npos) << message.reason;
    }
}

// Topics other than datasets, tests and status, and an empty status payload, are Ignored rather
// than Rejected, so none of them reach the rejected table.
TEST(CollectedMessage, OtherTopicsAndAClearedStatusAreNotKept) {
    for (const auto& [topic, payload] :
         {std::pair{"p/B/live", R"({"type":"live"})"}, std::pair{"p/B/stored/r", R"({"run":"r"})"},
          std::pair{"p/B/status", ""}}) {
        SCOPED_TRACE(topic);
        EXPECT_EQ(ReadCollectedMessage(topic, payload, kReceived).kind, CollectedMessage::Kind::Ignored);
    }
}

// A %XX sequence is decoded only when the result is valid text: %C3%A9 becomes é, while a lone
// %FF, %00 and a truncated %2 stay as written; %24SYS decodes to $SYS.
TEST(CollectedMessage, ASerialIsDecodedFromItsLevelWhereItIsText) {
    const struct {
        const char* level;
        const char* serial;
    } cases[] = {{"D731-0001", "D731-0001"}, {"D%231", "D#1"},   {"D%2F1%25", "D/1%"},     {"%24SYS", "$SYS"},
                 {"D%FF1", "D%FF1"},         {"D%001", "D%001"}, {"D%C3%A9", "D\xc3\xa9"}, {"D%2", "D%2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(DecodedTopicLevel(c.level), c.serial);
    }
}

TEST(FlatJson, StringsAreDecoded) {
    const FlatJsonResult json =
        ParseFlatJson(R"( {"a":"x\"\\\/\n\u00e9\ud83d\ude00", "b" : true, "c":false} )");
    ASSERT_TRUE(json.object) << json.error;
    EXPECT_EQ(json.object->at("a").text, "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_TRUE(json.object->at("b").flag);
    EXPECT_FALSE(json.object->at("c").flag);
    // Text without escapes, text before and after one, raw UTF-8 in either.
    const struct {
        std::string json, text;
    } strings[] = {
        {R"({"a":"plain"})", "plain"},
        {"{\"a\":\"J\xc3\xbcrgen\"}", "J\xc3\xbcrgen"},
        {R"({"a":"before\tafter"})", "before\tafter"},
        {"{\"a\":\"\xc3\xa9\\n\xc3\xa9\"}", "\xc3\xa9\n\xc3\xa9"},
        {R"({"a":""})", ""},
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(c.json);
        const FlatJsonResult read = ParseFlatJson(c.json);
        ASSERT_TRUE(read.object) << read.error;
        EXPECT_EQ(read.object->at("a").text, c.text);
    }
    for (const char* bad :
         {R"({"a":"\ud83d"})", R"({"a":01})", R"({"a":1.})", R"({"a":-})", R"({"a":tru})", R"({"a":1,})",
          R"({"a" 1})", R"([1])", "{\"a\":\"\xff\"}", "{\"a\":\"\xc3\"}", "{\"a\":\"\xff\\n\"}",
          "{\"a\":\"x\ny\"}", R"({"a":"open})", R"({"a":"x\u0000"})", R"({"a":1,"b":2,"a":3})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseFlatJson(bad).object);
    }
}

TEST(InstantText, OffsetsAreTakenOffAndImpossibleDatesRefused) {
    const struct {
        const char* text;
        const char* utc; // empty: refused
    } cases[] = {
        {"2025-12-09T12:00:00.001+01:00", "2025-12-09T11:00:00.001Z"},
        {"2025-03-30T03:00:00.000+02:00", "2025-03-30T01:00:00.000Z"},
        {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59.000Z"},
        {"2025-01-01T00:30:00.5+01:00", "2024-12-31T23:30:00.500Z"},
        {"2025-01-01T00:00:00.123956789Z", "2025-01-01T00:00:00.123Z"},
        {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
        {"0001-01-01T00:00:00.007Z", "0001-01-01T00:00:00.007Z"},
        {"0001-01-01T00:59:00+01:00", "0000-12-31T23:59:00.000Z"},
        {"9999-12-31T23:30:00-01:00", "10000-01-01T00:30:00.000Z"},
        {"2025-02-29T00:00:00Z", ""},
        {"2025-12-09T24:00:00Z", ""},
        {"2025-12-09T12:00:00", ""},
        {"2025-12-09T12:00:00.+01:00", ""},
        {"2025-12-09T12:00:00+1:00", ""},
        {"2025-12-09", ""},
        {"2025-12-09T12:00:00Z ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto utc = NormalizedInstant(c.text);
        // A refused text yields no value, which value_or turns into the empty string the cases
        // expect.
        EXPECT_EQ(utc.value_or(""), c.utc);
    }
}

} // namespace
} // namespace kantrel
