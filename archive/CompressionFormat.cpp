/*
 * Maps a format to the engine handler that processes it and to the file extension written for it,
 * both taken from one table row that is found by the enum's numeric value.
 */
#include "archive/CompressionFormat.h"

namespace SevenZip {
namespace {

struct FormatRow {
    std::uint8_t handler;
    const char16_t* extension;
};

constexpr std::uint8_t kSevenZipHandler = 0x07;

// Indexed by the format's value.
constexpr FormatRow kFormats[] = {
    {kSevenZipHandler, u".zip"},  // Unknown
    {kSevenZipHandler, u".7z"},   {0x01, u".zip"}, {0xEF, u".gz"},   {0x02, u".bz"},
    {0x03, u".rar"},              {0xEE, u".tar"}, {0xE7, u".iso"},  {0x08, u".cab"},
    {0x0A, u".lzma"},             {0x0B, u".lzma86"},
    {kSevenZipHandler, u".arj"},  {kSevenZipHandler, u".xz"},
};

const FormatRow& Row(CompressionFormat format) {
    // A negative value turns into a huge size_t, so the one bound test catches it too: -1 gets the
    // Unknown row.
    auto i = static_cast<std::size_t>(format);
    return i < std::size(kFormats) ? kFormats[i] : kFormats[0];
}

}  // namespace

GUID HandlerClassId(CompressionFormat format) { return MakeHandlerClassId(Row(format).handler); }

const char16_t* ArchiveExtension(CompressionFormat format) { return Row(format).extension; }

}  // namespace SevenZip
