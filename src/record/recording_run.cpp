/*
 * Drives one recording run of the instrument, from connecting to the exit code, on an event loop.
 * Execute prepares the curves folder, connects, and runs the loop. A poll timer waits for the
 * start-up readout, then BeginMeasuring writes the output's start and starts a process timer. Each
 * of its ticks advances the phases Draining, Zeroing, Settling and Recording, takes new data sets
 * or finished tests from the shared store and detector, and ends the run on completion, failure or
 * a stop signal. End stops the timers and quits the loop, after which Execute disconnects,
 * finishes the output and reports. The counters kept along the way feed Summary, Outcome and the
 * exit code.
 */
#include "record/recording_run.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <system_error>
#include <utility>

#include "core/date_time.h"
#include "core/file_paths.h"
#include "core/host_identity.h"
#include "core/link_flags.h"
#include "core/value_text.h"
#include "device/connection.h"
#include "device/device_parameters.h"
#include "device/measuring_thread.h"
#include "files/data_file_writer.h"
#include "files/test_curve_file.h"
#include "files/test_results_text.h"
#include "measure/format_value.h"
#include "measure/meas_data.h"
#include "measure/test_evaluation.h"
#include "record/console_report.h"
#include "record/exit_code.h"
#include "record/event_loop.h"
#include "record/output_file.h"
#include "record/record_window.h"
#include "record/stop_signal.h"
#include "record/test_output.h"
#include "settings/settings.h"

