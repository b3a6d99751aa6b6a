/*
 * Windows build of the USB source: the transport and the listing both go through
 * WindowsWinUsbCalls, and the listing also gets the named device text.
 */
#include "platform/usb_source.h"

#include "platform/winusb_calls.h"
#include "platform/winusb_transport.h"

namespace kantrel {

std::unique_ptr<InstrumentSource> MakeUsbSource(std::optional<DeviceSelector> selector) {
    return std::make_unique<UsbSourceOf<WinUsbTransport>>(std::move(selector), WindowsWinUsbCalls());
}

std::optional<std::vector<FoundInstrument>> ListConnectedInstruments(std::string_view named) {
    return ListWinUsbInstruments(WindowsWinUsbCalls(), named);
}

} // namespace kantrel
