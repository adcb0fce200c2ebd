// The organisation controller end to end against the test company server: alice signs in, the login
// tasks load the 20,000-member fixture organisation (from the server into an empty Org.db, then from the
// store at the next sign-in), the server's pushes change the tree and the store, and the vCard cache
// fills from the store and the server.
#include "Module/Org/OrgCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Org/Component/OrgBuilder.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "base/Format.h"
#include "base/IniSettings.h"
#include "tests/Module/Org/OrgReplies.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {


class OrgCtrlIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start([] {
            RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
            RegisterModuleOf<IOrgCtrl, OrgCtrl>();
        }));
        org = ModuleSingleton<OrgCtrl>::s_instance;
        org->OrgLoaded.Connect(this, &OrgCtrlIntegrationTest::OnLoaded);
        org->OrgChanged.Connect(this, &OrgCtrlIntegrationTest::OnChanged);
        org->VCardChanged.Connect(this, &OrgCtrlIntegrationTest::OnVCardChanged);
        org->VCardsStored.Connect(this, &OrgCtrlIntegrationTest::OnVCardsStored);
        road.session->LogoutSignal.Connect(this, &OrgCtrlIntegrationTest::OnLogout);
    }
    void TearDown() override {
        if (org) {
            org->OrgLoaded.Disconnect(this, &OrgCtrlIntegrationTest::OnLoaded);
            org->OrgChanged.Disconnect(this, &OrgCtrlIntegrationTest::OnChanged);
            org->VCardChanged.Disconnect(this, &OrgCtrlIntegrationTest::OnVCardChanged);
            org->VCardsStored.Disconnect(this, &OrgCtrlIntegrationTest::OnVCardsStored);
        }
    }

    // Signs in and waits until the load of level 1 and the server update of level 3 have ended (each
    // emits OrgChanged).
    void SignInAndSync() {
        ASSERT_TRUE(road.SignIn());
        ASSERT_TRUE(road.Until([&] { return loaded > 0 || !logouts.empty(); }));
        ASSERT_EQ(loaded, 1);
        ASSERT_TRUE(road.Until([&] { return changed >= 2; }));
    }
    std::string Me() const { return U(GetUserFolders().jid.ToString()); }
    std::size_t Departments() const {
        std::size_t n = 0;
        for (const auto& t : *org->GetTenements()) {
            std::vector<DepartmentNode*> all;
            OrgBuilder::CollectDepartments(*t, all);
            n += all.size();
        }
        return n;
    }

    void OnLoaded() { ++loaded; }
    void OnChanged(const OrgChangedArgs* a) {
        ++changed;
        lastChange = *a;
    }
    void OnVCardChanged(const VCard* old, const VCard* now) { vcardChanges.emplace_back(old != nullptr, now->Id); }
    void OnLogout(int reason) { logouts.push_back(reason); }
    void OnVCardsStored() { ++vcardsStored; }

    OrgRoad road;
    OrgCtrl* org = nullptr;
    int loaded = 0;
    int changed = 0;
    OrgChangedArgs lastChange;
    std::vector<std::pair<bool, CString>> vcardChanges;
    std::vector<int> logouts;
    int vcardsStored = 0;
};

