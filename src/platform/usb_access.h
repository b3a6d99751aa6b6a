#pragma once

// Access to the instrument on a Linux desktop. A USB device node belongs to root until a
// udev rule hands it to the user at the seat (TAG+="uaccess"). The instrument is known by
// the interface GUID in its Microsoft OS descriptors, and those can only be read from an
// opened device; so a device that cannot be opened is recognised by its interface layout
// instead, which the configuration descriptor shows without opening it:
//
//   interface 0, alternate setting 0
//     a bulk OUT endpoint (any index)   commands
//     bulk IN at endpoint index 1       answers
//     bulk IN at endpoint index 2       measurement frames
//
// Such a device is named to the operator with the command that writes the rule for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/usb_transport.h"

namespace kantrel {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// "vvvv:pppp" pairs in hexadecimal, separated by commas or blanks; entries that do not
// read as such are left out.
std::vector<UsbId> ParseUsbIds(std::string_view text);
// Exactly one "vvvv:pppp" pair; nullopt for anything else.
std::optional<UsbId> ParseUsbId(std::string_view text);
std::string FormatUsbId(UsbId id); // "1234:00ab"

bool HasInstrumentLayout(const std::vector<PipeInfo>& interfaceZero);

// A device that looked like the instrument but could not be opened or claimed.
struct UnopenedDevice {
    int bus = 0;
    int address = 0;
    UsbId id;
    bool noPermission = false; // else `reason` says why
    std::string reason;
};

// What to tell the operator about such devices, and how to fix it. `program` is the
// command that starts this program as root would type it (see UdevRuleProgram).
std::string UnopenedDevicesHint(std::span<const UnopenedDevice> devices, std::string_view program);

// The program as the fix names it: its bare name when it lives in a folder on root's
// search path, else its full path, so that the command works as shown.
std::string UdevRuleProgram();
std::string UdevRuleProgram(std::string_view executablePath);

// Which of several instruments to take: its port path ("1-2.3": bus 1, port 2 of the root
// hub, port 3 of the hub there), its bus and address ("1:7"), or its USB serial string.
// The port path stays the same across replugging into the same socket; the address does
// not; a serial number follows the instrument, when it has one.
// On Windows the instrument's device path stands in the port path's place, and a selector
// that reads as a serial also names the instrument with that device path.
struct DeviceSelector {
    enum class Kind { PortPath, BusAddress, Serial } kind = Kind::Serial;
    std::string text;
    int bus = 0;
    int address = 0;
};
// nullopt for an empty text or one with control characters.
std::optional<DeviceSelector> ParseDeviceSelector(std::string_view text);

// An instrument on the bus, as a listing shows it.
struct FoundInstrument {
    int bus = 0;
    int address = 0;
    std::string portPath; // "1-2.3"; on Windows the device path
    std::string serial;   // empty: none, or not readable without opening
    UsbId id;
    bool openable = false;
    std::string reason; // why it cannot be opened
};

std::string FormatPortPath(int bus, std::span<const std::uint8_t> ports);
bool Matches(const DeviceSelector& selector, const FoundInstrument& instrument);

inline constexpr std::string_view kUdevRulesFolder = "/etc/udev/rules.d";

// The udev rule that gives the user at the seat the device with this id.
std::string UdevRuleText(UsbId id);
std::string UdevRuleFileName(UsbId id); // sorts before the rules that apply "uaccess"

} // namespace kantrel
