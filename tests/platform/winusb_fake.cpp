/*
 * Fakes the WinUSB, SetupAPI, file, event and wait calls the program uses, as a table of lambdas
 * returned by Calls(), over SimulatedInstrument devices and a simulated clock. Every call takes
 * mutex_. Each plugged device gets three pipes, each with a worker thread that runs its queued
 * Jobs in order, carrying them into the instrument and finishing their Overlapped records, which
 * keep started, done and signalled apart. Waits run on the SimClock through changed_, so the test
 * moves time. Tests inject stalls, packets, time-outs and unending transfers per pipe, and misuses
 * of OVERLAPPEDs are collected for Misuses().
 */
#include "winusb_fake.h"

#include <algorithm>

#include "sim/usb_descriptors.h"

namespace kantrel::test {

namespace {

// The serial's string index and the US English language id for descriptors; kNoLimit marks a wait
// without a time-out.
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::uint16_t kUsEnglish = 0x0409;
constexpr unsigned kNoLimit = 0xFFFFFFFFu;

} // namespace

WinUsbFake::WinUsbFake(sim::SimClock& clock) : clock_(clock) {
    // The clock is given mutex_ and changed_ to wait on. It is removed in the destructor only
    // after every worker is joined.
    clock_.AddWaiter(mutex_, changed_);
}

WinUsbFake::~WinUsbFake() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under mutex_, so no worker misses it between its check and its wait.
        stopping_ = true;
        changed_.notify_all();
    }
    for (auto& device : devices_) {
        // Closing the instrument ends a transfer a worker is carrying inside it, which the join
        // would otherwise wait for.
        device->instrument->Close();
        for (auto& [pipeId, pipe] : device->pipes)
            pipe.worker.join();
    }
    clock_.RemoveWaiter(changed_);
}

sim::SimulatedInstrument& WinUsbFake::Plug(const std::u16string& path, sim::Scenario scenario) {
    // The fake owns the instruments it makes; the overload below takes one the test owns.
    auto owned = std::make_unique<sim::SimulatedInstrument>(scenario, clock_);
    sim::SimulatedInstrument& instrument = *owned;
    {
        std::lock_guard lock(mutex_);
        ownedInstruments_.push_back(std::move(owned));
    }
    Plug(path, instrument, scenario.deviceSerial);
    return instrument;
}

void WinUsbFake::Plug(const std::u16string& path, sim::SimulatedInstrument& instrument, std::string serial) {
    // Watchers are copied under mutex_ and called after it is released, because an arrival handler
    // may call back into the fake, which takes mutex_ again.
    std::vector<std::function<void()>> watchers;
    {
        std::lock_guard lock(mutex_);
        auto device = std::make_unique<Device>();
        device->path = path;
        device->serial = std::move(serial);
        device->instrument = &instrument;
        for (const std::uint8_t pipeId :
             {sim::SimulatedInstrument::kCommandPipe, sim::SimulatedInstrument::kAnswerPipe,
              sim::SimulatedInstrument::kFramePipe})
            device->pipes[pipeId];
        Device* d = device.get();
        devices_.push_back(std::move(device));
        // All three pipes exist before any worker starts. Each worker keeps the Device pointer,
        // which stays valid because devices_ holds unique_ptrs and is only appended to.
        for (auto& [pipeId, pipe] : d->pipes)
            pipe.worker = std::thread([this, d, id = pipeId] { Serve(*d, id); });
        for (const auto& [id, watcher] : watchers_)
            watchers.push_back(watcher);
    }
    for (const auto& watcher : watchers)
        watcher();
}

void WinUsbFake::Unplug(const std::u16string& path) {
    sim::SimulatedInstrument* instrument = nullptr;
    {
        std::lock_guard lock(mutex_);
        Device* device = DeviceAt(path);
        if (device == nullptr)
            return;
        // A gone device stays in devices_, but DeviceAt and Present no longer find it. A second
        // Unplug of the path then does nothing, and createFile reports NotFound.
        device->gone = true;
        instrument = device->instrument;
        changed_.notify_all();
    }
    // Called after mutex_ is released. The woken worker takes mutex_ again in Carry to finish the
    // transfer.
    instrument->Close(); // ends a transfer that waits in the instrument
}

void WinUsbFake::DenyAccess(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    if (Device* device = DeviceAt(path))
        device->denied = true;
}

