/*
 * Reads picture sizes from raw header bytes, and shrinks a JPEG or PNG row by row into a smaller
 * PNG held in a string. ShrinkToPng makes a Job, sets the jump targets and runs ShrinkJpeg or
 * ShrinkPng; these decode one source row at a time into Job::source and pass it to AddRow, which
 * sums it in the Box and writes a PNG row whenever one is complete. The order matters: the jump
 * targets come before any decoding, StartBox before BeginPng (which takes the new size from the
 * Box), and both before the first AddRow.
 */
#include "platform/win32/gdi/PictureShrink.h"

// libjpeg and libpng report errors by longjmp to the setjmp of Shrink: every object with a destructor
// lives in the Job, made before it, and the frames between hold none.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace win32::pictures {
namespace {

// ---- headers

unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
unsigned Le24(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
// The top byte is widened before the shift, as 0x80 or more shifted by 24 would not fit an int.
std::uint32_t Le32(const unsigned char* p) { return Le24(p) | (std::uint32_t{p[3]} << 24); }
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// IHDR's size; false for a cut or zero one.
bool PngSize(const unsigned char* b, std::size_t n, Header& h) {
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of "IHDR", then
    // two sides of 4 each, high byte first.
    if (n < 24 || std::memcmp(b, kPngSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    h.width = Be32(b + 16);
    h.height = Be32(b + 20);
    return h.width && h.height && h.width < 0x80000000u && h.height < 0x80000000u;
}

// `manager` has to stay the first member: libjpeg knows only a pointer to it, and OnJpegError
// casts that pointer back to the whole struct to find `jump`.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's own error_exit, which would end the process. It must not return, since the
// library cannot go on after an error.
[[noreturn]] void OnJpegError(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void NoJpegMessage(j_common_ptr) {}

// Lets libjpeg walk the markers up to the frame header, because the size has no fixed place in a
// JPEG. No pixels are decoded. Errors in between land in the setjmp branch, which frees the
// decoder and returns false.
bool JpegSize(const unsigned char* b, std::size_t n, Header& h) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = NoJpegMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, b, static_cast<unsigned long>(n));
    jpeg_read_header(&cinfo, TRUE);
    h.width = cinfo.image_width;
    h.height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return h.width && h.height;
}

bool WebPSize(const unsigned char* b, std::size_t n, Header& h) {
    // The last field read below is the VP8 height in bytes 28 and 29, so this one check covers all
    // three variants.
    if (n < 30) return false;
    const unsigned char* chunk = b + 12;
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        // The extended header stores each canvas side less one in 24 bits, so a stored 1919 means
        // 1920.
        h.width = Le24(b + 24) + 1;
        h.height = Le24(b + 27) + 1;
    } else if (std::memcmp(chunk, "VP8L", 4) == 0) {
        if (b[20] != 0x2F) return false;
        // Two 14-bit fields, each a side less one: width in bits 0 to 13, height in bits 14 to 27.
        // All ones (0x3FFF) gives the largest side, 16384.
        const std::uint32_t bits = Le32(b + 21);
        h.width = (bits & 0x3FFF) + 1;
        h.height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return false;
        // The upper two bits of each field are a scaling hint and not part of the size, hence the
        // mask.
        h.width = Le16(b + 26) & 0x3FFF;
        h.height = Le16(b + 28) & 0x3FFF;
    } else {
        return false;
    }
    return h.width && h.height;
}

// The largest image of the directory, a PNG inside by its own header.
bool IconSize(const unsigned char* b, std::size_t n, Header& h) {
    const unsigned count = Le16(b + 4);
    // The directory is a 6-byte head and 16 bytes per entry, so 3 images need 54 bytes. The check
    // keeps the loop's entry reads inside the data.
    if (count == 0 || n < 6 + 16 * std::size_t{count}) return false;
    std::uint64_t largest = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* e = b + 6 + 16 * i;
        Header one;
        // A side has one byte in the directory, where 0 stands for 256.
        one.width = e[0] ? e[0] : 256;
        one.height = e[1] ? e[1] : 256;
        const std::uint32_t bytes = Le32(e + 8), offset = Le32(e + 12);
        // `offset < n` comes first so that `n - offset` cannot wrap. PngSize then overwrites the
        // directory's size with that of the PNG itself; an embedded PNG with an unreadable header
        // fails the whole icon.
        if (offset < n && bytes >= 24 && n - offset >= 24 && std::memcmp(b + offset, kPngSignature, 8) == 0 &&
            !PngSize(b + offset, n - offset, one))
            return false;
        // On equal areas the earlier entry stays. A side is at least 1 here, so the first entry
        // already sets `h`.
        if (std::uint64_t{one.width} * one.height > largest) {
            largest = std::uint64_t{one.width} * one.height;
            h.width = one.width;
            h.height = one.height;
        }
    }
    return true;
}

// ---- the shrink

// Box averaging of source rows (8-bit RGB or RGBA, straight alpha) into the new size; each new row goes
// to the PNG as soon as its source rows are in. With alpha, colours are averaged weighted by alpha.
struct Box {
    // columnOf and columns are fixed by StartBox; sums, srcRow, newRow and rowsIn move with
    // AddRow. srcRow counts all source rows taken, rowsIn only those in the new row being
    // gathered, and newRow is that row's index. The sums are 64-bit because colours weighted by
    // alpha reach 255 * 255 per pixel.
    unsigned srcWidth = 0, srcHeight = 0, width = 0, height = 0, channels = 0;
    std::vector<unsigned> columnOf;   // new column of each source column
    std::vector<unsigned> columns;    // source columns per new column
    std::vector<std::uint64_t> sums;  // 4 per new column
    std::vector<unsigned char> row;   // a new row
    unsigned srcRow = 0, newRow = 0, rowsIn = 0;
};

// Needs 1 <= width <= srcWidth and 1 <= height <= srcHeight: then each new column and row covers
// at least one source pixel, and AddRow does not divide by zero. The callers check this. Shrinking
// 10 columns to 4 gives the spans 0-1, 2-4, 5-6 and 7-9, so `columns` becomes 2, 3, 2, 3.
void StartBox(Box& box, unsigned srcWidth, unsigned srcHeight, unsigned width, unsigned height, unsigned channels) {
    box.srcWidth = srcWidth;
    box.srcHeight = srcHeight;
    box.width = width;
    box.height = height;
    box.channels = channels;
    box.columnOf.resize(srcWidth);
    box.columns.assign(width, 0);
    for (unsigned x = 0; x < srcWidth; ++x) {
        // the new column whose source span [c * W / w, (c + 1) * W / w) holds x
        unsigned c = static_cast<unsigned>((std::uint64_t{x} * width + width - 1) / srcWidth);
        while (c > 0 && std::uint64_t{c} * srcWidth / width > x) --c;
        while (c + 1 < width && std::uint64_t{c + 1} * srcWidth / width <= x) ++c;
        box.columnOf[x] = c;
        ++box.columns[c];
    }
    box.sums.assign(std::size_t{width} * 4, 0);
    box.row.resize(std::size_t{width} * channels);
}

// The source row where new row `r` ends.
unsigned RowEnd(const Box& box, unsigned r) {
    // With 10 source rows and 4 new ones the ends are 2, 5, 7 and 10. The last end equals
    // srcHeight, so no source row is left over. The product is taken in 64 bits because large
    // sides would overflow 32.
    return static_cast<unsigned>(std::uint64_t{r + 1} * box.srcHeight / box.height);
}

// Adds one source row to the sums, and once the row that ends the current new row is in, averages,
// writes and clears them. Rows must come top first. A write error leaves by longjmp to the
// writer's target in ShrinkToPng.
void AddRow(Box& box, const unsigned char* pixels, png_structp png) {
    std::uint64_t* sums = box.sums.data();
    if (box.channels == 4) {
        for (unsigned x = 0; x < box.srcWidth; ++x, pixels += 4) {
            std::uint64_t* s = sums + 4 * std::size_t{box.columnOf[x]};
            const unsigned a = pixels[3];
            // Weighting by alpha keeps the hidden colour of transparent pixels out of the result.
            s[0] += pixels[0] * a;
            s[1] += pixels[1] * a;
            s[2] += pixels[2] * a;
            s[3] += a;
        }
    } else {
        for (unsigned x = 0; x < box.srcWidth; ++x, pixels += 3) {
            std::uint64_t* s = sums + 4 * std::size_t{box.columnOf[x]};
            s[0] += pixels[0];
            s[1] += pixels[1];
            s[2] += pixels[2];
        }
    }
    ++box.srcRow;
    ++box.rowsIn;
    // Until the new row's last source row is in there is nothing to write; with RowEnd 2 and 5,
    // source rows 3 and 4 only add to the sums.
    if (box.newRow >= box.height || box.srcRow < RowEnd(box, box.newRow)) return;
    unsigned char* out = box.row.data();
    for (unsigned c = 0; c < box.width; ++c) {
        std::uint64_t* s = sums + 4 * std::size_t{c};
        // The source pixels behind one new pixel: 3 columns by 2 rows make 6. Half the divisor is
        // added below so that the division rounds to nearest.
        const std::uint64_t n = std::uint64_t{box.columns[c]} * box.rowsIn;
        if (box.channels == 4) {
            // An opaque red pixel beside a clear one gives a red sum of 65025 and an alpha sum of
            // 255: red stays 255 and alpha becomes (255 + 1) / 2 = 128. An alpha sum of 0 would
            // divide by zero, so the colour is then set to 0.
            const std::uint64_t a = s[3];
            for (int k = 0; k < 3; ++k) *out++ = a ? static_cast<unsigned char>((s[k] + a / 2) / a) : 0;
            *out++ = static_cast<unsigned char>((a + n / 2) / n);
        } else {
            for (int k = 0; k < 3; ++k) *out++ = static_cast<unsigned char>((s[k] + n / 2) / n);
        }
        // Cleared for the next new row, which starts its sums from nothing.
        s[0] = s[1] = s[2] = s[3] = 0;
    }
    png_write_row(png, box.row.data());
    box.rowsIn = 0;
    ++box.newRow;
}

// What a shrink owns; made before the libraries' setjmp, so that a longjmp skips no destructor.
struct Job {
    const unsigned char* data = nullptr;
    // `read` does not pass `size`, which ReadPng relies on when it subtracts.
    std::size_t size = 0, read = 0;  // the PNG reader's position
    std::string* out = nullptr;
    bool outOfMemory = false;
    // Sized in ShrinkToPng at 4 bytes per pixel of the header's width, enough for a CMYK or RGBA
    // row.
    std::vector<unsigned char> source;  // a source row as decoded
    Box box;
    png_structp writer = nullptr;
    png_infop writerInfo = nullptr;
    png_structp reader = nullptr;
    png_infop readerInfo = nullptr;
    jpeg_decompress_struct jpeg{};
    JpegError jpegError{};
    // Set only after jpeg_create_decompress has returned, so that the destructor does not destroy
    // a decoder that was not set up.
    bool jpegMade = false;

