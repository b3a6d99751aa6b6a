/*
 * Reads the broker login's password file and opens the certificate authorities file, each only
 * after ForeignOrSharedProblem has passed on the path. The password comes through ReadBounded,
 * which turns the status of ReadRegularFile into bytes or a cause in words. The CA file is opened
 * as a descriptor, and the opened file is checked again through fstat for its owner, its group or
 * other write bits and its size. CaFileProblem opens it the same way and closes it at once, so a
 * problem can be said before any connection.
 */
#include "publish/password_file.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_owner_check.h"
#include "core/regular_file_read.h"

namespace kantrel {

namespace {

// The file's bytes, or nullopt with the cause in `cause`.
std::optional<std::string> ReadBounded(const std::string& path, std::size_t maxBytes, std::string& cause) {
    // A Missing status gets the same words that OpenCaFile uses for ENOENT, so both files report a
    // missing file alike.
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

namespace {

constexpr std::string_view kFix = "make it yours (or root's) and writable by you alone, in such a folder "
                                  "(chown, chmod go-w)";

// The file as it was opened: the user's or root's, and theirs alone to change.
std::optional<std::string> OpenedProblem(int fd) {
    // The check runs on the open descriptor rather than the name, so what passes is the file
    // actually opened, whatever the path points to by then.
    struct stat info {};
    if (fileCalls().fstat(fd, &info) != 0)
        return std::string(std::strerror(errno));
    // The file may belong to the effective user or to root (uid 0); any other owner is refused.
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return fmt::format("it belongs to another user (mode {:04o}); {}", info.st_mode & 07777, kFix);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fmt::format("its group or others may write it (mode {:04o}); {}", info.st_mode & 07777, kFix);
    return std::nullopt;
}

} // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    if (const auto problem = ForeignOrSharedProblem(path)) {
        error = fmt::format("the password file {} is not used: {}; {}", path, *problem, kFix);
        return false;
    }
    std::string cause;
    const std::optional<std::string> bytes = ReadBounded(path, kMaxPasswordFileBytes, cause);
    if (!bytes) {
        error = fmt::format("cannot read the password file {}: {}", path, cause);
        return false;
    }
    // Keeps everything before the first CR or LF: a file without a line end is taken whole, and
    // one that starts with a line end gives an empty password.
    password = bytes->substr(0, bytes->find_first_of("\r\n"));
    return true;
}

int OpenCaFile(const std::string& path, std::string& problem) {
    if (const auto foreign = ForeignOrSharedProblem(path)) {
        problem =
            fmt::format("the certificate authorities file {} is not used: {}; {}", path, *foreign, kFix);
        return -1;
    }
    std::string cause;
    int error = 0;
    const int fd = OpenRegularFile(path, cause, error);
    if (fd >= 0) {
        struct stat info {};
        const auto opened = OpenedProblem(fd);
        // The descriptor is returned only when the opened file's owner and mode pass and its size
        // is at most kMaxCaFileBytes; otherwise it is closed here, so the caller owns a descriptor
        // only on success.
        if (!opened && fileCalls().fstat(fd, &info) == 0 &&
            static_cast<std::uint64_t>(info.st_size) <= kMaxCaFileBytes)
            return fd;
        fileCalls().close(fd);
        problem = opened
                      ? fmt::format("the certificate authorities file {} is not used: {}", path, *opened)
                      : fmt::format("cannot read the certificate authorities file {}: it is larger than {}, "
                                    "more than such a file ever holds",
                                    path, SizeText(kMaxCaFileBytes));
        return -1;
    }
    // ENOENT is said in fixed words rather than with the cause that OpenRegularFile gave.
    problem = fmt::format("cannot read the certificate authorities file {}: {}", path,
                          error == ENOENT ? std::string("No such file or directory") : cause);
    return -1;
}

std::optional<std::string> CaFileProblem(const std::string& path) {
    std::string problem;
    // Only the outcome of OpenCaFile counts here; the descriptor is closed at once and not kept.
    const int fd = OpenCaFile(path, problem);
    if (fd < 0)
        return problem;
    fileCalls().close(fd);
    return std::nullopt;
}

} // namespace kantrel
