// Sending the outbox: order, the window of unacknowledged messages, the position on disk,
// and what happens after a crash, with torn lines, and with recordings still written; for
// the data sets of recordings and the lines of tests files alike.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/outbox_position.h"
#include "platform/posix_regional_settings.h"
#include "publish/outbox_sender.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

constexpr const char* kFirst = "recording-2025-01-01_00-00-00-000Z.txt";
constexpr const char* kSecond = "recording-2025-01-02_00-00-00-000Z.txt";
const std::string kHeader = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                            "[MinFilt] = N\t[MaxFilt] = N\t(100ms)\r\n";

std::string DataLine(int number) {
    return fmt::format("{}\t01/01/25\t00:00:{:02}\t0\t{}.0\t1.0\t2.0\t1.0\t2.0\r\n", number, number % 60, number);
}

std::string TestLine(int number) {
    return fmt::format("{{\"type\":\"test\",\"number\":{},\"peak\":{}.5,\"unit\":\"N\"}}\n", number, number);
}

std::string LineOf(OutboxKind kind, int number) {
    return kind == OutboxKind::Tests ? TestLine(number) : DataLine(number);
}

// A broker that acknowledges only when told.
struct FakeBroker {
    struct Sent {
        int id;
        std::string topic, payload;
    };
    std::vector<Sent> sent;
    bool down = false;
    OutboxSender::Send Send() {
        return [this](const std::string& topic, const std::string& payload) -> std::optional<int> {
            if (down)
                return std::nullopt;
            sent.push_back({static_cast<int>(sent.size()) + 1, topic, payload});
            return sent.back().id;
        };
    }
    // The id field's line number of message i.
    std::string IdOf(std::size_t i) const {
        const std::string& p = sent.at(i).payload;
        const auto at = p.find("\"id\":\"") + 6;
        return p.substr(at, p.find('"', at) - at);
    }
};

class OutboxSenderTest : public testing::Test {
protected:
    void SetUp() override { folder = test::TestFolder(); }
    // A folder of its own for each case of a table, and a broker that has seen nothing.
    void UseFolderOf(OutboxKind kind) {
        folder = test::TestFolder() + fmt::format("/kind{}", static_cast<int>(kind));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        broker = {};
    }

    // A recording with `lines` data lines and the position a publishing recorder gives it.
    void MakeRecording(const std::string& name, int lines, const std::string& serial = "D731-0001") {
        std::string bytes = kHeader;
        for (int i = 1; i <= lines; ++i)
            bytes += DataLine(i);
        test::WriteFileBytes(folder + "/" + name, bytes);
        ASSERT_EQ(WriteOutboxPosition(folder, name, {serial, 0, static_cast<std::int64_t>(kHeader.size())}), 0);
    }
    // A tests file with `lines` tests and the position a publishing program gives it.
    void MakeTestsFile(const std::string& recording, int lines, const std::string& serial = "D731-0001") {
        std::string bytes;
        for (int i = 1; i <= lines; ++i)
            bytes += TestLine(i);
        test::WriteFileBytes(folder + "/" + OutboxSourceName(recording, OutboxKind::Tests), bytes);
        ASSERT_EQ(WriteOutboxPosition(folder, recording, {serial, 0, 0}, fileCalls(), OutboxKind::Tests), 0);
    }
    void MakeSource(OutboxKind kind, const std::string& recording, int lines) {
        if (kind == OutboxKind::Tests)
            MakeTestsFile(recording, lines);
        else
            MakeRecording(recording, lines);
    }
    void Append(const std::string& name, const std::string& bytes) {
        test::WriteFileBytes(folder + "/" + name, test::ReadFileBytes(folder + "/" + name) + bytes);
    }
    std::unique_ptr<OutboxSender> Sender() {
        return std::make_unique<OutboxSender>(OutboxSenderOptions{folder, "lab", ".", &c});
    }
    OutboxPosition Position(const std::string& name, OutboxKind kind = OutboxKind::DataSets) {
        return ReadOutboxPosition(folder, name, kind).value_or(OutboxPosition{"missing", -1, -1});
    }

    std::string folder;
    PosixRegionalSettings c{"C"};
    FakeBroker broker;
};

