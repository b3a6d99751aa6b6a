// Every file the program writes (the data file, the settings file, the language file) is
// written through one safe replacement: links, permissions, owners, other programs'
// files, and faults on the way all behave alike for the three.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/replace_file.h"
#include "support/file_writers.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;
using test::FileWriter;
using test::InstalledFileCalls;
using test::ReadFileBytes;
using test::WriteFileBytes;
using test::WrittenFile;

class FileWritersTest : public testing::TestWithParam<WrittenFile> {
protected:
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(writer.folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string FileName() const { return fs::path(writer.path()).filename().string(); }
    static void ExpectMentions(const std::string& message, const std::string& what) {
        EXPECT_NE(message.find(what), std::string::npos) << message;
    }
    // The operator was told which file and why, and the old file is there as it was,
    // with nothing left beside it.
    void ExpectOldFileAndMessage(const std::string& message, const std::string& cause) const {
        ExpectMentions(message, writer.path());
        ExpectMentions(message, cause);
        EXPECT_EQ(ReadFileBytes(writer.path()), writer.oldBytes());
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{FileName()});
    }

    FileWriter writer{GetParam(), test::TestFolder()};
};

INSTANTIATE_TEST_SUITE_P(Files, FileWritersTest,
                         testing::Values(WrittenFile::DataFile, WrittenFile::Settings, WrittenFile::Language),
                         [](const auto& info) { return test::NameOf(info.param); });

TEST_P(FileWritersTest, ReplacesTheFileAndLeavesNothingBesideIt) {
    writer.PutOldFile();
    EXPECT_EQ(writer.Write(), "");
    EXPECT_EQ(ReadFileBytes(writer.path()), writer.newBytes());
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{FileName()});
}

// Another program's file at the name a temporary file once had is none of our business.
TEST_P(FileWritersTest, FilesOfOtherProgramsBesideItAreLeftAlone) {
    const std::string other = writer.folder() + "/other.txt";
    const std::string oldTemporary = writer.path() + ".tmp";
    struct Case {
        const char* name;
        bool link;
    } cases[] = {{"a link to another file", true}, {"a file another program writes", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        writer.PutOldFile();
        WriteFileBytes(other, "another file");
        fs::remove(oldTemporary);
        if (k.link)
            fs::create_symlink(other, oldTemporary);
        else
            WriteFileBytes(oldTemporary, "being written");
        EXPECT_EQ(writer.Write(), "");
        EXPECT_EQ(ReadFileBytes(writer.path()), writer.newBytes());
        EXPECT_EQ(ReadFileBytes(other), "another file");
        EXPECT_EQ(fs::is_symlink(oldTemporary), k.link);
        if (!k.link) {
            EXPECT_EQ(ReadFileBytes(oldTemporary), "being written");
        }
    }
}

TEST_P(FileWritersTest, LinksAreWrittenThroughToTheirFile) {
    const std::string real = writer.folder() + "/real/file";
    const std::string middle = writer.folder() + "/middle";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, what it points to
        bool targetExists;
    } cases[] = {
        {"absolute link", {{writer.path(), real}}, true},
        {"relative link", {{writer.path(), "real/file"}}, true},
        {"link to a link", {{writer.path(), middle}, {middle, real}}, true},
        {"link to a file not yet there", {{writer.path(), real}}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(writer.path());
        fs::remove(middle);
        fs::remove_all(writer.folder() + "/real");
        fs::create_directories(writer.folder() + "/real");
        if (k.targetExists)
            WriteFileBytes(real, writer.oldBytes());
        for (const auto& [link, target] : k.links)
            fs::create_symlink(target, link);
        EXPECT_EQ(writer.Write(), "");
        EXPECT_TRUE(fs::is_symlink(writer.path()));
        EXPECT_EQ(ReadFileBytes(real), k.targetExists ? writer.newBytes() : writer.createdBytes());
    }
}

// A link that another user put at the file's name (a shared folder) is not followed:
// the file it names stays as it is, and the operator is told. Links of our own and of
// root are followed. The owner of a link is faked, so that this runs for any user.
TEST_P(FileWritersTest, LinksOfAnotherUserAreNotFollowed) {
    const std::string victim = writer.folder() + "/victim/.bashrc";
    const std::string middle = writer.folder() + "/middle";
    const uid_t another = ::geteuid() + 1;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, what it points to
        std::string ownedByAnother;                              // the link of another user
        bool followed;
    } cases[] = {
        {"a link of another user", {{writer.path(), victim}}, writer.path(), false},
        {"our link to a link of another user", {{writer.path(), middle}, {middle, victim}}, middle, false},
        {"a link of root", {{writer.path(), victim}}, "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(writer.path());
        fs::remove(middle);
        fs::remove_all(writer.folder() + "/victim");
        fs::create_directories(writer.folder() + "/victim");
        WriteFileBytes(victim, writer.oldBytes());
        for (const auto& [link, target] : k.links)
            fs::create_symlink(target, link);
        FileCalls calls = FileCalls::System();
        calls.lstat = [&k, another](const char* path, struct stat* info) {
            const int result = ::lstat(path, info);
            if (result == 0 && S_ISLNK(info->st_mode))
                info->st_uid = path == k.ownedByAnother ? another : 0;
            return result;
        };
        InstalledFileCalls installed(std::move(calls));
        const std::string message = writer.Write();
        if (k.followed) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(ReadFileBytes(victim), writer.newBytes());
            continue;
        }
        // The language file's refusal is told once per file, not at every caption.
        if (GetParam() != WrittenFile::Language)
            ExpectMentions(message, "symbolic link");
        EXPECT_EQ(ReadFileBytes(victim), writer.oldBytes());
        EXPECT_TRUE(fs::is_symlink(writer.path()));
    }
}

