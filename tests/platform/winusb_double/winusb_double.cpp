// A test double of winusb.dll, loaded under wine in place of its stubs (WINEDLLOVERRIDES),
// so that the program's real WinUSB call table, its OVERLAPPEDs, events and waits run. The
// "device" is the named pipe the program opened with CreateFileW as the instrument's device
// path; behind it the test plays the instrument on the bus (winusb_wire.h).
//
// It behaves as Microsoft documents WinUSB:
//   - WinUsb_ReadPipe / WinUsb_WritePipe with an OVERLAPPED return FALSE with
//     ERROR_IO_PENDING; the transfer's end stores its NTSTATUS in Internal and the bytes
//     moved in InternalHigh, then sets the OVERLAPPED's event;
//   - WinUsb_GetOverlappedResult is the kernel's GetOverlappedResult on the device handle:
//     ERROR_IO_INCOMPLETE without waiting while under way; with bWait it waits for the event
//     only, so an event set by someone else returns TRUE and 0 bytes although the transfer
//     is still under way;
//   - PIPE_TRANSFER_TIMEOUT cancels a transfer after its time, which then ends with
//     STATUS_IO_TIMEOUT (ERROR_SEM_TIMEOUT);
//   - WinUsb_AbortPipe is synchronous: it returns once the pipe's transfers have ended
//     with STATUS_CANCELLED (ERROR_OPERATION_ABORTED);
//   - a device that left the bus ends the transfers under way with
//     STATUS_DEVICE_NOT_CONNECTED, and every later call fails with ERROR_BAD_COMMAND.
// What the program does that Windows does not allow (an OVERLAPPED reused or its event
// closed while its transfer is under way, WinUsb_Free with transfers under way, a result
// taken as done while the transfer was not) is told to the test as a fault.

#include <windows.h>

#include <winusb.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "winusb_wire.h"

namespace {

namespace wire = kantrel::test::wire;

// NTSTATUS values written to OVERLAPPED::Internal. The pending value is what GetOverlappedResult
// reads as a transfer still under way. A Finished message carries its NTSTATUS in the a field, and
// Complete stores it as given, except that a cancel caused by a time-out is turned into
// STATUS_IO_TIMEOUT.
constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusPending = 0x103;
constexpr LONG kStatusIoTimeout = static_cast<LONG>(0xC00000B5);
constexpr LONG kStatusCancelled = static_cast<LONG>(0xC0000120);
constexpr LONG kStatusDeviceNotConnected = static_cast<LONG>(0xC000009D);

// One overlapped transfer, from Start until Complete or Free removes it. Its key in transfers_ is
// also the id of the Submit, Cancel and Finished messages about it. buffer and overlapped belong
// to the caller and are written only in Start and Complete.
struct Transfer {
    UCHAR pipe = 0;
    UCHAR* buffer = nullptr;
    ULONG length = 0;
    OVERLAPPED* overlapped = nullptr;
    ULONGLONG deadline = 0; // tick count; 0: none
    // timedOut and aborted tell Complete why a Cancel was sent, so a cancelled end is reported as
    // STATUS_IO_TIMEOUT only for a time-out. cancelSent keeps both the time-out scan and Abort
    // from sending a second Cancel for the same transfer.
    bool timedOut = false, aborted = false, cancelSent = false;
};

// The outcome of one control request: done once its ControlReply arrived, stalled when that
// reply's a field was non-zero, and data holding the IN bytes.
struct Reply {
    bool done = false;
    bool stalled = false;
    std::vector<UCHAR> data;
};

// One WinUSB interface handle. The program's threads send requests on the device pipe under
// writeLock_. A reader thread created in the constructor reads every message back, completes
// transfers and replies under lock_, and wakes waiters on changed_. lock_ guards the maps,
// nextId_, removed_ and faults_.
class Interface {
public:
    // The reader thread is created last, once the locks and both events it uses exist.
    explicit Interface(HANDLE file) : file_(file) {
        InitializeCriticalSection(&lock_);
        InitializeConditionVariable(&changed_);
        InitializeCriticalSection(&writeLock_);
        writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        reader_ = CreateThread(nullptr, 0, &Interface::ReadLoop, this, 0, nullptr);
    }

