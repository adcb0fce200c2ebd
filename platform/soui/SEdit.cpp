/*
 * Edits text by means of a caret and an anchor, both character positions in m_trText; the span
 * between them is the selection. Typing, pasting, cutting and deleting meet in ReplaceSel, which
 * applies the length limit and ends in Changed, where the caret is scrolled into view and
 * EN_CHANGE is fired. Text the input method is still composing is kept apart and merged only into
 * the displayed text, so positions taken from the layout are mapped back. Measuring, hit testing
 * and painting share m_layout, which Layout must rebuild first.
 */
#include "platform/soui/SEdit.h"

#include <algorithm>

#include "platform/soui/NativeWindow.h"

namespace SOUI {
namespace {
constexpr SColor kSelection = RGBA(0x3C, 0x78, 0xD8, 0x60);
}

SEdit::SEdit() {
    m_focusable = true;
    SetAttribute(u"cursor", u"ibeam");
}

bool SEdit::SetAttribute(const SStringW& name, const SStringW& value) {
    bool ok = true;
    if (name == u"readOnly" || name == u"readonly") ok = ParseBool(value, m_readOnly);
    else if (name == u"password") ok = ParseBool(value, m_password);
    else if (name == u"wantReturn") ok = ParseBool(value, m_wantReturn);
    else if (name == u"autoSel") ok = ParseBool(value, m_autoSel);
    else if (name == u"maxBuf") ok = ParseInt(value, m_maxBuf);
    // a layout's cue is a key of the host's translation context, as its text is; one set later is shown as it is
    else if (name == u"cueText") m_cueText = IsLoading() ? Translate(value) : value;
    else if (name == u"colorCueText") ok = ParseColor(value, m_cueColor);
    else if (name == u"text") {
        ok = SWindow::SetAttribute(name, value);
        // The old positions could lie beyond a shorter text, so both go to its end. Unlike
        // SetWindowText, this path does not call Changed.
        m_caret = m_anchor = m_trText.GetLength();
        return ok;
    } else return SWindow::SetAttribute(name, value);
    if (ok && !IsLoading()) Invalidate();
    return ok;
}

// Calls Changed even if the text is the same, so an EN_CHANGE handler that sets the text of the
// same edit enters itself again.
void SEdit::SetWindowText(const SStringW& text) {
    SWindow::SetWindowText(text);
    m_caret = m_anchor = m_trText.GetLength();
    m_scrollX = 0;
    Changed();
}

void SEdit::Changed() {
    KeepCaretVisible();
    Invalidate();
    EventRENotify e(this);
    e.iNotify = EN_CHANGE;
    // Fired last, so that a handler finds text, caret and scroll position already settled.
    FireEvent(e);
}

// A negative end means the end of the text: SetSel(0, -1) on five characters puts the anchor at 0
// and the caret at 5. A start greater than the end is kept, which leaves the caret before the
// anchor; GetSel puts them in order.
void SEdit::SetSel(int start, int end) {
    int len = m_trText.GetLength();
    if (end < 0) end = len;
    m_anchor = std::clamp(start, 0, len);
    m_caret = std::clamp(end, 0, len);
    KeepCaretVisible();
    Invalidate();
}

void SEdit::GetSel(int& start, int& end) const {
    start = std::min(m_anchor, m_caret);
    end = std::max(m_anchor, m_caret);
}

SStringW SEdit::GetSelText() const {
    int s, e;
    GetSel(s, e);
    return m_trText.Mid(s, e - s);
}

// Does not look at m_readOnly. The keyboard, clipboard and input method paths test it beforehand,
// while EM_REPLACESEL changes a read-only edit too.
void SEdit::ReplaceSel(const SStringW& text) {
    CString insert = text;
    if (!IsMultiLine()) {
        // Line breaks collapse to one space each: "a", CR, LF, "b" becomes "a b".
        insert.Remove(u'\r');
        insert.Replace(u'\n', u' ');
    }
    int s, e;
    GetSel(s, e);
    if (m_maxBuf > 0) {
        // The selection is about to go, so its length counts as free. With a limit of 10, a text
        // of 9 and 2 selected, the room is 10 - (9 - 2) = 3, and "hello" is cut to "hel". The room
        // is negative when the text already exceeds the limit, hence the max with 0.
        int room = m_maxBuf - (m_trText.GetLength() - (e - s));
        if (room < insert.GetLength()) insert = insert.Left(std::max(0, room));
    }
    // Nothing to insert and nothing to delete: returning here avoids an EN_CHANGE without a
    // change.
    if (insert.IsEmpty() && s == e) return;
    CString next = m_trText.Left(s) + insert + m_trText.Mid(e);
    m_text = m_trText = next;
    m_caret = m_anchor = s + insert.GetLength();
    Changed();
}

void SEdit::Copy() {
    if (m_password || m_caret == m_anchor) return;
    ClipboardData data;
    data.text = GetSelText();
    WindowSystem().SetClipboard(data);
}

void SEdit::Cut() {
    // Repeats the tests of Copy, so that text Copy refuses to place on the clipboard is not
    // deleted either.
    if (m_readOnly || m_password || m_caret == m_anchor) return;
    Copy();
    ReplaceSel(SStringW());
}

void SEdit::Paste() {
    if (m_readOnly) return;
    ClipboardData data = WindowSystem().GetClipboard();
    if (!data.text.IsEmpty()) ReplaceSel(data.text);
}

LRESULT SEdit::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case EM_GETSEL: {
            int s, e;
            GetSel(s, e);
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(e);
            // The start goes into the low word and the end into the high word, so a selection from
            // 2 to 5 gives 0x00050002. Both are capped at 0xFFFF here; the pointers receive the
            // full values.
            return static_cast<LRESULT>((std::min(e, 0xFFFF) << 16) | std::min(s, 0xFFFF));
        }
        case EM_SETSEL: SetSel(static_cast<int>(wParam), static_cast<int>(lParam)); return 0;
        case EM_REPLACESEL:
            ReplaceSel(lParam ? SStringW(reinterpret_cast<const char16_t*>(lParam)) : SStringW());
            return 0;
        case EM_CANPASTE: return !WindowSystem().GetClipboard().text.IsEmpty();
        case WM_GETTEXTLENGTH: return m_trText.GetLength();
        case WM_CUT: Cut(); return 0;
        case WM_COPY: Copy(); return 0;
        case WM_PASTE: Paste(); return 0;
        default: return 0;
    }
}

