// Paths on Windows: '/' and '\' both separate parts; "C:/" and "//server/share/" are roots.
#include "core/file_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kantrel {
namespace {

bool Separator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

std::size_t RootLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && Separator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && Separator(path[0]) && Separator(path[1])) {
        std::size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !Separator(path[at]))
                ++at;
            ++at;
        }
        return std::min(at, path.size());
    }
    return !path.empty() && Separator(path[0]) ? 1 : 0;
}

std::size_t NameStart(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    const std::size_t afterSeparator = separator == std::string_view::npos ? 0 : separator + 1;
    return std::max(afterSeparator, RootLength(path));
}

std::string FolderOf(const std::string& path) {
    const std::size_t root = RootLength(path);
    const auto separator = path.find_last_of("/\\");
    if (separator == std::string::npos || separator < root) {
        if (root > 0)
            return path.substr(0, root);
        return ".";
    }
    return separator + 1 <= root ? path.substr(0, root) : path.substr(0, separator);
}

int MakeFolderChain(const std::string& folder, mode_t mode, const FileCalls& calls) {
    for (std::size_t end = RootLength(folder); end <= folder.size(); ++end) {
        if (end < folder.size() && !Separator(folder[end]))
            continue;
        if (end == 0 || Separator(folder[end - 1]))
            continue;
        const std::string part = folder.substr(0, end);
        struct stat info {};
        if (calls.stat(part.c_str(), &info) == 0) {
            // A file on the way: said as such (Windows would only say the path is not found).
            if (!S_ISDIR(info.st_mode))
                return ENOTDIR;
        } else if (calls.mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    struct stat info {};
    if (calls.stat(folder.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Windows has no call that flushes a folder's entries. MOVEFILE_WRITE_THROUGH, which the
// file calls' rename asks for, waits only for a move that copies between volumes; a rename
// within one volume is on the disk once NTFS has written its journal (within seconds). The
// file's content was flushed before the rename, so a crash leaves the old file or the new one.
int SyncFolder(const std::string&, const FileCalls&) {
    return 0;
}

} // namespace kantrel