// The user's own file keeps its permissions; one its group or others may write is replaced
// by the user's alone, with the mode the umask gives. The settings are always the user's alone.
TEST_P(FileWritersTest, PermissionsAreKeptUnlessOthersMayWrite) {
    const mode_t umask = ::umask(022);
    ::umask(umask);
    const bool settings = GetParam() != WrittenFile::DataFile;
    const struct {
        mode_t old;
        mode_t expected;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0604, 0604}, {0660, 0666 & ~umask}, {0666, 0666 & ~umask}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        writer.PutOldFile();
        ASSERT_EQ(chmod(writer.path().c_str(), c.old), 0);
        const bool shared = (c.old & (S_IWGRP | S_IWOTH)) != 0;
        const std::string message = writer.Write();
        struct stat info {};
        ASSERT_EQ(stat(writer.path().c_str(), &info), 0);
        if (settings && shared) {
            // Settings others may change are not obeyed, and not written either (the language
            // file's refusal is told once per file).
            if (GetParam() == WrittenFile::Settings)
                EXPECT_NE(message, "");
            EXPECT_EQ(ReadFileBytes(writer.path()), writer.oldBytes());
            continue;
        }
        EXPECT_EQ(message, "");
        EXPECT_EQ(info.st_mode & 07777, settings ? 0600u : c.expected);
    }
}

