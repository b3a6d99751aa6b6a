/*
 * Finds, opens and drives the instrument over libusb. Open walks libusb's device list and accepts
 * a device whose vendor and product id is listed, or whose Microsoft OS descriptors name the
 * instrument's interface GUID, and which also matches the selector. It claims interface 0 and
 * records the endpoints' packet sizes. Transfer then runs asynchronous bulk transfers, waiting on
 * libusb's events until a callback marks completion and keeping bytes past the caller's buffer for
 * the next read. Close and CancelTransfers set closing_ under mutex_ to refuse new transfers,
 * cancel those in flight and wake waiters. WatchArrivals runs a hot-plug callback on an event
 * thread, and ListUsbInstruments lists candidates on a context of its own without claiming any.
 */
#include "platform/libusb_transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <libusb.h>

#include "platform/ms_os_descriptors.h"

namespace kantrel {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;
// Caps every descriptor and vendor read, so a length the device reports cannot size a larger
// buffer; 4096 also fits the 16-bit length of a control transfer.
constexpr std::size_t kMaxDescriptorBytes = 4096;

std::vector<std::uint8_t> ReadBos(libusb_device_handle* handle) {
    // The 5-byte header is read first for the BOS total length in bytes 2 and 3, low byte first;
    // header bytes 0x2A, 0x00 give 42. The whole BOS is then read with that length.
    std::array<std::uint8_t, 5> header{};
    if (libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, header.data(), header.size()) < 5)
        return {};
    const std::size_t total = std::min<std::size_t>(header[2] | header[3] << 8, kMaxDescriptorBytes);
    std::vector<std::uint8_t> bos(total);
    const int got = libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, bos.data(), static_cast<int>(bos.size()));
    // Keeps only the bytes received; a libusb error gives an empty result.
    bos.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bos;
}

// A vendor request that reads up to `length` bytes; empty when it fails.
std::vector<std::uint8_t> VendorRead(libusb_device_handle* handle, std::uint8_t requestType,
                                     std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                     std::size_t length) {
    std::vector<std::uint8_t> bytes(std::min(length, kMaxDescriptorBytes));
    const int got = libusb_control_transfer(handle, requestType, request, value, index, bytes.data(),
                                            static_cast<std::uint16_t>(bytes.size()), kControlTimeoutMs);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// Only the low two bits of bmAttributes give the type; the default case is the one remaining
// value, interrupt.
PipeType TypeOf(std::uint8_t attributes) {
    switch (attributes & LIBUSB_TRANSFER_TYPE_MASK) {
    case LIBUSB_ENDPOINT_TRANSFER_TYPE_CONTROL:
        return PipeType::Control;
    case LIBUSB_ENDPOINT_TRANSFER_TYPE_ISOCHRONOUS:
        return PipeType::Isochronous;
    case LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK:
        return PipeType::Bulk;
    default:
        return PipeType::Interrupt;
    }
}

// noPermission is set only for an access error, which is what later chooses the permission hint.
UnopenedDevice Unopened(libusb_device* device, UsbId id, int error) {
    return {libusb_get_bus_number(device), libusb_get_device_address(device), id,
            error == LIBUSB_ERROR_ACCESS, libusb_strerror(error)};
}

// Whether the configuration descriptor, which needs no opened device, shows the
// instrument's interface layout.
bool LooksLikeInstrument(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    // Falls back to configuration 0 when the active configuration cannot be read, for example on a
    // device that is not configured yet.
    if (libusb_get_active_config_descriptor(device, &config) < 0 &&
        libusb_get_config_descriptor(device, 0, &config) < 0)
        return false;
    const auto pipes = InterfaceZeroPipes(*config);
    libusb_free_config_descriptor(config);
    // The descriptor is freed before the layout is tested, because the pipes were already taken
    // out of it.
    return pipes && HasInstrumentLayout(*pipes);
}

struct Endpoint {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    std::size_t maxPacketSize = 0;
};

// The endpoints of interface 0 (alternate setting 0) in index order; nullopt when the
// configuration cannot be read or has no interface 0.
std::optional<std::vector<Endpoint>> Interface0Endpoints(libusb_device_handle* handle) {
    // Needs an opened handle and uses only the active configuration; the loop stops at the first
    // interface whose first alternate setting is number 0.
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) < 0)
        return std::nullopt;
    std::optional<std::vector<Endpoint>> endpoints;
    for (int i = 0; i < config->bNumInterfaces && !endpoints; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != 0)
            continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        endpoints.emplace();
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& d = setting.endpoint[e];
            // Bits 11 and 12 count extra transactions per microframe, not bytes.
            endpoints->push_back({d.bEndpointAddress, d.bmAttributes, d.wMaxPacketSize & 0x7FFu});
        }
    }
    libusb_free_config_descriptor(config);
    return endpoints;
}

