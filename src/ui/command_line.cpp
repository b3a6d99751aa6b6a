/*
 * Turns the program's arguments into a CommandLine and builds the help and version texts.
 * ParseCommandLine walks the arguments from index 1. It sets flags and values and skips Qt's own
 * options together with any value they take. It keeps only the first error message while still
 * reading the rest. After the walk it checks option combinations that exclude or need each other.
 */
#include "ui/command_line.h"

#include <fmt/format.h>

namespace kantrel::ui {

namespace {
// Options that Qt's application object takes, with the ones that take a value.
bool IsQtOption(const std::string& argument, bool& takesValue) {
    // Matched exactly: "-style=fusion" is not recognized, only "-style fusion".
    static const char* withValue[] = {"-platform",      "-display",     "-geometry",
                                      "-style",         "-stylesheet",  "-qwindowgeometry",
                                      "-qwindowtitle",  "-qwindowicon", "-platformpluginpath",
                                      "-platformtheme", "-plugin",      "-session",
                                      "-name",          "-title"};
    static const char* alone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
    for (const char* option : withValue) {
        if (argument == option) {
            takesValue = true;
            return true;
        }
    }
    for (const char* option : alone) {
        if (argument == option) {
            takesValue = false;
            return true;
        }
    }
    return false;
}
void ReadUdevRuleId(const std::optional<std::string>& value, CommandLine& line) {
    // A missing value or one ParseUsbId rejects leaves udevRule empty.
    line.udevRule = value ? ParseUsbId(*value) : std::nullopt;
    // The message quotes the rejected value when there was one.
    if (!line.udevRule && line.error.empty())
        line.error = "--udev-rule needs a USB ID as VID:PID in hexadecimal, e.g. 1234:5678" +
                     (value ? ", not \"" + *value + "\"" : std::string());
}
} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        bool takesValue = false;
        if (a == "--help" || a == "-h") {
            line.help = true;
        } else if (a == "--version") {
            line.version = true;
        } else if (a == "--simulate") {
            line.simulate = true;
        } else if (a.rfind("--simulate=", 0) == 0) {
            line.simulate = true;
            // 11 is the length of "--simulate=": "--simulate=a.ini" gives "a.ini".
            line.scenarioFile = a.substr(11);
            if (line.scenarioFile.empty())
                line.error = "--simulate= needs a file name";
        } else if (a == "--config-dir" || a.rfind("--config-dir=", 0) == 0) {
            // "--config-dir" is 12 characters, so a longer argument is the "=" form; 13 skips the
            // "=". "--config-dir=" alone, or "--config-dir" as the last argument, leaves an empty
            // folder and the error.
            if (a.size() > 12)
                line.configDir = a.substr(13);
            else if (i + 1 < arguments.size())
                line.configDir = arguments[++i];
            if (line.configDir.empty() && line.error.empty())
                line.error = "--config-dir needs a folder";
        } else if (a == "--udev-rule" || a.rfind("--udev-rule=", 0) == 0) {
            std::optional<std::string> value;
            // As with --config-dir: "--udev-rule" is 11 characters and 12 skips the "=".
            if (a.size() > 11)
                value = a.substr(12);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            ReadUdevRuleId(value, line);
        } else if (a == "--device" || a.rfind("--device=", 0) == 0) {
            // "--device" is 8 characters; more means the "=" form, whose value starts after 9.
            const bool inlineValue = a.size() > 8;
            if (inlineValue || i + 1 < arguments.size())
                line.device = inlineValue ? a.substr(9) : arguments[++i];
            // The value is checked whether or not one was given.
            if (!ParseDeviceSelector(line.device) && line.error.empty())
                line.error = "--device needs a port path (1-2.3), BUS:ADDRESS (1:7) or a USB serial number";
        } else if (a == "--install") {
            line.installUdevRule = true;
        } else if (IsQtOption(a, takesValue)) {
            // The value is skipped unseen; if it was the last argument, i passes the end and the
            // loop stops.
            if (takesValue)
                ++i;
        } else if (line.error.empty()) {
            line.error = "unknown argument: " + a;
        }
    }
    // These checks run after the loop, so they apply whatever order the options came in.
    if (line.simulate && !line.device.empty() && line.error.empty())
        line.error = "--device chooses an instrument on USB, not with --simulate";
    if (line.installUdevRule && !line.udevRule && line.error.empty())
        line.error = "--install goes with --udev-rule VID:PID";
    return line;
}

// {0} repeats the program name on both usage lines.
std::string UsageText(const std::string& programName) {
    return fmt::format(
        "Usage: {0} [--simulate[=FILE] | --device SELECTOR] [--config-dir DIR] [--help] [--version]\n"
        "       {0} --udev-rule VID:PID [--install]\n"
        "Measuring program for the Tensolog USB instrument.\n"
        "\n"
        "  --simulate         run on the simulated instrument (built-in scenario)\n"
        "  --simulate=FILE    run on the simulated instrument described by the scenario FILE;\n"
        "                     its [Signal] shape is constant, ramp, sine, steps, pull (one\n"
        "                     test every periodMs: a rise from level to level + amplitude,\n"
        "                     a sudden drop back, a rest) or file (raw counts, one per ms);\n"
        "                     keys it leaves out keep the built-in scenario's values\n"
        "                     (format: man 5 kantrel731-scenario)\n"
        "  --config-dir DIR   keep the settings (731config.ini) and the language file\n"
        "                     (731config.lng) in DIR instead of ~/.config/Marvix/Kantrel 731 USB;\n"
        "                     DIR and its files must be yours (or root's) and writable by you\n"
        "                     alone, else the default settings are used\n"
        "  --device SELECTOR  use the instrument at this port path (1-2.3), BUS:ADDRESS (1:7)\n"
        "                     or with this USB serial number (default: the first one found)\n"
        "  --udev-rule VID:PID\n"
        "                     print the udev rule that lets the user at this computer use the\n"
        "                     USB device VID:PID (hexadecimal, e.g. 1234:5678) and end\n"
        "  --install          with --udev-rule, as root: write that rule into /etc/udev/rules.d\n"
        "                     and make udev apply it to the device that is plugged in\n"
        "  --help             show this text and end\n"
        "  --version          show the program version and end\n"
        "\n"
        "Without --simulate the program looks for the instrument on USB; the environment\n"
        "variable KANTREL731_USB_IDS (e.g. 1234:5678,abcd:0001) names further devices to try.\n"
        "When a device that looks like the instrument cannot be opened, the program says so\n"
        "and names the --udev-rule command for it.\n",
        programName);
}

std::string VersionText() {
    // KANTREL_VERSION comes from the build and is shown as it is, after the program name.
    return fmt::format("kantrel731 {}\n", KANTREL_VERSION);
}

} // namespace kantrel::ui
