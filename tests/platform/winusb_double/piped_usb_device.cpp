/*
 * Simulates a USB instrument behind a named pipe: each message a program writes is a header plus
 * payload, which is handed to a SimulatedUsbDevice, and the device's answers are written back the
 * same way. The constructor creates the first pipe instance and a listener thread. Listen accepts
 * connections and gives at most one at a time to a Serve thread, which reads messages and
 * dispatches them through Handle. A Deliver thread per connection passes finished transfers back
 * through Send. The shared counters, underWay_ and serving_ are guarded by mutex_ and announced on
 * changed_, while the manual-reset events stop_ and unplugged_ break off pending pipe waits.
 */
#include "piped_usb_device.h"

#include <atomic>
#include <cstring>

#include "device/tensolog_interface_guid.h"
#include "sim/simulated_instrument.h"
#include "sim/usb_descriptors.h"
#include "winusb_wire.h"

namespace kantrel::test {

namespace {

// NTSTATUS values sent as field a of a Finished message.
constexpr std::uint32_t kStatusSuccess = 0;
constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001; // a STALL or babble: ERROR_GEN_FAILURE
constexpr std::uint32_t kStatusCancelled = 0xC0000120;

// Widens each char by its value, so only ASCII text comes through unchanged; path_ is built from a
// fixed prefix and decimal numbers.
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Every status other than Success and Cancelled, a stall for instance, becomes
// kStatusUnsuccessful.
std::uint32_t StatusOf(sim::PacketStatus status) {
    switch (status) {
    case sim::PacketStatus::Success:
        return kStatusSuccess;
    case sim::PacketStatus::Cancelled:
        return kStatusCancelled;
    default:
        return kStatusUnsuccessful;
    }
}

// Waits for an overlapped operation on the pipe, or for one of the other events: true when
// it completed.
bool Await(HANDLE pipe, OVERLAPPED& o, std::initializer_list<HANDLE> others, DWORD& moved) {
    // The operation's own event comes first, so WAIT_OBJECT_0 means it finished; any other result
    // cancels the I/O and waits for it to end, so o and its buffer are no longer in use when the
    // caller returns.
    std::vector<HANDLE> events{o.hEvent};
    events.insert(events.end(), others.begin(), others.end());
    if (WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE) !=
        WAIT_OBJECT_0) {
        CancelIoEx(pipe, &o);
        GetOverlappedResult(pipe, &o, &moved, TRUE);
        return false;
    }
    // False when the operation itself failed, e.g. the program closed its end of the pipe.
    return GetOverlappedResult(pipe, &o, &moved, FALSE) != FALSE;
}

} // namespace

// Per-program state shared by Serve's reads, the Deliver thread and Send; over tells Deliver to
// stop, and writing keeps the two writers' messages from interleaving.
struct PipedUsbDevice::Connection {
    HANDLE pipe = nullptr;
    std::mutex writing;
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> over{false};
    ~Connection() { CloseHandle(writeEvent); }
};

// stop_ and unplugged_ are manual-reset, so once set they stay set for every later wait on them.
PipedUsbDevice::PipedUsbDevice(sim::Scenario scenario, sim::SimClock& clock)
    : device_(std::move(scenario), clock), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      unplugged_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Shared by all instances in the process, so each device gets its own name: the second device
    // made in process 1234 is \\.\pipe\kantrel731-test-1234-1.
    static std::atomic<int> made{0};
    path_ = "\\\\.\\pipe\\kantrel731-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(made++);
    // The device is there when the constructor returns.
    const HANDLE first = NewInstance(true);
    // The first instance exists before the thread starts, so a program can connect as soon as the
    // constructor returns.
    listener_ = std::thread([this, first] { Listen(first); });
}

// stop_ ends pending waits in Listen, Serve and Send, and Listen joins its serving threads after
// stop_; the handles are closed only after the join, because those threads wait on them.
PipedUsbDevice::~PipedUsbDevice() {
    SetEvent(stop_);
    listener_.join();
    CloseHandle(stop_);
    CloseHandle(unplugged_);
}

