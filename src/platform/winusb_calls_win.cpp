// The WinUSB transport's table filled with the real SetupAPI, kernel, WinUSB and
// configuration-manager calls.

#include "platform/winusb_calls.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <memory>
#include <setupapi.h>
#include <winusb.h>

// Declared by the Windows SDK's cfgmgr32.h, not by mingw-w64's (Windows 8 and later).
extern "C" {
CMAPI CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context,
                                                PCM_NOTIFY_CALLBACK callback, PHCMNOTIFICATION notification);
CMAPI CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION notification);
}

namespace kantrel {

namespace {

// The cast assumes wchar_t holds UTF-16 code units, as it does on Windows, and the pointer is only
// good while text lives and stays unchanged.
const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Only the braced form with hex fields of 8, 4, 4 and 2 digits is read:
// "{01234567-89ab-cdef-0123-456789abcdef}" gives Data1 0x01234567, Data2 0x89ab, Data3 0xcdef and
// Data4 bytes 0x01 through 0xef; anything that converts fewer than 11 fields gives nullopt.
std::optional<GUID> ParseGuid(const std::u16string& text) {
    GUID guid{};
    // CLSIDFromString would need COM; the braced form is read by hand.
    unsigned long d1 = 0;
    // %lx needs an unsigned long and %x an unsigned int, so the fields are read into these wider
    // types before narrowing.
    unsigned d2 = 0, d3 = 0, b[8] = {};
    if (swscanf(Wide(text), L"{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return std::nullopt;
    guid.Data1 = d1;
    // The %4x and %2x widths keep each value within 16 and 8 bits, so these narrowing casts drop
    // no set bits.
    guid.Data2 = static_cast<unsigned short>(d2);
    guid.Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<unsigned char>(b[i]);
    return guid;
}

constexpr DWORD kErrorNoSuchDevice = 433; // ERROR_NO_SUCH_DEVICE; mingw-w64's winerror.h lacks it

// Codes not listed here become Other, so a caller can only tell apart the cases named below.
WinResult ResultOf(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return WinResult::Ok;
    case ERROR_IO_PENDING:
        return WinResult::Pending;
    case ERROR_IO_INCOMPLETE:
        return WinResult::Incomplete;
    case ERROR_NO_MORE_ITEMS:
        return WinResult::NoMoreItems;
    case ERROR_SEM_TIMEOUT:
        return WinResult::TimedOut;
    case ERROR_OPERATION_ABORTED:
        return WinResult::Aborted;
    case ERROR_GEN_FAILURE:
        return WinResult::Stalled;
    // A removal as the driver ends the transfers under way (STATUS_DEVICE_NOT_CONNECTED,
    // STATUS_NO_SUCH_DEVICE, STATUS_DEVICE_REMOVED, STATUS_DEVICE_DOES_NOT_EXIST) and as
    // WinUSB refuses calls afterwards (ERROR_BAD_COMMAND).
    case ERROR_DEVICE_NOT_CONNECTED:
    case kErrorNoSuchDevice:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEV_NOT_EXIST:
    // A handle that WinUSB no longer accepts is also counted as the device gone.
    case ERROR_INVALID_HANDLE:
        return WinResult::DeviceGone;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    // A busy device is reported like a sharing refusal.
    case ERROR_BUSY:
        return WinResult::AccessDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return WinResult::NotFound;
    default:
        return WinResult::Other;
    }
}

// Must run straight after the failing call, before any other system call that could overwrite the
// thread's last error.
WinResult LastResult() {
    return ResultOf(GetLastError());
}

WINUSB_INTERFACE_HANDLE Usb(WinHandle usb) {
    return static_cast<WINUSB_INTERFACE_HANDLE>(usb);
}

OVERLAPPED* Overlapped(WinHandle overlapped) {
    return static_cast<OVERLAPPED*>(overlapped);
}

// Ready for the next transfer: zeroed, its event not signalled.
void Rearm(OVERLAPPED* o) {
    // The event handle is saved before the structure is zeroed, since zeroing would lose it;
    // resetting it first means waitTransfer cannot see the signal left by the previous transfer on
    // this pipe.
    const HANDLE event = o->hEvent;
    ResetEvent(event);
    *o = OVERLAPPED{};
    o->hEvent = event;
}

// An overlapped transfer was just started: done at once, pending, or why not.
WinCall<std::size_t> Started(BOOL done, ULONG moved) {
    // moved is only meaningful when the call finished at once; otherwise the last error tells
    // Pending apart from a real failure.
    if (done)
        return {WinResult::Ok, moved};
    return {LastResult(), 0};
}

// Its address is the context CM_Register_Notification hands back to TellArrival, so it must stay
// alive until CM_Unregister_Notification has returned.
struct ArrivalWatch {
    HCMNOTIFICATION notification = nullptr;
    std::function<void()> onArrival;
};

// Runs on a system thread; actions other than an interface arrival, such as removals, are answered
// with success and otherwise ignored.
DWORD CALLBACK TellArrival(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                           DWORD) {
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL)
        static_cast<ArrivalWatch*>(context)->onArrival();
    return ERROR_SUCCESS;
}

// Every lambda is captureless, so the table holds no state of its own; all state lives in the
// handles the calls return.
WinUsbCalls MakeCalls() {
    WinUsbCalls c;
    c.getClassDevs = [](const std::u16string& interfaceGuid) -> WinHandle {
        const auto guid = ParseGuid(interfaceGuid);
        if (!guid)
            return nullptr;
        const HDEVINFO devices =
            SetupDiGetClassDevsW(&*guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        // Null stands for INVALID_HANDLE_VALUE, as the table's handle convention requires.
        return devices == INVALID_HANDLE_VALUE ? nullptr : devices;
    };
    c.enumDeviceInterfaces = [](WinHandle devices, const std::u16string& interfaceGuid, unsigned index) {
        const auto guid = ParseGuid(interfaceGuid);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!guid)
            return WinResult::Other;
        return SetupDiEnumDeviceInterfaces(devices, nullptr, &*guid, index, &data) ? WinResult::Ok
                                                                                   : LastResult();
    };
    c.deviceInterfacePath = [](WinHandle devices, const std::u16string& interfaceGuid,
                               unsigned index) -> std::optional<std::u16string> {
        // The interface is enumerated again at index, so the same devices list and index that
        // enumDeviceInterfaces used must be passed.
        const auto guid = ParseGuid(interfaceGuid);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!guid || !SetupDiEnumDeviceInterfaces(devices, nullptr, &*guid, index, &data))
            return std::nullopt;
        DWORD size = 0;
        // This first call has no buffer and is expected to fail; only the size it reports is used,
        // so its return value is not checked.
        SetupDiGetDeviceInterfaceDetailW(devices, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            return std::nullopt;
        // Aligned as the structure wants it.
        std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[(size + 7) / 8]);
        // The buffer is made of 8-byte words rounded up: a size of 154 gives 20 words, 160 bytes,
        // at least size and suitably aligned.
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.get());
        // cbSize is the size of the fixed structure, not of the whole buffer; the buffer length
        // goes in the separate size argument.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(devices, &data, detail, size, nullptr, nullptr))
            return std::nullopt;
        // DevicePath is a null-terminated string inside storage and is copied out before storage
        // is freed.
        return std::u16string(reinterpret_cast<const char16_t*>(detail->DevicePath));
    };
    c.destroyDeviceInfoList = [](WinHandle devices) { SetupDiDestroyDeviceInfoList(devices); };

