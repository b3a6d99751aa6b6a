// The recordings folder as one object held open: every call on its files goes through the
// file calls (so that an injected fault is seen), a link swapped in for a file of the
// program after it was looked at is never followed, and a new recording or tests file is
// never seen under its name unlocked.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "core/date_time.h"
#include "recording/outbox_position.h"
#include "recording/recording_file.h"
#include "recording/recording_retention.h"
#include "recording/recording_state.h"
#include "recording/tests_file.h"
#include "support/file_writers.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

// The recording that PutRecording writes. Its name has the recording- prefix and the .txt ending
// that the probes in this file look for, and StateFileName derives its state's name from it.
const std::string kRecording = "recording-2025-12-09_11-00-00-000Z.txt";
// A header line "H" and two tab-separated data lines numbered 1 and 2, each ended by CRLF. With
// the state below counting none as saved, the folder holds one recording with two unsaved data
// sets.
const std::string kRecordingBytes = "H\r\n1\tx\r\n2\tx\r\n";

class RecordingsFolderTest : public testing::Test {
public:
    // Each test starts with the folder in place. The table-driven tests also remove and remake it
    // for each case, so one case's files never reach the next.
    void SetUp() override { fs::create_directories(folder); }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    // A recording of two data sets with a state that counts none as saved.
    void PutRecording() const {
        test::WriteFileBytes(PathOf(kRecording), kRecordingBytes);
        test::WriteFileBytes(PathOf(StateFileName(kRecording)),
                             SerializeRecordingState({}, -1, -1, "0123abcd"));
    }

    std::string folder = test::TestFolder() + "/recordings";
    // The start time passed to RecordingFile::Create and TestsFile::Create, which make the new
    // file's name from it.
    double start = EncodeDateTime({2025, 12, 9, 12, 0, 5, 0});
};

