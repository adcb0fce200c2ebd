/*
 * A rich text control that holds no text of its own: keys, mouse, input method text and messages
 * go to the text services object, which answers through the Tx methods to repaint, move the caret,
 * report scrolling or reach the clipboard. Scrolling runs both ways. A user's scroll goes through
 * OnScroll into the services, and their own report comes in through TxSetScrollInfo and uses the
 * same OnScroll, with a flag that stops it from being sent back. The control keeps the bar, the
 * caret box and the blink itself, and the bar narrows the client rectangle the services lay text
 * out in. Font, colour or scale changes must be followed by ApplyDefaultFormat, because the
 * services keep their own copy of the format.
 */
#include "platform/soui/SRichEdit.h"

#include <algorithm>

#include "base/StringHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

SRichEdit::SRichEdit() : m_services(std::make_unique<RichTextServices>(static_cast<IRichTextHost*>(this), CreatePangoRichLayout())) {
    m_focusable = true;
    SWindow::SetAttribute(u"cursor", u"ibeam");
    m_services->SetStyle(0);
    ApplyDefaultFormat();
    SubscribeEvent(EVT_DROPDATA, [this](EventArgs* e) {
        // With dragging off, the event is reported as not handled. With it on, the event counts as
        // handled even when it carries no data.
        if (!m_services->GetDragDrop()) return false;
        auto* drop = static_cast<EventDropData*>(e);
        if (drop->data) OnDropData(*drop->data, drop->pt);
        return true;
    });
}

SRichEdit::~SRichEdit() {
    *m_alive = false;
    // The services hold a pointer to this object as their host and are declared before the other
    // fields, so by default they would be destroyed after them. Resetting here ends them while the
    // fields their callbacks use still exist.
    m_services.reset();
}

void SRichEdit::SetLayoutEngine(std::unique_ptr<IRichLayoutEngine> engine) {
    // This refers into the object that is destroyed below, so every setting and the text must be
    // copied out before the reset. Pointers obtained earlier from GetTextServices are dead after
    // this call.
    const RichTextServices& old = *m_services;
    DWORD style = old.GetStyle(), mask = old.GetEventMask();
    bool rich = old.IsRich(), dragDrop = old.GetDragDrop(), autoUrl = old.GetAutoUrlDetect();
    int limit = old.GetLimitText();
    IRichEditCallback* callback = old.GetCallback();
    SStringW text = old.GetText();
    m_services.reset();
    m_services = std::make_unique<RichTextServices>(static_cast<IRichTextHost*>(this), std::move(engine));
    m_services->SetStyle(style);
    m_services->SetRich(rich);
    m_services->SetLimitText(limit);
    m_services->SetDragDrop(dragDrop);
    m_services->SetCallback(callback);
    m_services->SetEventMask(mask);
    m_services->SetAutoUrlDetect(autoUrl);
    // New services know nothing of the control's font, colour or dots per inch, so these are
    // handed over again, followed by the size, before the text goes in.
    ApplyDefaultFormat();
    m_services->OnExtentChanged();
    if (!text.IsEmpty()) m_services->SetText(text);
    // The focus arrived before these services existed, so they have to be told of it here.
    if (IsFocused()) m_services->OnSetFocus();
}

// --- attributes

void SRichEdit::SetStyleBit(DWORD bit, bool on) { ModifyStyle(on ? bit : 0, on ? 0 : bit); }

void SRichEdit::ModifyStyle(DWORD add, DWORD remove) {
    // Bits are removed before others are added, so a bit named in both arguments ends up set.
    m_services->SetStyle((m_services->GetStyle() & ~remove) | add);
    Invalidate();
}

