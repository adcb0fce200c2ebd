#pragma once
// Pictures made with ImageMagick for the tests and benchmarks of the file parts of messages.
#include <Magick++.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/gdi/ImageFiles.h"
#include "tests/support/GifBytes.h"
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

// An animated GIF file of width x height (GifBytes).
inline void MakeGif(const std::string& path, int width, int height, const std::vector<std::pair<std::string, int>>& frames,
                    int canvasWidth = 0, int canvasHeight = 0) {
    TempDir::Write(path, GifBytes(width, height, frames, canvasWidth, canvasHeight));
}

}  // namespace kxtest