    // Runs on each return of ShrinkToPng once the Job exists, also after a longjmp has landed
    // there, so the error paths need no cleanup of their own. A null info struct is passed as no
    // pointer at all.
    ~Job() {
        if (writer) png_destroy_write_struct(&writer, writerInfo ? &writerInfo : nullptr);
        if (reader) png_destroy_read_struct(&reader, readerInfo ? &readerInfo : nullptr, nullptr);
        if (jpegMade) jpeg_destroy_decompress(&jpeg);
    }
};

// A C++ exception must not pass through libpng's C frames, so it is caught here and turned into a
// png_error. That call is made outside the handler, because its longjmp would otherwise leave a
// catch block unfinished.
void WritePng(png_structp png, png_bytep bytes, png_size_t count) {
    Job& job = *static_cast<Job*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        job.out->append(reinterpret_cast<const char*>(bytes), count);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        job.outOfMemory = true;
        png_error(png, "out of memory");
    }
}
void FlushPng(png_structp) {}

void ReadPng(png_structp png, png_bytep bytes, png_size_t count) {
    Job& job = *static_cast<Job*>(png_get_io_ptr(png));
    // Compared by what is left rather than by `read + count`, which could wrap. png_error does not
    // return, so the copy below runs only when all the bytes are there.
    if (job.size - job.read < count) png_error(png, "the picture is cut");
    std::memcpy(bytes, job.data + job.read, count);
    job.read += count;
}
void NoPngWarning(png_structp, png_const_charp) {}

