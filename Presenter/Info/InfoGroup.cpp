/*
 * Drives the info card of one group: it gathers settings and members into an InfoCard and turns
 * page events into calls on the controllers. Fill rebuilds the whole card when the page has loaded
 * and after a change of the group or its contact entry; a changed member instead waits in a
 * pending list until a timer refreshes the tiles in slices. A settings change starts as a copy of
 * the stored room made by StartUpdate, alters one part and leaves through SendUpdate, with the
 * reply handled in OnUpdated. Timers and replies can arrive after Detach has cleared m_view, so
 * their handlers test it first.
 */
#include "Presenter/Info/InfoGroup.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Group/GroupInfo.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_CmnConversation.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Info/InfoCardParts.h"
#include "Presenter/Select/SelectPresenter.h"
#include "platform/win32/Window.h"

namespace {

// Replaces whatever limit AddToChatRoomPicker put into the picker request.
constexpr int kPickerMaxCount = 1000;


// Gives -1 for success and for statuses without a tip. Callers must test for >= 0 rather than for
// non-zero, since 0 is itself a valid tip code.
int TipOf(int status) {
    if (status == ChatRoomOpResult::kTimeOut) return IInfoView::kTipTimeOut;
    if (status == ChatRoomOpResult::kErrorReply) return IInfoView::kTipFailed;
    return -1;
}

}  // namespace

// The view must not be null here, while each controller may be missing and is tested before use.
// Every Connect needs its matching Disconnect, in Detach for the view's signals and in the
// destructor for the controllers'.
InfoGroup::InfoGroup(IInfoView* view, const CString& groupId) : m_view(view), m_groupId(groupId) {
    m_groups = GetModule<IGroupCtrl>();
    m_notify = GetModule<ICtrl_Notify>();
    m_timer = GetModule<ITimer>();
    m_org = GetModule<IOrgCtrl>();
    m_avatars = GetModule<IAvatarCtrl>();
    m_contacts = GetModule<ICtrl_CmnConversation>();
    m_conf = GetModule<ICtrl_Conf>();
    m_view->ReadySignal.Connect(this, &InfoGroup::OnCreated);
    m_view->EventSignal.Connect(this, &InfoGroup::OnEvent);
    if (m_groups) {
        m_groups->GroupUpdated.Connect(this, &InfoGroup::OnGroupChanged);
        m_groups->GroupRemoved.Connect(this, &InfoGroup::OnGroupRemoved);
    }
    if (m_org) m_org->VCardChanged.Connect(this, &InfoGroup::OnVCardChanged);
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &InfoGroup::OnAvatarChanged);
    if (m_contacts) {
        m_contacts->Added.Connect(this, &InfoGroup::OnContactsChanged);
        m_contacts->Removed.Connect(this, &InfoGroup::OnContactsChanged);
    }
    LivePresenterSet::Add(this);
}

InfoGroup::~InfoGroup() {
    // Leaving the live set comes first, so completions still under way find the part gone and do
    // nothing.
    LivePresenterSet::Remove(this);
    // At shutdown a controller may be released before this part, so each pointer is compared with
    // the registered one before it is used. Timer ids above 0 are the ones still armed; a fired or
    // failed timer holds -1.
    if (InfoCardParts::IsLoaded(m_timer))
        for (int timer : {m_addTimer, m_memberTimer, m_closeTimer})
            if (timer > 0) m_timer->KillTimer(timer);
    if (InfoCardParts::IsLoaded(m_groups)) {
        m_groups->GroupUpdated.Disconnect(this, &InfoGroup::OnGroupChanged);
        m_groups->GroupRemoved.Disconnect(this, &InfoGroup::OnGroupRemoved);
    }
    if (InfoCardParts::IsLoaded(m_org)) m_org->VCardChanged.Disconnect(this, &InfoGroup::OnVCardChanged);
    if (InfoCardParts::IsLoaded(m_avatars)) m_avatars->AvatarChanged.Disconnect(this, &InfoGroup::OnAvatarChanged);
    if (InfoCardParts::IsLoaded(m_contacts)) {
        m_contacts->Added.Disconnect(this, &InfoGroup::OnContactsChanged);
        m_contacts->Removed.Disconnect(this, &InfoGroup::OnContactsChanged);
    }
    Detach();
}

// Can be called more than once: the first call clears m_view, and the destructor's later call then
// returns at once.
void InfoGroup::Detach() {
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &InfoGroup::OnCreated);
    m_view->EventSignal.Disconnect(this, &InfoGroup::OnEvent);
    m_view = nullptr;
}

