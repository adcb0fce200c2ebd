// The contacts tab over a recording main window, the in-memory directory, friends, groups, public
// accounts and phone contacts, the manual clock for the folding timers, and a recorder of the links the
// system browser gets.
#include "Presenter/Main/MainContacts.h"

#include <memory>
#include <utility>

#include "Module/Service/Ctrl_/ICtrl_CmnConversation.h"
#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/Timer.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainContactLists.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace maincontactstest {

// Loaded() makes kx-t2 the main company; Directory() in the organisation tests adds kx-t1 first
// and marks none as main, so there kx-t1 is the one shown.
constexpr const char16_t* kT1 = u"kx-t1";
constexpr const char16_t* kT2 = u"kx-t2";
constexpr const char16_t* kT3 = u"kx-t3";
constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kCarol = u"carol@kx.test";
constexpr const char16_t* kDave = u"dave@kx.test";
constexpr const char16_t* kService = u"customerservice@dururodi.kx.test";

// The list of frequent groups. A test fills `entries` and raises the signals itself; Add and
// Remove neither change the list nor answer.
class TopRooms : public ICtrl_CmnConversation, public ModuleImpl<TopRooms> {
public:
    void GetAll(std::vector<CmnConvEntry>& out) override { out = entries; }
    bool IsCmn(const CString&) override { return false; }
    // The callee owns the context. As no reply will use it up, it is deleted here.
    void Add(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void Remove(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    std::vector<CmnConvEntry> entries;
};

// Answers every link request at once with `link` (or, while `hold`, when AnswerHeld says), recording
// what was asked.
class AnsweringLinks : public ICtrl_ExternalService, public ModuleImpl<AnsweringLinks> {
public:
    // Requests still held when the module goes are dropped without calling back; their contexts
    // are owned here and would otherwise leak.
    ~AnsweringLinks() override {
        for (auto& [done, context] : held) delete context;
    }
    void AnswerHeld() {
        // Empties `held` before the first callback runs, so a callback that asks for another link
        // appends to a fresh list and does not disturb the loop.
        for (auto& [done, context] : std::exchange(held, {})) {
            // The link is read now, not when it was requested, and copied for each answer so that
            // a callback cannot change what the next one gets.
            ExternalLinkResult result = link;
            CompleteRequest(done, context, &result);
        }
    }
    void GetLoginLink(ReplyFn done, AsyContext* context) override { Answer("login", done, context); }
    void GetPublicAccountNewsLink(const CString&, ReplyFn done, AsyContext* context) override { Answer("news", done, context); }
    // The company id goes into the record here and in the unregister request, so a test can see
    // which company was asked about. The other link requests record their kind alone.
    void GetOrgManageLink(const CString& id, ReplyFn done, AsyContext* context) override {
        Answer("manage " + U8(id), done, context);
    }
    void GetRegisterTenementLink(ReplyFn done, AsyContext* context) override { Answer("register", done, context); }
    void GetUnRegisterTenementLink(const CString& id, ReplyFn done, AsyContext* context) override {
        Answer("unregister " + U8(id), done, context);
    }
    void GetExternalAppLink(ReplyFn done, AsyContext* context) override { Answer("app", done, context); }
    void GetSystemHelpLink(ReplyFn done, AsyContext* context) override { Answer("help", done, context); }
    void GetChatRoomNotificationsLink(const CString&, ReplyFn done, AsyContext* context) override { Answer("room", done, context); }
    void GetVisitorDetailLink(const CString&, ReplyFn done, AsyContext* context) override { Answer("visitor", done, context); }
    void QueryUserBaseInfo(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void GetUsersWithAuthKey(const CString&, ReplyFn, AsyContext* context) override { delete context; }

    ExternalLinkResult link;
    std::vector<std::string> asked;
    bool hold = false;
    // Owns the contexts until AnswerHeld or the destructor disposes of them.
    std::vector<std::pair<ReplyFn, AsyContext*>> held;

private:
    static std::string U8(const CString& s) { return StringHelper::CStringToUtf8(s); }
    // Records the request in either mode. Unless `hold` is set, the callback runs before the
    // request returns, so a test can check the result right after the click.
    void Answer(const std::string& what, ReplyFn done, AsyContext* context) {
        asked.push_back(what);
        if (hold) {
            held.emplace_back(done, context);
            return;
        }
        ExternalLinkResult result = link;
        CompleteRequest(done, context, &result);
    }
};

// Writes down which conversation window was asked for. The profile hook in SetUp adds to the same
// list, so chats and profiles can be checked in one order.
class ChatStandIn : public IConversationWindows {
public:
    void OpenChatSession(const CString& id, const CString&) override { calls.push_back("open " + U(id)); }
    void ShowInfo(const CString& id, const CString&) override { calls.push_back("info " + U(id)); }
    void ShowFriendRequests() override { calls.push_back("requests"); }
    void ShowAddFriends() override { calls.push_back("add friends"); }
    void ShowSubscriptionSearch() override { calls.push_back("subscribe"); }
    std::vector<std::string> calls;
};

// An empty name is replaced by the id, so a test that needs an item without a name must clear it
// afterwards. The English name is the name with "_en" added, which shows at once which of the two
// reached the panel.
ContactPanelItem PanelItem(const CString& id, const CString& type, const CString& relative, int order, bool visible = true,
                           const CString& name = CString()) {
    ContactPanelItem item;
    item.Id = id;
    item.Type = type;
    item.RelativeId = relative;
    item.Name = name.IsEmpty() ? id : name;
    item.NameEn = item.Name + u"_en";
    item.Order = order;
    item.Visible = visible;
    return item;
}

class MainContactsTest : public CommonCallFixture {
protected:
    // The modules are registered before the base fixture sets up, and the part is built last, when
    // the hooks, the account and the panel's configuration are all in place.
    void SetUp() override {
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
        RegisterModuleOf<ICtrl_CmnConversation, TopRooms>();
        RegisterModuleOf<ICtrl_ExternalService, AnsweringLinks>();
        // The real timer module, driven by the manual tick source, so delays pass only when a test
        // calls Advance.
        RegisterModuleOf<ITimer, CTimer>();
        CommonCallFixture::SetUp();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        // The text typed to leave a company is compared with this password in the organisation
        // tests.
        GetUserFolders().password = u"s3cret";
        // Hands over a plain pointer to a fixture member, so TearDown has to clear it before the
        // fixture is gone.
        MainPresenter::SetConversationWindows(&chat);
        InfoPresenter::SetShowInfoForTesting([this](const CString& id, int kind) {
            chat.calls.push_back("profile " + U(id) + " " + std::to_string(kind));
        });
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) {
            opened.push_back(uri);
            return std::intptr_t(42);
        });
        // The version must not be empty: without one the configuration is ignored and the panel is
        // not built.
        Org().uiConfig.Version = u"1";
        Org().uiConfig.OrgItem = PanelItem(u"org", u"org", u"", 1);
        Org().uiConfig.RoomItem = PanelItem(u"room", u"room", u"", 2);
        Org().uiConfig.PublicAccountItem = PanelItem(u"publicAccount", u"publicAccount", u"", 3);
        contacts = std::make_unique<MainContacts>(&view);
    }
    void TearDown() override {
        // The part goes first, while the view, the hooks and the modules it listens to still
        // exist.
        contacts.reset();
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        InfoPresenter::SetShowInfoForTesting(nullptr);
        MainPresenter::SetConversationWindows(nullptr);
        CommonCallFixture::TearDown();
    }
    // Moving the clock only makes timers due; pumping the messages lets them run. One call with a
    // long time is therefore not the same as several short ones where one tick starts the next
    // step.
    void Advance(int ms) {
        clock.Advance(static_cast<std::uint64_t>(ms));
        win32::PumpPendingMessages();
    }
    // Adds 1 for each recorded call that starts with the prefix. Calls whose name merely begins
    // with it count too, so the prefix must tell the names apart.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& call : view.calls) n += call.rfind(prefix, 0) == 0;
        return n;
    }
    // These accessors dereference the module's instance and can be used only once SetUp has
    // registered the modules.
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ListedFriends& Friends() { return *ModuleSingleton<ListedFriends>::s_instance; }
    TopRooms& Top() { return *ModuleSingleton<TopRooms>::s_instance; }
    AnsweringLinks& Links() { return *ModuleSingleton<AnsweringLinks>::s_instance; }

