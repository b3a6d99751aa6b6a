/*
 * Opens a file named by a path, going through links only when FollowTrustedLinks accepts them, and
 * reads it only if what was opened is a regular file. OpenRegularFile yields a blocking
 * descriptor, or a cause text with an errno. ReadRegularFile and ReadOpenedFile collect the whole
 * file up to a byte limit, while ReadRegularFileInParts streams it to a callback. Every read goes
 * through ReadParts, which retries interrupted reads.
 */
#include "core/regular_file_read.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/trusted_links.h"

namespace kantrel {

namespace {

// Hands the file's bytes to `take` until the end, a failed read or `take` returning false:
// 0, or the errno of the failed read.
int ReadParts(int fd, const std::function<bool(std::string_view)>& take) {
    // 64 KiB on the stack per call; each part is a view that is valid only during its take call.
    char piece[65536];
    while (true) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        // End of file and a refusal by take both return 0; callers tell them apart through their
        // own flag.
        if (got == 0 || !take(std::string_view(piece, static_cast<std::size_t>(got))))
            return 0;
    }
}

} // namespace

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMegabyte = 1024 * 1024;
    // Example: 2097152 gives "2 MB", but 1500000 gives "1500000 bytes", so the text always states
    // the exact limit.
    if (bytes >= kMegabyte && bytes % kMegabyte == 0)
        return fmt::format("{} MB", bytes / kMegabyte);
    return fmt::format("{} bytes", bytes);
}

int OpenRegularFile(const std::string& path, std::string& cause, int& error, const FileCalls& calls) {
    const LinkTarget link = FollowTrustedLinks(path, calls);
    if (link.error != 0) {
        error = link.error;
        // EPERM from the link check means a link it would not follow, which gets its own
        // explanation; any other error gets the system's text.
        cause = link.error == EPERM ? UntrustedLinkText(link) : std::strerror(link.error);
        return -1;
    }
    // O_NONBLOCK: opening a pipe that has no writer returns at once instead of waiting.
    // Never by the name again: what was opened is judged.
    const int fd = OpenWithoutFollowing(link.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, calls);
    if (fd < 0) {
        error = errno;
        cause = error == ELOOP ? "a symbolic link took its place after it was checked; it was not followed"
                               : std::strerror(error);
        return -1;
    }
    struct stat info {};
    if (calls.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // If fstat failed, info stays zeroed, so the result is EINVAL with "not a regular file".
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        cause = S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        calls.close(fd);
        return -1;
    }
    // Regular files never block; the flag would only confuse a reader that checks for EAGAIN.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

RegularFileBytes ReadRegularFile(const std::string& path, std::size_t maxBytes, const FileCalls& calls) {
    RegularFileBytes result;
    int error = 0;
    const int fd = OpenRegularFile(path, result.cause, error, calls);
    if (fd < 0) {
        // Only a missing file counts as Missing; a refused link, a folder or any other failure
        // counts as Failed.
        result.status =
            error == ENOENT ? RegularFileBytes::Status::Missing : RegularFileBytes::Status::Failed;
        return result;
    }
    result = ReadOpenedFile(fd, maxBytes, calls);
    calls.close(fd);
    return result;
}

RegularFileBytes ReadOpenedFile(int fd, std::size_t maxBytes, const FileCalls& calls) {
    RegularFileBytes result;
    const auto tooLarge = [&] {
        result.status = RegularFileBytes::Status::Failed;
        result.cause = "it is larger than " + SizeText(maxBytes) + ", more than such a file ever holds";
        result.bytes.clear();
        result.bytes.shrink_to_fit();
    };
    struct stat info {};
    // Checking the size first avoids reading a file already known to be too large; if fstat fails,
    // the read below still enforces the limit.
    if (calls.fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        tooLarge();
        return result;
    }
    // The size may change while we read: the limit counts what was read.
    bool large = false;
    const int error = ReadParts(fd, [&](std::string_view part) {
        // Example: with maxBytes 100 and 80 bytes held, a part of 30 makes 110, so that part is
        // not appended and reading stops.
        large = result.bytes.size() + part.size() > maxBytes;
        if (!large)
            result.bytes.append(part);
        return !large;
    });
    if (large) {
        tooLarge();
    } else if (error != 0) {
        result.status = RegularFileBytes::Status::Failed;
        result.cause = std::strerror(error);
        // A read error keeps no partial content: the caller gets either everything up to the end
        // or nothing.
        result.bytes.clear();
    }
    return result;
}

std::string ReadRegularFileInParts(const std::string& path, const std::function<bool(std::string_view)>& take,
                                   const FileCalls& calls) {
    std::string cause;
    int error = 0;
    const int fd = OpenRegularFile(path, cause, error, calls);
    if (fd < 0)
        return cause;
    bool stopped = false;
    error = ReadParts(fd, [&](std::string_view part) {
        stopped = !take(part);
        return !stopped;
    });
    calls.close(fd);
    // An empty string means the whole file was handed over; "stopped" means take refused a part.
    return stopped ? "stopped" : error != 0 ? std::strerror(error) : std::string();
}

} // namespace kantrel
