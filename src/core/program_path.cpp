/*
 * Finds a program by name in the absolute folders of a colon-separated search path, and gives the
 * search path to use.
 */
#include "core/program_path.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kantrel {

std::optional<std::string> FindOnPath(std::string_view name, std::string_view path) {
    // A name containing a slash is a path, not a name to look up, so it is refused.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    while (true) {
        const std::size_t colon = path.find(':');
        const std::string_view folder = path.substr(0, colon);
        // Example: "/usr/bin::bin" tries only /usr/bin; the empty entry and the relative one are
        // skipped.
        if (folder.starts_with('/')) {
            std::string candidate(folder);
            if (!candidate.ends_with('/'))
                candidate += '/';
            candidate += name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

std::string ProgramSearchPath() {
    if (const char* path = std::getenv("PATH"))
        return path;
    // What execvp and posix_spawnp search without PATH.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    std::string fallback(size, '\0');
    if (size == 0 || ::confstr(_CS_PATH, fallback.data(), size) == 0)
        return "/bin:/usr/bin";
    fallback.resize(size - 1);
    return fallback;
}

} // namespace kantrel
