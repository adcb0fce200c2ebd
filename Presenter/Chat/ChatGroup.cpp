/*
 * Runs the right panel of group conversations: member list, member rows, application tabs,
 * searches, member menu and group operations. View events open and close groups and start actions;
 * module signals keep the open groups current. Member ids and row details travel separately:
 * LoadMembers sends the ordered ids, and UpdateMembers sends details only for rows the view has
 * asked for. The per-group maps hold what was last sent, which is how unchanged lists are
 * recognised and single parts of a row refreshed. Requests carry a context stamped with this
 * object, so OpenGroup must list a group before asking for anything.
 */
#include "Presenter/Chat/ChatGroup.h"

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Group/IGroupProto.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Search/ISearchCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/PresenceAndSounds.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatAppTabList.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/IChatView.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "platform/win32/Window.h"

namespace {

constexpr const char* kTag = "ChatView";

CString GroupText(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"ChatViewCtx"); }

// Session type 1 is the group conversation; the view raises its events for other types too, and
// this test keeps them out.
bool IsChatRoom(const CString& id) { return CommonCall::GetSessionType(id) == 1; }

bool HasMember(const std::vector<CString>& ids, const CString& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// "<group>:<member>" split at the last colon; false without one.
bool SplitContext(const CString& text, CString& group, CString& member) {
    // Splitting at the last colon allows colons in the group id: "a:b:c" gives group "a:b" and
    // member "c". A member id must therefore never contain one.
    const int colon = text.ReverseFind(u':');
    if (colon < 0) return false;
    group = text.Left(colon);
    member = text.Mid(colon + 1);
    return true;
}

// The view takes member lists in sections; groups and search results both use a single section
// that holds all the ids.
ChatMemberList OneSection(const CString& group, std::vector<CString> ids) {
    ChatMemberList list{group, {}};
    ImMessageRecord section;
    section.ids = std::move(ids);
    list.sections.push_back(std::move(section));
    return list;
}

// The search of the member panel and of the @ drop-down: a cancellable context that knows its group.
class GroupSearchContext : public CancelContext {
public:
    GroupSearchContext(CString group, CString keyword) : m_group(std::move(group)), m_keyword(std::move(keyword)) {}
    CString m_group;
    CString m_keyword;
};

}  // namespace

ChatGroup::ChatGroup(IChatView* view) : m_view(view) {
    m_view->Event.Connect(this, &ChatGroup::OnViewEvent);
    // A module may be absent. Its pointer then stays null, and each later use has to check it, as
    // the connections here do.
    m_directory = GetModule<IOrgCtrl>();
    if (m_directory) m_directory->VCardChanged.Connect(this, &ChatGroup::OnVCardChanged);
    m_groups = GetModule<IGroupCtrl>();
    if (m_groups) {
        m_groups->GroupAdded.Connect(this, &ChatGroup::OnGroupChanged);
        m_groups->GroupUpdated.Connect(this, &ChatGroup::OnGroupChanged);
    }
    m_avatars = GetModule<IAvatarCtrl>();
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &ChatGroup::OnAvatarChanged);
    m_presence = GetModule<IStatusCtrl>();
    if (m_presence) m_presence->StatusChanged.Connect(this, &ChatGroup::OnPresenceChanged);
    m_apps = GetModule<ICtrl_Application>();
    if (m_apps) {
        m_apps->AppsCreated.Connect(this, &ChatGroup::OnAppsCreated);
        // An update is treated like a creation because the tabs are rebuilt as a whole either way.
        m_apps->AppsUpdated.Connect(this, &ChatGroup::OnAppsCreated);
        m_apps->AppsDeleted.Connect(this, &ChatGroup::OnAppsDeleted);
        m_apps->AppsLoaded.Connect(this, &ChatGroup::OnAppsLoaded);
    }
    m_links = GetModule<ICtrl_ExternalService>();
    m_search = GetModule<ISearchCtrl>();
    LivePresenterSet::Add(this);
}

