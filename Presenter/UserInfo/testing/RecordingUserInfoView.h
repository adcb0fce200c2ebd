#pragma once
// The user card of a presenter test (Presenter/Base/testing/RecordingView.h): every operation a line
// ("SetAnchorWindow", "InitUserInfo <name>|<english>|<sign> pc <0/1> away <0/1> mobile <0/1> service
// <known 0/1> <online 0/1>", "Show <0/1>", "ShowStatusMenu <the same five flags>").
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/UserInfo/IUserInfoView.h"

class RecordingUserInfoView : public RecordingView<IUserInfoView> {
public:
    static std::vector<RecordingUserInfoView*>& Made() {
        static std::vector<RecordingUserInfoView*> made;
        return made;
    }
    static void DeleteMade() {
        for (RecordingUserInfoView* view : Made()) delete view;
        Made().clear();
    }
    RecordingUserInfoView() { Made().push_back(this); }

    bool menuOpen = false;
    HWND hwnd = nullptr;  // the window GetHwnd names (a test's window where the card is to stand)

    void SetAnchorWindow(const HWND&) override { Record("SetAnchorWindow"); }
    void InitUserInfo(const UserStatusCard& c) override {
        Record("InitUserInfo " + Text(c.name) + "|" + Text(c.englishName) + "|" + Text(c.signature) + " pc " + F(c.pcOnline) +
               " away " + F(c.pcAway) + " mobile " + F(c.mobileOnline) + " service " + F(c.customerServiceKnown) + " " +
               F(c.customerServiceOnline));
    }
    void Show(int show) override { Record("Show " + std::to_string(show ? 1 : 0)); }
    void ShowStatusMenu(const StatusMenuState& s) override {
        Record("ShowStatusMenu pc " + F(s.pcOnline) + " away " + F(s.pcAway) + " mobile " + F(s.mobileOnline) + " service " +
               F(s.customerServiceKnown) + " " + F(s.customerServiceOnline));
    }
    bool IsMenuOpen() override { return menuOpen; }
    HWND GetHwnd() override { return hwnd; }

private:
    static std::string F(bool flag) { return flag ? "1" : "0"; }
};
