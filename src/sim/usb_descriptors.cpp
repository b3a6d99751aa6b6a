/*
 * Builds the byte images of the simulated instrument's USB descriptors. Put16 writes the
 * little-endian 16-bit fields and Utf16 the strings. The fixed parts are literal tables. The parts
 * that vary are appended or chosen from DescriptorChoices or the arguments: the IDs, the serial
 * index, the third endpoint's type, the GUID and the set length. Lengths inside the Microsoft OS
 * descriptors are summed from the sizes of the pieces they contain, so they follow the GUID's
 * length.
 */
#include "sim/usb_descriptors.h"

namespace kantrel::sim {

namespace {

// Low byte first; only the low 16 bits of v survive the casts.
void Put16(Bytes& b, std::size_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Each byte becomes one 16-bit unit equal to its value, then a zero unit ends the string: "ab"
// gives 6 bytes.
Bytes Utf16(const std::string& text) {
    Bytes b;
    for (char c : text)
        Put16(b, static_cast<unsigned char>(c));
    Put16(b, 0);
    return b;
}

void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

Bytes RegistryPropertyGuids(const std::string& guid) {
    const Bytes name = Utf16("DeviceInterfaceGUIDs");
    Bytes data = Utf16(guid);
    Put16(data, 0); // REG_MULTI_SZ: a second terminator ends the list
    Bytes p;
    // With a 38-character GUID the name is 21 units (42 bytes) and the data 39 units plus the
    // second terminator (80 bytes), so the property is 10 + 42 + 80 = 132 bytes.
    Put16(p, 10 + name.size() + data.size());
    Put16(p, 0x04); // registry property
    Put16(p, 7);    // REG_MULTI_SZ
    Put16(p, name.size());
    Append(p, name);
    Put16(p, data.size());
    Append(p, data);
    return p;
}

} // namespace

Bytes DeviceDescriptor(const DescriptorChoices& choices) {
    Bytes d = {18, 1, choices.usb201 ? std::uint8_t{0x01} : std::uint8_t{0x00}, 0x02, 0xFF, 0, 0, 64};
    Put16(d, choices.vendor);
    Put16(d, choices.product);
    Append(d, {0x00, 0x01, 0, 0, choices.serialIndex, 1});
    return d;
}

Bytes ConfigurationDescriptor(const DescriptorChoices& choices) {
    // This is the only byte that differs between the choices; the result is always 39 bytes long.
    const std::uint8_t thirdType = choices.instrumentEndpoints ? 2 : 3;
    constexpr auto mps = static_cast<std::uint8_t>(kBulkMaxPacket);
    // One configuration, one vendor-specific interface, three endpoints in the order S1, R1, R2.
    return {9,    2, 39, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xFF, 0, 0, 0, 7, 5, 0x01, 2, mps, 0, 0, 7, 5,
            0x81, 2, mps, 0, 0, 7, 5, 0x82, thirdType, mps, 0, 0};
}

Bytes BosDescriptor(std::size_t setLength) {
    // The platform capability with the MS OS 2.0 UUID D8DD60DF-4589-4CC7-9CD2-659D9E648A9F,
    // for Windows 8.1 (0x06030000) and later.
    Bytes bos = {5,    0x0F, 5 + 28, 0,    1,    28,   0x10, 0x05, 0,    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45,
                 0xC7, 0x4C, 0x9C,   0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F, 0x00, 0x00, 0x03, 0x06};
    // For the BOS to agree with the set the host then fetches, pass the size MsOs20DescriptorSet
    // returns, e.g. 142 for a 38-character GUID.
    Put16(bos, setLength);
    bos.push_back(kMsVendorCode);
    bos.push_back(0);
    return bos;
}

Bytes MsOs20DescriptorSet(const std::string& guid) {
    const Bytes property = RegistryPropertyGuids(guid);
    Bytes set;
    Put16(set, 10);
    Put16(set, 0); // set header
    Put16(set, 0x0000);
    Put16(set, 0x0603);
    // The total counts this 10-byte header too: 10 + 132 = 142 bytes for a 38-character GUID.
    Put16(set, 10 + property.size());
    Append(set, property);
    return set;
}

Bytes MsOs10StringDescriptor() {
    Bytes s = {0x12, 0x03};
    const Bytes sig = Utf16("MSFT100");
    // "MSFT100" gives 16 bytes; dropping its terminator leaves 14, and the 2 header bytes plus the
    // vendor code and the 0 make the 18 that the first byte announces.
    s.insert(s.end(), sig.begin(), sig.end() - 2);
    s.push_back(kMsVendorCode);
    s.push_back(0);
    return s;
}

Bytes MsOs10ExtendedProperties(const std::string& guid) {
    const Bytes name = Utf16("DeviceInterfaceGUIDs");
    Bytes data = Utf16(guid);
    Put16(data, 0);
    Bytes section;
    const std::size_t size = 14 + name.size() + data.size();
    // Each pair of Put16 calls writes one 32-bit little-endian field whose high half is zero; for
    // a 38-character GUID the section is 14 + 42 + 80 = 136 bytes.
    Put16(section, size), Put16(section, 0);
    Put16(section, 7), Put16(section, 0);
    Put16(section, name.size());
    Append(section, name);
    Put16(section, data.size()), Put16(section, 0);
    Append(section, data);
    Bytes p;
    // The whole block is the 10-byte header plus the section, 146 bytes for a 38-character GUID.
    Put16(p, 10 + section.size()), Put16(p, 0);
    Put16(p, 0x0100);
    Put16(p, 0x0005);
    Put16(p, 1);
    Append(p, section);
    return p;
}

Bytes LanguageIdsDescriptor() {
    return {4, 0x03, 0x09, 0x04};
}

Bytes StringDescriptor(const std::string& text) {
    Bytes s = Utf16(text);
    s.resize(s.size() - 2); // no terminator in a string descriptor
    // The length byte keeps only 8 bits, so the text must be at most 126 characters; empty text
    // gives {2, 3}, and "ab" gives 6 bytes.
    s.insert(s.begin(), {static_cast<std::uint8_t>(2 + s.size()), 0x03});
    return s;
}

} // namespace kantrel::sim