// Whether the device's Microsoft OS descriptors name the instrument's interface GUID.
bool NamesInterfaceGuid(libusb_device_handle* handle, std::uint16_t bcdUsb) {
    // MS OS 2.0 descriptors live in the BOS, which exists from USB 2.01 on.
    if (bcdUsb >= 0x0201) {
        // The descriptor set found in the BOS gives the vendor code and total length for the
        // vendor request that fetches it.
        if (const auto set = FindMsOs20DescriptorSet(ReadBos(handle))) {
            const auto bytes =
                VendorRead(handle, 0xC0, set->vendorCode, 0, kMsOs20DescriptorIndex, set->totalLength);
            // When the MS OS 2.0 set is missing or names another GUID, the MS OS 1.0 descriptors
            // are tried next.
            if (NamesGuid(MsOs20InterfaceGuids(bytes), kTensologInterfaceGuid))
                return true;
        }
    }
    std::array<std::uint8_t, 255> string{};
    // A negative count means the device has no MS OS 1.0 string, so the GUID is not named.
    const int got = libusb_get_string_descriptor(handle, kMsOs10StringIndex, 0, string.data(), string.size());
    if (got < 0)
        return false;
    // Only the bytes actually received are parsed.
    const auto vendorCode = MsOs10VendorCode(std::span(string).first(static_cast<std::size_t>(got)));
    if (!vendorCode)
        return false;
    const auto properties =
        VendorRead(handle, 0xC1, *vendorCode, 0, kMsOs10ExtendedPropertiesIndex, kMaxDescriptorBytes);
    return NamesGuid(MsOs10InterfaceGuids(properties), kTensologInterfaceGuid);
}

// The USB serial string; empty when the device has none or it cannot be read.
std::string SerialString(libusb_device_handle* handle, std::uint8_t index) {
    // String index 0 means the device declares no serial number.
    if (index == 0)
        return {};
    std::array<unsigned char, 256> text{};
    const int got =
        libusb_get_string_descriptor_ascii(handle, index, text.data(), static_cast<int>(text.size()));
    // libusb returns the number of bytes written, and only those become the string.
    return got > 0 ? std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(got))
                   : std::string();
}

std::string PortPathOf(libusb_device* device) {
    std::array<std::uint8_t, 8> ports{};
    // Up to 8 port numbers are read; on an error the path is built from the bus number alone.
    const int n = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    return FormatPortPath(libusb_get_bus_number(device),
                          std::span(ports).first(n < 0 ? 0 : static_cast<std::size_t>(n)));
}

// "1-2.10" as {1, 2, 10}, so that port 10 sorts after port 2.
std::vector<int> PortNumbers(const std::string& portPath) {
    // Each run of digits becomes one number and any other character separates runs. "3-1" gives
    // {3, 1}, which sorts before "3-1.4" giving {3, 1, 4}, and an empty path gives an empty list
    // that sorts first.
    std::vector<int> numbers;
    int value = 0;
    bool inNumber = false;
    for (const char c : portPath) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            inNumber = true;
        } else if (inNumber) {
            numbers.push_back(value);
            value = 0;
            inNumber = false;
        }
    }
    if (inNumber)
        numbers.push_back(value);
    return numbers;
}

// Fills in only what the descriptor and the device list give; serial, reason and openable are left
// to the caller.
FoundInstrument Described(libusb_device* device, const libusb_device_descriptor& descriptor) {
    FoundInstrument found;
    found.bus = libusb_get_bus_number(device);
    found.address = libusb_get_device_address(device);
    found.portPath = PortPathOf(device);
    found.id = {descriptor.idVendor, descriptor.idProduct};
    return found;
}

// A hint is attached only when permission was refused.
OpenResult InUse(const UnopenedDevice& device) {
    OpenResult result{OpenResult::Status::InUse, {}};
    if (device.noPermission)
        result.hint = UnopenedDevicesHint(std::span(&device, 1), UdevRuleProgram());
    return result;
}

