// The recordings folder on Linux: $XDG_DATA_HOME (or $HOME/.local/share), held open by a
// descriptor, its files reached by the *at calls. The Windows build takes
// recordings_folder_win.cpp.
#include "recording/recordings_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "core/file_paths.h"
#include "core/trusted_links.h"

namespace kantrel {

namespace {

std::optional<std::string> AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A relative path would depend on the working directory: the XDG rules ignore it.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

// The folder is the user's alone: one that another user owns is refused, one that others
// may enter is narrowed, so that nobody else can read a recording or plant one for this
// program to offer or publish.
int MakePrivate(int fd, const FileCalls& calls) {
    struct stat info {};
    if (calls.fstat(fd, &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (info.st_uid != ::geteuid())
        return EPERM;
    if ((info.st_mode & 07777) != 0700 && calls.fchmod(fd, 0700) != 0)
        return errno;
    return 0;
}

} // namespace

std::optional<std::string> RecordingsFolderPath() {
    std::optional<std::string> dataHome = AbsoluteEnvironmentPath("XDG_DATA_HOME");
    if (!dataHome) {
        const std::optional<std::string> home = AbsoluteEnvironmentPath("HOME");
        if (!home)
            return std::nullopt;
        dataHome = *home + "/.local/share";
    }
    return *dataHome + "/kantrel731/recordings";
}

RecordingsFolder::Opened RecordingsFolder::Open(const std::string& path, Missing missing,
                                                const FileCalls& calls) {
    Opened opened;
    if (missing == Missing::Make)
        if ((opened.error = MakeFolderChain(path, 0700, calls)) != 0)
            return opened;
    const LinkTarget link = FollowTrustedLinks(path, calls);
    if (link.error != 0) {
        opened.error = link.error;
        return opened;
    }
    const int fd = OpenWithoutFollowing(link.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, calls);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    if ((opened.error = MakePrivate(fd, calls)) != 0) {
        calls.close(fd);
        return opened;
    }
    opened.folder.emplace(RecordingsFolder(fd, path, calls));
    return opened;
}

RecordingsFolder::~RecordingsFolder() {
    if (fd_ >= 0)
        calls_->close(fd_);
}

std::vector<std::string> RecordingsFolder::List() const {
    std::vector<std::string> names;
    if (calls_->listFolder(fd_, &names) != 0)
        names.clear();
    return names;
}

int RecordingsFolder::Look(std::string_view name, struct stat& info) const {
    if (!IsPlainName(name))
        return EINVAL;
    return calls_->fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int RecordingsFolder::OpenAt(std::string_view name, int flags, mode_t mode) const {
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    return calls_->openat(fd_, std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int RecordingsFolder::RenameAt(std::string_view from, std::string_view to, unsigned flags) const {
    if (!IsPlainName(from) || !IsPlainName(to))
        return EINVAL;
    return calls_->renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str(), flags) == 0 ? 0
                                                                                                      : errno;
}

int RecordingsFolder::UnlinkAt(std::string_view name) const {
    if (!IsPlainName(name))
        return EINVAL;
    return calls_->unlinkat(fd_, std::string(name).c_str(), 0) == 0 ? 0 : errno;
}

int RecordingsFolder::Sync() const {
    // A file system that cannot flush a folder (EINVAL) has nothing more to do.
    return calls_->fdatasync(fd_) == 0 || errno == EINVAL ? 0 : errno;
}

} // namespace kantrel
