// The recordings folder on Windows: %LOCALAPPDATA%\Marvix\Kantrel 731 USB\recordings (this
// computer's, not roaming with the user's profile). Windows has no folder descriptors: the
// folder is checked once as on Linux, and its files are reached by joining their plain
// names to its path and opening them without following a link or junction (O_NOFOLLOW of
// the file calls).
#include "recording/recordings_folder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>

#include "core/file_paths.h"
#include "core/trusted_links.h"
#include "core/windows_calls.h"

namespace kantrel {

std::optional<std::string> RecordingsFolderPath() {
    const std::optional<std::string> local = windows::UserFolderPath(windows::UserFolder::LocalAppData);
    if (!local)
        return std::nullopt;
    return *local + "/Marvix/Kantrel 731 USB/recordings";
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
    struct stat info {};
    if (calls.lstat(link.path.c_str(), &info) != 0) {
        opened.error = errno;
        return opened;
    }
    if (!S_ISDIR(info.st_mode)) {
        opened.error = ENOTDIR;
        return opened;
    }
    opened.folder.emplace(RecordingsFolder(-1, link.path, calls));
    return opened;
}

RecordingsFolder::~RecordingsFolder() = default;

std::vector<std::string> RecordingsFolder::List() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

int RecordingsFolder::Look(std::string_view name, struct stat& info) const {
    if (!IsPlainName(name))
        return EINVAL;
    return calls_->lstat(PathOf(name).c_str(), &info) == 0 ? 0 : errno;
}

int RecordingsFolder::OpenAt(std::string_view name, int flags, mode_t mode) const {
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    return calls_->open(PathOf(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int RecordingsFolder::RenameAt(std::string_view from, std::string_view to, unsigned flags) const {
    if (!IsPlainName(from) || !IsPlainName(to))
        return EINVAL;
    // The file calls' rename replaces; the move without replacing is the system's own
    // (file_calls_win.cpp), whose folder arguments Windows ignores.
    if ((flags & kRenameNoReplace) != 0)
        return ::renameat2(0, PathOf(from).c_str(), 0, PathOf(to).c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    return calls_->rename(PathOf(from).c_str(), PathOf(to).c_str()) == 0 ? 0 : errno;
}

int RecordingsFolder::UnlinkAt(std::string_view name) const {
    if (!IsPlainName(name))
        return EINVAL;
    return calls_->unlink(PathOf(name).c_str()) == 0 ? 0 : errno;
}

int RecordingsFolder::Sync() const {
    return SyncFolder(path_, *calls_);
}

} // namespace kantrel
