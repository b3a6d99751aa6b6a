// The stored marks: the line up to which every line of a run is stored, through gaps and
// repeats.

#include <gtest/gtest.h>

#include "collect/stored_marks.h"

namespace kantrel {
namespace {

TEST(StoredMarks, TheMarkMovesOnlyOverLinesWithoutAGap) {
    const struct {
        const char* name;
        std::vector<std::int64_t> lines;
        std::int64_t through;
        std::set<std::int64_t> above;
    } cases[] = {
        {"in order", {1, 2, 3}, 3, {}},        {"the first line missing", {2, 3}, 0, {2, 3}},
        {"a gap", {1, 2, 4, 5}, 2, {4, 5}},    {"a gap filled late", {1, 3, 4, 2}, 4, {}},
        {"repeats", {1, 1, 2, 2, 1}, 2, {}},   {"a repeat above a gap", {1, 3, 3}, 1, {3}},
        {"backwards", {5, 4, 3, 2, 1}, 5, {}}, {"two gaps, one filled", {1, 3, 5, 2}, 3, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineMark mark;
        for (const std::int64_t line : c.lines)
            mark.Add(line);
        EXPECT_EQ(mark.through, c.through);
        EXPECT_EQ(mark.above, c.above);
    }
}

TEST(StoredMarks, TopicAndPayloadNameTheRun) {
    RunMarks marks;
    marks.datasets.through = 1200;
    const RunKey key{"kantrel731/host/D731-0001", "9f3c2a71d04be865"};
    EXPECT_EQ(StoredMarkTopic(key), "kantrel731/host/D731-0001/stored/9f3c2a71d04be865");
    EXPECT_EQ(StoredMarkPayload(key, marks), R"({"run":"9f3c2a71d04be865","datasets":1200,"tests":0})");
    // A run id is the bench's text: a wildcard in it would make no topic.
    EXPECT_EQ(StoredMarkTopic({"p/B", "a+b#"}), "p/B/stored/a%2Bb%23");
}

} // namespace
} // namespace kantrel
