#pragma once
// The program's icon in the notification area: a hidden message window that adds, changes and removes
// the icon and its tip through the desktop layer, turns the icon's callback messages into the view's
// events (a left click 300 ms after the last left release, so that a double click is one click), adds
// the icon again when the notification area comes back ("TaskbarCreated"), and tells the icon's screen
// rectangle. Where the desktop cannot tell it, the rectangle is taken around the pointer at the last
// hover over the icon. User-interface thread.
#include <map>

#include "Presenter/Main/ITrayIconView.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {

class TrayIconView : public ITrayIconView {
public:
    static constexpr UINT kCallbackMessage = WM_USER + 241;
    static constexpr UINT kIconId = 10;
    static constexpr UINT_PTR kApplyTimer = 1514;
    static constexpr UINT_PTR kClickTimer = 1515;

    TrayIconView();
    ~TrayIconView() override;
    TrayIconView(const TrayIconView&) = delete;
    TrayIconView& operator=(const TrayIconView&) = delete;

    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override { delete this; }
    void SetTheme(const ThemeData&, int) override {}
    void SetWatermarkText(CString) override {}

    void SetTip(const CString& tip) override;
    int SetIcon(const TrayIconRequest& request) override;
    void RemoveIcon() override;
    void ShowIcon(const TrayIconRequest& request) override;
    int GetIconRect(RECT* rect) override;

    HWND GetHwnd() const { return m_hwnd; }

private:
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void ApplyRequest();
    void Modify();
    void OnTaskbarCreated();

    HWND m_hwnd = nullptr;
    NOTIFYICONDATAW m_data;
    std::map<CString, HICON> m_icons;  // the four fixed icons by key
    HICON m_custom = nullptr;
    CString m_customKey;
    TrayIconRequest m_pending;
    bool m_hoverKnown = false;
    POINT m_hover{};  // the pointer at the last hover over the icon
};

}  // namespace SOUI
