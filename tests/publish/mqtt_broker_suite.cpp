// kantrel731-record publishing to a real Mosquitto broker that the test starts: every
// data set and every test arrives, in order, also across a restart of the broker and a
// killed program.
// One broker serves the whole suite (one process, one ctest).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "publish/mqtt_test_broker.h"
#include "record/record_program.h"

namespace kantrel::test::mqtt {
namespace {

using record::program::Finished;
using record::program::JsonField;
using record::program::JsonLines;
using record::program::Program;

class MqttBroker : public testing::Test {
protected:
    static void SetUpTestSuite() {
        broker_ = std::make_unique<TestBroker>();
        ASSERT_TRUE(broker_->Ready()) << "mosquitto_passwd or openssl failed";
        ASSERT_TRUE(broker_->Start()) << "the broker did not start";
    }
    static void TearDownTestSuite() { broker_.reset(); }
    void SetUp() override { ASSERT_TRUE(broker_ && broker_->Ready()) << "no broker"; }

    static TestBroker& Broker() { return *broker_; }

    // A data folder shared by the runs of one test, so that a later run finds the
    // recordings an earlier one left.
    static std::string DataHome(const std::string& name) {
        const std::string path = std::filesystem::current_path().string() + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }
    static std::vector<std::string> Env(const std::string& dataHome) {
        return {"LC_ALL=C", "TZ=UTC", "XDG_DATA_HOME=" + dataHome};
    }
    static std::vector<std::string> Recordings(const std::string& dataHome) {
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
    static std::int64_t DataLines(const std::string& path) {
        const std::string bytes = ReadFileBytes(path);
        return std::max<std::int64_t>(0, std::count(bytes.begin(), bytes.end(), '\n') - 1);
    }
    static bool WaitForDataLines(const std::string& dataHome, std::int64_t lines) {
        const auto giveUpAt = Clock::now() + kPatience;
        while (Clock::now() < giveUpAt) {
            const auto recordings = Recordings(dataHome);
            if (!recordings.empty() && DataLines(recordings.back()) >= lines)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The ids of the data sets (or tests) that arrived under the prefix, in arrival order.
    static std::vector<std::string> DataSetIds(const std::vector<Message>& messages,
                                               const std::string& prefix,
                                               const std::string& leaf = "datasets") {
        std::vector<std::string> ids;
        for (const Message& m : messages)
            if (m.topic.starts_with(prefix + "/") && m.topic.ends_with("/" + leaf)) {
                const std::string id = JsonField(m.payload, "id");
                ids.push_back(id.size() >= 2 ? id.substr(1, id.size() - 2) : id);
            }
        return ids;
    }
    // Every data line of the recording, as the ids its data sets are published with.
    static std::set<std::string> IdsOf(const std::string& recordingPath, const std::string& serial) {
        const std::string stem = std::filesystem::path(recordingPath).stem().string();
        std::set<std::string> ids;
        for (std::int64_t line = 1; line <= DataLines(recordingPath); ++line)
            ids.insert(serial + "/" + stem + "/" + std::to_string(line));
        return ids;
    }
    static std::string Missing(const std::vector<std::string>& arrived, const std::set<std::string>& wanted) {
        const std::set<std::string> got(arrived.begin(), arrived.end());
        std::string missing;
        for (const std::string& id : wanted)
            if (!got.count(id))
                missing += id + ' ';
        return missing;
    }
    static bool Contains(const std::vector<std::string>& arrived, const std::set<std::string>& wanted) {
        const std::set<std::string> got(arrived.begin(), arrived.end());
        return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
    }

    static inline std::unique_ptr<TestBroker> broker_;
};

constexpr const char* kSerial = "D731-0001"; // the simulated instrument's

TEST_F(MqttBroker, TenThousandDataSetsAtOneMillisecondArriveInOrder) {
    Subscriber subscriber(Broker().Port(), "order", "order/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("order");
    const Finished run = Program({"--simulate", "--fast-clock", "--auto", "--rate", "1", "--count", "10000",
                                  "--quiet", "--out", "run.txt", "--mqtt", Broker().Url(), "--mqtt-topic", "order",
                                  "--mqtt-live"},
                                 Env(home))
                             .Wait();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
    ASSERT_TRUE(subscriber.WaitUntil([](const std::vector<Message>& m) {
        return DataSetIds(m, "order").size() >= 10000;
    })) << DataSetIds(subscriber.Messages(), "order").size();

    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 1u);
    const std::string stem = std::filesystem::path(recordings[0]).stem().string();
    const std::vector<std::string> ids = DataSetIds(subscriber.Messages(), "order");
    ASSERT_EQ(ids.size(), 10000u); // the broker had no reason to send one twice
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], std::string(kSerial) + "/" + stem + "/" + std::to_string(i + 1)) << i;

    // Online while running, offline (retained) at the end.
    const std::vector<Message> messages = subscriber.Messages();
    std::vector<std::string> states;
    for (const Message& m : messages)
        if (m.topic == std::string("order/") + kSerial + "/status")
            states.push_back(JsonField(m.payload, "state"));
    ASSERT_FALSE(states.empty());
    // --mqtt-live: the live values beside the data sets.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const Message& m) {
        return m.topic == std::string("order/") + kSerial + "/live" && m.payload.starts_with("{\"type\":\"live\"");
    }));
    EXPECT_EQ(states.front(), "\"online\"");
    EXPECT_EQ(states.back(), "\"offline\"");
    // Everything acknowledged: the outbox position covers the whole recording.
    const std::string position = ReadFileBytes(recordings[0].substr(0, recordings[0].size() - 4) + ".published");
    EXPECT_NE(position.find("Lines=10000"), std::string::npos) << position;
}

