#pragma once
// A plain text edit: one line (or several with "multiLines"), a caret and a selection, typing through the
// input method (its composition shown underlined at the caret), the clipboard (Ctrl+C / X / V / A), and
// "readOnly", "password", "maxBuf", "cueText" / "colorCueText", "wantReturn", "dotted" (a single line too
// long ends in an ellipsis while the edit has no focus). Every change of the text
// raises EventRENotify with EN_CHANGE. The edit messages EM_GETSEL, EM_SETSEL, EM_REPLACESEL,
// EM_CANPASTE, WM_GETTEXTLENGTH, WM_CUT, WM_COPY and WM_PASTE keep their Windows meaning (SendMessage),
// as they do for the rich edit.
#include "platform/soui/SWindow.h"

namespace SOUI {

class SEdit : public SWindow {
    SOUI_CLASS_NAME(SEdit, u"edit")

public:
    SEdit();
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void SetWindowText(const SStringW& text) override;

    // Selection in UTF-16 positions; start == end is the caret alone. -1 for `end` selects to the end.
    void SetSel(int start, int end);
    void GetSel(int& start, int& end) const;
    void ReplaceSel(const SStringW& text);
    SStringW GetSelText() const;
    void Copy();
    void Cut();
    void Paste();
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    SStringW GetPreedit() const { return m_preedit; }
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    void OnEraseBkgnd(SRenderTarget* rt) override;
    void OnPaint(SRenderTarget* rt) override;
    SIZE GetDesiredSize(int width, int height) override;
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnLButtonDbClick(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;
    bool OnKeyDown(UINT vk, UINT flags) override;
    void OnInputText(const SStringW& text) override;
    void OnInputPreedit(const SStringW& text, int cursor) override;
    bool AcceptsTextInput() const override { return true; }
    RECT GetCaretRect() const override;
    void OnSetFocus() override;

private:
    bool IsMultiLine() const;
    RECT TextRect() const;
    SStringW DisplayText() const;
    void Layout() const;
    bool Elided(const RECT& textRect) const;
    int PosFromPoint(POINT pt) const;
    void MoveCaret(int pos, bool extend);
    void Changed();
    void KeepCaretVisible();

    int m_caret = 0, m_anchor = 0;
    SStringW m_preedit;
    int m_preeditCursor = 0;
    bool m_readOnly = false, m_password = false, m_wantReturn = false, m_autoSel = false;
    bool m_selecting = false;
    int m_maxBuf = 0;
    SStringW m_cueText;
    SColor m_cueColor = RGBA(0xA0, 0xA0, 0xA0);
    mutable STextLayout m_layout;
    int m_scrollX = 0;
};

}  // namespace SOUI