ChatGroup::~ChatGroup() {
    m_refreshTimer.Disarm();
    // A pending pointer is non-null only while its search is unanswered, since the completion
    // clears it. The flag therefore reaches a context that is still in use.
    if (m_pendingSearch) m_pendingSearch->m_cancel = 1;
    if (m_atSearch) m_atSearch->m_cancel = 1;
    m_view->Event.Disconnect(this, &ChatGroup::OnViewEvent);
    if (m_directory) m_directory->VCardChanged.Disconnect(this, &ChatGroup::OnVCardChanged);
    if (m_groups) {
        m_groups->GroupAdded.Disconnect(this, &ChatGroup::OnGroupChanged);
        m_groups->GroupUpdated.Disconnect(this, &ChatGroup::OnGroupChanged);
    }
    if (m_avatars) m_avatars->AvatarChanged.Disconnect(this, &ChatGroup::OnAvatarChanged);
    if (m_presence) m_presence->StatusChanged.Disconnect(this, &ChatGroup::OnPresenceChanged);
    if (m_apps) {
        m_apps->AppsCreated.Disconnect(this, &ChatGroup::OnAppsCreated);
        m_apps->AppsUpdated.Disconnect(this, &ChatGroup::OnAppsCreated);
        m_apps->AppsDeleted.Disconnect(this, &ChatGroup::OnAppsDeleted);
        m_apps->AppsLoaded.Disconnect(this, &ChatGroup::OnAppsLoaded);
    }
    LivePresenterSet::Remove(this);
}

void ChatGroup::OnViewEvent(int code, void* argument) {
    switch (code) {
        case ChatViewEvent::kSessionAdded: {
            const CString& id = *static_cast<const CString*>(argument);
            if (IsChatRoom(id)) OpenGroup(id);
            break;
        }
        case ChatViewEvent::kSessionDestroyed: {
            const CString& id = *static_cast<const CString*>(argument);
            if (IsChatRoom(id)) CloseGroup(id);
            break;
        }
        case ChatViewEvent::kMenuCommand:
            OnMenuCommand(*static_cast<const ChatMenuCommand*>(argument));
            break;
        case ChatViewEvent::kConfirmed:
            OnMemberActionConfirmed(*static_cast<const ConfirmResult*>(argument));
            break;
        case ChatViewEvent::kAppTabClicked:
            OpenGroupTab(*static_cast<const ChatAppTabEvent*>(argument));
            break;
        case ChatViewEvent::kMemberRows: {
            const auto& rows = *static_cast<const ChatMemberIdList*>(argument);
            if (!IsOpen(rows.groupId)) break;
            // The rows are remembered before the update, because UpdateMembers skips ids that were
            // not requested. Passing 0 as parts sends rows already known from the cache without
            // looking anything up, while new rows are still filled completely.
            m_requested[rows.groupId].insert(rows.ids.begin(), rows.ids.end());
            UpdateMembers(rows.groupId, rows.ids, 0);
            break;
        }
        case ChatViewEvent::kMemberSearch: {
            const auto& search = *static_cast<const ChatAtSearch*>(argument);
            if (IsChatRoom(search.id)) SearchMembers(search.id, search.keyword);
            break;
        }
        case ChatViewEvent::kAtSearch: {
            const auto& search = *static_cast<const ChatAtSearch*>(argument);
            if (IsChatRoom(search.id)) SearchAtMembers(search.id, search.keyword);
            break;
        }
        case ChatViewEvent::kAddMember:
            InviteMembers(*static_cast<const CString*>(argument));
            break;
        case ChatViewEvent::kMemberMenu: {
            const auto& member = *static_cast<const ChatMemberEvent*>(argument);
            if (IsChatRoom(member.id)) ShowMemberMenu(member);
            break;
        }
        case ChatViewEvent::kMemberOpen:
            ChatPresenter::OpenChatSession(static_cast<const ChatMemberEvent*>(argument)->memberId, CString());
            break;
        case ChatViewEvent::kMeeting:
            StartMeeting(*static_cast<const CString*>(argument));
            break;
        default:
            break;
    }
}

bool ChatGroup::IsOpen(const CString& group) const { return HasMember(m_openGroups, group); }

void ChatGroup::OpenGroup(const CString& group) {
    // The group is listed first because the presence subscription may answer during LoadMembers,
    // and OnMembersSubscribed ignores groups that are not open.
    m_openGroups.push_back(group);
    RefreshGroupInfo(group);
    LoadMembers(group, true);
    RefreshTabs(group);
}

void ChatGroup::CloseGroup(const CString& group) {
    auto it = std::find(m_openGroups.begin(), m_openGroups.end(), group);
    if (it != m_openGroups.end()) m_openGroups.erase(it);
    // Dropping the requested rows also stops further row updates, since UpdateMembers returns at
    // once for a group that has no entry there.
    m_memberIds.erase(group);
    m_memberItems.erase(group);
    m_owners.erase(group);
    m_requested.erase(group);
}