bool SEdit::IsMultiLine() const { return (GetTextAlign() & DT_SINGLELINE) == 0; }

RECT SEdit::TextRect() const {
    RECT rc = GetClientRect();
    int inset = ScaleValue(4, m_scale);
    rc.left += inset;
    rc.right -= inset;
    if (IsMultiLine()) rc.top += ScaleValue(2, m_scale);
    return rc;
}

SStringW SEdit::DisplayText() const {
    // One bullet stands for each character, so caret positions are valid in the masked text as
    // well.
    CString shown = m_password ? CString(u'\u25CF', m_trText.GetLength()) : m_trText;
    // With "abcd", the caret at 2 and "xy" being composed, "abxycd" is shown; m_trText stays
    // "abcd".
    if (!m_preedit.IsEmpty()) shown = shown.Left(m_caret) + m_preedit + shown.Mid(m_caret);
    return shown;
}

void SEdit::Layout() const {
    bool multi = IsMultiLine();
    m_layout.Set(DisplayText(), GetFont(), multi ? RectWidth(TextRect()) : -1, multi ? DT_WORDBREAK : DT_SINGLELINE);
    if (!m_preedit.IsEmpty()) m_layout.SetUnderline(m_caret, m_caret + m_preedit.GetLength());
}

// Scrolls a single line just far enough to show the caret. With a width of 100 and the caret at
// 130, the offset becomes 130 - 100 + 1 = 31, which puts the caret on the last pixel, 99. The
// final clamp pulls the text back to the right when it has become shorter, so no needless gap
// stays at its end.
void SEdit::KeepCaretVisible() {
    if (IsMultiLine()) {
        m_scrollX = 0;
        return;
    }
    Layout();
    int width = RectWidth(TextRect());
    RECT caret = m_layout.CaretRect(m_caret + m_preeditCursor);
    if (caret.left - m_scrollX > width - 1) m_scrollX = caret.left - width + 1;
    if (caret.left - m_scrollX < 0) m_scrollX = caret.left;
    m_scrollX = std::max(0, std::min<int>(m_scrollX, std::max<int>(0, m_layout.Size().cx - width + 1)));
}

// The origin of the text layout in host coordinates.
static POINT TextOrigin(const RECT& rc, const SIZE& size, bool multi, int scrollX) {
    POINT p;
    p.x = rc.left - scrollX;
    // A single line is centred: a text 16 high in a rectangle 30 high starts 7 below its top.
    p.y = multi ? rc.top : rc.top + (RectHeight(rc) - size.cy) / 2;
    return p;
}

