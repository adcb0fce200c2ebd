#pragma once
// The secondary windows reached from the main window's buttons and its add and top-list menus: settings,
// the add menu, the dial pad, my files, the chat with the user's other devices, the theme and update
// windows, the friend-request manager, the register page, and the pickers that create a chat room or a
// conference; the user card, shown while the pointer rests on the head (picture and name) and kept while
// the pointer is over it, on its way between the head and the card (a second at most) or while the
// card's menu is open (checked every 100 ms). The pickers and the update window are run after the page
// event or menu that asked for them has returned (a 1 ms timer; a second request while one waits
// replaces it), and are owned by the desktop. User-interface thread only.
#include <cstdint>
#include <map>

#include "Module/Service/OwnedTimer.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IMainView;

class MainPopups {
public:
    // Menu commands (the add and top-list menus).
    enum Command : int {
        kCmdAddFriends = 81,
        kCmdDial = 82,
        kCmdCreateConf = 83,
        kCmdCreateGroup = 84,
        kCmdRegister = 85,
        kCmdFirstApp = 86,
        kCmdLastApp = 90,
        kCmdTheme = 241,
        kCmdUpdate = 242,
        kCmdSettings = 243,
    };
    // The add menu's application entries are prepared under this bit of the custom functions.
    static constexpr int kAppEntriesOption = 8;

    explicit MainPopups(IMainView* view);
    ~MainPopups();
    MainPopups(const MainPopups&) = delete;
    MainPopups& operator=(const MainPopups&) = delete;

private:
    void OnViewEvent(int code, void* argument);
    void OnMenuCommand(int command);
    void ShowAddMenu();
    void ShowMoreMenu();
    void OpenAppEntry(int command);
    // Runs `work` (CreateGroup or CreateConf) 1 ms from now, in place of one still waiting.
    void Defer(void (MainPopups::*work)());
    void OnDeferred(AsyContext* context, TimerTick* tick);
    void OnUpdateTimer(AsyContext* context, TimerTick* tick);
    void CreateGroup();
    void CreateConf();
    void OnRegisterLink(AsyContext* context, void* reply);
    void OnLogout(int reason);
    void ShowUserCard();
    void CheckUserCardLater();
    void OnUserCardCheck(AsyContext* context, TimerTick* tick);

    IMainView* m_view;
    OwnedTimer m_deferredTimer;
    OwnedTimer m_userCardTimer;
    std::uint64_t m_userCardWaySince = 0;  // when the pointer left the head or the card (ms of GetTickCount64)
    void (MainPopups::*m_deferred)() = nullptr;
    std::map<int, CString> m_appCommands;  // add-menu command -> application id
};