    // The text is this function's own copy and the event carries its address, so it is valid only
    // while the handlers run.
    void Event(int code, CString text) { view.Event.Emit2(code, &text); }
    void Ids(int code, std::vector<CString> ids) { view.Event.Emit2(code, &ids); }
    // Three companies (kx-t2 the main one), the directory loaded, the first panel sent; calls forgotten.
    void Loaded() {
        Org().AddTenement(kT1);
        Org().AddTenement(kT2, true);
        Org().AddTenement(kT3);
        // The panel waits for this signal and then for the rebuild delay. The calls are cleared
        // afterwards, but view.contactList keeps the panel that was built.
        Org().OrgLoaded.Emit();
        Advance(MainContacts::kRebuildMs);
        view.calls.clear();
    }

    win32::ManualTickSource clock;
    win32::FakeDesktop desktop;
    RecordingMainView view;
    ChatStandIn chat;
    std::vector<std::string> opened;
    std::unique_ptr<MainContacts> contacts;
};

TEST_F(MainContactsTest, ABurstOfChangesBuildsThePanelOnce500MsAfterTheLast) {
    Org().AddTenement(kT1);
    Org().UiConfigChanged.Emit();
    // Twice the rebuild delay, so the configuration change above is shown to be held back by the
    // missing directory, not by the timer.
    Advance(1000);
    EXPECT_EQ(Count("InitContactList"), 0) << "nothing before the directory is loaded";

    Org().OrgLoaded.Emit();
    // Nine changes 100 ms apart from three sources take 900 ms, more than one delay, yet each
    // restarts it. The last is raised right at the loop's end, so the full 499 + 1 ms is still to
    // run.
    for (int i = 0; i < 9; ++i) {
        Advance(100);
        if (i % 3 == 0) Org().UiConfigChanged.Emit();
        else if (i % 3 == 1) Langs().TextsUpdatedSignal.Emit();
        else Friends().EnabledChanged.Emit();
    }
    Advance(499);
    EXPECT_EQ(Count("InitContactList"), 0);
    Advance(1);
    EXPECT_EQ(Count("InitContactList"), 1);
    Advance(5000);
    EXPECT_EQ(Count("InitContactList"), 1);

    // a configuration without a version keeps the last panel; after a logout nothing is built
    Org().uiConfig.Version.Empty();
    Org().UiConfigChanged.Emit();
    Advance(500);
    EXPECT_EQ(Count("InitContactList"), 1);
    // Restores a version first, so that the logout is the only thing left that can stop the build.
    Org().uiConfig.Version = u"2";
    Session().SignOut();
    Org().UiConfigChanged.Emit();
    Advance(500);
    EXPECT_EQ(Count("InitContactList"), 1);
}

TEST_F(MainContactsTest, CompaniesComeMainFirstWithTheirEntriesInAStableOrder) {
    // Organisation and room now share order 1 and the public accounts get 0. The expected order is
    // therefore public accounts, organisation, room, with the tie settled by the kind's usual
    // place.
    Org().uiConfig.RoomItem.Order = 1;  // the same order as the organisation entry: stays after it
    Org().uiConfig.PublicAccountItem.Order = 0;
    Loaded();
    const ContactListData& panel = view.contactList;
    ASSERT_EQ(panel.companies.size(), 3u);
    // kx-t2 was added second and still comes first because it is the main company; its flag in the
    // panel is 1, the others' 0.
    EXPECT_EQ(panel.companies[0].tenementId, kT2);
    EXPECT_EQ(panel.companies[0].main, 1);
    EXPECT_EQ(panel.companies[1].tenementId, kT1);
    EXPECT_EQ(panel.companies[1].main, 0);
    std::vector<CString> ids;
    for (const CompanyItem& e : panel.companies[1].entries) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<CString>{u"kx-t1_publicAccount", u"kx-t1_org", u"kx-t1_room"}));

    // an invisible organisation entry takes its company out of those whose picture rebuilds the panel
    Avatars().AvatarChanged.Emit(kT3);
    Advance(500);
    // The picture's id is a company's id, and while that company has a visible organisation entry
    // its change rebuilds the whole panel.
    EXPECT_EQ(Count("InitContactList"), 1);
    Org().uiConfig.OrgItem.Visible = false;
    Org().UiConfigChanged.Emit();
    Advance(500);
    // Forgets the rebuild caused by the configuration itself, so the count below belongs to the
    // picture alone.
    view.calls.clear();
    EXPECT_TRUE(view.contactList.companies[0].entries.size() == 2);
    Avatars().AvatarChanged.Emit(kT3);
    Advance(500);
    EXPECT_EQ(Count("InitContactList"), 0);
}

