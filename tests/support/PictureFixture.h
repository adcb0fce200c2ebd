#pragma once
// Pictures made with ImageMagick for the tests and benchmarks of the file parts of messages.
#include <Magick++.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/gdi/ImageFiles.h"
#include "tests/support/TempDir.h"

namespace kxtest {

// The left half red, the right half blue (so that a turn shows), in the format of the path's
// extension; padded to `bytes` with bytes after the format's end marker, where decoders stop reading.
inline void MakePicture(const std::string& path, int width, int height, std::size_t bytes = 0) {
    win32::InitImageLibrary();
    Magick::Image picture(Magick::Geometry(width, height), Magick::Color("red"));
    picture.fillColor(Magick::Color("blue"));
    picture.draw(Magick::DrawableRectangle(width / 2, 0, width - 1, height - 1));
    picture.quality(95);
    picture.write(path);
    const std::size_t size = std::filesystem::file_size(path);
    if (bytes > size) TempDir::Write(path, TempDir::Read(path) + std::string(bytes - size, '\0'));
}

// A photograph-like picture (ImageMagick's plasma fractal) at JPEG quality 90.
inline void MakePhoto(const std::string& path, int width, int height) {
    win32::InitImageLibrary();
    Magick::Image photo;
    photo.size(Magick::Geometry(width, height));
    photo.read("plasma:fractal");
    photo.quality(90);
    photo.write(path);
}

// An animated GIF of width x height: one frame per (colour, delay in hundredths of a second), each frame
// filled with its colour ("red", "lime", "blue" or "white"); on a larger canvas (the GIF's screen) when
// one is given. Written directly (uncompressed LZW codes), so that a file of hundreds of frames is quick.
inline void MakeGif(const std::string& path, int width, int height, const std::vector<std::pair<std::string, int>>& frames,
                    int canvasWidth = 0, int canvasHeight = 0) {
    const char* names[] = {"red", "lime", "blue", "white"};
    const unsigned char palette[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    std::string gif = "GIF89a";
    auto u16 = [&](int v) { gif += char(v & 0xFF), gif += char((v >> 8) & 0xFF); };
    u16(canvasWidth > 0 ? canvasWidth : width);
    u16(canvasWidth > 0 ? canvasHeight : height);
    gif += char(0x91), gif += char(0), gif += char(0);  // a global table of four colours
    gif.append(reinterpret_cast<const char*>(palette), sizeof palette);
    for (const auto& [colour, delay] : frames) {
        int index = 0;
        while (index < 3 && colour != names[index]) ++index;
        gif += "\x21\xF9\x04";
        gif += char(0x04);  // leave the frame in place
        u16(delay);
        gif += char(0), gif += char(0);
        gif += char(0x2C);
        u16(0), u16(0), u16(width), u16(height);
        gif += char(0);
        // codes of 3 bits (minimum size 2): a clear code before every two pixels keeps them at 3 bits
        std::string data;
        unsigned bits = 0, count = 0;
        auto code = [&](unsigned c) {
            bits |= c << count;
            count += 3;
            while (count >= 8) data += char(bits & 0xFF), bits >>= 8, count -= 8;
        };
        for (long pixel = 0; pixel < long(width) * height; ++pixel) {
            if (pixel % 2 == 0) code(4);
            code(static_cast<unsigned>(index));
        }
        code(5);
        if (count > 0) data += char(bits & 0xFF);
        gif += char(2);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            gif += char(n);
            gif += data.substr(at, n);
        }
        gif += char(0);
    }
    gif += char(0x3B);
    TempDir::Write(path, gif);
}

}  // namespace kxtest
