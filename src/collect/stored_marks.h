#pragma once

// The "stored" marks: per bench and run, the highest line number up to which every data set
// (and every test) is in the database. A bench that waits for the database counts its lines
// delivered up to that mark and sends again what lies above it.
//
// Lines can arrive out of order and twice (a resend after a broker restart, two
// collectors): the mark moves only over a line that closes the gap before it, a repeat
// changes nothing, and the lines stored above a gap are kept until the gap is filled.
//
// Published after each commit, retained, QoS 1, under the bench's topic:
//
//   <prefix>/<serial>/stored/<run id>   {"run":"9f3c2a71d04be865","datasets":1200,"tests":0}
//
// (a run is a recording, whose lines are data sets, or a tests file, whose lines are tests;
// the other count stays 0).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kantrel {

struct RunKey {
    std::string bench, runId;
    auto operator<=>(const RunKey&) const = default;
};

// One kind of line of a run: the mark and the lines stored above it.
struct LineMark {
    std::int64_t through = 0;
    std::set<std::int64_t> above;

    // True when the mark moved.
    bool Add(std::int64_t line);
};

struct RunMarks {
    LineMark datasets, tests;
};

class StoredMarks {
public:
    bool Knows(const RunKey& key) const { return runs_.contains(key); }
    // The marks of a run as the database holds them, when the run is first seen.
    void Load(const RunKey& key, RunMarks marks) { runs_[key] = std::move(marks); }
    const RunMarks* Find(const RunKey& key) const;
    // After a commit: the runs' marks as they are now.
    void Commit(std::map<RunKey, RunMarks> changed);

private:
    std::map<RunKey, RunMarks> runs_;
};

// The topic and the retained payload of a run's mark.
std::string StoredMarkTopic(const RunKey& key);
std::string StoredMarkPayload(const RunKey& key, const RunMarks& marks);

} // namespace kantrel
