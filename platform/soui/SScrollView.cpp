/*
 * A pane that shows a part of a larger view and moves its children to scroll. Layout first settles
 * which bars are needed and how large the view is, then places the children in a rectangle shifted
 * back by the origin. Wheel, rail presses and thumb drags work out a new origin and pass it to
 * SetViewOrigin, which clamps it, moves the children and fires the event. The drag and hover
 * fields hold 1 for the vertical bar, 0 for the horizontal one and -1 for none.
 */
#include "platform/soui/SScrollView.h"

#include <algorithm>

#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"

namespace SOUI {

bool SScrollView::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"viewSize") {
        std::vector<CString> parts;
        StringHelper::Split(u",", value, parts);
        SLength w, h;
        // Both lengths must parse before either is stored, so a bad value leaves the old view size
        // in place.
        if (parts.size() != 2 || !ParseLength(parts[0], w) || !ParseLength(parts[1], h)) return false;
        m_viewWidth = w;
        m_viewHeight = h;
        if (!IsLoading()) RequestRelayout();
        return true;
    }
    if (name == u"sbWidth") return ParseLength(value, m_sbWidth);
    if (name == u"sbSkin") {
        m_sbSkin = value;
        return true;
    }
    return SWindow::SetAttribute(name, value);
}

void SScrollView::SetViewSize(int width, int height) {
    m_viewWidth = SLength{static_cast<float>(width), false};
    m_viewHeight = SLength{static_cast<float>(height), false};
    RequestRelayout();
}

int SScrollView::ScrollBarWidth() const { return ToPixels(m_sbWidth); }

RECT SScrollView::GetClientRect() const {
    RECT rc = SWindow::GetClientRect();
    // This result depends on the current bar flags, so code that is still deciding about the bars,
    // or placing them, starts from SWindow::GetClientRect.
    if (m_vBar) rc.right = std::max(rc.left, rc.right - ScrollBarWidth());
    if (m_hBar) rc.bottom = std::max(rc.top, rc.bottom - ScrollBarWidth());
    return rc;
}

RECT SScrollView::GetChildrenLayoutRect() const {
    RECT rc = GetClientRect();
    // With the client area's top at 10, an origin of 50 and a view 900 high, the children are laid
    // out from -40 to 860.
    return MakeRect(rc.left - m_origin.x, rc.top - m_origin.y, rc.left - m_origin.x + m_view.cx,
                    rc.top - m_origin.y + m_view.cy);
}

SIZE SScrollView::MeasureView(int visibleWidth, int visibleHeight) {
    SIZE s;
    // A negative length means the size comes from the children, and is then never smaller than the
    // visible area. A fixed width is still used when measuring the height, since it can decide how
    // high the children get.
    s.cx = m_viewWidth.value < 0 ? visibleWidth : ToPixels(m_viewWidth);
    s.cy = m_viewHeight.value < 0 ? visibleHeight : ToPixels(m_viewHeight);
    if (m_viewWidth.value < 0 || m_viewHeight.value < 0) {
        SIZE need = MeasureChildren(this, m_viewWidth.value < 0 ? visibleWidth : s.cx, -1);
        if (m_viewWidth.value < 0) s.cx = std::max(visibleWidth, static_cast<int>(need.cx));
        if (m_viewHeight.value < 0) s.cy = std::max(visibleHeight, static_cast<int>(need.cy));
    }
    return s;
}

void SScrollView::UpdateBars() {
    RECT full = SWindow::GetClientRect();
    int bar = ScrollBarWidth();
    // a bar along one side takes room from the other: settle in two rounds
    m_vBar = m_hBar = false;
    // With 200 x 100 of room, bars 10 wide and a fixed view of 200 x 150, round one finds only the
    // vertical bar. Round two has 190 left for a width of 200, so the horizontal bar appears as
    // well.
    for (int round = 0; round < 2; ++round) {
        int w = RectWidth(full) - (m_vBar ? bar : 0), h = RectHeight(full) - (m_hBar ? bar : 0);
        m_view = MeasureView(w, h);
        m_vBar = m_view.cy > h;
        m_hBar = m_view.cx > w;
    }
    // A smaller view or a larger window can leave the origin past the end, so it is pulled back
    // here. This happens without the origin event.
    m_origin.x = std::clamp<LONG>(m_origin.x, 0, GetScrollRange(false));
    m_origin.y = std::clamp<LONG>(m_origin.y, 0, GetScrollRange(true));
}

