// The emoticon feature over the doubles: emoticon.db on an encrypted file, the protocol module's
// requests and readers against the recording XMPP client, the controller's login tasks, collections and
// pushes, and the package updater's comparison, downloads (recording file controller) and checked
// installation from real archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/Emoticon/EmoticonCtrl.h"
#include "Module/Emoticon/EmoticonProto.h"
#include "Module/Emoticon/EmoticonStorage.h"
#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/TaskSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "tests/server/ResourcePacks.h"
#include "tests/support/Completions.h"
#include "tests/support/StoreEnvironment.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Packs = kxtest::ResourcePacks;

// Both arguments go into the XML unescaped, so callers must pass well-formed text. The sender is a
// parameter because the tests check how the same event is treated when it comes from different
// addresses.
std::string EmoticonPush(const std::string& from, const std::string& event) {
    return "<message from='" + from + "' to='me@kx.test/kx' type='headline'><xqEvent xmlns='xq:viz:emoticon'>" +
           event + "</xqEvent></message>";
}

// The real controller, protocol module and store run between doubles for the session, the
// configuration, the XMPP client and the file controller. A test starts a login task or an update,
// answers the request the double recorded, calls Run, and then compares what the controller holds,
// what the store holds and which folders exist.
class EmoticonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The package tests pack and unpack real archives. When loading fails, the assertion ends
        // SetUp at this point and the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        RegisterModuleOf<ICtrl_UserSession, TaskSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        RegisterModuleOf<IEmoticonCtrl, EmoticonCtrl>();
        RegisterModuleOf<IEmoticonProto, EmoticonProto>();
        RegisterModuleOf<IEmoticonStorage, EmoticonStorage>();
        env.Load<AppEnvironment::Threads::Manual>();
        // The service address is built from this domain: the requests are expected to go to
        // xqutils.kx.test, and pushes count when they come from that same address.
        GetUserFolders().domain = u"kx.test";
        folder = env.Path("Emoticon/");
        GetUserFolders().emoticonFolder = W(folder);
        fs::create_directories(folder);
        session = ModuleSingleton<TaskSession>::s_instance;
        config = ModuleSingleton<ScriptedConfigCtrl>::s_instance;
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        files = ModuleSingleton<RecordingFileCtrl>::s_instance;
        store = ModuleSingleton<EmoticonStorage>::s_instance;
        proto = GetModule<IEmoticonProto>();
        ctrl = ModuleSingleton<EmoticonCtrl>::s_instance;
        ctrl->PackagesUpdatedSignal.Connect(this, &EmoticonTest::OnUpdated);
        ctrl->CollectionsChangedSignal.Connect(this, &EmoticonTest::OnChanged);
        ASSERT_EQ(store->Open(), 1);
        Run();
    }
    void TearDown() override {
        // The modules go down first, so none of them is still active when the archive library is
        // released.
        ModuleRegistry::Instance().ShutdownAll();
        ArchiveHelper::Free();
    }
    // Works off what is queued, so a test can check the outcome right after it without waiting or
    // polling.
    void Run() { env.app.Dispatcher().RunUntilIdle(); }

public:
    // The two handlers are public because a test body is a member of a class derived from this
    // one, and there a protected member could not be named as &EmoticonTest::OnUpdated.
    void OnUpdated() { ++updates; }
    void OnChanged() { ++changes; }

