/*
 * Plays a Scenario as an instrument with three bulk pipes on a shared SimClock. Commands written
 * to the command pipe are gathered into 32-byte messages and answered after the scenario's delay
 * on the answer pipe. A frame of ten samples falls due on the frame pipe once per kFramePeriodMs
 * after the open. All state is guarded by mutex_. A Transfer waits in Await until its packet is
 * due, its deadline passes or transfers are cancelled, waking on changed_, which is also
 * registered with the clock. Open records the time origin and resets queues, readers and sample
 * codes. Test helpers wait on the same condition for a pipe to block or for due data to be taken.
 */
#include "sim/simulated_instrument.h"

#include <algorithm>

#include "sim/signal.h"

namespace kantrel::sim {

namespace {
// Length of one command message and of one frame. A command is handled once this many bytes have
// arrived, over one write or several.
constexpr std::size_t kMessageBytes = 32;
// Each sample takes three bytes (code, raw count low byte, high byte), so ten samples fill 30 of
// the 32 bytes and the last two stay zero.
constexpr int kSamplesPerFrame = 10;
} // namespace

// Registers mutex_ and changed_ with the clock, so that an advance of the clock can wake transfers
// waiting in Await; the destructor removes the registration.
SimulatedInstrument::SimulatedInstrument(Scenario scenario, SimClock& clock)
    : scenario_(std::move(scenario)), clock_(clock) {
    clock_.AddWaiter(mutex_, changed_);
}

SimulatedInstrument::~SimulatedInstrument() {
    clock_.RemoveWaiter(changed_);
}

OpenResult SimulatedInstrument::Open() {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_.NowMs();
    // Only the first attempt, refused or not, sets the reference for unplug and replug times.
    if (!firstOpenAttemptMs_)
        firstOpenAttemptMs_ = now;
    const std::int64_t goneFrom = scenario_.GoneFromMs();
    const std::int64_t backAt = scenario_.BackAtMs();
    const auto sinceFirst = [this](std::int64_t t) {
        return t == kNever ? kNever : *firstOpenAttemptMs_ + t;
    };
    // Example: with the first attempt at 100, unplug 8000 and replug 9000, an open at 8150 is
    // refused and one at 9100 succeeds.
    const bool gone = now >= sinceFirst(goneFrom) && now < sinceFirst(backAt);
    if (!scenario_.present || gone)
        return {OpenResult::Status::NotFound, {}};
    // An open at or after the unplug time sets no unplug (kNever); an earlier open sets the
    // absolute time at which its transfers start to end unfinished.
    unplugMs_ = now < sinceFirst(goneFrom) ? sinceFirst(goneFrom) : kNever;
    open_ = true;
    cancelled_ = false;
    originMs_ = now;
    pipeTimeouts_.clear();
    answers_.clear();
    nextFrame_ = 0;
    sampleCodes_.clear();
    // These codes are keyed by time since this open, so each open replays them.
    for (std::int64_t t : scenario_.keyPressAtMs)
        sampleCodes_.emplace(t, '3');
    if (scenario_.connectionLostAtMs)
        sampleCodes_.emplace(*scenario_.connectionLostAtMs, '5');
    // Periodic key presses start again one interval after the open.
    nextPeriodicKeyMs_ = scenario_.keyPressEveryMs;
    deviceError_ = scenario_.deviceError;
    partialMessage_.clear();
    // Reset readers count as never read, which Delivered treats as nothing pending on that pipe.
    answerReader_ = frameReader_ = commandWriter_ = Reader{};
    changed_.notify_all();
    return {OpenResult::Status::Opened, {}};
}

std::optional<std::vector<PipeInfo>> SimulatedInstrument::QueryPipes() {
    return std::vector<PipeInfo>{
        {PipeType::Bulk, kCommandPipe, 0}, {PipeType::Bulk, kAnswerPipe, 1}, {PipeType::Bulk, kFramePipe, 2}};
}

// Time-outs last for the current open only, since Open clears them; DeadlineFor reads them.
bool SimulatedInstrument::SetPipeTimeout(std::uint8_t pipeId, int timeoutMs) {
    std::lock_guard lock(mutex_);
    pipeTimeouts_[pipeId] = timeoutMs;
    return true;
}

void SimulatedInstrument::CancelTransfers() {
    std::lock_guard lock(mutex_);
    // Waiting transfers see the flag in Await and fail, and every later Transfer fails until Open
    // clears it.
    cancelled_ = true;
    changed_.notify_all();
}

void SimulatedInstrument::Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    // Also sets cancelled_, so transfers in progress end with Failed.
    cancelled_ = true;
    changed_.notify_all();
}

