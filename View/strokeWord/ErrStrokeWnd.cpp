/*
 * Reuses one window for the object's whole life: ShowAt fills, places and shows it and starts a
 * timer, whose message hides it again. WM_CLOSE is swallowed, so the window stays until the
 * destructor destroys it.
 */
#include "View/strokeWord/ErrStrokeWnd.h"

#include "Presenter/Base/DesktopHelpers.h"
#include "UI/UIApplication.h"
#include "platform/win32/Window.h"

namespace SOUI {

CErrStrokeWnd::CErrStrokeWnd() : SHostWnd(u"LAYOUT:errStrokeCallLayout") {
    CreateEx(nullptr, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 0, 0, 0, 0);
}

CErrStrokeWnd::~CErrStrokeWnd() {
    if (m_hWnd) DestroyWindow();
}

void CErrStrokeWnd::ShowAt(int x, int y) {
    if (!m_hWnd) return;
    if (SWindow* text = FindChildByName(u"textErrmsg"))
        text->SetWindowText(UIApplication::TranslateOrKey(u"errorStroke", u"CallDlgCtx"));
    MoveWindow(x, y, GetLanguageIndex() == 2 ? 260 : 170, 40);
    ShowWindow(SW_SHOWNOACTIVATE);
    if (GetNative()) GetNative()->Raise();
    // Setting the same timer id again restarts it, so a tip repeated after 1.5 s stays for another
    // full 2 s.
    SetTimer(m_hWnd, kHideTimer, kShownMs, nullptr);
}

void CErrStrokeWnd::Release() { delete this; }

bool CErrStrokeWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == WM_TIMER && wParam == kHideTimer) {
        ShowWindow(SW_HIDE);
        // Windows timers repeat until they are killed.
        KillTimer(m_hWnd, kHideTimer);
        result = 0;
        return true;
    }
    if (msg == WM_CLOSE) {
        result = 0;
        return true;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

}  // namespace SOUI
