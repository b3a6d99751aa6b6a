/*
 * Linux build of the USB source: a libusb transport, and listings taken from ListUsbInstruments.
 */
#include "platform/usb_source.h"

#include "platform/libusb_transport.h"

namespace kantrel {

std::unique_ptr<InstrumentSource> MakeUsbSource(std::optional<DeviceSelector> selector) {
    return std::make_unique<UsbSourceOf<LibusbTransport>>(std::move(selector));
}

// The named device text is not used on Linux.
std::optional<std::vector<FoundInstrument>> ListConnectedInstruments(std::string_view) {
    return ListUsbInstruments();
}

} // namespace kantrel