// Runs on the thread that handles libusb's events; the user data is the address of onArrival_, set
// in WatchArrivals.
int LIBUSB_CALL TellArrival(libusb_context*, libusb_device*, libusb_hotplug_event, void* onArrival) {
    (*static_cast<std::function<void()>*>(onArrival))();
    return 0; // stay registered
}

// How long the event thread handles events before it looks whether it should stop; a
// stop also interrupts it.
constexpr long kEventSliceUs = 250'000;

void LIBUSB_CALL MarkCompleted(libusb_transfer* transfer) {
    // Stores into the int whose address Transfer passed as user data; both AwaitCompletion's loop
    // and libusb_handle_events_completed watch that int.
    std::atomic_ref<int>(*static_cast<int*>(transfer->user_data)).store(1, std::memory_order_release);
}

} // namespace

std::optional<std::vector<PipeInfo>> InterfaceZeroPipes(const libusb_config_descriptor& config) {
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != 0)
            continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        std::vector<PipeInfo> pipes;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            pipes.push_back({TypeOf(endpoint.bmAttributes), endpoint.bEndpointAddress, e});
        }
        return pipes;
    }
    return std::nullopt;
}

// The listed ids come from the environment variable when it is set, and none are listed otherwise.
LibusbTransport::LibusbTransport() : opener_(libusb_open) {
    if (const char* ids = std::getenv(kUsbIdsVariable))
        listedIds_ = ParseUsbIds(ids);
}

// A null opener falls back to libusb_open, so only a caller that wants another way to open devices
// passes one.
LibusbTransport::LibusbTransport(std::vector<UsbId> listedIds, UsbDeviceOpener opener)
    : listedIds_(std::move(listedIds)), opener_(opener != nullptr ? opener : libusb_open) {}

// The event thread is stopped before the device is closed and the context exited, because the
// thread runs on context_.
LibusbTransport::~LibusbTransport() {
    StopWatchingArrivals();
    Close();
    if (context_ != nullptr)
        libusb_exit(context_);
}

// One context for the transport's life: libusb keeps its list of devices up to date
// from the system's hot-plug events while a context exists.
bool LibusbTransport::HaveContext() {
    // A failed init leaves context_ null, so a later call tries again.
    if (context_ == nullptr && libusb_init(&context_) < 0)
        context_ = nullptr;
    return context_ != nullptr;
}

OpenResult LibusbTransport::Open() {
    // Any device already open is closed first, so a successful Open always replaces it.
    Close();
    if (!HaveContext())
        return {OpenResult::Status::DeviceListFailed, {}};
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0)
        return {OpenResult::Status::DeviceListFailed, {}};

    OpenResult result{OpenResult::Status::NotFound, {}};
    std::vector<UnopenedDevice> unopened;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) < 0)
            continue;
        const UsbId id{descriptor.idVendor, descriptor.idProduct};
        const bool listed = std::find(listedIds_.begin(), listedIds_.end(), id) != listedIds_.end();

        libusb_device_handle* handle = nullptr;
        const int opened = opener_(list[i], &handle);
        // A device that cannot be opened and fails the selector on bus, port and id is skipped. A
        // serial selector cannot be checked without a handle, so in that case a device that could
        // not be opened stays a candidate.
        if (opened < 0 && selector_ && selector_->kind != DeviceSelector::Kind::Serial &&
            !Selected(list[i], nullptr))
            continue;
        if (opened < 0) {
            // A listed id that cannot be opened ends the search at once as InUse. An unlisted one
            // is only kept for the hint, and only if its configuration looks like the instrument.
            if (listed) {
                result = InUse(Unopened(list[i], id, opened));
                break;
            }
            if (LooksLikeInstrument(list[i]))
                unopened.push_back(Unopened(list[i], id, opened));
            continue;
        }
        // An unlisted device must name the interface GUID, and every device must match the
        // selector; otherwise its handle is closed and the search goes on.
        if ((!listed && !NamesInterfaceGuid(handle, descriptor.bcdUSB)) || !Selected(list[i], handle)) {
            libusb_close(handle);
            continue;
        }
        // Asks libusb to detach any kernel driver from interface 0 while it is claimed.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int claimed = libusb_claim_interface(handle, 0);
        // A failed claim ends the search as InUse; later devices are not tried.
        if (claimed < 0) {
            libusb_close(handle);
            result = InUse(Unopened(list[i], id, claimed));
            break;
        }
        // The new device's state is set under the lock, because Transfer reads it under the same
        // lock. Resetting closing_ lets transfers run again after an earlier Close.
        std::lock_guard lock(mutex_);
        handle_ = handle;
        closing_ = false;
        pipeTimeouts_.clear();
        surplus_.clear();
        maxPacketSizes_.clear();
        // Endpoints that cannot be read leave the map empty, and WholePackets then uses the
        // caller's length unchanged.
        for (const Endpoint& endpoint : Interface0Endpoints(handle).value_or(std::vector<Endpoint>{}))
            maxPacketSizes_[endpoint.address] = endpoint.maxPacketSize;
        result = {OpenResult::Status::Opened, {}};
        break;
    }
    libusb_free_device_list(list, 1);
    // The hint lists the devices that looked like the instrument but could not be opened; it is
    // given only when nothing was opened.
    if (result.status == OpenResult::Status::NotFound)
        result.hint = UnopenedDevicesHint(unopened, UdevRuleProgram());
    return result;
}

