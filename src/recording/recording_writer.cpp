/*
 * Runs the flight recorder's writer thread. Other threads queue jobs under one mutex; the worker
 * swaps the whole queue out, processes it with the lock released, syncs the recording once per
 * round and only then counts the jobs as done. A Lines batch is numbered and appended to the
 * current recording, and each append extends a segment list that maps serial numbers to line
 * numbers. Saved jobs turn serial ranges into saved line ranges in the state files through that
 * map, and Unsaved jobs answer a waiting promise from it. A failure closes the recording and holds
 * off retries for a pause; it is reported only once data sets are lost to it.
 */
#include "recording/recording_writer.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "core/date_time.h"
#include "core/guarded_thread.h"
#include "core/ports.h"

namespace kantrel {

namespace {

// The readable text of an errno value, for the status messages.
std::string Cause(int error) {
    return std::generic_category().message(error);
}

// The lines of a batch, each behind its running number in the recording.
void NumberLines(std::string& out, std::string_view lines, std::int64_t firstNumber) {
    // Example: lines "\tA\r\n\tB\r\n" with firstNumber 7 become "7\tA\r\n8\tB\r\n"; a last piece
    // without '\n' still gets its number.
    out.clear();
    // The extra eighth leaves room for the numbers put in front of each line.
    out.reserve(lines.size() + lines.size() / 8);
    // Twenty-four bytes hold any int64 in decimal, sign included.
    char digits[24];
    std::int64_t number = firstNumber;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find('\n', at);
        end = end == std::string_view::npos ? lines.size() : end + 1;
        const auto [last, ec] = std::to_chars(digits, digits + sizeof digits, number++);
        out.append(digits, last);
        out.append(lines.substr(at, end - at));
        at = end;
    }
}

} // namespace

RecordingWriter::RecordingWriter(RecorderOptions options) : options_(std::move(options)) {}

RecordingWriter::~RecordingWriter() {
    Stop();
}

void RecordingWriter::Start() {
    // A second Start while the thread runs does nothing.
    if (thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        ++submitted_; // the look at the last run counts as the first job
    }
    // If the thread cannot be started, Stopped refuses later jobs and lets WaitUntilWritten
    // return.
    const ThreadFailure stopped = [this](const std::string& why) { Stopped(why); };
    if (std::string problem = StartGuardedThread(
            thread_, "flight recorder's writer", [this] { Run(); }, stopped);
        !problem.empty())
        Stopped(problem);
}

// The writer cannot go on: what waits for it is counted as dropped, what comes later is
// refused (Submit), and nobody waits for it any more.
void RecordingWriter::Stopped(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Only Lines jobs carry data sets; Saved and Unsaved jobs add nothing to the count.
        for (const Job& job : queue_)
            if (job.kind == Job::Kind::Lines)
                dropped_ += job.batch.count;
        queue_.clear();
        queuedBytes_ = 0;
    }
    if (options_.report)
        options_.report(fmt::format("Recording to disk stopped: {}. Measuring goes on; the data sets are no "
                                    "longer kept on the disk.",
                                    why));
    // Said before anyone who waits for the writer goes on.
    {
        std::lock_guard lock(mutex_);
        // done_ will never reach submitted_ now, so finished_ is what ends the waits.
        finished_ = true;
    }
    written_.notify_all();
}

bool RecordingWriter::Submit(RecordingBatch batch) {
    bool accepted = false;
    bool reportBacklog = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        // Example: 63 MiB queued, a 2 MiB batch and a 64 MiB limit: the batch is dropped and gap_
        // makes the next accepted one start a new recording.
        if (queuedBytes_ + batch.lines.size() > options_.maxQueuedBytes) {
            gap_ = true;
            dropped_ += batch.count;
            // Only the first drop is reported; the flag is cleared again once the queue has
            // drained without a gap.
            reportBacklog = !std::exchange(backlogReported_, true);
        } else {
            // The worker has caught up: a later backlog is news again.
            if (queuedBytes_ == 0 && !gap_)
                backlogReported_ = false;
            // The gap passes to the first batch accepted after it, so the recording holds no
            // hidden break.
            batch.afterGap = batch.afterGap || std::exchange(gap_, false);
            queuedBytes_ += batch.lines.size();
            queue_.push_back({Job::Kind::Lines, std::move(batch), {}, 0, nullptr});
            ++submitted_;
            accepted = true;
        }
    }
    if (reportBacklog && options_.report)
        options_.report("Recording to disk cannot keep up: some data sets are missing from the recording. "
                        "Measuring goes on.");
    // Notified outside the lock, so the woken worker need not wait for it.
    if (accepted)
        wake_.notify_one();
    return accepted;
}

