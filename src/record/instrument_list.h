#pragma once

// Several instruments on one bench: what --list prints, and which instrument a run takes.
// A run takes the one instrument found, or the one --device names; with several and no
// --device it refuses rather than measure with whichever the bus lists first.

#include <span>
#include <string>
#include <vector>

#include "platform/usb_access.h"

namespace kantrel::record {

// A table with a title line, one line per instrument; "no instrument found" when empty.
// Instruments without a bus number (bus 0: Windows) are known by their device path: the
// table then has no bus and address columns, and the JSON lines give them as null.
std::string InstrumentTable(std::span<const FoundInstrument> instruments);
// One JSON object per instrument and line:
//   {"bus":1,"address":7,"port_path":"1-2.3","serial":"A1B2" or null,"usb_id":"1234:5678",
//    "openable":true,"reason":null}
std::string InstrumentJsonLines(std::span<const FoundInstrument> instruments);

struct InstrumentChoice {
    int exitCode = 0;     // 0: take `selector`; else the run ends with it
    std::string selector; // names the chosen instrument; empty: let the search find one
    std::string error;    // for a refusal
};

// selector: the text of --device, empty when not given.
InstrumentChoice ChooseInstrument(std::span<const FoundInstrument> instruments, const std::string& selector);

} // namespace kantrel::record
