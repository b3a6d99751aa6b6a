// Writes its arguments (without the program name), each followed by a NUL byte, to the
// file named by $KANTREL_RECORD_ARGS_FILE. The file appears whole: it is written under
// another name first and then renamed. With $KANTREL_RECORD_FDS_FILE, the descriptors it
// was started with go there the same way, one number a line.

#include <cstdio>
#include <cstdlib>
#include <string>
#ifndef _WIN32
#include <dirent.h>
#endif
#include <vector>

namespace {

// The open descriptors, without the one that lists them (none known on Windows, where a
// child inherits only the handles it is given).
std::vector<int> OpenDescriptors() {
    std::vector<int> open;
#ifndef _WIN32
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return open;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir))
            open.push_back(fd);
    }
    ::closedir(dir);
#endif
    return open;
}

// Writes `bytes` whole to `target`: 0, or the exit code of the failure.
int WriteWhole(const char* target, const std::string& bytes) {
    const std::string partial = std::string(target) + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr)
        return 3;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    if (std::fclose(out) != 0)
        return 4;
    return std::rename(partial.c_str(), target) == 0 ? 0 : 5;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<int> descriptors = OpenDescriptors();
    const char* target = std::getenv("KANTREL_RECORD_ARGS_FILE");
    if (target == nullptr)
        return 2;
    if (const char* fdsTarget = std::getenv("KANTREL_RECORD_FDS_FILE")) {
        std::string lines;
        for (const int fd : descriptors)
            lines += std::to_string(fd) + "\n";
        if (const int failed = WriteWhole(fdsTarget, lines); failed != 0)
            return failed;
    }
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(argv[i]).push_back('\0');
    return WriteWhole(target, arguments);
}
