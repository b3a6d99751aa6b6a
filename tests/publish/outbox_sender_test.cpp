// Sending the outbox: order, the window of unacknowledged messages, the position on disk,
// and what happens after a crash, with torn lines, and with recordings still written; for
// the data sets of recordings and the lines of tests files alike. Then what must not stop
// the rest: a refused topic, a line that can never be sent, files of another destination,
// and position files that cannot be read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_regional_settings.h"
#include "publish/outbox.h"
#include "publish/outbox_sender.h"
#include "recording/outbox_position.h"
#include "recording/recording_state.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

// The two recording names map to their run ids through RunIdOf below. kFirst gets kRunId, and
// every other name gets kSecondRunId.
constexpr const char* kFirst = "recording-2025-01-01_00-00-00-000Z.txt";
constexpr const char* kSecond = "recording-2025-01-02_00-00-00-000Z.txt";
// The run ids of the recordings' positions (a recorder makes them at random).
constexpr const char* kRunId = "00000000000000a1";
constexpr const char* kSecondRunId = "00000000000000b2";
const std::string kHeader = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                            "[MinFilt] = N\t[MaxFilt] = N\t(100ms)\r\n";

std::string DataLine(int number) {
    return fmt::format("{}\t01/01/25\t00:00:{:02}\t0\t{}.0\t1.0\t2.0\t1.0\t2.0\r\n", number, number % 60,
                       number);
}

// The doubled braces print literal ones. TestLine(3) is
// {"type":"test","number":3,"peak":3.5,"unit":"N"} with one LF, and tests files have no header
// line.
std::string TestLine(int number) {
    return fmt::format("{{\"type\":\"test\",\"number\":{},\"peak\":{}.5,\"unit\":\"N\"}}\n", number, number);
}

// Table tests use this so that the lines and byte offsets they expect follow the kind's own line
// format.
std::string LineOf(OutboxKind kind, int number) {
    return kind == OutboxKind::Tests ? TestLine(number) : DataLine(number);
}

// A broker that acknowledges only when told; a payload over its limit can never be sent.
struct FakeBroker {
    // Each accepted message gets id = its 1-based place in sent. So message k is the k-th one
    // handed over, and the tests pass these ids to Acknowledged and Refused.
    struct Sent {
        int id;
        std::string topic, payload;
    };
    std::vector<Sent> sent;
    // While down, Send returns no id with the flag false, and the window test expects the line to
    // go again later. An oversize payload returns the flag true, which the skipped-line test
    // expects to be counted as rejected.
    bool down = false;
    // This defaults to 1 MiB. Only the oversize case of the skipped-line table lowers it.
    std::size_t maxPayload = 1u << 20;
    OutboxSender::Send Send() {
        return [this](const std::string& topic, const std::string& payload) -> SendOutcome {
            if (down)
                return {std::nullopt, false, "no connection"};
            if (payload.size() > maxPayload)
                return {std::nullopt, true, "larger than the broker takes"};
            // Only accepted messages get an id, so a hand-over that fails leaves no gap in the
            // numbering.
            sent.push_back({static_cast<int>(sent.size()) + 1, topic, payload});
            return {sent.back().id, false, {}};
        };
    }
    // The id field of message i.
    std::string IdOf(std::size_t i) const {
        const std::string& p = sent.at(i).payload;
        // The + 6 steps over the six characters of "id":" to the first character of the value. The
        // value runs to the next quote, which holds because ids carry no quote.
        const auto at = p.find("\"id\":\"") + 6;
        return p.substr(at, p.find('"', at) - at);
    }
    // These are the ids in sending order, compared as whole sequences with Id(...) in the tests.
    std::vector<std::string> Ids() const {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < sent.size(); ++i)
            ids.push_back(IdOf(i));
        return ids;
    }
};

// Every name other than kFirst, the third recording name included, gets kSecondRunId. So Id() for
// those names uses the second run id.
std::string RunIdOf(const std::string& recording) {
    return recording == kFirst ? kRunId : kSecondRunId;
}

class OutboxSenderTest : public testing::Test {
protected:
    // Tests with one setup use the shared test folder. Table tests move to a subfolder of it per
    // case with UseFolder.
    void SetUp() override { folder = test::TestFolder(); }
    // A folder of its own for each case of a table, and a broker that has seen nothing.
    void UseFolderOf(OutboxKind kind) { UseFolder(fmt::format("kind{}", static_cast<int>(kind))); }
    // mkdir fails on a name already used, so each case needs its own name. Broker and reports are
    // reset because ids start again at 1 and reports are counted per case.
    void UseFolder(const std::string& name) {
        folder = test::TestFolder() + "/" + name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        broker = {};
        reports.clear();
    }

