#include "platform/udev_rule_install.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/file_calls.h"

extern char** environ;

namespace kantrel {

namespace {

int RunAndWait(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Creates the temporary file itself, never through a link or over a file someone put at
// its name: what stands there (a link left to trick root into writing elsewhere, or the
// rest of an earlier run) is removed, the link itself and not what it names.
int CreateTemporary(const std::string& temporary) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        if (::unlink(temporary.c_str()) != 0)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the file under a temporary name first, flushed to the disk, so that udev never
// reads half a rule, not even after a power cut.
std::string WriteRuleFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    const int fd = CreateTemporary(temporary);
    if (fd < 0)
        return std::strerror(errno);
    int error = WriteAllBytes(fd, text, fileCalls());
    if (error == 0 && ::fchmod(fd, 0644) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return std::strerror(error);
    }
    if (const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

std::string Command(const std::vector<std::string>& arguments) {
    return fmt::format("{}", fmt::join(arguments, " "));
}

} // namespace

UdevSystem RealUdevSystem() {
    UdevSystem system;
    system.isRoot = [] { return ::geteuid() == 0; };
    system.run = RunAndWait;
    return system;
}

UdevInstallResult InstallUdevRule(UsbId id, const UdevSystem& system) {
    const std::string usbId = FormatUsbId(id);
    if (!system.isRoot())
        return {false,
                fmt::format("Writing the udev rule needs root. Run:\nsudo {} --udev-rule {} --install\n",
                            UdevRuleProgram(), usbId)};

    const std::string path = system.rulesFolder + "/" + UdevRuleFileName(id);
    if (const std::string error = WriteRuleFile(path, UdevRuleText(id)); !error.empty())
        return {false, fmt::format("Cannot write {}: {}\n", path, error)};

    const std::vector<std::vector<std::string>> commands = {
        {"udevadm", "control", "--reload"},
        {"udevadm", "trigger", "--subsystem-match=usb",
         fmt::format("--attr-match=idVendor={:04x}", id.vendor),
         fmt::format("--attr-match=idProduct={:04x}", id.product)},
    };
    for (const auto& command : commands) {
        if (system.run(command) != 0)
            return {false, fmt::format("Wrote {}, but \"{}\" failed. Unplug the instrument and plug it in "
                                       "again; if it still cannot be opened, restart the computer.\n",
                                       path, Command(command))};
    }
    return {true, fmt::format("Wrote {} and reloaded udev: the user at this computer can now use the "
                              "device {}. Start the program again.\n",
                              path, usbId)};
}

} // namespace kantrel