// gone_ is set before the event, so when unplugged_ wakes Listen it creates no new instance.
void PipedUsbDevice::Unplug() {
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    SetEvent(unplugged_);
}

// Deliver compares after counting: with 5, the fifth successful frame unplugs the device and is
// not sent.
void PipedUsbDevice::UnplugAfterFrames(std::int64_t frames) {
    std::lock_guard lock(mutex_);
    unplugAfterFrames_ = frames;
}

// One-shot: the next Submit on the endpoint removes the entry; a second call before that
// overwrites the status.
void PipedUsbDevice::CompleteNext(std::uint8_t endpoint, std::uint32_t ntstatus) {
    std::lock_guard lock(mutex_);
    nextStatus_[endpoint] = ntstatus;
}

std::vector<std::string> PipedUsbDevice::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::int64_t PipedUsbDevice::FramesDelivered() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int PipedUsbDevice::Openings() const {
    std::lock_guard lock(mutex_);
    return openings_;
}

int PipedUsbDevice::HaltsCleared() const {
    std::lock_guard lock(mutex_);
    return haltsCleared_;
}

int PipedUsbDevice::TransfersUnderWay(std::uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [id, e] : underWay_)
        n += e == endpoint ? 1 : 0;
    return n;
}

// Returns the predicate's value: true once underWay_ holds a transfer on the endpoint, false if
// none appears within limit.
bool PipedUsbDevice::WaitForTransfer(std::uint8_t endpoint, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& [id, e] : underWay_)
            if (e == endpoint)
                return true;
        return false;
    });
}

// A listening instance of the pipe is always there, so that a program that closed the device
// can open it again at once; a second program while one has it is turned away, as WinUSB
// gives the device to one program only.
HANDLE PipedUsbDevice::NewInstance(bool first) const {
    // With FILE_FLAG_FIRST_PIPE_INSTANCE the first creation fails if the name is already in use.
    return CreateNamedPipeW(Wide(path_).c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, nullptr);
}

void PipedUsbDevice::Listen(HANDLE next) {
    std::vector<std::thread> served;
    for (;;) {
        // INVALID_HANDLE_VALUE after a failed creation, or after the device has left.
        const HANDLE pipe = next;
        if (pipe == INVALID_HANDLE_VALUE)
            break;
        OVERLAPPED o{};
        o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD unused = 0;
        // ERROR_PIPE_CONNECTED means the program connected between creation and ConnectNamedPipe;
        // a pending connect is given up on stop_ or unplugged_.
        const bool connected =
            ConnectNamedPipe(pipe, &o) ? true
            : GetLastError() == ERROR_PIPE_CONNECTED
                ? true
                : GetLastError() == ERROR_IO_PENDING && Await(pipe, o, {stop_, unplugged_}, unused);
        CloseHandle(o.hEvent);
        {
            std::lock_guard lock(mutex_);
            // A device that left the bus takes no opening.
            next = connected && !gone_ ? NewInstance(false) : INVALID_HANDLE_VALUE;
        }
        bool taken = false;
        if (connected) {
            std::unique_lock lock(mutex_);
            // A program that has just closed the device is done with it, although the
            // connection that served it may not have seen that yet.
            if (serving_ && !PeekNamedPipe(servedPipe_, nullptr, 0, nullptr, nullptr, nullptr))
                changed_.wait(lock, [this] { return !serving_; });
            taken = serving_;
            serving_ = true;
            if (!taken)
                servedPipe_ = pipe;
        }
        // A turned-away program is disconnected and listening continues; a failed connect ends the
        // loop.
        if (!connected || taken) {
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
            if (!connected)
                break;
            continue;
        }
        // Clearing serving_ and notifying wakes the listener waiting above.
        served.emplace_back([this, pipe] {
            Serve(pipe);
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
            std::lock_guard lock(mutex_);
            serving_ = false;
            changed_.notify_all();
        });
    }
    // Stays here even after an unplug ends the loop; in this file stop_ is set only by the
    // destructor, so served threads are joined at destruction.
    WaitForSingleObject(stop_, INFINITE);
    for (std::thread& server : served)
        server.join();
}

