// What the publisher makes of planted or damaged files in the recordings folder: only a
// recording (or tests file) that is a regular file of the user is sent, and a position
// that cannot be read or cannot be the file's starts it over from its first line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "publish/outbox.h"
#include "recording/outbox_position.h"
#include "support/file_owners.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

constexpr const char* kRecording = "recording-2025-01-01_00-00-00-000Z.txt";
const std::string kHeader = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                            "[MinFilt] = N\t[MaxFilt] = N\t(100ms)\r\n";
const std::string kLine = "1\t01/01/25\t00:00:01\t0\t1.0\t1.0\t2.0\t1.0\t2.0\r\n";

class OutboxPlantedTest : public testing::Test {
public:
    void SetUp() override { owners.Install(); }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) { test::WriteFileBytes(PathOf(name), bytes); }
    std::string folder = test::TestFolder();
    test::FileOwners owners;
};

TEST_F(OutboxPlantedTest, OnlyTheUsersRegularFilesAreListed) {
    const std::string outside = test::TestFolder() + "-outside";
    test::WriteFileBytes(outside, kHeader + kLine);
    const struct Case {
        const char* name;
        std::function<void(OutboxPlantedTest&, const std::string& source, const std::string& position)> plant;
        bool listed;
    } cases[] = {
        {"the user's own", [](auto&, auto&, auto&) {}, true},
        {"another user's recording",
         [](auto& t, const std::string& s, auto&) { t.owners.Give(t.PathOf(s), test::Owner::Other); }, false},
        // Listed: sent from the first line (if its position can be replaced) rather than never.
        {"another user's position",
         [](auto& t, auto&, const std::string& p) { t.owners.Give(t.PathOf(p), test::Owner::Other); }, true},
        {"a recording that is a link",
         [&outside](auto& t, const std::string& s, auto&) {
             ::unlink(t.PathOf(s).c_str());
             ASSERT_EQ(::symlink(outside.c_str(), t.PathOf(s).c_str()), 0);
         },
         false},
        {"a position that is a link",
         [&outside](auto& t, auto&, const std::string& p) {
             ::unlink(t.PathOf(p).c_str());
             ASSERT_EQ(::symlink(outside.c_str(), t.PathOf(p).c_str()), 0);
         },
         true},
        {"a recording that is a pipe",
         [](auto& t, const std::string& s, auto&) {
             ::unlink(t.PathOf(s).c_str());
             ASSERT_EQ(::mkfifo(t.PathOf(s).c_str(), 0600), 0);
         },
         false},
    };
    for (const OutboxKind kind : {OutboxKind::DataSets, OutboxKind::Tests}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (kind == OutboxKind::Tests ? ", tests" : ", data sets"));
            folder = test::TestFolder() + "/" + std::to_string(static_cast<int>(kind)) + c.name;
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            const std::string source = OutboxSourceName(kRecording, kind);
            Put(source, kHeader + kLine);
            ASSERT_EQ(WriteOutboxPosition(folder, kRecording, {"D1", 0, 0}, fileCalls(), kind), 0);
            c.plant(*this, source, OutboxFileName(kRecording, kind));
            EXPECT_EQ(ListOutboxSources(folder).size(), c.listed ? 1u : 0u);
        }
    }
}

TEST_F(OutboxPlantedTest, APositionThatCannotBeTheFilesStartsItOver) {
    // Header, then three data lines.
    const std::string bytes = kHeader + kLine + kLine + kLine;
    Put(kRecording, bytes);
    const auto first = static_cast<std::uint64_t>(kHeader.size());
    const auto afterLine = [&](int n) { return static_cast<std::int64_t>(first + n * kLine.size()); };
    const ResumePoint start{0, first};
    const struct Case {
        const char* name;
        OutboxPosition position;
        ResumePoint resume;
    } cases[] = {
        {"two lines acknowledged", {"D1", 2, afterLine(2)}, {2, static_cast<std::uint64_t>(afterLine(2))}},
        {"all of it", {"D1", 3, afterLine(3)}, {3, bytes.size()}},
        {"nothing yet", {"D1", 0, 0}, start},
        {"bytes inside the header", {"D1", 0, 10}, start},
        {"bytes inside line 1", {"D1", 1, afterLine(1) - 5}, start},
        {"bytes beyond the file", {"D1", 4, afterLine(4)}, start},
        {"negative lines", {"D1", -1, afterLine(1)}, start},
        {"negative bytes", {"D1", 1, -1}, start},
        {"lines that overflow", {"D1", INT64_MAX, afterLine(1)}, start},
        {"more lines than bytes", {"D1", 1000, afterLine(1)}, start},
        {"bytes without lines", {"D1", 0, afterLine(1)}, start},
    };
    const int fd = ::open(PathOf(kRecording).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResumePointOf(fd, c.position, first), c.resume);
    }
    ::close(fd);

    // Text that is no number, or overflows, is no position: from the start as well.
    for (const char* damaged : {"Lines=x\nBytes=10\n", "Lines=1\nBytes=99999999999999999999\n",
                                "Lines=9223372036854775807\nBytes=9223372036854775807\n"}) {
        SCOPED_TRACE(damaged);
        Put(OutboxFileName(kRecording), std::string("[Published]\nSerial=D1\n") + damaged);
        EXPECT_EQ(ReadOutboxPosition(folder, kRecording), (OutboxPosition{"D1", 0, 0, "", "", true}));
    }
    // The retention keeps a recording whose position lies beyond its end: it is sent again.
    ASSERT_EQ(WriteOutboxPosition(folder, kRecording, {"D1", 9, afterLine(9)}), 0);
    EXPECT_TRUE(HoldsUnpublishedData(folder, kRecording, bytes.size()));
}

TEST_F(OutboxPlantedTest, AGiantHeaderOrSparseFileIsNoHeader) {
    Put(kRecording, "Number\t");
    ASSERT_EQ(::truncate(PathOf(kRecording).c_str(), off_t{20} << 30), 0);
    const int fd = ::open(PathOf(kRecording).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(ReadRecordingHeader(fd));
    // No line end anywhere: a line still being written, whose holes are passed over unread.
    const LineReading counted = CountOutboxLines(fd, OutboxKind::DataSets, 0, UINT64_MAX);
    EXPECT_EQ(counted.stop, LineReading::Stop::End);
    EXPECT_EQ(counted.lines, 0);
    EXPECT_EQ(counted.end, 0u);
    ::close(fd);
}

} // namespace
} // namespace kantrel
