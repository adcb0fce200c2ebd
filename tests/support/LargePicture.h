#pragma once
// Very large pictures for the tests and benchmarks of their shrinking, written row by row with libpng
// and libjpeg (ImageMagick's resource limits keep it from making them): the left half red, the right
// half blue, as kxtest::MakePicture draws them.
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kxtest {

enum class LargeKind { Png, InterlacedPng, Jpeg, ProgressiveJpeg };

// False when the file cannot be written.
inline bool MakeLargePicture(const std::string& path, unsigned width, unsigned height, LargeKind kind) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> row(std::size_t{width} * 3);
    for (unsigned x = 0; x < width; ++x) {
        row[3 * x] = x < width / 2 ? 255 : 0;
        row[3 * x + 2] = x < width / 2 ? 0 : 255;
    }
    bool ok = true;
    if (kind == LargeKind::Jpeg || kind == LargeKind::ProgressiveJpeg) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr error;
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, file);
        cinfo.image_width = width;
        cinfo.image_height = height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        if (kind == LargeKind::ProgressiveJpeg) jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < height) {
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&cinfo, &r, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    } else {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            ok = false;
        } else {
            png_init_io(png, file);
            png_set_compression_level(png, 1);
            png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                         kind == LargeKind::InterlacedPng ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            const int passes = png_set_interlace_handling(png);
            for (int pass = 0; pass < passes; ++pass)
                for (unsigned y = 0; y < height; ++y) png_write_row(png, row.data());
            png_write_end(png, nullptr);
        }
        png_destroy_write_struct(&png, &info);
    }
    return std::fclose(file) == 0 && ok;
}

// The size of a PNG made by the shrink (8-bit RGB or RGBA, not interlaced) and the colour of its pixel
// at (x, y), read row by row; false when it does not read so.
struct PngPixel {
    unsigned width = 0, height = 0;
    unsigned char r = 0, g = 0, b = 0;
};
inline bool ReadPngPixel(const std::string& bytes, unsigned x, unsigned y, PngPixel& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    out.width = image.width;
    out.height = image.height;
    png_image_free(&image);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Source {
        const std::string* bytes;
        std::size_t at;
    } source{&bytes, 0};
    std::vector<unsigned char> row(std::size_t{out.width} * 4);
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t n) {
            auto* s = static_cast<Source*>(png_get_io_ptr(p));
            if (s->bytes->size() - s->at < n) png_error(p, "cut");
            std::memcpy(data, s->bytes->data() + s->at, n);
            s->at += n;
        });
        png_read_info(png, info);
        const unsigned channels = png_get_channels(png, info);
        if ((channels == 3 || channels == 4) && png_get_bit_depth(png, info) == 8 && x < out.width && y < out.height) {
            for (unsigned r = 0; r <= y; ++r) png_read_row(png, row.data(), nullptr);
            out.r = row[channels * x];
            out.g = row[channels * x + 1];
            out.b = row[channels * x + 2];
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

}  // namespace kxtest
