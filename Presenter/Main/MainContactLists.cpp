/*
 * Fills five lists of contacts in the main window: organisation, groups, friends, local contacts
 * and public accounts. Each presenter links itself to the view's event and to the signals of the
 * modules it reads, and unlinks in its destructor. Three pages (organisation members, groups,
 * friends) get just the ids first; the page reports which ids it shows, and their rows are then
 * made, cached and sent. Module signals lead either to a rebuild, often delayed by a timer, or to
 * an update of single rows. The ready flags keep most of this work from running before the data
 * has loaded and after a logout.
 */
#include "Presenter/Main/MainContactLists.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Lang/ILangCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_CmnConversation.h"
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Status/IStatusCtrl.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainPresenter.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "platform/win32/Shell.h"

namespace {

constexpr const char* kContactListsTag = "MainContacts";

// Fields an item update refreshes.
enum ItemFlags : int { kItemNames = 1, kItemAvatar = 2, kItemPresence = 4 };

// The flags of a card change: 3 for a new card or a new name or gender, else 1.
int ContactCardFlags(const VCard* old, const VCard* card) {
    if (!old) return kItemNames | kItemAvatar;
    // kItemNames covers more than the name: the rows re-read position, organisation and pinyin
    // under the same flag. So a card where something other than name and gender changed gives 1,
    // which refreshes those texts and leaves the avatar alone.
    return CommonCall::GetVCardName(*old) != CommonCall::GetVCardName(*card) ||
                   CommonCall::GetVCardGender(*old) != CommonCall::GetVCardGender(*card)
               ? kItemNames | kItemAvatar
               : kItemNames;
}

// Does nothing while there are no conversation windows.
void OpenContactChat(const CString& id) {
    if (IConversationWindows* windows = MainPresenter::GetConversationWindows()) windows->OpenChatSession(id, CString());
}

// The item menu a filler built for the id, at the cursor.
template <class Filler>
void ShowContactMenu(IMainView* view, const CString& id, int context, Filler fill) {
    // The context travels in the key, so one filler can build different menus for the same id: the
    // friend list passes kContactList, the other lists kOther.
    SessionKey key(id);
    key.context = context;
    ContextMenuRequest menu;
    fill(key, menu);
    view->ShowItemMenu(menu.cursor.x, menu.cursor.y, id, menu.Commands());
}

// Every character compared whatever the first difference: the time does not tell how much matched.
bool SameSecret(const CString& a, const CString& b) {
    const int length = std::max(a.GetLength(), b.GetLength());
    // Lengths that differ set bits before any character is read: 6 and 8 give 6 ^ 8 = 14, so the
    // result is false even if the extra characters were zeros.
    unsigned diff = static_cast<unsigned>(a.GetLength() ^ b.GetLength());
    for (int i = 0; i < length; ++i) {
        // Past the end of the shorter text a zero stands in, so the loop runs to the longer length
        // without reading outside either string.
        const char16_t x = i < a.GetLength() ? a[i] : u'\0';
        const char16_t y = i < b.GetLength() ? b[i] : u'\0';
        // Differences are gathered with |= instead of leaving the loop; an early return would make
        // the time depend on where the first difference lies.
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// The view passes its argument untyped and the event code alone tells what it points to. Call
// these two only under a code whose argument is a text or a list of ids; null is not tested.
const CString& ContactText(void* argument) { return *static_cast<const CString*>(argument); }
const std::vector<CString>& ContactIds(void* argument) { return *static_cast<const std::vector<CString>*>(argument); }

}  // namespace

// Returns true once the address was handed to the shell, whether or not a browser then opened. A
// non-zero code or an empty address gives false without a log line.
bool OpenServerLink(int code, const CString& url) {
    if (code != 0 || url.IsEmpty()) return false;
    // The shell's "open" verb also starts programs and opens files, so the test has to come before
    // ShellExecuteW. The log line leaves the address out.
    if (!UrlHelper::IsWebUrl(url)) {
        KLOG_WARN(kContactListsTag, u"a server link that is not a web address was not opened");
        return false;
    }
    // SetUrlLanguage changes its argument in place, hence the copy of the constant parameter.
    CString address = url;
    CommonCall::SetUrlLanguage(address);
    ShellExecuteW(nullptr, u"open", address, u"", nullptr, SW_SHOWNORMAL);
    return true;
}

// ---- MainOrg

MainOrg::MainOrg(IMainView* view) : m_view(view) {
    Connect(true);
    LivePresenterSet::Add(this);
}

MainOrg::~MainOrg() {
    // The live set and the signals were both given this pointer, so both must let go of it before
    // the object is destroyed.
    LivePresenterSet::Remove(this);
    Connect(false);
}

// Links and unlinks through the same lines, so a signal added here is also released by the
// destructor. A module that is not registered is skipped, and its signals are then not followed.
void MainOrg::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainOrg::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainOrg::OnLogout);
    if (auto* org = GetModule<IOrgCtrl>()) {
        org->OrgLoaded.Link(on, this, &MainOrg::OnOrgLoaded);
        org->OrgChanged.Link(on, this, &MainOrg::OnOrgChanged);
        org->VCardChanged.Link(on, this, &MainOrg::OnVCardChanged);
        org->TenementRefreshed.Link(on, this, &MainOrg::OnTenementRefreshed);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainOrg::OnAvatarChanged);
}

