// Files planted in the recordings folder, as another user on a shared PC (or damage) would
// leave them: what is not a regular file of the user is neither offered, counted nor
// removed; giant and sparse files are read only up to their bounds; states that cannot be
// the recording's start it over. The folder and its files are the user's alone whatever
// the umask, and leftovers of killed saves go at the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/outbox_position.h"
#include "recording/recording_file.h"
#include "recording/recording_recovery.h"
#include "recording/recording_retention.h"
#include "recording/recording_state.h"
#include "recording/tests_file.h"
#include "support/file_owners.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

// Tab-separated column header that every planted recording begins with; RecordingBytes ends it,
// and each data line, with CRLF.
const std::string kHeader = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                            "[MinFilt] = N\t[MaxFilt] = N\t(1ms)";

// Builds the header plus `dataSets` data lines numbered from 1. For example, 3 gives lines "1",
// "2" and "3", so a recording with nothing saved is offered as the single range 1-3.
std::string RecordingBytes(int dataSets) {
    std::string bytes = kHeader + "\r\n";
    for (int i = 1; i <= dataSets; ++i)
        bytes += std::to_string(i) + "\t09.12.2025\t12:00:01\t250\t 1,5\t 1,0\t 2,0\t 1,2\t 1,8\r\n";
    return bytes;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Keeps only the permission, set-id and sticky bits. lstat reports a link's own mode, not its
    // target's.
    return info.st_mode & 07777;
}

class PlantedRecordingsTest : public testing::Test {
public:
    // The folder exists before owners are installed, so rows can later hand paths inside it to
    // another user through Give.
    void SetUp() override {
        fs::create_directories(folder);
        owners.Install();
    }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) { test::WriteFileBytes(PathOf(name), bytes); }
    // A file of `size` bytes that begins with `start` and holds no more: a hole, no disk.
    void PutSparse(const std::string& name, const std::string& start, off_t size) {
        Put(name, start);
        ASSERT_EQ(::truncate(PathOf(name).c_str(), size), 0);
    }
    void PutState(const std::string& recording, const std::string& body) {
        Put(StateFileName(recording), "[Recording]\n" + body);
    }
    std::vector<std::string> Offered() {
        std::vector<std::string> names;
        for (const UnsavedRecording& r : FindUnsavedRecordings(folder))
            names.push_back(r.name);
        return names;
    }

    // A "recordings" subfolder of the test folder, so the link rows can point at files that lie
    // outside it.
    std::string folder = test::TestFolder() + "/recordings";
    test::FileOwners owners;
};

