#pragma once
// Images that pages load from the network reach them through the browser: the web process sends each
// such load to the browser's image scheme, and the handler fetches the image itself (the client's TLS
// trust setting, the page's cookies for it, bounded redirects, size and time) and hands the bytes to the
// page unchanged, except that a picture of more than kMaxPixels pixels becomes a PNG whose longer side
// is kLongerSide pixels. A failed fetch fails the page's load, so the page sees a broken image.
#include <cstdint>
#include <string>

struct _WebKitWebContext;

namespace cef {

class ImageResourceHandler {
public:
    static constexpr std::uint64_t kMaxPixels = 36'000'000;
    static constexpr unsigned kLongerSide = 6000;
    // The scheme; the web process's page bridge sends an image's load to "kx-image:" and its URL escaped.
    static constexpr const char* kScheme = "kx-image";

    // The size a width x height picture is shrunk to; false when it is served as it is.
    static bool ShrunkSize(unsigned width, unsigned height, unsigned& newWidth, unsigned& newHeight);
    // The picture in `bytes` shrunk and PNG-encoded; false (and `png` empty) when the bytes are served
    // unchanged: small enough, not a picture the image layer reads, or a step failed.
    static bool ShrinkImage(const std::string& bytes, std::string& png);

    // Serves the image scheme for the browsers of `context`.
    static void Register(_WebKitWebContext* context);
};

}  // namespace cef