TransferResult SimulatedInstrument::Transfer(std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                                             int waitMs) {
    std::unique_lock lock(mutex_);
    if (!open_ || cancelled_)
        return {TransferOutcome::Failed, 0};
    // The instrument's packets are never longer than the program's reads.
    // A transfer left waiting after the unplug ends as the USB stack ends it then.
    const auto moved = [this](TransferOutcome o, std::size_t n) {
        // Only a completed transfer reports bytes; the flag is set when a transfer did not
        // complete and the unplug time has come.
        return TransferResult{o, Completed(o) ? n : 0,
                              o == TransferOutcome::NotCompleted && clock_.NowMs() >= unplugMs_};
    };
    switch (pipeId) {
    case kCommandPipe:
        return moved(WriteCommand(lock, buffer, waitMs), buffer.size());
    case kAnswerPipe:
        // The length reported is capped by the buffer, just as the copy in ReadAnswer is.
        return moved(ReadAnswer(lock, buffer, waitMs), std::min(buffer.size(), AnswerPacket{}.size()));
    case kFramePipe:
        return moved(ReadFrame(lock, buffer, waitMs), std::min(buffer.size(), kMessageBytes));
    default:
        return {TransferOutcome::Failed, 0};
    }
}

// Takes the smaller of the call's wait and the pipe's time-out; when neither is positive the wait
// is unlimited. Example: start 1000, waitMs 500 and a pipe time-out of 200 give 1200.
std::int64_t SimulatedInstrument::DeadlineFor(std::uint8_t pipeId, std::int64_t start, int waitMs) const {
    std::int64_t limit = waitMs > 0 ? waitMs : kNever;
    // A pipe time-out of 0 means none.
    const auto timeout = pipeTimeouts_.find(pipeId);
    if (timeout != pipeTimeouts_.end() && timeout->second > 0)
        limit = std::min<std::int64_t>(limit, timeout->second);
    return limit == kNever ? kNever : start + limit;
}

TransferOutcome SimulatedInstrument::Await(std::unique_lock<std::mutex>& lock,
                                           const std::function<std::int64_t()>& due, std::int64_t deadline,
                                           Reader& reader) {
    // due() is called again on every pass, because the queue or frame counter it reads may change
    // while the lock is released.
    if (due() <= clock_.NowMs())
        return TransferOutcome::CompletedAtOnce;
    // Lets Delivered, PipeDelivered and WaitUntilBlocked see that this pipe is waiting, and until
    // when.
    reader.parked = true;
    reader.deadlineMs = deadline;
    TellObservers();
    TransferOutcome outcome = TransferOutcome::NotCompleted;
    for (;;) {
        if (cancelled_) {
            outcome = TransferOutcome::Failed;
            break;
        }
        const std::int64_t now = clock_.NowMs();
        // A packet due after the deadline is never taken, however far the clock jumped.
        if (due() <= std::min(now, deadline)) {
            outcome = TransferOutcome::CompletedAfterWait;
            break;
        }
        if (now >= deadline)
            break;
        const std::int64_t dueBefore = due();
        // Sleeps until the earlier of the packet time and the deadline, or until a cancel or a
        // change of the due time wakes it.
        clock_.WaitUntil(lock, changed_, std::min(dueBefore, deadline),
                         [&] { return cancelled_ || due() != dueBefore; });
    }
    reader.parked = false;
    return outcome;
}

TransferOutcome SimulatedInstrument::ReadAnswer(std::unique_lock<std::mutex>& lock,
                                                std::span<std::uint8_t> buffer, int waitMs) {
    // seen records that the program has read this pipe at least once; inTransfer lasts for this
    // call.
    answerReader_.seen = answerReader_.inTransfer = true;
    const std::int64_t deadline = DeadlineFor(kAnswerPipe, clock_.NowMs(), waitMs);
    const TransferOutcome outcome = Await(
        lock, [this] { return answers_.empty() ? kNever : Reachable(answers_.front().dueMs); }, deadline,
        answerReader_);
    if (Completed(outcome)) {
        const AnswerPacket& packet = answers_.front().packet;
        std::copy_n(packet.begin(), std::min(buffer.size(), packet.size()), buffer.begin());
        answers_.pop_front();
    }
    answerReader_.inTransfer = false;
    TellObservers();
    return outcome;
}

TransferOutcome SimulatedInstrument::ReadFrame(std::unique_lock<std::mutex>& lock,
                                               std::span<std::uint8_t> buffer, int waitMs) {
    frameReader_.seen = frameReader_.inTransfer = true;
    const std::int64_t deadline = DeadlineFor(kFramePipe, clock_.NowMs(), waitMs);
    const TransferOutcome outcome = Await(
        lock, [this] { return Reachable(FrameDueMs(nextFrame_)); }, deadline, frameReader_);
    if (Completed(outcome))
        FillFrame(nextFrame_++, buffer);
    frameReader_.inTransfer = false;
    TellObservers();
    return outcome;
}

