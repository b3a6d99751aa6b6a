#pragma once

// The instrument through SetupAPI and WinUSB. The instrument is the device interface
// registered under the Tensolog's interface GUID: SetupAPI lists the present ones, the
// first that opens (CreateFileW, overlapped, then WinUsb_Initialize) is used, or the one a
// DeviceSelector names by its device path (in any case) or its USB serial string. A device
// path that SetupAPI does not list is opened as given. Its
// pipes are those of interface 0, alternate setting 0, by endpoint index.
//
// Each transfer is an overlapped WinUsb_ReadPipe / WinUsb_WritePipe, on an OVERLAPPED and
// event of its pipe's own (each pipe has one thread), ended by the pipe time-out set with
// WinUsb_SetPipePolicy or by the caller's wait:
//   - done when the call returns      CompletedAtOnce
//   - done within the wait            CompletedAfterWait
//   - started, not done: the pipe time-out, the wait, a STALL, the device gone, any
//     other error of the transfer     NotCompleted (a STALL has its halt cleared with
//     WinUsb_ResetPipe; the device gone is told as deviceGone; a transfer still under
//     way after the wait is aborted, or cancelled with CancelIoEx where the abort fails,
//     and waited for, since its buffer and OVERLAPPED must stay until it ends)
//   - not started, or ended because the link is closing      Failed
// As with libusb, an early end is reported when the transfer's time-out has passed, so
// that a reader that retries at once does not spin on a failing pipe.
//
// The closing link wakes the waiting transfers through an event of the transport's own,
// never through a transfer's event, which WinUsb_GetOverlappedResult takes as "done";
// Close gives the OVERLAPPEDs back only once every transfer has ended.
//
// Reads ask for whole packets of the pipe's maximum packet size; bytes of a packet beyond
// what the read wanted are kept for the pipe's next read, which takes them without a
// transfer. So a 32-byte answer in one packet is read as its two 16-byte halves, whatever
// the pipe's RAW_IO and partial-read policies are.
//
// Every system call goes through the WinUsbCalls table (winusb_calls.h).

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/usb_transport.h"
#include "platform/usb_access.h"
#include "platform/winusb_calls.h"

namespace kantrel {

class WinUsbTransport : public UsbTransport {
public:
    explicit WinUsbTransport(WinUsbCalls calls);
    ~WinUsbTransport() override;
    WinUsbTransport(const WinUsbTransport&) = delete;
    WinUsbTransport& operator=(const WinUsbTransport&) = delete;

    // Only the instrument the selector names is opened; without one, the first that opens.
    void Select(std::optional<DeviceSelector> selector) { selector_ = std::move(selector); }

    OpenResult Open() override;
    std::optional<std::vector<PipeInfo>> QueryPipes() override;
    bool CreateCompletionWait(std::uint8_t pipeId) override;
    bool SetPipeTimeout(std::uint8_t pipeId, int timeoutMs) override;
    TransferResult Transfer(std::uint8_t pipeId, std::span<std::uint8_t> buffer, int waitMs) override;
    void CancelTransfers() override;
    void Close() override;
    bool WatchArrivals(std::function<void()> onArrival) override;
    void StopWatchingArrivals() override;

private:
    struct Pipe {
        WinHandle overlapped = nullptr; // made once, reused by every transfer of the pipe
        std::size_t maxPacketSize = 0;
        std::vector<std::uint8_t> surplus; // IN: what the last packet left over
        bool inFlight = false;
    };
    // Why an instrument that was found could not be opened; the first one is told.
    struct Refusal {
        OpenResult::Status status = OpenResult::Status::NotFound;
        std::string hint;
    };

    std::optional<Refusal> OpenPath(const std::u16string& path);
    bool ReadPipes();
    Pipe* PipeOf(std::uint8_t pipeId); // with mutex_ held; null for an unknown pipe
    WinCall<std::size_t> AwaitEnd(WinHandle file, WinHandle usb, std::uint8_t pipeId, WinHandle overlapped,
                                  int waitMs);
    // Waits until the tick count reaches deadline or the link closes; false when closing.
    bool HoldUntil(std::uint64_t deadline);
    void TransferEnded();
    int TimeoutFor(std::uint8_t pipeId, int waitMs);
    std::optional<std::size_t> TakeSurplus(std::uint8_t pipeId, std::span<std::uint8_t> buffer);
    std::size_t KeepSurplus(std::uint8_t pipeId, std::span<const std::uint8_t> received,
                            std::span<std::uint8_t> buffer);
    void ReleaseDevice();

    const WinUsbCalls calls_;
    std::optional<DeviceSelector> selector_;
    WinHandle file_ = nullptr; // set and cleared while no transfer runs
    WinHandle usb_ = nullptr;
    std::vector<PipeInfo> pipeList_;

    std::mutex mutex_;
    std::map<std::uint8_t, Pipe> pipes_;
    std::map<std::uint8_t, int> pipeTimeouts_;
    bool closing_ = false;
    WinHandle wake_ = nullptr; // set while closing_; made once, with the transport
    int transfersUnderWay_ = 0;
    std::condition_variable transfersEnded_;

    WinHandle arrivals_ = nullptr;
};

// Every instrument whose device interface is present, in the order of their device paths:
// the path (in portPath, UTF-8), the USB ID read from it, and for one that opens its
// serial string. nullopt when SetupAPI cannot list the interfaces. A device path named by
// the user (--device) that SetupAPI does not list is looked at too, and is listed when it
// opens or is there.
std::optional<std::vector<FoundInstrument>> ListWinUsbInstruments(const WinUsbCalls& calls,
                                                                  std::string_view named = {});

// A device path ("\\?\usb#..." as SetupAPI gives it, or "\\.\..."), which names the device
// itself, unlike a serial.
bool IsDevicePath(std::string_view text);

// The vendor and product in a device path ("\\?\usb#vid_1234&pid_5678#..."); 0:0 when
// it has none.
UsbId UsbIdOfDevicePath(std::string_view devicePath);

// The USB serial string of an initialized device: its device descriptor's iSerialNumber,
// read in US English; empty when it has none or it cannot be read.
std::string ReadSerialNumber(const WinUsbCalls& calls, WinHandle usb);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace kantrel
