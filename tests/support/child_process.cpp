/*
 * Runs a test program through posix_spawn, with standard input read from /dev/null and its output
 * and error written to the given files, then waits for it or signals it. The constructor builds
 * the child's environment and stores the child's pid in Process. A pid of -1 marks a child that
 * never started or has already been reaped, and Wait, Interrupt and the destructor all check for
 * it first.
 */
#include "support/child_process.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kantrel::test {

bool InterruptReachesChildren() {
    return true;
}

struct ChildProcess::Process {
    pid_t pid = -1;
};

namespace {

// The name is everything before the first '='. An entry with no '=' is its own name, because find
// gives npos and substr then takes the whole string.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                           const std::string& outPath, const std::string& errPath)
    : process_(std::make_unique<Process>()) {
    std::vector<std::string> entries;
    // An inherited entry is dropped when any given entry has the same name, compared
    // case-sensitively. A given "PATH=/x" therefore replaces the inherited PATH rather than
    // standing beside it.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& given : environment)
            replaced = replaced || NameOf(given) == NameOf(entry);
        if (!replaced)
            entries.push_back(entry);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    // argv and envp point into argsCopy and entries, so both must outlive posix_spawn.
    std::vector<std::string> argsCopy = args;
    for (std::string& a : argsCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is taken as a path, with no PATH search. When the spawn fails, pid goes back to -1
    // so Started() reports false.
    if (posix_spawn(&process_->pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        process_->pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (process_->pid > 0) {
        ::kill(process_->pid, SIGKILL);
        ::waitpid(process_->pid, nullptr, 0);
    }
}

bool ChildProcess::Started() const {
    return process_->pid > 0;
}

int ChildProcess::Wait(std::chrono::milliseconds patience) {
    const auto giveUpAt = std::chrono::steady_clock::now() + patience;
    // Polls every 5 ms with WNOHANG until the child is reaped or the deadline passes. A zero
    // patience returns -1 without calling waitpid at all.
    while (process_->pid > 0 && std::chrono::steady_clock::now() < giveUpAt) {
        int status = 0;
        if (::waitpid(process_->pid, &status, WNOHANG) == process_->pid) {
            // Clearing pid keeps the destructor from killing or waiting on a pid that is already
            // reaped.
            process_->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

void ChildProcess::Interrupt() {
    if (process_->pid > 0)
        ::kill(process_->pid, SIGINT);
}

} // namespace kantrel::test