namespace kantrel::record {

namespace {

std::string_view WithoutLeadingBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

// Milliseconds of sample time since the store was created.
std::int64_t SampleTimeMs(const TMeasData& store, double timestamp) {
    // Store timestamps are in days, so the factor converts to milliseconds: a difference of
    // 1/86400 of a day gives 1000 ms.
    return std::llround((timestamp - store.clockStart) * 86400000.0);
}

// What the instrument answers to "#Y00" when all is well.
constexpr std::string_view kNoDeviceError = "No Error";

// Blanks are trimmed at both ends, so "  No Error " counts as no error, and an empty answer is no
// error either.
bool ReportsDeviceError(std::string_view text) {
    text = WithoutLeadingBlanks(text);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return !text.empty() && text != kNoDeviceError;
}

} // namespace

RecordingRun::RecordingRun(const RecordOptions& options, EventLoop& loop, Console& console,
                           OutputFile& output, RecordWindow& window)
    : options_(options), loop_(loop), console_(console), output_(output), window_(window),
      statistics_(options.mode != RecordMode::Test || options.test.limitsOn == LimitsOn::Peak ? options.limits
                                                                                              : Limits{}),
      limitsFigure_(options.limits) {
    // A reader that stopped reading holds the end of the run for a second at most after a stop signal.
    output_.SetStopAsked([] { return StopSignalReceived() != 0; });
    runInfo_.dutSerial = options.dutSerial;
    // Without --station or an operator name, the host name and login name are recorded.
    runInfo_.station = options.station.value_or(HostName());
    runInfo_.operatorName = options.operatorName.value_or(LoginName());
    runInfo_.mode = options.mode;
}

RecordingRun::~RecordingRun() {
    ReleaseTestDetector();
}

int RecordingRun::Execute() {
    startedAtMs_ = loop_.NowMs();
    // The save after a data error: what was recorded goes out now.
    window_.SetSaveAction([this] { FlushOutput(); });
    // When either step fails, the loop never runs, but the output is still finished and the exit
    // code is still computed below.
    if (PrepareCurvesFolder() && Connect()) {
        pollTimer_ = loop_.CreateTimer([this] { OnPollTick(); });
        pollTimer_->Start(kPollTickMs);
        // Run returns only after End calls Quit.
        loop_.Run();
        pollTimer_.reset();
        processTimer_.reset();
        progressTimer_.reset();
    }
    endedAtMs_ = loop_.NowMs();
    DisconnectInstrument();
    FinishOutput();
    // With no instrument found, the failure was already printed by Connect, so there is nothing to
    // sum up.
    if (!noInstrument_)
        ReportEnd();
    DestroyMeasData();
    // Clearing the action leaves the window with no callback that refers to this run.
    window_.SetSaveAction({});
    return ExitCode();
}

// The failure picks the flag it sets: NoInstrument, Usage and Resources have their own, and any
// other failure marks the files. Start and end share one time, so the run's duration is zero.
// FinishOutput still writes the output's start when the output is open.
int RecordingRun::EndBeforeStart(StartFailure failure, std::string message) {
    (failure == StartFailure::NoInstrument ? noInstrument_
     : failure == StartFailure::Usage      ? usageError_
     : failure == StartFailure::Resources  ? resourcesFailed_
                                           : filesFailed_) = true;
    NoteFailure(std::move(message));
    startedAtMs_ = endedAtMs_ = loop_.NowMs();
    FinishOutput();
    return ExitCode();
}

bool RecordingRun::PrepareCurvesFolder() {
    const std::string& folder = options_.test.curvesFolder;
    // Only a test run that names a curves folder needs it; every other run passes.
    if (!Testing() || folder.empty())
        return true;
    const std::string cause = MakeFolderForFiles(folder);
    if (cause.empty())
        return true;
    NoteFailure(fmt::format("cannot use the folder {} for the curves: {}", folder, cause));
    console_.Error("kantrel731-record: " + failure_ + "\n");
    curvesFailed_ = true;
    return false;
}

bool RecordingRun::Connect() {
    const ConnectResult connected = ConnectInstrument();
    // All three must hold. An instrument that did not open means none was found, and anything else
    // is a thread that could not start.
    if (connected.opened && connected.commandThreadStarted && connected.measuringThreadStarted)
        return true;
    if (!connected.opened) {
        NoteFailure(std::string(kTensologNotFound));
        console_.Error("kantrel731-record: " + std::string(kTensologNotFound) + "\n");
        noInstrument_ = true;
        return false;
    }
    // The instrument is there; the program lacks what it needs to serve it.
    FailForResources(fmt::format("the instrument's threads could not be started: {}", connected.threadError));
    return false;
}

void RecordingRun::FailForResources(std::string message) {
    resourcesFailed_ = true;
    console_.Error("kantrel731-record: " + message + "\n");
    NoteFailure(std::move(message));
}

// Whatever ended the run, the output holds its start and every data set, on its disk, before
// the exit code is decided; its last part, which states the code, follows (EndOutput).
void RecordingRun::FinishOutput() {
    WriteStartOnce();
    // The publishing end is called at most once, since std::exchange leaves it empty. Its counts
    // must land in mqtt_ before the exit code is decided, because Outcome reads them.
    if (publishingEnd_)
        mqtt_ = std::exchange(publishingEnd_, {})(stopSignal_);
    FlushOutput();
    // Sync is tried only on an open output; a failure is reported once by ReportOutputFailure.
    if (output_.IsOpen() && !output_.Sync())
        ReportOutputFailure();
}

bool RecordingRun::EndOutput(int exitCode) {
    if (!output_.IsOpen())
        return true;
    // A last part whose place on the disk is unsure is taken back: no file says a code
    // that is not the run's.
    const std::uint64_t keep = output_.Size();
    // The summary's exit code is replaced by the caller's, which may differ from the one Summary
    // computes.
    RunSummary summary = Summary();
    summary.exitCode = exitCode;
    // JSONL gets the summary object as its last line, XLSX gets the summary inside the finished
    // workbook, and CSV gets nothing more here.
    if (options_.format == OutputFormat::Jsonl)
        output_.Append(FormatSummaryObject(summary) + "\n");
    if (options_.format == OutputFormat::Xlsx) {
        const std::string error = workbook_.Finish(context_, runInfo_, summary, options_.outPath, output_);
        if (!error.empty()) {
            console_.Error("kantrel731-record: " + error + "\n");
            workbookFailed_ = true;
        }
    }
    // The run's end fails if the close fails or the workbook could not be finished.
    if (!output_.Close(keep)) {
        ReportOutputFailure();
        return false;
    }
    return !workbookFailed_;
}

void RecordingRun::ReportEnd() {
    const char* signal = StopSignalName(stopSignal_);
    const std::string stopped = stopSignal_ != 0 ? fmt::format(" (stopped by {})", signal) : std::string();
    console_.Info(fmt::format("kantrel731-record: {} recorded{}\n", Counted(recorded_), stopped));
    // Statistics and verdicts exist only once measuring began, that is after the readout.
    if (began_) {
        // The verdicts as the output has them: an overloaded data set did not pass.
        Statistics statistics = statistics_.Result();
        statistics.pass = static_cast<std::size_t>(verdicts_.pass);
        statistics.low = static_cast<std::size_t>(verdicts_.low);
        statistics.high = static_cast<std::size_t>(verdicts_.high);
        std::string summary =
            SummaryText(statistics, LimitsOnPeak() ? options_.limits : Limits{}, context_.unit);
        if (!LimitsOnPeak()) {
            Statistics figure = limitsFigure_.Result();
            figure.pass = statistics.pass;
            figure.low = statistics.low;
            figure.high = statistics.high;
            summary += fmt::format("{}: {}", LimitsOnText(options_.test.limitsOn),
                                   SummaryText(figure, options_.limits, context_.unit));
            if (limitsFigureMissing_ > 0)
                summary += fmt::format("{} without {}\n", Counted(limitsFigureMissing_),
                                       LimitsOnText(options_.test.limitsOn));
        }
        if (overloaded_ > 0)
            summary += fmt::format("{} overloaded\n", Counted(overloaded_));
        // NoteCutTest counts overloaded tests in both counters, so the difference is the tests cut
        // for other reasons. For example, cut_ 3 and overloaded_ 1 prints "2 tests cut short". In
        // data-set runs cut_ stays 0, so this line is skipped.
        if (cut_ > overloaded_)
            summary += fmt::format("{} cut short, without a verdict\n", Counted(cut_ - overloaded_));
        console_.Info(summary);
    }
    if (ExitCode() == kExitNothingRecorded)
        console_.Error(fmt::format("kantrel731-record: no {} (--allow-empty accepts that)\n",
                                   Testing() ? "test was completed" : "data set was recorded"));
}

// "1 data set", "3 tests": what the run records, counted.
std::string RecordingRun::Counted(std::int64_t n) const {
    // Adds the plural ending for any count other than 1, so 0 gives "0 data sets".
    return fmt::format("{} {}{}", n, Testing() ? "test" : "data set", n == 1 ? "" : "s");
}

void RecordingRun::OnPollTick() {
    // The poll timer serves only the start-up readout; after it, the process timer takes over.
    if (phase_ != Phase::Readout)
        return;
    // A stop signal is checked before the readout's state, so a run stopped during the readout
    // ends without measuring.
    if (StopSignalReceived() != 0) {
        stopSignal_ = StopSignalReceived();
        End();
        return;
    }
    if (dataErrorLatched.load()) {
        Fail("the instrument failed during its start-up readout");
        return;
    }
    if (!measData->IsReadoutDone()) {
        // The limit counts from the start of Execute, so it includes the time spent connecting.
        if (loop_.NowMs() - startedAtMs_ > kReadoutLimitMs)
            Fail(fmt::format("the instrument did not complete its start-up readout within {} s",
                             kReadoutLimitMs / 1000));
        return;
    }
    // The poll timer is stopped before measuring begins, so it fires no more.
    pollTimer_->Stop();
    BeginMeasuring();
}

void RecordingRun::BeginMeasuring() {
    began_ = true;
    const DeviceParameters& p = deviceParameters;
    context_.format = options_.format;
    context_.unit = p.unitText;
    context_.sampleRateIndex = sampleRateIndex;
    context_.decimalSeparator = regional().DecimalSeparator();
    context_.withVerdict = options_.limits.Any();

    // The nominal value is formatted as displayed and stripped of its leading blanks, for the
    // identification text and the parse below.
    const std::string nominalText(WithoutLeadingBlanks(FormatValue(p.nominalValue)));
    const std::string deviceError = window_.DeviceErrorText();
    runInfo_.identified = true;
    runInfo_.deviceSerial = p.deviceSerial;
    runInfo_.sensorSerial = p.sensorSerial;
    runInfo_.firmware = window_.FirmwareText();
    // Only a text that reports a real error goes into the run's information; "No Error" and blanks
    // leave it empty.
    runInfo_.deviceError = ReportsDeviceError(deviceError) ? deviceError : std::string();
    // The nominal value as the window shows it, not its binary neighbour.
    const auto nominal = ReadValueText(nominalText, context_.decimalSeparator);
    runInfo_.nominalValue = nominal ? nominal->value : p.nominalValue;
    runInfo_.unit = context_.unit;
    // The calibration count is capped by the arrays' size, so a count larger than the table cannot
    // read past its end.
    for (std::size_t i = 0; i < std::min<std::size_t>(p.calPointCount, p.calInput.size()); ++i)
        runInfo_.calibration.emplace_back(p.calInput[i], p.calOutput[i]);
    // instants_ is created only here, and Accept and AcceptTest need it to place their rows in
    // time. Data sets are therefore taken only after this point.
    instants_.emplace(measData->clockStart, measData->clockStartUtcOffset);
    const LocalTime start = instants_->At(measData->sampleTime);
    runInfo_.start = FormatIsoTimestamp(start.days, start.utcOffsetSeconds);

    if (console_.Watched()) {
        console_.Info(IdentificationText(
            {p.deviceSerial, p.sensorSerial, nominalText, context_.unit, runInfo_.firmware, deviceError}));
    }
    // Once a device error is reported, Overloaded marks every data set, and the first-overload
    // warning in Accept is not printed.
    if (!runInfo_.deviceError.empty()) {
        deviceErrorReported_ = true;
        console_.Error(fmt::format("kantrel731-record: warning: the instrument reports the device error "
                                   "\"{}\"; every data set is marked overload\n",
                                   runInfo_.deviceError));
    }
    WriteStartOnce();
    FlushOutput();
    // A failed flush above calls End, which sets Ended; the run then stops here, before any timer
    // is created.
    if (phase_ == Phase::Ended)
        return;

    processTimer_ = loop_.CreateTimer([this] { OnProcessTick(); });
    processTimer_->Start(kProcessTickMs);
    // A person at a terminal sees a line that changes once a second; a log (--progress)
    // gets a line every ten seconds.
    if (console_.Watched() || options_.progress) {
        progressTimer_ = loop_.CreateTimer([this] { OnProgressTick(); });
        progressTimer_->Start(console_.Watched() ? kProgressTickMs : kProgressLogTickMs);
    }

    // Automatic recording with nothing to prepare takes every mean from the connection on:
    // the ring still holds the samples measured during the readout. A single shot or a
    // key press is served by a mean taken from now on, so the backlog is processed first.
    if (options_.mode == RecordMode::Auto && !options_.zero && !options_.clearPeak)
        StartRecording();
    else
        phase_ = Phase::Draining;
}

void RecordingRun::OnProcessTick() {
    if (phase_ == Phase::Ended || measData == nullptr)
        return;
    // Samples are processed and the rows and tests they produce are taken before any failure or
    // stop check. Data measured before a failure is therefore still written.
    measData->ProcessSamples();
    TakeNewDataSets();
    TakeFinishedTests();
    // Preparation advances only after the tick's rows are taken. While not recording,
    // TakeNewDataSets only moves takenPos_, so the backlog measured during the readout is skipped.
    if (phase_ != Phase::Recording)
        AdvancePreparation();
    if (phase_ == Phase::Ended)
        return;
    if (const auto failure = InstrumentFailure()) {
        Fail(*failure);
        return;
    }
    if (phase_ == Phase::Recording && RecordingComplete()) {
        End();
        return;
    }
    if (StopSignalReceived() != 0) {
        stopSignal_ = StopSignalReceived();
        End();
        return;
    }
    // Each tick that does not end the run writes what it took to disk.
    FlushOutput();
}

void RecordingRun::AdvancePreparation() {
    const TMeasData& store = *measData;
    switch (phase_) {
    case Phase::Draining:
        if (options_.zero) {
            // The zero value before the command is kept, so a changed zero shows the zeroing took
            // effect even when the countdown was never seen.
            zeroBefore_ = store.zeroValue;
            zeroRunning_ = false;
            commandSentAtMs_ = store.elapsedMs;
            ZeroClick();
            phase_ = Phase::Zeroing;
            return;
        }
        ClearPeakOrStartRecording();
        return;
    case Phase::Zeroing:
        // The store averages the readings after the instrument's zero mark into its zero.
        if (store.zeroCountdown > 0) {
            zeroRunning_ = true;
        } else if (zeroRunning_ || store.zeroValue != zeroBefore_) {
            ClearPeakOrStartRecording();
        } else if (store.elapsedMs - commandSentAtMs_ > kZeroLimitMs) {
            Fail(fmt::format("the instrument did not zero within {} s", kZeroLimitMs / 1000));
        }
        return;
    case Phase::Settling:
        // After clearing the peak, recording waits kPeakClearSettleMs so the cleared peak reaches
        // the data.
        if (store.elapsedMs - commandSentAtMs_ >= kPeakClearSettleMs)
            StartRecording();
        return;
    case Phase::Readout:
    case Phase::Recording:
    case Phase::Ended:
        return;
    }
}

void RecordingRun::ClearPeakOrStartRecording() {
    if (!options_.clearPeak) {
        StartRecording();
        return;
    }
    commandSentAtMs_ = measData->elapsedMs;
    clrPeakClick();
    phase_ = Phase::Settling;
}

void RecordingRun::StartRecording() {
    TMeasData& store = *measData;
    phase_ = Phase::Recording;
    // The start time and list position are taken before the mode is started, so only rows stored
    // from now on are taken, and any duration counts from here.
    recordFromMs_ = store.elapsedMs;
    takenPos_ = store.GetDataListPos();
    switch (options_.mode) {
    case RecordMode::Auto:
        store.SetAutoRecording(true);
        break;
    case RecordMode::Single:
        store.RequestSingleShot();
        break;
    case RecordMode::Key:
        // Key mode works through the shared settings flag, and End sets it back to 0.
        settings.useSelKeySingleShot = 1;
        break;
    case RecordMode::Test:
        // A test that cannot be armed ends the run at once; ArmTestDetector has already said why.
        if (!ArmTestDetector())
            End();
        break;
    }
}

// The levels that follow the sensor: the break activation level at 10 % of the nominal
// value (below 0 for compression) unless --break-arm gives it.
bool RecordingRun::ArmTestDetector() {
    const TestRunOptions& t = options_.test;
    TestSettings s;
    s.direction = t.startBelow ? TestDirection::Down : TestDirection::Up;
    const double sign = t.startBelow ? -1.0 : 1.0;
    s.startLevel = t.startLevel.value_or(0.0);
    s.preTriggerMs = t.preTriggerMs;
    s.breakDropPercent = t.breakDropPercent;
    // For example, a nominal value of 500 gives a break arm level of 50, or -50 when the test
    // starts below.
    s.breakArmLevel = t.breakArmLevel.value_or(sign * 0.10 * std::fabs(runInfo_.nominalValue));
    s.stopLevel = t.stopLevel;
    s.stopHoldMs = t.stopHoldMs;
    s.maxTestMs = t.maxTestMs;
    // With a nominal value of 0, overloadLevel keeps its default.
    if (runInfo_.nominalValue != 0.0)
        s.overloadLevel = std::fabs(runInfo_.nominalValue); // the overload of the data sets
    s.peakLimits = options_.limits;
    s.evaluation = t.evaluation;
    s.limitsOn = t.limitsOn;
    // Arm is tried only when CheckTestSettings finds no problem.
    if (const std::string problem = CheckTestSettings(s); !problem.empty() || !detector_.Arm(s)) {
        testSettingsRejected_ = true;
        const std::string text = fmt::format("the test cannot be armed: {}", problem);
        console_.Error("kantrel731-record: " + text + "\n");
        NoteFailure(text); // the report's message, in the run's own words
        return false;
    }
    // The shared testDetector points at this run's detector only while it is armed.
    // ReleaseTestDetector clears it only if it still points here, both in End and in the
    // destructor.
    testDetector = &detector_;
    return true;
}

void RecordingRun::ReleaseTestDetector() {
    if (testDetector == &detector_)
        testDetector = nullptr;
}

void RecordingRun::TakeFinishedTests() {
    if (!Testing())
        return;
    for (const TestResult& result : detector_.TakeFinished())
        AcceptTest(result);
}

void RecordingRun::AcceptTest(const TestResult& finished) {
    // Tests beyond the requested number, or after a curve failed to be written, are ignored and
    // not counted.
    if (recorded_ >= options_.test.tests || curvesFailed_)
        return;
    TestResult result = finished;
    ++recorded_;
    // A test cut short measured only part of the pull: no verdict, no statistics.
    if (EndedByItself(result.end)) {
        result.verdict = JudgeAcceptedTest(result);
        statistics_.Add(Shown(result.peak));
        CountTestVerdict(result.verdict);
    } else {
        result.verdict.reset();
        NoteCutTest(result);
    }
    // The start is placed in local time once, and the output line, JUnit case and published test
    // all use it.
    const LocalTime start = instants_->At(result.start);
    output_.AppendDataSet(
        FormatTestLine(context_, result, start, options_.test.evaluation.widthMm.has_value()));
    if (junit_ != nullptr) {
        TestResult named = result;
        named.part = runInfo_.dutSerial; // each case names the part, as the suite does
        junit_->Add(JunitTestCase(context_, named, FormatIsoTimestamp(start.days, start.utcOffsetSeconds),
                                  options_.limits, options_.test.limitsOn));
    }
    if (testAccepted_) {
        TestResult shown = result;
        shown.start = start.days;
        shown.part = runInfo_.dutSerial; // the part under test goes with each published test
        testAccepted_(TestResultJson(
            shown, {context_.unit, context_.decimalSeparator, context_.withVerdict, start.utcOffsetSeconds}));
    }
    // Writing the curve comes last; if it fails, the run ends after this test has been counted and
    // written.
    WriteCurve(result);
}

// Counts verdicts for tests only; data sets go through CountVerdict, which also counts overloads.
void RecordingRun::CountTestVerdict(const std::optional<Verdict>& verdict) {
    if (!verdict) {
        if (options_.limits.Any())
            ++unjudged_; // limits that could not judge the test: no pass
        return;
    }
    switch (*verdict) {
    case Verdict::Pass:
        ++verdicts_.pass;
        break;
    case Verdict::Low:
        ++verdicts_.low;
        break;
    case Verdict::High:
        ++verdicts_.high;
        break;
    case Verdict::Invalid:
        ++verdicts_.invalid;
        break;
    }
}

// Said once per test on standard error: why it has no verdict.
void RecordingRun::NoteCutTest(const TestResult& result) {
    // Each cut test counts in cut_, and an overloaded one also counts in overloaded_. ReportEnd
    // subtracts the two.
    ++cut_;
    if (result.overloaded) {
        ++overloaded_;
        console_.Error(
            fmt::format("kantrel731-record: warning: test {} is overloaded: the reading went beyond "
                        "the instrument's range (nominal value {} {}) after {} ms; it has no "
                        "verdict and is no pass\n",
                        result.number, WithoutLeadingBlanks(FormatValue(runInfo_.nominalValue)),
                        context_.unit, result.durationMs));
        return;
    }
    console_.Error(fmt::format("kantrel731-record: test {} was cut short after {} ms ({}): it has no verdict "
                               "and is no pass\n",
                               result.number, result.durationMs, CutTestCause(result)));
}

// A figure is judged and summed up as the output shows it, as a data set's value is: a
// peak shown as 900.0 is never HIGH against a high limit of 900.
double RecordingRun::Shown(double value) const {
    // The value goes through the same formatting as the output, and back. An unreadable text keeps
    // the raw value.
    const auto shown = ReadValueText(FormatValue(value), context_.decimalSeparator);
    return shown ? shown->value : value;
}

// The detector judged the test with the run's limits; the verdict stands where it gave
// none (no limits, an interrupted test, no figure to judge), the figure is judged again as
// shown. A test without the figure says so, once.
std::optional<Verdict> RecordingRun::JudgeAcceptedTest(const TestResult& result) {
    const LimitsOn on = options_.test.limitsOn;
    const std::optional<double> figure = TestFieldValue(result, FieldOfLimits(on));
    if (!figure) {
        ++limitsFigureMissing_;
        console_.Error(fmt::format("kantrel731-record: test {} has no {}{}: {}\n", result.number,
                                   LimitsOnText(on), options_.limits.Any() ? " and no verdict" : "",
                                   result.evaluation.reason));
    } else if (!LimitsOnPeak()) {
        // When the limits judge the peak, the peak was already added to statistics_ in AcceptTest.
        // Only another figure needs its own statistics.
        limitsFigure_.Add(Shown(*figure));
    }
    if (!result.verdict || !figure)
        return std::nullopt;
    return Judge(Shown(*figure), options_.limits);
}

void RecordingRun::WriteCurve(const TestResult& result) {
    if (options_.test.curvesFolder.empty())
        return;
    // A span of one test is saved on each call, so each test's curve is written as soon as it is
    // accepted.
    const SaveResult saved = SaveTestCurves(options_.test.curvesFolder, {&result, 1}, context_.unit);
    if (saved)
        return;
    curvesFailed_ = true;
    console_.Error(fmt::format("kantrel731-record: the curve of test {} was not written: {}\n", result.number,
                               saved.error));
    // After a failure, curvesFailed_ makes AcceptTest drop any later tests, including those End
    // collects.
    End();
}

void RecordingRun::TakeNewDataSets() {
    const TMeasData& store = *measData;
    const int newest = store.GetDataListPos();
    if (phase_ != Phase::Recording) {
        takenPos_ = newest;
        return;
    }
    // One tick stores at most about a second of data sets, far fewer than the table holds,
    // so the rows since the last one taken have not been overwritten yet.
    const int size = store.GetDataListSize();
    // The position wraps around the table. For example, size 100, takenPos_ 98 and newest 2 gives
    // ((2 - 98) % 100 + 100) % 100 = 4 fresh rows: 99, 0, 1 and 2.
    const int fresh = ((newest - takenPos_) % size + size) % size;
    for (int k = 1; k <= fresh; ++k)
        Accept(store.Row((takenPos_ + k + size) % size));
    takenPos_ = newest;
}

void RecordingRun::Accept(const tDataListArray& row) {
    // A row beyond --count or past the duration is dropped without counting. The duration is
    // compared with the row's own sample time, measured from recordFromMs_.
    if (options_.count && recorded_ >= *options_.count)
        return;
    if (options_.durationMs && SampleTimeMs(*measData, row.timestamp) > recordFromMs_ + *options_.durationMs)
        return;
    const auto number = ReadValueText(row.meanText, context_.decimalSeparator);
    // A mean that cannot be read becomes NaN; it is still counted and judged.
    const double value = number ? number->value : std::numeric_limits<double>::quiet_NaN();
    statistics_.Add(value);
    ++recorded_;
    const OutputDataSet dataSet{recorded_, &row, instants_->At(row.timestamp), Judge(value, options_.limits),
                                Overloaded(row, value)};
    // Only the first overloaded data set is warned about, because of the post-increment test, and
    // none is when a device error was already reported.
    if (dataSet.overload && overloaded_++ == 0 && !deviceErrorReported_) {
        console_.Error(fmt::format("kantrel731-record: warning: data set {} is overloaded: {} {} is beyond "
                                   "the instrument's range (nominal value {} {})\n",
                                   recorded_, WithoutLeadingBlanks(row.meanText), context_.unit,
                                   WithoutLeadingBlanks(FormatValue(deviceParameters.nominalValue)),
                                   context_.unit));
    }
    if (options_.limits.Any())
        CountVerdict(dataSet);
    // The first accepted row's serial starts the saved range that SavedDataSets reports.
    if (!firstSerial_)
        firstSerial_ = row.serial;
    if (junit_ != nullptr)
        junit_->Add(JunitDataSetCase(context_, dataSet,
                                     FormatIsoTimestamp(dataSet.time.days, dataSet.time.utcOffsetSeconds),
                                     options_.limits, runInfo_.dutSerial));
    // Text formats save every accepted row. A workbook saves rows until it is full, and
    // lastSavedSerial_ then stays at the last row that entered it.
    if (options_.format != OutputFormat::Xlsx) {
        output_.AppendDataSet(lineWriter_.Line(context_, dataSet));
        lastSavedSerial_ = row.serial;
    } else if (workbook_.Add(context_, dataSet)) {
        lastSavedSerial_ = row.serial;
    } else if (!workbookFull_) {
        workbookFull_ = true;
        console_.Error(fmt::format("kantrel731-record: the workbook is full: data sets after the {}th are "
                                   "not in it (they stay in the flight recording, offered as unsaved)\n",
                                   kWorkbookMaxDataSets));
    }
    // Every accepted row is handed on, including rows the full workbook did not take.
    if (accepted_)
        accepted_(row);
}

// As the verdict column says it: an overloaded data set within the limits did not pass.
void RecordingRun::CountVerdict(const OutputDataSet& dataSet) {
    switch (dataSet.verdict) {
    case Verdict::Pass:
        ++(dataSet.overload ? verdicts_.overload : verdicts_.pass);
        return;
    case Verdict::Low:
        ++verdicts_.low;
        return;
    case Verdict::High:
        ++verdicts_.high;
        return;
    case Verdict::Invalid:
        ++verdicts_.invalid;
        return;
    }
}

bool RecordingRun::Overloaded(const tDataListArray& row, double value) const {
    // A reported device error marks every data set overloaded, whatever its value.
    if (deviceErrorReported_)
        return true;
    const double nominal = deviceParameters.nominalValue;
    return ValueOverloaded(row, value, nominal);
}

void RecordingRun::WriteStartOnce() {
    // The start is written at most once, and only into an open output. The first caller,
    // BeginMeasuring or FinishOutput, decides what it holds.
    if (startWritten_ || !output_.IsOpen())
        return;
    startWritten_ = true;
    if (!began_) {
        // The readout never completed: what is known of the run, without the instrument.
        context_.format = options_.format;
        context_.sampleRateIndex = sampleRateIndex;
        context_.withVerdict = options_.limits.Any();
    }
    // The clamp keeps the index inside kAveragingCounts.
    runInfo_.averagingMs = kAveragingCounts[static_cast<std::size_t>(ClampSampleRateIndex(sampleRateIndex))];
    runInfo_.mode = options_.mode;
    runInfo_.limits = options_.limits;
    if (options_.format == OutputFormat::Jsonl)
        output_.Append(FormatRunLine(runInfo_));
    if (options_.format == OutputFormat::Csv && options_.csvComments)
        output_.Append(FormatCsvComments(runInfo_));
    // Every format gets a header after its run line or CSV comments: the test header in test runs,
    // and the data set header otherwise.
    output_.Append(Testing() ? FormatTestHeader(context_, options_.test.evaluation.widthMm.has_value())
                             : FormatOutputHeader(context_));
}

RunSummary RecordingRun::Summary() const {
    // The exit code here comes from the current state; EndOutput replaces it with the code it is
    // given.
    RunSummary summary{statistics_.Result(),
                       options_.limits,
                       verdicts_,
                       overloaded_,
                       stopSignal_,
                       ExitCode(),
                       runInfo_.dutSerial,
                       runInfo_.station,
                       runInfo_.operatorName,
                       std::nullopt,
                       mqtt_,
                       std::nullopt};
    // The other figure's statistics appear only when the limits do not judge the peak, and the cut
    // tests only in test runs.
    if (!LimitsOnPeak())
        summary.limitsFigure =
            LimitsFigureSummary{options_.test.limitsOn, limitsFigure_.Result(), limitsFigureMissing_};
    if (Testing())
        summary.cutTests = cut_;
    return summary;
}

bool RecordingRun::RecordingComplete() const {
    // Any one condition completes the run. The duration is measured in the store's elapsed time
    // from recordFromMs_.
    if (Testing() && recorded_ >= options_.test.tests)
        return true;
    if (options_.mode == RecordMode::Single && recorded_ >= 1)
        return true;
    if (options_.count && recorded_ >= *options_.count)
        return true;
    return options_.durationMs && measData->elapsedMs >= recordFromMs_ + *options_.durationMs;
}

std::optional<std::string> RecordingRun::InstrumentFailure() const {
    // The first cause found, in this order, is the one reported.
    if (measData->IsConnectionLost())
        return "the connection to the instrument was lost";
    if (instrumentGone.load())
        return "the instrument was lost (unplugged or switched off)";
    if (dataErrorLatched.load())
        return "data error: the instrument stopped working";
    if (window_.Shown(kSensorCalibrationError))
        return "the sensor's calibration table cannot convert the readings";
    const TdataThread2* measuring = MeasuringThread();
    if (measuring == nullptr || measuring->Finished())
        return "the instrument stopped sending measurements";
    return std::nullopt;
}

void RecordingRun::Fail(std::string message) {
    // Only the first failure is printed and recorded; after End, Fail does nothing.
    if (phase_ == Phase::Ended)
        return;
    failed_ = true;
    console_.Error("kantrel731-record: " + message + "\n");
    NoteFailure(std::move(message));
    End();
}

void RecordingRun::End() {
    // End may be called many times and acts once; later calls return here.
    if (phase_ == Phase::Ended)
        return;
    if (phase_ == Phase::Recording && measData != nullptr) {
        // The samples that have arrived are measured too: nothing is left in the ring.
        measData->ProcessSamples();
        TakeNewDataSets();
        measData->SetAutoRecording(false);
        // A test that runs when the run ends is ended there, and written like the others.
        if (Testing() && detector_.IsArmed()) {
            // Cut by the instrument's failure, a test is interrupted, not ended by hand.
            if (failed_)
                detector_.Interrupt();
            // Stopping the detector finishes the test that is running, and the call below takes it
            // like any other.
            detector_.Stop();
            TakeFinishedTests();
        }
    }
    ReleaseTestDetector();
    // The key single-shot flag is reset in every mode, so the shared settings never keep it after
    // the run.
    settings.useSelKeySingleShot = 0;
    phase_ = Phase::Ended;
    for (auto* timer : {pollTimer_.get(), processTimer_.get(), progressTimer_.get()})
        if (timer != nullptr)
            timer->Stop();
    // If this flush fails, FlushOutput calls End again, which returns at once because the phase is
    // already Ended.
    FlushOutput();
    // Quit makes loop_.Run return in Execute.
    loop_.Quit();
}

void RecordingRun::OnProgressTick() {
    if (measData == nullptr)
        return;
    // The elapsed time stays 0 until recording starts, so preparation does not count as recording
    // time.
    const std::int64_t elapsed = phase_ == Phase::Recording ? measData->elapsedMs - recordFromMs_ : 0;
    std::string text = ProgressText(recorded_, WithoutLeadingBlanks(measData->GetMeanText()), context_.unit,
                                    elapsed, Testing() ? "test" : "data set");
    if (phase_ == Phase::Zeroing)
        text = "zeroing, " + text;
    if (console_.Watched())
        console_.Progress(text);
    else
        console_.Log("kantrel731-record: " + text + "\n");
}

void RecordingRun::FlushOutput() {
    // A closed output is never an error here; only a failed flush ends the run.
    if (!output_.IsOpen() || output_.Flush())
        return;
    ReportOutputFailure();
    End();
}

void RecordingRun::ReportOutputFailure() {
    // The failure is reported once, however many flushes fail after it.
    if (outputErrorShown_)
        return;
    outputErrorShown_ = true;
    // Counted when the failure is seen: the data sets taken later never reach the output.
    std::string text = fmt::format("kantrel731-record: {}; {} of {} reached it", output_.Error(),
                                   output_.DataSetsWritten(), Counted(recorded_));
    console_.Error(text + "\n");
    // The noted failure is the printed line without the program prefix.
    NoteFailure(text.substr(std::string_view("kantrel731-record: ").size()));
}

void RecordingRun::NoteFailure(std::string text) {
    // Only the first failure is kept, so the report names what went wrong first, not its later
    // effects.
    if (failure_.empty())
        failure_ = std::move(text);
}

RunOutcome RecordingRun::Outcome() const {
    RunOutcome o;
    o.mode = options_.mode;
    // A run is endless when it is not a single shot and has no count and no duration.
    o.endless = options_.mode != RecordMode::Single && !options_.count && !options_.durationMs;
    o.stopSignal = stopSignal_;
    o.outputFailed = output_.Failed() || curvesFailed_ || workbookFailed_ || filesFailed_;
    o.workbookFull = workbookFull_;
    o.usageError = testSettingsRejected_ || usageError_;
    o.noInstrument = noInstrument_;
    o.instrumentFailed = failed_;
    o.recorded = recorded_;
    o.allowEmpty = options_.allowEmpty;
    // As the verdicts counted them: with --limits-on the peaks' statistics judge nothing.
    o.outsideLimits =
        options_.limits.Any() && verdicts_.low + verdicts_.high + verdicts_.invalid + verdicts_.overload > 0;
    o.unjudged = unjudged_;
    o.cut = cut_;
    o.overloaded = overloaded_;
    o.resourcesFailed = resourcesFailed_;
    // Refused, rejected or unrecorded publishing counts as a failure; data sets only waiting for
    // the broker do not.
    o.publishingFailed = mqtt_ && (mqtt_->refused > 0 || mqtt_->rejected > 0 || mqtt_->notRecorded > 0);
    return o;
}

int RecordingRun::ExitCode() const {
    return ExitCodeFor(Outcome());
}

std::vector<SerialRange> RecordingRun::SavedDataSets() const {
    // A failed output or workbook, or a run that accepted no row, offers no saved range.
    if (output_.Failed() || workbookFailed_ || !firstSerial_)
        return {};
    // The range runs from the first accepted row to the last one that reached the output.
    return {{*firstSerial_, lastSavedSerial_}};
}

} // namespace kantrel::record