void WinUsbFake::Inject(const std::u16string& path, std::uint8_t pipe, Injected injected) {
    std::lock_guard lock(mutex_);
    // Injections queue per pipe. Each transfer Start begins on that pipe takes the oldest one.
    if (Device* device = DeviceAt(path))
        device->pipes[pipe].injected.push_back(std::move(injected));
}

int WinUsbFake::Count(const std::string& call, std::uint8_t pipe) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find({call, pipe});
    // 0 for a call and pipe never counted.
    return it == counts_.end() ? 0 : it->second;
}

// 0 when the path or pipe is unknown. Unlike DeviceAt, a device that is gone still answers.
unsigned WinUsbFake::PipeTimeout(const std::u16string& path, std::uint8_t pipe) const {
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
        if (device->path == path && device->pipes.contains(pipe))
            return device->pipes.at(pipe).timeoutMs;
    }
    return 0;
}

int WinUsbFake::OpenHandles() const {
    std::lock_guard lock(mutex_);
    // OVERLAPPEDs given back while under way sit in released_ and are not counted here.
    return static_cast<int>(handles_.size() + overlappeds_.size());
}

int WinUsbFake::PendingTransfers() const {
    std::lock_guard lock(mutex_);
    int pending = 0;
    // Both live and given-back OVERLAPPEDs count, so a transfer whose OVERLAPPED was released
    // early still counts as pending until its worker finishes it.
    for (const auto* held : {&overlappeds_, &released_})
        for (const auto& [handle, overlapped] : *held)
            pending += overlapped->started && !overlapped->done ? 1 : 0;
    return pending;
}

std::vector<std::string> WinUsbFake::Misuses() const {
    std::lock_guard lock(mutex_);
    return misuses_;
}

// A wait on the clock for the transfer's event (when given), the wake event or the time.
WinWait WinUsbFake::WaitOnClock(std::unique_lock<std::mutex>& lock, unsigned timeoutMs,
                                const Overlapped* overlapped, const bool& woken) {
    const auto signalled = [&] { return overlapped != nullptr && overlapped->signalled; };
    // A signalled OVERLAPPED wins over a set wake, both before the wait and in its result.
    if (signalled())
        return WinWait::Signalled;
    if (woken)
        return WinWait::Woken;
    // For example, 200 ms at clock 1000 gives deadline 1200. kNoLimit waits only for a signal, a
    // wake or stopping.
    const std::int64_t deadline = timeoutMs == kNoLimit ? sim::kNever : clock_.NowMs() + timeoutMs;
    // waiting_ and the notify let WaitUntilWaiting see that a thread has entered a wait.
    ++waiting_;
    changed_.notify_all();
    clock_.WaitUntil(lock, changed_, deadline, [&] {
        // Each time the predicate runs at a new clock time, it records that time and notifies, so
        // WaitUntilWaiting knows this waiter has seen the present time.
        if (lookedAtMs_ != clock_.NowMs()) {
            lookedAtMs_ = clock_.NowMs();
            changed_.notify_all();
        }
        return signalled() || woken || stopping_;
    });
    --waiting_;
    // Stopping with nothing signalled or woken reports TimedOut.
    return signalled() ? WinWait::Signalled : woken ? WinWait::Woken : WinWait::TimedOut;
}

WinUsbFake::Overlapped& WinUsbFake::OverlappedAt(WinHandle handle) {
    const auto it = overlappeds_.find(handle);
    if (it != overlappeds_.end())
        return *it->second;
    // After the misuse is recorded, the given-back record is still served from released_. A handle
    // found in neither map throws std::out_of_range from at.
    misuses_.push_back("an OVERLAPPED used after it was given back");
    return *released_.at(handle);
}

bool WinUsbFake::WaitUntilWaiting(std::chrono::milliseconds limit, const std::function<bool()>& orElse) {
    std::unique_lock lock(mutex_);
    // A waiter counts once it has looked at the clock's present time: the test moves the
    // clock one step per look, not faster than the waiter can follow.
    const auto waiting = [&] { return waiting_ > 0 && lookedAtMs_ >= clock_.NowMs(); };
    // orElse lets the test stop waiting on a condition of its own. The result still says only
    // whether a thread is waiting.
    changed_.wait_for(lock, limit, [&] { return waiting() || (orElse && orElse()); });
    return waiting();
}

