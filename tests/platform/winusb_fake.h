#pragma once

// SetupAPI and WinUSB played by the simulated instrument, for the WinUSB transport's table
// of calls (winusb_calls.h). Each plugged instrument is a device interface of the
// Tensolog's GUID with a device path; its pipes move the packets of a SimulatedInstrument
// on the test's clock, one thread per pipe as the driver's queue would. Waits, pipe
// time-outs and the tick count are clock time, so no test waits on the wall clock.
//
// What a test can make happen:
//   - the next transfer on a pipe times out (when the pipe time-out has passed on the clock),
//     stalls (the pipe then stalls until WinUsb_ResetPipe), or brings a packet of the
//     test's bytes (longer or shorter than the read wanted);
//   - an instrument is unplugged (transfers under way end as the device gone; its
//     handles fail from then on), or refuses CreateFileW (access denied);
//   - SetupAPI cannot list the interfaces, WinUsb_SetPipePolicy fails.
// A device opened once is refused to a second CreateFileW, as WinUSB does.
//
// The instrument cannot end one pipe's transfer alone: WinUsb_AbortPipe on a pipe whose
// transfer waits in the instrument cancels all of the instrument's transfers, as closing
// the link does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/winusb_calls.h"
#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/simulated_instrument.h"

namespace kantrel::test {

// What the next transfer on a pipe does instead of moving the instrument's packet.
// Unending: the transfer stays in the driver, as one of a device just unplugged does:
// WinUsb_AbortPipe fails and does not end it, only CancelIoEx does.
struct Injected {
    enum class Kind { TimeOut, Stall, Packet, Unending } kind = Kind::TimeOut;
    std::vector<std::uint8_t> bytes; // Packet: what the device sends
};

class WinUsbFake {
public:
    explicit WinUsbFake(sim::SimClock& clock);
    ~WinUsbFake();
    WinUsbFake(const WinUsbFake&) = delete;
    WinUsbFake& operator=(const WinUsbFake&) = delete;

    // The table of calls, bound to this fake.
    WinUsbCalls Calls();

    // An instrument plugged in: a device interface at path, its serial string the
    // scenario's device serial. Watchers of arrivals hear of it.
    sim::SimulatedInstrument& Plug(const std::u16string& path, sim::Scenario scenario);
    // The same for an instrument of the caller's, which must outlive the fake.
    void Plug(const std::u16string& path, sim::SimulatedInstrument& instrument, std::string serial);
    void Unplug(const std::u16string& path);
    void DenyAccess(const std::u16string& path);
    void FailDeviceList() { failDeviceList_ = true; }
    void FailPipeTimeouts() { failPipeTimeouts_ = true; }
    void Inject(const std::u16string& path, std::uint8_t pipe, Injected injected);

    // Calls seen, over all instruments.
    int Count(const std::string& call, std::uint8_t pipe) const;
    unsigned PipeTimeout(const std::u16string& path, std::uint8_t pipe) const;
    // Handles, device lists and OVERLAPPEDs not yet given back (the wake event lives with
    // the transport).
    int OpenHandles() const;
    // Transfers started and not ended: the driver still owns their buffers and OVERLAPPEDs.
    int PendingTransfers() const;
    // What the transport did that Windows does not allow, such as giving back an OVERLAPPED
    // whose transfer is still under way; empty when nothing.
    std::vector<std::string> Misuses() const;
    // Waits, at most limit of real time, until a thread is blocked in a wait on the
    // clock (for its transfer or its time-out), or until orElse holds; Notify wakes it to
    // look at orElse. True when a thread waits.
    bool WaitUntilWaiting(std::chrono::milliseconds limit, const std::function<bool()>& orElse = {});
    void Notify();

private:
    // The OVERLAPPED and its event: the event is set by the transfer's end and, through
    // the table, by nothing else.
    struct Overlapped {
        bool started = false;
        bool done = false;
        bool signalled = false;
        bool aborted = false;
        bool cancelled = false; // CancelIoEx
        WinResult result = WinResult::Ok;
        std::size_t length = 0;
        unsigned pipeTimeoutMs = 0; // of the pipe when the transfer started
    };
    struct Job {
        std::span<std::uint8_t> buffer;
        std::vector<std::uint8_t> written; // a write's bytes, which buffer points into
        Overlapped* overlapped = nullptr;
        std::optional<std::int64_t> timeOutAtMs; // an injected time-out
        bool unending = false;                   // Injected::Kind::Unending
    };
    struct Device;
    struct Pipe {
        std::deque<Job> jobs;
        std::optional<Job> current;
        bool inInstrument = false;
        bool halted = false;
        unsigned timeoutMs = 0;
        std::deque<Injected> injected;
        std::thread worker;
    };
    struct Device {
        std::u16string path;
        std::string serial;
        sim::SimulatedInstrument* instrument = nullptr;
        bool denied = false;
        bool gone = false;
        bool opened = false; // a file handle is out
        std::map<std::uint8_t, Pipe> pipes;
    };
    enum class HandleKind { DeviceList, File, Usb };
    struct Handle {
        HandleKind kind;
        Device* device = nullptr;
    };

    Device* DeviceAt(const std::u16string& path);
    Overlapped& OverlappedAt(WinHandle handle);
    WinWait WaitOnClock(std::unique_lock<std::mutex>& lock, unsigned timeoutMs, const Overlapped* overlapped,
                        const bool& woken);
    Device* DeviceOf(WinHandle handle, HandleKind kind);
    WinHandle NewHandle(HandleKind kind, Device* device);
    std::vector<Device*> Present();
    WinCall<std::size_t> Start(WinHandle usb, std::uint8_t pipeId, Job job);
    void Serve(Device& device, std::uint8_t pipeId);
    void Carry(Device& device, std::uint8_t pipeId, Job& job, std::unique_lock<std::mutex>& lock);
    void Finish(Overlapped& overlapped, WinResult result, std::size_t length);
    bool Abort(Device& device, std::uint8_t pipeId); // false: WinUsb_AbortPipe fails
    void Counted(const std::string& call, std::uint8_t pipe = 0);

    sim::SimClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool failDeviceList_ = false;
    bool failPipeTimeouts_ = false;
    int waiting_ = 0;
    std::int64_t lookedAtMs_ = -1; // the clock time a waiter last looked at
    std::vector<std::unique_ptr<sim::SimulatedInstrument>> ownedInstruments_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<const void*, std::unique_ptr<Handle>> handles_;
    std::map<const void*, std::unique_ptr<Overlapped>> overlappeds_;
    // OVERLAPPEDs given back while their transfer was under way: kept, since the driver
    // would still write to them, and told as a misuse.
    std::map<const void*, std::unique_ptr<Overlapped>> released_;
    std::vector<std::string> misuses_;
    std::map<const void*, std::unique_ptr<bool>> wakes_; // set or not
    std::map<std::pair<std::string, std::uint8_t>, int> counts_;
    std::map<int, std::function<void()>> watchers_;
    int nextWatch_ = 1;
};

} // namespace kantrel::test
