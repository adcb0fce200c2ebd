#include "platform/win32/gdi/ExifTags.h"

#include <cstring>

namespace win32::exif {
namespace {

// Bytes of one value of each TIFF field type (0 for unknown types).
std::uint32_t TypeSize(std::uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: return 4;         // LONG, SLONG, FLOAT
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

// A view of the TIFF part of the block and where IFD0's entries lie.
struct Directory {
    std::size_t base = 0;  // offset of the TIFF header in the block
    bool bigEndian = false;
    std::size_t entries = 0;  // offset of the first entry (block offset)
    std::uint16_t count = 0;

    std::uint16_t U16(const std::string& b, std::size_t at) const {
        auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
        return bigEndian ? std::uint16_t((p[0] << 8) | p[1]) : std::uint16_t(p[0] | (p[1] << 8));
    }
    std::uint32_t U32(const std::string& b, std::size_t at) const {
        auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
        return bigEndian ? (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
                         : p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
    }
};

bool Open(const std::string& b, Directory& d) {
    if (b.size() >= 6 && std::memcmp(b.data(), "Exif\0\0", 6) == 0) d.base = 6;
    if (b.size() < d.base + 8) return false;
    if (std::memcmp(b.data() + d.base, "II", 2) == 0) d.bigEndian = false;
    else if (std::memcmp(b.data() + d.base, "MM", 2) == 0) d.bigEndian = true;
    else return false;
    if (d.U16(b, d.base + 2) != 42) return false;
    std::uint64_t ifd = d.base + std::uint64_t(d.U32(b, d.base + 4));
    if (ifd + 2 > b.size()) return false;
    d.count = d.U16(b, ifd);
    d.entries = ifd + 2;
    // The entries and the next-directory offset behind them must lie in the block.
    return d.entries + std::uint64_t(d.count) * 12 + 4 <= b.size();
}

// Offset of the entry with the tag; false when absent.
bool Locate(const std::string& b, const Directory& d, std::uint16_t id, std::size_t& entry) {
    for (std::uint16_t i = 0; i < d.count; ++i) {
        std::size_t at = d.entries + std::size_t(i) * 12;
        if (d.U16(b, at) == id) {
            entry = at;
            return true;
        }
    }
    return false;
}

}  // namespace

bool FindTag(const std::string& block, std::uint16_t id, Tag& tag) {
    Directory d;
    std::size_t entry = 0;
    if (!Open(block, d) || !Locate(block, d, id, entry)) return false;
    const std::uint16_t type = d.U16(block, entry + 2);
    const std::uint32_t count = d.U32(block, entry + 4);
    const std::uint32_t size = TypeSize(type);
    if (size == 0) return false;
    const std::uint64_t total = std::uint64_t(size) * count;
    std::uint64_t at = entry + 8;  // values of four bytes or fewer sit in the entry itself
    if (total > 4) at = d.base + std::uint64_t(d.U32(block, entry + 8));
    if (total > block.size() || at + total > block.size()) return false;
    tag.type = type;
    tag.count = count;
    tag.value.assign(block.begin() + at, block.begin() + at + total);
    // Hand multi-byte values out in little-endian order.
    const std::uint32_t unit = (type == 5 || type == 10) ? 4 : size;
    if (d.bigEndian && unit > 1)
        for (std::size_t i = 0; i + unit <= tag.value.size(); i += unit)
            for (std::uint32_t j = 0; j < unit / 2; ++j) std::swap(tag.value[i + j], tag.value[i + unit - 1 - j]);
    return true;
}

bool RemoveTag(std::string& block, std::uint16_t id) {
    Directory d;
    std::size_t entry = 0;
    if (!Open(block, d) || !Locate(block, d, id, entry)) return false;
    // Move the later entries and the next-directory offset up over it; the count goes down by one.
    const std::size_t end = d.entries + std::size_t(d.count) * 12 + 4;
    block.erase(entry, 12);
    block.insert(end - 12, 12, '\0');
    const std::uint16_t count = d.count - 1;
    std::size_t at = d.entries - 2;
    if (d.bigEndian) {
        block[at] = char(count >> 8);
        block[at + 1] = char(count & 0xFF);
    } else {
        block[at] = char(count & 0xFF);
        block[at + 1] = char(count >> 8);
    }
    return true;
}

}  // namespace win32::exif
