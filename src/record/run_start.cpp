#include "record/run_start.h"

#include <fmt/format.h>
#include <new>
#include <system_error>
#include <utility>

#include "device/unit_usb.h"
#include "record/console_report.h"
#include "record/event_loop.h"
#include "record/run_flight_recorder.h"
#include "record/run_instrument.h"
#include "record/run_publishing.h"

namespace kantrel::record {

namespace {

// Publishing, the flight recorder and the instrument, then the run itself. The run's exit
// code before its files are finished.
int StartAndRun(const RecordOptions& options, std::optional<SimulatedPacer>& pacer, EventLoop& loop,
                SystemRegionalSettings& regional, RecordWindow& window, RecordingRun& run,
                PublishingStart& publishing, std::unique_ptr<FlightRecorder>& recorder, Console& console) {
    using Failure = RecordingRun::StartFailure;
    RecorderOptions recorderOptions;
    // --mqtt: the flight recording is the outbox; the publisher sends from it.
    if (!options.mqtt.url.empty()) {
        const std::string error =
            StartRunPublishing(options, regional.DecimalSeparator(), publishing, console);
        if (!error.empty())
            return EndBeforeStart(run, Failure::Usage, error, console);
        SendFromFlightRecording(recorderOptions, run, publishing, recorder, options, console);
    }
    // Every data set recorded names the run's part, station and operator.
    recorderOptions.trace = [trace = RecordingTrace{run.Info().dutSerial, run.Info().station,
                                                    run.Info().operatorName}] { return trace; };
    recorder = StartRunFlightRecorder(std::move(recorderOptions), console);
    if (publishing.publisher && !recorder) {
        run.SetPublishingEnd({});
        publishing.publisher.reset();
        return EndBeforeStart(run, Failure::Usage,
                              "--mqtt sends from the flight recording, which the setting FlightRecorder=0 "
                              "turns off",
                              console);
    }

    const InstrumentOpening instrument = OpenRunInstrument(options, pacer, console);
    if (instrument.failure)
        return EndBeforeStart(run, *instrument.failure, instrument.error, console);

    HandAcceptedToRecorderAndPublisher(run, publishing, recorder, window);
    // A data error on the measurement pipe ends the run, not the process: what was
    // recorded is still written and the exit code tells what happened.
    SetProcessEndHook([&run] { run.Fail("the instrument stopped sending measurements (data error)"); });
    std::unique_ptr<MainThreadTimer> liveTimer = StartLiveValues(options, publishing, loop, regional);
    const int code = run.Execute();
    liveTimer.reset();
    SetProcessEndHook({});
    return code;
}

} // namespace

int EndBeforeStart(RecordingRun& run, RecordingRun::StartFailure failure, const std::string& message,
                   Console& console) {
    console.Error("kantrel731-record: " + message + "\n");
    return run.EndBeforeStart(failure, message);
}

int StartAndRunWithResources(const RecordOptions& options, std::optional<SimulatedPacer>& pacer,
                             EventLoop& loop, SystemRegionalSettings& regional, RecordWindow& window,
                             RecordingRun& run, PublishingStart& publishing,
                             std::unique_ptr<FlightRecorder>& recorder, Console& console) {
    std::string cause;
    try {
        return StartAndRun(options, pacer, loop, regional, window, run, publishing, recorder, console);
    } catch (const std::system_error& e) {
        cause = fmt::format("a thread could not be started: {}", e.code().message());
    } catch (const std::bad_alloc&) {
        cause = "out of memory";
    }
    SetProcessEndHook({});
    return EndBeforeStart(run, RecordingRun::StartFailure::Resources, cause, console);
}

} // namespace kantrel::record
