#include "View/Main/ImNotifyPlacement.h"

#include <algorithm>

namespace ImNotifyPlacement {

RECT Place(const RECT& icon, const RECT& monitor, const RECT& work, int rows, int scale) {
    const int width = scale * 260 / 100;
    const int rowHeight = scale * 41 / 100;
    const int height = scale * 80 / 100 + std::min(rows, 10) * rowHeight;
    const int iconWidth = icon.right - icon.left;
    const int iconHeight = icon.bottom - icon.top;
    RECT r{};
    if (icon.right <= icon.left || icon.bottom <= icon.top) {
        // no tray icon known (no tray on this desktop): the work area's bottom right corner, where a
        // desktop's notifications stand
        r.right = work.right;
        r.left = std::max(work.right - width, work.left);
        r.bottom = work.bottom;
        r.top = std::max(work.bottom - height, work.top);
        return r;
    }
    const bool top = work.top > monitor.top;
    const bool left = !top && work.left > monitor.left;
    const bool right = !top && !left && work.right < monitor.right;
    if (left || right) {
        if (left) {
            r.left = work.left;
            r.right = work.left + width;
        } else {
            r.right = work.right;
            r.left = work.right - width;
        }
        const int y = icon.top - (height - iconHeight) / 2;
        if (height > work.bottom - work.top) {
            r.top = work.top;
            r.bottom = work.bottom;
        } else if (y + height > work.bottom) {
            r.bottom = work.bottom;
            r.top = work.bottom - height;
        } else if (y < work.top) {
            r.top = work.top;
            r.bottom = work.top + height;
        } else {
            r.top = y;
            r.bottom = y + height;
        }
        return r;
    }
    r.left = icon.left - (width - iconWidth) / 2;
    r.right = r.left + width;
    if (top) {
        r.top = work.top;
        r.bottom = std::min(work.top + height, work.bottom);
    } else {
        r.bottom = work.bottom;
        r.top = std::max(work.bottom - height, work.top);
    }
    if (r.left < work.left) {
        r.left = work.left;
        r.right = r.left + width;
    }
    if (r.right > work.right) {
        r.right = work.right;
        r.left = r.right - width;
    }
    return r;
}

}  // namespace ImNotifyPlacement