// The PNG to write, `channels` 3 or 4; between the setjmp and the end of the shrink.
void BeginPng(Job& job, unsigned channels) {
    // Sends the output to WritePng, which finds the Job through the pointer given here; without it
    // libpng would write to a FILE.
    png_set_write_fn(job.writer, &job, WritePng, FlushPng);
    png_set_compression_level(job.writer, 1);  // the page waits for it
    png_set_IHDR(job.writer, job.writerInfo, job.box.width, job.box.height, 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job.writer, job.writerInfo);
}

// Adobe's CMYK (as most CMYK JPEGs are written) is stored inverted.
void CmykToRgb(unsigned char* row, unsigned width, bool inverted) {
    unsigned char* out = row;
    for (unsigned x = 0; x < width; ++x, row += 4) {
        // All four values are read before anything is written: the RGB result goes into the same
        // buffer, where the first pixel's output overlaps its own input. Later on `out` trails
        // `row`, with 3 bytes written for 4 read.
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            // Brought to the inverted form, where 255 means no ink; each colour is then simply ink
            // times black over 255. No ink at all gives 255 * 255 / 255 = 255, white.
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        *out++ = static_cast<unsigned char>(c * k / 255);
        *out++ = static_cast<unsigned char>(m * k / 255);
        *out++ = static_cast<unsigned char>(y * k / 255);
    }
}