void MainOrg::OnViewEvent(int code, void* argument) {
    switch (code) {
    case MainViewEvent::MenuCommand: OnMenuCommand(static_cast<const MainViewEvent::MenuCommandArgs*>(argument)->command); break;
    case MainViewEvent::OrgMoreClicked: ShowMenu(); break;
    case MainViewEvent::OrgTreeItemClicked:
        // A click on the department already shown builds nothing, so the rows on the page stay as
        // they are.
        if (ContactText(argument) != m_department) {
            m_department = ContactText(argument);
            // Just a waiting member step is dropped; its timer may still tick and then finds None.
            // A waiting tree step must stay, because the tree itself is out of date and that step
            // brings its own member build after it.
            if (m_rebuild == Pending::Members) m_rebuild = Pending::None;  // built here
            BuildMembers();
        }
        break;
    case MainViewEvent::OrgMemberPageShown:
        // Flag 0 asks for no refresh: SendRows makes a row that is not cached in full and sends a
        // cached one as it stands.
        for (const CString& id : ContactIds(argument)) QueueRow(id, 0);
        break;
    case MainViewEvent::MemberRightClicked:
        ShowContactMenu(m_view, ContactText(argument), SessionKey::kOther, CommonCall::BuildUserMenu);
        break;
    case MainViewEvent::OrgMemberOpened: OpenContactChat(ContactText(argument)); break;
    case MainViewEvent::ExitOrgClicked: ExitOrg(ContactText(argument)); break;
    default: break;
    }
}

// The row timer is left alone: with m_rows empty its next tick sends nothing and does not arm
// itself again.
void MainOrg::OnLogout(int) {
    m_ready = false;
    m_items.clear();
    m_rows.clear();
    m_rebuild = Pending::None;
    m_rebuildTimer.Disarm();
}

void MainOrg::OnOrgLoaded() {
    m_ready = true;
    auto* org = GetModule<IOrgCtrl>();
    const OrgTree* tree = org ? org->GetTenements() : nullptr;
    // The first company of the tree becomes the one shown. With no company in the tree m_tenement
    // keeps its value.
    if (tree && !tree->empty()) m_tenement = tree->front()->Id;
    RebuildLater();
}

void MainOrg::OnOrgChanged(const OrgChangedArgs* changes) {
    if (!m_ready) return;
    // a change that names its companies: the page is made anew only when the company shown is among them
    // (a load's end brings one that names none, in the turn the load already built the page)
    if (changes) {
        // Null nodes in the lists are passed over.
        const auto named = [this](const std::vector<TenementNode*>& tenements) {
            return std::any_of(tenements.begin(), tenements.end(), [this](const TenementNode* t) { return t && t->Id == m_tenement; });
        };
        const bool deleted = std::find(changes->DeletedIds.begin(), changes->DeletedIds.end(), m_tenement) != changes->DeletedIds.end();
        // With company B shown, a change that adds A ends here, and so does one whose three lists
        // are empty. A null argument skips the whole test and rebuilds.
        if (!named(changes->Added) && !named(changes->Updated) && !deleted) return;
    }
    RebuildLater();
}

void MainOrg::OnVCardChanged(const VCard* old, const VCard* card) {
    if (card) Update({card->Id}, ContactCardFlags(old, card));
}

void MainOrg::OnAvatarChanged(const CString& id) { Update({id}, kItemAvatar); }

void MainOrg::OnTenementRefreshed(const TenementRefreshedArgs* args) {
    if (!args) return;
    // The last flag of each company is kept. Non-zero shows its mark and makes SelectTenement ask
    // for an update when the company is picked.
    m_states[args->TenementId] = args->Flag;
    PushStates();
}

// The mark is looked at before the id is compared with the company shown, so picking the current
// company again still fetches its waiting update. ClearStates then takes the marks off all
// companies, not just this one.
void MainOrg::SelectTenement(const CString& tenementId) {
    auto state = m_states.find(tenementId);
    if (state != m_states.end() && state->second != 0) {
        m_view->ShowUpdatingOrgTip();
        if (auto* org = GetModule<IOrgCtrl>()) org->UpdateTenement(tenementId, IOrgCtrl::ReplyFn(), nullptr);
        ClearStates();
    }
    if (tenementId == m_tenement) return;
    // Cached rows hold the position a member has in the old company, so they can't be kept for the
    // new one. Waiting rows go with them, as they belong to the old page.
    m_items.clear();
    m_rows.clear();
    m_tenement = tenementId;
    if (m_ready) Rebuild();
}

// Both steps in one turn, for a company the user has just picked. The waiting step is cancelled
// first, or the timer would build the same page a second time.
void MainOrg::Rebuild() {
    m_rebuild = Pending::None;
    m_rebuildTimer.Disarm();
    BuildTree();
    BuildMembers();
}

// From the tree again whatever step waits; without the timer service at once.
void MainOrg::RebuildLater() {
    // The step is set before the timer is armed. If a change comes while the member step waits,
    // Members becomes Tree and the next tick starts over, so members are not built from a
    // department of the outdated tree.
    m_rebuild = Pending::Tree;
    if (!m_rebuildTimer.Arm(kRebuildMs, TimerDelegate(this, &MainOrg::OnRebuildTimer))) Rebuild();
}

// Tree and members are built on two ticks, which leaves the user-interface thread free between
// them. The step is taken out of m_rebuild before it runs, so a step set meanwhile is not
// overwritten afterwards.
void MainOrg::OnRebuildTimer(AsyContext*, TimerTick*) {
    switch (std::exchange(m_rebuild, Pending::None)) {
    case Pending::Tree:
        BuildTree();
        m_rebuild = Pending::Members;
        // When the timer can't be armed the method calls itself with Members already set, which
        // builds the members and ends: the nesting is one level deep. Neither argument is read, so
        // null will do.
        if (!m_rebuildTimer.Arm(kRebuildMs, TimerDelegate(this, &MainOrg::OnRebuildTimer)))
            OnRebuildTimer(nullptr, nullptr);
        break;
    case Pending::Members: BuildMembers(); break;
    case Pending::None: break;
    }
}

