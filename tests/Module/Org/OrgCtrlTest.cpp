// The organisation controller against the layer below (a scripted protocol, a recording store, the
// manual dispatcher and clock), turn by turn: an update copies the tree in use on the updater's thread,
// and that tree stays as it is until the update has installed its own; a batch of cards reaches the
// cache and VCardChanged in slices across turns, in the order of a single turn; the lookups of a turn
// are read from the store together.
#include "Module/Org/OrgCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/Module/Org/ScriptedOrgServices.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace {

OrgTenementInfo TenementRow(const char* id) {
    OrgTenementInfo t;
    t.Id = W(id);
    t.Version = u"1";
    t.Name = W(id);
    t.Status = u"active";
    return t;
}

DepartmentInfo DepartmentRow(const char* id, const char* tenement) {
    DepartmentInfo d;
    d.Id = W(id);
    d.Version = u"1";
    d.TenementId = W(tenement);
    return d;
}

VCard CardOf(const std::string& jid, const char* version) {
    VCard card;
    card.Id = W(jid);
    card.Version = W(version);
    card.MainVersion = u"1";
    return card;
}

class OrgCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IOrgProto, ScriptedOrgProto>();
        RegisterModuleOf<IOrgStorage, RecordingOrgStore>();
        RegisterModuleOf<IDbManager, SilentDbManager>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
        RegisterModuleOf<IOrgCtrl, OrgCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        proto = ModuleSingleton<ScriptedOrgProto>::s_instance;
        store = ModuleSingleton<RecordingOrgStore>::s_instance;
        org = ModuleSingleton<OrgCtrl>::s_instance;
        session = ModuleSingleton<ScriptedUserSession>::s_instance;
        ASSERT_TRUE(proto && store && org && session);
        org->VCardChanged.Connect(this, &OrgCtrlTest::OnVCardChanged);
        org->OrgLoaded.Connect(this, &OrgCtrlTest::OnLoaded);
    }
    void TearDown() override {
        if (org) org->VCardChanged.Disconnect(this, &OrgCtrlTest::OnVCardChanged);
        if (org) org->OrgLoaded.Disconnect(this, &OrgCtrlTest::OnLoaded);
    }

    void Tick() {
        clock.Advance(OrgCtrl::kVCardSliceIntervalMs);
        win32::PumpPendingMessages();
    }
    // An update from the store's tree (t1 with m1, t2 with m2), which the server lists unchanged.
    void LoadTree() {
        store->tenements = {TenementRow("t1"), TenementRow("t2")};
        store->departments = {DepartmentRow("d1", "t1"), DepartmentRow("d2", "t2")};
        store->members = {{u"m1@kx", u"d1", 0}, {u"m2@kx", u"d2", 0}};
        org->UpdateOrganization(Done(), nullptr);
        env.Dispatcher().RunUntilIdle();
        ASSERT_TRUE(proto->Answer("GetTenements", BothListed()));
        env.Dispatcher().RunUntilIdle();
        ASSERT_EQ(codes, std::vector<int>{0});
    }
    // The stored tree of t1 with m1.
    void StoreOneTenement() {
        store->tenements = {TenementRow("t1")};
        store->departments = {DepartmentRow("d1", "t1")};
        store->members = {{u"m1@kx", u"d1", 0}};
    }
    // The databases manager announces Org.db opened, as it does while the other stores still open.
    void StoreOpened() { ModuleSingleton<SilentDbManager>::s_instance->StoreOpened.Emit(static_cast<IDb*>(store)); }
    // Runs the load's task of level 1; its id.
    int RunLevelOne() {
        const auto level1 = std::find_if(session->tasks.begin(), session->tasks.end(),
                                         [](const auto& t) { return t.first == OrgCtrl::kLoadLevel; });
        if (level1 == session->tasks.end()) return -1;
        level1->second(0, nullptr);
        return static_cast<int>(level1 - session->tasks.begin()) + 1;
    }
    static OrgTenementsResult BothListed() { return {0, {{TenementRow("t1"), {}}, {TenementRow("t2"), {}}}}; }
    IOrgCtrl::ReplyFn Done() { return IOrgCtrl::ReplyFn(this, &OrgCtrlTest::OnDone); }

    void OnDone(AsyContext*, void* r) { codes.push_back(static_cast<OrgCodeResult*>(r)->code); }
    void OnLoaded() { ++loads; }
    // "jid" for a new card, "jid<version" for one that replaced the card of that version.
    void OnVCardChanged(const VCard* old, const VCard* now) {
        changes.push_back(U(now->Id) + (old ? "<" + U(old->Version) : std::string()));
    }

    win32::ManualTickSource clock;
    AppEnvironment env;
    ScriptedOrgProto* proto = nullptr;
    RecordingOrgStore* store = nullptr;
    OrgCtrl* org = nullptr;
    ScriptedUserSession* session = nullptr;
    std::vector<int> codes;
    std::vector<std::string> changes;
    int loads = 0;
};

