#pragma once

// The POSIX names the core's file code uses, given their Windows meaning (Windows build
// only: every file of the program and its tests is compiled with it included first). The calls themselves go through the file calls
// (file_calls_win.cpp), which take UTF-8 paths and speak UTF-16 to the system; what is
// here is the small rest: types, flags and a few calls on descriptors that the C runtime
// lacks.
//
// Windows keeps no owner and group in a file's mode: its rights are access control lists.
// The file calls report every file as the user's own, with the user's bits only (0600 or
// 0400, 0700 for a folder), so that the rules "the user's own and only theirs to change"
// hold for what the user can reach; the checks that protect against other users'
// files (file_owner_check_win.cpp, trusted_links_win.cpp) refuse symbolic links and
// junctions instead, since it is through them that another user could choose our file.

#ifndef _WIN32
#error "posix_on_windows.h is for the Windows build"
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using uid_t = int;
using gid_t = int;

// Flags of the file calls' open that the C runtime does not have: understood by
// file_calls_win.cpp. O_NOFOLLOW refuses a symbolic link or junction as the last part;
// O_DIRECTORY opens a folder; O_CLOEXEC and O_NONBLOCK have nothing to do (Windows
// handles are not inherited unless asked, and opening a file never waits).
#define O_NOFOLLOW 0x100000
#define O_DIRECTORY 0x200000
#define O_CLOEXEC 0x400000
#define O_NONBLOCK 0x800000
#define O_NOCTTY 0
#define O_SYNC 0

// A symbolic link or junction, as the file calls' lstat reports it.
#define S_IFLNK 0xA000
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISSOCK(m) false
#define S_ISUID 0
#define S_ISGID 0
#define S_ISVTX 0

// Windows raises no SIGHUP; it is named so that the exit codes keep one table. A closed
// console arrives as SIGTERM (record/stop_signal_win.cpp).
#define SIGHUP 1

#define F_GETFL 3
#define F_SETFL 4

namespace kantrel::windows {
// The user running the program, as the file calls report owners (see above): 0, which is
// also what the C runtime's fstat reports for every file.
inline constexpr uid_t kFileOwner = 0;
} // namespace kantrel::windows

inline uid_t geteuid() { return kantrel::windows::kFileOwner; }
inline uid_t getuid() { return kantrel::windows::kFileOwner; }

// Descriptor flags: nothing to change on Windows (no O_NONBLOCK for files; appending is
// chosen when the file is opened).
inline int fcntl(int, int, int = 0) { return 0; }

// Positional reads and flushing on a C runtime descriptor (file_calls_win.cpp).
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
int fsync(int fd);
int fdatasync(int fd);

// The file calls' lstat (file_calls_win.cpp), for the code that asks the system directly.
int lstat(const char* path, struct stat* info);

// The recording's no-replace rename: MoveFileExW without MOVEFILE_REPLACE_EXISTING fails on
// a taken name, as renameat2(RENAME_NOREPLACE) does. Hard links are never needed then.
#define AT_FDCWD (-100)
#define RENAME_NOREPLACE 1
#define AT_SYMLINK_NOFOLLOW 0x100
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
inline int link(const char*, const char*) {
    errno = ENOSYS;
    return -1;
}
// Modes are access control lists on Windows: nothing to change (see above).
inline int fchmodat(int, const char*, mode_t, int) { return 0; }

// The environment: the C runtime's, which getenv reads.
inline int setenv(const char* name, const char* value, int replace) {
    if (!replace && std::getenv(name) != nullptr)
        return 0;
    return ::_putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) {
    return ::_putenv_s(name, "") == 0 ? 0 : -1;
}

inline std::tm* localtime_r(const std::time_t* seconds, std::tm* local) {
    return ::localtime_s(local, seconds) == 0 ? local : nullptr;
}
inline std::time_t timegm(std::tm* utc) { return ::_mkgmtime(utc); }

// Folder listings with UTF-8 names: the C runtime's opendir gives names in the ANSI code
// page, which cannot hold every name. These take their place in the core's code.
struct kantrel_dirent {
    char d_name[1024];
};
struct kantrel_DIR;
kantrel_DIR* kantrel_opendir(const char* folder);
kantrel_dirent* kantrel_readdir(kantrel_DIR* dir);
int kantrel_closedir(kantrel_DIR* dir);
#define dirent kantrel_dirent
#define DIR kantrel_DIR
#define opendir kantrel_opendir
#define readdir kantrel_readdir
#define closedir kantrel_closedir
