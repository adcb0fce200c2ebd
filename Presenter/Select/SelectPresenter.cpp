/*
 * Runs the modal pickers in which the user chooses people, groups or conference participants, with
 * at most one presenter per mode at a time. ShowModal enters a presenter in a map by mode, runs
 * its view and deletes it when the modal call returns. In between, the view reports through one
 * numbered event signal, and the handlers answer by calling back into the view registered for the
 * event's mode. Loading the page fills the tabs with bare or full items, and the details of shown
 * entries follow as the page reports them. A confirmation either writes the choice into the
 * caller's request or sends a request to a module, whose answer ends the picker or leaves it open
 * with a toast.
 */
#include "Presenter/Select/SelectPresenter.h"

#include <algorithm>
#include <map>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Search/ISearchCtrl.h"
#include "Module/Service/ConfRecords.h"
#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/CallHistory.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LangTexts.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/PresenceAndSounds.h"
#include "Presenter/Base/SortOrders.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Select/ISelectView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kSelectTag = "SelectPresenter";
// Compared in OnTreeItemAdd with the total a room would reach, not with the number being added.
constexpr int kChatRoomMaxMembers = 1000;
// Caps how much of the call history is read for the recent tab.
constexpr unsigned kMaxCallRecords = 500;

// While this holds a function, ShowModal calls it instead of creating a presenter and a window.
// The static lives inside the function so that it is constructed on first use.
SelectPresenter::RunFn& PickerRunForTesting() {
    static SelectPresenter::RunFn run;
    return run;
}

// The modes a scripted picker runs in.
std::set<int>& ScriptedModes() {
    // Holds a mode for exactly as long as its scripted run lasts, which lets IsOpen and the
    // refusal of a second picker work without a presenter.
    static std::set<int> modes;
    return modes;
}

// A null slot means that no picker of the mode is open. ShowModal is the only writer; the events
// and answers reach their view through here.
std::map<SelectMode, SelectPresenter*>& PresenterMap() {
    static std::map<SelectMode, SelectPresenter*> map = {
        {SelectMode::CreateGroup, nullptr},      {SelectMode::AddGroupMembers, nullptr},
        {SelectMode::CreateConference, nullptr}, {SelectMode::AddConferenceMembers, nullptr},
        {SelectMode::Forward, nullptr},          {SelectMode::SelectContacts, nullptr}};
    return map;
}

CString Tr(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"SelectorCtx"); }

// The company configuration's names are translation keys of the main window, or the server's own.
CString PanelItemTitle(const ContactPanelItem& item) {
    const int language = GetLanguageIndex();
    // Language 1 takes NameTw, 2 takes NameEn, and any other index falls back to Name.
    const CString& name = language == 1 ? item.NameTw : language == 2 ? item.NameEn : item.Name;
    return UIApplication::TranslateOrKey(name, u"MainWindowCtx");
}

// The tab of a contact-panel list: shown when the list's first item is visible.
bool PanelTab(const std::vector<ContactPanelItem>& items, FixedEntry fixed, SelectTabKind kind, SelectTab& tab) {
    // Only the first item decides, and emptiness is tested first because front() on an empty
    // vector is undefined. On false the tab is left untouched.
    if (items.empty() || !items.front().Visible) return false;
    const ContactPanelItem& item = items.front();
    tab.kind = static_cast<int>(kind);
    tab.title = PanelItemTitle(item);
    // An item that has an icon of its own is looked up by its Id; without one the standard avatar
    // of the entry is used.
    if (!item.Icon.IsEmpty()) CommonAvatar::GetFixedEntryAvatarFor(item.Id, fixed, tab.image.avatar);
    else CommonAvatar::GetFixedEntryAvatar(fixed, tab.image.avatar);
    return true;
}

// Appends to the target depth first, keeping the order of siblings. A node's children are copied
// before the node is moved into the list, since the local copy is spent afterwards.
void CopyDepartments(const std::vector<CommonCall::DepartmentNode>& from, std::vector<SelectDeptNode>& to) {
    for (const CommonCall::DepartmentNode& node : from) {
        SelectDeptNode copy{node.Id, node.Name, {}};
        CopyDepartments(node.children, copy.children);
        to.push_back(std::move(copy));
    }
}

// Builds items that carry nothing but the id, which keeps long lists cheap. Names and avatars
// follow for the entries the page reports as shown, see OnOrgMembersShown and
// OnSearchMembersShown.
std::vector<SelectMemberItem> IdItems(const std::vector<CString>& ids) {
    std::vector<SelectMemberItem> items;
    items.reserve(ids.size());
    for (const CString& id : ids) {
        SelectMemberItem item;
        item.id = id;
        items.push_back(std::move(item));
    }
    return items;
}

// The character classes of the conference order: letters and digits first.
bool IsAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Sort key for CompareConfMembers: the full pinyin for someone with a jid, otherwise the local
// contact's name for the number, otherwise the number itself. Upper case makes "li" and "LI"
// compare equal.
CString ConfMemberKey(const ConfMember& member) {
    CString key;
    if (!member.jid.IsEmpty()) {
        key = CommonCall::GetUserFullPinyin(member.jid);
    } else {
        auto* contacts = GetModule<ILocalContactsCtrl>();
        const LocalContact* contact = contacts ? contacts->FindContactByNumber(member.callNumber) : nullptr;
        key = contact ? contact->Name : member.callNumber;
    }
    key.MakeUpper();
    return key;
}

// Who an addition to a conference brings in: the person and the number called.
CString AddedMemberKey(const ConfMember& member) { return member.jid + u"\n" + member.callNumber; }

// An addition's request, for its answer.
struct AddedMemberContext : AsyContext {
    // The AddedMemberKey of the participant sent, which OnAddConfDone records once that
    // participant was accepted.
    CString key;
};

}  // namespace

// Travels with one search, so that its answer can be matched to the search still pending and shown
// in the view of the mode that asked. The cancel flag comes from the base.
class SelectPresenter::MyCancelContext : public CancelContext {
public:
    MyCancelContext(SelectMode mode, CString keyword) : mode(mode), keyword(std::move(keyword)) {}
    SelectMode mode;
    CString keyword;
};

// ---- running a picker

