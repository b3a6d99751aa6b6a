// kantrel731-collect end to end, with real parts only: a Mosquitto broker, the collector as
// a child process, and its database, SQLite or a PostgreSQL server of the suite's own.
// Benches are played by MQTT clients that publish data sets, tests and states as the
// recorder does, with QoS 1. Whatever happens on the way (repeats, a message that cannot be
// stored, the collector killed, the broker restarted), every data set and test ends up in
// the database once, and the retained stored mark of its run says so.
//
// One broker and one database serve the whole suite (one process, one ctest); each test
// publishes under a topic prefix of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "collect/collect_test_support.h"
#include "publish/mqtt_test_broker.h"
#include "publish/postgres_test_database.h"

namespace kantrel::test::mqtt {
namespace {

// A bench as the collector sees it: QoS 1 publishes, each waited for until acknowledged.
class BenchClient {
public:
    explicit BenchClient(int port) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_max_inflight_messages_set(mosq_, 1000);
        mosquitto_publish_callback_set(
            mosq_, [](mosquitto*, void* self, int) { ++static_cast<BenchClient*>(self)->acknowledged_; });
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~BenchClient() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false) {
        ++sent_;
        return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
    }
    bool WaitAcknowledged() {
        return WaitFor([this] { return acknowledged_.load() >= sent_; });
    }

private:
    mosquitto* mosq_ = nullptr;
    std::atomic<int> acknowledged_{0};
    int sent_ = 0;
};

std::string DataSet(const std::string& serial, const std::string& run, int line) {
    return fmt::format(
        R"({{"type":"dataset","number":{0},"timestamp":"2025-12-09T12:00:00.{1:03}+01:00",)"
        R"("value":{0}.5,"min":1,"max":2,"min_avr":1,"max_avr":2,"unit":"N","id":"{2}/{3}/{0}"}})",
        line, line % 1000, serial, run);
}

std::string TestMessage(const std::string& serial, const std::string& run, int line, const char* verdict) {
    return fmt::format(R"({{"type":"test","number":{0},"start":"2025-12-09T12:00:00.000+01:00","peak":{0}.0,)"
                       R"("verdict":"{1}","unit":"N","id":"{2}/{3}/test-{0}"}})",
                       line, verdict, serial, run);
}

class CollectEndToEnd : public testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite() {
        database_ = std::make_unique<TestDatabase>();
        ASSERT_TRUE(database_->Ready()) << "initdb failed";
        ASSERT_TRUE(database_->Start()) << "PostgreSQL did not start";
        broker_ = std::make_unique<TestBroker>();
        ASSERT_TRUE(broker_->Ready()) << "mosquitto_passwd or openssl failed";
        ASSERT_TRUE(broker_->Start()) << "the broker did not start";
    }
    static void TearDownTestSuite() {
        broker_.reset();
        database_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(database_ && broker_) << "no database or broker";
        if (!broker_->Running()) {
            ASSERT_TRUE(broker_->Start()) << "the broker did not start again";
        }
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        name_ = fmt::format("{}{}", GetParam() == Backend::Sqlite ? "sqlite" : "pg",
                            std::hash<std::string>{}(info->name()) % 100000);
        prefix_ = "e2e/" + name_;
        sqlitePath_ = std::filesystem::current_path().string() + "/" + name_ + ".sqlite";
        marks_ = std::make_unique<Subscriber>(broker_->Port(), "marks-" + name_, prefix_ + "/+/+/stored/#");
        ASSERT_TRUE(marks_->WaitSubscribed());
    }

    CollectorProcess Collector(const std::string& clientId = "", std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {
            "--mqtt",       broker_->Url(),
            "--mqtt-topic", prefix_ + "/+",
            "--client-id",  "collector-" + name_ + clientId,
            "--db",         GetParam() == Backend::Sqlite ? sqlitePath_ : database_->Uri(),
            "--batch-ms",   "20"};
        args.insert(args.end(), more.begin(), more.end());
        return CollectorProcess(args);
    }

    // Waits until the retained mark of the run says `datasets` and `tests`.
    bool WaitForMark(const std::string& benchTopic, const std::string& run, int datasets, int tests = 0) {
        const std::string topic = fmt::format("{}/stored/{}", benchTopic, run);
        const std::string wanted =
            fmt::format(R"({{"run":"{}","datasets":{},"tests":{}}})", run, datasets, tests);
        return marks_->WaitUntil([&](const std::vector<Message>& messages) {
            for (auto m = messages.rbegin(); m != messages.rend(); ++m)
                if (m->topic == topic)
                    return m->payload == wanted;
            return false;
        });
    }

    // A number the database answers (the first column of the first row).
    std::string Ask(const std::string& sql) {
        return AskDatabase(GetParam(),
                           GetParam() == Backend::Sqlite ? sqlitePath_ : database_->ConnectionInfo(), sql);
    }

    static std::unique_ptr<TestDatabase> database_;
    static std::unique_ptr<TestBroker> broker_;
    std::string name_, prefix_, sqlitePath_;
    std::unique_ptr<Subscriber> marks_;
};