void RecordingWriter::MarkSaved(std::vector<SerialRange> saved) {
    {
        std::lock_guard lock(mutex_);
        // An empty list queues no job, so it costs no round.
        if (stopping_ || saved.empty())
            return;
        queue_.push_back({Job::Kind::Saved, {}, std::move(saved), 0, nullptr});
        ++submitted_;
    }
    wake_.notify_one();
}

RecoveryOffer RecordingWriter::UnsavedBefore(std::int64_t serial) {
    // The promise travels with the job; if Stopped clears the queue, the job is destroyed
    // unanswered and get throws a broken promise.
    auto answer = std::make_shared<std::promise<RecoveryOffer>>();
    std::future<RecoveryOffer> offer = answer->get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return {};
        Job job;
        job.kind = Job::Kind::Unsaved;
        job.before = serial;
        job.answer = std::move(answer);
        queue_.push_back(std::move(job));
        ++submitted_;
    }
    wake_.notify_one();
    try {
        // Blocks the caller until the worker has processed every job queued before this one.
        return offer.get();
    } catch (const std::future_error&) {
        return {}; // the writer stopped before it came to the question
    }
}

void RecordingWriter::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Run leaves its loop only on an empty queue, so jobs already queued are still written;
        // Submit refuses new ones.
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void RecordingWriter::WaitUntilWritten() {
    std::unique_lock lock(mutex_);
    // Jobs submitted after this call are not waited for.
    const std::uint64_t target = submitted_;
    written_.wait(lock, [&] { return done_ >= target || finished_; });
}

std::string RecordingWriter::CurrentFile() const {
    std::lock_guard lock(mutex_);
    return currentName_;
}

std::int64_t RecordingWriter::DroppedDataSets() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void RecordingWriter::Run() {
    pthread_setname_np(pthread_self(), "flightRecorder");
    BeginRun();
    {
        std::lock_guard lock(mutex_);
        // Counts the job that Start added for BeginRun.
        ++done_;
    }
    written_.notify_all();
    std::vector<Job> jobs;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                break;
            // Every queued byte leaves with the swap, so the byte count starts again from zero.
            jobs.swap(queue_);
            queuedBytes_ = 0;
        }
        for (Job& job : jobs)
            Process(job);
        // Once per round: what the refresh tick handed over reaches the disk.
        if (recording_)
            if (const int error = recording_->Sync(); error != 0) {
                Fail(options_.folder + "/" + recording_->name(), error);
                ReportFailure(); // what was written may not be on the disk
            }
        {
            std::lock_guard lock(mutex_);
            // Counted after the sync, so a waiter returns only once the round has reached the
            // disk, or has failed.
            done_ += jobs.size();
            currentName_ = recording_ ? recording_->name() : std::string();
        }
        written_.notify_all();
        jobs.clear();
    }
    // Writes the last recording's final size into its state.
    CloseRecording();
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    written_.notify_all();
}

bool RecordingWriter::OpenFolder() {
    RecordingsFolder::Opened opened =
        RecordingsFolder::Open(options_.folder, RecordingsFolder::Missing::Make, options_.calls);
    if (!opened.folder) {
        Fail(options_.folder, opened.error);
        return false;
    }
    folder_ = std::move(opened.folder);
    return true;
}

void RecordingWriter::BeginRun() {
    // Without a folder, Fail has set failed_: batches are dropped until the retry pause has
    // passed.
    if (!OpenFolder())
        return;
    RemoveLeftoverFiles(*folder_);
    AdoptLastRunRecord(*folder_);
    // The same bound limits what is searched and what the offer may read.
    const std::uint64_t readBound = RecordingReadBound(options_.limits);
    RecoveryOffer offer{options_.folder, FindUnsavedRecordings(*folder_, readBound), readBound,
                        FindUnsavedTests(*folder_, readBound)};
    // Unsaved data sets and tests stay until they are saved, whatever the limits say.
    for (const UnsavedRecording& file : offer.recordings)
        keep_.insert(file.name);
    for (const UnsavedTest& test : offer.tests)
        keep_.insert(test.where.file);
    // Trimmed only after keep_ is filled, so no file being offered is removed.
    Trim();
    if (!offer.empty() && options_.offer)
        options_.offer(std::move(offer));
}

