// The held folder on Linux: a descriptor, and the *at calls on the names in it. The Windows
// build takes held_folder_win.cpp.
#include "core/held_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <utility>

#include "core/file_paths.h"
#include "core/trusted_links.h"

namespace kantrel {

namespace {

// Opens the folder for reading, so that it can be flushed; one that the user may enter but
// not read (mode 0300) is held for its names alone (O_PATH).
int OpenFolder(const std::string& path, bool& readable, const FileCalls& calls) {
    readable = true;
    const int fd = OpenWithoutFollowing(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, calls);
    if (fd >= 0 || errno != EACCES)
        return fd;
    readable = false;
    return OpenWithoutFollowing(path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, calls);
}

} // namespace

HeldFolder HeldFolder::OfFile(const std::string& path, const FileCalls& calls) {
    const std::string folder = FolderOf(path);
    bool readable = false;
    const int fd = OpenFolder(folder, readable, calls);
    if (fd < 0)
        return HeldFolder(-1, false, folder, calls, errno);
    struct stat info {};
    if (calls.fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? errno : ENOTDIR;
        calls.close(fd);
        return HeldFolder(-1, false, folder, calls, error);
    }
    return HeldFolder(fd, readable, folder, calls, 0);
}

int HeldFolder::OpenAt(std::string_view name, int flags, mode_t mode) const {
    return calls_->openat(fd_, std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int HeldFolder::Look(std::string_view name, struct stat& info, int flags) const {
    return calls_->fstatat(fd_, std::string(name).c_str(), &info, flags) == 0 ? 0 : errno;
}

int HeldFolder::RenameAt(std::string_view from, std::string_view to) const {
    return calls_->renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str(), 0) == 0 ? 0 : errno;
}

int HeldFolder::UnlinkAt(std::string_view name) const {
    return calls_->unlinkat(fd_, std::string(name).c_str(), 0) == 0 ? 0 : errno;
}

int HeldFolder::Sync() const {
    if (!readable_)
        return EACCES;
    // A file system that cannot flush a folder (EINVAL) has nothing more to do.
    return calls_->fdatasync(fd_) == 0 || errno == EINVAL ? 0 : errno;
}

} // namespace kantrel
