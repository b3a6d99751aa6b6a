/*
 * Takes POSIX paths apart at their last '/', makes a folder chain one part at a time and flushes a
 * folder's entries, every system call going through the given FileCalls.
 */
#include "core/file_paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kantrel {

std::size_t RootLength(std::string_view path) {
    return path.starts_with('/') ? 1 : 0;
}

std::size_t NameStart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // '/b' gives '/', '/a/b' gives '/a'; a bare 'b' gave '.' above.
    return slash == 0 ? "/" : path.substr(0, slash);
}

int MakeFolderChain(const std::string& path, mode_t mode, const FileCalls& calls) {
    // Starting the search at 1 skips the root's slash: for '/srv/lab' the parts are '/srv', then
    // the whole path once find returns npos.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        struct stat info {};
        // stat follows links, so a link to a folder counts as that folder; EEXIST from mkdir, a
        // folder made meanwhile, is no failure.
        if (calls.stat(part.c_str(), &info) == 0) {
            // A file on the way: said as such (Windows would only say the path is not found).
            if (!S_ISDIR(info.st_mode))
                return ENOTDIR;
        } else if (calls.mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    if (calls.stat(path.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

int SyncFolder(const std::string& folder, const FileCalls& calls) {
    const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int error = calls.fdatasync(fd) != 0 && errno != EINVAL ? errno : 0;
    calls.close(fd);
    return error;
}

} // namespace kantrel
