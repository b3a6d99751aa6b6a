#include "publish/outbox_sender.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "core/regular_file_read.h"
#include "publish/mqtt_topic.h"
#include "publish/outbox.h"
#include "publish/test_message.h"
#include "recording/outbox_position.h"
#include "recording/recording_retention.h"
#include "recording/recording_state.h"
#include "recording/tests_file.h"
#include "recording/tests_state.h"

namespace kantrel {

namespace {

constexpr auto kFirstBackOff = std::chrono::seconds(1);
constexpr auto kLastBackOff = std::chrono::seconds(60);

std::uint64_t FileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::string LinesText(OutboxKind kind, std::int64_t count) {
    if (kind == OutboxKind::Tests)
        return TestsText(count);
    return DataSetsText(count);
}

} // namespace

std::string DestinationKey(const MqttEndpoint& endpoint, const std::string& topicPrefix,
                           const std::string& user) {
    // One line of the position file, the same text in every run: blanks and what could not
    // be read back (line ends, bytes that are no UTF-8) are escaped.
    std::string key = fmt::format("{} topic {}", MqttUrlText(endpoint), PercentEscaped(topicPrefix, "% "));
    if (!user.empty())
        key += " user " + PercentEscaped(user, "% ");
    return key;
}

OutboxSender::OutboxSender(OutboxSenderOptions options) : options_(std::move(options)) {}

OutboxSender::~OutboxSender() {
    for (const auto& source : sources_)
        if (source->fd >= 0)
            ::close(source->fd);
}

OutboxSender::Clock::time_point OutboxSender::Now() const {
    return options_.clock ? options_.clock() : Clock::now();
}

void OutboxSender::Report(const std::string& key, const std::string& text) {
    if (options_.report && reported_.insert(key).second)
        options_.report("MQTT: " + text);
}

namespace {

// The files with a position, and this program's own files whose first position could not
// be written when they were started: they get it before their first line.
std::vector<OutboxSource> Candidates(const RecordingsFolder& folder, const std::set<std::string>& own) {
    std::vector<OutboxSource> sources = ListOutboxSources(folder);
    for (const std::string& file : own) {
        if (std::any_of(sources.begin(), sources.end(),
                        [&](const OutboxSource& s) { return s.file == file; }))
            continue;
        const bool tests = IsTestsFileName(file);
        sources.push_back({tests ? RecordingNameOfTestsFile(file) : file,
                           tests ? OutboxKind::Tests : OutboxKind::DataSets, file});
    }
    return sources;
}

} // namespace

void OutboxSender::Scan(const std::set<std::string>& own, const std::string& serial) {
    const RecordingsFolder::Opened opened = RecordingsFolder::Open(options_.folder);
    if (!opened.folder)
        return;
    const RecordingsFolder& folder = *opened.folder;
    for (const OutboxSource& found : Candidates(folder, own)) {
        if (known_.contains(found.file))
            continue;
        const bool mine = own.contains(found.file);
        // Another running program publishes what it writes itself.
        if (!mine && RecordingInUse(folder, found.file))
            continue;
        auto position = ReadOutboxPosition(folder, found.recording, found.kind);
        if (!position && mine)
            position = OutboxPosition{}; // its first position is written before its first line
        if (!position)
            continue;
        std::unique_ptr<Source> source = Open(folder, found, *position, serial);
        if (!source)
            continue; // not even a recording's header yet: a look later
        source->mine = mine;
        known_.insert(found.file);
        Take(std::move(source), *position);
    }
}

// The file read up to where its position says the broker has acknowledged it, and its
// lines counted from there; null when it cannot be read yet.
std::unique_ptr<OutboxSender::Source> OutboxSender::Open(const RecordingsFolder& folder,
                                                         const OutboxSource& found,
                                                         const OutboxPosition& position,
                                                         const std::string& serial) {
    const int fd = folder.OpenToRead(found.file);
    if (fd < 0)
        return nullptr;
    // A recording's data lines begin behind its header; a tests file has none.
    std::uint64_t firstLine = 0;
    if (found.kind == OutboxKind::DataSets) {
        const auto header = ReadRecordingHeader(fd);
        if (!header) {
            ::close(fd);
            return nullptr;
        }
        firstLine = header->end;
    }
    auto source = std::make_unique<Source>();
    source->name = found.file;
    source->recording = found.recording;
    source->kind = found.kind;
    source->serial = position.serial.empty() ? serial : position.serial;
    source->destination = position.destination.empty() ? options_.destination : position.destination;
    source->runId = position.runId;
    if (source->runId.empty() && found.kind == OutboxKind::DataSets)
        source->runId = ReadRunId(folder, found.recording);
    source->fd = fd;
    // Waiting for the database, only a stored mark counts: what the broker alone
    // acknowledged is sent again.
    OutboxPosition resumeFrom = position;
    if (options_.confirmStored && !position.stored)
        resumeFrom.lines = resumeFrom.bytes = 0;
    const ResumePoint resume = ResumePointOf(fd, resumeFrom, firstLine);
    source->ackedLines = resume.lines;
    source->ackedEnd = resume.end;
    const LineReading more = CountOutboxLines(fd, found.kind, source->ackedEnd, options_.readBound);
    source->lines = source->ackedLines + more.lines;
    source->countedEnd = more.end;
    return source;
}

// Sends the file from now on, or leaves it: to another destination, or published already.
void OutboxSender::Take(std::unique_ptr<Source> source, const OutboxPosition& position) {
    const std::int64_t waiting = source->lines - source->ackedLines;
    // A position that could not be read may have named another broker than this run's:
    // its lines wait rather than go where they were perhaps never meant to.
    const bool unknown = position.startOver && position.destination.empty() && !source->mine;
    if (unknown) {
        source->destination = fmt::format("unknown: the position of {} could not be read", source->name);
        Report(
            "unreadable " + source->name,
            fmt::format("the position of {} could not be read and names no destination; its {} wait, and "
                        "a position naming their destination (Destination= as in the other positions) sends "
                        "them from the first",
                        source->name, LinesText(source->kind, waiting)));
    }
    if (unknown || (!options_.destination.empty() && source->destination != options_.destination)) {
        // Left for a run that publishes to where it was recorded for.
        if (waiting > 0)
            elsewhere_.push_back({source->destination, waiting});
        ::close(source->fd);
        return;
    }
    if (waiting == 0 && !source->mine) {
        ::close(source->fd); // published already
        return;
    }
    if (position.startOver)
        Report("unreadable " + source->name,
               fmt::format("the position of {} could not be read; its lines are sent again from the first",
                           source->name));
    source->moved = position.startOver || (position.serial.empty() && !source->serial.empty());
    Add(std::move(source));
}

void OutboxSender::Add(std::unique_ptr<Source> source) {
    const auto before = [](const std::unique_ptr<Source>& a, const std::unique_ptr<Source>& b) {
        return std::pair(a->kind != OutboxKind::Tests, a->name) <
               std::pair(b->kind != OutboxKind::Tests, b->name);
    };
    sources_.insert(std::upper_bound(sources_.begin(), sources_.end(), source, before), std::move(source));
}

std::int64_t OutboxSender::Count() {
    for (const auto& source : sources_) {
        if (FileSize(source->fd) <= source->countedEnd)
            continue;
        const LineReading more =
            CountOutboxLines(source->fd, source->kind, source->countedEnd, options_.readBound);
        source->lines += more.lines;
        source->countedEnd = more.end;
    }
    return Waiting();
}

std::int64_t OutboxSender::Waiting() const {
    return Waiting(OutboxKind::DataSets) + Waiting(OutboxKind::Tests);
}

std::int64_t OutboxSender::Waiting(OutboxKind kind) const {
    std::int64_t waiting = 0;
    for (const auto& source : sources_)
        if (source->kind == kind)
            waiting += std::max<std::int64_t>(0, source->lines - source->ackedLines);
    return waiting;
}

std::vector<std::pair<std::string, std::int64_t>> OutboxSender::WaitingElsewhere() const {
    std::map<std::string, std::int64_t> byDestination;
    for (const Elsewhere& file : elsewhere_)
        byDestination[file.destination] += file.lines;
    return {byDestination.begin(), byDestination.end()};
}

std::size_t OutboxSender::InFlight() const {
    return lineOfMessage_.size();
}

OutboxPosition OutboxSender::PositionOf(const Source& source) const {
    OutboxPosition position{source.serial, source.ackedLines, static_cast<std::int64_t>(source.ackedEnd),
                            source.destination, source.runId};
    position.stored = options_.confirmStored;
    return position;
}

// The position names the destination and the run id and is on the disk, folder entry
// included, before the first line goes: a crash right after cannot send the file again
// under other ids or to another broker.
bool OutboxSender::MakeDurable(Source& source) {
    if (source.runId.empty())
        source.runId = NewRunId();
    const int error = WriteOutboxPosition(options_.folder, source.recording, PositionOf(source),
                                          options_.calls, source.kind, true);
    if (error != 0) {
        Report("position " + source.name,
               fmt::format("the position of {} cannot be written ({}); its lines wait until it can",
                           source.name, std::generic_category().message(error)));
        Hold(source);
        return false;
    }
    source.durable = true;
    source.moved = false;
    return true;
}

bool OutboxSender::Begin(Source& source) {
    if (!source.durable && !MakeDurable(source))
        return false;
    const std::string& serial = source.serial;
    if (source.kind == OutboxKind::DataSets) {
        const auto header = ReadRecordingHeader(source.fd);
        if (!header)
            return false;
        source.builder.emplace(RecordingUnit(header->text), options_.decimalSeparator, options_.regional,
                               ReadRecordingTrace(options_.folder, source.recording));
    }
    source.topic = fmt::format("{}/{}/{}", ValidTopicPrefix(options_.topicPrefix), BenchTopicLevel(serial),
                               source.kind == OutboxKind::Tests ? "tests" : "datasets");
    source.idPrefix = DataSetIdPrefix(serial, source.runId);
    source.sentLines = source.ackedLines;
    source.sentEnd = source.ackedEnd;
    source.begun = true;
    return true;
}

std::optional<std::string> OutboxSender::Message(Source& source, std::string_view line, std::int64_t number) {
    if (source.builder)
        return source.builder->Build(line, source.idPrefix, number);
    return TestResultMessage(line, source.idPrefix, number);
}

bool OutboxSender::SendMore(std::size_t maxInFlight, const Send& send) {
    bool windowFull = false;
    for (std::size_t i = 0; i < sources_.size();) {
        Source& source = *sources_[i];
        const Sending sending = SendFrom(source, maxInFlight, send);
        if (sending == Sending::LinkRefuses)
            return false;
        if (sending == Sending::WindowFull) {
            windowFull = true;
            break;
        }
        if (Done(source)) {
            Close(source);
            sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    return windowFull;
}

OutboxSender::Sending OutboxSender::SendFrom(Source& source, std::size_t maxInFlight, const Send& send) {
    if (Now() < source.holdUntil || (!source.begun && !Begin(source)))
        return Sending::Caught;
    if (options_.confirmStored)
        SendAgainUnconfirmed(source);
    Sending result = Sending::Caught;
    ReadOutboxLines(
        source.fd, source.kind, source.sentEnd, options_.readBound,
        [&](std::string_view line, std::uint64_t end) {
            if (InFlight() >= maxInFlight ||
                (options_.confirmStored && unconfirmed_ >= options_.maxUnconfirmed))
                result = Sending::WindowFull;
            else if (!HandOver(source, line, end, send))
                result = Sending::LinkRefuses;
            return result == Sending::Caught;
        },
        [&](std::uint64_t end) {
            const std::int64_t number = source.sentLines + 1;
            Skip(source, number,
                 fmt::format("it is longer than {}, more than such a line ever holds",
                             SizeText(MaxOutboxLineBytes(source.kind))));
            Advance(source, {number, end, 0, true});
            return true;
        });
    TakeAcknowledged(source);
    return result;
}

// The next line of the file: handed over, or skipped when it can never be sent; false
// when the connection cannot take it for now.
bool OutboxSender::HandOver(Source& source, std::string_view line, std::uint64_t end, const Send& send) {
    const std::int64_t number = source.sentLines + 1;
    const auto message = Message(source, line, number);
    Sent sent{number, end, 0, true};
    if (options_.confirmStored && number <= source.markHeard) {
        // In the database already: nothing to send.
    } else if (!message) {
        Skip(source, number, source.kind == OutboxKind::Tests ? "it is no test" : "it is no data set");
    } else {
        const SendOutcome outcome = send(source.topic, *message);
        if (outcome.messageId) {
            sent = {number, end, *outcome.messageId, false};
            lineOfMessage_[*outcome.messageId] = {&source, number};
        } else if (outcome.neverSendable) {
            Skip(source, number, outcome.cause);
        } else {
            return false;
        }
    }
    Advance(source, sent);
    return true;
}

void OutboxSender::Advance(Source& source, const Sent& sent) {
    source.inFlight.push_back(sent);
    ++unconfirmed_;
    source.sentLines = sent.line;
    source.sentEnd = sent.end;
    if (sent.end > source.countedEnd) {
        source.lines = sent.line;
        source.countedEnd = sent.end;
    }
}

// A line that can never be sent counts as done: the lines after it go on.
void OutboxSender::Skip(Source& source, std::int64_t number, const std::string& cause) {
    if (number <= source.skippedThrough)
        return; // read again after a refusal of a line before it
    source.skippedThrough = number;
    ++rejected_;
    Report("skip " + source.name + " " + cause,
           fmt::format("line {} of {} cannot be sent and is skipped: {}", number, source.name, cause));
}

void OutboxSender::Hold(Source& source) {
    source.backOff = source.backOff == Clock::duration{}
                         ? Clock::duration(kFirstBackOff)
                         : std::min<Clock::duration>(source.backOff * 2, kLastBackOff);
    source.holdUntil = Now() + source.backOff;
}

void OutboxSender::Acknowledged(int messageId) {
    const auto found = lineOfMessage_.find(messageId);
    if (found == lineOfMessage_.end())
        return;
    Source& source = *found->second.source;
    const std::int64_t line = found->second.line;
    lineOfMessage_.erase(found);
    ++published_;
    source.backOff = {};
    if (source.inFlight.empty())
        return;
    const std::int64_t index = line - source.inFlight.front().line;
    if (index >= 0 && index < static_cast<std::int64_t>(source.inFlight.size())) {
        Sent& sent = source.inFlight[static_cast<std::size_t>(index)];
        if (!sent.acked && options_.confirmStored)
            ++source.brokerAhead;
        sent.acked = true;
    }
    TakeAcknowledged(source);
}

void OutboxSender::Refused(int messageId, const std::string& cause) {
    const auto found = lineOfMessage_.find(messageId);
    if (found == lineOfMessage_.end())
        return;
    Source& source = *found->second.source;
    const std::int64_t line = found->second.line;
    const std::int64_t index = source.inFlight.empty() ? -1 : line - source.inFlight.front().line;
    if (index < 0 || index >= static_cast<std::int64_t>(source.inFlight.size())) {
        lineOfMessage_.erase(found);
        return;
    }
    // The refused line and those sent after it go again once the file has waited; what
    // comes back for them meanwhile is no longer looked at.
    const auto from = source.inFlight.begin() + index;
    source.sentLines = line - 1;
    source.sentEnd = index > 0 ? (from - 1)->end : source.ackedEnd;
    Forget(source, from);
    Hold(source);
    Report("refused " + source.topic + " " + cause,
           fmt::format("the broker refused {}: {}. {} waits and is tried again; the other files go on",
                       source.topic, cause, source.name));
}

// The lines from `from` on are no longer waited for: what comes back for them is not
// looked at.
void OutboxSender::Forget(Source& source, std::deque<Sent>::iterator from) {
    for (auto sent = from; sent != source.inFlight.end(); ++sent) {
        if (!sent->acked)
            lineOfMessage_.erase(sent->messageId);
        else if (sent->messageId != 0 && options_.confirmStored)
            --source.brokerAhead;
    }
    unconfirmed_ -= static_cast<std::size_t>(source.inFlight.end() - from);
    source.inFlight.erase(from, source.inFlight.end());
}

void OutboxSender::TakeAcknowledged(Source& source) {
    if (options_.confirmStored) {
        TakeStored(source);
        AwaitMark(source);
        return;
    }
    while (!source.inFlight.empty() && source.inFlight.front().acked) {
        source.ackedLines = source.inFlight.front().line;
        source.ackedEnd = source.inFlight.front().end;
        source.moved = true;
        source.inFlight.pop_front();
        --unconfirmed_;
    }
}

// The lines up to the mark heard are delivered, whether the broker's acknowledgement has
// come back for them or not.
void OutboxSender::TakeStored(Source& source) {
    bool moved = false;
    while (!source.inFlight.empty() && source.inFlight.front().line <= source.markHeard) {
        const Sent& sent = source.inFlight.front();
        if (sent.acked && sent.messageId != 0)
            --source.brokerAhead;
        source.ackedLines = sent.line;
        source.ackedEnd = sent.end;
        source.inFlight.pop_front();
        --unconfirmed_;
        ++stored_;
        moved = true;
    }
    if (!moved)
        return;
    // The collector is there: the next lines get the full time again.
    source.moved = true;
    source.confirmBy.reset();
    source.confirmPause = {};
}

// Lines the broker took wait for a mark from now on, unless they already do.
void OutboxSender::AwaitMark(Source& source) {
    if (source.brokerAhead <= 0 || source.confirmBy)
        return;
    if (source.confirmPause == Clock::duration{})
        source.confirmPause = options_.confirmWithin;
    source.confirmBy = Now() + source.confirmPause;
}

// No mark moved in time: the broker may have dropped its queue, the collector may have died
// with what it received. Everything above the mark goes again.
void OutboxSender::SendAgainUnconfirmed(Source& source) {
    if (!source.confirmBy || Now() < *source.confirmBy)
        return;
    Report("unconfirmed " + source.name,
           fmt::format("{} of {} that the broker took were not confirmed stored by the lab's collector "
                       "within {} s; they are sent again from line {} (said once)",
                       LinesText(source.kind, source.brokerAhead), source.name,
                       std::chrono::duration_cast<std::chrono::seconds>(source.confirmPause).count(),
                       source.ackedLines + 1));
    Forget(source, source.inFlight.begin());
    source.sentLines = source.ackedLines;
    source.sentEnd = source.ackedEnd;
    source.confirmBy.reset();
    source.confirmPause = std::min<Clock::duration>(source.confirmPause * 2, options_.confirmWithin * 16);
}

void OutboxSender::Stored(const StoredMark& mark) {
    if (!options_.confirmStored)
        return;
    for (const auto& source : sources_) {
        if (source->runId != mark.runId || BenchTopicLevel(source->serial) != mark.bench)
            continue;
        const std::int64_t lines = source->kind == OutboxKind::Tests ? mark.tests : mark.dataSets;
        if (lines <= source->markHeard)
            continue; // a repeat, or older than one heard
        source->markHeard = lines;
        TakeStored(*source);
        AwaitMark(*source);
    }
}

std::set<std::string> OutboxSender::Serials() const {
    std::set<std::string> serials;
    for (const auto& source : sources_)
        serials.insert(source->serial);
    return serials;
}

std::int64_t OutboxSender::WaitingForDatabase() const {
    std::int64_t waiting = 0;
    for (const auto& source : sources_)
        waiting += source->brokerAhead;
    return waiting;
}

bool OutboxSender::Done(Source& source) {
    if (!source.inFlight.empty() || source.ackedEnd < source.countedEnd)
        return false;
    // Still written (by this program): more lines will come. Looked at before the last
    // count, so that a line written just before the writer let go is not missed.
    if (RecordingInUse(options_.folder + "/" + source.name))
        return false;
    Count();
    // Only once its position says so: a position that could not be written is tried again.
    return source.ackedEnd >= source.countedEnd && Write(source);
}

void OutboxSender::Close(Source& source) {
    std::erase_if(lineOfMessage_, [&source](const auto& entry) { return entry.second.source == &source; });
    unconfirmed_ -= source.inFlight.size();
    ::close(source.fd);
    source.fd = -1;
}

bool OutboxSender::Write(Source& source) {
    if (!source.moved)
        return true;
    if (!source.durable)
        return MakeDurable(source);
    const int error = WriteOutboxPosition(options_.folder, source.recording, PositionOf(source),
                                          options_.calls, source.kind);
    if (error != 0) {
        // Tried again at the next persist; until then a restart only sends lines again.
        Report("position " + source.name,
               fmt::format("the position of {} cannot be written ({}); it is tried again, and a restart "
                           "before then sends its {} again",
                           source.name, std::generic_category().message(error),
                           LinesText(source.kind, source.ackedLines)));
        return false;
    }
    source.moved = false;
    return true;
}

void OutboxSender::Persist(bool now) {
    const auto time = Clock::now();
    if (!now && time - lastPersist_ < options_.persistEvery)
        return;
    lastPersist_ = time;
    // A file not yet begun gets its position when it is: no retry here outside its pause.
    for (const auto& source : sources_)
        if (source->durable)
            Write(*source);
}

} // namespace kantrel
