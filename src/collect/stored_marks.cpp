/*
 * Tracks how far each run's lines are stored: LineMark::Add moves a mark only over consecutive
 * lines, StoredMarks holds the committed marks of every run, and the last two functions format the
 * retained topic and JSON payload published for a run.
 */
#include "collect/stored_marks.h"

#include <fmt/format.h>

#include "core/json_text.h"
#include "publish/mqtt_topic.h"

namespace kantrel {

bool LineMark::Add(std::int64_t line) {
    if (line <= through)
        return false;
    if (line != through + 1) {
        above.insert(line);
        return false;
    }
    through = line;
    // Example: with through 4 and above {6,7,9}, Add(5) sets through to 5, then the loop removes 6
    // and 7 and stops at 9, leaving through 7 and above {9}.
    for (auto next = above.begin(); next != above.end() && *next == through + 1; next = above.erase(next))
        ++through;
    return true;
}

const RunMarks* StoredMarks::Find(const RunKey& key) const {
    const auto found = runs_.find(key);
    return found == runs_.end() ? nullptr : &found->second;
}

void StoredMarks::Commit(std::map<RunKey, RunMarks> changed) {
    for (auto& [key, marks] : changed)
        runs_[key] = std::move(marks);
}

std::string StoredMarkTopic(const RunKey& key) {
    // A run id is the bench's text: escaped like any level the program does not choose.
    return fmt::format("{}/stored/{}", key.bench, TopicLevel(key.runId));
}

std::string StoredMarkPayload(const RunKey& key, const RunMarks& marks) {
    return fmt::format("{{\"run\":{},\"datasets\":{},\"tests\":{}}}", JsonString(key.runId),
                       marks.datasets.through, marks.tests.through);
}

} // namespace kantrel
