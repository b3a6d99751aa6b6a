/*
 * Plays the simulated instrument as a USB device on the bus: control requests are answered from
 * descriptors built for the scenario, and each of the three bulk endpoints has a worker thread
 * that takes its queued transfers one at a time and carries them through the SimulatedInstrument
 * in waits of kWaitSliceMs. Submit, Cancel and Detach mark transfers under mutex_ and wake the
 * workers through changed_, and a worker checks Wanted again after each wait. Finish hands each
 * ended transfer to finished_, unless it was dropped, and signals finishedChanged_ and the wake
 * pipe. Carry plays the scenario's packet faults, each at most once per endpoint.
 */
#include "sim/simulated_usb_device.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <utility>

#include "device/tensolog_interface_guid.h"
#include "sim/instrument_answers.h"

namespace kantrel::sim {

namespace {

using namespace std::chrono_literals;

// How long one wait for the instrument lasts before the transfer looks whether it is
// still wanted; a cancelled transfer ends at the latest so much later.
constexpr int kWaitSliceMs = 20;
// String descriptor index of the serial number; Descriptor answers it only for language 0x0409.
constexpr std::uint8_t kSerialIndex = 3;
// A program that has had no transfer for so long has let the instrument go: the next one
// to look for it opens it afresh.
constexpr std::int64_t kIdleBeforeReopenMs = 1000;

constexpr std::uint8_t kGetStatus = 0, kClearFeature = 1, kSetFeature = 3, kGetDescriptor = 6;
constexpr std::uint16_t kEndpointHalt = 0;

// Carry calls this only for the IN endpoints: answer packets have the size of AnswerPacket, and
// frames take 32 bytes.
std::size_t PacketSizeOf(std::uint8_t endpoint) {
    return endpoint == SimulatedInstrument::kAnswerPipe ? AnswerPacket{}.size() : 32;
}

} // namespace

// instrument_ is built from scenario_ and clock_, which works only because both are declared
// before it and so are already set. mutex_ and changed_ are handed to the clock here and taken
// back in the destructor, after the workers have joined.
SimulatedUsbDevice::SimulatedUsbDevice(Scenario scenario, SimClock& clock)
    : scenario_(std::move(scenario)), clock_(clock), instrument_(scenario_, clock_) {
    clock_.AddWaiter(mutex_, changed_);
#ifndef _WIN32
    int fds[2];
    // Non-blocking, so that TakeFinished's drain loop ends on an empty pipe and Finish's write
    // never blocks on a full one. If pipe2 fails, both ends stay -1, WakeFd returns -1, and only
    // WaitForFinished and TakeFinished report finished transfers.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
#endif
    for (const std::uint8_t address :
         {SimulatedInstrument::kCommandPipe, SimulatedInstrument::kAnswerPipe, SimulatedInstrument::kFramePipe}) {
        auto endpoint = std::make_unique<Endpoint>();
        endpoint->address = address;
        Endpoint* e = endpoint.get();
        endpoints_.emplace(address, std::move(endpoint));
        // The Endpoint is owned by the map through unique_ptr, so e stays valid for the thread
        // after it is moved in.
        e->worker = std::thread([this, e] { Serve(*e); });
    }
}

// Order matters: Detach drops the transfers in flight and closes the instrument; stopping_ makes
// Serve return; CancelTransfers ends an instrument Transfer still blocked; the joins come before
// the clock waiter and the descriptors that Finish writes to are removed.
SimulatedUsbDevice::~SimulatedUsbDevice() {
    Detach();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        finishedChanged_.notify_all();
    }
    instrument_.CancelTransfers();
    for (auto& [address, endpoint] : endpoints_)
        endpoint->worker.join();
    clock_.RemoveWaiter(changed_);
#ifndef _WIN32
    for (const int fd : {wakeRead_, wakeWrite_}) {
        if (fd >= 0)
            close(fd);
    }
#endif
}

DescriptorChoices SimulatedUsbDevice::Descriptors() const {
    DescriptorChoices choices;
    choices.serialIndex = kSerialIndex;
    return choices;
}