TransferOutcome SimulatedInstrument::WriteCommand(std::unique_lock<std::mutex>& lock,
                                                  std::span<std::uint8_t> buffer, int waitMs) {
    const std::int64_t start = clock_.NowMs();
    const Stall& stall = scenario_.s1Stall;
    // Stall times count from the open, hence the offset by originMs_. Example: a stall at 1000 for
    // 500 ms delays a write started 1200 ms after the open until 1500 ms after it.
    const std::int64_t acceptAt =
        Reachable(stall.Covers(start - originMs_) ? originMs_ + stall.EndMs() : start);
    commandWriter_.inTransfer = true;
    const TransferOutcome outcome = Await(
        lock, [acceptAt] { return acceptAt; }, DeadlineFor(kCommandPipe, start, waitMs), commandWriter_);
    commandWriter_.inTransfer = false;
    TellObservers();
    if (!Completed(outcome)) {
        partialMessage_.clear(); // the message is broken
        return outcome;
    }
    partialMessage_.insert(partialMessage_.end(), buffer.begin(), buffer.end());
    // The 32 bytes may arrive split over several writes; the first 32 gathered form the command.
    if (partialMessage_.size() >= kMessageBytes) {
        std::array<std::uint8_t, kMessageBytes> message{};
        std::copy_n(partialMessage_.begin(), kMessageBytes, message.begin());
        partialMessage_.clear();
        HandleCommand(CommandText(message));
    }
    return outcome;
}

void SimulatedInstrument::HandleCommand(const std::string& command) {
    commands_.push_back(command);
    const std::int64_t now = clock_.NowMs();
    const std::int64_t answerAt = now + scenario_.answerDelayMs;
    // Only the first four characters choose the reaction, the silence check and the answer.
    const std::string code = command.substr(0, 4);

    // Codes are scheduled relative to the open at the time the answer would be due, so each lands
    // on the first sample at or after it.
    if (code == "#A03")
        ScheduleCode(answerAt - originMs_, '1');
    if (code == "#A13")
        ScheduleCode(answerAt - originMs_, '4');
    if (code == "#B03")
        ScheduleCode(answerAt - originMs_, '2');

    const bool silent = std::find(scenario_.silentCommands.begin(), scenario_.silentCommands.end(), code) !=
                        scenario_.silentCommands.end();
    const auto payload = AnswerPayload(scenario_, code, deviceError_);
    if (code == "#Y01")
        deviceError_ = std::string(kNoErrorText);
    // A silent or unanswered command still has its effects above: scheduled codes and the #Y01
    // reset happen before this return.
    if (silent || !payload)
        return;

    const Stall& stall = scenario_.r1Stall;
    // An answer due inside an r1 stall waits until the stall ends; all packets of one answer share
    // this due time.
    const std::int64_t due = stall.Covers(answerAt - originMs_) ? originMs_ + stall.EndMs() : answerAt;
    for (const AnswerPacket& packet : BuildAnswerPackets(code, *payload))
        answers_.push_back({due, packet});
    changed_.notify_all();
}

std::int64_t SimulatedInstrument::FrameDueMs(std::int64_t frame) const {
    // Frame n is nominally due (n + 1) periods after the open, so the first frame needs a full
    // period. Inside an r2 stall it moves to the stall's end.
    const std::int64_t nominal = (frame + 1) * kFramePeriodMs;
    const Stall& stall = scenario_.r2Stall;
    return originMs_ + (stall.Covers(nominal) ? stall.EndMs() : nominal);
}

void SimulatedInstrument::FillFrame(std::int64_t frame, std::span<std::uint8_t> buffer) {
    std::array<std::uint8_t, 32> bytes{};
    for (int k = 0; k < kSamplesPerFrame; ++k) {
        // Sample k of frame n lies n periods plus k ms after the open; its raw count follows its
        // code byte, low byte first.
        const std::int64_t t = frame * kFramePeriodMs + k;
        const auto raw = static_cast<std::uint16_t>(RawCountAt(scenario_, t));
        bytes[static_cast<std::size_t>(3 * k)] = static_cast<std::uint8_t>(TakeSampleCode(t));
        bytes[static_cast<std::size_t>(3 * k + 1)] = static_cast<std::uint8_t>(raw & 0xFF);
        bytes[static_cast<std::size_t>(3 * k + 2)] = static_cast<std::uint8_t>(raw >> 8);
    }
    std::copy_n(bytes.begin(), std::min(buffer.size(), bytes.size()), buffer.begin());
}

void SimulatedInstrument::ScheduleCode(std::int64_t tMs, char code) {
    sampleCodes_.emplace(tMs, code);
}

