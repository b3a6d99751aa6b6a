#include "core/trusted_links.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kantrel {
namespace {

constexpr int kMaxLinks = 40;

} // namespace

namespace {

// The parts of a path, in order ("a//b/./c" → a, b, c).
void PushParts(std::deque<std::string>& parts, const std::string& path) {
    std::deque<std::string> ahead;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (std::string part = path.substr(at, slash - at); !part.empty() && part != ".")
            ahead.push_back(std::move(part));
        at = slash + 1;
    }
    parts.insert(parts.begin(), ahead.begin(), ahead.end());
}

std::string Joined(const std::string& folder, const std::string& part) {
    if (folder.empty())
        return part;
    return folder == "/" ? "/" + part : folder + "/" + part;
}

} // namespace

LinkTarget FollowTrustedLinks(const std::string& path, const FileCalls& calls) {
    // Every part of the path is looked at, not only the last: a folder named through
    // another user's link would let them choose where the file goes.
    LinkTarget result{path, 0, {}};
    std::deque<std::string> parts;
    PushParts(parts, path);
    std::string resolved = path.starts_with('/') ? "/" : "";
    int hops = 0;
    while (!parts.empty()) {
        const std::string here = Joined(resolved, parts.front());
        parts.pop_front();
        struct stat info {};
        const int got = calls.lstat ? calls.lstat(here.c_str(), &info) : ::lstat(here.c_str(), &info);
        if (got != 0 || !S_ISLNK(info.st_mode)) {
            resolved = here;
            // Not there (yet), or no folder: the rest is taken as it stands and the open tells.
            if (got != 0) {
                for (const std::string& rest : parts)
                    resolved = Joined(resolved, rest);
                break;
            }
            continue;
        }
        if (!OwnedByUserOrRoot(info)) {
            result.error = EPERM;
            result.untrustedLink = here;
            return result;
        }
        if (++hops > kMaxLinks) {
            result.error = ELOOP;
            return result;
        }
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) + 1);
        const ssize_t length = ::readlink(here.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            resolved = here;
            continue;
        }
        const std::string link(target.data(), static_cast<std::size_t>(length));
        if (link.starts_with('/'))
            resolved = "/";
        PushParts(parts, link);
    }
    // "." for a path that names the working directory itself.
    result.path = resolved.empty() && !path.empty() ? "." : resolved;
    return result;
}

int OpenWithoutFollowing(const std::string& path, int flags, mode_t mode, const FileCalls& calls) {
    std::deque<std::string> parts;
    PushParts(parts, path);
    if (parts.empty()) // "/" or ".": a folder, no part of it to follow
        return calls.open(path.empty() ? "." : path.c_str(), flags | O_NOFOLLOW, mode);
    // O_PATH: a folder we may search but not list is passed through all the same.
    constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int folder = calls.openat(AT_FDCWD, path.starts_with('/') ? "/" : ".", kFolderFlags, 0);
    while (folder >= 0 && parts.size() > 1) {
        const int next = calls.openat(folder, parts.front().c_str(), kFolderFlags, 0);
        const int error = errno;
        calls.close(folder);
        errno = error;
        folder = next;
        parts.pop_front();
    }
    if (folder < 0)
        return -1;
    const int fd = calls.openat(folder, parts.front().c_str(), flags | O_NOFOLLOW, mode);
    const int error = errno;
    calls.close(folder);
    errno = error;
    return fd;
}

bool OwnedByUserOrRoot(const struct stat& info) {
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

std::string UntrustedLinkText(const LinkTarget& target) {
    return fmt::format("\"{}\" is a symbolic link that belongs to another user; it was not followed, "
                       "and the file it names was left as it is",
                       target.untrustedLink);
}

} // namespace kantrel