int SelectPresenter::ShowModal(HWND owner, SelectParam& param) {
    // Copied once, so the entry released at the end is the one taken at the start even if the run
    // changes the request.
    const SelectMode mode = param.mode;
    if (PickerRunForTesting()) {
        // insert reports false when the mode is already running; the nested call then gets 0, the
        // same result as a picker that was not confirmed.
        if (!ScriptedModes().insert(static_cast<int>(mode)).second) return 0;
        RunFn run = PickerRunForTesting();  // the run may open further pickers
        const int result = run(owner, param);
        // Without this the mode would count as open for good and each later scripted call would
        // return 0.
        ScriptedModes().erase(static_cast<int>(mode));
        return result == 1 ? 1 : 0;
    }
    // A second request for an open mode only brings the existing picker forward and returns 0; its
    // own param is not read or filled.
    SelectPresenter*& slot = PresenterMap()[mode];
    if (slot) {
        if (slot->m_view) slot->m_view->Activate();
        return 0;
    }
    auto* presenter = new SelectPresenter(param);
    // The slot has to be set before RunModal: OnPageLoaded finds its view with ViewOf, which reads
    // this map, and would otherwise fill no page.
    slot = presenter;
    int result = 0;
    if (presenter->m_view)
        result = presenter->m_view->RunModal(owner, mode, GetLanguageIndex(), GetDpiScalePercent());
    else
        KLOG_WARN(kSelectTag, u"no picker window for mode %d", static_cast<int>(mode));
    delete presenter;
    // Leaves no pointer to the deleted presenter behind, so IsOpen turns false and the next
    // ShowModal for the mode builds a new one.
    PresenterMap()[mode] = nullptr;
    // Anything but kConfirmed, including a view that could not be created, comes back as 0.
    return result == ISelectView::kConfirmed ? 1 : 0;
}

// Covers both a real picker and a scripted one, as only the former has a presenter in the map.
bool SelectPresenter::IsOpen(SelectMode mode) {
    return Find(mode) != nullptr || ScriptedModes().count(static_cast<int>(mode)) != 0;
}

// Uses find rather than the index operator so that asking about a mode does not add an entry. Null
// stands for an unknown mode as well as for one that is not open.
SelectPresenter* SelectPresenter::Find(SelectMode mode) {
    auto it = PresenterMap().find(mode);
    return it == PresenterMap().end() ? nullptr : it->second;
}

// Passing an empty function brings the real windows back.
void SelectPresenter::SetRunForTesting(RunFn run) { PickerRunForTesting() = std::move(run); }

// Keeps a pointer to the caller's request, not a copy: the confirmations write the choice into it,
// and the casts to the derived request types need the original object. It must outlive the
// presenter, which holds because ShowModal deletes the presenter before returning.
SelectPresenter::SelectPresenter(SelectParam& request) : m_request(&request) {
    // A module may be absent, so the handlers test these pointers before use.
    m_session = GetModule<ICtrl_UserSession>();
    m_conversations = GetModule<IConversationCtrl>();
    m_conf = GetModule<ICtrl_Conf>();
    m_org = GetModule<IOrgCtrl>();
    m_groups = GetModule<IGroupCtrl>();
    m_friends = GetModule<ICtrl_BFriend>();
    m_avatars = GetModule<IAvatarCtrl>();
    m_search = GetModule<ISearchCtrl>();
    m_view = NewView<ISelectView>();
    if (m_view) m_view->EventSignal.Connect(this, &SelectPresenter::OnViewEvent);
    if (m_session) m_session->LogoutSignal.Connect(this, &SelectPresenter::OnLoggedOut);
    if (m_org) m_org->VCardChanged.Connect(this, &SelectPresenter::OnVCardChanged);
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &SelectPresenter::OnAvatarChanged);
    // Paired with Remove in the destructor. The contexts of later requests are stamped with this
    // presenter through the same set.
    LivePresenterSet::Add(this);
}

SelectPresenter::~SelectPresenter() {
    // Undoes the connections of the constructor before anything is torn down, so no signal can
    // reach a presenter that is half gone. The view has to be disconnected while m_view is still
    // valid, that is before ReleaseView.
    if (m_view) m_view->EventSignal.Disconnect(this, &SelectPresenter::OnViewEvent);
    if (m_session) m_session->LogoutSignal.Disconnect(this, &SelectPresenter::OnLoggedOut);
    if (m_org) m_org->VCardChanged.Disconnect(this, &SelectPresenter::OnVCardChanged);
    if (m_avatars) m_avatars->AvatarChanged.Disconnect(this, &SelectPresenter::OnAvatarChanged);
    if (m_view) m_view->ReleaseView();
    m_view = nullptr;
    // A search still running is only marked as cancelled, not deleted, because its context was
    // handed over to the search module.
    if (m_pendingSearch) m_pendingSearch->m_cancel = 1;
    m_pendingSearch = nullptr;
    LivePresenterSet::Remove(this);
    m_pendingDetailIds.clear();
}

// Finds the view by the mode an event or answer carries, not through m_view. The result is null
// once that picker has closed, so callers must test it.
ISelectView* SelectPresenter::ViewOf(SelectMode mode) {
    SelectPresenter* presenter = Find(mode);
    return presenter ? presenter->m_view : nullptr;
}

void SelectPresenter::OnLoggedOut(int) {
    // Only the view is closed here; the presenter itself is deleted by ShowModal after the modal
    // run ends.
    if (m_view) m_view->CloseView();
}

// Single entry point for the view's events. The code determines the type behind the untyped
// argument, so a new event needs matching types on both sides; the compiler cannot check the cast.
void SelectPresenter::OnViewEvent(int code, void* argument) {
    using E = ISelectView::Event;
    // These helpers cast only when a case calls them, so an argument of another type is never read
    // through them. The references point into the event's own data and are good only during this
    // call.
    const auto ids = [argument]() -> const std::vector<CString>& {
        return *static_cast<const std::vector<CString>*>(argument);
    };
    const auto dept = [argument]() -> const SelectDeptEvent& { return *static_cast<const SelectDeptEvent*>(argument); };
    const auto entries = [argument]() -> const std::vector<SelectConfEntry>& {
        return *static_cast<const std::vector<SelectConfEntry>*>(argument);
    };
    // Three codes may come without an argument. Dropping the others when it is null lets the cases
    // below dereference it without a test.
    if (!argument && code != E::kUnused && code != E::kKeySound && code != E::kUpdateAppointTime) return;
    switch (code) {
        case E::kTreeItemClick: OnTreeItemClick(dept()); break;
        case E::kExtDeptItemClick: OnExtDeptItemClick(dept()); break;
        case E::kSearchChange: {
            const auto& search = *static_cast<const SelectSearchEvent*>(argument);
            OnSearchChange(search.keyword, search.mode);
            break;
        }
        case E::kPageLoaded: OnPageLoaded(*static_cast<const SelectMode*>(argument)); break;
        case E::kCreateNewGroup: {
            const auto& group = *static_cast<const SelectGroupEvent*>(argument);
            OnCreateNewGroup(group.name, group.ids);
            break;
        }
        case E::kAddGroup: OnAddGroup(ids()); break;
        case E::kWindowCreated: ApplyThemeToView(m_view); break;
        case E::kCreateConf: OnCreateConf(entries()); break;
        case E::kAddConf: OnAddConf(entries()); break;
        case E::kCreateAppointConf: {
            const auto& appoint = *static_cast<const SelectAppointEvent*>(argument);
            OnCreateAppointConf(appoint.startTime, appoint.startTimeUtc, appoint.subject, appoint.entries);
            break;
        }
        case E::kSelectMember: OnBtnSelectMember(ids()); break;
        case E::kOrgMembersShown: OnOrgMembersShown(ids()); break;
        case E::kForward: {
            const auto& forward = *static_cast<const SelectForwardEvent*>(argument);
            OnBtnForward(forward.mergeFlag, forward.ids);
            break;
        }
        case E::kKeySound: CommonCall::PlayKeySound(); break;
        case E::kUpdateAppointTime: OnUpdateAppointTime(); break;
        case E::kSearchMembersShown: OnSearchMembersShown(ids()); break;
        case E::kTreeItemAdd: OnTreeItemAdd(dept()); break;
        case E::kExtDeptItemAdd: OnExtDeptItemAdd(dept()); break;
        case E::kClickHead: OnClickHead(*static_cast<const CString*>(argument)); break;
        default: break;
    }
}