protected:

    // Asks the store itself, past the controller's memory. Writes issued earlier without a Run of
    // their own are finished by the Run in here, ahead of this read. The result is sorted so that
    // expected lists do not depend on row order.
    Strings StoredCollections() {
        Completions<IEmoticonStorage::CollectionsResult> got;
        store->GetCollections(got.TypedFn(), nullptr);
        Run();
        Strings out;
        for (const auto& c : got.Last().rows) out.push_back(U(c.Id) + ":" + U(c.Name));
        std::sort(out.begin(), out.end());
        return out;
    }
    Strings StoredVersions() {
        Completions<IEmoticonStorage::VersionsResult> got;
        store->GetVersions(got.TypedFn(), nullptr);
        Run();
        Strings out;
        for (const auto& v : got.Last().rows) out.push_back(U(v.Id) + "=" + U(v.Version));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Gives the controller's list in memory and, unlike StoredCollections, leaves its order alone,
    // because the tests check that the controller sorts by the order attribute.
    Strings Held() {
        std::vector<EmoticonCollection> list;
        ctrl->GetCollections(list);
        Strings out;
        for (const auto& c : list) out.push_back(U(c.Id) + ":" + U(c.Name));
        return out;
    }
    Strings Installed() {
        std::vector<LocalEmoticonPackage> packages;
        ctrl->GetPackages(packages);
        Strings out;
        for (const auto& p : packages) out.push_back(U(p.Id) + " " + U(p.Version));
        return out;
    }
    // Answers the last IQ (a getCollections) with `payload`.
    void AnswerLast(const std::string& payload) {
        // The answer is matched by the id of the most recent IQ, so no other IQ may be sent
        // between the request and this call. A failed assertion leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, payload));
        Run();
    }
    // Puts a package into the emoticon folder without the updater, as if an earlier run had
    // installed it. It has to happen before the level 2 task, which reads the folder.
    void Install(const Packs::Emoticon& p) {
        const std::string archive = env.Path("pkg-" + p.id + ".tar.gz");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Extract opens it.
        std::ofstream(archive, std::ios::binary) << Packs::EmoticonArchive(p);
        ASSERT_TRUE(ArchiveHelper::Extract(W(archive), W(folder)));
    }
    std::string PackageElement(const std::string& id, int version) {
        return "<package id='" + id + "' version='" + std::to_string(version) + "' url='https://files/" + id + "'/>";
    }
    // Ends every waiting download: those named in `fail` fail, the others arrive with the archive of
    // package (id from the URL, version `version`).
    void EndDownloads(const Strings& fail, int version = 1) {
        for (const auto& call : files->CallsOf("receive")) {
            const std::string id = U(call.send.Url).substr(std::string("https://files/").size());
            const bool ok = std::find(fail.begin(), fail.end(), id) == fail.end();
            // The archive has to be at the requested path before Finish reports success, since the
            // updater may open it from then on. The order 5 places such a package behind those
            // installed with order 1 or 2.
            if (ok) std::ofstream(U(call.send.Path), std::ios::binary) << Packs::EmoticonArchive({id, version, 5});
            files->Finish(call.id, ok);
        }
        // Clearing after the loop keeps a later call from finishing the same downloads twice and
        // lets the next CallsOf("receive") count new requests only.
        files->ClearCalls();
        Run();
    }
    Strings Folders() {
        Strings out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    StoreEnvironment env;
    std::string folder;
    TaskSession* session = nullptr;
    ScriptedConfigCtrl* config = nullptr;
    RecordingVizClient* viz = nullptr;
    RecordingFileCtrl* files = nullptr;
    EmoticonStorage* store = nullptr;
    IEmoticonProto* proto = nullptr;
    EmoticonCtrl* ctrl = nullptr;
    int updates = 0, changes = 0;
};

// ---- the store

TEST_F(EmoticonTest, TheStoreKeepsVersionsPackagesAndCollectionsWithBoundValues) {
    EXPECT_EQ(StoredVersions(), Strings{});
    // Writing "Package" twice must leave one row with the later value, 12. The apostrophe in c'1
    // would end a string literal if the value were pasted into the SQL text.
    store->SetVersions({{u"Package", u"11"}, {u"Package", u"12"}, {u"Collection", u"c'1"}}, {}, nullptr);
    EXPECT_EQ(StoredVersions(), (Strings{"Collection=c'1", "Package=12"}));

    EmoticonCollection plain;
    plain.Id = u"a";
    plain.Name = u"first";
    plain.OrderId = 7;
    EmoticonCollection quoted = plain;
    // As a bound value this is just an odd id. Pasted into a statement it would close the literal
    // and drop the table, and the three rows expected below would not come back.
    quoted.Id = u"b'); DROP TABLE EmoticonCollection;--";
    quoted.isHighQuality = true;
    EmoticonCollection other = plain;
    other.Id = u"c";
    store->SetCollections({plain, quoted, other}, {}, nullptr);
    Completions<IEmoticonStorage::CollectionsResult> read;
    store->GetCollections(read.TypedFn(), read.New());
    Run();
    ASSERT_EQ(read.replies.size(), 1u);
    // The context handed over with the request must be deleted exactly once along with the reply.
    EXPECT_EQ(read.deleted, 1);
    ASSERT_EQ(read.Last().rows.size(), 3u);
    // The rows are checked by position: first "a" without the quality flag, then the quoted id
    // with it. Size was never set and reads back as 0.
    EXPECT_FALSE(read.Last().rows[0].isHighQuality);
    EXPECT_EQ(read.Last().rows[0].OrderId, 7);
    EXPECT_EQ(read.Last().rows[0].Size, 0);
    EXPECT_TRUE(read.Last().rows[1].isHighQuality);

    // The quoted id must also match as a value when deleting. What remains is "c", whose name
    // "first" was copied from the plain record.
    store->DelCollections({u"a", u"b'); DROP TABLE EmoticonCollection;--"}, {}, nullptr);
    EXPECT_EQ(StoredCollections(), Strings{"c:first"});

    EmoticonPackageInfo package;
    package.Id = u"p";
    package.Version = u"3";
    package.Size = 1LL << 40;
    package.CreationDate = Poco::LocalDateTime(2030, 1, 2, 3, 4, 5);
    // The size, 2 to the power of 40, does not fit into 32 bits, so a narrower column read or bind
    // would show up in the comparison below.
    store->SetPackages({package}, {}, nullptr);
    Completions<IEmoticonStorage::PackagesResult> packages;
    store->GetPackages(packages.TypedFn(), nullptr);
    Run();
    ASSERT_EQ(packages.Last().rows.size(), 1u);
    EXPECT_EQ(packages.Last().rows[0].Size, 1LL << 40);
    EXPECT_EQ(packages.Last().rows[0].CreationDate.timestamp(), package.CreationDate.timestamp());

    // Opening the existing file again keeps its rows; ClearAll empties all three tables.
    store->Close();
    ASSERT_EQ(store->Open(), 1);
    Run();
    EXPECT_EQ(StoredCollections(), Strings{"c:first"});
    store->ClearAll();
    EXPECT_EQ(StoredCollections(), Strings{});
    EXPECT_EQ(StoredVersions(), Strings{});
}

// A refused request must still be completed: one reply with code -1 and the context deleted once,
// so that a caller neither waits forever nor leaks its context.
TEST_F(EmoticonTest, AStoreOperationBeforeTheWorkConnectionAnswersMinusOneOnTheCallersThread) {
    store->Close();
    Run();
    Completions<IEmoticonStorage::VersionsResult> got;
    store->GetVersions(got.TypedFn(), got.New());
    Run();
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.Last().code, -1);
    EXPECT_EQ(got.deleted, 1);
}

