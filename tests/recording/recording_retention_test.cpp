// The recordings folder within its limits: too old first, then oldest first until the
// rest fits; a recording in use never goes.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

#include "recording/outbox_position.h"
#include "recording/recording_retention.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

TEST(ChooseRecordingsToRemoveTest, OldFilesThenOldestFirstUntilTheRestFits) {
    // Listed out of order on purpose: the name (the start time) decides which is oldest.
    const std::vector<RecordingOnDisk> files = {
        {"recording-3.txt", 300, 1.0, false},
        {"recording-1.txt", 100, 40.0, false},
        {"recording-2.txt", 200, 10.0, false},
        {"recording-4.txt", 400, 0.0, true},
    };
    const struct Case {
        const char* name;
        RetentionLimits limits;
        std::vector<std::string> removed;
    } cases[] = {
        {"no limits", {0, 0}, {}},
        {"within both limits", {1000, 60}, {}},
        {"too old", {0, 30}, {"recording-1.txt"}},
        {"too big: oldest first", {700, 0}, {"recording-1.txt", "recording-2.txt"}},
        {"too old and too big", {800, 5}, {"recording-1.txt", "recording-2.txt"}},
        {"the recording in use stays, whatever the limits",
         {1, 0},
         {"recording-1.txt", "recording-2.txt", "recording-3.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseRecordingsToRemove(files, c.limits), c.removed);
    }
}

class TrimRecordingsTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }
    void Make(const std::string& name, std::size_t bytes, int daysOld) {
        test::WriteFileBytes(folder + "/" + name, std::string(bytes, 'x'));
        fs::last_write_time(folder + "/" + name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * daysOld));
    }
    bool Exists(const std::string& name) const { return fs::exists(folder + "/" + name); }

    std::string folder = test::IsolatedEnvironment::Root() + "/trim";
};