// One code per sample: the earliest that is due; later ones go on the following samples.
char SimulatedInstrument::TakeSampleCode(std::int64_t tMs) {
    // Periodic presses enter the map only as samples reach them, so no more are added than the
    // frames have passed.
    if (scenario_.keyPressEveryMs > 0) {
        for (; nextPeriodicKeyMs_ <= tMs; nextPeriodicKeyMs_ += scenario_.keyPressEveryMs)
            sampleCodes_.emplace(nextPeriodicKeyMs_, '3');
    }
    const auto first = sampleCodes_.begin();
    // The earliest due code is taken; two codes due at the same time land on consecutive samples.
    if (first == sampleCodes_.end() || first->first > tMs)
        return 0;
    const char code = first->second;
    sampleCodes_.erase(first);
    return code;
}

// Nothing pending means the next packet is not due yet, and the pipe is either still unread or
// waiting with time left. A due packet still untaken means not delivered.
bool SimulatedInstrument::PipeDelivered(const Reader& reader, std::int64_t nextDueMs) const {
    const std::int64_t now = clock_.NowMs();
    if (nextDueMs <= now)
        return false;
    return !reader.seen || (reader.parked && reader.deadlineMs > now);
}

std::int64_t SimulatedInstrument::Reachable(std::int64_t dueMs) const {
    // A packet due at or after the unplug time never arrives: its due time becomes kNever.
    return dueMs >= unplugMs_ ? kNever : dueMs;
}

bool SimulatedInstrument::Delivered() const {
    // With the instrument closed or cancelled nothing is pending.
    if (!open_ || cancelled_)
        return true;
    const bool answersTaken =
        PipeDelivered(answerReader_, answers_.empty() ? kNever : Reachable(answers_.front().dueMs));
    // Frames also count as taken when the reader is between transfers and the consumer probe
    // reports full.
    const bool framesTaken = PipeDelivered(frameReader_, Reachable(FrameDueMs(nextFrame_))) ||
                             (!frameReader_.inTransfer && consumerFull_ && consumerFull_());
    return answersTaken && framesTaken;
}

// A transfer began or ended: only a test that watches the pipes waits for that. The
// readers wait only for what changes their packet's time, so that a frame every 10 ms
// does not wake the thread that waits for an answer.
void SimulatedInstrument::TellObservers() {
    if (observers_ > 0)
        changed_.notify_all();
}

bool SimulatedInstrument::WaitUntilDelivered(std::chrono::milliseconds limit) {
    // The limit is measured on the steady clock, not on the simulated one.
    const auto giveUpAt = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    const Observing observing(observers_);
    while (!Delivered()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUpAt)
            return false;
        // The frame reader gives no sign when it stops because its consumer is full:
        // between its transfers, look again shortly.
        const bool mayStopSilently = consumerFull_ && !frameReader_.inTransfer;
        changed_.wait_until(lock, mayStopSilently ? std::min(giveUpAt, now + std::chrono::milliseconds(1))
                                                  : giveUpAt);
    }
    return true;
}

void SimulatedInstrument::SetConsumerFullProbe(std::function<bool()> consumerFull) {
    std::lock_guard lock(mutex_);
    // The probe is called with mutex_ held, from Delivered and WaitUntilDelivered.
    consumerFull_ = std::move(consumerFull);
}

const SimulatedInstrument::Reader* SimulatedInstrument::ReaderOf(std::uint8_t pipeId) const {
    switch (pipeId) {
    case kCommandPipe:
        return &commandWriter_;
    case kAnswerPipe:
        return &answerReader_;
    case kFramePipe:
        return &frameReader_;
    default:
        return nullptr;
    }
}

// True once the pipe's transfer waits in Await; false for an unknown pipe or when limit runs out
// first.
bool SimulatedInstrument::WaitUntilBlocked(std::uint8_t pipeId, std::chrono::milliseconds limit) {
    const Reader* reader = ReaderOf(pipeId);
    if (reader == nullptr)
        return false;
    std::unique_lock lock(mutex_);
    const Observing observing(observers_);
    return changed_.wait_for(lock, limit, [reader] { return reader->parked; });
}

std::vector<std::string> SimulatedInstrument::ReceivedCommands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::int64_t SimulatedInstrument::FramesSent() const {
    std::lock_guard lock(mutex_);
    return nextFrame_;
}

bool SimulatedInstrument::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::optional<std::int64_t> SimulatedInstrument::FirstOpenAttemptMs() const {
    std::lock_guard lock(mutex_);
    return firstOpenAttemptMs_;
}

std::int64_t SimulatedInstrument::OpenedAtMs() const {
    std::lock_guard lock(mutex_);
    return originMs_;
}

} // namespace kantrel::sim