TEST_F(OrgCtrlIntegrationTest, SignInLoadsTheOrganisationAndAPushedDepartmentChangeReachesTreeAndStore) {
    SignInAndSync();
    const kxtest::OrgFixture fixture = road.server->Org().Snapshot();
    ASSERT_NE(org->GetTenements(), nullptr);
    EXPECT_EQ(org->GetTenements()->size(), 3u);
    EXPECT_EQ(Departments(), 315u);
    std::vector<CString> members;
    org->GetAllMemberIds(members);
    EXPECT_EQ(members.size(), fixture.members.size());
    EXPECT_TRUE(org->IsOrgMember(u"alice@localhost"));
    // Without a panel configuration of the server, the default entries carry their types (a click on an
    // entry reaches the contacts part by its type: one without opened nothing).
    OrgUiConfig ui;
    org->GetUiConfig(ui);
    const std::pair<const std::vector<ContactPanelItem>*, const char16_t*> lists[] = {
        {&ui.CustomServiceItems, u"customservice"}, {&ui.FriendItems, u"friend"}, {&ui.TopItems, u"top"},
        {&ui.SubscriptionItems, u"subscription"}, {&ui.LocalContactItems, u"localContact"}};
    for (const auto& [items, type] : lists) {
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ(items->front().Type, CString(type));
    }
    EXPECT_EQ(ui.OrgItem.Type, u"org");
    EXPECT_EQ(ui.RoomItem.Type, u"room");
    EXPECT_EQ(ui.PublicAccountItem.Type, u"publicAccount");
    // A top department carries its tenement's short name (or name).
    TenementNode* t1 = org->FindTenement(u"kx-t1");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->Departments[0]->Name, t1->ShortName.IsEmpty() ? t1->Name : t1->ShortName);
    auto* avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
    EXPECT_EQ(avatars->urls.count(u"kx-t1"), t1->Icon.IsEmpty() ? 0u : 1u);

    // The server renames a department and pushes its tenement: the tree and the store follow, and the
    // other tenements keep their node objects.
    const kxtest::OrgFixture::Department* leaf = fixture.DepartmentsOf("kx-t2").back();
    TenementNode* t3 = org->FindTenement(u"kx-t3");
    ASSERT_TRUE(road.server->Org().RenameDepartment(leaf->id, "新的名字"));
    ASSERT_TRUE(road.server->Org().PushUpdateTenement(Me(), "kx-t2"));
    ASSERT_TRUE(road.Until([&] { return !lastChange.Updated.empty(); }));
    EXPECT_EQ(lastChange.Updated[0]->Id, u"kx-t2");
    EXPECT_EQ(org->FindTenement(u"kx-t1"), t1);
    EXPECT_EQ(org->FindTenement(u"kx-t3"), t3);
    ASSERT_NE(org->FindDepartment(W(leaf->id)), nullptr);
    EXPECT_EQ(org->FindDepartment(W(leaf->id))->Name, u"新的名字");
    Stored<IOrgStorage::DepartmentsResult> stored;
    road.store->GetDepartments(stored.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return stored.done; }));
    auto it = std::find_if(stored.result.departments.begin(), stored.result.departments.end(),
                           [&](const DepartmentInfo& d) { return d.Id == W(leaf->id); });
    ASSERT_NE(it, stored.result.departments.end());
    EXPECT_EQ(it->Name, u"新的名字");
    // The update goes on with the vCards of the changed department, whose packages may be on their way:
    // none is left once they have been read.
    EXPECT_TRUE(road.Until([&] { return road.TempLeft().empty(); })) << ::testing::PrintToString(road.TempLeft());
}

TEST_F(OrgCtrlIntegrationTest, TheNextSignInLoadsFromTheStoreAndAReconnectionEndsLevelOneAtOnce) {
    SignInAndSync();
    const CString userConfig = GetUserConfig()->GetPath();
    road.session->Logout(0, 0);
    ASSERT_TRUE(road.Until([&] { return !logouts.empty(); }));
    EXPECT_EQ(org->GetTenements(), nullptr);

    // A main-tab configuration kept from an earlier session, longer than a plain settings read: the next
    // sign-in reads it whole while the server has nothing newer.
    CString tabs = u"{\"tabs\":{\"version\":\"9\",\"items\":[";
    for (int i = 0; i < 40; ++i)
        tabs += FormatW(u"%s{\"id\":\"tab%d\",\"name\":\"工作台应用%d\",\"url\":\"https://apps.kx.test/tab/%d\"}",
                        i ? u"," : u"", i, i, i);
    tabs += u"]}}";
    ASSERT_GT(tabs.GetLength(), 2000);
    ASSERT_TRUE(IniSettings(userConfig).SetString(OrgCtrl::kMainTabsSetting, tabs));
    road.server->Components().SetReply("ruzirezad", "getMainTabs", "<getMainTabs isNeedUpdate='false'/>");

    // Package requests of the directory (not those of the vCards).
    auto packages = [&] {
        int n = 0;
        for (const std::string& s : road.OrgStanzas("loadOrg")) n += s.find("mainVCard") == std::string::npos;
        return n;
    };
    const int requests = packages();
    loaded = changed = 0;
    ASSERT_TRUE(road.session && (road.session->Login(u"alice", u"alice-secret"), true));
    ASSERT_TRUE(road.Until([&] { return loaded > 0; }));
    EXPECT_EQ(Departments(), 315u);  // from Org.db, before any package
    ASSERT_TRUE(road.Until([&] { return changed >= 2; }));
    EXPECT_EQ(packages(), requests);  // the level-3 update found nothing new
    MainTabConfig shown;
    org->GetMainTabs(shown);
    EXPECT_EQ(shown.Version, u"9");
    ASSERT_EQ(shown.Tabs.size(), 40u);
    EXPECT_EQ(shown.Tabs.back().Url, u"https://apps.kx.test/tab/39");

    const int tenementRequests = road.OrgRequests("getTenements");
    int disconnections = 0;
    struct Counter {
        int* n;
        void On(int) { ++*n; }
    } counter{&disconnections};
    road.session->Disconnected.Connect(&counter, &Counter::On);
    road.session->Disconnect(ICtrl_UserSession::kDisconnectNetwork);
    ASSERT_TRUE(road.Until([&] { return disconnections > 0; }));
    road.session->Disconnected.Disconnect(&counter, &Counter::On);
    road.session->Reconnect();
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("getTenements") > tenementRequests; }));
    ASSERT_TRUE(road.Until([&] { return changed >= 3; }));
    EXPECT_EQ(loaded, 1);
}

