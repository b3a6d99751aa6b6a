// On Windows the owner and mode of a file say nothing the program could check as on Linux:
// who may change the settings is decided by the access control lists, which the user's
// profile folders (%APPDATA%) keep to the user. What remains is the way another user could
// still choose the file: a symbolic link or junction on the path, which is refused
// (trusted_links_win.cpp).
#include "core/file_owner_check.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "core/trusted_links.h"

namespace kantrel {

std::optional<std::string> ForeignOrSharedProblem(const std::string& path, const FileCalls& calls) {
    const LinkTarget target = FollowTrustedLinks(path, calls);
    if (target.error == EPERM)
        return fmt::format("\"{}\" leads through the symbolic link or junction \"{}\"", path, target.untrustedLink);
    if (target.error != 0)
        return fmt::format("\"{}\" cannot be checked: {}", path, std::strerror(target.error));
    return std::nullopt;
}

} // namespace kantrel