    // stopEvent_ makes the reader's pending read give up. The join comes before the events and
    // critical sections are destroyed, because the reader uses them until it returns.
    ~Interface() {
        SetEvent(stopEvent_);
        WaitForSingleObject(reader_, INFINITE);
        CloseHandle(reader_);
        CloseHandle(stopEvent_);
        CloseHandle(writeEvent_);
        DeleteCriticalSection(&writeLock_);
        DeleteCriticalSection(&lock_);
    }

    HANDLE file() const { return file_; }

    // Set by DeviceGone, on a Removed message or when the reader stops; never cleared.
    bool Removed() {
        Locked held(lock_);
        return removed_;
    }

    // A control transfer on endpoint 0, waited for; nullptr when the device is gone.
    bool Control(UCHAR requestType, UCHAR request, USHORT value, USHORT index, USHORT length, Reply& reply) {
        wire::Header header;
        header.kind = wire::Control;
        // bmRequestType goes in the low byte and bRequest above it. For example, GET_DESCRIPTOR
        // from the device gives 0x80 | 6 << 8 = 0x0680.
        header.a = requestType | request << 8;
        header.b = value;
        header.c = index;
        header.d = length;
        {
            Locked held(lock_);
            if (removed_)
                return false;
            header.id = nextId_++;
            // The reply slot is made before the request leaves, so a ControlReply that the reader
            // handles before this thread starts waiting is kept rather than dropped as unknown.
            replies_[header.id];
        }
        if (!Send(header, nullptr, 0))
            return false;
        Locked held(lock_);
        // Ends with the reply or with the device gone. In the second case the slot is still not
        // done, and the call returns false.
        while (!replies_[header.id].done && !removed_)
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
        reply = std::move(replies_[header.id]);
        replies_.erase(header.id);
        return reply.done;
    }

    // Starts an overlapped transfer: false with the error to set when it cannot.
    bool Start(UCHAR pipe, UCHAR* buffer, ULONG length, OVERLAPPED* overlapped, DWORD& error) {
        wire::Header header;
        header.kind = wire::Submit;
        header.a = pipe;
        header.b = length;
        {
            Locked held(lock_);
            if (removed_) {
                error = ERROR_BAD_COMMAND;
                return false;
            }
            // Only transfers still in transfers_ count, so an OVERLAPPED whose transfer has
            // completed may be reused. The fault is recorded, and the new transfer still starts.
            for (const auto& [id, t] : transfers_) {
                if (t.overlapped == overlapped)
                    FaultLocked("an OVERLAPPED was used for a new transfer while its transfer was under way");
            }
            // The transfer is registered and its OVERLAPPED put in the pending state before the
            // Submit is sent. A Finished that arrives at once then finds it, and its SetEvent
            // cannot be undone by the ResetEvent here.
            header.id = nextId_++;
            Transfer& t = transfers_[header.id];
            t.pipe = pipe;
            t.buffer = buffer;
            t.length = length;
            t.overlapped = overlapped;
            const auto timeout = timeouts_.find(pipe);
            // A time-out of 0 means none, so deadline stays 0. For example, 500 ms set at tick
            // 10000 gives deadline 10500, which the reader's CancelTimedOut checks.
            if (timeout != timeouts_.end() && timeout->second > 0)
                t.deadline = GetTickCount64() + timeout->second;
            // As the I/O manager does for a request with an event: under way, not signalled.
            overlapped->Internal = kStatusPending;
            overlapped->InternalHigh = 0;
            if (overlapped->hEvent != nullptr)
                ResetEvent(overlapped->hEvent);
        }
        // Bit 7 of the endpoint address marks an IN pipe (0x81 is IN, 0x02 is OUT). Only OUT
        // transfers carry the caller's bytes in the Submit.
        const bool out = (pipe & 0x80) == 0;
        Send(header, out ? buffer : nullptr, out ? length : 0);
        // Success here means the transfer is under way. MovePipe turns it into FALSE with
        // ERROR_IO_PENDING, or waits for the event.
        error = ERROR_IO_PENDING;
        return true;
    }

    // Applies to transfers started afterwards. A transfer already under way keeps the deadline it
    // got in Start.
    void SetTimeout(UCHAR pipe, ULONG ms) {
        Locked held(lock_);
        timeouts_[pipe] = ms;
    }

