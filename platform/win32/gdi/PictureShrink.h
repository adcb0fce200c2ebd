#pragma once
// Very large pictures from outside, without decoding them whole: the kind and size of the pictures a
// page shows (JPEG, PNG, GIF, BMP, ICO, WebP) from their headers alone, and a shrink of a JPEG or a
// non-interlaced PNG into a smaller PNG that decodes row by row (a JPEG at the smallest of its reduced
// decode sizes that still covers the new size) and averages the rows into the new size as they come,
// so that memory holds a few rows, never the picture. Everything bounded; nothing throws.
#include <cstddef>
#include <cstdint>
#include <string>

namespace win32::pictures {

enum class Kind { Unknown, Jpeg, Png, Gif, Bmp, Icon, WebP };

struct Header {
    Kind kind = Kind::Unknown;
    unsigned width = 0, height = 0;
};

// The kind by the first bytes and the size by the headers (an icon: its largest image). False with
// kind Unknown for none of these kinds, false with the kind set when its header cannot be read.
bool ReadHeader(const void* data, std::size_t size, Header& header);

// Pictures above kLargePixels pixels are shown and sent reduced: the longer side becomes
// kLargeLongerSide, the other side in proportion, cut toward zero (at least 1). False, the outputs
// untouched, for a picture that stays as it is.
constexpr std::uint64_t kLargePixels = 36'000'000;
constexpr unsigned kLargeLongerSide = 6000;
bool LargePictureSize(unsigned width, unsigned height, unsigned& newWidth, unsigned& newHeight);

// Bounds of a shrink: sides and pixels of the source, and the memory the JPEG decoder may take (a
// progressive JPEG keeps its coefficients whole; one that needs more fails).
constexpr unsigned kMaxShrinkSide = 65535;
constexpr std::uint64_t kMaxShrinkPixels = 1'000'000'000;
constexpr std::size_t kMaxDecoderBytes = 128u << 20;

// The picture (read by ReadHeader into `header`) as a PNG of exactly width x height (8 bits a channel,
// with alpha when the source has it), each new pixel the average of the source pixels it covers. False
// (`png` empty) for another kind, an interlaced PNG, a size not smaller than the source, a bound passed,
// or bytes that do not decode.
bool ShrinkToPng(const void* data, std::size_t size, const Header& header, unsigned width, unsigned height,
                 std::string& png);

}  // namespace win32::pictures