// Another user's data file is not written for them: the user's own file takes its place.
TEST_P(FileWritersTest, AnotherUsersFileIsReplacedByTheUsersOwn) {
    const bool root = geteuid() == 0;
    writer.PutOldFile();
    std::vector<std::pair<uid_t, gid_t>> owners;
    InstalledFileCalls installed(FileCalls::System());
    installed.calls().fchown = [&](int fd, uid_t owner, gid_t group) {
        owners.emplace_back(owner, group);
        return root ? ::fchown(fd, owner, group) : 0;
    };
    if (root) {
        ASSERT_EQ(chown(writer.path().c_str(), 4242, 4343), 0);
    } else {
        installed.calls().stat = [path = writer.path()](const char* name, struct stat* info) {
            const int result = ::stat(name, info);
            if (result == 0 && name == path) {
                info->st_uid = 4242;
                info->st_gid = 4343;
            }
            return result;
        };
    }
    const std::string message = writer.Write();
    EXPECT_TRUE(owners.empty());
    if (GetParam() != WrittenFile::DataFile) {
        // Settings of another user are not the user's settings: neither obeyed nor written.
        ExpectMentions(message, "not to you or root");
        EXPECT_EQ(ReadFileBytes(writer.path()), writer.oldBytes());
        return;
    }
    EXPECT_EQ(message, "");
    EXPECT_EQ(ReadFileBytes(writer.path()), writer.newBytes());
    struct stat info {};
    ASSERT_EQ(stat(writer.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_P(FileWritersTest, FileTheUserMayNotWriteIsNotReplaced) {
    writer.PutOldFile();
    ASSERT_EQ(chmod(writer.path().c_str(), 0444), 0);
    // Root may write any file: the check answers as it does for every other user.
    InstalledFileCalls installed(FileCalls::System());
    installed.calls().access = [](const char* name, int mode) {
        struct stat info {};
        if ((mode & W_OK) != 0 && ::stat(name, &info) == 0 && (info.st_mode & 0222) == 0) {
            errno = EACCES;
            return -1;
        }
        return ::access(name, mode);
    };
    ExpectOldFileAndMessage(writer.Write(), "Permission denied");
}

// The new bytes are on the disk before the rename, and the rename is on the disk before
// the save reports success.
TEST_P(FileWritersTest, FileAndFolderAreFlushed) {
    writer.PutOldFile();
    std::vector<std::string> calls;
    InstalledFileCalls installed(
        test::CallsWithHook([&](std::string_view call) { calls.emplace_back(call); }));
    EXPECT_EQ(writer.Write(), "");
    const auto rename = std::find_if(calls.begin(), calls.end(),
                                     [](const std::string& c) { return c == "rename" || c == "renameat"; });
    ASSERT_NE(rename, calls.end());
    EXPECT_NE(std::find(calls.begin(), rename, "fsync"), rename);
    // The folder: its entries are data enough, fdatasync does.
    EXPECT_NE(std::find_if(rename, calls.end(), [](const std::string& c) { return c == "fsync" || c == "fdatasync"; }),
              calls.end());
}

// --- Faults on the way: the old file stays, the operator is told, the program goes on.

FileCalls WriteStopsHalfWay(int error) {
    FileCalls calls = FileCalls::System();
    calls.write = [error, writes = 0](int fd, const void* data, std::size_t size) mutable -> ssize_t {
        if (writes++ > 0 || size < 2) {
            errno = error;
            return -1;
        }
        return ::write(fd, data, size / 2);
    };
    return calls;
}

FileCalls Failing(std::function<void(FileCalls&)> change) {
    FileCalls calls = FileCalls::System();
    change(calls);
    return calls;
}

// A folder in which no file can be created; its files can still be written.
FileCalls FolderWithoutCreate(FileCalls calls) {
    calls.open = [](const char* name, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0) {
            errno = EACCES;
            return -1;
        }
        return ::open(name, flags, mode);
    };
    calls.openat = [](int folder, const char* name, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0) {
            errno = EACCES;
            return -1;
        }
        return ::openat(folder, name, flags, mode);
    };
    return calls;
}

TEST_P(FileWritersTest, FaultsLeaveTheOldFileAndSaySo) {
    struct Case {
        const char* name;
        FileCalls calls;
        const char* cause;
    } cases[] = {
        {"disk full half-way", WriteStopsHalfWay(ENOSPC), "No space left on device"},
        {"write error half-way", WriteStopsHalfWay(EIO), "Input/output error"},
        {"read-only file system", Failing([](FileCalls& c) {
             c.open = [](const char* name, int flags, mode_t mode) {
                 if ((flags & (O_WRONLY | O_RDWR)) != 0) {
                     errno = EROFS;
                     return -1;
                 }
                 return ::open(name, flags, mode);
             };
             c.openat = [](int folder, const char* name, int flags, mode_t mode) {
                 if ((flags & (O_WRONLY | O_RDWR)) != 0) {
                     errno = EROFS;
                     return -1;
                 }
                 return ::openat(folder, name, flags, mode);
             };
         }),
         "Read-only file system"},
        {"flush fails", Failing([](FileCalls& c) {
             c.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         }),
         "Input/output error"},
        {"rename fails", Failing([](FileCalls& c) {
             c.rename = [](const char*, const char*) {
                 errno = EBUSY;
                 return -1;
             };
             c.renameat = [](int, const char*, int, const char*, unsigned) {
                 errno = EBUSY;
                 return -1;
             };
         }),
         "Device or resource busy"},
        {"folder without create, disk full", Failing([](FileCalls& c) {
             c = FolderWithoutCreate(c);
             c.allocate = [](int, off_t, off_t) {
                 errno = ENOSPC;
                 return -1;
             };
         }),
         "No space left on device"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        writer.PutOldFile();
        std::string message;
        {
            InstalledFileCalls installed(k.calls);
            message = writer.Write();
        }
        ExpectOldFileAndMessage(message, k.cause);
        // Once the fault is gone, the next write works.
        EXPECT_EQ(writer.Write(), "");
        EXPECT_EQ(ReadFileBytes(writer.path()), writer.newBytes());
    }
}

TEST_P(FileWritersTest, FileSizeLimitLeavesTheOldFile) {
    IgnoreFileSizeLimitSignal();
    writer.PutOldFile();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = writer.Write();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ExpectOldFileAndMessage(message, "File too large");
}

// A folder that lets nothing be created (for example one of another user's, where the
// file was made writable for us): the file is written in place.
TEST_P(FileWritersTest, FolderWithoutCreateWritesTheFileInPlace) {
    writer.PutOldFile();
    struct stat before {};
    ASSERT_EQ(stat(writer.path().c_str(), &before), 0);
    {
        InstalledFileCalls installed(FolderWithoutCreate(FileCalls::System()));
        EXPECT_EQ(writer.Write(), "");
    }
    EXPECT_EQ(ReadFileBytes(writer.path()), writer.newBytes());
    struct stat after {};
    ASSERT_EQ(stat(writer.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Without a file there, nothing can be written.
    fs::remove(writer.path());
    InstalledFileCalls installed(FolderWithoutCreate(FileCalls::System()));
    const std::string message = writer.Write();
    ExpectMentions(message, writer.path());
    ExpectMentions(message, "Permission denied");
    EXPECT_TRUE(FolderEntries().empty());
}

} // namespace
} // namespace kantrel
