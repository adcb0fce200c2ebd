/*
 * Draws and drives the simple controls: link, button, check and radio boxes, window caption,
 * progress bar and image. Painting is split between OnEraseBkgnd for the ground and OnPaint for
 * what lies on it; several controls draw shapes in the built-in colours when they have no skin.
 * Built-in sizes are meant for scale 100 and pass through ScaleValue with m_scale. In the check
 * and radio boxes a click or the space key ends in OnClick, which settles the state before the
 * command goes out.
 */
#include "platform/soui/Controls.h"

#include <algorithm>

#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

// The plain look of controls without skins.
constexpr SColor kFace[4] = {RGBA(0xF7, 0xF7, 0xF7), RGBA(0xE8, 0xF0, 0xFE), RGBA(0xD2, 0xE3, 0xFC),
                             RGBA(0xF0, 0xF0, 0xF0)};
constexpr SColor kEdge[4] = {RGBA(0xC4, 0xC4, 0xC4), RGBA(0x7A, 0xA7, 0xE8), RGBA(0x3C, 0x78, 0xD8),
                             RGBA(0xD8, 0xD8, 0xD8)};
constexpr SColor kAccent = RGBA(0x3C, 0x78, 0xD8);

// Keeps the index within the four entries of kFace and kEdge, however many states skins may
// number.
int StateOf(DWORD state) { return SkinStateIndex(state) % 4; }

// Null when there is no application, no name or no such skin; callers then draw their own look or
// nothing. The scale is set on each fetch, so the result is ready to draw.
ISkinObj* SkinAt(const SStringW& name, int scale) {
    SApplication* app = SApplication::getSingletonPtr();
    ISkinObj* skin = app && !name.IsEmpty() ? app->GetSkin(name, scale) : nullptr;
    if (skin) skin->SetScale(scale);
    return skin;
}

}  // namespace

// --- link

SLink::SLink() {
    SetAttribute(u"cursor", u"hand");
    SetAttribute(u"colorText", u"#1A5FB4");
}

void SLink::OnPaint(SRenderTarget* rt) {
    if (m_trText.IsEmpty()) return;
    SFontDesc font = GetFont();
    // Set on a copy made for this paint, so the underline goes as soon as the link is drawn
    // without the hover bit.
    font.underline = (m_state & WndState_Hover) != 0;
    rt->DrawText(m_trText, GetClientRect(), font, GetTextColor(), GetTextAlign());
}

// --- button

SButton::SButton() {
    m_focusable = true;
    SetAttribute(u"align", u"center");
}

// The built-in look is used only with neither a skin nor a background colour. The border is not a
// stroke: the whole shape is filled with the edge colour, then a smaller one with the face colour
// on top.
void SButton::OnEraseBkgnd(SRenderTarget* rt) {
    if (GetSkin() || GetBkgndColor()) {
        SWindow::OnEraseBkgnd(rt);
        return;
    }
    int s = StateOf(m_state);
    int radius = ScaleValue(3, m_scale);
    rt->FillRoundRect(m_rcWindow, radius, kEdge[s]);
    RECT inner = m_rcWindow;
    // At least one pixel, since ScaleValue(1, 49) is 0 and the border would vanish. At scale 150
    // the edge is 2 and the radius 5, leaving an inner radius of 3.
    int edge = std::max(1, ScaleValue(1, m_scale));
    inner.left += edge, inner.top += edge, inner.right -= edge, inner.bottom -= edge;
    rt->FillRoundRect(inner, std::max(0, radius - edge), kFace[s]);
}

bool SButton::OnKeyDown(UINT vk, UINT) {
    if (vk != VK_SPACE && vk != VK_RETURN) return false;
    OnClick();
    return true;
}

// Goes past SButton's version, so the built-in face and edge are not drawn even without a skin.
void SImageButton::OnEraseBkgnd(SRenderTarget* rt) { SWindow::OnEraseBkgnd(rt); }

// --- check box and radio button

SCheckBox::SCheckBox() { m_focusable = true; }

bool SCheckBox::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"focusSkin") {
        m_focusSkin = value;
        return true;
    }
    return SWindow::SetAttribute(name, value);
}

