#pragma once

// The USB descriptors of a Tensolog as the device sends them: device, configuration (one
// interface with the three bulk endpoints S1 0x01, R1 0x81, R2 0x82 at the indexes 0, 1, 2),
// BOS with the MS OS 2.0 platform capability, the MS OS 2.0 descriptor set naming the
// interface GUID, and the MS OS 1.0 string and extended properties. The simulated USB
// device serves them, and the tests build their synthetic devices from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kantrel::sim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kSimVendorId = 0x1234, kSimProductId = 0x5678;
inline constexpr std::uint8_t kMsVendorCode = 0x21; // bMS_VendorCode of both OS descriptor kinds
inline constexpr std::size_t kBulkMaxPacket = 64;

struct DescriptorChoices {
    std::uint16_t vendor = kSimVendorId;
    std::uint16_t product = kSimProductId;
    bool usb201 = true;              // bcdUSB 2.01: the host reads the BOS
    bool instrumentEndpoints = true; // else the third endpoint is an interrupt IN
    std::uint8_t serialIndex = 0;    // iSerialNumber; 0: none
};

Bytes DeviceDescriptor(const DescriptorChoices& choices);
Bytes ConfigurationDescriptor(const DescriptorChoices& choices);
// The BOS announcing an MS OS 2.0 descriptor set of setLength bytes.
Bytes BosDescriptor(std::size_t setLength);
Bytes MsOs20DescriptorSet(const std::string& guid);
Bytes MsOs10StringDescriptor();
Bytes MsOs10ExtendedProperties(const std::string& guid);
// String descriptor 0 (the languages: US English) and a string descriptor of text.
Bytes LanguageIdsDescriptor();
Bytes StringDescriptor(const std::string& text);

} // namespace kantrel::sim