TEST_F(OrgCtrlTest, AnUpdateCopiesTheTreeOnTheUpdatersThreadAndAPushedDeletionWaitsForIt) {
    ManualDispatcher& dispatcher = env.Dispatcher();
    ASSERT_NO_FATAL_FAILURE(LoadTree());
    const TenementNode* t2 = org->FindTenement(u"t2");
    ASSERT_NE(t2, nullptr);
    ASSERT_TRUE(org->IsOrgMember(u"m2@kx"));

    // The next update's copy waits for the updater's thread: nothing is asked of the server before it.
    org->UpdateOrganization(Done(), nullptr);
    EXPECT_EQ(dispatcher.Pending(LogicalThread::OrgUpdater), 1u);
    EXPECT_EQ(proto->Waiting("GetTenements"), 0u);
    // The server deletes t2 meanwhile: the tree being copied stays as it is...
    const OrgTenementEvent deleted{u"bob@kx", u"t2"};
    proto->TenementDeleted.Emit(&deleted);
    EXPECT_EQ(org->FindTenement(u"t2"), t2);
    dispatcher.RunUntilIdle();
    // ...and the update, whose server still lists t2, does not bring it back.
    ASSERT_TRUE(proto->Answer("GetTenements", BothListed()));
    dispatcher.RunUntilIdle();
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(org->FindTenement(u"t2"), nullptr);
    EXPECT_NE(org->FindTenement(u"t1"), nullptr);
    EXPECT_TRUE(org->IsOrgMember(u"m1@kx"));
    EXPECT_FALSE(org->IsOrgMember(u"m2@kx"));
    const std::pair<std::string, std::vector<CString>> removed{"DelTenements", {u"t2"}};
    EXPECT_NE(std::find(store->writes.begin(), store->writes.end(), removed), store->writes.end());
}

// The login's load of the store's tree ends its login task in the turn after the one of OrgLoaded, so
// that the next level's tasks do not start in the load's turn; a logout in between ends nothing.
TEST_F(OrgCtrlTest, TheLoadEndsItsLoginTaskInTheTurnAfterOrgLoaded) {
    ManualDispatcher& dispatcher = env.Dispatcher();
    store->tenements = {TenementRow("t1")};
    store->departments = {DepartmentRow("d1", "t1")};
    store->members = {{u"m1@kx", u"d1", 0}};
    const auto level1 = std::find_if(session->tasks.begin(), session->tasks.end(),
                                     [](const auto& t) { return t.first == 1; });
    ASSERT_NE(level1, session->tasks.end());
    const int loadTask = static_cast<int>(level1 - session->tasks.begin()) + 1;
    // Steps one turn at a time until the turn of OrgLoaded.
    const auto loadTurn = [&] {
        const int before = loads;
        level1->second(0, nullptr);
        for (int i = 0; i < 200 && loads == before; ++i) {
            dispatcher.RunNext(LogicalThread::OrgUpdater);
            dispatcher.RunNext(LogicalThread::Store);
            dispatcher.RunNext(LogicalThread::UI);
        }
        return loads == before + 1;
    };
    ASSERT_TRUE(loadTurn());
    EXPECT_TRUE(org->IsOrgMember(u"m1@kx"));
    EXPECT_TRUE(session->endedTasks.empty()) << "not in the load's turn";
    dispatcher.RunUntilIdle();
    EXPECT_EQ(session->endedTasks, std::vector<int>{loadTask});

    session->endedTasks.clear();
    ASSERT_TRUE(loadTurn());
    session->SignOut();
    dispatcher.RunUntilIdle();
    EXPECT_TRUE(session->endedTasks.empty());
}

// The tree a logout lets go is freed on the updater's thread behind the copy being made of it; the
// update, of an ended session, installs nothing.
TEST_F(OrgCtrlTest, ALogoutWhileTheTreeIsCopiedInstallsNothing) {
    ASSERT_NO_FATAL_FAILURE(LoadTree());
    org->UpdateOrganization(Done(), nullptr);
    session->SignOut();
    EXPECT_EQ(org->GetTenements(), nullptr);
    env.Dispatcher().RunUntilIdle();
    ASSERT_TRUE(proto->Answer("GetTenements", BothListed()));
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(codes, (std::vector<int>{0, -1}));
    EXPECT_EQ(org->GetTenements(), nullptr);
}