std::optional<Bytes> SimulatedUsbDevice::Descriptor(std::uint16_t value, std::uint16_t index) const {
    const DescriptorChoices choices = Descriptors();
    // The high byte of value is the descriptor type, the low byte its index; for example 0x0303
    // with index 0x0409 yields the scenario's serial string.
    switch (value >> 8) {
    case 1:
        return DeviceDescriptor(choices);
    case 2:
        return ConfigurationDescriptor(choices);
    case 3:
        if ((value & 0xFF) == 0)
            return LanguageIdsDescriptor();
        if ((value & 0xFF) == kSerialIndex && index == 0x0409)
            return StringDescriptor(scenario_.deviceSerial);
        return std::nullopt; // no MS OS 1.0 string: the device has MS OS 2.0 only
    case 0x0F:
        return BosDescriptor(MsOs20DescriptorSet(std::string(kTensologInterfaceGuid)).size());
    default:
        return std::nullopt;
    }
}

ControlReply SimulatedUsbDevice::Control(const ControlSetup& setup, const Bytes&) {
    std::optional<Bytes> reply;
    if (setup.requestType == 0x80 && setup.request == kGetDescriptor) {
        reply = Descriptor(setup.value, setup.index);
    } else if (setup.requestType == 0xC0 && setup.request == kMsVendorCode && setup.index == 7) {
        // A program looks for the instrument: it opens it now, unless another program
        // has it open and moves its packets (then this one finds interface 0 claimed).
        if (!InUse()) {
            instrument_.Close();
            // Atomic, so LastOpenFailed reads it without mutex_.
            lastOpenFailed_ = instrument_.Open().status != OpenResult::Status::Opened;
        }
        reply = MsOs20DescriptorSet(std::string(kTensologInterfaceGuid));
    } else if (setup.request == kGetStatus && (setup.requestType & 0x80) != 0) {
        std::lock_guard lock(mutex_);
        // Only a request to an endpoint (recipient 2) can report a halt; for any other recipient
        // the status is zero.
        const Endpoint* endpoint = (setup.requestType & 0x1F) == 2 ? EndpointAt(static_cast<std::uint8_t>(setup.index))
                                                                  : nullptr;
        reply = Bytes{static_cast<std::uint8_t>(endpoint != nullptr && endpoint->halted ? 1 : 0), 0};
    } else if (setup.requestType == 0x02 && setup.request == kClearFeature && setup.value == kEndpointHalt) {
        std::lock_guard lock(mutex_);
        if (Endpoint* endpoint = EndpointAt(static_cast<std::uint8_t>(setup.index)))
            endpoint->halted = false;
        reply = Bytes{};
    } else if ((setup.requestType & 0x80) == 0 && (setup.request == kSetFeature || setup.request == kClearFeature)) {
        reply = Bytes{};
    }
    if (!reply)
        return {PacketStatus::Stall, {}}; // a device stalls what it does not know
    // Cut to the host's wLength; a configuration descriptor asked for with length 9 returns only
    // its first 9 bytes.
    if (reply->size() > setup.length)
        reply->resize(setup.length);
    return {PacketStatus::Success, std::move(*reply)};
}

// For example, with the instrument open, no transfer queued or running and the last Submit 1200 ms
// ago on the clock, this is false and the next MS OS 2.0 request reopens the instrument.
bool SimulatedUsbDevice::InUse() const {
    std::lock_guard lock(mutex_);
    if (!instrument_.IsOpen())
        return false;
    for (const auto& [address, endpoint] : endpoints_) {
        if (endpoint->current || !endpoint->queue.empty())
            return true;
    }
    return clock_.NowMs() - lastBulkMs_ < kIdleBeforeReopenMs;
}

SimulatedUsbDevice::Endpoint* SimulatedUsbDevice::EndpointAt(std::uint8_t address) {
    const auto it = endpoints_.find(address);
    return it == endpoints_.end() ? nullptr : it->second.get();
}

