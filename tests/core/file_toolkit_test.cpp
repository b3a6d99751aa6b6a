// The file toolkit's promises for the files the user names and the files the program keeps:
// no write through another user's link (also a link of a folder on the way), no write into
// another user's or a shared file (a new file of the user takes its place), no wait on a pipe
// without a reader, lines read in bounded memory, and leftovers of killed saves removed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/growing_file.h"
#include "core/line_reader.h"
#include "core/regular_file_read.h"
#include "core/replace_file.h"
#include "core/trusted_links.h"
#include "support/file_owners.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

using test::FileOwners;
using test::Owner;
using test::ReadFileBytes;
using test::WriteFileBytes;

class FileToolkitTest : public ::testing::Test {
public:
    std::string folder = test::TestFolder();
    FileOwners owners;

    std::string Path(const std::string& name) const { return folder + "/" + name; }
};

// What each kind of target does to a whole-file save and to a growing file that replaces.
enum class Planted {
    Nothing,
    OwnFile,
    SharedFile,
    OthersFile,
    OthersLink,
    OthersFolderLink,
    PipeWithoutReader,
    Folder
};

struct TargetCase {
    const char* name;
    Planted planted;
    bool written;      // the new bytes are in the target afterwards
    const char* cause; // part of the message when not written
};

const TargetCase kTargets[] = {
    {"no file yet", Planted::Nothing, true, ""},
    {"the user's own file", Planted::OwnFile, true, ""},
    {"a file others may write", Planted::SharedFile, true, ""},
    {"another user's file", Planted::OthersFile, true, ""},
    {"another user's link", Planted::OthersLink, false, "belongs to another user"},
    {"a folder on the way is another user's link", Planted::OthersFolderLink, false,
     "belongs to another user"},
    {"a pipe without a reader", Planted::PipeWithoutReader, false, "no program reads from"},
    {"a folder", Planted::Folder, false, "folder"},
};

// Plants the case in `folder` and gives the path to write.
std::string Plant(FileToolkitTest& t, FileOwners& owners, Planted planted) {
    const std::string victim = t.Path("victim.txt");
    WriteFileBytes(victim, "victim's own\n");
    ::chmod(victim.c_str(), 0600);
    const std::string target = t.Path("target.txt");
    switch (planted) {
    case Planted::Nothing:
        break;
    case Planted::OwnFile:
        WriteFileBytes(target, "old\n");
        break;
    case Planted::SharedFile:
        WriteFileBytes(target, "old\n");
        ::chmod(target.c_str(), 0666);
        break;
    case Planted::OthersFile:
        WriteFileBytes(target, "old\n");
        ::chmod(target.c_str(), 0666);
        owners.Give(target, Owner::Other);
        break;
    case Planted::OthersLink:
        fs::create_symlink(victim, target);
        owners.Give(target, Owner::Other);
        break;
    case Planted::OthersFolderLink:
        fs::create_symlink(t.Path(""), t.Path("curves"));
        owners.Give(t.Path("curves"), Owner::Other);
        return t.Path("curves/victim.txt");
    case Planted::PipeWithoutReader:
        ::mkfifo(target.c_str(), 0600);
        break;
    case Planted::Folder:
        fs::create_directory(target);
        break;
    }
    return target;
}

void ExpectOutcome(const TargetCase& c, const std::string& victim, const std::string& target, bool ok,
                   const std::string& message) {
    EXPECT_EQ(ok, c.written) << message;
    EXPECT_EQ(ReadFileBytes(victim), "victim's own\n"); // never written through
    if (c.written) {
        EXPECT_EQ(ReadFileBytes(target), "new\n");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << "the replacement is the user's alone";
    } else {
        EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
}

TEST_F(FileToolkitTest, WholeFileSaveOfEachKindOfTarget) {
    owners.Install();
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string target = Plant(*this, owners, c.planted);
        const SaveResult saved = SaveFileReplacing(target, "new\n", fileCalls());
        ExpectOutcome(c, Path("victim.txt"), target, saved.ok, saved.error);
    }
}