// Sends the department tree to the page and chooses the department whose members come next;
// BuildMembers reads that choice, so it has to run after this.
void MainOrg::BuildTree() {
    if (m_tenement.IsEmpty()) return;
    CommonCall::DepartmentTree tree;
    CommonCall::GetDepartmentTree(m_tenement, tree);
    MainOrgData data;
    data.treeFlag = tree.showTopDepartment;
    data.tenementId = m_tenement;
    struct Copy {
        static void Nodes(const std::vector<CommonCall::DepartmentNode>& from, std::vector<MainOrgNode>& to) {
            for (const auto& node : from) {
                to.push_back(MainOrgNode{node.Id, node.Name, {}});
                // The recursion appends to the children of the last node and not to `to` itself,
                // so the reference to them stays valid while it runs.
                Nodes(node.children, to.back().children);
            }
        }
    };
    Copy::Nodes(tree.nodes, data.departments);
    m_view->InitMainOrg(data);
    // The page has been given the empty tree by now, which clears it; the selected department is
    // left as it was.
    if (tree.nodes.empty()) return;
    // For a top node T with children A and B, T is selected when the top department is shown,
    // otherwise A. A hidden top node without children changes nothing.
    if (tree.showTopDepartment) m_department = tree.nodes.front().Id;
    else if (!tree.nodes.front().children.empty()) m_department = tree.nodes.front().children.front().Id;
}

// Gives the page the ids alone; rows follow through OrgMemberPageShown. m_items is kept, so a
// member already met in another department of this company is sent from the cache.
void MainOrg::BuildMembers() {
    if (m_department.IsEmpty()) return;
    // a company's thousands of ids: collected where the page reads them, kept after it took its copy
    std::vector<ImMessageRecord> groups(1);
    std::set<CString> seen;
    CommonCall::CollectDepartmentMembers(groups.front().ids, m_department, seen);
    m_rows.clear();  // the page starts again: its pages ask for their rows
    m_view->InitOrgMember(groups);
    // Moved only after InitOrgMember has read the ids; the other way round the page would get an
    // empty list.
    m_members = std::move(groups.front().ids);
}

void MainOrg::ClearStates() {
    // Set to 0 and not erased: PushStates walks this map, and a company missing from it would keep
    // its mark on the screen.
    for (auto& state : m_states) state.second = 0;
    PushStates();
}

// Sends the state of each known company, then one red point for them together. With A at 0 and B
// at 2, A is shown unmarked, B marked, and the red point is on.
void MainOrg::PushStates() {
    bool any = false;
    for (const auto& [id, state] : m_states) {
        m_view->ShowTenementState(id, state != 0);
        any = any || state != 0;
    }
    m_view->UpdateRedPointState(3, any);
}

// Returns the cached row or makes it. The reference points into the map and stays valid while
// other rows are added, until m_items is cleared.
OrgMemberItem& MainOrg::Item(const CString& id) {
    auto it = m_items.find(id);
    if (it != m_items.end()) return it->second;
    // The row enters the map before its fields are read, so an avatar announced during the reading
    // already finds it there.
    OrgMemberItem& item = m_items[id];
    item.id = id;
    CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
    item.presence = CommonCall::GetListPresence(id);
    item.name = CommonCall::GetUserName(id);
    item.position = CommonCall::GetUserPosition(id, m_tenement);
    return item;
}

void MainOrg::Update(const std::vector<CString>& ids, int flags) {
    if (!m_ready) return;
    // Takes just members the page has asked for, cached or still waiting. Others need no update:
    // their rows are read fresh when they are first shown.
    for (const CString& id : ids)
        if (m_items.count(id) || m_rows.count(id)) QueueRow(id, flags);
}

// The row goes at the next tick, with the fields of every change since it was queued refreshed; without
// the timer service at once.
void MainOrg::QueueRow(const CString& id, int flags) {
    // A new entry starts at 0 and changes add up: a name change (1) followed by an avatar change
    // (2) leaves 3, and the row is sent once with both refreshed.
    m_rows[id] |= flags;
    // During SendRows neither the timer nor a nested send is started. The running loop takes the
    // new row, or OnRowsTimer arms itself again because a row is left.
    if (m_sending || m_rowsTimer.Arm(kRowsMs, TimerDelegate(this, &MainOrg::OnRowsTimer))) return;
    SendRows(SIZE_MAX);
}

// Sends at most kRowsPerTick rows a tick, so a long page does not hold the thread in one go, and
// stops ticking when the queue is empty.
void MainOrg::OnRowsTimer(AsyContext*, TimerTick*) {
    SendRows(kRowsPerTick);
    if (!m_rows.empty()) m_rowsTimer.Arm(kRowsMs, TimerDelegate(this, &MainOrg::OnRowsTimer));
}