// The store's tree is read as soon as Org.db has opened, beside the other stores, and held: level 1
// installs it and announces the load (the levels before it, and a failed store, come first); an update
// asked meanwhile waits for it and starts from it.
TEST_F(OrgCtrlTest, TheStoresTreeIsReadWhenItsStoreOpenedAndInstalledAtLevelOne) {
    ManualDispatcher& dispatcher = env.Dispatcher();
    session->SignIn();
    StoreOneTenement();
    StoreOpened();
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Store), 3u) << "the store's three reads, asked at once";
    dispatcher.RunUntilIdle();
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(org->GetTenements(), nullptr) << "held for level 1";
    EXPECT_EQ(proto->Waiting("GetTenements"), 0u) << "the server is not asked";

    store->tenements = {TenementRow("t2")};  // not read again: level 1 installs the tree read
    org->UpdateOrganization(Done(), nullptr);
    dispatcher.RunUntilIdle();
    EXPECT_EQ(proto->Waiting("GetTenements"), 0u) << "the update waits for the load";
    const int loadTask = RunLevelOne();
    EXPECT_EQ(loads, 1) << "in level 1's turn";
    EXPECT_NE(org->FindTenement(u"t1"), nullptr);
    EXPECT_EQ(org->FindTenement(u"t2"), nullptr);
    EXPECT_TRUE(org->IsOrgMember(u"m1@kx"));
    dispatcher.RunUntilIdle();
    EXPECT_EQ(session->endedTasks, std::vector<int>{loadTask});
    ASSERT_TRUE(proto->Answer("GetTenements", OrgTenementsResult{0, {{TenementRow("t1"), {}}}}));
    dispatcher.RunUntilIdle();
    EXPECT_EQ(codes, std::vector<int>{0}) << "then the update ran, from the installed tree";
    EXPECT_NE(org->FindTenement(u"t1"), nullptr);
}

// Level 1 before the read has ended: the read's end installs it. A store with no tree: level 1's load asks
// the server, as a load does.
TEST_F(OrgCtrlTest, TheStoresReadEndsTheLoadWhenLevelOneCameFirstAndAnEmptyStoreAsksTheServer) {
    ManualDispatcher& dispatcher = env.Dispatcher();
    session->SignIn();
    StoreOneTenement();
    StoreOpened();
    const int loadTask = RunLevelOne();
    EXPECT_EQ(loads, 0);
    dispatcher.RunUntilIdle();
    EXPECT_EQ(loads, 1);
    EXPECT_NE(org->FindTenement(u"t1"), nullptr);
    EXPECT_EQ(session->endedTasks, std::vector<int>{loadTask});

    session->SignOut();
    dispatcher.RunUntilIdle();
    session->SignIn();
    session->endedTasks.clear();
    store->tenements.clear();
    store->departments.clear();
    store->members.clear();
    StoreOpened();
    dispatcher.RunUntilIdle();
    EXPECT_EQ(proto->Waiting("GetTenements"), 0u) << "not before level 1";
    RunLevelOne();
    dispatcher.RunUntilIdle();
    EXPECT_EQ(proto->Waiting("GetTenements"), 1u);
    EXPECT_EQ(loads, 1);
    session->SignOut();
    dispatcher.RunUntilIdle();
}

// A logout or a lost connection lets the read go: nothing is installed, and the updates it held do not
// wait for it.
TEST_F(OrgCtrlTest, ALogoutOrALostConnectionLetsTheStoresReadGo) {
    ManualDispatcher& dispatcher = env.Dispatcher();
    session->SignIn();
    StoreOneTenement();
    StoreOpened();
    dispatcher.RunUntilIdle();
    org->UpdateOrganization(Done(), nullptr);
    session->SignOut();
    EXPECT_EQ(codes, std::vector<int>{-1}) << "the update asked for the ended session fails";
    dispatcher.RunUntilIdle();
    EXPECT_EQ(org->GetTenements(), nullptr);
    EXPECT_EQ(loads, 0);

    // Logged out while it is read: its late end installs nothing either.
    session->SignIn();
    StoreOpened();
    session->SignOut();
    dispatcher.RunUntilIdle();
    EXPECT_EQ(org->GetTenements(), nullptr);

    // The next login loads as usual.
    session->SignIn();
    RunLevelOne();
    dispatcher.RunUntilIdle();
    EXPECT_EQ(loads, 1);
    EXPECT_NE(org->FindTenement(u"t1"), nullptr);
    session->SignOut();
    dispatcher.RunUntilIdle();

    session->SignIn();
    StoreOpened();
    dispatcher.RunUntilIdle();
    codes.clear();
    org->UpdateOrganization(Done(), nullptr);
    session->Drop(0);
    dispatcher.RunUntilIdle();
    EXPECT_EQ(proto->Waiting("GetTenements"), 1u) << "the update runs";
    EXPECT_EQ(org->GetTenements(), nullptr);
    EXPECT_EQ(loads, 1);
    session->SignOut();
    dispatcher.RunUntilIdle();
}