TEST_F(FileToolkitTest, GrowingFileOfEachKindOfTarget) {
    owners.Install();
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string target = Plant(*this, owners, c.planted);
        GrowingFile file = OpenGrowingFile(target, {.allowPipeOrDevice = true});
        if (file) {
            EXPECT_EQ(ReadFileBytes(target), ""); // emptied at once
            EXPECT_EQ(::write(file.fd, "new\n", 4), 4);
            ::close(file.fd);
        }
        ExpectOutcome(c, Path("victim.txt"), target, bool(file), file.cause);
    }
}

TEST_F(FileToolkitTest, PipeWithAReaderIsWrittenAsItIs) {
    const std::string pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(SaveFileReplacing(pipe, "to the reader\n"));
    char got[32] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 14);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(FileToolkitTest, PrivateFilesGetExactModesWhateverTheUmask) {
    const mode_t saved = ::umask(0);
    const std::string whole = Path("state.ini");
    EXPECT_TRUE(SaveFileReplacing(whole, "x", fileCalls(), {.mode = 0600, .regularOnly = true}));
    GrowingFile growing = OpenGrowingFile(
        Path("recording.txt"), {.existing = GrowingFileOptions::Existing::Exclusive, .mode = 0600});
    ::umask(saved);
    ASSERT_TRUE(growing);
    ::close(growing.fd);
    EXPECT_EQ(fs::status(whole).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(Path("recording.txt")).permissions(), fs::perms(0600));
    // An exclusive growing file never takes a name that is there.
    EXPECT_EQ(
        OpenGrowingFile(Path("recording.txt"), {.existing = GrowingFileOptions::Existing::Exclusive}).error,
        EEXIST);
}

TEST_F(FileToolkitTest, OwnLinksAreFollowedAlsoForFoldersOnTheWay) {
    fs::create_directory(Path("real"));
    fs::create_symlink("real", Path("curves"));
    EXPECT_TRUE(SaveFileReplacing(Path("curves/test-0001.txt"), "curve\n"));
    EXPECT_EQ(ReadFileBytes(Path("real/test-0001.txt")), "curve\n");
    EXPECT_EQ(FollowTrustedLinks(Path("curves/../real/x")).path, Path("real/../real/x"));
}

// --- Races and hard links

// Someone who may rename entries in the folder puts something in the file's place after the
// program looked at it and before it opens it: the open itself is where that is swapped in
// here, at the first open of the file's name, so the race is won every time.
enum class Swap { None, OthersLink, HardLink };
// What the program finds when it looks: its own file in a folder that lets no new file be
// made (so it is written in place), or a pipe that a program reads from.
enum class Found { OwnFileInFolderWithoutCreate, PipeWithReader, HardLinkInFolderWithoutCreate, HardLink };

struct RaceCase {
    const char* name;
    Found found;
    Swap swap;
    const char* cause; // part of the refusal; empty: written (as a new file of the user)
};

const RaceCase kRaces[] = {
    {"own file written in place, another's link swapped in", Found::OwnFileInFolderWithoutCreate,
     Swap::OthersLink, "symbolic link"},
    {"own file written in place, a hard link swapped in", Found::OwnFileInFolderWithoutCreate, Swap::HardLink,
     "more than one name"},
    {"a pipe, another's link swapped in", Found::PipeWithReader, Swap::OthersLink, "symbolic link"},
    {"a pipe, a hard link to a file swapped in", Found::PipeWithReader, Swap::HardLink, "no longer a pipe"},
    {"a hard link where no new file can be made", Found::HardLinkInFolderWithoutCreate, Swap::None,
     "more than one name"},
    {"a hard link where a new file can be made", Found::HardLink, Swap::None, ""},
};

class FileRaceTest : public FileToolkitTest {
public:
    const std::string victim = Path("victim.txt");
    const std::string target = Path("target.txt");
    const std::string victimBytes = "victim's own\n";
    int reader = -1;

    void TearDown() override {
        if (reader >= 0)
            ::close(reader);
    }

