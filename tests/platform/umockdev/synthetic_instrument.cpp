/*
 * Stands in for a USB instrument under umockdev: a testbed holds a sysfs record for the device,
 * and an ioctl handler attached to its device node answers the usbdevfs requests that libusb
 * makes. Control URBs are answered at once from the simulated descriptors, while bulk URBs wait in
 * pending_ until ServePending can end them from packets queued by Deliver, a halt, or a removal.
 * Ended URBs go to completed_ and are handed back one by one by Reap. Test-thread calls and ioctls
 * share all of this state under mutex_, and changed_ lets WaitForPendingTransfer see a URB arrive.
 */
#include "synthetic_instrument.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fmt/format.h>
#include <optional>

#include "sim/usb_descriptors.h"

namespace kantrel::test {

namespace {

using namespace std::chrono_literals;

// AnswerControl matches this as the request code of the MS OS vendor requests.
constexpr std::uint8_t kVendorCode = sim::kMsVendorCode;
// The node of the device at port 1; Unplug and PlugIn send their uevents for this path, so they
// always act on port 1.
constexpr char kSysfsPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// The address is zero-padded to three digits, so address 2 gives /dev/bus/usb/001/002, matching
// the N: and DEVNAME lines that AddDevice writes.
std::string DevicePath(int address) {
    return fmt::format("/dev/bus/usb/001/{:03}", address);
}

// The device descriptor followed by the configuration descriptor, the order the sysfs descriptors
// attribute uses.
Bytes DeviceAndConfigDescriptors(bool usb201, bool instrumentEndpoints) {
    sim::DescriptorChoices choices;
    choices.vendor = kVendor;
    choices.product = kProduct;
    choices.usb201 = usb201;
    choices.instrumentEndpoints = instrumentEndpoints;
    Bytes d = sim::DeviceDescriptor(choices);
    const Bytes config = sim::ConfigurationDescriptor(choices);
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

// Two upper-case hex digits per byte, so {0x12, 0xAB} becomes "12AB", as the H: line of the device
// record expects.
std::string Hex(const Bytes& bytes) {
    std::string s;
    for (std::uint8_t b : bytes)
        s += fmt::format("{:02X}", b);
    return s;
}

// Records a non-fatal test failure and frees the GError; with a null error the message is "?".
void Fail(const char* what, GError* error) {
    ADD_FAILURE() << what << ": " << (error != nullptr ? error->message : "?");
    if (error != nullptr)
        g_error_free(error);
}

} // namespace

// The device record must exist before the handler is attached to its node. The handler gets this
// as its user data, so the object must outlive the attachment.
SyntheticInstrument::SyntheticInstrument(DeviceLayout layout) : layout_(std::move(layout)) {
    testbed_ = umockdev_testbed_new();
    AddDevice(1, address_);
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&SyntheticInstrument::OnIoctl), this);
    AttachHandler();
}

// Attaches at the node of the current address_ and remembers the path, which tells Unplug and the
// destructor what to detach.
void SyntheticInstrument::AttachHandler() {
    devicePath_ = DevicePath(address_);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devicePath_.c_str(), handler_, &error))
        Fail("attach", error);
}

// The usb201 choice follows layout_.msOs20, so without MS OS 2.0 the BOS request is never answered
// either. Placeholder {1} is the address in decimal and {1:03} the same address padded, and
// {2:04x} gives the vendor ID in lower-case hex.
void SyntheticInstrument::AddDevice(int port, int address) {
    const std::string record =
        fmt::format("P: /devices/pci0000:00/0000:00:14.0/usb1/1-{0}\n"
                    "N: bus/usb/001/{1:03}\n"
                    "E: SUBSYSTEM=usb\n"
                    "E: DEVTYPE=usb_device\n"
                    "E: DEVNAME=/dev/bus/usb/001/{1:03}\n"
                    "E: BUSNUM=001\n"
                    "E: DEVNUM={1:03}\n"
                    "A: busnum=1\n"
                    "A: devnum={1}\n"
                    "A: idVendor={2:04x}\n"
                    "A: idProduct={3:04x}\n"
                    "A: bConfigurationValue=1\n"
                    "A: bNumConfigurations=1\n"
                    "A: speed=480\n"
                    "H: descriptors={4}\n",
                    port, address, kVendor, kProduct,
                    Hex(DeviceAndConfigDescriptors(layout_.msOs20, layout_.instrumentEndpoints)));
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error))
        Fail("add device", error);
}

SyntheticInstrument::~SyntheticInstrument() {
    // An empty path means Unplug has already detached the handler.
    if (!devicePath_.empty())
        umockdev_testbed_detach_ioctl(testbed_, devicePath_.c_str(), nullptr);
    {
        std::lock_guard lock(mutex_);
        // URBs not yet reaped still hold their references; Reap releases those of the URBs it
        // hands over.
        for (const auto* urbs : {&pending_, &completed_}) {
            for (const Urb& u : *urbs) {
                g_object_unref(u.buffer);
                g_object_unref(u.data);
            }
        }
    }
    g_object_unref(handler_);
    g_object_unref(testbed_);
}

