#pragma once
// The friends manager of a program on screen, as the roads drive it: its role, and places in it at scale
// 100 — the search page's field and button, the found person's add button; the request list's first
// accept button.
#include "platform/win32/Win32Types.h"

namespace kxtest {

struct FriendsOnScreen {
    static constexpr const char* kRole = "FriendMgrWindowLayout";
    static constexpr POINT kSearch{265, 114}, kSearchButton{265, 172}, kAdd{265, 244}, kFirstAccept{473, 63};
};

}  // namespace kxtest
