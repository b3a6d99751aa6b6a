/*
 * Parses and formats USB ids and device selectors, recognises the instrument's interface layout,
 * and builds the operator text for devices that could not be opened, including the udev rule that
 * grants access. Ids are formatted as four-digit hex pairs "vvvv:pppp", the same in the hint's
 * install command, the rule text and the rule's file name, so one id ties them together.
 * ParseDeviceSelector decides a selector's kind, and that kind alone decides which fields Matches
 * compares against a found instrument.
 */
#include "platform/usb_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>

namespace kantrel {

namespace {

constexpr std::string_view kProgramName = "kantrel731";

// Accepts only a non-empty text that is hex from start to end and fits 16 bits: "0x12" stops at
// the x and "1ffff" is too large, both giving nullopt.
std::optional<std::uint16_t> Hex16(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool IsBulkIn(const PipeInfo& pipe, int index) {
    return pipe.type == PipeType::Bulk && IsInPipe(pipe.pipeId) && pipe.index == index;
}

// A word the shell takes as it stands.
bool IsPlainWord(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
    });
}

// Wraps the text in single quotes, each quote inside becoming '\'' (close, escaped quote, reopen),
// so "it's" becomes 'it'\''s'.
std::string ShellQuoted(std::string_view text) {
    if (IsPlainWord(text))
        return std::string(text);
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Bus and address are zero-padded to three digits, e.g. bus 1, address 7 reads "bus 001, address
// 007".
std::string DeviceLine(const UnopenedDevice& d) {
    return fmt::format("bus {:03}, address {:03}, ID {} ({})", d.bus, d.address, FormatUsbId(d.id),
                       d.noPermission ? "this user has no permission to use it" : d.reason);
}

} // namespace

// Entries are separated by commas, spaces or tabs, and empty or malformed ones are skipped, so
// "1234:5678,,zz:1 abcd:0001" yields two ids.
std::vector<UsbId> ParseUsbIds(std::string_view text) {
    std::vector<UsbId> ids;
    while (!text.empty()) {
        const auto end = text.find_first_of(", \t");
        const std::string_view entry = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (const auto id = ParseUsbId(entry))
            ids.push_back(*id);
    }
    return ids;
}

// Splits at the first colon, so "1:2:3" fails because "2:3" is not hex.
std::optional<UsbId> ParseUsbId(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto vendor = Hex16(text.substr(0, colon));
    const auto product = Hex16(text.substr(colon + 1));
    if (!vendor || !product)
        return std::nullopt;
    return UsbId{*vendor, *product};
}

std::string FormatUsbId(UsbId id) {
    return fmt::format("{:04x}:{:04x}", id.vendor, id.product);
}

// The layout is at least one bulk OUT pipe plus bulk IN pipes with index 1 and index 2; other
// endpoints and their order do not matter.
bool HasInstrumentLayout(const std::vector<PipeInfo>& interfaceZero) {
    const auto has = [&](auto predicate) {
        return std::any_of(interfaceZero.begin(), interfaceZero.end(), predicate);
    };
    return has([](const PipeInfo& p) { return p.type == PipeType::Bulk && !IsInPipe(p.pipeId); }) &&
           has([](const PipeInfo& p) { return IsBulkIn(p, 1); }) &&
           has([](const PipeInfo& p) { return IsBulkIn(p, 2); });
}

std::string UnopenedDevicesHint(std::span<const UnopenedDevice> devices, std::string_view program) {
    if (devices.empty())
        return {};
    const bool several = devices.size() > 1;
    std::string text = several
                           ? "USB devices that look like the Tensolog were found but could not be opened:\n"
                           : "A USB device that looks like the Tensolog was found but could not be opened:\n";
    for (const UnopenedDevice& d : devices)
        text += DeviceLine(d) + "\n";

    // Ids without permission are kept once each, so several devices with one id get a single
    // install command; any device failing for another reason adds the close-or-replug advice once.
    std::vector<UsbId> withoutPermission;
    bool otherReason = false;
    for (const UnopenedDevice& d : devices) {
        if (!d.noPermission)
            otherReason = true;
        else if (std::find(withoutPermission.begin(), withoutPermission.end(), d.id) ==
                 withoutPermission.end())
            withoutPermission.push_back(d.id);
    }
    if (!withoutPermission.empty()) {
        text += "\nTo let the user at this computer use it, run once as administrator:\n";
        for (UsbId id : withoutPermission)
            text += fmt::format("sudo {} --udev-rule {} --install\n", program, FormatUsbId(id));
        text += "Then start the program again.\n";
    }
    if (otherReason)
        text += "\nIf another program is using the instrument, close it; otherwise unplug the instrument, "
                "plug it in again and start the program again.\n";
    return text;
}

// When /proc/self/exe cannot be read, the bare program name is used.
std::string UdevRuleProgram() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(kProgramName) : UdevRuleProgram(exe.string());
}