void InfoGroup::OnEvent(int code, void* argument) {
    if (!m_view) return;
    // Both pointers view the same argument, whose real type depends on the code. Only the one that
    // fits the event may be dereferenced, and only inside its case.
    const CString* text = static_cast<const CString*>(argument);
    const int* flag = static_cast<const int*>(argument);
    ChatRoomUpdateRequest update;
    switch (code) {
        case IInfoView::kPageLoaded: Fill(); break;
        // The picker is modal, so it is opened from a timer after this emission has returned, not
        // from within the page's event.
        case IInfoView::kAddGroupMembers: Restart(m_addTimer, 1, &InfoGroup::OnAddTimer); break;
        case IInfoView::kDeleteGroupMember:
            // StartUpdate fails when the group is not known, and then nothing is sent.
            if (text && StartUpdate(update)) {
                update.RemoveUsers = {*text};
                SendUpdate(update);
            }
            break;
        case IInfoView::kEditGroup:
            if (argument) {
                const auto& pair = *static_cast<const InfoTextPair*>(argument);
                Rename(pair.first, pair.second);
            }
            break;
        case IInfoView::kNotify:
            // Both sides are reduced to "notifications on", so the type is set only when the
            // switch differs from the stored state. Muted with flag 1 compares false with true and
            // calls SetType; muted with flag 0 compares false with false and does nothing.
            if (flag && m_notify && (m_notify->GetType(m_groupId) != ICtrl_Notify::kMuted) != (*flag != 0))
                m_notify->SetType(m_groupId, *flag);
            break;
        case IInfoView::kConfGroupSwitch:
            if (flag && StartUpdate(update)) {
                update.IsCreateConfEnabled = *flag != 0;
                SendUpdate(update);
            }
            break;
        case IInfoView::kAddMemberSwitch:
            if (flag && StartUpdate(update)) {
                update.IsMemberInviteEnabled = *flag != 0;
                SendUpdate(update);
            }
            break;
        case IInfoView::kAddToContacts:
            if (m_contacts) m_contacts->Add(m_groupId, {}, nullptr);
            break;
        case IInfoView::kRemoveFromContacts:
            if (m_contacts) m_contacts->Remove(m_groupId, {}, nullptr);
            break;
        case IInfoView::kBindCompanyGroup:
            if (argument && StartUpdate(update)) {
                const auto& bind = *static_cast<const CodeAndPath*>(argument);
                // Only this update sets WithTenement; the others carry the stored TenementId with
                // the flag at its default. A code of 0 sends an empty id whatever the path holds.
                update.WithTenement = true;
                update.TenementId = bind.code != 0 ? bind.path : CString();
                SendUpdate(update);
            }
            break;
        case IInfoView::kMemberClicked:
            if (text) ChatPresenter::OpenChatSession(*text);
            break;
        case IInfoView::kMemberRightClicked:
            if (text) ShowMemberMenu(*text);
            break;
        case IInfoView::kTransferAdmin:
            if (text && !text->IsEmpty() && m_groups)
                m_groups->TransferAdmin(m_groupId, *text, PresenterCompletion(this, &InfoGroup::OnTransferred),
                                        LivePresenterSet::Stamp(new AsyContext, this));
            break;
        case IInfoView::kSendMessage:
            ChatPresenter::OpenChatSession(m_groupId);
            // The close waits for a timer so that the window is not closed while it is still
            // emitting this event.
            Restart(m_closeTimer, 1, &InfoGroup::OnCloseTimer);
            break;
        case IInfoView::kExitGroup:
        case IInfoView::kDissolveGroup:
            // This test has to precede ShowLoading: without a request no reply would come, and
            // OnLeft, which hides the loading display, would never run.
            if (!m_groups) break;
            m_view->ShowLoading(true);
            if (code == IInfoView::kExitGroup)
                m_groups->ExitChatRoom(m_groupId, PresenterCompletion(this, &InfoGroup::OnLeft),
                                       LivePresenterSet::Stamp(new AsyContext, this));
            else
                m_groups->DelChatRoom(m_groupId, PresenterCompletion(this, &InfoGroup::OnLeft),
                                      LivePresenterSet::Stamp(new AsyContext, this));
            break;
        default: break;  // the company-group switch (24) among them
    }
}

// Shared by Fill and OnMemberTimer, so a refreshed tile is built just like the one first shown.
GroupMemberItem InfoGroup::MemberItem(const CString& id) const {
    GroupMemberItem item;
    item.id = id;
    CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
    item.name = CommonCall::GetUserName(id);
    return item;
}

