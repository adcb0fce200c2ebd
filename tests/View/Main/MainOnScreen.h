#pragma once
// The main window of a program on screen (ClientOnScreen), as the roads drive it: its add menu ("..."
// right of the head), whose entries are, with the friends' entry shown, add friends, a separator, a
// conference and a room; its more menu ("≡" in the title bar: theme, update, settings).
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "tests/View/Login/ClientOnScreen.h"

namespace kxtest {

struct MainOnScreen {
    static constexpr POINT kAddMenu{293, 72};
    enum AddMenuEntry : int { kAddFriends = 1, kConference = 2, kRoom = 3 };

    // Opens the add menu and picks its entry `downs` steps down (an AddMenuEntry); `otherRole`: the role
    // of a window of the program's that is not the menu either.
    static ::testing::AssertionResult FromAddMenu(ClientOnScreen& client, Window main, int downs, int timeoutMs,
                                                  const char* otherRole = "") {
        client.Click(main, kAddMenu.x, kAddMenu.y, false);
        return PickFromMenu(client, downs, timeoutMs, "no add menu", [&](Window w) {
            return w != main && (!*otherRole || client.Role(w) != otherRole) && client.Title(w) != ClientOnScreen::kLoginTitle;
        });
    }

    enum MoreMenuEntry : int { kTheme = 1, kUpdate = 2, kSettings = 3 };
    // Opens the more menu (its button 88 px left of the window's right edge) and picks its entry `downs` steps
    // down (a MoreMenuEntry).
    static ::testing::AssertionResult FromMoreMenu(ClientOnScreen& client, Window main, int downs, int timeoutMs) {
        client.Raise(main);  // over the windows the menu opened before
        client.Click(main, client.Width(main) - 88, 18, false);
        return PickFromMenu(client, downs, timeoutMs, "no more menu", [&](Window w) {
            return w != main && client.Role(w).find("Layout") == std::string::npos &&
                   client.Title(w) != ClientOnScreen::kLoginTitle;
        });
    }

private:
    // The menu (the window `isMenu` tells) once drawn, its entry `downs` steps down picked by the keyboard.
    template <class IsMenu>
    static ::testing::AssertionResult PickFromMenu(ClientOnScreen& client, int downs, int timeoutMs, const char* missing,
                                                   IsMenu isMenu) {
        Window menu = 0;
        if (!client.WaitUntil([&] { return (menu = client.FindWindowIf(isMenu)) != 0; }, timeoutMs))
            return ::testing::AssertionFailure() << missing;
        SOUI::SAutoRefPtr<SOUI::IBitmap> shown;
        shown.Attach(client.SteadyPicture(menu));
        for (int i = 0; i < downs; ++i) client.Press(XK_Down);
        client.Press(XK_Return);
        return ::testing::AssertionSuccess();
    }
};

}  // namespace kxtest
