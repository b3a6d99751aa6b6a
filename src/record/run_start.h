#pragma once

// The start of a run of kantrel731-record and the run itself: publishing, the flight
// recorder and the instrument, in that order, each of which can keep the run from
// starting; then the hooks that tie them to the run, and the run.

#include <memory>
#include <optional>
#include <string>

#include "platform/system_regional_settings.h"
#include "record/record_options.h"
#include "record/record_publishing.h"
#include "record/recording_run.h"
#include "record/simulated_pacer.h"
#include "recording/flight_recorder.h"

namespace kantrel::record {

class Console;
class EventLoop;
class RecordWindow;

// The run's own failure before it could start: said on the console, in its files.
int EndBeforeStart(RecordingRun& run, RecordingRun::StartFailure failure, const std::string& message,
                   Console& console);

// Starts and runs; a thread that cannot be started (too little address space, too many
// threads) or memory that cannot be had is the program's own trouble, not the
// instrument's: the run then ends with the files that say so. The run's exit code before
// its files are finished. `publishing` and `recorder` stay with the caller, which
// finishes them after the run's files.
int StartAndRunWithResources(const RecordOptions& options, std::optional<SimulatedPacer>& pacer,
                             EventLoop& loop, SystemRegionalSettings& regional, RecordWindow& window,
                             RecordingRun& run, PublishingStart& publishing,
                             std::unique_ptr<FlightRecorder>& recorder, Console& console);

} // namespace kantrel::record