    // Cancels the pipe's transfers and waits until they have ended.
    bool Abort(UCHAR pipe) {
        std::vector<std::uint64_t> cancel;
        {
            Locked held(lock_);
            if (removed_)
                return false;
            for (auto& [id, t] : transfers_) {
                // Only transfers without a Cancel yet are marked aborted. A transfer already
                // cancelled by its time-out still ends as a time-out, but the wait below covers it
                // too.
                if (t.pipe == pipe && !t.cancelSent) {
                    t.aborted = t.cancelSent = true;
                    cancel.push_back(id);
                }
            }
        }
        // Cancels are sent outside lock_, so a blocking pipe write never holds up the reader,
        // which needs lock_ to complete transfers.
        for (const std::uint64_t id : cancel)
            SendCancel(id);
        Locked held(lock_);
        // Ends once every transfer on the pipe has gone through Complete. It also ends if the
        // device is gone, since DeviceGone completes the rest.
        while (PendingOn(pipe) && !removed_)
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
        return true;
    }

    // The transfers still under way are cancelled, and their OVERLAPPEDs and buffers, which
    // the caller may already have given back, are not touched any more.
    void Free() {
        // Unlike Abort, nothing waits here. The transfers are dropped from transfers_ at once, so
        // a late Finished for one finds no entry in Complete, and neither its OVERLAPPED nor its
        // buffer is written.
        std::vector<std::uint64_t> cancel;
        {
            Locked held(lock_);
            if (!transfers_.empty())
                FaultLocked("WinUsb_Free was called while " + std::to_string(transfers_.size()) +
                            " transfer(s) were under way");
            for (const auto& [id, t] : transfers_)
                cancel.push_back(id);
            transfers_.clear();
        }
        for (const std::uint64_t id : cancel)
            SendCancel(id);
        // Flushed here so the faults, including the one above, are sent before WinUsb_Free deletes
        // the interface.
        SendFaults();
    }

    // Called after GetOverlappedResult reported success. If the transfer is still registered, its
    // event was set before Complete ended it.
    void CheckResultTaken(OVERLAPPED* overlapped) {
        Locked held(lock_);
        for (const auto& [id, t] : transfers_) {
            if (t.overlapped == overlapped) {
                FaultLocked("WinUsb_GetOverlappedResult returned while the transfer was under way (its "
                            "event was set by someone else); its buffer still belongs to the driver");
                return;
            }
        }
    }

private:
    // Scoped Enter/LeaveCriticalSection on the section given.
    struct Locked {
        explicit Locked(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
        ~Locked() { LeaveCriticalSection(&section_); }
        CRITICAL_SECTION& section_;
    };

    // Called with lock_ held. True while any transfer on the pipe remains, whether aborted, timed
    // out or not.
    bool PendingOn(UCHAR pipe) const {
        for (const auto& [id, t] : transfers_) {
            if (t.pipe == pipe)
                return true;
        }
        return false;
    }

    // Called with lock_ held. Faults wait in faults_ until SendFaults writes them, so no pipe
    // write happens under lock_.
    void FaultLocked(const std::string& text) { faults_.push_back(text); }

    void SendCancel(std::uint64_t id) {
        wire::Header header;
        header.kind = wire::Cancel;
        header.id = id;
        Send(header, nullptr, 0);
    }

    // Writes one whole message, header then payload, in a single WriteFile. writeLock_ keeps
    // messages from different threads from interleaving and keeps the one shared writeEvent_ to
    // one write at a time. Returns true only when every byte was written.
    bool Send(wire::Header header, const UCHAR* payload, ULONG length) {
        std::vector<UCHAR> message(sizeof header + length);
        // size counts header and payload; for example, a 64-byte OUT transfer gives 32 + 64 = 96.
        // The other end uses it to find where the payload ends.
        header.size = static_cast<std::uint32_t>(message.size());
        std::memcpy(message.data(), &header, sizeof header);
        if (length > 0)
            std::memcpy(message.data() + sizeof header, payload, length);
        EnterCriticalSection(&writeLock_);
        OVERLAPPED o{};
        o.hEvent = writeEvent_;
        DWORD written = 0;
        BOOL done = WriteFile(file_, message.data(), static_cast<DWORD>(message.size()), &written, &o);
        // The pipe handle is overlapped, so WriteFile may return ERROR_IO_PENDING. Waiting here
        // keeps o, which is on the stack, alive until the write has ended.
        if (!done && GetLastError() == ERROR_IO_PENDING)
            done = GetOverlappedResult(file_, &o, &written, TRUE);
        LeaveCriticalSection(&writeLock_);
        return done && written == message.size();
    }

