#include "core/trusted_links.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/file_paths.h"

namespace kantrel {
namespace {

constexpr int kMaxLinks = 40;

bool OwnedByUsOrRoot(const struct stat& link) {
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

} // namespace

LinkTarget FollowTrustedLinks(const std::string& path, const FileCalls& calls) {
    LinkTarget result{path, 0, {}};
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        const int got = calls.lstat ? calls.lstat(result.path.c_str(), &info) : ::lstat(result.path.c_str(), &info);
        if (got != 0 || !S_ISLNK(info.st_mode))
            return result;
        if (!OwnedByUsOrRoot(info)) {
            result.error = EPERM;
            result.untrustedLink = result.path;
            return result;
        }
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) + 1);
        const ssize_t length = ::readlink(result.path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return result;
        const std::string link(target.data(), static_cast<std::size_t>(length));
        result.path = link.starts_with('/') ? link : FolderOf(result.path) + "/" + link;
    }
    result.error = ELOOP;
    return result;
}

std::string UntrustedLinkText(const LinkTarget& target) {
    return fmt::format("\"{}\" is a symbolic link that belongs to another user; it was not followed, "
                       "and the file it names was left as it is",
                       target.untrustedLink);
}

} // namespace kantrel