// ---- the protocol module

TEST_F(EmoticonTest, RequestsGoToTheUtilitiesServiceWithEscapedValuesAndCollectReportsEachOutcome) {
    // One collector takes the replies of four requests, each ended in a different way, so the
    // index in `replies` is the order in which the requests were ended.
    Completions<EmoticonCollectResult> collect;
    proto->Collect({false, u"f'1", u"gif"}, collect.Fn(), collect.New());
    const auto& sent = viz->LastIq();
    EXPECT_NE(sent.text.find("to='xqutils.kx.test'"), std::string::npos) << sent.text;
    EXPECT_NE(sent.text.find("xmlns='xq:viz:emoticon'"), std::string::npos);
    // The first field, false, turns into action='remove', and the apostrophe in the id must arrive
    // escaped, as it would otherwise end the attribute.
    EXPECT_NE(sent.text.find("<collect action='remove' ><file id='f&apos;1' type='gif' /></collect>"), std::string::npos)
        << sent.text;
    EXPECT_EQ(sent.timeoutMs, 20000);
    EXPECT_EQ(sent.sends, 3);
    viz->TimeOut(sent.id);
    proto->Collect({true, u"f2", u"png"}, collect.Fn(), collect.New());
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'><code>1201</code><text>too many</text></error>");
    proto->Collect({true, u"f3", u"png"}, collect.Fn(), collect.New());
    viz->AnswerResult(viz->LastIq().id, "");
    proto->Collect({true, u"f4", u"png"}, collect.Fn(), collect.New());
    // Nobody has answered f4 yet, so the lost connection is what has to complete it.
    viz->Disconnect(1);
    ASSERT_EQ(collect.replies.size(), 4u);
    // The expected status is 1 for a timeout, 4 for an error answer, 0 for a result and 2 for a
    // disconnect. Only the error answer is checked for a code and text, which come from the
    // <error> element.
    EXPECT_EQ(collect.replies[0].status, 1);
    EXPECT_EQ(collect.replies[1].status, 4);
    EXPECT_EQ(collect.replies[1].errorCode, 1201);
    EXPECT_EQ(U(collect.replies[1].ErrorText), "too many");
    EXPECT_EQ(collect.replies[2].status, 0);
    EXPECT_EQ(collect.replies[3].status, 2);
    EXPECT_EQ(collect.deleted, 4);

    Completions<EmoticonPackagesReply> packages;
    proto->GetPackages(u"v'1", packages.Fn(), nullptr);
    EXPECT_NE(viz->LastIq().text.find("<getPackages localVersion='v&apos;1' />"), std::string::npos);
    // The answer mixes edge cases: the flag is in capitals, the first size is larger than 32 bits
    // can hold, and package b has neither size nor date.
    viz->AnswerResult(viz->LastIq().id,
                      "<getPackages version='v2' isNeedUpdate='TRUE'><package id='a' version='1' "
                      "creationDate='2030-01-02T03:04:05.000Z' size='12345678901' url='u1'/><package id='b'/></getPackages>");
    ASSERT_EQ(packages.replies.size(), 1u);
    const EmoticonPackagesReply& reply = packages.Last();
    EXPECT_EQ(reply.code, 0);
    EXPECT_TRUE(reply.isNeedUpdate);
    ASSERT_EQ(reply.Packages.size(), 2u);
    EXPECT_EQ(reply.Packages[0].Size, 12345678901LL);
    EXPECT_EQ(reply.Packages[0].CreationDate.year(), 2030);
    EXPECT_EQ(reply.Packages[1].Size, 0);
}

