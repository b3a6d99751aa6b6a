// Several instruments on one bench: the listing and the choice of a run's instrument.

#include <gtest/gtest.h>

#include "record/instrument_list.h"
#include "record/record_options.h"

namespace kantrel::record {
namespace {

// Two openable instruments on bus 1 with one USB id; only the left one has a serial, so the right
// one is reachable by port path or address alone.
const FoundInstrument kLeft{1, 7, "1-2.3", "TL-0042", {0x1234, 0x5678}, true, ""};
const FoundInstrument kRight{1, 9, "1-2.4", "", {0x1234, 0x5678}, true, ""};
// One that cannot be opened; its reason appears in the table and the JSON lines.
const FoundInstrument kLocked{3, 2, "3-1", "", {0xabcd, 0x0001}, false, "no permission"};

// With no instruments or exactly one, the choice keeps code 0 and an empty selector, leaving the
// search to report or open it. Several need a selector, which may be a port path, bus:address or
// serial.
TEST(InstrumentList, ChoiceOfTheRunsInstrument) {
    const struct {
        const char* name;
        std::vector<FoundInstrument> found;
        const char* selector;
        int exitCode;
        const char* chosen;
        const char* errorPart;
    } cases[] = {
        {"none: the search says why", {}, "", 0, "", ""},
        {"the only one", {kLeft}, "", 0, "", ""},
        {"several and no selector", {kLeft, kRight}, "", kExitUsage, "", "2 instruments found; choose one"},
        {"by port path", {kLeft, kRight}, "1-2.4", 0, "1-2.4", ""},
        {"by bus and address", {kLeft, kRight}, "1:7", 0, "1-2.3", ""},
        {"by serial", {kLeft, kRight}, "TL-0042", 0, "1-2.3", ""},
        {"one that cannot be opened", {kLeft, kLocked}, "3-1", 0, "3-1", ""},
        {"a port path of none",
         {kLeft, kRight},
         "1-2",
         kExitNoInstrument,
         "",
         "no instrument matches --device 1-2"},
        {"an address of none",
         {kLeft},
         "2:7",
         kExitNoInstrument,
         "",
         "found:\n  1-2.3 (bus 1 address 7, serial TL-0042)"},
        {"nothing on the bus", {}, "1-2", kExitNoInstrument, "", "(no instrument found)"},
        {"a serial two share",
         {kLeft, FoundInstrument{2, 4, "2-1", "TL-0042", {}, true, ""}},
         "TL-0042",
         kExitUsage,
         "",
         "matches 2 instruments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InstrumentChoice choice = ChooseInstrument(c.found, c.selector);
        // A selector matching nothing gives the no-instrument code 3 and lists what was found. A
        // port path must match whole, so 1-2 picks neither 1-2.3 nor 1-2.4. A serial two
        // instruments share is a usage error.
        EXPECT_EQ(choice.exitCode, c.exitCode);
        EXPECT_EQ(choice.selector, c.chosen);
        // An empty errorPart is found at position 0 of any text, so rows without an expected error
        // pass this check whatever the error says.
        EXPECT_NE(choice.error.find(c.errorPart), std::string::npos) << choice.error;
    }
}

TEST(InstrumentList, TableAndJsonLines) {
    const std::vector<FoundInstrument> found = {kLeft, kLocked};
    // Columns are padded to the wider of header and entries, a missing serial shows as -, and each
    // half of the USB id prints as four lowercase hex digits.
    EXPECT_EQ(InstrumentTable(found), "BUS  PORT PATH ADDRESS SERIAL  USB ID    OPENABLE\n"
                                      "1    1-2.3     7       TL-0042 1234:5678 yes\n"
                                      "3    3-1       2       -       abcd:0001 no (no permission)\n");
    // In JSON a missing serial and an absent reason become null rather than empty strings.
    EXPECT_EQ(
        InstrumentJsonLines(found),
        "{\"bus\":1,\"address\":7,\"port_path\":\"1-2.3\",\"serial\":\"TL-0042\",\"usb_id\":\"1234:5678\","
        "\"openable\":true,\"reason\":null}\n"
        "{\"bus\":3,\"address\":2,\"port_path\":\"3-1\",\"serial\":null,\"usb_id\":\"abcd:0001\","
        "\"openable\":false,\"reason\":\"no permission\"}\n");
    // An empty list still gives a line in the table but no JSON lines at all.
    EXPECT_EQ(InstrumentTable({}), "no instrument found\n");
    EXPECT_EQ(InstrumentJsonLines({}), "");
}

// Windows knows an instrument by its device path; it has no bus number and address to show.
TEST(InstrumentList, InstrumentsKnownByTheirDevicePath) {
    // Bus and address 0 mean none here. The table swaps those columns for a device path column,
    // JSON gives null for both, and the error lists each instrument by path and serial with no
    // bus.
    const FoundInstrument tagged{0,    0, "\\\\?\\usb#vid_1234&pid_5678#7&1", "TL-0042", {0x1234, 0x5678},
                                 true, ""};
    const FoundInstrument busy{0,     0,       "\\\\?\\usb#vid_1234&pid_5678#7&2", "", {0x1234, 0x5678},
                               false, "in use"};
    const std::vector<FoundInstrument> found = {tagged, busy};
    EXPECT_EQ(InstrumentTable(found), "DEVICE PATH                   SERIAL  USB ID    OPENABLE\n"
                                      "\\\\?\\usb#vid_1234&pid_5678#7&1 TL-0042 1234:5678 yes\n"
                                      "\\\\?\\usb#vid_1234&pid_5678#7&2 -       1234:5678 no (in use)\n");
    EXPECT_EQ(InstrumentJsonLines(std::vector<FoundInstrument>{tagged}),
              "{\"bus\":null,\"address\":null,\"port_path\":\"\\\\\\\\?\\\\usb#vid_1234&pid_5678#7&1\","
              "\"serial\":\"TL-0042\",\"usb_id\":\"1234:5678\",\"openable\":true,\"reason\":null}\n");
    const InstrumentChoice choice = ChooseInstrument(found, "TL-0043");
    EXPECT_NE(choice.error.find("found:\n  \\\\?\\usb#vid_1234&pid_5678#7&1 (serial TL-0042)\n"
                                "  \\\\?\\usb#vid_1234&pid_5678#7&2"),
              std::string::npos)
        << choice.error;
    EXPECT_EQ(choice.error.find("bus 0"), std::string::npos) << choice.error;
}

} // namespace
} // namespace kantrel::record
