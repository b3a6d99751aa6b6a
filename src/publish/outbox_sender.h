#pragma once

// The bookkeeping of sending the outbox: which recordings and tests files wait, which of
// their lines are sent and which the broker has acknowledged, and the acknowledged
// position on disk. Nothing here talks to the network: `send` hands a message to the
// connection and returns its message id, and the connection reports acknowledgements
// back by that id. Used by one thread only (the publisher's).
//
// Data sets (recordings, to <prefix>/<serial>/datasets) and tests (tests files, to
// <prefix>/<serial>/tests) go in two lanes side by side, so that a recording still being
// written never holds back the tests and the other way round. In each lane the files are
// sent oldest first, one after the other; a file is done when every complete line is
// acknowledged and no program writes it any more. Acknowledgements may arrive in any
// order; the position on disk only ever covers an unbroken run of lines from line 1, so
// after a crash nothing is skipped (what was sent after it comes again).

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/file_calls.h"
#include "recording/outbox_position.h"
#include "recording/recording_retention.h"
#include "publish/dataset_message.h"

namespace kantrel {

class RegionalSettings;

struct OutboxSenderOptions {
    std::string folder;
    std::string topicPrefix;
    std::string decimalSeparator = ".";
    const RegionalSettings* regional = nullptr;
    std::chrono::milliseconds persistEvery{1000}; // the position on disk at most this often
    FileCalls calls = fileCalls();
    // No file is read beyond this many bytes (RecordingReadBound).
    std::uint64_t readBound = kUnlimitedRecordingReadBytes;
};

class OutboxSender {
public:
    explicit OutboxSender(OutboxSenderOptions options);
    ~OutboxSender();
    OutboxSender(const OutboxSender&) = delete;
    OutboxSender& operator=(const OutboxSender&) = delete;

    // Looks at the folder for recordings and tests files with lines to send. `own`: the
    // files this program writes (others that a running program holds are left to it);
    // `serial`: for a file whose position names none.
    void Scan(const std::set<std::string>& own, const std::string& serial);
    // Counts the lines the files have gained; the lines not yet acknowledged.
    std::int64_t Count();
    std::int64_t Waiting() const;
    std::int64_t Waiting(OutboxKind kind) const;

    // Returns the message id, or nullopt when the message could not be handed over.
    using Send = std::function<std::optional<int>(const std::string& topic, const std::string& payload)>;
    // Hands over new lines until `maxInFlight` wait for their acknowledgement. True when
    // it stopped at that window with lines left to send.
    bool SendMore(std::size_t maxInFlight, const Send& send);
    void Acknowledged(int messageId);
    std::size_t InFlight() const;

    // Writes the acknowledged positions that moved (all of them when `now`).
    void Persist(bool now);

private:
    struct Source {
        std::string name;      // the file sent from
        std::string recording; // its recording's name: the position file and the ids
        OutboxKind kind = OutboxKind::DataSets;
        std::string serial;
        int fd = -1;
        std::int64_t ackedLines = 0;
        std::uint64_t ackedEnd = 0;
        std::int64_t lines = 0; // complete lines counted
        std::uint64_t countedEnd = 0;
        bool moved = false; // acknowledged further than on disk
    };
    struct Sent {
        std::int64_t line = 0;
        std::uint64_t end = 0;
        bool acked = false;
    };
    struct Lane {
        std::deque<Source> sources; // oldest first; the front one is being sent
        // Sending the front source.
        bool sending = false;
        std::optional<DataSetMessageBuilder> builder; // data sets
        std::string topic, idPrefix;
        std::int64_t sentLines = 0;
        std::uint64_t sentEnd = 0;
        std::deque<Sent> inFlight;
    };

    Lane& LaneOf(OutboxKind kind) { return lanes_[static_cast<std::size_t>(kind)]; }
    bool BeginSending(Lane& lane);
    std::optional<std::string> Message(Lane& lane, std::string_view line, std::int64_t number);
    bool SendFromLane(Lane& lane, std::size_t maxInFlight, const Send& send);
    void TakeAcknowledged(Lane& lane);
    bool FrontDone(Lane& lane);
    void DropFront(Lane& lane);
    void Write(Source& source);

    OutboxSenderOptions options_;
    std::array<Lane, 2> lanes_;   // by OutboxKind
    std::set<std::string> known_; // files waiting or done
    struct MessageLine {
        OutboxKind kind;
        std::int64_t line;
    };
    std::unordered_map<int, MessageLine> lineOfMessage_;
    std::chrono::steady_clock::time_point lastPersist_{};
};

} // namespace kantrel
