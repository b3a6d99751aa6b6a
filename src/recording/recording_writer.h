#pragma once

// The flight recorder's worker thread: it takes batches of data lines from the main
// thread and appends them to the recording, one write and one fdatasync per round, so
// that the refresh tick never waits for the disk. Batches are written in the order they
// were submitted; when the program ends normally, everything submitted is written before
// the thread ends.
//
// At its start the worker looks at the folder (recording_state.h): the recordings of
// ended runs whose data sets were not all saved are offered through `offer`. It then
// keeps the folder within its limits (recording_retention.h).
//
// Each data set comes with its serial number; the worker remembers which lines of which
// of its recordings hold which serial numbers, so that a save of some data sets marks
// exactly their lines as saved in the recordings' state files.
//
// A failure (folder not writable, disk full) is reported once through `report` when it
// costs data sets; those are not recorded, and after a pause the worker tries again with
// a new recording, so that every recording holds an unbroken series of data sets.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ports.h"

#include "recording/recording_file.h"
#include "recording/recording_recovery.h"
#include "recording/recording_retention.h"
#include "recording/recording_state.h"

namespace kantrel {

// Data sets that share one header line.
struct RecordingBatch {
    std::string header;           // without its line end
    RecordingTrace trace;         // another than the recording's begins a new one
    double firstTimestamp = 0.0;  // of the first data set
    std::int64_t firstSerial = 0; // the data sets' serial numbers follow on from it
    std::string lines;            // per data set: TAB, the fields, CR LF (the number is the file's)
    std::int64_t count = 0;
    bool afterGap = false; // data sets before these were lost: they begin a new recording
};

struct RecorderOptions {
    std::string folder;
    RetentionLimits limits;
    // Batches waiting beyond this are dropped rather than letting memory grow while
    // the disk does not keep up.
    std::size_t maxQueuedBytes = 64u << 20;
    std::chrono::milliseconds retryPause{10000};
    std::uint64_t trimEveryBytes = 64u << 20;
    FileCalls calls = fileCalls();            // the calls in use when the options are made
    std::function<void(std::string)> report;  // a status text, once per failure (any thread)
    std::function<void(RecoveryOffer)> offer; // unsaved data sets of ended runs (worker thread)
    // A new recording has its header and state, and no data line yet (worker thread): the
    // publisher gives it its outbox position here, before any data set can be lost to a crash.
    std::function<void(const std::string& name, std::uint64_t headerBytes)> started;
    // The part, station and operator of the data sets recorded now (main thread, at the
    // first data set of each hand-off); null: none named.
    std::function<RecordingTrace()> trace;
};

class RecordingWriter {
public:
    explicit RecordingWriter(RecorderOptions options);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    void Start();
    // Queues a batch; never waits for the disk. False when it was dropped.
    bool Submit(RecordingBatch batch);
    // A saved file holds these data sets (serial numbers).
    void MarkSaved(std::vector<SerialRange> saved);
    // The data sets of this run with serial numbers below `serial` that no saved file
    // holds, as the recordings' lines, once everything queued before is written: an offer
    // that SaveRecovered saves like one of an ended run. Empty when the writer has stopped.
    RecoveryOffer UnsavedBefore(std::int64_t serial);
    // Writes what is queued, then ends the thread.
    void Stop();
    // Waits until the look at the last run and everything submitted so far are done
    // (tests, benchmarks).
    void WaitUntilWritten();

    // The recording being written, empty when none (after WaitUntilWritten).
    std::string CurrentFile() const;
    std::int64_t DroppedDataSets() const;

private:
    struct Job {
        enum class Kind { Lines, Saved, Unsaved } kind = Kind::Lines;
        RecordingBatch batch;
        std::vector<SerialRange> saved;
        std::int64_t before = 0;                             // Unsaved: the serial bound
        std::shared_ptr<std::promise<RecoveryOffer>> answer; // Unsaved: the offer
    };

    void Run();
    void Stopped(const std::string& why);
    // Opens (and makes) the folder; false after saying why.
    bool OpenFolder();
    void BeginRun();
    void Process(Job& job);
    void Write(RecordingBatch& batch);
    bool EnsureRecordingFor(const RecordingBatch& batch);
    void RecordSaved(const std::vector<SerialRange>& saved);
    RecoveryOffer OwnUnsavedBefore(std::int64_t serial) const;
    int WriteState(std::size_t recording);
    void Trim();
    void Fail(const std::string& path, int error);
    void Dropped(const RecordingBatch& batch);
    void ReportFailure();      // once, until writing works again
    void DropEmptyRecording(); // one whose first data lines could not be written
    void CloseRecording();

    RecorderOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<Job> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t submitted_ = 0; // jobs accepted
    std::uint64_t done_ = 0;      // jobs processed
    bool stopping_ = false;
    bool finished_ = false; // the thread has ended
    bool gap_ = false;      // a batch was dropped: the next one starts a new recording
    bool backlogReported_ = false;
    std::int64_t dropped_ = 0;
    std::string currentName_; // for CurrentFile()

    // Worker thread only.
    std::optional<RecordingsFolder> folder_; // open once the run has begun, until a failure
    std::optional<RecordingFile> recording_;
    struct OwnRecording {
        std::string name;
        LineRanges saved;
        std::int64_t lines = 0;
        std::int64_t bytes = 0;
        std::string runId; // kept in its state
        RecordingTrace trace;
    };
    std::vector<OwnRecording> own_; // this run's recordings, oldest first
    // Consecutive data lines of one recording that hold consecutive serial numbers.
    struct Segment {
        std::size_t recording = 0;
        std::int64_t firstLine = 0;
        std::int64_t firstSerial = 0;
        std::int64_t count = 0;
    };
    std::vector<Segment> segments_;
    std::set<std::string> keep_; // offered for recovery: not trimmed
    bool failed_ = false;
    std::string failureText_; // the last failure, said when data sets are lost to it
    bool failureReported_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
    std::uint64_t bytesSinceTrim_ = 0;
    std::string buffer_;

    std::thread thread_;
};

} // namespace kantrel