bool SRichEdit::SetAttribute(const SStringW& name, const SStringW& value) {
    bool on = false;
    if (name == u"readOnly" || name == u"readonly") {
        if (!ParseBool(value, on)) return false;
        m_services->SetReadOnly(on);
    } else if (name == u"autoVscroll") {
        if (!ParseBool(value, on)) return false;
        SetStyleBit(ES_AUTOVSCROLL, on);
    } else if (name == u"multiLines" || name == u"multilines") {
        if (!ParseBool(value, on)) return false;
        SetStyleBit(ES_MULTILINE, on);
        // The window base is given the attribute as well. Its answer is ignored, since the value
        // has already been accepted here.
        SWindow::SetAttribute(name, value);
    } else if (name == u"wantReturn") {
        if (!ParseBool(value, on)) return false;
        SetStyleBit(ES_WANTRETURN, on);
    } else if (name == u"noHideSel") {
        if (!ParseBool(value, on)) return false;
        SetStyleBit(ES_NOHIDESEL, on);
    } else if (name == u"enableDragdrop") {
        if (!ParseBool(value, on)) return false;
        m_services->SetDragDrop(on);
    } else if (name == u"rich") {
        if (!ParseBool(value, on)) return false;
        m_services->SetRich(on);
    } else if (name == u"autoSel") {
        return ParseBool(value, m_autoSel);
    } else if (name == u"maxBuf") {
        int n = 0;
        if (!ParseInt(value, n)) return false;
        m_services->SetLimitText(n);
    } else if (name == u"scrollSpeed") {
        return ParseInt(value, m_scrollSpeed);
    } else if (name == u"inset") {
        std::vector<CString> parts;
        StringHelper::Split(u",", value, parts);
        // The four lengths are parsed into a local array first, so a bad third value in "4,4,x,4"
        // fails without leaving the inset half changed.
        SLength v[4];
        if (parts.size() != 4) return false;
        for (int i = 0; i < 4; ++i)
            if (!ParseLength(parts[static_cast<std::size_t>(i)], v[i])) return false;
        std::copy(v, v + 4, m_inset);
        if (!IsLoading()) m_services->OnExtentChanged();
    } else if (name == u"sbWidth") {
        return ParseLength(value, m_sbWidth);
    } else if (name == u"sbSkin") {
        m_sbSkin = value;
    } else if (name == u"text") {
        SetWindowText(value);
    } else {
        bool ok = SWindow::SetAttribute(name, value);
        // The base must have stored the value first, because ApplyDefaultFormat reads it back
        // through GetFont and GetTextColor. During loading this is left to OnInitFinished, which
        // does it once for all attributes.
        if (ok && !IsLoading() && (name == u"font" || name == u"colorText")) ApplyDefaultFormat();
        return ok;
    }
    return true;
}

void SRichEdit::OnInitFinished(pugi::xml_node node) {
    SWindow::OnInitFinished(node);
    ApplyDefaultFormat();
    // the element's own text (<richedit>text</richedit>)
    if (!m_trText.IsEmpty() && m_services->GetTextLength() == 0) m_services->SetText(m_trText);
}

void SRichEdit::OnScaleChanged(int scale) {
    SWindow::OnScaleChanged(scale);
    ApplyDefaultFormat();
}