// Sends the group's meeting flag and moves the owner mark. The rows to refresh are the former
// owners plus the new one: if A hands over to B, both are updated, A to lose the mark and B to
// gain it. An unchanged owner is listed once.
void ChatGroup::RefreshGroupInfo(const CString& group) {
    const GroupInfo* room = m_groups ? m_groups->FindGroup(group) : nullptr;
    // A group that is not found counts as one without meetings.
    const int meeting = room && room->IsCreateConfEnabled ? 1 : 0;
    m_view->UpdateGroupInfo({group, 0, meeting});
    std::set<CString>& owners = m_owners[group];
    std::vector<CString> changed(owners.begin(), owners.end());
    // The owner set must hold its new content before UpdateMembers runs, because FillItem reads
    // the mark from it. The former owners were copied out above for that reason.
    owners.clear();
    if (room && !room->Admin.IsEmpty()) {
        owners.insert(room->Admin);
        if (!HasMember(changed, room->Admin)) changed.push_back(room->Admin);
    }
    UpdateMembers(group, changed, kOwnerPart);
}

// Sends the member list only when ids or their order differ from what was last sent, so it can be
// called on any suspicion of change. With subscribe set, presence is requested as well, and its
// answer calls back with false, which keeps the two from subscribing in a circle.
void ChatGroup::LoadMembers(const CString& group, bool subscribe) {
    std::vector<CString> ids;
    CommonCall::GetGroupMembers(group, ids);
    if (ids == m_memberIds[group]) return;
    if (subscribe && m_presence) {
        auto* context = LivePresenterSet::Stamp(new IdContext(nullptr, group), this);
        m_presence->SubscribeUsers(ids, PresenterCompletion(this, &ChatGroup::OnMembersSubscribed), context);
        // the subscription may have answered at once and loaded the list
        if (ids == m_memberIds[group]) return;
    }
    // The list is stored by copy before ids is moved into the section; in the other order the
    // cache would be left with a moved-from vector.
    m_memberIds[group] = ids;
    m_view->InitGroupMembers(OneSection(group, std::move(ids)));
}

void ChatGroup::OnMembersSubscribed(AsyContext* context, void*) {
    const CString group = static_cast<IdContext*>(context)->m_id;
    // The group may have been closed while the subscription was under way; loading it then would
    // bring back map entries that CloseGroup removed.
    if (IsOpen(group)) LoadMembers(group, false);
}

// The parts are bits, and those not named keep their cached value. A presence change thus costs no
// name or picture lookup.
void ChatGroup::FillItem(ChatGroupMemberItem& item, const CString& group, int parts) const {
    if (parts & kNamePart) {
        item.name = CommonCall::GetUserName(item.id);
        item.position = CommonCall::GetUserPosition(item.id, CString());
    }
    if (parts & kAvatarPart) CommonAvatar::GetUserAvatar(item.id, item.avatar.avatar);
    if (parts & kPresencePart) item.presence = CommonCall::GetListPresence(item.id);
    if (parts & kOwnerPart) {
        auto owners = m_owners.find(group);
        // A group without an owner entry simply gives 0; find is used because this const method
        // must not create one.
        item.owner = owners != m_owners.end() && owners->second.count(item.id) ? 1 : 0;
    }
}

// Refreshes the named parts of the given members and sends the rows in one call. If three members
// change and the view has asked for two of them, only those two are looked up and sent; the third
// is filled when its row is requested.
void ChatGroup::UpdateMembers(const CString& group, const std::vector<CString>& ids, int parts) {
    auto requested = m_requested.find(group);
    if (requested == m_requested.end()) return;
    ChatGroupMemberItems update{group, {}};
    std::map<CString, ChatGroupMemberItem>& items = m_memberItems[group];
    for (const CString& id : ids) {
        if (!requested->second.count(id)) continue;
        auto it = items.find(id);
        if (it != items.end()) {
            FillItem(it->second, group, parts);
        } else {
            ChatGroupMemberItem item;
            item.id = id;
            // A row seen for the first time gets every part whatever the caller named, otherwise
            // it would be sent with blank fields.
            FillItem(item, group, kNamePart | kAvatarPart | kPresencePart | kOwnerPart);
            it = items.emplace(id, std::move(item)).first;
        }
        update.items.push_back(it->second);
    }
    if (!update.items.empty()) m_view->UpdateGroupMembers(update);
}

