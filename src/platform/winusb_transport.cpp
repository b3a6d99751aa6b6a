#include "platform/winusb_transport.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <memory>

#include "core/text_encoding.h"
#include "device/tensolog_interface_guid.h"

namespace kantrel {

namespace {

constexpr std::uint8_t kDeviceDescriptorType = 1;
constexpr std::uint8_t kStringDescriptorType = 3;
constexpr std::size_t kSerialIndexOffset = 16; // iSerialNumber in the device descriptor
constexpr std::uint16_t kUsEnglish = 0x0409;
constexpr unsigned kNoLimit = 0xFFFFFFFFu; // INFINITE
constexpr const char* kNoWinUsb = "WinUSB cannot drive it (is WinUSB its driver?)";

const std::u16string& InterfaceGuid() {
    static const std::u16string guid = Utf8ToUtf16(kTensologInterfaceGuid);
    return guid;
}

// A device's hex field such as "vid_1234" in a device path; nullopt when absent.
std::optional<std::uint16_t> PathField(std::string_view lowerPath, std::string_view key) {
    const auto at = lowerPath.find(key);
    if (at == std::string_view::npos || lowerPath.size() < at + key.size() + 4)
        return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : lowerPath.substr(at + key.size(), 4)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// SetupAPI's present interfaces of the GUID, each by its device path, in SetupAPI's
// order; nullopt when the list cannot be had.
std::optional<std::vector<std::u16string>> DevicePaths(const WinUsbCalls& calls) {
    const WinHandle devices = calls.getClassDevs(InterfaceGuid());
    if (devices == nullptr)
        return std::nullopt;
    std::vector<std::u16string> paths;
    for (unsigned index = 0; calls.enumDeviceInterfaces(devices, InterfaceGuid(), index) == WinResult::Ok;
         ++index) {
        if (auto path = calls.deviceInterfacePath(devices, InterfaceGuid(), index))
            paths.push_back(std::move(*path));
    }
    calls.destroyDeviceInfoList(devices);
    return paths;
}

// SetupAPI's paths, and the device path the user named when SetupAPI does not list it: a
// device path names the device itself. nullopt when SetupAPI fails and none was named.
std::optional<std::vector<std::u16string>> PathsToTry(const WinUsbCalls& calls, std::string_view named) {
    auto paths = DevicePaths(calls);
    if (!IsDevicePath(named))
        return paths;
    std::vector<std::u16string> tried = paths.value_or(std::vector<std::u16string>{});
    const bool listed = std::any_of(tried.begin(), tried.end(), [&](const std::u16string& path) {
        return AsciiLower(Utf16ToUtf8(path)) == AsciiLower(named);
    });
    if (!listed)
        tried.push_back(Utf8ToUtf16(named));
    return tried;
}

FoundInstrument Described(const std::u16string& path) {
    FoundInstrument found;
    found.portPath = Utf16ToUtf8(path);
    found.id = UsbIdOfDevicePath(found.portPath);
    return found;
}

// Why a found instrument cannot be opened, as a listing shows it.
std::string WhyNotOpened(WinResult result) {
    return result == WinResult::AccessDenied ? "in use by another program, or no permission"
                                             : "cannot be opened";
}

std::string InUseHint(const std::string& path, const std::string& why) {
    return fmt::format("The Tensolog {} cannot be opened: {}.\nIf another program is using the instrument, "
                       "close it; otherwise unplug the instrument, plug it in again and start the program "
                       "again.\n",
                       path, why);
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string wide;
    for (const char32_t c : Utf8ToCodePoints(text)) {
        if (c >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    return wide;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        const bool pair =
            c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
        if (pair)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; // a lone surrogate
        AppendUtf8(utf8, c);
    }
    return utf8;
}

bool IsDevicePath(std::string_view text) {
    return text.size() > 4 && (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\"));
}

UsbId UsbIdOfDevicePath(std::string_view devicePath) {
    const std::string lower = AsciiLower(devicePath);
    const auto vendor = PathField(lower, "vid_");
    const auto product = PathField(lower, "pid_");
    return vendor && product ? UsbId{*vendor, *product} : UsbId{};
}

std::string ReadSerialNumber(const WinUsbCalls& calls, WinHandle usb) {
    const auto device = calls.getDescriptor(usb, kDeviceDescriptorType, 0, 0);
    if (!device || device->size() <= kSerialIndexOffset || (*device)[kSerialIndexOffset] == 0)
        return {};
    const auto string =
        calls.getDescriptor(usb, kStringDescriptorType, (*device)[kSerialIndexOffset], kUsEnglish);
    if (!string || string->size() < 2 || (*string)[1] != kStringDescriptorType)
        return {};
    const std::size_t length = std::min<std::size_t>((*string)[0], string->size());
    std::u16string text;
    for (std::size_t i = 2; i + 1 < length; i += 2)
        text += static_cast<char16_t>((*string)[i] | (*string)[i + 1] << 8);
    return Utf16ToUtf8(text);
}

WinUsbTransport::WinUsbTransport(WinUsbCalls calls)
    : calls_(std::move(calls)), wake_(calls_.createWakeEvent()) {}

WinUsbTransport::~WinUsbTransport() {
    StopWatchingArrivals();
    Close();
    if (wake_ != nullptr)
        calls_.closeWakeEvent(wake_);
}

OpenResult WinUsbTransport::Open() {
    Close();
    const auto paths = PathsToTry(calls_, selector_ ? std::string_view(selector_->text) : std::string_view());
    if (!paths)
        return {OpenResult::Status::DeviceListFailed, {}};
    std::optional<Refusal> first;
    for (const std::u16string& path : *paths) {
        // A serial number can only be read from an opened device; any other selector
        // is matched by the path alone.
        if (selector_ && selector_->kind != DeviceSelector::Kind::Serial &&
            !Matches(*selector_, Described(path)))
            continue;
        auto refusal = OpenPath(path);
        if (!refusal)
            return {OpenResult::Status::Opened, {}};
        if (!first && refusal->status != OpenResult::Status::NotFound)
            first = std::move(refusal);
    }
    return first ? OpenResult{first->status, first->hint} : OpenResult{OpenResult::Status::NotFound, {}};
}

// Opens the instrument at path when it is the one wanted; else why not (NotFound when it
// is not the one the selector names).
std::optional<WinUsbTransport::Refusal> WinUsbTransport::OpenPath(const std::u16string& path) {
    const std::string shown = Utf16ToUtf8(path);
    const WinCall<WinHandle> file = calls_.createFile(path);
    if (file.result != WinResult::Ok || file.value == nullptr) {
        if (file.result == WinResult::NotFound || file.result == WinResult::DeviceGone)
            return Refusal{};
        return Refusal{OpenResult::Status::InUse, InUseHint(shown, WhyNotOpened(file.result))};
    }
    const WinCall<WinHandle> usb = calls_.initialize(file.value);
    if (usb.result != WinResult::Ok || usb.value == nullptr) {
        calls_.closeHandle(file.value);
        return Refusal{OpenResult::Status::InUse, InUseHint(shown, kNoWinUsb)};
    }
    if (selector_ && selector_->kind == DeviceSelector::Kind::Serial) {
        FoundInstrument found = Described(path);
        found.serial = ReadSerialNumber(calls_, usb.value);
        if (!Matches(*selector_, found)) {
            calls_.free(usb.value);
            calls_.closeHandle(file.value);
            return Refusal{};
        }
    }
    file_ = file.value;
    usb_ = usb.value;
    if (!ReadPipes()) {
        ReleaseDevice();
        return Refusal{OpenResult::Status::InUse, InUseHint(shown, "its pipes cannot be read")};
    }
    std::lock_guard lock(mutex_);
    closing_ = false;
    calls_.resetWake(wake_);
    return std::nullopt;
}

bool WinUsbTransport::ReadPipes() {
    const auto count = calls_.endpointCount(usb_);
    if (!count)
        return false;
    std::vector<PipeInfo> list;
    std::map<std::uint8_t, Pipe> pipes;
    for (int index = 0; index < *count; ++index) {
        const auto pipe = calls_.queryPipe(usb_, index);
        if (!pipe)
            return false;
        list.push_back({pipe->type, pipe->pipeId, index});
        pipes[pipe->pipeId].maxPacketSize = pipe->maxPacketSize;
    }
    std::lock_guard lock(mutex_);
    pipeList_ = std::move(list);
    pipes_ = std::move(pipes);
    pipeTimeouts_.clear();
    return true;
}

std::optional<std::vector<PipeInfo>> WinUsbTransport::QueryPipes() {
    std::lock_guard lock(mutex_);
    if (usb_ == nullptr)
        return std::nullopt;
    return pipeList_;
}

WinUsbTransport::Pipe* WinUsbTransport::PipeOf(std::uint8_t pipeId) {
    const auto it = pipes_.find(pipeId);
    return it == pipes_.end() ? nullptr : &it->second;
}

bool WinUsbTransport::CreateCompletionWait(std::uint8_t pipeId) {
    std::lock_guard lock(mutex_);
    Pipe* pipe = PipeOf(pipeId);
    if (pipe == nullptr)
        return false;
    if (pipe->overlapped == nullptr)
        pipe->overlapped = calls_.createOverlapped();
    return pipe->overlapped != nullptr;
}

// A device unplugged a moment ago refuses the policy too; that is no fault of the time-out:
// it is kept, and the transfer that follows ends as the device gone, which is how the link
// learns that the instrument was lost.
bool WinUsbTransport::SetPipeTimeout(std::uint8_t pipeId, int timeoutMs) {
    std::lock_guard lock(mutex_);
    if (usb_ == nullptr || PipeOf(pipeId) == nullptr)
        return false;
    const WinResult set = calls_.setPipeTimeout(usb_, pipeId, static_cast<unsigned>(std::max(timeoutMs, 0)));
    if (set != WinResult::Ok && set != WinResult::DeviceGone)
        return false;
    pipeTimeouts_[pipeId] = timeoutMs;
    return true;
}

int WinUsbTransport::TimeoutFor(std::uint8_t pipeId, int waitMs) {
    std::lock_guard lock(mutex_);
    const auto it = pipeTimeouts_.find(pipeId);
    const int timeout = it != pipeTimeouts_.end() && it->second > 0 ? it->second : 0;
    if (timeout > 0 && waitMs > 0)
        return std::min(timeout, waitMs);
    return std::max(timeout, std::max(waitMs, 0));
}

TransferResult WinUsbTransport::Transfer(std::uint8_t pipeId, std::span<std::uint8_t> buffer, int waitMs) {
    const bool in = IsInPipe(pipeId);
    if (in) {
        if (const auto kept = TakeSurplus(pipeId, buffer))
            return {TransferOutcome::CompletedAtOnce, *kept};
    }
    const std::uint64_t deadline = calls_.tickMs() + static_cast<std::uint64_t>(TimeoutFor(pipeId, waitMs));
    // An IN transfer asks for whole packets, so that no byte of a long packet is lost.
    std::vector<std::uint8_t> packets;
    WinHandle file = nullptr;
    WinHandle usb = nullptr;
    WinHandle overlapped = nullptr;
    WinCall<std::size_t> started;
    {
        std::lock_guard lock(mutex_);
        Pipe* pipe = PipeOf(pipeId);
        if (closing_ || usb_ == nullptr || pipe == nullptr || wake_ == nullptr)
            return {TransferOutcome::Failed, 0};
        if (pipe->overlapped == nullptr && (pipe->overlapped = calls_.createOverlapped()) == nullptr)
            return {TransferOutcome::Failed, 0};
        ++transfersUnderWay_; // the device and the OVERLAPPED stay until TransferEnded
        file = file_;
        usb = usb_;
        overlapped = pipe->overlapped;
        if (in) {
            const std::size_t size = pipe->maxPacketSize;
            packets.resize(size == 0 ? buffer.size() : (buffer.size() + size - 1) / size * size);
            started = calls_.readPipe(usb, pipeId, packets, overlapped);
        } else {
            started = calls_.writePipe(usb, pipeId, buffer, overlapped);
        }
        pipe->inFlight = started.result == WinResult::Pending;
    }
    const std::unique_ptr<WinUsbTransport, void (*)(WinUsbTransport*)> ended(
        this, [](WinUsbTransport* transport) { transport->TransferEnded(); });
    const auto completed = [&](TransferOutcome outcome, std::size_t moved) -> TransferResult {
        if (!in)
            return {outcome, std::min(moved, buffer.size())};
        return {outcome,
                KeepSurplus(pipeId, std::span(packets).first(std::min(moved, packets.size())), buffer)};
    };
    if (started.result == WinResult::Ok)
        return completed(TransferOutcome::CompletedAtOnce, started.value);
    if (started.result != WinResult::Pending)
        return {TransferOutcome::Failed, 0, started.result == WinResult::DeviceGone};

    const WinCall<std::size_t> end = AwaitEnd(file, usb, pipeId, overlapped, waitMs);
    {
        std::lock_guard lock(mutex_);
        if (Pipe* pipe = PipeOf(pipeId))
            pipe->inFlight = false;
    }
    if (end.result == WinResult::Ok)
        return completed(TransferOutcome::CompletedAfterWait, end.value);
    if (end.result == WinResult::Stalled)
        calls_.resetPipe(usb, pipeId); // so that the pipe can work again
    return {HoldUntil(deadline) ? TransferOutcome::NotCompleted : TransferOutcome::Failed, 0,
            end.result == WinResult::DeviceGone};
}

WinCall<std::size_t> WinUsbTransport::AwaitEnd(WinHandle file, WinHandle usb, std::uint8_t pipeId,
                                               WinHandle overlapped, int waitMs) {
    calls_.waitTransfer(overlapped, wake_, waitMs > 0 ? static_cast<unsigned>(waitMs) : kNoLimit);
    WinCall<std::size_t> end = calls_.overlappedResult(usb, overlapped, false);
    if (end.result == WinResult::Incomplete) {
        // The wait ran out, or the link is closing, before the transfer ended. The driver
        // owns the buffer and the OVERLAPPED until the transfer has ended ("must not free or
        // reuse the OVERLAPPED ... until they have completed", CancelIoEx), so the transfer
        // is aborted and waited for. A pipe of a device being removed refuses the abort:
        // CancelIoEx then asks the system to end it. With bWait, WinUsb_GetOverlappedResult
        // waits for the OVERLAPPED's event, which only the transfer's end sets here
        // ("determines whether the pending operation has been completed by waiting for the
        // event object", GetOverlappedResult).
        if (!calls_.abortPipe(usb, pipeId))
            calls_.cancelIo(file, overlapped);
        end = calls_.overlappedResult(usb, overlapped, true);
    }
    return end;
}

// The wake event stays set from CancelTransfers to the next open, so a wake cannot be lost
// between the check of closing_ and the wait.
bool WinUsbTransport::HoldUntil(std::uint64_t deadline) {
    {
        std::lock_guard lock(mutex_);
        if (closing_)
            return false;
    }
    const std::uint64_t now = calls_.tickMs();
    if (now < deadline)
        calls_.waitWake(wake_, static_cast<unsigned>(std::min<std::uint64_t>(deadline - now, kNoLimit - 1)));
    std::lock_guard lock(mutex_);
    return !closing_;
}

void WinUsbTransport::TransferEnded() {
    std::lock_guard lock(mutex_);
    if (--transfersUnderWay_ == 0)
        transfersEnded_.notify_all();
}

std::optional<std::size_t> WinUsbTransport::TakeSurplus(std::uint8_t pipeId, std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    Pipe* pipe = PipeOf(pipeId);
    if (pipe == nullptr || pipe->surplus.empty())
        return std::nullopt;
    std::vector<std::uint8_t>& kept = pipe->surplus;
    const std::size_t n = std::min(kept.size(), buffer.size());
    std::copy_n(kept.begin(), n, buffer.begin());
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::size_t WinUsbTransport::KeepSurplus(std::uint8_t pipeId, std::span<const std::uint8_t> received,
                                         std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(received.size(), buffer.size());
    std::copy_n(received.begin(), n, buffer.begin());
    std::lock_guard lock(mutex_);
    if (Pipe* pipe = PipeOf(pipeId))
        pipe->surplus.assign(received.begin() + static_cast<std::ptrdiff_t>(n), received.end());
    return n;
}

void WinUsbTransport::CancelTransfers() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& [pipeId, pipe] : pipes_) {
        if (pipe.inFlight && usb_ != nullptr)
            calls_.abortPipe(usb_, pipeId);
    }
    if (wake_ != nullptr)
        calls_.setWake(wake_); // ends every wait, also one that holds an early end
}

void WinUsbTransport::Close() {
    CancelTransfers();
    ReleaseDevice();
}

void WinUsbTransport::ReleaseDevice() {
    std::unique_lock lock(mutex_);
    // A transfer on another thread still uses the device and its OVERLAPPED; it ends soon,
    // since the link is closing (or was never opened).
    transfersEnded_.wait(lock, [this] { return transfersUnderWay_ == 0; });
    for (auto& [pipeId, pipe] : pipes_) {
        if (pipe.overlapped != nullptr)
            calls_.closeOverlapped(pipe.overlapped);
    }
    pipes_.clear();
    pipeList_.clear();
    if (usb_ != nullptr)
        calls_.free(usb_);
    if (file_ != nullptr)
        calls_.closeHandle(file_);
    usb_ = file_ = nullptr;
}

bool WinUsbTransport::WatchArrivals(std::function<void()> onArrival) {
    StopWatchingArrivals();
    if (!onArrival || !calls_.watchArrivals)
        return false;
    arrivals_ = calls_.watchArrivals(InterfaceGuid(), std::move(onArrival));
    return arrivals_ != nullptr;
}

void WinUsbTransport::StopWatchingArrivals() {
    if (arrivals_ != nullptr)
        calls_.stopArrivals(arrivals_);
    arrivals_ = nullptr;
}

std::optional<std::vector<FoundInstrument>> ListWinUsbInstruments(const WinUsbCalls& calls,
                                                                  std::string_view named) {
    const auto paths = PathsToTry(calls, named);
    if (!paths)
        return std::nullopt;
    std::vector<FoundInstrument> found;
    for (const std::u16string& path : *paths) {
        FoundInstrument instrument = Described(path);
        const WinCall<WinHandle> file = calls.createFile(path);
        if (file.result != WinResult::Ok || file.value == nullptr) {
            if (file.result == WinResult::NotFound || file.result == WinResult::DeviceGone)
                continue; // unplugged since the list was made
            instrument.reason = WhyNotOpened(file.result);
            found.push_back(std::move(instrument));
            continue;
        }
        const WinCall<WinHandle> usb = calls.initialize(file.value);
        if (usb.result == WinResult::Ok && usb.value != nullptr) {
            instrument.serial = ReadSerialNumber(calls, usb.value);
            instrument.openable = true;
            calls.free(usb.value);
        } else {
            instrument.reason = kNoWinUsb;
        }
        calls.closeHandle(file.value);
        found.push_back(std::move(instrument));
    }
    // SetupAPI lists in no promised order; a listing should not change between runs.
    std::sort(found.begin(), found.end(),
              [](const FoundInstrument& a, const FoundInstrument& b) { return a.portPath < b.portPath; });
    return found;
}

} // namespace kantrel
