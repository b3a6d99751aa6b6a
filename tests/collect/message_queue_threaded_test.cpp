// The queue between the MQTT thread and the writer: bounded, so that a backlog stays with the
// broker, and never holding the program's end for a database that is away.

#include <gtest/gtest.h>

#include <future>

#include "collect/message_queue.h"

namespace kantrel {
namespace {

IncomingMessage Message(int n) {
    return {"p/B/datasets", std::to_string(n)};
}

TEST(MessageQueue, AFullQueueHoldsThePusherUntilTheWriterTakesABatch) {
    MessageQueue queue(2);
    ASSERT_TRUE(queue.Push(Message(1)));
    ASSERT_TRUE(queue.Push(Message(2)));
    auto third = std::async(std::launch::async, [&] { return queue.Push(Message(3)); });
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const auto batch = queue.PopBatch(10, std::chrono::milliseconds(10));
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].payload, "1");
    EXPECT_TRUE(third.get());
    EXPECT_EQ(queue.PopBatch(10, std::chrono::milliseconds(10)).size(), 1u);
}

TEST(MessageQueue, AtTheEndAFullQueueWaitsOnlyUntilTheDeadlineThenDropsAndCounts) {
    MessageQueue queue(1);
    ASSERT_TRUE(queue.Push(Message(1)));
    auto second = std::async(std::launch::async, [&] { return queue.Push(Message(2)); });
    queue.BeginStop(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    EXPECT_FALSE(second.get());
    EXPECT_EQ(queue.Dropped(), 1u);
    queue.Close();
    EXPECT_EQ(queue.PopBatch(10, std::chrono::milliseconds(10)).size(), 1u); // what was taken is still stored
    EXPECT_TRUE(queue.PopBatch(10, std::chrono::milliseconds(10)).empty());
}

} // namespace
} // namespace kantrel