TEST_F(EmoticonTest, PushesCountOnlyFromTheUtilitiesServiceOfTheAccountsDomain) {
    // `updates` counts package state signals in this test. The cast is needed because `this` has
    // the type of the derived test class, while the handler belongs to the fixture.
    ctrl->PackageStateSignal.Connect(static_cast<EmoticonTest*>(this), &EmoticonTest::OnUpdated);
    ASSERT_TRUE(viz->InjectMessage(EmoticonPush("xqutils.kx.test", "<packageState version='9'/>")));
    EXPECT_EQ(updates, 1);
    // The right event from an ordinary user of the domain must not count, nor must the right
    // service name under another domain; both halves of the address have to match.
    ASSERT_TRUE(viz->InjectMessage(EmoticonPush("bob@kx.test/kx", "<packageState version='9'/>")));
    ASSERT_TRUE(viz->InjectMessage(EmoticonPush(
        "xqutils.evil.test", "<doCollect version='5' action='add'><file id='x' name='forged'/></doCollect>")));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Held(), Strings{});
}

// ---- the controller: settings and collections

TEST_F(EmoticonTest, CollectSettingsComeFromTheGeneralConfigurationAndAFailedRequestKeepsThem) {
    // These are the levels of the login tasks registered with the session, in order. Level 3
    // appears twice, which is why a later test cannot assume that the last IQ of that level is the
    // one it wants.
    EXPECT_EQ(session->Levels(), (std::vector<unsigned>{0, 2, 2, 2, 3, 3}));
    session->RunLevel(0);
    ASSERT_EQ(config->general.size(), 1u);
    EXPECT_EQ(config->general.front().names, (std::vector<CString>{u"emoticon.collect.enabled", u"emoticon.collect.maxCount"}));
    PropertyListReply reply;
    // A default-constructed reply stands for a failed request, as its use at the end of this test
    // shows, so success has to be set explicitly.
    reply.code = 0;
    reply.properties = {{u"emoticon.collect.enabled", u"False"}};
    config->AnswerGeneral(reply);
    // "False" is read regardless of case, and the missing maximum count comes out as 50.
    EXPECT_EQ(ctrl->GetCollectSettings()->enabled, 0);
    EXPECT_EQ(ctrl->GetCollectSettings()->maxCount, 50);
    session->RunLevel(0);
    reply.properties = {{u"emoticon.collect.enabled", u"TRUE"}, {u"emoticon.collect.maxCount", u"80"}};
    config->AnswerGeneral(reply);
    EXPECT_EQ(ctrl->GetCollectSettings()->enabled, 1);
    EXPECT_EQ(ctrl->GetCollectSettings()->maxCount, 80);
    session->RunLevel(0);
    config->AnswerGeneral(PropertyListReply{});  // failed: kept
    // The value must be the 80 from the previous answer; falling back to 50 would mean the failed
    // request had reset the settings.
    EXPECT_EQ(ctrl->GetCollectSettings()->maxCount, 80);
}

