/*
 * Mirrors each stored data set into a recording on disk through the RecordingWriter worker. Record
 * runs on the main thread and collects formatted lines into a batch. A batch holds consecutive
 * serial numbers under one header and one instrument. Record posts one HandOff per burst, and
 * HandOff moves the finished batches to the writer in order. The saved, discarded and unsaved
 * calls hand off first, so the worker holds every line recorded so far before it answers. After
 * Close, every later call does nothing; the destructor calls Close.
 */
#include "recording/flight_recorder.h"

#include <utility>

#include "core/local_instant.h"
#include "files/data_file_writer.h"
#include "measure/device_parameters.h"
#include "measure/meas_data.h"
#include "settings/settings.h"

namespace kantrel {

namespace {

// Turns the MB setting into bytes: for example, 100 gives 104857600.
constexpr std::uint64_t kBytesPerMB = 1024u * 1024u;

// Texts from the worker reach the window on the main thread.
RecorderOptions WithWindowMessages(RecorderOptions options) {
    // A box, not the status line: the refresh clears that when automatic recording stops,
    // and a recording that failed is news the operator must not miss.
    if (!options.report)
        options.report = [](std::string text) {
            // Only when the caller left `report` unset: the text is moved into the posted call, so
            // the box opens on the main thread.
            window().PostToMainThread(
                [text = std::move(text)] { window().OpenMessage(text, kCaptionWarning, {}); });
        };
    if (!options.offer)
        options.offer = [](RecoveryOffer offer) {
            // The message text is built before posting; only the finished string goes to the main
            // thread.
            window().PostToMainThread(
                [text = RecoveryMessage(offer)] { window().ShowMessage(text, kCaptionInformation); });
        };
    return options;
}

} // namespace

// writer_ is declared before trace_, so the writer's copy of the options is made before trace is
// moved out of them.
FlightRecorder::FlightRecorder(RecorderOptions options)
    : writer_(WithWindowMessages(options)), trace_(std::move(options.trace)) {}

FlightRecorder::~FlightRecorder() {
    Close();
}

void FlightRecorder::Start() {
    writer_.Start();
}

void FlightRecorder::DataSetStored(const TMeasData& store, int row) {
    Record(store.Row(row));
}

void FlightRecorder::Record(const tDataListArray& r) {
    if (closed_)
        return;
    const std::string& unit = deviceParameters.unitText;
    // The current batch is finished first, so its lines keep the old header; the new header is
    // built from the new unit and rate.
    if (unit != unit_ || sampleRateIndex != sampleRate_) {
        FinishBatch();
        unit_ = unit;
        sampleRate_ = sampleRateIndex;
        header_ = BuildHeaderLine(DataSetCaptions(unit_), sampleRate_);
    }
    // Another instrument plugged in later has a recording of its own, also with the same
    // header: its data sets are published under its own serial.
    if (deviceParameters.deviceSerial != serial_) {
        FinishBatch();
        // Only a change from one known instrument to another marks a new recording; the first
        // instrument recorded does not.
        newRecording_ = !serial_.empty();
        serial_ = deviceParameters.deviceSerial;
    }
    // A batch holds data sets of consecutive serial numbers.
    if (batch_.count > 0 && batch_.firstSerial + batch_.count != r.serial)
        FinishBatch();
    // The first data set of a batch fixes its header, trace, first timestamp and first serial.
    if (batch_.count == 0) {
        batch_.header = header_;
        if (trace_)
            batch_.trace = trace_();
        // The flag is consumed, so only the first batch after an instrument change is marked
        // afterGap.
        batch_.afterGap = std::exchange(newRecording_, false);
        batch_.firstTimestamp = r.timestamp;
        batch_.firstSerial = r.serial;
    }
    if (measData != nullptr) {
        // The instant converter is rebuilt only when the store's clock start or offset changes;
        // otherwise the same one is reused.
        if (!instants_ || measData->clockStart != instantsStart_ ||
            measData->clockStartUtcOffset != instantsStartOffset_) {
            instantsStart_ = measData->clockStart;
            instantsStartOffset_ = measData->clockStartUtcOffset;
            instants_.emplace(instantsStart_, instantsStartOffset_);
        }
        const LocalTime measured = instants_->At(r.timestamp);
        AppendMeasuredInstant(batch_.lines, measured.days, measured.utcOffsetSeconds, timestamps_);
    }
    AppendDataSetFields(batch_.lines, r);
    batch_.lines += "\r\n";
    ++batch_.count;

    // At most one hand-off is pending; HandOff clears the flag, so the next Record posts again.
    if (!handOffPosted_) {
        handOffPosted_ = true;
        // The weak pointer dies with alive_, so a hand-off posted before the recorder is destroyed
        // does nothing when it runs.
        window().PostToMainThread([this, alive = std::weak_ptr<char>(alive_)] {
            if (alive.lock())
                HandOff();
        });
    }
}

void FlightRecorder::DataSetsSaved(const std::vector<SerialRange>& saved) {
    if (closed_)
        return;
    // The worker must hold these data sets' lines before it marks them saved.
    HandOff();
    writer_.MarkSaved(saved);
}

void FlightRecorder::DataSetsDiscarded(const std::vector<SerialRange>& discarded) {
    // Discarded ranges take the saved path, so the next start does not offer them for recovery.
    DataSetsSaved(discarded);
}

RecoveryOffer FlightRecorder::UnsavedBefore(std::int64_t serial) {
    if (closed_)
        return {};
    HandOff();
    return writer_.UnsavedBefore(serial);
}

void FlightRecorder::HandOff() {
    handOffPosted_ = false;
    FinishBatch();
    for (RecordingBatch& batch : ready_)
        writer_.Submit(std::move(batch));
    ready_.clear();
}

// HandOff and Stop run before closed_ is set, so the last collected lines are still written.
void FlightRecorder::Close() {
    if (closed_)
        return;
    HandOff();
    writer_.Stop();
    closed_ = true;
}

void FlightRecorder::FinishBatch() {
    if (batch_.count == 0)
        return;
    ready_.push_back(std::move(batch_));
    // The moved-from batch is replaced with an empty one, so its count reads 0 again.
    batch_ = RecordingBatch{};
}

std::unique_ptr<FlightRecorder> StartFlightRecorder(RecorderOptions options) {
    // A FlightRecorder setting of 0 gives no recorder.
    if (!settings.FlightRecorder)
        return nullptr;
    const std::optional<std::string> folder = RecordingsFolderPath();
    if (!folder) {
        constexpr std::string_view kNoFolder =
            "Recording to disk is off: there is no folder for the recordings.";
        // Without a report callback the message goes to the status line.
        if (options.report)
            options.report(std::string(kNoFolder));
        else
            window().SetStatusText(kNoFolder);
        return nullptr;
    }
    options.folder = *folder;
    options.limits.maxBytes = static_cast<std::uint64_t>(settings.RecordingsMaxMB) * kBytesPerMB;
    options.limits.keepDays = settings.RecordingsKeepDays;
    auto recorder = std::make_unique<FlightRecorder>(std::move(options));
    recorder->Start();
    return recorder;
}

} // namespace kantrel
