// kantrel731-record publishing to a real Mosquitto broker that the test starts: every
// data set and every test arrives, in order, also across a restart of the broker and a
// killed program; what the broker refuses, what can never be sent, what could not be
// recorded and what waits for another broker is said and counted, never taken for
// delivered.
// One broker serves the whole suite (one process, one ctest); a test that stopped it and
// failed before starting it again finds it started by the next test's set-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "core/host_identity.h"
#include "core/json_text.h"
#include "publish/mqtt_link.h"
#include "publish/mqtt_test_broker.h"
#include "record/record_program.h"
#include "recording/outbox_position.h"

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
    void SetUp() override {
        ASSERT_TRUE(broker_ && broker_->Ready()) << "no broker";
        if (!broker_->Running())
            ASSERT_TRUE(broker_->Start()) << "the broker did not start again";
    }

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
    // The outbox position of a recording (or of its tests file), as its position file has it.
    static OutboxPosition PositionOf(const std::string& path, OutboxKind kind = OutboxKind::DataSets) {
        const std::filesystem::path file(path); // recording-<start>Z.txt or .tests
        const std::string recording = file.stem().string();
        const std::string bytes =
            ReadFileBytes(file.parent_path().string() + "/" + OutboxFileName(recording, kind));
        return ParseOutboxPosition(bytes).value_or(OutboxPosition{});
    }
    // Every data line of the recording, as the ids its data sets are published with.
    static std::set<std::string> IdsOf(const std::string& recordingPath, const std::string& serial) {
        const std::string runId = PositionOf(recordingPath).runId;
        std::set<std::string> ids;
        for (std::int64_t line = 1; line <= DataLines(recordingPath); ++line)
            ids.insert(serial + "/" + runId + "/" + std::to_string(line));
        return ids;
    }
    // The "mqtt" object of a summary line.
    static std::string MqttObject(const std::string& summary) {
        const auto at = summary.find("\"mqtt\":");
        return at == std::string::npos ? std::string()
                                       : summary.substr(at + 7, summary.find('}', at) - at - 6);
    }
    static std::string MqttCounts(std::int64_t published, std::int64_t waiting, std::int64_t rejected,
                                  std::int64_t notRecorded, std::int64_t refused = 0) {
        return fmt::format("{{\"published\":{},\"waiting\":{},\"rejected\":{},\"not_recorded\":{},"
                           "\"refused\":{},\"stored\":null}}",
                           published, waiting, rejected, notRecorded, refused);
    }
    // How often `text` occurs in `in`.
    static std::size_t Occurrences(const std::string& in, const std::string& text) {
        std::size_t n = 0;
        for (auto at = in.find(text); at != std::string::npos; at = in.find(text, at + 1))
            ++n;
        return n;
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
    const Finished run =
        Program({"--simulate", "--fast-clock", "--auto", "--rate", "1", "--count", "10000", "--quiet",
                 "--out", "run.txt", "--mqtt", Broker().Url(), "--mqtt-topic", "order", "--mqtt-live",
                 "--summary", "order-summary.json", "--mqtt-drain", "60"},
                Env(home))
            .Wait();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
    // The run waited for every acknowledgement, and its summary counts them.
    EXPECT_EQ(MqttObject(ReadFileBytes("order-summary.json")), MqttCounts(10000, 0, 0, 0));
    ASSERT_TRUE(subscriber.WaitUntil([](const std::vector<Message>& m) {
        return DataSetIds(m, "order").size() >= 10000;
    })) << DataSetIds(subscriber.Messages(), "order").size();

    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 1u);
    const std::string runId = PositionOf(recordings[0]).runId;
    ASSERT_EQ(runId.size(), 16u);
    const std::vector<std::string> ids = DataSetIds(subscriber.Messages(), "order");
    ASSERT_EQ(ids.size(), 10000u); // the broker had no reason to send one twice
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], std::string(kSerial) + "/" + runId + "/" + std::to_string(i + 1)) << i;

    // Online while running, offline (retained) at the end.
    const std::vector<Message> messages = subscriber.Messages();
    std::vector<std::string> states;
    for (const Message& m : messages)
        if (m.topic == std::string("order/") + kSerial + "/status")
            states.push_back(JsonField(m.payload, "state"));
    ASSERT_FALSE(states.empty());
    // --mqtt-live: the live values beside the data sets.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const Message& m) {
        return m.topic == std::string("order/") + kSerial + "/live" &&
               m.payload.starts_with("{\"type\":\"live\"");
    }));
    EXPECT_EQ(states.front(), "\"online\"");
    EXPECT_EQ(states.back(), "\"offline\""); // a normal end, not the will's "lost"
    // Everything acknowledged: the outbox position covers the whole recording.
    const std::string position =
        ReadFileBytes(recordings[0].substr(0, recordings[0].size() - 4) + ".published");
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
    // Caught up with the backlog of the outage (the position on disk says so): after SIGINT
    // the wait for the broker lasts a second at most.
    const std::string recording = Recordings(home).back();
    const std::int64_t recordedBefore = DataLines(recording);
    for (const auto giveUpAt = Clock::now() + kPatience;
         PositionOf(recording).lines < recordedBefore && Clock::now() < giveUpAt;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(PositionOf(recording).lines, recordedBefore);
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
    EXPECT_TRUE(subscriber.WaitUntil([&](const std::vector<Message>& m) {
        return Contains(DataSetIds(m, "restart"), wanted);
    })) << DataSetIds(subscriber.Messages(), "restart").size()
        << " of " << wanted.size();
}

