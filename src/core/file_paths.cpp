#include "core/file_paths.h"

#include <cerrno>
#include <fcntl.h>

namespace kantrel {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileBeside(const std::string& path, std::string_view suffix) {
    return path + std::string(suffix);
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
