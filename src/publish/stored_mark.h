#pragma once

// The collector's "stored" mark as a bench reads it: per bench and run, the line up to
// which every data set (a recording's run) or every test (a tests file's run) is in the
// lab's database without a gap. The collector publishes it retained after each commit:
//
//   <prefix>/<bench>/stored/<run id>   {"run":"9f3c2a71d04be865","datasets":1200,"tests":0}
//
// <bench> is the bench's topic level (BenchTopicLevel of its serial). A bench that waits for
// the database subscribes to its own level's marks (StoredMarkPattern).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

struct StoredMark {
    std::string bench; // the topic level of the bench
    std::string runId;
    std::int64_t dataSets = 0, tests = 0;
};

// "<prefix>/<bench level of serial>/stored/+".
std::string StoredMarkPattern(std::string_view topicPrefix, std::string_view serial);

// The mark of a message under `topicPrefix`; nullopt when it is none (another topic, a
// payload that is not such an object, a negative or fractional count).
std::optional<StoredMark> ReadStoredMark(std::string_view topicPrefix, std::string_view topic,
                                         std::string_view payload);

} // namespace kantrel
