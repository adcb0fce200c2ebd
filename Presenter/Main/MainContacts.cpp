/*
 * Keeps the contacts panel in step with the directory, the public accounts, the friend records,
 * the avatars and the texts, and turns clicks on it into pages or chats. Most signals end in
 * Restart, whose timer leads through OnTimer to Rebuild, and that sends a panel made by BuildPanel
 * to the view. Rebuild sends nothing until OnLoaded has set m_ready, which OnLogout clears again.
 * Clicks arrive in OnViewEvent and are told apart by the ids and types that BuildPanel wrote into
 * the entries, so the two sides have to change together.
 */
#include "Presenter/Main/MainContacts.h"

#include <algorithm>
#include <vector>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Lang/ILangCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainContactLists.h"
#include "Presenter/Main/MainPresenter.h"
#include "UI/UIApplication.h"
#include "base/Format.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

// The pages of the contacts tab (IMainView::ShowContactType).
enum ContactPage : int { kPageOrg = 1, kPageFriend = 2, kPageGroup = 3, kPagePublicAccount = 4, kPageTenementGroup = 5, kPageSubscribe = 6, kPageLocal = 7 };

// The default panel's names are translation keys; a name the server gave has none and stays as it is.
CString PanelItemName(const ContactPanelItem& item, int language) {
    // The index picks the field: 1 gives NameTw, 2 gives NameEn, and any other value falls back to
    // Name.
    const CString& name = language == 1 ? item.NameTw : language == 2 ? item.NameEn : item.Name;
    return UIApplication::TranslateOrKey(name, u"MainWindowCtx");
}

// Lower order comes first. The sort is stable, so entries with equal order stay as they were
// added.
void SortPanelItems(std::vector<CompanyItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const CompanyItem& a, const CompanyItem& b) { return a.order < b.order; });
}

// Copies what the configuration says about an entry. The picture, and the unread mark of a friends
// entry, are left to BuildPanel.
CompanyItem PanelEntry(const ContactPanelItem& item, int language) {
    CompanyItem entry;
    entry.id = item.Id;
    entry.type = item.Type;
    entry.relatedId = item.RelativeId;
    entry.name = PanelItemName(item, language);
    entry.order = item.Order;
    return entry;
}

// The customer-service account an entry names, in the signed-in user's domain.
CString PanelServiceAccount(const CString& relativeId) {
    // The word "customservice" stands for the shared customer-service account. Any other value
    // becomes the part before the @ of an address whose domain comes from the session's bareJid.
    if (relativeId == u"customservice") return CommonCall::GetCustomerServiceJid();
    return CString(FormatW(u"%s@dururodi.%s", relativeId, VizHelper::JidDomain(CurrentUserOrEmpty().bareJid)));
}

// Does nothing while there is no conversation window service.
void OpenPanelChat(const CString& id) {
    if (IConversationWindows* windows = MainPresenter::GetConversationWindows()) windows->OpenChatSession(id, CString());
}

}  // namespace

MainContacts::MainContacts(IMainView* view) : m_view(view) {
    // The handlers are linked before the five parts exist.
    Connect(true);
    m_org = std::make_unique<MainOrg>(view);
    m_groups = std::make_unique<MainGroups>(view);
    m_friends = std::make_unique<MainFriends>(view);
    m_publicAccounts = std::make_unique<MainPublicAccounts>(view);
    m_localContacts = std::make_unique<MainLocalContacts>(view);
    // The register/link request in OnViewEvent is stamped for this object, and OnLogout renews
    // that stamp; the destructor takes the registration back first.
    LivePresenterSet::Add(this);
}

MainContacts::~MainContacts() {
    LivePresenterSet::Remove(this);
    m_org.reset();
    m_groups.reset();
    m_friends.reset();
    m_publicAccounts.reset();
    m_localContacts.reset();
    Connect(false);
}