void WinUsbFake::Notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void WinUsbFake::Counted(const std::string& call, std::uint8_t pipe) {
    // Called with mutex_ held.
    ++counts_[{call, pipe}];
}

// Skips gone devices, so a path plugged again after Unplug finds the new device.
WinUsbFake::Device* WinUsbFake::DeviceAt(const std::u16string& path) {
    for (auto& device : devices_) {
        if (device->path == path && !device->gone)
            return device.get();
    }
    return nullptr;
}

WinUsbFake::Device* WinUsbFake::DeviceOf(WinHandle handle, HandleKind kind) {
    const auto it = handles_.find(handle);
    // nullptr for an unknown handle or one of another kind, such as a file handle given where a
    // WinUSB handle is expected.
    return it != handles_.end() && it->second->kind == kind ? it->second->device : nullptr;
}

WinHandle WinUsbFake::NewHandle(HandleKind kind, Device* device) {
    auto handle = std::make_unique<Handle>(Handle{kind, device});
    // The handle is the address of its Handle record, owned by handles_ until erased.
    WinHandle raw = handle.get();
    handles_.emplace(raw, std::move(handle));
    return raw;
}

std::vector<WinUsbFake::Device*> WinUsbFake::Present() {
    std::vector<Device*> present;
    for (auto& device : devices_) {
        if (!device->gone)
            present.push_back(device.get());
    }
    return present;
}

void WinUsbFake::Finish(Overlapped& overlapped, WinResult result, std::size_t length) {
    // done and signalled are set together, so the result is final and a waiter on the event wakes.
    // The length is kept only on Ok, so a failed transfer reports 0 bytes.
    overlapped.done = overlapped.signalled = true;
    overlapped.result = result;
    overlapped.length = result == WinResult::Ok ? length : 0;
    changed_.notify_all();
}

// A transfer is queued on its pipe, or ended at once by what the test injected.
WinCall<std::size_t> WinUsbFake::Start(WinHandle usb, std::uint8_t pipeId, Job job) {
    // Checked in this order: an unknown WinUSB handle or OVERLAPPED, then a device that is gone,
    // then an unknown pipe.
    Device* device = DeviceOf(usb, HandleKind::Usb);
    const auto found = overlappeds_.find(job.overlapped);
    if (device == nullptr || found == overlappeds_.end())
        return {WinResult::Other, 0};
    if (device->gone)
        return {WinResult::DeviceGone, 0};
    if (!device->pipes.contains(pipeId))
        return {WinResult::Other, 0};
    Pipe& pipe = device->pipes[pipeId];
    Overlapped& overlapped = *found->second;
    // The misuse is recorded, and the record is still reset for the new transfer.
    if (overlapped.started && !overlapped.done)
        misuses_.push_back("a transfer started on an OVERLAPPED whose transfer is under way");
    overlapped = Overlapped{};
    overlapped.started = true;
    // The pipe's time-out at the start is kept for waitTransfer.
    overlapped.pipeTimeoutMs = pipe.timeoutMs;
    std::optional<Injected> injected;
    if (!pipe.injected.empty()) {
        injected = std::move(pipe.injected.front());
        pipe.injected.pop_front();
    }
    // A stall halts the pipe. Every later transfer on it ends Stalled at once, still taking the
    // next injection, until resetPipe clears halted.
    if (pipe.halted || (injected && injected->kind == Injected::Kind::Stall)) {
        pipe.halted = true;
        Finish(overlapped, WinResult::Stalled, 0);
    } else if (injected && injected->kind == Injected::Kind::Packet) {
        // An injected packet ends the transfer at once with as many bytes as fit; 100 injected
        // bytes into a 64-byte buffer give 64.
        const std::size_t n = std::min(injected->bytes.size(), job.buffer.size());
        std::copy_n(injected->bytes.begin(), n, job.buffer.begin());
        Finish(overlapped, WinResult::Ok, n);
    } else {
        if (injected && injected->kind == Injected::Kind::Unending)
            job.unending = true;
        else if (injected) // a time-out
            job.timeOutAtMs = pipe.timeoutMs == 0 ? sim::kNever : clock_.NowMs() + pipe.timeoutMs;
        pipe.jobs.push_back(std::move(job));
        changed_.notify_all();
    }
    // Pending even when the transfer finished at once, as its end is always read through the
    // OVERLAPPED.
    return {WinResult::Pending, 0};
}