    void SendFaults() {
        std::vector<std::string> faults;
        {
            Locked held(lock_);
            // Swapped out under lock_ and sent without it, so the pipe writes do not hold up the
            // reader.
            faults.swap(faults_);
        }
        for (const std::string& text : faults) {
            wire::Header header;
            header.kind = wire::Fault;
            Send(header, reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()));
        }
    }

    // With lock_ held: the transfer's end as the driver completes a request.
    void Complete(std::uint64_t id, LONG status, const UCHAR* data, ULONG length) {
        const auto it = transfers_.find(id);
        // An unknown id, or a transfer already dropped by Free or DeviceGone, is ignored.
        if (it == transfers_.end())
            return;
        // The entry is copied and erased before the OVERLAPPED is written, so by the time the
        // event is set the transfer no longer counts for PendingOn or CheckResultTaken.
        Transfer t = it->second;
        transfers_.erase(it);
        // A Cancel sent by CancelTimedOut comes back as STATUS_CANCELLED. It becomes
        // STATUS_IO_TIMEOUT unless Abort also marked the transfer, in which case it stays
        // cancelled.
        if (status == kStatusCancelled && t.timedOut && !t.aborted)
            status = kStatusIoTimeout;
        // For IN, the bytes delivered are capped at the buffer's length, so 100 bytes for a
        // 64-byte buffer give 64. For OUT, the count is the Finished payload's length as received.
        const ULONG moved = (t.pipe & 0x80) != 0 ? (length < t.length ? length : t.length) : length;
        if ((t.pipe & 0x80) != 0 && moved > 0)
            std::memcpy(t.buffer, data, moved);
        // Internal and InternalHigh are what the kernel's GetOverlappedResult reads as the status
        // and the byte count.
        t.overlapped->InternalHigh = moved;
        t.overlapped->Internal = status;
        // SetEvent failing on the handle is taken as the event having been closed while the
        // transfer was under way.
        if (t.overlapped->hEvent != nullptr && !SetEvent(t.overlapped->hEvent))
            FaultLocked("the event of an OVERLAPPED was closed while its transfer was under way");
        // Wakes Abort, which waits for its pipe to empty.
        WakeAllConditionVariable(&changed_);
    }

    // Marks the device gone and ends every transfer with STATUS_DEVICE_NOT_CONNECTED. Afterwards
    // Control, Start and Abort fail at once, and a waiting Control returns false because its slot
    // is not done.
    void DeviceGone() {
        Locked held(lock_);
        removed_ = true;
        while (!transfers_.empty())
            Complete(transfers_.begin()->first, kStatusDeviceNotConnected, nullptr, 0);
        WakeAllConditionVariable(&changed_);
    }

    void Handle(const wire::Header& header, const std::vector<UCHAR>& payload) {
        // Handled before lock_ is taken, because DeviceGone takes lock_ itself.
        if (header.kind == wire::Removed)
            return DeviceGone();
        Locked held(lock_);
        if (header.kind == wire::ControlReply) {
            const auto it = replies_.find(header.id);
            // A reply for a request no longer waited for is dropped.
            if (it != replies_.end()) {
                it->second.done = true;
                it->second.stalled = header.a != 0;
                it->second.data = payload;
            }
            WakeAllConditionVariable(&changed_);
        } else if (header.kind == wire::Finished) {
            // Complete runs here with lock_ held, as it requires.
            Complete(header.id, static_cast<LONG>(header.a), payload.data(),
                     static_cast<ULONG>(payload.size()));
        }
    }

    // Transfers whose pipe time-out has passed are cancelled; the wait until the next one.
    DWORD CancelTimedOut() {
        // Runs on the reader thread between its waits, so pipe time-outs are enforced to within 50
        // ms.
        std::vector<std::uint64_t> cancel;
        ULONGLONG next = 0;
        {
            Locked held(lock_);
            const ULONGLONG now = GetTickCount64();
            for (auto& [id, t] : transfers_) {
                // Transfers without a deadline, or already cancelled, are skipped.
                if (t.deadline == 0 || t.cancelSent)
                    continue;
                if (t.deadline <= now) {
                    t.timedOut = t.cancelSent = true;
                    cancel.push_back(id);
                } else if (next == 0 || t.deadline < next) {
                    next = t.deadline;
                }
            }
            // Turns the nearest deadline into the time left; for example, deadline 10500 at tick
            // 10480 gives 20.
            if (next != 0)
                next -= now;
        }
        for (const std::uint64_t id : cancel)
            SendCancel(id);
        // The reader waits at most 50 ms, so new deadlines and faults are seen within that. With
        // 20 ms left it waits 20 ms; with no deadline, or 120 ms left, it waits 50 ms.
        return next == 0 ? 50 : static_cast<DWORD>(next < 50 ? next : 50);
    }

