#pragma once

// Serves a SimulatedUsbDevice over the usbredir protocol on a Unix socket, as the "USB
// host" side of a usbredir link: QEMU's usb-redir device connects to the socket (a
// socket chardev) and puts the device on its virtual bus.
//
// The scenario's unplugAtMs and replugAtMs become a usbredir disconnect and a new
// connect on the same link, counted from the program's first opening.
//
// With a control folder, whoever drives the test chooses the scenario while the link
// stays up: it writes "N PATH" into CONTROL/request (N rising from 1), the server
// unplugs the device, loads the scenario file PATH, plugs in the new device and writes
// "N ok" or "N error: why" into CONTROL/reply.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/simulated_usb_device.h"

#include <usbredirparser.h>

namespace kantrel::sim {

struct ServerOptions {
    std::string socketPath;
    std::string controlFolder;      // empty: no control folder
    std::optional<Scenario> scenario; // the first device; nullopt: none until requested
    bool verbose = false;
};

class UsbRedirServer {
public:
    explicit UsbRedirServer(ServerOptions options);
    ~UsbRedirServer();
    UsbRedirServer(const UsbRedirServer&) = delete;
    UsbRedirServer& operator=(const UsbRedirServer&) = delete;

    // Listens, takes one connection and serves it until the peer goes away. The exit
    // code of the program: 0 when the peer closed the link, 1 on an error (said on
    // standard error).
    int Run();

private:
    // Callbacks of the parser.
    static int Read(void* self, std::uint8_t* data, int count);
    static int Write(void* self, std::uint8_t* data, int count);
    static void Log(void* self, int level, const char* message);
    static void Hello(void* self, struct usb_redir_hello_header* hello);
    static void SetConfiguration(void* self, std::uint64_t id, struct usb_redir_set_configuration_header* h);
    static void GetConfiguration(void* self, std::uint64_t id);
    static void SetAltSetting(void* self, std::uint64_t id, struct usb_redir_set_alt_setting_header* h);
    static void GetAltSetting(void* self, std::uint64_t id, struct usb_redir_get_alt_setting_header* h);
    static void CancelDataPacket(void* self, std::uint64_t id);
    static void ControlPacket(void* self, std::uint64_t id, struct usb_redir_control_packet_header* h,
                              std::uint8_t* data, int length);
    static void BulkPacket(void* self, std::uint64_t id, struct usb_redir_bulk_packet_header* h,
                           std::uint8_t* data, int length);
    static void Reset(void* self);

    bool Listen();
    void Serve();
    void Plug();
    void Unplug();
    void SendFinished();
    void FollowPlugSchedule();
    void FollowControlFolder();
    void Say(const std::string& text) const;

    ServerOptions options_;
    RealClock clock_;
    std::unique_ptr<SimulatedUsbDevice> device_;
    usbredirparser* parser_ = nullptr;
    int listenFd_ = -1, fd_ = -1;
    bool peerGone_ = false;
    bool helloSeen_ = false;
    bool plugged_ = false;
    bool gone_ = false; // removed by the scenario, back at replugAtMs
    std::int64_t lastRequest_ = 0;
};

} // namespace kantrel::sim