// ---- the page's start

void SelectPresenter::OnPageLoaded(SelectMode mode) {
    if (!m_org) return;
    OrgUiConfig config;
    m_org->GetUiConfig(config);
    if (config.Version.IsEmpty()) return;  // no company configuration yet: nothing to show

    const SelectParam& request = *m_request;
    // Stands for individual people from sources that are not filtered by company: recent partners
    // and friends. A request limited to one company therefore gets its people from the
    // organisation tab alone.
    const bool people = request.allowMembers && request.tenementScope.IsEmpty();
    SelectInitData data;
    data.showConfirm = request.showConfirm;
    data.maxCount = request.maxCount;

    // recent conversations and call partners, newest first
    if (people || request.allowGroups || request.allowVisitors) {
        SelectTab tab;
        tab.kind = static_cast<int>(SelectTabKind::Recent);
        tab.title = Tr(u"latestContact");
        CommonAvatar::GetFixedEntryAvatar(FixedEntry::Recent, tab.image.avatar);
        std::vector<std::pair<CString, std::int64_t>> entries;
        // Maps an id to its index in entries, so that a partner found in both the conversations
        // and the calls gives one entry.
        std::map<CString, std::size_t> at;
        std::vector<ConversationInfo> conversations;
        if (m_conversations) m_conversations->GetAll(conversations);
        for (const ConversationInfo& conversation : conversations) {
            // Ids already taken are skipped, so the first conversation with an id sets its time.
            if (conversation.Id.IsEmpty() || conversation.Id == u"SystemId" || at.count(conversation.Id)) continue;
            const int type = CommonCall::GetSessionType(conversation.Id);
            // Type 0 is a person, 1 a group and 7 a visitor; each needs its own permission from
            // the request.
            if ((type == 0 && people) || (type == 1 && request.allowGroups) || (type == 7 && request.allowVisitors)) {
                at[conversation.Id] = entries.size();
                entries.emplace_back(conversation.Id, TimeHelper::ToTimestamp(conversation.Time));
            }
        }
        if (people) {
            CallList calls;
            CommonCall::GetCallRecord(calls, kMaxCallRecords);
            for (const auto& [key, call] : calls) {
                // A call without a user id is listed by its number, provided that number still
                // counts as a person's session below.
                const CString party = call.UserId.IsEmpty() ? call.Number : call.UserId;
                if (party.IsEmpty() || CommonCall::GetSessionType(party) != 0) continue;
                // Scales the call's start to the conversations' timestamps, so the two can be
                // compared: a StartTime of 5 becomes 5000000.
                const std::int64_t time = call.StartTime * 1000000;
                auto found = at.find(party);
                if (found == at.end()) {
                    at[party] = entries.size();
                    entries.emplace_back(party, time);
                } else if (entries[found->second].second < time) {
                    // The later contact wins. With a conversation at 3000000, a call at 5000000
                    // replaces the time, while one at 2000000 leaves it as it is.
                    entries[found->second].second = time;
                }
            }
        }
        // Has to come after the last lookup in the index map, because sorting moves the entries
        // away from their recorded positions. Entries with equal times stay in the order they were
        // gathered.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& entry : entries) tab.members.push_back(MakeMemberItem(entry.first));
        data.tabs.push_back(std::move(tab));
    }

    // organisation tabs, the main company first
    if (request.allowMembers) {
        // The records are copied out of the module's tree, so that moving the main company to the
        // front reorders only this list.
        std::vector<TenementRecord> tenements;
        if (const OrgTree* tree = m_org->GetTenements())
            for (const auto& node : *tree) tenements.push_back(*node);
        CommonCall::MoveMainTenementFirst(tenements);
        for (const TenementRecord& tenement : tenements) {
            // With a scope set, just the company it names gets a tab; an empty scope lets each
            // company through.
            if (!request.tenementScope.IsEmpty() && request.tenementScope != tenement.Id) continue;
            SelectTab tab;
            tab.kind = static_cast<int>(SelectTabKind::Organisation);
            tab.tenementId = tenement.Id;
            tab.title = CommonCall::GetTenementName(tenement.Id);
            CommonAvatar::GetCompanyAvatar(tenement.Id, tab.image.avatar);
            CommonCall::DepartmentTree departments;
            CommonCall::GetDepartmentTree(tenement.Id, departments);
            tab.treeFlag = departments.showTopDepartment;
            CopyDepartments(departments.nodes, tab.departments);
            data.tabs.push_back(std::move(tab));
        }
    }

    // the caller's external departments
    if (request.allowExtDepts)
        for (const SelectParam::Node& node : request.extDepts) {
            SelectTab tab;
            tab.kind = static_cast<int>(SelectTabKind::ExternalDepartment);
            // For this kind of tab the field holds the id of the caller's node, not of a company.
            tab.tenementId = node.id;
            tab.title = node.name;
            CommonAvatar::GetFixedEntryAvatar(FixedEntry::Extension, tab.image.avatar);
            for (const SelectParam::SubNode& sub : node.subNodes) tab.externalDepartments.push_back({sub.id, sub.name});
            // Only the members of the first sub-node go out with the page. Those of the other
            // sub-nodes are sent when one is clicked, by OnExtDeptItemClick.
            if (!node.subNodes.empty())
                for (const SelectParam::ExtMember& member : node.subNodes.front().members) {
                    SelectMemberItem item;
                    item.id = member.id;
                    CommonAvatar::GetUserAvatar(member.id, item.avatar.avatar);
                    // A name given by the caller takes precedence; the user's name is looked up
                    // only when it is empty.
                    item.name = member.name.IsEmpty() ? CommonCall::GetUserName(member.id) : member.name;
                    tab.members.push_back(std::move(item));
                }
            data.tabs.push_back(std::move(tab));
        }

    // the optional tabs of the company configuration
    SelectTab tab;
    // The permission is tested before PanelTab, so a list the request does not allow never fills
    // the shared tab variable.
    if (request.allowGroups && PanelTab(config.TopItems, FixedEntry::Groups, SelectTabKind::Groups, tab)) {
        std::vector<CString> groups;
        CommonCall::GetFrequentContacts(groups);
        for (const CString& id : groups) {
            SelectMemberItem item;
            item.id = id;
            CommonAvatar::GetGroupAvatar(id, item.avatar.avatar);
            item.name = CommonCall::GetGroupName(id);
            tab.members.push_back(std::move(item));
        }
        data.tabs.push_back(std::move(tab));
    }
    // The variable may have been moved from or partly used above, so it is set back to an empty
    // tab before the next kind; the same goes for the resets below.
    tab = SelectTab();
    if (people && PanelTab(config.FriendItems, FixedEntry::Friends, SelectTabKind::Friends, tab)) {
        std::vector<CString> friends;
        if (m_friends) m_friends->GetFriends(friends);
        // The order must be settled before the items are built, as the tab shows them in the order
        // of this list.
        std::stable_sort(friends.begin(), friends.end(), &CommonCall::ComparePinyin);
        for (const CString& id : friends) tab.members.push_back(MakePersonItem(id));
        data.tabs.push_back(std::move(tab));
    }
    tab = SelectTab();
    if (request.allowPublicAccounts &&
        PanelTab(config.SubscriptionItems, FixedEntry::Subscriptions, SelectTabKind::Subscriptions, tab)) {
        std::vector<PublicAccountInfo> accounts;
        // Without the module the list stays empty, yet the tab itself is still added because the
        // configuration shows it.
        if (auto* publicAccounts = GetModule<ICtrl_PublicAccount>()) publicAccounts->GetSubscribedAccounts(accounts);
        for (const PublicAccountInfo& account : accounts) {
            SelectMemberItem item;
            item.id = account.jid;
            CommonAvatar::GetPublicAccountAvatar(account.jid, item.avatar.avatar);
            item.name = CommonCall::GetPublicAccountDisplayName(account);
            tab.members.push_back(std::move(item));
        }
        data.tabs.push_back(std::move(tab));
    }
    tab = SelectTab();
    if (request.allowLocalContacts &&
        PanelTab(config.LocalContactItems, FixedEntry::Phone, SelectTabKind::LocalContacts, tab)) {
        std::vector<LocalContact> contacts;
        if (auto* local = GetModule<ILocalContactsCtrl>()) local->GetContacts(contacts);
        for (const LocalContact& contact : contacts) {
            SelectMemberItem item;
            item.id = contact.Id;
            CommonAvatar::GetCallAvatar(contact.Id, item.avatar.avatar);
            item.name = contact.Name;
            // The number fills both the visible second line and the mobile field.
            item.position = contact.Number;
            item.mobile = contact.Number;
            tab.members.push_back(std::move(item));
        }
        data.tabs.push_back(std::move(tab));
    }

    // Earlier choices are built as people whatever their id is, since MakePersonItem does not look
    // at the session type.
    for (const CString& id : request.selectedIds) data.selectedItems.push_back(MakePersonItem(id));

    // Null when the caller passed another kind of request; the conference fields below then keep
    // their defaults.
    const auto* member = dynamic_cast<const SelectMemberParam*>(m_request);
    // Shared by both conference modes. Without the conference module the values in data stay at
    // their defaults.
    const auto conferenceValues = [&] {
        if (!m_conf) return;
        data.callTypeNotMobile = m_conf->IsDefaultCallNotMobile() ? 1 : 0;
        data.confMinMembers = m_conf->GetMemberMinCount();
        data.confMaxMembers = m_conf->GetMemberMaxCount();
    };
    auto* local = GetModule<ILocalContactsCtrl>();
    switch (mode) {
        case SelectMode::CreateGroup: data.fixedIdList = request.fixedIds; break;
        case SelectMode::AddGroupMembers:
            if (const auto* group = dynamic_cast<const SelectMemberPickerRequest*>(m_request)) data.groupName = group->groupName;
            // Here the request's fixed ids go into the member list, whereas the other modes that
            // use them fill fixedIdList. OnTreeItemAdd counts them against the room's limit.
            data.memberIdList = request.fixedIds;
            break;
        case SelectMode::CreateConference:
            data.fixedIdList = request.fixedIds;
            conferenceValues();
            if (member) {
                data.ownerName = member->ownerName;
                for (const CString& number : member->callNumbers) {
                    // A number known to the local contacts becomes a full item with name and
                    // avatar; an unknown one is passed on as a plain number.
                    const LocalContact* contact = local ? local->FindContactByNumber(number) : nullptr;
                    if (!contact) {
                        data.plainNumbers.push_back(number);
                        continue;
                    }
                    SelectMemberItem item;
                    item.id = contact->Id;
                    item.name = contact->Name;
                    CommonAvatar::GetCallAvatar(contact->Id, item.avatar.avatar);
                    item.position = contact->Number;
                    data.numberItems.push_back(std::move(item));
                }
                data.memberCallTypes = member->memberCallTypes;
                // The subject goes to the page and is also kept in the presenter, where
                // OnCreateConf prefers it to a generated one. An empty subject changes neither.
                if (!member->confSubject.IsEmpty()) m_confSubject = data.confSubject = member->confSubject;
                if (!member->chatRoomId.IsEmpty()) m_chatRoomId = member->chatRoomId;
            }
            break;
        case SelectMode::AddConferenceMembers:
            if (member)
                for (const CString& number : member->callNumbers) {
                    const LocalContact* contact = local ? local->FindContactByNumber(number) : nullptr;
                    // A known number is listed by its contact's id and an unknown one by the
                    // number itself, so the list mixes both kinds.
                    data.memberIdList.push_back(contact ? contact->Id : number);
                }
            conferenceValues();
            break;
        case SelectMode::Forward: break;
        case SelectMode::SelectContacts:
            data.title = request.title;
            data.fixedIdList = request.fixedIds;
            break;
    }
    // The view comes from the event's mode, and nothing is sent if that picker has gone in the
    // meantime.
    if (ISelectView* view = ViewOf(mode)) view->InitPage(data);
    KLOG_INFO(kSelectTag, u"picker page filled: mode %d, %d tabs", static_cast<int>(mode), static_cast<int>(data.tabs.size()));
}