    // A recording with `lines` data lines and the position a publishing recorder gives it.
    void MakeRecording(const std::string& name, int lines, const std::string& serial = "D731-0001",
                       const std::string& destination = "") {
        std::string bytes = kHeader;
        for (int i = 1; i <= lines; ++i)
            bytes += DataLine(i);
        test::WriteFileBytes(folder + "/" + name, bytes);
        // An empty destination writes a position that names none. An empty serial lets a test
        // check that Scan's serial is filled in.
        ASSERT_EQ(WriteOutboxPosition(
                      folder, name,
                      {serial, 0, static_cast<std::int64_t>(kHeader.size()), destination, RunIdOf(name)}),
                  0);
    }
    // A tests file with `lines` tests and the position a publishing program gives it.
    void MakeTestsFile(const std::string& recording, int lines, const std::string& serial = "D731-0001") {
        // With no header, a tests file's first position is 0 lines at byte 0. It is written under
        // the recording's name with OutboxKind::Tests.
        std::string bytes;
        for (int i = 1; i <= lines; ++i)
            bytes += TestLine(i);
        test::WriteFileBytes(folder + "/" + OutboxSourceName(recording, OutboxKind::Tests), bytes);
        ASSERT_EQ(WriteOutboxPosition(folder, recording, {serial, 0, 0, "", RunIdOf(recording)}, fileCalls(),
                                      OutboxKind::Tests),
                  0);
    }
    void MakeSource(OutboxKind kind, const std::string& recording, int lines) {
        if (kind == OutboxKind::Tests)
            MakeTestsFile(recording, lines);
        else
            MakeRecording(recording, lines);
    }
    // This rewrites the whole file with the extra bytes. It is used to complete a torn line and to
    // add bad lines after good ones.
    void Append(const std::string& name, const std::string& bytes) {
        test::WriteFileBytes(folder + "/" + name, test::ReadFileBytes(folder + "/" + name) + bytes);
    }
    // Each sender reports into `reports` and reads the fixture's `now` as its clock. Pauses and
    // bounds therefore pass only when a test moves `now`. Topics begin with "lab/", as every
    // expected topic shows.
    OutboxSenderOptions Options(const std::string& destination = "") {
        OutboxSenderOptions options{folder, "lab", ".", &c};
        options.destination = destination;
        options.report = [this](std::string text) { reports.push_back(std::move(text)); };
        options.clock = [this] { return now; };
        return options;
    }
    std::unique_ptr<OutboxSender> Sender(const std::string& destination = "") {
        return std::make_unique<OutboxSender>(Options(destination));
    }
    // A missing or unreadable position reads as serial "missing" with -1 counts. An EXPECT on it
    // then fails plainly instead of throwing on an empty optional.
    OutboxPosition Position(const std::string& name, OutboxKind kind = OutboxKind::DataSets) {
        return ReadOutboxPosition(folder, name, kind).value_or(OutboxPosition{"missing", -1, -1});
    }
    // This holds while all lines are as long as DataLine(1), that is for line numbers 1 to 9. For
    // example, EndOfLine(3) = kHeader.size() + 3 × 43.
    static std::int64_t EndOfLine(int lines) {
        return static_cast<std::int64_t>(kHeader.size() + lines * DataLine(1).size());
    }
    // A data-set id is serial/run id/line number, for example Id(kFirst, 2) =
    // "D731-0001/00000000000000a1/2". A tests id puts "test-" before the number.
    static std::string Id(const std::string& recording, int line) {
        return fmt::format("D731-0001/{}/{}", RunIdOf(recording), line);
    }

    std::string folder;
    // Options hands the sender a pointer to these settings, so the fixture must outlive every
    // sender it makes.
    PosixRegionalSettings c{"C"};
    FakeBroker broker;
    std::vector<std::string> reports;
    // The clock starts at the steady_clock epoch and moves only by what a test adds.
    std::chrono::steady_clock::time_point now{};
};

TEST_F(OutboxSenderTest, SendsInOrderAndKeepsOnlyAnUnbrokenAcknowledgedRun) {
    MakeRecording(kFirst, 5);
    auto sender = Sender();
    // Scan's first argument lists the files this program writes itself, here none. The second is
    // the serial for positions that have none.
    sender->Scan({}, "");
    EXPECT_EQ(sender->Count(), 5);
    // SendMore returns whether lines were left because the window was full. A window of 100 takes
    // all five.
    EXPECT_FALSE(sender->SendMore(100, broker.Send())) << "everything went: no backlog";
    ASSERT_EQ(broker.sent.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(broker.sent[i].topic, "lab/D731-0001/datasets");
        EXPECT_EQ(broker.IdOf(i), Id(kFirst, static_cast<int>(i) + 1));
    }
    // Acknowledgements out of order: the position waits for the first.
    sender->Acknowledged(2);
    sender->Acknowledged(3);
    sender->Persist(true);
    EXPECT_EQ(sender->Waiting(), 5);
    EXPECT_EQ(Position(kFirst).lines, 0);
    sender->Acknowledged(1);
    // An id no message was given is ignored and changes neither the counts nor the position.
    sender->Acknowledged(99); // none of ours
    sender->Persist(true);
    EXPECT_EQ(sender->Waiting(), 2);
    EXPECT_EQ(sender->Published(), 3);
    EXPECT_EQ(Position(kFirst), (OutboxPosition{"D731-0001", 3, EndOfLine(3), "", kRunId}));
}

TEST_F(OutboxSenderTest, NoMoreInFlightThanTheWindowAndNothingLostWhileTheLinkRefuses) {
    MakeRecording(kFirst, 10);
    auto sender = Sender();
    sender->Scan({}, "");
    sender->Count();
    // With 10 lines and a window of 4, the first four go and the call returns true.
    EXPECT_TRUE(sender->SendMore(4, broker.Send())) << "stopped at the window with lines left";
    EXPECT_EQ(broker.sent.size(), 4u);
    EXPECT_EQ(sender->InFlight(), 4u);
    // Four messages are unacknowledged, so this call sends nothing. The window counts messages in
    // flight, not calls.
    sender->SendMore(4, broker.Send());
    EXPECT_EQ(broker.sent.size(), 4u);
    for (int id = 1; id <= 4; ++id)
        sender->Acknowledged(id);
    broker.down = true; // a message that cannot be handed over is tried again
    sender->SendMore(4, broker.Send());
    broker.down = false;
    sender->SendMore(4, broker.Send());
    ASSERT_EQ(broker.sent.size(), 8u);
    EXPECT_EQ(broker.IdOf(4), Id(kFirst, 5));
    EXPECT_EQ(sender->Rejected(), 0) << "a connection that is down rejects nothing";
}

