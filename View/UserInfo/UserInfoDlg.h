#pragma once
// The user card: the page "userinfo" (one file for every language, the language after "#") in the web
// view "WebUserInfo" on the layout "UserInfoWindowLayout", a hidden top-most tool window until the main
// window slides it in beside itself (50 ms, WindowSlide). It implements IUserInfoView: the card's values
// go to the page as one JSON text; the presence menu opens from a 1 ms timer after the page asked and its
// choice comes back as event 4. User-interface thread only; the object goes a moment after its window.
#include "Presenter/UserInfo/IUserInfoView.h"
#include "View/PageWindow/PageWindow.h"
#include "platform/soui/WindowSlide.h"

namespace SOUI {

class CUserInfoDlg : public PageWindow<IUserInfoView> {
public:
    static const PageSpec kSpec;
    static constexpr UINT_PTR kMenuTimer = 1401;
    static constexpr int kSlideMs = 50;

    CUserInfoDlg();

    // IView: made hidden.
    void CreateView(int languageIndex, int dpiPercent) override;
    // IUserInfoView
    void SetAnchorWindow(const HWND& anchor) override { m_anchor = anchor; }
    void InitUserInfo(const UserStatusCard& card) override;
    void Show(int show) override;
    void ShowStatusMenu(const StatusMenuState& state) override;
    bool IsMenuOpen() override { return m_menuOpen; }
    HWND GetHwnd() override { return m_hWnd; }

    // The page's JSON text of a card.
    static CString CardJson(const UserStatusCard& card);
    // The menu text of a state: online, away, offline, and the service's two entries when it is known.
    static SStringW StatusMenuXml(const StatusMenuState& state);
    // Where the card goes beside the anchor: on its right (x = the anchor's right) when the room between
    // the desktop's left edge and the anchor's is narrower than the card, else on its left.
    static int PlaceBeside(const RECT& card, const RECT& desktop, const RECT& anchor, bool& onRight);

protected:
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    HWND m_anchor = nullptr;
    bool m_menuOpen = false;
    StatusMenuState m_menuState;
    WindowSlide m_slide;
};

}  // namespace SOUI