TEST_F(OrgCtrlIntegrationTest, AFailedLoadSignsTheUserOut) {
    road.server->Components().SetErrorReply("xqorganization", "getTenements", "<error type='cancel'/>");
    ASSERT_TRUE(road.SignIn());
    ASSERT_TRUE(road.Until([&] { return !logouts.empty(); }));
    EXPECT_EQ(logouts[0], ICtrl_UserSession::kLogoutStoreFailed);
    EXPECT_EQ(loaded, 0);
}

TEST_F(OrgCtrlIntegrationTest, PushesRemoveTenementsAndRefreshCards) {
    SignInAndSync();
    // deleteTenement, and removeMember of the user itself: the tenement goes from tree and store.
    ASSERT_TRUE(road.server->Org().PushDeleteTenement(Me(), "bob", "kx-t3"));
    ASSERT_TRUE(road.Until([&] { return org->FindTenement(u"kx-t3") == nullptr; }));
    EXPECT_EQ(lastChange.DeletedIds, std::vector<CString>{u"kx-t3"});
    ASSERT_TRUE(road.server->Org().PushRemoveMember(Me(), "bob", "kx-t2", "alice"));
    ASSERT_TRUE(road.Until([&] { return org->FindTenement(u"kx-t2") == nullptr; }));
    Stored<IOrgStorage::TenementsResult> stored;
    road.store->GetTenements(stored.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return stored.done; }));
    ASSERT_EQ(stored.result.tenements.size(), 1u);
    EXPECT_EQ(stored.result.tenements[0].Id, u"kx-t1");

    // Two lookups of an uncached card: one read, one fetch, one signal.
    const int fetches = road.OrgRequests("getVCard");
    EXPECT_EQ(org->GetVCard(u"bob@localhost", false), nullptr);
    EXPECT_EQ(org->GetVCard(u"bob@localhost", false), nullptr);
    ASSERT_TRUE(road.Until([&] { return !vcardChanges.empty(); }));
    EXPECT_EQ(vcardChanges, (std::vector<std::pair<bool, CString>>{{false, u"bob@localhost"}}));
    const VCard* bob = org->GetVCard(u"bob@localhost", false);
    ASSERT_NE(bob, nullptr);
    // The card came from the store when the vCard updates of the login had stored it, else from the server.
    EXPECT_LE(road.OrgRequests("getVCard"), fetches + 1);

    // A vCardUpdated push refetches: a new version signals, an unchanged one replaces silently.
    ASSERT_TRUE(road.server->Org().SetCardField("bob", "signature", "", "hello"));
    ASSERT_TRUE(road.server->Org().PushVCardUpdated(Me(), "bob"));
    ASSERT_TRUE(road.Until([&] { return vcardChanges.size() == 2; }));
    EXPECT_EQ(vcardChanges[1], (std::pair<bool, CString>{true, u"bob@localhost"}));
    const int getVCards = road.OrgRequests("getVCard");
    ASSERT_TRUE(road.server->Org().PushVCardUpdated(Me(), "bob"));
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("getVCard") > getVCards; }));
    ASSERT_TRUE(road.Until([&] { return org->GetVCard(u"bob@localhost", false) != nullptr; }));
    EXPECT_EQ(vcardChanges.size(), 2u);
}