int SScrollView::GetScrollRange(bool vertical) const {
    RECT rc = GetClientRect();
    return vertical ? std::max<int>(0, m_view.cy - RectHeight(rc)) : std::max<int>(0, m_view.cx - RectWidth(rc));
}

void SScrollView::UpdateChildrenPosition() {
    // The bars come first, because the children's rectangle is built from the view size and origin
    // settled here.
    UpdateBars();
    SWindow::UpdateChildrenPosition();
}

void SScrollView::SetViewOrigin(POINT origin) {
    origin.x = std::clamp<LONG>(origin.x, 0, GetScrollRange(false));
    origin.y = std::clamp<LONG>(origin.y, 0, GetScrollRange(true));
    // Setting the same origin again, or pushing against an end, does nothing and fires no event.
    if (origin.x == m_origin.x && origin.y == m_origin.y) return;
    POINT old = m_origin;
    m_origin = origin;
    // The origin is already stored, since moving the children reads it. The event comes last, so
    // handlers find the children in their new places.
    OnViewOriginChanged(old, origin);
    Invalidate();
    EventScrollViewOriginChanged e(this);
    e.ptOldOrigin = old;
    e.ptNewOrigin = origin;
    FireEvent(e);
}

// The base's version is called on purpose: scrolling changes neither the view size nor the bars,
// so measuring again would be wasted work.
void SScrollView::OnViewOriginChanged(POINT, POINT) { SWindow::UpdateChildrenPosition(); }

RECT SScrollView::BarRect(bool vertical) const {
    RECT full = SWindow::GetClientRect();
    int bar = ScrollBarWidth();
    // When both bars show, each stops short of the corner so that they do not overlap.
    if (vertical) return MakeRect(full.right - bar, full.top, full.right, full.bottom - (m_hBar ? bar : 0));
    return MakeRect(full.left, full.bottom - bar, full.right - (m_vBar ? bar : 0), full.bottom);
}

RECT SScrollView::ThumbRect(bool vertical) const {
    RECT bar = BarRect(vertical);
    RECT client = GetClientRect();
    int length = vertical ? RectHeight(bar) : RectWidth(bar);
    int visible = vertical ? RectHeight(client) : RectWidth(client);
    int total = vertical ? m_view.cy : m_view.cx;
    if (total <= 0) return bar;
    // A 300 pixel bar showing 300 of 900 gets a thumb of 100. With the origin at 300 of a range of
    // 600, it starts at 200 * 300 / 600 = 100.
    int thumb = std::max(ScrollBarWidth(), static_cast<int>(static_cast<long long>(length) * visible / total));
    int range = GetScrollRange(vertical);
    int pos = range > 0 ? static_cast<int>(static_cast<long long>(length - thumb) * (vertical ? m_origin.y : m_origin.x) /
                                           range)
                        : 0;
    if (vertical) return MakeRect(bar.left, bar.top + pos, bar.right, bar.top + pos + thumb);
    return MakeRect(bar.left + pos, bar.top, bar.left + pos + thumb, bar.bottom);
}

