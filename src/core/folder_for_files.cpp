// The folder for files the user asked for, the same on every system: the links on the way
// are followed as trusted_links.h allows, then the chain is made (file_paths.cpp and its
// Windows twin).
#include <cerrno>
#include <cstring>

#include "core/file_paths.h"
#include "core/trusted_links.h"

namespace kantrel {

std::string MakeFolderForFiles(const std::string& path, const FileCalls& calls, mode_t mode) {
    const LinkTarget target = FollowTrustedLinks(path, calls);
    if (target.error == EPERM)
        return UntrustedLinkText(target);
    if (target.error != 0)
        return std::strerror(target.error);
    const int error = MakeFolderChain(target.path, mode, calls);
    return error == 0 ? std::string() : std::strerror(error);
}

} // namespace kantrel
