// The run's preparation: the wait for the instrument's start-up readout, its
// identification, zeroing and the clearing of the peaks, until recording starts in the
// mode asked for.

#include <algorithm>
#include <fmt/format.h>

#include "core/date_time.h"
#include "core/value_text.h"
#include "device/connection.h"
#include "device/link_flags.h"
#include "measure/device_parameters.h"
#include "measure/format_value.h"
#include "measure/meas_data.h"
#include "record/aligned_text.h"
#include "record/console_report.h"
#include "record/event_loop.h"
#include "record/record_window.h"
#include "record/recording_run.h"
#include "record/stop_signal.h"
#include "settings/settings.h"

namespace kantrel::record {

namespace {

// What the instrument answers to "#Y00" when all is well.
constexpr std::string_view kNoDeviceError = "No Error";

bool ReportsDeviceError(std::string_view text) {
    text = WithoutLeadingBlanks(text);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return !text.empty() && text != kNoDeviceError;
}

} // namespace

void RecordingRun::OnPollTick() {
    if (phase_ != Phase::Readout)
        return;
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
        if (loop_.NowMs() - startedAtMs_ > kReadoutLimitMs)
            Fail(fmt::format("the instrument did not complete its start-up readout within {} s",
                             kReadoutLimitMs / 1000));
        return;
    }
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

    const std::string nominalText(WithoutLeadingBlanks(FormatValue(p.nominalValue)));
    const std::string deviceError = window_.DeviceErrorText();
    runInfo_.identified = true;
    runInfo_.deviceSerial = p.deviceSerial;
    runInfo_.sensorSerial = p.sensorSerial;
    runInfo_.firmware = window_.FirmwareText();
    runInfo_.deviceError = ReportsDeviceError(deviceError) ? deviceError : std::string();
    // The nominal value as the window shows it, not its binary neighbour.
    const auto nominal = ReadValueText(nominalText, context_.decimalSeparator);
    runInfo_.nominalValue = nominal ? nominal->value : p.nominalValue;
    runInfo_.unit = context_.unit;
    for (std::size_t i = 0; i < std::min<std::size_t>(p.calPointCount, p.calInput.size()); ++i)
        runInfo_.calibration.emplace_back(p.calInput[i], p.calOutput[i]);
    instants_.emplace(measData->clockStart, measData->clockStartUtcOffset);
    const LocalTime start = instants_->At(measData->sampleTime);
    runInfo_.start = FormatIsoTimestamp(start.days, start.utcOffsetSeconds);

    if (console_.Watched()) {
        console_.Info(IdentificationText(
            {p.deviceSerial, p.sensorSerial, nominalText, context_.unit, runInfo_.firmware, deviceError}));
    }
    if (!runInfo_.deviceError.empty()) {
        deviceErrorReported_ = true;
        console_.Error(fmt::format("kantrel731-record: warning: the instrument reports the device error "
                                   "\"{}\"; every data set is marked overload\n",
                                   runInfo_.deviceError));
    }
    WriteStartOnce();
    FlushOutput();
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

void RecordingRun::AdvancePreparation() {
    const TMeasData& store = *measData;
    switch (phase_) {
    case Phase::Draining:
        if (options_.zero) {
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
        settings.useSelKeySingleShot = 1;
        break;
    case RecordMode::Test:
        if (!ArmTestDetector())
            End();
        break;
    }
}

} // namespace kantrel::record