TEST_F(OutboxSenderTest, SendsInOrderAndKeepsOnlyAnUnbrokenAcknowledgedRun) {
    MakeRecording(kFirst, 5);
    auto sender = Sender();
    sender->Scan({}, "");
    EXPECT_EQ(sender->Count(), 5);
    EXPECT_FALSE(sender->SendMore(100, broker.Send())) << "everything went: no backlog";
    ASSERT_EQ(broker.sent.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(broker.sent[i].topic, "lab/D731-0001/datasets");
        EXPECT_EQ(broker.IdOf(i), fmt::format("D731-0001/recording-2025-01-01_00-00-00-000Z/{}", i + 1));
    }
    // Acknowledgements out of order: the position waits for the first.
    sender->Acknowledged(2);
    sender->Acknowledged(3);
    sender->Persist(true);
    EXPECT_EQ(sender->Waiting(), 5);
    EXPECT_EQ(Position(kFirst).lines, 0);
    sender->Acknowledged(1);
    sender->Acknowledged(99); // none of ours
    sender->Persist(true);
    EXPECT_EQ(sender->Waiting(), 2);
    EXPECT_EQ(Position(kFirst),
              (OutboxPosition{"D731-0001", 3, static_cast<std::int64_t>(kHeader.size() + 3 * DataLine(1).size())}));
}

TEST_F(OutboxSenderTest, NoMoreInFlightThanTheWindowAndNothingLostWhileTheLinkRefuses) {
    MakeRecording(kFirst, 10);
    auto sender = Sender();
    sender->Scan({}, "");
    sender->Count();
    EXPECT_TRUE(sender->SendMore(4, broker.Send())) << "stopped at the window with lines left";
    EXPECT_EQ(broker.sent.size(), 4u);
    EXPECT_EQ(sender->InFlight(), 4u);
    sender->SendMore(4, broker.Send());
    EXPECT_EQ(broker.sent.size(), 4u);
    for (int id = 1; id <= 4; ++id)
        sender->Acknowledged(id);
    broker.down = true; // a message that cannot be handed over is tried again
    sender->SendMore(4, broker.Send());
    broker.down = false;
    sender->SendMore(4, broker.Send());
    ASSERT_EQ(broker.sent.size(), 8u);
    EXPECT_EQ(broker.IdOf(4), "D731-0001/recording-2025-01-01_00-00-00-000Z/5");
}

TEST_F(OutboxSenderTest, AfterACrashWhatWasNotAcknowledgedIsSentAgain) {
    MakeRecording(kFirst, 5);
    {
        auto crashed = Sender();
        crashed->Scan({}, "");
        crashed->SendMore(100, broker.Send());
        crashed->Acknowledged(1);
        crashed->Acknowledged(2);
        crashed->Persist(true);
        crashed->Acknowledged(3); // acknowledged, but the crash came before it was written
    }
    broker.sent.clear();
    auto next = Sender();
    next->Scan({}, "");
    EXPECT_EQ(next->Count(), 3);
    next->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 3u);
    EXPECT_EQ(broker.IdOf(0), "D731-0001/recording-2025-01-01_00-00-00-000Z/3");
    EXPECT_EQ(broker.IdOf(2), "D731-0001/recording-2025-01-01_00-00-00-000Z/5");
}

TEST_F(OutboxSenderTest, ATornLastLineWaitsForItsLineEnd) {
    MakeRecording(kFirst, 2);
    const std::string third = DataLine(3);
    Append(kFirst, third.substr(0, 10));
    auto sender = Sender();
    sender->Scan({kFirst}, "");
    EXPECT_EQ(sender->Count(), 2);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 2u);
    Append(kFirst, third.substr(10));
    EXPECT_EQ(sender->Count(), 3);
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 3u);
    EXPECT_NE(broker.sent[2].payload.find("\"value\":3.0"), std::string::npos) << broker.sent[2].payload;
}

TEST_F(OutboxSenderTest, ARecordingStillWrittenIsNotDoneAndAnotherProgramsIsLeftToIt) {
    MakeRecording(kFirst, 2);
    MakeRecording(kSecond, 1);
    const int writer = ::open((folder + "/" + kFirst).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    auto other = Sender();
    other->Scan({}, ""); // the first is another program's: it publishes it itself
    other->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 1u);
    EXPECT_EQ(broker.IdOf(0), "D731-0001/recording-2025-01-02_00-00-00-000Z/1");
    broker.sent.clear();

    auto own = Sender();
    own->Scan({kFirst}, "");
    own->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 2u);
    own->Acknowledged(1);
    own->Acknowledged(2);
    Append(kFirst, DataLine(3)); // written on: the recording is not done
    own->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 3u);
    own->Acknowledged(3);
    own->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 3u);
    ::close(writer); // the writer let go: on to the next recording
    own->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 4u);
    EXPECT_EQ(broker.IdOf(3), "D731-0001/recording-2025-01-02_00-00-00-000Z/1");
    EXPECT_EQ(Position(kFirst).lines, 3);
}

