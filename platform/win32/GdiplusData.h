#pragma once
// Inside the image layer: what an Image holds, and the codec functions of the image library's backend.
#include <string>
#include <vector>

#include "platform/win32/Gdiplus.h"

namespace Gdiplus {

struct ImageData {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat32bppARGB;
    std::vector<ARGB> pixels;  // rows top first
    GUID rawFormat = ImageFormatMemoryBMP;
    std::string exif;  // the EXIF block as decoded, empty when none
    bool locked = false;

    // The pixel as drawn: formats without alpha are opaque.
    ARGB At(int x, int y) const {
        ARGB v = pixels[static_cast<std::size_t>(y) * width + x];
        return format == PixelFormat32bppRGB ? (v | 0xFF000000u) : v;
    }
};

namespace codec {
// Recognises the format by its first bytes and decodes the first picture. UnknownImageFormat for
// anything else, OutOfMemory above kMaxPixels.
Status Decode(const void* data, std::size_t size, ImageData& out);
// `format` is one of the raw formats of the encoders; quality 0..100 (JPEG only).
Status Encode(const ImageData& image, const GUID& format, int quality, std::string& out);
// A copy scaled to exactly width x height; thumbnails use the library's fast reduction.
Status Resize(const ImageData& image, int width, int height, InterpolationMode mode, bool thumbnail,
              ImageData& out);
}  // namespace codec

}  // namespace Gdiplus