// Up to `count` waiting rows in id order, made or refreshed, in one script. A row is made or refreshed
// after every change that was queued for it (making it may announce its avatar): it leaves the queue then.
void MainOrg::SendRows(std::size_t count) {
    m_sending = true;
    std::vector<OrgMemberItem> items;
    while (items.size() < count && !m_rows.empty()) {
        // A copy, since the erase at the end of the loop destroys the key it was read from.
        const CString id = m_rows.begin()->first;
        const int flags = m_rows.begin()->second;
        auto cached = m_items.find(id);
        if (cached == m_items.end()) {
            // A new row reads all its fields, so the flags gathered for it don't matter.
            items.push_back(Item(id));
        } else {
            OrgMemberItem& item = cached->second;
            if (flags & kItemNames) {
                item.name = CommonCall::GetUserName(id);
                item.position = CommonCall::GetUserPosition(id, m_tenement);
            }
            if (flags & kItemAvatar) CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
            if (flags & kItemPresence) item.presence = CommonCall::GetListPresence(id);
            items.push_back(item);
        }
        m_rows.erase(id);
    }
    // Reset before the view is called, so a row queued from within that call arms the timer as
    // usual.
    m_sending = false;
    if (!items.empty()) m_view->UpdateOrgMember(items);
}

// The update command is offered to everyone. A super administrator of a company with corporate
// control gets update, delete and add member; an ordinary member there gets update and exit;
// without that control both delete and exit are missing.
void MainOrg::ShowMenu() {
    auto* org = GetModule<IOrgCtrl>();
    const bool admin = CommonCall::IsTenementSuperAdmin(m_tenement, CommonCall::GetCurrentUserId());
    std::vector<int> commands{kCmdUpdateOrg};
    if (org && org->IsCorpControlEnabled()) commands.push_back(admin ? kCmdDeleteOrg : kCmdExitOrg);
    if (admin) commands.push_back(kCmdAddMember);
    m_view->ShowOrgMenu(commands);
}

void MainOrg::OnMenuCommand(int command) {
    // The menus of other lists send the same event; MainFriends listens to it too. Foreign
    // commands must leave before the connection test, or they would raise the network notice here.
    // The test relies on kCmdUpdateOrg being the lowest and kCmdAddMember the highest of this
    // menu's numbers.
    if (command < kCmdUpdateOrg || command > kCmdAddMember) return;
    auto* session = GetModule<ICtrl_UserSession>();
    if (!session || !session->IsConnected()) {
        m_view->ShowNetworkBroken();
        return;
    }
    auto* links = GetModule<ICtrl_ExternalService>();
    switch (command) {
    case kCmdUpdateOrg:
        m_view->ShowUpdatingOrgTip();
        if (auto* org = GetModule<IOrgCtrl>()) org->UpdateOrganization(IOrgCtrl::ReplyFn(), nullptr);
        // The marks go as soon as the update is asked for; its outcome is not awaited, as the
        // reply function is empty.
        ClearStates();
        break;
    // Opens the password prompt and nothing more. The company is left when the view sends
    // ExitOrgClicked with the text typed, which goes to ExitOrg.
    case kCmdExitOrg: m_view->ShowExitOrg(); break;
    case kCmdDeleteOrg:
        // The link arrives later in OnLink. By then this presenter may be gone, which is why the
        // context is stamped through the live set that the constructor and destructor maintain.
        if (links)
            links->GetUnRegisterTenementLink(m_tenement, PresenterCompletion(this, &MainOrg::OnLink),
                                             LivePresenterSet::Stamp(new AsyContext, this));
        break;
    case kCmdAddMember:
        if (links)
            links->GetOrgManageLink(m_tenement, PresenterCompletion(this, &MainOrg::OnLink),
                                    LivePresenterSet::Stamp(new AsyContext, this));
        break;
    default: break;
    }
}

// Shared by the delete and the add-member links. A failed request is dropped without a message,
// since OpenServerLink's result is not used.
void MainOrg::OnLink(AsyContext*, void* result) {
    const auto* link = static_cast<const ExternalLinkResult*>(result);
    if (link) OpenServerLink(link->Status, link->Url);
}

void MainOrg::ExitOrg(const CString& password) {
    // The typed password is compared with the one held for the signed-in user, without a request.
    // True in ShowExitOrgResult means that it did not match.
    if (!SameSecret(password, CurrentUserOrEmpty().password)) {
        m_view->ShowExitOrgResult(true);
        return;
    }
    // Sent before the request, so false tells that the password matched and not that the company
    // has been left.
    m_view->ShowExitOrgResult(false);
    if (auto* org = GetModule<IOrgCtrl>()) org->ExitTenement(m_tenement, IOrgCtrl::ReplyFn(), nullptr);
}

// ---- MainGroups

MainGroups::MainGroups(IMainView* view) : m_view(view) { Connect(true); }

MainGroups::~MainGroups() {
    Connect(false);
}

// Most signals end in Restart, so a run of group changes is gathered by the timer and not built
// one by one.
void MainGroups::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainGroups::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainGroups::OnLogout);
    if (auto* groups = GetModule<IGroupCtrl>()) {
        groups->GroupsSynced.Link(on, this, &MainGroups::OnGroupsSynced);
        groups->GroupUpdated.Link(on, this, &MainGroups::OnGroupChanged);
        groups->GroupRemoved.Link(on, this, &MainGroups::OnGroupRemoved);
        groups->GroupsLoaded.Link(on, this, &MainGroups::Restart);
        // a room this client created; not every room a synchronisation finds new (the first one finds all)
        groups->GroupCreatedHere.Link(on, this, &MainGroups::OnGroupAdded);
        groups->GroupIconChanged.Link(on, this, &MainGroups::OnGroupIcon);
    }
    if (auto* frequent = GetModule<ICtrl_CmnConversation>()) {
        frequent->Added.Link(on, this, &MainGroups::OnFrequentChanged);
        frequent->Removed.Link(on, this, &MainGroups::OnFrequentChanged);
        frequent->Loaded.Link(on, this, &MainGroups::OnFrequentLoaded);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainGroups::OnAvatarChanged);
}