// Ids depend only on serial, run id and line, so a second run sends the same id for the same line.
// A consumer keyed on id, like the PostgreSQL table, keeps one row per line.
TEST_F(OutboxSenderTest, AfterACrashWhatWasNotAcknowledgedIsSentAgainUnderTheSameIds) {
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
    const std::vector<std::string> first = broker.Ids();
    broker.sent.clear();
    auto next = Sender();
    next->Scan({}, "");
    EXPECT_EQ(next->Count(), 3);
    next->SendMore(100, broker.Send());
    EXPECT_EQ(broker.Ids(), std::vector<std::string>(first.begin() + 2, first.end()));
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

// An exclusive flock stands for a writer that still holds the file. A locked file that is not in
// Scan's list is left to the other program. A locked file in the list is sent, but it is not done
// until the lock is gone.
TEST_F(OutboxSenderTest, ARecordingStillWrittenIsNotDoneAndAnotherProgramsIsLeftToIt) {
    MakeRecording(kFirst, 2);
    MakeRecording(kSecond, 1);
    const int writer = ::open((folder + "/" + kFirst).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    auto other = Sender();
    other->Scan({}, ""); // the first is another program's: it publishes it itself
    other->SendMore(100, broker.Send());
    EXPECT_EQ(broker.Ids(), std::vector<std::string>{Id(kSecond, 1)});
    broker.sent.clear();

    auto own = Sender();
    own->Scan({kFirst}, "");
    own->SendMore(100, broker.Send());
    // The own locked file's lines go first, and kSecond still follows, so a file still written
    // holds back no other.
    EXPECT_EQ(broker.Ids(), (std::vector<std::string>{Id(kFirst, 1), Id(kFirst, 2), Id(kSecond, 1)}))
        << "the recording still written holds back no other";
    for (int id = 1; id <= 3; ++id)
        own->Acknowledged(id);
    Append(kFirst, DataLine(3)); // written on: the recording is not done
    own->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 4u);
    own->Acknowledged(4);
    own->SendMore(100, broker.Send());
    EXPECT_EQ(own->Waiting(), 0);
    EXPECT_EQ(Position(kFirst).lines, 0) << "written at the next persist or when done";
    ::close(writer); // the writer let go: done
    // Closing the descriptor releases the flock. This call then sees the file done and writes its
    // position of 3 lines without sending anything.
    own->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 4u);
    EXPECT_EQ(Position(kFirst).lines, 3);
}

TEST_F(OutboxSenderTest, OnlyRecordingsWithAPositionAreSent) {
    // kSecond's position is deleted and the third recording never had one. Only kFirst's two lines
    // go, and the serial given to Scan does not make the others sendable.
    MakeRecording(kFirst, 2);
    MakeRecording(kSecond, 2, "");
    ::unlink((folder + "/" + OutboxFileName(kSecond)).c_str());
    test::WriteFileBytes(folder + "/recording-2025-01-03_00-00-00-000Z.txt", kHeader + DataLine(1));
    auto sender = Sender();
    sender->Scan({}, "D9");
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.Ids(), (std::vector<std::string>{Id(kFirst, 1), Id(kFirst, 2)}));
}

// With no serial in the position, Scan's "D9" is used in the topic. Persist then writes it into
// the position, so later runs keep using it.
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

// The MQTT wildcard characters + and # and the level separator / are percent-encoded as %2B, %23
// and %2F. The id is escaped the same way, so topic and id agree.
TEST_F(OutboxSenderTest, ASerialThatCannotStandInATopicIsEscapedInTopicAndIds) {
    MakeRecording(kFirst, 1, "D+1#/x");
    auto sender = Sender();
    sender->Scan({}, "");
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 1u);
    EXPECT_EQ(broker.sent[0].topic, "lab/D%2B1%23%2Fx/datasets");
    EXPECT_EQ(broker.IdOf(0), fmt::format("D%2B1%23%2Fx/{}/1", kRunId));
}

// The tests file of a recording name and what its lines become.
struct KindCase {
    const char* name;
    OutboxKind kind;
    const char* topic;
    const char* idPrefix; // the line number follows
    const char* payloadPart;
};
// Both rows use serial D731-0001 and kFirst's run id. A tests id differs only by "test-" before
// the line number. A test payload keeps the line's JSON fields and adds "id" after "unit".
const KindCase kKinds[] = {
    {"data sets", OutboxKind::DataSets, "lab/D731-0001/datasets", "D731-0001/00000000000000a1/",
     "\"value\":3.0"},
    {"tests", OutboxKind::Tests, "lab/D731-0001/tests", "D731-0001/00000000000000a1/test-",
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
        // Data-set lines start after the header and test lines at byte 0. Two lines end at
        // firstLine + 2 × the kind's line length.
        const std::int64_t firstLine = c.kind == OutboxKind::DataSets ? kHeader.size() : 0;
        EXPECT_EQ(Position(kFirst, c.kind),
                  (OutboxPosition{"D731-0001", 2,
                                  firstLine + static_cast<std::int64_t>(2 * LineOf(c.kind, 1).size()), "",
                                  kRunId}));
        broker.sent.clear();
        auto next = Sender();
        next->Scan({}, "");
        EXPECT_EQ(next->Count(), 2);
        next->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), 2u);
        EXPECT_EQ(broker.IdOf(0), fmt::format("{}3", c.idPrefix));
        next->Acknowledged(1);
        next->Acknowledged(2);
        // Both lines are acknowledged and no one holds the file, so this call writes the final
        // position of 4 without a Persist.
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
        // Cutting at 10 bytes leaves the line without its line end in both kinds: inside the JSON
        // for a test, inside the date for a data set.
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

