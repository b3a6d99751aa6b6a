// The outbox position beside a recording: how far the broker has acknowledged it.

#include <gtest/gtest.h>

#include "recording/outbox_position.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

TEST(OutboxPosition, ReadsBackWhatWasWrittenAndNothingFromDamage) {
    const OutboxPosition position{"D731-0001", 1200, 103456};
    EXPECT_EQ(ParseOutboxPosition(SerializeOutboxPosition(position)), position);
    EXPECT_EQ(OutboxFileName("recording-2025-12-09_11-00-01-000Z.txt"), "recording-2025-12-09_11-00-01-000Z.published");
    EXPECT_EQ(OutboxFileName("recording-2025-12-09_11-00-01-000Z.txt", OutboxKind::Tests),
              "recording-2025-12-09_11-00-01-000Z.tests.published");
    EXPECT_EQ(OutboxSourceName("recording-2025-12-09_11-00-01-000Z.txt", OutboxKind::Tests),
              "recording-2025-12-09_11-00-01-000Z.tests");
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
    test::WriteFileBytes(folder + "/" + OutboxFileName(name), "[Published]\nSerial=D1\nLines=oops\n");
    EXPECT_EQ(ReadOutboxPosition(folder, name), (OutboxPosition{"D1", 0, 0}));
    EXPECT_TRUE(HoldsUnpublishedData(folder, name, 1));
    // The tests file's position is its own.
    EXPECT_FALSE(HoldsUnpublishedData(folder, name, 1, OutboxKind::Tests)) << "no position: never published";
    ASSERT_EQ(WriteOutboxPosition(folder, name, {"D1", 2, 300}, fileCalls(), OutboxKind::Tests), 0);
    EXPECT_FALSE(HoldsUnpublishedData(folder, name, 300, OutboxKind::Tests));
    EXPECT_TRUE(HoldsUnpublishedData(folder, name, 301, OutboxKind::Tests));
    EXPECT_EQ(ReadOutboxPosition(folder, name), (OutboxPosition{"D1", 0, 0}));
}

} // namespace
} // namespace kantrel
