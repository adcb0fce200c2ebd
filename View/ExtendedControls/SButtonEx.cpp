/*
 * Draws a button whose icon and text are placed independently in the client rectangle and then
 * moved by an offset that depends on the button's state. The attributes and SetIcon supply the
 * skin, HoldIcon swaps the held reference, and IconSize turns the skin's natural size into pixels.
 * Painting and measuring both start from IconSize, so what is laid out and what is drawn agree.
 * OffsetIndex picks the offset for icon and text alike.
 */
#include "View/ExtendedControls/SButtonEx.h"

#include <algorithm>
#include <cstdio>

#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"

namespace SOUI {
namespace {

// "%d,%d" as sscanf reads it: what does not parse keeps its value.
bool ReadPair(const SStringW& value, LONG& a, LONG& b) {
    // sscanf needs int targets, so the pair goes through int copies that start with the old
    // values. With (3,4) stored, "7" gives (7,4) and true, while "x" or an empty text leaves (3,4)
    // and gives false.
    int x = static_cast<int>(a), y = static_cast<int>(b);
    int n = std::sscanf(StringHelper::CStringToUtf8(value).c_str(), "%d,%d", &x, &y);
    a = x;
    b = y;
    return n > 0;
}

}  // namespace

SButtonEx::~SButtonEx() {
    // Gives back the reference that HoldIcon took.
    if (m_icon && m_ownsIcon) m_icon->Release();
}

bool SButtonEx::SetAttribute(const SStringW& name, const SStringW& value) {
    // The order of the names must match OffsetIndex(): 0 normal, 1 hover, 2 press. The loop index
    // goes straight into the offset arrays.
    static const char16_t* const kIconOffsets[] = {u"iconNormalOffset", u"iconHoverOffset", u"iconPressOffset"};
    static const char16_t* const kTextOffsets[] = {u"textNormalOffset", u"textHoverOffset", u"textPressOffset"};
    for (int i = 0; i < 3; ++i) {
        if (name.CompareNoCase(kIconOffsets[i]) == 0) return ReadPair(value, m_iconOffset[i].x, m_iconOffset[i].y);
        if (name.CompareNoCase(kTextOffsets[i]) == 0) return ReadPair(value, m_textOffset[i].x, m_textOffset[i].y);
    }
    if (name.CompareNoCase(u"icon") == 0) {
        SApplication* app = SApplication::getSingletonPtr();
        // The name is kept even when the pool has no such skin, so that OnScaleChanged can ask for
        // it again.
        m_iconName = value;
        HoldIcon(app ? app->GetSkin(value, m_scale) : nullptr);
        return true;
    }
    if (name.CompareNoCase(u"iconHAlign") == 0) {
        // An unknown word returns false and leaves the alignment as it was.
        if (value == u"left") m_iconHAlign = kIconLeft;
        else if (value == u"center") m_iconHAlign = kIconCenter;
        else if (value == u"right") m_iconHAlign = kIconRight;
        else return false;
        return true;
    }
    if (name.CompareNoCase(u"iconValign") == 0) {
        if (value == u"top") m_iconVAlign = kIconTop;
        else if (value == u"middle") m_iconVAlign = kIconMiddle;
        else if (value == u"bottom") m_iconVAlign = kIconBottom;
        else return false;
        return true;
    }
    if (name.CompareNoCase(u"maxIconSize") == 0) return ReadPair(value, m_maxIconSize.cx, m_maxIconSize.cy);
    return SButton::SetAttribute(name, value);
}

bool SButtonEx::SetIcon(ISkinObj* icon) {
    // With the name empty, OnScaleChanged has nothing to look up and leaves this icon in place.
    m_iconName.Empty();
    return HoldIcon(icon);
}

bool SButtonEx::HoldIcon(ISkinObj* icon) {
    // The pool may return the same skin for a new scale. The references then stay as they are, but
    // the button still needs a repaint.
    if (icon == m_icon) {
        if (IsVisible(true)) Invalidate();
        return true;
    }
    // Old and new skin differ here, so this release does not touch the new one's count.
    if (m_icon && m_ownsIcon) m_icon->Release();
    m_icon = icon;
    m_ownsIcon = icon != nullptr;
    if (icon) icon->AddRef();
    const SLayoutParam& p = GetLayoutParam();
    // A wrapped button takes its size from GetDesiredSize, which includes the icon, so a new icon
    // can change the layout and not just the picture.
    if ((p.widthMode == SizeMode::Wrap || p.heightMode == SizeMode::Wrap) && GetParent()) RequestRelayout();
    Invalidate();
    return icon != nullptr;
}

void SButtonEx::OnScaleChanged(int scale) {
    SButton::OnScaleChanged(scale);
    // the named pool hands out one skin for every scale; another pool may hold one per scale
    if (SApplication* app = SApplication::getSingletonPtr(); app && !m_iconName.IsEmpty())
        HoldIcon(app->GetSkin(m_iconName, scale));
}

int SButtonEx::OffsetIndex() const {
    // Pushed or checked is tested first: a checked button uses index 2 even while hovered or
    // disabled. Being disabled only holds back the hover offset.
    if (m_state & (WndState_PushDown | WndState_Check)) return 2;
    if ((m_state & WndState_Hover) && !(m_state & WndState_Disable)) return 1;
    return 0;
}

SIZE SButtonEx::IconSize() const {
    SIZE size;
    if (!m_icon) return size;
    // the icon's own size at scale 100, fitted into the bound, then at the button's scale
    m_icon->SetScale(100);
    SIZE natural = m_icon->GetSkinSize();
    if (natural.cx <= 0 || natural.cy <= 0) return size;
    // The smaller ratio is used for both sides, which keeps the proportions, and it is at most 1,
    // so a small icon is not enlarged. For example 1000 x 250 in a bound of 500 x 500 gives ratios
    // 0.5 and 1.0, hence 500 x 125; at scale 150 that becomes 750 x 187, fractions dropped.
    double rx = natural.cx > m_maxIconSize.cx ? double(m_maxIconSize.cx) / natural.cx : 1.0;
    double ry = natural.cy > m_maxIconSize.cy ? double(m_maxIconSize.cy) / natural.cy : 1.0;
    double r = std::min(rx, ry);
    size.cx = static_cast<int>(natural.cx * r) * m_scale / 100;
    size.cy = static_cast<int>(natural.cy * r) * m_scale / 100;
    return size;
}

RECT SButtonEx::GetIconRect() const {
    SIZE size = IconSize();
    const int w = size.cx, h = size.cy;
    if (w <= 0 || h <= 0) return RECT();
    RECT client = GetClientRect();
    int x = m_iconHAlign == kIconLeft    ? client.left
            : m_iconHAlign == kIconRight ? client.right - w
                                         : client.left + (RectWidth(client) - w) / 2;
    int y = m_iconVAlign == kIconTop      ? client.top
            : m_iconVAlign == kIconBottom ? client.bottom - h
                                          : client.top + (RectHeight(client) - h) / 2;
    // Clipping comes before the offset, so the shift moves the icon without resizing it and may
    // carry it past the client edge. A 20 pixel icon centred in a client width of 100 starts at
    // 40, and an x offset of 1 makes that 41.
    RECT rc = IntersectRects(MakeRect(x, y, x + w, y + h), client);
    if (RectEmpty(rc)) return RECT();
    const POINT& off = m_iconOffset[OffsetIndex()];
    return MakeRect(rc.left + off.x, rc.top + off.y, rc.right + off.x, rc.bottom + off.y);
}

RECT SButtonEx::GetTextRect() {
    RECT client = GetClientRect();
    UINT format = GetTextAlign();
    SIZE size = TextLayout(-1, format).Size();
    // DT_LEFT and DT_TOP are zero and cannot be tested as bits, so they are what remains when no
    // other flag is set.
    int x = (format & DT_RIGHT)    ? client.right - size.cx
            : (format & DT_CENTER) ? client.left + (RectWidth(client) - size.cx) / 2
                                   : client.left;
    int y = (format & DT_BOTTOM)    ? client.bottom - size.cy
            : (format & DT_VCENTER) ? client.top + (RectHeight(client) - size.cy) / 2
                                    : client.top;
    RECT rc = IntersectRects(MakeRect(x, y, x + size.cx, y + size.cy), client);
    const POINT& off = m_textOffset[OffsetIndex()];
    return MakeRect(rc.left + off.x, rc.top + off.y, rc.right + off.x, rc.bottom + off.y);
}

// Calls SWindow's version directly, leaving out whatever SButton would do here.
void SButtonEx::OnEraseBkgnd(SRenderTarget* rt) { SWindow::OnEraseBkgnd(rt); }

void SButtonEx::OnPaint(SRenderTarget* rt) {
    RECT icon = GetIconRect();
    // A rectangle that is not empty implies that m_icon is set, because IconSize gives 0 x 0
    // without one.
    if (!RectEmpty(icon)) m_icon->Draw(rt, icon, SkinStateIndex(m_state));
    if (m_trText.IsEmpty()) return;
    RECT text = GetTextRect();
    if (RectEmpty(text)) return;
    // GetTextRect has already applied the alignment, so the text is drawn from the left of that
    // rectangle; aligning again could move it twice.
    rt->DrawTextLayout(TextLayout(-1, GetTextAlign()), text, GetTextColor(), DT_LEFT | DT_SINGLELINE);
}

SIZE SButtonEx::GetDesiredSize(int width, int height) {
    SIZE s = SButton::GetDesiredSize(width, height);
    SIZE icon = IconSize();
    // Icon and text share one area and do not sit side by side, so the larger of each side is
    // enough: text 60 x 20 with an icon 24 x 24 needs 60 x 24.
    s.cx = std::max(s.cx, icon.cx);
    s.cy = std::max(s.cy, icon.cy);
    return s;
}

}  // namespace SOUI