TEST_F(OrgCtrlIntegrationTest, ALateAnswerDoesNotBringAnOlderCardBack) {
    SignInAndSync();
    auto signature = [&] {
        const VCard* bob = org->GetVCard(u"bob@localhost", false);
        return bob ? bob->GetAttr(u"signature") : CString(u"-");
    };
    ASSERT_TRUE(road.Until([&] { return signature() != u"-"; }));
    // Two fetches of bob's card, the first answered with the card before a change, the second after it;
    // the second answer arrives first.
    road.server->Components().Hold("xqorganization", "getVCard");
    const int asked = road.OrgRequests("getVCard");
    ASSERT_TRUE(road.server->Org().PushVCardUpdated(Me(), "bob"));
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("getVCard") > asked; }));
    ASSERT_TRUE(road.server->Org().SetCardField("bob", "signature", "", "newer"));
    ASSERT_TRUE(road.server->Org().PushVCardUpdated(Me(), "bob"));
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("getVCard") > asked + 1; }));
    road.server->Components().ReleaseNewest("xqorganization", "getVCard");
    ASSERT_TRUE(road.Until([&] { return signature() == u"newer"; }));
    const std::size_t changes = vcardChanges.size();

    // The first answer, then a fetch of carol's card, which comes after it.
    road.server->Components().Release("xqorganization", "getVCard");
    ASSERT_TRUE(road.server->Org().PushVCardUpdated(Me(), "carol"));
    ASSERT_TRUE(road.Until([&] { return vcardChanges.size() > changes && vcardChanges.back().second == u"carol@localhost"; }));
    EXPECT_EQ(U(signature()), "newer");
    EXPECT_EQ(vcardChanges.size(), changes + 1) << "no change is signalled for bob's older card";
}

struct PushCase {
    const char* event;
    const char* request;  // the request it makes, or null
    const char* removed;  // the tenement it removes, or null
};

TEST_F(OrgCtrlIntegrationTest, EachPushDoesWhatItsEventAsks) {
    SignInAndSync();
    const PushCase cases[] = {
        {"<createTenement><operator jid='bob@localhost'/><tenement id='kx-t1'/></createTenement>", "getTenement", nullptr},
        {"<doAcceptInvite><operator jid='bob@localhost'/><admin jid='bob@localhost'/><tenement id='kx-t1'/>"
         "</doAcceptInvite>", "getTenement", nullptr},
        {"<asAdmin><tenement id='kx-t1'/></asAdmin>", "getTenement", nullptr},
        {"<loseAdmin><tenement id='kx-t1'/></loseAdmin>", "getTenement", nullptr},
        {"<removeMember><admin jid='bob@localhost'/><tenement id='kx-t1'/><user jid='carol@localhost'/></removeMember>",
         "getTenement", nullptr},
        {"<setMainCorp><operator jid='alice@localhost'/><tenement id='kx-t2'/></setMainCorp>", "getTenements", nullptr},
        {"<doUpdateVCard version='9' mainVersion='9'><operator jid='alice@localhost'/></doUpdateVCard>", "getVCard",
         nullptr},
        {"<exitTenement><operator jid='alice@localhost'/><tenement id='kx-t3'/><user jid='alice@localhost'/>"
         "</exitTenement>", nullptr, "kx-t3"},
        {"<doExitTenement><operator jid='alice@localhost'/><tenement id='kx-t2'/><user jid='alice@localhost'/>"
         "</doExitTenement>", nullptr, "kx-t2"},
    };
    for (const PushCase& c : cases) {
        SCOPED_TRACE(c.event);
        const int before = c.request ? road.OrgRequests(c.request) : 0;
        ASSERT_TRUE(road.server->Org().PushEvent(Me(), c.event));
        if (c.request) {
            ASSERT_TRUE(road.Until([&] { return road.OrgRequests(c.request) > before; }));
        } else {
            ASSERT_TRUE(road.Until([&] { return org->FindTenement(W(c.removed)) == nullptr; }));
            EXPECT_EQ(lastChange.DeletedIds, std::vector<CString>{W(c.removed)});
        }
    }
    // The tenement updates asked for by the pushes have ended; kx-t1 is still there.
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("getTenements") >= 3 && org->FindTenement(u"kx-t1"); }));
}

