/*
 * Connects a SimulatedUsbDevice to one usbredir peer on a Unix socket. Run listens, accepts one
 * connection and creates the parser. It registers static callbacks that get the server back
 * through the parser's priv pointer. Serve then loops: the parser reads and dispatches to the
 * callbacks, where control requests are answered at once and bulk transfers are handed to the
 * device. Finished bulk transfers are sent back, the scenario's unplug schedule and the control
 * folder are followed, and pending output is flushed. Plug needs the peer's hello first.
 * peerGone_, plugged_ and gone_ carry state between the callbacks and the loop.
 */
#include "sim/usbredir/usbredir_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <usbredirparser.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <sstream>

#include "core/regular_file_read.h"
#include "core/replace_file.h"

namespace kantrel::sim {

namespace {

// Poll timeout; with no socket or wake event, finished transfers, the plug schedule and the
// control folder are checked at least this often.
constexpr int kPollMs = 10;
// The control folder is read at most once per this interval, not on every 10 ms pass.
constexpr std::int64_t kControlEveryMs = 50;

// OUT endpoints map to 0..15 and IN endpoints to 16..31: 0x01 gives 1, 0x81 gives 16 | 1 = 17,
// 0x82 gives 18.
int EndpointIndex(std::uint8_t address) {
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

// Any status outside these cases is reported as an I/O error.
std::uint8_t RedirStatus(PacketStatus status) {
    switch (status) {
    case PacketStatus::Success:
        return usb_redir_success;
    case PacketStatus::Stall:
        return usb_redir_stall;
    case PacketStatus::Babble:
        return usb_redir_babble;
    case PacketStatus::Cancelled:
        return usb_redir_cancelled;
    }
    return usb_redir_ioerror;
}

// Replaces the file at once for a reader on the other side of a shared folder.
void WriteReplacing(const std::string& path, const std::string& text) {
    // The reply gets a trailing newline.
    SaveFileReplacing(path, text + "\n");
}

} // namespace

// Without a scenario, device_ stays null until a control request creates one.
UsbRedirServer::UsbRedirServer(ServerOptions options) : options_(std::move(options)) {
    if (options_.scenario)
        device_ = std::make_unique<SimulatedUsbDevice>(*options_.scenario, clock_);
}

UsbRedirServer::~UsbRedirServer() {
    // The device goes first, while the parser and the sockets still exist.
    device_.reset();
    if (parser_ != nullptr)
        usbredirparser_destroy(parser_);
    for (const int fd : {fd_, listenFd_}) {
        if (fd >= 0)
            close(fd);
    }
}

void UsbRedirServer::Say(const std::string& text) const {
    if (options_.verbose)
        fmt::print(stderr, "kantrel731-sim {:>8} ms: {}\n", clock_.NowMs(), text);
}

bool UsbRedirServer::Listen() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, hence >=.
    if (options_.socketPath.size() >= sizeof address.sun_path) {
        fmt::print(stderr, "kantrel731-sim: the socket path is too long: {}\n", options_.socketPath);
        return false;
    }
    std::strcpy(address.sun_path, options_.socketPath.c_str());
    // Removes whatever file is at the path, so a socket left by an earlier run does not make bind
    // fail.
    unlink(options_.socketPath.c_str());
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 1) != 0) {
        fmt::print(stderr, "kantrel731-sim: cannot listen on {}: {}\n", options_.socketPath, std::strerror(errno));
        return false;
    }
    return true;
}

int UsbRedirServer::Run() {
    if (!Listen())
        return 1;
    Say("listening on " + options_.socketPath);
    // Blocks until the peer connects; the accepted socket is non-blocking, which is why Read and
    // Write treat EAGAIN as "nothing now".
    fd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd_ < 0) {
        fmt::print(stderr, "kantrel731-sim: accept: {}\n", std::strerror(errno));
        return 1;
    }
    Say("connected");
    parser_ = usbredirparser_create();
    // The static callbacks cast priv back to this server.
    parser_->priv = this;
    parser_->log_func = &UsbRedirServer::Log;
    parser_->read_func = &UsbRedirServer::Read;
    parser_->write_func = &UsbRedirServer::Write;
    parser_->hello_func = &UsbRedirServer::Hello;
    parser_->reset_func = &UsbRedirServer::Reset;
    parser_->set_configuration_func = &UsbRedirServer::SetConfiguration;
    parser_->get_configuration_func = &UsbRedirServer::GetConfiguration;
    parser_->set_alt_setting_func = &UsbRedirServer::SetAltSetting;
    parser_->get_alt_setting_func = &UsbRedirServer::GetAltSetting;
    parser_->cancel_data_packet_func = &UsbRedirServer::CancelDataPacket;
    parser_->control_packet_func = &UsbRedirServer::ControlPacket;
    parser_->bulk_packet_func = &UsbRedirServer::BulkPacket;
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (const int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                          usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, cap);
    // The usb_host flag makes this end the host side of the link, the side that offers the device.
    usbredirparser_init(parser_, "kantrel731-sim " KANTREL_VERSION, caps, USB_REDIR_CAPS_SIZE,
                        usbredirparser_fl_usb_host);
    // Serve returns when the peer is gone or poll fails with anything but EINTR; both end with
    // exit code 0.
    Serve();
    Say("the peer closed the link");
    return 0;
}

