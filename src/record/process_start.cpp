#include "record/process_start.h"

#include <csignal>

namespace kantrel::record {

std::vector<std::string> StartProcess(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace kantrel::record
