#include "Presenter/Base/ContextMenus.h"

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/Logger.h"
#include "platform/win32/desktop/Desktop.h"

std::vector<int> ContextMenuRequest::Commands() const {
    std::vector<int> ids;
    for (const MenuItemInfo& item : items) ids.push_back(item.id);
    return ids;
}

namespace CommonCall {
namespace {

constexpr int kPartnerCallOutBit = 0x20000;
constexpr const char16_t* kSystemNotifyAccount = u"systemnotify@dururodi";

void Begin(const SessionKey& target, ContextMenuRequest& out) {
    out.targetId = target.id;
    out.items.clear();
    GetCursorPos(&out.cursor);
}

void Add(ContextMenuRequest& out, int command) { out.items.emplace_back(command); }

// Pin or unpin, then remove: the recent list's own entries.
void AddPinEntries(const SessionKey& target, ContextMenuRequest& out) {
    if (target.context != SessionKey::kRecentList) return;
    auto* conversations = GetModule<IConversationCtrl>();
    const ConversationInfo* entry = conversations ? conversations->Find(target.id) : nullptr;
    Add(out, entry && entry->IsTop ? kMenuUnpin : kMenuPin);
    Add(out, kMenuRemoveConversation);
}

bool Done(const ContextMenuRequest& out) { return !out.items.empty(); }

}  // namespace

bool BuildUserMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    const bool self = IsCurrentUser(target.id);
    if (target.context != SessionKey::kChatPartner) Add(out, kMenuChat);
    if (!self) {
        Add(out, kMenuNetworkCall);
        if (GetCustomFuncOption() & kPartnerCallOutBit) out.items.back().style = MenuItemInfo::kPartnerCallOut;
    }
    Add(out, kMenuMobileCall);
    Add(out, kMenuProfile);
    const bool ownsGroup = !target.groupId.IsEmpty() && IsCurrentUser(GetGroupOwner(target.groupId));
    switch (target.context) {
    case SessionKey::kRecentList: AddPinEntries(target, out); break;
    case 2: Add(out, kMenuOtherList); break;
    case SessionKey::kContactList:
        if (IsFriend(target.id)) Add(out, kMenuDeleteFriend);
        break;
    case SessionKey::kGroupMemberList:
    case SessionKey::kGroupChatMember:
        if (self) break;
        if (ownsGroup) {
            Add(out, kMenuHandOverGroup);
            Add(out, kMenuRemoveMember);
        }
        Add(out, kMenuMention);
        break;
    case 5:
        if (!self && ownsGroup) Add(out, kMenuHandOverGroup);
        break;
    case 7:
        if (!self) Add(out, kMenuDeleteCallRecord);
        break;
    default: break;
    }
    return Done(out);
}

bool BuildVisitorMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    if (target.context != SessionKey::kChatPartner) Add(out, kMenuChat);
    AddPinEntries(target, out);
    return Done(out);
}

bool BuildGroupMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    Add(out, kMenuGroupChat);
    AddPinEntries(target, out);
    return Done(out);
}

bool BuildPublicAccountMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    const CString me = GetCurrentUserId();
    const bool admin = IsPublicAccountAdmin(target.id, me);
    Add(out, kMenuAccountChat);
    if ((IsTenementSuperAdmin(GetPublicAccountTenementId(target.id), me) || admin) && !ContainsCustomerServiceJid(target.id))
        Add(out, kMenuAccountAdmin);
    if (target.id.Find(kSystemNotifyAccount) < 0) Add(out, kMenuAccountProfile);
    AddPinEntries(target, out);
    if (admin) Add(out, kMenuCustomerSearch);
    return Done(out);
}

bool BuildConsultMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    Add(out, kMenuConsultChat);
    AddPinEntries(target, out);
    return Done(out);
}

bool BuildOtherSessionMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    AddPinEntries(target, out);
    if (target.context == 2) Add(out, kMenuOtherList);
    return Done(out);
}

bool BuildSessionMenu(const SessionKey& target, ContextMenuRequest& out) {
    switch (GetSessionType(target.id)) {
    case 0: return BuildUserMenu(target, out);
    case 1: return BuildGroupMenu(target, out);
    case 2: return BuildPublicAccountMenu(target, out);
    case 3: return BuildConsultMenu(target, out);
    case 7: return BuildVisitorMenu(target, out);
    default: return BuildOtherSessionMenu(target, out);
    }
}

bool HandleMenuCommand(const MenuCommand& command) {
    switch (command.command) {
    case kMenuChat:
    case kMenuGroupChat:
    case kMenuAccountChat:
    case kMenuConsultChat: ChatPresenter::OpenChatSession(command.targetId); return true;
    case kMenuProfile:
    case kMenuGroupProfile:
    case kMenuAccountProfile:
        if (IConversationWindows* windows = MainPresenter::GetConversationWindows()) windows->ShowInfo(command.targetId, CString());
        else KLOG_WARN("ContextMenus", u"no profile window: %s", command.targetId);
        return true;
    case kMenuCustomerSearch:
        // the customer-service window is not part of the client yet
        KLOG_WARN("ContextMenus", u"no customer-service window: %s", command.targetId);
        return true;
    case 4:
    case 12:
    case 13:
    case 14:
    case kMenuAccountAdmin: return true;
    default: return false;
    }
}

}  // namespace CommonCall
