#pragma once
// The main window's five popup menus as texts of the extended menu (a "menuRoot" with "menuItem" and
// "sep" elements) and where they open. Item texts are the translations of fixed keys of "MainViewCtx";
// the status line of the presence menu is the program's own markup. Stateless.
#include <functional>
#include <vector>

#include "Presenter/Main/IMainView.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

namespace MainMenus {

using Translate = std::function<CString(const char16_t* key)>;

// Entries by command id, in the request's order; ids that are no item of the menu add nothing.
CString ItemMenu(const std::vector<int>& ids, const Translate& tr);
CString AddMenu(bool showAddFriends, bool showRegister, const Translate& tr);
// The update item carries the dot icon when an update is available.
CString MoreMenu(bool updateAvailable, const Translate& tr);
CString PresenceMenu(const PresenceMenuRequest& request, const Translate& tr);
CString OrgMenu(const std::vector<int>& ids, const Translate& tr);
// The program's menu around the "menuItem" and "sep" elements of `items`: the menus of the page windows.
CString WrapItems(const CString& items);

// Where the menus open over the window (`window` in screen pixels, `scale` in percent).
POINT AddMenuPoint(const RECT& window, int scale, bool showAddFriends, bool showRegister);
POINT MoreMenuPoint(const RECT& window, int scale);
POINT OrgMenuPoint(const RECT& window, int scale);

}  // namespace MainMenus