std::unique_ptr<TestDatabase> CollectEndToEnd::database_;
std::unique_ptr<TestBroker> CollectEndToEnd::broker_;

TEST_P(CollectEndToEnd, StoresEveryMessageOnceAndSaysSoInTheMark) {
    CollectorProcess collector = Collector();
    ASSERT_TRUE(collector.Start()) << collector.Output();
    const std::string bench = prefix_ + "/host1/B1";
    BenchClient client(broker_->Port());
    client.Publish(bench + "/status", R"({"state":"online","station":"S1","operator":"Kim"})", true);
    for (int line = 1; line <= 3000; ++line)
        client.Publish(bench + "/datasets", DataSet("B1", "r1", line));
    for (int line = 1; line <= 100; ++line) // a resend after a broker restart
        client.Publish(bench + "/datasets", DataSet("B1", "r1", line));
    for (int line = 1; line <= 20; ++line)
        client.Publish(bench + "/tests", TestMessage("B1", "t1", line, line % 4 == 0 ? "HIGH" : "PASS"));
    client.Publish(bench + "/datasets", "not json");
    ASSERT_TRUE(client.WaitAcknowledged());
    ASSERT_TRUE(WaitForMark(bench, "r1", 3000)) << collector.Output();
    ASSERT_TRUE(WaitForMark(bench, "t1", 0, 20)) << collector.Output();
    const std::string where = fmt::format(" WHERE bench = '{}'", bench);
    EXPECT_EQ(Ask("SELECT count(*) FROM data_sets" + where), "3000");
    EXPECT_EQ(Ask("SELECT count(DISTINCT line) FROM data_sets" + where), "3000");
    EXPECT_EQ(Ask("SELECT CAST(sum(value) AS BIGINT) FROM data_sets" + where),
              "4503000"); // each line's own value
    EXPECT_EQ(Ask("SELECT count(*) FROM tests" + where + " AND NOT pass"), "5");
    EXPECT_EQ(Ask("SELECT datasets_stored FROM runs" + where + " AND run_id = 'r1'"), "3000");
    EXPECT_EQ(Ask("SELECT state || ' ' || station FROM benches" + where), "online S1");
    EXPECT_EQ(Ask(fmt::format("SELECT count(*) FROM rejected WHERE topic = '{}/datasets'", bench)), "1");
    EXPECT_EQ(collector.Stop(), 0) << collector.Output();
}

TEST_P(CollectEndToEnd, ACollectorKilledAndStartedAgainGetsWhatCameMeanwhile) {
    CollectorProcess collector = Collector();
    ASSERT_TRUE(collector.Start()) << collector.Output();
    const std::string bench = prefix_ + "/host1/B2";
    BenchClient client(broker_->Port());
    for (int line = 1; line <= 500; ++line)
        client.Publish(bench + "/datasets", DataSet("B2", "r", line));
    ASSERT_TRUE(client.WaitAcknowledged());
    ASSERT_TRUE(WaitForMark(bench, "r", 500)) << collector.Output();
    collector.Kill();
    for (int line = 501; line <= 1500; ++line)
        client.Publish(bench + "/datasets", DataSet("B2", "r", line));
    ASSERT_TRUE(client.WaitAcknowledged());
    ASSERT_TRUE(collector.Start()) << collector.Output();
    EXPECT_TRUE(collector.Says("session resumed")) << collector.Output();
    ASSERT_TRUE(WaitForMark(bench, "r", 1500)) << collector.Output();
    EXPECT_EQ(Ask(fmt::format("SELECT count(*) FROM data_sets WHERE bench = '{}'", bench)), "1500");
}

// The library connects again after a broker restart with the session's expiry: the session
// still outlives the collector's next absence.
TEST_P(CollectEndToEnd, TheSessionOutlivesABrokerRestartAndTheNextAbsence) {
    CollectorProcess collector = Collector();
    ASSERT_TRUE(collector.Start()) << collector.Output();
    const std::string bench = prefix_ + "/host2/B3";
    {
        BenchClient client(broker_->Port());
        for (int line = 1; line <= 200; ++line)
            client.Publish(bench + "/datasets", DataSet("B3", "r", line));
        ASSERT_TRUE(client.WaitAcknowledged());
    }
    ASSERT_TRUE(WaitForMark(bench, "r", 200)) << collector.Output();
    broker_->Stop();
    ASSERT_TRUE(broker_->Start());
    ASSERT_TRUE(WaitFor([&] { return collector.Count("subscribed to") >= 2; })) << collector.Output();
    collector.Kill();
    {
        BenchClient client(broker_->Port());
        for (int line = 201; line <= 400; ++line)
            client.Publish(bench + "/datasets", DataSet("B3", "r", line));
        ASSERT_TRUE(client.WaitAcknowledged());
    }
    ASSERT_TRUE(collector.Start()) << collector.Output();
    ASSERT_TRUE(WaitForMark(bench, "r", 400)) << collector.Output();
    EXPECT_EQ(Ask(fmt::format("SELECT count(*) FROM data_sets WHERE bench = '{}'", bench)), "400");
}