// Without a selector every device is accepted. The serial is read only for a serial selector and
// an open handle; otherwise it stays empty in the description that is matched.
bool LibusbTransport::Selected(libusb_device* device, libusb_device_handle* handle) const {
    if (!selector_)
        return true;
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    FoundInstrument found = Described(device, descriptor);
    if (handle != nullptr && selector_->kind == DeviceSelector::Kind::Serial)
        found.serial = SerialString(handle, descriptor.iSerialNumber);
    return Matches(*selector_, found);
}

// Reads the active configuration of the open device; none when no device is open or the descriptor
// cannot be read.
std::optional<std::vector<PipeInfo>> LibusbTransport::QueryPipes() {
    if (handle_ == nullptr)
        return std::nullopt;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) < 0)
        return std::nullopt;
    const auto pipes = InterfaceZeroPipes(*config);
    libusb_free_config_descriptor(config);
    return pipes;
}

// Always succeeds; the stored value is used by TimeoutFor on the next transfer of that pipe.
bool LibusbTransport::SetPipeTimeout(std::uint8_t pipeId, int timeoutMs) {
    std::lock_guard lock(mutex_);
    pipeTimeouts_[pipeId] = timeoutMs;
    return true;
}

// A stored timeout above 0 is used, or else waitMs, and a positive waitMs caps it. Stored 500 with
// waitMs 100 gives 100; nothing stored with waitMs 0 gives 0, which becomes 1.
int LibusbTransport::TimeoutFor(std::uint8_t pipeId, int waitMs) {
    std::lock_guard lock(mutex_);
    const auto it = pipeTimeouts_.find(pipeId);
    int timeout = it != pipeTimeouts_.end() && it->second > 0 ? it->second : waitMs;
    if (waitMs > 0)
        timeout = std::min(timeout, waitMs);
    return std::max(timeout, 1); // libusb reads 0 as "no time-out"
}