// Each row makes one call on the folder's files fail and checks that the operation saw it.
TEST_F(RecordingsFolderTest, AFaultInAnyCallOnTheFolderIsSeen) {
    // Each row names the failing call for SCOPED_TRACE. Its fail member replaces one member of a
    // FileCalls with a function that sets errno and returns -1. Its check member runs an operation
    // with those calls and checks what it reports.
    const struct Case {
        const char* call;
        std::function<void(FileCalls&)> fail;
        std::function<void(RecordingsFolderTest&, const FileCalls&)> check;
    } cases[] = {
        {"removal of a recording",
         [](FileCalls& c) {
             // Every removal fails with EIO. The limits {1, 0, false} set a one-byte maxBytes (the
             // field order is maxBytes, keepDays, keepUnpublished), which the recording exceeds.
             // Trimming is still expected to count nothing removed and to leave the recording
             // where it was.
             c.unlinkat = [](int, const char*, int) {
                 errno = EIO;
                 return -1;
             };
         },
         [](RecordingsFolderTest& t, const FileCalls& calls) {
             const RecordingsFolder::Opened opened = RecordingsFolder::Open(t.folder, {}, calls);
             ASSERT_TRUE(opened.folder);
             EXPECT_EQ(TrimRecordings(*opened.folder, {1, 0, false}, {}), 0);
             EXPECT_TRUE(fs::exists(t.PathOf(kRecording)));
         }},
        {"rename of a new recording to its name",
         [](FileCalls& c) {
             // When the rename to the final name fails, the new recording must not be handed out.
             // The test expects no file, EIO in error and nothing at the reported path.
             c.renameat = [](int, const char*, int, const char*, unsigned) {
                 errno = EIO;
                 return -1;
             };
         },
         [](RecordingsFolderTest& t, const FileCalls& calls) {
             const RecordingFile::Created created = RecordingFile::Create(t.folder, t.start, "H", calls);
             EXPECT_FALSE(created.file);
             EXPECT_EQ(created.error, EIO);
             EXPECT_FALSE(fs::exists(created.path));
         }},
        {"rename of a state over the old one",
         [](FileCalls& c) {
             // The same renameat fault, now hit when the new state replaces the old one.
             // MarkLinesSaved must return EIO, and a later look with the real calls must still
             // find the recording unsaved, so the old state was left as it was.
             c.renameat = [](int, const char*, int, const char*, unsigned) {
                 errno = EIO;
                 return -1;
             };
         },
         [](RecordingsFolderTest& t, const FileCalls& calls) {
             EXPECT_EQ(MarkLinesSaved(t.folder, {{kRecording, {{1, 2}}}}, calls), EIO);
             EXPECT_EQ(FindUnsavedRecordings(t.folder).size(), 1u) << "still unsaved";
         }},
        {"listing of the folder",
         [](FileCalls& c) {
             // With the listing failing, the opened folder is expected to offer no unsaved
             // recordings, since it has no list to take them from.
             c.listFolder = [](int, std::vector<std::string>*) {
                 errno = EIO;
                 return -1;
             };
         },
         [](RecordingsFolderTest& t, const FileCalls& calls) {
             const RecordingsFolder::Opened opened = RecordingsFolder::Open(t.folder, {}, calls);
             ASSERT_TRUE(opened.folder);
             EXPECT_TRUE(FindUnsavedRecordings(*opened.folder).empty());
         }},
        {"lock of a recording that is looked at",
         [](FileCalls& c) {
             // Every lock attempt fails as if another process held the file. The recording
             // therefore counts as in use and is never taken for a leftover of an ended run.
             c.flock = [](int, int) {
                 errno = EWOULDBLOCK;
                 return -1;
             };
         },
         [](RecordingsFolderTest& t, const FileCalls& calls) {
             const RecordingsFolder::Opened opened = RecordingsFolder::Open(t.folder, {}, calls);
             ASSERT_TRUE(opened.folder);
             EXPECT_TRUE(RecordingInUse(*opened.folder, kRecording));
             EXPECT_TRUE(FindUnsavedRecordings(*opened.folder).empty()) << "in use: no leftover";
         }},
        {"mode change of the folder",
         [](FileCalls& c) {
             // Open is expected to fail with the fchmod's EROFS. The check first makes the folder
             // 0755, which differs from the 0700 the loop gives it.
             c.fchmod = [](int, mode_t) {
                 errno = EROFS;
                 return -1;
             };
         },
         [](RecordingsFolderTest& t, const FileCalls& calls) {
             ASSERT_EQ(::chmod(t.folder.c_str(), 0755), 0);
             EXPECT_EQ(RecordingsFolder::Open(t.folder, {}, calls).error, EROFS);
         }},
    };
    // Each case starts from an empty folder at mode 0700 that holds the recording and its state.
    // It uses the real calls except for the one member the case replaces.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        PutRecording();
        FileCalls calls = FileCalls::System();
        c.fail(calls);
        c.check(*this, calls);
    }
}

