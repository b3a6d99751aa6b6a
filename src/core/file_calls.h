#pragma once

// The system calls through which the program writes its files: the data file, the
// settings and language files, the flight recorder's recordings, and any file written
// later the same way. Paths are UTF-8 on every system (on Windows the calls speak UTF-16
// to the system, file_calls_win.cpp). Tests replace
// them to make a call fail part-way (a full disk), to answer a permission check as it
// would for a user without the rights that root has, or to end the process right after
// any one call. Every function returns and sets errno as the system call does.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace kantrel {

// The renameat call's flag that keeps a name that is taken (RENAME_NOREPLACE).
inline constexpr unsigned kRenameNoReplace = 1;

struct FileCalls {
    std::function<int(const char* path, int flags, mode_t mode)> open;
    // `name` in the folder open as `folder` (AT_FDCWD: the working directory). Windows has
    // no folder descriptors: its open with O_NOFOLLOW does that job (trusted_links_win.cpp),
    // and this call fails with ENOSYS there.
    std::function<int(int folder, const char* name, int flags, mode_t mode)> openat;
    // What an open descriptor is: the judge of a file once it is open, never its name again.
    std::function<int(int fd, struct stat* info)> fstat;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> fdatasync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* path)> unlink;
    std::function<int(const char* path, struct stat* info)> stat;
    // The link itself, not what it names: who owns a symbolic link decides whether it is followed.
    std::function<int(const char* path, struct stat* info)> lstat;
    std::function<int(const char* path, int mode)> access;
    std::function<int(int fd, uid_t owner, gid_t group)> fchown;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int fd, off_t length)> ftruncate;
    // Reserves the room for `length` bytes from `offset` (posix_fallocate, with errno).
    std::function<int(int fd, off_t offset, off_t length)> allocate;
    std::function<int(const char* path, mode_t mode)> mkdir;
    // The calls on a name in a folder open as `folder` (held_folder.h and the
    // recordings folder go through them). Windows has no folder descriptors: there they fail
    // with ENOSYS, and what uses them goes by the folder's path instead.
    // flags: AT_SYMLINK_NOFOLLOW.
    std::function<int(int folder, const char* name, struct stat* info, int flags)> fstatat;
    // flags: AT_REMOVEDIR.
    std::function<int(int folder, const char* name, int flags)> unlinkat;
    // flags: kRenameNoReplace, which fails with EEXIST on a name that is taken.
    std::function<int(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)>
        renameat;
    std::function<int(int folder, const char* name, mode_t mode)> mkdirat;
    // The names in the folder (without "." and ".."), in the order the system gives them.
    std::function<int(int folder, std::vector<std::string>* names)> listFolder;
    // An advisory lock on the whole file (flock; on Windows a lock of its first byte).
    std::function<int(int fd, int operation)> flock;

    static FileCalls System();
};

// The calls in use: the system's unless a test installed others.
const FileCalls& fileCalls();
// Installs other calls for the whole process; null restores the system's.
void SetFileCalls(const FileCalls* calls);

// How long a write waits for a non-blocking pipe or device to take more bytes before it
// fails with ETIMEDOUT.
inline constexpr int kWriteStallLimitMs = 5000;

// Writes what the descriptor takes, also when the system takes it in parts: the bytes
// written, and 0 or the errno that stopped the writing (EAGAIN: a descriptor without
// waiting takes no more now; ENOSPC for a write that takes nothing).
struct WrittenBytes {
    std::size_t count = 0;
    int error = 0;
};
WrittenBytes WriteWhatFits(int fd, std::string_view bytes, const FileCalls& calls);

// Writes all bytes, also when the system takes them in parts: 0, or the errno of the
// failure (ENOSPC for a write that takes nothing). On a descriptor without waiting
// (O_NONBLOCK) it waits at most kWriteStallLimitMs at a time for room.
int WriteAllBytes(int fd, std::string_view bytes, const FileCalls& calls);

} // namespace kantrel