// Links and unlinks with one list, so a signal added here is also released by the destructor. A
// module that is not registered is skipped.
void MainContacts::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainContacts::OnViewEvent);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainContacts::OnLogout);
    if (auto* org = GetModule<IOrgCtrl>()) {
        org->OrgLoaded.Link(on, this, &MainContacts::OnLoaded);
        org->OrgChanged.Link(on, this, &MainContacts::OnOrgChanged);
        org->UiConfigChanged.Link(on, this, &MainContacts::Restart);
    }
    if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
        accounts->AccountCreated.Link(on, this, &MainContacts::OnAccountChanged);
        accounts->AccountUpdated.Link(on, this, &MainContacts::OnAccountChanged);
        accounts->AccountDeleted.Link(on, this, &MainContacts::OnAccountChanged);
        // Handled by OnLoaded and not by Restart: an update of the account list also marks the
        // panel ready, just as a loaded directory does.
        accounts->AccountsUpdated.Link(on, this, &MainContacts::OnLoaded);
        accounts->CustomerServiceShownChanged.Link(on, this, &MainContacts::Restart);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainContacts::OnAvatarChanged);
    if (auto* friends = GetModule<ICtrl_BFriend>()) {
        friends->EnabledChanged.Link(on, this, &MainContacts::Restart);
        friends->RecordsRead.Link(on, this, &MainContacts::OnFriendsRead);
        friends->RecordsChanged.Link(on, this, &MainContacts::OnFriendRecords);
    }
    if (auto* lang = GetModule<ILangCtrl>()) {
        lang->TextsLoadedSignal.Link(on, this, &MainContacts::Restart);
        lang->TextsUpdatedSignal.Link(on, this, &MainContacts::Restart);
    }
}

void MainContacts::OnLogout(int) {
    // A rebuild timer that is already running may still fire after this; Rebuild then returns at
    // once.
    m_ready = false;
    // what the user asked for (links, a contacts sync) answers into nobody's window after his session
    for (const void* part : {static_cast<const void*>(this), static_cast<const void*>(m_org.get()),
                             static_cast<const void*>(m_localContacts.get())})
        LivePresenterSet::Renew(part);
}

void MainContacts::OnLoaded() {
    m_ready = true;
    Restart();
}

void MainContacts::OnOrgChanged(const OrgChangedArgs* changes) {
    // A null argument gives no details, so it counts as a change. A change set with three empty
    // lists is ignored.
    if (changes && changes->Added.empty() && changes->Updated.empty() && changes->DeletedIds.empty()) return;
    Restart();
}

void MainContacts::OnAccountChanged(const PublicAccountInfo& account) {
    // Creating, updating or deleting another public account does not rebuild the panel from here.
    if (CommonCall::ContainsCustomerServiceJid(account.jid)) Restart();
}

void MainContacts::OnAvatarChanged(const CString& id) {
    // m_shownTenements was filled by the last rebuild with the companies whose organisation entry
    // is visible. Avatars of people and of other companies therefore cost no rebuild.
    if (m_shownTenements.count(id)) Restart();
}

// The records themselves are not looked at: BuildPanel asks HasPendingApply anew.
void MainContacts::OnFriendRecords(int, const std::vector<BFrdRecord>*) { Restart(); }
void MainContacts::OnFriendsRead(const std::vector<CString>*) { Restart(); }

void MainContacts::Restart() {
    // A new call starts the wait again. Changes at 0, 200 and 400 ms give one rebuild at about 900
    // ms.
    m_rebuildTimer.Restart(kRebuildMs, TimerDelegate(this, &MainContacts::OnTimer));
}

void MainContacts::OnTimer(AsyContext*, TimerTick*) {
    Rebuild();
}

void MainContacts::Rebuild() {
    if (!m_ready) return;
    auto* org = GetModule<IOrgCtrl>();
    if (!org) return;
    OrgUiConfig config;
    org->GetUiConfig(config);
    // An empty version is taken as no configuration yet, and the panel on the page stays as it is.
    if (config.Version.IsEmpty()) return;
    // The set is refilled together with the panel, so OnAvatarChanged tests against what was sent.
    m_view->InitContactList(BuildPanel(config, &m_shownTenements));
}