// After each call the program makes, another process of the user (or an attacker racing it)
// puts a link to a private file in place of the state: what is read or written is never
// that file.
TEST_F(RecordingsFolderTest, ALinkSwappedInForAStateIsNeverFollowed) {
    const std::string victim = test::TestFolder() + "/private.ini";
    const std::string victimBytes = "[Recording]\nSavedLines = 1-2\nRunId = ffff\n";
    const std::string state = StateFileName(kRecording);
    const struct Case {
        const char* operation;
        std::function<void(const RecordingsFolderTest&, const FileCalls&)> run;
    } cases[] = {
        {"state written",
         [&](const RecordingsFolderTest& t, const FileCalls& calls) {
             // WriteOwnFile replaces the state by name, so the hook can swap the link in between
             // its calls.
             WriteOwnFile(t.folder, state, "[Recording]\n", calls);
         }},
        {"saved lines added",
         [](const RecordingsFolderTest& t, const FileCalls& calls) {
             MarkLinesSaved(t.folder, {{kRecording, {{1, 1}}}}, calls);
         }},
        {"run id read",
         [](const RecordingsFolderTest& t, const FileCalls& calls) {
             const RecordingsFolder::Opened opened = RecordingsFolder::Open(t.folder, {}, calls);
             ASSERT_TRUE(opened.folder);
             // Reading through the link would give the private file's run id, ffff.
             EXPECT_NE(ReadRunId(*opened.folder, kRecording), "ffff");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each case gets a regular state again, because the previous case ends by removing
        // whatever was at the state's name.
        PutRecording();
        test::WriteFileBytes(victim, victimBytes);
        bool swapped = false;
        // The hook is called as the operation makes its file calls. The first time it finds the
        // state as a regular file, it deletes it and puts a link to the private file at its name,
        // once per case.
        const FileCalls calls = test::CallsWithHook([&](std::string_view) {
            struct stat info {};
            // lstat looks at the link itself rather than its target. Once the link is in place it
            // is no regular file, so the hook leaves it alone.
            if (swapped || ::lstat(PathOf(state).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                return;
            swapped = true;
            ::unlink(PathOf(state).c_str());
            ASSERT_EQ(::symlink(victim.c_str(), PathOf(state).c_str()), 0);
        });
        c.run(*this, calls);
        // Without a swap the case would prove nothing, so the hook must have met the regular state
        // during the operation.
        EXPECT_TRUE(swapped);
        EXPECT_EQ(test::ReadFileBytes(victim), victimBytes);
        fs::remove(PathOf(state));
    }
}

// After every call of the creation, another program's retention looks for files it could
// take for leftovers: a recording or tests file under its name is always locked.
TEST_F(RecordingsFolderTest, ANewRecordingOrTestsFileIsNeverSeenUnlocked) {
    // Each row makes one kind of file with the hooked calls. The extension selects which names the
    // hook probes.
    const struct Case {
        const char* file;
        // The new file, kept open (and locked) until the looks are over; null when not made.
        std::function<std::shared_ptr<void>(const RecordingsFolderTest&, const FileCalls&)> create;
        std::string extension;
    } cases[] = {
        {"recording",
         [](const RecordingsFolderTest& t, const FileCalls& calls) {
             auto created = std::make_shared<RecordingFile::Created>(
                 RecordingFile::Create(t.folder, t.start, "H", calls));
             // The Created is kept behind a shared_ptr<void>, so its open file and the lock on it
             // last until the checks below. A null result makes the ASSERT fail.
             return created->file ? std::shared_ptr<void>(created) : nullptr;
         },
         ".txt"},
        {"tests file",
         [](const RecordingsFolderTest& t, const FileCalls& calls) {
             auto created = std::make_shared<TestsFile::Created>(TestsFile::Create(t.folder, t.start, calls));
             return created->file ? std::shared_ptr<void>(created) : nullptr;
         },
         ".tests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<std::string> unlocked;
        int looks = 0;
        // After each call, every file in the folder named like the case's file is opened without
        // following links and given a non-blocking exclusive flock. flock locks belong to the open
        // file description, so this second open conflicts with the creator's lock. A success means
        // the file sat unlocked under its name.
        const FileCalls calls = test::CallsWithHook([&](std::string_view call) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                const std::string name = entry.path().filename().string();
                if (!name.starts_with("recording-") || !name.ends_with(c.extension))
                    continue;
                ++looks;
                const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    unlocked.push_back(name + " after " + std::string(call));
                // Closing also drops any lock the probe itself took, so the probe leaves no lock
                // behind to block the creator.
                if (fd >= 0)
                    ::close(fd);
            }
        });
        const std::shared_ptr<void> created = c.create(*this, calls);
        ASSERT_TRUE(created);
        // An empty list of unlocked names proves something only if the hook saw the file under its
        // name at least once.
        EXPECT_GT(looks, 0) << "the file was looked at once it had its name";
        EXPECT_EQ(unlocked, std::vector<std::string>());
    }
}

} // namespace
} // namespace kantrel
