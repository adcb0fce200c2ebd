// The personal contacts over the recording XMPP client, the recording file controller and the real store
// on an encrypted temporary file: a pushed "sync" downloads a fixture archive, whose JSON files become
// records with cleaned numbers that replace the held and the stored contacts; what the sync pushes is
// checked before anything is fetched; the search, the look-ups and the synchronisation request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/LocalContacts/LocalContactsCtrl.h"
#include "Module/LocalContacts/LocalContactsProto.h"
#include "Module/LocalContacts/LocalContactsStorage.h"
#include "Module/testing/RecordingVizClient.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "tests/server/TarGz.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// Joins the fields with single spaces and keeps empty ones, so a contact without name and full
// pinyin reads "3@localContcats  LS  139", with a double space at each gap.
Strings Lines(const std::vector<LocalContact>& contacts) {
    Strings lines;
    for (const LocalContact& c : contacts)
        lines.push_back(U(c.Id) + " " + U(c.Name) + " " + U(c.ShortPy) + " " + U(c.FullPy) + " " + U(c.Number));
    return lines;
}

// Four items that give three records: the first has two numbers and yields two, the items with no
// "nums" or with a string instead of an array yield none, and the last is kept although it has no
// name.
const char* const kFirst =
    R"({"items":[{"n":"张三","spy":"ZS","fpy":"zhangsan","nums":["+86 138-0013 8000","(010) 6552*1#"]},)"
    R"({"n":"No numbers"},{"n":"Bad","nums":"123"},{"spy":"LS","nums":["139"]}]})";
const char* const kSecond = R"({"items":[{"n":"Wang Wu","nums":["400 800"]}]})";

// Puts the real protocol, storage and controller modules between two recording doubles: a test
// pushes a message through viz, answers the resulting download through files, and reads the
// outcome from seen, Held() and Stored(). With manual threads, queued work advances when Run() is
// called, so a check on its effects has to follow a Run().
class LocalContactsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        RegisterModuleOf<ILocalContactsProto, LocalContactsProto>();
        RegisterModuleOf<ILocalContactsStorage, LocalContactsStorage>();
        RegisterModuleOf<ILocalContactsCtrl, LocalContactsCtrl>();
        env.Load<AppEnvironment::Threads::Manual>();
        GetUserFolders().domain = u"kx.test";
        // Accepted pushes in these tests download from this address; the ones naming another host
        // or a file: address are refused.
        GetAccountInfo().fileServiceSafeUrl = u"https://files.kx.test:8443/fs";
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        files = ModuleSingleton<RecordingFileCtrl>::s_instance;
        contacts = GetModule<ILocalContactsCtrl>();
        store = ModuleSingleton<LocalContactsStorage>::s_instance;
        ASSERT_EQ(store->Open(), 1);
        contacts->SyncStartedSignal.Connect(this, &LocalContactsTest::OnStarted);
        contacts->SyncEndedSignal.Connect(this, &LocalContactsTest::OnEnded);
        Run();
    }
    void TearDown() override {
        // The modules shut down while the archive library is still loaded; it is released only
        // afterwards.
        ModuleRegistry::Instance().ShutdownAll();
        ArchiveHelper::Free();
    }
    void Run() { env.app.Dispatcher().RunUntilIdle(); }
    // The return value does not tell whether a sync was accepted: it is true for refused pushes as
    // well, so tests look at seen and the recorded downloads. The version is 7 in every push, and
    // a repeated 7 still starts a sync.
    bool PushSync(const std::string& url, const std::string& from = "ruzirezad.kx.test") {
        return viz->InjectMessage("<message from='" + from + "' to='me@kx.test/kx'><xqEvent xmlns='xq:x:localContacts'>"
                                  "<sync><version>7</version><id>../../evil</id><downloadURL>" + url +
                                  "</downloadURL></sync></xqEvent></message>");
    }
    // Serves the sync's download with this archive and runs the parse.
    void Deliver(const std::string& archive) {
        // Exactly one download may be waiting. The archive has to be on disk at the path the
        // controller chose before Finish reports success, because the parse that Run() then
        // performs reads it. Clearing the calls lets the next Deliver find a single one again.
        const auto receives = files->CallsOf("receive");
        ASSERT_EQ(receives.size(), 1u);
        const FileReceiveRequest& request = receives[0].send;
        std::ofstream(U(request.Path), std::ios::binary) << archive;
        ASSERT_TRUE(files->Finish(request.Id, true, [&](FileInfo& f) { f.Path = request.Path; }));
        Run();
        files->ClearCalls();
    }
    std::vector<LocalContact> Stored() {
        std::vector<LocalContact> got;
        // The callback takes an object and a member function, so a local struct carries the result
        // out. It lives on this stack frame, which is why Run() must deliver the answer before the
        // return.
        struct Got {
            std::vector<LocalContact>* out;
            void On(AsyContext*, ILocalContactsStorage::ContactsResult* r) { *out = r->contacts; }
        } g{&got};
        store->Get(ILocalContactsStorage::Callback<ILocalContactsStorage::ContactsResult>(&g, &Got::On), nullptr);
        Run();
        return got;
    }
    std::vector<LocalContact> Held() {
        std::vector<LocalContact> held;
        contacts->GetContacts(held);
        return held;
    }
    // Files left in the temporary folder.
    std::size_t TempEntries() const {
        // Counts direct children only, without descending, so an extracted folder left behind
        // counts as one entry.
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(U(FileHelper::GetTempDir()))) ++n;
        return n;
    }
    void OnStarted() { seen.push_back("started"); }
    void OnEnded() { seen.push_back("ended"); }

    StoreEnvironment env;
    RecordingVizClient* viz = nullptr;
    RecordingFileCtrl* files = nullptr;
    ILocalContactsCtrl* contacts = nullptr;
    LocalContactsStorage* store = nullptr;
    Strings seen;
};

