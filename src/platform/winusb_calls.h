#pragma once

// The few SetupAPI, kernel and WinUSB calls the WinUSB transport makes, as a table of
// functions with plain types. On Windows the table holds the real calls
// (WindowsWinUsbCalls, winusb_calls_win.cpp); tests fill it with a fake instrument, which
// is also how the transport's logic is exercised where WinUSB itself does not work (wine
// has only stubs of it).
//
// Handles are opaque pointers; null stands for "none" and for INVALID_HANDLE_VALUE
// alike. Paths and GUID texts are UTF-16, as the wide Windows calls take them. The
// system's error codes are folded into WinResult, which keeps only what the transport
// tells apart.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/usb_transport.h"

namespace kantrel {

using WinHandle = void*;

enum class WinResult {
    Ok,
    Pending,      // ERROR_IO_PENDING: an overlapped transfer was started
    Incomplete,   // ERROR_IO_INCOMPLETE: asked for without waiting, still under way
    NoMoreItems,  // ERROR_NO_MORE_ITEMS: past the last device interface
    TimedOut,     // ERROR_SEM_TIMEOUT: the pipe time-out ended the transfer
    Aborted,      // ERROR_OPERATION_ABORTED: WinUsb_AbortPipe or a closed handle ended it
    Stalled,      // ERROR_GEN_FAILURE: the endpoint answered with a STALL
    DeviceGone,   // ERROR_DEVICE_NOT_CONNECTED, ERROR_BAD_COMMAND, ERROR_DEV_NOT_EXIST, ...
    AccessDenied, // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION: another program has it
    NotFound,     // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND: the interface has gone
    Other,
};

template <typename T> struct WinCall {
    WinResult result = WinResult::Other;
    T value{};
};

// One pipe of interface 0 as WinUsb_QueryPipe describes it.
struct WinUsbPipe {
    PipeType type = PipeType::Bulk;
    std::uint8_t pipeId = 0;
    std::uint16_t maxPacketSize = 0;
};

// How a wait ended: the transfer's event (the transfer is done), the wake event, the time.
enum class WinWait { Signalled, Woken, TimedOut, Failed };

struct WinUsbCalls {
    // SetupAPI: SetupDiGetClassDevsW(guid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE); null on
    // failure. The GUID in its braced text form.
    std::function<WinHandle(const std::u16string& interfaceGuid)> getClassDevs;
    // SetupDiEnumDeviceInterfaces: Ok, NoMoreItems or another failure.
    std::function<WinResult(WinHandle devices, const std::u16string& interfaceGuid, unsigned index)>
        enumDeviceInterfaces;
    // SetupDiGetDeviceInterfaceDetailW (asked for its size, then for the detail): the
    // device path of the interface at index; nullopt on failure.
    std::function<std::optional<std::u16string>(WinHandle devices, const std::u16string& interfaceGuid,
                                                unsigned index)>
        deviceInterfacePath;
    std::function<void(WinHandle devices)> destroyDeviceInfoList; // SetupDiDestroyDeviceInfoList

    // CreateFileW(path, read and write, shared, OPEN_EXISTING, FILE_FLAG_OVERLAPPED).
    std::function<WinCall<WinHandle>(const std::u16string& path)> createFile;
    std::function<void(WinHandle file)> closeHandle;

