/*
 * Installs the udev rule that lets the user at this computer open an instrument with a given USB
 * id, then has udev reload its rules and apply them to matching devices. InstallUdevRule acts on
 * the system only through a UdevSystem, so both the root check and the commands it runs can be
 * replaced; RealUdevSystem supplies the effective-uid check and RunAndWait. The steps run in a
 * fixed order (root check, rule file, reload, trigger), and the first failure ends the run with a
 * message for the operator.
 */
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
#include "core/replace_file.h"

extern char** environ;

namespace kantrel {

namespace {

// Finds the first word on PATH and returns the command's exit status; -1 when it cannot be
// started, when waiting fails for any reason but EINTR, or when it ended by a signal.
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

// The rule is saved whole (udev never reads half a rule, not even after a power cut) and
// readable by udev, never through a link or into a file someone else put at its name.
std::string WriteRuleFile(const std::string& path, const std::string& text) {
    const SaveResult saved = SaveFileReplacing(path, text, fileCalls(), {.mode = 0644, .regularOnly = true});
    return saved ? std::string() : saved.error;
}

// Joins the words with single spaces and no quoting, only to name the failed command in a message.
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
        return {false, error + "\n"};

    // The reload must come before the trigger, so that the events the trigger replays for devices
    // with this vendor and product are matched against the newly written rule.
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