// The expected order is tests first, kFirst's then kSecond's, then the data sets in recording
// order. This holds whichever files are locked.
TEST_F(OutboxSenderTest, TestsGoFirstAndAFileStillWrittenHoldsBackNoOther) {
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
    EXPECT_EQ(broker.Ids(), (std::vector<std::string>{fmt::format("D731-0001/{}/test-1", kRunId),
                                                      fmt::format("D731-0001/{}/test-1", kSecondRunId),
                                                      Id(kFirst, 1), Id(kSecond, 1)}));
    for (int id = 1; id <= 4; ++id)
        sender->Acknowledged(id);
    ::close(testsWriter); // the tests are done; the recording is still written
    // The tests file's lock is released, so it is done and its position reaches 1. kSecond's
    // recording was never locked and also stands at 1. kFirst's recording is still locked and
    // stays at 0.
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(Position(kFirst, OutboxKind::Tests).lines, 1);
    EXPECT_EQ(Position(kSecond).lines, 1);
    EXPECT_EQ(Position(kFirst).lines, 0) << "not yet written: the recording is not done";
    ::close(recordingWriter);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(Position(kFirst).lines, 1);
    EXPECT_EQ(broker.sent.size(), 4u);
}

// A window of 6 over five test lines and five data sets sends all five tests (indices 0 to 4) and
// then the first data set. After six acks, four data sets still wait.
TEST_F(OutboxSenderTest, TheWindowOfUnacknowledgedMessagesIsSharedByAllFiles) {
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

// A refused line holds its own file, with a growing pause, and nothing else.
TEST_F(OutboxSenderTest, ARefusedLineHoldsOnlyItsFileWithAGrowingPause) {
    MakeRecording(kFirst, 3);
    MakeRecording(kSecond, 2);
    auto sender = Sender();
    sender->Scan({}, "");
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 5u);
    sender->Acknowledged(1);
    sender->Refused(2, "not authorised");
    sender->Acknowledged(3); // after the refused line: it comes again
    sender->Acknowledged(4);
    sender->Acknowledged(5);
    sender->SendMore(100, broker.Send());
    sender->Persist(true);
    EXPECT_EQ(broker.sent.size(), 5u) << "the refused file waits";
    EXPECT_EQ(Position(kFirst).lines, 1) << "the position does not move past a refused line";
    EXPECT_EQ(Position(kSecond).lines, 2) << "the other file goes on";
    EXPECT_EQ(sender->Waiting(), 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("lab/D731-0001/datasets"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("not authorised"), std::string::npos) << reports[0];

    const struct {
        std::chrono::milliseconds wait;
        std::size_t sentAfter;
    } pauses[] = {{std::chrono::milliseconds(999), 5}, {std::chrono::milliseconds(1), 7}};
    for (const auto& pause : pauses) {
        now += pause.wait;
        sender->SendMore(100, broker.Send());
        EXPECT_EQ(broker.sent.size(), pause.sentAfter);
    }
    EXPECT_EQ(broker.IdOf(5), Id(kFirst, 2)) << "the same id again";
    sender->Refused(6, "not authorised"); // the second refusal waits twice as long
    now += std::chrono::milliseconds(1999);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 7u);
    now += std::chrono::milliseconds(1);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 9u);
    EXPECT_EQ(reports.size(), 1u) << "said once";
    sender->Acknowledged(8);
    sender->Acknowledged(9);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(Position(kFirst).lines, 3);
    EXPECT_EQ(sender->Published(), 5) << "the acknowledgement of a line sent again later does not count";
}

TEST_F(OutboxSenderTest, ALineSkippedAfterARefusedOneIsCountedOnce) {
    MakeRecording(kFirst, 2);
    Append(kFirst, "3\tgarbage\r\n" + DataLine(4));
    auto sender = Sender();
    sender->Scan({}, "");
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 3u);
    EXPECT_EQ(sender->Rejected(), 1);
    sender->Refused(2, "quota exceeded"); // line 2: lines 3 and 4 are read again
    now += std::chrono::seconds(1);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.Ids(), (std::vector<std::string>{Id(kFirst, 1), Id(kFirst, 2), Id(kFirst, 4),
                                                      Id(kFirst, 2), Id(kFirst, 4)}));
    EXPECT_EQ(sender->Rejected(), 1);
}