TEST_F(MainContactsTest, PersonalEntriesResolveTheServiceAccountAndKeepTheirOrder) {
    PublicAccountInfo service;
    service.jid = kService;
    service.name = u"客服";
    PublicAccountInfo help;
    help.jid = u"help@dururodi.kx.test";
    help.name = u"Help";
    // Gives the related ids something to resolve to: "customservice" finds the service account,
    // "help" finds the account of that name, and neither "unknown" nor an empty id finds one, so
    // cs3 and cs4 are dropped.
    PublicAccounts().accounts = {service, help};
    Friends().pendingApply = true;
    auto& config = Org().uiConfig;
    config.CustomServiceItems = {PanelItem(u"cs", u"customservice", u"customservice", 5, true, u" "),
                                 PanelItem(u"cs2", u"customservice", u"help", 5),
                                 PanelItem(u"cs3", u"customservice", u"unknown", 5),
                                 PanelItem(u"cs4", u"customservice", u"", 5)};
    // PanelItem would have put the id in place of an empty name, so the item is made with a blank
    // and cleared here. The entry then takes the account's own name, whereas cs2 keeps the name it
    // was given.
    config.CustomServiceItems[0].Name.Empty();
    config.FriendItems = {PanelItem(u"item_friend", u"friend", u"", 5)};
    // Order 1 brings the groups to the front. The remaining items share order 5 and keep the
    // sequence service, friend, phone contacts; the subscription item is invisible and left out.
    config.TopItems = {PanelItem(u"item_group", u"top", u"", 1)};
    config.SubscriptionItems = {PanelItem(u"item_subscribe", u"subscription", u"", 5, false)};
    config.LocalContactItems = {PanelItem(u"local", u"localContact", u"", 5)};
    Loaded();

    const auto& personal = view.contactList.personal;
    std::vector<std::string> got;
    // One line per entry: id, related id, name and unread mark. An empty related id shows as two
    // spaces, and the friend entry ends in 1 because of the pending request set above.
    for (const CompanyItem& e : personal) got.push_back(U(e.id) + " " + U(e.relatedId) + " " + U(e.name) + " " + std::to_string(e.unread));
    EXPECT_EQ(got, (std::vector<std::string>{"item_group  item_group 0", "cs customerservice@dururodi.kx.test 客服 0",
                                             "cs2 help@dururodi.kx.test cs2 0", "item_friend  item_friend 1",
                                             "local  local 0"}));

    // the English names in English
    StartUi("EN");
    Org().UiConfigChanged.Emit();
    Advance(500);
    EXPECT_EQ(view.contactList.companies[0].entries[0].name, u"org_en");
}

TEST_F(MainContactsTest, ClicksShowTheirPage) {
    PublicAccountInfo account;
    account.jid = u"news@dururodi.kx.test";
    // Only kx-t3 has a public account, so its page is expected with one entry and that of kx-t1
    // with none.
    account.tenementId = kT3;
    PublicAccounts().accounts = {account};
    PublicAccounts().AccountsUpdated.Emit();
    Loaded();
    // The two events name entries differently. ContactClicked takes fixed item ids, a company id
    // with _PublicAccount or _TenementGroup, the bare company id or an account; CompanyItemClicked
    // takes the ids the panel builds, company plus entry type. The service account opens a chat,
    // so the view gets nothing.
    const struct {
        int code;
        CString id;
        std::vector<std::string> calls;
    } cases[] = {
        {MainViewEvent::ContactClicked, u"item_friend", {"ShowContactType 2"}},
        {MainViewEvent::ContactClicked, u"item_group", {"ShowContactType 3"}},
        {MainViewEvent::ContactClicked, u"item_subscribe", {"ShowContactType 6"}},
        {MainViewEvent::ContactClicked, u"kx-t3_PublicAccount", {"InitPublicAccount 1", "ShowContactType 4"}},
        {MainViewEvent::ContactClicked, u"kx-t1_TenementGroup", {"InitTenementGroup ", "ShowContactType 5"}},
        {MainViewEvent::ContactClicked, u"kx-t3", {"InitMainOrg 0", "ShowContactType 1"}},
        {MainViewEvent::ContactClicked, kService, {}},
        {MainViewEvent::CompanyItemClicked, u"kx-t1_publicAccount", {"InitPublicAccount 0", "ShowContactType 4"}},
        {MainViewEvent::CompanyItemClicked, u"kx-t2_room", {"InitTenementGroup ", "ShowContactType 5"}},
        {MainViewEvent::CompanyItemClicked, u"kx-t1_org", {"InitMainOrg 0", "ShowContactType 1"}},
        {MainViewEvent::CompanyItemClicked, u"nothing", {}},
    };
    // The rows run on one part without a reset in between, so a row's expected calls may depend on
    // the pages opened before it.
    for (const auto& c : cases) {
        view.calls.clear();
        Event(c.code, c.id);
        EXPECT_EQ(view.calls, c.calls) << U(c.id);
    }
    EXPECT_EQ(chat.calls, (std::vector<std::string>{"open customerservice@dururodi.kx.test"}));

    // Personal entries are chosen by type. A customer service entry opens a chat with its related
    // account, and does nothing when that is empty.
    const struct {
        CString type, related;
        std::vector<std::string> calls;
    } personal[] = {{u"friend", u"", {"ShowContactType 2"}},     {u"top", u"", {"ShowContactType 3"}},
                    {u"subscription", u"", {"ShowContactType 6"}}, {u"localContact", u"", {"ShowContactType 7"}},
                    {u"customservice", u"", {}},                  {u"customservice", u"a@dururodi.kx.test", {}}};
    for (const auto& p : personal) {
        view.calls.clear();
        MainViewEvent::TextPair pair{p.type, p.related};
        view.Event.Emit2(MainViewEvent::PersonalItemClicked, &pair);
        EXPECT_EQ(view.calls, p.calls) << U(p.type);
    }
    EXPECT_EQ(chat.calls.back(), "open a@dururodi.kx.test");

    view.calls.clear();
    Event(MainViewEvent::ContactRightClicked, u"item_friend");
    PublicAccountInfo service;
    service.jid = kService;
    // Puts the signed-in user among the service account's associates, ahead of the right click
    // that is expected to bring up its menu.
    service.supportAssociates = {kMe};
    PublicAccounts().accounts.push_back(service);
    Event(MainViewEvent::ContactRightClicked, u"item_group");
    EXPECT_TRUE(view.calls.empty()) << "a right click elsewhere shows no menu";
    Event(MainViewEvent::ContactRightClicked, kService);
    ASSERT_EQ(view.calls.size(), 1u);
    EXPECT_NE(view.calls[0].find("customerservice@dururodi.kx.test 23"), std::string::npos) << view.calls[0];

    view.Event.Emit2(MainViewEvent::AddSubscribeClicked, nullptr);
    EXPECT_EQ(chat.calls.back(), "subscribe");
}

