#pragma once
// JPEG files with an EXIF orientation, for tests of pictures that must be shown upright.
#include <cstdint>
#include <string>

namespace kxtest {

// An EXIF block (little-endian TIFF) with Make "Kestrix" and the orientation, as JPEG's APP1 carries it.
inline std::string ExifBlock(int orientation) {
    std::string b("Exif\0\0II\x2A\0\x08\0\0\0", 14);
    auto u16 = [&](int v) { b += char(v & 0xFF), b += char(v >> 8); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u16(2);
    u16(0x010F), u16(2), u32(8), u32(38);
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
    u32(0);
    b += std::string("Kestrix\0", 8);
    return b;
}

// The bytes of a JPEG file with that block inserted after its start marker.
inline std::string WithExif(const std::string& jpeg, int orientation) {
    std::string payload = ExifBlock(orientation);
    std::size_t length = payload.size() + 2;
    return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + payload + jpeg.substr(2);
}

}  // namespace kxtest