void SScrollView::OnNcPaint(SRenderTarget* rt) {
    SWindow::OnNcPaint(rt);
    SSkinScrollbar* skin = nullptr;
    if (SApplication* app = SApplication::getSingletonPtr(); app && !m_sbSkin.IsEmpty())
        skin = dynamic_cast<SSkinScrollbar*>(app->GetSkin(m_sbSkin, m_scale));
    SSkinScrollbar plain;
    if (!skin) skin = &plain;
    for (bool vertical : {true, false}) {
        if (!HasBar(vertical)) continue;
        // State 2 is the dragged thumb, 1 the bar under the pointer, 0 the rest. Dragging wins
        // over hovering.
        int state = m_dragBar == (vertical ? 1 : 0) ? 2 : m_hotBar == (vertical ? 1 : 0) ? 1 : 0;
        skin->DrawPart(rt, BarRect(vertical), SSkinScrollbar::kPageUp, 0, vertical);
        skin->DrawPart(rt, ThumbRect(vertical), SSkinScrollbar::kThumb, state, vertical);
    }
}

bool SScrollView::OnMouseWheel(UINT flags, int delta, POINT) {
    // Shift, or a missing vertical bar, turns the wheel sideways. If there is no horizontal bar
    // either, the message is left unhandled.
    bool vertical = m_vBar && !(flags & MK_SHIFT);
    if (!vertical && !m_hBar) return false;
    // Multiplying before dividing keeps parts of a notch: at scale 100, a delta of 120 moves 60
    // pixels and 40 moves 20.
    int step = ScaleValue(60, m_scale) * delta / WHEEL_DELTA;
    POINT o = m_origin;
    if (vertical) o.y -= step;
    else o.x -= step;
    SetViewOrigin(o);
    return true;
}

void SScrollView::OnLButtonDown(UINT flags, POINT pt) {
    for (bool vertical : {true, false}) {
        if (!HasBar(vertical) || !PtInRect(BarRect(vertical), pt)) continue;
        RECT thumb = ThumbRect(vertical);
        if (PtInRect(thumb, pt)) {
            m_dragBar = vertical ? 1 : 0;
            m_dragOffset = vertical ? pt.y - thumb.top : pt.x - thumb.left;
        } else {
            // a press on the rail moves a page towards the point
            RECT client = GetClientRect();
            POINT o = m_origin;
            int page = vertical ? RectHeight(client) : RectWidth(client);
            bool before = vertical ? pt.y < thumb.top : pt.x < thumb.left;
            (vertical ? o.y : o.x) += before ? -page : page;
            SetViewOrigin(o);
        }
        Invalidate();
        return;
    }
    // Only presses outside both bars get this far.
    SWindow::OnLButtonDown(flags, pt);
}

void SScrollView::OnMouseMove(UINT flags, POINT pt) {
    if (m_dragBar >= 0 && (flags & MK_LBUTTON)) {
        bool vertical = m_dragBar == 1;
        RECT bar = BarRect(vertical), thumb = ThumbRect(vertical);
        int length = vertical ? RectHeight(bar) - RectHeight(thumb) : RectWidth(bar) - RectWidth(thumb);
        // Taking off the grab offset gives the thumb's wanted start along the bar. It may lie
        // outside the bar when the pointer does, and SetViewOrigin clamps the origin that results.
        int at = (vertical ? pt.y - bar.top : pt.x - bar.left) - m_dragOffset;
        int range = GetScrollRange(vertical);
        POINT o = m_origin;
        (vertical ? o.y : o.x) = length > 0 ? static_cast<int>(static_cast<long long>(at) * range / length) : 0;
        SetViewOrigin(o);
        return;
    }
    int hot = HasBar(true) && PtInRect(BarRect(true), pt) ? 1 : HasBar(false) && PtInRect(BarRect(false), pt) ? 0 : -1;
    // Repaints only when the pointer enters or leaves a bar, not on each move.
    if (hot != m_hotBar) {
        m_hotBar = hot;
        Invalidate();
    }
}

void SScrollView::OnLButtonUp(UINT flags, POINT pt) {
    if (m_dragBar >= 0) {
        m_dragBar = -1;
        Invalidate();
    }
    SWindow::OnLButtonUp(flags, pt);
}

void SScrollView::OnMouseLeave() {
    m_hotBar = -1;
    SWindow::OnMouseLeave();
}

}  // namespace SOUI