void InfoGroup::Fill() {
    if (!m_view) return;
    InfoCard card;
    InfoGroupPart& g = card.group;
    // An unknown group still gives a card: it counts as not owned and keeps the default switches,
    // while name, avatar, description and members are asked for by id.
    const GroupInfo* group = m_groups ? m_groups->FindGroup(m_groupId) : nullptr;
    // Kept in a field because OnMemberTimer passes it on with each tile. It changes only here, so
    // a new owner takes effect with the next Fill.
    m_owner = group && !group->Admin.IsEmpty() && CommonCall::IsCurrentUser(group->Admin) ? 1 : 0;
    card.kind = m_owner ? InfoCard::kOwnGroup : InfoCard::kGroup;
    // Only the owner gets the list of companies the group can be bound to; for others it stays
    // empty.
    if (m_owner && m_org)
        if (const OrgTree* tree = m_org->GetTenements())
            for (const auto& tenement : *tree)
                g.companyGroups.push_back({tenement->Id, CommonCall::GetTenementName(tenement->Id)});
    g.name = CommonCall::GetGroupName(m_groupId);
    CommonAvatar::GetGroupAvatar(m_groupId, g.avatar.avatar);
    g.sign = CommonCall::GetGroupDescription(m_groupId);
    if (group) {
        g.add = group->IsMemberInviteEnabled;
        g.conf = group->IsCreateConfEnabled;
        g.companyGroup = !group->TenementId.IsEmpty();
        g.certifiedGroup = group->IsCertified;
    }
    g.notify = m_notify && m_notify->GetType(m_groupId) != ICtrl_Notify::kMuted;
    g.incontact = m_contacts && m_contacts->IsCmn(m_groupId);
    g.hasAdmin = !CommonCall::GetGroupOwner(m_groupId).IsEmpty();
    // The list outlives a single fill, so the ids of the previous one are dropped first.
    m_memberIds.clear();
    CommonCall::GetGroupMembers(m_groupId, m_memberIds);
    for (const CString& id : m_memberIds) g.members.push_back(MemberItem(id));
    // Exactly the maximum is still allowed: with a limit of 100, 100 members leave the flag false
    // and 101 set it. Without the conference controller the default limit applies.
    const int confMax = m_conf ? m_conf->GetMemberMaxCount() : kDefaultConfMax;
    g.overConfMember = confMax < static_cast<int>(m_memberIds.size());
    m_view->InitInfo(card);
}

// ---- what keeps the card current

void InfoGroup::OnGroupChanged(const GroupInfo* group) {
    // The signal covers all groups and does not say what changed, hence the id test and the
    // complete refill.
    if (group && group->Id == m_groupId) Fill();
}

void InfoGroup::OnGroupRemoved(const CString* id) {
    if (id && *id == m_groupId && m_view) m_view->CloseView();
}

void InfoGroup::OnContactsChanged(const std::vector<CString>& users, const std::vector<CString>& rooms) {
    // The group's id may stand in either list. Returning at the first hit keeps it to one refill
    // even if both contain it.
    for (const auto* list : {&users, &rooms})
        if (std::find(list->begin(), list->end(), m_groupId) != list->end()) {
            Fill();
            return;
        }
}

void InfoGroup::OnVCardChanged(const VCard* oldCard, const VCard* newCard) {
    // Either card may be null; the old one supplies the id when there is no new one.
    const VCard* card = newCard ? newCard : oldCard;
    if (card) MemberChanged(card->Id);
}

void InfoGroup::OnAvatarChanged(const CString& id) { MemberChanged(id); }

void InfoGroup::MemberChanged(const CString& id) {
    if (!m_view || id.IsEmpty()) return;
    // An id already waiting is not queued twice, but it still restarts the timer. Restart kills
    // the running timer, so the tiles are refreshed only once changes have paused for
    // kMemberUpdateMs, and a burst ends in one round of updates.
    if (std::find(m_pendingIds.begin(), m_pendingIds.end(), id) == m_pendingIds.end()) m_pendingIds.push_back(id);
    Restart(m_memberTimer, kMemberUpdateMs, &InfoGroup::OnMemberTimer);
}

void InfoGroup::OnMemberTimer(AsyContext*, TimerTick*) {
    // The one-shot timer has fired, so its id is dropped before anything can try to kill it.
    m_memberTimer = -1;
    if (!m_view) return;
    // Takes at most kMemberUpdateSlice ids from the front, oldest first. With a slice of 20, 45
    // waiting ids would go out as 20, 20 and 5.
    const auto end = m_pendingIds.begin() + static_cast<std::ptrdiff_t>(std::min(m_pendingIds.size(), kMemberUpdateSlice));
    // The slice is copied and erased before the view is called, so a change queued during the
    // updates cannot disturb the loop.
    const std::vector<CString> now(m_pendingIds.begin(), end);
    m_pendingIds.erase(m_pendingIds.begin(), end);
    for (const CString& id : now) m_view->UpdateGroupMember(MemberItem(id), m_owner);
    // The rest waits for a new timer, which lets the interface thread handle other messages
    // between slices.
    if (!m_pendingIds.empty() && m_view) Restart(m_memberTimer, 1, &InfoGroup::OnMemberTimer);
}

