// The outbox position beside a recording: how far the broker has acknowledged it.

#include <gtest/gtest.h>

#include "recording/outbox_position.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

TEST(OutboxPosition, ReadsBackWhatWasWrittenAndNothingFromDamage) {
    for (const OutboxPosition& position :
         {OutboxPosition{"D731-0001", 1200, 103456},
          OutboxPosition{"D731-0001", 1200, 103456, "mqtts://broker.lab:8883 topic lab/bench%203 user b%25", "9f3c2a71d04be865"}})
        EXPECT_EQ(ParseOutboxPosition(SerializeOutboxPosition(position)), position);
    // The text has Lines and Bytes but an unusable run id, and the parse still succeeds because
    // the result is dereferenced; only the run id comes back empty.
    EXPECT_EQ(ParseOutboxPosition("[Published]\nLines=1\nBytes=10\nRunId=../x\n")->runId, "")
        << "a run id that is no run id is none";
    // The outbox name replaces the recording's ".txt" with ".published", and the tests kind puts
    // ".tests" before that suffix; the tests source name is the stem plus ".tests".
    EXPECT_EQ(OutboxFileName("recording-2025-12-09_11-00-01-000Z.txt"), "recording-2025-12-09_11-00-01-000Z.published");
    EXPECT_EQ(OutboxFileName("recording-2025-12-09_11-00-01-000Z.txt", OutboxKind::Tests),
              "recording-2025-12-09_11-00-01-000Z.tests.published");
    EXPECT_EQ(OutboxSourceName("recording-2025-12-09_11-00-01-000Z.txt", OutboxKind::Tests),
              "recording-2025-12-09_11-00-01-000Z.tests");
    // Each damaged text must make the parser return an empty result. Every case except "empty"
    // carries Bytes=10, so Lines alone decides: it is missing, negative, or has letters after its
    // digits.
    struct Case {
        const char* name;
        const char* bytes;
    } damaged[] = {
        {"empty", ""},
        {"no lines", "[Published]\nBytes=10\n"},
        {"negative", "[Published]\nLines=-1\nBytes=10\n"},
        {"not a number", "[Published]\nLines=12x\nBytes=10\n"},
    };
    for (const Case& c : damaged) {
        // Names the failing case, since the loop body is otherwise the same for every row.
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseOutboxPosition(c.bytes));
    }
}

TEST(OutboxPosition, UnpublishedDataByTheRecordingsSize) {
    const std::string folder = test::TestFolder();
    const std::string name = "recording-2025-12-09_11-00-01-000Z.txt";
    EXPECT_FALSE(HoldsUnpublishedData(folder, name, 500)) << "no position: never published";
    ASSERT_EQ(WriteOutboxPosition(folder, name, {"D1", 4, 500}), 0);
    EXPECT_FALSE(HoldsUnpublishedData(folder, name, 500));
    EXPECT_TRUE(HoldsUnpublishedData(folder, name, 501));
    // A damaged position starts again from the beginning: everything waits.
    test::WriteFileBytes(folder + "/" + OutboxFileName(name), "[Published]\nSerial=D1\nLines=oops\nRunId=ab12\n");
    EXPECT_EQ(ReadOutboxPosition(folder, name), (OutboxPosition{"D1", 0, 0, "", "ab12", true}))
        << "what can still be read is kept: the repeats get the same ids";
    EXPECT_TRUE(HoldsUnpublishedData(folder, name, 1));
    // The tests file's position is its own.
    EXPECT_FALSE(HoldsUnpublishedData(folder, name, 1, OutboxKind::Tests)) << "no position: never published";
    ASSERT_EQ(WriteOutboxPosition(folder, name, {"D1", 2, 300}, fileCalls(), OutboxKind::Tests), 0);
    EXPECT_FALSE(HoldsUnpublishedData(folder, name, 300, OutboxKind::Tests));
    EXPECT_TRUE(HoldsUnpublishedData(folder, name, 301, OutboxKind::Tests));
    EXPECT_EQ(ReadOutboxPosition(folder, name), (OutboxPosition{"D1", 0, 0, "", "ab12", true}));
}

} // namespace
} // namespace kantrel