// The control's font and text colour are the default character format; twips count at the scale's dots
// per inch, so the sizes of the scaled font come out again when drawn.
void SRichEdit::ApplyDefaultFormat() {
    SFontDesc font = GetFont();
    // At scale 150 this gives 144 dots per inch, so an 18 pixel font becomes 18 * 1440 / 144 = 180
    // twips, the same as 12 pixels at scale 100.
    int dpi = 96 * m_scale / 100;
    CHARFORMATW cf;
    cf.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    cf.dwEffects = (font.bold ? CFE_BOLD : 0) | (font.italic ? CFE_ITALIC : 0) | (font.underline ? CFE_UNDERLINE : 0) |
                   (font.strike ? CFE_STRIKEOUT : 0);
    // A scale below 2 makes the integer dpi zero, hence the lower bound on the divisor.
    cf.yHeight = font.size * 1440 / std::max(1, dpi);
    SColor c = GetTextColor();
    // The window's colour has red in bits 16 to 23, while a COLORREF has it in the lowest byte, so
    // the channels are taken apart and put together again: 0xFF8000 becomes 0x0080FF.
    cf.crTextColor = RGBRef((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    SStringW face = font.face.IsEmpty() ? SStringW(u"sans-serif") : font.face;
    // A longer face name is cut so that the last place in the array stays free for the terminator.
    for (int i = 0; i < face.GetLength() && i < LF_FACESIZE - 1; ++i) cf.szFaceName[i] = face[i];
    m_services->SetDpi(dpi);
    m_services->SetDefaultFormat(cf);
}

// --- messages and text

LRESULT SRichEdit::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = m_services->TxSendMessage(msg, wParam, lParam);
    // Read-only decides whether the caret is drawn (see IsCaretDrawn), so the change has to be
    // repainted.
    if (msg == EM_SETREADONLY) Invalidate();
    return r;
}

SStringW SRichEdit::GetWindowText(bool) const { return m_services->GetText(); }

void SRichEdit::SetWindowText(const SStringW& text) { m_services->SetText(text); }

RECT SRichEdit::GetInset() const {
    return MakeRect(ToPixels(m_inset[0]), ToPixels(m_inset[1]), ToPixels(m_inset[2]), ToPixels(m_inset[3]));
}

void SRichEdit::SetInset(const RECT& inset) {
    m_inset[0] = SLength{static_cast<float>(inset.left), false};
    m_inset[1] = SLength{static_cast<float>(inset.top), false};
    m_inset[2] = SLength{static_cast<float>(inset.right), false};
    m_inset[3] = SLength{static_cast<float>(inset.bottom), false};
    m_services->OnExtentChanged();
}

// --- geometry and the scroll bar

int SRichEdit::BarWidth() const { return ToPixels(m_sbWidth); }

RECT SRichEdit::GetClientRect() const {
    RECT rc = SWindow::GetClientRect();
    // A window narrower than the bar gets an empty client area, not one whose right edge lies left
    // of its left edge.
    if (m_vBar) rc.right = std::max(rc.left, rc.right - BarWidth());
    return rc;
}

RECT SRichEdit::BarRect() const {
    // Measured from the base's rectangle, because this class's GetClientRect already leaves the
    // bar out.
    RECT full = SWindow::GetClientRect();
    return MakeRect(full.right - BarWidth(), full.top, full.right, full.bottom);
}

// The thumb's length is to the bar as the page is to the whole range, but at least the bar's width
// and at most its length. With a 200 pixel bar 10 wide, range 0 to 1000, page 200 and position
// 400, the thumb is 40 long and starts at (200 - 40) * 400 / 800 = 80. The products use 64 bits,
// since long texts could overflow an int.
RECT SRichEdit::GetThumbRect() const {
    RECT bar = BarRect();
    int total = m_si.max - m_si.min;
    if (total <= 0 || m_si.page <= 0) return bar;
    int length = RectHeight(bar);
    int thumb = std::max(BarWidth(), static_cast<int>(static_cast<long long>(length) * m_si.page / total));
    thumb = std::min(thumb, length);
    int range = total - m_si.page;
    int at = range > 0 ? static_cast<int>(static_cast<long long>(length - thumb) * (m_si.pos - m_si.min) / range) : 0;
    return MakeRect(bar.left, bar.top + at, bar.right, bar.top + at + thumb);
}

SIZE SRichEdit::GetDesiredSize(int width, int height) {
    SIZE s = SWindow::GetDesiredSize(width, height);
    RECT inset = GetInset();
    // The height has room for at least one line: the font size plus a scaled 8 pixels and the
    // inset, so 20 for a 12 pixel font at scale 100 without inset.
    s.cy = std::max<LONG>(s.cy, GetFont().size + ScaleValue(8, m_scale) + inset.top + inset.bottom);
    s.cx = std::max<LONG>(s.cx, ScaleValue(80, m_scale));
    return s;
}

void SRichEdit::OnSize() {
    m_services->OnExtentChanged();
    SWindow::OnSize();
}

bool SRichEdit::OnScroll(bool vertical, int code, int pos) {
    if (!vertical) return false;
    int line = ScaleValue(20, m_scale);
    int y = m_si.pos;
    switch (code) {
        case SB_LINEUP: y -= line; break;
        case SB_LINEDOWN: y += line; break;
        case SB_PAGEUP: y -= m_si.page; break;
        case SB_PAGEDOWN: y += m_si.page; break;
        case SB_TOP: y = m_si.min; break;
        case SB_BOTTOM: y = m_si.max - m_si.page; break;
        default: y = pos; break;
    }
    // The last position is max - page: with range 0 to 1000 and page 200, a page down from 700
    // aims at 900 and stops at 800. Before the services have reported a page, the position stays
    // 0.
    y = m_si.page > 0 ? std::clamp(y, m_si.min, std::max(m_si.min, m_si.max - m_si.page)) : 0;
    bool moved = y != m_si.pos;
    m_si.pos = y;
    // The new position is stored before this call, so a report coming back from the services
    // already finds it. Without the flag, a position the services reported would be sent straight
    // back to them.
    if (!m_fromServices) m_services->SetScrollPos(y);
    if (moved && m_vBar) InvalidateRect(BarRect());
    return true;
}

void SRichEdit::TxSetScrollInfo(int min, int max, int page, int pos) {
    // Remembered so that the strip is repainted at the end even when the bar has just disappeared.
    bool before = m_vBar;
    m_si.min = min;
    m_si.max = max;
    m_si.page = page;
    // Only multi-line text gets a bar, and only when the range is larger than one page.
    bool need = (m_services->GetStyle() & ES_MULTILINE) && max - min > page && page > 0;
    if (need != m_vBar && !m_barChanging) {
        // the text area's width changes with the bar: the text services lay out again (their scroll
        // information comes back here meanwhile, and the bar stays as it is now)
        m_barChanging = true;
        m_vBar = need;
        m_services->OnExtentChanged();
        m_barChanging = false;
        Invalidate();
    }
    m_fromServices = true;
    // This code falls into OnScroll's default case, which takes the position as given and clamps
    // it. The call is virtual, so subclasses see the services' scrolls here too.
    OnScroll(true, SB_THUMBPOSITION, pos);
    m_fromServices = false;
    if (m_vBar || before) InvalidateRect(BarRect());
}

void SRichEdit::OnNcPaint(SRenderTarget* rt) {
    SWindow::OnNcPaint(rt);
    if (!m_vBar) return;
    SSkinScrollbar* skin = nullptr;
    if (SApplication* app = SApplication::getSingletonPtr(); app && !m_sbSkin.IsEmpty())
        skin = dynamic_cast<SSkinScrollbar*>(app->GetSkin(m_sbSkin, m_scale));
    SSkinScrollbar plain;
    if (!skin) skin = &plain;
    // The rail is painted over the whole bar as a single part, so the thumb has to be drawn after
    // it.
    skin->DrawPart(rt, BarRect(), SSkinScrollbar::kPageUp, 0, true);
    skin->DrawPart(rt, GetThumbRect(), SSkinScrollbar::kThumb, m_dragBar >= 0 ? 2 : 0, true);
}

bool SRichEdit::OnMouseWheel(UINT, int delta, POINT) {
    if (!m_vBar) return false;
    int notches = delta / WHEEL_DELTA;
    if (notches == 0) return true;
    // Turning the wheel away from the user gives a positive delta and moves up: 240 is two
    // notches, or 40 pixels at speed 20 and scale 100. OnScroll clamps the result.
    OnScroll(true, SB_THUMBTRACK, m_si.pos - notches * ScaleValue(m_scrollSpeed, m_scale));
    return true;
}

// --- the caret

RECT SRichEdit::CaretBox() const {
    // The caret is at least one pixel wide, so a width of 0 still shows.
    return MakeRect(m_caretPos.x, m_caretPos.y, m_caretPos.x + std::max<LONG>(1, m_caretSize.cx), m_caretPos.y + m_caretSize.cy);
}

void SRichEdit::CreateCaret(int width, int height) {
    // The old box must be invalidated before the size changes, or remains of it would stay on
    // screen. RestartBlink then covers the new box.
    InvalidateRect(CaretBox());
    m_caretSize.cx = width;
    m_caretSize.cy = height;
    RestartBlink();
}

void SRichEdit::SetCaretPos(int x, int y) {
    // A caret set again to the same place only becomes solid again. The host window is told of
    // real moves alone.
    if (x == m_caretPos.x && y == m_caretPos.y) {
        RestartBlink();
        return;
    }
    InvalidateRect(CaretBox());
    m_caretPos.x = x;
    m_caretPos.y = y;
    RestartBlink();
    if (SHostWnd* host = GetContainer()) host->OnCaretMoved(this);
}

void SRichEdit::TxShowCaret(bool show) {
    if (show == m_caretShown) return;
    m_caretShown = show;
    InvalidateRect(CaretBox());
}

void SRichEdit::RestartBlink() {
    // The caret shows at once after each move, so it stays visible during typing and does not
    // vanish in the off half of a blink.
    m_blinkOn = true;
    InvalidateRect(CaretBox());
    if (IsFocused()) SetTimer(kBlinkTimer, kBlinkMs);
}

bool SRichEdit::IsCaretDrawn() const { return IsFocused() && m_caretShown && m_blinkOn && !IsReadOnly(); }

RECT SRichEdit::GetCaretRect() const { return m_services->GetCaretRect(); }

void SRichEdit::OnTimer(int id) {
    if (id != kBlinkTimer) return;
    // A timer that outlives the focus stops itself at its next tick.
    if (!IsFocused()) {
        KillTimer(kBlinkTimer);
        return;
    }
    m_blinkOn = !m_blinkOn;
    InvalidateRect(CaretBox());
}

// --- painting

void SRichEdit::OnPaint(SRenderTarget* rt) {
    RECT dirty = IntersectRects(rt->GetClipBox(), m_rcWindow);
    m_services->Draw(rt, dirty);
    if (IsCaretDrawn()) {
        // A caret scrolled partly out of view must not be painted over the inset or the bar.
        rt->PushClipRect(m_services->GetViewRect());
        rt->FillRect(CaretBox(), GetTextColor());
        rt->PopClip();
    }
}

// --- input

void SRichEdit::OnLButtonDown(UINT flags, POINT pt) {
    SWindow::OnLButtonDown(flags, pt);
    // The bar lies outside the text area, so a press on it ends here and never reaches the
    // services as a click in the text.
    if (m_vBar && PtInRect(BarRect(), pt)) {
        RECT thumb = GetThumbRect();
        if (PtInRect(thumb, pt)) {
            // The offset inside the thumb is kept so that it does not jump under the pointer:
            // thumb top 80 and press at 95 gives 15. Any value from 0 up means a drag is running.
            m_dragBar = pt.y - thumb.top;
        } else {
            OnScroll(true, pt.y < thumb.top ? SB_PAGEUP : SB_PAGEDOWN, 0);
        }
        InvalidateRect(BarRect());
        return;
    }
    m_services->OnLButtonDown(pt, flags);
}

void SRichEdit::OnLButtonDbClick(UINT flags, POINT pt) {
    if (m_vBar && PtInRect(BarRect(), pt)) {
        // The second of two quick clicks on the rail counts as another press, so it pages again.
        OnLButtonDown(flags, pt);
        return;
    }
    SWindow::OnLButtonDown(flags, pt);
    m_services->OnLButtonDblClk(pt, flags);
}

void SRichEdit::OnMouseMove(UINT flags, POINT pt) {
    if (m_dragBar >= 0 && (flags & MK_LBUTTON)) {
        RECT bar = BarRect(), thumb = GetThumbRect();
        int length = RectHeight(bar) - RectHeight(thumb);
        int at = pt.y - bar.top - m_dragBar;
        int range = m_si.max - m_si.page - m_si.min;
        // This reverses GetThumbRect: a thumb top 80 pixels down, with 160 to travel and a range
        // of 800, gives 80 * 800 / 160 = 400. Points beyond the ends are clamped in OnScroll.
        int y = length > 0 ? m_si.min + static_cast<int>(static_cast<long long>(at) * range / length) : m_si.min;
        OnScroll(true, SB_THUMBTRACK, y);
        return;
    }
    m_services->OnMouseMove(pt, flags);
}

void SRichEdit::OnLButtonUp(UINT flags, POINT pt) {
    // The base's button-up handler is not called here, so the pushed state is cleared directly.
    ModifyState(0, WndState_PushDown);
    if (m_dragBar >= 0) {
        m_dragBar = -1;
        InvalidateRect(BarRect());
        return;
    }
    m_services->OnLButtonUp(pt, flags);
}

void SRichEdit::OnRButtonDown(UINT flags, POINT pt) {
    SetFocus();
    SWindow::OnRButtonDown(flags, pt);
}

bool SRichEdit::OnKeyDown(UINT vk, UINT flags) { return m_services->OnKeyDown(vk, flags); }

void SRichEdit::OnInputText(const SStringW& text) { m_services->OnChar(text); }

void SRichEdit::OnInputPreedit(const SStringW& text, int cursor) { m_services->OnPreedit(text, cursor); }

void SRichEdit::OnSetFocus() {
    // The range 0 to -1 selects the whole text, each time the control gets the focus.
    if (m_autoSel) m_services->SetSel(0, -1);
    m_services->OnSetFocus();
    SetTimer(kBlinkTimer, kBlinkMs);
    SWindow::OnSetFocus();
}

void SRichEdit::OnKillFocus() {
    KillTimer(kBlinkTimer);
    m_services->OnKillFocus();
    SWindow::OnKillFocus();
}

void SRichEdit::OnDropData(const ClipboardData& data, POINT pt) { m_services->Drop(data, pt); }

// --- the text services' host

RECT SRichEdit::TxGetClientRect() { return GetClientRect(); }

RECT SRichEdit::TxGetViewInset() { return GetInset(); }

void SRichEdit::TxInvalidateRect(const RECT& rc) { InvalidateRect(rc); }

bool SRichEdit::TxNotify(UINT code, void* data) {
    // The event lives on the stack for this call only, so a handler must not keep it. Its result
    // goes back to the services.
    EventRENotify e(this);
    e.iNotify = code;
    e.pv = data;
    return FireEvent(e);
}

void SRichEdit::TxSetCursor(const SStringW& name) {
    SHostWnd* host = GetContainer();
    // The cursor belongs to the whole native window, so it is changed only while the pointer is
    // over this control.
    if (host && host->GetNative() && host->GetHover() == this) host->GetNative()->SetCursor(name);
}

POINT SRichEdit::TxClientToScreen(POINT pt) {
    if (SHostWnd* host = GetContainer()) {
        // Points are already in host window coordinates, so adding the window's corner is enough.
        RECT rc = host->GetWindowRect();
        pt.x += rc.left;
        pt.y += rc.top;
    }
    return pt;
}

void SRichEdit::TxSetClipboard(const ClipboardData& data) { WindowSystem().SetClipboard(data); }

void SRichEdit::TxRequestClipboard(std::function<void(const ClipboardData&)> done) {
    // The answer may arrive after the control has been destroyed. The weak pointer expires
    // together with the control, and the callback is then dropped.
    std::weak_ptr<bool> alive = m_alive;
    WindowSystem().RequestClipboard([alive, done = std::move(done)](const ClipboardData& data) {
        if (!alive.expired()) done(data);
    });
}

bool SRichEdit::TxClipboardHasData() { return WindowSystem().ClipboardHasData(); }

}  // namespace SOUI
