#pragma once

// The bookkeeping of sending the outbox: which recordings wait, which of their lines are
// sent and which the broker has acknowledged, and the acknowledged position on disk.
// Nothing here talks to the network: `send` hands a message to the connection and
// returns its message id, and the connection reports acknowledgements back by that id.
// Used by one thread only (the publisher's).
//
// Recordings are sent oldest first, one after the other; a recording is done when every
// complete line is acknowledged and no program writes it any more. Acknowledgements may
// arrive in any order; the position on disk only ever covers an unbroken run of lines
// from line 1, so after a crash nothing is skipped (what was sent after it comes again).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/file_calls.h"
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
};

class OutboxSender {
public:
    explicit OutboxSender(OutboxSenderOptions options);
    ~OutboxSender();
    OutboxSender(const OutboxSender&) = delete;
    OutboxSender& operator=(const OutboxSender&) = delete;

    // Looks at the folder for recordings with data sets to send. `own`: the recordings
    // this program writes (others that a running program holds are left to it);
    // `serial`: for a recording whose position names none.
    void Scan(const std::set<std::string>& own, const std::string& serial);
    // Counts the lines the recordings have gained; the data sets not yet acknowledged.
    std::int64_t Count();
    std::int64_t Waiting() const;

    // Returns the message id, or nullopt when the message could not be handed over.
    using Send = std::function<std::optional<int>(const std::string& topic, const std::string& payload)>;
    // Hands over new lines until `maxInFlight` wait for their acknowledgement. True when
    // it stopped at that window with lines left to send.
    bool SendMore(std::size_t maxInFlight, const Send& send);
    void Acknowledged(int messageId);
    std::size_t InFlight() const { return inFlight_.size(); }

    // Writes the acknowledged positions that moved (all of them when `now`).
    void Persist(bool now);

private:
    struct Recording {
        std::string name;
        std::string serial;
        int fd = -1;
        std::int64_t ackedLines = 0;
        std::uint64_t ackedEnd = 0;
        std::int64_t lines = 0; // complete data lines counted
        std::uint64_t countedEnd = 0;
        bool moved = false; // acknowledged further than on disk
    };
    struct Sent {
        std::int64_t line = 0;
        std::uint64_t end = 0;
        bool acked = false;
    };

    bool BeginSending(Recording& recording);
    void TakeAcknowledged();
    bool FrontDone();
    void DropFront();
    void Write(Recording& recording);

    OutboxSenderOptions options_;
    std::deque<Recording> recordings_; // oldest first; the front one is being sent
    std::set<std::string> known_;      // waiting or done
    // Sending the front recording.
    std::optional<DataSetMessageBuilder> builder_;
    std::string topic_, idPrefix_;
    std::int64_t sentLines_ = 0;
    std::uint64_t sentEnd_ = 0;
    std::deque<Sent> inFlight_;
    std::unordered_map<int, std::int64_t> lineOfMessage_;
    std::chrono::steady_clock::time_point lastPersist_{};
};

} // namespace kantrel