TEST_F(EmoticonTest, CollectionsFollowAllIncrAndDoCollectInMemoryAndInTheStore) {
    EmoticonCollection held;
    held.Id = u"c";
    held.Name = u"held";
    store->SetCollections({held}, {}, nullptr);
    store->SetVersions({{u"Collection", u"3"}}, {}, nullptr);
    // The level 2 task loads the stored rows and version into the controller, so the store has to
    // be filled before it runs.
    session->RunLevel(2);
    Run();
    EXPECT_EQ(Held(), Strings{"c:held"});
    EXPECT_EQ(ctrl->CollectionVersion(), u"3");

    // "all" with a and b while c is held: c goes, a and b come, sorted by order.
    session->RunLevel(3);
    Run();
    // Another level 3 task may have sent an IQ too, so the synchronisation request is searched for
    // by its text.
    const auto iqs = viz->SentOfKind(RecordingVizClient::Kind::Iq);
    const auto sync = std::find_if(iqs.begin(), iqs.end(), [](const auto& s) { return s.text.find("getCollections") != std::string::npos; });
    ASSERT_NE(sync, iqs.end());
    EXPECT_NE(sync->text.find("localVersion='3'"), std::string::npos);
    ASSERT_TRUE(viz->AnswerResult(sync->id, "<getCollections version='4' type='all'><file id='a' name='A' order='2'/>"
                                            "<file id='b' name='B' order='1'/></getCollections>"));
    Run();
    // In memory b with order 1 comes before a with order 2; the store helper sorts by text, so the
    // same two records appear there as a, b.
    EXPECT_EQ(Held(), (Strings{"b:B", "a:A"}));
    EXPECT_EQ(StoredCollections(), (Strings{"a:A", "b:B"}));
    EXPECT_EQ(StoredVersions(), (Strings{"Collection=4"}));
    // One signal covers the removal of c and both additions, and loading from the store has not
    // added one of its own.
    EXPECT_EQ(changes, 1);

    // "incr": a held id keeps its record in memory while the store takes the new one; removals go.
    session->RunLevel(3, false);
    Run();
    AnswerLast("<getCollections version='5' type='incr'><add><file id='a' name='A2' order='0'/>"
               "<file id='d' name='D' order='9'/></add><remove><file id='b'/></remove></getCollections>");
    // In memory a keeps its old name and its order 2, and d follows with 9. The store has already
    // taken A2, so the two differ on purpose here.
    EXPECT_EQ(Held(), (Strings{"a:A", "d:D"}));
    EXPECT_EQ(StoredCollections(), (Strings{"a:A2", "d:D"}));
    EXPECT_EQ(ctrl->CollectionVersion(), u"5");

    // "doCollect": removal by id, addition sorted by order; the version is stored.
    ASSERT_TRUE(viz->InjectMessage(EmoticonPush(
        "xqutils.kx.test", "<doCollect version='6' action='remove'><file id='d'/></doCollect>")));
    ASSERT_TRUE(viz->InjectMessage(EmoticonPush(
        "xqutils.kx.test", "<doCollect version='7' action='add'><file id='e' name='E' order='-1'/></doCollect>")));
    Run();
    // The order of e is -1, which puts it ahead of a with 2, although it was added last.
    EXPECT_EQ(Held(), (Strings{"e:E", "a:A"}));
    EXPECT_EQ(StoredCollections(), (Strings{"a:A2", "e:E"}));
    EXPECT_EQ(StoredVersions(), (Strings{"Collection=7"}));

    // A failed synchronisation changes nothing but is still announced.
    const int before = changes;
    session->RunLevel(3, false);
    Run();
    viz->TimeOut(viz->LastIq().id);
    Run();
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(Held(), (Strings{"e:E", "a:A"}));

    // Logging out empties the controller.
    session->SignOut();
    EXPECT_EQ(Held(), Strings{});
    EXPECT_EQ(ctrl->CollectionVersion(), u"");
}