TEST_F(OutboxSenderTest, ALineThatCanNeverBeSentIsSkippedCountedAndSaid) {
    const struct Case {
        const char* name;
        OutboxKind kind;
        std::string badLine; // the second line of the file
        std::size_t maxPayload;
        const char* cause;
    } cases[] = {
        {"a data set over the broker's limit", OutboxKind::DataSets, DataLine(2), DataLine(1).size() + 240,
         "larger than the broker takes"},
        {"a line that is no data set", OutboxKind::DataSets, "2\tgarbage\r\n", 1u << 20, "no data set"},
        {"a line that is no test", OutboxKind::Tests, "not a test\n", 1u << 20, "no test"},
        // Longer than a line of its kind ever is: skipped to its line end, the rest go on.
        {"a data line over the line bound", OutboxKind::DataSets,
         "2\t" + std::string(kMaxRecordingLineBytes, '7') + "\r\n", 1u << 20, "longer than"},
        {"a test over the line bound", OutboxKind::Tests, std::string(kMaxTestsLineBytes + 1, '{') + "\n",
         1u << 20, "longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // &c - cases is the case's index, 0 to 4, which gives each case a folder of its own.
        UseFolder(std::to_string(&c - cases));
        MakeSource(c.kind, kFirst, 1);
        const std::string file = OutboxSourceName(kFirst, c.kind);
        std::string big = c.kind == OutboxKind::Tests ? TestLine(3) : DataLine(3);
        Append(file, c.badLine + big);
        if (c.kind == OutboxKind::DataSets && c.maxPayload < (1u << 20)) {
            // Line 2 gets a long value text: its message alone is over the limit.
            std::string bytes = test::ReadFileBytes(folder + "/" + file);
            const std::size_t at = bytes.find(DataLine(2));
            bytes.replace(
                at, DataLine(2).size(),
                fmt::format("2\t01/01/25\t00:00:02\t0\t{}.0\t1.0\t2.0\t1.0\t2.0\r\n", std::string(200, '7')));
            test::WriteFileBytes(folder + "/" + file, bytes);
        }
        broker.maxPayload = c.maxPayload;
        auto sender = Sender();
        sender->Scan({}, "");
        // Count includes the line that will be skipped: three lines, of which two are sent.
        EXPECT_EQ(sender->Count(), 3);
        sender->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), 2u) << "the line after it still goes";
        EXPECT_EQ(sender->Rejected(), 1);
        ASSERT_EQ(reports.size(), 1u);
        // The report names the 1-based line number and the source file's name.
        EXPECT_NE(reports[0].find("line 2 of " + file), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find(c.cause), std::string::npos) << reports[0];
        sender->Acknowledged(1);
        sender->Acknowledged(2);
        sender->SendMore(100, broker.Send());
        EXPECT_EQ(sender->Waiting(), 0);
        EXPECT_EQ(Position(kFirst, c.kind).lines, 3) << "the skipped line does not hold the position";
    }
}

// Three recordings name production, this run's destination and none. This run sends kSecond's 2
// lines and the third recording's 1. kFirst's 3 lines are counted under production.
TEST_F(OutboxSenderTest, FilesOfAnotherDestinationWaitForItAndAreCounted) {
    const std::string here = "mqtt://lab:1883 topic lab";
    const std::string production = "mqtts://prod:8883 topic plant user bench";
    MakeRecording(kFirst, 3, "D731-0001", production);
    MakeRecording(kSecond, 2, "D731-0001", here);
    MakeRecording("recording-2025-01-03_00-00-00-000Z.txt", 1, "D731-0001", ""); // an older version's
    auto sender = Sender(here);
    sender->Scan({}, "");
    EXPECT_EQ(sender->Count(), 3);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 3u);
    // kRunId belongs only to kFirst, the production recording, so no payload sent here may contain
    // it.
    for (const auto& sent : broker.sent)
        EXPECT_EQ(sent.payload.find(kRunId), std::string::npos) << "nothing of the production recording";
    EXPECT_EQ(sender->WaitingElsewhere(),
              (std::vector<std::pair<std::string, std::int64_t>>{{production, 3}}));
    EXPECT_EQ(Position("recording-2025-01-03_00-00-00-000Z.txt").destination, here)
        << "a position without destination is taken by the run that sends it, before its first line";
    EXPECT_EQ(Position(kFirst), (OutboxPosition{"D731-0001", 0, EndOfLine(0), production, kRunId}))
        << "left as it was";

    broker.sent.clear();
    auto production_run = Sender(production);
    production_run->Scan({}, "");
    production_run->SendMore(100, broker.Send());
    // The production run sends kFirst's three lines. kSecond and the third recording now name this
    // run's destination, so they wait elsewhere.
    EXPECT_EQ(broker.Ids(), (std::vector<std::string>{Id(kFirst, 1), Id(kFirst, 2), Id(kFirst, 3)}));
    EXPECT_TRUE(production_run->WaitingElsewhere().size() == 1u) << "the two files of the other run";
}