// ---- member items

SelectMemberItem SelectPresenter::MakeMemberItem(const CString& id) {
    // For a type other than 0, 1 or 7 the item comes back with an empty id. The recent tab gathers
    // only those three types.
    SelectMemberItem item;
    const int type = CommonCall::GetSessionType(id);
    if (type == 0 || type == 7) {
        item.id = id;
        CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
        item.name = CommonCall::GetUserName(id);
        item.position = GetMemberTag(id);
        // Only a person gets a mobile number here; a visitor's item leaves it empty.
        if (type == 0) item.mobile = CommonCall::GetUserMobile(id);
    } else if (type == 1) {
        item.id = id;
        CommonAvatar::GetGroupAvatar(id, item.avatar.avatar);
        item.name = CommonCall::GetGroupName(id);
    }
    return item;
}

// Unlike MakeMemberItem it does not check the session type and always fills the id, so it suits
// lists known to hold people.
SelectMemberItem SelectPresenter::MakePersonItem(const CString& id) {
    SelectMemberItem item;
    item.id = id;
    CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
    item.name = CommonCall::GetUserName(id);
    item.position = GetMemberTag(id);
    item.mobile = CommonCall::GetUserMobile(id);
    return item;
}

CString SelectPresenter::GetMemberTag(const CString& id) {
    // Asking fetches a missing or stale card, whose arrival refreshes the item; no tag is shown.
    if (m_org) {
        const VCard* card = m_org->GetVCard(id, false);
        if (card && card->IsVisitor()) m_org->GetVCard(id, false);
    }
    return CString();
}