    // Reads exactly size bytes; false when the pipe broke or the interface is freed.
    bool ReadExactly(UCHAR* into, DWORD size, HANDLE readEvent) {
        // A message may arrive over several reads; the loop collects until size bytes are in.
        DWORD got = 0;
        while (got < size) {
            // A fresh OVERLAPPED is used for each ReadFile. ReadFile resets readEvent when the
            // read starts.
            OVERLAPPED o{};
            o.hEvent = readEvent;
            DWORD n = 0;
            if (!ReadFile(file_, into + got, size - got, &n, &o)) {
                if (GetLastError() != ERROR_IO_PENDING)
                    return false;
                const HANDLE events[] = {readEvent, stopEvent_};
                for (;;) {
                    // The wait timing out is not an error. It only lets CancelTimedOut and
                    // SendFaults run, and then the read is waited for again.
                    const DWORD wait = WaitForMultipleObjects(2, events, FALSE, CancelTimedOut());
                    SendFaults();
                    if (wait == WAIT_OBJECT_0)
                        break;
                    if (wait == WAIT_OBJECT_0 + 1) {
                        // The read is cancelled and waited for before returning, so the kernel no
                        // longer writes into o or into after this frame is gone.
                        CancelIoEx(file_, &o);
                        GetOverlappedResult(file_, &o, &n, TRUE);
                        return false;
                    }
                }
                // readEvent was set, so the read has ended. FALSE here means the pipe broke.
                if (!GetOverlappedResult(file_, &o, &n, FALSE))
                    return false;
            }
            got += n;
        }
        return true;
    }

    // The reader thread. It reads each message header first, then the payload whose length the
    // header gives, and hands both to Handle. It stops when the pipe breaks or stopEvent_ is set.
    static DWORD WINAPI ReadLoop(void* self) {
        auto* me = static_cast<Interface*>(self);
        const HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (;;) {
            wire::Header header;
            // A size smaller than a header, or a payload above kMaxPayload, stops the reader like
            // a broken pipe; for example, a size of 20 is below 32.
            if (!me->ReadExactly(reinterpret_cast<UCHAR*>(&header), sizeof header, readEvent) ||
                header.size < sizeof header || header.size - sizeof header > wire::kMaxPayload)
                break;
            std::vector<UCHAR> payload(header.size - sizeof header);
            if (!payload.empty() &&
                !me->ReadExactly(payload.data(), static_cast<DWORD>(payload.size()), readEvent))
                break;
            me->Handle(header, payload);
        }
        // Faults recorded since the last wait are flushed before DeviceGone ends the remaining
        // transfers.
        me->SendFaults();
        me->DeviceGone(); // the pipe broke: the device is gone (or the interface is freed)
        CloseHandle(readEvent);
        return 0;
    }

