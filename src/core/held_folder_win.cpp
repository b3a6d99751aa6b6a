// The held folder on Windows, which has no folder descriptors: FollowTrustedLinks has
// refused every link and junction on the way to it, and its names are joined to its path
// and opened without following a link or junction (O_NOFOLLOW of the file calls), so that
// one put in place of the file since is refused.
#include "core/held_folder.h"

#include <cerrno>
#include <fcntl.h>

#include "core/file_paths.h"
#include "core/trusted_links.h"

namespace kantrel {

namespace {

// `folder` is the path up to the file's name with its separator, as the user wrote it: a
// long-path prefix ("\\?\") takes no '/' in place of '\\'.
std::string Joined(const std::string& folder, std::string_view name) {
    return folder + std::string(name);
}

} // namespace

HeldFolder HeldFolder::OfFile(const std::string& path, const FileCalls& calls) {
    return HeldFolder(-1, true, path.substr(0, NameStart(path)), calls, 0);
}

int HeldFolder::OpenAt(std::string_view name, int flags, mode_t mode) const {
    return OpenWithoutFollowing(Joined(path_, name), flags | O_CLOEXEC, mode, *calls_);
}

int HeldFolder::Look(std::string_view name, struct stat& info, int flags) const {
    const std::string path = Joined(path_, name);
    const int looked = (flags & AT_SYMLINK_NOFOLLOW) != 0 ? calls_->lstat(path.c_str(), &info)
                                                          : calls_->stat(path.c_str(), &info);
    return looked == 0 ? 0 : errno;
}

int HeldFolder::RenameAt(std::string_view from, std::string_view to) const {
    return calls_->rename(Joined(path_, from).c_str(), Joined(path_, to).c_str()) == 0 ? 0 : errno;
}

int HeldFolder::UnlinkAt(std::string_view name) const {
    return calls_->unlink(Joined(path_, name).c_str()) == 0 ? 0 : errno;
}

int HeldFolder::Sync() const {
    return SyncFolder(path_.empty() ? "." : path_, *calls_);
}

} // namespace kantrel
