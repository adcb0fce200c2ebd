#pragma once
// The context menus of people and conversations: which commands a right click on a target offers, by
// what the target is, where it was clicked (SessionKey::context) and the signed-in user's relation to
// it; and the commands that mean the same in every window. The views label the ids themselves.
// User-interface thread.
#include <vector>

#include "Presenter/Base/ChatItem.h"
#include "platform/win32/Win32Types.h"

struct MenuItemInfo {
    MenuItemInfo() = default;
    explicit MenuItemInfo(int command) : id(command) {}
    int id = 0;
    int flags = 0;
    int checkState = 0;
    int style = 0;  // kPartnerCallOut marks the call entry of the telecom partner's dial service
    int enabled = 1;
    int param1 = 0;
    int param2 = 0;
    CString text;
    CString icon;
    static constexpr int kPartnerCallOut = 8;
};

struct ContextMenuRequest {
    POINT cursor{};
    CString targetId;
    std::vector<MenuItemInfo> items;
    std::vector<int> Commands() const;
};

namespace CommonCall {

struct MenuCommand {
    unsigned command = 0;
    CString targetId;
};

// Menu commands the builders use.
enum MenuCommandId {
    kMenuNetworkCall = 1, kMenuMobileCall = 2, kMenuChat = 3, kMenuDeleteFriend = 6, kMenuRemoveMember = 7,
    kMenuHandOverGroup = 8, kMenuMention = 9, kMenuProfile = 10, kMenuGroupChat = 11, kMenuGroupProfile = 15,
    kMenuAccountChat = 21, kMenuAccountAdmin = 22, kMenuCustomerSearch = 23, kMenuAccountProfile = 24,
    kMenuConsultChat = 31, kMenuPin = 41, kMenuUnpin = 42, kMenuRemoveConversation = 43, kMenuOtherList = 51,
    kMenuDeleteCallRecord = 93, kMenuDeleteConfRecord = 211,
};

// Each fills `out` (target id, the cursor, the entries in menu order) and is true when it has entries.
bool BuildUserMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildVisitorMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildGroupMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildPublicAccountMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildConsultMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildOtherSessionMenu(const SessionKey& target, ContextMenuRequest& out);
// The recent-conversation list's menu of a conversation, by its kind.
bool BuildSessionMenu(const SessionKey& target, ContextMenuRequest& out);

// Runs the commands every window shares (open the chat, show a profile; a few are accepted and do
// nothing); false for the others, which their windows handle.
bool HandleMenuCommand(const MenuCommand& command);

}  // namespace CommonCall
