// The lab end to end on a broker as installed: Mosquitto on its defaults (no persistence, at
// most 1000 messages queued for a client that is away, the rest dropped). Benches
// (kantrel731-record on the simulated instrument, --mqtt-confirm stored) publish data sets
// and tests; the collector stores them in SQLite or PostgreSQL. The collector is killed
// and stays away while the benches publish more than the broker's queue holds, then the
// broker is killed with -9 and started again, and the collector is killed while it stores
// and started again. At the end every data line and test of every recording is in the
// database once, and each bench's summary says all of them are stored.
//
// One broker and one database serve the suite (one process, one ctest); each database
// has a topic prefix of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "collect/collect_test_support.h"
#include "publish/mqtt_test_broker.h"
#include "publish/postgres_test_database.h"
#include "record/record_program.h"
#include "recording/outbox_position.h"

namespace kantrel::test::mqtt {
namespace {

using record::program::JsonField;
using record::program::Program;
using record::program::WriteScenario;

// Ten benches: eight record data sets, two run tests.
constexpr int kBenches = 10;
constexpr int kTestBenches = 2;
constexpr int kDataSetsPerBench = 3000;
constexpr std::int64_t kAllDataSets = (kBenches - kTestBenches) * kDataSetsPerBench;
constexpr int kTests = 30;

// A bench of its own: HOME and the XDG folders in a folder of its own, an instrument of
// its own serial; it records data sets, or (`tests`) runs tests.
struct Bench {
    std::string serial, home;
    bool tests = false;
    std::unique_ptr<Program> program;

    std::vector<std::string> Env() const {
        return {"LC_ALL=C", "TZ=UTC", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                "XDG_DATA_HOME=" + home + "/.local/share"};
    }
    std::string Recordings() const { return home + "/.local/share/kantrel731/recordings"; }
    std::string Summary() const { return home + "/summary.json"; }
};

// A published file of a bench: its run id and how many lines it holds.
struct PublishedFile {
    OutboxKind kind;
    std::string runId;
    std::int64_t lines = 0;
};

// Every file a bench published (those with an outbox position), with its complete lines
// (a recording's header is none).
std::vector<PublishedFile> PublishedFiles(const Bench& bench) {
    std::vector<PublishedFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(bench.Recordings())) {
        const std::string name = entry.path().filename().string();
        for (const OutboxKind kind : {OutboxKind::DataSets, OutboxKind::Tests}) {
            const std::string ending(kind == OutboxKind::Tests ? kTestsExtension : std::string_view(".txt"));
            if (!name.ends_with(ending) || (kind == OutboxKind::DataSets && name.ends_with(".tests.txt")))
                continue;
            const std::string recording = name.substr(0, name.size() - ending.size()) + ".txt";
            const auto position = ReadOutboxPosition(bench.Recordings(), recording, kind);
            if (!position)
                continue;
            const std::string bytes = ReadFileBytes(entry.path().string());
            const auto lineEnds = static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
            files.push_back({kind, position->runId, kind == OutboxKind::Tests ? lineEnds : lineEnds - 1});
        }
    }
    return files;
}

class CollectBenches : public testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite() {
        // Every program started here gets HOME and XDG_CONFIG_HOME from its bench.
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        database_ = std::make_unique<TestDatabase>();
        ASSERT_TRUE(database_->Ready()) << "initdb failed";
        ASSERT_TRUE(database_->Start()) << "PostgreSQL did not start";
        broker_ = std::make_unique<TestBroker>(TestBroker::Queue::Defaults);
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
        name_ = GetParam() == Backend::Sqlite ? "sqlite" : "pg";
        prefix_ = "lab/" + name_;
        databaseText_ = GetParam() == Backend::Sqlite
                            ? std::filesystem::current_path().string() + "/" + name_ + ".sqlite"
                            : database_->ConnectionInfo();
    }

    CollectorProcess Collector() const {
        return CollectorProcess({"--mqtt", broker_->Url(), "--mqtt-topic", prefix_, "--client-id",
                                 "collector-" + name_, "--db",
                                 GetParam() == Backend::Sqlite ? databaseText_ : database_->Uri()});
    }

    Bench StartBench(int number, bool tests) {
        Bench bench;
        bench.serial = fmt::format("D731-{}", 10 + number);
        bench.home = fmt::format("{}/{}-bench-{}", std::filesystem::current_path().string(), name_, number);
        bench.tests = tests;
        std::filesystem::create_directories(bench.home + "/.config");
        const std::string scenario =
            WriteScenario(fmt::format("{}-{}.ini", name_, number),
                          tests ? "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 2000\n"
                                : "shape = constant\nlevel = 250\n",
                          "", "deviceSerial = " + bench.serial + "\n");
        std::vector<std::string> args = {
            scenario,    "--fast-clock",   "--quiet", "--out",        "/dev/null",
            "--summary", bench.Summary(),  "--mqtt",  broker_->Url(), "--mqtt-topic",
            prefix_,     "--mqtt-confirm", "stored",  "--mqtt-drain", "150"};
        const std::vector<std::string> what =
            tests
                ? std::vector<std::string>{"--test", "--start-above", "50", "--tests", std::to_string(kTests)}
                : std::vector<std::string>{"--auto", "--rate", "1000", "--count",
                                           std::to_string(kDataSetsPerBench)};
        args.insert(args.end(), what.begin(), what.end());
        bench.program = std::make_unique<Program>(args, bench.Env());
        return bench;
    }

