#pragma once

// What the collector does with a batch of messages, apart from MQTT: read each message
// (collected_message.h), store the batch in one transaction (collect_store.h), and then,
// once it is committed, move the stored marks (stored_marks.h) and hand the changed ones
// to `publishMark`.
//
// A message that cannot be stored goes to the rejected table with the reason and never
// holds up the others: when the database refuses a batch for its data, the batch is
// written again in halves until the message it refused is found and rejected alone.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "collect/collect_store.h"
#include "collect/stored_marks.h"

namespace kantrel {

struct IncomingMessage {
    std::string topic, payload;
};

struct CollectorCounts {
    std::int64_t stored = 0;   // data sets, tests and statuses committed (repeats included)
    std::int64_t rejected = 0; // messages written to the rejected table
    std::int64_t batches = 0;
};

class Collector {
public:
    using PublishMark = std::function<void(const std::string& topic, const std::string& payload)>;
    Collector(CollectStore& store, PublishMark publishMark);

    // Committed: every message is stored or rejected. A connection error: nothing of the
    // batch is; it must be given again once the database is back.
    StoreResult Store(std::span<const IncomingMessage> messages);
    // When no message waits: the marks of the runs stored since the last look, read again
    // and published where the database holds more than was said. Another collector of a
    // shared subscription may have committed after this one read them, and its mark may have
    // reached the broker before this one's.
    void Recheck();
    const CollectorCounts& Counts() const { return counts_; }
    const StoredMarks& Marks() const { return marks_; }

private:
    struct Prepared;
    StoreResult StoreOnce(std::span<const IncomingMessage> messages);
    StoreResult StoreSplit(std::span<const IncomingMessage> messages);
    StoreResult Reject(const IncomingMessage& message, const std::string& reason);

    CollectStore& store_;
    PublishMark publishMark_;
    StoredMarks marks_;
    std::map<RunKey, std::string> recent_; // runs stored since the last Recheck, with the bench's serial
    CollectorCounts counts_;
};

} // namespace kantrel