    void Found(Found found) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteFileBytes(victim, victimBytes);
        ::chmod(victim.c_str(), 0600);
        if (reader >= 0)
            ::close(reader);
        reader = -1;
        switch (found) {
        case Found::OwnFileInFolderWithoutCreate:
            WriteFileBytes(target, "old\n");
            ::chmod(target.c_str(), 0600);
            break;
        case Found::PipeWithReader:
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
            break;
        case Found::HardLinkInFolderWithoutCreate:
        case Found::HardLink:
            fs::create_hard_link(victim, target);
            break;
        }
    }

    // The file calls of `c`: the swap at the first open of the target's name, and a folder
    // that lets no new file be made where the case says so.
    FileCalls Calls(const RaceCase& c) {
        FileCalls calls = owners.Calls();
        auto swapped = std::make_shared<bool>(false);
        const auto swap = [this, swapped, kind = c.swap] {
            if (*swapped || kind == Swap::None)
                return;
            *swapped = true;
            fs::remove(target);
            if (kind == Swap::OthersLink) {
                fs::create_symlink(victim, target);
                owners.Give(target, Owner::Other);
            } else {
                fs::create_hard_link(victim, target);
            }
        };
        const bool noCreate =
            c.found == Found::OwnFileInFolderWithoutCreate || c.found == Found::HardLinkInFolderWithoutCreate;
        calls.open = [this, swap, noCreate](const char* path, int flags, mode_t mode) {
            if (noCreate && (flags & O_CREAT) != 0) {
                errno = EACCES;
                return -1;
            }
            if (path == target)
                swap();
            return ::open(path, flags, mode);
        };
        calls.openat = [swap, noCreate](int at, const char* name, int flags, mode_t mode) {
            if (noCreate && (flags & O_CREAT) != 0) {
                errno = EACCES;
                return -1;
            }
            if (std::string_view(name) == "target.txt")
                swap();
            return ::openat(at, name, flags, mode);
        };
        return calls;
    }

    void ExpectOutcome(const RaceCase& c, bool ok, const std::string& message) {
        EXPECT_EQ(ReadFileBytes(victim), victimBytes); // never written through
        if (*c.cause == '\0') {
            EXPECT_TRUE(ok) << message;
            EXPECT_EQ(ReadFileBytes(target), "new\n");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        }
    }
};

TEST_F(FileRaceTest, WholeFileSaveNeverWritesWhatWasSwappedIn) {
    for (const RaceCase& c : kRaces) {
        SCOPED_TRACE(c.name);
        Found(c.found);
        const SaveResult saved = SaveFileReplacing(target, "new\n", Calls(c));
        ExpectOutcome(c, saved.ok, saved.error);
    }
}

TEST_F(FileRaceTest, GrowingFileNeverWritesWhatWasSwappedIn) {
    for (const RaceCase& c : kRaces) {
        SCOPED_TRACE(c.name);
        Found(c.found);
        GrowingFile file = OpenGrowingFile(target, {.allowPipeOrDevice = true}, Calls(c));
        if (file) {
            EXPECT_EQ(::write(file.fd, "new\n", 4), 4);
            ::close(file.fd);
        }
        ExpectOutcome(c, bool(file), file.cause);
    }
}

// A file read for the user is judged by what was opened: a link put in its place is not
// read through, whose file ever it names.
TEST_F(FileRaceTest, ReadingNeverFollowsALinkSwappedIn) {
    const RaceCase c{"own file, another's link swapped in", Found::OwnFileInFolderWithoutCreate,
                     Swap::OthersLink, "symbolic link"};
    Found(c.found);
    const RegularFileBytes read = ReadRegularFile(target, 1024, Calls(c));
    EXPECT_EQ(read.status, RegularFileBytes::Status::Failed);
    EXPECT_NE(read.cause.find(c.cause), std::string::npos) << read.cause;
    EXPECT_EQ(read.bytes, "");
}

// --- A folder swapped for a link after the check