// The box is square, as wide as one state of the skin; without a skin, or with one that reports no
// width, it is 14 scaled. Painting and measuring both rely on this, so they agree.
int SCheckBox::BoxSize() const {
    if (ISkinObj* skin = GetSkin()) {
        skin->SetScale(m_scale);
        SIZE s = skin->GetSkinSize();
        if (s.cx > 0) return s.cx;
    }
    return ScaleValue(14, m_scale);
}

RECT SCheckBox::BoxRect() const {
    RECT rc = GetClientRect();
    int size = BoxSize();
    int top = rc.top + (RectHeight(rc) - size) / 2;
    return MakeRect(rc.left, top, rc.left + size, top + size);
}

// Leaves the skin out: OnPaint draws it into the box alone, not over the whole control.
void SCheckBox::OnEraseBkgnd(SRenderTarget* rt) {
    if (GetBkgndColor()) rt->FillRect(m_rcWindow, GetBkgndColor());
}

void SCheckBox::DrawBox(SRenderTarget* rt, const RECT& box) {
    int s = StateOf(m_state);
    rt->FillRoundRect(box, ScaleValue(2, m_scale), IsChecked() ? kAccent : kEdge[s]);
    int edge = std::max(1, ScaleValue(1, m_scale));
    // Unchecked, a white inside leaves only the border showing; checked, the accent fill stays
    // whole and carries the tick.
    if (!IsChecked()) {
        rt->FillRoundRect(MakeRect(box.left + edge, box.top + edge, box.right - edge, box.bottom - edge),
                          ScaleValue(1, m_scale), RGBA(255, 255, 255));
        return;
    }
    int w = RectWidth(box);
    // The tick's corners are shares of the box width, so it grows with the box: at 14 pixels they
    // lie at (3, 7), (5, 10) and (10, 4) from the top left.
    POINT a{box.left + w * 22 / 100, box.top + w * 52 / 100}, b{box.left + w * 42 / 100, box.top + w * 72 / 100},
        c{box.left + w * 78 / 100, box.top + w * 30 / 100};
    rt->DrawLine(a, b, RGBA(255, 255, 255), std::max(2, ScaleValue(2, m_scale)));
    rt->DrawLine(b, c, RGBA(255, 255, 255), std::max(2, ScaleValue(2, m_scale)));
}

void SCheckBox::OnPaint(SRenderTarget* rt) {
    RECT box = BoxRect();
    if (ISkinObj* skin = GetSkin()) skin->Draw(rt, box, SkinStateIndex(m_state));
    else DrawBox(rt, box);
    // Drawn after the box and over the same rectangle, so the focus skin has to let the box show
    // through.
    if (ISkinObj* focus = SkinAt(m_focusSkin, m_scale); focus && IsFocused()) focus->Draw(rt, box, 0);
    if (m_trText.IsEmpty()) return;
    RECT text = GetClientRect();
    text.left = box.right + ScaleValue(4, m_scale);
    UINT format = GetTextAlign();
    rt->DrawTextLayout(TextLayout(-1, format), text, GetTextColor(), format);
}

// The gap of 4 must match the one in OnPaint or the text would not fit. A box of 14 with text 30
// by 16 gives 14 + 4 + 30 = 48 by 16, before padding and margins.
SIZE SCheckBox::GetDesiredSize(int, int) {
    SIZE s;
    int box = BoxSize();
    s.cx = box;
    s.cy = box;
    if (!m_trText.IsEmpty()) {
        SIZE t = TextLayout(-1, DT_SINGLELINE).Size();
        s.cx += ScaleValue(4, m_scale) + t.cx;
        s.cy = std::max(s.cy, t.cy);
    }
    s.cx += GetPaddingWidth(0) + GetPaddingWidth(2) + GetMarginWidth(0) + GetMarginWidth(2);
    s.cy += GetPaddingWidth(1) + GetPaddingWidth(3) + GetMarginWidth(1) + GetMarginWidth(3);
    return s;
}

bool SCheckBox::OnKeyDown(UINT vk, UINT) {
    if (vk != VK_SPACE) return false;
    OnClick();
    return true;
}

// The state changes first, so a handler of the command already reads the new one.
void SCheckBox::OnClick() {
    SetCheck(!IsChecked());
    FireCommand();
}

bool SRadioBox::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"group") {
        m_group = value;
        return true;
    }
    return SCheckBox::SetAttribute(name, value);
}

