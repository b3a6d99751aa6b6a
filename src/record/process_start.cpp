#include "record/process_start.h"

#include <csignal>

#include "core/replace_file.h"

namespace kantrel::record {

std::vector<std::string> StartProcess(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    IgnoreFileSizeLimitSignal(); // beyond ulimit -f a write fails and is reported
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace kantrel::record