TEST_F(TrimRecordingsTest, RemovesRecordingsOnlyAndSparesThoseInUse) {
    Make("recording-2025-01-01_00-00-00-000.txt", 100, 40);
    Make("recording-2025-02-01_00-00-00-000.txt", 100, 1); // locked by another program
    Make("recording-2025-03-01_00-00-00-000.txt", 100, 1); // being written by this one
    Make("recording-2025-04-01_00-00-00-000.txt", 100, 0);
    Make("last-run.ini", 100, 400);
    Make("notes.txt", 100, 400);
    const int other = ::open((folder + "/recording-2025-02-01_00-00-00-000.txt").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    EXPECT_EQ(TrimRecordings(folder, {150, 30}, {"recording-2025-03-01_00-00-00-000.txt"}), 2);
    ::close(other);

    EXPECT_FALSE(Exists("recording-2025-01-01_00-00-00-000.txt"));
    EXPECT_TRUE(Exists("recording-2025-02-01_00-00-00-000.txt"));
    EXPECT_TRUE(Exists("recording-2025-03-01_00-00-00-000.txt"));
    EXPECT_FALSE(Exists("recording-2025-04-01_00-00-00-000.txt"));
    EXPECT_TRUE(Exists("last-run.ini"));
    EXPECT_TRUE(Exists("notes.txt"));
}

TEST_F(TrimRecordingsTest, LinksAreNotCountedAndStatesGoWithTheirRecordings) {
    // A link to a large file counted its target's size and made room by removing the
    // real recordings.
    const std::string big = test::IsolatedEnvironment::Root() + "/big";
    test::WriteFileBytes(big, std::string(5 << 20, 'x'));
    ASSERT_EQ(::symlink(big.c_str(), (folder + "/recording-2025-05-01_00-00-00-000.txt").c_str()), 0);
    Make("recording-2025-01-01_00-00-00-000.txt", 100, 3);
    Make("recording-2025-01-01_00-00-00-000.saved", 10, 3);
    Make("recording-2025-02-01_00-00-00-000.txt", 100, 2);
    Make("recording-2025-03-01_00-00-00-000.txt", 100, 1);

    EXPECT_EQ(TrimRecordings(folder, {1 << 20, 0}, {}), 0);
    EXPECT_TRUE(Exists("recording-2025-01-01_00-00-00-000.txt"));
    EXPECT_TRUE(Exists("recording-2025-02-01_00-00-00-000.txt"));

    EXPECT_EQ(TrimRecordings(folder, {250, 0}, {}), 1);
    EXPECT_FALSE(Exists("recording-2025-01-01_00-00-00-000.txt"));
    EXPECT_FALSE(Exists("recording-2025-01-01_00-00-00-000.saved"));
    EXPECT_TRUE(fs::exists(big)) << "the link's target is not ours";
    EXPECT_EQ(fs::file_size(big), 5u << 20);
}

TEST_F(TrimRecordingsTest, RecordingLockedWhileItIsLookedAtStaysInUse) {
    Make("recording-2025-01-01_00-00-00-000.txt", 100, 40);
    const std::string path = folder + "/recording-2025-01-01_00-00-00-000.txt";
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    // Looking takes no lock that the writer could miss or hold up.
    EXPECT_TRUE(RecordingInUse(path));
    EXPECT_TRUE(RecordingInUse(path));
    EXPECT_EQ(TrimRecordings(folder, {1, 1}, {}), 0);
    EXPECT_TRUE(Exists("recording-2025-01-01_00-00-00-000.txt"));
    ::close(writer);
    EXPECT_FALSE(RecordingInUse(path));
    EXPECT_EQ(TrimRecordings(folder, {1, 1}, {}), 1);
}

// While publishing, a recording the broker has not acknowledged whole stays; without
// publishing (switched off since) the limits count again, so the folder cannot grow
// without bound for a broker nobody waits for any more.
TEST_F(TrimRecordingsTest, UnpublishedRecordingsStayOnlyWhilePublishing) {
    const std::string published = "recording-2025-01-01_00-00-00-000Z.txt";
    const std::string waiting = "recording-2025-02-01_00-00-00-000Z.txt";
    Make(published, 100, 40);
    Make(waiting, 100, 40);
    ASSERT_EQ(WriteOutboxPosition(folder, published, {"D1", 3, 100}), 0);
    ASSERT_EQ(WriteOutboxPosition(folder, waiting, {"D1", 2, 60}), 0);
    RetentionLimits limits{1, 1, true};

    EXPECT_EQ(TrimRecordings(folder, limits, {}), 1);
    EXPECT_FALSE(Exists(published));
    EXPECT_FALSE(Exists(OutboxFileName(published))) << "the position goes with its recording";
    EXPECT_TRUE(Exists(waiting));

    limits.keepUnpublished = false;
    EXPECT_EQ(TrimRecordings(folder, limits, {}), 1);
    EXPECT_FALSE(Exists(waiting));
}

// A tests file is trimmed like a recording of its own: kept while written and, while
// publishing, while the broker has not acknowledged it whole; its position goes with it.
TEST_F(TrimRecordingsTest, TestsFilesGoByTheSameLimitsAndStayWhileUnpublished) {
    const std::string recording = "recording-2025-01-01_00-00-00-000Z.txt";
    const std::string published = "recording-2025-01-01_00-00-00-000Z.tests";
    const std::string waiting = "recording-2025-02-01_00-00-00-000Z.tests";
    const std::string written = "recording-2025-03-01_00-00-00-000Z.tests";
    for (const std::string& name : {recording, published, waiting, written})
        Make(name, 100, 40);
    ASSERT_EQ(WriteOutboxPosition(folder, recording, {"D1", 3, 100}, fileCalls(), OutboxKind::Tests), 0);
    ASSERT_EQ(WriteOutboxPosition(folder, "recording-2025-02-01_00-00-00-000Z.txt", {"D1", 2, 60},
                                  fileCalls(), OutboxKind::Tests),
              0);
    const int writer = ::open((folder + "/" + written).c_str(), O_WRONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    RetentionLimits limits{1, 1, true};

    EXPECT_EQ(TrimRecordings(folder, limits, {}), 2);
    EXPECT_FALSE(Exists(recording));
    EXPECT_FALSE(Exists(published));
    EXPECT_FALSE(Exists("recording-2025-01-01_00-00-00-000Z.tests.published")) << "the position goes with it";
    EXPECT_TRUE(Exists(waiting));
    EXPECT_TRUE(Exists("recording-2025-02-01_00-00-00-000Z.tests.published"));
    EXPECT_TRUE(Exists(written));

    limits.keepUnpublished = false;
    EXPECT_EQ(TrimRecordings(folder, limits, {}), 1);
    EXPECT_FALSE(Exists(waiting));
    EXPECT_FALSE(Exists("recording-2025-02-01_00-00-00-000Z.tests.published"));
    EXPECT_TRUE(Exists(written)) << "still written";
    ::close(writer);
}

} // namespace
} // namespace kantrel
