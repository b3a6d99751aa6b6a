/*
 * Builds the POSIX FileCalls table. Most members are lambdas that pass the system call's return
 * value and errno straight through. allocate moves posix_fallocate's returned error into errno.
 * renameat goes through RenameAt, which adds a link-based no-replace fallback. listFolder reads
 * names through a descriptor of its own.
 */
#include "core/file_calls.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

namespace kantrel {
namespace {

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    // Any nonzero flags value is taken as no-replace; zero is a plain renameat that replaces a
    // taken name.
    if (flags == 0)
        return ::renameat(fromFolder, from, toFolder, to);
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the kernel or file system lacks RENAME_NOREPLACE; any other errno,
    // EEXIST included, is the answer.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the no-replace rename: a link fails as well on a taken name.
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0)
        return -1;
    ::unlinkat(fromFolder, from, 0);
    // Succeeds once the link exists, whatever the unlink of the old name returns.
    return 0;
}

int ListFolder(int folder, std::vector<std::string>* names) {
    // The listing reads from a descriptor of its own: the folder's stays where it is.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR* dir = ::fdopendir(fd);
    // Only a successful fdopendir takes over the descriptor, so on failure it is closed here, with
    // errno kept across the close.
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // readdir returns null both at the end and on an error, so errno is cleared first and read
    // afterwards to tell the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names->emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0 ? 0 : -1;
}

} // namespace

FileCalls FileCalls::System() {
    FileCalls calls;
    calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    calls.openat = [](int folder, const char* name, int flags, mode_t mode) {
        return ::openat(folder, name, flags, mode);
    };
    calls.fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
    calls.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
    calls.fsync = [](int fd) { return ::fsync(fd); };
    calls.fdatasync = [](int fd) { return ::fdatasync(fd); };
    calls.close = [](int fd) { return ::close(fd); };
    calls.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    calls.unlink = [](const char* path) { return ::unlink(path); };
    calls.stat = [](const char* path, struct stat* info) { return ::stat(path, info); };
    calls.lstat = [](const char* path, struct stat* info) { return ::lstat(path, info); };
    calls.access = [](const char* path, int mode) { return ::access(path, mode); };
    calls.fchown = [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); };
    calls.fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); };
    calls.ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); };
    // posix_fallocate returns its error instead of setting errno, so the error is stored in errno
    // to match the other calls.
    calls.allocate = [](int fd, off_t offset, off_t length) {
        const int error = ::posix_fallocate(fd, offset, length);
        if (error == 0)
            return 0;
        errno = error;
        return -1;
    };
    calls.mkdir = [](const char* path, mode_t mode) { return ::mkdir(path, mode); };
    calls.fstatat = [](int folder, const char* name, struct stat* info, int flags) {
        return ::fstatat(folder, name, info, flags);
    };
    calls.unlinkat = [](int folder, const char* name, int flags) { return ::unlinkat(folder, name, flags); };
    calls.renameat = RenameAt;
    calls.mkdirat = [](int folder, const char* name, mode_t mode) { return ::mkdirat(folder, name, mode); };
    calls.listFolder = ListFolder;
    calls.flock = [](int fd, int operation) { return ::flock(fd, operation); };
    return calls;
}

} // namespace kantrel
