#pragma once

// The instrument a run of kantrel731-record measures with: the one on USB that --device
// names (or the only one), or the simulated one with its scenario.

#include <optional>
#include <string>

#include "platform/instrument_source.h"
#include "record/record_options.h"
#include "record/recording_run.h"
#include "record/simulated_pacer.h"

namespace kantrel::record {

class Console;

struct InstrumentOpening {
    SourceResult source; // holds the instrument while the run measures
    // Why the run cannot start with it (no instrument, a wrong --device or scenario file);
    // none when it is open.
    std::optional<RecordingRun::StartFailure> failure;
    std::string error;
};

// Chooses and opens the instrument; the parts of a scenario file that the simulator does
// not know are said on the console. With a pacer (--fast-clock) the simulated instrument
// runs on the pacer's clock, which ends its waits once the worker threads are gone.
InstrumentOpening OpenRunInstrument(const RecordOptions& options, std::optional<SimulatedPacer>& pacer,
                                    Console& console);

} // namespace kantrel::record