// ---- the package updater

TEST_F(EmoticonTest, MetaFilesAreReadLeniently) {
    // A number is turned into text for the version, and 4294967297, one more than 2 to the power
    // of 32, keeps only its low 32 bits and gives "1". A missing version gives "0". An order of
    // "3" is read as 3, while 2.5 and "x" give 0. An array or cut-off JSON is rejected as a whole.
    const struct {
        const char* json;
        bool ok;
        const char* version;
        int order;
    } cases[] = {
        {R"({"pId":"p","version":7,"order":"3"})", true, "7", 3},
        {R"({"pId":"p","order":2.5})", true, "0", 0},
        {R"({"pId":"p","version":4294967297,"order":"x"})", true, "1", 0},
        {R"([1,2])", false, "", 0},
        {R"({"pId":)", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        LocalEmoticonPackage p;
        ASSERT_EQ(EmoticonUpdater::ParseMeta(W(c.json), u"/e/p/", p), c.ok);
        // A rejected file promises nothing about the fields, so they are compared for accepted
        // ones only.
        if (!c.ok) continue;
        EXPECT_EQ(U(p.Version), c.version);
        EXPECT_EQ(p.Order, c.order);
        EXPECT_EQ(U(p.PanelIcon), "/e/p/panel_small.png");
    }
    LocalEmoticonPackage p;
    ASSERT_TRUE(EmoticonUpdater::ParseMeta(
        W(R"({"pId":"p","items":[{"id":"i1","order":2,"src":"a/1.png"},{"id":"i2","order":1,"src":"../../etc/passwd",)"
          R"("thumbnailSrc":"/etc/shadow"},7]})"),
        u"/e/p/", p));
    // The 7 in the list is not an object and is skipped. The item whose paths climb out of the
    // folder or are absolute stays, but with those paths emptied, and its order 1 puts it first.
    ASSERT_EQ(p.Items.size(), 2u);
    EXPECT_EQ(U(p.Items[0].Id), "i2");
    EXPECT_EQ(U(p.Items[0].Src), "");
    EXPECT_EQ(U(p.Items[0].ThumbnailSrc), "");
    EXPECT_EQ(U(p.Items[1].Src), "/e/p/a/1.png");
    EXPECT_EQ(U(p.Items[1].PackageId), "p");

    // A package folder with "version" 7 is the server's "7" but not "7.0".
    std::vector<EmoticonPackageInfo> server(2);
    server[0].Id = u"p";
    server[0].Version = u"7.0";
    server[1].Id = u"q";
    server[1].Version = u"7";
    std::vector<LocalEmoticonPackage> installed(2);
    installed[0].Id = u"q";
    installed[0].Version = u"7";
    installed[1].Id = u"p";
    installed[1].Version = u"7";
    // Compare shortens both lists in place and matches by id, not by position. q is 7 on both
    // sides and drops out of both; p stays in both because "7.0" and "7" differ as text, so it is
    // downloaded anew and the old one replaced.
    EmoticonUpdater::Compare(server, installed);
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(U(server[0].Id), "p");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(U(installed[0].Id), "p");
}

TEST_F(EmoticonTest, AnUpdateInstallsOnlyWhenEveryPackageArrivedWholeAndRefusesIdsThatLeaveTheFolder) {
    Install({"a", 1, 1});
    Install({"b", 2, 2});
    session->RunLevel(2);
    Run();
    ASSERT_EQ(Installed(), (Strings{"a 1", "b 2"}));

    // Two of three downloads fail: nothing changes.
    ctrl->UpdatePackages();
    AnswerLast("<getPackages version='v1' isNeedUpdate='true'>" + PackageElement("a", 1) + PackageElement("c", 1) +
               PackageElement("d", 1) + PackageElement("e", 1) + "</getPackages>");
    // Package a is already installed in version 1, so only c, d and e are requested. The list does
    // not name b, which would be deleted if this update succeeded.
    ASSERT_EQ(files->CallsOf("receive").size(), 3u);
    EXPECT_EQ(files->CallsOf("receive")[0].send.Type, FileInfo::kPlainHttp);
    EXPECT_TRUE(files->CallsOf("receive")[0].send.Transient);
    EndDownloads({"c", "d"});
    // The signal also comes after a failed update. The archive of e did arrive, yet it is not
    // installed either, and the version stays empty.
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(Installed(), (Strings{"a 1", "b 2"}));
    EXPECT_EQ(Folders(), (Strings{"a", "b"}));
    EXPECT_EQ(ctrl->PackageVersion(), u"");

    // Ids with separators, ".." or an absolute path are refused; the rest goes on.
    ctrl->UpdatePackages();
    AnswerLast("<getPackages version='v2' isNeedUpdate='true'>" + PackageElement("a", 1) + PackageElement("c", 1) +
               PackageElement("../b", 1) + PackageElement("x/y", 1) + PackageElement("/tmp", 1) +
               PackageElement("..", 1) + "</getPackages>");
    // Of the six listed packages a is current and four ids are refused, which leaves c alone.
    ASSERT_EQ(files->CallsOf("receive").size(), 1u);
    EXPECT_EQ(U(files->CallsOf("receive")[0].send.Url), "https://files/c");
    EndDownloads({});
    // This time every requested download arrived, so c is added and b, absent from the list, goes.
    // Refused ids do not hold the update back, and v2 is taken over and stored.
    EXPECT_EQ(Installed(), (Strings{"a 1", "c 1"}));
    EXPECT_EQ(Folders(), (Strings{"a", "c"}));
    EXPECT_EQ(ctrl->PackageVersion(), u"v2");
    EXPECT_EQ(StoredVersions(), (Strings{"Package=v2"}));

    // An archive whose package carries another id is not installed, and the old one stays.
    ctrl->UpdatePackages();
    AnswerLast("<getPackages version='v3' isNeedUpdate='true'>" + PackageElement("a", 2) + PackageElement("c", 1) +
               "</getPackages>");
    const auto calls = files->CallsOf("receive");
    ASSERT_EQ(calls.size(), 1u);
    // The archive is written by hand because EndDownloads takes the package id from the URL and so
    // cannot produce one that carries another id.
    std::ofstream(U(calls[0].send.Path), std::ios::binary) << Packs::EmoticonArchive({"not-a", 2, 1});
    files->Finish(calls[0].id, true);
    files->ClearCalls();
    Run();
    EXPECT_EQ(Installed(), (Strings{"a 1", "c 1"}));
    EXPECT_EQ(ctrl->PackageVersion(), u"v2");

    // No update needed: -1, nothing touched; a failed request likewise.
    ctrl->UpdatePackages();
    AnswerLast("<getPackages version='v2' isNeedUpdate='false'/>");
    ctrl->UpdatePackages();
    viz->TimeOut(viz->LastIq().id);
    Run();
    // UpdatePackages was called five times in this test, and each call ends in one signal: failed
    // downloads, success, wrong id, no update needed and timeout.
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(Installed(), (Strings{"a 1", "c 1"}));
}

}  // namespace