TransferResult LibusbTransport::Transfer(std::uint8_t pipeId, std::span<std::uint8_t> buffer, int waitMs) {
    const bool in = IsInPipe(pipeId);
    if (in) {
        // Bytes kept from an earlier IN transfer are handed out without touching the device.
        if (const auto kept = TakeSurplus(pipeId, buffer))
            return {TransferOutcome::CompletedAtOnce, *kept};
    }
    // An IN transfer asks for whole packets: a packet that did not fit would end it with
    // an overflow and its bytes would be lost.
    std::vector<std::uint8_t> packets(in ? WholePackets(pipeId, buffer.size()) : 0);
    const std::span<std::uint8_t> target = in ? std::span(packets) : buffer;

    const int timeoutMs = TimeoutFor(pipeId, waitMs);
    // The deadline matters only after a failure, when HoldUntil waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr)
        return {TransferOutcome::Failed, 0};
    // The flag lives on this stack and must outlive the transfer; AwaitCompletion returns only
    // after the callback has set it.
    int completed = 0;
    libusb_fill_bulk_transfer(transfer, handle_, pipeId, target.data(), static_cast<int>(target.size()),
                              MarkCompleted, &completed, static_cast<unsigned>(timeoutMs));
    {
        std::lock_guard lock(mutex_);
        // This check and the submit happen under the lock that CancelTransfers holds, so a
        // transfer is either refused here or already in inFlight_ when the cancel loop runs.
        if (closing_ || handle_ == nullptr) {
            libusb_free_transfer(transfer);
            return {TransferOutcome::Failed, 0};
        }
        if (const int submitted = libusb_submit_transfer(transfer); submitted < 0) {
            libusb_free_transfer(transfer);
            // The third field reports that the device is gone.
            return {TransferOutcome::Failed, 0, submitted == LIBUSB_ERROR_NO_DEVICE};
        }
        inFlight_.insert(transfer);
    }
    AwaitCompletion(transfer, completed);
    {
        std::lock_guard lock(mutex_);
        inFlight_.erase(transfer);
    }
    const libusb_transfer_status status = transfer->status;
    const auto moved = static_cast<std::size_t>(std::max(transfer->actual_length, 0));
    libusb_free_transfer(transfer);
    if (status == LIBUSB_TRANSFER_COMPLETED) {
        if (!in)
            return {TransferOutcome::CompletedAfterWait, moved};
        // Copies what fits into the caller's buffer and keeps the rest of the packets for the next
        // read of this pipe.
        return {TransferOutcome::CompletedAfterWait,
                KeepSurplus(pipeId, std::span(packets).first(moved), buffer)};
    }
    // A stalled endpoint is cleared before the failure is reported.
    if (status == LIBUSB_TRANSFER_STALL)
        libusb_clear_halt(handle_, pipeId); // so that the pipe can work again
    // On a failure other than a stall clear, the call waits out the rest of the timeout. It gives
    // NotCompleted if the deadline passes with no close, and Failed as soon as a close begins.
    return {HoldUntil(deadline) ? TransferOutcome::NotCompleted : TransferOutcome::Failed, 0,
            status == LIBUSB_TRANSFER_NO_DEVICE};
}

// Rounds up to whole packets; packet 64 and length 100 give 128. An unknown packet size keeps the
// length as it is.
std::size_t LibusbTransport::WholePackets(std::uint8_t pipeId, std::size_t length) {
    std::lock_guard lock(mutex_);
    const auto it = maxPacketSizes_.find(pipeId);
    const std::size_t packet = it != maxPacketSizes_.end() ? it->second : 0;
    return packet == 0 ? length : (length + packet - 1) / packet * packet;
}

// Hands out the oldest kept bytes first and removes them; a buffer smaller than the surplus leaves
// the rest for the next call.
std::optional<std::size_t> LibusbTransport::TakeSurplus(std::uint8_t pipeId, std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t>& kept = surplus_[pipeId];
    if (kept.empty())
        return std::nullopt;
    const std::size_t n = std::min(kept.size(), buffer.size());
    std::copy_n(kept.begin(), n, buffer.begin());
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

// assign replaces the pipe's surplus, which TakeSurplus found empty before this transfer was
// started.
std::size_t LibusbTransport::KeepSurplus(std::uint8_t pipeId, std::span<const std::uint8_t> received,
                                         std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(received.size(), buffer.size());
    std::copy_n(received.begin(), n, buffer.begin());
    std::lock_guard lock(mutex_);
    surplus_[pipeId].assign(received.begin() + static_cast<std::ptrdiff_t>(n), received.end());
    return n;
}

// On an event error other than an interruption, the transfer is cancelled once and the loop keeps
// waiting. The callback still has to run and set the flag before the transfer can be freed.
void LibusbTransport::AwaitCompletion(libusb_transfer* transfer, int& completed) {
    bool cancelled = false;
    // Any thread may be the one that handles libusb's events and runs the callback;
    // libusb reads the flag under its own lock, this thread through an atomic reference.
    while (std::atomic_ref<int>(completed).load(std::memory_order_acquire) == 0) {
        const int rc = libusb_handle_events_completed(context_, &completed);
        if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
            libusb_cancel_transfer(transfer);
            cancelled = true;
        }
    }
}

// Returns true when the deadline passed without a close, and false as soon as closing_ is set.
bool LibusbTransport::HoldUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    closingChanged_.wait_until(lock, deadline, [this] { return closing_; });
    return !closing_;
}