// Sends the complete tab list each time, with the built-in notice tab first and the applications'
// entries after it.
void ChatGroup::RefreshTabs(const CString& group) {
    ChatAppTabs tabs{group, {}};
    AppTabItem notice;
    notice.id.Format(u"%s---extid", kNoticeAppId);
    notice.appId = kNoticeAppId;
    notice.name = GroupText(u"groupNotice");
    notice.icon.avatar.path = GetAppPaths().rootFolder + u"res/image/icon_groupnotice.png";
    notice.iconVersion = u"groupversoin_version_01";
    tabs.tabs.push_back(notice);
    for (AppTabItem& tab : ChatAppTabList::ExtensionTabs()) tabs.tabs.push_back(std::move(tab));
    m_view->SetGroupAppTabs(tabs);
}

void ChatGroup::OpenGroupTab(const ChatAppTabEvent& tab) {
    // Only the notice tab is opened here; clicks on the applications' own tabs are left alone.
    if (tab.appId != kNoticeAppId) return;
    BrowserInfo info;
    info.key = tab.id;
    info.reserved1 = info.reserved2 = 1;
    // The browser page opens at once, before its address is known. OnNoticeLink later finds the
    // same page by tab.id, which is both the page key and the id in the context; a failed link
    // request leaves the page open without an update.
    BrowserPresenter::OpenBrowserPage(info);
    if (!m_links) return;
    m_links->GetChatRoomNotificationsLink(tab.id, PresenterCompletion(this, &ChatGroup::OnNoticeLink),
                                          LivePresenterSet::Stamp(new IdContext(nullptr, tab.id), this));
}

void ChatGroup::OnNoticeLink(AsyContext* context, void* reply) {
    const auto* result = static_cast<const ExternalLinkResult*>(reply);
    if (!result || result->Status != 0) return;
    CString url = result->Url;
    CommonCall::SetUrlLanguage(url);
    BrowserPresenter::UpdateToUrl(static_cast<IdContext*>(context)->m_id, url);
}

// Shared by the panel search and the @ search. The pending argument refers to the caller's own
// member, so a new search cancels the previous one of its kind and leaves the other kind running.
void ChatGroup::SearchRoom(const CString& group, const CString& keyword, CancelContext*& pending,
                           void (ChatGroup::*done)(AsyContext*, SearchContactsReply*)) {
    if (!m_search) return;
    if (pending) pending->m_cancel = 1;
    auto* context = LivePresenterSet::Stamp(new GroupSearchContext(group, keyword), this);
    // Stored before the search starts, so that an answer arriving during the call can already
    // clear it.
    pending = context;
    SearchRequest request;
    request.Keyword = keyword;
    request.Stages = SearchRequest::kOrg;
    request.Scope = SearchRequest::kRoom;
    request.RoomId = group;
    m_search->SearchContacts(request, PresenterCompletion(this, done), context);
}

void ChatGroup::SearchMembers(const CString& group, const CString& keyword) {
    // An empty keyword starts no panel search, whereas SearchAtMembers passes it on to the module.
    if (!keyword.IsEmpty()) SearchRoom(group, keyword, m_pendingSearch, &ChatGroup::OnSearchGroupMember);
}

void ChatGroup::OnSearchGroupMember(AsyContext* context, SearchContactsReply* reply) {
    auto* search = static_cast<GroupSearchContext*>(context);
    // A superseded search may still answer; clearing without the comparison would lose the pointer
    // to the newer one, which could then no longer be cancelled.
    if (m_pendingSearch == search) m_pendingSearch = nullptr;
    std::vector<CString> ids;
    if (reply)
        for (const SearchContactResult& result : reply->Results) ids.push_back(result.Id);
    // A null reply gives an empty section, so the results of an earlier search do not stay on
    // display.
    m_view->InitMemberList(OneSection(search->m_group, std::move(ids)));
}

void ChatGroup::SearchAtMembers(const CString& group, const CString& keyword) {
    SearchRoom(group, keyword, m_atSearch, &ChatGroup::OnAtSearchResult);
}

