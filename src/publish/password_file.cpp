#include "publish/password_file.h"

#include <fmt/format.h>

#include "core/regular_file_read.h"

namespace kantrel {

namespace {

// The file's bytes, or nullopt with the cause in `cause`.
std::optional<std::string> ReadBounded(const std::string& path, std::size_t maxBytes, std::string& cause) {
    RegularFileBytes read = ReadRegularFile(path, maxBytes);
    switch (read.status) {
    case RegularFileBytes::Status::Ok:
        return std::move(read.bytes);
    case RegularFileBytes::Status::Missing:
        cause = "No such file or directory";
        return std::nullopt;
    case RegularFileBytes::Status::Failed:
        cause = read.cause;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    std::string cause;
    const std::optional<std::string> bytes = ReadBounded(path, kMaxPasswordFileBytes, cause);
    if (!bytes) {
        error = fmt::format("cannot read the password file {}: {}", path, cause);
        return false;
    }
    password = bytes->substr(0, bytes->find_first_of("\r\n"));
    return true;
}

std::optional<std::string> CaFileProblem(const std::string& path) {
    std::string cause;
    if (ReadBounded(path, kMaxCaFileBytes, cause))
        return std::nullopt;
    return fmt::format("cannot read the certificate authorities file {}: {}", path, cause);
}

} // namespace kantrel