TEST_F(OutboxSenderTest, OnlyRecordingsWithAPositionAndADamagedOneFromTheStart) {
    MakeRecording(kFirst, 2);
    test::WriteFileBytes(folder + "/" + OutboxFileName(kFirst), "[Published]\nSerial=D731-0001\nLines=x\n");
    MakeRecording(kSecond, 2, "");
    ::unlink((folder + "/" + OutboxFileName(kSecond)).c_str());
    test::WriteFileBytes(folder + "/recording-2025-01-03_00-00-00-000Z.txt", kHeader + DataLine(1));
    auto sender = Sender();
    sender->Scan({}, "D9");
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 2u);
    EXPECT_EQ(broker.IdOf(0), "D731-0001/recording-2025-01-01_00-00-00-000Z/1");
}

TEST_F(OutboxSenderTest, APositionWithoutSerialTakesTheInstrumentsAndKeepsIt) {
    MakeRecording(kFirst, 1, "");
    auto sender = Sender();
    sender->Scan({}, "D9");
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 1u);
    EXPECT_EQ(broker.sent[0].topic, "lab/D9/datasets");
    sender->Persist(true);
    EXPECT_EQ(Position(kFirst).serial, "D9");
}

// The tests file of a recording name and what its lines become.
struct KindCase {
    const char* name;
    OutboxKind kind;
    const char* topic;
    const char* idPrefix; // the line number follows
    const char* payloadPart;
};
const KindCase kKinds[] = {
    {"data sets", OutboxKind::DataSets, "lab/D731-0001/datasets",
     "D731-0001/recording-2025-01-01_00-00-00-000Z/", "\"value\":3.0"},
    {"tests", OutboxKind::Tests, "lab/D731-0001/tests", "D731-0001/recording-2025-01-01_00-00-00-000Z/test-",
     "{\"type\":\"test\",\"number\":3,\"peak\":3.5,\"unit\":\"N\",\"id\":"},
};

TEST_F(OutboxSenderTest, EachKindGoesToItsTopicWithItsIdsAndResumesAfterACrash) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        UseFolderOf(c.kind);
        MakeSource(c.kind, kFirst, 4);
        {
            auto crashed = Sender();
            crashed->Scan({}, "");
            EXPECT_EQ(crashed->Count(), 4);
            EXPECT_EQ(crashed->Waiting(c.kind), 4);
            crashed->SendMore(100, broker.Send());
            ASSERT_EQ(broker.sent.size(), 4u);
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(broker.sent[i].topic, c.topic);
                EXPECT_EQ(broker.IdOf(i), fmt::format("{}{}", c.idPrefix, i + 1));
            }
            EXPECT_NE(broker.sent[2].payload.find(c.payloadPart), std::string::npos)
                << broker.sent[2].payload;
            crashed->Acknowledged(1);
            crashed->Acknowledged(2);
            crashed->Persist(true);
            crashed->Acknowledged(4); // the third is missing: the position stays behind it
            crashed->Persist(true);
        }
        const std::int64_t firstLine = c.kind == OutboxKind::DataSets ? kHeader.size() : 0;
        EXPECT_EQ(Position(kFirst, c.kind),
                  (OutboxPosition{"D731-0001", 2,
                                  firstLine + static_cast<std::int64_t>(2 * LineOf(c.kind, 1).size())}));
        broker.sent.clear();
        auto next = Sender();
        next->Scan({}, "");
        EXPECT_EQ(next->Count(), 2);
        next->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), 2u);
        EXPECT_EQ(broker.IdOf(0), fmt::format("{}3", c.idPrefix));
        next->Acknowledged(1);
        next->Acknowledged(2);
        next->SendMore(100, broker.Send()); // done: its position is written
        EXPECT_EQ(Position(kFirst, c.kind).lines, 4);
        EXPECT_EQ(next->Waiting(), 0);
    }
}

