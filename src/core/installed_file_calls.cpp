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

WrittenBytes WriteWhatFits(int fd, std::string_view bytes, const FileCalls& calls) {
    WrittenBytes result;
    while (result.count < bytes.size()) {
        const ssize_t written = calls.write(fd, bytes.data() + result.count, bytes.size() - result.count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            result.error = written < 0 ? errno : ENOSPC;
#ifndef _WIN32
            if (result.error == EWOULDBLOCK)
                result.error = EAGAIN;
#endif
            break;
        }
        result.count += static_cast<std::size_t>(written);
    }
    return result;
}

int WriteAllBytes(int fd, std::string_view bytes, const FileCalls& calls) {
    while (true) {
        const WrittenBytes written = WriteWhatFits(fd, bytes, calls);
        bytes.remove_prefix(written.count);
#ifndef _WIN32
        if (written.error == EAGAIN) {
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
        return written.error;
    }
}

} // namespace kantrel