bool ShrinkJpeg(Job& job, unsigned width, unsigned height) {
    jpeg_decompress_struct& cinfo = job.jpeg;
    jpeg_create_decompress(&cinfo);
    job.jpegMade = true;
    // Has to follow jpeg_create_decompress, which sets up `mem` with its own default limit.
    cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecoderBytes);
    jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
    jpeg_read_header(&cinfo, TRUE);
    // the smallest eighth that still covers the new size
    unsigned eighths = 1;
    // A source 12000 wide shrunk to 6000 stops at 4, as 12000 * 4 / 8 = 6000, so the decoder
    // itself does half the work. The + 7 rounds up, as libjpeg does for its scaled sizes.
    while (eighths < 8 && ((std::uint64_t{cinfo.image_width} * eighths + 7) / 8 < width ||
                           (std::uint64_t{cinfo.image_height} * eighths + 7) / 8 < height))
        ++eighths;
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so both kinds are taken as CMYK and
    // converted row by row below.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The real output size is known only after the start. StartBox needs it to cover the new size,
    // and a row of it must fit `source`, which was sized from the caller's header and not from
    // this decoder.
    if (cinfo.output_width < width || cinfo.output_height < height ||
        job.source.size() < std::size_t{cinfo.output_width} * 4)
        return false;
    StartBox(job.box, cinfo.output_width, cinfo.output_height, width, height, 3);
    BeginPng(job, 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = job.source.data();
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
        // Turns the 4-byte pixels into the 3-byte ones that AddRow expects from a Box of 3
        // channels.
        if (cmyk) CmykToRgb(row, cinfo.output_width, cinfo.saw_Adobe_marker);
        AddRow(job.box, row, job.writer);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool ShrinkPng(Job& job, unsigned width, unsigned height) {
    png_structp png = job.reader;
    png_set_read_fn(png, &job, ReadPng);
    // Set before png_read_info so that it applies to the sides in the file itself, whatever
    // `header` says.
    png_set_user_limits(png, kMaxShrinkSide, kMaxShrinkSide);
    png_read_info(png, job.readerInfo);
    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0, interlace = 0;
    png_get_IHDR(png, job.readerInfo, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
    // an interlaced picture comes in passes over the whole of it: not within rows
    if (interlace != PNG_INTERLACE_NONE) return false;
    // A tRNS chunk counts as alpha because png_set_expand turns it into a full alpha channel.
    const bool alpha = (color & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, job.readerInfo, PNG_INFO_tRNS);
    // Together these bring palette, grey, low-depth and 16-bit pictures to 8-bit RGB or RGBA. They
    // must be requested before png_read_update_info, which works out the resulting row size.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, job.readerInfo);
    const unsigned channels = alpha ? 4 : 3;
    // Confirms that a decoded row has exactly the layout AddRow steps through, and that it fits
    // `source`: 1000 pixels with alpha must be 4000 bytes.
    if (png_get_rowbytes(png, job.readerInfo) != std::size_t{w} * channels || job.source.size() < std::size_t{w} * 4)
        return false;
    StartBox(job.box, w, h, width, height, channels);
    BeginPng(job, channels);
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, job.source.data(), nullptr);
        AddRow(job.box, job.source.data(), job.writer);
    }
    return true;
}

}  // namespace

