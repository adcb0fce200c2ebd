#include "View/ExtendedControls/SWatermark.h"

namespace SOUI {
namespace {

constexpr SColor kWatermarkColor = RGBA(0x80, 0x80, 0x80, 0x48);
constexpr int kWatermarkGapX = 48, kWatermarkGapY = 56;  // between tiles, at 100 %

}  // namespace

void SWatermark::SetText(const SStringW& text) {
    if (text == m_watermark) return;
    m_watermark = text;
    Invalidate();
}

// Rows of the text across the window, every second row shifted by half a tile.
void SWatermark::OnPaint(SRenderTarget* rt) {
    if (m_watermark.IsEmpty()) return;
    const RECT rc = GetClientRect();
    const SFontDesc font = GetFont();
    const SIZE size = MeasureText(m_watermark, font);
    const int stepX = size.cx + kWatermarkGapX * m_scale / 100;
    const int stepY = size.cy + kWatermarkGapY * m_scale / 100;
    if (size.cx <= 0 || size.cy <= 0) return;
    rt->PushClipRect(rc);
    for (int row = 0, y = rc.top + stepY / 3; y < rc.bottom; ++row, y += stepY)
        for (int x = rc.left - (row % 2 ? stepX / 2 : 0); x < rc.right; x += stepX)
            rt->DrawText(m_watermark, MakeRect(x, y, x + size.cx, y + size.cy), font, kWatermarkColor,
                         DT_SINGLELINE | DT_LEFT);
    rt->PopClip();
}

}  // namespace SOUI