// Checking one clears the others of its group, which are the radio boxes directly under the same
// parent with an equal group name; those without a name form a group too. Unchecking touches no
// other box, so a group may have none checked. No command is fired from here.
void SRadioBox::SetCheck(bool check) {
    SCheckBox::SetCheck(check);
    if (!check || !GetParent()) return;
    for (int i = 0; i < GetParent()->GetChildrenCount(); ++i) {
        auto* other = dynamic_cast<SRadioBox*>(GetParent()->GetChild(i));
        if (other && other != this && other->m_group == m_group && other->IsChecked()) other->SCheckBox::SetCheck(false);
    }
}

// A click cannot uncheck a radio box, but it fires the command even when the box was already
// checked.
void SRadioBox::OnClick() {
    if (!IsChecked()) SetCheck(true);
    FireCommand();
}

void SRadioBox::DrawBox(SRenderTarget* rt, const RECT& box) {
    int s = StateOf(m_state);
    int r = RectWidth(box) / 2;
    rt->FillRoundRect(box, r, IsChecked() ? kAccent : kEdge[s]);
    int edge = std::max(1, ScaleValue(1, m_scale));
    rt->FillRoundRect(MakeRect(box.left + edge, box.top + edge, box.right - edge, box.bottom - edge), r - edge,
                      RGBA(255, 255, 255));
    if (IsChecked()) {
        // The dot is inset by 28% of the box: at 14 pixels the inset is 3, which leaves a dot 8
        // wide with radius 7 - 3 = 4, a full circle.
        int inset = RectWidth(box) * 28 / 100;
        rt->FillRoundRect(MakeRect(box.left + inset, box.top + inset, box.right - inset, box.bottom - inset),
                          r - inset, kAccent);
    }
}

// --- caption

void SCaption::OnLButtonDown(UINT, POINT pt) {
    SHostWnd* host = GetContainer();
    // Sent, not posted, so the window has handled the press before any move begins.
    if (host && host->m_hWnd) SendMessageW(host->m_hWnd, WM_NCLBUTTONDOWN, 0, 0);
    // When BeginDragMove reports true the move is under way without this class, and OnMouseMove
    // must stay out of it; only on false is the window moved from here.
    m_dragging = host && !host->BeginDragMove();
    m_grab = pt;
}

void SCaption::OnMouseMove(UINT flags, POINT pt) {
    SHostWnd* host = GetContainer();
    if (!m_dragging || !(flags & MK_LBUTTON) || !host) return;
    // the pressed point stays under the pointer
    RECT rc = host->GetWindowRect();
    // The offset is added to the window's present rectangle, not to the one at the press, so
    // m_grab is left alone during the drag.
    int dx = pt.x - m_grab.x, dy = pt.y - m_grab.y;
    if (!dx && !dy) return;
    // the window may change the place proposed (WM_MOVING), as it may while the desktop moves it
    RECT next = MakeRect(rc.left + dx, rc.top + dy, rc.right + dx, rc.bottom + dy);
    if (host->m_hWnd) SendMessageW(host->m_hWnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&next));
    // Place and size are both taken from `next` after the message, as its handler may have written
    // to it.
    host->MoveWindow(next.left, next.top, RectWidth(next), RectHeight(next));
}

// The release is reported whether or not the window was being moved from here, to pair with the
// press sent in OnLButtonDown.
void SCaption::OnLButtonUp(UINT, POINT) {
    m_dragging = false;
    if (SHostWnd* host = GetContainer(); host && host->m_hWnd) SendMessageW(host->m_hWnd, WM_NCLBUTTONUP, 0, 0);
}

void SCaption::OnLButtonDbClick(UINT, POINT) {
    if (SHostWnd* host = GetContainer()) host->ToggleMaximize();
}

// --- progress

bool SProgress::SetAttribute(const SStringW& name, const SStringW& value) {
    bool ok = true;
    if (name == u"min") ok = ParseInt(value, m_min);
    else if (name == u"max") ok = ParseInt(value, m_max);
    else if (name == u"value") ok = ParseInt(value, m_value);
    else if (name == u"vertical") ok = ParseBool(value, m_vertical);
    else if (name == u"showPercent") ok = ParseBool(value, m_showPercent);
    else if (name == u"bkgndSkin") m_bkgndSkin = value;
    else if (name == u"posSkin") m_posSkin = value;
    else return SWindow::SetAttribute(name, value);
    if (ok && !IsLoading()) Invalidate();
    return ok;
}