// Works without an instance: shownTenements may be null when the caller does not need the set.
// Without the directory module the result is empty and the set is left untouched.
ContactListData MainContacts::BuildPanel(const OrgUiConfig& config, std::set<CString>* shownTenements) {
    ContactListData data;
    auto* org = GetModule<IOrgCtrl>();
    if (!org) return data;
    if (shownTenements) shownTenements->clear();
    std::vector<CString> tenements;
    if (const OrgTree* tree = org->GetTenements())
        for (const auto& tenement : *tree) tenements.push_back(tenement->Id);
    // Has to run before the loop, which marks the first company it adds as the main one.
    CommonCall::MoveMainTenementIdFirst(tenements);
    const int language = GetLanguageIndex();

    for (const CString& tenementId : tenements) {
        ContactCompany company;
        // The list is empty only for the first company, so it gets 1 and those after it get 0.
        company.main = data.companies.empty() ? 1 : 0;
        company.tenementId = tenementId;
        company.name = CommonCall::GetTenementShortName(tenementId);
        CommonAvatar::GetCompanyAvatar(tenementId, company.avatar.avatar);
        const struct {
            // A reference and not a copy: the test for the organisation entry below compares
            // addresses with config.OrgItem.
            const ContactPanelItem& item;
            const char16_t* word;
        } kinds[] = {{config.OrgItem, u"org"}, {config.RoomItem, u"room"}, {config.PublicAccountItem, u"publicAccount"}};
        for (const auto& kind : kinds) {
            if (!kind.item.Visible) continue;
            CompanyItem entry;
            // For tenement T1 this gives "T1_org", "T1_room" or "T1_publicAccount".
            // OnCompanyItemClicked splits the id at the first underscore and looks for the same
            // words.
            entry.id = FormatW(u"%s_%s", tenementId, kind.word);
            entry.name = PanelItemName(kind.item, language);
            entry.order = kind.item.Order;
            company.entries.push_back(std::move(entry));
            if (shownTenements && &kind.item == &config.OrgItem) shownTenements->insert(tenementId);
        }
        // With orders org 3, room 1 and publicAccount 2, the company shows room, publicAccount,
        // org.
        SortPanelItems(company.entries);
        // A company whose three entries are all hidden is still added, with its name and avatar.
        data.companies.push_back(std::move(company));
    }

    auto* accounts = GetModule<ICtrl_PublicAccount>();
    for (const ContactPanelItem& item : config.CustomServiceItems) {
        if (!item.Visible || item.RelativeId.IsEmpty()) continue;
        const CString account = PanelServiceAccount(item.RelativeId);
        PublicAccountInfo info;
        // An entry is left out while its account cannot be found; a later rebuild tries again.
        if (!accounts || !accounts->GetAccount(account, info)) continue;
        CompanyItem entry = PanelEntry(item, language);
        // Replaces the configured short id with the full account, because OnPersonalItemClicked
        // opens the chat with this value.
        entry.relatedId = account;
        // A name from the configuration wins; the account's own name fills the gap.
        if (entry.name.IsEmpty()) entry.name = CommonCall::GetPublicAccountName(account);
        // An entry with an icon of its own is looked up by its item id, otherwise the account's
        // avatar is used.
        if (!item.Icon.IsEmpty()) CommonAvatar::GetFixedEntryAvatarFor(item.Id, FixedEntry::TabExtensions, entry.avatar.avatar);
        else CommonAvatar::GetPublicAccountAvatar(account, entry.avatar.avatar);
        data.personal.push_back(std::move(entry));
    }
    auto* friends = GetModule<ICtrl_BFriend>();
    const struct {
        const std::vector<ContactPanelItem>& items;
        FixedEntry fixed;
        bool friends;
    } lists[] = {{config.FriendItems, FixedEntry::Friends, true},
                 {config.TopItems, FixedEntry::Groups, false},
                 {config.SubscriptionItems, FixedEntry::Subscriptions, false},
                 {config.LocalContactItems, FixedEntry::Phone, false}};
    for (const auto& list : lists)
        for (const ContactPanelItem& item : list.items) {
            if (!item.Visible) continue;
            CompanyItem entry = PanelEntry(item, language);
            // A mark and not a count: 1 while a friend request is pending, 0 otherwise or without
            // the friend module.
            if (list.friends) entry.unread = friends && friends->HasPendingApply() ? 1 : 0;
            if (!item.Icon.IsEmpty()) CommonAvatar::GetFixedEntryAvatarFor(item.Id, list.fixed, entry.avatar.avatar);
            else CommonAvatar::GetFixedEntryAvatar(list.fixed, entry.avatar.avatar);
            data.personal.push_back(std::move(entry));
        }
    // The personal entries are sorted as one list, so the groups above can mix. On equal order,
    // customer service comes before friends, then top, subscription and local contact items.
    SortPanelItems(data.personal);
    return data;
}