void ChatGroup::OnAtSearchResult(AsyContext* context, SearchContactsReply* reply) {
    auto* search = static_cast<GroupSearchContext*>(context);
    if (m_atSearch == search) m_atSearch = nullptr;
    // The keyword goes back with the names, so the view can tell which input they answer. The
    // current user is left out of them.
    ChatAtCandidates candidates{search->m_group, search->m_keyword, {}};
    if (reply)
        for (const SearchContactResult& result : reply->Results)
            if (!CommonCall::IsCurrentUser(result.Id)) candidates.names.push_back(CommonCall::GetUserName(result.Id));
    m_view->ShowAtCandidates(candidates);
}

void ChatGroup::ShowMemberMenu(const ChatMemberEvent& member) {
    SessionKey key(member.memberId);
    key.context = SessionKey::kGroupMemberList;
    key.groupId = member.id;
    ContextMenuRequest menu;
    CommonCall::BuildUserMenu(key, menu);
    // The pair "group:member" is the only state kept across the menu and the confirmation: it
    // returns as the command's target, goes out again as the notice id and is split once more in
    // OnMemberActionConfirmed.
    menu.targetId = member.id + u":" + member.memberId;
    m_view->ShowMenu(menu);
}

void ChatGroup::OnMenuCommand(const ChatMenuCommand& command) {
    // The menu also holds commands that are not specific to groups; only the two that need a
    // confirmation here are taken.
    if (command.command != kCmdDeleteMember && command.command != kCmdTransferAdmin) return;
    CString group, member;
    if (!SplitContext(command.target, group, member)) return;
    NoticeRecord notice;
    notice.code = command.command == kCmdDeleteMember ? kConfirmDelete : kConfirmTransfer;
    notice.args = {CommonCall::GetUserName(member)};
    notice.id = command.target;
    m_view->ShowNotice(notice);
}

void ChatGroup::OnMemberActionConfirmed(const ConfirmResult& result) {
    if (result.answer != ChatAnswer::kYes) return;
    if (result.code != kConfirmDelete && result.code != kConfirmTransfer) return;
    CString group, member;
    if (!SplitContext(result.id, group, member) || !m_groups) return;
    auto* context = LivePresenterSet::Stamp(new IdContext(nullptr, group), this);
    if (result.code == kConfirmDelete) {
        const GroupInfo* room = m_groups->FindGroup(group);
        if (!room) {
            // No request takes the context on this path, so it has to be freed here.
            delete context;
            return;
        }
        ChatRoomUpdateRequest request;
        // The request carries the group's settings along with the member to remove, so the current
        // values are copied in. A setting left out would be sent with its default value.
        request.Jid = room->Id;
        request.Subject = room->Subject;
        request.Description = room->Description;
        request.TenementId = room->TenementId;
        request.IsCertified = room->IsCertified;
        request.IsMemberInviteEnabled = room->IsMemberInviteEnabled;
        request.IsMemberExitEnabled = room->IsMemberExitEnabled;
        request.IsCreateConfEnabled = room->IsCreateConfEnabled;
        request.RemoveUsers = {member};
        m_groups->UpdateChatRoom(request, PresenterCompletion(this, &ChatGroup::OnGroupOperationDone), context);
    } else {
        m_groups->TransferAdmin(group, member, PresenterCompletion(this, &ChatGroup::OnGroupOperationDone), context);
    }
}

void ChatGroup::OnGroupOperationDone(AsyContext* context, void* reply) {
    const auto* result = static_cast<const ChatRoomOpResult*>(reply);
    // A missing reply is treated as a failure, so the success test below needs no null check.
    const int status = result ? result->Status : ChatRoomOpResult::kFailed;
    if (status == ChatRoomOpResult::kOk) return;
    CString text;
    if (status == ChatRoomOpResult::kTimeOut) text = GroupText(u"operateTimeOut");
    else if (status == ChatRoomOpResult::kErrorReply) text = GroupText(u"operateFail");
    m_view->ShowToastTip(static_cast<IdContext*>(context)->m_id, text);
}

void ChatGroup::InviteMembers(const CString& group) {
    SelectMemberPickerRequest picker = CommonCall::AddToChatRoomPicker(group);
    // The members already in the group are handed over as the picker's fixed entries.
    picker.fixedIds = m_memberIds[group];
    SelectPresenter::ShowModal(GetDesktopWindow(), picker);
}

