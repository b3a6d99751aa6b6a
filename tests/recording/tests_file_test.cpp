// The tests file a publishing program writes: named like a recording, locked while it is
// written, each line whole and on the disk, a failed write cut back.

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "recording/outbox_position.h"
#include "recording/recording_retention.h"
#include "recording/tests_file.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

// Each test gets its own copy of the real calls in calls. The failure test replaces members of it.
class TestsFileTest : public testing::Test {
protected:
    std::string folder = test::TestFolder() + "/recordings"; // made by the first file
    // Create stamps the name from this start, which gives the 12-00-05-000Z part the next test
    // expects.
    double start = EncodeDateTime({2025, 12, 9, 12, 0, 5, 0});
    FileCalls calls = FileCalls::System();
};

TEST_F(TestsFileTest, NamedLikeARecordingLockedWhileWrittenAndEachLineWhole) {
    TestsFile::Created first = TestsFile::Create(folder, start, calls);
    // A second file with the same start gets the _02 suffix instead of clashing with the first.
    TestsFile::Created second = TestsFile::Create(folder, start, calls);
    ASSERT_TRUE(first.file && second.file) << first.error;
    EXPECT_EQ(first.file->name(), "recording-2025-12-09_12-00-05-000Z.tests");
    EXPECT_EQ(first.file->recordingName(), "recording-2025-12-09_12-00-05-000Z.txt");
    EXPECT_EQ(second.file->name(), "recording-2025-12-09_12-00-05-000Z_02.tests");
    EXPECT_EQ(first.path, folder + "/" + first.file->name());
    // While the Created holds the file open, it counts as in use. After Close it no longer does.
    EXPECT_TRUE(RecordingInUse(first.path));

    // Append returns 0 on success and ends each line with a newline, as the read-back below shows.
    ASSERT_EQ(first.file->Append("{\"number\":1}"), 0);
    ASSERT_EQ(first.file->Append("{\"number\":2}"), 0);
    EXPECT_EQ(first.file->lines(), 2);
    EXPECT_EQ(test::ReadFileBytes(first.path), "{\"number\":1}\n{\"number\":2}\n");
    first.file->Close();
    EXPECT_FALSE(RecordingInUse(first.path));
    // After Close, Append refuses with EBADF.
    EXPECT_EQ(first.file->Append("{}"), EBADF);
}

TEST_F(TestsFileTest, AFailedWriteOrFlushLeavesTheLastWholeLineAndTheNextOneWorks) {
    enum class Failure { None, DiskFullPartWay, Flush };
    Failure next = Failure::None; // fails once
    // On the armed call this writes at most 4 bytes and then reports ENOSPC, which leaves a torn
    // part of the line on the disk.
    calls.write = [&next](int fd, const void* data, std::size_t size) -> ssize_t {
        if (next != Failure::DiskFullPartWay)
            return ::write(fd, data, size);
        next = Failure::None;
        [[maybe_unused]] const ssize_t torn = ::write(fd, data, std::min<std::size_t>(size, 4));
        errno = ENOSPC;
        return -1;
    };
    // On the armed call the bytes are written, but the flush fails with EIO.
    calls.fdatasync = [&next](int fd) {
        if (next != Failure::Flush)
            return ::fdatasync(fd);
        next = Failure::None;
        errno = EIO;
        return -1;
    };
    const struct {
        const char* name;
        Failure failure;
        int error;
    } cases[] = {{"the disk fills up part-way", Failure::DiskFullPartWay, ENOSPC},
                 {"the flush fails", Failure::Flush, EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting one second later gives each case a new file name, so the first case's file
        // never meets the second.
        start += 1.0; // a file of its own
        TestsFile::Created created = TestsFile::Create(folder, start, calls);
        ASSERT_TRUE(created.file);
        ASSERT_EQ(created.file->Append("{\"number\":1}"), 0);
        next = c.failure;
        EXPECT_EQ(created.file->Append("{\"number\":2,\"peak\":812.5}"), c.error);
        // Whether a part of the line or the whole unflushed line reached the file, the file is cut
        // back to the last whole line.
        EXPECT_EQ(test::ReadFileBytes(created.path), "{\"number\":1}\n");
        EXPECT_EQ(created.file->lines(), 1);
        ASSERT_EQ(created.file->Append("{\"number\":3}"), 0);
        EXPECT_EQ(test::ReadFileBytes(created.path), "{\"number\":1}\n{\"number\":3}\n");
    }
}

TEST_F(TestsFileTest, AFolderThatCannotBeMadeIsSaid) {
    // A regular file sits where the folder's parent should be, so the recordings folder below it
    // cannot be created.
    test::WriteFileBytes(test::TestFolder() + "/plain", "a file, no folder");
    TestsFile::Created created = TestsFile::Create(test::TestFolder() + "/plain/recordings", start, calls);
    EXPECT_FALSE(created.file);
    EXPECT_NE(created.error, 0);
}

// The run's tests file is made at the first test and told of before its first line (the
// publisher keeps its position from there); once let go, a later test starts another.
TEST_F(TestsFileTest, TestsRecordMakesItsFileAtTheFirstTestAndANewOneAfterClose) {
    std::vector<std::string> started;
    TestsRecord record(folder, {.started =
                                    [&](const std::string& name) {
                                        started.push_back(name);
                                        const std::string path = folder + "/" + OutboxSourceName(name, OutboxKind::Tests);
                                        EXPECT_EQ(test::ReadFileBytes(path), "") << "told before its first line";
                                    },
                                .failed = [](const std::string& problem) { ADD_FAILURE() << problem; }});
    // No file exists until the first Add, so FileName is empty.
    EXPECT_EQ(record.FileName(), "");
    ASSERT_TRUE(record.Add("{\"number\":1}"));
    ASSERT_TRUE(record.Add("{\"number\":2}"));
    ASSERT_EQ(started.size(), 1u);
    const std::string first = folder + "/" + record.FileName();
    // The name reported to started is the recording name that matches the tests file.
    EXPECT_EQ(RecordingNameOfTestsFile(record.FileName()), started[0]);
    EXPECT_EQ(test::ReadFileBytes(first), "{\"number\":1}\n{\"number\":2}\n");
    EXPECT_TRUE(RecordingInUse(first));

    // Close releases the lock and forgets the name. The next Add makes a second file and reports
    // it again, and the first file is left untouched.
    record.Close();
    EXPECT_FALSE(RecordingInUse(first));
    EXPECT_EQ(record.FileName(), "");
    ASSERT_TRUE(record.Add("{\"number\":3}"));
    EXPECT_EQ(started.size(), 2u);
    EXPECT_NE(folder + "/" + record.FileName(), first);
    EXPECT_EQ(test::ReadFileBytes(first), "{\"number\":1}\n{\"number\":2}\n");
}

TEST_F(TestsFileTest, TestsRecordSaysAFailureOnceUntilWritingWorks) {
    test::WriteFileBytes(test::TestFolder() + "/plain", "a file, no folder");
    std::vector<std::string> problems;
    TestsRecord record(test::TestFolder() + "/plain/recordings",
                       {.started = {}, .failed = [&](const std::string& problem) { problems.push_back(problem); }});
    // Both adds fail because the folder cannot be made, yet failed is called only once.
    EXPECT_FALSE(record.Add("{\"number\":1}"));
    EXPECT_FALSE(record.Add("{\"number\":2}"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].starts_with("cannot create " + test::TestFolder() + "/plain")) << problems[0];
}

} // namespace
} // namespace kantrel
