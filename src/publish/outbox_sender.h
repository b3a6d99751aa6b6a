#pragma once

// The bookkeeping of sending the outbox: which recordings and tests files wait, which of
// their lines are sent and which the broker has acknowledged, and the acknowledged
// position on disk. Nothing here talks to the network: `send` hands a message to the
// connection, and the connection reports acknowledgements and refusals back by its
// message id. Used by one thread only (the publisher's).
//
// Data sets (recordings, to <prefix>/<serial>/datasets) and tests (tests files, to
// <prefix>/<serial>/tests) are sent from each file on its own: one file that waits (a
// refused topic, a position that cannot be written) or is still being written never holds
// back another. Tests are few and go first; then the recordings, oldest first. A file is
// done when every complete line is acknowledged and no program writes it any more.
// Acknowledgements may arrive in any order; the position on disk only ever covers an
// unbroken run of lines from line 1, so after a crash nothing is skipped (what was sent
// after it comes again).
//
// Waiting for the database (`confirmStored`): a line counts as delivered only once the
// lab's collector says it is stored (stored_mark.h), and the position keeps that stored
// mark. What the broker acknowledged but no mark covers within `confirmWithin` is sent
// again from the mark (the broker may have lost its queue, the collector may have died);
// the next pause doubles, up to 16 times the first, while no mark moves. At a start a
// position that is no stored mark sends its file from the first line. A mark only ever
// moves forward: a repeat, an older mark or a mark of another run changes nothing, and a
// mark beyond the lines sent so far spares them being sent at all.
//
// Before the first line of a file is sent, its position names the destination it goes to
// and the run id of its ids, and is on the disk with its folder entry synced. A file
// whose position names another destination is left for a run with that destination.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/file_calls.h"
#include "publish/dataset_message.h"
#include "publish/mqtt_url.h"
#include "publish/stored_mark.h"
#include "recording/outbox_position.h"
#include "recording/recording_retention.h"

namespace kantrel {

class RegionalSettings;
struct OutboxSource;

// What became of a message handed to the connection.
struct SendOutcome {
    std::optional<int> messageId; // handed over
    bool neverSendable =
        false;         // this line can never be sent (too large, invalid): skip it, count it rejected
    std::string cause; // why not handed over / never sendable
};

// Where a file's lines go, as text: the broker (scheme, host and port), the topic prefix
// and the user. A file keeps the destination it was recorded for beside its position.
std::string DestinationKey(const MqttEndpoint& endpoint, const std::string& topicPrefix,
                           const std::string& user);

struct OutboxSenderOptions {
    std::string folder;
    std::string topicPrefix;
    std::string decimalSeparator = ".";
    const RegionalSettings* regional = nullptr;
    std::chrono::milliseconds persistEvery{1000}; // the position on disk at most this often
    FileCalls calls = fileCalls();
    // No file is read beyond this many bytes (RecordingReadBound).
    std::uint64_t readBound = kUnlimitedRecordingReadBytes;
    // DestinationKey of this run: files recorded for another destination wait for it.
    std::string destination;
    // A message in words, once per cause (a line skipped, a topic refused, a position not written).
    std::function<void(std::string)> report;
    // The time for back-offs; null: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Delivered means stored in the lab's database, as its stored marks say.
    bool confirmStored = false;
    std::chrono::milliseconds confirmWithin{10000};
    // At most this many lines sent beyond the stored marks, acknowledged or not.
    std::size_t maxUnconfirmed = 20000;
};

class OutboxSender {
public:
    explicit OutboxSender(OutboxSenderOptions options);
    ~OutboxSender();
    OutboxSender(const OutboxSender&) = delete;
    OutboxSender& operator=(const OutboxSender&) = delete;

    // Looks at the folder for recordings and tests files with lines to send. `own`: the
    // files this program writes (others that a running program holds are left to it; one
    // of them without a position, whose first position could not be written, gets it before
    // its first line); `serial`: for a file whose position names none.
    void Scan(const std::set<std::string>& own, const std::string& serial);
    // Counts the lines the files have gained; the lines not yet acknowledged.
    std::int64_t Count();
    std::int64_t Waiting() const;
    std::int64_t Waiting(OutboxKind kind) const;

    using Send = std::function<SendOutcome(const std::string& topic, const std::string& payload)>;
    // Hands over new lines until `maxInFlight` wait for their acknowledgement. True when
    // it stopped at that window with lines left to send. A line the connection could not
    // hand over for now ends the round (it comes first next time); one it can never send
    // is skipped, counted (Rejected) and said once per file and cause through `report`.
    bool SendMore(std::size_t maxInFlight, const Send& send);
    void Acknowledged(int messageId);
    // A collector's stored mark (confirmStored only): the run's file of that bench counts its
    // lines up to the mark as delivered.
    void Stored(const StoredMark& mark);
    // The serials of the files being sent: whose stored marks to ask for.
    std::set<std::string> Serials() const;
    // The broker said no (a reason code of 0x80 or more): the file's position does not
    // move; the file waits with a back-off (1 s doubling to 60 s), the others go on.
    void Refused(int messageId, const std::string& cause);
    std::size_t InFlight() const;