TEST_F(LocalContactsTest, APushedArchiveReplacesTheContactsWithCleanedNumbersAndLeavesNothingBehind) {
    // Taken before the push, so that the downloaded archive and whatever is unpacked from it would
    // show up as a difference at the end.
    const std::size_t before = TempEntries();
    ASSERT_TRUE(PushSync("https://files.kx.test:8443/fs/download?id=c1"));
    Run();
    EXPECT_EQ(seen, Strings{"started"});
    const auto receives = files->CallsOf("receive");
    ASSERT_EQ(receives.size(), 1u);
    EXPECT_EQ(receives[0].send.Type, FileInfo::kPlainHttp);
    EXPECT_TRUE(receives[0].send.Transient);
    EXPECT_EQ(U(receives[0].send.Url), "https://files.kx.test:8443/fs/download?id=c1");
    // The pushed id names nothing on disk.
    EXPECT_EQ(U(receives[0].send.Path).find("evil"), std::string::npos);
    // parent_path() on the right side only strips the folder's trailing separator, so that both
    // sides compare as the same folder.
    EXPECT_EQ(std::filesystem::path(U(receives[0].send.Path)).parent_path(),
              std::filesystem::path(U(FileHelper::GetTempDir())).parent_path());

    // The empty file in the middle must not end the reading: Wang Wu from b.json still arrives.
    Deliver(kxtest::TarGz({{"a.json", kFirst}, {"empty.json", ""}, {"b.json", kSecond}}));
    EXPECT_EQ(seen, (Strings{"started", "ended"}));
    // Each number becomes its own record, and the id counter runs on across files, from 1 to 4.
    // Cleaning drops spaces, hyphens and brackets but keeps a plus, star and hash: "+86 138-0013
    // 8000" becomes "+8613800138000" and "(010) 6552*1#" becomes "0106552*1#".
    const Strings expected{"1@localContcats 张三 ZS zhangsan +8613800138000", "2@localContcats 张三 ZS zhangsan 0106552*1#",
                           "3@localContcats  LS  139", "4@localContcats Wang Wu   400800"};
    EXPECT_EQ(Lines(Held()), expected);
    Strings stored = Lines(Stored());
    // Sorting makes the check independent of the order in which the store returns rows; with
    // one-digit ids, text order equals id order.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(TempEntries(), before);

    // Look-ups and the search.
    ASSERT_NE(contacts->FindContactByNumber(u"400800"), nullptr);
    // The look-up compares with the cleaned number and does not clean its argument, so the
    // spelling used in the archive finds nothing.
    EXPECT_EQ(contacts->FindContactByNumber(u"400 800"), nullptr);
    EXPECT_EQ(contacts->FindContactById(u"2@localContcats")->Number, u"0106552*1#");
    std::vector<LocalContact> found;
    // Each search appends to found, so the final list shows what all four added: "zs" matches the
    // two ZS records despite the case, the query with no field flags and the one for "wang" add
    // nothing, and "139" adds the third record.
    contacts->SearchContacts({u"zs", LocalContactsQuery::kShortPy}, found);
    contacts->SearchContacts({u"张", 0}, found);
    contacts->SearchContacts({u"wang", LocalContactsQuery::kShortPy}, found);  // only in the name
    contacts->SearchContacts({u"139", LocalContactsQuery::kNumber | LocalContactsQuery::kName}, found);
    EXPECT_EQ(Lines(found), (Strings{expected[0], expected[1], expected[2]}));

    // A second archive whose first file does not parse keeps the contacts.
    seen.clear();
    ASSERT_TRUE(PushSync("https://files.kx.test:8443/fs/download?id=c2"));
    Run();
    // a.json lacks its closing brackets. Although b.json is valid, nothing of this archive is
    // applied, yet the sync still reports its end.
    Deliver(kxtest::TarGz({{"a.json", "{\"items\":[{\"n\":\"x\",\"nums\":[\"1\"]}"}, {"b.json", kSecond}}));
    EXPECT_EQ(seen, (Strings{"started", "ended"}));
    EXPECT_EQ(Lines(Held()), expected);
    EXPECT_EQ(TempEntries(), before);
}

