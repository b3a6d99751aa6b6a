#pragma once

// The simulated instrument as a USB device on the bus: it answers the host's control
// requests from the Tensolog's descriptors and moves the packets of the three bulk
// endpoints through a SimulatedInstrument on the real clock. Each endpoint serves its
// transfers in order on a thread of its own, since a transfer waits until the instrument
// has its packet; a finished transfer is handed back through TakeFinished(), and the
// file descriptor of WakeFd() (POSIX) becomes readable when there is one; WaitForFinished
// waits for one without a descriptor.
//
// The program's opening of the instrument shows on the bus only as its reading of the MS
// OS 2.0 descriptor set; that request opens the simulated instrument (again), unless
// another program is moving its packets.
//
// The packet faults of the scenario's [Packets] section are played here: an endpoint
// halt (STALL until CLEAR_FEATURE ENDPOINT_HALT), two packets in one, a short packet, a
// packet beyond the endpoint's maximum size (babble).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/simulated_instrument.h"
#include "sim/usb_descriptors.h"

namespace kantrel::sim {

enum class PacketStatus { Success, Stall, Babble, Cancelled };

struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

struct ControlReply {
    PacketStatus status = PacketStatus::Success;
    Bytes data; // IN: what the device sends
};

struct BulkTransfer {
    std::uint64_t id = 0;
    std::uint8_t endpoint = 0;
    std::size_t length = 0; // IN: what the host asked for
    Bytes data;             // OUT: what the host sent; IN: what the device sends
    PacketStatus status = PacketStatus::Success;
};

class SimulatedUsbDevice {
public:
    SimulatedUsbDevice(Scenario scenario, SimClock& clock);
    ~SimulatedUsbDevice();
    SimulatedUsbDevice(const SimulatedUsbDevice&) = delete;
    SimulatedUsbDevice& operator=(const SimulatedUsbDevice&) = delete;

    const Scenario& scenario() const { return scenario_; }
    DescriptorChoices Descriptors() const;

    ControlReply Control(const ControlSetup& setup, const Bytes& out);
    void Submit(BulkTransfer transfer);
    // The host gave up on a transfer: it ends as cancelled, at once or when its wait for
    // the instrument comes round.
    void Cancel(std::uint64_t id);
    // The device left the bus: transfers end without a reply, the instrument closes.
    void Detach();
    std::vector<BulkTransfer> TakeFinished();
    // Waits at most limit until a transfer has finished, then takes the finished ones.
    std::vector<BulkTransfer> WaitForFinished(std::chrono::milliseconds limit);
    int WakeFd() const { return wakeRead_; }

    // Clock time of the program's first opening (nullopt before it), from which the
    // scenario's unplugAtMs and replugAtMs count.
    std::optional<std::int64_t> FirstOpenMs() const { return instrument_.FirstOpenAttemptMs(); }
    // The last opening found the instrument gone (before replugAtMs, or not present).
    bool LastOpenFailed() const { return lastOpenFailed_; }

private:
    struct Endpoint {
        std::uint8_t address = 0;
        std::deque<BulkTransfer> queue;
        std::optional<std::uint64_t> current;
        bool halted = false;
        bool haltDone = false, longDone = false, shortDone = false, babbleDone = false;
        std::thread worker;
    };

    void Serve(Endpoint& endpoint);
    BulkTransfer Carry(Endpoint& endpoint, BulkTransfer transfer, std::unique_lock<std::mutex>& lock);
    // One packet of the instrument on the pipe, waiting for it while the transfer is
    // wanted; false: cancelled or detached on the way.
    std::optional<std::size_t> Move(std::uint8_t pipe, std::span<std::uint8_t> buffer, std::uint64_t id,
                                    std::unique_lock<std::mutex>& lock);
    bool Wanted(std::uint64_t id) const;
    bool InUse() const;
    bool FaultDue(const std::optional<std::int64_t>& atMs, bool& done) const;
    const PacketFaults& FaultsOf(std::uint8_t endpoint) const;
    std::optional<Bytes> Descriptor(std::uint16_t value, std::uint16_t index) const;
    void Finish(BulkTransfer transfer);
    Endpoint* EndpointAt(std::uint8_t address);

    const Scenario scenario_;
    SimClock& clock_;
    SimulatedInstrument instrument_;
    std::atomic<bool> lastOpenFailed_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::int64_t lastBulkMs_ = 0; // clock time of the last transfer submitted
    std::set<std::uint64_t> cancelled_; // end as cancelled
    std::set<std::uint64_t> dropped_;   // end without a reply: the device has left
    std::vector<BulkTransfer> finished_;
    std::condition_variable finishedChanged_;
    std::map<std::uint8_t, std::unique_ptr<Endpoint>> endpoints_;
    int wakeRead_ = -1, wakeWrite_ = -1;
};

} // namespace kantrel::sim
