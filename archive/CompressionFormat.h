#pragma once
// Archive formats the wrapper names, with the engine handler and file extension of each.
#include <array>

#include "archive/SevenZipInterfaces.h"

namespace SevenZip {

enum class CompressionFormat : int {
    Unknown = 0,  // opened and written with the 7z handler, written under ".zip"
    SevenZip = 1,
    Zip = 2,
    GZip = 3,
    BZip2 = 4,
    Rar = 5,
    Tar = 6,
    Iso = 7,
    Cab = 8,
    Lzma = 9,
    Lzma86 = 10,
    Arj = 11,  // probed with the 7z handler
    XZ = 12,   // probed with the 7z handler
};

GUID HandlerClassId(CompressionFormat format);
// Appended to a compressor's base path when it writes.
const char16_t* ArchiveExtension(CompressionFormat format);

// The order in which format detection tries the handlers.
inline constexpr std::array<CompressionFormat, 12> kDetectionOrder = {
    CompressionFormat::Zip,  CompressionFormat::SevenZip, CompressionFormat::Rar,    CompressionFormat::GZip,
    CompressionFormat::BZip2, CompressionFormat::Tar,     CompressionFormat::Lzma,   CompressionFormat::Lzma86,
    CompressionFormat::Cab,  CompressionFormat::Iso,      CompressionFormat::Arj,    CompressionFormat::XZ,
};

}  // namespace SevenZip