void PipedUsbDevice::Serve(HANDLE pipe) {
    {
        std::lock_guard lock(mutex_);
        ++openings_;
    }
    // The system reads the MS OS 2.0 descriptors when the device arrives; the simulated
    // device opens its instrument on that request.
    device_.Control({0xC0, sim::kMsVendorCode, 0, 7, 0xFFFF}, {});
    Connection connection;
    connection.pipe = pipe;
    // Captures connection by reference, so it is joined below before connection goes out of scope.
    std::thread deliverer([&] { Deliver(connection); });
    const HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A byte-mode read may return fewer bytes than asked, so it loops; false on a pipe error,
    // stop_ or unplugged_. readEvent is reused for each read.
    const auto readExactly = [&](void* into, DWORD size) {
        DWORD got = 0;
        while (got < size) {
            OVERLAPPED o{};
            o.hEvent = readEvent;
            DWORD n = 0;
            if (!ReadFile(pipe, static_cast<char*>(into) + got, size - got, &n, &o) &&
                (GetLastError() != ERROR_IO_PENDING || !Await(pipe, o, {stop_, unplugged_}, n)))
                return false;
            got += n;
        }
        return true;
    };
    for (;;) {
        wire::Header header;
        // header.size counts header and payload; a value below the header's own size would
        // underflow the subtraction, and an oversized payload ends the connection.
        if (!readExactly(&header, sizeof header) || header.size < sizeof header ||
            header.size - sizeof header > wire::kMaxPayload)
            break;
        std::vector<std::uint8_t> payload(header.size - sizeof header);
        if (!payload.empty() && !readExactly(payload.data(), static_cast<DWORD>(payload.size())))
            break;
        // What the four fields mean depends on kind; see Handle.
        const std::uint32_t fields[4] = {header.a, header.b, header.c, header.d};
        Handle(connection, header.kind, header.id, fields, std::move(payload));
    }
    CloseHandle(readEvent);
    // Polled with a zero wait: only an unplug detaches the device and tells the program it was
    // removed.
    if (WaitForSingleObject(unplugged_, 0) == WAIT_OBJECT_0) {
        device_.Detach();
        Send(connection, wire::Removed, 0, 0, {});
    }
    // Deliver checks over between batches, and its 20 ms wait bounds how long the join takes.
    connection.over = true;
    deliverer.join();
    std::lock_guard lock(mutex_);
    // Transfers still under way are cancelled and forgotten, so TransfersUnderWay reads 0 once the
    // program is gone.
    for (const auto& [id, endpoint] : underWay_)
        device_.Cancel(id);
    underWay_.clear();
    changed_.notify_all();
}

