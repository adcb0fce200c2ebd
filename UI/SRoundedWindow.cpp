/*
 * Softens three pixels at each corner of the client area, then passes the erase call to SWindow.
 * The margins come from the rcRound attribute, are rescaled in place by OnScaleChanged and set how
 * far inside the client edges the corners lie.
 */
#include "UI/SRoundedWindow.h"

#include <cstdio>

#include "base/StringHelper.h"

namespace SOUI {
namespace {

// Rounds up to a whole pixel: 3 at 125 percent is 3.75 and gives 4, while -3 gives -3.
int ScaleUp(int value, int scale) {
    long long v = static_cast<long long>(value) * scale;
    long long q = v / 100;  // truncates toward zero, which is up for negative values
    if (v % 100 != 0 && v > 0) ++q;
    return static_cast<int>(q);
}

// Multiplies the colour bytes by opacity/256 and sets alpha to the opacity (BGRA, premultiplied).
void Soften(SRenderTarget* rt, int x, int y, unsigned opacity) {
    // Pixels outside the clip area stay as they are.
    if (!rt->PtInClip(x, y)) return;
    std::uint32_t& p = rt->Pixel(x, y);
    std::uint32_t b = ((p & 0xFF) * opacity) >> 8;
    std::uint32_t g = (((p >> 8) & 0xFF) * opacity) >> 8;
    std::uint32_t r = (((p >> 16) & 0xFF) * opacity) >> 8;
    p = (opacity << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace

SRoundedWindow::~SRoundedWindow() {
    if (m_held) m_held->Release();
}

void SRoundedWindow::SetHeldObject(IObjRef* object) {
    // The new reference is taken before the old one is released, so setting the same object again
    // cannot destroy it. Null just drops the held object.
    if (object) object->AddRef();
    if (m_held) m_held->Release();
    m_held = object;
}

bool SRoundedWindow::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"rcRound") {
        // like sscanf: fields that do not parse keep their values
        std::sscanf(StringHelper::CStringToUtf8(value).c_str(), "%d,%d,%d,%d", &m_left, &m_top, &m_right, &m_bottom);
        return true;
    }
    return SWindow::SetAttribute(name, value);
}

void SRoundedWindow::OnScaleChanged(int scale) {
    m_left = ScaleUp(m_left, scale);
    m_top = ScaleUp(m_top, scale);
    m_right = ScaleUp(m_right, scale);
    m_bottom = ScaleUp(m_bottom, scale);
    SWindow::OnScaleChanged(scale);
}

void SRoundedWindow::OnEraseBkgnd(SRenderTarget* rt) {
    RECT rc = GetClientRect();
    int x0 = rc.left + m_left, y0 = rc.top + m_top;
    // The right and bottom edges are exclusive, hence the extra 1: a right edge of 100 with margin
    // 2 gives column 97.
    int x1 = rc.right - (m_right + 1), y1 = rc.bottom - (m_bottom + 1);
    bool covers = rt && x0 >= 0 && y0 >= 0 && x1 < rt->Width() && y1 < rt->Height() && x0 <= x1 && y0 <= y1;
    // With four zero margins the corners stay square.
    bool rounded = m_left || m_top || m_right || m_bottom;
    if (covers && rounded) {
        // The corner pixel keeps a quarter of its colour (64/256), its two neighbours about 92
        // percent (235/256).
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) Soften(rt, x, y, 64);
        for (auto [x, y] : {std::pair{x0 + 1, y0}, {x1 - 1, y0}, {x0, y0 + 1}, {x1, y0 + 1}, {x0, y1 - 1},
                            {x1, y1 - 1}, {x0 + 1, y1}, {x1 - 1, y1}})
            Soften(rt, x, y, 235);
    }
    SWindow::OnEraseBkgnd(rt);
}

}  // namespace SOUI
