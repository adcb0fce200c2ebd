/*
 * Parses the frame's insets from a text attribute and darkens twelve pixels of a bitmap, three at
 * each corner of the inset area, so that the corners look rounded. SetAttribute stores the insets
 * that OnEraseBkgnd later subtracts from the client rectangle. The pixels are scaled in place, so
 * a second pass over the same bitmap without redrawing darkens them further.
 */
#include "installer-plugin/ShadowWindow.h"

#include <cstdio>

#include "installer-plugin/PluginText.h"

namespace instrel {

bool SShadowWindow::SetAttribute(std::u16string_view name, std::u16string_view value) {
    if (!EqualsIgnoreCase(name, u"rcRound")) return false;
    int parts[4] = {};
    std::size_t at = 0;
    // Missing parts stay 0 and parts after the fourth are ignored: "6,6" gives 6,6,0,0. The <=
    // lets a trailing comma yield an empty last part, which reads as 0.
    for (int i = 0; i < 4 && at <= value.size(); ++i) {
        const std::size_t comma = value.find(u',', at);
        parts[i] = ParseNumber(value.substr(at, comma == std::u16string_view::npos ? value.npos : comma - at));
        if (comma == std::u16string_view::npos) break;
        at = comma + 1;
    }
    m_round = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

namespace {
std::uint8_t* Pixel(BgraBitmap& bitmap, int x, int y) {
    return bitmap.pixels + static_cast<std::ptrdiff_t>(y) * bitmap.stride + static_cast<std::ptrdiff_t>(x) * 4;
}
// Colour and alpha drop together to about a quarter: 255 becomes 63, with alpha 64.
void Corner(std::uint8_t* p) {
    p[0] /= 4;
    p[1] /= 4;
    p[2] /= 4;
    p[3] = 64;
}
void Neighbour(std::uint8_t* p) {
    for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(p[i] * 235 / 256);
    p[3] = 235;
}
}  // namespace

std::string SShadowWindow::OnEraseBkgnd(BgraBitmap& bitmap, const Rect& client) const {
    // The area's right and bottom name its last column and row.
    const Rect area{client.left + m_round.left, client.top + m_round.top, client.right - m_round.right - 1,
                    client.bottom - m_round.bottom - 1};
    // Requiring right and bottom to be strictly greater gives an area of at least 2 by 2, so each
    // neighbour one step inwards is still inside the bitmap.
    if (!bitmap.pixels || area.left < 0 || area.top < 0 || area.right <= area.left || area.bottom <= area.top ||
        area.right >= bitmap.width || area.bottom >= bitmap.height)
        return {};
    char trace[128];
    std::snprintf(trace, sizeof trace, "bkwin bmp:w:%d,h:%d rcdraw:l:%d,t:%d,r:%d,b:%d", bitmap.width, bitmap.height,
                  area.left, area.top, area.right, area.bottom);
    const struct {
        int x, y, dx, dy;  // the corner and the direction into the area
    } corners[] = {{area.left, area.top, 1, 1},
                   {area.right, area.top, -1, 1},
                   {area.left, area.bottom, 1, -1},
                   {area.right, area.bottom, -1, -1}};
    for (const auto& c : corners) {
        Corner(Pixel(bitmap, c.x, c.y));
        Neighbour(Pixel(bitmap, c.x + c.dx, c.y));
        Neighbour(Pixel(bitmap, c.x, c.y + c.dy));
    }
    return trace;
}

}  // namespace instrel
