/*
 * Chooses and opens the run's instrument, turning a failed choice or open into a StartFailure with
 * its message. Without --simulate, the USB instrument is chosen from those connected and opened by
 * its selector. With --simulate, the scenario file is opened, on the pacer's clock when there is a
 * pacer. The pacer is then given the simulated instrument and a test for whether the worker
 * threads are gone.
 */
#include "record/run_instrument.h"

#include "device/command_channel.h"
#include "device/measuring_thread.h"
#include "platform/usb_source.h"
#include "record/console_report.h"
#include "record/exit_code.h"
#include "record/instrument_list.h"

namespace kantrel::record {

namespace {

// The scenario's parts that the simulator does not know, each said as what it is.
std::string ScenarioWarning(const std::string& scenarioFile, const std::string& part) {
    // A part in square brackets, such as "[Ramp]", is called a section; anything else, such as
    // "Speed", is called a key.
    const bool section = part.starts_with('[') && part.ends_with(']');
    return "scenario " + scenarioFile + ": unknown " + (section ? "section " : "key ") + part;
}

// Which instrument on USB the run takes: the only one, or the one --device names.
InstrumentChoice ChooseUsbInstrument(const RecordOptions& options) {
    const auto found = ListConnectedInstruments(options.device);
    if (!found)
        return {0, options.device, {}}; // the search itself will say what is wrong
    return ChooseInstrument(*found, options.device);
}

} // namespace

InstrumentOpening OpenRunInstrument(const RecordOptions& options, std::optional<SimulatedPacer>& pacer,
                                    Console& console) {
    using Failure = RecordingRun::StartFailure;
    InstrumentOpening opening;
    std::string deviceSelector;
    if (!options.simulate) {
        const InstrumentChoice choice = ChooseUsbInstrument(options);
        if (choice.exitCode != 0) {
            // Only kExitNoInstrument maps to NoInstrument; every other non-zero code from the
            // choice counts as a usage error.
            opening.failure = choice.exitCode == kExitNoInstrument ? Failure::NoInstrument : Failure::Usage;
            opening.error = choice.error;
            return opening;
        }
        deviceSelector = choice.selector;
    }
    SourceResult& source = opening.source;
    source = !options.simulate ? OpenUsbSource(deviceSelector)
             : pacer           ? OpenSimulatedSource(options.scenarioFile, pacer->Clock())
                               : OpenSimulatedSource(options.scenarioFile);
    // Warnings are said before the open result is checked, so they appear even when opening
    // failed.
    for (const std::string& warning : source.warnings)
        console.Error("kantrel731-record: " + ScenarioWarning(options.scenarioFile, warning) + "\n");
    if (!source.source) {
        opening.failure = Failure::Usage;
        opening.error = source.error;
        return opening;
    }
    if (pacer) {
        pacer->SetInstrument(source.source->Simulated());
        // The workers count as gone once either thread is missing or has finished.
        pacer->SetWorkersGone([] {
            const TdataThread2* measuring = MeasuringThread();
            const TDataThread* command = CommandThread();
            return measuring == nullptr || command == nullptr || measuring->Finished() || command->Finished();
        });
    }
    return opening;
}

} // namespace kantrel::record