// Each refused push has one thing wrong: the first has a good address but another sender, the
// other two have the right sender but a foreign host or a file: address.
TEST_F(LocalContactsTest, SyncsFromElsewhereAreRefusedAndAFailedDownloadEndsTheSync) {
    ASSERT_TRUE(PushSync("https://files.kx.test:8443/fs/download?id=c1", "mallory@kx.test/pc"));
    ASSERT_TRUE(PushSync("https://evil.example/contacts.tar.gz"));
    ASSERT_TRUE(PushSync("file:///etc/passwd"));
    Run();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(files->CallsOf("receive").empty());

    // The same address as in the first refused push, now from the right sender, is accepted, so it
    // was the sender that made the difference.
    ASSERT_TRUE(PushSync("https://files.kx.test:8443/fs/download?id=c1"));
    Run();
    const auto receives = files->CallsOf("receive");
    ASSERT_EQ(receives.size(), 1u);
    // A failed download leaves nothing to parse, but the end must still be signalled, or a
    // listener would wait forever after "started".
    ASSERT_TRUE(files->Finish(receives[0].send.Id, false));
    Run();
    EXPECT_EQ(seen, (Strings{"started", "ended"}));
    EXPECT_TRUE(Held().empty());
}

// Sends three requests and ends each in a different way: an error answer, a time-out and an empty
// result. LastIq() is read after each call, so it refers to the request just sent.
TEST_F(LocalContactsTest, RefreshAsksForAFullSyncAndReportsTheOutcome) {
    struct Got {
        std::vector<LocalContactsSyncResult> results;
        void On(AsyContext*, void* r) { results.push_back(*static_cast<LocalContactsSyncResult*>(r)); }
    } got;
    contacts->RefreshContacts(ILocalContactsCtrl::ReplyFn(&got, &Got::On), nullptr);
    const auto iq = viz->LastIq();
    EXPECT_NE(iq.text.find("to='ruzirezad.kx.test'"), std::string::npos) << iq.text;
    EXPECT_NE(iq.text.find("<applySync localVersion='' />"), std::string::npos) << iq.text;
    EXPECT_EQ(iq.timeoutMs, 20000);
    EXPECT_EQ(iq.sends, 3);
    // The error carries two texts; the plain one is expected in ErrorText, not the en-US one.
    ASSERT_TRUE(viz->AnswerError(iq.id, "<error><code>12</code><text>出错</text><text_en-US>failed</text_en-US></error>"));
    contacts->RefreshContacts(ILocalContactsCtrl::ReplyFn(&got, &Got::On), nullptr);
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    contacts->RefreshContacts(ILocalContactsCtrl::ReplyFn(&got, &Got::On), nullptr);
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, ""));
    Run();
    // One result per request, in the order they were sent: status 4 with the server's code 12 for
    // the error, 1 for the time-out and 0 for success.
    ASSERT_EQ(got.results.size(), 3u);
    EXPECT_EQ(got.results[0].status, 4);
    EXPECT_EQ(got.results[0].errorCode, 12);
    EXPECT_EQ(got.results[0].ErrorText, u"出错");
    EXPECT_EQ(got.results[1].status, 1);
    EXPECT_EQ(got.results[2].status, 0);
}

}  // namespace