void ChatGroup::StartMeeting(const CString& group) {
    SelectMemberParam picker = CommonCall::NewConfPickerWith(m_memberIds[group], group);
    SelectPresenter::ShowModal(GetDesktopWindow(), picker);
}

// ---- signals

void ChatGroup::OnGroupChanged(const GroupInfo* group) {
    // Signals arrive for any group, but only open ones have a panel to refresh.
    if (!group || !IsOpen(group->Id)) return;
    const CString id = group->Id;
    RefreshGroupInfo(id);
    LoadMembers(id, true);
}

void ChatGroup::OnAvatarChanged(const CString& id) {
    if (m_openGroups.empty()) return;
    for (const CString& group : m_openGroups)
        if (HasMember(m_memberIds[group], id)) UpdateMembers(group, {id}, kAvatarPart);
    // an application's picture: its tabs' icons change in place
    const std::vector<AppTabItem> icons = ChatAppTabList::ExtensionTabsOf(id);
    if (!icons.empty())
        for (const CString& group : m_openGroups) m_view->UpdateAppTabIcons({group, icons});
}

void ChatGroup::OnVCardChanged(const VCard* oldCard, const VCard* newCard) {
    if (!newCard) return;
    // A card with a picture of its own, or with the same name and gender as before, needs no
    // picture lookup. If "Ann" becomes "Anna" and the card has no picture, both name and picture
    // are refreshed; the same holds when there is no old card to compare with.
    const bool avatarKept = !newCard->GetAvatar().IsEmpty() ||
                            (oldCard && oldCard->GetName() == newCard->GetName() &&
                             CommonCall::GetVCardGender(*oldCard) == CommonCall::GetVCardGender(*newCard));
    const int parts = avatarKept ? kNamePart : kNamePart | kAvatarPart;
    std::vector<CString> groups;
    for (const CString& group : m_openGroups) {
        if (!HasMember(m_memberIds[group], newCard->Id)) continue;
        UpdateMembers(group, {newCard->Id}, parts);
        groups.push_back(group);
    }
    // A change of initials can alter the order of the list, so the groups are scheduled for a
    // reload in addition to the row update.
    const bool initialsKept = oldCard && oldCard->GetAttr(u"short_py") == newCard->GetAttr(u"short_py");
    if (!initialsKept) ScheduleRefresh(groups);
}

void ChatGroup::OnPresenceChanged(const std::vector<CString>& users) {
    std::vector<CString> groups;
    for (const CString& group : m_openGroups) {
        const std::vector<CString>& members = m_memberIds[group];
        std::vector<CString> changed;
        for (const CString& user : users)
            if (HasMember(members, user)) changed.push_back(user);
        if (changed.empty()) continue;
        // The row shows the new presence immediately, while the possible change of order waits for
        // the timer.
        UpdateMembers(group, changed, kPresencePart);
        groups.push_back(group);
    }
    ScheduleRefresh(groups);
}

// Groups collect in a set until the timer fires, so a burst of changes in one group leads to a
// single reload.
void ChatGroup::ScheduleRefresh(const std::vector<CString>& groups) {
    if (groups.empty()) return;
    m_refreshGroups.insert(groups.begin(), groups.end());
    m_refreshTimer.Arm(kRefreshMs, PresenterCompletion(this, &ChatGroup::OnRefreshTimer),
                       LivePresenterSet::Stamp(new AsyContext, this));
}

void ChatGroup::OnRefreshTimer(AsyContext*, TimerTick*) {
    const std::set<CString> groups = std::move(m_refreshGroups);
    // A moved-from set is valid but its content is unspecified; clearing it makes sure the next
    // round starts empty.
    m_refreshGroups.clear();
    for (const CString& group : groups)
        if (IsOpen(group)) {
            KLOG_INFO(kTag, u"reload members of %s", group);
            // No new subscription is needed here, and LoadMembers sends nothing if the order turns
            // out unchanged.
            LoadMembers(group, false);
        }
}

void ChatGroup::OnAppsCreated(const std::vector<AppInfo>&) {
    // The loop runs over a copy, so a view call that opens or closes a group meanwhile cannot
    // invalidate it.
    for (const CString& group : std::vector<CString>(m_openGroups)) RefreshTabs(group);
}

// The deleted ids are not needed, because the tabs are rebuilt from the entries that remain.
void ChatGroup::OnAppsDeleted(const std::vector<CString>&) { OnAppsCreated({}); }