// An unknown endpoint stalls at once, without a worker, and does not count as bulk activity for
// InUse.
void SimulatedUsbDevice::Submit(BulkTransfer transfer) {
    std::lock_guard lock(mutex_);
    Endpoint* endpoint = EndpointAt(transfer.endpoint);
    if (endpoint == nullptr) {
        transfer.status = PacketStatus::Stall;
        transfer.data.clear();
        return Finish(std::move(transfer));
    }
    endpoint->queue.push_back(std::move(transfer));
    lastBulkMs_ = clock_.NowMs();
    changed_.notify_all();
}

// A queued transfer ends at once; a running one is only marked, and its worker ends it as
// cancelled after its current wait of at most kWaitSliceMs.
void SimulatedUsbDevice::Cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto& [address, endpoint] : endpoints_) {
        auto& queue = endpoint->queue;
        const auto it = std::find_if(queue.begin(), queue.end(), [id](const BulkTransfer& t) { return t.id == id; });
        if (it != queue.end()) {
            BulkTransfer transfer = std::move(*it);
            queue.erase(it);
            transfer.status = PacketStatus::Cancelled;
            transfer.data.clear();
            return Finish(std::move(transfer));
        }
        if (endpoint->current == id) {
            cancelled_.insert(id);
            changed_.notify_all();
        }
    }
}

// Transfers still running are marked dropped, so Finish discards them when their workers end them;
// finished transfers not yet taken are lost too. The instrument is closed after mutex_ is
// released.
void SimulatedUsbDevice::Detach() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [address, endpoint] : endpoints_) {
            endpoint->queue.clear();
            endpoint->halted = false;
            if (endpoint->current)
                dropped_.insert(*endpoint->current);
        }
        finished_.clear();
        changed_.notify_all();
    }
    instrument_.Close();
}

std::vector<BulkTransfer> SimulatedUsbDevice::TakeFinished() {
    std::lock_guard lock(mutex_);
#ifndef _WIN32
    char drain[64];
    // Reads until the non-blocking pipe is empty, so the descriptor stops being readable once
    // finished_ has been taken.
    while (wakeRead_ >= 0 && read(wakeRead_, drain, sizeof drain) > 0) {
    }
#endif
    return std::exchange(finished_, {});
}

std::vector<BulkTransfer> SimulatedUsbDevice::WaitForFinished(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(mutex_);
        // Also returns early on stopping_, so a caller is not held for the full limit while the
        // device is destroyed.
        finishedChanged_.wait_for(lock, limit, [this] { return !finished_.empty() || stopping_; });
    }
    return TakeFinished();
}

// Every caller holds mutex_. Clearing the id from cancelled_ keeps the set from growing with ended
// transfers.
void SimulatedUsbDevice::Finish(BulkTransfer transfer) {
    cancelled_.erase(transfer.id);
    if (dropped_.erase(transfer.id) > 0)
        return;
    finished_.push_back(std::move(transfer));
    finishedChanged_.notify_all();
#ifndef _WIN32
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = write(wakeWrite_, &byte, 1);
    }
#endif
}

void SimulatedUsbDevice::Serve(Endpoint& endpoint) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // current is set only while Carry runs, which is what InUse and Cancel look at.
        changed_.wait(lock, [&] { return stopping_ || !endpoint.queue.empty(); });
        if (stopping_)
            return;
        BulkTransfer transfer = std::move(endpoint.queue.front());
        endpoint.queue.pop_front();
        endpoint.current = transfer.id;
        BulkTransfer done = Carry(endpoint, std::move(transfer), lock);
        endpoint.current.reset();
        Finish(std::move(done));
    }
}

bool SimulatedUsbDevice::Wanted(std::uint64_t id) const {
    return !stopping_ && !cancelled_.contains(id) && !dropped_.contains(id);
}

const PacketFaults& SimulatedUsbDevice::FaultsOf(std::uint8_t endpoint) const {
    if (endpoint == SimulatedInstrument::kAnswerPipe)
        return scenario_.r1Packets;
    if (endpoint == SimulatedInstrument::kFramePipe)
        return scenario_.r2Packets;
    return scenario_.s1Packets;
}

