#pragma once

// The messages received and not yet stored, between the MQTT thread and the writer. It
// holds at most `capacity`: when the database falls behind, Push waits, the MQTT thread
// stops reading, and the backlog stays with the broker (in its queue for this session)
// instead of in the collector's memory.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "collect/collector.h"

namespace kantrel {

class MessageQueue {
public:
    explicit MessageQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits while the queue is full; false once it is closed (the message is not taken).
    bool Push(IncomingMessage message);
    // Up to `max` messages: waits up to `wait` for the first, then until `max` are there or
    // `wait` has passed since the first. Empty when the queue is closed and empty, or
    // nothing came.
    std::vector<IncomingMessage> PopBatch(std::size_t max, std::chrono::milliseconds wait);
    // The program ends: from now on a push into a full queue waits only until `deadline`
    // (the database may be away), then the message is dropped and counted.
    void BeginStop(std::chrono::steady_clock::time_point deadline);
    std::optional<std::chrono::steady_clock::time_point> StopDeadline() const;
    std::size_t Dropped() const;
    // No more pushes; pops still take what is left.
    void Close();
    bool Closed() const;
    std::size_t Size() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<IncomingMessage> messages_;
    std::size_t wanted_ = 1; // the size at which the writer wants to be woken
    std::optional<std::chrono::steady_clock::time_point> stopDeadline_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
};

} // namespace kantrel