// A position file that cannot be read names no destination: the recording's lines may
// belong to another broker, so they wait for a run that knows theirs and are counted there.
// One that still names this run's destination sends its file again from the first line.
TEST_F(OutboxSenderTest, APositionFileThatCannotBeReadLeavesItsLinesWaitingForTheirDestination) {
    const std::string here = "mqtt://lab:1883 topic lab";
    // The link target is a readable position of 2 lines for this run's destination, kept outside
    // the case folder. The last check shows it is neither used nor changed.
    const std::string elsewhere = test::TestFolder() + "/elsewhere.published";
    test::WriteFileBytes(elsewhere, SerializeOutboxPosition({"D731-0001", 2, EndOfLine(2), here, kRunId}));
    const struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        bool namesHere; // what can be read of it names this run's destination
    } cases[] = {
        {"too long",
         [](const std::string& path) {
             // The 20000-character line is meant to exceed what the position reader takes, so no
             // counts or destination are read.
             test::WriteFileBytes(path, "[Published]\nLines=2\n" + std::string(20000, ';') + "\n");
         },
         false},
        {"a link", [&](const std::string& path) { ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0); },
         false},
        {"garbage", [](const std::string& path) { test::WriteFileBytes(path, "\x01\xff garbage"); }, false},
        {"unparsable counts",
         [](const std::string& path) {
             test::WriteFileBytes(path, "[Published]\nSerial=D731-0001\nLines=x\n");
         },
         false},
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
        {"unparsable counts, this destination",
         [&](const std::string& path) {
             test::WriteFileBytes(path, "[Published]\nSerial=D731-0001\nLines=x\nDestination=" + here + "\n");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFolder(std::to_string(&c - cases));
        MakeRecording(kFirst, 3);
        const std::string position = folder + "/" + OutboxFileName(kFirst);
        // The position from MakeRecording is removed first because symlink and mkfifo fail on a
        // path that exists.
        ASSERT_EQ(::unlink(position.c_str()), 0);
        c.plant(position);
        auto sender = Sender(here);
        sender->Scan({}, "D731-0001");
        // Each case gives exactly one report, whether or not its lines can be sent here.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("could not be read"), std::string::npos) << reports[0];
        // Without a readable destination nothing is sent here. All 3 lines are counted under one
        // entry whose text contains "unknown".
        if (!c.namesHere) {
            sender->SendMore(100, broker.Send());
            EXPECT_TRUE(broker.sent.empty()) << "not to this run's broker";
            EXPECT_EQ(sender->Waiting(), 0);
            ASSERT_EQ(sender->WaitingElsewhere().size(), 1u);
            EXPECT_EQ(sender->WaitingElsewhere()[0].second, 3);
            EXPECT_NE(sender->WaitingElsewhere()[0].first.find("unknown"), std::string::npos);
            continue;
        }
        EXPECT_EQ(sender->Count(), 3);
        sender->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), 3u) << "from the first line: repeats, never a gap";
        EXPECT_TRUE(broker.sent[0].payload.starts_with("{\"type\":\"dataset\",\"number\":1,"))
            << broker.sent[0].payload;
        // lstat does not follow links, so a planted link left in place would fail S_ISREG.
        struct stat info {};
        ASSERT_EQ(::lstat(position.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "replaced by a position of our own before the first line";
        for (int id = 1; id <= 3; ++id)
            sender->Acknowledged(id);
        sender->SendMore(100, broker.Send());
        EXPECT_EQ(Position(kFirst).lines, 3);
    }
    // Read under "elsewhere.txt", whose position file is the link's target, the target still holds
    // its 2 lines.
    EXPECT_EQ(ReadOutboxPosition(test::TestFolder(), "elsewhere.txt")->lines, 2)
        << "a link's target is left alone";
}

// The position with destination and run id is on the disk, folder entry synced, before
// the first line of a file goes; one that cannot be written holds that file back.
TEST_F(OutboxSenderTest, TheFirstPositionIsDurableBeforeTheFirstLineAndAFailedWriteIsSaidAndRetried) {
    // The tests file's position is rewritten without destination or run id, so the sender must
    // write a first position before any line goes.
    MakeTestsFile(kFirst, 2);
    ASSERT_EQ(WriteOutboxPosition(folder, kFirst, {"D731-0001", 0, 0}, fileCalls(), OutboxKind::Tests), 0);
    bool failRename = true;
    int folderSyncs = 0;
    FileCalls calls = fileCalls();
    // While failRename is set, the position write's renameat fails with ENOSPC. Otherwise the
    // captured real call runs, so a later try succeeds.
    calls.renameat = [&, system = calls.renameat](int fromFolder, const char* from, int toFolder, const char* to,
                                                  unsigned flags) {
        if (failRename) {
            errno = ENOSPC;
            return -1;
        }
        return system(fromFolder, from, toFolder, to, flags);
    };
    // Only fdatasync calls on a directory are counted, that is syncs of the folder entry.
    calls.fdatasync = [&](int fd) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
            ++folderSyncs;
        return ::fdatasync(fd);
    };
    OutboxSenderOptions options = Options("mqtt://lab:1883 topic lab");
    options.calls = calls;
    OutboxSender sender(options);
    sender.Scan({}, "");
    int syncsWhenSent = -1;
    // This records the folder sync count at the first send. It must be at least 1 then, which
    // shows the folder was synced before any line went.
    const OutboxSender::Send send = [&](const std::string& topic, const std::string& payload) {
        if (syncsWhenSent < 0)
            syncsWhenSent = folderSyncs;
        return broker.Send()(topic, payload);
    };
    sender.SendMore(100, send);
    EXPECT_TRUE(broker.sent.empty()) << "nothing goes before its position is on the disk";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("cannot be written"), std::string::npos) << reports[0];
    // The rename works again, but the failed write started a 1 s pause. A call at the same `now`
    // sends nothing, and one after a further second sends both lines.
    failRename = false;
    sender.SendMore(100, send);
    EXPECT_TRUE(broker.sent.empty()) << "tried again after a pause";
    now += std::chrono::seconds(1);
    sender.SendMore(100, send);
    ASSERT_EQ(broker.sent.size(), 2u);
    EXPECT_GE(syncsWhenSent, 1);
    const OutboxPosition written = Position(kFirst, OutboxKind::Tests);
    EXPECT_EQ(written.destination, "mqtt://lab:1883 topic lab");
    // The sender made a run id for the position, which had none, and both the position and the ids
    // use it.
    EXPECT_TRUE(IsRunId(written.runId)) << written.runId;
    EXPECT_EQ(broker.IdOf(0), fmt::format("D731-0001/{}/test-1", written.runId));
    // Only the failed write was reported, and the successful retry adds no report.
    EXPECT_EQ(reports.size(), 1u);
}

// An own file whose position was deleted is not skipped like a stranger's. The sender writes its
// first position with this run's destination and sends both lines without a report.
TEST_F(OutboxSenderTest, AnOwnFileWhoseFirstPositionCouldNotBeWrittenGetsItAndIsSent) {
    for (const OutboxKind kind : {OutboxKind::DataSets, OutboxKind::Tests}) {
        SCOPED_TRACE(static_cast<int>(kind));
        UseFolderOf(kind);
        MakeSource(kind, kFirst, 2);
        ASSERT_EQ(::unlink((folder + "/" + OutboxFileName(kFirst, kind)).c_str()), 0);
        const std::string file = OutboxSourceName(kFirst, kind);
        auto sender = Sender("mqtt://lab:1883 topic lab");
        sender->Scan({file}, "D731-0001");
        EXPECT_EQ(sender->Count(), 2);
        sender->SendMore(100, broker.Send());
        EXPECT_EQ(broker.sent.size(), 2u);
        EXPECT_EQ(Position(kFirst, kind).destination, "mqtt://lab:1883 topic lab");
        EXPECT_TRUE(reports.empty()) << reports.at(0);
    }
}