void UsbRedirServer::Serve() {
    // Starting at 0 makes the first pass read the control folder at once.
    std::int64_t nextControlMs = 0;
    while (!peerGone_) {
        // POLLOUT is asked for only while the parser has queued output; without a device the
        // second entry is -1, which poll ignores.
        pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (usbredirparser_has_data_to_write(parser_) ? POLLOUT : 0)), 0},
                         {device_ ? device_->WakeFd() : -1, POLLIN, 0}};
        if (poll(fds, 2, kPollMs) < 0 && errno != EINTR)
            break;
        // A parser read error ends the loop like an end of stream from Read.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && usbredirparser_do_read(parser_) != 0)
            peerGone_ = true;
        SendFinished();
        FollowPlugSchedule();
        if (!options_.controlFolder.empty() && clock_.NowMs() >= nextControlMs) {
            FollowControlFolder();
            nextControlMs = clock_.NowMs() + kControlEveryMs;
        }
        // Drains all queued output before the next read, waiting up to kPollMs for the socket to
        // become writable between attempts.
        while (!peerGone_ && usbredirparser_has_data_to_write(parser_)) {
            if (usbredirparser_do_write(parser_) != 0)
                peerGone_ = true;
            if (usbredirparser_has_data_to_write(parser_)) {
                pollfd out{fd_, POLLOUT, 0};
                poll(&out, 1, kPollMs);
            }
        }
    }
}

void UsbRedirServer::Plug() {
    // Nothing happens before the peer's hello, without a device, or when already plugged, so
    // repeated calls are harmless.
    if (plugged_ || !device_ || !helloSeen_)
        return;
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0xFF;
    usbredirparser_send_interface_info(parser_, &interfaces);

    usb_redir_ep_info_header endpoints{};
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), usb_redir_type_invalid);
    // Endpoint 0 in both directions (indexes 0 and 16) is the control pipe with 64-byte packets.
    for (const std::uint8_t control : {0x00, 0x80}) {
        endpoints.type[EndpointIndex(control)] = usb_redir_type_control;
        endpoints.max_packet_size[EndpointIndex(control)] = 64;
    }
    for (const std::uint8_t bulk :
         {SimulatedInstrument::kCommandPipe, SimulatedInstrument::kAnswerPipe, SimulatedInstrument::kFramePipe}) {
        endpoints.type[EndpointIndex(bulk)] = usb_redir_type_bulk;
        endpoints.interface[EndpointIndex(bulk)] = 0;
        endpoints.max_packet_size[EndpointIndex(bulk)] = kBulkMaxPacket;
    }
    usbredirparser_send_ep_info(parser_, &endpoints);

    // Only the vendor and product IDs of the device's choices go into the connect message.
    const DescriptorChoices choices = device_->Descriptors();
    usb_redir_device_connect_header connect{};
    connect.speed = usb_redir_speed_full;
    connect.device_class = 0xFF;
    connect.vendor_id = choices.vendor;
    connect.product_id = choices.product;
    connect.device_version_bcd = 0x0100;
    usbredirparser_send_device_connect(parser_, &connect);
    // Set only after all three messages are queued; while it is true, control and bulk requests
    // reach the device.
    plugged_ = true;
    Say("plugged in");
}

void UsbRedirServer::Unplug() {
    // plugged_ is only true while device_ exists, so device_ needs no null check here.
    if (!plugged_)
        return;
    device_->Detach();
    usbredirparser_send_device_disconnect(parser_);
    plugged_ = false;
    Say("unplugged");
}

