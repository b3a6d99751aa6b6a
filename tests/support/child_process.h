#pragma once

// Starting a program for a test and waiting for it, with its standard output and error
// in files and standard input empty: posix_spawn on Linux, CreateProcessW on Windows
// (where the arguments and the environment go to the system in UTF-16).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kantrel::test {

// Whether Interrupt() reaches the child here: always on Linux and Windows, not under wine,
// which delivers no console event to a process that has no console of its own.
bool InterruptReachesChildren();

class ChildProcess {
public:
    // args[0] is the program's path. `environment`: NAME=VALUE entries that are added to
    // this process's environment or replace its entries of the same name.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const std::string& outPath, const std::string& errPath);
    ~ChildProcess(); // a child still running is ended
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const;
    // Its exit code once it has ended; -1 when it is still running after `patience` or was
    // ended by a signal.
    int Wait(std::chrono::milliseconds patience);
    // Ctrl+C as the program sees it: SIGINT on Linux, Ctrl+Break on Windows (the only
    // console event a program can send to another process group).
    void Interrupt();

private:
    struct Process;
    std::unique_ptr<Process> process_;
};

} // namespace kantrel::test
