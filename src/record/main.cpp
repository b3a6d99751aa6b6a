// kantrel731-record: the instrument without a window. Records data sets on the core's
// measuring engine and writes them to standard output or a file, for test benches,
// scripts and CI jobs; runs over ssh, with no display.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "core/host_identity.h"
#include "core/ports.h"
#include "measure/device_parameters.h"
#include "platform/system_clock.h"
#include "platform/system_regional_settings.h"
#include "platform/usb_source.h"
#include "record/console_report.h"
#include "record/event_loop.h"
#include "record/exit_code.h"
#include "record/instrument_list.h"
#include "record/output_file.h"
#include "record/process_start.h"
#include "record/record_options.h"
#include "record/record_publishing.h"
#include "record/record_window.h"
#include "record/recording_run.h"
#include "record/run_files.h"
#include "record/run_flight_recorder.h"
#include "record/run_report.h"
#include "record/run_start.h"
#include "record/simulated_pacer.h"
#include "record/stop_signal.h"
#include "recording/flight_recorder.h"
#include "settings/settings.h"

namespace {

using namespace kantrel;
using namespace kantrel::record;

// What the run takes from the settings file, and what it leaves out: the mode chooses
// what is recorded (not "useSelKeySingleShot"), and a program without a window types
// nothing into other windows and starts no program per data set.
void ApplySettings(const RecordOptions& options, const std::string& localeSeparator, Console& console) {
    if (const std::string problem = ReadSettings(localeSeparator); !problem.empty())
        console.Error("kantrel731-record: " + problem + "\n");
    settings.useSelKeySingleShot = 0;
    settings.WriteToKeyBuffer = false;
    settings.extProgramm.clear();
    sampleRateIndex = options.rateIndex.value_or(ClampSampleRateIndex(settings.SampleRate));
}

int ListInstruments(const RecordOptions& options, const StandardStreams& streams) {
    if (streams.outputClosed) {
        std::fputs("kantrel731-record: cannot write to standard output: the program was started without it "
                   "(closed)\n",
                   stderr);
        return kExitOutputFailed;
    }
    const auto found = ListConnectedInstruments();
    if (!found) {
        std::fputs("kantrel731-record: cannot list the USB devices\n", stderr);
        return kExitNoInstrument;
    }
    const std::string text =
        options.format == OutputFormat::Jsonl ? InstrumentJsonLines(*found) : InstrumentTable(*found);
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitDone : kExitOutputFailed;
}

int Record(const RecordOptions& options, const StandardStreams& streams) {
    const bool dataOnTerminal = options.outPath.empty() && ::isatty(STDOUT_FILENO) == 1;
    Console console(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1, options.quiet, !dataOnTerminal);
    if (dataOnTerminal && options.format == OutputFormat::Xlsx) {
        console.Error("kantrel731-record: a workbook is no text for the terminal: give --out FILE\n");
        return kExitUsage;
    }

    std::optional<SimulatedPacer> pacer;
    if (options.fastClock)
        pacer.emplace();
    EventLoop loop(pacer ? &*pacer : nullptr);
    RecordWindow window(loop, console);
    SystemRegionalSettings regional;
    SystemClock systemClock;
    Ports& installed = ports();
    installed.window = &window;
    installed.regional = &regional;
    installed.clock = &systemClock;
    installed.timers = &loop;

    ApplySettings(options, regional.DecimalSeparator(), console);
    if (!options.flightRecorder)
        settings.FlightRecorder = false;

    // From here on every way out leaves files that say how the run ended, unless another
    // run owns them: then this one touches nothing.
    RunFiles files;
    const FilesOpened opened =
        files.Open(options, options.station.value_or(HostName()), streams.outputClosed, console);
    if (opened.refused) {
        installed = Ports{};
        return kExitUsage;
    }
    RecordingRun run(options, loop, console, files.Output(), window);
    run.SetJunit(files.Junit());
    PublishingStart publishing;
    std::unique_ptr<FlightRecorder> recorder;
    const int runCode =
        !opened.usageError.empty()
            ? EndBeforeStart(run, RecordingRun::StartFailure::Usage, opened.usageError, console)
        : opened.failed
            ? run.EndBeforeStart(RecordingRun::StartFailure::Output, "an output cannot be written")
            : StartAndRunWithResources(options, pacer, loop, regional, window, run, publishing, recorder,
                                       console);
    const int code = files.Finish(run.Outcome(), run.Summary(), run.Info(), run.Seconds(), run.FailureText(),
                                  console, [&run](int exitCode) { return run.EndOutput(exitCode); });
    // What reached the output counts as saved: a failed output leaves its data sets to the
    // next start's offer, a full workbook those after its last row.
    if (recorder) {
        recorder->DataSetsSaved(run.SavedDataSets());
        recorder->Close();
    }
    // Where the output failed (not only the broker): the recording holds the run's data sets.
    RunOutcome withoutPublishing = run.Outcome();
    withoutPublishing.publishingFailed = false;
    if (runCode == kExitOutputFailed && ExitCodeFor(withoutPublishing) == kExitOutputFailed)
        NameTheRecording(console, recorder.get(), run.Recorded());
    installed = Ports{};
    return code;
}

// A run that cannot start (its command line or its settings refused): the --summary and
// --junit files it names say so with its exit code, as those of any run that ended early.
int EndWithUsageError(const RecordOptions& options, const std::string& message) {
    if (options.summaryPath.empty() && options.junitPath.empty())
        return kExitUsage;
    Console console(STDERR_FILENO, false, true, false);
    RunInfo info;
    info.mode = options.mode;
    info.limits = options.limits;
    info.dutSerial = options.dutSerial;
    info.station = options.station.value_or(HostName());
    info.operatorName = options.operatorName.value_or(LoginName());
    RunFiles files;
    if (files.OpenReports(options, info.station, console).refused)
        return kExitUsage;
    RunOutcome outcome;
    outcome.mode = options.mode;
    outcome.usageError = true;
    RunSummary summary;
    summary.limits = options.limits;
    summary.dutSerial = info.dutSerial;
    summary.station = info.station;
    summary.operatorName = info.operatorName;
    return files.Finish(outcome, summary, info, 0.0, message, console);
}
} // namespace

int main(int argc, char** argv) {
    // Before any file is opened, and before anything a signal could cut short.
    const StandardStreams streams = SecureStandardDescriptors();
    InstallStopSignalHandlers();
    const ParsedCommandLine line = ParseRecordCommandLine(StartProcess(argc, argv));
    if (!line.error.empty()) {
        std::fprintf(stderr, "kantrel731-record: %s\nTry \"kantrel731-record --help\".\n",
                     line.error.c_str());
        return EndWithUsageError(line.options, line.error);
    }
    if (line.help) {
        std::fputs(RecordUsageText().c_str(), stdout);
        return kExitDone;
    }
    if (line.version) {
        std::fputs(RecordVersionText().c_str(), stdout);
        return kExitDone;
    }
    namedConfigFolder = line.options.configDir;
    if (line.options.list)
        return ListInstruments(line.options, streams);
    // Settings that another user could have chosen are not obeyed: the run does not start.
    if (const auto refused = SettingsRefusal()) {
        const std::string message =
            *refused +
            " Make the file and its folder your own and writable by you alone (chmod go-w), or name a "
            "folder of your own with --config-dir.";
        std::fprintf(stderr, "kantrel731-record: %s\n", message.c_str());
        return EndWithUsageError(line.options, message);
    }
    return Record(line.options, streams);
}
