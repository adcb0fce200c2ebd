// libFuzzer target: any byte string as a picture a page loads from the network, its header read and,
// when it is a JPEG or PNG, shrunk as the web view does to pictures above its bound. The first byte
// picks the new size (its share of the source's sides). Beyond the sanitizers it checks: a header read
// gives both sides, and a shrink that succeeds gives a PNG of exactly the size asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/gdi/PictureShrink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned share = data[0] % 8 + 1;  // eighths
    ++data;
    --size;
    win32::pictures::Header header;
    if (!win32::pictures::ReadHeader(data, size, header)) return 0;
    if (header.width == 0 || header.height == 0) std::abort();
    // keep the work of one input small
    if (std::uint64_t{header.width} * header.height > 4'000'000) return 0;
    const unsigned width = header.width * share / 8 ? header.width * share / 8 : 1;
    const unsigned height = header.height * share / 8 ? header.height * share / 8 : 1;
    std::string png;
    if (win32::pictures::ShrinkToPng(data, size, header, width, height, png)) {
        win32::pictures::Header made;
        if (!win32::pictures::ReadHeader(png.data(), png.size(), made) || made.kind != win32::pictures::Kind::Png ||
            made.width != width || made.height != height)
            std::abort();
    } else if (!png.empty()) {
        std::abort();
    }
    return 0;
}