// An update that waits for the server when the user signs out (the answer lost with the connection comes,
// if at all, when the request times out) holds nothing of the next session: its load runs at once, and the
// old update's late end installs nothing.
TEST_F(OrgCtrlTest, AnUpdateOfAnEndedSessionDoesNotHoldTheNextSessionsLoad) {
    ManualDispatcher& dispatcher = env.Dispatcher();
    ASSERT_NO_FATAL_FAILURE(LoadTree());
    org->UpdateOrganization(Done(), nullptr);
    dispatcher.RunUntilIdle();
    ASSERT_EQ(proto->Waiting("GetTenements"), 1u);
    session->SignOut();
    session->SignIn();
    StoreOneTenement();
    const int loadTask = RunLevelOne();
    dispatcher.RunUntilIdle();
    EXPECT_EQ(loads, 1) << "not behind the old update";
    EXPECT_EQ(session->endedTasks, std::vector<int>{loadTask});
    ASSERT_NE(org->FindTenement(u"t1"), nullptr);
    EXPECT_EQ(org->FindTenement(u"t2"), nullptr);

    ASSERT_TRUE(proto->Answer("GetTenements", BothListed()));
    dispatcher.RunUntilIdle();
    EXPECT_EQ(codes, (std::vector<int>{0, -1}));
    EXPECT_EQ(org->FindTenement(u"t2"), nullptr) << "the old update installs nothing";
    EXPECT_EQ(std::count(session->requests.begin(), session->requests.end(), "Logout 4 0"), 0)
        << "nor does it end the new session";
}

TEST_F(OrgCtrlTest, ABatchOfCardsReachesTheCacheInSlicesInTheOrderOfOneTurn) {
    const std::size_t count = 2 * OrgCtrl::kSliceVCards + 10;
    std::vector<VCard> batch;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(CardOf("u" + std::to_string(i) + "@kx", "1"));
        expected.push_back("u" + std::to_string(i) + "@kx");
    }
    const VCardVersion pushed{u"u0@kx", u"2", u"1"};
    proto->VCardUpdated.Emit(&pushed);
    ASSERT_TRUE(proto->Answer("GetVCard", VCardsResult{0, {}, std::move(batch)}));
    // The answer's turn takes the first slice.
    EXPECT_EQ(changes.size(), OrgCtrl::kSliceVCards);
    EXPECT_NE(org->GetVCard(u"u0@kx", false), nullptr);
    EXPECT_EQ(org->CachedVCards(), OrgCtrl::kSliceVCards);

    // A later answer waits behind the first batch: a newer card of u0, and an unchanged one of the last
    // card (replaced silently).
    proto->VCardUpdated.Emit(&pushed);
    ASSERT_TRUE(proto->Answer("GetVCard",
                              VCardsResult{0, {}, {CardOf("u0@kx", "2"), CardOf("u" + std::to_string(count - 1) + "@kx", "1")}}));
    EXPECT_EQ(changes.size(), OrgCtrl::kSliceVCards);
    for (int tick = 0; tick < 20 && changes.size() < count + 1; ++tick) Tick();
    expected.push_back("u0@kx<1");
    EXPECT_EQ(changes, expected);
    ASSERT_NE(org->GetVCard(u"u0@kx", false), nullptr);
    EXPECT_EQ(org->GetVCard(u"u0@kx", false)->Version, u"2");
    EXPECT_EQ(org->CachedVCards(), count);
    // Every card that came with a change gave its avatar, in order.
    const auto& avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance->calls;
    ASSERT_EQ(avatars.size(), count + 1);
    EXPECT_EQ(avatars.back().first, u"u0@kx");

    // A logout drops the slices that wait.
    proto->VCardUpdated.Emit(&pushed);
    std::vector<VCard> more;
    for (std::size_t i = 0; i < 2 * OrgCtrl::kSliceVCards; ++i) more.push_back(CardOf("v" + std::to_string(i) + "@kx", "1"));
    ASSERT_TRUE(proto->Answer("GetVCard", VCardsResult{0, {}, std::move(more)}));
    session->SignOut();
    for (int tick = 0; tick < 5; ++tick) Tick();
    EXPECT_EQ(changes.size(), count + 1 + OrgCtrl::kSliceVCards);
    EXPECT_EQ(org->CachedVCards(), 0u);
}