// Two collectors of one shared subscription and one database: each message reaches one of
// them, the marks of both come from what the database holds, and the run's mark ends at all.
TEST_P(CollectEndToEnd, TwoCollectorsOfASharedSubscriptionStoreEveryMessageOnce) {
    CollectorProcess first = Collector("-a", {"--share", "lab"});
    CollectorProcess second = Collector("-b", {"--share", "lab"});
    ASSERT_TRUE(first.Start()) << first.Output();
    ASSERT_TRUE(second.Start()) << second.Output();
    const std::string bench = prefix_ + "/host1/B4";
    BenchClient client(broker_->Port());
    for (int line = 1; line <= 4000; ++line)
        client.Publish(bench + "/datasets", DataSet("B4", "r", line));
    ASSERT_TRUE(client.WaitAcknowledged());
    ASSERT_TRUE(WaitForMark(bench, "r", 4000)) << first.Output() << second.Output();
    EXPECT_EQ(Ask(fmt::format("SELECT count(*) FROM data_sets WHERE bench = '{}'", bench)), "4000");
    EXPECT_EQ(Ask(fmt::format("SELECT datasets_stored FROM runs WHERE bench = '{}'", bench)), "4000");
    ASSERT_EQ(first.Stop(), 0);
    ASSERT_EQ(second.Stop(), 0);
    // Both took a share (the broker sends each message to one of the group, in turns).
    EXPECT_EQ(first.Count("stopped: 0 messages"), 0) << first.Output();
    EXPECT_EQ(second.Count("stopped: 0 messages"), 0) << second.Output();
}

// The README's answers to "all tests of bench D731-0001 yesterday that failed", as written
// there, one for each database.
constexpr const char* kFailedYesterdayPostgreSql = R"(
    SELECT t.started_at, t.number, t.part, t.peak, t.unit, t.verdict, t.limit_low, t.limit_high
    FROM tests t JOIN benches b ON b.bench = t.bench
    WHERE b.serial = 'D731-0001' AND NOT t.pass
      AND t.started_at >= current_date - 1 AND t.started_at < current_date
    ORDER BY t.started_at)";
constexpr const char* kFailedYesterdaySqlite = R"(
    SELECT t.started_at, t.number, t.part, t.peak, t.unit, t.verdict, t.limit_low, t.limit_high
    FROM tests t JOIN benches b ON b.bench = t.bench
    WHERE b.serial = 'D731-0001' AND NOT t.pass
      AND t.started_at >= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', '-1 day', 'utc')
      AND t.started_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', 'utc')
    ORDER BY t.started_at)";

TEST_P(CollectEndToEnd, TheFailedTestsOfABenchYesterdayAreOneQuery) {
    CollectorProcess collector = Collector();
    ASSERT_TRUE(collector.Start()) << collector.Output();
    // Noon in UTC, which is the same day in the time zones of the world's labs.
    const std::time_t yesterdayNoon = std::time(nullptr) / 86400 * 86400 - 43200;
    const auto start = [](std::time_t at) {
        std::tm utc{};
        ::gmtime_r(&at, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000+00:00", &utc);
        return std::string(text);
    };
    const auto test = [&](const char* serial, int line, std::time_t at, const char* verdict) {
        return fmt::format(
            R"({{"type":"test","number":{0},"start":"{1}","peak":{0}.5,"unit":"N","verdict":"{2}",)"
            R"("id":"{3}/y/test-{0}"}})",
            line, start(at), verdict, serial);
    };
    BenchClient client(broker_->Port());
    const std::string bench = prefix_ + "/host1/D731-0001", other = prefix_ + "/host1/D731-0002";
    client.Publish(bench + "/tests", test("D731-0001", 1, yesterdayNoon, "HIGH"));
    client.Publish(bench + "/tests", test("D731-0001", 2, yesterdayNoon + 60, "PASS"));
    client.Publish(bench + "/tests", test("D731-0001", 3, yesterdayNoon - 86400, "LOW")); // the day before
    client.Publish(bench + "/tests", test("D731-0001", 4, yesterdayNoon + 120, "LOW"));
    client.Publish(other + "/tests", test("D731-0002", 1, yesterdayNoon, "HIGH"));
    ASSERT_TRUE(client.WaitAcknowledged());
    ASSERT_TRUE(WaitForMark(bench, "y", 0, 4)) << collector.Output();
    ASSERT_TRUE(WaitForMark(other, "y", 0, 1)) << collector.Output();
    const std::string query =
        GetParam() == Backend::PostgreSql ? kFailedYesterdayPostgreSql : kFailedYesterdaySqlite;
    EXPECT_EQ(Ask("SELECT count(*) FROM (" + query + ") failed"), "2");
    EXPECT_EQ(Ask("SELECT min(number) || ' ' || max(number) FROM (" + query + ") failed"), "1 4");
}

INSTANTIATE_TEST_SUITE_P(Databases, CollectEndToEnd, testing::Values(Backend::Sqlite, Backend::PostgreSql),
                         [](const testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "PostgreSql";
                         });

} // namespace
} // namespace kantrel::test::mqtt
