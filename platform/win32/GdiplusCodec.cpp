// The image library's side of the image layer: decoding, encoding and scaling with Magick++.
#include <Magick++.h>

#include <cstring>

#include "platform/win32/ExifTags.h"
#include "platform/win32/GdiplusData.h"
#include "platform/win32/ImageFiles.h"

namespace Gdiplus::codec {
namespace {

// Pairs the raw format reported to callers with the coder name given to the library. Both pointers
// refer to constants, so a Kind owns nothing.
struct Kind {
    const GUID* format;
    const char* magick;
};

// The formats the client reads, recognised by their first bytes; the decoder is told which one it is.
bool Sniff(const void* data, std::size_t size, Kind& kind) {
    auto b = static_cast<const unsigned char*>(data);
    // The length test comes first, so a buffer shorter than the signature is never compared.
    // memcmp is needed because the TIFF and icon signatures contain zero bytes, where a string
    // comparison would stop.
    auto starts = [&](const char* sig, std::size_t n) { return size >= n && std::memcmp(b, sig, n) == 0; };
    if (starts("\xFF\xD8\xFF", 3)) kind = {&ImageFormatJPEG, "JPEG"};
    else if (starts("\x89PNG\r\n\x1A\n", 8)) kind = {&ImageFormatPNG, "PNG"};
    else if (starts("GIF87a", 6) || starts("GIF89a", 6)) kind = {&ImageFormatGIF, "GIF"};
    else if (starts("BM", 2)) kind = {&ImageFormatBMP, "BMP"};
    else if (starts("II*\0", 4) || starts("MM\0*", 4)) kind = {&ImageFormatTIFF, "TIFF"};
    else if (starts("\0\0\1\0", 4)) kind = {&ImageFormatIcon, "ICO"};
    else return false;
    return true;
}

// Icons have no entry: Decode can report ImageFormatIcon as the raw format, but Encode gets null
// for it and answers InvalidParameter.
const char* MagickOf(const GUID& format) {
    if (format == ImageFormatJPEG) return "JPEG";
    if (format == ImageFormatPNG) return "PNG";
    if (format == ImageFormatGIF) return "GIF";
    if (format == ImageFormatTIFF) return "TIFF";
    if (format == ImageFormatBMP) return "BMP";
    return nullptr;
}

Magick::Image ToMagick(const ImageData& image) {
    Magick::Image out;
    out.quiet(true);
    // Formats without alpha skip the fourth byte.
    const char* map = image.format == PixelFormat32bppRGB ? "BGRP" : "BGRA";
    // The map names bytes in memory order: on a little-endian machine the ARGB value 0xFF102030
    // lies as 30 20 10 FF, which is B, G, R, A. The library reads through a bare pointer, so
    // pixels must hold width * height entries.
    out.read(static_cast<std::size_t>(image.width), static_cast<std::size_t>(image.height), map, Magick::CharPixel,
             image.pixels.data());
    return out;
}

void FromMagick(Magick::Image& image, ImageData& out) {
    out.width = static_cast<int>(image.columns());
    out.height = static_cast<int>(image.rows());
    out.format = PixelFormat32bppARGB;
    // The buffer must have its full size before the write below, which fills it through a bare
    // pointer. exif, rawFormat and locked are not touched here; callers set what they need.
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    image.write(0, 0, image.columns(), image.rows(), "BGRA", Magick::CharPixel, out.pixels.data());
}

}  // namespace

Status Decode(const void* data, std::size_t size, ImageData& out) {
    Kind kind;
    if (!data || !Sniff(data, size, kind)) return UnknownImageFormat;
    win32::InitImageLibrary();
    try {
        Magick::Blob blob(data, size);
        // The size first, from the headers alone.
        Magick::Image header;
        // Quiet mode keeps the library's warnings from being thrown as exceptions, so a picture
        // with minor oddities still decodes.
        header.quiet(true);
        header.magick(kind.magick);
        header.subRange(1);
        header.ping(blob);
        if (header.columns() == 0 || header.rows() == 0) return UnknownImageFormat;
        // Checked before the pixels are decoded, so an oversized picture costs only a header read.
        // The product is taken in 64 bits: 70000 x 70000 is 4,900,000,000, more than 32 bits hold.
        if (std::uint64_t(header.columns()) * header.rows() > kMaxPixels) return OutOfMemory;

        Magick::Image image;
        image.quiet(true);
        image.magick(kind.magick);
        image.subRange(1);  // the first picture of an animation or an icon file
        image.read(blob);
        // FromMagick sizes its buffer from this image, not from the pinged header, so the limit is
        // applied to these dimensions too.
        if (std::uint64_t(image.columns()) * image.rows() > kMaxPixels) return OutOfMemory;
        // Has to happen before FromMagick, which exports the channels as blue, green, red and
        // alpha.
        if (image.colorSpace() == Magick::CMYKColorspace) image.colorSpace(Magick::sRGBColorspace);
        // The first write to out: a file refused or failing to decode before this point leaves it
        // as it was.
        FromMagick(image, out);
        out.rawFormat = *kind.format;
        Magick::Blob exif = image.exifProfile();
        out.exif.assign(static_cast<const char*>(exif.data()), exif.length());
        return Ok;
    } catch (const Magick::Exception&) {
        return UnknownImageFormat;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

Status Encode(const ImageData& image, const GUID& format, int quality, std::string& out) {
    const char* magick = MagickOf(format);
    if (!magick || image.width <= 0) return InvalidParameter;
    win32::InitImageLibrary();
    try {
        Magick::Image encoded = ToMagick(image);
        encoded.magick(magick);
        // For PNG the library would read the same number as compression level and filter, so only
        // JPEG gets it.
        if (format == ImageFormatJPEG) encoded.quality(static_cast<std::size_t>(quality));
        if (!image.exif.empty() && format != ImageFormatBMP && format != ImageFormatGIF) {
            encoded.exifProfile(Magick::Blob(image.exif.data(), image.exif.size()));
            // The library writes its own orientation value into the block: give it the block's.
            win32::exif::Tag tag;
            if (win32::exif::FindTag(image.exif, PropertyTagOrientation, tag) && !tag.value.empty())
                encoded.orientation(static_cast<Magick::OrientationType>(tag.value[0]));
        }
        Magick::Blob blob;
        encoded.write(&blob);
        out.assign(static_cast<const char*>(blob.data()), blob.length());
        // A write that throws nothing but yields no bytes still counts as a failure.
        return out.empty() ? GenericError : Ok;
    } catch (const Magick::Exception&) {
        return GenericError;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

Status Resize(const ImageData& image, int width, int height, InterpolationMode mode, bool thumbnail,
              ImageData& out) {
    // The sign tests come first because a negative int cast to 64 bits unsigned would turn into a
    // huge number. The cast also keeps 65536 x 65536 from overflowing int.
    if (image.width <= 0 || width <= 0 || height <= 0 || std::uint64_t(width) * height > kMaxPixels)
        return InvalidParameter;
    win32::InitImageLibrary();
    try {
        Magick::Image scaled = ToMagick(image);
        Magick::Geometry size(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
        // Without this flag the ratio would be kept: a 400 x 200 picture asked to become 100 x 100
        // would come out as 100 x 50.
        size.aspect(true);  // exactly this size
        // The filter must be set before the scaling call that uses it. The high-quality modes
        // share the filter of their plain forms, and an unlisted mode keeps the library's own
        // choice.
        switch (mode) {
        case InterpolationModeNearestNeighbor: scaled.filterType(Magick::PointFilter); break;
        case InterpolationModeBicubic:
        case InterpolationModeHighQualityBicubic: scaled.filterType(Magick::CatromFilter); break;
        case InterpolationModeBilinear:
        case InterpolationModeHighQualityBilinear: scaled.filterType(Magick::TriangleFilter); break;
        default: break;
        }
        if (thumbnail) scaled.thumbnail(size);
        else scaled.resize(size);
        FromMagick(scaled, out);
        // FromMagick has just marked the result as ARGB; restoring the source's format lets
        // ImageData::At go on treating pixels without alpha as opaque. For this to work, out must
        // not be the same object as image.
        out.format = image.format;
        return Ok;
    } catch (const Magick::Exception&) {
        return GenericError;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

}  // namespace Gdiplus::codec