std::string UdevRuleProgram(std::string_view executablePath) {
    // The folders of sudo's secure_path on Debian.
    static constexpr std::array<std::string_view, 6> kRootPath = {
        "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    // A program in one of these folders is found by sudo by name alone; from anywhere else the
    // full path is given, quoted so that it survives being pasted into a shell.
    const std::string folder = std::filesystem::path(executablePath).parent_path().string();
    if (std::find(kRootPath.begin(), kRootPath.end(), folder) != kRootPath.end())
        return std::string(kProgramName);
    return ShellQuoted(folder + "/" + std::string(kProgramName));
}

// The rule matches the whole USB device by vendor and product; the doubled braces are fmt escapes
// that produce the literal ENV{DEVTYPE} and ATTR{...}.
std::string UdevRuleText(UsbId id) {
    const std::string usbId = FormatUsbId(id);
    return fmt::format("# Lets the user at this computer use the Tensolog with the USB ID {0}.\n"
                       "# It belongs in {1}/{2};\n"
                       "# \"kantrel731 --udev-rule {0} --install\" puts it there.\n"
                       "SUBSYSTEM==\"usb\", ENV{{DEVTYPE}}==\"usb_device\", "
                       "ATTR{{idVendor}}==\"{3:04x}\", ATTR{{idProduct}}==\"{4:04x}\", TAG+=\"uaccess\"\n",
                       usbId, kUdevRulesFolder, UdevRuleFileName(id), id.vendor, id.product);
}

// Each id gets a file of its own, so installing a rule for a second id leaves the first in place;
// the 70 prefix sorts it before the file named below.
std::string UdevRuleFileName(UsbId id) {
    // "uaccess" tags are acted on by 73-seat-late.rules.
    return fmt::format("70-kantrel731-{:04x}-{:04x}.rules", id.vendor, id.product);
}

// Control characters reject the text. "3:7" is a bus and address when both sides are non-negative
// decimals; otherwise "1-4.2" (decimal bus, dash, dot-separated decimal ports) is a port path;
// anything else, such as "3:x" or "A1B2", is a serial.
std::optional<DeviceSelector> ParseDeviceSelector(std::string_view text) {
    if (text.empty() || std::any_of(text.begin(), text.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::nullopt;
    DeviceSelector selector;
    selector.text = std::string(text);
    const auto number = [](std::string_view digits) -> std::optional<int> {
        int value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0)
            return std::nullopt;
        return value;
    };
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        const auto bus = number(text.substr(0, colon));
        const auto address = number(text.substr(colon + 1));
        if (bus && address) {
            selector.kind = DeviceSelector::Kind::BusAddress;
            selector.bus = *bus;
            selector.address = *address;
            return selector;
        }
    }
    // bus-port[.port]...
    const auto dash = text.find('-');
    bool portPath = dash != std::string_view::npos && number(text.substr(0, dash));
    // Every dot-separated part must be a number; the loop stops at the last part or the first bad
    // one, so "1-4.x" and "1-" are serials.
    for (std::string_view rest = portPath ? text.substr(dash + 1) : std::string_view(); portPath;) {
        const auto dot = rest.find('.');
        portPath = number(rest.substr(0, dot)).has_value();
        if (dot == std::string_view::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    selector.kind = portPath ? DeviceSelector::Kind::PortPath : DeviceSelector::Kind::Serial;
    return selector;
}

// Bus 1 with ports {4, 2} gives "1-4.2"; with no ports just "1".
std::string FormatPortPath(int bus, std::span<const std::uint8_t> ports) {
    std::string path = std::to_string(bus);
    for (std::size_t i = 0; i < ports.size(); ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

bool Matches(const DeviceSelector& selector, const FoundInstrument& instrument) {
    switch (selector.kind) {
    case DeviceSelector::Kind::PortPath:
        // Compared as exact text, so "01-4" does not select "1-4".
        return selector.text == instrument.portPath;
    case DeviceSelector::Kind::BusAddress:
        return selector.bus == instrument.bus && selector.address == instrument.address;
    case DeviceSelector::Kind::Serial:
        // A Windows device path ("\\?\usb#vid_...") reads as a serial; Windows paths
        // name the same device in any case of their letters.
        return (!instrument.serial.empty() && selector.text == instrument.serial) ||
               EqualIgnoringAsciiCase(selector.text, instrument.portPath);
    }
    return false;
}

} // namespace kantrel