// The lookups of one turn that miss the cache reach the store as one read after the turn, and the JIDs
// the store lacks the server as one request; every card found comes through VCardChanged, in the order
// asked (the store answers in its own order).
TEST_F(OrgCtrlTest, TheLookupsOfOneTurnAreReadTogetherAndAnnouncedInTheOrderAsked) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < 2 * OrgCtrl::kSliceVCards + 3; ++i) found.push_back("s" + std::to_string(i) + "@kx");
    for (auto it = found.rbegin(); it != found.rend(); ++it) store->vcards.push_back(CardOf(*it, "1"));
    std::vector<CString> asked;
    for (const std::string& jid : found) asked.push_back(W(jid));
    asked.insert(asked.begin() + 3, u"n0@kx");  // stored nowhere
    asked.push_back(u"n1@kx");
    for (const CString& jid : asked) EXPECT_EQ(org->GetVCard(jid, false), nullptr);
    EXPECT_EQ(org->GetVCard(u"s1@kx", false), nullptr);  // asked again: nothing more
    EXPECT_TRUE(store->reads.empty());

    env.Dispatcher().RunUntilIdle();
    ASSERT_EQ(store->reads.size(), 1u);
    EXPECT_EQ(store->reads[0], asked);
    ASSERT_EQ(proto->Waiting("GetVCard"), 1u);
    EXPECT_EQ(proto->waiting.back().jids, (std::vector<CString>{u"n0@kx", u"n1@kx"}));
    // The read's turn takes the first slice, the ticks the rest.
    EXPECT_EQ(changes.size(), OrgCtrl::kSliceVCards);
    for (int tick = 0; tick < 10 && changes.size() < found.size(); ++tick) Tick();
    EXPECT_EQ(changes, found);

    // While the server is asked, n0 is not read again; a card the server lacks is looked up anew later.
    EXPECT_EQ(org->GetVCard(u"n0@kx", false), nullptr);
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(store->reads.size(), 1u);
    ASSERT_TRUE(proto->Answer("GetVCard", VCardsResult{0, {u"n0@kx"}, {CardOf("n1@kx", "1")}}));
    EXPECT_EQ(changes.back(), "n1@kx");
    EXPECT_NE(org->GetVCard(u"n1@kx", false), nullptr);
    EXPECT_EQ(org->GetVCard(u"n0@kx", false), nullptr);
    env.Dispatcher().RunUntilIdle();
    ASSERT_EQ(store->reads.size(), 2u);
    EXPECT_EQ(store->reads[1], std::vector<CString>{u"n0@kx"});
}

// The JIDs the store lacks go to the server kFetchVCardsPerRequest a request; lookups a logout overtakes
// before their read are dropped and not left waiting: the next session reads them.
TEST_F(OrgCtrlTest, MissingCardsAreFetchedInBoundedRequestsAndALogoutDropsTheTurnsLookups) {
    const std::size_t missing = OrgCtrl::kFetchVCardsPerRequest + 5;
    for (std::size_t i = 0; i < missing; ++i) org->GetVCard(W("n" + std::to_string(i) + "@kx"), false);
    env.Dispatcher().RunUntilIdle();
    ASSERT_EQ(store->reads.size(), 1u);
    ASSERT_EQ(proto->Waiting("GetVCard"), 2u);
    EXPECT_EQ(proto->waiting[0].jids.size(), OrgCtrl::kFetchVCardsPerRequest);
    ASSERT_EQ(proto->waiting[1].jids.size(), 5u);
    EXPECT_EQ(proto->waiting[1].jids.front(), W("n" + std::to_string(OrgCtrl::kFetchVCardsPerRequest) + "@kx"));

    store->vcards = {CardOf("a@kx", "1")};
    EXPECT_EQ(org->GetVCard(u"a@kx", false), nullptr);
    session->SignOut();
    env.Dispatcher().RunUntilIdle();
    EXPECT_EQ(store->reads.size(), 1u);
    EXPECT_EQ(org->GetVCard(u"a@kx", false), nullptr);
    env.Dispatcher().RunUntilIdle();
    ASSERT_EQ(store->reads.size(), 2u);
    EXPECT_EQ(changes, std::vector<std::string>{"a@kx"});
}

}  // namespace
