/*
 * Implements a bounded queue guarded by one mutex. Producers block in Push and a consumer drains
 * batches with PopBatch, and the single condition variable, changed_, wakes both sides. PopBatch
 * stores the batch size it wants in wanted_, so Push notifies only at the first message or at that
 * size. After BeginStop, a full queue holds a pusher only until the deadline. After Close, pushes
 * fail and are counted while pops keep draining.
 */
#include "collect/message_queue.h"

namespace kantrel {

bool MessageQueue::Push(IncomingMessage message) {
    std::unique_lock lock(mutex_);
    const auto room = [this] { return closed_ || messages_.size() < capacity_ || stopDeadline_; };
    changed_.wait(lock, room);
    // Once a deadline is set, the first wait returns at once, so this timed wait bounds the stall.
    // If it expires still full, the check below drops the message.
    if (stopDeadline_)
        changed_.wait_until(lock, *stopDeadline_, [this] { return closed_ || messages_.size() < capacity_; });
    if (closed_ || messages_.size() >= capacity_) {
        ++dropped_;
        return false;
    }
    messages_.push_back(std::move(message));
    // Waking only at size 1 or wanted_ spares the writer a wakeup for every push while it fills a
    // batch.
    if (messages_.size() == 1 || messages_.size() == wanted_)
        changed_.notify_all();
    return true;
}

std::vector<IncomingMessage> MessageQueue::PopBatch(std::size_t max, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // A false return means the wait timed out with nothing. The empty check also catches a queue
    // that is closed and already drained.
    if (!changed_.wait_for(lock, wait, [this] { return closed_ || !messages_.empty(); }) || messages_.empty())
        return {};
    // A batch fills while the first message waits, but never beyond `wait`.
    wanted_ = max;
    changed_.wait_for(lock, wait, [&] { return closed_ || messages_.size() >= max; });
    std::vector<IncomingMessage> batch;
    const std::size_t count = std::min(max, messages_.size());
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(messages_.front()));
        messages_.pop_front();
    }
    // Removing messages frees room, so pushers blocked on a full queue are woken.
    changed_.notify_all();
    return batch;
}

void MessageQueue::BeginStop(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    stopDeadline_ = deadline;
    changed_.notify_all();
}

std::optional<std::chrono::steady_clock::time_point> MessageQueue::StopDeadline() const {
    std::lock_guard lock(mutex_);
    return stopDeadline_;
}

std::size_t MessageQueue::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void MessageQueue::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool MessageQueue::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t MessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

} // namespace kantrel