// The caller supplies the type, which must belong to the id. An unknown type yields an item with
// only the id and the session texts, without name or avatar.
SelectMemberItem SelectPresenter::MakeSearchItem(const CString& id, int type) {
    SelectMemberItem item;
    item.id = id;
    item.positionTip = CommonCall::GetSessionPositionText(id);
    item.department = CommonCall::GetSessionDeptText(id);
    switch (type) {
        case 1:
            CommonAvatar::GetGroupAvatar(id, item.avatar.avatar);
            item.name = CommonCall::GetGroupName(id);
            break;
        case 0:
            CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
            item.name = CommonCall::GetUserName(id);
            item.mobile = CommonCall::GetUserMobile(id);
            break;
        case 2:
            CommonAvatar::GetPublicAccountAvatar(id, item.avatar.avatar);
            item.name = CommonCall::GetPublicAccountName(id);
            break;
        case 7:
            CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
            item.name = CommonCall::GetUserName(id);
            break;
        case 9:
            CommonAvatar::GetCallAvatar(id, item.avatar.avatar);
            item.name = CommonCall::GetLocalContactName(id);
            item.mobile = CommonCall::GetLocalContactNumber(id);
            break;
        default: break;
    }
    // Both texts start out the same. When the department path arrives, OnDeptPathDone replaces the
    // tip alone and the visible position keeps this value.
    item.position = item.positionTip;
    return item;
}

// ---- departments and search

std::vector<CString> SelectPresenter::DepartmentMembers(const CString& departmentId) {
    // Serves both clicking and adding a department, so the people listed and the people counted
    // against the limit are gathered in the same way.
    std::vector<CString> members;
    std::set<CString> seen;
    CommonCall::CollectDepartmentMembers(members, departmentId, seen);
    return members;
}

void SelectPresenter::OnTreeItemClick(const SelectDeptEvent& event) {
    // The second id of the event names the department. Bare ids are enough here, because
    // OnOrgMembersShown supplies the details.
    const std::vector<SelectMemberItem> items = IdItems(DepartmentMembers(event.second));
    if (ISelectView* view = ViewOf(event.mode)) view->UpdateOrgMembers(event, items);
}

// Returns a pointer into the caller's request, valid only while extDepts is left unchanged. Null
// means that the node or the sub-node was not found.
const SelectParam::SubNode* SelectPresenter::FindExtSubNode(const CString& nodeId, const CString& subNodeId) const {
    for (const SelectParam::Node& node : m_request->extDepts) {
        if (node.id != nodeId) continue;
        for (const SelectParam::SubNode& sub : node.subNodes)
            if (sub.id == subNodeId) return &sub;
        // The first node with the id decides; a later one with the same id is not searched.
        return nullptr;
    }
    return nullptr;
}

void SelectPresenter::OnExtDeptItemClick(const SelectDeptEvent& event) {
    if (m_request->extDepts.empty()) return;
    std::vector<CString> ids;
    if (const SelectParam::SubNode* sub = FindExtSubNode(event.first, event.second))
        for (const SelectParam::ExtMember& member : sub->members) ids.push_back(member.id);
    // An unknown sub-node still sends an empty list, so the view gets an answer to the click.
    if (ISelectView* view = ViewOf(event.mode)) view->UpdateExtDeptMembers(event, ids);
}

void SelectPresenter::OnSearchChange(const CString& keyword, SelectMode mode) {
    if (keyword.IsEmpty() || !m_search) return;
    // Only the newest keyword matters, so the search before it is marked as cancelled.
    if (m_pendingSearch) m_pendingSearch->m_cancel = 1;
    // Stored before the search starts, as OnSearchDone may run inside the call and clears this
    // pointer. Setting it afterwards could leave it pointing at a finished context.
    m_pendingSearch = LivePresenterSet::Stamp(new MyCancelContext(mode, keyword), this);
    const SelectParam& request = *m_request;
    SearchRequest search;
    search.Keyword = keyword;
    // The stages are flags and add up: a request allowing members and groups searches kOrg and
    // kRooms together.
    if (request.allowMembers) search.Stages |= SearchRequest::kOrg;
    if (request.allowGroups) search.Stages |= SearchRequest::kRooms;
    if (request.allowPublicAccounts) search.Stages |= SearchRequest::kAccounts;
    if (request.allowLocalContacts) search.Stages |= SearchRequest::kLocal;
    // Only these two modes narrow the search to the company of the request, and only when it names
    // one.
    if ((request.mode == SelectMode::AddGroupMembers || request.mode == SelectMode::SelectContacts) &&
        !request.tenementScope.IsEmpty()) {
        search.Scope = SearchRequest::kTenement;
        search.TenementId = request.tenementScope;
    } else {
        search.Scope = 3;
    }
    // The search may answer before it returns: the context is the search's from here on.
    m_search->SearchContacts(search, PresenterCompletion(this, &SelectPresenter::OnSearchDone), m_pendingSearch);
}

void SelectPresenter::OnSearchDone(AsyContext* context, SearchContactsReply* reply) {
    auto* search = static_cast<MyCancelContext*>(context);
    // An answer to an older search must leave the pointer alone; otherwise the newer search could
    // no longer be cancelled.
    if (search == m_pendingSearch) m_pendingSearch = nullptr;
    std::vector<CString> ids;
    // A missing reply counts as nothing found, and the empty list is still sent to the page.
    if (reply)
        for (const SearchContactResult& result : reply->Results) ids.push_back(result.Id);
    KLOG_INFO(kSelectTag, u"picker search: %d found", static_cast<int>(ids.size()));
    if (ISelectView* view = ViewOf(search->mode)) view->InitSearchMembers(IdItems(ids));
}

void SelectPresenter::OnOrgMembersShown(const std::vector<CString>& ids) {
    // Remembers which entries the page has shown; card and avatar changes are passed on for these
    // ids only. It comes before the items are built, since building them can ask for cards whose
    // arrival should find the id here. The set grows until the picker closes.
    m_pendingDetailIds.insert(ids.begin(), ids.end());
    if (!m_view || ids.empty()) return;
    // one page call for the page shown: a call each cost the page a pass and a frame per member
    std::vector<SelectMemberItem> items;
    items.reserve(ids.size());
    for (const CString& id : ids) items.push_back(MakePersonItem(id));
    m_view->UpdateMembersInfo(items);
}

