/*
 * Serves two kinds of conversation in the chat window: ChatSingle those of session type 0, with a
 * user card, calls, remote assistance and application tabs, and ChatPublic those of type 2, with a
 * call button. Both listen to the same view event signal and pick out their own conversations by
 * session type, keeping their open ids as tabs are added and destroyed. ChatSingle also caches a
 * card for each open conversation; changes to a user's details or avatar update that cached card,
 * which is then sent whole to the view. The helpers at the top turn a VCard into card fields,
 * applying its hide and mask modes.
 */
#include "Presenter/Chat/ChatSingle.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Status/IStatusCtrl.h"
#include "Module/Status/UserPresence.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/PresenceAndSounds.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Chat/ChatAppTabList.h"
#include "Presenter/Chat/IChatView.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/StringHelper.h"
#include "platform/win32/Window.h"

namespace {

bool HasOpenId(const std::vector<CString>& ids, const CString& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Removes the first match; an id that is not in the list is ignored.
void RemoveOpenId(std::vector<CString>& ids, const CString& id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end()) ids.erase(it);
}

// A personal field by its show mode: hidden (state 2) or masked on another user's card.
void ApplyShowMode(const VCard& card, const char16_t* key, bool own, CString& value, int& state) {
    // State 1 is also the result for an empty value, which needs no mode lookup.
    state = 1;
    if (value.IsEmpty()) return;
    const int mode = card.GetShowMode(key, CString());
    // Hiding applies to the user's own card too and leaves the value in place, so the state is
    // what tells the view; masking replaces the value and spares the own card.
    if (mode == VCard::kHide) state = 2;
    else if (mode == VCard::kMask && !own) value = CommonCall::MaskText(value);
}

void FillFields(const VCard& card, const CString& company, bool own, std::vector<UserCardField>& fields) {
    // Refresh fills the same card again, so old rows must go first.
    fields.clear();
    // Drops a field that is empty, hidden or without a label, so the view gets no blank rows. The
    // value is taken by copy because masking overwrites it.
    auto add = [&](const CString& key, CString value, int order) {
        if (value.IsEmpty()) return;
        const int mode = card.GetShowMode(key, company);
        if (mode == VCard::kHide) return;
        const CString label = CommonCall::GetVCardFieldLabel(card, key, company);
        if (label.IsEmpty()) return;
        if (mode == VCard::kMask && !own) value = CommonCall::MaskText(value);
        fields.push_back({label, value, order});
    };
    const std::pair<const char16_t*, CString> standard[] = {
        {u"orgunit", CommonCall::GetVCardOrgUnit(card, company)},
        {u"position", CommonCall::GetVCardPosition(card, company)},
        {u"telephone", CommonCall::GetVCardTelephone(card, company)},
        {u"extTelephone", CommonCall::GetVCardExtTelephone(card, company)},
        {u"jobNumber", CommonCall::GetVCardJobNumber(card, company)},
        {u"workEmail", CommonCall::GetVCardWorkEmail(card, company)},
    };
    for (const auto& [key, value] : standard) add(key, value, card.GetOrder(key, company));
    // A company's extra attributes exist only with a company id; their order is stored as text in
    // the card's metadata and is parsed here.
    if (!company.IsEmpty())
        for (const VCardAttr& attr : card.GetTenementExtAttrs(company))
            add(attr.key, attr.value,
                static_cast<int>(StringHelper::CStringToInt64(card.GetMeta(u"order", attr.key, company).GetString())));
    // Stable, so fields of equal order keep the sequence in which they were added, standard ones
    // first: orgunit 2, position 1, telephone 2 come out as position, orgunit, telephone.
    std::stable_sort(fields.begin(), fields.end(), [](const UserCardField& a, const UserCardField& b) { return a.order < b.order; });
}

// Leaves the id and avatar alone, so Refresh can renew the details without loading the picture
// again.
void FillFromVCard(const VCard& card, UserCard& out) {
    const bool own = CommonCall::IsCurrentUser(card.Id);
    const CString company = CommonCall::GetVCardMainTenementId(card);
    out.clientEnabled = card.IsClientEnabled();
    out.org = CommonCall::GetVCardOrg(card, company);
    out.email = CommonCall::GetVCardEmail(card);
    // Despite its name, this holds the label of the email field, looked up without a company;
    // companyMobile does the same for the mobile number.
    out.companyEmail = CommonCall::GetVCardFieldLabel(card, u"email", CString());
    ApplyShowMode(card, u"email", own, out.email, out.emailState);
    out.mobile = CommonCall::GetVCardMobile(card);
    out.companyMobile = CommonCall::GetVCardFieldLabel(card, u"mobile", CString());
    ApplyShowMode(card, u"mobile", own, out.mobile, out.mobileState);
    FillFields(card, company, own, out.fields);
}

}  // namespace

