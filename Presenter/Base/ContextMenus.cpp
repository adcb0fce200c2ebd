/*
 * Decides which entries a right click offers and carries out the commands that work alike in every
 * window. A builder notes the target and the cursor, appends command ids in display order and
 * reports whether the request holds entries; BuildSessionMenu picks the builder from the kind read
 * out of the session id. The chosen id later reaches HandleMenuCommand in a MenuCommand, and a
 * false result leaves it to the presenter. Nothing is remembered between building and handling, so
 * the target id has to travel with the command.
 */
#include "Presenter/Base/ContextMenus.h"

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/CustomerService/CustomerServicePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "platform/win32/desktop/Desktop.h"

using namespace ContextMenu;

namespace {

constexpr const char16_t* kSystemNotifyAccount = u"systemnotify@dururodi";

// The cursor is read in screen coordinates at build time, so a builder has to run while the
// pointer is still at the click. out.items is not cleared: a request that already holds entries
// keeps them in front, and Done then answers true even if the builder adds none.
void Begin(const SessionKey& target, ContextMenuRequest& out) {
    out.targetId = target.id;
    GetCursorPos(&out.cursor);
}

void Add(ContextMenuRequest& out, int command) { out.items.emplace_back(command); }

bool Done(const ContextMenuRequest& out) { return !out.items.empty(); }

// In the recent list: pin or unpin by the conversation's flag, then delete.
void AddPinEntries(const SessionKey& target, ContextMenuRequest& out) {
    // Several builders call this without checking the context first; this test keeps pin and
    // delete out of menus opened elsewhere.
    if (target.context != SessionKey::kRecentList) return;
    IConversationCtrl* conversations = GetModule<IConversationCtrl>();
    const ConversationInfo* entry = conversations ? conversations->Find(target.id) : nullptr;
    // A conversation that is not found, or a missing controller, counts as not pinned and gets
    // kPin.
    Add(out, entry && entry->IsTop ? kUnpin : kPin);
    Add(out, kDeleteConversation);
}

}  // namespace

std::vector<int> ContextMenuRequest::Commands() const {
    std::vector<int> ids;
    for (const MenuItemInfo& item : items) ids.push_back(item.id);
    return ids;
}

namespace CommonCall {

// Order of the calls is order in the menu. If a room's owner clicks another member in the member
// list, the ids come out as 3, 1, 2, 10, 8, 7, 9: message, call, mobile, profile, hand over,
// remove, mention.
bool BuildUserMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    const bool self = target.id == GetCurrentUserId();
    if (target.context != SessionKey::kChatPartner) Add(out, kSendMessage);
    if (!self) {
        MenuItemInfo call(kCall);
        // The option bit changes just the style and the label. The id stays kCall, so the code
        // that handles the command need not know about the partner.
        if (GetCustomFuncOption() & kPartnerCallOption) {
            call.style = kStylePartnerCall;
            call.text = kPartnerCallLabel;
        }
        out.items.push_back(call);
    }
    Add(out, kCallMobile);
    Add(out, kProfile);
    switch (target.context) {
        case SessionKey::kRecentList:
            AddPinEntries(target, out);
            break;
        // The numeric contexts share one value range with SessionKey's named ones. A number that
        // collided with a name used in this switch would be a duplicate case and fail to compile.
        case kContext2:
            Add(out, kContext2Entry);
            break;
        case SessionKey::kContactList:
            if (IsFriend(target.id)) Add(out, kDeleteFriend);
            break;
        case SessionKey::kGroupMemberList:
        case SessionKey::kGroupChatMember:
            // Clicking oneself in a member list adds nothing beyond the common entries, not even
            // for the owner.
            if (self) break;
            if (IsCurrentUser(GetGroupOwner(target.groupId))) {
                Add(out, kHandOverGroup);
                Add(out, kRemoveMember);
            }
            Add(out, kMention);
            break;
        case kGroupContext5:
            if (!self && IsCurrentUser(GetGroupOwner(target.groupId))) Add(out, kHandOverGroup);
            break;
        case kCallList:
            if (!self) Add(out, kDeleteCallRecord);
            break;
        default:
            break;
    }
    return Done(out);
}

// In a chat with the visitor neither line adds an entry, so the result is false and there is no
// menu to show.
bool BuildVisitorMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    if (target.context != SessionKey::kChatPartner) Add(out, kSendMessage);
    AddPinEntries(target, out);
    return Done(out);
}

bool BuildGroupMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    Add(out, kOpenGroupChat);
    AddPinEntries(target, out);
    return Done(out);
}

bool BuildPublicAccountMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    Add(out, kOpenPublicAccount);
    const CString me = GetCurrentUserId();
    const bool accountAdmin = IsPublicAccountAdmin(target.id, me);
    // A super admin of the account's tenement gets this entry without being an admin of the
    // account itself, but the customer-service entry further down asks for accountAdmin alone. Ids
    // that ContainsCustomerServiceJid accepts get no admin entry for either role.
    if ((IsTenementSuperAdmin(GetPublicAccountTenementId(target.id), me) || accountAdmin) &&
        !ContainsCustomerServiceJid(target.id))
        Add(out, kPublicAccountAdmin);
    // Matches anywhere in the id, so an id that merely contains this text goes without a profile
    // entry too.
    if (target.id.Find(kSystemNotifyAccount) < 0) Add(out, kPublicAccountProfile);
    AddPinEntries(target, out);
    if (accountAdmin) Add(out, kCustomerService);
    return Done(out);
}

bool BuildConsultMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    Add(out, kOpenConsult);
    AddPinEntries(target, out);
    return Done(out);
}

bool BuildConfRecordMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    if (target.context == kContext2) Add(out, kDeleteConfRecord);
    return Done(out);
}

bool BuildOtherSessionMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    AddPinEntries(target, out);
    if (target.context == kContext2) Add(out, kContext2Entry);
    return Done(out);
}

// The case numbers are GetSessionType's results and must change together with them. Kinds 4, 5, 6,
// 8 and 9 share the last builder; an id of unrecognised kind is reported as 0 and gets the user
// menu.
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

bool BuildLocalContactMenu(const SessionKey& target, ContextMenuRequest& out) {
    Begin(target, out);
    Add(out, kCallMobile);
    Add(out, kProfile);
    return Done(out);
}

bool HandleMenuCommand(const MenuCommand& command) {
    switch (static_cast<int>(command.command)) {
        // One call serves four commands because the target id itself tells what kind of chat to
        // open.
        case kSendMessage:
        case kOpenGroupChat:
        case kOpenPublicAccount:
        case kOpenConsult:
            ChatPresenter::OpenChatSession(command.targetId, CString());
            return true;
        case kProfile:
        case kGroupProfile:
        case kPublicAccountProfile:
            InfoPresenter::ShowInfo(command.targetId, 0);
            return true;
        case kCustomerService:
            CustomerServicePresenter::Open(command.targetId);
            return true;
        case kReserved4:
        case kGroupContact:
        case kGroupCommand13:
        case kExitGroup:
        case kPublicAccountAdmin:
            return true;
        default:
            return false;
    }
}

}  // namespace CommonCall
