#pragma once
// The reference of the name pictures' benchmark: the same line of text drawn on a background picture
// and saved, straight with cairo and pango (one layout, cairo's PNG encoder into memory, one write), with
// nothing around it.
#include <string>

namespace souitest {

// `utf8` in `family` at `points` (96 dpi), white, centred on centreX with its top at `top`, on the PNG
// `background`, written to `path`; false when the background cannot be read or the file written.
bool DrawTextOnPictureDirectly(const std::string& background, const std::string& utf8, const std::string& family,
                               double points, double centreX, double top, const std::string& path);

}  // namespace souitest
