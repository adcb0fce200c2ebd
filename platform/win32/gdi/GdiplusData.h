#pragma once
// Inside the image layer: what an Image holds, and the codec functions of the image library's backend.
// A picture loaded from bytes is decoded on first use of its pixels (as GDI+ does), so that a thumbnail
// of a large JPEG can be decoded at a fraction of its size.
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/gdi/Gdiplus.h"

namespace Gdiplus {

struct ImageData;

namespace codec {
// Recognises the format by its first bytes and reads the picture's size and EXIF block; the pixels
// wait in `out` for Decode. UnknownImageFormat for anything else, OutOfMemory above kMaxPixels.
Status Open(const void* data, std::size_t size, ImageData& out);
// Decodes the first picture of the bytes Open kept; every frame of an animation (each drawn over the
// ones before it), the active one becoming the pixels.
Status Decode(ImageData& image);
// `format` is one of the raw formats of the encoders; quality 0..100 (JPEG only).
Status Encode(const ImageData& image, const GUID& format, int quality, std::string& out);
// A copy scaled to exactly width x height; a thumbnail of a JPEG not yet decoded is decoded at a
// reduced size first.
Status Resize(const ImageData& image, int width, int height, InterpolationMode mode, bool thumbnail,
              ImageData& out);
}  // namespace codec

struct ImageData {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat32bppARGB;
    GUID rawFormat = ImageFormatMemoryBMP;
    std::string exif;  // the EXIF block as decoded, empty when none
    bool locked = false;
    // Encoded bytes still to decode (shared by copies); null once the pixels exist.
    std::shared_ptr<const std::string> encoded;
    const char* magick = nullptr;  // their format's name for the image library
    // An animation's frames: their count and delays (hundredths of a second), the active one, and once
    // decoded all of them (shared by copies); the pixels are a copy of the active frame.
    UINT frameCount = 1;
    std::vector<std::uint32_t> frameDelays;
    UINT activeFrame = 0;
    std::shared_ptr<const std::vector<std::vector<ARGB>>> frames;

    // True when the pixels exist (decoding them first when needed).
    bool Ready() {
        if (encoded && codec::Decode(*this) != Ok) return false;
        return width > 0;
    }
    bool Decoded() const { return !encoded && width > 0; }
    // Makes frame `index` (below frameCount) the pixels, decoding the frames first when needed.
    bool SelectFrame(UINT index);
    // Only once Ready() was true.
    std::vector<ARGB>& Pixels() { return pixels; }
    const std::vector<ARGB>& Pixels() const { return pixels; }
    // The pixel as drawn (formats without alpha are opaque); only once Ready() was true.
    ARGB At(int x, int y) const {
        ARGB v = pixels[static_cast<std::size_t>(y) * width + x];
        return format == PixelFormat32bppRGB ? (v | 0xFF000000u) : v;
    }

private:
    std::vector<ARGB> pixels;  // rows top first
    friend Status codec::Decode(ImageData&);
};

}  // namespace Gdiplus
