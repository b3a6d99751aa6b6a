#include "publish/password_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace kantrel {

namespace {

constexpr std::size_t kMaxPasswordFileBytes = 4096;

} // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = fmt::format("cannot read the password file {}: {}", path, std::strerror(errno));
        return false;
    }
    std::string bytes(kMaxPasswordFileBytes + 1, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || bytes.size() > kMaxPasswordFileBytes) {
        error = fmt::format("cannot read the password file {}: {}", path,
                            failed ? "read error" : "it is longer than a password");
        return false;
    }
    password = bytes.substr(0, bytes.find_first_of("\r\n"));
    return true;
}

} // namespace kantrel