// Takes host coordinates and returns a position in m_trText. With the caret at 2 and 3 characters
// being composed, layout position 6 maps to 3, while position 4, inside the composition, maps to
// the caret at 2.
int SEdit::PosFromPoint(POINT pt) const {
    Layout();
    RECT rc = TextRect();
    POINT o = TextOrigin(rc, m_layout.Size(), IsMultiLine(), m_scrollX);
    int pos = m_layout.PosFromPoint(pt.x - o.x, pt.y - o.y);
    // the layout may hold a composition; positions after it map back onto the text
    if (!m_preedit.IsEmpty() && pos > m_caret) pos = std::max(m_caret, pos - m_preedit.GetLength());
    return std::clamp(pos, 0, m_trText.GetLength());
}

RECT SEdit::GetCaretRect() const {
    Layout();
    RECT rc = TextRect();
    POINT o = TextOrigin(rc, m_layout.Size(), IsMultiLine(), m_scrollX);
    RECT c = m_layout.CaretRect(m_caret + m_preeditCursor);
    RECT out = MakeRect(c.left + o.x, c.top + o.y, c.right + o.x, c.bottom + o.y);
    // A caret rectangle without height would be invisible, so the font size stands in for it.
    if (RectHeight(out) <= 0) out.bottom = out.top + GetFont().size;
    return out;
}

// Without `extend` the anchor follows and the selection collapses; with it the anchor stays and
// the selection grows or shrinks. The clamp lets callers pass one position before the start or
// past the end.
void SEdit::MoveCaret(int pos, bool extend) {
    m_caret = std::clamp(pos, 0, m_trText.GetLength());
    if (!extend) m_anchor = m_caret;
    KeepCaretVisible();
    Invalidate();
}

void SEdit::OnEraseBkgnd(SRenderTarget* rt) {
    if (GetSkin() || GetBkgndColor()) {
        SWindow::OnEraseBkgnd(rt);
        return;
    }
    int edge = std::max(1, ScaleValue(1, m_scale));
    // The border is what remains of this fill once the smaller inner rectangle is painted over it.
    rt->FillRect(m_rcWindow, IsFocused() ? RGBA(0x3C, 0x78, 0xD8) : RGBA(0xC4, 0xC4, 0xC4));
    rt->FillRect(MakeRect(m_rcWindow.left + edge, m_rcWindow.top + edge, m_rcWindow.right - edge,
                          m_rcWindow.bottom - edge),
                 IsDisabled() ? RGBA(0xF4, 0xF4, 0xF4) : RGBA(255, 255, 255));
}

// "dotted": a line too long for the edit ends in an ellipsis while the edit is not being worked in.
bool SEdit::Elided(const RECT& rc) const {
    // Must run ahead of the tests below, because the last branch of OnPaint draws from m_layout
    // and relies on this call to have rebuilt it.
    Layout();
    return IsDotted() && !IsMultiLine() && !m_password && !IsFocused() && m_preedit.IsEmpty() && m_layout.Size().cx > RectWidth(rc);
}

