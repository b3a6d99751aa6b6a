/*
 * Makes a pipe, FIFO or terminal writable without blocking, and polls it for room, so OutputFile
 * can leave a stalled reader's bytes pending.
 */
#include "record/output_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_calls.h"

namespace kantrel::record {

int OpenWithoutWaiting(int fd, bool ownDescriptor) {
    struct stat info {};
    // Regular files and block devices give -1: they are written as they are.
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))
        return -1;
    if (ownDescriptor)
        return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 ? fd : -1;
    // The same pipe or terminal, opened anew: the program's own opening.
    const std::string again = fmt::format("/proc/self/fd/{}", fd);
    // A new opening gets its own non-blocking flag, leaving the shared descriptor blocking.
    return fileCalls().open(again.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

bool WaitUntilWritable(int fd, int ms) {
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, ms);
    // A timeout or an interrupted poll gives false; other poll errors give true, so the caller
    // goes on to write.
    return ready > 0 || (ready < 0 && errno != EINTR);
}

} // namespace kantrel::record
