#pragma once
// Images that pages load from the network reach them through the browser: the web process sends each
// such load to the browser's image scheme, and the handler fetches the image itself (the client's TLS
// trust setting, the cookies the engine would send with it from that page, bounded redirects, size and
// time) and hands the bytes to the page unchanged, except that a picture of more than kMaxPixels pixels
// reaches it only as a PNG whose longer side is kLongerSide pixels, made row by row within the bounds of
// win32::pictures: one that cannot be shrunk so (another format, an interlaced PNG, a bound passed, a broken picture) is not handed
// to the page's decoder at all. A failed fetch or such a picture fails the page's load, so the page sees
// a broken image.
#include <cstdint>
#include <string>

#include "platform/win32/gdi/PictureShrink.h"

struct _WebKitWebContext;

namespace cef {

class ImageResourceHandler {
public:
    static constexpr std::uint64_t kMaxPixels = win32::pictures::kLargePixels;
    static constexpr unsigned kLongerSide = win32::pictures::kLargeLongerSide;
    // The scheme; the web process's page bridge sends an image's load to "kx-image:" and its URL escaped.
    static constexpr const char* kScheme = "kx-image";

    // The size a width x height picture is shrunk to; false when it is served as it is.
    static bool ShrunkSize(unsigned width, unsigned height, unsigned& newWidth, unsigned& newHeight);
    // What becomes of fetched bytes: served as they are (no picture of a kind a page shows, or not above
    // the bound), shrunk into `png`, or refused (a picture whose size cannot be read, or above the bound
    // and not shrinkable within the bounds).
    enum class Shrink { Unchanged, Shrunk, Refused };
    static Shrink ShrinkImage(const std::string& bytes, std::string& png);

    // Serves the image scheme for the browsers of `context`.
    static void Register(_WebKitWebContext* context);
};

}  // namespace cef