void MainGroups::OnViewEvent(int code, void* argument) {
    switch (code) {
    case MainViewEvent::GroupListShown: {
        // The page names the ids it shows and their rows are made now. An empty answer is not
        // sent.
        auto items = Items(ContactIds(argument));
        if (!items.empty()) m_view->UpdateGroup(items);
        break;
    }
    case MainViewEvent::TenementGroupListShown: {
        auto items = Items(ContactIds(argument));
        if (!items.empty()) m_view->UpdateTenementGroup(items);
        break;
    }
    case MainViewEvent::GroupRightClicked:
        ShowContactMenu(m_view, ContactText(argument), SessionKey::kOther, CommonCall::BuildGroupMenu);
        break;
    default: break;
    }
}

// All three flags fall, so after the next login both loads have to arrive again before the list is
// built.
void MainGroups::OnLogout(int) { m_ready = m_groupsLoaded = m_frequentLoaded = false; }

void MainGroups::OnGroupsSynced() {
    m_groupsLoaded = true;
    Start();
}

void MainGroups::OnFrequentLoaded() {
    m_frequentLoaded = true;
    Start();
}

// The list comes from the frequent contacts and the names from the groups, so both must be loaded.
// They may come in either order: the first one returns here, the second one builds.
void MainGroups::Start() {
    if (!m_groupsLoaded || !m_frequentLoaded) return;
    m_ready = true;
    Restart();
}

void MainGroups::OnGroupChanged(const GroupInfo*) { Restart(); }
void MainGroups::OnGroupRemoved(const CString*) { Restart(); }

void MainGroups::OnGroupAdded(const GroupInfo* group) {
    if (group) OpenContactChat(group->Id);
}

// Passes the new picture's address on to the avatar module and leaves the rows alone; they are
// redrawn by OnAvatarChanged.
void MainGroups::OnGroupIcon(const GroupInfo* group, const CString* url) {
    auto* avatars = GetModule<IAvatarCtrl>();
    if (group && url && avatars) avatars->SetAvatar(group->Id, *url);
}

void MainGroups::OnFrequentChanged(const std::vector<CString>& contacts, const std::vector<CString>& rooms) {
    if (!contacts.empty() || !rooms.empty()) Restart();
}

void MainGroups::OnAvatarChanged(const CString& id) {
    // Avatar changes come for people too, so the session type picks out groups. IsKnown then drops
    // groups that neither list contains.
    if (!m_ready || CommonCall::GetSessionType(id) != 1 || !IsKnown(id)) return;
    auto it = m_items.find(id);
    // A cached row gets the new picture in place. One that is not cached is made by Item below and
    // reads the picture there.
    if (it != m_items.end()) CommonAvatar::GetGroupAvatar(id, it->second.avatar.avatar);
    m_view->UpdateGroup({Item(id, false)});
}

void MainGroups::Restart() {
    m_timer.Restart(kRebuildMs, TimerDelegate(this, &MainGroups::OnTimer));
}

void MainGroups::OnTimer(AsyContext*, TimerTick*) {
    // The order matters: BuildMyGroups empties m_known and ShowTenementGroups then adds the
    // company's groups to it. Reversed, those groups would be unknown and their avatar changes
    // ignored.
    BuildMyGroups();
    ShowTenementGroups(m_tenement);
}

void MainGroups::BuildMyGroups() {
    if (!m_ready) return;
    // Dropping the cached rows is how new names and certification get in: they are read again when
    // the page asks for its rows.
    m_items.clear();
    m_known.clear();
    CommonCall::GetFrequentContacts(m_known);
    ImMessageRecord record;
    record.ids = m_known;
    m_view->InitGroup({record});
}

// Keeps the company so that the timer can show its groups again. An empty id changes nothing,
// which is also what the timer meets before a company was picked.
void MainGroups::ShowTenementGroups(const CString& tenementId) {
    if (tenementId.IsEmpty()) return;
    m_tenement = tenementId;
    ImMessageRecord record;
    CommonCall::GetTenementGroups(tenementId, record.ids);
    // Keeps each id once: frequent groups a and b with company groups b and c leave a, b, c in
    // m_known, while the company's page gets b and c.
    for (const CString& id : record.ids)
        if (!IsKnown(id)) m_known.push_back(id);
    m_view->InitTenementGroup({record});
}

bool MainGroups::IsKnown(const CString& id) const { return std::find(m_known.begin(), m_known.end(), id) != m_known.end(); }

GroupListItem& MainGroups::Item(const CString& id, bool refresh) {
    auto it = m_items.find(id);
    // With refresh set, a cached row is read anew in place, so references to it stay valid.
    if (it != m_items.end() && !refresh) return it->second;
    GroupListItem& item = m_items[id];
    item.id = id;
    item.name = CommonCall::GetGroupName(id);
    auto* groups = GetModule<IGroupCtrl>();
    const GroupInfo* group = groups ? groups->FindGroup(id) : nullptr;
    // A group the module does not know, or a missing module, counts as not certified.
    item.certified = group && group->IsCertified ? 1 : 0;
    CommonAvatar::GetGroupAvatar(id, item.avatar.avatar);
    return item;
}

std::vector<GroupListItem> MainGroups::Items(const std::vector<CString>& ids) {
    // Rows are sent in id order, not in the order the page asked for them; the sort works on a
    // copy because the caller's list is constant.
    std::vector<CString> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    std::vector<GroupListItem> items;
    for (const CString& id : sorted) items.push_back(Item(id, false));
    return items;
}

