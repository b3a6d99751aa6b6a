/*
 * Turns the instruments a search found into text for --list, and picks the instrument a run uses.
 * InstrumentTable and InstrumentJsonLines print one line per instrument. When no instrument has a
 * bus number, the table becomes a device-path table without bus and address columns.
 * ChooseInstrument matches the --device text through ParseDeviceSelector and Matches. It answers
 * with an exit code, the port path of the chosen instrument, or a refusal whose message lists the
 * candidates through Listing.
 */
#include "record/instrument_list.h"

#include <algorithm>
#include <fmt/format.h>

#include "record/output_format.h"
#include "record/record_options.h"

namespace kantrel::record {

namespace {

// Bus numbers start at 1: an instrument without one is known by its device path alone
// (Windows, where SetupAPI gives no bus and address).
bool OnNumberedBus(const FoundInstrument& i) {
    return i.bus != 0;
}

// One instrument as a refusal message names it. When the serial is empty, the two empty strings
// drop both the separator and the serial. Example: path "1-2.3", bus 1, address 7 and no serial
// give "1-2.3 (bus 1 address 7)"; with serial A1 they give "1-2.3 (bus 1 address 7, serial A1)".
std::string Shown(const FoundInstrument& i) {
    if (!OnNumberedBus(i))
        return i.serial.empty() ? i.portPath : fmt::format("{} (serial {})", i.portPath, i.serial);
    return fmt::format("{} (bus {} address {}{}{})", i.portPath, i.bus, i.address,
                       i.serial.empty() ? "" : ", serial ", i.serial);
}

std::string Openable(const FoundInstrument& i) {
    return i.openable ? std::string("yes") : "no (" + i.reason + ")";
}

std::string DevicePathTable(std::span<const FoundInstrument> instruments) {
    // The starting widths are the lengths of the titles "DEVICE PATH" (11) and "SERIAL" (6), so a
    // column is never narrower than its title. A longer path or serial widens the whole column for
    // every row.
    std::size_t pathWidth = 11, serialWidth = 6;
    for (const FoundInstrument& i : instruments) {
        pathWidth = std::max(pathWidth, i.portPath.size());
        serialWidth = std::max(serialWidth, i.serial.size());
    }
    std::string text = fmt::format("{:<{}} {:<{}} {:<9} {}\n", "DEVICE PATH", pathWidth, "SERIAL",
                                   serialWidth, "USB ID", "OPENABLE");
    for (const FoundInstrument& i : instruments) {
        text += fmt::format("{:<{}} {:<{}} {:<9} {}\n", i.portPath, pathWidth,
                            i.serial.empty() ? "-" : i.serial, serialWidth, FormatUsbId(i.id), Openable(i));
    }
    return text;
}

// Each line starts with a newline and an indent, so the list can follow the colon that ends a
// message.
std::string Listing(std::span<const FoundInstrument> instruments) {
    std::string text;
    for (const FoundInstrument& i : instruments)
        text += "\n  " + Shown(i);
    return text;
}

} // namespace

std::string InstrumentTable(std::span<const FoundInstrument> instruments) {
    if (instruments.empty())
        return "no instrument found\n";
    // The bus table is dropped only when no instrument has a bus number. A mix of numbered and
    // unnumbered instruments still gets the bus table, where the unnumbered ones show bus 0.
    if (std::none_of(instruments.begin(), instruments.end(), OnNumberedBus))
        return DevicePathTable(instruments);
    // 9 is the length of the title "PORT PATH", which is the narrowest this column may be.
    std::size_t pathWidth = 9, serialWidth = 6;
    for (const FoundInstrument& i : instruments) {
        pathWidth = std::max(pathWidth, i.portPath.size());
        serialWidth = std::max(serialWidth, i.serial.size());
    }
    std::string text = fmt::format("{:<4} {:<{}} {:<7} {:<{}} {:<9} {}\n", "BUS", "PORT PATH", pathWidth,
                                   "ADDRESS", "SERIAL", serialWidth, "USB ID", "OPENABLE");
    for (const FoundInstrument& i : instruments) {
        text += fmt::format("{:<4} {:<{}} {:<7} {:<{}} {:<9} {}\n", i.bus, i.portPath, pathWidth, i.address,
                            i.serial.empty() ? "-" : i.serial, serialWidth, FormatUsbId(i.id), Openable(i));
    }
    return text;
}

std::string InstrumentJsonLines(std::span<const FoundInstrument> instruments) {
    std::string text;
    for (const FoundInstrument& i : instruments) {
        const bool onBus = OnNumberedBus(i);
        // bus and address are null when there is no bus number, serial is null when empty, and
        // reason is null for an openable instrument. Path, serial and reason go through JsonString
        // to be quoted and escaped.
        text +=
            fmt::format("{{\"bus\":{},\"address\":{},\"port_path\":{},\"serial\":{},\"usb_id\":\"{}\","
                        "\"openable\":{},\"reason\":{}}}\n",
                        onBus ? std::to_string(i.bus) : "null", onBus ? std::to_string(i.address) : "null",
                        JsonString(i.portPath), i.serial.empty() ? std::string("null") : JsonString(i.serial),
                        FormatUsbId(i.id), i.openable ? "true" : "false",
                        i.openable ? std::string("null") : JsonString(i.reason));
    }
    return text;
}

InstrumentChoice ChooseInstrument(std::span<const FoundInstrument> instruments, const std::string& selector) {
    // Without --device, zero or one instrument gives exit code 0 and an empty selector. The search
    // then finds the single instrument, or finds none and the run ends with no instrument.
    if (selector.empty()) {
        if (instruments.size() <= 1)
            return {};
        return {
            kExitUsage,
            {},
            fmt::format("{} instruments found; choose one with --device PORT-PATH, BUS:ADDRESS or SERIAL:{}",
                        instruments.size(), Listing(instruments))};
    }
    // A selector that cannot be parsed matches nothing. It is therefore reported as "no instrument
    // matches" with kExitNoInstrument, not as a usage error.
    const auto parsed = ParseDeviceSelector(selector);
    std::vector<FoundInstrument> matching;
    if (parsed) {
        for (const FoundInstrument& i : instruments)
            if (Matches(*parsed, i))
                matching.push_back(i);
    }
    if (matching.empty()) {
        return {kExitNoInstrument,
                {},
                fmt::format("no instrument matches --device {}{}", selector,
                            instruments.empty() ? std::string(" (no instrument found)")
                                                : "; found:" + Listing(instruments))};
    }
    // More than one match is a usage error, for example two instruments that report the same
    // serial. The message asks for the port path, which names exactly one instrument.
    if (matching.size() > 1) {
        return {kExitUsage,
                {},
                fmt::format("--device {} matches {} instruments; name one by its port path:{}", selector,
                            matching.size(), Listing(matching))};
    }
    // The port path names exactly the one chosen, whatever the selector was.
    return {0, matching.front().portPath, {}};
}

} // namespace kantrel::record