void SyntheticInstrument::Deliver(std::uint8_t endpoint, Bytes packet, int status) {
    std::lock_guard lock(mutex_);
    // A read already waiting on the endpoint ends at once; otherwise the packet waits for the next
    // submit.
    script_[endpoint].push_back({std::move(packet), status});
    ServePending();
}

void SyntheticInstrument::Stall(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    // The halt lasts until a USBDEVFS_CLEAR_HALT request; until then every read or write on the
    // endpoint ends with -EPIPE.
    halted_[endpoint] = true;
    ServePending();
}

void SyntheticInstrument::Remove() {
    std::lock_guard lock(mutex_);
    // After this, pending URBs end with -ESHUTDOWN, new submits fail with ENODEV, and a reap on an
    // empty queue reports ENODEV rather than EAGAIN.
    removed_ = true;
    ServePending();
}

void SyntheticInstrument::Unplug() {
    // Ends what is in flight before the node disappears, so a blocked reap has something to
    // collect.
    Remove();
    umockdev_testbed_uevent(testbed_, kSysfsPath, "remove");
    umockdev_testbed_detach_ioctl(testbed_, devicePath_.c_str(), nullptr);
    devicePath_.clear();
    umockdev_testbed_remove_device(testbed_, kSysfsPath);
}

void SyntheticInstrument::PlugIn() {
    {
        std::lock_guard lock(mutex_);
        // What the old device had in flight ended with its removal; a new device starts
        // without halts, packets or held writes.
        removed_ = false;
        halted_.clear();
        script_.clear();
        holdWrites_ = false;
    }
    // A new device gets a new address, so port 1 with address 2 becomes address 3 and node
    // /dev/bus/usb/001/003.
    ++address_;
    AddDevice(1, address_);
    AttachHandler();
    umockdev_testbed_uevent(testbed_, kSysfsPath, "add");
}

void SyntheticInstrument::HoldWrites(bool hold) {
    std::lock_guard lock(mutex_);
    // While writes are held they stay pending, and releasing the hold writes them out in the order
    // they were submitted.
    holdWrites_ = hold;
    ServePending();
}

std::vector<Bytes> SyntheticInstrument::Written() {
    std::lock_guard lock(mutex_);
    return written_;
}

bool SyntheticInstrument::WaitForPendingTransfer(std::uint8_t endpoint) {
    std::unique_lock lock(mutex_);
    // Waits up to 10 s; false means no URB for the endpoint was submitted in that time.
    return changed_.wait_for(lock, 10s, [&] {
        return std::any_of(pending_.begin(), pending_.end(),
                           [&](const Urb& u) { return u.urb->endpoint == endpoint; });
    });
}

int SyntheticInstrument::Submits(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    return submits_[endpoint];
}

int SyntheticInstrument::ClearHalts(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    return clearHalts_[endpoint];
}

int SyntheticInstrument::Discards() {
    std::lock_guard lock(mutex_);
    return discards_;
}

gboolean SyntheticInstrument::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<SyntheticInstrument*>(self)->Handle(client);
    // Returning TRUE tells umockdev that this handler has dealt with the ioctl.
    return TRUE;
}

void SyntheticInstrument::Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // One lock for the whole request keeps ioctls and the test thread's calls from interleaving.
    std::lock_guard lock(mutex_);
    switch (request) {
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
        if (layout_.claimBusy)
            return umockdev_ioctl_client_complete(client, -1, EBUSY);
        return umockdev_ioctl_client_complete(client, 0, 0);
    case USBDEVFS_RELEASEINTERFACE:
        return umockdev_ioctl_client_complete(client, 0, 0);
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL: // disconnecting a kernel driver: there is none
        return umockdev_ioctl_client_complete(client, -1, ENODATA);
    case USBDEVFS_SUBMITURB:
        return Submit(client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return Reap(client, arg);
    case USBDEVFS_DISCARDURB:
        return Discard(client, arg);
    case USBDEVFS_CLEAR_HALT:
        return ClearHalt(client, arg);
    default:
        // Any other request is refused with ENOTTY.
        return umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

void SyntheticInstrument::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (removed_)
        return umockdev_ioctl_client_complete(client, -1, ENODEV);
    // The URB and its buffer live in the client's memory; resolving them makes the handler's
    // writes visible to the client.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<gsize>(urb->buffer_length), nullptr);
    Urb u{data, buffer, urb};
    // Control URBs end at once. Bulk URBs are counted per endpoint, which Submits reports, and may
    // end at once if a packet is already waiting.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        AnswerControl(u);
        completed_.push_back(u);
    } else {
        ++submits_[urb->endpoint];
        pending_.push_back(u);
        ServePending();
    }
    changed_.notify_all();
    // The submit itself succeeds; how the transfer ended is learned only by reaping it.
    umockdev_ioctl_client_complete(client, 0, 0);
}

