/*
 * Plants hostile file-system objects at a path for table tests of how the program treats an
 * unexpected target, and checks what the program left there afterwards. Plant() first clears the
 * path and writes a private victim file, then builds the chosen kind beside or pointing at it.
 * PlantedName() gives each kind a readable trace label. NeedsRoot() marks the kinds whose
 * ownership change fails without privilege. ExpectUsersOwnFile() is the check run after the
 * program has written over the plant.
 */
#include "support/planted_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_environment.h"

namespace kantrel::test {
namespace fs = std::filesystem;

uid_t OtherUserId() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

const char* PlantedName(Planted kind) {
    switch (kind) {
    case Planted::OthersLink:
        return "another user's link";
    case Planted::PipeWithoutReader:
        return "a pipe without a reader";
    case Planted::DevZero:
        return "/dev/zero";
    case Planted::SparseGiant:
        return "a 2 GB sparse file";
    case Planted::Folder:
        return "a folder";
    case Planted::OthersFile:
        return "another user's file";
    case Planted::SharedFile:
        return "a file others may write";
    case Planted::HardLink:
        return "a hard link to the user's private file";
    }
    // Reached only for a value outside the enumeration, since every listed kind returns inside the
    // switch.
    return "";
}

bool NeedsRoot(Planted kind) {
    // Only these two kinds hand a file or link to another owner, and chown or lchown to another
    // user needs privilege.
    return kind == Planted::OthersLink || kind == Planted::OthersFile;
}

std::string Plant(Planted kind, const std::string& path, const std::string& victim,
                  const std::string& victimBytes) {
    // Clears anything a previous case left at the path, even a whole folder, so each kind starts
    // from nothing.
    fs::remove_all(path);
    // The victim is written for every kind and made owner-only, so a test can check afterwards
    // that its bytes and mode stayed untouched.
    WriteFileBytes(victim, victimBytes);
    ::chmod(victim.c_str(), 0600);
    switch (kind) {
    case Planted::OthersLink:
        // An absolute target lets the link resolve no matter what the working directory is when
        // the program follows it.
        fs::create_symlink(fs::absolute(victim), path);
        // lchown changes the owner of the link itself, not of the victim it points to.
        EXPECT_EQ(::lchown(path.c_str(), OtherUserId(), static_cast<gid_t>(-1)), 0);
        break;
    case Planted::PipeWithoutReader:
        // With no process reading the FIFO, a blocking open for writing waits indefinitely, which
        // is the case under test.
        EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
        break;
    case Planted::DevZero:
        // Nothing is made at `path`; the caller is handed the device path instead, though the
        // victim has still been written.
        return "/dev/zero";
    case Planted::SparseGiant:
        WriteFileBytes(path, "");
        // 2 << 30 is 2147483648 bytes; resizing an empty file only sets its length, so the file
        // can be sparse.
        fs::resize_file(path, std::uintmax_t{2} << 30);
        break;
    case Planted::Folder:
        fs::create_directory(path);
        break;
    case Planted::OthersFile:
    case Planted::SharedFile:
        // Both kinds get a writable-by-all file; only OthersFile then also changes owner.
        WriteFileBytes(path, "planted\n");
        ::chmod(path.c_str(), 0666);
        if (kind == Planted::OthersFile)
            EXPECT_EQ(::chown(path.c_str(), OtherUserId(), static_cast<gid_t>(-1)), 0);
        break;
    case Planted::HardLink:
        // A hard link shares the victim's inode, so writing through `path` in place would change
        // the victim's bytes.
        fs::create_hard_link(victim, path);
        break;
    }
    return path;
}

void ExpectUsersOwnFile(const std::string& path) {
    struct stat info {};
    // lstat rather than stat, so a symlink left at the path is seen as a link and fails the
    // regular-file check below.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Neither the group nor others may hold write permission.
    EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u);
}

} // namespace kantrel::test