// Besides cancelling the transfers in flight, this makes Transfer refuse new ones and wakes every
// HoldUntil. The cancelled transfers' callbacks still run, so each AwaitCompletion returns.
void LibusbTransport::CancelTransfers() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (libusb_transfer* transfer : inFlight_)
        libusb_cancel_transfer(transfer);
    closingChanged_.notify_all();
}

// closing_ stays true after Close until the next successful Open. The surplus is cleared, so bytes
// from this device never reach a read on the next one.
void LibusbTransport::Close() {
    CancelTransfers();
    if (handle_ == nullptr)
        return;
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
    std::lock_guard lock(mutex_);
    handle_ = nullptr;
    surplus_.clear();
}

// Any earlier watcher is stopped first. Returns false for an empty callback, a libusb without
// hot-plug support, no context, or a failed registration.
bool LibusbTransport::WatchArrivals(std::function<void()> onArrival) {
    StopWatchingArrivals();
    if (!onArrival || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0 || !HaveContext())
        return false;
    // Stored before registering, because libusb is given the address of this member, which must
    // stay valid while the callback is registered.
    onArrival_ = std::move(onArrival);
    if (libusb_hotplug_register_callback(context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                         LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, TellArrival,
                                         &onArrival_, &arrivalCallback_) != LIBUSB_SUCCESS) {
        onArrival_ = nullptr;
        return false;
    }
    // The thread captures the context pointer and handles events in slices of kEventSliceUs,
    // checking its stop token between slices.
    eventThread_ = std::jthread([context = context_](std::stop_token stop) {
        while (!stop.stop_requested()) {
            timeval slice{0, kEventSliceUs};
            libusb_handle_events_timeout_completed(context, &slice, nullptr);
        }
    });
    return true;
}

// The callback is deregistered, stop is requested and the handler is woken out of its slice. After
// the join no callback can still be running, so the function it calls can be cleared.
void LibusbTransport::StopWatchingArrivals() {
    if (!eventThread_.joinable())
        return;
    libusb_hotplug_deregister_callback(context_, arrivalCallback_);
    eventThread_.request_stop();
    libusb_interrupt_event_handler(context_);
    eventThread_.join(); // a callback under way has returned
    onArrival_ = nullptr;
}

// Runs on a context of its own that is exited before returning; ids that are not given come from
// the environment variable, as in the default constructor.
std::optional<std::vector<FoundInstrument>> ListUsbInstruments(std::optional<std::vector<UsbId>> listedIds,
                                                               UsbDeviceOpener opener) {
    if (!listedIds) {
        const char* ids = std::getenv(kUsbIdsVariable);
        listedIds = ids != nullptr ? ParseUsbIds(ids) : std::vector<UsbId>{};
    }
    if (opener == nullptr)
        opener = libusb_open;
    libusb_context* context = nullptr;
    if (libusb_init(&context) < 0)
        return std::nullopt;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        libusb_exit(context);
        return std::nullopt;
    }
    std::vector<FoundInstrument> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) < 0)
            continue;
        FoundInstrument instrument = Described(list[i], descriptor);
        const bool listed =
            std::find(listedIds->begin(), listedIds->end(), instrument.id) != listedIds->end();
        libusb_device_handle* handle = nullptr;
        const int opened = opener(list[i], &handle);
        // A device that cannot be opened is listed, with the reason and openable left false, only
        // if its id is listed or its configuration looks like the instrument.
        if (opened < 0) {
            if (!listed && !LooksLikeInstrument(list[i]))
                continue;
            instrument.reason = opened == LIBUSB_ERROR_ACCESS ? "no permission" : libusb_strerror(opened);
            found.push_back(std::move(instrument));
            continue;
        }
        // An opened device is listed only if its id is listed or it names the GUID; its handle is
        // closed either way, so nothing stays open.
        if (listed || NamesInterfaceGuid(handle, descriptor.bcdUSB)) {
            instrument.serial = SerialString(handle, descriptor.iSerialNumber);
            instrument.openable = true;
            found.push_back(std::move(instrument));
        }
        libusb_close(handle);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    // The system lists devices in no set order; a listing should not change between runs.
    std::sort(found.begin(), found.end(), [](const FoundInstrument& a, const FoundInstrument& b) {
        return PortNumbers(a.portPath) < PortNumbers(b.portPath);
    });
    return found;
}

} // namespace kantrel