    std::function<WinCall<WinHandle>(WinHandle file)> initialize; // WinUsb_Initialize
    std::function<void(WinHandle usb)> free;                      // WinUsb_Free
    // WinUsb_QueryInterfaceSettings (alternate setting 0): bNumEndpoints; nullopt on failure.
    std::function<std::optional<int>(WinHandle usb)> endpointCount;
    // WinUsb_QueryPipe (alternate setting 0, endpoint index).
    std::function<std::optional<WinUsbPipe>(WinHandle usb, int index)> queryPipe;
    // WinUsb_GetDescriptor: the descriptor of the type (1 device, 3 string) and index, in
    // the language (string descriptors); nullopt on failure.
    std::function<std::optional<std::vector<std::uint8_t>>(WinHandle usb, std::uint8_t type,
                                                           std::uint8_t index, std::uint16_t languageId)>
        getDescriptor;
    // WinUsb_SetPipePolicy(PIPE_TRANSFER_TIMEOUT, milliseconds; 0 = none): Ok, or why not.
    std::function<WinResult(WinHandle usb, std::uint8_t pipeId, unsigned timeoutMs)> setPipeTimeout;
    std::function<bool(WinHandle usb, std::uint8_t pipeId)> abortPipe; // WinUsb_AbortPipe
    std::function<bool(WinHandle usb, std::uint8_t pipeId)> resetPipe; // WinUsb_ResetPipe: clears a halt

    // An OVERLAPPED with a manual-reset event (CreateEventW) for one pipe's transfers;
    // null when the event cannot be made. Only the transfer's end sets that event: it is
    // what WinUsb_GetOverlappedResult waits for, so the table has no call that sets it.
    std::function<WinHandle()> createOverlapped;
    std::function<void(WinHandle overlapped)> closeOverlapped;
    // WinUsb_ReadPipe / WinUsb_WritePipe with the overlapped, whose event is reset first:
    // Ok with the bytes moved when done at once, Pending when started, else why not. The
    // buffer must stay until the transfer has ended.
    std::function<WinCall<std::size_t>(WinHandle usb, std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                                       WinHandle overlapped)>
        readPipe;
    std::function<WinCall<std::size_t>(WinHandle usb, std::uint8_t pipeId,
                                       std::span<const std::uint8_t> buffer, WinHandle overlapped)>
        writePipe;
    // The transport's wake event: a manual-reset event (CreateEventW) of its own that the
    // closing link sets to end the waits of its transfers; null when it cannot be made.
    std::function<WinHandle()> createWakeEvent;
    std::function<void(WinHandle wake)> closeWakeEvent;
    std::function<void(WinHandle wake)> setWake;   // SetEvent
    std::function<void(WinHandle wake)> resetWake; // ResetEvent
    // WaitForMultipleObjects on the overlapped's event and the wake event, either of them,
    // at most timeoutMs: Signalled when the transfer is done, else Woken or TimedOut.
    std::function<WinWait(WinHandle overlapped, WinHandle wake, unsigned timeoutMs)> waitTransfer;
    // WaitForSingleObject on the wake event, at most timeoutMs: Woken or TimedOut.
    std::function<WinWait(WinHandle wake, unsigned timeoutMs)> waitWake;
    // WinUsb_GetOverlappedResult: Ok with the bytes moved, Incomplete when not waiting and
    // still under way, else how the transfer ended. With wait it waits for the overlapped's
    // event, which only the transfer's end sets.
    std::function<WinCall<std::size_t>(WinHandle usb, WinHandle overlapped, bool wait)> overlappedResult;
    // CancelIoEx(file, overlapped): asks the system to end a transfer that WinUsb_AbortPipe
    // could not end (a device being removed); false when there is nothing to cancel. The
    // transfer is under way until overlappedResult says that it has ended.
    std::function<bool(WinHandle file, WinHandle overlapped)> cancelIo;
    // Milliseconds of a steady clock (GetTickCount64): how long a transfer has lasted.
    std::function<std::uint64_t()> tickMs;

    // CM_Register_Notification for the arrival of a device interface of the GUID: calls
    // onArrival from a system thread; null when it cannot. stopArrivals returns once no
    // call runs any more.
    std::function<WinHandle(const std::u16string& interfaceGuid, std::function<void()> onArrival)>
        watchArrivals;
    std::function<void(WinHandle watch)> stopArrivals;
};

// The real calls; only the Windows build has them.
const WinUsbCalls& WindowsWinUsbCalls();

} // namespace kantrel