void UsbRedirServer::FollowPlugSchedule() {
    // The schedule counts from the device's first opening; before that, nothing is unplugged.
    if (!device_ || !helloSeen_)
        return;
    const auto first = device_->FirstOpenMs();
    if (!first)
        return;
    const Scenario& scenario = device_->scenario();
    // Scenario times are relative to the first opening; kNever stays kNever. Example: first open
    // at 1000 ms, gone from 500, back at 2000 gives away for 1500 <= now < 3000.
    const auto after = [&](std::int64_t t) { return t == kNever ? kNever : *first + t; };
    const std::int64_t now = clock_.NowMs();
    const bool away = now >= after(scenario.GoneFromMs()) && now < after(scenario.BackAtMs());
    // gone_ makes each change fire once rather than on every pass.
    if (away && !gone_) {
        gone_ = true;
        Unplug();
    } else if (!away && gone_) {
        gone_ = false;
        Plug();
    }
}

void UsbRedirServer::FollowControlFolder() {
    // A request is a line or two; anything larger is no request of the bench's.
    const RegularFileBytes request = ReadRegularFile(options_.controlFolder + "/request", 64 * 1024);
    std::istringstream in(request.bytes);
    std::int64_t number = 0;
    std::string path;
    // A missing or unreadable number, or one not above the last handled, leaves everything as it
    // is, so a request is acted on once however often it is read.
    if (!(in >> number) || number <= lastRequest_)
        return;
    std::getline(in >> std::ws, path);
    // Recorded before loading, so a request whose scenario fails is not retried.
    lastRequest_ = number;
    Unplug();
    // The old device is dropped before the new file is loaded; a failed load leaves no device and
    // nothing plugged.
    device_.reset();
    // The new device's plug schedule starts afresh.
    gone_ = false;
    const ScenarioResult loaded = LoadScenarioFile(path);
    if (!loaded.scenario) {
        Say("request " + std::to_string(number) + ": " + loaded.error);
        WriteReplacing(options_.controlFolder + "/reply", fmt::format("{} error: {}", number, loaded.error));
        return;
    }
    device_ = std::make_unique<SimulatedUsbDevice>(*loaded.scenario, clock_);
    Say("request " + std::to_string(number) + ": " + path);
    // Plug also waits for hello; if hello has not come yet, Hello plugs the device later.
    if (loaded.scenario->present)
        Plug();
    WriteReplacing(options_.controlFolder + "/reply", fmt::format("{} ok", number));
}

void UsbRedirServer::SendFinished() {
    if (!device_)
        return;
    // Each transfer finished by the device goes back to the peer under the id it arrived with.
    for (const BulkTransfer& t : device_->TakeFinished()) {
        usb_redir_bulk_packet_header header{};
        header.endpoint = t.endpoint;
        header.status = RedirStatus(t.status);
        const std::size_t length = t.data.size();
        header.length = static_cast<std::uint16_t>(length);
        // The length is split into two 16-bit halves: 70000 bytes give length 4464 and length_high
        // 1.
        header.length_high = static_cast<std::uint16_t>(length >> 16);
        const bool in = (t.endpoint & 0x80) != 0;
        // Only IN transfers carry data back; an OUT transfer's reply is the header with its status
        // and length. The const_cast only fits the parser's non-const parameter.
        usbredirparser_send_bulk_packet(parser_, t.id, &header, in ? const_cast<std::uint8_t*>(t.data.data()) : nullptr,
                                        in ? static_cast<int>(length) : 0);
    }
}

int UsbRedirServer::Read(void* self, std::uint8_t* data, int count) {
    auto* server = static_cast<UsbRedirServer*>(self);
    const ssize_t n = read(server->fd_, data, static_cast<std::size_t>(count));
    // 0 bytes read means the peer closed the socket, which falls through to peerGone_.
    if (n > 0)
        return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    server->peerGone_ = true;
    return -1;
}