    // The duplex pipe the program opened as the device path. The interface never closes it.
    const HANDLE file_;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    // Transfers under way, keyed by message id.
    std::map<std::uint64_t, Transfer> transfers_;
    // Control requests waiting for their ControlReply.
    std::map<std::uint64_t, Reply> replies_;
    // Pipe time-outs in ms, keyed by endpoint address. A missing entry or 0 means no time-out.
    std::map<UCHAR, ULONG> timeouts_;
    std::vector<std::string> faults_;
    // One counter for both transfers and control requests, so no two messages in flight share an
    // id.
    std::uint64_t nextId_ = 1;
    bool removed_ = false;
    // Kept separate from lock_ so that a blocking pipe write never holds lock_.
    CRITICAL_SECTION writeLock_;
    HANDLE writeEvent_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    HANDLE reader_ = nullptr;
};

// The WINUSB_INTERFACE_HANDLE handed out is the Interface pointer itself.
Interface* Of(WINUSB_INTERFACE_HANDLE handle) {
    return static_cast<Interface*>(handle);
}

// Sets the thread's last error and returns FALSE, as WinUSB calls report failure.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A standard GET_DESCRIPTOR from the device: descriptor type in the high byte of wValue, index in
// the low byte. A stall counts as a failure.
bool Descriptor(Interface& usb, UCHAR type, UCHAR index, USHORT language, USHORT length, Reply& reply) {
    return usb.Control(0x80, 6, static_cast<USHORT>(type << 8 | index), language, length, reply) &&
           !reply.stalled;
}

// The configuration descriptor whole: its first 9 bytes say how long it is.
bool Configuration(Interface& usb, std::vector<UCHAR>& bytes) {
    Reply head;
    // Bytes 2 and 3 of the configuration descriptor hold its little-endian total length; for
    // example, 0x20, 0x00 gives 32. Fewer than 4 bytes back is a failure.
    if (!Descriptor(usb, 2, 0, 0, 9, head) || head.data.size() < 4)
        return false;
    Reply whole;
    if (!Descriptor(usb, 2, 0, 0, static_cast<USHORT>(head.data[2] | head.data[3] << 8), whole))
        return false;
    bytes = std::move(whole.data);
    return true;
}

// The descriptors of interface 0, alternate setting 0: the interface's, then its endpoints'.
std::vector<const UCHAR*> InterfaceZero(const std::vector<UCHAR>& configuration) {
    // Walks the descriptors by bLength (byte 0) and type (byte 1). It stops at a length below 2,
    // which would not advance, or when fewer than 2 bytes remain.
    std::vector<const UCHAR*> found;
    bool inside = false;
    for (std::size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2;
         at += configuration[at]) {
        const UCHAR* d = configuration.data() + at;
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
            // Each interface descriptor resets inside. Only interface number 0 (byte 2) with
            // alternate setting 0 (byte 3) turns it on, so endpoints of other interfaces and
            // settings are skipped.
            inside = d[2] == 0 && d[3] == 0;
            if (inside)
                found.push_back(d);
        } else if (inside && d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            found.push_back(d);
        }
    }
    return found;
}

} // namespace

extern "C" {

// The device must answer a request for its 18-byte device descriptor. If it does not, or stalls,
// the interface is deleted, which stops its reader, and the call fails.
__declspec(dllexport) BOOL WINAPI WinUsb_Initialize(HANDLE device, PWINUSB_INTERFACE_HANDLE handle) {
    if (device == nullptr || device == INVALID_HANDLE_VALUE || handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    auto* usb = new Interface(device);
    Reply reply;
    if (!Descriptor(*usb, 1, 0, 0, 18, reply)) {
        delete usb;
        return Fail(ERROR_BAD_COMMAND);
    }
    *handle = usb;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // Free cancels what is still under way and flushes faults; the delete then stops and joins the
    // reader.
    Of(handle)->Free();
    delete Of(handle);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT language,
                         PUCHAR buffer, ULONG length, PULONG got) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    Reply reply;
    // wLength is 16 bits, so a 70000-byte buffer asks for 65535.
    const USHORT asked = static_cast<USHORT>(length > 0xFFFF ? 0xFFFF : length);
    if (!Of(handle)->Control(0x80, 6, static_cast<USHORT>(type << 8 | index), language, asked, reply))
        return Fail(ERROR_BAD_COMMAND);
    // A device that is gone already failed above with ERROR_BAD_COMMAND; a stalled request fails
    // with ERROR_GEN_FAILURE.
    if (reply.stalled)
        return Fail(ERROR_GEN_FAILURE);
    // The copy is capped at the caller's length, and got receives the count.
    const ULONG n = reply.data.size() < length ? static_cast<ULONG>(reply.data.size()) : length;
    std::memcpy(buffer, reply.data.data(), n);
    *got = n;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                  PUSB_INTERFACE_DESCRIPTOR descriptor) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    std::vector<UCHAR> configuration;
    if (!Configuration(*Of(handle), configuration))
        return Fail(Of(handle)->Removed() ? ERROR_BAD_COMMAND : ERROR_GEN_FAILURE);
    const auto zero = InterfaceZero(configuration);
    // Only alternate setting 0 of interface 0 is served.
    if (alternate != 0 || zero.empty())
        return Fail(ERROR_NO_MORE_ITEMS);
    std::memcpy(descriptor, zero.front(), sizeof *descriptor);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                                   UCHAR index, PWINUSB_PIPE_INFORMATION pipe) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    std::vector<UCHAR> configuration;
    if (!Configuration(*Of(handle), configuration))
        return Fail(Of(handle)->Removed() ? ERROR_BAD_COMMAND : ERROR_GEN_FAILURE);
    const auto zero = InterfaceZero(configuration);
    // zero[0] is the interface descriptor, so pipe index 0 is zero[1]. An index past the last
    // endpoint fails with ERROR_NO_MORE_ITEMS.
    if (alternate != 0 || index + 1u >= zero.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    const UCHAR* endpoint = zero[index + 1u];
    // The low two bits of bmAttributes are the transfer type, in the order of USBD_PIPE_TYPE;
    // wMaxPacketSize is little-endian.
    pipe->PipeType = static_cast<USBD_PIPE_TYPE>(endpoint[3] & 3);
    pipe->PipeId = endpoint[2];
    pipe->MaximumPacketSize = static_cast<USHORT>(endpoint[4] | endpoint[5] << 8);
    pipe->Interval = endpoint[6];
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe,
                                                       ULONG policy, ULONG length, PVOID value) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (Of(handle)->Removed())
        return Fail(ERROR_BAD_COMMAND);
    // Only PIPE_TRANSFER_TIMEOUT has an effect. Other policies are accepted and change nothing.
    if (policy == PIPE_TRANSFER_TIMEOUT) {
        if (length != sizeof(ULONG) || value == nullptr)
            return Fail(ERROR_INVALID_PARAMETER);
        Of(handle)->SetTimeout(pipe, *static_cast<ULONG*>(value));
    }
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // Abort fails only when the device is already gone.
    return Of(handle)->Abort(pipe) ? TRUE : Fail(ERROR_BAD_COMMAND);
}

