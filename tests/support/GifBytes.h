#pragma once
// GIF files for tests, written without an image library.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

// A GIF of width x height: one frame per (colour, delay in hundredths of a second), each frame filled
// with its colour ("red", "lime", "blue" or "white"); on a larger canvas (the GIF's screen) when one is
// given; with a comment block of `comment` when it is not empty. Written directly (uncompressed LZW
// codes), so that a file of hundreds of frames is quick.
inline std::string GifBytes(int width, int height, const std::vector<std::pair<std::string, int>>& frames,
                            int canvasWidth = 0, int canvasHeight = 0, const std::string& comment = std::string()) {
    const char* names[] = {"red", "lime", "blue", "white"};
    const unsigned char palette[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    std::string gif = "GIF89a";
    auto u16 = [&](int v) { gif += char(v & 0xFF), gif += char((v >> 8) & 0xFF); };
    u16(canvasWidth > 0 ? canvasWidth : width);
    u16(canvasWidth > 0 ? canvasHeight : height);
    gif += char(0x91), gif += char(0), gif += char(0);  // a global table of four colours
    gif.append(reinterpret_cast<const char*>(palette), sizeof palette);
    if (!comment.empty()) {
        gif += "\x21\xFE";  // a comment, in blocks of at most 255 bytes
        for (std::size_t at = 0; at < comment.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, comment.size() - at);
            gif += char(n);
            gif += comment.substr(at, n);
        }
        gif += char(0);
    }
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
    return gif;
}

}  // namespace kxtest
