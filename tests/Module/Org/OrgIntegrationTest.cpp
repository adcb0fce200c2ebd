// The organisation protocol and store against the test company server: alice signs in over the real
// XMPP library, fetches the fixture organisation's tenements, departments and vCards and stores them in
// Org.db; the service's packages are tar.gz archives of the package format; its pushes reach the
// signals, pushes from elsewhere do not.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Module/GlooxApi.h"
#include "Module/Org/OrgProto.h"
#include "Module/Org/OrgStorage.h"
#include "Module/Service/Data_UserSession.h"
#include "archive/ArchiveHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Module/Org/OrgReplies.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
// Given to each RunLoopUntil separately, so it bounds one wait and not a whole test: a test with
// several requests may take a multiple of it.
constexpr DWORD kWaitMs = 20000;
// The full JID the server's pushes are addressed to. It must stay equal to the bare JID and
// resource that SetUp writes into the user info, or the pushes would go to a session that does not
// exist.
constexpr const char* kAlice = "alice@localhost/kx";



// The JSON files of a package, by name.
std::map<std::string, Json::Value> Unpack(const std::string& archive, const std::string& folder) {
    // The archive is copied to a name next to the target folder and extracted into that folder.
    // copy_file throws when its target exists, so each call within one scratch directory needs a
    // folder name of its own.
    std::map<std::string, Json::Value> files;
    fs::copy_file(archive, folder + ".tar.gz");
    // A failed extraction gives an empty map, which the callers notice through their checks on the
    // number of files or on the totals.
    if (!ArchiveHelper::Extract(W(folder + ".tar.gz"), W(folder + "/"))) return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        // A file that does not parse is left out of the map, so a count of files also fails on
        // broken JSON.
        if (Json::parseFromStream(builder, in, &root, &errors)) files[entry.path().filename().string()] = root;
    }
    return files;
}

