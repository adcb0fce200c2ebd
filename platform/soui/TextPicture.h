#pragma once
// Pictures made of text, drawn with cairo and pango and written as PNG: a line of text on a background
// picture (the pictures drawn from people's names), and one glyph scaled into a square (the emoji images
// made when the program is built). A file is written whole to a temporary name beside the target and
// renamed into place, so whatever lies at a target path is a complete picture.
#include <string>

#include "platform/soui/Render.h"

namespace SOUI {

struct TextOnPicture {
    std::string background;  // a PNG file; the picture takes its size
    SStringW text;           // one line
    std::string family;      // font family
    double points = 12;      // font size in points, at 96 pixels per inch
    SColor color = RGBA(255, 255, 255);
    // The line's box is centred on this x, its top at this y (a GDI+ string drawn at a point with
    // centred alignment).
    double centreX = 0;
    double top = 0;
};

// False when the background cannot be read or the file cannot be written (nothing is left at `path`).
// Grey antialiasing, no hinting: the same picture on every machine with the same fonts.
bool SaveTextOnPicture(const TextOnPicture& picture, const std::string& path);

// `text` in `family` as a size x size picture, the glyph scaled to fit and centred on a transparent
// ground. False, and no file, when the family is not installed or draws the text as anything but one
// glyph of its own (a sequence it has no picture for falls apart into several).
bool SaveGlyphPicture(const SStringW& text, const std::string& family, int size, const std::string& path);

}  // namespace SOUI