void SelectPresenter::OnSearchMembersShown(const std::vector<CString>& ids) {
    m_pendingDetailIds.insert(ids.begin(), ids.end());
    std::vector<SelectMemberItem> items;
    for (const CString& id : ids) {
        const int type = CommonCall::GetSessionType(id);
        // These are the types MakeSearchItem can name; an id of another type would give an entry
        // without a name.
        if (type != 0 && type != 1 && type != 2 && type != 7 && type != 9) continue;
        items.push_back(MakeSearchItem(id, type));
        // People and visitors are shown at once with their short texts, while the full department
        // path is requested separately. The context carries the id, by which OnDeptPathDone knows
        // the entry.
        if ((type == 0 || type == 7) && m_org)
            m_org->GetFullDepartment(id, CommonCall::GetUserMainTenementId(id),
                                     PresenterCompletion(this, &SelectPresenter::OnDeptPathDone),
                                     LivePresenterSet::Stamp(new IdContext(nullptr, id), this));
    }
    if (m_view && !items.empty()) m_view->UpdateSearchMembers(items);
}

void SelectPresenter::OnDeptPathDone(AsyContext* context, void* result) {
    const auto* texts = static_cast<const OrgTextsResult*>(result);
    const CString& id = static_cast<IdContext*>(context)->m_id;
    // When the path cannot be had, the entry keeps the texts it was first shown with.
    if (!texts || texts->code != 0 || !m_view) return;
    // Sent items are not kept, so the whole item is built again rather than just the changed
    // field.
    SelectMemberItem item = MakeSearchItem(id, CommonCall::GetSessionType(id));
    // One department per line of the entry's tip; the page's fragment escapes the names.
    CString path;
    // The texts "Sales" and "Support" give "Sales", a line break and "Support", with no break at
    // either end.
    for (const CString& name : texts->texts) {
        if (!path.IsEmpty()) path += u"\n";
        path += name;
    }
    item.positionTip = path;
    m_view->UpdateSearchMembers({item});
}

// Works from the second card only and ignores a change that brings none. Name and mobile are read
// from that card itself instead of being looked up by id.
void SelectPresenter::OnVCardChanged(const VCard*, const VCard* card) {
    if (!card || !m_pendingDetailIds.count(card->Id) || !m_view) return;
    SelectMemberItem item;
    item.id = card->Id;
    item.name = card->GetAttr(u"name");
    item.mobile = CommonCall::GetVCardMobile(*card);
    CommonAvatar::GetUserAvatar(card->Id, item.avatar.avatar);
    item.position = GetMemberTag(card->Id);
    m_view->UpdateMemberInfo(item);
}

void SelectPresenter::OnAvatarChanged(const CString& id) {
    // Avatar changes for people the page has never shown are dropped here.
    if (!m_pendingDetailIds.count(id) || !m_view) return;
    m_view->UpdateMemberInfo(MakePersonItem(id));
}

// Adds a whole department or nothing: the total is checked first, and past the limit a toast takes
// the place of the addition.
void SelectPresenter::OnTreeItemAdd(const SelectDeptEvent& event) {
    const std::vector<CString> ids = DepartmentMembers(event.second);
    const long long n = static_cast<long long>(ids.size());
    // The sums are done in long long, so large counts do not overflow and no signed value is
    // compared with an unsigned one.
    const long long c = event.chosenCount;
    const SelectParam& request = *m_request;
    // Without the conference module the limit is 0, so a department with members is refused in
    // both conference modes.
    const long long confMax = m_conf ? m_conf->GetMemberMaxCount() : 0;
    long long present = 0;
    // The numbers the caller listed as already in the conference; only AddConferenceMembers counts
    // them.
    if (const auto* member = dynamic_cast<const SelectMemberParam*>(m_request)) present = member->callNumbers.size();
    bool within = false;
    switch (event.mode) {
        // The limit itself is allowed: 990 members with 10 chosen make 1000 and pass, with 11
        // chosen they are refused.
        case SelectMode::CreateGroup: within = n + c <= kChatRoomMaxMembers; break;
        case SelectMode::AddGroupMembers:
            // The people already in the room count too: 600 fixed, 300 in the department and 100
            // chosen just fit.
            within = n + static_cast<long long>(request.fixedIds.size()) + c <= kChatRoomMaxMembers;
            break;
        case SelectMode::CreateConference: within = n + c <= confMax; break;
        case SelectMode::AddConferenceMembers: within = present + c + n <= confMax; break;
        case SelectMode::Forward:
        case SelectMode::SelectContacts: within = n + c <= request.maxCount; break;
        default: return;
    }
    ISelectView* view = ViewOf(event.mode);
    if (!view) return;
    if (within) view->AddTreeItemMembers(event, IdItems(ids));
    else view->ShowErrorToast(ISelectView::kExceedMaxMember);
}

void SelectPresenter::OnExtDeptItemAdd(const SelectDeptEvent& event) {
    // External departments can be added as a whole in the SelectContacts mode only; elsewhere the
    // event has no effect.
    if (m_request->extDepts.empty() || event.mode != SelectMode::SelectContacts) return;
    std::vector<CString> ids;
    if (const SelectParam::SubNode* sub = FindExtSubNode(event.first, event.second))
        for (const SelectParam::ExtMember& member : sub->members) ids.push_back(member.id);
    ISelectView* view = ViewOf(event.mode);
    if (!view) return;
    // With a maximum of 10 and 8 already chosen, a sub-node of two members is added and one of
    // three brings the toast.
    if (m_request->maxCount < event.chosenCount + static_cast<long long>(ids.size()))
        view->ShowErrorToast(ISelectView::kExceedMaxMember);
    else
        view->AddExtItemMembers(event, ids);
}

void SelectPresenter::OnUpdateAppointTime() {
    // Takes the time from the same source as OnCreateConf, so a suggested appointment and an
    // immediate conference follow one clock.
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    if (m_view) m_view->UpdateAppointTime(now.year(), now.month(), now.day(), now.hour(), now.minute(), now.second());
}

void SelectPresenter::OnClickHead(const CString& id) {
    const int type = CommonCall::GetSessionType(id);
    // Ids of other types have no details to show, so a click on their avatar does nothing.
    if (type == 0 || type == 7 || type == 1 || type == 2 || type == 9) InfoPresenter::ShowInfo(id, 0);
}

// ---- the confirmations

bool SelectPresenter::CheckConnected() {
    // Each confirmation starts with this test. On false the toast has already been shown and the
    // picker stays open, so the caller simply returns.
    if (m_session && m_session->IsConnected()) return true;
    if (m_view) m_view->ShowErrorToast(ISelectView::kNetworkError);
    return false;
}