// ---- ChatSingle

ChatSingle::ChatSingle(IChatView* view) : m_view(view) {
    m_view->Event.Connect(this, &ChatSingle::OnViewEvent);
    m_org = GetModule<IOrgCtrl>();
    if (m_org) m_org->VCardChanged.Connect(this, &ChatSingle::OnVCardChanged);
    m_avatars = GetModule<IAvatarCtrl>();
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &ChatSingle::OnAvatarChanged);
    m_remoteAssist = GetModule<ICtrl_RemoteAssist>();
    if (m_remoteAssist) {
        m_remoteAssist->StateChanged.Connect(this, &ChatSingle::OnRemoteState);
        m_remoteAssist->EnabledChanged.Connect(this, &ChatSingle::OnRemoteEnabled);
    }
    m_apps = GetModule<ICtrl_Application>();
    if (m_apps) {
        m_apps->AppsCreated.Connect(this, &ChatSingle::OnAppsCreated);
        // Updates share the handler for new applications, because it rebuilds the whole strip in
        // either case.
        m_apps->AppsUpdated.Connect(this, &ChatSingle::OnAppsCreated);
        m_apps->AppsDeleted.Connect(this, &ChatSingle::OnAppsDeleted);
        m_apps->AppsLoaded.Connect(this, &ChatSingle::OnAppsLoaded);
    }
    // Nothing is connected here: presence is read when RequestRemoteAssist needs it.
    m_presence = GetModule<IStatusCtrl>();
}

// Mirrors the constructor; a connection left behind would keep a handler bound to a deleted
// object.
ChatSingle::~ChatSingle() {
    m_view->Event.Disconnect(this, &ChatSingle::OnViewEvent);
    if (m_org) m_org->VCardChanged.Disconnect(this, &ChatSingle::OnVCardChanged);
    if (m_avatars) m_avatars->AvatarChanged.Disconnect(this, &ChatSingle::OnAvatarChanged);
    if (m_remoteAssist) {
        m_remoteAssist->StateChanged.Disconnect(this, &ChatSingle::OnRemoteState);
        m_remoteAssist->EnabledChanged.Disconnect(this, &ChatSingle::OnRemoteEnabled);
    }
    if (m_apps) {
        m_apps->AppsCreated.Disconnect(this, &ChatSingle::OnAppsCreated);
        m_apps->AppsUpdated.Disconnect(this, &ChatSingle::OnAppsCreated);
        m_apps->AppsDeleted.Disconnect(this, &ChatSingle::OnAppsDeleted);
        m_apps->AppsLoaded.Disconnect(this, &ChatSingle::OnAppsLoaded);
    }
}

bool ChatSingle::IsOpen(const CString& id) const { return HasOpenId(m_openIds, id); }