TEST_F(OutboxSenderTest, EachKindsTornLastLineWaitsForItsLineEnd) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        UseFolderOf(c.kind);
        MakeSource(c.kind, kFirst, 2);
        const std::string file = OutboxSourceName(kFirst, c.kind);
        const std::string third = LineOf(c.kind, 3);
        Append(file, third.substr(0, 10));
        auto sender = Sender();
        sender->Scan({file}, "");
        EXPECT_EQ(sender->Count(), 2);
        sender->SendMore(100, broker.Send());
        EXPECT_EQ(broker.sent.size(), 2u);
        Append(file, third.substr(10));
        EXPECT_EQ(sender->Count(), 3);
        sender->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), 3u);
        EXPECT_NE(broker.sent[2].payload.find(c.payloadPart), std::string::npos) << broker.sent[2].payload;
    }
}

TEST_F(OutboxSenderTest, ARecordingStillWrittenDoesNotHoldBackTheTestsNorTheOtherWayRound) {
    // The window writes a recording and a tests file at once, both its own and locked.
    MakeRecording(kFirst, 1);
    MakeTestsFile(kSecond, 1);
    MakeRecording(kSecond, 1);
    MakeTestsFile(kFirst, 1);
    const std::string tests = OutboxSourceName(kFirst, OutboxKind::Tests);
    const int recordingWriter = ::open((folder + "/" + kFirst).c_str(), O_RDONLY);
    const int testsWriter = ::open((folder + "/" + tests).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(recordingWriter, LOCK_EX), 0);
    ASSERT_EQ(::flock(testsWriter, LOCK_EX), 0);
    auto sender = Sender();
    sender->Scan({kFirst, tests}, "");
    EXPECT_EQ(sender->Count(), 4);
    EXPECT_EQ(sender->Waiting(OutboxKind::Tests), 2);
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 2u);
    EXPECT_EQ(broker.IdOf(0), "D731-0001/recording-2025-01-01_00-00-00-000Z/test-1") << "tests first";
    EXPECT_EQ(broker.IdOf(1), "D731-0001/recording-2025-01-01_00-00-00-000Z/1");
    sender->Acknowledged(1);
    sender->Acknowledged(2);
    ::close(testsWriter); // the tests are done; the recording is still written
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 3u);
    EXPECT_EQ(broker.IdOf(2), "D731-0001/recording-2025-01-02_00-00-00-000Z/test-1");
    EXPECT_EQ(Position(kFirst, OutboxKind::Tests).lines, 1);
    EXPECT_EQ(Position(kFirst).lines, 0) << "not yet written: the recording is not done";
    ::close(recordingWriter);
    sender->Acknowledged(3);
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 4u);
    EXPECT_EQ(broker.IdOf(3), "D731-0001/recording-2025-01-02_00-00-00-000Z/1");
    EXPECT_EQ(Position(kFirst).lines, 1);
}

TEST_F(OutboxSenderTest, TheWindowOfUnacknowledgedMessagesIsSharedByBothKinds) {
    MakeRecording(kFirst, 5);
    MakeTestsFile(kFirst, 5);
    auto sender = Sender();
    sender->Scan({}, "");
    EXPECT_TRUE(sender->SendMore(6, broker.Send())) << "stopped at the window with data sets left";
    EXPECT_EQ(sender->InFlight(), 6u);
    ASSERT_EQ(broker.sent.size(), 6u);
    EXPECT_EQ(broker.sent[4].topic, "lab/D731-0001/tests");
    EXPECT_EQ(broker.sent[5].topic, "lab/D731-0001/datasets");
    for (int id = 1; id <= 6; ++id)
        sender->Acknowledged(id);
    EXPECT_EQ(sender->Waiting(), 4);
}

TEST_F(OutboxSenderTest, ATestsFileWithoutItsPositionOrWithALineThatIsNoObject) {
    MakeTestsFile(kFirst, 1);
    Append(OutboxSourceName(kFirst, OutboxKind::Tests), "not a test\n" + TestLine(3));
    test::WriteFileBytes(folder + "/" + OutboxSourceName(kSecond, OutboxKind::Tests), TestLine(1));
    auto sender = Sender();
    sender->Scan({}, "");
    EXPECT_EQ(sender->Count(), 3);
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 2u)
        << "the damaged line counts but is not sent; the second file has no position";
    EXPECT_EQ(broker.IdOf(1), "D731-0001/recording-2025-01-01_00-00-00-000Z/test-3");
    sender->Acknowledged(1);
    sender->Acknowledged(2);
    EXPECT_EQ(sender->Waiting(), 0);
}

} // namespace
} // namespace kantrel