void SEdit::OnPaint(SRenderTarget* rt) {
    RECT rc = TextRect();
    bool multi = IsMultiLine();
    rt->PushClipRect(rc);
    if (m_trText.IsEmpty() && m_preedit.IsEmpty() && !m_cueText.IsEmpty() && !IsFocused()) {
        rt->DrawText(m_cueText, rc, GetFont(), m_cueColor, multi ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
    } else if (Elided(rc)) {
        rt->DrawText(m_trText, rc, GetFont(), GetTextColor(), DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    } else {
        POINT o = TextOrigin(rc, m_layout.Size(), multi, m_scrollX);
        if (m_caret != m_anchor && IsFocused()) {
            int s, e;
            GetSel(s, e);
            RECT a = m_layout.CaretRect(s), b = m_layout.CaretRect(e);
            auto shift = [&](RECT r) { return MakeRect(r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y); };
            RECT ra = shift(a), rb = shift(b);
            if (ra.top == rb.top) {
                rt->FillRect(MakeRect(ra.left, ra.top, rb.left, rb.bottom), kSelection);
            } else {
                rt->FillRect(MakeRect(ra.left, ra.top, rc.right, ra.bottom), kSelection);
                rt->FillRect(MakeRect(rc.left, ra.bottom, rc.right, rb.top), kSelection);
                rt->FillRect(MakeRect(rc.left, rb.top, rb.left, rb.bottom), kSelection);
            }
        }
        // The origin lies m_scrollX to the left of the text rectangle; adding it back makes the
        // area reach at least the right edge.
        RECT at = MakeRect(o.x, o.y, o.x + std::max<int>(m_layout.Size().cx, RectWidth(rc)) + m_scrollX,
                           o.y + std::max<int>(m_layout.Size().cy, RectHeight(rc)));
        rt->DrawTextLayout(m_layout, at, GetTextColor(), DT_LEFT);
    }
    if (IsFocused() && !m_readOnly) {
        RECT caret = GetCaretRect();
        rt->FillRect(MakeRect(caret.left, caret.top, caret.left + std::max(1, ScaleValue(1, m_scale)), caret.bottom),
                     GetTextColor());
    }
    rt->PopClip();
}

SIZE SEdit::GetDesiredSize(int width, int height) {
    SIZE s = SWindow::GetDesiredSize(width, height);
    s.cy = std::max<LONG>(s.cy, GetFont().size + ScaleValue(10, m_scale));
    s.cx = std::max<LONG>(s.cx, ScaleValue(80, m_scale));
    return s;
}

void SEdit::OnSetFocus() {
    if (m_autoSel) {
        m_anchor = 0;
        m_caret = m_trText.GetLength();
    }
    SWindow::OnSetFocus();
}

void SEdit::OnLButtonDown(UINT flags, POINT pt) {
    SWindow::OnLButtonDown(flags, pt);
    // Runs after the base class, so the clicked position replaces a full selection that autoSel
    // may have made if that call brought the focus. With Shift the old anchor is kept.
    MoveCaret(PosFromPoint(pt), (flags & MK_SHIFT) != 0);
    m_selecting = true;
}

// Selects the whole text, not just the word under the pointer.
void SEdit::OnLButtonDbClick(UINT, POINT) { SetSel(0, -1); }

void SEdit::OnMouseMove(UINT flags, POINT pt) {
    // The button is tested as well, so a drag whose release never arrived does not go on
    // selecting.
    if (m_selecting && (flags & MK_LBUTTON)) MoveCaret(PosFromPoint(pt), true);
}

void SEdit::OnLButtonUp(UINT flags, POINT pt) {
    m_selecting = false;
    // The base handler is not called, so the pushed state is cleared here.
    ModifyState(0, WndState_PushDown);
    (void)flags;
    (void)pt;
}

bool SEdit::OnKeyDown(UINT vk, UINT flags) {
    bool shift = (flags & MK_SHIFT) != 0, ctrl = (flags & MK_CONTROL) != 0;
    if (!m_preedit.IsEmpty()) return true;  // the input method owns the keys while it composes
    int s, e;
    GetSel(s, e);
    switch (vk) {
        // Without Shift an arrow key first collapses a selection to its near end: with 2 to 5
        // selected, Left goes to 2 and Right to 5.
        case VK_LEFT: MoveCaret(!shift && s != e ? s : m_caret - 1, shift); return true;
        case VK_RIGHT: MoveCaret(!shift && s != e ? e : m_caret + 1, shift); return true;
        case VK_HOME: MoveCaret(0, shift); return true;
        case VK_END: MoveCaret(m_trText.GetLength(), shift); return true;
        case VK_BACK:
            if (m_readOnly) return true;
            // With no selection, the character before the caret is selected so that ReplaceSel
            // deletes it. At position 0 the selection stays empty, and ReplaceSel returns without
            // an event.
            if (s == e && s > 0) m_anchor = m_caret - 1;
            ReplaceSel(SStringW());
            return true;
        case VK_DELETE:
            if (m_readOnly) return true;
            if (s == e && e < m_trText.GetLength()) m_anchor = m_caret + 1;
            ReplaceSel(SStringW());
            return true;
        case VK_RETURN:
            // An edit that does not take the key as a line break reports it as unhandled, leaving
            // it to the caller.
            if (!IsMultiLine() || !m_wantReturn || m_readOnly) return false;
            ReplaceSel(u"\n");
            return true;
        default: break;
    }
    if (ctrl) {
        switch (vk) {
            case 'A': SetSel(0, -1); return true;
            case 'C': Copy(); return true;
            case 'X': Cut(); return true;
            case 'V': Paste(); return true;
            default: break;
        }
    }
    return false;
}

void SEdit::OnInputText(const SStringW& text) {
    // Cleared before the read-only test, so no composition is left behind, and before ReplaceSel,
    // so that the caret is measured against the committed text alone.
    m_preedit.Empty();
    m_preeditCursor = 0;
    if (m_readOnly) return;
    ReplaceSel(text);
}

// Holds the composition for display only; the text changes when OnInputText delivers the result.
// Replacing the selection is the exception: it is deleted at once and fires EN_CHANGE. An empty
// composition leaves the selection alone.
void SEdit::OnInputPreedit(const SStringW& text, int cursor) {
    if (m_readOnly) return;
    if (!text.IsEmpty() && m_caret != m_anchor) ReplaceSel(SStringW());  // the composition replaces the selection
    m_preedit = text;
    // The cursor counts from the start of the composition and is added to m_caret when the caret
    // is measured, so it must stay within the composed text.
    m_preeditCursor = std::clamp(cursor, 0, text.GetLength());
    KeepCaretVisible();
    Invalidate();
}

}  // namespace SOUI