void MainContacts::OnViewEvent(int code, void* argument) {
    // The cast waits until a case calls it, so the argument is read as a string only for the
    // events that carry one.
    const auto text = [argument]() -> const CString& { return *static_cast<const CString*>(argument); };
    switch (code) {
    case MainViewEvent::ContactRightClicked: OnRightClicked(text()); break;
    case MainViewEvent::ContactClicked: OnContactClicked(text()); break;
    case MainViewEvent::CreateOrgClicked:
        if (auto* links = GetModule<ICtrl_ExternalService>())
            links->GetRegisterTenementLink(PresenterCompletion(this, &MainContacts::OnLink),
                                           LivePresenterSet::Stamp(new AsyContext, this));
        break;
    case MainViewEvent::AddSubscribeClicked:
        if (IConversationWindows* windows = MainPresenter::GetConversationWindows()) windows->ShowSubscriptionSearch();
        break;
    case MainViewEvent::CompanyItemClicked: OnCompanyItemClicked(text()); break;
    case MainViewEvent::PersonalItemClicked: {
        // The pair holds the entry's type and its relatedId.
        const auto& pair = *static_cast<const MainViewEvent::TextPair*>(argument);
        OnPersonalItemClicked(pair.first, pair.second);
        break;
    }
    default: break;
    }
}

void MainContacts::OnLink(AsyContext*, void* result) {
    const auto* link = static_cast<const ExternalLinkResult*>(result);
    // A null result is dropped; the status goes along with the address, so OpenServerLink sees
    // both.
    if (link) OpenServerLink(link->Status, link->Url);
}

void MainContacts::ShowOrg(const CString& tenementId) {
    m_selectedTenement = tenementId;
    // The part gets its tenement before the page is shown.
    m_org->SelectTenement(tenementId);
    m_view->ShowContactType(kPageOrg);
}

void MainContacts::OnContactClicked(const CString& id) {
    // Whole ids are compared first, then the two markers inside an id. What matches none of them
    // is taken as a tenement id, so a new kind of id needs its branch before the last else.
    if (id == u"item_friend") m_view->ShowContactType(kPageFriend);
    else if (id == u"item_group") m_view->ShowContactType(kPageGroup);
    else if (id == u"item_subscribe") m_view->ShowContactType(kPageSubscribe);
    else if (id == CommonCall::GetCustomerServiceJid()) OpenPanelChat(id);
    else if (id.Find(u"_PublicAccount") >= 0) {
        m_publicAccounts->SelectTenement(CommonCall::GetIdPrefix(id));
        m_view->ShowContactType(kPagePublicAccount);
    } else if (id.Find(u"_TenementGroup") >= 0) {
        m_groups->ShowTenementGroups(CommonCall::GetIdPrefix(id));
        m_view->ShowContactType(kPageTenementGroup);
    } else {
        ShowOrg(id);
    }
}

void MainContacts::OnCompanyItemClicked(const CString& id) {
    const int underscore = id.Find(u'_');
    // "T1_room" gives "T1" and shows that tenement's groups. Without an underscore the tenement id
    // is empty.
    const CString tenementId = underscore < 0 ? CString() : id.Left(underscore);
    if (id.Find(u"org") >= 0) {
        ShowOrg(tenementId);
    } else if (id.Find(u"room") >= 0) {
        m_groups->ShowTenementGroups(tenementId);
        m_view->ShowContactType(kPageTenementGroup);
    } else if (id.Find(u"publicAccount") >= 0) {
        m_publicAccounts->SelectTenement(tenementId);
        m_view->ShowContactType(kPagePublicAccount);
    }
}

void MainContacts::OnPersonalItemClicked(const CString& type, const CString& relatedId) {
    // These words are compared with the type from the server's configuration, which PanelEntry
    // passes on unchanged; an unknown type does nothing.
    if (type == u"friend") m_view->ShowContactType(kPageFriend);
    else if (type == u"top") m_view->ShowContactType(kPageGroup);
    else if (type == u"subscription") m_view->ShowContactType(kPageSubscribe);
    else if (type == u"localContact") m_view->ShowContactType(kPageLocal);
    else if (type == u"customservice" && !relatedId.IsEmpty()) OpenPanelChat(relatedId);
}

void MainContacts::OnRightClicked(const CString& id) {
    const CString service = CommonCall::GetCustomerServiceJid();
    // No other contact has a menu here.
    if (id != service) return;
    std::vector<int> commands;
    if (CommonCall::IsSupportAssociate(id, CommonCall::GetCurrentUserId()))
        commands.push_back(kCmdCustomerService);
    // No command means no menu, so the view is not asked to show an empty one.
    if (commands.empty()) return;
    POINT cursor{};
    // The position is in screen coordinates.
    GetCursorPos(&cursor);
    m_view->ShowItemMenu(cursor.x, cursor.y, id, commands);
}