// ---- MainFriends

MainFriends::MainFriends(IMainView* view) : m_view(view) { Connect(true); }

MainFriends::~MainFriends() { Connect(false); }

void MainFriends::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainFriends::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainFriends::OnLogout);
    if (auto* friends = GetModule<ICtrl_BFriend>()) {
        friends->RecordsChanged.Link(on, this, &MainFriends::OnRecordsChanged);
        friends->FriendsLoaded.Link(on, this, &MainFriends::OnFriendsLoaded);
        friends->RecordsRead.Link(on, this, &MainFriends::OnRecordsRead);
    }
    if (auto* org = GetModule<IOrgCtrl>()) org->VCardChanged.Link(on, this, &MainFriends::OnVCardChanged);
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainFriends::OnAvatarChanged);
}

void MainFriends::OnViewEvent(int code, void* argument) {
    IConversationWindows* windows = MainPresenter::GetConversationWindows();
    switch (code) {
    case MainViewEvent::MenuCommand: {
        const auto& command = *static_cast<const MainViewEvent::MenuCommandArgs*>(argument);
        // The same event carries the organisation menu's commands, so anything but this one is
        // left to the others. The row is not removed here; the list is rebuilt when
        // OnRecordsChanged reports the deletion.
        if (command.command != kCmdDeleteFriend) break;
        if (auto* friends = GetModule<ICtrl_BFriend>()) friends->DelFriends({command.itemId});
        break;
    }
    case MainViewEvent::FriendListShown: {
        std::vector<FriendListItem> items;
        for (const CString& id : ContactIds(argument)) items.push_back(Item(id));
        if (!items.empty()) m_view->UpdateFriend(items);
        break;
    }
    case MainViewEvent::FriendRightClicked:
        // The new-friends entry shares the list with real contacts but is no person, so it has no
        // user menu and opens the requests window instead of a chat.
        if (ContactText(argument) != kNewFriend)
            ShowContactMenu(m_view, ContactText(argument), SessionKey::kContactList, CommonCall::BuildUserMenu);
        break;
    case MainViewEvent::FriendOpened:
        if (ContactText(argument) == kNewFriend) {
            if (auto* friends = GetModule<ICtrl_BFriend>()) friends->MarkAllRead();
            if (windows) windows->ShowFriendRequests();
        } else {
            OpenContactChat(ContactText(argument));
        }
        break;
    case MainViewEvent::AddFriendClicked:
        if (windows) windows->ShowAddFriends();
        break;
    default: break;
    }
}

void MainFriends::OnLogout(int) { m_ready = false; }

void MainFriends::OnFriendsLoaded() {
    m_ready = true;
    Build();
}

void MainFriends::OnRecordsChanged(int, const std::vector<BFrdRecord>* records) {
    // Accepted requests and deletions, under way or done, alter who is in the list and need a
    // rebuild. Other states, and null records, touch just the red point.
    if (records && std::any_of(records->begin(), records->end(), [](const BFrdRecord& r) {
            return r.State == BFrdRecord::kDoAcceptApply || r.State == BFrdRecord::kAcceptApply ||
                   r.State == BFrdRecord::kDoDelFriends || r.State == BFrdRecord::kDelFriend;
        }))
        Build();
    // Needed even after Build, which returns without updating the red point until the friends have
    // loaded.
    UpdateRedPoint();
}

void MainFriends::OnRecordsRead(const std::vector<CString>*) { UpdateRedPoint(); }

void MainFriends::UpdateRedPoint() {
    auto* friends = GetModule<ICtrl_BFriend>();
    m_view->UpdateFriendUnread(friends && friends->HasPendingApply());
}

void MainFriends::Build() {
    if (!m_ready) return;
    m_items.clear();
    m_friends.clear();
    if (auto* friends = GetModule<ICtrl_BFriend>()) friends->GetFriends(m_friends);
    // Stable, so friends who compare equal by pinyin keep the order the module gave them.
    std::stable_sort(m_friends.begin(), m_friends.end(), CommonCall::ComparePinyin);
    m_built = true;
    ImMessageRecord record;
    // The fixed entry goes in front after the sort and stays out of m_friends, so it keeps the
    // first place and Update passes it by.
    record.ids.push_back(kNewFriend);
    record.ids.insert(record.ids.end(), m_friends.begin(), m_friends.end());
    m_view->InitFriend({record});
    UpdateRedPoint();
}

// Builds a row without touching the cache. The new-friends entry gets a title and a fixed picture;
// organisation, pinyin and presence keep their defaults.
FriendListItem MainFriends::Make(const CString& id) const {
    FriendListItem item;
    item.id = id;
    if (id == kNewFriend) {
        item.name = CommonCall::GetNewFriendsTitle();
        CommonAvatar::GetFixedEntryAvatar(FixedEntry::NewFriends, item.avatar.avatar);
        return item;
    }
    item.name = CommonCall::GetUserName(id);
    item.organisation = CommonCall::GetUserOrg(id, CString());
    item.shortPinyin = CommonCall::GetUserShortPinyin(id);
    CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
    item.presence = CommonCall::GetListPresence(id);
    return item;
}

FriendListItem& MainFriends::Item(const CString& id) {
    auto it = m_items.find(id);
    if (it != m_items.end()) return it->second;
    return m_items[id] = Make(id);
}