// Each row plants one recording with its state; a regular recording of the user with
// three data sets is the row that is offered.
TEST_F(PlantedRecordingsTest, OnlyTheUsersRegularRecordingsAreOfferedAndRemoved) {
    // A complete three-line recording outside the folder, used as the target of the link rows.
    const std::string outside = test::TestFolder() + "/outside.txt";
    test::WriteFileBytes(outside, RecordingBytes(3));
    // Each row gives a name, how to plant the recording, the unsaved ranges expected to be
    // offered, and whether trimming removes it.
    const struct Case {
        const char* name;
        std::function<void(PlantedRecordingsTest&, const std::string& recording)> plant;
        std::vector<LineRange> offered; // empty: not offered
        bool removable;                 // by the retention, when over its limit
    } cases[] = {
        {"the user's own recording",
         [](auto& t, const std::string& r) { t.Put(r, RecordingBytes(3)); }, {{1, 3}}, true},
        {"another user's recording",
         [](auto& t, const std::string& r) {
             t.Put(r, RecordingBytes(3));
             // The recording itself belongs to another user, so it is neither offered nor removed.
             t.owners.Give(t.PathOf(r), test::Owner::Other);
         },
         {}, false},
        {"another user's state beside the user's recording",
         [](auto& t, const std::string& r) {
             t.Put(r, RecordingBytes(3));
             // Only the state is another user's. The recording is not offered, yet trimming still
             // removes it.
             t.owners.Give(t.PathOf(StateFileName(r)), test::Owner::Other);
         },
         {}, true},
        {"a link to a recording",
         [&outside](auto& t, const std::string& r) { ASSERT_EQ(::symlink(outside.c_str(), t.PathOf(r).c_str()), 0); },
         {}, false},
        {"a state that is a link",
         [&outside](auto& t, const std::string& r) {
             t.Put(r, RecordingBytes(3));
             // The state written before planting is replaced by a link to an outside state. The
             // recording is then not offered but is still removable.
             fs::remove(t.PathOf(StateFileName(r)));
             test::WriteFileBytes(outside + ".saved", "[Recording]\nSavedLines=\n");
             ASSERT_EQ(::symlink((outside + ".saved").c_str(), t.PathOf(StateFileName(r)).c_str()), 0);
         },
         {}, true},
        {"a pipe nobody writes",
         [](auto& t, const std::string& r) { ASSERT_EQ(::mkfifo(t.PathOf(r).c_str(), 0600), 0); }, {}, false},
        {"a sparse 20 GB recording",
         [](auto& t, const std::string& r) { t.PutSparse(r, RecordingBytes(3), off_t{20} << 30); }, {{1, 3}}, true},
        {"one line of 1 GiB", [](auto& t, const std::string& r) { t.PutSparse(r, "Number\t", off_t{1} << 30); }, {},
         true},
        {"a state claiming more lines than the file has bytes",
         [](auto& t, const std::string& r) {
             t.Put(r, RecordingBytes(3));
             t.PutState(r, "SavedLines=\nLines=9223372036854775807\nBytes=" +
                               std::to_string(RecordingBytes(3).size()) + "\n");
         },
         {{1, 3}}, true},
        {"a state claiming more lines than fit its bytes", // counted: all 3 are saved
         [](auto& t, const std::string& r) {
             t.Put(r, RecordingBytes(3));
             // SavedLines 1-3 covers all three real lines, so the huge Lines value does not stop
             // the recording counting as saved, and nothing is offered.
             t.PutState(r, "SavedLines=1-3\nLines=1000000\nBytes=" + std::to_string(RecordingBytes(3).size()) +
                               "\n");
         },
         {}, true},
        {"a state saving lines beyond the file",
         [](auto& t, const std::string& r) {
             t.Put(r, RecordingBytes(3));
             t.PutState(r, "SavedLines=1-2 5-9\n");
         },
         {{1, 3}}, true},
        {"a state saving up to the largest number",
         [](auto& t, const std::string& r) {
             t.Put(r, RecordingBytes(3));
             // A saved range ending at the int64 maximum is set aside the same way, and all of 1-3
             // is offered again.
             t.PutState(r, "SavedLines=2-9223372036854775807\n");
         },
         {{1, 3}}, true},
    };
    // The row number becomes the day in the name, so each row's recording has its own name. The
    // folder is wiped before each row.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string recording = fmt::format("recording-2025-01-{:02}_00-00-00-000Z.txt", ++row);
        // Every row starts from a state that says nothing is saved. Plants may overwrite it or
        // replace it.
        PutState(recording, "SavedLines=\n");
        c.plant(*this, recording);

        const std::vector<UnsavedRecording> offered = FindUnsavedRecordings(folder);
        if (c.offered.empty()) {
            EXPECT_TRUE(offered.empty());
        } else {
            ASSERT_EQ(offered.size(), 1u);
            EXPECT_EQ(offered[0].unsaved, c.offered);
            // Reading them back stops at the file's bounds too.
            const std::vector<RecoveredGroup> groups = CollectUnsaved({folder, offered});
            ASSERT_EQ(groups.size(), 1u);
            // One group must come back with exactly as many lines as the offered ranges count, for
            // example 3 for {{1, 3}}.
            EXPECT_EQ(groups[0].lines.size(), static_cast<std::size_t>(CountLines(c.offered)));
        }
        // Offered as if the state said so: a line too long for a data file gives back nothing.
        EXPECT_LE(CollectUnsaved({folder, {{recording, {{1, 100}}}}}).size(), 1u);

        // With the retention options {1, 0, false}, removable rows report one removed recording
        // and the others report none.
        EXPECT_EQ(TrimRecordings(folder, {1, 0, false}, {}), c.removable ? 1 : 0);
        // symlink_status does not follow links, so a planted link counts as present even when it
        // is dangling.
        EXPECT_EQ(fs::exists(fs::symlink_status(PathOf(recording))), !c.removable);
    }
}

