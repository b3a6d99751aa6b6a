// The run's course: connecting, the ticks of the event loop and the run's end. Its parts
// are apart: the preparation before recording (recording_run_preparation.cpp), the data
// sets (recording_run_data_sets.cpp), the tests (recording_run_tests.cpp) and the output
// with what it says of the run (recording_run_output.cpp).

#include "record/recording_run.h"

#include <fmt/format.h>
#include <utility>

#include "core/file_paths.h"
#include "core/host_identity.h"
#include "device/connection.h"
#include "device/link_flags.h"
#include "device/measuring_thread.h"
#include "measure/meas_data.h"
#include "record/aligned_text.h"
#include "record/console_report.h"
#include "record/event_loop.h"
#include "record/output_file.h"
#include "record/record_window.h"
#include "record/stop_signal.h"
#include "settings/settings.h"

namespace kantrel::record {

RecordingRun::RecordingRun(const RecordOptions& options, EventLoop& loop, Console& console,
                           OutputFile& output, RecordWindow& window)
    : options_(options), loop_(loop), console_(console), output_(output), window_(window),
      statistics_(options.mode != RecordMode::Test || options.test.limitsOn == LimitsOn::Peak ? options.limits
                                                                                              : Limits{}),
      limitsFigure_(options.limits) {
    // A reader that stopped reading holds the end of the run for a second at most after a stop signal.
    output_.SetStopAsked([] { return StopSignalReceived() != 0; });
    runInfo_.dutSerial = options.dutSerial;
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
    if (PrepareCurvesFolder() && Connect()) {
        pollTimer_ = loop_.CreateTimer([this] { OnPollTick(); });
        pollTimer_->Start(kPollTickMs);
        loop_.Run();
        pollTimer_.reset();
        processTimer_.reset();
        progressTimer_.reset();
    }
    endedAtMs_ = loop_.NowMs();
    DisconnectInstrument();
    FinishOutput();
    if (!noInstrument_)
        ReportEnd();
    DestroyMeasData();
    window_.SetSaveAction({});
    return ExitCode();
}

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

void RecordingRun::OnProcessTick() {
    if (phase_ == Phase::Ended || measData == nullptr)
        return;
    measData->ProcessSamples();
    TakeNewDataSets();
    TakeFinishedTests();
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
    FlushOutput();
}

bool RecordingRun::RecordingComplete() const {
    if (Testing() && recorded_ >= options_.test.tests)
        return true;
    if (options_.mode == RecordMode::Single && recorded_ >= 1)
        return true;
    if (options_.count && recorded_ >= *options_.count)
        return true;
    return options_.durationMs && measData->elapsedMs >= recordFromMs_ + *options_.durationMs;
}

std::optional<std::string> RecordingRun::InstrumentFailure() const {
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
    if (phase_ == Phase::Ended)
        return;
    failed_ = true;
    console_.Error("kantrel731-record: " + message + "\n");
    NoteFailure(std::move(message));
    End();
}

void RecordingRun::End() {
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
            detector_.Stop();
            TakeFinishedTests();
        }
    }
    ReleaseTestDetector();
    settings.useSelKeySingleShot = 0;
    phase_ = Phase::Ended;
    for (auto* timer : {pollTimer_.get(), processTimer_.get(), progressTimer_.get()})
        if (timer != nullptr)
            timer->Stop();
    FlushOutput();
    loop_.Quit();
}

void RecordingRun::OnProgressTick() {
    if (measData == nullptr)
        return;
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

void RecordingRun::NoteFailure(std::string text) {
    if (failure_.empty())
        failure_ = std::move(text);
}
} // namespace kantrel::record
