#include "collect/collector.h"

#include <map>
#include <set>
#include <utility>

#include "collect/instant_text.h"

namespace kantrel {

Collector::Collector(CollectStore& store, PublishMark publishMark)
    : store_(store), publishMark_(std::move(publishMark)) {}

StoreResult Collector::Store(std::span<const IncomingMessage> messages) {
    StoreResult result = StoreOnce(messages);
    if (result.outcome == StoreResult::Outcome::DataError)
        result = StoreSplit(messages);
    return result;
}

// Halves until the refused message stands alone; the others are stored as they would have been.
StoreResult Collector::StoreSplit(std::span<const IncomingMessage> messages) {
    if (messages.size() == 1) {
        StoreResult result = StoreOnce(messages);
        if (result.outcome == StoreResult::Outcome::DataError)
            return Reject(messages.front(), "the database refused it: " + result.error);
        return result;
    }
    const std::size_t half = messages.size() / 2;
    for (const auto part : {messages.first(half), messages.subspan(half)}) {
        StoreResult result = StoreOnce(part);
        if (result.outcome == StoreResult::Outcome::DataError)
            result = StoreSplit(part);
        if (result.outcome != StoreResult::Outcome::Committed)
            return result;
    }
    return {};
}

void Collector::Recheck() {
    StoreBatch caughtUp;
    std::map<RunKey, RunMarks> changed;
    for (const auto& [key, serial] : std::exchange(recent_, {})) {
        std::string error;
        auto stored = store_.LoadRun(key, error);
        const RunMarks* said = marks_.Find(key);
        if (!stored || !said ||
            (stored->datasets.through == said->datasets.through &&
             stored->tests.through == said->tests.through))
            continue;
        publishMark_(StoredMarkTopic(key), StoredMarkPayload(key, *stored));
        caughtUp.runs.push_back(
            {key, serial, stored->datasets.through, stored->tests.through, NowUtcInstantText()});
        changed.emplace(key, std::move(*stored));
    }
    if (!caughtUp.runs.empty())
        store_.Write(caughtUp);
    marks_.Commit(std::move(changed));
}

StoreResult Collector::Reject(const IncomingMessage& message, const std::string& reason) {
    StoreBatch batch;
    batch.rejected.push_back({NowUtcInstantText(), message.topic, message.payload, reason});
    StoreResult result = store_.Write(batch);
    if (result.outcome == StoreResult::Outcome::Committed)
        ++counts_.rejected;
    return result;
}

StoreResult Collector::StoreOnce(std::span<const IncomingMessage> messages) {
    const std::string receivedAt = NowUtcInstantText();
    std::vector<CollectedMessage> read;
    read.reserve(messages.size());
    StoreBatch batch;
    std::map<RunKey, RunMarks> touched;
    std::map<RunKey, std::string> serials;
    std::map<RunKey, bool> loadedNow;
    // A bench that sends again what is stored has not heard the mark (a broker that lost it
    // on a restart): it is said again, or the bench would wait for it for ever.
    std::set<RunKey> repeated;
    // A batch is mostly one run's lines in a row: its entry is looked up once per run.
    const CollectedRow* previous = nullptr;
    auto run = touched.end();
    for (const IncomingMessage& message : messages) {
        read.push_back(ReadCollectedMessage(message.topic, message.payload, receivedAt));
        CollectedMessage& collected = read.back();
        if (collected.kind == CollectedMessage::Kind::Rejected) {
            batch.rejected.push_back({receivedAt, message.topic, message.payload, collected.reason});
            continue;
        }
        if (collected.kind != CollectedMessage::Kind::Row)
            continue;
        const CollectedRow& row = collected.row;
        batch.rows.push_back(&row);
        if (row.table == Table::Benches)
            continue;
        const bool sameRun = previous && previous->bench == row.bench && previous->runId == row.runId;
        previous = &row;
        if (!sameRun)
            run = touched.find(RunKey{row.bench, row.runId});
        if (run == touched.end()) {
            const RunKey key{row.bench, row.runId};
            if (!marks_.Knows(key)) {
                std::string error;
                auto loaded = store_.LoadRun(key, error);
                if (!loaded)
                    return {StoreResult::Outcome::ConnectionError, error};
                marks_.Load(key, std::move(*loaded));
                loadedNow[key] = true;
            }
            run = touched.emplace(key, *marks_.Find(key)).first;
            serials[key] = row.serial;
        }
        LineMark& mark = row.table == Table::DataSets ? run->second.datasets : run->second.tests;
        if (row.line <= mark.through)
            repeated.insert(run->first);
        mark.Add(row.line);
    }
    for (const auto& [key, marks] : touched)
        batch.runs.push_back({key, serials[key], marks.datasets.through, marks.tests.through, receivedAt});

    StoreResult result = store_.Write(batch);
    if (result.outcome != StoreResult::Outcome::Committed)
        return result;
    ++counts_.batches;
    counts_.stored += static_cast<std::int64_t>(batch.rows.size());
    counts_.rejected += static_cast<std::int64_t>(batch.rejected.size());
    std::vector<std::pair<RunKey, RunMarks>> moved;
    StoreBatch caughtUp; // runs whose marks the database moved further than this batch
    for (auto& [key, marks] : touched) {
        const RunMarks* before = marks_.Find(key);
        // Lines this collector has not seen may have been stored by another collector of a
        // shared subscription, below its mark or above it: what the database holds after this
        // commit decides (of two collectors, the one that commits last sees both).
        if (std::string error; auto stored = store_.LoadRun(key, error)) {
            if (stored->datasets.through > marks.datasets.through ||
                stored->tests.through > marks.tests.through)
                caughtUp.runs.push_back(
                    {key, serials[key], stored->datasets.through, stored->tests.through, receivedAt});
            marks = std::move(*stored);
        }
        if (loadedNow.contains(key) || repeated.contains(key) ||
            before->datasets.through != marks.datasets.through ||
            before->tests.through != marks.tests.through)
            moved.emplace_back(key, marks);
    }
    if (!caughtUp.runs.empty())
        store_.Write(caughtUp); // at worst the next batch of the run writes the mark
    marks_.Commit(std::move(touched));
    for (const auto& [key, marks] : moved)
        publishMark_(StoredMarkTopic(key), StoredMarkPayload(key, marks));
    for (const auto& [key, serial] : serials)
        recent_.emplace(key, serial);
    return result;
}

} // namespace kantrel