// One worker per pipe runs its jobs in order, one at a time. The running job is kept in
// pipe.current so Abort and cancelIo can find it.
void WinUsbFake::Serve(Device& device, std::uint8_t pipeId) {
    std::unique_lock lock(mutex_);
    Pipe& pipe = device.pipes[pipeId];
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !pipe.jobs.empty(); });
        if (stopping_)
            return;
        pipe.current = std::move(pipe.jobs.front());
        pipe.jobs.pop_front();
        Carry(device, pipeId, *pipe.current, lock);
        pipe.current.reset();
    }
}

void WinUsbFake::Carry(Device& device, std::uint8_t pipeId, Job& job, std::unique_lock<std::mutex>& lock) {
    Overlapped& overlapped = *job.overlapped;
    // ended covers stopping, device gone and abort. endedAs names the reason, with device gone
    // first; for example, an aborted transfer on an unplugged device ends DeviceGone.
    const auto ended = [&] { return stopping_ || device.gone || overlapped.aborted; };
    const auto endedAs = [&](WinResult otherwise) {
        return device.gone                       ? WinResult::DeviceGone
               : overlapped.aborted || stopping_ ? WinResult::Aborted
                                                 : otherwise;
    };
    if (job.unending) {
        // An unending transfer ignores abort and device gone. Only cancelIo, through cancelled, or
        // stopping ends it, as Aborted.
        clock_.WaitUntil(lock, changed_, sim::kNever, [&] { return stopping_ || overlapped.cancelled; });
        return Finish(overlapped, WinResult::Aborted, 0);
    }
    if (job.timeOutAtMs) {
        // A time-out job waits on the clock until its deadline, unless ended earlier, and never
        // enters the instrument.
        clock_.WaitUntil(lock, changed_, *job.timeOutAtMs, ended);
        return Finish(overlapped, endedAs(WinResult::TimedOut), 0);
    }
    if (ended())
        return Finish(overlapped, endedAs(WinResult::Other), 0);
    Pipe& pipe = device.pipes[pipeId];
    pipe.inInstrument = true;
    // mutex_ is released around the instrument, so other calls, Abort and cancelIo among them, run
    // while the transfer waits there. inInstrument tells them to cancel it inside the instrument.
    lock.unlock();
    // The pipe time-out, set on the instrument, ends the transfer; there is no other limit.
    const TransferResult result = device.instrument->Transfer(pipeId, job.buffer, 0);
    lock.lock();
    pipe.inInstrument = false;
    if (Completed(result))
        return Finish(overlapped, WinResult::Ok, result.length);
    // An incomplete transfer is TimedOut when the instrument reports NotCompleted and Aborted
    // otherwise. A device gone or an abort takes precedence over both.
    Finish(
        overlapped,
        endedAs(result.outcome == TransferOutcome::NotCompleted ? WinResult::TimedOut : WinResult::Aborted),
        0);
}

bool WinUsbFake::Abort(Device& device, std::uint8_t pipeId) {
    Pipe& pipe = device.pipes[pipeId];
    if (pipe.current && pipe.current->unending)
        return false; // the device is going: the pipe cannot be reached
    // Queued jobs end Aborted at once. The running one is only marked and ends when its worker
    // returns from the instrument, so this returns before it has ended.
    for (Job& job : pipe.jobs)
        Finish(*job.overlapped, WinResult::Aborted, 0);
    pipe.jobs.clear();
    if (pipe.current)
        pipe.current->overlapped->aborted = true;
    changed_.notify_all();
    return true;
}