// The moment at which the target's folder is swapped for a link to another folder: the
// creation of the new or temporary file, the rename into place, or the write check of the
// user's own file in a folder that lets no new file be made (so it is written in place).
enum class FolderSwapAt { Creation, Rename, WriteCheck };

struct FolderSwapCase {
    const char* name;
    bool fileThere; // the target is replaced; else made
    FolderSwapAt at;
};

const FolderSwapCase kFolderSwaps[] = {
    {"a new file, at its creation", false, FolderSwapAt::Creation},
    {"a file replaced, at the temporary file's creation", true, FolderSwapAt::Creation},
    {"a file replaced, at the rename into place", true, FolderSwapAt::Rename},
    {"own file written in place, after its write check", true, FolderSwapAt::WriteCheck},
};

// What is written lands in the folder that was checked, whatever took its name since; the
// other folder is left as it was.
class FolderSwapTest : public FileToolkitTest {
public:
    const std::string checked = Path("data");
    const std::string moved = Path("data.moved");
    const std::string other = Path("other");
    const std::string target = checked + "/out.txt";

    void SetUp() override {
        fs::create_directories(checked);
        fs::create_directories(other);
        WriteFileBytes(other + "/out.txt", "other's\n");
    }

    void Prepare(const FolderSwapCase& c) {
        fs::remove(checked); // the link of the case before
        fs::remove_all(moved);
        fs::create_directories(checked);
        if (c.fileThere) {
            WriteFileBytes(target, "old\n");
            ::chmod(target.c_str(), 0600);
        }
    }

    // The file calls of `c`: the swap at its moment, exactly once.
    FileCalls Calls(const FolderSwapCase& c) {
        FileCalls calls = owners.Calls();
        auto swapped = std::make_shared<bool>(false);
        const auto swap = [this, swapped] {
            if (*swapped)
                return;
            *swapped = true;
            fs::rename(checked, moved);
            fs::create_directory_symlink(other, checked);
        };
        const FolderSwapAt at = c.at;
        const bool noCreate = at == FolderSwapAt::WriteCheck;
        const auto creating = [swap, at, noCreate](int flags) {
            if (noCreate && (flags & O_CREAT) != 0) {
                errno = EACCES;
                return false;
            }
            if (at == FolderSwapAt::Creation && (flags & O_CREAT) != 0)
                swap();
            return true;
        };
        calls.open = [creating](const char* path, int flags, mode_t mode) {
            return creating(flags) ? ::open(path, flags, mode) : -1;
        };
        calls.openat = [creating](int folder, const char* name, int flags, mode_t mode) {
            return creating(flags) ? ::openat(folder, name, flags, mode) : -1;
        };
        const auto renaming = [swap, at] {
            if (at == FolderSwapAt::Rename)
                swap();
        };
        calls.rename = [renaming](const char* from, const char* to) {
            renaming();
            return ::rename(from, to);
        };
        const auto renameat = calls.renameat;
        calls.renameat = [renaming, renameat](int fromFolder, const char* from, int toFolder, const char* to,
                                              unsigned flags) {
            renaming();
            return renameat(fromFolder, from, toFolder, to, flags);
        };
        calls.access = [swap, at](const char* path, int mode) {
            if (at == FolderSwapAt::WriteCheck)
                swap();
            return ::access(path, mode);
        };
        return calls;
    }

    void ExpectLandedInChecked(bool ok, const std::string& message) {
        EXPECT_TRUE(ok) << message;
        EXPECT_EQ(ReadFileBytes(moved + "/out.txt"), "new\n");
        EXPECT_EQ(ReadFileBytes(other + "/out.txt"), "other's\n");
        EXPECT_EQ(Names(other), std::vector<std::string>{"out.txt"}); // no temporary file either
        EXPECT_EQ(Names(moved), std::vector<std::string>{"out.txt"});
    }

    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(FolderSwapTest, WholeFileSaveLandsInTheCheckedFolder) {
    for (const FolderSwapCase& c : kFolderSwaps) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        const SaveResult saved = SaveFileReplacing(target, "new\n", Calls(c));
        ExpectLandedInChecked(saved.ok, saved.error);
    }
}

