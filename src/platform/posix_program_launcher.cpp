#include "platform/posix_program_launcher.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/program_path.h"

extern char** environ;

namespace kantrel {
namespace {

// Collects the program's exit status once it ends, without making anyone wait for it.
void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// posix_spawn's error number, or 0 when the program started. `file` is a path: the search
// on PATH is done before (FindOnPath), never by the spawn, which would take an empty PATH
// entry for the working directory.
int Spawn(const std::string& file, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The program starts with default signal handling, nothing blocked, and in a session
    // of its own: it belongs to the operator, not to this process.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    // It gets the standard input, output and error and nothing else: a descriptor that a
    // library opened without FD_CLOEXEC (the broker's connection, libmosquitto's socket
    // pair, a USB device) would let the program speak as this one and outlive it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == 0)
        ReapInBackground(pid);
    return error;
}

// A file that exists but cannot be run (a document, a folder).
bool IsOpenableDocument(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) || ::access(path.c_str(), X_OK) != 0;
}

int OpenWithDesktop(const std::string& path) {
    const std::optional<std::string> opener = FindOnPath("xdg-open", ProgramSearchPath());
    if (!opener)
        return kLaunchNoOpener;
    const int error = Spawn(*opener, {"xdg-open", path});
    return error == 0 ? kLaunchStarted : LaunchResultForErrno(error);
}

} // namespace

int LaunchResultForErrno(int error) {
    switch (error) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case ENOMEM:
        return 8;
    case ENOEXEC:
        return 11;
    case EACCES:
        return 26;
    default:
        return 0;
    }
}

int PosixProgramLauncher::Launch(const std::string& program, const std::string& parameters) {
    // A name without a folder is looked for on PATH only: a program of that name in the
    // working directory (a shared folder) is not started. A name with a folder is a path.
    const bool hasFolder = program.find('/') != std::string::npos;
    const std::optional<std::string> path =
        hasFolder ? std::optional(program) : FindOnPath(program, ProgramSearchPath());
    if (!path)
        return LaunchResultForErrno(ENOENT);
    if (hasFolder && IsOpenableDocument(*path))
        return OpenWithDesktop(*path);

    std::vector<std::string> arguments{program};
    for (std::string& word : SplitShellWords(parameters))
        arguments.push_back(std::move(word));
    const int error = Spawn(*path, arguments);
    return error == 0 ? kLaunchStarted : LaunchResultForErrno(error);
}

} // namespace kantrel