void SelectPresenter::EndPicker(SelectMode mode) {
    // Looks the view up again because an answer can arrive after the picker closed; then there is
    // nothing to end.
    if (ISelectView* view = ViewOf(mode)) view->EndWithOk();
}

void SelectPresenter::OnCreateNewGroup(const CString& subject, const std::vector<CString>& ids) {
    if (!CheckConnected() || !m_groups) return;
    ChatRoomCreateRequest request;
    request.Subject = subject;
    request.InviteUsers = ids;
    request.ApplyAdmin = true;
    // Switched on before the request goes out. An answer arriving within the call switches it off,
    // and showing it afterwards would leave it on.
    m_view->ShowLoading(true);
    m_groups->CreateChatRoom(request, PresenterCompletion(this, &SelectPresenter::OnCreateGroupDone),
                             LivePresenterSet::Stamp(new AsyContext, this));
}

void SelectPresenter::OnAddGroup(const std::vector<CString>& ids) {
    if (!CheckConnected() || !m_groups) return;
    const auto* param = dynamic_cast<const SelectMemberPickerRequest*>(m_request);
    // The group to extend comes from the request. With another kind of request or a group that
    // cannot be found, nothing is sent.
    const GroupInfo* room = param ? m_groups->FindGroup(param->groupId) : nullptr;
    if (!room) return;
    // The room's current settings are copied into the update, so that it asks for a change of
    // members and not of the settings.
    ChatRoomUpdateRequest request;
    request.Jid = room->Id;
    request.Subject = room->Subject;
    request.Description = room->Description;
    request.TenementId = room->TenementId;
    request.IsCertified = room->IsCertified;
    request.IsMemberInviteEnabled = room->IsMemberInviteEnabled;
    request.IsMemberExitEnabled = room->IsMemberExitEnabled;
    request.IsCreateConfEnabled = room->IsCreateConfEnabled;
    // Leaves out people already in the room and repeated ids: for a room of A and B, the choice B,
    // C, C invites C once.
    for (const CString& id : ids)
        if (std::find(room->Users.begin(), room->Users.end(), id) == room->Users.end() &&
            std::find(request.InviteUsers.begin(), request.InviteUsers.end(), id) == request.InviteUsers.end())
            request.InviteUsers.push_back(id);
    m_view->ShowLoading(true);
    m_groups->UpdateChatRoom(request, PresenterCompletion(this, &SelectPresenter::OnAddGroupDone),
                             LivePresenterSet::Stamp(new AsyContext, this));
}

// Turns the page's entries into participants. Type 0 is a person called on the SIP account, 1 a
// person called on the mobile, 2 a local contact, and anything else a number taken as it is. Only
// the first two get a jid, and the order of the entries is kept.
std::vector<ConfMember> SelectPresenter::MakeConfMembers(const std::vector<SelectConfEntry>& entries,
                                                         bool withMobile) const {
    std::vector<ConfMember> members;
    for (const SelectConfEntry& entry : entries) {
        ConfMember member;
        switch (entry.type) {
            case 0:
            case 1:
                member.jid = entry.id;
                member.sipAccount = CommonCall::QueryUserSipAccount(entry.id);
                member.name = CommonCall::GetUserName(entry.id);
                if (entry.type == 0) {
                    member.callNumber = member.sipAccount;
                    // Only additions to a running conference ask for the mobile as a separate
                    // field; creating one passes false.
                    if (withMobile) member.mobile = CommonCall::QueryUserMobile(entry.id);
                } else {
                    member.callNumber = CommonCall::QueryUserMobile(entry.id);
                    if (withMobile) member.mobile = member.callNumber;
                }
                break;
            case 2: member.callNumber = CommonCall::GetLocalContactNumber(entry.id); break;
            default: member.callNumber = entry.id; break;
        }
        members.push_back(std::move(member));
    }
    return members;
}

// Puts the current user first and orders the rest by ConfMemberKey. It must stay a strict
// ordering, as std::stable_sort requires.
bool SelectPresenter::CompareConfMembers(const ConfMember& a, const ConfMember& b) {
    const CString me = CommonCall::GetCurrentUserId();
    const bool aMe = !a.jid.IsEmpty() && a.jid == me;
    const bool bMe = !b.jid.IsEmpty() && b.jid == me;
    // When both sides are the current user neither comes first; returning true both ways would
    // break the sort.
    if (aMe || bMe) return aMe && !bMe;
    const CString ka = ConfMemberKey(a), kb = ConfMemberKey(b);
    const int n = std::min(ka.GetLength(), kb.GetLength());
    for (int i = 0; i < n; ++i) {
        const char16_t x = ka[i], y = kb[i];
        if (x == y) continue;
        const bool xa = IsAlnum(x), ya = IsAlnum(y);
        // At the first difference a letter or digit precedes any other character: "A1" comes
        // before "A-", although the code of "-" is lower than that of "1".
        if (xa != ya) return xa;
        return x < y;
    }
    // One key is the beginning of the other, so the shorter goes first, as "LI" before "LIN".
    // Equal keys give false.
    return ka.GetLength() < kb.GetLength();
}

void SelectPresenter::OnCreateConf(const std::vector<SelectConfEntry>& entries) {
    if (!CheckConnected() || !m_conf || entries.empty()) return;
    ConfInfo conf;
    conf.adminSipAccount = CommonCall::GetMySipAccount();
    // The first entry the page sent is the chairman. This reads entries and not conf.members,
    // because sorting the members can put somebody else in front.
    conf.chairman = CommonCall::QueryUserSipAccount(entries.front().id);
    // The caller's subject wins; otherwise it is made of the chairman's name and a translated
    // phrase.
    conf.subject = !m_confSubject.IsEmpty() ? m_confSubject
                                            : CommonCall::GetUserName(entries.front().id) + Tr(u"whoHoldConference");
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    // Fourteen digits without separators: 5 March 2024, 09:07:02 becomes 20240305090702. The casts
    // match the short expected by the hd format.
    conf.startTime.Format(u"%04hd%02hd%02hd%02hd%02hd%02hd", static_cast<short>(now.year()),
                          static_cast<short>(now.month()), static_cast<short>(now.day()), static_cast<short>(now.hour()),
                          static_cast<short>(now.minute()), static_cast<short>(now.second()));
    conf.startTimeUTC = VizHelper::ServerTimeToString(now);
    conf.chatRoomId = m_chatRoomId;
    // An immediate conference uses type 0, an appointment type 5, see OnCreateAppointConf.
    conf.type = 0;
    conf.members = MakeConfMembers(entries, false);
    std::stable_sort(conf.members.begin(), conf.members.end(), &SelectPresenter::CompareConfMembers);
    // Starting at once is refused while the current user is in a conference. This happens before
    // the loading state is shown, so there is nothing to take back.
    if (!CommonCall::GetConfIdOfMember(CommonCall::GetCurrentUserId()).IsEmpty()) {
        if (ISelectView* view = ViewOf(SelectMode::CreateConference)) view->ShowErrorToast(ISelectView::kAlreadyInConference);
        return;
    }
    m_view->ShowLoading(true);
    m_conf->CreateConf(conf, PresenterCompletion(this, &SelectPresenter::OnCreateConfDone),
                       LivePresenterSet::Stamp(new AsyContext, this));
}

