// The collector on an SQLite file: the schema it makes, one row per id whatever repeats,
// the rejected table, and the stored marks it publishes after each commit (also after a
// restart, from what the file holds).

#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>
#include <sqlite3.h>

#include "collect/collector.h"
#include "collect/instant_text.h"
#include "collect/sqlite_store.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

using test::TestFolder;

// The rows of a query, each column as text ("NULL" for null).
std::vector<std::vector<std::string>> Rows(const std::string& path, const std::string& sql) {
    // Rows opens its own read-write connection to the file, apart from the store's, so it sees
    // only what the collector has committed. It also runs UPDATE statements, which step once and
    // give back no rows.
    sqlite3* db = nullptr;
    std::vector<std::vector<std::string>> rows;
    // Failures are recorded with EXPECT rather than ASSERT because ASSERT cannot return a value.
    // If prepare fails, the loop's check on statement leaves the result empty.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // Each column is read as a blob together with its byte count, not as a C string, so a
            // value that holds a NUL comes back whole. Numbers are read as their text: 1 gives "1"
            // and 1.5 gives "1.5".
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(statement, c));
            rows.back().push_back(
                sqlite3_column_type(statement, c) == SQLITE_NULL
                    ? "NULL"
                    : std::string(text ? text : "",
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The id is serial/run/line and number is the line, so DataSet("B1", "r", 1) gives number 1 and id
// "B1/r/1", with value 1.5 by default. The doubled braces are fmt escapes for the literal JSON
// braces.
std::string DataSet(const std::string& serial, const std::string& run, int line, double value = 1.5) {
    return fmt::format(R"({{"type":"dataset","number":{},"value":{},"unit":"N","id":"{}/{}/{}"}})", line,
                       value, serial, run, line);
}

IncomingMessage DataSetMessage(const std::string& run, int line, double value = 1.5) {
    return {"lab/h/B1/datasets", DataSet("B1", run, line, value)};
}

class CollectorOnSqlite : public testing::Test {
protected:
    // Every test starts with the schema already made and a collector ready on the file.
    void SetUp() override { Open(); }

    // The collector is dropped first because it was built on *store_, which the next step
    // replaces. Calling Open again is how the tests restart on the same file.
    void Open() {
        collector_.reset();
        std::string error;
        store_ = OpenSqliteStore(path_, error);
        ASSERT_TRUE(store_) << error;
        // Each published mark is recorded as "topic payload" and kept until TakeMarks hands it out
        // and clears the list.
        collector_ = std::make_unique<Collector>(
            *store_, [this](const std::string& topic, const std::string& payload) {
                marks_.push_back(topic + " " + payload);
            });
    }
    // The messages go in as one batch. Any outcome other than Committed fails the test and shows
    // the store's error text.
    void Store(std::vector<IncomingMessage> messages) {
        const StoreResult result = collector_->Store(messages);
        ASSERT_EQ(result.outcome, StoreResult::Outcome::Committed) << result.error;
    }
    std::vector<std::string> TakeMarks() { return std::exchange(marks_, {}); }

    std::string path_ = TestFolder() + "/lab.sqlite";
    std::unique_ptr<CollectStore> store_;
    std::unique_ptr<Collector> collector_;
    std::vector<std::string> marks_;
};

// The first check runs straight after SetUp, so opening the store by itself writes schema version
// 1.
TEST_F(CollectorOnSqlite, MakesTheSchemaOnceAndRefusesANewerOne) {
    EXPECT_EQ(Rows(path_, "SELECT version FROM schema_version"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    Store({DataSetMessage("r", 1)});
    Open(); // a second start neither makes nor loses anything
    EXPECT_EQ(Rows(path_, "SELECT count(*) FROM schema_version")[0][0], "1");
    EXPECT_EQ(Rows(path_, "SELECT count(*) FROM data_sets")[0][0], "1");
    // The version is changed behind the store's back. Both the store and the collector are
    // released so that the next open reads it from the file.
    Rows(path_, "UPDATE schema_version SET version = 99");
    store_.reset();
    collector_.reset();
    std::string error;
    // A refused open gives a null store and puts the reason, naming the version found, in error.
    EXPECT_FALSE(OpenSqliteStore(path_, error));
    EXPECT_NE(error.find("schema version 99, newer"), std::string::npos) << error;
}

TEST_F(CollectorOnSqlite, ARepeatedIdChangesNothing) {
    // A repeated id is ignored, whether it comes in the same batch (value 9.0) or in a later one
    // (7.0). The first value stored, 1.5, stays.
    Store({DataSetMessage("r", 1, 1.5), DataSetMessage("r", 1, 9.0)});
    Store({DataSetMessage("r", 1, 7.0)});
    EXPECT_EQ(Rows(path_, "SELECT id, value FROM data_sets"),
              (std::vector<std::vector<std::string>>{{"B1/r/1", "1.5"}}));
}

TEST_F(CollectorOnSqlite, AMessageThatCannotBeStoredIsRejectedAndTheOthersAreStored) {
    // The explicit length of 19 keeps the embedded NUL and the 0xff byte, which a C string literal
    // would cut off at the NUL.
    const std::string badBytes("{\"type\":\"dataset\"\0\xff", 19);
    // One rejected message does not fail the batch. The bad bytes and the tests message with no id
    // go to rejected, while both datasets are still committed.
    Store({DataSetMessage("r", 1),
           {"lab/h/B1/datasets", badBytes},
           {"lab/h/B1/tests", R"({"type":"test"})"},
           DataSetMessage("r", 2)});
    EXPECT_EQ(Rows(path_, "SELECT id FROM data_sets ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"B1/r/1"}, {"B1/r/2"}}));
    // Rejected rows ordered by id are expected to come back in the order of the batch.
    const auto rejected = Rows(path_, "SELECT topic, payload, reason FROM rejected ORDER BY id");
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected[0][0], "lab/h/B1/datasets");
    EXPECT_EQ(rejected[0][1], badBytes); // the bytes as they came
    EXPECT_NE(rejected[0][2].find("not a flat JSON object"), std::string::npos);
    EXPECT_EQ(rejected[1][0], "lab/h/B1/tests");
    EXPECT_NE(rejected[1][2].find("\"id\" must be a string"), std::string::npos);
    EXPECT_EQ(collector_->Counts().rejected, 2);
}

TEST_F(CollectorOnSqlite, StatusesUpdateTheirBenchAndDataMakeOneForABenchWithoutStatus) {
    // A bench is the topic without its last part, and its serial is that part decoded, so "B%232"
    // becomes "B#2". B%232 is known only from data, so it gets state "unknown" and a NULL station.
    Store({{"lab/h/B1/status", R"({"state":"online","station":"S1"})"},
           DataSetMessage("r", 1),
           {"lab/h/B%232/datasets", DataSet("B%232", "q", 1)}});
    Store({{"lab/h/B1/status", R"({"state":"offline","station":"S1"})"}});
    EXPECT_EQ(Rows(path_, "SELECT bench, serial, state, station FROM benches ORDER BY bench"),
              (std::vector<std::vector<std::string>>{{"lab/h/B%232", "B#2", "unknown", "NULL"},
                                                     {"lab/h/B1", "B1", "offline", "S1"}}));
}

TEST_F(CollectorOnSqlite, MarksOfTwoRunsOfOneBenchGoTheirOwnWays) {
    Store({DataSetMessage("a", 1), DataSetMessage("a", 2), DataSetMessage("b", 1), DataSetMessage("b", 3)});
    EXPECT_EQ(TakeMarks(),
              (std::vector<std::string>{R"(lab/h/B1/stored/a {"run":"a","datasets":2,"tests":0})",
                                        R"(lab/h/B1/stored/b {"run":"b","datasets":1,"tests":0})"}));
    // Repeats move no mark, but the bench that sends them again has not heard it (a broker
    // that lost it in a restart): it is said again, and only for that run.
    Store({DataSetMessage("a", 1), DataSetMessage("a", 2)});
    EXPECT_EQ(TakeMarks(),
              std::vector<std::string>{R"(lab/h/B1/stored/a {"run":"a","datasets":2,"tests":0})"});
    Store({DataSetMessage("b", 5)}); // above the gap: nothing new to say
    EXPECT_EQ(TakeMarks(), std::vector<std::string>{});
    Store({DataSetMessage("b", 2)}); // the gap closes: the mark jumps over line 3
    EXPECT_EQ(TakeMarks(),
              std::vector<std::string>{R"(lab/h/B1/stored/b {"run":"b","datasets":3,"tests":0})"});
    // A test message counts under the run named in its id ("t") and moves tests_stored, not
    // datasets.
    Store({{"lab/h/B1/tests", R"({"type":"test","number":1,"id":"B1/t/test-1"})"}});
    EXPECT_EQ(TakeMarks(),
              std::vector<std::string>{R"(lab/h/B1/stored/t {"run":"t","datasets":0,"tests":1})"});
    // The runs table holds each run's mark for both kinds.
    EXPECT_EQ(Rows(path_, "SELECT run_id, datasets_stored, tests_stored FROM runs ORDER BY run_id"),
              (std::vector<std::vector<std::string>>{{"a", "2", "0"}, {"b", "3", "0"}, {"t", "0", "1"}}));
}

TEST_F(CollectorOnSqlite, AfterARestartTheMarkGoesOnFromWhatTheFileHolds) {
    Store({DataSetMessage("r", 1), DataSetMessage("r", 3), DataSetMessage("r", 4)});
    TakeMarks();
    Open();
    Store({DataSetMessage("r", 2)});
    EXPECT_EQ(TakeMarks(),
              std::vector<std::string>{R"(lab/h/B1/stored/r {"run":"r","datasets":4,"tests":0})"});
    Open();
    // A repeat after a restart says the mark again: the bench that resent it waits for it.
    Store({DataSetMessage("r", 4)});
    EXPECT_EQ(TakeMarks(),
              std::vector<std::string>{R"(lab/h/B1/stored/r {"run":"r","datasets":4,"tests":0})"});
}

// Two collectors of a shared subscription each get some of a run's lines: the mark comes from
// what the database holds, not from what one collector saw.
TEST_F(CollectorOnSqlite, TwoCollectorsOnOneDatabaseMarkWhatBothStored) {
    // A second store opened on the same file acts as another collector sharing the database.
    std::string error;
    const auto otherStore = OpenSqliteStore(path_, error);
    ASSERT_TRUE(otherStore) << error;
    std::vector<std::string> otherMarks;
    Collector other(*otherStore, [&](const std::string& topic, const std::string& payload) {
        otherMarks.push_back(topic + " " + payload);
    });
    Store({DataSetMessage("r", 1), DataSetMessage("r", 3)});
    EXPECT_EQ(TakeMarks(),
              std::vector<std::string>{R"(lab/h/B1/stored/r {"run":"r","datasets":1,"tests":0})"});
    // The other collector saw only 2 and 5, yet its mark is 3: the file now holds 1, 2, 3 and 5.
    ASSERT_EQ(
        other.Store(std::vector<IncomingMessage>{DataSetMessage("r", 2), DataSetMessage("r", 5)}).outcome,
        StoreResult::Outcome::Committed);
    EXPECT_EQ(otherMarks,
              std::vector<std::string>{R"(lab/h/B1/stored/r {"run":"r","datasets":3,"tests":0})"});
    Store({DataSetMessage("r", 4)});
    EXPECT_EQ(TakeMarks(),
              std::vector<std::string>{R"(lab/h/B1/stored/r {"run":"r","datasets":5,"tests":0})"});
    EXPECT_EQ(Rows(path_, "SELECT datasets_stored FROM runs"),
              (std::vector<std::vector<std::string>>{{"5"}}));
}

TEST_F(CollectorOnSqlite, InstantsAreIsoTextInUtcThatSqliteReads) {
    // The +01:00 offset is turned into UTC, so 12:00:00.001+01:00 is stored as 11:00:00.001Z with
    // its milliseconds. SQLite's strftime then reads that text back.
    Store({{"lab/h/B1/datasets",
            R"({"type":"dataset","number":1,"timestamp":"2025-12-09T12:00:00.001+01:00","id":"B1/r/1"})"}});
    EXPECT_EQ(
        Rows(path_, "SELECT measured_at, strftime('%Y-%m-%d %H:%M:%f', measured_at) FROM data_sets"),
        (std::vector<std::vector<std::string>>{{"2025-12-09T11:00:00.001Z", "2025-12-09 11:00:00.001"}}));
}

// The README's answer to "all tests of bench X yesterday that failed", as written there.
constexpr const char* kFailedYesterday = R"(
    SELECT t.started_at, t.number, t.part, t.peak, t.unit, t.verdict, t.limit_low, t.limit_high
    FROM tests t JOIN benches b ON b.bench = t.bench
    WHERE b.serial = 'D731-0001' AND NOT t.pass
      AND t.started_at >= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', '-1 day', 'utc')
      AND t.started_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', 'utc')
    ORDER BY t.started_at;)";

// With TZ set to UTC, the query's 'localtime' equals UTC, so 'start of day' is the same midnight
// as today below. The setting stays in force for the rest of the process.
TEST_F(CollectorOnSqlite, FailedTestsOfABenchYesterdayAreOneQuery) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Integer division drops the seconds past midnight, for example a time of 100000 gives today =
    // 86400.
    const std::int64_t today = std::time(nullptr) / 86400 * 86400;
    // UtcInstantText takes microseconds, hence the factor of 1000000.
    const auto at = [](std::int64_t seconds) { return UtcInstantText(seconds * 1000000); };
    const auto test = [](const std::string& serial, int line, const std::string& start, const char* verdict) {
        return IncomingMessage{
            fmt::format("lab/h/{}/tests", serial),
            fmt::format(
                R"({{"type":"test","number":{0},"start":"{1}","peak":{0}.5,"unit":"N","verdict":"{2}",)"
                R"("limit_low":1,"limit_high":2,"id":"{3}/r/test-{0}"}})",
                line, start, verdict, serial)};
    };
    Store({test("D731-0001", 1, at(today - 86400), "LOW"),    // yesterday, first instant: failed
           test("D731-0001", 2, at(today - 43200), "PASS"),   // yesterday: passed
           test("D731-0001", 3, at(today - 1), "HIGH"),       // yesterday, last second: failed
           test("D731-0001", 4, at(today), "HIGH"),           // today
           test("D731-0001", 5, at(today - 86401), "HIGH"),   // the day before
           test("D731-0002", 1, at(today - 43200), "HIGH")}); // another bench
    const auto rows = Rows(path_, kFailedYesterday);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "1");
    EXPECT_EQ(rows[0][5], "LOW");
    EXPECT_EQ(rows[1][1], "3");
    // Column 0 is started_at, stored as exactly the text that was sent.
    EXPECT_EQ(rows[1][0], at(today - 1));
}

} // namespace
} // namespace kantrel
