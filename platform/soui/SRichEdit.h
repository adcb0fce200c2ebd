#pragma once
// The rich edit ("richedit"): a window over the text services of richedit/RichTextServices.h with a
// vertical scroll bar sharing their position, range and page, a blinking caret, the keyboard, the mouse
// and the input method, the clipboard through the window system, drops, and the Windows rich edit's
// messages (SendMessage) beside typed calls. Notifications arrive as EventRENotify (iNotify the EN_
// code, pv its record) when their bit is in the event mask.
//
// Attributes: "readOnly", "autoVscroll", "enableDragdrop", "scrollSpeed" (pixels a wheel notch),
// "inset" (l,t,r,b), "rich", "maxBuf", "multiLines", "wantReturn", "autoSel", "noHideSel",
// "sbWidth", "sbSkin", and the window's own ("font", "colorText", "text" ...).
#include <memory>

#include "platform/soui/SWindow.h"
#include "platform/soui/richedit/RichTextServices.h"

namespace SOUI {

class SRichEdit : public SWindow, protected IRichTextHost {
    SOUI_CLASS_NAME(SRichEdit, u"richedit")

public:
    SRichEdit();
    ~SRichEdit() override;

    bool SetAttribute(const SStringW& name, const SStringW& value) override;

    // The Windows rich edit's messages (RichEditDefs.h), answered by the text services.
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    RichTextServices* GetTextServices() { return m_services.get(); }
    // The text shaping the services use (pango unless a test puts the fixed metrics in): new text services
    // with the same settings and text (not its formats and objects).
    void SetLayoutEngine(std::unique_ptr<IRichLayoutEngine> engine);

    // Typed calls for what is used most.
    SStringW GetWindowText(bool raw = false) const override;
    void SetWindowText(const SStringW& text) override;
    int GetTextLength() const { return m_services->GetTextLength(); }
    void SetSel(int cpMin, int cpMax) { m_services->SetSel(cpMin, cpMax, true); }
    CHARRANGE GetSel() const { return m_services->GetSel(); }
    void ReplaceSel(const SStringW& text, bool canUndo = true) { m_services->ReplaceSel(text, canUndo); }
    bool IsReadOnly() const { return m_services->IsReadOnly(); }
    void SetReadOnly(bool readOnly) { m_services->SetReadOnly(readOnly); Invalidate(); }
    // The ES_ style bits of the text services.
    DWORD GetStyle() const { return m_services->GetStyle(); }
    void ModifyStyle(DWORD add, DWORD remove);
    void SetCallback(IRichEditCallback* callback) { m_services->SetCallback(callback); }
    RECT GetInset() const;
    void SetInset(const RECT& inset);
    int GetScrollSpeed() const { return m_scrollSpeed; }

    // The vertical scroll bar: what it shows, whether it is there.
    struct ScrollInfo {
        int min = 0, max = 0, page = 0, pos = 0;
    };
    ScrollInfo GetScrollInfo() const { return m_si; }
    bool HasScrollBar() const { return m_vBar; }
    // The bar's thumb (host window coordinates).
    RECT GetThumbRect() const;
    // A scroll of the bar (code SB_, position for SB_THUMB*). Moves the position within [min, max - page]
    // and hands a user's scroll to the text services; while the text services report their own scroll
    // (IsScrollFromTextServices) it only follows them. Subclasses take over here.
    virtual bool OnScroll(bool vertical, int code, int pos);
    bool IsScrollFromTextServices() const { return m_fromServices; }

    // The caret as the text services make and move it (host window coordinates); subclasses watch here.
    virtual void CreateCaret(int width, int height);
    virtual void SetCaretPos(int x, int y);
    RECT GetCaretRect() const override;
    // Whether the caret is drawn now (it blinks while the control has the focus).
    bool IsCaretDrawn() const;

    // Data dropped on the control ("enableDragdrop"): the text services offer it to the callback.
    virtual void OnDropData(const ClipboardData& data, POINT pt);

    // The window.
    RECT GetClientRect() const override;
    SIZE GetDesiredSize(int width, int height) override;
    void OnScaleChanged(int scale) override;
    void OnPaint(SRenderTarget* rt) override;
    void OnNcPaint(SRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnLButtonDbClick(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;
    void OnRButtonDown(UINT flags, POINT pt) override;
    bool OnMouseWheel(UINT flags, int delta, POINT pt) override;
    bool OnKeyDown(UINT vk, UINT flags) override;
    void OnInputText(const SStringW& text) override;
    void OnInputPreedit(const SStringW& text, int cursor) override;
    bool AcceptsTextInput() const override { return true; }
    void OnSetFocus() override;
    void OnKillFocus() override;
    void OnTimer(int id) override;

    // The caret's blink: on and off this often while focused.
    static constexpr UINT kBlinkMs = 530;
    static constexpr int kBlinkTimer = 1;

protected:
    void OnSize() override;
    void OnInitFinished(pugi::xml_node node) override;

    // IRichTextHost
    RECT TxGetClientRect() override;
    RECT TxGetViewInset() override;
    void TxInvalidateRect(const RECT& rc) override;
    void TxCreateCaret(int width, int height) override { CreateCaret(width, height); }
    void TxSetCaretPos(int x, int y) override { SetCaretPos(x, y); }
    void TxShowCaret(bool show) override;
    bool TxHasFocus() override { return IsFocused(); }
    void TxSetScrollInfo(int min, int max, int page, int pos) override;
    bool TxNotify(UINT code, void* data) override;
    void TxSetCursor(const SStringW& name) override;
    POINT TxClientToScreen(POINT pt) override;
    void TxSetClipboard(const ClipboardData& data) override;
    void TxRequestClipboard(std::function<void(const ClipboardData&)> done) override;
    bool TxClipboardHasData() override;

private:
    void ApplyDefaultFormat();
    void SetStyleBit(DWORD bit, bool on);
    int BarWidth() const;
    RECT BarRect() const;
    RECT CaretBox() const;
    void RestartBlink();

    std::unique_ptr<RichTextServices> m_services;
    ScrollInfo m_si;
    bool m_vBar = false, m_barChanging = false, m_fromServices = false;
    SLength m_inset[4];
    int m_scrollSpeed = 20;
    SLength m_sbWidth{10, true};
    SStringW m_sbSkin;
    bool m_autoSel = false;
    int m_dragBar = -1;  // the thumb's grab offset while dragging it
    POINT m_caretPos;
    SIZE m_caretSize;
    bool m_caretShown = false, m_blinkOn = true;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace SOUI