TEST_F(MainContactsTest, ServerLinksOpenOnlyAsWebAddressesWithTheLanguage) {
    // The language is joined with "&" when the address already has a query and with "?" when it
    // has none. Other schemes, an empty address and a failed status leave the browser alone.
    const struct {
        int status;
        CString url;
        std::string opened;
    } cases[] = {{0, u"https://kx.test/register?a=1", "https://kx.test/register?a=1&_lang=zh-CN"},
                 {0, u"http://kx.test/r", "http://kx.test/r?_lang=zh-CN"},
                 {0, u"file:///etc/passwd", ""},
                 {0, u"javascript:alert(1)", ""},
                 {0, u"", ""},
                 {-1, u"https://kx.test/failed", ""}};
    for (const auto& c : cases) {
        opened.clear();
        Links().link = ExternalLinkResult{c.status, c.url};
        view.Event.Emit2(MainViewEvent::CreateOrgClicked, nullptr);
        // An empty expectation means that nothing was opened at all, not that an empty address was
        // passed on.
        EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened}) << U(c.url);
    }
    // One request per click, including the clicks that opened nothing, so the refusals come from
    // the answer and not from a request that was skipped.
    EXPECT_EQ(Links().asked.size(), std::size(cases));

    // a link asked for before the logout and answered after it opens nothing
    opened.clear();
    // An address that would open normally, so only the logout can be what stops it.
    Links().link = ExternalLinkResult{0, u"https://kx.test/register"};
    Links().hold = true;
    view.Event.Emit2(MainViewEvent::CreateOrgClicked, nullptr);
    Session().Logout(0, 0);
    Links().AnswerHeld();
    EXPECT_TRUE(opened.empty());
}

// ---- the organisation page

class MainOrgTest : public MainContactsTest {
protected:
    // kx-t1 with a top department holding a sub-department; 250 members in the sub-department; loaded,
    // and with `settle` the page made at the rebuild's ticks.
    void Directory(bool showTop, bool settle = true) {
        // With `showTop` off, the first sub-department d2 is the one shown at first; with it on,
        // the top department d1.
        TenementNode& t1 = Org().AddTenement(kT1);
        t1.ShowTopDepartment = showTop ? 1 : 0;
        t1.FetchChild = 1;
        DepartmentNode& top = Org().AddDepartment(t1, nullptr, u"d1", u"KX", {kBob});
        std::vector<CString> members;
        // Three digits keep the order of the ids equal to the order of the numbers, which the
        // checks on row order rely on.
        for (int i = 0; i < 250; ++i) members.push_back(FormatW(u"u%03d@kx.test", i));
        Org().AddDepartment(t1, &top, u"d2", u"Sales", members);
        Org().AddTenement(kT2);
        Card(kBob, {{u"name", u"", u"Bob"}});
        Org().OrgLoaded.Emit();
        // Without settling, the load has been announced but no tick has run, so a test can watch
        // the page being made step by step.
        if (settle) Settle();
    }
    void Settle() {
        // Two separate advances because the work takes two ticks, the tree at the first and the
        // members at the second.
        Advance(MainOrg::kRebuildMs);
        Advance(MainOrg::kRebuildMs);
    }
};

TEST_F(MainOrgTest, TheFirstCompanyShowsItsTreeAndTheChosenDepartmentsMembers) {
    Directory(false);
    ASSERT_GE(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[0], "InitMainOrg 1");
    // The list holds 250 ids, so only the first 31 characters are compared: the call's name, the
    // first id and the start of the second.
    EXPECT_EQ(view.calls[1].substr(0, 31), "InitOrgMember u000@kx.test,u001") << "the first child without the top";
    view.calls.clear();

    // Online on the phone alone shows as presence 4 in the list; u001, for whom nothing was set,
    // shows as 1.
    Status().SetPresence(kBob, u"KX_Mobile", 1);
    Ids(MainViewEvent::OrgMemberPageShown, {u"u001@kx.test", kBob});
    Advance(MainOrg::kRowsMs);
    ASSERT_EQ(view.orgMembers.size(), 2u);
    // The page asked for u001 before Bob, and the rows come back in id order.
    EXPECT_EQ(view.orgMembers[0].id, kBob);
    EXPECT_EQ(view.orgMembers[0].name, u"Bob");
    EXPECT_EQ(view.orgMembers[0].presence, 4);
    EXPECT_EQ(view.orgMembers[1].presence, 1);

    // the department shown: nothing; another: its members, the top one before its children
    view.calls.clear();
    Event(MainViewEvent::OrgTreeItemClicked, u"d2");
    EXPECT_TRUE(view.calls.empty());
    // The top department lists its own member Bob and then those of its sub-department d2.
    Event(MainViewEvent::OrgTreeItemClicked, u"d1");
    ASSERT_EQ(view.calls.size(), 1u);
    EXPECT_EQ(view.calls[0].substr(0, 40), "InitOrgMember bob@kx.test,u000@kx.test,u");

    // a card change reaches only the cached rows
    view.orgMembers.clear();
    Card(kBob, {{u"name", u"", u"Robert"}});
    const VCard* card = Org().GetVCard(kBob, false);
    Org().VCardChanged.Emit2(nullptr, card);
    Org().VCardChanged.Emit2(nullptr, Org().GetVCard(kBob, false));
    Advance(MainOrg::kRowsMs);
    ASSERT_EQ(view.orgMembers.size(), 1u) << "two changes of one card in a turn: its row once";
    EXPECT_EQ(view.orgMembers[0].name, u"Robert");
    view.orgMembers.clear();
    // u200 belongs to the department, but no page has asked for its row, so its new picture sends
    // nothing.
    Avatars().AvatarChanged.Emit(u"u200@kx.test");
    Advance(MainOrg::kRowsMs);
    EXPECT_TRUE(view.orgMembers.empty());
}

