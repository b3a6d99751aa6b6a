#pragma once

// The flight recorder of a run of kantrel731-record. It keeps the run's data sets on disk
// as the window does, so that a run whose output is lost (a full disk, a killed shell) can
// still be recovered. It records what the run keeps, no more: the recording holds what the
// output holds.

#include <cstdint>
#include <memory>

#include "recording/flight_recorder.h"

namespace kantrel::record {

class Console;

// Starts the recorder with `options` (what publishing asked for, if anything). A failure
// to record is said once on standard error, and the run and its exit code go on; the
// recordings of earlier runs that no file holds are offered on the console. Null when the
// setting FlightRecorder=0 turns it off.
std::unique_ptr<FlightRecorder> StartRunFlightRecorder(RecorderOptions options, Console& console);

// After a failed output: the flight recording that holds every data set of the run, when
// it does (it was written to the end and lost none).
void NameTheRecording(Console& console, FlightRecorder* recorder, std::int64_t recorded);

} // namespace kantrel::record
