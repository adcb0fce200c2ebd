#pragma once
// Reading and removing one tag of the first image directory (IFD0) of an EXIF block, which comes from
// outside with the picture: every offset is checked against the block, nothing is read beyond it.
// The block may start with "Exif\0\0" (as JPEG files carry it) or directly with the TIFF header.
#include <cstdint>
#include <string>
#include <vector>

namespace win32::exif {

struct Tag {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;  // count values, each in little-endian order
};

// False when the block is malformed or IFD0 has no such tag.
bool FindTag(const std::string& block, std::uint16_t id, Tag& tag);
// Drops the tag's entry from IFD0 (the values it pointed to stay unused in the block). False when the
// block is malformed or has no such tag; the block is then unchanged.
bool RemoveTag(std::string& block, std::uint16_t id);

}  // namespace win32::exif