// A change of the directory makes the page anew only when it names the company shown (added, updated or
// deleted) or names none at all; a load's end and changes of other companies leave the page as it is.
TEST_F(MainOrgTest, ADirectoryChangeRebuildsThePageOnlyForTheCompanyShown) {
    Directory(false);
    TenementNode* shown = Org().FindTenement(kT1);
    TenementNode* other = Org().FindTenement(kT2);
    // The second text is only the beginning of the expected call and is compared by its own
    // length.
    const std::vector<std::string> rebuilt{"InitMainOrg 1", "InitOrgMember u000@kx.test,u001"};
    // The three lists are added, updated and deleted companies. The first two hold nodes, but
    // deleted companies are named by id. Empty lists mean that nothing relevant changed, whereas a
    // null argument means the change is unknown and forces a rebuild.
    const struct {
        const char* name;
        OrgChangedArgs args;
        bool nullArgs;
        bool rebuilds;
    } cases[] = {
        {"a load's end, naming nothing", {}, false, false},
        {"another company updated", {{}, {other}, {}}, false, false},
        {"another company added and one deleted", {{other}, {}, {kT3}}, false, false},
        {"the company shown updated", {{}, {other, shown}, {}}, false, true},
        {"the company shown added", {{shown}, {}, {}}, false, true},
        {"the company shown deleted", {{}, {}, {kT1}}, false, true},
        {"no list of changes", {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.calls.clear();
        Org().OrgChanged.Emit(c.nullArgs ? nullptr : &c.args);
        // Waits both ticks in every case, so an unwanted rebuild would show up in the cases that
        // expect none.
        Settle();
        if (!c.rebuilds) {
            EXPECT_TRUE(view.calls.empty());
            continue;
        }
        ASSERT_EQ(view.calls.size(), 2u);
        EXPECT_EQ(view.calls[0], rebuilt[0]);
        EXPECT_EQ(view.calls[1].substr(0, rebuilt[1].size()), rebuilt[1]);
    }
}

// A load or a change of the directory makes the page at the rebuild timer's ticks, none of it in the
// turn that announced it: the tree at one tick, the members at the next, once for all the changes of a
// turn, ending as a rebuild in one turn does; a selection makes it at once and a logout drops it.
TEST_F(MainOrgTest, TheDirectorysLoadAndChangesBuildThePageAtTheNextTicksOnce) {
    // Skips the ticks, so the test sees the page before anything of it has been made.
    Directory(false, false);
    const OrgChangedArgs shown{{Org().FindTenement(kT1)}, {}, {}};
    Org().OrgChanged.Emit(&shown);  // a first load's end names every company, in the same turn
    EXPECT_TRUE(view.calls.empty());
    Advance(MainOrg::kRebuildMs);
    EXPECT_EQ(view.calls, std::vector<std::string>{"InitMainOrg 1"});
    Advance(MainOrg::kRebuildMs);
    ASSERT_EQ(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[1].substr(0, 31), "InitOrgMember u000@kx.test,u001") << "the first child without the top";
    // Three more intervals show that the timer stops after the members and that the two
    // announcements were folded into one build.
    Advance(MainOrg::kRebuildMs * 3);
    EXPECT_EQ(view.calls.size(), 2u) << "made once";

    // a change while the members wait makes the page again from the tree
    view.calls.clear();
    Org().OrgChanged.Emit(nullptr);
    Advance(MainOrg::kRebuildMs);
    // Arrives after the tree and before the members. The step that waits is dropped and the work
    // starts over, giving tree, tree, members and no second member list.
    Org().OrgChanged.Emit(&shown);
    Settle();
    Advance(MainOrg::kRebuildMs);
    ASSERT_EQ(view.calls.size(), 3u);
    EXPECT_EQ(view.calls[0], "InitMainOrg 1");
    EXPECT_EQ(view.calls[1], "InitMainOrg 1");
    EXPECT_EQ(view.calls[2].substr(0, 31), "InitOrgMember u000@kx.test,u001");

    // another company chosen while a rebuild waits: made at once, nothing more at the ticks
    view.calls.clear();
    Org().OrgChanged.Emit(nullptr);
    // The rebuild that waits was meant for kx-t1. Choosing kx-t2 makes its page in this turn and
    // must also cancel the wait, or the ticks below would add calls.
    Event(MainViewEvent::CompanyItemClicked, u"kx-t2_org");
    const std::size_t made = view.calls.size();
    EXPECT_GE(made, 1u);
    Settle();
    EXPECT_EQ(view.calls.size(), made);

    // a logout drops the rebuild that waits
    view.calls.clear();
    Org().OrgChanged.Emit(nullptr);
    Session().SignOut();
    Settle();
    EXPECT_TRUE(view.calls.empty());
}

// The rows a page asks for and the rows that cards and avatars change gather and reach the page at the
// timer's ticks, kRowsPerTick a tick in id order, each tick's in one script and each row once whatever
// announced it (a stored picture is announced while its row is made); the page ends as when each row is
// made at once from the directory as it is.
TEST_F(MainOrgTest, RowsGatherIntoOneScriptATickAndEndAsMadeAtOnce) {
    Directory(false);
    const auto member = [](int i) { return FormatW(u"u%03d@kx.test", i); };
    // Joins the fields that are compared into one text, so a mismatch prints the whole row.
    const auto row = [](const OrgMemberItem& item) {
        return U(item.name) + "|" + U(item.position) + "|" + std::to_string(item.presence) + "|" + U(item.avatar.avatar.path);
    };
    std::vector<CString> page;
    // Asked for from 99 down to 0, so the ascending order checked later can only come from the
    // part's own sorting.
    for (int i = 99; i >= 0; --i) page.push_back(member(i));
    for (int i = 0; i < 100; i += 3) Avatars().pictures[member(i)] = AvatarEntry{member(i), u"p", u"/avatars/" + member(i)};
    // Making a row now announces its picture while the row is being made. If that put the row back
    // in the queue, rows would be sent twice or without end.
    Avatars().announce = true;
    Status().SetPresence(member(7), u"KX_Mobile", 1);
    Card(member(10), {{u"name", u"", u"Ten"}});
    view.calls.clear();

    Ids(MainViewEvent::OrgMemberPageShown, page);
    // Changes the card while its row still waits; the row must carry the new name and must not be
    // sent a second time.
    Card(member(20), {{u"name", u"", u"Twenty"}});  // a change for a row that waits: made with it, sent once
    Org().VCardChanged.Emit2(nullptr, Org().GetVCard(member(20), false));
    EXPECT_EQ(Count("UpdateOrgMember"), 0) << "nothing in the turn of the page";
    // 100 rows at 25 a tick fill exactly four ticks, each with one script.
    for (int tick = 1; tick <= 4; ++tick) {
        Advance(MainOrg::kRowsMs);
        EXPECT_EQ(Count("UpdateOrgMember"), tick);
        EXPECT_EQ(view.calls.back(), "UpdateOrgMember 25");
    }
    Advance(MainOrg::kRowsMs * 3);
    EXPECT_EQ(Count("UpdateOrgMember"), 4) << "no row again for the pictures announced while rows were made";
    ASSERT_EQ(view.orgMembers.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(view.orgMembers[i].id, member(i));

    // one turn's changes: one script, each changed row once; rows the page does not hold are left out
    view.calls.clear();
    // Member 3 changes twice, and 11, 12 and the picture of 5 make three more, while 200 is not on
    // the page: four rows in one script.
    for (int i : {3, 11, 3, 12}) {
        Card(member(i), {{u"name", u"", FormatW(u"New %d", i)}});
        Org().VCardChanged.Emit2(nullptr, Org().GetVCard(member(i), false));
    }
    Avatars().pictures[member(5)] = AvatarEntry{member(5), u"p", u"/avatars/new5"};
    Avatars().AvatarChanged.Emit(member(5));
    Avatars().AvatarChanged.Emit(member(200));
    Advance(MainOrg::kRowsMs);
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateOrgMember 4"});

    // Switched off because the comparison below makes the rows itself, and an announcement then
    // would queue more work in the part.
    Avatars().announce = false;
    std::map<CString, std::string> shown, made;
    // The view has collected the rows of both rounds in order, so for a row sent twice the later
    // one replaces the earlier and the map ends with what the page shows.
    for (const OrgMemberItem& item : view.orgMembers) shown[item.id] = row(item);
    for (const CString& id : page) {
        OrgMemberItem item;
        CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
        item.presence = CommonCall::GetListPresence(id);
        item.name = CommonCall::GetUserName(id);
        // The position depends on the company, so the one shown has to be given.
        item.position = CommonCall::GetUserPosition(id, kT1);
        made[id] = row(item);
    }
    EXPECT_EQ(shown, made);
    EXPECT_EQ(shown[member(20)].substr(0, 7), "Twenty|");

    // a new member list drops the rows the old page waited for
    view.calls.clear();
    Ids(MainViewEvent::OrgMemberPageShown, {member(150)});
    // The row of u150 is still waiting when another department replaces the list. It belongs to
    // the old page and must not be sent, although u150 is a member here too.
    Event(MainViewEvent::OrgTreeItemClicked, u"d1");
    Advance(MainOrg::kRowsMs * 2);
    EXPECT_EQ(Count("UpdateOrgMember"), 0);
}

TEST_F(MainOrgTest, MarkedCompaniesUpdateWhenChosenAndLightTheTab) {
    Directory(true);
    EXPECT_EQ(view.calls[1].substr(0, 25), "InitOrgMember bob@kx.test") << "the top department when it is shown";
    view.calls.clear();
    // A refresh state of 1 marks the company, which also lights red point 3 on the tab; the state
    // 0 sent for kx-t1 below marks nothing.
    TenementRefreshedArgs t2{kT2, 1};
    Org().TenementRefreshed.Emit(&t2);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ShowTenementState kx-t2 1", "UpdateRedPointState 3 1"}));
    TenementRefreshedArgs t1{kT1, 0};
    Org().TenementRefreshed.Emit(&t1);
    view.calls.clear();

    Event(MainViewEvent::CompanyItemClicked, u"kx-t2_org");
    EXPECT_EQ(Org().orgRequests, (std::vector<CString>{u"UpdateTenement kx-t2"}));
    ASSERT_GE(view.calls.size(), 4u);
    // Compares the first four calls only, since the page of the chosen company follows them. The
    // mark is taken away as the update is asked for, and with the last mark gone the red point
    // goes out.
    EXPECT_EQ(std::vector<std::string>(view.calls.begin(), view.calls.begin() + 4),
              (std::vector<std::string>{"ShowUpdatingOrgTip", "ShowTenementState kx-t1 0", "ShowTenementState kx-t2 0",
                                        "UpdateRedPointState 3 0"}));
    // choosing it again: no update, no rebuild
    view.calls.clear();
    // The company is already shown and no longer marked, so the click only brings its page to the
    // front.
    Event(MainViewEvent::CompanyItemClicked, u"kx-t2_org");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ShowContactType 1"}));
}

TEST_F(MainOrgTest, TheMenuFollowsTheRoleAndTheCompanyControlSwitch) {
    Directory(true);
    // 201 is there in every case. An administrator also gets 204, and the company control switch
    // adds 203 for an administrator and 202 for anyone else.
    const struct {
        bool admin;
        int control;
        std::string menu;
    } cases[] = {{false, 1, "ShowOrgMenu 201 202"},
                 {true, 1, "ShowOrgMenu 201 203 204"},
                 {true, 0, "ShowOrgMenu 201 204"},
                 {false, 0, "ShowOrgMenu 201"}};
    for (const auto& c : cases) {
        // Writes the role straight into the node without a signal, so the menu must read role and
        // switch at the click.
        Org().FindTenement(kT1)->SuperAdmins = c.admin ? std::vector<CString>{kMe} : std::vector<CString>{};
        Org().corpControl = c.control;
        view.calls.clear();
        view.Event.Emit2(MainViewEvent::OrgMoreClicked, nullptr);
        EXPECT_EQ(view.calls, std::vector<std::string>{c.menu}) << c.admin << c.control;
    }

    // commands need the connection
    view.calls.clear();
    MainViewEvent::MenuCommandArgs update{MainOrg::kCmdUpdateOrg, CString()};
    view.Event.Emit2(MainViewEvent::MenuCommand, &update);
    // The same command is sent twice, before and after SignIn. The first only reports the missing
    // connection and must not leave a request behind for later.
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowNetworkBroken"});
    EXPECT_TRUE(Org().orgRequests.empty());
    Session().SignIn();
    view.Event.Emit2(MainViewEvent::MenuCommand, &update);
    EXPECT_EQ(Org().orgRequests, std::vector<CString>{u"UpdateOrganization"});
    Links().link = ExternalLinkResult{0, u"https://kx.test/manage"};
    MainViewEvent::MenuCommandArgs add{MainOrg::kCmdAddMember, CString()};
    view.Event.Emit2(MainViewEvent::MenuCommand, &add);
    // The manage link is requested for the company shown, and its address gets the language like
    // the other server links.
    EXPECT_EQ(Links().asked, std::vector<std::string>{"manage kx-t1"});
    EXPECT_EQ(opened, std::vector<std::string>{"https://kx.test/manage?_lang=zh-CN"});
}

TEST_F(MainOrgTest, LeavingTheCompanyNeedsTheAccountsPassword) {
    Directory(true);
    // Empty, one character short, one blank too many and another case: only the exact text is
    // accepted, without trimming.
    for (const CString& wrong : {CString(u""), CString(u"s3cre"), CString(u"s3cret "), CString(u"S3cret")}) {
        view.calls.clear();
        Event(MainViewEvent::ExitOrgClicked, wrong);
        EXPECT_EQ(view.calls, std::vector<std::string>{"ShowExitOrgResult 1"});
    }
    // Checked after all four attempts, so none of them can have reached the server with only its
    // message telling otherwise.
    EXPECT_TRUE(Org().orgRequests.empty());
    view.calls.clear();
    Event(MainViewEvent::ExitOrgClicked, u"s3cret");
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowExitOrgResult 0"});
    EXPECT_EQ(Org().orgRequests, std::vector<CString>{u"ExitTenement kx-t1"});
}

// ---- friends, groups, public accounts, phone contacts

TEST_F(MainContactsTest, FriendsFollowTheFriendRequestEntryInPinyinOrder) {
    Friends().FriendsLoaded.Emit();
    // With no friends at all the list still holds the entry for friend requests.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"InitFriend NewFriend", "UpdateFriendUnread 0"}));
    // The short pinyin runs against the order of the names: "ac" for Carol, "md" for Dave, "zb"
    // for Bob. A list sorted by name or id would therefore fail below.
    Card(kBob, {{u"name", u"", u"Bob"}, {u"short_py", u"", u"zb"}});
    Card(kCarol, {{u"name", u"", u"Carol"}, {u"short_py", u"", u"ac"}});
    Card(kDave, {{u"name", u"", u"Dave"}, {u"short_py", u"", u"md"}});
    Friends().friends = {kBob, kCarol, kDave};
    view.calls.clear();

    BFrdRecord applied;
    applied.Id = kDave;
    applied.State = BFrdRecord::kApply;
    std::vector<BFrdRecord> records{applied};
    Friends().pendingApply = true;
    // A request that has merely arrived changes no friendship, so the list stays and only the
    // unread mark is sent. The accepted one below builds the list again.
    Friends().RecordsChanged.Emit2(ICtrl_BFriend::kFromPush, &records);
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateFriendUnread 1"}) << "an application alone: the red point";
    records[0].State = BFrdRecord::kAcceptApply;
    view.calls.clear();
    Friends().RecordsChanged.Emit2(ICtrl_BFriend::kFromPush, &records);
    EXPECT_EQ(view.calls[0], "InitFriend NewFriend,carol@kx.test,dave@kx.test,bob@kx.test");

    Ids(MainViewEvent::FriendListShown, {u"NewFriend", kCarol});
    ASSERT_EQ(view.friendRows.size(), 2u);
    EXPECT_EQ(view.friendRows[0].name, u"newFriends") << "the translation's key without a user interface";
    EXPECT_EQ(view.friendRows[1].name, u"Carol");

    // a right click on the request entry shows nothing; opening it marks the requests read
    view.calls.clear();
    Event(MainViewEvent::FriendRightClicked, u"NewFriend");
    EXPECT_TRUE(view.calls.empty());
    Event(MainViewEvent::FriendOpened, u"NewFriend");
    Event(MainViewEvent::FriendOpened, kCarol);
    view.Event.Emit2(MainViewEvent::AddFriendClicked, nullptr);
    // Opening Carol must not count as reading the requests, hence exactly one.
    EXPECT_EQ(Friends().allRead, 1);
    EXPECT_EQ(chat.calls, (std::vector<std::string>{"requests", "open carol@kx.test", "add friends"}));
    MainViewEvent::MenuCommandArgs remove{MainFriends::kCmdDeleteFriend, kBob};
    view.Event.Emit2(MainViewEvent::MenuCommand, &remove);
    EXPECT_EQ(Friends().deleted, std::vector<CString>{kBob});

    // an avatar of someone who is not a friend changes nothing
    view.friendRows.clear();
    Avatars().AvatarChanged.Emit(u"eve@kx.test");
    EXPECT_TRUE(view.friendRows.empty());
    // Bob is still in the friends' list, as the delete above was only recorded. His row is sent in
    // the same turn, although the page never asked for it.
    Avatars().AvatarChanged.Emit(kBob);
    EXPECT_EQ(view.friendRows.size(), 1u);
}

TEST_F(MainContactsTest, GroupsAreBuiltOnceBothListsHaveLoadedInEitherOrder) {
    // Runs both orders on one part, so neither list may be taken for the one that comes last.
    for (bool groupsFirst : {true, false}) {
        // A logout must forget which lists have arrived. Otherwise the second round would start
        // with both loaded and build after the first signal.
        Session().SignOut();
        Advance(1000);
        view.calls.clear();
        if (groupsFirst) Groups().GroupsSynced.Emit();
        else Top().Loaded.Emit();
        Advance(1000);
        EXPECT_EQ(Count("InitGroup"), 0);
        if (groupsFirst) Top().Loaded.Emit();
        else Groups().GroupsSynced.Emit();
        Advance(299);
        EXPECT_EQ(Count("InitGroup"), 0);
        Advance(1);
        EXPECT_EQ(Count("InitGroup"), 1) << groupsFirst;
    }
    // an empty change of the frequent list does nothing; a group's change rebuilds after 300 ms
    view.calls.clear();
    // Two empty lists, nothing added to the frequent groups, so no timer may start.
    Top().Added.Emit2({}, {});
    Advance(1000);
    EXPECT_EQ(Count("InitGroup"), 0);
    Groups().GroupRemoved.Emit(nullptr);
    Advance(300);
    EXPECT_EQ(Count("InitGroup"), 1);

    // a room this client created opens; rooms a synchronisation found do not
    GroupInfo room;
    room.Id = u"room0001@xqconference.kx.test";
    // The same room is announced twice: GroupAdded also comes from a synchronisation and opens
    // nothing, while GroupCreatedHere opens the chat.
    Groups().GroupAdded.Emit(&room);
    EXPECT_TRUE(chat.calls.empty());
    Groups().GroupCreatedHere.Emit(&room);
    EXPECT_EQ(chat.calls, std::vector<std::string>{"open room0001@xqconference.kx.test"});
}

TEST_F(MainContactsTest, SubscriptionsNeverListTheSystemAccounts) {
    auto account = [](const CString& jid) {
        PublicAccountInfo a;
        a.jid = jid;
        a.name = jid;
        a.subscribeEnabled = 1;
        return a;
    };
    // The first and third accounts must be left out even though they can be subscribed to. The
    // third shows that neither a capital letter nor another domain lets a system account through.
    PublicAccounts().accounts = {account(u"systemnotify@dururodi.kx.test"), account(u"news@dururodi.kx.test"),
                                 account(u"App@dururodi.other.test"), account(u"shop@dururodi.kx.test")};
    PublicAccounts().AccountsUpdated.Emit();
    Advance(299);
    EXPECT_EQ(Count("InitSubscribe"), 0);
    Advance(1);
    ASSERT_EQ(view.subscriptions.size(), 2u);
    EXPECT_EQ(view.subscriptions[0].id, u"news@dururodi.kx.test");
    EXPECT_EQ(view.subscriptions[1].id, u"shop@dururodi.kx.test");
}

TEST_F(MainContactsTest, PhoneContactSyncToastsAndNeedsTheOnlinePhone) {
    StartUi("EN");
    view.calls.clear();
    view.Event.Emit2(MainViewEvent::SyncLocalClicked, nullptr);
    // Without a phone online the request is not sent at all, which the count of refreshes
    // confirms.
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowToastTips Confirm your contact download on online mobile terminal"});
    EXPECT_EQ(Contacts().refreshes, 0);

    Status().SetPresence(kMe, u"KX_Mobile", 1);
    // Status 0 shows the fixed text and ignores what the reply says; 1 is the network error; 4
    // shows the reply's own text; and 3 without a text falls back to the general failure.
    const struct {
        int status;
        CString text;
        std::string toast;
    } cases[] = {{0, u"", "Confirm your contact download on phone"},
                 {0, u"ignored", "Confirm your contact download on phone"},
                 {1, u"", "Network error"},
                 {4, u"手机不在线", "手机不在线"},
                 {3, u"", "This operation fails, please try it later."}};
    for (const auto& c : cases) {
        Contacts().refreshReply = LocalContactsSyncResult{c.status, 0, c.text};
        view.calls.clear();
        view.Event.Emit2(MainViewEvent::SyncLocalClicked, nullptr);
        EXPECT_EQ(view.calls, std::vector<std::string>{"ShowToastTips " + c.toast}) << c.status;
    }
    // One refresh for each row of the table, the failed ones included.
    EXPECT_EQ(Contacts().refreshes, 5);

    // a finished download clears the loading state before the new list
    Contacts().contacts = {LocalContact{u"1@localContcats", u"Ann", u"a", u"ann", u"123"}};
    view.calls.clear();
    Contacts().SyncStartedSignal.Emit();
    Contacts().SyncEndedSignal.Emit();
    // Loading has to be switched off before the list is sent, or the page would show contacts that
    // still look as if they were loading.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"InitLocalLoading 1", "InitLocalLoading 0", "InitLocal 1"}));
    Event(MainViewEvent::LocalContactOpened, u"1@localContcats");
    EXPECT_EQ(chat.calls, std::vector<std::string>{"profile 1@localContcats 0"});
}

TEST_F(MainContactsTest, TimersAndLinkRequestsEndWithThePart) {
    // These four signals start the delayed work of the panel, the organisation page, the groups
    // and the subscriptions. The groups need both their signals before their delay begins.
    Org().OrgLoaded.Emit();
    Groups().GroupsSynced.Emit();
    Top().Loaded.Emit();
    PublicAccounts().AccountsUpdated.Emit();
    view.calls.clear();
    contacts.reset();  // the three folding timers are pending
    // Longer than the 300 and 500 ms delays, so a timer that outlived the part would have fired by
    // now.
    Advance(1000);
    EXPECT_TRUE(view.calls.empty());
}

}  // namespace maincontactstest