    c.createFile = [](const std::u16string& path) -> WinCall<WinHandle> {
        // Sharing read and write lets others open the device while this handle is open;
        // FILE_FLAG_OVERLAPPED is needed because every pipe transfer here is overlapped.
        const HANDLE file =
            CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return {LastResult(), nullptr};
        return {WinResult::Ok, file};
    };
    c.closeHandle = [](WinHandle file) { CloseHandle(file); };

    c.initialize = [](WinHandle file) -> WinCall<WinHandle> {
        WINUSB_INTERFACE_HANDLE usb = nullptr;
        if (!WinUsb_Initialize(file, &usb))
            return {LastResult(), nullptr};
        return {WinResult::Ok, usb};
    };
    c.free = [](WinHandle usb) { WinUsb_Free(Usb(usb)); };
    c.endpointCount = [](WinHandle usb) -> std::optional<int> {
        USB_INTERFACE_DESCRIPTOR descriptor{};
        // Interface 0, alternate setting 0, matching the index queryPipe uses.
        if (!WinUsb_QueryInterfaceSettings(Usb(usb), 0, &descriptor))
            return std::nullopt;
        return descriptor.bNumEndpoints;
    };
    c.queryPipe = [](WinHandle usb, int index) -> std::optional<WinUsbPipe> {
        WINUSB_PIPE_INFORMATION info{};
        if (!WinUsb_QueryPipe(Usb(usb), 0, static_cast<UCHAR>(index), &info))
            return std::nullopt;
        // Any pipe type not matched as control, isochronous or bulk is reported as interrupt.
        const PipeType type = info.PipeType == UsbdPipeTypeControl       ? PipeType::Control
                              : info.PipeType == UsbdPipeTypeIsochronous ? PipeType::Isochronous
                              : info.PipeType == UsbdPipeTypeBulk        ? PipeType::Bulk
                                                                         : PipeType::Interrupt;
        return WinUsbPipe{type, info.PipeId, info.MaximumPacketSize};
    };
    c.getDescriptor = [](WinHandle usb, std::uint8_t type, std::uint8_t index,
                         std::uint16_t languageId) -> std::optional<std::vector<std::uint8_t>> {
        // A descriptor's length is one byte, so 255 bytes hold any one descriptor; the vector is
        // then cut to what was returned.
        std::vector<std::uint8_t> bytes(255);
        ULONG got = 0;
        if (!WinUsb_GetDescriptor(Usb(usb), type, index, languageId, bytes.data(),
                                  static_cast<ULONG>(bytes.size()), &got))
            return std::nullopt;
        bytes.resize(got);
        return bytes;
    };
    c.setPipeTimeout = [](WinHandle usb, std::uint8_t pipeId, unsigned timeoutMs) {
        ULONG value = timeoutMs;
        return WinUsb_SetPipePolicy(Usb(usb), pipeId, PIPE_TRANSFER_TIMEOUT, sizeof value, &value) != FALSE
                   ? WinResult::Ok
                   : LastResult();
    };
    c.abortPipe = [](WinHandle usb, std::uint8_t pipeId) {
        return WinUsb_AbortPipe(Usb(usb), pipeId) != FALSE;
    };
    c.resetPipe = [](WinHandle usb, std::uint8_t pipeId) {
        return WinUsb_ResetPipe(Usb(usb), pipeId) != FALSE;
    };