// Each purpose has its own id field, so restarting one timer leaves the other two running.
void InfoGroup::Restart(int& timer, int ms, void (InfoGroup::*method)(AsyContext*, TimerTick*)) {
    InfoCardParts::Restart(m_timer, timer, ms, this, method);
}

void InfoGroup::OnAddTimer(AsyContext*, TimerTick*) {
    m_addTimer = -1;
    if (!m_view) return;
    // the picker adds the chosen members itself
    SelectMemberPickerRequest picker = CommonCall::AddToChatRoomPicker(m_groupId);
    picker.maxCount = kPickerMaxCount;
    // The modal call comes last, so nothing of this object is used once it returns.
    SelectPresenter::ShowModal(GetDesktopWindow(), picker);
}

void InfoGroup::OnCloseTimer(AsyContext*, TimerTick*) {
    m_closeTimer = -1;
    if (m_view) m_view->CloseView();
}

// ---- the room's changes

bool InfoGroup::StartUpdate(ChatRoomUpdateRequest& request) const {
    // The request carries the room's settings as a whole, so all current values are copied before
    // the caller changes one; a field left out here would be sent with its default. On false the
    // request is untouched and must not be sent.
    const GroupInfo* group = m_groups ? m_groups->FindGroup(m_groupId) : nullptr;
    if (!group) return false;
    request.Jid = group->Id;
    request.Subject = group->Subject;
    request.Description = group->Description;
    request.TenementId = group->TenementId;
    request.IsCertified = group->IsCertified;
    request.IsMemberInviteEnabled = group->IsMemberInviteEnabled;
    request.IsMemberExitEnabled = group->IsMemberExitEnabled;
    request.IsCreateConfEnabled = group->IsCreateConfEnabled;
    return true;
}

void InfoGroup::SendUpdate(const ChatRoomUpdateRequest& request) {
    // Needs a request for which StartUpdate returned true, which also proves that m_groups is not
    // null.
    m_groups->UpdateChatRoom(request, PresenterCompletion(this, &InfoGroup::OnUpdated),
                             LivePresenterSet::Stamp(new AsyContext, this));
}

void InfoGroup::Rename(const CString& subject, const CString& description) {
    ChatRoomUpdateRequest update;
    if (!StartUpdate(update)) {
        // Unlike the switches, a rename reports an unknown group to the user instead of dropping
        // the change silently.
        m_view->ShowResultTips(IInfoView::kTipFailed);
        return;
    }
    update.Subject = subject;
    update.Description = description;
    // Cleaned after the assignment, so the copies in the request are altered and the caller's
    // texts stay as they are.
    CommonCall::RemoveControlChars(update.Subject);
    CommonCall::RemoveControlChars(update.Description);
    SendUpdate(update);
}

void InfoGroup::OnUpdated(AsyContext*, void* reply) {
    const auto* result = static_cast<const ChatRoomOpResult*>(reply);
    if (!m_view || !result) return;
    // Success is reported here, unlike in OnTransferred and OnLeft. A status that TipOf does not
    // know shows nothing.
    if (result->Status == ChatRoomOpResult::kOk) m_view->ShowResultTips(IInfoView::kTipSaved);
    else if (TipOf(result->Status) >= 0) m_view->ShowResultTips(TipOf(result->Status));
}

void InfoGroup::OnTransferred(AsyContext*, void* reply) {
    const auto* result = static_cast<const ChatRoomOpResult*>(reply);
    // Only a failure is shown; on success the card changes when OnGroupChanged refills it.
    if (m_view && result && TipOf(result->Status) >= 0) m_view->ShowResultTips(TipOf(result->Status));
}

void InfoGroup::OnLeft(AsyContext*, void* reply) {
    if (!m_view) return;
    // Hidden before the reply is examined, so that an empty or failed reply also ends the loading
    // display. The window is not closed here; that happens in OnGroupRemoved.
    m_view->ShowLoading(false);
    const auto* result = static_cast<const ChatRoomOpResult*>(reply);
    if (result && TipOf(result->Status) >= 0) m_view->ShowResultTips(TipOf(result->Status));
}

void InfoGroup::ShowMemberMenu(const CString& memberId) {
    SessionKey target(memberId);
    // The context and group id tell BuildUserMenu that the user was picked from this group's
    // member list, not on its own.
    target.context = SessionKey::kGroupMemberList;
    target.groupId = m_groupId;
    ContextMenuRequest menu;
    CommonCall::BuildUserMenu(target, menu);
    MemberMenuRequest request;
    request.x = menu.cursor.x;
    request.y = menu.cursor.y;
    // The key joins both ids, so group "g1" and member "u2" give "g1:u2", and a chosen command can
    // be tied to the group as well as the person.
    request.memberKey = m_groupId + u":" + memberId;
    request.entries = menu.Commands();
    m_view->ShowMemberMenu(request);
}