void RecordingWriter::Process(Job& job) {
    if (job.kind == Job::Kind::Saved)
        RecordSaved(job.saved);
    else if (job.kind == Job::Kind::Unsaved)
        job.answer->set_value(OwnUnsavedBefore(job.before));
    else
        Write(job.batch);
}

RecoveryOffer RecordingWriter::OwnUnsavedBefore(std::int64_t serial) const {
    std::vector<LineRanges> below(own_.size()); // the lines of serials below `serial`
    for (const Segment& segment : segments_) {
        const std::int64_t count = std::min(segment.count, serial - segment.firstSerial);
        if (count > 0)
            AddLineRange(below[segment.recording], {segment.firstLine, segment.firstLine + count - 1});
    }
    RecoveryOffer offer;
    offer.folder = options_.folder;
    for (std::size_t recording = 0; recording < own_.size(); ++recording) {
        UnsavedRecording unsaved{own_[recording].name, {}};
        // An offered line lies both outside every saved range and below the serial bound.
        for (const LineRange& gap : LinesNotCovered(own_[recording].saved, own_[recording].lines))
            for (const LineRange& range : below[recording])
                if (const LineRange both{std::max(gap.first, range.first), std::min(gap.last, range.last)};
                    both.first <= both.last)
                    AddLineRange(unsaved.unsaved, both);
        if (!unsaved.unsaved.empty())
            offer.recordings.push_back(std::move(unsaved));
    }
    return offer;
}

void RecordingWriter::Write(RecordingBatch& batch) {
    if (!EnsureRecordingFor(batch))
        return Dropped(batch);
    // Numbers continue the file's own count of data lines.
    const std::int64_t firstLine = recording_->dataLines() + 1;
    NumberLines(buffer_, batch.lines, firstLine);
    if (const int error = recording_->Append(buffer_, batch.count); error != 0) {
        const std::string path = options_.folder + "/" + recording_->name();
        // Removes the recording first if it holds no data line, so that retrying leaves no empty
        // file behind; the path is taken before that.
        DropEmptyRecording();
        Fail(path, error);
        return Dropped(batch);
    }
    const std::size_t index = own_.size() - 1;
    own_.back().lines = recording_->dataLines();
    own_.back().bytes = static_cast<std::int64_t>(recording_->bytes());
    Segment* last = segments_.empty() ? nullptr : &segments_.back();
    if (last && last->recording == index && last->firstLine + last->count == firstLine &&
        last->firstSerial + last->count == batch.firstSerial)
        last->count += batch.count;
    else
        segments_.push_back({index, firstLine, batch.firstSerial, batch.count});
    failureReported_ = false; // writing works: a later failure is news again
    bytesSinceTrim_ += buffer_.size();
    // Trims by the bytes written, not on every batch.
    if (bytesSinceTrim_ >= options_.trimEveryBytes)
        Trim();
}

void RecordingWriter::Dropped(const RecordingBatch& batch) {
    {
        std::lock_guard lock(mutex_);
        dropped_ += batch.count;
    }
    // Said when data sets are lost, not before: at the start it would hide what the
    // status line says about the instrument.
    ReportFailure();
}

void RecordingWriter::ReportFailure() {
    if (options_.report && !std::exchange(failureReported_, true))
        options_.report(failureText_);
}

bool RecordingWriter::EnsureRecordingFor(const RecordingBatch& batch) {
    // The current recording is kept only for the same header and trace and with no gap before the
    // batch.
    if (recording_ && !batch.afterGap && recording_->header() == batch.header && !own_.empty() &&
        own_.back().name == recording_->name() && own_.back().trace == batch.trace)
        return true;
    // Within the pause after a failure, batches are dropped without touching the disk.
    if (failed_ && std::chrono::steady_clock::now() < retryAt_)
        return false;
    CloseRecording();
    // After a failure the folder is opened again: it may have been removed or replaced.
    if ((failed_ || !folder_) && !OpenFolder())
        return false;
    RecordingFile::Created created = RecordingFile::Create(*folder_, UtcNow(), batch.header);
    if (!created.file) {
        Fail(created.path, created.error);
        return false;
    }
    // The state goes beside the recording before its first data line: a recording without
    // one would never be offered.
    own_.push_back({created.file->name(), {}, 0, 0, NewRunId(), batch.trace});
    recording_ = std::move(created.file);
    // While the recording is current its state carries -1 for lines and bytes.
    if (const int error = WriteState(own_.size() - 1); error != 0) {
        const std::string path = options_.folder + "/" + StateFileName(recording_->name());
        DropEmptyRecording();
        Fail(path, error);
        return false;
    }
    if (options_.started)
        options_.started(recording_->name(), recording_->bytes());
    // failed_ clears only once both the recording and its state exist.
    failed_ = false;
    Trim();
    return true;
}

