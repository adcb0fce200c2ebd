#pragma once
// The user card as its presenter drives it: the small pop-up beside the main window with the signed-in
// user's name, signature and presence (page "userinfo"), slid in and out beside its anchor window, and
// the presence menu. The page's requests and the menu's choice come as the event codes below on
// EventSignal. User-interface thread only.
#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

struct UserStatusCard {
    CString name;
    CString englishName;
    CString signature;
    bool pcAway = false;
    bool pcOnline = false;
    bool mobileOnline = false;
    bool customerServiceKnown = false;
    bool customerServiceOnline = false;
};

struct StatusMenuState {
    bool pcOnline = false;
    bool pcAway = false;
    bool mobileOnline = false;
    bool customerServiceKnown = false;
    bool customerServiceOnline = false;
};

class IUserInfoView : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kOpenMessage = 1,       // the conversation with the user's own account
        kOpenFiles = 2,         // my files
        kStateMenu = 3,         // the presence menu is asked for
        kMenuItem = 4,          // [int] the chosen entry of the presence menu
        kOpenProfile = 5,       // the user's own card
    };
    // The presence menu's entries.
    enum Item : int {
        kOnline = 71, kAway = 72, kOffline = 73, kReserved74 = 74, kServiceOnline = 77, kServiceOffline = 78,
    };

    virtual ~IUserInfoView() = default;

    // The window beside which the card shows (null until set).
    virtual void SetAnchorWindow(const HWND& anchor) = 0;
    virtual void InitUserInfo(const UserStatusCard& card) = 0;
    // Slides the card in beside its anchor (non-zero) or out; nothing without a living anchor.
    virtual void Show(int show) = 0;
    virtual void ShowStatusMenu(const StatusMenuState& state) = 0;
    virtual bool IsMenuOpen() = 0;
    virtual HWND GetHwnd() = 0;
};
