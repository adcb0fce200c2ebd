#include "platform/soui/Render.h"

namespace SOUI {

SRenderTarget::SRenderTarget(int width, int height)
    : m_width(width), m_height(height), m_pixels(static_cast<std::size_t>(width) * height) {}

bool SRenderTarget::PtInClip(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
    if (m_clip.empty()) return true;
    for (const RECT& r : m_clip)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

}  // namespace SOUI