// The position has no run id, and the recording's state file holds "5eed". The sender uses it in
// every id and writes it into the position.
TEST_F(OutboxSenderTest, ARecordingTakesTheRunIdOfItsState) {
    MakeRecording(kFirst, 1);
    // A position of an older version: no run id; the recording's state has one.
    ASSERT_EQ(
        WriteOutboxPosition(folder, kFirst, {"D731-0001", 0, static_cast<std::int64_t>(kHeader.size())}), 0);
    test::WriteFileBytes(folder + "/" + StateFileName(kFirst), SerializeRecordingState({}, -1, -1, "5eed"));
    auto sender = Sender();
    sender->Scan({}, "");
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 1u);
    EXPECT_EQ(broker.IdOf(0), "D731-0001/5eed/1");
    EXPECT_EQ(Position(kFirst).runId, "5eed");
}

// Waiting for the database: a line is delivered when the collector's stored mark covers it.
class StoredMarkTest : public OutboxSenderTest {
protected:
    // With confirmStored, a line is delivered only when a StoredMark covers it. Lines not covered
    // within confirmWithin (10 s) are sent again, and maxUnconfirmed caps how many lines may be
    // sent beyond the marks.
    std::unique_ptr<OutboxSender> StoredSender(std::size_t maxUnconfirmed = 20000) {
        OutboxSenderOptions options = Options();
        options.confirmStored = true;
        options.confirmWithin = std::chrono::seconds(10);
        options.maxUnconfirmed = maxUnconfirmed;
        return std::make_unique<OutboxSender>(options);
    }
    static StoredMark Mark(const std::string& recording, std::int64_t dataSets, std::int64_t tests = 0,
                           const std::string& bench = "D731-0001") {
        return {bench, RunIdOf(recording), dataSets, tests};
    }
};

TEST_F(StoredMarkTest, OnlyAMarkOfTheFilesOwnRunAndBenchMovesItsPositionAndNeverBack) {
    struct Step {
        std::vector<int> acknowledged; // message ids (line numbers) the broker acknowledges
        std::optional<StoredMark> mark;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::int64_t position, waiting, forDatabase, stored;
    };
    const StoredMark otherRun{"D731-0001", "00000000000000ff", 10, 0};
    const Case cases[] = {
        {"the broker's acknowledgements alone deliver nothing", {{{1, 2, 3, 4, 5, 6}, {}}}, 0, 10, 6, 0},
        {"a mark delivers up to its line", {{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Mark(kFirst, 6)}}, 6, 4, 4, 6},
        // The acknowledgements of lines 3 and 4 have not come (a gap): the mark covers them.
        {"a mark over a gap of acknowledgements", {{{1, 2, 5, 6}, Mark(kFirst, 6)}}, 6, 4, 0, 6},
        {"a repeated mark counts once", {{{1, 2, 3, 4}, Mark(kFirst, 4)}, {{}, Mark(kFirst, 4)}}, 4, 6, 0, 4},
        {"an older mark after a newer one", {{{}, Mark(kFirst, 7)}, {{}, Mark(kFirst, 3)}}, 7, 3, 0, 7},
        {"a mark of another run", {{{1, 2, 3}, otherRun}}, 0, 10, 3, 0},
        {"a mark of another bench with the same run",
         {{{1, 2}, Mark(kFirst, 10, 0, "D731-0002")}},
         0,
         10,
         2,
         0},
        {"a mark of tests moves no data sets", {{{1}, Mark(kFirst, 0, 10)}}, 0, 10, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFolder(fmt::format("case{}", &c - cases));
        MakeRecording(kFirst, 10);
        auto sender = StoredSender();
        sender->Scan({}, "");
        sender->Count();
        sender->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), 10u);
        for (const Step& step : c.steps) {
            for (const int id : step.acknowledged)
                sender->Acknowledged(id);
            if (step.mark)
                sender->Stored(*step.mark);
        }
        sender->Persist(true);
        const OutboxPosition position = Position(kFirst);
        EXPECT_EQ(position.lines, c.position);
        // Even when no mark has moved it, the persisted position is flagged stored. A later start
        // then knows its lines came from marks and not from the broker's acks.
        EXPECT_TRUE(position.stored);
        EXPECT_EQ(sender->Waiting(), c.waiting);
        EXPECT_EQ(sender->WaitingForDatabase(), c.forDatabase);
        EXPECT_EQ(sender->StoredLines(), c.stored);
        EXPECT_EQ(broker.sent.size(), 10u) << "nothing is sent again before the bound";
    }
}