// atMs counts from the last open: with atMs 500 and the instrument opened at 2000, the fault is
// due from clock time 2500, and done makes it fire once.
bool SimulatedUsbDevice::FaultDue(const std::optional<std::int64_t>& atMs, bool& done) const {
    if (!atMs || done || !instrument_.IsOpen())
        return false;
    if (clock_.NowMs() - instrument_.OpenedAtMs() < *atMs)
        return false;
    done = true;
    return true;
}

std::optional<std::size_t> SimulatedUsbDevice::Move(std::uint8_t pipe, std::span<std::uint8_t> buffer,
                                                    std::uint64_t id, std::unique_lock<std::mutex>& lock) {
    // mutex_ is released during the instrument transfer so that Submit, Cancel and the other
    // workers go on; the short sleep keeps a closed instrument from being polled in a busy loop.
    while (Wanted(id)) {
        lock.unlock();
        const TransferResult result = instrument_.Transfer(pipe, buffer, kWaitSliceMs);
        if (result.outcome == TransferOutcome::Failed) // not open: the device NAKs
            std::this_thread::sleep_for(5ms);
        lock.lock();
        if (Completed(result))
            return result.length;
    }
    return std::nullopt;
}

BulkTransfer SimulatedUsbDevice::Carry(Endpoint& endpoint, BulkTransfer transfer, std::unique_lock<std::mutex>& lock) {
    const PacketFaults& faults = FaultsOf(endpoint.address);
    const auto fail = [&transfer](PacketStatus status) {
        transfer.status = status;
        transfer.data.clear();
        return transfer;
    };
    // Once halted, every transfer on the endpoint stalls until CLEAR_FEATURE ENDPOINT_HALT resets
    // the flag in Control.
    if (endpoint.halted || FaultDue(faults.haltAtMs, endpoint.haltDone)) {
        endpoint.halted = true;
        return fail(PacketStatus::Stall);
    }
    if (!IsInPipe(endpoint.address)) {
        // While the instrument's command pipe takes nothing, the packet waits here: a
        // write of the instrument that is not completed breaks the command it belongs to,
        // but a packet the device NAKs for a while is only late.
        if (instrument_.IsOpen()) {
            const Stall& stall = scenario_.s1Stall;
            const std::int64_t opened = instrument_.OpenedAtMs();
            // The stall window counts from the open; the wait ends at its end or as soon as the
            // transfer is cancelled or dropped, and then Move sees it is no longer wanted and does
            // not run.
            if (stall.Covers(clock_.NowMs() - opened))
                clock_.WaitUntil(lock, changed_, opened + stall.EndMs(), [&] { return !Wanted(transfer.id); });
        }
        if (!Move(endpoint.address, transfer.data, transfer.id, lock))
            return fail(PacketStatus::Cancelled);
        return transfer;
    }
    const std::size_t packet = PacketSizeOf(endpoint.address);
    const std::size_t room = std::min(transfer.length, kBulkMaxPacket);
    // Two packets are joined only when the host's request has room for both, e.g. a 64-byte
    // request for two 32-byte frames.
    const bool twoInOne = room >= 2 * packet && FaultDue(faults.longAtMs, endpoint.longDone);
    transfer.data.assign(twoInOne ? 2 * packet : std::min(room, packet), 0);
    std::size_t got = 0;
    for (std::size_t part = 0; part < (twoInOne ? 2u : 1u); ++part) {
        const std::span<std::uint8_t> into(transfer.data.data() + part * packet,
                                           std::min(packet, transfer.data.size() - part * packet));
        const auto moved = Move(endpoint.address, into, transfer.id, lock);
        if (!moved)
            return fail(PacketStatus::Cancelled);
        // The count is the earlier parts taken as full plus what the last part moved.
        got = part * packet + *moved;
    }
    transfer.data.resize(got);
    // Babble returns no data; a short packet keeps the first half, so a 32-byte frame arrives as
    // 16 bytes.
    if (FaultDue(faults.babbleAtMs, endpoint.babbleDone))
        return fail(PacketStatus::Babble);
    if (FaultDue(faults.shortAtMs, endpoint.shortDone))
        transfer.data.resize(transfer.data.size() / 2);
    return transfer;
}

} // namespace kantrel::sim
