// kantrel731-record publishing end to end, with real parts only: several recorders on the
// simulated instrument publish to a Mosquitto broker, and a persistent QoS 1 consumer
// (mqtt_to_postgres, a child process) writes every data set into a PostgreSQL table whose
// id is unique. Whatever happens on the way (the broker restarted, the consumer and a
// recorder killed), the table ends up holding every data line of every recording exactly
// once, with the value the scenario's raw count and calibration give and the time stamp
// its recording line keeps. Two benches of one serial (started at one instant under
// faketime, or with one process id) and a change of the clocks in Berlin go the same way.
//
// One broker and one database serve the whole suite (one process, one ctest), both
// started here in the suite's own folder: the broker on ports bound by the suite
// (mqtt_test_broker.h), the database on a unix socket in its folder only (no TCP port).
// PostgreSQL refuses to run as root, so as root (CI) initdb and the server run as the
// user nobody (setpriv), in a folder given to nobody.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "publish/mqtt_test_broker.h"
#include "publish/postgres_test_database.h"
#include "record/record_program.h"
#include "recording/outbox_position.h"
#include "support/child_process.h"

namespace kantrel::test::mqtt {
namespace {

using record::program::Finished;
using record::program::JsonField;
using record::program::Program;
using record::program::WriteScenario;

constexpr const char* kSerial = "D731-E2E";

// A connection of the suite to the database, for its checks.
class Query {
public:
    explicit Query(const std::string& connectionInfo) : db_(PQconnectdb(connectionInfo.c_str())) {}
    ~Query() { PQfinish(db_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // The rows of a statement, each a list of its columns' texts.
    std::vector<std::vector<std::string>> Rows(const std::string& statement, const std::string& parameter) {
        const char* values[] = {parameter.c_str()};
        PGresult* result = PQexecParams(db_, statement.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
        std::vector<std::vector<std::string>> rows;
        if (PQresultStatus(result) != PGRES_TUPLES_OK)
            ADD_FAILURE() << statement << ": " << PQerrorMessage(db_);
        else
            for (int r = 0; r < PQntuples(result); ++r) {
                rows.emplace_back();
                for (int c = 0; c < PQnfields(result); ++c)
                    rows.back().push_back(PQgetvalue(result, r, c));
            }
        PQclear(result);
        return rows;
    }
    std::int64_t Count(const std::string& table, const std::string& prefix) {
        const auto rows =
            Rows(fmt::format("SELECT count(*) FROM {} WHERE topic LIKE $1 || '/%'", table), prefix);
        return rows.empty() ? -1 : std::stoll(rows[0][0]);
    }
    // id -> payload of the data sets that arrived under the topic prefix.
    std::map<std::string, std::string> DataSets(const std::string& prefix) {
        std::map<std::string, std::string> sets;
        for (auto& row : Rows("SELECT id, payload FROM datasets WHERE topic LIKE $1 || '/%'", prefix))
            sets[row[0]] = row[1];
        return sets;
    }

private:
    PGconn* db_;
};

// The consumer as a child process: started, killed and started again by the tests.
class Consumer {
public:
    Consumer(int brokerPort, const std::string& connectionInfo)
        : brokerPort_(brokerPort), connectionInfo_(connectionInfo) {}

    bool Start() {
        ++starts_;
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{KANTREL_MQTT_TO_POSTGRES, std::to_string(brokerPort_), "e2e-consumer",
                                     connectionInfo_},
            std::vector<std::string>{}, OutPath(), fmt::format("consumer-{}.err", starts_));
        return WaitFor([this] { return Says("subscribed") || !Running(); }) && Running();
    }
    bool Running() { return child_ && mqtt::Running(*child_); }
    bool Says(const std::string& line) const { return Output().find(line + "\n") != std::string::npos; }
    void Kill() { child_.reset(); } // SIGKILL
    std::string Output() const {
        return child_ ? ReadFileBytes(OutPath()) + ReadFileBytes(fmt::format("consumer-{}.err", starts_))
                      : std::string();
    }

private:
    int brokerPort_;
    std::string connectionInfo_;
    int starts_ = 0;
    std::unique_ptr<ChildProcess> child_;

    std::string OutPath() const { return fmt::format("consumer-{}.out", starts_); }
};

// The recordings of a data folder, oldest first.
std::vector<std::string> Recordings(const std::string& dataHome) {
    std::vector<std::string> paths;
    const std::filesystem::path folder = dataHome + "/kantrel731/recordings";
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".txt")
                paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Complete data lines (the header is none).
std::int64_t DataLines(const std::string& recording) {
    const std::string bytes = ReadFileBytes(recording);
    return std::max<std::int64_t>(0, std::count(bytes.begin(), bytes.end(), '\n') - 1);
}

OutboxPosition PositionOf(const std::string& recording) {
    const std::filesystem::path file(recording);
    return ParseOutboxPosition(ReadFileBytes(file.parent_path().string() + "/" +
                                             OutboxFileName(file.stem().string(), OutboxKind::DataSets)))
        .value_or(OutboxPosition{});
}

// A value of the instrument for a raw count, by its scaling (full scale 1000 at the count
// 23542.35, no offset) and the calibration 0:0, 500:510, 1000:1000 of WriteScenario.
double ValueOfCount(int count) {
    const double scaled = count * 1000.0 / 23542.35;
    return scaled <= 500 ? scaled * 510.0 / 500.0 : 510.0 + (scaled - 500.0) * 490.0 / 500.0;
}

// A scenario whose instrument (serial D731-E2E) measures one raw count, always.
std::string CountScenario(int count) {
    const std::string counts = fmt::format("count-{}.txt", count);
    WriteFileBytes((std::filesystem::current_path() / counts).string(), fmt::format("{}\n", count));
    return WriteScenario(fmt::format("count-{}.ini", count), "shape = file\nfile = " + counts + "\n", "",
                         fmt::format("deviceSerial = {}\n", kSerial));
}

struct Wanted {
    double value = 0;
    std::string timestamp; // as JSON text
};

// A bench of its own: HOME and the XDG folders in a folder of its own.
struct Bench {
    std::string home;
    int count = 0; // the raw count its instrument measures

    Bench(const std::string& name, int rawCount)
        : home(std::filesystem::current_path().string() + "/" + name), count(rawCount) {
        std::filesystem::create_directories(home + "/.config");
    }
    std::vector<std::string> Env(const std::string& zone = "UTC") const {
        return {"LC_ALL=C", "TZ=" + zone, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                "XDG_DATA_HOME=" + home + "/.local/share"};
    }
    std::vector<std::string> Recordings() const { return mqtt::Recordings(home + "/.local/share"); }
    // Each data line of its recordings as the id it is published with, with the value and
    // the time stamp it must carry (the instant the line keeps behind its number).
    void AddWanted(std::map<std::string, Wanted>& wanted) const {
        for (const std::string& recording : Recordings()) {
            const std::string runId = PositionOf(recording).runId;
            EXPECT_EQ(runId.size(), 16u) << recording;
            const std::string bytes = ReadFileBytes(recording);
            std::int64_t line = 0;
            for (std::size_t at = bytes.find('\n') + 1, end;
                 (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string text = bytes.substr(at, end - at);
                const auto from = text.find(' ') + 1;
                wanted[fmt::format("{}/{}/{}", kSerial, runId, ++line)] = {
                    ValueOfCount(count), '"' + text.substr(from, text.find('\t') - from) + '"'};
            }
        }
    }
};

class MqttEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Every program started here gets HOME and XDG_CONFIG_HOME from its bench: the
        // suite's own would stand first in their environment and win.
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        database_ = std::make_unique<TestDatabase>();
        ASSERT_TRUE(database_->Ready()) << "initdb failed";
        ASSERT_TRUE(database_->Start()) << "PostgreSQL did not start";
        broker_ = std::make_unique<TestBroker>();
        ASSERT_TRUE(broker_->Ready()) << "mosquitto_passwd or openssl failed";
        ASSERT_TRUE(broker_->Start()) << "the broker did not start";
        consumer_ = std::make_unique<Consumer>(broker_->Port(), database_->ConnectionInfo());
    }
    static void TearDownTestSuite() {
        consumer_.reset();
        broker_.reset();
        database_.reset();
    }
    // A test that failed while the broker or the consumer was away leaves them to be
    // started again here.
    void SetUp() override {
        ASSERT_TRUE(database_ && broker_ && consumer_) << "no database or broker";
        if (!broker_->Running()) {
            ASSERT_TRUE(broker_->Start()) << "the broker did not start again";
        }
        if (!consumer_->Running()) {
            ASSERT_TRUE(consumer_->Start()) << consumer_->Output();
        }
    }

    // A run of the bench that publishes under the prefix, a data set every `rateMs` of the
    // simulated instrument's time.
    static std::vector<std::string> RecordArgs(const Bench& bench, const std::string& prefix,
                                               std::vector<std::string> more,
                                               const std::string& rateMs = "1") {
        std::vector<std::string> args = {CountScenario(bench.count),
                                         "--fast-clock",
                                         "--auto",
                                         "--rate",
                                         rateMs,
                                         "--quiet",
                                         "--out",
                                         "/dev/null",
                                         "--mqtt",
                                         broker_->Url(),
                                         "--mqtt-topic",
                                         prefix,
                                         "--mqtt-drain",
                                         "60"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Waits until the table holds as many data sets under the prefix as are wanted, then
    // checks that they are exactly the wanted ones, each with its value.
    static void ExpectEveryDataSetOnce(const std::string& prefix,
                                       const std::map<std::string, Wanted>& wanted) {
        Query query(database_->ConnectionInfo());
        const auto count = static_cast<std::int64_t>(wanted.size());
        EXPECT_TRUE(WaitFor([&] { return query.Count("datasets", prefix) >= count || !consumer_->Running(); },
                            std::chrono::seconds(90)))
            << query.Count("datasets", prefix) << " of " << count << "; consumer: " << consumer_->Output();
        const std::map<std::string, std::string> arrived = query.DataSets(prefix);
        std::string missing, unexpected;
        for (const auto& [id, value] : wanted)
            if (!arrived.count(id))
                missing += id + ' ';
        for (const auto& [id, payload] : arrived) {
            const auto want = wanted.find(id);
            if (want == wanted.end()) {
                unexpected += id + ' ';
                continue;
            }
            for (const char* field : {"value", "min", "max"})
                ASSERT_NEAR(std::stod(JsonField(payload, field)), want->second.value, 0.5)
                    << id << ' ' << field << ' ' << payload;
            ASSERT_EQ(JsonField(payload, "timestamp"), want->second.timestamp) << id << ' ' << payload;
        }
        EXPECT_EQ(missing.substr(0, 2000), "") << missing.size() / 20 << " missing";
        EXPECT_EQ(unexpected.substr(0, 2000), "");
        EXPECT_EQ(arrived.size(), wanted.size());
        const std::int64_t repeats = query.Count("repeats", prefix);
        RecordProperty("repeats", static_cast<int>(repeats));
        std::printf("%s: %zu data sets, %lld repeats dropped by id\n", prefix.c_str(), arrived.size(),
                    static_cast<long long>(repeats));
    }

    static inline std::unique_ptr<TestDatabase> database_;
    static inline std::unique_ptr<TestBroker> broker_;
    static inline std::unique_ptr<Consumer> consumer_;
};

TEST_F(MqttEndToEnd, ThreeBenchesThroughARestartedBrokerAKilledConsumerAndAKilledRecorderEveryDataSetOnce) {
    const std::string prefix = "e2e/three";
    const Bench benches[] = {{"bench-1", 4000}, {"bench-2", 9000}, {"bench-3", 15000}};
    // A data set a second of the instrument's time: the fast clock then gives a few
    // thousand a second, so that the runs are still recording when the broker goes.
    Program first(RecordArgs(benches[0], prefix, {"--count", "3000", "--summary", "bench-1.json"}, "1000"),
                  benches[0].Env());
    Program second(RecordArgs(benches[1], prefix, {"--count", "3000", "--summary", "bench-2.json"}, "1000"),
                   benches[1].Env());
    auto killed = std::make_unique<Program>(RecordArgs(benches[2], prefix, {}, "1000"), benches[2].Env());

    // Data sets flow into the table; then the broker goes away in the middle of the runs.
    Query query(database_->ConnectionInfo());
    ASSERT_TRUE(WaitFor([&] { return query.Count("datasets", prefix) >= 300; })) << consumer_->Output();
    broker_->Stop();
    for (const Bench& bench : benches)
        for (const std::string& recording : bench.Recordings())
            std::printf("broker stopped: %s has %lld data lines\n", bench.home.c_str(),
                        static_cast<long long>(DataLines(recording)));
    // The third bench records on without the broker and is killed: its backlog waits in
    // its recording.
    ASSERT_EQ(benches[2].Recordings().size(), 1u);
    const std::string killedRecording = benches[2].Recordings()[0];
    const std::int64_t recordedWhenStopped = DataLines(killedRecording);
    ASSERT_TRUE(WaitFor([&] { return DataLines(killedRecording) >= recordedWhenStopped + 500; }));
    killed->Signal(SIGKILL);
    killed->Wait();
    killed.reset();
    EXPECT_LT(PositionOf(killedRecording).lines, DataLines(killedRecording)) << "nothing left to send";
    // The consumer is killed once it has written what it received: libmosquitto calls its
    // callbacks one after the other, and "disconnected" comes after the last message.
    ASSERT_TRUE(WaitFor([] { return consumer_->Says("disconnected"); })) << consumer_->Output();
    consumer_->Kill();

    // The broker back (with the consumer's session from its disk): the two benches go on
    // publishing while the consumer is away, the broker keeps their messages for it.
    ASSERT_TRUE(broker_->Start());
    const std::string firstRecording = benches[0].Recordings().at(0);
    const std::int64_t sentBeforeTheConsumer = PositionOf(firstRecording).lines;
    EXPECT_TRUE(WaitFor([&] {
        return PositionOf(firstRecording).lines > sentBeforeTheConsumer ||
               PositionOf(firstRecording).lines == 3000;
    }));
    ASSERT_TRUE(consumer_->Start()) << consumer_->Output();

    for (Program* run : {&first, &second}) {
        const Finished finished = run->Wait();
        EXPECT_EQ(finished.exitCode, 0) << finished.err;
    }
    for (const char* summary : {"bench-1.json", "bench-2.json"})
        EXPECT_NE(ReadFileBytes(summary).find("\"mqtt\":{\"published\":3000,\"waiting\":0,\"rejected\":0,"),
                  std::string::npos)
            << ReadFileBytes(summary);
    // A later run on the killed bench's folder sends what it left, and its own.
    const Finished again =
        Program(RecordArgs(benches[2], prefix, {"--count", "5", "--summary", "bench-3.json"}),
                benches[2].Env())
            .Wait();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(ReadFileBytes("bench-3.json").find("\"waiting\":0"), std::string::npos)
        << ReadFileBytes("bench-3.json");
    ASSERT_EQ(benches[2].Recordings().size(), 2u);

    std::map<std::string, Wanted> wanted;
    for (const Bench& bench : benches)
        bench.AddWanted(wanted);
    ASSERT_GE(wanted.size(), 6505u);
    ExpectEveryDataSetOnce(prefix, wanted);
}

// libfaketime for one program: its wall clock stands still at `localTime` (in its TZ).
// Its monotonic clock is left alone (FAKETIME_DONT_FAKE_MONOTONIC, in FakeClockEnv), so
// that its time-outs still pass.
std::vector<std::string> FrozenClock(const std::string& localTime) {
    return {"/usr/bin/faketime", "-f", localTime};
}
// Its wall clock runs from the instant `utcSeconds` (since 1970) on: a shift from now,
// which unlike a date needs no zone to be read (a local time in the hour the clocks go
// back is there twice).
std::vector<std::string> ClockFrom(std::int64_t utcSeconds) {
    return {"/usr/bin/faketime", "-f", fmt::format("{:+}s", utcSeconds - std::time(nullptr))};
}
std::vector<std::string> FakeClockEnv(std::vector<std::string> env) {
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    return env;
}

TEST_F(MqttEndToEnd, TwoBenchesOfOneSerialStartingAtOneInstantSendDifferentIdsAndBothArriveWhole) {
    const std::string prefix = "e2e/instant";
    const Bench benches[] = {{"instant-1", 6000}, {"instant-2", 12000}};
    std::vector<std::unique_ptr<Program>> runs;
    for (const Bench& bench : benches)
        runs.push_back(std::make_unique<Program>(RecordArgs(bench, prefix, {"--count", "500"}),
                                                 FakeClockEnv(bench.Env()), -1,
                                                 FrozenClock("2026-06-01 10:00:00")));
    for (auto& run : runs) {
        const Finished finished = run->Wait();
        EXPECT_EQ(finished.exitCode, 0) << finished.err;
    }
    // The same instant: the recordings have one name, their data lines one time stamp.
    ASSERT_EQ(benches[0].Recordings().size(), 1u);
    ASSERT_EQ(benches[1].Recordings().size(), 1u);
    const std::filesystem::path one = benches[0].Recordings()[0], other = benches[1].Recordings()[0];
    EXPECT_EQ(one.filename(), other.filename());
    EXPECT_EQ(one.filename(), "recording-2026-06-01_10-00-00-000Z.txt");
    EXPECT_NE(PositionOf(one).runId, PositionOf(other).runId);

    std::map<std::string, Wanted> wanted;
    for (const Bench& bench : benches)
        bench.AddWanted(wanted);
    ASSERT_EQ(wanted.size(), 1000u); // no id of one bench is an id of the other
    ExpectEveryDataSetOnce(prefix, wanted);
}

// Two benches whose instruments share a serial, each recorder the first process of its own
// machine or container (the same process id): the broker must take them for two clients.
// A client id of the same serial and process id makes the broker close the one connection
// whenever the other connects, and each run says the broker cannot be reached.
TEST_F(MqttEndToEnd, TwoBenchesOfOneSerialWhoseRecordersHaveOneProcessIdKeepTheirConnections) {
    const std::vector<std::string> ownPidSpace = {"/usr/bin/unshare", "--pid", "--fork"};
    std::vector<std::string> probe = ownPidSpace;
    probe.push_back("/bin/true");
    if (RunCommand(probe) != 0)
        GTEST_SKIP() << "no process id namespace here (unshare --pid needs root)";
    const std::string prefix = "e2e/pid";
    const Bench benches[] = {{"pid-1", 6000}, {"pid-2", 12000}};
    std::vector<std::unique_ptr<Program>> runs;
    for (const Bench& bench : benches)
        runs.push_back(std::make_unique<Program>(RecordArgs(bench, prefix, {"--count", "3000"}, "1000"),
                                                 bench.Env(), -1, ownPidSpace));
    for (auto& run : runs) {
        const Finished finished = run->Wait();
        EXPECT_EQ(finished.exitCode, 0) << finished.err;
        EXPECT_EQ(finished.err.find("MQTT"), std::string::npos) << finished.err;
    }
    std::map<std::string, Wanted> wanted;
    for (const Bench& bench : benches)
        bench.AddWanted(wanted);
    ASSERT_EQ(wanted.size(), 6000u);
    ExpectEveryDataSetOnce(prefix, wanted);
}

// "2026-03-29T01:59:59.100+01:00" as milliseconds since 1970 UTC, and its offset text.
std::pair<std::int64_t, std::string> Instant(const std::string& stamp) {
    std::tm t{};
    t.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(stamp.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(stamp.substr(8, 2));
    t.tm_hour = std::stoi(stamp.substr(11, 2));
    t.tm_min = std::stoi(stamp.substr(14, 2));
    t.tm_sec = std::stoi(stamp.substr(17, 2));
    const std::string offset = stamp.substr(23, 6);
    const int sign = offset[0] == '-' ? -1 : 1;
    const int offsetSeconds =
        sign * (std::stoi(offset.substr(1, 2)) * 3600 + std::stoi(offset.substr(4, 2)) * 60);
    return {(static_cast<std::int64_t>(::timegm(&t)) - offsetSeconds) * 1000 + std::stoi(stamp.substr(20, 3)),
            offset};
}

TEST_F(MqttEndToEnd, TimeStampsAcrossAChangeOfTheClocksGoOnInUtcWithTheOffsetInForce) {
    // Six seconds of data sets in Berlin from two seconds before the clocks change,
    // published by the measuring run at once, or left waiting for the broker and
    // published by a later run in another zone or the same: the time stamps are those of
    // the measurement.
    struct Case {
        const char* name;
        std::int64_t changeUtc; // seconds since 1970
        const char* offsetBefore;
        const char* offsetAfter;
        const char* publishingZone; // nullptr: the measuring run publishes
    } cases[] = {
        {"to summer time", 1774746000, "+01:00", "+02:00", nullptr},             // 2026-03-29 02:00 -> 03:00
        {"back, the hour 02:00 twice", 1792890000, "+02:00", "+01:00", nullptr}, // 2026-10-25 03:00 -> 02:00
        {"to summer time, published later from New York", 1774746000, "+01:00", "+02:00", "America/New_York"},
        // The local times of the repeated hour, read back in Berlin, could be either.
        {"back, published later in Berlin", 1792890000, "+02:00", "+01:00", "Europe/Berlin"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = fmt::format("e2e/zone-{}", ++n);
        const Bench bench(fmt::format("zone-{}", n), 8000);
        if (c.publishingZone)
            broker_->Stop();
        const Finished measured =
            Program(RecordArgs(bench, prefix,
                               {"--count", "60", "--mqtt-drain", c.publishingZone ? "0" : "60"}, "100"),
                    FakeClockEnv(bench.Env("Europe/Berlin")), -1, ClockFrom(c.changeUtc - 2))
                .Wait();
        ASSERT_EQ(measured.exitCode, 0) << measured.err;
        if (c.publishingZone) {
            ASSERT_TRUE(broker_->Start());
            const Finished later =
                Program(RecordArgs(bench, prefix, {"--count", "1"}), bench.Env(c.publishingZone)).Wait();
            ASSERT_EQ(later.exitCode, 0) << later.err;
        }
        std::map<std::string, Wanted> wanted;
        bench.AddWanted(wanted);
        ASSERT_EQ(wanted.size(), c.publishingZone ? 61u : 60u);
        ExpectEveryDataSetOnce(prefix, wanted);

        // The measuring run's data sets, in line order.
        const std::string runId = PositionOf(bench.Recordings().at(0)).runId;
        Query query(database_->ConnectionInfo());
        std::map<std::int64_t, std::string> byLine;
        for (const auto& [id, payload] : query.DataSets(prefix))
            if (id.find("/" + runId + "/") != std::string::npos)
                byLine[std::stoll(id.substr(id.rfind('/') + 1))] = payload;
        std::vector<std::pair<std::int64_t, std::string>> instants;
        for (const auto& [line, payload] : byLine) {
            const std::string stamp = JsonField(payload, "timestamp");
            instants.push_back(Instant(stamp.substr(1, stamp.size() - 2)));
        }
        ASSERT_EQ(instants.size(), 60u);
        const std::int64_t changeMs = c.changeUtc * 1000;
        EXPECT_LT(instants.front().first, changeMs);
        EXPECT_GE(instants.back().first, changeMs);
        for (std::size_t i = 0; i < instants.size(); ++i) {
            SCOPED_TRACE(byLine[static_cast<std::int64_t>(i + 1)]);
            if (i > 0) {
                EXPECT_GT(instants[i].first, instants[i - 1].first);
            }
            EXPECT_EQ(instants[i].second, instants[i].first < changeMs ? c.offsetBefore : c.offsetAfter);
        }
    }
}

} // namespace
} // namespace kantrel::test::mqtt