__declspec(dllexport) BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    Reply reply; // CLEAR_FEATURE(ENDPOINT_HALT) to the endpoint
    if (!Of(handle)->Control(0x02, 1, 0, pipe, 0, reply))
        return Fail(ERROR_BAD_COMMAND);
    return reply.stalled ? Fail(ERROR_GEN_FAILURE) : TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, LPOVERLAPPED overlapped, LPDWORD moved,
                               BOOL wait) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // The kernel's own GetOverlappedResult on the pipe handle reads Internal and InternalHigh, as
    // Start and Complete wrote them, and with wait set it waits on the event only.
    const BOOL done = GetOverlappedResult(Of(handle)->file(), overlapped, moved, wait);
    // The error is saved because CheckResultTaken runs in between, and it is restored so the
    // caller sees the error GetOverlappedResult left.
    const DWORD error = GetLastError();
    if (done)
        Of(handle)->CheckResultTaken(overlapped);
    SetLastError(error);
    return done;
}

// Shared by both directions; the direction comes from the endpoint address in Start.
static BOOL MovePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG moved,
                     LPOVERLAPPED overlapped) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    OVERLAPPED own{};
    const bool waited = overlapped == nullptr;
    // A call without an OVERLAPPED is synchronous: it runs as an overlapped transfer on a private
    // OVERLAPPED and event, waited for below.
    if (waited) {
        own.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        overlapped = &own;
    }
    DWORD error = 0;
    if (!Of(handle)->Start(pipe, buffer, length, overlapped, error))
        return Fail(error);
    // With the caller's OVERLAPPED the transfer is only started, and the call returns FALSE with
    // ERROR_IO_PENDING as WinUSB does.
    if (!waited)
        return Fail(ERROR_IO_PENDING);
    DWORD n = 0;
    // The private event is set only by Complete, so this wait ends with the transfer's end.
    const BOOL done = GetOverlappedResult(Of(handle)->file(), &own, &n, TRUE);
    error = GetLastError();
    CloseHandle(own.hEvent);
    if (moved != nullptr)
        *moved = n;
    return done ? TRUE : Fail(error);
}

__declspec(dllexport) BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                                                  ULONG length, PULONG moved, LPOVERLAPPED overlapped) {
    return MovePipe(handle, pipe, buffer, length, moved, overlapped);
}

__declspec(dllexport) BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                                                   ULONG length, PULONG moved, LPOVERLAPPED overlapped) {
    return MovePipe(handle, pipe, buffer, length, moved, overlapped);
}

} // extern "C"