TEST_F(FolderSwapTest, GrowingFileLandsInTheCheckedFolder) {
    for (const FolderSwapCase& c : kFolderSwaps) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        GrowingFile file = OpenGrowingFile(target, {}, Calls(c));
        if (file) {
            EXPECT_EQ(::write(file.fd, "new\n", 4), 4);
            ::close(file.fd);
        }
        ExpectLandedInChecked(bool(file), file.cause);
    }
}

// --- Lines

struct LineCase {
    const char* name;
    std::string bytes;
    LineLimits limits;
    std::vector<std::string> lines;
    LineReading::Stop stop;
};

TEST_F(FileToolkitTest, LinesAreReadWithinTheirBounds) {
    const std::string longLine(5000, 'x');
    const LineCase cases[] = {
        {"complete lines, CR LF", "a\r\nb\n", {}, {"a", "b"}, LineReading::Stop::End},
        {"a torn last line is not handed over", "a\nb", {}, {"a"}, LineReading::Stop::End},
        {"a line of the bound",
         longLine + "\r\n",
         {.maxLineBytes = 5000},
         {longLine},
         LineReading::Stop::End},
        {"a line over the bound",
         "a\n" + longLine + "\n",
         {.maxLineBytes = 4999},
         {"a"},
         LineReading::Stop::TooLong},
        {"a line over the bound without a line end",
         longLine + longLine,
         {.maxLineBytes = 4999},
         {},
         LineReading::Stop::TooLong},
        {"nothing beyond the total bound",
         "a\nb\nc\n",
         {.maxTotalBytes = 4},
         {"a", "b"},
         LineReading::Stop::End},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(Path("lines"), c.bytes);
        const int fd = ::open(Path("lines").c_str(), O_RDONLY);
        std::vector<std::string> lines;
        const LineReading read = ReadLinesAt(fd, 0, c.limits, [&](std::string_view line, std::uint64_t) {
            lines.emplace_back(line);
            return true;
        });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(read.stop, c.stop);
        EXPECT_EQ(CountLinesAt(fd, 0, c.limits.maxTotalBytes).lines >=
                      static_cast<std::int64_t>(c.lines.size()),
                  true);
        ::close(fd);
    }
}

TEST_F(FileToolkitTest, SparseGiantFileCostsOnlyItsBound) {
    const int fd = ::open(Path("sparse").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, off_t{20} << 30), 0); // 20 GB of holes, no line end
    const LineReading read = ReadLinesAt(fd, 0, {.maxLineBytes = 1024, .maxTotalBytes = 1 << 20},
                                         [](std::string_view, std::uint64_t) { return true; });
    EXPECT_EQ(read.stop, LineReading::Stop::TooLong);
    EXPECT_EQ(CountLinesAt(fd, 0, 1 << 20).lines, 0);
    ::close(fd);
}

// --- Leftovers

TEST_F(FileToolkitTest, LeftoversOfKilledSavesAreRemovedOnceOld) {
    const HeldFolder held = HeldFolder::OfFile(Path("data.txt"));
    const TemporaryFile old = CreateTemporaryFile(held, "data.txt", 0600);
    const TemporaryFile fresh = CreateTemporaryFile(held, "data.txt", 0600);
    ::close(old.fd);
    ::close(fresh.fd);
    WriteFileBytes(Path(".data.txt.tmp"), "not of our pattern");
    WriteFileBytes(Path("data.txt"), "the file itself");
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& path : {Path(old.name), Path(".data.txt.tmp"), Path("data.txt")})
        fs::last_write_time(path, hourAgo);
    EXPECT_TRUE(IsTemporaryFileName(old.name));
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(folder), 1);
    EXPECT_FALSE(fs::exists(Path(old.name)));
    EXPECT_TRUE(fs::exists(Path(fresh.name))); // a save under way elsewhere keeps its file
    EXPECT_TRUE(fs::exists(Path(".data.txt.tmp")));
    EXPECT_TRUE(fs::exists(Path("data.txt")));
}

} // namespace
} // namespace kantrel