void RecordingWriter::RecordSaved(const std::vector<SerialRange>& saved) {
    std::set<std::size_t> changed;
    for (const Segment& segment : segments_) {
        const std::int64_t lastSerial = segment.firstSerial + segment.count - 1;
        for (const SerialRange& range : saved) {
            const std::int64_t first = std::max(range.first, segment.firstSerial);
            const std::int64_t last = std::min(range.last, lastSerial);
            if (first > last)
                continue;
            const std::int64_t offset = segment.firstLine - segment.firstSerial;
            AddLineRange(own_[segment.recording].saved, {first + offset, last + offset});
            changed.insert(segment.recording);
        }
    }
    // One state write per recording touched, however many ranges fell in it.
    for (const std::size_t recording : changed)
        if (const int error = WriteState(recording); error != 0) {
            // The data sets are in the saved file; the next start would offer them again.
            failureText_ = fmt::format("Recording to disk could not note a save: {} ({}).", Cause(error),
                                       options_.folder + "/" + StateFileName(own_[recording].name));
            // Cleared so that this failure is said even if an earlier one already was.
            failureReported_ = false;
            ReportFailure();
        }
}

int RecordingWriter::WriteState(std::size_t recording) {
    const OwnRecording& own = own_[recording];
    // The size only once the recording is closed: one still written grows past it.
    const bool closed = !recording_ || recording_->name() != own.name;
    if (!folder_)
        return ENOENT;
    return folder_->WriteOwnFile(StateFileName(own.name),
                                 closed ? SerializeRecordingState(own.saved, own.lines, own.bytes, own.runId, own.trace)
                                        : SerializeRecordingState(own.saved, -1, -1, own.runId, own.trace));
}

void RecordingWriter::Trim() {
    bytesSinceTrim_ = 0;
    // Rebuilt each time: the current recording and any with unsaved lines join the files offered
    // at the start.
    std::set<std::string> keep = keep_;
    if (recording_)
        keep.insert(recording_->name());
    for (const OwnRecording& own : own_)
        if (!LinesNotCovered(own.saved, own.lines).empty())
            keep.insert(own.name);
    if (folder_)
        TrimRecordings(*folder_, options_.limits, keep);
}

void RecordingWriter::Fail(const std::string& path, int error) {
    CloseRecording();
    failed_ = true;
    // EnsureRecordingFor tries again only after this moment.
    retryAt_ = std::chrono::steady_clock::now() + options_.retryPause;
    // Kept, not said: ReportFailure says it once data sets are lost.
    failureText_ = fmt::format("Recording to disk failed: {} ({}). Measuring goes on.", Cause(error), path);
}

void RecordingWriter::DropEmptyRecording() {
    // On a disk that takes a header but no more, every retry would leave one behind.
    if (!recording_ || recording_->dataLines() > 0)
        return;
    const std::string name = recording_->name();
    // Reset without CloseRecording, so no state is written for the removed file.
    recording_.reset();
    if (folder_) {
        folder_->RemoveOwnFile(name);
        folder_->RemoveOwnFile(StateFileName(name));
    }
    // No segment points at it, since segments are added only after a successful append.
    if (!own_.empty() && own_.back().name == name)
        own_.pop_back();
}

void RecordingWriter::CloseRecording() {
    if (!recording_)
        return;
    recording_->Sync();
    // Only this run's newest recording has an entry to update.
    const bool own = !own_.empty() && own_.back().name == recording_->name();
    if (own)
        own_.back().bytes = static_cast<std::int64_t>(recording_->bytes());
    recording_.reset();
    // Its size goes into its state, so that the next start need not read it.
    if (own)
        WriteState(own_.size() - 1);
}

} // namespace kantrel