// Each test gets its own server, modules and signed-in alice. Requests are asynchronous: a test
// makes a call with a reply object's Fn(), then runs the message loop in Wait until that object is
// done, and reads the result after that.
class OrgIntegrationTest : public ::testing::Test {
protected:
    // The order matters: the server must be up before its port is asked for, the module classes
    // must be registered before LoadModules, and the user's identity, folder and key are set
    // before the store is opened and the login begins.
    void SetUp() override {
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        std::string error;
        ASSERT_TRUE(road.StartServer(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IOrgProto, OrgProto>();
        RegisterModuleOf<IOrgStorage, OrgStorage>();
        RegisterModuleOf<IVizClient, GlooxApi>();
        env.LoadModules();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"alice@localhost";
        me.resource = u"kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"localhost";
        me.userFolder = W(env.dir / "alice/");
        me.dbKey = u"kx-test-database-key-0001";
        fs::create_directories(env.dir / "alice");
        viz = GetModule<IVizClient>();
        proto = GetModule<IOrgProto>();
        store = GetModule<IOrgStorage>();
        // Open is called through the concrete class's singleton, while the tests themselves go
        // through the IOrgStorage interface.
        ASSERT_EQ(ModuleSingleton<OrgStorage>::s_instance->Open(), 1);
        // A return of 1 does not yet mean a session: the connection comes up while the message
        // loop runs, which is why the next line waits for IsConnected.
        ASSERT_EQ(viz->Login(u"alice", u"alice-secret", u"localhost", server->Xmpp().ClientPort()), 1);
        ASSERT_TRUE(win32::RunLoopUntil([&] { return viz->IsConnected() != 0; }, kWaitMs));
    }
    void TearDown() override {
        // The modules are shut down here, while the server and the fixture's members still exist,
        // and the archive library is released after them.
        ModuleRegistry::Instance().ShutdownAll();
        ArchiveHelper::Free();
    }

    template <class R>
    void Wait(R& reply) {
        // A fatal assertion leaves just the function it stands in. After a time-out the failure is
        // recorded, but the calling test goes on with whatever the reply object holds.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return reply.done; }, kWaitMs));
    }
    // The package file behind a URL the service gave.
    std::string PackageFile(const CString& url) {
        // Maps a URL back to the file on disk by looking it up among the published packages, so
        // the tests read the archive directly without a download. An unknown URL gives an empty
        // path, on which copy_file in Unpack throws.
        for (const auto& [id, published] : server->Org().Packages())
            if (published == U(url)) return server->Files().FilePath(id);
        return std::string();
    }

    AppEnvironment env;
    // Borrowed from road, which owns the server; set once StartServer has succeeded.
    kxtest::TestServer* server = nullptr;
    IVizClient* viz = nullptr;
    IOrgProto* proto = nullptr;
    IOrgStorage* store = nullptr;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

TEST_F(OrgIntegrationTest, ASignedInClientFetchesTheTenementsDepartmentsAndVCardsAndStoresThem) {
    // The expected members and departments are worked out from this snapshot, so the JID list and
    // the member totals follow the fixture when it changes.
    const kxtest::OrgFixture org = server->Org().Snapshot();

    Reply<OrgTenementsResult> tenements;
    proto->GetTenements(true, tenements.Fn(), nullptr);
    Wait(tenements);
    ASSERT_EQ(tenements.result.code, 0);
    ASSERT_EQ(tenements.result.tenements.size(), 3u);
    std::vector<OrgTenementInfo> rows;
    std::vector<DepartmentInfo> departments;
    for (OrgTenementEntry& entry : tenements.result.tenements) {
        for (DepartmentInfo& d : entry.Departments) {
            // In the reply the departments are nested under their tenement and do not name it.
            // Once they are in one flat list that link is gone, so the id is written into each of
            // them first.
            d.TenementId = entry.Tenement.Id;
            departments.push_back(d);
        }
        rows.push_back(entry.Tenement);
    }
    EXPECT_EQ(rows[0].Id, u"kx-t1");
    EXPECT_EQ(rows[0].Name, u"Kestrix 科技有限公司");
    EXPECT_EQ(rows[0].MainTenement, 1);
    EXPECT_EQ(rows[1].MainTenement, 0);
    EXPECT_EQ(rows[2].Name, u"星辰 & Partners");
    EXPECT_EQ(rows[0].SuperAdmins, std::vector<CString>{u"alice@localhost"});
    EXPECT_EQ(departments.size(), 315u);

    // bob belongs to two of the three.
    Reply<OrgTenementResult> one;
    proto->GetTenement(u"kx-t3", false, one.Fn(), nullptr);
    Wait(one);
    EXPECT_EQ(one.result.tenement.Tenement.Id, u"kx-t3");
    EXPECT_TRUE(one.result.tenement.Departments.empty());

    // The vCards of the members of the first top department and below, in requests of 500 (the whole
    // directory comes in packages).
    std::vector<CString> jids;
    // The prefix "kx-t1-d1" is 8 characters long, so an id must end there or go on with a dash:
    // "kx-t1-d1" and "kx-t1-d1-2" are taken, "kx-t1-d10" is not.
    for (const auto& d : org.DepartmentsOf("kx-t1"))
        if (d->id.rfind("kx-t1-d1", 0) == 0 && (d->id.size() == 8 || d->id[8] == '-'))
            for (std::size_t m : org.MembersOf(d->id)) jids.push_back(W(org.members[m].user + "@localhost"));
    // Alice is added explicitly because her stored card is checked below. A person can sit in
    // several departments, so the list is sorted and made unique; the card count is later compared
    // with one card per JID.
    jids.push_back(u"alice@localhost");
    std::sort(jids.begin(), jids.end());
    jids.erase(std::unique(jids.begin(), jids.end()), jids.end());
    // More than 1000 JIDs means at least three requests, so the paging loop is really exercised.
    ASSERT_GT(jids.size(), 1000u);
    std::vector<VCard> cards;
    // With 1200 JIDs, for example, first takes the values 0, 500 and 1000, and std::min cuts the
    // last request to 200.
    for (std::size_t first = 0; first < jids.size(); first += 500) {
        std::vector<VCardVersionRef> ask;
        for (std::size_t i = first; i < std::min(jids.size(), first + 500); ++i) ask.push_back({jids[i], u""});
        // One JID without a card goes into the first request, which thus may hold 501 entries. It
        // must come back in the missing list and not as a card, so the final count stays equal to
        // jids.size().
        if (first == 0) ask.push_back({u"nobody@localhost", u""});
        Reply<VCardsResult> got;
        proto->GetVCard(ask, got.Fn(), nullptr);
        Wait(got);
        ASSERT_EQ(got.result.code, 0);
        if (first == 0) {
            EXPECT_EQ(got.result.missing, std::vector<CString>{u"nobody@localhost"});
        }
        for (VCard& c : got.result.vcards) cards.push_back(std::move(c));
    }
    EXPECT_EQ(cards.size(), jids.size());

    Stored<IOrgStorage::Result> t, d, v;
    // The three writes are started one after another and only the last is waited for. The checks
    // on t and d therefore rely on the store completing its requests in the order they were made.
    // The three reads below rely on the same.
    store->SetTenements(rows, t.Fn(), nullptr);
    store->SetDepartments(departments, d.Fn(), nullptr);
    store->SetVCards(cards, v.Fn(), nullptr);
    Wait(v);
    EXPECT_EQ(t.result.code, 0);
    EXPECT_EQ(d.result.code, 0);
    EXPECT_EQ(v.result.code, 0);

    Stored<IOrgStorage::TenementsResult> storedTenements;
    Stored<IOrgStorage::DepartmentsResult> storedDepartments;
    Stored<IOrgStorage::VCardsResult> alice;
    store->GetTenements(storedTenements.Fn(), nullptr);
    store->GetDepartments(storedDepartments.Fn(), nullptr);
    store->GetVCard(u"alice@localhost", alice.Fn(), nullptr);
    Wait(alice);
    // Compares whole records in their order, so both a field lost in the database and a changed
    // order would fail here.
    EXPECT_EQ(storedTenements.result.tenements, rows);
    EXPECT_EQ(storedDepartments.result.departments.size(), 315u);
    ASSERT_EQ(alice.result.vcards.size(), 1u);
    EXPECT_EQ(alice.result.vcards[0].GetName(), u"Alice Liddell");
    EXPECT_EQ(alice.result.vcards[0].GetTenementIds(), (std::vector<CString>{u"kx-t1", u"kx-t2", u"kx-t3"}));
    EXPECT_FALSE(alice.result.vcards[0].GetDn(u"orgunit", u"kx-t1").IsEmpty());

    // A Chinese name and an English one are found again by the search.
    const kxtest::OrgFixture::Member* chinese = nullptr;
    for (const CString& jid : jids) {
        const auto* m = org.FindMember(U(jid).substr(0, U(jid).find('@')));
        // In UTF-8 the common Chinese characters, from U+4E00 on, start with byte 0xE4 or higher:
        // 星 is E6 98 9F. The cast is needed because a plain char may be signed, which would make
        // such a byte negative. The first match is kept.
        if (!chinese && static_cast<unsigned char>(m->name[0]) >= 0xE4) chinese = m;
    }
    ASSERT_NE(chinese, nullptr);
    // The second text is in lower case and is just a part of the stored "Alice Liddell", so
    // finding her shows that the search ignores case and matches within a name.
    for (const std::string& text : {chinese->name, std::string("liddell")}) {
        SCOPED_TRACE(text);
        Stored<IOrgStorage::VCardsResult> found;
        store->SearchVCard(VCardSearchRequest{W(text), true, VCardSearchRequest::kName, {}, -1, 0, {}}, found.Fn(),
                           nullptr);
        Wait(found);
        ASSERT_EQ(found.result.code, 0);
        std::vector<std::string> ids;
        for (const VCard& c : found.result.vcards) ids.push_back(U(c.Id));
        const std::string expected = (text == "liddell" ? std::string("alice") : chinese->user) + "@localhost";
        // Other members may match the same text, so the test asks whether the expected person is
        // among the hits and not whether the hits are exactly that person.
        EXPECT_NE(std::find(ids.begin(), ids.end(), expected), ids.end());
    }
}

TEST_F(OrgIntegrationTest, ThePackagesAreTarGzArchivesOfThePackageFormatOnTheFileService) {
    const kxtest::OrgFixture org = server->Org().Snapshot();
    const std::string scratch = env.dir / "packages";
    fs::create_directories(scratch);

    Reply<OrgTextsResult> departments;
    // The unknown id does not fail the request. It is left out, so the package holds three files
    // for the four ids.
    proto->LoadDepartments({u"kx-t1", u"kx-t2", u"kx-t3", u"unknown"}, departments.Fn(), nullptr);
    Wait(departments);
    ASSERT_EQ(departments.result.code, 0);
    ASSERT_EQ(departments.result.texts.size(), 1u);
    // rfind with position 0 can match at the start alone, which makes this a test for the prefix.
    EXPECT_EQ(U(departments.result.texts[0]).rfind(server->Files().BaseUrl() + "/download?id=", 0), 0u);
    auto files = Unpack(PackageFile(departments.result.texts[0]), scratch + "/departments");
    ASSERT_EQ(files.size(), 3u);
    const Json::Value& t1 = files["departments-kx-t1.json"];
    EXPECT_EQ(t1["tenementId"].asString(), "kx-t1");
    ASSERT_EQ(t1["departments"].size(), 105u);
    // An empty parentId marks a top department; the first one listed is such a department.
    EXPECT_EQ(t1["departments"][0]["parentId"].asString(), "");
    EXPECT_TRUE(t1["departments"][0]["order"].isInt());
    EXPECT_TRUE(t1["departments"][0]["memberCount"].isInt());
    EXPECT_EQ(t1["departments"][104]["version"].asString(), "1");

    // The same request gives the same package.
    Reply<OrgTextsResult> again;
    proto->LoadDepartments({u"kx-t1", u"kx-t2", u"kx-t3", u"unknown"}, again.Fn(), nullptr);
    Wait(again);
    // Compares the URLs and not the contents: a repeated request must lead to the package already
    // published.
    EXPECT_EQ(again.result.texts, departments.result.texts);

    Reply<OrgTextsResult> members;
    // Asks for a whole tenement and, with its version, for one single department of another
    // tenement. The expected count below is therefore 105 + 1 = 106 departments.
    proto->LoadDepartmentMembers({u"kx-t1"}, {{u"kx-t2-d1-1-1", u"1"}}, members.Fn(), nullptr);
    Wait(members);
    ASSERT_EQ(members.result.code, 0);
    ASSERT_EQ(members.result.texts.size(), 1u);
    files = Unpack(PackageFile(members.result.texts[0]), scratch + "/members");
    std::size_t departmentCount = 0, memberCount = 0;
    // The totals are summed over the files of the package, so the test does not depend on how the
    // service divides the departments among them.
    for (const auto& [name, root] : files) {
        for (const Json::Value& d : root["departments"]) {
            ++departmentCount;
            memberCount += d["members"].size();
            for (const Json::Value& m : d["members"]) ASSERT_TRUE(m["u"].isString() && m["o"].isInt());
        }
    }
    // This counts memberships, not people: someone in two of the departments counts twice, just as
    // in the package.
    std::size_t expected = org.MembersOf("kx-t2-d1-1-1").size();
    for (const auto& d : org.DepartmentsOf("kx-t1")) expected += org.MembersOf(d->id).size();
    EXPECT_EQ(departmentCount, 106u);
    EXPECT_EQ(memberCount, expected);

    std::vector<CString> ids;
    for (const auto& d : org.DepartmentsOf("kx-t1")) ids.push_back(W(d->id));
    // Cuts the tenement's 105 departments down to the first 100, the number that must be listed
    // again in departmentIds.
    ids.resize(100);
    Reply<OrgTextsResult> main;
    proto->LoadMainVCards(ids, main.Fn(), nullptr);
    Wait(main);
    ASSERT_EQ(main.result.texts.size(), 1u);
    files = Unpack(PackageFile(main.result.texts[0]), scratch + "/main");
    std::size_t listed = 0, users = 0;
    for (const auto& [name, root] : files) {
        listed += root["departmentIds"].size();
        users += root["users"].size();
        for (const Json::Value& u : root["users"]) {
            ASSERT_TRUE(u["u"].isString() && u["n"].isString() && u["mV"].isString() && u["ce"].isBool());
            ASSERT_TRUE(u["t"].isArray() && !u["t"].empty() && u["t"][0]["id"].isString());
        }
    }
    EXPECT_EQ(listed, 100u);
    EXPECT_GT(users, 5000u);

    // All cards changed since 1970: a package per page; the last page of 50 in the reply itself.
    Reply<VCardsPageResult> page;
    // The arguments after the time are the start index and the largest number of cards. The total
    // in the reply counts the cards of all pages, not those of this one.
    proto->GetVCards(TimeHelper::kEpoch, 0, 1000, page.Fn(), nullptr);
    Wait(page);
    ASSERT_EQ(page.result.code, 0);
    EXPECT_EQ(page.result.total, 20000);
    ASSERT_EQ(page.result.urls.size(), 1u);
    EXPECT_TRUE(page.result.vcards.empty());
    files = Unpack(PackageFile(page.result.urls[0]), scratch + "/changed");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second["users"].size(), 1000u);
    EXPECT_FALSE(files.begin()->second.isMember("departmentIds"));
    Reply<VCardsPageResult> last;
    // The range asked for runs past the end: 20000 - 19950 leaves 50 cards. These come as vcards
    // and not behind a URL, the reverse of the first page.
    proto->GetVCards(TimeHelper::kEpoch, 19950, 1000, last.Fn(), nullptr);
    Wait(last);
    EXPECT_EQ(last.result.total, 20000);
    EXPECT_TRUE(last.result.urls.empty());
    EXPECT_EQ(last.result.vcards.size(), 50u);
}

TEST_F(OrgIntegrationTest, ChangesAndPushesOfTheServiceReachTheClientAndPushesFromElsewhereDoNot) {
    // The handlers of four signals write into one list, so the comparisons below check the order
    // of the events as well as their contents.
    std::vector<std::string> seen;
    struct Listener {
        std::vector<std::string>* seen;
        void Updated(const CString* id) { seen->push_back("updated " + U(*id)); }
        void Deleted(const OrgTenementEvent* e) { seen->push_back("deleted " + U(e->TenementId)); }
        void Removed(const OrgMemberRemovedEvent* e) { seen->push_back("removed " + U(e->UserJid)); }
        void Card(const VCardVersion* v) { seen->push_back("vcard " + U(v->Jid) + " " + U(v->Version)); }
    } listener{&seen};
    proto->TenementUpdated.Connect(&listener, &Listener::Updated);
    proto->TenementDeleted.Connect(&listener, &Listener::Deleted);
    proto->MemberRemoved.Connect(&listener, &Listener::Removed);
    proto->VCardUpdated.Connect(&listener, &Listener::Card);

    // The client changes its own card; the value travels escaped both ways.
    Reply<OrgPlainResult> updated;
    proto->UpdateVCard(u"signature", u"", u"<hi> & 'bye'", updated.Fn(), nullptr);
    Wait(updated);
    EXPECT_EQ(updated.result.code, 0);
    Reply<VCardsResult> mine;
    // Version 1 is named as the local one. The update above has raised the card to version 2, so
    // the service sends the card again.
    proto->GetVCard({{u"alice@localhost", u"1"}}, mine.Fn(), nullptr);
    Wait(mine);
    ASSERT_EQ(mine.result.vcards.size(), 1u);
    EXPECT_EQ(mine.result.vcards[0].GetAttr(u"signature"), u"<hi> & 'bye'");
    EXPECT_EQ(mine.result.vcards[0].Version, u"2");

    // A department renamed on the server, then pushed.
    ASSERT_TRUE(server->Org().RenameDepartment("kx-t1-d1", "Renamed & moved"));
    // The push carries just the tenement's id. The new name and the raised version have to be
    // fetched, as GetTenement does below.
    ASSERT_TRUE(server->Org().PushUpdateTenement(kAlice, "kx-t1"));
    ASSERT_TRUE(server->Org().PushVCardUpdated(kAlice, "alice"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return seen.size() == 2; }, kWaitMs));
    EXPECT_EQ(seen, (std::vector<std::string>{"updated kx-t1", "vcard alice@localhost 2"}));
    Reply<OrgTenementResult> tenement;
    proto->GetTenement(u"kx-t1", true, tenement.Fn(), nullptr);
    Wait(tenement);
    EXPECT_EQ(tenement.result.tenement.Tenement.Version, u"2");
    EXPECT_EQ(tenement.result.tenement.Departments[0].Name, u"Renamed & moved");

    // Deletions pushed by another service are dropped; the organisation service's arrive.
    seen.clear();
    // The foreign push uses the organisation's own namespace and a well-formed event, so the
    // sender is the one thing that can cause it to be dropped.
    const std::string ns = U(VizDefine::kNsOrg);
    ASSERT_TRUE(server->Components().Push("xqutils", kAlice, ns,
                                          "<deleteTenement><operator jid='bob@localhost'/><tenement id='kx-t1'/>"
                                          "</deleteTenement>"));
    // Serves as a marker in the stream. The handler ignores the result because the point is when
    // the reply arrives, not what it says; without it, an empty list could merely mean that the
    // push was still on its way.
    struct Ping {
        bool answered = false;
        void On(AsyContext*, void*) { answered = true; }
    } ping;
    viz->SendIq(VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, u"localhost", VizDefine::kNsUtils, u"<ping/>"),
                IVizClient::ReplyFn(&ping, &Ping::On), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return ping.answered; }, kWaitMs));
    EXPECT_TRUE(seen.empty()) << "a reply of xqutils follows its push on the same road";
    // The same kind of event from the right service. Its arrival shows that the silence before was
    // not caused by handlers that had stopped working.
    ASSERT_TRUE(server->Org().PushRemoveMember(kAlice, "bob", "kx-t2", "alice"));
    ASSERT_TRUE(server->Org().PushDeleteTenement(kAlice, "bob", "kx-t2"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return seen.size() == 2; }, kWaitMs));
    EXPECT_EQ(seen, (std::vector<std::string>{"removed alice@localhost", "deleted kx-t2"}));
}

}  // namespace
