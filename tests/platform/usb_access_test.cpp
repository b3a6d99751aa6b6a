// Recognising a device that looks like the instrument, what the operator is told about
// one that could not be opened, and the udev rule that grants access to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/usb_access.h"

namespace kantrel {
namespace {

// Plain substring search; an empty part would always count as found, since find of an empty string
// returns 0.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Per the cases, ParseUsbIds accepts spaces around entries and upper-case hex, skips an entry that
// does not parse while keeping the rest ("xyz:1,1:2" gives only 0001:0002), and yields nothing for
// five hex digits or a lone number.
TEST(UsbIds, ListFromTheEnvironmentVariable) {
    struct Case {
        std::string text;
        std::vector<UsbId> ids;
    } cases[] = {
        {"1234:5678,abcd:0001", {{0x1234, 0x5678}, {0xABCD, 0x0001}}},
        {" 1234:5678 , ABCD:1 ", {{0x1234, 0x5678}, {0xABCD, 0x0001}}},
        {"1234", {}},
        {"xyz:1,1:2", {{0x0001, 0x0002}}},
        {"12345:1", {}},
        {"", {}},
    };
    // SCOPED_TRACE adds the input text to any failure, so the failing row of the table can be told
    // apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseUsbIds(c.text), c.ids);
    }
}

// ParseUsbId is stricter than the list parser: surrounding spaces, a comma, a missing half, a
// non-hex digit or a fifth digit all give nullopt, while short values are accepted and formatted
// back as four lower-case hex digits ("ABCD:1" becomes "abcd:0001").
TEST(UsbIds, OneIdAndItsText) {
    struct Case {
        std::string text;
        std::optional<UsbId> id;
        std::string formatted;
    } cases[] = {
        {"1234:5678", UsbId{0x1234, 0x5678}, "1234:5678"},
        {"ABCD:1", UsbId{0xABCD, 0x0001}, "abcd:0001"},
        {"0:0", UsbId{0, 0}, "0000:0000"},
        {"1234:5678,abcd:0001", std::nullopt, ""},
        {"1234", std::nullopt, ""},
        {"1234:", std::nullopt, ""},
        {":5678", std::nullopt, ""},
        {"12345:1", std::nullopt, ""},
        {"1234:567g", std::nullopt, ""},
        {" 1234:5678", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto id = ParseUsbId(c.text);
        EXPECT_EQ(id, c.id);
        // Only a parsed id has text to compare; the empty formatted strings in the refused rows
        // are never read.
        if (id) {
            EXPECT_EQ(FormatUsbId(*id), c.formatted);
        }
    }
}

// Per the cases, a bus, a dash and dot-separated ports with no trailing dot is a port path; two
// decimal numbers joined by a colon are a bus and address, leading zeros allowed ("001:012" gives
// 1 and 12); other non-empty text is a serial; an empty string or one holding a newline is
// refused.
TEST(DeviceSelector, PortPathBusAddressOrSerial) {
    using K = DeviceSelector::Kind;
    struct Case {
        const char* text;
        std::optional<K> kind;
        int bus, address;
    } cases[] = {
        {"1-2.3", K::PortPath, 0, 0}, {"3-1", K::PortPath, 0, 0},        {"1-2.3.4.1", K::PortPath, 0, 0},
        {"1:7", K::BusAddress, 1, 7}, {"001:012", K::BusAddress, 1, 12}, {"TL-00042", K::Serial, 0, 0},
        {"1-2.", K::Serial, 0, 0},    {"1-", K::Serial, 0, 0},           {"1:x", K::Serial, 0, 0},
        {"A1B2C3", K::Serial, 0, 0},  {"", std::nullopt, 0, 0},          {"TL\n1", std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto selector = ParseDeviceSelector(c.text);
        // ASSERT rather than EXPECT: dereferencing c.kind below would be undefined when only the
        // selector holds a value.
        ASSERT_EQ(selector.has_value(), c.kind.has_value());
        if (!selector)
            continue;
        EXPECT_EQ(selector->kind, *c.kind);
        EXPECT_EQ(selector->bus, c.bus);
        EXPECT_EQ(selector->address, c.address);
    }
}

// The two devices differ in address, port path and serial; a port path must match exactly, so
// neither its parent "1-2" nor a child "1-2.3.1" matches, and the serial compares
// case-sensitively, so "tl-0042" matches nothing.
TEST(DeviceSelector, MatchesOneInstrument) {
    const FoundInstrument withSerial{1, 7, "1-2.3", "TL-0042", {0x1234, 0x5678}, true, ""};
    const FoundInstrument without{1, 9, "1-2.4", "", {0x1234, 0x5678}, true, ""};
    struct Case {
        const char* selector;
        bool first, second;
    } cases[] = {
        {"1-2.3", true, false}, {"1-2", false, false}, {"1-2.3.1", false, false}, {"1:7", true, false},
        {"1:9", false, true},   {"2:7", false, false}, {"TL-0042", true, false},  {"tl-0042", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // Dereferenced without a check: each selector text in this table has a shape the parser
        // accepts.
        const DeviceSelector selector = *ParseDeviceSelector(c.selector);
        EXPECT_EQ(Matches(selector, withSerial), c.first);
        EXPECT_EQ(Matches(selector, without), c.second);
    }
}

// The bus comes first, then a dash and the ports joined with dots; with no ports the text is the
// bus alone, and bus 4 with the single port 2 gives "4-2".
TEST(DeviceSelector, PortPathText) {
    const std::uint8_t ports[] = {2, 3, 1};
    EXPECT_EQ(FormatPortPath(1, std::span(ports)), "1-2.3.1");
    EXPECT_EQ(FormatPortPath(4, std::span(ports).first(1)), "4-2");
    EXPECT_EQ(FormatPortPath(2, {}), "2");
}

// In the accepted cases bulk IN pipes sit at indices 1 and 2 and a bulk OUT is present elsewhere,
// at index 0 or 3; extra pipes such as an interrupt IN at index 3 do not disqualify, while a
// missing OUT, anything but bulk IN at index 2, or fewer than three pipes does.
TEST(InstrumentLayout, BulkOutAndBulkInAtIndexOneAndTwo) {
    using P = PipeInfo;
    const auto bulk = PipeType::Bulk, interrupt = PipeType::Interrupt;
    struct Case {
        const char* layout;
        std::vector<PipeInfo> pipes;
        bool instrument;
    } cases[] = {
        {"OUT, IN, IN", {P{bulk, 0x01, 0}, P{bulk, 0x81, 1}, P{bulk, 0x82, 2}}, true},
        {"IN at 0, IN, IN, OUT at 3",
         {P{bulk, 0x83, 0}, P{bulk, 0x81, 1}, P{bulk, 0x82, 2}, P{bulk, 0x02, 3}},
         true},
        {"interrupt IN beside",
         {P{bulk, 0x01, 0}, P{bulk, 0x81, 1}, P{bulk, 0x82, 2}, P{interrupt, 0x83, 3}},
         true},
        {"no bulk OUT", {P{bulk, 0x83, 0}, P{bulk, 0x81, 1}, P{bulk, 0x82, 2}}, false},
        {"OUT at index 2", {P{bulk, 0x81, 0}, P{bulk, 0x82, 1}, P{bulk, 0x01, 2}}, false},
        {"interrupt at index 2", {P{bulk, 0x01, 0}, P{bulk, 0x81, 1}, P{interrupt, 0x82, 2}}, false},
        {"only two endpoints", {P{bulk, 0x01, 0}, P{bulk, 0x81, 1}}, false},
        {"no endpoints", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(HasInstrumentLayout(c.pipes), c.instrument);
    }
}

// Each case lists parts the hint must contain and parts it must not; the busy device is told to
// unplug the instrument and offered no udev-rule command, and the wording turns plural when
// several devices are listed.
TEST(UnopenedDevicesHint, NamesEachDeviceAndTheFix) {
    const UnopenedDevice noPermission{
        1, 2, {0x1234, 0x00ab}, true, "Access denied (insufficient permissions)"};
    const UnopenedDevice samePair{3, 17, {0x1234, 0x00ab}, true, ""};
    const UnopenedDevice busy{1, 5, {0xabcd, 0x0001}, false, "Resource busy"};
    const std::string command = "sudo kantrel731 --udev-rule 1234:00ab --install";
    struct Case {
        const char* situation;
        std::vector<UnopenedDevice> devices;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"none", {}, {}, {"Tensolog"}},
        {"one without permission",
         {noPermission},
         {"A USB device that looks like the Tensolog", "bus 001, address 002, ID 1234:00ab", "no permission",
          command + "\n", "start the program again"},
         {"another program", "Access denied"}},
        {"one that fails otherwise",
         {busy},
         {"bus 001, address 005, ID abcd:0001 (Resource busy)", "unplug the instrument"},
         {"--udev-rule"}},
        {"two of one kind and one busy",
         {noPermission, samePair, busy},
         {"USB devices that look like the Tensolog were found", "bus 001, address 002",
          "bus 003, address 017", "bus 001, address 005", command, "unplug the instrument"},
         {"--udev-rule abcd:0001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const std::string hint = UnopenedDevicesHint(c.devices, "kantrel731");
        // The hint is empty exactly when the device list is.
        EXPECT_EQ(hint.empty(), c.devices.empty());
        for (const std::string& part : c.present)
            EXPECT_TRUE(Contains(hint, part)) << part << " in\n" << hint;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(Contains(hint, part)) << part << " in\n" << hint;
    }
    // One command per device type, however many such devices are plugged in.
    const std::string twice = UnopenedDevicesHint(std::vector{noPermission, samePair}, "kantrel731");
    // find and rfind agree only when the command occurs once: both devices share the ID 1234:00ab,
    // so one rule covers them.
    EXPECT_EQ(twice.find(command), twice.rfind(command));
}

// Per the cases, an executable under /usr/bin or /usr/local/bin is named by the bare program name,
// even for the "-record" variant, while any other path is given in full, single-quoted when it
// holds a space, with an inner quote written as '\'' in shell style.
TEST(UdevRuleProgram, BareNameOnRootsPathElseFullPath) {
    struct Case {
        std::string executable;
        std::string command;
    } cases[] = {
        {"/usr/bin/kantrel731", "kantrel731"},
        {"/usr/local/bin/kantrel731-record", "kantrel731"},
        {"/opt/kantrel/bin/kantrel731", "/opt/kantrel/bin/kantrel731"},
        {"/home/ann/Kantrel 731/bin/kantrel731", "'/home/ann/Kantrel 731/bin/kantrel731'"},
        {"/home/ann's/bin/kantrel731", "'/home/ann'\\''s/bin/kantrel731'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(UdevRuleProgram(c.executable), c.command);
    }
}

TEST(UdevRule, GrantsTheSeatUserTheDeviceWithThatId) {
    const std::string rule = UdevRuleText({0x1234, 0x00AB});
    // udev compares the sysfs attributes as text: four lower-case hex digits.
    EXPECT_TRUE(Contains(rule, "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1234\", "
                               "ATTR{idProduct}==\"00ab\", TAG+=\"uaccess\"\n"));
    // Every other line is a comment.
    std::size_t lines = 0, comments = 0;
    // Each pass starts at a line's first character and jumps past the next newline; since the rule
    // ends in a newline, the last jump lands on rule.size() and ends the loop.
    for (std::size_t at = 0; at < rule.size(); at = rule.find('\n', at) + 1) {
        ++lines;
        // A line counts as a comment when its first character is '#'.
        comments += rule[at] == '#';
    }
    // Exactly one line, the rule itself, is not a comment.
    EXPECT_EQ(comments, lines - 1);
    EXPECT_EQ(rule.back(), '\n');
    // The rule names the path it is installed under, built from the program name and the ID.
    EXPECT_TRUE(Contains(rule, "/etc/udev/rules.d/70-kantrel731-1234-00ab.rules"));

    // Read before 73-seat-late.rules, which acts on the "uaccess" tag.
    const std::string name = UdevRuleFileName({0x1234, 0x00AB});
    EXPECT_EQ(name, "70-kantrel731-1234-00ab.rules");
    // udev reads rules files in lexical order of their names, so a string comparison checks that
    // "70-" sorts before "73-".
    EXPECT_LT(name, "73-seat-late.rules");
}

} // namespace
} // namespace kantrel
