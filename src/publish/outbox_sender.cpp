#include "publish/outbox_sender.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/outbox_position.h"
#include "files/recording_retention.h"
#include "files/recording_state.h"
#include "publish/outbox.h"

namespace kantrel {

namespace {

constexpr std::size_t kReadBytes = 64u << 10;

std::uint64_t FileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

} // namespace

OutboxSender::OutboxSender(OutboxSenderOptions options) : options_(std::move(options)) {}

OutboxSender::~OutboxSender() {
    for (Recording& recording : recordings_)
        if (recording.fd >= 0)
            ::close(recording.fd);
}

void OutboxSender::Scan(const std::set<std::string>& own, const std::string& serial) {
    for (const std::string& name : ListOutboxRecordings(options_.folder)) {
        if (known_.contains(name))
            continue;
        const bool mine = own.contains(name);
        // Another running program publishes what it writes itself.
        if (!mine && RecordingInUse(options_.folder + "/" + name))
            continue;
        const auto position = ReadOutboxPosition(options_.folder, name);
        const int fd = OpenRecordingForReading(options_.folder, name);
        if (!position || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        const auto header = ReadRecordingHeader(fd);
        if (!header) {
            ::close(fd);
            continue; // not even its header yet: a look later
        }
        Recording recording{name, position->serial.empty() ? serial : position->serial, fd};
        recording.ackedLines = position->lines;
        recording.ackedEnd = std::max<std::uint64_t>(static_cast<std::uint64_t>(position->bytes), header->end);
        if (position->bytes < static_cast<std::int64_t>(header->end))
            recording.ackedLines = 0; // a damaged position: from the start
        const LineCount more = CountCompleteLines(fd, recording.ackedEnd);
        recording.lines = recording.ackedLines + more.lines;
        recording.countedEnd = more.end;
        known_.insert(name);
        if (more.lines == 0 && !mine) {
            ::close(fd); // published already
            continue;
        }
        recording.moved = position->serial.empty() && !recording.serial.empty();
        recordings_.push_back(std::move(recording));
    }
}

std::int64_t OutboxSender::Count() {
    for (Recording& recording : recordings_) {
        if (FileSize(recording.fd) <= recording.countedEnd)
            continue;
        const LineCount more = CountCompleteLines(recording.fd, recording.countedEnd);
        recording.lines += more.lines;
        recording.countedEnd = more.end;
    }
    return Waiting();
}

std::int64_t OutboxSender::Waiting() const {
    std::int64_t waiting = 0;
    for (const Recording& recording : recordings_)
        waiting += std::max<std::int64_t>(0, recording.lines - recording.ackedLines);
    return waiting;
}

bool OutboxSender::BeginSending(Recording& recording) {
    const auto header = ReadRecordingHeader(recording.fd);
    if (!header)
        return false;
    builder_.emplace(RecordingUnit(header->text), options_.decimalSeparator, options_.regional);
    const std::string serial = recording.serial.empty() ? std::string("unknown") : recording.serial;
    topic_ = fmt::format("{}/{}/datasets", options_.topicPrefix, serial);
    idPrefix_ = DataSetIdPrefix(serial, recording.name);
    sentLines_ = recording.ackedLines;
    sentEnd_ = recording.ackedEnd;
    return true;
}

bool OutboxSender::SendMore(std::size_t maxInFlight, const Send& send) {
    bool windowFull = false;
    while (!recordings_.empty()) {
        Recording& front = recordings_.front();
        if (!builder_ && !BeginSending(front))
            return false;
        ReadCompleteLines(front.fd, sentEnd_, kReadBytes, [&](std::string_view line, std::uint64_t end) {
            if (inFlight_.size() >= maxInFlight) {
                windowFull = true;
                return false;
            }
            const std::int64_t number = sentLines_ + 1;
            const auto message = builder_->Build(line, idPrefix_, number);
            if (message) {
                const auto id = send(topic_, *message);
                if (!id)
                    return false;
                lineOfMessage_[*id] = number;
            }
            // A line that is no data set (damaged) has nothing to send: it counts as done.
            inFlight_.push_back({number, end, !message});
            sentLines_ = number;
            sentEnd_ = end;
            if (end > front.countedEnd) {
                front.lines = number;
                front.countedEnd = end;
            }
            return true;
        });
        TakeAcknowledged();
        if (windowFull || !FrontDone())
            return windowFull;
        DropFront();
    }
    return false;
}

void OutboxSender::Acknowledged(int messageId) {
    const auto found = lineOfMessage_.find(messageId);
    if (found == lineOfMessage_.end() || inFlight_.empty())
        return;
    const std::int64_t index = found->second - inFlight_.front().line;
    lineOfMessage_.erase(found);
    if (index >= 0 && index < static_cast<std::int64_t>(inFlight_.size()))
        inFlight_[static_cast<std::size_t>(index)].acked = true;
    TakeAcknowledged();
}

void OutboxSender::TakeAcknowledged() {
    if (recordings_.empty())
        return;
    Recording& front = recordings_.front();
    while (!inFlight_.empty() && inFlight_.front().acked) {
        front.ackedLines = inFlight_.front().line;
        front.ackedEnd = inFlight_.front().end;
        front.moved = true;
        inFlight_.pop_front();
    }
}

bool OutboxSender::FrontDone() {
    Recording& front = recordings_.front();
    if (!inFlight_.empty() || front.ackedEnd < front.countedEnd)
        return false;
    // Still written (by this program): more lines will come. Looked at before the last
    // count, so that a line written just before the writer let go is not missed.
    if (RecordingInUse(options_.folder + "/" + front.name))
        return false;
    Count();
    return front.ackedEnd >= front.countedEnd;
}

void OutboxSender::DropFront() {
    Recording& front = recordings_.front();
    Write(front);
    ::close(front.fd);
    recordings_.pop_front();
    builder_.reset();
    lineOfMessage_.clear();
}

void OutboxSender::Write(Recording& recording) {
    if (!recording.moved)
        return;
    const OutboxPosition position{recording.serial, recording.ackedLines,
                                  static_cast<std::int64_t>(recording.ackedEnd)};
    // A position that could not be written only costs repeats after a restart.
    if (WriteOutboxPosition(options_.folder, recording.name, position, options_.calls) == 0)
        recording.moved = false;
}

void OutboxSender::Persist(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastPersist_ < options_.persistEvery)
        return;
    lastPersist_ = time;
    for (Recording& recording : recordings_)
        Write(recording);
}

} // namespace kantrel