TEST_F(MqttBroker, BrokerStoppedForThreeSecondsMidRunEveryIdArrives) {
    Subscriber subscriber(Broker().Port(), "restart", "restart/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("restart");
    Program program({"--simulate", "--fast-clock", "--auto", "--rate", "1000", "--quiet", "--out", "run.txt",
                     "--mqtt", Broker().Url(), "--mqtt-topic", "restart", "--mqtt-drain", "60"},
                    Env(home));
    ASSERT_TRUE(WaitForDataLines(home, 500));
    Broker().Stop();
    const std::int64_t linesWhenStopped = DataLines(Recordings(home).back());
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the outage itself
    ASSERT_TRUE(Broker().Start());
    // Measuring went on while the broker was away.
    EXPECT_GT(DataLines(Recordings(home).back()), linesWhenStopped);
    ASSERT_TRUE(WaitForDataLines(home, DataLines(Recordings(home).back()) + 200));
    program.Signal(SIGINT); // the normal end of --auto without --count
    const Finished run = program.Wait();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The outage is said once, in words.
    const auto said = run.err.find("MQTT: cannot reach the broker");
    EXPECT_NE(said, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("MQTT: cannot reach the broker", said + 1), std::string::npos) << run.err;

    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 1u);
    const std::set<std::string> wanted = IdsOf(recordings[0], kSerial);
    ASSERT_GT(wanted.size(), 700u);
    EXPECT_TRUE(subscriber.WaitUntil(
        [&](const std::vector<Message>& m) { return Contains(DataSetIds(m, "restart"), wanted); }))
        << DataSetIds(subscriber.Messages(), "restart").size() << " of " << wanted.size();
}

TEST_F(MqttBroker, ProgramKilledWhileTheBrokerIsDownTheNextRunSendsTheRest) {
    Subscriber subscriber(Broker().Port(), "killed", "killed/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("killed");
    const std::vector<std::string> mqtt = {"--mqtt", Broker().Url(), "--mqtt-topic", "killed"};
    Broker().Stop();
    {
        std::vector<std::string> args = {"--simulate", "--fast-clock", "--auto", "--rate", "1000", "--quiet",
                                         "--out", "first.txt"};
        args.insert(args.end(), mqtt.begin(), mqtt.end());
        Program first(args, Env(home));
        ASSERT_TRUE(WaitForDataLines(home, 300));
        first.Signal(SIGKILL);
        first.Wait();
    }
    const auto killed = Recordings(home);
    ASSERT_EQ(killed.size(), 1u);
    const std::set<std::string> leftOver = IdsOf(killed[0], kSerial);
    ASSERT_TRUE(Broker().Start());
    // The subscriber back first: what is under test is the program's outbox, not how the
    // broker keeps an absent subscriber's session across its own restart.
    ASSERT_TRUE(subscriber.WaitSubscribed());

    std::vector<std::string> args = {"--simulate", "--fast-clock", "--auto", "--count", "5", "--quiet", "--out",
                                     "second.txt", "--mqtt-drain", "60"};
    args.insert(args.end(), mqtt.begin(), mqtt.end());
    const Finished second = Program(args, Env(home)).Wait();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 2u);
    std::set<std::string> wanted = leftOver;
    wanted.merge(IdsOf(recordings[1], kSerial));
    // The second run waited for its acknowledgements: all of it is at the broker.
    EXPECT_EQ(second.err.find("not acknowledged"), std::string::npos) << second.err;
    EXPECT_TRUE(subscriber.WaitUntil(
        [&](const std::vector<Message>& m) { return Contains(DataSetIds(m, "killed"), wanted); }))
        << DataSetIds(subscriber.Messages(), "killed").size() << " of " << wanted.size() << ", missing "
        << Missing(DataSetIds(subscriber.Messages(), "killed"), wanted);
}