UserCard ChatSingle::BuildCard(const CString& id) {
    UserCard card;
    card.id = id;
    CommonAvatar::GetUserAvatar(id, card.avatar.avatar);
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    // Without a VCard the result has just the id and avatar; OnVCardChanged fills in the details
    // of an open conversation when a card arrives.
    if (const VCard* vcard = org ? org->GetVCard(id, false) : nullptr) FillFromVCard(*vcard, card);
    return card;
}

void ChatSingle::OnViewEvent(int code, void* argument) {
    // Taken first because the argument is a ChatMenuCommand, not an id; OnMenuCommand checks the
    // session type itself.
    if (code == ChatViewEvent::kMenuCommand) {
        OnMenuCommand(*static_cast<const ChatMenuCommand*>(argument));
        return;
    }
    // The first switch reads the id in the form each event carries it, the second acts on it.
    // Splitting them lets a single type check stand before every action, and codes not listed in
    // the first switch leave at once.
    CString id;
    switch (code) {
        case ChatViewEvent::kSessionAdded:
        case ChatViewEvent::kSessionDestroyed:
        case ChatViewEvent::kNewGroup:
        case ChatViewEvent::kRemoteAssist:
        case ChatViewEvent::kStopRemoteAssist:
            id = *static_cast<const CString*>(argument);
            break;
        case ChatViewEvent::kPhoneCall:
            id = static_cast<const ChatValueEvent*>(argument)->id;
            break;
        default:
            return;
    }
    if (CommonCall::GetSessionType(id) != 0) return;
    switch (code) {
        case ChatViewEvent::kSessionAdded:
            Open(id);
            break;
        case ChatViewEvent::kSessionDestroyed:
            // The id and its cached card are dropped together, since Refresh needs both.
            RemoveOpenId(m_openIds, id);
            m_cards.erase(id);
            break;
        case ChatViewEvent::kPhoneCall:
            if (IsOpen(id)) OnCallButton(*static_cast<const ChatValueEvent*>(argument));
            break;
        case ChatViewEvent::kNewGroup: {
            SelectParam picker = CommonCall::NewChatRoomPickerWith(id);
            SelectPresenter::ShowModal(GetDesktopWindow(), picker);
            break;
        }
        case ChatViewEvent::kRemoteAssist:
            RequestRemoteAssist(id);
            break;
        case ChatViewEvent::kStopRemoteAssist:
            if (m_remoteAssist) m_remoteAssist->CancelRemoteAssist(id);
            break;
        default:
            break;
    }
}

void ChatSingle::Open(const CString& id) {
    m_openIds.push_back(id);
    CommonCall::RequestUserPresence(id);
    // Refresh ignores a conversation without a cached card, so changes arriving before this line
    // do nothing; BuildCard then reads the current details.
    const UserCard& card = m_cards[id] = BuildCard(id);
    m_view->SetUserCard(card);
    SetAppStrip(id);
    // The current user's own conversation gets no remote control setting, here or in
    // OnRemoteEnabled. A missing module counts as disabled.
    if (!CommonCall::IsCurrentUser(id))
        m_view->EnableRemoteCtrl(id, m_remoteAssist && m_remoteAssist->IsRemoteAssistEnabled() != 0);
}

// The flags are bits: 1 renews the details, 2 the avatar, 3 both. If no VCard is found the earlier
// details stay. Users without an open conversation are skipped, so the change handlers can pass on
// any id.
void ChatSingle::Refresh(const CString& id, int flags) {
    auto it = m_cards.find(id);
    if (!IsOpen(id) || it == m_cards.end()) return;
    if (flags & 1) {
        const VCard* vcard = m_org ? m_org->GetVCard(id, false) : nullptr;
        if (vcard) FillFromVCard(*vcard, it->second);
    }
    if (flags & 2) CommonAvatar::GetUserAvatar(id, it->second.avatar.avatar);
    m_view->SetUserCard(it->second);
}

void ChatSingle::SetAppStrip(const CString& id) {
    m_view->SetAppTabs({id, ChatAppTabList::ExtensionTabs()});
}