// Unlike the organisation's rows these are sent at once, all in one call. Nothing happens before
// the first Build, and ids that are not friends are skipped.
void MainFriends::Update(const std::vector<CString>& ids, int flags) {
    if (!m_built) return;
    std::vector<FriendListItem> items;
    for (const CString& id : ids) {
        if (std::find(m_friends.begin(), m_friends.end(), id) == m_friends.end()) continue;
        auto it = m_items.find(id);
        if (it == m_items.end()) {
            // A row made now has read all its fields, so the flags are not applied to it.
            items.push_back(Item(id));
            continue;
        }
        FriendListItem& item = it->second;
        if (flags & kItemNames) {
            item.name = CommonCall::GetUserName(id);
            item.organisation = CommonCall::GetUserOrg(id, CString());
            item.shortPinyin = CommonCall::GetUserShortPinyin(id);
        }
        if (flags & kItemAvatar) CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
        if (flags & kItemPresence) item.presence = CommonCall::GetListPresence(id);
        items.push_back(item);
    }
    if (!items.empty()) m_view->UpdateFriend(items);
}

void MainFriends::OnVCardChanged(const VCard* old, const VCard* card) {
    if (card) Update({card->Id}, ContactCardFlags(old, card));
}

void MainFriends::OnAvatarChanged(const CString& id) { Update({id}, kItemAvatar); }

// ---- MainLocalContacts

MainLocalContacts::MainLocalContacts(IMainView* view) : m_view(view) {
    Connect(true);
    LivePresenterSet::Add(this);
}

MainLocalContacts::~MainLocalContacts() {
    LivePresenterSet::Remove(this);
    Connect(false);
}

void MainLocalContacts::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainLocalContacts::OnViewEvent);
    if (auto* contacts = GetModule<ILocalContactsCtrl>()) {
        contacts->ContactsLoadedSignal.Link(on, this, &MainLocalContacts::Build);
        contacts->SyncStartedSignal.Link(on, this, &MainLocalContacts::OnSyncStarted);
        contacts->SyncEndedSignal.Link(on, this, &MainLocalContacts::OnSyncEnded);
    }
}

void MainLocalContacts::OnViewEvent(int code, void* argument) {
    switch (code) {
    case MainViewEvent::LocalContactRightClicked:
        ShowContactMenu(m_view, ContactText(argument), SessionKey::kOther, CommonCall::BuildLocalContactMenu);
        break;
    case MainViewEvent::LocalContactOpened:
        InfoPresenter::ShowInfo(ContactText(argument), 0);
        break;
    case MainViewEvent::SyncLocalClicked: Sync(); break;
    default: break;
    }
}

// Makes all rows in one go, since this page does not ask for them by id. Without the module the
// page is given an empty list. The picture is looked up by phone number, not by contact id.
void MainLocalContacts::Build() {
    std::vector<LocalContact> contacts;
    if (auto* ctrl = GetModule<ILocalContactsCtrl>()) ctrl->GetContacts(contacts);
    std::vector<LocalContactListItem> items;
    for (const LocalContact& contact : contacts) {
        LocalContactListItem item;
        item.id = contact.Id;
        AvatarFields avatar;
        CommonAvatar::GetCallAvatar(contact.Number, avatar);
        item.avatarPath = avatar.path;
        item.name = contact.Name;
        item.desc = contact.Number;
        items.push_back(std::move(item));
    }
    m_view->InitLocal(items);
}

void MainLocalContacts::OnSyncStarted() { m_view->InitLocalLoading(true); }

void MainLocalContacts::OnSyncEnded() {
    // The loading state ends before the list is filled again, whether or not the synchronisation
    // brought anything new.
    m_view->InitLocalLoading(false);
    Build();
}

void MainLocalContacts::Sync() {
    auto* status = GetModule<IStatusCtrl>();
    const UserPresence* presence = status ? status->GetStatus(CommonCall::GetCurrentUserId(), false) : nullptr;
    // The contacts are fetched only while the user is online on a mobile device. An unknown
    // presence is treated like being offline there and shows the same hint.
    if (!presence || !presence->IsOnlineOnMobile()) {
        m_view->ShowToastTips(UIApplication::TranslateOrKey(u"qrn_contact_confirmOnlineApp", u"QrnCtx"));
        return;
    }
    if (auto* contacts = GetModule<ILocalContactsCtrl>())
        contacts->RefreshContacts(PresenterCompletion(this, &MainLocalContacts::OnSyncReply),
                                  LivePresenterSet::Stamp(new AsyContext, this));
}

void MainLocalContacts::OnSyncReply(AsyContext*, void* result) {
    const auto* reply = static_cast<const LocalContactsSyncResult*>(result);
    // A missing reply becomes 3, which matches neither 0 nor 1; with no error text to read it ends
    // at the general failure message. A time-out shows its own text even if the reply carries an
    // error text.
    const int code = reply ? reply->status : 3;
    CString text;
    if (code == 0) text = UIApplication::TranslateOrKey(u"localContactApplySuccess", u"MainWindowCtx");
    else if (code == 1) text = UIApplication::TranslateOrKey(u"operateTimeOut", u"MainWindowCtx");
    else if (reply && !reply->ErrorText.IsEmpty()) text = reply->ErrorText;
    else text = UIApplication::TranslateOrKey(u"operateFail", u"MainWindowCtx");
    m_view->ShowToastTips(text);
}

// ---- MainPublicAccounts

MainPublicAccounts::MainPublicAccounts(IMainView* view) : m_view(view) { Connect(true); }

MainPublicAccounts::~MainPublicAccounts() {
    Connect(false);
}

