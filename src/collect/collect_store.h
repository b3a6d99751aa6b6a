#pragma once

// The lab database as the collector writes it: one batch of messages, one transaction.
// Two makes behind one interface, with one schema (collect_schema.h): PostgreSQL through
// libpq (postgres_store.h) and SQLite (sqlite_store.h).
//
// A batch is committed whole or not at all. A failure is either the data's (a value the
// database refuses: the collector then writes the batch's messages one by one, to find the
// one to reject) or the connection's (the collector keeps the batch and tries again).
// Repeats of a data set or test (same id) leave the stored row as it is.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collect/collected_message.h"
#include "collect/stored_marks.h"

namespace kantrel {

struct RejectedMessage {
    std::string receivedAt, topic, payload, reason;
};

struct RunUpdate {
    RunKey key;
    std::string serial; // of the bench, for its row when the bench has sent no status yet
    std::int64_t datasetsStored = 0, testsStored = 0;
    std::string seenAt;
};

struct StoreBatch {
    std::vector<const CollectedRow*> rows; // in arrival order
    std::vector<RejectedMessage> rejected;
    std::vector<RunUpdate> runs;
};

struct StoreResult {
    enum class Outcome { Committed, DataError, ConnectionError } outcome = Outcome::Committed;
    std::string error;
};

class CollectStore {
public:
    virtual ~CollectStore() = default;
    virtual StoreResult Write(const StoreBatch& batch) = 0;
    // A run's marks and the lines stored above them; nullopt when the database cannot be read.
    virtual std::optional<RunMarks> LoadRun(const RunKey& key, std::string& error) = 0;
    // After a connection error: connects again; false (with the reason) while it cannot.
    virtual bool Reconnect(std::string& error) = 0;
    // "PostgreSQL database ..." / "SQLite file ...", for messages.
    virtual std::string Description() const = 0;
};

// `target`: "postgresql://..." or "postgres://..." (a libpq connection URI), else the path
// of an SQLite file. Makes or upgrades the schema. Null with the reason when it cannot.
std::unique_ptr<CollectStore> OpenCollectStore(const std::string& target, std::string& error);

bool IsPostgresTarget(const std::string& target);

} // namespace kantrel