void ChatSingle::OnCallButton(const ChatValueEvent& call) {
    const bool self = CommonCall::IsCurrentUser(call.id);
    // A set value dials at once, the mobile number for the user's own conversation and the SIP
    // account for others. Otherwise a menu is shown, with the mobile entry alone for oneself and
    // SIP before mobile for others.
    if (call.value) {
        MainPresenter::CallNumber(call.id, self ? CommonCall::GetUserMobile(call.id) : CommonCall::GetUserSipAccount(call.id));
        return;
    }
    ContextMenuRequest menu;
    menu.targetId = call.id;
    if (!self) {
        MenuItemInfo sip(kCmdCallSip);
        // The option is one bit of a mask; it changes the entry's look and text, while its command
        // id stays kCmdCallSip, so OnMenuCommand handles it the same way.
        if (CommonCall::GetCustomFuncOption() & ContextMenu::kPartnerCallOption) {
            sip.style = ContextMenu::kStylePartnerCall;
            sip.text = ContextMenu::kPartnerCallLabel;
        }
        menu.items.push_back(sip);
    }
    menu.items.push_back(MenuItemInfo(kCmdCallMobile));
    m_view->ShowPhoneOpMenu(menu);
}

void ChatSingle::OnMenuCommand(const ChatMenuCommand& command) {
    if (command.command != kCmdCallSip && command.command != kCmdCallMobile) return;
    // The command ids are shared with ChatPublic, which takes kCmdCallSip for type 2 targets;
    // without this check both would dial.
    if (CommonCall::GetSessionType(command.target) != 0) return;
    const CString number = command.command == kCmdCallSip ? CommonCall::GetUserSipAccount(command.target)
                                                          : CommonCall::GetUserMobile(command.target);
    MainPresenter::CallNumber(command.target, number);
}

void ChatSingle::RequestRemoteAssist(const CString& id) {
    if (!m_remoteAssist) return;
    NoticeRecord notice;
    notice.id = id;
    // Any assistance already running, with whatever user, blocks a new request, so this is tested
    // before the peer's presence.
    if (m_remoteAssist->IsInRemoteAssist()) {
        notice.code = kNoticeTooManyRemoteCtrl;
        m_view->ShowNotice(notice);
        return;
    }
    const UserPresence* presence = m_presence ? m_presence->GetStatus(id, false) : nullptr;
    // Unknown presence, whether the module or the status is missing, ends in the offline notice
    // just as being offline does.
    if (presence && presence->IsOnlineOnPc()) {
        m_remoteAssist->RequestRemoteAssist(id, 0);
        return;
    }
    notice.code = kNoticeRemotePeerOffline;
    m_view->ShowNotice(notice);
}

void ChatSingle::OnVCardChanged(const VCard* oldCard, const VCard* newCard) {
    if (!newCard) return;
    // An empty avatar means there is no picture of the user's own, so a changed name or gender
    // also calls for a new avatar. A new name without a picture gives flags 3, with a picture 1; a
    // missing old card counts as a change.
    const bool drawn = newCard->GetAvatar().IsEmpty();
    const bool nameChanged = !oldCard || oldCard->GetName() != newCard->GetName() ||
                             CommonCall::GetVCardGender(*oldCard) != CommonCall::GetVCardGender(*newCard);
    Refresh(newCard->Id, drawn && nameChanged ? 3 : 1);
}

void ChatSingle::OnAvatarChanged(const CString& id) {
    if (m_openIds.empty()) return;
    Refresh(id, 2);
    // an application's picture: its tabs' icons change in place
    const std::vector<AppTabItem> icons = ChatAppTabList::ExtensionTabsOf(id);
    if (!icons.empty())
        for (const CString& open : m_openIds) m_view->UpdateAppTabIcons({open, icons});
}