    std::int64_t Stored(const std::string& table) const {
        const std::string answer =
            AskDatabase(GetParam(), databaseText_,
                        fmt::format("SELECT count(*) FROM {} WHERE bench LIKE '{}/%'", table, prefix_));
        return answer.starts_with("error") ? -1 : std::stoll(answer);
    }

    static inline std::unique_ptr<TestDatabase> database_;
    static inline std::unique_ptr<TestBroker> broker_;
    std::string name_, prefix_, databaseText_;
};

TEST_P(CollectBenches, EveryLineOfEveryBenchIsStoredOnceThroughALostQueueAndABrokerKilled) {
    // The collector's session is made, and the collector killed: the broker queues 1000
    // messages for it and drops what comes after.
    CollectorProcess collector = Collector();
    ASSERT_TRUE(collector.Start()) << collector.Output();
    collector.Kill();
    Subscriber watcher(broker_->Port(), "watcher-" + name_, prefix_ + "/+/datasets");
    ASSERT_TRUE(watcher.WaitSubscribed());

    std::vector<Bench> benches;
    for (int number = 0; number < kBenches; ++number)
        benches.push_back(StartBench(number, number >= kBenches - kTestBenches));
    ASSERT_TRUE(watcher.WaitUntil([](const std::vector<Message>& m) { return m.size() >= 3000; }))
        << "the benches did not publish more than the broker's queue";
    const std::size_t publishedWhileAway = watcher.Messages().size();
    ASSERT_TRUE(collector.Start()) << collector.Output();
    ASSERT_TRUE(WaitFor([&] { return Stored("data_sets") >= 1000; })) << collector.Output();
    std::printf("%s: %zu data sets published while the collector was away, %lld stored before the broker "
                "was killed\n",
                name_.c_str(), publishedWhileAway, static_cast<long long>(Stored("data_sets")));

    // The broker goes without a word: its queues, its retained marks and what it
    // acknowledged and had not yet passed on are lost.
    broker_->Kill();
    ASSERT_TRUE(broker_->Start());
    // The collector dies while it stores: what it received and had not committed goes with it.
    ASSERT_TRUE(WaitFor([&] { return Stored("data_sets") >= kAllDataSets / 2; })) << collector.Output();
    collector.Kill();
    ASSERT_TRUE(collector.Start()) << collector.Output();

    for (Bench& bench : benches) {
        SCOPED_TRACE(bench.serial);
        const auto run = bench.program->Wait(std::chrono::seconds(170));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::printf("%s %s: %s", name_.c_str(), bench.serial.c_str(), run.err.c_str());
        const std::vector<PublishedFile> files = PublishedFiles(bench);
        std::int64_t lines = 0;
        for (const PublishedFile& file : files) {
            SCOPED_TRACE(file.runId);
            const bool tests = file.kind == OutboxKind::Tests;
            EXPECT_EQ(file.lines, tests ? kTests : kDataSetsPerBench);
            const std::string answer = AskDatabase(
                GetParam(), databaseText_,
                fmt::format("SELECT count(*) || ' ' || count(DISTINCT line) || ' ' || min(line) || ' ' || "
                            "max(line) FROM {} WHERE bench = '{}/{}' AND run_id = '{}'",
                            tests ? "tests" : "data_sets", prefix_, bench.serial, file.runId));
            EXPECT_EQ(answer, fmt::format("{0} {0} 1 {0}", file.lines))
                << "count, distinct lines, first, last";
            lines += file.lines;
        }
        EXPECT_EQ(files.size(), 1u) << "a data set run publishes its recording, a test run its tests";
        const std::string summary = ReadFileBytes(bench.Summary());
        EXPECT_EQ(JsonField(summary, "stored"), std::to_string(lines)) << summary;
        EXPECT_EQ(JsonField(summary, "waiting"), "0") << summary;
    }
    EXPECT_EQ(Stored("data_sets"), kAllDataSets) << "nothing else under the prefix";
    EXPECT_EQ(Stored("tests"), kTestBenches * kTests);
    EXPECT_EQ(collector.Stop(), 0) << collector.Output();
}

INSTANTIATE_TEST_SUITE_P(Databases, CollectBenches, testing::Values(Backend::Sqlite, Backend::PostgreSql),
                         [](const testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "PostgreSql";
                         });

} // namespace
} // namespace kantrel::test::mqtt
