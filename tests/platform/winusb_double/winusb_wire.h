#pragma once

// What the test double of winusb.dll (winusb_double.cpp) and the device behind its named
// pipe (piped_usb_device.h) say to each other: a 32-byte header and its payload, in both
// directions on the one duplex pipe that the program opened as the instrument's device
// path. The DLL plays WinUSB (pending transfers, time-outs, aborts, the OVERLAPPED's
// completion); the pipe's other end plays the device on the bus.

#include <cstdint>

namespace kantrel::test::wire {

struct Header {
    std::uint32_t size = 0; // of the header and the payload
    std::uint32_t kind = 0;
    std::uint64_t id = 0; // the transfer or request this message is about
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
};
static_assert(sizeof(Header) == 32);

enum Kind : std::uint32_t {
    // DLL to device
    Control = 1, // a: bmRequestType | bRequest << 8, b: wValue, c: wIndex, d: wLength; payload: OUT data
    Submit = 2,  // a: endpoint address, b: bytes asked for (IN); payload: OUT data
    Cancel = 3,  // the transfer id is given up (an abort, a pipe time-out)
    Fault = 4,   // payload: what the program did that Windows does not allow
    // device to DLL
    ControlReply = 11, // a: 0 done, 1 stalled; payload: IN data
    Finished = 12,     // a: the NTSTATUS the transfer completes with; payload: IN data
    Removed = 13,      // the device has left the bus
};

inline constexpr std::uint32_t kMaxPayload = 64 * 1024;

} // namespace kantrel::test::wire
