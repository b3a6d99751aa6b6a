#include "publish/outbox_sender.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/outbox_position.h"
#include "recording/recording_retention.h"
#include "recording/recording_state.h"
#include "publish/outbox.h"
#include "publish/test_message.h"

namespace kantrel {

namespace {

std::uint64_t FileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

} // namespace

OutboxSender::OutboxSender(OutboxSenderOptions options) : options_(std::move(options)) {}

OutboxSender::~OutboxSender() {
    for (Lane& lane : lanes_)
        for (Source& source : lane.sources)
            if (source.fd >= 0)
                ::close(source.fd);
}

void OutboxSender::Scan(const std::set<std::string>& own, const std::string& serial) {
    for (const OutboxSource& found : ListOutboxSources(options_.folder)) {
        if (known_.contains(found.file))
            continue;
        const bool mine = own.contains(found.file);
        // Another running program publishes what it writes itself.
        if (!mine && RecordingInUse(options_.folder + "/" + found.file))
            continue;
        const auto position = ReadOutboxPosition(options_.folder, found.recording, found.kind);
        const int fd = OpenRecordingForReading(options_.folder, found.file);
        if (!position || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        // A recording's data lines begin behind its header; a tests file has none.
        std::uint64_t firstLine = 0;
        if (found.kind == OutboxKind::DataSets) {
            const auto header = ReadRecordingHeader(fd);
            if (!header) {
                ::close(fd);
                continue; // not even its header yet: a look later
            }
            firstLine = header->end;
        }
        Source source{found.file, found.recording, found.kind,
                      position->serial.empty() ? serial : position->serial, fd};
        const ResumePoint resume = ResumePointOf(fd, *position, firstLine);
        source.ackedLines = resume.lines;
        source.ackedEnd = resume.end;
        const LineReading more = CountOutboxLines(fd, found.kind, source.ackedEnd, options_.readBound);
        source.lines = source.ackedLines + more.lines;
        source.countedEnd = more.end;
        known_.insert(found.file);
        if (more.lines == 0 && !mine) {
            ::close(fd); // published already
            continue;
        }
        source.moved = position->serial.empty() && !source.serial.empty();
        LaneOf(found.kind).sources.push_back(std::move(source));
    }
}

std::int64_t OutboxSender::Count() {
    for (Lane& lane : lanes_) {
        for (Source& source : lane.sources) {
            if (FileSize(source.fd) <= source.countedEnd)
                continue;
            const LineReading more =
                CountOutboxLines(source.fd, source.kind, source.countedEnd, options_.readBound);
            source.lines += more.lines;
            source.countedEnd = more.end;
        }
    }
    return Waiting();
}

std::int64_t OutboxSender::Waiting() const {
    return Waiting(OutboxKind::DataSets) + Waiting(OutboxKind::Tests);
}

std::int64_t OutboxSender::Waiting(OutboxKind kind) const {
    std::int64_t waiting = 0;
    for (const Source& source : lanes_[static_cast<std::size_t>(kind)].sources)
        waiting += std::max<std::int64_t>(0, source.lines - source.ackedLines);
    return waiting;
}

std::size_t OutboxSender::InFlight() const {
    return lanes_[0].inFlight.size() + lanes_[1].inFlight.size();
}

bool OutboxSender::BeginSending(Lane& lane) {
    Source& source = lane.sources.front();
    const std::string serial = source.serial.empty() ? std::string("unknown") : source.serial;
    if (source.kind == OutboxKind::DataSets) {
        const auto header = ReadRecordingHeader(source.fd);
        if (!header)
            return false;
        lane.builder.emplace(RecordingUnit(header->text), options_.decimalSeparator, options_.regional);
    }
    lane.topic = fmt::format("{}/{}/{}", options_.topicPrefix, serial,
                             source.kind == OutboxKind::Tests ? "tests" : "datasets");
    lane.idPrefix = DataSetIdPrefix(serial, source.recording);
    lane.sentLines = source.ackedLines;
    lane.sentEnd = source.ackedEnd;
    lane.sending = true;
    return true;
}

std::optional<std::string> OutboxSender::Message(Lane& lane, std::string_view line, std::int64_t number) {
    if (lane.builder)
        return lane.builder->Build(line, lane.idPrefix, number);
    return TestResultMessage(line, lane.idPrefix, number);
}

bool OutboxSender::SendMore(std::size_t maxInFlight, const Send& send) {
    // Tests are few and sent first: a backlog of data sets does not hold them up.
    const bool testsLeft = SendFromLane(LaneOf(OutboxKind::Tests), maxInFlight, send);
    const bool dataSetsLeft = SendFromLane(LaneOf(OutboxKind::DataSets), maxInFlight, send);
    return testsLeft || dataSetsLeft;
}

bool OutboxSender::SendMore(std::size_t maxInFlight,
                            const std::function<std::optional<int>(const std::string&, const std::string&)>& send) {
    return SendMore(maxInFlight, [&send](const std::string& topic, const std::string& payload) {
        return SendOutcome{send(topic, payload), false, {}};
    });
}

bool OutboxSender::SendFromLane(Lane& lane, std::size_t maxInFlight, const Send& send) {
    bool windowFull = false;
    while (!lane.sources.empty()) {
        Source& front = lane.sources.front();
        if (!lane.sending && !BeginSending(lane))
            return false;
        ReadOutboxLines(front.fd, front.kind, lane.sentEnd, options_.readBound, [&](std::string_view line,
                                                                                   std::uint64_t end) {
            if (InFlight() >= maxInFlight) {
                windowFull = true;
                return false;
            }
            const std::int64_t number = lane.sentLines + 1;
            const auto message = Message(lane, line, number);
            if (message) {
                const SendOutcome outcome = send(lane.topic, *message);
                if (!outcome.messageId)
                    return false;
                lineOfMessage_[*outcome.messageId] = {front.kind, number};
            }
            // A line that is no data set or test (damaged) has nothing to send: it counts as done.
            lane.inFlight.push_back({number, end, !message});
            lane.sentLines = number;
            lane.sentEnd = end;
            if (end > front.countedEnd) {
                front.lines = number;
                front.countedEnd = end;
            }
            return true;
        });
        TakeAcknowledged(lane);
        if (windowFull || !FrontDone(lane))
            return windowFull;
        DropFront(lane);
    }
    return false;
}

void OutboxSender::Acknowledged(int messageId) {
    const auto found = lineOfMessage_.find(messageId);
    if (found == lineOfMessage_.end())
        return;
    Lane& lane = LaneOf(found->second.kind);
    const std::int64_t line = found->second.line;
    lineOfMessage_.erase(found);
    if (lane.inFlight.empty())
        return;
    const std::int64_t index = line - lane.inFlight.front().line;
    if (index >= 0 && index < static_cast<std::int64_t>(lane.inFlight.size()))
        lane.inFlight[static_cast<std::size_t>(index)].acked = true;
    TakeAcknowledged(lane);
}

void OutboxSender::Refused(int messageId, const std::string&) {
    lineOfMessage_.erase(messageId);
}

std::vector<std::pair<std::string, std::int64_t>> OutboxSender::WaitingElsewhere() const {
    return {};
}

std::string DestinationKey(const MqttEndpoint& endpoint, const std::string& topicPrefix, const std::string& user) {
    return fmt::format("{} topic {}{}", MqttUrlText(endpoint), topicPrefix, user.empty() ? "" : " user " + user);
}

void OutboxSender::TakeAcknowledged(Lane& lane) {
    if (lane.sources.empty())
        return;
    Source& front = lane.sources.front();
    while (!lane.inFlight.empty() && lane.inFlight.front().acked) {
        front.ackedLines = lane.inFlight.front().line;
        front.ackedEnd = lane.inFlight.front().end;
        front.moved = true;
        lane.inFlight.pop_front();
    }
}

bool OutboxSender::FrontDone(Lane& lane) {
    Source& front = lane.sources.front();
    if (!lane.inFlight.empty() || front.ackedEnd < front.countedEnd)
        return false;
    // Still written (by this program): more lines will come. Looked at before the last
    // count, so that a line written just before the writer let go is not missed.
    if (RecordingInUse(options_.folder + "/" + front.name))
        return false;
    Count();
    return front.ackedEnd >= front.countedEnd;
}

void OutboxSender::DropFront(Lane& lane) {
    Source& front = lane.sources.front();
    const OutboxKind kind = front.kind;
    Write(front);
    ::close(front.fd);
    lane.sources.pop_front();
    lane.sending = false;
    lane.builder.reset();
    std::erase_if(lineOfMessage_, [kind](const auto& entry) { return entry.second.kind == kind; });
}

void OutboxSender::Write(Source& source) {
    if (!source.moved)
        return;
    const OutboxPosition position{source.serial, source.ackedLines,
                                  static_cast<std::int64_t>(source.ackedEnd)};
    // A position that could not be written only costs repeats after a restart.
    if (WriteOutboxPosition(options_.folder, source.recording, position, options_.calls, source.kind) == 0)
        source.moved = false;
}

void OutboxSender::Persist(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastPersist_ < options_.persistEvery)
        return;
    lastPersist_ = time;
    for (Lane& lane : lanes_)
        for (Source& source : lane.sources)
            Write(source);
}

} // namespace kantrel