    // Lines acknowledged since this sender started.
    std::int64_t Published() const { return published_; }
    // Lines skipped as never sendable.
    std::int64_t Rejected() const { return rejected_; }
    // Lines whose stored mark came since this sender started (confirmStored).
    std::int64_t StoredLines() const { return stored_; }
    // Lines the broker acknowledged that wait for the collector's stored mark.
    std::int64_t WaitingForDatabase() const;
    // The lines that wait for another destination, by destination.
    std::vector<std::pair<std::string, std::int64_t>> WaitingElsewhere() const;

    // Writes the acknowledged positions that moved (all of them when `now`).
    void Persist(bool now);

private:
    using Clock = std::chrono::steady_clock;
    struct Sent {
        std::int64_t line = 0;
        std::uint64_t end = 0;
        int messageId = 0;
        bool acked = false;
    };
    struct Source {
        std::string name;      // the file sent from
        std::string recording; // its recording's name: names the position file
        OutboxKind kind = OutboxKind::DataSets;
        std::string serial;
        std::string destination, runId; // as its position keeps them
        int fd = -1;
        bool mine = false;
        bool durable = false; // its position with destination and run id is on the disk
        std::int64_t ackedLines = 0;
        std::uint64_t ackedEnd = 0;
        std::int64_t lines = 0; // complete lines counted
        std::uint64_t countedEnd = 0;
        bool moved = false; // acknowledged further than on disk
        // Sending.
        bool begun = false;
        std::optional<DataSetMessageBuilder> builder; // data sets
        std::string topic, idPrefix;
        std::int64_t sentLines = 0;
        std::uint64_t sentEnd = 0;
        std::deque<Sent> inFlight;       // unbroken: lines sentLines - size + 1 to sentLines
        std::int64_t skippedThrough = 0; // the last line skipped: counted once, also when sent again
        // Waiting after a refusal or a position that could not be written.
        Clock::time_point holdUntil{};
        Clock::duration backOff{};
        // Waiting for the database: the highest mark heard, the lines the broker took above
        // the position, and when they are sent again unless a mark moves.
        std::int64_t markHeard = 0;
        std::int64_t brokerAhead = 0;
        std::optional<Clock::time_point> confirmBy;
        Clock::duration confirmPause{};
    };
    struct Elsewhere {
        std::string destination;
        std::int64_t lines = 0;
    };
    struct MessageLine {
        Source* source = nullptr;
        std::int64_t line = 0;
    };
    enum class Sending { Caught, WindowFull, LinkRefuses };

    Clock::time_point Now() const;
    std::unique_ptr<Source> Open(const RecordingsFolder& folder, const OutboxSource& found,
                                 const OutboxPosition& position, const std::string& serial);
    void Take(std::unique_ptr<Source> source, const OutboxPosition& position);
    void Add(std::unique_ptr<Source> source);
    bool Begin(Source& source);
    bool MakeDurable(Source& source);
    std::optional<std::string> Message(Source& source, std::string_view line, std::int64_t number);
    Sending SendFrom(Source& source, std::size_t maxInFlight, const Send& send);
    bool HandOver(Source& source, std::string_view line, std::uint64_t end, const Send& send);
    void Advance(Source& source, const Sent& sent);
    void Skip(Source& source, std::int64_t number, const std::string& cause);
    void Hold(Source& source);
    void TakeAcknowledged(Source& source);
    void TakeStored(Source& source);
    void AwaitMark(Source& source);
    void SendAgainUnconfirmed(Source& source);
    void Forget(Source& source, std::deque<Sent>::iterator from);
    bool Done(Source& source);
    void Close(Source& source);
    bool Write(Source& source);
    OutboxPosition PositionOf(const Source& source) const;
    void Report(const std::string& key, const std::string& text);

    OutboxSenderOptions options_;
    std::vector<std::unique_ptr<Source>> sources_; // tests first, then data sets; oldest first
    std::vector<Elsewhere> elsewhere_;
    std::set<std::string> known_; // files waiting, done or elsewhere
    std::unordered_map<int, MessageLine> lineOfMessage_;
    std::set<std::string> reported_; // the causes said
    Clock::time_point lastPersist_{};
    std::int64_t published_ = 0;
    std::int64_t rejected_ = 0;
    std::int64_t stored_ = 0;
    std::size_t unconfirmed_ = 0; // lines in the sources' inFlight
};

} // namespace kantrel