// The marks select by run and kind. Mark(kSecond, 4, 1) moves kSecond's data sets to 4 and its
// tests to 1, and leaves kFirst at 0. After all marks, StoredLines is 3 + 4 + 2 = 9.
TEST_F(StoredMarkTest, TwoRunsOfOneBenchAndATestsFileGoTheirOwnWays) {
    MakeRecording(kFirst, 3);
    MakeRecording(kSecond, 4);
    MakeTestsFile(kSecond, 2);
    auto sender = StoredSender();
    sender->Scan({}, "");
    sender->Count();
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 9u);
    sender->Stored(Mark(kSecond, 4, 1));
    sender->Persist(true);
    EXPECT_EQ(Position(kFirst).lines, 0);
    EXPECT_EQ(Position(kSecond).lines, 4);
    EXPECT_EQ(Position(kSecond, OutboxKind::Tests).lines, 1);
    sender->Stored(Mark(kFirst, 3));
    sender->Stored(Mark(kSecond, 4, 2));
    sender->SendMore(100, broker.Send()); // done: each file's position is written
    EXPECT_EQ(Position(kFirst).lines, 3);
    EXPECT_EQ(Position(kSecond, OutboxKind::Tests).lines, 2);
    EXPECT_EQ(sender->Waiting(), 0);
    EXPECT_EQ(sender->StoredLines(), 9);
}

// The broker took the lines, but it lost its queue or the collector died with them: after
// the bound, what no mark covers goes again from the mark, with a growing pause.
TEST_F(StoredMarkTest, WhatNoMarkConfirmsWithinTheBoundIsSentAgainFromTheMark) {
    MakeRecording(kFirst, 6);
    auto sender = StoredSender();
    sender->Scan({}, "");
    sender->Count();
    sender->SendMore(100, broker.Send());
    for (int id = 1; id <= 6; ++id)
        sender->Acknowledged(id);
    sender->Stored(Mark(kFirst, 2));
    now += std::chrono::seconds(9);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 6u) << "within the bound";
    now += std::chrono::seconds(2);
    sender->SendMore(100, broker.Send());
    ASSERT_EQ(broker.sent.size(), 10u);
    EXPECT_EQ(broker.IdOf(6), Id(kFirst, 3)) << "from the line after the mark";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("4 data sets"), std::string::npos) << reports[0];
    // Acknowledged again, still no mark: the next pause is twice as long.
    for (int id = 7; id <= 10; ++id)
        sender->Acknowledged(id);
    now += std::chrono::seconds(11);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 10u);
    now += std::chrono::seconds(10);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 14u);
    // Acknowledgements of a round given up change nothing; a mark ends the waiting.
    sender->Acknowledged(8);
    // A mark of 6 covers every line, so nothing waits for the broker or the database.
    sender->Stored(Mark(kFirst, 6));
    EXPECT_EQ(sender->Waiting(), 0);
    EXPECT_EQ(sender->WaitingForDatabase(), 0);
}

// At each start: a position of the broker's acknowledgements is no stored mark, and a mark
// heard for lines not yet sent spares them being sent.
TEST_F(StoredMarkTest, AtAStartOnlyAStoredMarkCountsAndLinesAMarkCoversAreNotSent) {
    struct Case {
        const char* name;
        bool positionStored;
        std::optional<int> markFirst; // heard before the first send
        std::string firstId;
        std::size_t sent;
    };
    const Case cases[] = {
        {"a broker position is sent again from the first line", false, std::nullopt, Id(kFirst, 1), 8},
        {"a stored position goes on behind it", true, std::nullopt, Id(kFirst, 6), 3},
        {"a mark heard first spares its lines", false, 7, Id(kFirst, 8), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFolder(fmt::format("start{}", &c - cases));
        MakeRecording(kFirst, 8);
        OutboxPosition position{"D731-0001", 5, EndOfLine(5), "", kRunId};
        position.stored = c.positionStored;
        ASSERT_EQ(WriteOutboxPosition(folder, kFirst, position), 0);
        auto sender = StoredSender();
        sender->Scan({}, "");
        sender->Count();
        if (c.markFirst)
            sender->Stored(Mark(kFirst, *c.markFirst));
        sender->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), c.sent);
        EXPECT_EQ(broker.IdOf(0), c.firstId);
    }
}

TEST_F(StoredMarkTest, NoMoreLinesBeyondTheMarksThanTheBoundAcknowledgedOrNot) {
    MakeRecording(kFirst, 10);
    auto sender = StoredSender(4);
    sender->Scan({}, "");
    sender->Count();
    EXPECT_TRUE(sender->SendMore(100, broker.Send()));
    for (int id = 1; id <= 4; ++id)
        sender->Acknowledged(id);
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 4u) << "acknowledged, not stored: the bound holds";
    sender->Stored(Mark(kFirst, 3));
    sender->SendMore(100, broker.Send());
    EXPECT_EQ(broker.sent.size(), 7u);
}

// Data sets sent again from a recording, by this program or the next, name the part,
// station and operator its state keeps; a recording of an older version names none.
TEST_F(OutboxSenderTest, DataSetsCarryTheTraceTheirRecordingKeeps) {
    // Every data-set payload must end with part, station and operator from the state's trace, with
    // JSON nulls when the state has none.
    const struct Case {
        const char* name;
        RecordingTrace trace;
        std::string fields;
    } cases[] = {
        {"kept", {"P-17", "bench 3", "anna"}, R"(,"part":"P-17","station":"bench 3","operator":"anna"})"},
        {"an older version's state", {}, R"(,"part":null,"station":null,"operator":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case names serve only as folder names, one per case.
        UseFolder(c.name);
        MakeRecording(kFirst, 2);
        test::WriteFileBytes(folder + "/" + StateFileName(kFirst),
                             SerializeRecordingState({}, -1, -1, "5eed", c.trace));
        broker.sent.clear();
        auto sender = Sender();
        sender->Scan({}, "");
        sender->SendMore(100, broker.Send());
        ASSERT_EQ(broker.sent.size(), 2u);
        for (const auto& sent : broker.sent)
            EXPECT_TRUE(sent.payload.ends_with(c.fields)) << sent.payload;
    }
}

} // namespace
} // namespace kantrel