void SelectPresenter::OnCreateAppointConf(const CString& startTime, const CString& startTimeUtc, const CString& subject,
                                          const std::vector<SelectConfEntry>& entries) {
    if (!CheckConnected() || !m_conf || entries.empty()) return;
    ConfInfo conf;
    conf.adminSipAccount = CommonCall::GetMySipAccount();
    conf.chairman = CommonCall::QueryUserSipAccount(entries.front().id);
    conf.subject = subject;
    // Both forms of the start time come from the page and are passed on unchanged; the presenter
    // does not check that they agree.
    conf.startTime = startTime;
    conf.startTimeUTC = startTimeUtc;
    conf.chatRoomId = m_chatRoomId;
    conf.type = 5;
    conf.members = MakeConfMembers(entries, false);
    std::stable_sort(conf.members.begin(), conf.members.end(), &SelectPresenter::CompareConfMembers);
    m_view->ShowLoading(true);
    // Shares its answer handler with OnCreateConf, as both kinds are made in the picker of the
    // CreateConference mode.
    m_conf->CreateConf(conf, PresenterCompletion(this, &SelectPresenter::OnCreateConfDone),
                       LivePresenterSet::Stamp(new AsyContext, this));
}

void SelectPresenter::OnAddConf(const std::vector<SelectConfEntry>& entries) {
    // A new try waits until the earlier requests have been answered, because the counter and the
    // failure flag describe one batch only.
    if (!CheckConnected() || !m_conf || entries.empty() || m_addConfPending > 0) return;
    const auto* param = dynamic_cast<const SelectMemberParam*>(m_request);
    const CString confId = param ? param->confId : CString();
    // a try after a partly failed one asks only for those not yet accepted
    std::vector<ConfMember> members = MakeConfMembers(entries, true);
    std::erase_if(members, [this](const ConfMember& m) { return m_addedConfMembers.count(AddedMemberKey(m)) != 0; });
    // Everyone still chosen was accepted in an earlier try. If A was accepted, B failed and the
    // user then removes B, confirming ends the picker without a request.
    if (members.empty()) {
        EndPicker(SelectMode::AddConferenceMembers);
        return;
    }
    // Belongs to the batch about to start; a failure left from the last try would keep the picker
    // open after a full success.
    m_addConfFailed = false;
    m_view->ShowLoading(true);
    for (const ConfMember& member : members) {
        // Counted before the request is sent, so its answer finds itself included in the number.
        ++m_addConfPending;
        auto* context = LivePresenterSet::Stamp(new AddedMemberContext, this);
        context->key = AddedMemberKey(member);
        m_conf->AddMember(confId, member, PresenterCompletion(this, &SelectPresenter::OnAddConfDone), context);
    }
}

void SelectPresenter::OnBtnSelectMember(const std::vector<CString>& ids) {
    if (!CheckConnected()) return;
    // Written into the caller's own request, and before the picker ends, so the choice is in place
    // when ShowModal returns.
    m_request->selectedIds = ids;
    EndPicker(SelectMode::SelectContacts);
}

void SelectPresenter::OnBtnForward(int mergeFlag, const std::vector<CString>& ids) {
    if (!CheckConnected()) return;
    // The merge flag exists only on a forward request; with another kind only the chosen ids are
    // stored.
    if (auto* forward = dynamic_cast<SelectForwardParam*>(m_request)) forward->mergeForward = mergeFlag;
    m_request->selectedIds = ids;
    EndPicker(SelectMode::Forward);
}

// Common end of the answers. Code 0 closes the picker of the given mode; 1 shows the time-out
// toast and 4 the failure toast, which for detail 11 speaks of licences if the caller asked for
// that distinction.
void SelectPresenter::Answered(int code, int detail, SelectMode mode, bool licenceDetail) {
    if (code == 0) {
        EndPicker(mode);
        return;
    }
    if (!m_view) return;
    if (code == 1) m_view->ShowErrorToast(ISelectView::kOperateTimeOut);
    else if (code == 4) m_view->ShowErrorToast(licenceDetail && detail == 11 ? ISelectView::kNoEnoughLicence
                                                                               : ISelectView::kOperateFail);
}

void SelectPresenter::OnCreateGroupDone(AsyContext*, void* result) {
    if (m_view) m_view->ShowLoading(false);
    const auto* answer = static_cast<const ChatRoomOpResult*>(result);
    // A missing answer counts as failed, so it cannot close the picker.
    Answered(answer ? answer->Status : ChatRoomOpResult::kFailed, 0, SelectMode::CreateGroup, false);
}

void SelectPresenter::OnAddGroupDone(AsyContext*, void* result) {
    if (m_view) m_view->ShowLoading(false);
    const auto* answer = static_cast<const ChatRoomOpResult*>(result);
    Answered(answer ? answer->Status : ChatRoomOpResult::kFailed, 0, SelectMode::AddGroupMembers, false);
}

void SelectPresenter::OnCreateConfDone(AsyContext*, void* result) {
    if (m_view) m_view->ShowLoading(false);
    const auto* answer = static_cast<const IqStatusReply*>(result);
    // A missing answer becomes -1, which differs from the 0 of success and leaves the picker open.
    // The licence detail matters for conferences only, hence true here and false for groups.
    Answered(answer ? answer->status : -1, answer ? answer->code : 0, SelectMode::CreateConference, true);
}

void SelectPresenter::OnAddConfDone(AsyContext* context, void* result) {
    // Each participant is a request of its own: the picker ends once every one was accepted; a failure
    // shows its toast and keeps the picker open for another try.
    const auto* answer = static_cast<const IqStatusReply*>(result);
    const int code = answer ? answer->status : -1;
    if (m_addConfPending > 0) --m_addConfPending;
    // Kept for the life of the picker, so that a retry does not ask for this participant again.
    if (code == 0 && context) m_addedConfMembers.insert(static_cast<const AddedMemberContext*>(context)->key);
    if (code != 0) {
        m_addConfFailed = true;
        // Reached only with a code other than 0, so this call may show a toast but cannot end the
        // picker.
        Answered(code, answer ? answer->code : 0, SelectMode::AddConferenceMembers, true);
    }
    // Only the last answer of the batch goes further. With three sent and the second refused, the
    // counter runs 2, 1, 0; at 0 the loading state ends and the picker stays open because of the
    // flag.
    if (m_addConfPending > 0) return;
    if (m_view) m_view->ShowLoading(false);
    if (!m_addConfFailed) EndPicker(SelectMode::AddConferenceMembers);
}