    c.createOverlapped = []() -> WinHandle {
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr)
            return nullptr;
        // The OVERLAPPED lives on the heap so its address stays fixed while a transfer is pending;
        // that pointer itself serves as the handle.
        auto* overlapped = new OVERLAPPED{};
        overlapped->hEvent = event;
        return overlapped;
    };
    c.closeOverlapped = [](WinHandle overlapped) {
        // Must only run once no transfer still uses this OVERLAPPED, since the driver writes to it
        // until the transfer ends.
        CloseHandle(Overlapped(overlapped)->hEvent);
        delete Overlapped(overlapped);
    };
    c.readPipe = [](WinHandle usb, std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                    WinHandle overlapped) {
        OVERLAPPED* o = Overlapped(overlapped);
        // Rearm comes before each transfer so that a previous transfer's event or fields are not
        // taken for this one.
        Rearm(o);
        ULONG moved = 0;
        return Started(
            WinUsb_ReadPipe(Usb(usb), pipeId, buffer.data(), static_cast<ULONG>(buffer.size()), &moved, o),
            moved);
    };
    c.writePipe = [](WinHandle usb, std::uint8_t pipeId, std::span<const std::uint8_t> buffer,
                     WinHandle overlapped) {
        OVERLAPPED* o = Overlapped(overlapped);
        Rearm(o);
        ULONG moved = 0;
        // WinUsb_WritePipe takes a non-const pointer, hence the const_cast; the buffer is only
        // sent.
        return Started(WinUsb_WritePipe(Usb(usb), pipeId, const_cast<UCHAR*>(buffer.data()),
                                        static_cast<ULONG>(buffer.size()), &moved, o),
                       moved);
    };
    // Manual reset keeps the wake event set until resetWake, so every waiter sees it, not just the
    // first.
    c.createWakeEvent = []() -> WinHandle { return CreateEventW(nullptr, TRUE, FALSE, nullptr); };
    c.closeWakeEvent = [](WinHandle wake) { CloseHandle(wake); };
    c.setWake = [](WinHandle wake) { SetEvent(wake); };
    c.resetWake = [](WinHandle wake) { ResetEvent(wake); };
    c.waitTransfer = [](WinHandle overlapped, WinHandle wake, unsigned timeoutMs) {
        // With both signalled, WaitForMultipleObjects returns the lowest index: the transfer.
        const HANDLE events[] = {Overlapped(overlapped)->hEvent, wake};
        // FALSE means any one signalled handle ends the wait.
        switch (WaitForMultipleObjects(2, events, FALSE, timeoutMs)) {
        case WAIT_OBJECT_0:
            return WinWait::Signalled;
        case WAIT_OBJECT_0 + 1:
            return WinWait::Woken;
        case WAIT_TIMEOUT:
            return WinWait::TimedOut;
        // WAIT_FAILED and any other return are reported as Failed.
        default:
            return WinWait::Failed;
        }
    };
    c.waitWake = [](WinHandle wake, unsigned timeoutMs) {
        switch (WaitForSingleObject(wake, timeoutMs)) {
        case WAIT_OBJECT_0:
            return WinWait::Woken;
        case WAIT_TIMEOUT:
            return WinWait::TimedOut;
        default:
            return WinWait::Failed;
        }
    };
    c.overlappedResult = [](WinHandle usb, WinHandle overlapped, bool wait) -> WinCall<std::size_t> {
        ULONG moved = 0;
        // With wait false this returns at once, giving Incomplete through the last error while the
        // transfer is still under way.
        if (WinUsb_GetOverlappedResult(Usb(usb), Overlapped(overlapped), &moved, wait ? TRUE : FALSE))
            return {WinResult::Ok, moved};
        return {LastResult(), 0};
    };
    c.cancelIo = [](WinHandle file, WinHandle overlapped) {
        return CancelIoEx(file, Overlapped(overlapped)) != FALSE;
    };
    // GetTickCount64 counts milliseconds since the system started and never goes backwards.
    c.tickMs = [] { return static_cast<std::uint64_t>(GetTickCount64()); };

    c.watchArrivals = [](const std::u16string& interfaceGuid, std::function<void()> onArrival) -> WinHandle {
        const auto guid = ParseGuid(interfaceGuid);
        if (!guid)
            return nullptr;
        // If registration fails, the unique_ptr frees the watch; on success ownership passes to
        // the caller as the returned handle.
        auto watch = std::make_unique<ArrivalWatch>();
        watch->onArrival = std::move(onArrival);
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = *guid;
        if (CM_Register_Notification(&filter, watch.get(), TellArrival, &watch->notification) != CR_SUCCESS)
            return nullptr;
        return watch.release();
    };
    c.stopArrivals = [](WinHandle handle) {
        // The handle must be one watchArrivals returned; the watch is deleted only when this scope
        // ends, after unregistering, so a running TellArrival never sees it freed.
        std::unique_ptr<ArrivalWatch> watch(static_cast<ArrivalWatch*>(handle));
        // Returns once a callback under way has returned.
        CM_Unregister_Notification(watch->notification);
    };
    return c;
}

} // namespace

const WinUsbCalls& WindowsWinUsbCalls() {
    // The table is built once, on first use; a function-local static is initialised safely even
    // when threads race to it.
    static const WinUsbCalls calls = MakeCalls();
    return calls;
}

} // namespace kantrel
