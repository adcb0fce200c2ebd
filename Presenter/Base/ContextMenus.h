#pragma once
// The context menus of people, groups, public accounts, consultations, personal contacts, conference
// records and conversations: which commands a right click on a target offers (by where it was clicked
// and the signed-in user's relation to it), and the commands every window carries out the same way.
// The views label the entries themselves. User-interface thread, no state.
#include <vector>

#include "Presenter/Base/ChatItem.h"
#include "Presenter/Base/MenuItemInfo.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

// A built menu: where the cursor was, what was clicked, the entries in menu order.
struct ContextMenuRequest {
    POINT cursor{};
    CString targetId;
    std::vector<MenuItemInfo> items;
    // The entries' ids in order (what a view's menu shows).
    std::vector<int> Commands() const;
};

// A command the user chose.
struct MenuCommand {
    unsigned command = 0;
    CString targetId;
};

namespace ContextMenu {
enum : int {
    kCall = 1,
    kCallMobile = 2,
    kSendMessage = 3,
    kReserved4 = 4,
    kDeleteFriend = 6,
    kRemoveMember = 7,
    kHandOverGroup = 8,
    kMention = 9,
    kProfile = 10,
    kOpenGroupChat = 11,
    kGroupContact = 12,
    kGroupCommand13 = 13,
    kExitGroup = 14,
    kGroupProfile = 15,
    kOpenPublicAccount = 21,
    kPublicAccountAdmin = 22,
    kCustomerService = 23,
    kPublicAccountProfile = 24,
    kOpenConsult = 31,
    kPin = 41,
    kUnpin = 42,
    kDeleteConversation = 43,
    kContext2Entry = 51,
    kDeleteCallRecord = 93,
    kDeleteConfRecord = 211,
};
constexpr int kStylePartnerCall = 8;
// Where a target was clicked, besides SessionKey's named contexts.
constexpr int kContext2 = 2;
constexpr int kGroupContext5 = 5;
constexpr int kCallList = 7;
// The label of the call-out entry when calls go out through the telecom partner (option bit 0x20000).
constexpr const char16_t* kPartnerCallLabel = u"运营商外呼";
constexpr int kPartnerCallOption = 0x20000;
}  // namespace ContextMenu

namespace CommonCall {

// Each sets out.targetId and out.cursor, appends the entries and returns whether out.items holds any.
bool BuildUserMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildVisitorMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildGroupMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildPublicAccountMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildConsultMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildConfRecordMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildOtherSessionMenu(const SessionKey& target, ContextMenuRequest& out);
bool BuildLocalContactMenu(const SessionKey& target, ContextMenuRequest& out);
// The recent-conversation list's menu of a conversation, by its kind.
bool BuildSessionMenu(const SessionKey& target, ContextMenuRequest& out);

// Carries out the commands that are the same in every window (open the chat, show the profile, the
// customer-service window; a few accepted without action). False for every other command: the
// presenter handles those.
bool HandleMenuCommand(const MenuCommand& command);

}  // namespace CommonCall