void PipedUsbDevice::Handle(Connection& connection, std::uint32_t kind, std::uint64_t id,
                            const std::uint32_t (&fields)[4], std::vector<std::uint8_t> payload) {
    if (kind == wire::Control) {
        // fields[0] packs the request type in its low byte and the request in the next, e.g.
        // 0x0102 gives type 0x02 and request 1; fields 1 to 3 are value, index and length.
        const sim::ControlSetup setup{
            static_cast<std::uint8_t>(fields[0] & 0xFF), static_cast<std::uint8_t>(fields[0] >> 8),
            static_cast<std::uint16_t>(fields[1]), static_cast<std::uint16_t>(fields[2]),
            static_cast<std::uint16_t>(fields[3])};
        // Counts every CLEAR_FEATURE to an endpoint, whatever its value field.
        if (setup.requestType == 0x02 && setup.request == 1) {
            std::lock_guard lock(mutex_);
            ++haltsCleared_;
        }
        const sim::ControlReply reply = device_.Control(setup, payload);
        // Field a is 0 for success and 1 for any other status; the reply data goes as payload.
        Send(connection, wire::ControlReply, id, reply.status == sim::PacketStatus::Success ? 0 : 1,
             reply.data);
    } else if (kind == wire::Submit) {
        // A status set by CompleteNext ends this transfer at once without reaching the device or
        // underWay_; otherwise it is recorded under way before Submit, so Deliver finds it.
        std::optional<std::uint32_t> forced;
        {
            std::lock_guard lock(mutex_);
            const auto it = nextStatus_.find(static_cast<std::uint8_t>(fields[0]));
            if (it != nextStatus_.end()) {
                forced = it->second;
                nextStatus_.erase(it);
            } else {
                underWay_[id] = static_cast<std::uint8_t>(fields[0]);
                changed_.notify_all();
            }
        }
        if (forced) {
            Send(connection, wire::Finished, id, *forced, {});
            return;
        }
        sim::BulkTransfer transfer;
        transfer.id = id;
        transfer.endpoint = static_cast<std::uint8_t>(fields[0]);
        // fields[1] is the length the program asked for; payload carries outgoing data.
        transfer.length = fields[1];
        transfer.data = std::move(payload);
        device_.Submit(std::move(transfer));
    } else if (kind == wire::Cancel) {
        // A finish the device reports for it still passes through Deliver, which removes it from
        // underWay_.
        device_.Cancel(id);
    } else if (kind == wire::Fault) {
        std::lock_guard lock(mutex_);
        faults_.emplace_back(payload.begin(), payload.end());
    }
}

void PipedUsbDevice::Deliver(Connection& connection) {
    while (!connection.over) {
        for (sim::BulkTransfer& done : device_.WaitForFinished(std::chrono::milliseconds(20))) {
            bool unplug = false;
            {
                std::lock_guard lock(mutex_);
                if (underWay_.erase(done.id) == 0)
                    continue; // given up with its connection
                changed_.notify_all();
                // Counts successful, non-empty transfers on the frame pipe only.
                if (done.endpoint == sim::SimulatedInstrument::kFramePipe &&
                    done.status == sim::PacketStatus::Success && !done.data.empty())
                    ++frames_;
                // Once the count reaches the threshold, this frame and the rest of the batch are
                // dropped; Unplug sets unplugged_, which ends Serve's reads, and Serve then sends
                // Removed.
                unplug = unplugAfterFrames_ && frames_ >= *unplugAfterFrames_;
            }
            if (unplug) {
                // This frame never reaches the program: the device left before it.
                Unplug();
                return;
            }
            Send(connection, wire::Finished, done.id, StatusOf(done.status), done.data);
        }
    }
}

// Header and payload go in one WriteFile under connection.writing. It waits only on stop_, not
// unplugged_, so Removed can still be written after an unplug. Returns false on failure or a short
// write.
bool PipedUsbDevice::Send(Connection& connection, std::uint32_t kind, std::uint64_t id, std::uint32_t a,
                          const std::vector<std::uint8_t>& payload) {
    wire::Header header;
    header.kind = kind;
    header.id = id;
    header.a = a;
    std::vector<std::uint8_t> message(sizeof header + payload.size());
    header.size = static_cast<std::uint32_t>(message.size());
    std::memcpy(message.data(), &header, sizeof header);
    if (!payload.empty())
        std::memcpy(message.data() + sizeof header, payload.data(), payload.size());
    std::lock_guard lock(connection.writing);
    OVERLAPPED o{};
    o.hEvent = connection.writeEvent;
    DWORD written = 0;
    if (!WriteFile(connection.pipe, message.data(), static_cast<DWORD>(message.size()), &written, &o) &&
        (GetLastError() != ERROR_IO_PENDING || !Await(connection.pipe, o, {stop_}, written)))
        return false;
    return written == message.size();
}

} // namespace kantrel::test
