/*
 * Turns selected text into an offer that one press accepts. OfferText hides the previous offer,
 * extracts and stores the number, shows the window and opens the pointer watch; Pick or Hide ends
 * it. m_watching records whether this object has the watch open, so Hide and the destructor close
 * it only then.
 */
#include "View/strokeWord/StrokeCallWnd.h"

#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "platform/win32/desktop/Desktop.h"
#include "platform/win32/desktop/PointerWatch.h"

namespace SOUI {
namespace {

constexpr const char* kStrokeTag = "StrokeCallWnd";

bool IsNumberSeparator(char16_t c) {
    return c == u'+' || c == u' ' || c == u'-' || c == u'(' || c == u')' || c == u'\t' || c == u'\n' || c == u'\r';
}

}  // namespace

CStrokeCallWnd::CStrokeCallWnd() : SHostWnd(u"LAYOUT:strokeCallLayout") {
    // hidden until a number is offered; never activated
    CreateEx(nullptr, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 0, 0, 0, 0);
    if (!m_hWnd) KLOG_ERROR(kStrokeTag, u"no stroke call window");
}

CStrokeCallWnd::~CStrokeCallWnd() {
    if (m_watching) win32::PointerWatch().Close();
    if (m_hWnd) DestroyWindow();
}

// "+1 (555) 010-2000" gives "15550102000". One letter anywhere empties the result, and so does a
// text of separators alone, so callers need to test only for empty.
CString CStrokeCallWnd::ExtractNumber(const CString& text) {
    CString number;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            number += c;
            // Tested after the digit is added: 30 digits pass, and the 31st rejects the whole text
            // instead of cutting it short.
            if (number.GetLength() > kMaxDigits) return CString();
        } else if (!IsNumberSeparator(c)) {
            return CString();
        }
    }
    return number;
}

void CStrokeCallWnd::OfferText(const CString& text, POINT at) {
    // each selection replaces the offer before it
    Hide();
    const CString number = ExtractNumber(text);
    if (number.IsEmpty()) {
        KLOG_INFO(kStrokeTag, u"strNum is NULL.");
        return;
    }
    if (!m_hWnd) return;
    m_number = number;
    if (SWindow* label = FindChildByName(u"textCallNumber")) {
        const CString call = UIApplication::TranslateOrKey(u"callnum", u"CallDlgCtx");
        if (!call.IsEmpty()) label->SetWindowText(call);
    }
    const SIZE size = GetClientSize();
    // For a pointer at (400, 300) the window's top left corner is (400, 310).
    MoveWindow(at.x, at.y + kBelowPointer, size.cx, size.cy);
    ShowWindow(SW_SHOWNOACTIVATE);
    if (GetNative()) GetNative()->Raise();
    m_watching = win32::PointerWatch().Open(m_hWnd, kPointerMessage);
    KLOG_INFO(kStrokeTag, u"show call win");
}

void CStrokeCallWnd::Hide() {
    if (m_watching) {
        win32::PointerWatch().Close();
        m_watching = false;
    }
    if (m_hWnd && IsWindowVisible()) ShowWindow(SW_HIDE);
}

void CStrokeCallWnd::Release() { delete this; }

void CStrokeCallWnd::Pick() {
    if (!IsWindowVisible()) return;
    // The number is copied and the offer hidden before the signal, so a handler may offer another
    // text or release this object. A second press finds the window hidden and picks nothing.
    const CString number = m_number;
    Hide();
    NumberPicked.Emit(number);
}

void CStrokeCallWnd::OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) {
    // The press ends here and is not passed to the base class.
    if (msg == WM_LBUTTONDOWN) return Pick();
    SHostWnd::OnNativeMouse(msg, flags, pt, delta);
}

bool CStrokeCallWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
        case WM_CLOSE:
            // it goes only with its owner
            result = 0;
            return true;
        case kPointerMessage:
            if (wParam == WM_LBUTTONDOWN && IsWindowVisible()) {
                POINT pointer{};
                GetCursorPos(&pointer);
                // A press inside the window is left to OnNativeMouse. Hiding here as well could
                // make Pick find the window hidden and drop the number.
                const RECT rect = GetWindowRect();
                if (!PtInRect(rect, pointer)) Hide();
            }
            result = 0;
            return true;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

}  // namespace SOUI