TEST_F(MqttBroker, TlsWithTheBrokersCertificateAndAStrangersOne) {
    Subscriber subscriber(Broker().Port(), "tls", "tls/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string tlsUrl = fmt::format("mqtts://127.0.0.1:{}", Broker().TlsPort());
    ASSERT_TRUE(MakeCertificate("stranger"));
    struct Case {
        const char* name;
        std::string ca;
        bool delivered;
    } cases[] = {
        {"the broker's certificate", Broker().Certificate(), true},
        {"another certificate", "stranger.crt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = DataHome(std::string("tls-") + (c.delivered ? "good" : "bad"));
        const Finished run = Program({"--simulate", "--fast-clock", "--auto", "--count", "20", "--quiet", "--out",
                                      "run.txt", "--mqtt", tlsUrl, "--mqtt-ca", c.ca, "--mqtt-topic", "tls",
                                      "--mqtt-drain", c.delivered ? "60" : "2"},
                                     Env(home))
                                 .Wait();
        ASSERT_EQ(run.exitCode, 0) << run.err; // the run itself is done either way
        if (c.delivered) {
            EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
            EXPECT_TRUE(subscriber.WaitUntil(
                [](const std::vector<Message>& m) { return DataSetIds(m, "tls").size() >= 20; }));
        } else {
            const auto said = run.err.find("MQTT: cannot reach the broker");
            EXPECT_NE(said, std::string::npos) << run.err;
            EXPECT_NE(run.err.find("certificate verify failed"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("MQTT: cannot reach", said + 1), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("the broker has not acknowledged 20 data sets yet"), std::string::npos)
                << run.err;
        }
    }
    EXPECT_EQ(DataSetIds(subscriber.Messages(), "tls").size(), 20u);
}

TEST_F(MqttBroker, WrongPasswordIsSaidOnceAndTheRightOneDelivers) {
    Subscriber subscriber(Broker().Port(), "auth", "auth/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string here = std::filesystem::current_path().string() + "/";
    WriteFileBytes(here + "wrong.txt", "guessed\n");
    WriteFileBytes(here + "right.txt", std::string(TestBroker::kPassword) + "\n");
    const std::string url = fmt::format("mqtt://127.0.0.1:{}", Broker().AuthPort());
    struct Case {
        const char* passwordFile;
        bool delivered;
    } cases[] = {{"wrong.txt", false}, {"right.txt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passwordFile);
        const std::string home = DataHome(std::string("auth-") + c.passwordFile);
        const Finished run =
            Program({"--simulate", "--fast-clock", "--auto", "--count", "5", "--quiet", "--out", "run.txt",
                     "--mqtt", url, "--mqtt-user", TestBroker::kUser, "--mqtt-password-file", c.passwordFile,
                     "--mqtt-topic", "auth", "--mqtt-drain", c.delivered ? "60" : "3"},
                    Env(home))
                .Wait();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto said = run.err.find("refused the connection");
        if (c.delivered) {
            EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(said, std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("refused the connection", said + 1), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("cannot reach"), std::string::npos) << run.err;
        }
    }
    EXPECT_TRUE(subscriber.WaitUntil([](const std::vector<Message>& m) { return DataSetIds(m, "auth").size() >= 5; }));
    EXPECT_EQ(DataSetIds(subscriber.Messages(), "auth").size(), 5u);
}

// A pull to 800 N every 2 s on the simulated instrument: one test each.
std::vector<std::string> TestRunArgs(const std::string& tests, const std::string& out) {
    const std::string pull = "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 2000\n";
    return {record::program::WriteScenario("pull.ini", pull), "--fast-clock", "--test", "--start-above", "50",
            "--tests", tests, "--format", "jsonl", "--quiet", "--out", out, "--mqtt-topic", "tests"};
}

std::vector<std::string> TestsFiles(const std::string& dataHome) {
    std::vector<std::string> paths;
    const std::filesystem::path folder = dataHome + "/kantrel731/recordings";
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".tests")
                paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The complete lines of a file.
std::vector<std::string> CompleteLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string bytes = ReadFileBytes(path);
    for (std::size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(bytes.substr(at, end - at));
    return lines;
}

TEST_F(MqttBroker, EveryTestArrivesAlsoThoseOfRunsWhileTheBrokerWasDownOneOfThemKilled) {
    Subscriber subscriber(Broker().Port(), "tests", "tests/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("tests");
    const std::vector<std::string> mqtt = {"--mqtt", Broker().Url()};
    Broker().Stop();
    // The first run finds no broker: its tests wait in its tests file, and it says so.
    std::vector<std::string> args = TestRunArgs("2", "first.jsonl");
    args.insert(args.end(), mqtt.begin(), mqtt.end());
    args.insert(args.end(), {"--mqtt-drain", "0"});
    const Finished first = Program(args, Env(home)).Wait();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.err.find("the broker has not acknowledged 2 tests yet"), std::string::npos) << first.err;
    // The second is killed after its second test.
    {
        args = TestRunArgs("1000", "killed.jsonl");
        args.insert(args.end(), mqtt.begin(), mqtt.end());
        Program killed(args, Env(home));
        const auto twoTests = [&home] {
            const auto files = TestsFiles(home);
            return files.size() == 2 && CompleteLines(files[1]).size() >= 2;
        };
        for (const auto giveUpAt = Clock::now() + kPatience; !twoTests() && Clock::now() < giveUpAt;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        killed.Signal(SIGKILL);
        killed.Wait();
    }
    ASSERT_TRUE(Broker().Start());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    // The third sends its own tests and what the others left.
    args = TestRunArgs("3", "third.jsonl");
    args.insert(args.end(), mqtt.begin(), mqtt.end());
    args.insert(args.end(), {"--mqtt-drain", "60"});
    const Finished third = Program(args, Env(home)).Wait();
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(third.err.find("MQTT"), std::string::npos) << third.err;

    // Each run's tests file: the ids of its lines; of the runs that ended, the tests as the
    // output has them.
    const std::vector<std::string> files = TestsFiles(home);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(CompleteLines(files[0]), JsonLines(ReadFileBytes("first.jsonl"), "test"));
    EXPECT_GE(CompleteLines(files[1]).size(), 2u);
    EXPECT_EQ(CompleteLines(files[2]), JsonLines(ReadFileBytes("third.jsonl"), "test"));
    std::map<std::string, std::string> wanted; // id -> the test object
    for (const std::string& file : files) {
        const std::vector<std::string> lines = CompleteLines(file);
        const std::string stem = std::filesystem::path(file).stem().string();
        for (std::size_t i = 0; i < lines.size(); ++i)
            wanted[std::string(kSerial) + "/" + stem + "/test-" + std::to_string(i + 1)] = lines[i];
    }
    ASSERT_TRUE(subscriber.WaitUntil([&](const std::vector<Message>& m) {
        return DataSetIds(m, "tests", "tests").size() >= wanted.size();
    })) << DataSetIds(subscriber.Messages(), "tests", "tests").size();
    std::map<std::string, std::string> arrived;
    for (const Message& m : subscriber.Messages())
        if (m.topic == std::string("tests/") + kSerial + "/tests")
            arrived[DataSetIds({m}, "tests", "tests").front()] = m.payload;
    ASSERT_EQ(arrived.size(), wanted.size());
    for (const auto& [id, line] : wanted) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(arrived.count(id));
        // The test object, with its id behind.
        EXPECT_EQ(arrived[id], line.substr(0, line.size() - 1) + ",\"id\":\"" + id + "\"}");
    }
    EXPECT_TRUE(DataSetIds(subscriber.Messages(), "tests").empty()) << "a test run has no data sets";
}

} // namespace
} // namespace kantrel::test::mqtt