bool ReadHeader(const void* data, std::size_t size, Header& header) {
    header = Header();
    const auto* b = static_cast<const unsigned char*>(data);
    // The length is passed because one signature contains zero bytes. Data that is null or too
    // short matches nothing.
    auto starts = [&](const char* sig, std::size_t n) { return b && size >= n && std::memcmp(b, sig, n) == 0; };
    bool read = false;
    if (starts("\xFF\xD8\xFF", 3)) {
        header.kind = Kind::Jpeg;
        read = JpegSize(b, size, header);
    } else if (starts("\x89PNG\r\n\x1A\n", 8)) {
        header.kind = Kind::Png;
        read = PngSize(b, size, header);
    } else if (starts("GIF87a", 6) || starts("GIF89a", 6)) {
        header.kind = Kind::Gif;
        if (size >= 10) {
            header.width = Le16(b + 6);
            header.height = Le16(b + 8);
            read = header.width && header.height;
        }
    } else if (starts("BM", 2)) {
        header.kind = Kind::Bmp;
        // The furthest field read is the 4-byte height at offset 22, which ends at byte 26.
        if (size >= 26) {
            const bool core = Le32(b + 14) == 12;  // the old header: 16-bit sides
            header.width = core ? Le16(b + 18) : Le32(b + 18);
            const std::int32_t h = core ? static_cast<std::int32_t>(Le16(b + 20)) : static_cast<std::int32_t>(Le32(b + 22));
            // A negative height marks rows stored top first: -600 means 600. The negation is done
            // unsigned, since the lowest 32-bit value has no positive counterpart.
            header.height = h < 0 ? 0u - static_cast<unsigned>(h) : static_cast<unsigned>(h);
            read = header.width && header.height && header.width < 0x80000000u;
        }
    } else if (starts("\0\0\1\0", 4)) {
        header.kind = Kind::Icon;
        read = size >= 6 && IconSize(b, size, header);
    } else if (starts("RIFF", 4) && size >= 16 && std::memcmp(b + 8, "WEBP", 4) == 0) {
        header.kind = Kind::WebP;
        read = WebPSize(b, size, header);
    } else {
        return false;
    }
    // A reader may have filled in one side before failing, so both are cleared and only the kind
    // remains.
    if (!read) header.width = header.height = 0;
    return read;
}

bool LargePictureSize(unsigned width, unsigned height, unsigned& newWidth, unsigned& newHeight) {
    // 36,000,000 is 6000 * 6000, so a picture above it has a longer side over 6000 and the new
    // size is a real reduction. One of 9000x4000 sits exactly on the limit and stays.
    if (std::uint64_t{width} * height <= kLargePixels) return false;
    if (width > height) {
        newWidth = kLargeLongerSide;
        // 9000x5000 has the ratio 1.5, so its height becomes 5000 / 1.5 = 3333. An extremely flat
        // picture would come to 0, hence the minimum of 1.
        newHeight = std::max(1u, static_cast<unsigned>(height / (width / double(kLargeLongerSide))));
    } else {
        newHeight = kLargeLongerSide;
        newWidth = std::max(1u, static_cast<unsigned>(width / (height / double(kLargeLongerSide))));
    }
    return true;
}

// Must be given the header that ReadHeader made from the same bytes, as the bounds and the row
// buffer depend on it. The PNG grows in `png` while the source is still being decoded, so each
// failure after that has to clear it.
bool ShrinkToPng(const void* data, std::size_t size, const Header& header, unsigned width, unsigned height,
                 std::string& png) {
    png.clear();
    if ((header.kind != Kind::Jpeg && header.kind != Kind::Png) || width == 0 || height == 0 ||
        width > header.width || height > header.height || header.width > kMaxShrinkSide ||
        header.height > kMaxShrinkSide || std::uint64_t{header.width} * header.height > kMaxShrinkPixels)
        return false;
    Job job;
    job.data = static_cast<const unsigned char*>(data);
    job.size = size;
    job.out = &png;
    try {
        job.source.resize(std::size_t{header.width} * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    job.writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, NoPngWarning);
    job.writerInfo = job.writer ? png_create_info_struct(job.writer) : nullptr;
    if (!job.writerInfo) return false;
    if (header.kind == Kind::Png) {
        job.reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, NoPngWarning);
        job.readerInfo = job.reader ? png_create_info_struct(job.reader) : nullptr;
        if (!job.readerInfo) return false;
    } else {
        // The error manager is in place before ShrinkJpeg creates the decoder, because the
        // creation itself can already report an error.
        job.jpeg.err = jpeg_std_error(&job.jpegError.manager);
        job.jpegError.manager.error_exit = OnJpegError;
        job.jpegError.manager.output_message = NoJpegMessage;
    }
    // Any error of the libraries ends here.
    if (setjmp(png_jmpbuf(job.writer))) {
        png.clear();
        return false;
    }
    if (job.reader) {
        if (setjmp(png_jmpbuf(job.reader))) {
            png.clear();
            return false;
        }
    } else if (setjmp(job.jpegError.jump)) {
        png.clear();
        return false;
    }
    const bool shrunk = header.kind == Kind::Png ? ShrinkPng(job, width, height) : ShrinkJpeg(job, width, height);
    // newRow equals the new height only when AddRow has written each row; with fewer, the PNG
    // would be incomplete.
    if (!shrunk || job.box.newRow != height) {
        png.clear();
        return false;
    }
    // Writes the closing chunk, without which the bytes are not a whole PNG. An error here still
    // jumps to the writer's target above, which empties `png`.
    png_write_end(job.writer, nullptr);
    return true;
}

}  // namespace win32::pictures