void ChatSingle::OnRemoteState(const CString& id, int state) {
    int shown = 0;
    // State 5 is shown as 4, the other states from 1 to 10 as they are, and anything else as 0: 5
    // gives 4, 7 gives 7, 11 gives 0.
    switch (state) {
        case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 10: shown = state; break;
        case 5: shown = 4; break;
        default: break;
    }
    m_view->SetRemoteCtrlState(id, shown);
}

void ChatSingle::OnRemoteEnabled(int enabled) {
    for (const CString& id : m_openIds)
        if (!CommonCall::IsCurrentUser(id)) m_view->EnableRemoteCtrl(id, enabled != 0);
}

void ChatSingle::OnAppsCreated(const std::vector<AppInfo>&) {
    // The list of applications is not used: each open conversation gets a freshly built strip. The
    // loop runs over a copy, so it stays valid if m_openIds changes meanwhile.
    for (const CString& id : std::vector<CString>(m_openIds)) SetAppStrip(id);
}

// An empty list will do, because OnAppsCreated ignores its argument.
void ChatSingle::OnAppsDeleted(const std::vector<CString>&) { OnAppsCreated({}); }

// ---- ChatPublic

ChatPublic::ChatPublic(IChatView* view) : m_view(view) {
    m_view->Event.Connect(this, &ChatPublic::OnViewEvent);
    m_accounts = GetModule<ICtrl_PublicAccount>();
    if (m_accounts) m_accounts->AccountUpdated.Connect(this, &ChatPublic::OnAccountChanged);
}

ChatPublic::~ChatPublic() {
    m_view->Event.Disconnect(this, &ChatPublic::OnViewEvent);
    if (m_accounts) m_accounts->AccountUpdated.Disconnect(this, &ChatPublic::OnAccountChanged);
}

// Each case checks for type 2 itself, because the id sits in a different argument type from event
// to event.
void ChatPublic::OnViewEvent(int code, void* argument) {
    switch (code) {
        case ChatViewEvent::kSessionAdded: {
            const CString& id = *static_cast<const CString*>(argument);
            if (CommonCall::GetSessionType(id) != 2) return;
            m_openIds.push_back(id);
            m_view->PublicAccountOpened(id, CString());
            break;
        }
        case ChatViewEvent::kSessionDestroyed: {
            const CString& id = *static_cast<const CString*>(argument);
            if (CommonCall::GetSessionType(id) == 2) RemoveOpenId(m_openIds, id);
            break;
        }
        case ChatViewEvent::kMenuCommand: {
            const auto& command = *static_cast<const ChatMenuCommand*>(argument);
            // Borrows ChatSingle's command id for its menu entry, but dials the account's call
            // number instead of a SIP account.
            if (command.command != ChatSingle::kCmdCallSip || CommonCall::GetSessionType(command.target) != 2) return;
            MainPresenter::CallNumber(command.target, CommonCall::GetPublicAccountCallNum(command.target));
            break;
        }
        case ChatViewEvent::kPhoneCall: {
            const auto& call = *static_cast<const ChatValueEvent*>(argument);
            if (CommonCall::GetSessionType(call.id) != 2) return;
            if (call.value) {
                MainPresenter::CallNumber(call.id, CommonCall::GetPublicAccountCallNum(call.id));
                break;
            }
            // An account has one number to offer, so the menu has one entry, and choosing it comes
            // back as kMenuCommand.
            ContextMenuRequest menu;
            menu.targetId = call.id;
            menu.items.push_back(MenuItemInfo(ChatSingle::kCmdCallSip));
            m_view->ShowPhoneOpMenu(menu);
            break;
        }
        default:
            break;
    }
}

void ChatPublic::OnAccountChanged(const PublicAccountInfo& account) {
    // The button follows the number: an update that empties it hides the button, and one that
    // supplies it shows the button.
    m_view->ShowCallButton(account.jid, !CommonCall::GetPublicAccountCallNum(account.jid).IsEmpty());
}
