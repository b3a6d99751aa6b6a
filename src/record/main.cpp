// kantrel731-record: the instrument without a window. Records data sets on the core's
// measuring engine and writes them to standard output or a file, for test benches,
// scripts and CI jobs; runs over ssh, with no display.

#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/counted_text.h"
#include "core/host_identity.h"
#include "core/ports.h"
#include "device/command_channel.h"
#include "device/connection.h"
#include "device/device_parameters.h"
#include "device/measuring_thread.h"
#include "device/unit_usb.h"
#include "measure/meas_data.h"
#include "platform/instrument_source.h"
#include "platform/system_clock.h"
#include "platform/system_regional_settings.h"
#include "platform/usb_source.h"
#include "publish/dataset_message.h"
#include "record/console_report.h"
#include "record/event_loop.h"
#include "record/instrument_list.h"
#include "record/output_file.h"
#include "record/process_start.h"
#include "record/record_options.h"
#include "record/record_publishing.h"
#include "record/record_window.h"
#include "record/recording_run.h"
#include "record/run_files.h"
#include "record/run_report.h"
#include "record/simulated_pacer.h"
#include "record/stop_signal.h"
#include "recording/flight_recorder.h"
#include "recording/recording_file.h"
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

// The scenario's parts that the simulator does not know, each said as what it is.
std::string ScenarioWarning(const std::string& scenarioFile, const std::string& part) {
    const bool section = part.starts_with('[') && part.ends_with(']');
    return "scenario " + scenarioFile + ": unknown " + (section ? "section " : "key ") + part;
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

// Which instrument on USB the run takes: the only one, or the one --device names.
InstrumentChoice ChooseUsbInstrument(const RecordOptions& options) {
    const auto found = ListConnectedInstruments();
    if (!found)
        return {0, options.device, {}}; // the search itself will say what is wrong
    return ChooseInstrument(*found, options.device);
}

// After a failed output: the flight recording that holds every data set of the run, when
// it does (it was written to the end and lost none).
void NameTheRecording(Console& console, FlightRecorder* recorder, std::int64_t recorded) {
    if (recorder == nullptr || recorded == 0)
        return;
    const auto folder = RecordingsFolderPath();
    RecordingWriter& writer = recorder->writer();
    const std::string name = writer.CurrentFile();
    if (!folder || name.empty() || writer.DroppedDataSets() != 0)
        return;
    console.Error(
        fmt::format("kantrel731-record: all {} of the run are in the flight recording {}/{}\n",
                    CountedText(recorded, "data set"), *folder, name));
}

// The run's own failure before it could start: said on the console, in its files.
int EndBeforeStart(RecordingRun& run, RecordingRun::StartFailure failure, const std::string& message,
                   Console& console) {
    console.Error("kantrel731-record: " + message + "\n");
    return run.EndBeforeStart(failure, message);
}

// Publishing, the flight recorder and the instrument, then the run itself. The run's exit
// code before its files are finished.
int StartAndRun(const RecordOptions& options, std::optional<SimulatedPacer>& pacer, EventLoop& loop,
                SystemRegionalSettings& regional, RecordWindow& window, RecordingRun& run,
                PublishingStart& publishing, std::unique_ptr<FlightRecorder>& recorder, Console& console) {
    using Failure = RecordingRun::StartFailure;
    // The flight recorder keeps the run's data sets on disk as the window does, so that a
    // run whose output is lost (a full disk, a killed shell) can still be recovered. It
    // records what the run keeps, no more: the recording holds what the output holds.
    RecorderOptions recorderOptions;
    // --mqtt: the flight recording is the outbox; the publisher sends from it.
    if (!options.mqtt.url.empty()) {
        const auto folder = RecordingsFolderPath();
        publishing = folder ? StartPublishing(options.mqtt, *folder, regional.DecimalSeparator(),
                                              options.mode == RecordMode::Test, console)
                            : PublishingStart{nullptr, nullptr,
                                              "--mqtt needs a recordings folder (HOME or XDG_DATA_HOME)"};
        if (!publishing.publisher)
            return EndBeforeStart(run, Failure::Usage, publishing.error, console);
        MqttPublisher* publisher = publishing.publisher.get();
        recorderOptions.started = [publisher](const std::string& name, std::uint64_t headerBytes) {
            publisher->RecordingStarted(name, headerBytes);
        };
        recorderOptions.limits.keepUnpublished = true;
        // Publishing ends before the summary, which counts what it delivered: first every
        // data set the run recorded is written into the flight recording it is sent from.
        run.SetPublishingEnd([&publishing, &recorder, &options, &console](int stopSignal) {
            std::int64_t notRecorded = 0;
            if (recorder) {
                recorder->HandOff();
                recorder->writer().WaitUntilWritten();
                notRecorded = recorder->writer().DroppedDataSets();
            }
            return FinishPublishing(publishing, options.mqtt.drainMs, stopSignal, notRecorded, console);
        });
    }
    // A failure to record is said once on standard error; the run and its exit code go on.
    recorderOptions.report = [&console](std::string text) {
        console.Error("kantrel731-record: " + text + "\n");
    };
    recorderOptions.offer = [&console](RecoveryOffer offer) {
        console.Info("kantrel731-record: " + RecoveryMessage(offer) +
                     "\nThe window offers them at its next start.\n");
    };
    recorder = StartFlightRecorder(std::move(recorderOptions));
    if (publishing.publisher && !recorder) {
        run.SetPublishingEnd({});
        publishing.publisher.reset();
        return EndBeforeStart(run, Failure::Usage,
                              "--mqtt sends from the flight recording, which the setting FlightRecorder=0 "
                              "turns off",
                              console);
    }

    std::string deviceSelector;
    if (!options.simulate) {
        const InstrumentChoice choice = ChooseUsbInstrument(options);
        if (choice.exitCode != 0)
            return EndBeforeStart(
                run, choice.exitCode == kExitNoInstrument ? Failure::NoInstrument : Failure::Usage,
                choice.error, console);
        deviceSelector = choice.selector;
    }
    SourceResult source = !options.simulate ? OpenUsbSource(deviceSelector)
                          : pacer           ? OpenSimulatedSource(options.scenarioFile, pacer->Clock())
                                            : OpenSimulatedSource(options.scenarioFile);
    for (const std::string& warning : source.warnings)
        console.Error("kantrel731-record: " + ScenarioWarning(options.scenarioFile, warning) + "\n");
    if (!source.source)
        return EndBeforeStart(run, Failure::Usage, source.error, console);
    if (pacer) {
        pacer->SetInstrument(source.source->Simulated());
        pacer->SetWorkersGone([] {
            const TdataThread2* measuring = MeasuringThread();
            const TDataThread* command = CommandThread();
            return measuring == nullptr || command == nullptr || measuring->Finished() || command->Finished();
        });
    }

    // The instrument is known by the first data set or test: its serial names the topics.
    const auto identify = [&publishing, &window, &run] {
        const RunInfo& info = run.Info();
        publishing.publisher->SetIdentity({deviceParameters.deviceSerial, deviceParameters.sensorSerial,
                                           window.FirmwareText(), info.dutSerial, info.station,
                                           info.operatorName});
    };
    if (recorder)
        run.SetOnAccepted([&recorder, &publishing, identify](const tDataListArray& row) {
            if (publishing.publisher)
                identify();
            recorder->Record(row);
        });
    if (publishing.tests)
        run.SetOnTestAccepted([&publishing, identify](const std::string& testJson) {
            identify();
            publishing.tests->Add(testJson);
        });
    // A data error on the measurement pipe ends the run, not the process: what was
    // recorded is still written and the exit code tells what happened.
    SetProcessEndHook([&run] { run.Fail("the instrument stopped sending measurements (data error)"); });
    // --mqtt-live: the live values at the window's refresh rate, as long as the run measures.
    std::unique_ptr<MainThreadTimer> liveTimer;
    if (publishing.publisher && options.mqtt.live) {
        liveTimer = loop.CreateTimer([&publishing, &regional] {
            if (measData != nullptr)
                publishing.publisher->OfferLive(
                    LiveValuesMessage(*measData, deviceParameters.unitText, regional.DecimalSeparator()));
        });
        liveTimer->Start(kProcessTickMs);
    }
    const int code = run.Execute();
    liveTimer.reset();
    SetProcessEndHook({});
    return code;
}

// A thread that cannot be started (too little address space, too many threads) or memory
// that cannot be had is the program's own trouble, not the instrument's: the run ends with
// the files that say so.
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
            : StartAndRunWithResources(options, pacer, loop, regional, window, run, publishing,
                                       recorder, console);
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