void SProgress::SetValue(int value) {
    // std::clamp needs its bounds in order, so they are sorted in case the range was given
    // reversed.
    value = std::clamp(value, std::min(m_min, m_max), std::max(m_min, m_max));
    if (value == m_value) return;
    m_value = value;
    Invalidate();
}

void SProgress::SetRange(int min, int max) {
    m_min = min;
    m_max = max;
    SetValue(m_value);
    // Needed even after SetValue, which returns early for an unchanged value: 50 fills half of
    // 0..100 but a quarter of 0..200.
    Invalidate();
}

// The skin comes first, then the background colour, then a grey track whose radius is half its
// shorter side, which makes the ends round.
void SProgress::OnEraseBkgnd(SRenderTarget* rt) {
    RECT rc = GetClientRect();
    if (ISkinObj* skin = SkinAt(m_bkgndSkin, m_scale)) skin->Draw(rt, rc, 0);
    else if (GetBkgndColor()) rt->FillRect(rc, GetBkgndColor());
    else rt->FillRoundRect(rc, std::min(RectHeight(rc), RectWidth(rc)) / 2, RGBA(0xE6, 0xE6, 0xE6));
}

void SProgress::OnPaint(SRenderTarget* rt) {
    RECT rc = GetClientRect();
    int range = m_max - m_min;
    // An empty or reversed range shows as 0 and reaches neither the division nor the clamp. With
    // 50 in 0..200 the part is 0.25: 30 pixels of a bar 120 wide, and "25%".
    double part = range > 0 ? double(std::clamp(m_value, m_min, m_max) - m_min) / range : 0;
    RECT pos = rc;
    // A vertical bar fills from the bottom up, so it is the top edge that moves.
    if (m_vertical) pos.top = rc.bottom - static_cast<int>(RectHeight(rc) * part + 0.5);
    else pos.right = rc.left + static_cast<int>(RectWidth(rc) * part + 0.5);
    if (!RectEmpty(pos)) {
        if (ISkinObj* skin = SkinAt(m_posSkin, m_scale)) skin->Draw(rt, pos, 0);
        else rt->FillRoundRect(pos, std::min(RectHeight(rc), RectWidth(rc)) / 2, kAccent);
    }
    if (m_showPercent) {
        SStringW text = FormatW(u"%d%%", static_cast<int>(part * 100 + 0.5));
        rt->DrawText(text, rc, GetFont(), GetTextColor(), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

// --- image

SImageWnd::~SImageWnd() {
    // Gives back the reference SetImage took.
    if (m_image) m_image->Release();
}

bool SImageWnd::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"iconIndex") {
        bool ok = ParseInt(value, m_iconIndex);
        if (ok && !IsLoading()) Invalidate();
        return ok;
    }
    return SWindow::SetAttribute(name, value);
}

void SImageWnd::SetImage(IBitmap* image) {
    // Taken before the old one is released: setting the same image again could otherwise drop its
    // last reference and destroy it.
    if (image) image->AddRef();
    if (m_image) m_image->Release();
    m_image = image;
    Invalidate();
}

void SImageWnd::SetIconIndex(int index) {
    m_iconIndex = index;
    Invalidate();
}

// An image wins over the skin and is stretched to the client area.
void SImageWnd::OnEraseBkgnd(SRenderTarget* rt) {
    if (GetBkgndColor()) rt->FillRect(m_rcWindow, GetBkgndColor());
    RECT rc = GetClientRect();
    if (m_image) {
        rt->DrawBitmap(rc, m_image, MakeRect(0, 0, m_image->Width(), m_image->Height()));
    } else if (ISkinObj* skin = GetSkin()) {
        skin->SetScale(m_scale);
        // When disabled, m_iconIndex is ignored for state 3, or the last state of a skin with
        // fewer: one with 3 states draws state 2.
        skin->Draw(rt, rc, IsDisabled() ? std::min(3, skin->GetStates() - 1) : m_iconIndex);
    }
}

// An image is measured at the control's scale, so 40 by 20 at 150 asks for 60 by 30.
SIZE SImageWnd::GetDesiredSize(int width, int height) {
    if (!m_image) return SWindow::GetDesiredSize(width, height);
    SIZE s;
    s.cx = ScaleValue(m_image->Width(), m_scale);
    s.cy = ScaleValue(m_image->Height(), m_scale);
    return s;
}

}  // namespace SOUI
