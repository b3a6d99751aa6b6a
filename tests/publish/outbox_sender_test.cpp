// Sending the outbox: order, the window of unacknowledged messages, the position on disk,
// and what happens after a crash, with torn lines, and with recordings still written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include "files/outbox_position.h"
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

    // A recording with `lines` data lines and the position a publishing recorder gives it.
    void MakeRecording(const std::string& name, int lines, const std::string& serial = "D731-0001") {
        std::string bytes = kHeader;
        for (int i = 1; i <= lines; ++i)
            bytes += DataLine(i);
        test::WriteFileBytes(folder + "/" + name, bytes);
        ASSERT_EQ(WriteOutboxPosition(folder, name, {serial, 0, static_cast<std::int64_t>(kHeader.size())}), 0);
    }
    void Append(const std::string& name, const std::string& bytes) {
        test::WriteFileBytes(folder + "/" + name, test::ReadFileBytes(folder + "/" + name) + bytes);
    }
    std::unique_ptr<OutboxSender> Sender() {
        return std::make_unique<OutboxSender>(OutboxSenderOptions{folder, "lab", ".", &c});
    }
    OutboxPosition Position(const std::string& name) {
        return ReadOutboxPosition(folder, name).value_or(OutboxPosition{"missing", -1, -1});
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

} // namespace
} // namespace kantrel