TEST_F(PlantedRecordingsTest, ALineLongerThanADataFileHoldsEndsTheRecordingsDataSets) {
    const std::string recording = "recording-2025-01-01_00-00-00-000Z.txt";
    Put(recording, RecordingBytes(2) + std::string(kMaxRecordingLineBytes + 1, 'x') + "\r\n" +
                       RecordingBytes(3).substr(kHeader.size() + 2));
    PutState(recording, "SavedLines=\n");
    const std::vector<UnsavedRecording> offered = FindUnsavedRecordings(folder);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].unsaved, (LineRanges{{1, 2}}));
    const std::vector<RecoveredGroup> groups = CollectUnsaved({folder, offered});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].lines.size(), 2u);
}

TEST_F(PlantedRecordingsTest, NoRecordingIsReadBeyondTheBound) {
    const std::string recording = "recording-2025-01-01_00-00-00-000Z.txt";
    const std::string bytes = RecordingBytes(10);
    Put(recording, bytes);
    PutState(recording, "SavedLines=\n");
    // The bound ends inside data line 3: lines 1 and 2 are all that is read.
    const std::uint64_t bound = bytes.find("\r\n3\t") + 5;
    const std::vector<UnsavedRecording> offered = FindUnsavedRecordings(folder, bound);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].unsaved, (LineRanges{{1, 2}}));
    EXPECT_EQ(CollectUnsaved({folder, offered, bound}).at(0).lines.size(), 2u);
    // Empty options give the unlimited bound, and a 2 GiB setting is kept as it is. A setting of 1
    // byte is raised to kMinRecordingReadBytes.
    EXPECT_EQ(RecordingReadBound({}), kUnlimitedRecordingReadBytes);
    EXPECT_EQ(RecordingReadBound({std::uint64_t{2} << 30, 0, false}), std::uint64_t{2} << 30);
    EXPECT_EQ(RecordingReadBound({1, 0, false}), kMinRecordingReadBytes);
}

TEST_F(PlantedRecordingsTest, CompanionsThatAreNotTheUsersStayWhenTheRecordingGoes) {
    const std::string recording = "recording-2025-01-01_00-00-00-000Z.txt";
    Put(recording, RecordingBytes(1));
    Put(StateFileName(recording), "[Recording]\nSavedLines=1-1\n");
    owners.Give(PathOf(StateFileName(recording)), test::Owner::Other);
    // The outbox position is a link to /dev/null. Trimming must remove the recording but leave
    // both the other user's state and this link.
    ASSERT_EQ(::symlink("/dev/null", PathOf(OutboxFileName(recording)).c_str()), 0);
    EXPECT_EQ(TrimRecordings(folder, {1, 0, false}, {}), 1);
    EXPECT_FALSE(fs::exists(PathOf(recording)));
    EXPECT_TRUE(fs::exists(PathOf(StateFileName(recording))));
    EXPECT_TRUE(fs::exists(fs::symlink_status(PathOf(OutboxFileName(recording)))));
}

class PrivateRecordingsTest : public testing::Test {
public:
    // Under umask 0, any mode narrower than what the process asked for has to come from the code
    // itself. TearDown restores the previous mask.
    void SetUp() override { oldMask = ::umask(0); }
    void TearDown() override { ::umask(oldMask); }
    mode_t oldMask = 0;
    // Two folder levels that do not exist yet, so Open with Missing::Make must create both, and
    // both must end up 0700.
    std::string folder = test::TestFolder() + "/data/kantrel731/recordings";
    FileCalls calls = FileCalls::System();
};

