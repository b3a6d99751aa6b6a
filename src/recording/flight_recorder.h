#pragma once

// The flight recorder: every data set that the processing cycle stores also goes to a
// recording file on disk, so that nothing measured is lost to a closed window, a crash,
// a kill or a power cut; CLR LAST, CLR ALL and the wrap-around of the table do not touch
// it. The recordings are data files (recording_file.h) in RecordingsFolderPath().
//
// On the main thread the recorder only formats each data set into a line (about a
// microsecond) and collects the lines of one refresh tick; right after the tick, a call
// posted to the main thread hands them to the worker (recording_writer.h), which writes
// and flushes them. A change of the header (another averaging time, the unit of a new
// connection) or of the part, station or operator (RecorderOptions::trace) starts a new
// recording.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/local_instant.h"
#include "core/ports.h"
#include "recording/recording_writer.h"

namespace kantrel {

struct tDataListArray;

class FlightRecorder : public DataSetSink {
public:
    // The report and offer texts of the options are shown through the window port when
    // they are not set.
    explicit FlightRecorder(RecorderOptions options);
    ~FlightRecorder() override;
    FlightRecorder(const FlightRecorder&) = delete;
    FlightRecorder& operator=(const FlightRecorder&) = delete;

    // Starts the worker: it offers the unsaved recordings of the last run and trims the folder.
    void Start();
    void DataSetStored(const TMeasData& store, int row) override;
    // Records one data set (a row of the store).
    void Record(const tDataListArray& row);
    void DataSetsSaved(const std::vector<SerialRange>& saved) override;
    // Discarded data sets are kept in the recording but counted with the saved ones, so
    // that the next start does not offer them again.
    void DataSetsDiscarded(const std::vector<SerialRange>& discarded) override;
    // Hands the collected lines to the worker (posted after each tick; callable any time).
    void HandOff();
    // The recorded data sets of this run below the serial number that no saved file holds
    // (RecordingWriter::UnsavedBefore), with everything stored so far written first.
    RecoveryOffer UnsavedBefore(std::int64_t serial);
    // Hands off, writes everything and ends the worker. Later data sets are not recorded.
    void Close();

    RecordingWriter& writer() { return writer_; }

private:
    void FinishBatch();

    RecordingWriter writer_;
    RecordingBatch batch_;              // being collected
    std::vector<RecordingBatch> ready_; // collected, each with its own header
    std::string unit_;                  // of the header in use
    int sampleRate_ = -1;               // of the header in use
    std::string serial_;                // of the instrument recorded
    bool newRecording_ = false;         // the next batch begins a recording of its own
    std::string header_;
    std::function<RecordingTrace()> trace_; // of the options
    // The instants of the store being recorded, and their texts, one second at a time.
    std::optional<SampleClockInstants> instants_;
    double instantsStart_ = 0.0;
    int instantsStartOffset_ = 0;
    IsoTimestampWriter timestamps_;
    bool handOffPosted_ = false;
    bool closed_ = false;
    std::shared_ptr<char> alive_ = std::make_shared<char>(); // for the posted hand-off
};

// The recorder the settings ask for, started; null when "FlightRecorder" is 0. Without a
// folder to record into, the status line says so and the result is null. The folder and
// limits of `options` come from the settings; its report and offer are kept.
std::unique_ptr<FlightRecorder> StartFlightRecorder(RecorderOptions options = {});

} // namespace kantrel
