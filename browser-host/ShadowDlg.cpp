/*
 * Shows a popup window that carries a watermark over its owner. Create takes size and scale from
 * the owner when that is an SHostWnd, and otherwise centres the window. The watermark methods look
 * the child up by name on each call and do nothing when the layout has none.
 */
#include "browser-host/ShadowDlg.h"

#include "View/ExtendedControls/SWatermark.h"
#include "platform/win32/Window.h"

namespace tessiv {
namespace {
constexpr DWORD kShadowStyle = 0x800C0000;  // popup, system menu, sizing frame
constexpr DWORD kShadowExStyle = 0x180;     // tool window, window edge
}  // namespace

CShadowDlg::CShadowDlg() : SHostWnd(u"layout:shadowLayout") {}

CShadowDlg::~CShadowDlg() = default;

bool CShadowDlg::Create(HWND owner) {
    SOUI::SHostWnd* host = SOUI::SHostWnd::FromHwnd(owner);
    int width = 0, height = 0;
    if (host) {
        // as large as the window it lies in, at its scale
        SetLayerOf(owner);
        // Set before CreateEx, so the window is created at the owner's scale.
        SetScale(host->GetScale());
        width = host->GetClientSize().cx;
        height = host->GetClientSize().cy;
    }
    if (!CreateEx(owner, kShadowStyle, kShadowExStyle, 0, 0, width, height)) return false;
    if (!host) CenterWindow();
    ShowWindow(SW_SHOW);
    return true;
}

void CShadowDlg::Destroy() {
    ShowWindow(SW_HIDE);
    if (m_hWnd) DestroyWindow();
}

SOUI::SWindow* CShadowDlg::Watermark() const { return FindChildByName2<SOUI::SWatermark>(u"Wmark"); }

void CShadowDlg::SetWatermarkText(const SOUI::SStringW& text) {
    SOUI::SWindow* mark = Watermark();
    if (!mark) return;
    // The text belongs to the SWatermark class, not to this one control, so it is set without an
    // object; only this window's mark is redrawn here.
    SOUI::SWatermark::SetText(text);
    mark->Invalidate();
}

void CShadowDlg::SetWatermarkVisible(bool visible) {
    if (SOUI::SWindow* mark = Watermark()) mark->SetVisible(visible, true);
}

bool CShadowDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == WM_INITDIALOG) {
        // Answered here, so SHostWnd does not see the message. By the dialog convention a nonzero
        // result leaves the default focus to the system.
        result = 1;
        return true;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

}  // namespace tessiv
