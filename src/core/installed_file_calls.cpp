// The file calls in force, the same on every system: the system's own (FileCalls::System,
// file_calls.cpp or file_calls_win.cpp) unless a test has installed others.

#include <cerrno>
#ifndef _WIN32
#include <poll.h>
#endif

#include "core/file_calls.h"

namespace kantrel {
namespace {

const FileCalls*& Installed() {
    static const FileCalls* installed = nullptr;
    return installed;
}

} // namespace

const FileCalls& fileCalls() {
    static const FileCalls system = FileCalls::System();
    return Installed() ? *Installed() : system;
}

void SetFileCalls(const FileCalls* calls) {
    Installed() = calls;
}

int WriteAllBytes(int fd, std::string_view bytes, const FileCalls& calls) {
    while (!bytes.empty()) {
        const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
#ifndef _WIN32
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A pipe or device opened without waiting (see WriteToPipeOrDevice): its reader
            // gets a bounded time to take more, so that a stalled reader cannot hold the
            // program.
            pollfd ready{fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, kWriteStallLimitMs);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                return errno;
            if (polled == 0)
                return ETIMEDOUT;
            continue; // writable, or the reader is gone: the next write tells
        }
#endif
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace kantrel