void SyntheticInstrument::AnswerControl(Urb& u) {
    // The buffer starts with the 8-byte setup packet, whose wValue and wIndex fields are
    // little-endian.
    const std::uint8_t* setup = u.buffer->data;
    const std::uint8_t requestType = setup[0], request = setup[1];
    const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    const std::uint16_t index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
    std::optional<Bytes> reply;
    // A GET_DESCRIPTOR request for the BOS descriptor (type 0x0F) or for string 0xEE, or a vendor
    // request with index 7 or 5; each is answered only if the layout offers that MS OS version.
    if (requestType == 0x80 && request == 6 && (value >> 8) == 0x0F && layout_.msOs20) {
        reply = sim::BosDescriptor(sim::MsOs20DescriptorSet(layout_.guid).size());
    } else if (requestType == 0x80 && request == 6 && value == 0x03EE && layout_.msOs10) {
        reply = sim::MsOs10StringDescriptor();
    } else if (requestType == 0xC0 && request == kVendorCode && index == 7 && layout_.msOs20) {
        reply = sim::MsOs20DescriptorSet(layout_.guid);
    } else if (requestType == 0xC1 && request == kVendorCode && index == 5 && layout_.msOs10) {
        reply = sim::MsOs10ExtendedProperties(layout_.guid);
    }
    if (!reply) {
        u.urb->status = -EPIPE; // the device stalls what it does not know
        u.urb->actual_length = 0;
        return;
    }
    // The reply goes after the setup packet and is cut to fit, so a 263-byte buffer leaves 255
    // bytes of room.
    const std::size_t room = static_cast<std::size_t>(u.urb->buffer_length) - 8;
    const std::size_t n = std::min(room, reply->size());
    std::copy_n(reply->begin(), n, u.buffer->data + 8);
    u.urb->status = 0;
    u.urb->actual_length = static_cast<int>(n);
}

// Only moves the URB to completed_; callers remove it from pending_ themselves.
void SyntheticInstrument::Finish(Urb u, int status, std::size_t length) {
    u.urb->status = status;
    u.urb->actual_length = static_cast<int>(length);
    completed_.push_back(u);
}

// Ends what the device's state decides: every URB after a removal, the URBs of a halted
// endpoint, writes unless they are held, reads with a packet waiting for them.
void SyntheticInstrument::ServePending() {
    // Checks run in a fixed order: removal, then halt, then writes, then reads. A read is ended by
    // exactly one queued packet, however short.
    for (auto it = pending_.begin(); it != pending_.end();) {
        const std::uint8_t endpoint = it->urb->endpoint;
        const auto room = static_cast<std::size_t>(it->urb->buffer_length);
        auto& replies = script_[endpoint];
        if (removed_) {
            Finish(*it, -ESHUTDOWN, 0);
        } else if (halted_[endpoint]) {
            Finish(*it, -EPIPE, 0);
        } else if (!(endpoint & 0x80)) {
            if (holdWrites_) {
                ++it;
                continue;
            }
            // A write always takes its whole buffer.
            written_.emplace_back(it->buffer->data, it->buffer->data + room);
            Finish(*it, 0, room);
        } else if (!replies.empty()) {
            const Reply reply = std::move(replies.front());
            replies.pop_front();
            // A packet longer than the read still fills the read, but the URB ends with
            // -EOVERFLOW: 33 bytes into a 32-byte read copy 32 bytes.
            const std::size_t n = std::min(reply.data.size(), room);
            std::copy_n(reply.data.begin(), n, it->buffer->data);
            if (reply.status != 0)
                Finish(*it, reply.status, 0);
            else if (reply.data.size() > room)
                Finish(*it, -EOVERFLOW, n); // the packet did not fit: babble
            else
                Finish(*it, 0, n);
        } else {
            ++it;
            continue;
        }
        it = pending_.erase(it);
    }
    changed_.notify_all();
}

// URBs come back in the order they ended.
void SyntheticInstrument::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (completed_.empty())
        return umockdev_ioctl_client_complete(client, -1, removed_ ? ENODEV : EAGAIN);
    Urb u = completed_.front();
    completed_.pop_front();
    // The argument points to the caller's pointer variable, which receives the URB.
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // Writes the client's own URB address into its pointer variable, as a real reap does.
    umockdev_ioctl_data_set_ptr(slot, 0, u.data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    g_object_unref(u.buffer);
    g_object_unref(u.data);
}

void SyntheticInstrument::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the client-side address of the URB, compared with client_addr.
    const auto address = *reinterpret_cast<const gulong*>(arg->data);
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const Urb& u) { return u.data->client_addr == address; });
    if (it == pending_.end())
        return umockdev_ioctl_client_complete(client, -1, EINVAL);
    // The discarded URB still has to be reaped, and it ends with -ENOENT.
    Finish(*it, -ENOENT, 0);
    pending_.erase(it);
    ++discards_;
    umockdev_ioctl_client_complete(client, 0, 0);
}

void SyntheticInstrument::ClearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (removed_)
        return umockdev_ioctl_client_complete(client, -1, ENODEV);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
    const auto endpoint = static_cast<std::uint8_t>(*reinterpret_cast<const unsigned int*>(data->data));
    g_object_unref(data);
    // The endpoint is read as an unsigned int and cut to its low byte; each clear is counted for
    // ClearHalts, even on an endpoint that is not halted.
    halted_[endpoint] = false;
    ++clearHalts_[endpoint];
    changed_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

} // namespace kantrel::test
