#pragma once

// The simulated instrument on the bus behind a named pipe, for the test double of
// winusb.dll (winusb_double.cpp): a program opens \\.\pipe\... as the instrument's device
// path, and the double's WinUSB calls arrive here as control requests and bulk transfers
// of a SimulatedUsbDevice (its descriptors, its packets and the scenario's packet faults).
// One program at a time has the device open; it can open it again once it has closed it.
//
// What a test can make happen:
//   - the device leaves the bus (Unplug, or after so many frames): the transfers under way
//     end as the driver ends them on a removal, and the pipe takes no new opening;
//   - the next transfer on an endpoint ends with an NTSTATUS of the test's choice
//     (CompleteNext), as the driver would complete it.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/simulated_usb_device.h"

namespace kantrel::test {

class PipedUsbDevice {
public:
    PipedUsbDevice(sim::Scenario scenario, sim::SimClock& clock);
    ~PipedUsbDevice();
    PipedUsbDevice(const PipedUsbDevice&) = delete;
    PipedUsbDevice& operator=(const PipedUsbDevice&) = delete;

    // \\.\pipe\kantrel731-test-<process>-<n>, UTF-8.
    const std::string& Path() const { return path_; }

    void Unplug();
    // The device leaves the bus once so many frames have reached the program.
    void UnplugAfterFrames(std::int64_t frames);
    void CompleteNext(std::uint8_t endpoint, std::uint32_t ntstatus);

    // What the double saw the program do that Windows does not allow.
    std::vector<std::string> Faults() const;
    std::int64_t FramesDelivered() const;
    int Openings() const;
    // CLEAR_FEATURE(ENDPOINT_HALT) requests: WinUsb_ResetPipe.
    int HaltsCleared() const;
    // Transfers submitted on the endpoint and not yet finished or cancelled.
    int TransfersUnderWay(std::uint8_t endpoint) const;
    // Waits (at most limit) until a transfer on the endpoint is under way.
    bool WaitForTransfer(std::uint8_t endpoint, std::chrono::milliseconds limit) const;

private:
    struct Connection;

    HANDLE NewInstance(bool first) const;
    void Listen(HANDLE first);
    void Serve(HANDLE pipe);
    void Deliver(Connection& connection);
    bool Send(Connection& connection, std::uint32_t kind, std::uint64_t id, std::uint32_t a,
              const std::vector<std::uint8_t>& payload);
    void Handle(Connection& connection, std::uint32_t kind, std::uint64_t id,
                const std::uint32_t (&fields)[4], std::vector<std::uint8_t> payload);

    sim::SimulatedUsbDevice device_;
    std::string path_;
    HANDLE stop_ = nullptr;
    HANDLE unplugged_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::uint64_t, std::uint8_t> underWay_; // transfer id: endpoint
    std::map<std::uint8_t, std::uint32_t> nextStatus_;
    std::vector<std::string> faults_;
    std::int64_t frames_ = 0;
    std::optional<std::int64_t> unplugAfterFrames_;
    int openings_ = 0;
    int haltsCleared_ = 0;
    bool gone_ = false;
    bool serving_ = false; // a program has the device open, through servedPipe_
    HANDLE servedPipe_ = nullptr;

    std::thread listener_;
};

} // namespace kantrel::test
