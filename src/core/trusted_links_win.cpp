// On Windows a symbolic link or junction has no owner the program could weigh as it does
// on Linux (an ACL decides who may make one), so none is followed: a path with a link or
// junction in any of its parts is refused as a link of another user is on Linux, and the
// file it names is left as it is. Paths take '/' and '\' alike.
#include "core/trusted_links.h"

#include <cerrno>
#include <fmt/format.h>

#include "core/file_paths.h"

namespace kantrel {
namespace {

bool Separator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

LinkTarget FollowTrustedLinks(const std::string& path, const FileCalls& calls) {
    LinkTarget result{path.empty() ? std::string(".") : path, 0, {}};
    for (std::size_t end = path.empty() ? 0 : RootLength(path); end < path.size();) {
        std::size_t next = end;
        while (next < path.size() && !Separator(path[next]))
            ++next;
        if (next > end) {
            const std::string here = path.substr(0, next);
            struct stat info {};
            if (calls.lstat(here.c_str(), &info) != 0)
                break; // not there (yet): the open tells
            if (S_ISLNK(info.st_mode)) {
                result.error = EPERM;
                result.untrustedLink = here;
                return result;
            }
        }
        end = next + 1;
    }
    return result;
}

// Windows has no folder descriptors to open from: FollowTrustedLinks has refused every
// link and junction on the way, and the last part, the one a race would swap, is opened
// with O_NOFOLLOW, which refuses a link or junction put there since.
int OpenWithoutFollowing(const std::string& path, int flags, mode_t mode, const FileCalls& calls) {
    return calls.open(path.c_str(), flags | O_NOFOLLOW, mode);
}

std::string UntrustedLinkText(const LinkTarget& target) {
    return fmt::format("\"{}\" is a symbolic link or junction; it was not followed, "
                       "and the file it names was left as it is",
                       target.untrustedLink);
}

} // namespace kantrel