bool MainPublicAccounts::IsSystemAccount(const CString& jid) {
    // Find gives the position or a negative number, so a match anywhere in the id counts, not just
    // at its start.
    return jid.Find(u"systemnotify@dururodi") >= 0 || jid.Find(u"App@dururodi") >= 0;
}

void MainPublicAccounts::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainPublicAccounts::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainPublicAccounts::OnLogout);
    if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
        accounts->AccountsUpdated.Link(on, this, &MainPublicAccounts::OnAccountsLoaded);
        accounts->AccountCreated.Link(on, this, &MainPublicAccounts::OnAccountChanged);
        accounts->AccountUpdated.Link(on, this, &MainPublicAccounts::OnAccountChanged);
        accounts->AccountDeleted.Link(on, this, &MainPublicAccounts::OnAccountChanged);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainPublicAccounts::OnAvatarChanged);
    if (auto* lang = GetModule<ILangCtrl>()) {
        lang->TextsLoadedSignal.Link(on, this, &MainPublicAccounts::OnTexts);
        lang->TextsUpdatedSignal.Link(on, this, &MainPublicAccounts::OnTexts);
    }
}

void MainPublicAccounts::OnViewEvent(int code, void* argument) {
    if (code == MainViewEvent::PublicAccountRightClicked)
        ShowContactMenu(m_view, ContactText(argument), SessionKey::kOther, CommonCall::BuildPublicAccountMenu);
    else if (code == MainViewEvent::PublicAccountOpened)
        OpenContactChat(ContactText(argument));
}

void MainPublicAccounts::OnLogout(int) { m_ready = false; }

void MainPublicAccounts::OnAccountsLoaded() {
    m_ready = true;
    ScanCompanies();
}

void MainPublicAccounts::OnAccountChanged(const PublicAccountInfo& account) {
    // The company page changes only if the account belongs to the company shown. The subscription
    // list spans all companies, so it is restarted in either case.
    if (account.tenementId == m_tenement) BuildCompanyPage();
    RestartSubscriptions();
}

void MainPublicAccounts::OnAvatarChanged(const CString&) {
    // Rows hold the path of the picture, not the picture, so both lists are made again to pick up
    // a new path.
    BuildCompanyPage();
    RestartSubscriptions();
}

void MainPublicAccounts::OnTexts() {
    // The rows contain names already looked up, so new language texts show only after a rebuild.
    // Before the accounts have loaded there is nothing to redo.
    if (m_ready) ScanCompanies();
}

void MainPublicAccounts::SelectTenement(const CString& tenementId) {
    if (tenementId == m_tenement) return;
    m_tenement = tenementId;
    // Before the accounts have loaded this returns at once, but the chosen company is kept for the
    // later build.
    BuildCompanyPage();
}

void MainPublicAccounts::BuildCompanyPage() {
    if (!m_ready) return;
    std::vector<PublicAccountInfo> accounts;
    if (auto* ctrl = GetModule<ICtrl_PublicAccount>()) ctrl->GetSubscribedAccounts(accounts);
    std::vector<PublicAccountListItem> items;
    for (const PublicAccountInfo& account : accounts) {
        // The module returns the subscribed accounts of all companies; those of the others are
        // left out here. If none remain, the empty list still goes to the view and clears the
        // page.
        if (account.tenementId != m_tenement) continue;
        AvatarFields avatar;
        CommonAvatar::GetPublicAccountAvatar(account.jid, avatar);
        items.push_back({account.jid, avatar.path, CommonCall::GetPublicAccountDisplayName(account)});
    }
    m_view->InitPublicAccount(items);
}

// Builds the page of each company that has a subscribed account, in tree order, and leaves
// m_tenement at the last of them. With none in A, two in B and one in C, B is built, then C, and C
// stays. If no company has one, m_tenement and the page are untouched.
void MainPublicAccounts::ScanCompanies() {
    auto* org = GetModule<IOrgCtrl>();
    const OrgTree* tree = org ? org->GetTenements() : nullptr;
    std::vector<PublicAccountInfo> accounts;
    if (auto* ctrl = GetModule<ICtrl_PublicAccount>()) ctrl->GetSubscribedAccounts(accounts);
    if (tree)
        for (const auto& tenement : *tree) {
            const bool owns = std::any_of(accounts.begin(), accounts.end(),
                                          [&](const PublicAccountInfo& a) { return a.tenementId == tenement->Id; });
            if (!owns) continue;
            m_tenement = tenement->Id;
            BuildCompanyPage();
        }
    RestartSubscriptions();
}

void MainPublicAccounts::RestartSubscriptions() {
    // Restarted by each change, so several accounts or avatars changing close together lead to one
    // rebuild of the list.
    m_timer.Restart(kSubscribeMs, TimerDelegate(this, &MainPublicAccounts::OnTimer));
}

// Lists the visible accounts without regard to company, unlike the company page, which takes the
// subscribed ones of a single company. System accounts are left out here.
void MainPublicAccounts::OnTimer(AsyContext*, TimerTick*) {
    std::vector<PublicAccountInfo> accounts;
    if (auto* ctrl = GetModule<ICtrl_PublicAccount>()) ctrl->GetVisibleAccounts(accounts);
    std::vector<PublicAccountListItem> items;
    for (const PublicAccountInfo& account : accounts) {
        if (IsSystemAccount(account.jid)) continue;
        AvatarFields avatar;
        CommonAvatar::GetPublicAccountAvatar(account.jid, avatar);
        items.push_back({account.jid, avatar.path, CommonCall::GetPublicAccountName(account.jid)});
    }
    m_view->InitSubscribe(items);
}