TEST_F(OrgCtrlIntegrationTest, UpdatesRunOneAfterAnotherInTheOrderAskedFor) {
    SignInAndSync();
    const int tenement = road.OrgRequests("getTenement");
    const int tenements = road.OrgRequests("getTenements");
    road.server->Components().Hold("xqorganization", "getTenement");
    std::vector<std::string> done;
    struct Recorder {
        std::vector<std::string>* done;
        void On(AsyContext* c, void* r) {
            done->push_back(U(static_cast<IdContext*>(c)->m_id) + "=" +
                            std::to_string(static_cast<OrgCodeResult*>(r)->code));
        }
    } recorder{&done};
    org->UpdateTenement(u"kx-t2", IOrgCtrl::ReplyFn(&recorder, &Recorder::On), new IdContext(nullptr, u"t2"));
    org->UpdateOrganization(IOrgCtrl::ReplyFn(&recorder, &Recorder::On), new IdContext(nullptr, u"all"));
    org->UpdateTenement(u"kx-t1", IOrgCtrl::ReplyFn(&recorder, &Recorder::On), new IdContext(nullptr, u"t1"));
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("getTenement") == tenement + 1; }));
    // The others wait for the held one.
    EXPECT_FALSE(road.Until([&] { return road.OrgRequests("getTenements") > tenements; }, 300));
    road.server->Components().Release("xqorganization", "getTenement");
    ASSERT_TRUE(road.Until([&] { return done.size() == 3; }));
    EXPECT_EQ(done, (std::vector<std::string>{"t2=0", "all=0", "t1=0"}));
    EXPECT_EQ(road.OrgRequests("getTenement"), tenement + 2);
    EXPECT_EQ(road.OrgRequests("getTenements"), tenements + 1);
}

// The reply of a controller request, moved out.
template <class R>
struct Answer {
    int calls = 0;
    R result;
    void On(AsyContext*, void* r) {
        ++calls;
        result = std::move(*static_cast<R*>(r));
    }
    IOrgCtrl::ReplyFn Fn() { return IOrgCtrl::ReplyFn(this, &Answer::On); }
};

TEST_F(OrgCtrlIntegrationTest, VCardRequestsGoThroughTheCacheAndTheServer) {
    SignInAndSync();
    // A subscription is sent once per connection.
    Answer<VCardVersionsResult> first, again;
    org->SubscribeVCard({u"bob@localhost", u"carol@localhost"}, first.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return first.calls == 1; }));
    EXPECT_EQ(first.result.code, 0);
    EXPECT_EQ(first.result.versions.size(), 2u);
    const int subscriptions = road.OrgRequests("subscribeVCard");
    org->SubscribeVCard({u"bob@localhost"}, again.Fn(), nullptr);
    EXPECT_EQ(again.calls, 1);  // at once
    EXPECT_EQ(again.result.code, 0);
    EXPECT_TRUE(again.result.versions.empty());
    EXPECT_EQ(road.OrgRequests("subscribeVCard"), subscriptions);
    // The versions it brought fetched the cards it did not hold.
    ASSERT_TRUE(road.Until([&] { return org->GetVCard(u"carol@localhost", false) != nullptr; }));

    // The own card's metas need the card cached.
    Answer<SelfVCardMetasResult> metas;
    org->GetSelfVCardMetas(metas.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return metas.calls == 1; }));
    if (metas.result.code == -1) {
        ASSERT_TRUE(road.Until([&] { return org->GetVCard(u"alice@localhost", false) != nullptr; }));
        org->GetSelfVCardMetas(metas.Fn(), nullptr);
        ASSERT_TRUE(road.Until([&] { return metas.calls == 2; }));
    }
    EXPECT_EQ(metas.result.code, 0);

    // The own picture: a failed upload sends no update; a finished one sends its URL.
    auto* avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
    avatars->uploads = false;
    const int updates = road.OrgRequests("updateVCard");
    Answer<OrgCodeResult> failed;
    org->SetSelfVCardAttr(u"avatar", CString(), u"/tmp/me.png", failed.Fn(), nullptr);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.result.code, -1);
    avatars->uploads = true;
    Answer<OrgPlainResult> updated;
    org->SetSelfVCardAttr(u"avatar", CString(), u"/tmp/me.png", updated.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return updated.calls == 1; }));
    EXPECT_EQ(updated.result.code, 0);
    EXPECT_EQ(road.OrgRequests("updateVCard"), updates + 1);
    EXPECT_NE(road.OrgStanzas("updateVCard").back().find("https://files.kx.test/avatar/"), std::string::npos);

    // A search's cards come with its answer and do not fill the cache, however many it finds: those
    // cached already are the cache's (alice's card is in the store once it is cached).
    ASSERT_TRUE(road.Until([&] { return org->GetVCard(u"alice@localhost", false) != nullptr; }));
    const std::size_t cached = org->CachedVCards();
    struct Found {
        int calls = 0, code = -1, cached = 0, fromCache = 0;
        std::vector<CString> ids;
        void On(AsyContext*, void* r) {
            ++calls;
            const auto& result = *static_cast<OrgVCardsResult*>(r);
            code = result.code;
            for (const VCard* card : result.vcards) {
                ids.push_back(card->Id);
                const VCard* inCache = GetModule<IOrgCtrl>()->GetVCard(card->Id, false);
                cached += inCache != nullptr;
                fromCache += inCache == card;
            }
        }
    };
    // A hundred more cards in the store, none of them cached: a broad search finds them all.
    std::vector<VCard> many(100);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].Id = FormatW(u"zed%d@localhost", static_cast<int>(i));
        many[i].Version = many[i].MainVersion = u"1";
        many[i].SetName(FormatW(u"Zebedee %d", static_cast<int>(i)));
    }
    road.store->SetVCards(std::move(many), {}, nullptr);  // before the searches on the store's thread
    for (const char16_t* text : {u"Liddell", u"Zebedee"}) {
        SCOPED_TRACE(U(CString(text)));
        VCardSearchRequest search;
        search.Text = text;
        search.IsFuzzy = true;
        search.Columns = VCardSearchRequest::kName;
        Found found;
        org->SearchVCard(search, IOrgCtrl::ReplyFn(&found, &Found::On), nullptr);
        ASSERT_TRUE(road.Until([&] { return found.calls == 1; }));
        EXPECT_EQ(found.code, 0);
        ASSERT_FALSE(found.ids.empty());
        EXPECT_EQ(org->CachedVCards(), cached);
        EXPECT_EQ(found.fromCache, found.cached) << "a cached card is the cache's";
        if (CString(text) == u"Zebedee") {
            EXPECT_EQ(found.ids.size(), 100u);
            EXPECT_EQ(found.cached, 0);
        }
    }
}

