#include "record/process_start.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "core/replace_file.h"

namespace kantrel::record {

std::vector<std::string> StartProcess(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    IgnoreFileSizeLimitSignal(); // beyond ulimit -f a write fails and is reported
    return std::vector<std::string>(argv, argv + argc);
}

StandardStreams SecureStandardDescriptors() {
    StandardStreams streams;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: the ones below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        streams.outputClosed = streams.outputClosed || fd == STDOUT_FILENO;
    }
    return streams;
}

} // namespace kantrel::record
