// The collector's stored marks as a bench reads them: only a mark under its own prefix, with
// a run and two counts, is one.

#include <gtest/gtest.h>

#include "publish/stored_mark.h"

namespace kantrel {
namespace {

// Each case reads one topic and payload under the prefix lab/b3. A mark is accepted only when the
// topic is prefix/bench/stored/run with exactly one level after stored, and the payload is a JSON
// object with a run text and two non-negative whole-number counts.
TEST(StoredMarkText, OnlyAWholeMarkUnderThePrefixIsRead) {
    struct Case {
        const char* name;
        const char* topic;
        const char* payload;
        std::optional<StoredMark> mark;
    };
    const char* kMark = R"({"run":"9f3c","datasets":1200,"tests":3})";
    const Case cases[] = {
        {"a mark", "lab/b3/D731-0001/stored/9f3c", kMark, StoredMark{"D731-0001", "9f3c", 1200, 3}},
        {"another prefix", "lab/b4/D731-0001/stored/9f3c", kMark, std::nullopt},
        {"another leaf", "lab/b3/D731-0001/datasets", kMark, std::nullopt},
        {"a level below the run", "lab/b3/D731-0001/stored/9f3c/x", kMark, std::nullopt},
        {"no bench level", "lab/b3/stored/9f3c", kMark, std::nullopt},
        {"not JSON", "lab/b3/D731-0001/stored/9f3c", "1200", std::nullopt},
        {"no run", "lab/b3/D731-0001/stored/9f3c", R"({"datasets":1,"tests":0})", std::nullopt},
        {"a negative count", "lab/b3/D731-0001/stored/9f3c", R"({"run":"9f3c","datasets":-1,"tests":0})",
         std::nullopt},
        {"a fraction", "lab/b3/D731-0001/stored/9f3c", R"({"run":"9f3c","datasets":1.5,"tests":0})",
         std::nullopt},
        {"a count as text", "lab/b3/D731-0001/stored/9f3c", R"({"run":"9f3c","datasets":"1","tests":0})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mark = ReadStoredMark("lab/b3", c.topic, c.payload);
        // Presence is compared with a fatal assertion, so the field checks below never dereference
        // an empty optional; a mismatch ends the whole test at this row.
        ASSERT_EQ(mark.has_value(), c.mark.has_value());
        if (mark) {
            EXPECT_EQ(mark->bench, c.mark->bench);
            EXPECT_EQ(mark->runId, c.mark->runId);
            EXPECT_EQ(mark->dataSets, c.mark->dataSets);
            EXPECT_EQ(mark->tests, c.mark->tests);
        }
    }
    // The subscription pattern escapes a slash inside the bench name as %2F so the name stays one
    // topic level, and ends in the single-level wildcard + for the run.
    EXPECT_EQ(StoredMarkPattern("lab/b3", "D731/7"), "lab/b3/D731%2F7/stored/+");
}

} // namespace
} // namespace kantrel