// The server deletes a tenement while an update of another is on its way: the update's tree, copied when
// it started, does not bring the tenement back, in memory or in the store.
TEST_F(OrgCtrlIntegrationTest, ATenementDeletedWhileAnUpdateRunsStaysDeleted) {
    SignInAndSync();
    road.server->Components().Hold("xqorganization", "getTenement");
    Answer<OrgCodeResult> update;
    org->UpdateTenement(u"kx-t1", update.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return road.server->Components().Received().back().op == "getTenement"; }));
    ASSERT_TRUE(road.server->Org().PushDeleteTenement(Me(), "bob", "kx-t3"));
    // A push after it shows that it was taken.
    const int fetches = road.OrgRequests("getVCard");
    ASSERT_TRUE(road.server->Org().PushVCardUpdated(Me(), "bob"));
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("getVCard") > fetches; }));
    road.server->Components().Release("xqorganization", "getTenement");
    ASSERT_TRUE(road.Until([&] { return update.calls == 1; }));
    EXPECT_EQ(update.result.code, 0);
    ASSERT_TRUE(road.Until([&] { return org->FindTenement(u"kx-t3") == nullptr; }));
    EXPECT_NE(org->FindTenement(u"kx-t1"), nullptr);
    Stored<IOrgStorage::TenementsResult> stored;
    road.store->GetTenements(stored.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return stored.done; }));
    for (const TenementRecord& t : stored.result.tenements) EXPECT_NE(t.Id, u"kx-t3");
}

TEST_F(OrgCtrlIntegrationTest, AnUpdateThatOutlivesItsSessionInstallsNothing) {
    SignInAndSync();
    road.server->Components().Hold("xqorganization", "getTenement");
    Answer<OrgCodeResult> update;
    org->UpdateTenement(u"kx-t1", update.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return road.server->Components().Received().back().op == "getTenement"; }));
    road.session->Logout(0, 0);
    ASSERT_TRUE(road.Until([&] { return !logouts.empty(); }));
    road.server->Components().Release("xqorganization", "getTenement");
    ASSERT_TRUE(road.Until([&] { return update.calls == 1; }));
    EXPECT_EQ(update.result.code, -1);
    EXPECT_EQ(org->GetTenements(), nullptr);
}

}  // namespace
