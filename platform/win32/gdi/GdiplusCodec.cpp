// The image library's side of the image layer: decoding, encoding and scaling with Magick++.
#include <Magick++.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/gdi/ExifTags.h"
#include "platform/win32/gdi/GdiplusData.h"
#include "platform/win32/gdi/ImageFiles.h"

namespace Gdiplus::codec {
namespace {

// Pairs a recognised format with the coder name handed to Magick++. The format member points at
// the global GUID itself, so Open can compare addresses, and magick points at a string literal,
// which outlives every ImageData that keeps it.
struct Kind {
    const GUID* format;
    const char* magick;
};

// The formats the client reads, recognised by their first bytes; the decoder is told which one it is.
bool Sniff(const void* data, std::size_t size, Kind& kind) {
    auto b = static_cast<const unsigned char*>(data);
    // Lengths are passed explicitly because several signatures contain zero bytes, where a string
    // comparison would stop. The size is tested before the bytes, so input shorter than a
    // signature simply fails to match.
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

// Maps an output format to a coder name. ImageFormatIcon and ImageFormatMemoryBMP give null, which
// Encode answers with InvalidParameter: icons are read here but not written.
const char* MagickOf(const GUID& format) {
    if (format == ImageFormatJPEG) return "JPEG";
    if (format == ImageFormatPNG) return "PNG";
    if (format == ImageFormatGIF) return "GIF";
    if (format == ImageFormatTIFF) return "TIFF";
    if (format == ImageFormatBMP) return "BMP";
    return nullptr;
}

// The pixels must exist.
Magick::Image ToMagick(const ImageData& image) {
    Magick::Image out;
    out.quiet(true);
    // Formats without alpha skip the fourth byte.
    const char* map = image.format == PixelFormat32bppRGB ? "BGRP" : "BGRA";
    // The channel order follows from how a 32-bit ARGB value lies in memory: 0xFF112233 is stored
    // as 33 22 11 FF, blue first. Rows are taken without padding, so the pixels must number width
    // * height.
    out.read(static_cast<std::size_t>(image.width), static_cast<std::size_t>(image.height), map, Magick::CharPixel,
             image.Pixels().data());
    return out;
}

// Replaces the size, format and pixels of the target and leaves its other fields alone. The format
// becomes ARGB whatever the source had, so Resize has to put its own back afterwards.
void FromMagick(Magick::Image& image, ImageData& out) {
    out.width = static_cast<int>(image.columns());
    out.height = static_cast<int>(image.rows());
    out.format = PixelFormat32bppARGB;
    // The write below stores straight into this buffer, so it must already hold one value for each
    // pixel of the picture.
    out.Pixels().assign(static_cast<std::size_t>(out.width) * out.height, 0);
    image.write(0, 0, image.columns(), image.rows(), "BGRA", Magick::CharPixel, out.Pixels().data());
}

// Decodes the kept bytes; with `atLeast`, a JPEG decodes at the smallest scale that still covers it.
Magick::Image Read(const ImageData& image, const Magick::Geometry* atLeast = nullptr) {
    Magick::Image picture;
    picture.quiet(true);
    picture.magick(image.magick);
    picture.subRange(1);  // the first picture of an animation or an icon file
    // The hint must be set before the read, because the JPEG decoder picks its scale while
    // decoding. Other formats ignore it and decode at full size.
    if (atLeast) picture.defineValue("jpeg", "size", std::string(*atLeast));
    picture.read(Magick::Blob(image.encoded->data(), image.encoded->size()));
    // The limit is checked again on the decoded picture instead of relying on the headers. The
    // exception reaches Decode or Resize, which turn it into OutOfMemory; 10000 x 10000 is exactly
    // the limit and passes.
    if (std::uint64_t(picture.columns()) * picture.rows() > kMaxPixels) throw std::bad_alloc();
    // The pixels are exported as blue, green and red, so ink channels have to be converted first
    // or they would be taken for colours.
    if (picture.colorSpace() == Magick::CMYKColorspace) picture.colorSpace(Magick::sRGBColorspace);
    return picture;
}

// The options that read the kept bytes as their own format (never as a file name).
void ReadAs(Magick::ReadOptions& options, const char* magick) {
    options.quiet(true);
    MagickCore::ImageInfo* info = options.imageInfo();
    std::snprintf(info->magick, sizeof info->magick, "%s", magick);
    std::snprintf(info->filename, sizeof info->filename, "%s:", magick);
}

// The frames of an animation from their headers: count, delays, and the whole picture's size. False
// beyond the limits.
Status PingFrames(const void* data, std::size_t size, const char* magick, ImageData& out) {
    Magick::ReadOptions options;
    ReadAs(options, magick);
    // Pinging reads the frames' attributes without their pixels, so the limits below are applied
    // before memory is spent on decoding.
    options.imageInfo()->ping = MagickCore::MagickTrue;
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    MagickCore::Image* list = MagickCore::BlobToImage(options.imageInfo(), data, size, exception);
    MagickCore::DestroyExceptionInfo(exception);
    if (!list) return UnknownImageFormat;
    std::size_t count = 0, width = 0, height = 0;
    std::vector<std::uint32_t> delays;
    for (MagickCore::Image* f = list; f; f = MagickCore::GetNextImageInList(f)) {
        ++count;
        // Counting one past the limit is enough to refuse the file. The delays are then one short
        // of the count, but they are dropped with the OutOfMemory result.
        if (count > kMaxFrames) break;
        // The whole picture is the largest canvas any frame names; a frame without a canvas counts
        // with its own size.
        width = std::max<std::size_t>(width, f->page.width ? f->page.width : f->columns);
        height = std::max<std::size_t>(height, f->page.height ? f->page.height : f->rows);
        // hundredths of a second, whatever the ticks of the format
        std::size_t ticks = f->ticks_per_second > 0 ? static_cast<std::size_t>(f->ticks_per_second) : 100;
        // A delay of 50 at 1000 ticks a second becomes 50 * 100 / 1000 = 5 hundredths. Larger
        // results are capped to fit the four bytes of the property.
        delays.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(f->delay * 100 / ticks, 0xFFFFFFFFu)));
    }
    MagickCore::DestroyImageList(list);
    if (count == 0 || width == 0 || height == 0) return UnknownImageFormat;
    // At 400 x 200, 400 frames make exactly 32,000,000 pixels and pass, while 401 are refused. A
    // single frame is exempt, as Open has already held it to kMaxPixels.
    if (count > kMaxFrames || (count > 1 && std::uint64_t(width) * height * count > kMaxAnimationPixels))
        return OutOfMemory;
    out.frameCount = static_cast<UINT>(count);
    out.frameDelays = std::move(delays);
    // A single frame keeps the size Open took from its header, since Decode reads it as an
    // ordinary picture.
    if (count > 1) {
        out.width = static_cast<int>(width);
        out.height = static_cast<int>(height);
    }
    return Ok;
}

// Every frame of an animation, each drawn over the ones before it as the animation shows it.
void DecodeFrames(ImageData& image) {
    Magick::ReadOptions options;
    ReadAs(options, image.magick);
    std::vector<Magick::Image> read, whole;
    Magick::readImages(&read, Magick::Blob(image.encoded->data(), image.encoded->size()), options);
    // The frame count and delays were already stored from the headers, so a different number of
    // decoded frames would leave an active frame index or a delay without its picture.
    if (read.size() != image.frameCount) throw std::bad_alloc();  // not what the headers said
    Magick::coalesceImages(&whole, read.begin(), read.end());
    read.clear();
    auto frames = std::make_shared<std::vector<std::vector<ARGB>>>();
    frames->reserve(whole.size());
    for (Magick::Image& f : whole) {
        // Each buffer is sized from the stored width and height, so a frame of another size is
        // cropped or padded with transparency before it is written out.
        if (static_cast<int>(f.columns()) != image.width || static_cast<int>(f.rows()) != image.height)
            f.extent(Magick::Geometry(static_cast<std::size_t>(image.width), static_cast<std::size_t>(image.height)),
                     Magick::Color("transparent"));
        std::vector<ARGB> pixels(static_cast<std::size_t>(image.width) * image.height);
        f.write(0, 0, f.columns(), f.rows(), "BGRA", Magick::CharPixel, pixels.data());
        frames->push_back(std::move(pixels));
    }
    if (frames->size() != image.frameCount) throw std::bad_alloc();
    // The frames are stored only once all are converted, so an exception midway leaves none
    // behind.
    image.frames = std::move(frames);
}

}  // namespace

