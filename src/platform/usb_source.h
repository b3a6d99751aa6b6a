#pragma once

// The instrument on USB as this system reaches it: through libusb on Linux
// (usb_source.cpp), through SetupAPI and WinUSB on Windows (usb_source_win.cpp). The
// source installs its transport as the link's and stays alive while the program runs.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "device/connection.h"
#include "platform/instrument_source.h"
#include "platform/usb_access.h"

namespace kantrel {

// A USB transport that is the link's while the source lives.
template <typename Transport> class UsbSourceOf : public InstrumentSource {
public:
    template <typename... Args>
    explicit UsbSourceOf(std::optional<DeviceSelector> selector, Args&&... args)
        : transport_(std::forward<Args>(args)...) {
        transport_.Select(std::move(selector));
        SetUsbTransport(&transport_);
    }
    ~UsbSourceOf() override { SetUsbTransport(nullptr); }
    UsbSourceOf(const UsbSourceOf&) = delete;
    UsbSourceOf& operator=(const UsbSourceOf&) = delete;

private:
    Transport transport_;
};

// Only the instrument the selector names is opened; without one, the first found.
std::unique_ptr<InstrumentSource> MakeUsbSource(std::optional<DeviceSelector> selector);

// Every instrument present, as --list shows them; nullopt when the devices cannot be listed.
// named: the text of --device. On Windows a device path there that SetupAPI does not list
// is looked at too, since it names the device itself; on Linux it changes nothing.
std::optional<std::vector<FoundInstrument>> ListConnectedInstruments(std::string_view named = {});

} // namespace kantrel