// The broker's last will tells a bench that went without a goodbye from one that ended.
TEST_F(MqttBroker, AKilledProgramsStatusSaysLost) {
    Subscriber subscriber(Broker().Port(), "will", "will/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("will");
    const std::string topic = std::string("will/") + kSerial + "/status";
    const auto lastState = [&](const std::vector<Message>& messages) {
        std::string state;
        for (const Message& m : messages)
            if (m.topic == topic)
                state = JsonField(m.payload, "state");
        return state;
    };
    Program program({"--simulate", "--fast-clock", "--auto", "--rate", "1000", "--quiet", "--out", "will.txt",
                     "--mqtt", Broker().Url(), "--mqtt-topic", "will"},
                    Env(home));
    ASSERT_TRUE(subscriber.WaitUntil([&](const auto& m) { return lastState(m) == "\"online\""; }));
    program.Signal(SIGKILL);
    program.Wait();
    EXPECT_TRUE(subscriber.WaitUntil([&](const auto& m) { return lastState(m) == "\"lost\""; }))
        << lastState(subscriber.Messages());
}

TEST_F(MqttBroker, ProgramKilledWhileTheBrokerIsDownTheNextRunSendsTheRest) {
    Subscriber subscriber(Broker().Port(), "killed", "killed/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("killed");
    const std::vector<std::string> mqtt = {"--mqtt", Broker().Url(), "--mqtt-topic", "killed"};
    Broker().Stop();
    {
        std::vector<std::string> args = {"--simulate", "--fast-clock", "--auto", "--rate",
                                         "1000",       "--quiet",      "--out",  "first.txt"};
        args.insert(args.end(), mqtt.begin(), mqtt.end());
        Program first(args, Env(home));
        ASSERT_TRUE(WaitForDataLines(home, 300));
        first.Signal(SIGKILL);
        first.Wait();
    }
    const auto killed = Recordings(home);
    ASSERT_EQ(killed.size(), 1u);
    ASSERT_TRUE(Broker().Start());
    // The subscriber back first: what is under test is the program's outbox, not how the
    // broker keeps an absent subscriber's session across its own restart.
    ASSERT_TRUE(subscriber.WaitSubscribed());

    std::vector<std::string> args = {"--simulate", "--fast-clock", "--auto",     "--count",      "5",
                                     "--quiet",    "--out",        "second.txt", "--mqtt-drain", "60"};
    args.insert(args.end(), mqtt.begin(), mqtt.end());
    const Finished second = Program(args, Env(home)).Wait();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 2u);
    // The killed run's ids: its run id is in its position once a run began to send it.
    std::set<std::string> wanted = IdsOf(killed[0], kSerial);
    wanted.merge(IdsOf(recordings[1], kSerial));
    // The second run waited for its acknowledgements: all of it is at the broker.
    EXPECT_EQ(second.err.find("not acknowledged"), std::string::npos) << second.err;
    EXPECT_TRUE(subscriber.WaitUntil([&](const std::vector<Message>& m) {
        return Contains(DataSetIds(m, "killed"), wanted);
    })) << DataSetIds(subscriber.Messages(), "killed").size()
        << " of " << wanted.size() << ", missing "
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
        const Finished run = Program({"--simulate", "--fast-clock", "--auto", "--count", "20", "--quiet",
                                      "--out", "run.txt", "--mqtt", tlsUrl, "--mqtt-ca", c.ca, "--mqtt-topic",
                                      "tls", "--mqtt-drain", c.delivered ? "60" : "2"},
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

// mqtts: the link connects to an address its own look-up found and never hands the name to
// the library, which would look it up again on the publisher's thread (the one a closing
// window waits for); the broker's certificate is still checked against the name given.
TEST_F(MqttBroker, TlsConnectsToTheFoundAddressAndChecksTheCertificateAgainstTheName) {
    const struct Case {
        const char* name;
        std::string host;
        bool connects;
    } cases[] = {
        {"the address the certificate names", "127.0.0.1", true},
        {"a name the certificate does not hold", "bench-broker", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttLinkOptions options;
        options.endpoint = {c.host, Broker().TlsPort(), true};
        options.caFile = Broker().Certificate();
        options.clientId = std::string("kantrel731-tls-") + (c.connects ? "address" : "name");
        options.resolve = [](const std::string&, std::string&) {
            return std::vector<std::string>{"127.0.0.1"};
        };
        std::vector<std::string> said;
        MqttLinkEvents events;
        events.report = [&said](const std::string& text) { said.push_back(text); };
        MqttLink link(options, events);
        ASSERT_TRUE(link.Create());
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!link.Connected() && said.empty() && std::chrono::steady_clock::now() < giveUpAt)
            if (!link.Turn(std::chrono::milliseconds(20)))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(link.Connected(), c.connects) << testing::PrintToString(said);
        if (c.connects)
            continue;
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("certificate verify failed"), std::string::npos) << said[0];
    }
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
    EXPECT_TRUE(subscriber.WaitUntil(
        [](const std::vector<Message>& m) { return DataSetIds(m, "auth").size() >= 5; }));
    EXPECT_EQ(DataSetIds(subscriber.Messages(), "auth").size(), 5u);
}

TEST_F(MqttBroker, ATopicTheBrokerRefusesIsSaidOnceAndItsDataSetsWait) {
    // The access list of that listener allows only topics under "allowed/".
    const std::string home = DataHome("acl");
    const Finished run =
        Program({"--simulate", "--fast-clock", "--auto", "--count", "20", "--quiet", "--out", "acl.txt",
                 "--mqtt", fmt::format("mqtt://127.0.0.1:{}", Broker().AclPort()), "--mqtt-topic", "denied",
                 "--mqtt-drain", "3", "--summary", "acl-summary.json"},
                Env(home))
            .Wait();
    EXPECT_EQ(run.exitCode, 5) << run.err; // the broker is an output that failed
    const std::string refusal =
        std::string("the broker refused denied/") + kSerial + "/datasets: Not authorized";
    EXPECT_EQ(Occurrences(run.err, refusal), 1u) << run.err;
    EXPECT_NE(run.err.find("the broker has not acknowledged 20 data sets yet"), std::string::npos) << run.err;
    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(PositionOf(recordings[0]).lines, 0); // nothing of it counts as delivered
    // The refusals written (each refused publish; the file waits after the first and is tried
    // again later): they are why the exit is 5.
    const std::string counts = MqttObject(ReadFileBytes("acl-summary.json"));
    const std::int64_t refused = std::stoll(JsonField(counts, "refused"));
    EXPECT_GE(refused, 1) << counts;
    EXPECT_EQ(counts, MqttCounts(0, 20, 0, 0, refused));
}

// A status refused by an access list that is fixed later is offered again on a later
// connection, once the broker takes the bench's data sets there.
TEST_F(MqttBroker, ARefusedStatusIsOfferedAgainAfterAReconnect) {
    struct RestoreAcl {
        ~RestoreAcl() {
            Broker().SetAcl(TestBroker::kDefaultAcl);
            Broker().Stop();
            Broker().Start();
        }
    } restore;
    Broker().SetAcl(std::string(TestBroker::kDefaultAcl) + "topic readwrite fixed/+/datasets\n");
    Broker().Stop();
    ASSERT_TRUE(Broker().Start());
    Subscriber subscriber(Broker().Port(), "fixed", "fixed/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string status = std::string("fixed/") + kSerial + "/status";
    Program program({"--simulate", "--fast-clock", "--auto", "--rate", "100", "--quiet", "--out", "fixed.txt",
                     "--mqtt", fmt::format("mqtt://127.0.0.1:{}", Broker().AclPort()), "--mqtt-topic",
                     "fixed"},
                    Env(DataHome("fixed")));
    ASSERT_TRUE(subscriber.WaitUntil([](const auto& m) { return DataSetIds(m, "fixed").size() >= 5; }));
    Broker().SetAcl(std::string(TestBroker::kDefaultAcl) + "topic readwrite fixed/#\n");
    Broker().Stop();
    ASSERT_TRUE(Broker().Start());
    EXPECT_TRUE(subscriber.WaitUntil([&](const std::vector<Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), [&](const Message& m) {
            return m.topic == status && JsonField(m.payload, "state") == "\"online\"";
        });
    }));
    program.Signal(SIGTERM);
    const Finished run = program.Wait();
    EXPECT_EQ(Occurrences(run.err, "the broker refused the status topic"), 1u) << run.err;
}

TEST_F(MqttBroker, ALineTooLongForTheBrokerIsSkippedAndTheRestArrive) {
    Subscriber subscriber(Broker().Port(), "big", "big/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    // An earlier run's tests file whose second line is longer than the broker takes.
    const std::string home = DataHome("big");
    const std::string folder = home + "/kantrel731/recordings";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string name = "recording-2020-01-01_00-00-00-000Z";
    const std::string tooLong =
        "{\"type\":\"test\",\"number\":2,\"note\":\"" + std::string(TestBroker::kMaxPacketBytes, 'x') + "\"}";
    WriteFileBytes(folder + "/" + name + ".tests",
                   "{\"type\":\"test\",\"number\":1}\n" + tooLong + "\n{\"type\":\"test\",\"number\":3}\n");
    WriteFileBytes(folder + "/" + OutboxFileName(name, OutboxKind::Tests),
                   SerializeOutboxPosition({kSerial, 0, 0, {}, {}}));
    for (const char* file : {".tests", ".tests.published"})
        std::filesystem::permissions(folder + "/" + name + file, std::filesystem::perms::owner_read |
                                                                     std::filesystem::perms::owner_write);

    const Finished run = Program({"--simulate", "--fast-clock", "--auto", "--count", "5", "--quiet", "--out",
                                  "big.txt", "--mqtt", Broker().Url(), "--mqtt-topic", "big", "--mqtt-drain",
                                  "60", "--summary", "big-summary.json"},
                                 Env(home))
                             .Wait();
    EXPECT_EQ(run.exitCode, 5) << run.err; // a line that will never be published
    EXPECT_EQ(Occurrences(run.err, "Packet larger than supported by the server"), 1u) << run.err;
    EXPECT_EQ(MqttObject(ReadFileBytes("big-summary.json")), MqttCounts(7, 0, 1, 0));
    const std::string runId = PositionOf(folder + "/" + name + ".tests", OutboxKind::Tests).runId;
    const std::set<std::string> wanted = {std::string(kSerial) + "/" + runId + "/test-1",
                                          std::string(kSerial) + "/" + runId + "/test-3"};
    ASSERT_TRUE(subscriber.WaitUntil(
        [&](const std::vector<Message>& m) { return DataSetIds(m, "big", "tests").size() >= 2; }));
    const std::vector<std::string> tests = DataSetIds(subscriber.Messages(), "big", "tests");
    EXPECT_EQ(std::set<std::string>(tests.begin(), tests.end()), wanted);
    EXPECT_TRUE(subscriber.WaitUntil(
        [&](const std::vector<Message>& m) { return DataSetIds(m, "big").size() >= 5; }));
}

TEST_F(MqttBroker, DataSetsTheFlightRecordingCouldNotTakeAreCountedAndSaid) {
    Subscriber subscriber(Broker().Port(), "full", "full/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    // A disk that is full after 2 KiB: every file the program writes ends there (SIGXFSZ
    // ignored, the write fails), which leaves room for the small files (a recording's
    // header, state and position, the summary) but not for the recording's data. Its
    // data go to /dev/null, which knows no end.
    const std::vector<std::string> fullDisk = {
        "/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=2048 -- \"$0\" \"$@\" >/dev/null"};
    const std::string summary = std::filesystem::current_path().string() + "/full-summary.json";
    const Finished run =
        Program({"--simulate", "--fast-clock", "--auto", "--rate", "1", "--count", "500", "--quiet", "--mqtt",
                 Broker().Url(), "--mqtt-topic", "full", "--mqtt-drain", "60", "--summary", summary},
                Env(DataHome("full")), -1, fullDisk)
            .Wait();
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const std::string counts = MqttObject(ReadFileBytes(summary));
    const std::int64_t published = std::stoll(JsonField(counts, "published"));
    const std::int64_t notRecorded = std::stoll(JsonField(counts, "not_recorded"));
    EXPECT_GT(notRecorded, 0) << counts;
    EXPECT_EQ(published + notRecorded, 500) << counts; // every data set of the run, one way or the other
    EXPECT_EQ(JsonField(counts, "waiting"), "0") << counts;
    EXPECT_NE(run.err.find(fmt::format("{} data set{} could not enter the flight recording and will never be "
                                       "published",
                                       notRecorded, notRecorded == 1 ? "" : "s")),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(subscriber.WaitUntil([&](const std::vector<Message>& m) {
        return DataSetIds(m, "full").size() >= std::size_t(published);
    }));
}

TEST_F(MqttBroker, TheBacklogOfAnotherBrokerWaitsForIt) {
    Subscriber subscriber(Broker().Port(), "two", "two/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("two");
    // The first run was for a broker that is away (a port nobody listens on).
    const HeldPort away;
    const std::string awayUrl = fmt::format("mqtt://127.0.0.1:{}", away.Port());
    const Finished first =
        Program({"--simulate", "--fast-clock", "--auto", "--count", "7", "--quiet", "--out", "first.txt",
                 "--mqtt", awayUrl, "--mqtt-topic", "two", "--mqtt-drain", "0"},
                Env(home))
            .Wait();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Finished second = Program({"--simulate", "--fast-clock", "--auto", "--count", "3", "--quiet",
                                     "--out", "second.txt", "--mqtt", Broker().Url(), "--mqtt-topic", "two",
                                     "--mqtt-drain", "60", "--summary", "two-summary.json"},
                                    Env(home))
                                .Wait();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.err.find(fmt::format("7 lines wait for another destination ({} topic two)", awayUrl)),
              std::string::npos)
        << second.err;
    EXPECT_EQ(MqttObject(ReadFileBytes("two-summary.json")), MqttCounts(3, 0, 0, 0));
    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_TRUE(subscriber.WaitUntil([&](const std::vector<Message>& m) {
        return Contains(DataSetIds(m, "two"), IdsOf(recordings[1], kSerial));
    }));
    EXPECT_EQ(DataSetIds(subscriber.Messages(), "two").size(), 3u);
    EXPECT_EQ(PositionOf(recordings[0]).lines, 0);
    EXPECT_EQ(PositionOf(recordings[0]).destination, fmt::format("{} topic two", awayUrl));
}

TEST_F(MqttBroker, ASerialThatCannotStandInATopicIsEscapedAndEveryDataSetArrives) {
    Subscriber subscriber(Broker().Port(), "hash", "hash/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::string home = DataHome("hash");
    const std::string scenario = record::program::WriteScenario("hash.ini", "shape = constant\nlevel = 250\n",
                                                                "", "deviceSerial = BENCH#7/x\n");
    const Finished run = Program({scenario, "--fast-clock", "--auto", "--count", "12", "--quiet", "--out",
                                  "hash.txt", "--mqtt", Broker().Url(), "--mqtt-topic", "hash",
                                  "--mqtt-drain", "60", "--summary", "hash-summary.json"},
                                 Env(home))
                             .Wait();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
    EXPECT_EQ(MqttObject(ReadFileBytes("hash-summary.json")), MqttCounts(12, 0, 0, 0));
    const auto recordings = Recordings(home);
    ASSERT_EQ(recordings.size(), 1u);
    const std::set<std::string> wanted = IdsOf(recordings[0], "BENCH%237%2Fx");
    ASSERT_TRUE(subscriber.WaitUntil([&](const std::vector<Message>& m) {
        return Contains(DataSetIds(m, "hash"), wanted) &&
               std::any_of(m.begin(), m.end(),
                           [](const Message& one) { return one.topic.ends_with("/status"); });
    })) << Missing(DataSetIds(subscriber.Messages(), "hash"), wanted);
    for (const Message& m : subscriber.Messages())
        EXPECT_TRUE(m.topic == "hash/BENCH%237%2Fx/datasets" || m.topic == "hash/BENCH%237%2Fx/status")
            << m.topic;
}

TEST_F(MqttBroker, SigtermWithTheBrokerAwayEndsWithinAboutASecond) {
    const std::string home = DataHome("sigterm");
    const HeldPort away;
    Program program({"--simulate", "--fast-clock", "--auto", "--rate", "1000", "--quiet", "--out", "run.txt",
                     "--mqtt", fmt::format("mqtt://127.0.0.1:{}", away.Port()), "--mqtt-drain", "60"},
                    Env(home));
    ASSERT_TRUE(WaitForDataLines(home, 100));
    const auto signalled = Clock::now();
    program.Signal(SIGTERM);
    const Finished run = program.Wait();
    const auto took = Clock::now() - signalled;
    EXPECT_EQ(run.exitCode, 143) << run.err;
    // A second of waiting for the broker, not the 60 of --mqtt-drain; the rest is generous
    // room for a busy machine.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(run.err.find("SIGTERM cut the wait for the broker to a second"), std::string::npos) << run.err;
}

// A pull to 800 N every 2 s on the simulated instrument: one test each.
std::vector<std::string> TestRunArgs(const std::string& tests, const std::string& out) {
    const std::string pull = "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 2000\n";
    return {record::program::WriteScenario("pull.ini", pull),
            "--fast-clock",
            "--test",
            "--start-above",
            "50",
            "--tests",
            tests,
            "--format",
            "jsonl",
            "--quiet",
            "--out",
            out,
            "--mqtt-topic",
            "tests"};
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

// A tests file keeps each test as it is published: the output's test object with the
// station, the operator, the limits and whether it passed behind (these runs have no limits).
std::vector<std::string> AsPublished(std::vector<std::string> lines) {
    const std::string tail = fmt::format(
        ",\"station\":{},\"operator\":{},\"limits_on\":null,\"limit_low\":null,\"limit_high\":null,"
        "\"break_limit_low\":null,\"break_limit_high\":null,\"pass\":null}}",
        JsonString(HostName()), JsonString(LoginName()));
    for (std::string& line : lines) {
        line.pop_back();
        line += tail;
    }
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
    EXPECT_EQ(CompleteLines(files[0]), AsPublished(JsonLines(ReadFileBytes("first.jsonl"), "test")));
    EXPECT_GE(CompleteLines(files[1]).size(), 2u);
    EXPECT_EQ(CompleteLines(files[2]), AsPublished(JsonLines(ReadFileBytes("third.jsonl"), "test")));
    std::map<std::string, std::string> wanted; // id -> the test object
    for (const std::string& file : files) {
        const std::vector<std::string> lines = CompleteLines(file);
        const std::string runId = PositionOf(file, OutboxKind::Tests).runId;
        for (std::size_t i = 0; i < lines.size(); ++i)
            wanted[std::string(kSerial) + "/" + runId + "/test-" + std::to_string(i + 1)] = lines[i];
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
        // The test object, with its id and run behind.
        const std::string run = id.substr(id.find('/') + 1, 16);
        EXPECT_EQ(arrived[id],
                  line.substr(0, line.size() - 1) + ",\"id\":\"" + id + "\",\"run\":\"" + run + "\"}");
    }
    EXPECT_TRUE(DataSetIds(subscriber.Messages(), "tests").empty()) << "a test run has no data sets";
}

// Waiting for the database with no collector: the broker's acknowledgements count for
// nothing, and a retained stored mark given while the bench was away counts at its next
// start (its lines are not sent again).
TEST_F(MqttBroker, WithStoredConfirmationOnlyTheCollectorsMarkDelivers) {
    const std::string home = DataHome("confirm");
    const auto runArgs = [&](const std::string& count, const std::string& summary) {
        return std::vector<std::string>{"--simulate",     "--fast-clock", "--auto",       "--rate",
                                        "1000",           "--count",      count,          "--quiet",
                                        "--out",          "/dev/null",    "--summary",    summary,
                                        "--mqtt",         Broker().Url(), "--mqtt-topic", "confirm",
                                        "--mqtt-confirm", "stored",       "--mqtt-drain", "1"};
    };
    const Finished first = Program(runArgs("50", "confirm-1.json"), Env(home)).Wait();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(
        MqttObject(ReadFileBytes("confirm-1.json")),
        "{\"published\":50,\"waiting\":50,\"rejected\":0,\"not_recorded\":0,\"refused\":0,\"stored\":0}");
    EXPECT_NE(first.err.find("the lab's collector has not confirmed as stored 50 data sets yet"),
              std::string::npos)
        << first.err;
    const std::string recording = Recordings(home).at(0);
    const OutboxPosition position = PositionOf(recording);
    EXPECT_EQ(position.lines, 0);
    EXPECT_TRUE(position.stored);

    // The collector's mark, retained, while no bench is there.
    Subscriber subscriber(Broker().Port(), "confirm", "confirm/+/datasets");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    {
        Subscriber collector(Broker().Port(), "confirm-collector", "confirm/nothing");
        ASSERT_TRUE(collector.WaitSubscribed());
        collector.PublishRetained(fmt::format("confirm/{}/stored/{}", kSerial, position.runId),
                                  fmt::format(R"({{"run":"{}","datasets":50,"tests":0}})", position.runId));
    }
    const Finished second = Program(runArgs("10", "confirm-2.json"), Env(home)).Wait();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(
        MqttObject(ReadFileBytes("confirm-2.json")),
        "{\"published\":10,\"waiting\":10,\"rejected\":0,\"not_recorded\":0,\"refused\":0,\"stored\":50}");
    EXPECT_EQ(PositionOf(recording).lines, 50);
    ASSERT_TRUE(subscriber.WaitUntil([](const std::vector<Message>& m) { return m.size() >= 10; }));
    EXPECT_EQ(DataSetIds(subscriber.Messages(), "confirm").size(), 10u)
        << "the stored lines were not sent again";
}

} // namespace
} // namespace kantrel::test::mqtt