TEST_F(PrivateRecordingsTest, FolderAndEveryFileAreTheUsersAloneUnderUmaskZero) {
    ASSERT_EQ(RecordingsFolder::Open(folder, RecordingsFolder::Missing::Make, calls).error, 0);
    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_EQ(ModeOf(test::TestFolder() + "/data/kantrel731"), 0700);

    RecordingFile::Created recording = RecordingFile::Create(folder, UtcNow(), kHeader, calls);
    ASSERT_TRUE(recording.file) << recording.error;
    TestsFile::Created tests = TestsFile::Create(folder, UtcNow(), calls);
    ASSERT_TRUE(tests.file) << tests.error;
    const std::string name = recording.file->name();
    // The state and both outbox positions are written through the same calls as the recording,
    // giving five files that must all be 0600.
    ASSERT_EQ(WriteOwnFile(folder, StateFileName(name), SerializeRecordingState({}), calls), 0);
    ASSERT_EQ(WriteOutboxPosition(folder, name, {"D1", 0, 0}, calls), 0);
    ASSERT_EQ(WriteOutboxPosition(folder, name, {"D1", 0, 0}, calls, OutboxKind::Tests), 0);
    for (const std::string& file : {name, StateFileName(name), OutboxFileName(name), tests.file->name(),
                                    OutboxFileName(name, OutboxKind::Tests)}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ModeOf(folder + "/" + file), 0600);
    }
    // Nothing but these files: no temporary one is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);
}

TEST_F(PrivateRecordingsTest, AnOpenFolderOfTheUserIsNarrowedAnotherUsersRefused) {
    fs::create_directories(folder);
    // The user's own folder is opened wide as 0777, and Open must narrow it back to 0700.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(RecordingsFolder::Open(folder, RecordingsFolder::Missing::Make, calls).error, 0);
    EXPECT_EQ(ModeOf(folder), 0700);

    test::FileOwners owners;
    owners.Give(folder, test::Owner::Other);
    // The folder is handed to another user and opened wide again. Open through owners.Calls() then
    // fails with EPERM.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(RecordingsFolder::Open(folder, RecordingsFolder::Missing::Make, owners.Calls()).error, EPERM);
    EXPECT_EQ(ModeOf(folder), 0777) << "another user's folder is not changed";
}

TEST(RecordingLeftoversTest, OnlyTheUsersOwnOldTemporaryFilesGo) {
    const std::string folder = test::TestFolder();
    test::FileOwners owners;
    // Writes one byte. When `old` is set, it moves the modification time 120 seconds back and
    // leaves the access time alone through UTIME_OMIT.
    const auto put = [&](const std::string& name, bool old) {
        const std::string path = folder + "/" + name;
        test::WriteFileBytes(path, "x");
        if (old) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    };
    // Each row gives a name, whether its time is moved back, and whether it must be gone
    // afterwards.
    const struct Case {
        const char* name;
        bool old;
        bool removed;
    } cases[] = {
        {".recording-2025-01-01_00-00-00-000Z.txt.Ab12Cd.tmp", true, true},
        {"recording-2025-01-01_00-00-00-000Z.txt.new", true, true},
        {"recording-2025-01-01_00-00-00-000Z.published.0123456789abcdef.new", true, true},
        {"recording-2025-01-01_00-00-00-000Z.saved.fedcba9876543210.new", true, true},
        {"recording-2025-01-01_00-00-00-000Z.tests.published.00000000ffffffff.new", true, true},
        {"recording-2025-01-02_00-00-00-000Z.txt.new", false, false}, // being written now
        {"recording-2025-01-03_00-00-00-000Z.txt", true, false},
        {"recording-2025-01-03_00-00-00-000Z.saved", true, false},
        {"notes.new", true, false},
        {"recording-x.saved.0123456789abcdeg.new", true, false},
    };
    for (const Case& c : cases)
        put(c.name, c.old);
    // Two more old ".new" names that match the leftover pattern: one is handed to another user,
    // and the other is a link to /dev/null. Neither may go.
    put("recording-2025-01-04_00-00-00-000Z.txt.new", true);
    owners.Give(folder + "/recording-2025-01-04_00-00-00-000Z.txt.new", test::Owner::Other);
    ASSERT_EQ(::symlink("/dev/null", (folder + "/recording-2025-01-05_00-00-00-000Z.txt.new").c_str()), 0);

    // With a limit of 60 against files 120 seconds old, only the five rows marked removed count.
    // The fresh file, the plain recording and state, "notes.new", and the name whose suffix has a
    // non-hex 'g' all stay.
    EXPECT_EQ(RemoveLeftoverFiles(folder, 60, owners.Calls()), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(folder + "/" + c.name), !c.removed);
    }
    EXPECT_TRUE(fs::exists(folder + "/recording-2025-01-04_00-00-00-000Z.txt.new")) << "another user's";
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/recording-2025-01-05_00-00-00-000Z.txt.new")));
}

} // namespace
} // namespace kantrel