// Fills in everything that can be known without decoding pixels and keeps the encoded bytes for
// Decode or Resize. The caller's buffer is copied, so it may be released after the call.
Status Open(const void* data, std::size_t size, ImageData& out) {
    Kind kind;
    if (!data || !Sniff(data, size, kind)) return UnknownImageFormat;
    win32::InitImageLibrary();
    try {
        // The size and the EXIF block, from the headers alone.
        Magick::Blob blob(data, size);
        Magick::Image header;
        header.quiet(true);
        header.magick(kind.magick);
        header.subRange(1);
        header.ping(blob);
        if (header.columns() == 0 || header.rows() == 0) return UnknownImageFormat;
        if (std::uint64_t(header.columns()) * header.rows() > kMaxPixels) return OutOfMemory;
        out.width = static_cast<int>(header.columns());
        out.height = static_cast<int>(header.rows());
        out.format = PixelFormat32bppARGB;
        out.rawFormat = *kind.format;
        Magick::Blob exif = header.exifProfile();
        out.exif.assign(static_cast<const char*>(exif.data()), exif.length());
        if (kind.format == &ImageFormatGIF) {
            Status frames = PingFrames(data, size, kind.magick, out);
            if (frames != Ok) return frames;
        }
        out.encoded = std::make_shared<const std::string>(static_cast<const char*>(data), size);
        out.magick = kind.magick;
        return Ok;
    } catch (const Magick::Exception&) {
        return UnknownImageFormat;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

// Turns the kept bytes into pixels once. Without kept bytes it does nothing: Ok if the picture has
// a size, WrongState if an earlier decode failed or there was never a picture.
Status Decode(ImageData& image) {
    if (!image.encoded) return image.width > 0 ? Ok : WrongState;
    win32::InitImageLibrary();
    Status status = Ok;
    try {
        if (image.frameCount > 1) {
            DecodeFrames(image);
            // The active frame is copied, so changes to the pixels do not alter the stored frames.
            image.Pixels() = (*image.frames)[image.activeFrame];
            image.format = PixelFormat32bppARGB;
        } else {
            Magick::Image picture = Read(image);
            FromMagick(picture, image);
        }
    } catch (const Magick::Exception&) {
        status = UnknownImageFormat;
    } catch (const std::bad_alloc&) {
        status = OutOfMemory;
    }
    // The bytes are dropped on failure too, so a broken picture is not decoded again; its zero
    // width makes later calls return WrongState.
    image.encoded.reset();
    if (status != Ok) {
        image.width = image.height = 0;
        image.Pixels().clear();
        image.frames.reset();
    }
    return status;
}

// Writes the current pixels as one picture, so an animation is saved as its active frame. The
// pixels must be decoded beforehand, and quality matters for JPEG alone.
Status Encode(const ImageData& image, const GUID& format, int quality, std::string& out) {
    const char* magick = MagickOf(format);
    if (!magick || !image.Decoded()) return InvalidParameter;
    win32::InitImageLibrary();
    try {
        Magick::Image encoded = ToMagick(image);
        encoded.magick(magick);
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
        return out.empty() ? GenericError : Ok;
    } catch (const Magick::Exception&) {
        return GenericError;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

// Scales without changing the source: a picture still encoded is decoded into a temporary and
// stays encoded. The output must be a different object, because its format is overwritten before
// the source's is read.
Status Resize(const ImageData& image, int width, int height, InterpolationMode mode, bool thumbnail,
              ImageData& out) {
    if (image.width <= 0 || width <= 0 || height <= 0 || std::uint64_t(width) * height > kMaxPixels)
        return InvalidParameter;
    if (image.encoded && image.frameCount > 1) return WrongState;  // the frames are decoded together first
    win32::InitImageLibrary();
    try {
        Magick::Geometry size(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
        size.aspect(true);  // exactly this size
        Magick::Image scaled;
        if (image.encoded) {
            // Twice the size asked is enough to scale down from (a JPEG decodes at a fraction of its size).
            Magick::Geometry atLeast(static_cast<std::size_t>(width) * 2, static_cast<std::size_t>(height) * 2);
            // For a 100 x 80 result the decoder is asked for at least 200 x 160, which spares
            // decoding a large JPEG in full.
            scaled = Read(image, &atLeast);
        } else {
            scaled = ToMagick(image);
        }
        // Modes not listed leave the filter unset, so the library chooses one.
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
        out.format = image.format;
        return Ok;
    } catch (const Magick::Exception&) {
        return GenericError;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

}  // namespace Gdiplus::codec