WinUsbCalls WinUsbFake::Calls() {
    WinUsbCalls c;
    c.getClassDevs = [this](const std::u16string&) -> WinHandle {
        std::lock_guard lock(mutex_);
        Counted("getClassDevs");
        return failDeviceList_ ? nullptr : NewHandle(HandleKind::DeviceList, nullptr);
    };
    c.enumDeviceInterfaces = [this](WinHandle, const std::u16string&, unsigned index) {
        std::lock_guard lock(mutex_);
        // Indexes count only present devices, so an unplugged device shifts the later ones down.
        return index < Present().size() ? WinResult::Ok : WinResult::NoMoreItems;
    };
    c.deviceInterfacePath = [this](WinHandle, const std::u16string&,
                                   unsigned index) -> std::optional<std::u16string> {
        std::lock_guard lock(mutex_);
        const auto present = Present();
        return index < present.size() ? std::optional(present[index]->path) : std::nullopt;
    };
    c.destroyDeviceInfoList = [this](WinHandle devices) {
        std::lock_guard lock(mutex_);
        handles_.erase(devices);
    };
    c.createFile = [this](const std::u16string& path) -> WinCall<WinHandle> {
        std::lock_guard lock(mutex_);
        Device* device = DeviceAt(path);
        if (device == nullptr)
            return {WinResult::NotFound, nullptr};
        // One open handle per device: a second createFile while one is open gets AccessDenied, as
        // does a device marked by DenyAccess.
        if (device->denied || device->opened)
            return {WinResult::AccessDenied, nullptr};
        device->opened = true;
        return {WinResult::Ok, NewHandle(HandleKind::File, device)};
    };
    c.closeHandle = [this](WinHandle file) {
        std::lock_guard lock(mutex_);
        if (Device* device = DeviceOf(file, HandleKind::File))
            device->opened = false;
        handles_.erase(file);
    };
    c.initialize = [this](WinHandle file) -> WinCall<WinHandle> {
        sim::SimulatedInstrument* instrument = nullptr;
        WinHandle usb = nullptr;
        {
            std::lock_guard lock(mutex_);
            Device* device = DeviceOf(file, HandleKind::File);
            if (device == nullptr || device->gone)
                return {WinResult::DeviceGone, nullptr};
            instrument = device->instrument;
            usb = NewHandle(HandleKind::Usb, device);
        }
        // The instrument is closed and reopened after mutex_ is released, so each initialize
        // starts it afresh.
        instrument->Close();
        instrument->Open();
        return {WinResult::Ok, usb};
    };
    c.free = [this](WinHandle usb) {
        sim::SimulatedInstrument* instrument = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (Device* device = DeviceOf(usb, HandleKind::Usb))
                instrument = device->instrument;
            // The handle is erased even when its device is gone; the instrument is closed outside
            // mutex_.
            handles_.erase(usb);
        }
        if (instrument != nullptr)
            instrument->Close();
    };
    c.endpointCount = [this](WinHandle usb) -> std::optional<int> {
        std::lock_guard lock(mutex_);
        Device* device = DeviceOf(usb, HandleKind::Usb);
        if (device == nullptr || device->gone)
            return std::nullopt;
        // The pipes made in Plug, three per device.
        return static_cast<int>(device->pipes.size());
    };
    c.queryPipe = [this](WinHandle usb, int index) -> std::optional<WinUsbPipe> {
        std::unique_lock lock(mutex_);
        Device* device = DeviceOf(usb, HandleKind::Usb);
        if (device == nullptr || device->gone)
            return std::nullopt;
        // The pipe index, type and id come from the instrument; the packet size is fixed at
        // sim::kBulkMaxPacket.
        const auto pipes = device->instrument->QueryPipes();
        for (const PipeInfo& pipe : pipes.value_or(std::vector<PipeInfo>{})) {
            if (pipe.index == index)
                return WinUsbPipe{pipe.type, pipe.pipeId, static_cast<std::uint16_t>(sim::kBulkMaxPacket)};
        }
        return std::nullopt;
    };
    c.getDescriptor = [this](WinHandle usb, std::uint8_t type, std::uint8_t index,
                             std::uint16_t languageId) -> std::optional<std::vector<std::uint8_t>> {
        std::lock_guard lock(mutex_);
        Device* device = DeviceOf(usb, HandleKind::Usb);
        if (device == nullptr || device->gone)
            return std::nullopt;
        sim::DescriptorChoices choices;
        // Without a serial the index is 0, so only the language list can be read. The serial
        // string answers only for US English.
        choices.serialIndex = device->serial.empty() ? 0 : kSerialIndex;
        if (type == 1)
            return sim::DeviceDescriptor(choices);
        if (type == 3 && index == 0)
            return sim::LanguageIdsDescriptor();
        if (type == 3 && index == choices.serialIndex && languageId == kUsEnglish)
            return sim::StringDescriptor(device->serial);
        return std::nullopt;
    };
    c.setPipeTimeout = [this](WinHandle usb, std::uint8_t pipeId, unsigned timeoutMs) {
        sim::SimulatedInstrument* instrument = nullptr;
        {
            std::lock_guard lock(mutex_);
            Counted("setPipeTimeout", pipeId);
            Device* device = DeviceOf(usb, HandleKind::Usb);
            if (device == nullptr || device->gone)
                return WinResult::DeviceGone;
            // failPipeTimeouts_ makes every call fail. The time-out recorded on the pipe is kept
            // even if the instrument refuses it.
            if (failPipeTimeouts_ || !device->pipes.contains(pipeId))
                return WinResult::Other;
            device->pipes[pipeId].timeoutMs = timeoutMs;
            instrument = device->instrument;
        }
        return instrument->SetPipeTimeout(pipeId, static_cast<int>(timeoutMs)) ? WinResult::Ok
                                                                               : WinResult::Other;
    };
    c.abortPipe = [this](WinHandle usb, std::uint8_t pipeId) {
        sim::SimulatedInstrument* instrument = nullptr;
        {
            std::lock_guard lock(mutex_);
            Counted("abortPipe", pipeId);
            Device* device = DeviceOf(usb, HandleKind::Usb);
            // Unlike the other pipe calls, a gone device is not refused here, so its queued jobs
            // still end Aborted.
            if (device == nullptr || !device->pipes.contains(pipeId))
                return false;
            if (!Abort(*device, pipeId))
                return false;
            if (device->pipes[pipeId].inInstrument)
                instrument = device->instrument;
        }
        // Cancels the transfer the worker is carrying inside the instrument, outside mutex_.
        if (instrument != nullptr)
            instrument->CancelTransfers();
        return true;
    };
    c.resetPipe = [this](WinHandle usb, std::uint8_t pipeId) {
        std::lock_guard lock(mutex_);
        Counted("resetPipe", pipeId);
        Device* device = DeviceOf(usb, HandleKind::Usb);
        if (device == nullptr || device->gone || !device->pipes.contains(pipeId))
            return false;
        // Clears the halt left by an injected stall; transfers that already ended Stalled stay
        // ended.
        device->pipes[pipeId].halted = false;
        return true;
    };
    c.createOverlapped = [this]() -> WinHandle {
        std::lock_guard lock(mutex_);
        auto overlapped = std::make_unique<Overlapped>();
        WinHandle raw = overlapped.get();
        overlappeds_.emplace(raw, std::move(overlapped));
        return raw;
    };
    c.closeOverlapped = [this](WinHandle handle) {
        std::lock_guard lock(mutex_);
        const auto it = overlappeds_.find(handle);
        if (it == overlappeds_.end())
            return;
        if (it->second->started && !it->second->done) {
            misuses_.push_back("an OVERLAPPED given back while its transfer was under way");
            // The record moves to released_ rather than being freed, since a worker may still
            // finish it; later use is recorded as a misuse by OverlappedAt.
            released_.insert(overlappeds_.extract(it));
            return;
        }
        overlappeds_.erase(it);
    };
    c.readPipe = [this](WinHandle usb, std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                        WinHandle overlapped) {
        std::lock_guard lock(mutex_);
        Counted("readPipe", pipeId);
        // The job's buffer is the caller's span, which the instrument writes into.
        return Start(usb, pipeId, Job{buffer, {}, static_cast<Overlapped*>(overlapped), std::nullopt});
    };
    c.writePipe = [this](WinHandle usb, std::uint8_t pipeId, std::span<const std::uint8_t> buffer,
                         WinHandle overlapped) {
        std::lock_guard lock(mutex_);
        Counted("writePipe", pipeId);
        Job job{{},
                std::vector<std::uint8_t>(buffer.begin(), buffer.end()),
                static_cast<Overlapped*>(overlapped),
                std::nullopt};
        // The span points into job.written. Moving the job moves the vector's storage along with
        // it, so the span stays valid in the queue.
        job.buffer = job.written;
        const WinCall<std::size_t> started = Start(usb, pipeId, std::move(job));
        return started;
    };
    c.createWakeEvent = [this]() -> WinHandle {
        std::lock_guard lock(mutex_);
        auto wake = std::make_unique<bool>(false);
        // A wake event is a bool owned by wakes_, and its address is the handle.
        WinHandle raw = wake.get();
        wakes_.emplace(raw, std::move(wake));
        return raw;
    };
    c.closeWakeEvent = [this](WinHandle wake) {
        std::lock_guard lock(mutex_);
        wakes_.erase(wake);
    };
    c.setWake = [this](WinHandle wake) {
        std::lock_guard lock(mutex_);
        *wakes_.at(wake) = true;
        // Notifies so that a WaitOnClock on this wake returns Woken.
        changed_.notify_all();
    };
    c.resetWake = [this](WinHandle wake) {
        std::lock_guard lock(mutex_);
        *wakes_.at(wake) = false;
    };
    c.waitTransfer = [this](WinHandle handle, WinHandle wake, unsigned timeoutMs) {
        std::unique_lock lock(mutex_);
        Overlapped& overlapped = OverlappedAt(handle);
        // A transfer whose pipe time-out is no longer than the wait ends by that time-out
        // first, as the driver ends it before the waiting thread wakes: the wait lasts
        // until then, however fast the test moves the clock.
        const bool endsFirst =
            !overlapped.done && overlapped.pipeTimeoutMs > 0 && overlapped.pipeTimeoutMs <= timeoutMs;
        // For example, a pipe time-out of 500 and a wait of 1000 give a wait without limit, which
        // ends when the transfer times out. With a time-out of 0 or 2000, the 1000 ms wait is
        // kept.
        return WaitOnClock(lock, endsFirst ? kNoLimit : timeoutMs, &overlapped, *wakes_.at(wake));
    };
    c.waitWake = [this](WinHandle wake, unsigned timeoutMs) {
        std::unique_lock lock(mutex_);
        return WaitOnClock(lock, timeoutMs, nullptr, *wakes_.at(wake));
    };
    // As Windows does it: with wait, the call waits for the OVERLAPPED's event, not for the
    // transfer, and an event set while the transfer is under way returns TRUE with the
    // bytes moved so far (none), the driver still holding the buffer.
    c.overlappedResult = [this](WinHandle, WinHandle handle, bool wait) -> WinCall<std::size_t> {
        std::unique_lock lock(mutex_);
        Overlapped& overlapped = OverlappedAt(handle);
        // Waits on changed_ without the clock, ending only when the OVERLAPPED is signalled or the
        // fake stops.
        if (wait)
            changed_.wait(lock, [&] { return overlapped.signalled || stopping_; });
        // When the transfer is not done, a waiting call gives TRUE with 0 bytes and a non-waiting
        // call gives Incomplete.
        if (!overlapped.done)
            return wait ? WinCall<std::size_t>{WinResult::Ok, 0}
                        : WinCall<std::size_t>{WinResult::Incomplete, 0};
        return {overlapped.result, overlapped.length};
    };
    c.cancelIo = [this](WinHandle, WinHandle handle) {
        sim::SimulatedInstrument* instrument = nullptr;
        {
            std::lock_guard lock(mutex_);
            Counted("cancelIo");
            Overlapped& overlapped = OverlappedAt(handle);
            // false for an OVERLAPPED never started or already ended.
            if (!overlapped.started || overlapped.done)
                return false;
            // cancelled ends an unending job; aborted makes a queued or running job end as
            // Aborted.
            overlapped.cancelled = overlapped.aborted = true;
            for (auto& device : devices_)
                for (auto& [pipeId, pipe] : device->pipes) {
                    // A queued job is removed from whichever pipe holds it and ended at once.
                    const bool queued = std::erase_if(pipe.jobs, [&](const Job& job) {
                                            return job.overlapped == &overlapped;
                                        }) > 0;
                    if (queued)
                        Finish(overlapped, WinResult::Aborted, 0);
                    if (pipe.inInstrument && pipe.current && pipe.current->overlapped == &overlapped)
                        instrument = device->instrument;
                }
            changed_.notify_all();
        }
        // Called outside mutex_, as in abortPipe.
        if (instrument != nullptr)
            instrument->CancelTransfers();
        return true;
    };
    // The tick count is in simulated time.
    c.tickMs = [this] { return static_cast<std::uint64_t>(clock_.NowMs()); };
    c.watchArrivals = [this](const std::u16string&, std::function<void()> onArrival) -> WinHandle {
        std::lock_guard lock(mutex_);
        const int id = nextWatch_++;
        watchers_[id] = std::move(onArrival);
        // The watcher id travels as the handle's value, and stopArrivals decodes it the same way.
        return reinterpret_cast<WinHandle>(static_cast<std::intptr_t>(id));
    };
    c.stopArrivals = [this](WinHandle watch) {
        std::lock_guard lock(mutex_);
        watchers_.erase(static_cast<int>(reinterpret_cast<std::intptr_t>(watch)));
    };
    return c;
}

} // namespace kantrel::test