int UsbRedirServer::Write(void* self, std::uint8_t* data, int count) {
    auto* server = static_cast<UsbRedirServer*>(self);
    // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the program.
    const ssize_t n = send(server->fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    server->peerGone_ = true;
    return -1;
}

void UsbRedirServer::Log(void* self, int level, const char* message) {
    auto* server = static_cast<UsbRedirServer*>(self);
    // Warnings and errors are always printed; other levels only with --verbose.
    if (level <= usbredirparser_warning || server->options_.verbose)
        fmt::print(stderr, "kantrel731-sim: usbredir: {}\n", message);
}

void UsbRedirServer::Hello(void* self, usb_redir_hello_header* hello) {
    auto* server = static_cast<UsbRedirServer*>(self);
    server->Say(fmt::format("hello from {}", hello->version));
    server->helloSeen_ = true;
    // A scenario that starts without the device waits for the plug schedule or a control request.
    if (server->device_ && server->device_->scenario().present)
        server->Plug();
}

void UsbRedirServer::Reset(void* self) {
    static_cast<UsbRedirServer*>(self)->Say("bus reset");
}

void UsbRedirServer::SetConfiguration(void* self, std::uint64_t id, usb_redir_set_configuration_header* h) {
    auto* server = static_cast<UsbRedirServer*>(self);
    // Any configuration value is accepted and echoed back.
    usb_redir_configuration_status_header status{usb_redir_success, h->configuration};
    usbredirparser_send_configuration_status(server->parser_, id, &status);
}

void UsbRedirServer::GetConfiguration(void* self, std::uint64_t id) {
    auto* server = static_cast<UsbRedirServer*>(self);
    // Always reports configuration 1, the only one the configuration descriptor has.
    usb_redir_configuration_status_header status{usb_redir_success, 1};
    usbredirparser_send_configuration_status(server->parser_, id, &status);
}

void UsbRedirServer::SetAltSetting(void* self, std::uint64_t id, usb_redir_set_alt_setting_header* h) {
    auto* server = static_cast<UsbRedirServer*>(self);
    // Only alternate setting 0 exists; any other is refused as invalid.
    usb_redir_alt_setting_status_header status{h->alt == 0 ? std::uint8_t{usb_redir_success}
                                                           : std::uint8_t{usb_redir_inval},
                                               h->interface, 0};
    usbredirparser_send_alt_setting_status(server->parser_, id, &status);
}

void UsbRedirServer::GetAltSetting(void* self, std::uint64_t id, usb_redir_get_alt_setting_header* h) {
    auto* server = static_cast<UsbRedirServer*>(self);
    usb_redir_alt_setting_status_header status{usb_redir_success, h->interface, 0};
    usbredirparser_send_alt_setting_status(server->parser_, id, &status);
}

void UsbRedirServer::CancelDataPacket(void* self, std::uint64_t id) {
    auto* server = static_cast<UsbRedirServer*>(self);
    server->Say(fmt::format("the host cancels transfer {}", id));
    if (server->device_)
        server->device_->Cancel(id);
}

void UsbRedirServer::ControlPacket(void* self, std::uint64_t id, usb_redir_control_packet_header* h,
                                   std::uint8_t* data, int length) {
    auto* server = static_cast<UsbRedirServer*>(self);
    usb_redir_control_packet_header reply = *h;
    Bytes payload;
    // Requests arriving while unplugged fail with an I/O error and no data.
    if (!server->plugged_) {
        reply.status = usb_redir_ioerror;
        reply.length = 0;
    } else {
        const ControlSetup setup{h->requesttype, h->request, h->value, h->index, h->length};
        // A request without data gives an empty out buffer.
        const Bytes out(data, data + (data != nullptr ? length : 0));
        ControlReply answer = server->device_->Control(setup, out);
        reply.status = RedirStatus(answer.status);
        const bool in = (h->requesttype & 0x80) != 0;
        if (in)
            payload = std::move(answer.data);
        // IN requests report the bytes the device returned, OUT requests the bytes received.
        reply.length = static_cast<std::uint16_t>(in ? payload.size() : out.size());
        server->Say(fmt::format("control {:02X} {:02X} {:04X} {:04X} {}: status {}, {} bytes", setup.requestType,
                                setup.request, setup.value, setup.index, setup.length, +reply.status,
                                payload.size()));
    }
    // The parser's data buffer is freed on both paths, after its bytes were copied into out.
    if (data != nullptr)
        usbredirparser_free_packet_data(server->parser_, data);
    usbredirparser_send_control_packet(server->parser_, id, &reply, payload.empty() ? nullptr : payload.data(),
                                       static_cast<int>(payload.size()));
}

void UsbRedirServer::BulkPacket(void* self, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data,
                                int length) {
    auto* server = static_cast<UsbRedirServer*>(self);
    BulkTransfer transfer;
    transfer.id = id;
    transfer.endpoint = h->endpoint;
    // The requested length joins the two 16-bit halves; for an IN transfer it is how much the host
    // asks for, since no data comes with it.
    transfer.length = static_cast<std::size_t>(h->length) | static_cast<std::size_t>(h->length_high) << 16;
    if (data != nullptr) {
        transfer.data.assign(data, data + length);
        usbredirparser_free_packet_data(server->parser_, data);
    }
    // While unplugged the transfer fails at once with an I/O error and zero length, instead of
    // reaching the device.
    if (!server->plugged_) {
        usb_redir_bulk_packet_header reply = *h;
        reply.status = usb_redir_ioerror;
        reply.length = reply.length_high = 0;
        usbredirparser_send_bulk_packet(server->parser_, id, &reply, nullptr, 0);
        return;
    }
    // The device finishes the transfer later; SendFinished sends the reply.
    server->device_->Submit(std::move(transfer));
}

} // namespace kantrel::sim
