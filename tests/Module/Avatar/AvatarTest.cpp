// The avatar store on an encrypted Avatar.db and the avatar service over the recording file controller:
// one download per id and URL, pictures found on disk by their digest names, removals, the stored URLs
// read back at the next login.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/Avatar/AvatarCtrl.h"
#include "Module/Avatar/AvatarStorage.h"
#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/testing/TaskSession.h"
#include "base/UrlHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using Strings = std::vector<std::string>;

// Collects the answer to the store's Get. The code starts at 1, so an answer that never came can't
// be mistaken for the -1 a closed store gives.
struct Rows {
    void On(AsyContext*, IAvatarStorage::UrlsResult* r) {
        code = r->code;
        rows.clear();
        // Each row becomes one "id=url" string, so a test can compare the whole table with a plain
        // list.
        for (const AvatarUrl& row : r->rows) rows.push_back(U(row.Id) + "=" + U(row.Url));
    }
    int code = 1;
    Strings rows;
};

// Runs the real store and avatar service with manual threads, a recording file controller and a
// session driven by hand. Store work proceeds only inside Run(), and a download ends only when a
// test calls Finish, so each test can look at the state in between.
class AvatarTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<ICtrl_UserSession, TaskSession>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        RegisterModuleOf<IAvatarStorage, AvatarStorage>();
        RegisterModuleOf<IAvatarCtrl, AvatarCtrl>();
        env.Load<AppEnvironment::Threads::Manual>();
        // The folder keeps its trailing slash and has the same prefix PathOf uses, because the
        // tests compare the service's paths with PathOf's as whole strings.
        GetUserFolders().headLogoFolder = W(env.app.dir / "temp/HeadLogo/");
        std::filesystem::create_directories(env.app.dir / "temp/HeadLogo");
        session = ModuleSingleton<TaskSession>::s_instance;
        files = ModuleSingleton<RecordingFileCtrl>::s_instance;
        store = ModuleSingleton<AvatarStorage>::s_instance;
        avatars = GetModule<IAvatarCtrl>();
        avatars->AvatarChanged.Connect(this, &AvatarTest::OnChanged);
        ASSERT_EQ(store->Open(), 1);
        Run();
    }
    void TearDown() override { ModuleRegistry::Instance().ShutdownAll(); }

    void Run() { env.app.Dispatcher().RunUntilIdle(); }
    void OnChanged(const CString& id) { changed.push_back(U(id)); }
    // Reads the table through the store itself. Run() also completes the writes asked for earlier,
    // so callers need no Run() of their own before it. The rows are sorted so that comparisons
    // don't depend on the order the database returns them in.
    Strings Stored() {
        Rows got;
        store->Get(IAvatarStorage::Callback<IAvatarStorage::UrlsResult>(&got, &Rows::On), nullptr);
        Run();
        std::sort(got.rows.begin(), got.rows.end());
        return got.rows;
    }
    std::vector<RecordingFileCtrl::Call> Downloads() { return files->CallsOf("receive"); }
    // Ends the last download, writing the picture as the file controller would.
    void FinishLast(bool success) {
        // Only the newest "receive" call is ended. With several downloads pending, the earlier
        // ones stay open, and a test has to finish them by their own id.
        const auto calls = Downloads();
        ASSERT_FALSE(calls.empty());
        const RecordingFileCtrl::Call& call = calls.back();
        if (success) std::ofstream(U(call.send.Path)) << "picture";
        ASSERT_TRUE(files->Finish(call.id, success));
        Run();
    }
    // Takes the address as it was given to SetAvatar, not the one requested from the server with
    // its changed thumbnail size.
    std::string PathOf(const std::string& url) {
        return env.app.dir / ("temp/HeadLogo/" + U(UrlHelper::CacheFileName(W(url))));
    }
    // Runs the level 2 login tasks again. The flag tells them whether this is a fresh login
    // (byLogin not 0) or only a reconnection.
    void SignInAgain() {
        session->RunLevel(2, session->byLogin != 0);
        Run();
    }

    StoreEnvironment env;
    TaskSession* session = nullptr;
    RecordingFileCtrl* files = nullptr;
    AvatarStorage* store = nullptr;
    IAvatarCtrl* avatars = nullptr;
    Strings changed;
};

TEST_F(AvatarTest, TheStoreCreatesItsTableAndKeepsIdsAndUrlsAsTheyAre) {
    ASSERT_TRUE(std::filesystem::exists(env.Path("Avatar.db")));
    store->Set({{u"a@kx.test", u"https://f/1?x='1'"}, {u"b'); DROP TABLE AvatarInfo;--", u"u2"},
                {u"a@kx.test", u"https://f/2"}},
               {}, nullptr);
    // Neither id exists. Pasted into the statement's text, the second would match every row, so
    // both rows surviving shows that ids are compared as values.
    store->Del({u"nobody", u"x' OR '1'='1"}, {}, nullptr);
    EXPECT_EQ(Stored(), (Strings{"a@kx.test=https://f/2", "b'); DROP TABLE AvatarInfo;--=u2"}));
    Completions<IAvatarStorage::Result> deleted;
    store->Del({u"a@kx.test"}, deleted.TypedFn(), deleted.New());
    Run();
    ASSERT_EQ(deleted.replies.size(), 1u);
    EXPECT_EQ(deleted.Last().code, 0);
    // The context made by New() is destroyed exactly once, along with the one reply.
    EXPECT_EQ(deleted.deleted, 1);
    EXPECT_EQ(Stored(), Strings{"b'); DROP TABLE AvatarInfo;--=u2"});
    store->ClearAll();
    EXPECT_EQ(Stored(), Strings{});
}

TEST_F(AvatarTest, AClosedStoreAnswersMinusOneAndAFailedWriteLeavesNoRow) {
    store->Set({{u"a", u"1"}}, {}, nullptr);
    Run();
    {
        // A row that fails half-way through the write: nothing of it stays.
        CppSQLite3DB other;
        const CString key = StoreEnvironment::kKey;
        // The key is passed as a byte count, and each UTF-16 unit of the CString takes two bytes.
        ASSERT_TRUE(other.doOpen(env.WPath("Avatar.db"), key.GetString(), key.GetLength() * 2));
        // The trigger is stored in the database file, so it still acts on the store's own
        // connection after this one is gone. It refuses only the id 'c'.
        other.execDML(u"CREATE TRIGGER refuse BEFORE INSERT ON AvatarInfo WHEN NEW.Id='c' "
                      u"BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    Completions<IAvatarStorage::Result> wrote;
    // Row b is accepted before c is refused. Finding just "a=1" afterwards shows that a batch is
    // written as a whole or not at all.
    store->Set({{u"b", u"2"}, {u"c", u"3"}}, wrote.TypedFn(), nullptr);
    Run();
    ASSERT_EQ(wrote.replies.size(), 1u);
    EXPECT_EQ(wrote.Last().code, -1);
    EXPECT_EQ(Stored(), Strings{"a=1"});
    store->Close();
    Run();
    Rows got;
    // A closed store still answers its callback, with -1, so a caller waiting for the reply isn't
    // left hanging.
    store->Get(IAvatarStorage::Callback<IAvatarStorage::UrlsResult>(&got, &Rows::On), nullptr);
    Run();
    EXPECT_EQ(got.code, -1);
}

TEST_F(AvatarTest, AnUnknownIdAskedForIsDownloadedOnceWhenItsUrlArrives) {
    AvatarEntry entry;
    EXPECT_FALSE(avatars->GetAvatar(u"a@kx.test", entry));
    EXPECT_TRUE(Downloads().empty());
    avatars->SetAvatar(u"a@kx.test", u"https://files.kx.test/a?thumbnail=small&v=2");
    // Asking again while the transfer is pending must not start a second one; the count below
    // stays at 1.
    EXPECT_FALSE(avatars->GetAvatar(u"a@kx.test", entry));
    EXPECT_FALSE(avatars->GetAvatar(u"a@kx.test", entry));
    const auto downloads = Downloads();
    ASSERT_EQ(downloads.size(), 1u);
    // The size is replaced in place, small by middle, and the rest of the query keeps its order.
    // The file name and the stored row still use the address as it was set, with "small".
    EXPECT_EQ(U(downloads[0].send.Url), "https://files.kx.test/a?thumbnail=middle&v=2");
    EXPECT_EQ(downloads[0].send.Type, FileInfo::kAvatar);
    EXPECT_TRUE(downloads[0].send.Transient) << "no record of it outlives its end";
    const std::string path = PathOf("https://files.kx.test/a?thumbnail=small&v=2");
    EXPECT_EQ(U(downloads[0].send.Path), path);
    EXPECT_EQ(U(UrlHelper::CacheFileName(u"https://files.kx.test/a?thumbnail=small&v=2")).size(), 32u);
    EXPECT_TRUE(changed.empty());

    FinishLast(true);
    EXPECT_EQ(changed, Strings{"a@kx.test"});
    ASSERT_TRUE(avatars->GetAvatar(u"a@kx.test", entry));
    EXPECT_EQ(U(entry.Path), path);
    EXPECT_EQ(U(entry.Id), "a@kx.test");
    EXPECT_EQ(Downloads().size(), 1u);
    EXPECT_EQ(Stored(), Strings{"a@kx.test=https://files.kx.test/a?thumbnail=small&v=2"});
}

TEST_F(AvatarTest, AFileServiceAddressIsExpandedBeforeThePictureSizeJoinsItsQuery) {
    GetAccountInfo().fileServiceUrl = u"https://files.kx.test/eimfs";
    GetAccountInfo().fileServiceSafeUrl = u"https://safe.kx.test/eimfs";
    avatars->SetAvatar(u"a", u"eimfs://file_id=avatar-a");
    avatars->SetAvatar(u"b", u"eimfss://file_id=avatar-b&thumbnail=small");
    AvatarEntry entry;
    EXPECT_FALSE(avatars->GetAvatar(u"a", entry));
    EXPECT_FALSE(avatars->GetAvatar(u"b", entry));
    Completions<CodeAndPath> large;
    // The large picture is a transfer of its own, even though the middle one for the same id is
    // still pending.
    avatars->GetOriginalAvatar(u"a", large.ConstFn(), large.New());
    const auto downloads = Downloads();
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(U(downloads[0].send.Url), "https://files.kx.test/eimfs/?file_id=avatar-a&thumbnail=middle");
    EXPECT_EQ(U(downloads[1].send.Url), "https://safe.kx.test/eimfs/?file_id=avatar-b&thumbnail=middle");
    EXPECT_EQ(U(downloads[2].send.Url), "https://files.kx.test/eimfs/?file_id=avatar-a&thumbnail=large");
    // The file name still comes from the stored address.
    EXPECT_EQ(U(downloads[0].send.Path), PathOf("eimfs://file_id=avatar-a"));
}

TEST_F(AvatarTest, APictureOnDiskIsUsedWithoutATransferAndAnEmptyOneIsFetchedAgain) {
    // The "../" parts would leave the picture folder if the address were used as a path. The
    // digest name keeps the file directly inside HeadLogo.
    const std::string url = "https://files.kx.test/../../etc/passwd";
    std::ofstream(PathOf(url)) << "picture";
    avatars->SetAvatar(u"a", W(url));
    AvatarEntry entry;
    EXPECT_TRUE(avatars->GetAvatar(u"a", entry));
    EXPECT_EQ(changed, Strings{"a"});
    EXPECT_TRUE(Downloads().empty());
    EXPECT_EQ(std::filesystem::path(U(entry.Path)).parent_path(), env.app.dir / "temp/HeadLogo");

    // A file of zero length doesn't count as a picture, so asking for it starts a download.
    std::ofstream(PathOf("https://files.kx.test/b"));  // empty
    avatars->SetAvatar(u"b", u"https://files.kx.test/b");
    EXPECT_FALSE(avatars->GetAvatar(u"b", entry));
    EXPECT_EQ(Downloads().size(), 1u);
}

TEST_F(AvatarTest, UrlChangesStoreRemoveAndSkipAsTheyShould) {
    AvatarEntry entry;
    // Asking for an id whose URL is unknown marks it as wanted. Its download then starts as soon
    // as SetAvatars brings the URL, without another request.
    avatars->GetAvatar(u"a", entry);
    avatars->GetAvatar(u"c", entry);
    avatars->SetAvatar(u"b", u"u-b");
    avatars->SetAvatars({{u"a", u"u-a"}, {u"b", u"u-b"}, {u"c", u"u-c"}});
    EXPECT_EQ(Downloads().size(), 2u);  // a and c are wanted; b is not
    EXPECT_EQ(Stored(), (Strings{"a=u-a", "b=u-b", "c=u-c"}));

    avatars->SetAvatar(u"a", u"u-a");  // unchanged: nothing
    EXPECT_EQ(Downloads().size(), 2u);
    FinishLast(true);                  // c
    EXPECT_EQ(changed, Strings{"c"});
    const std::string file = PathOf("u-c");
    // An empty URL removes the avatar: the change is signalled, the entry and its row go, but the
    // picture file stays on disk.
    avatars->SetAvatar(u"c", u"");
    EXPECT_EQ(changed, (Strings{"c", "c"}));
    EXPECT_FALSE(avatars->GetAvatar(u"c", entry));
    EXPECT_TRUE(std::filesystem::exists(file));
    // Removing b is signalled though its picture was never fetched, while an id that was never
    // known gives no signal.
    avatars->SetAvatars({{u"b", u""}, {u"nobody", u""}});
    EXPECT_EQ(changed, (Strings{"c", "c", "b"}));
    EXPECT_EQ(Stored(), Strings{"a=u-a"});
}

TEST_F(AvatarTest, AFailedDownloadWaitsForTheNextConnection) {
    avatars->SetAvatar(u"a", u"u-a");
    AvatarEntry entry;
    avatars->GetAvatar(u"a", entry);
    // After a failure further requests don't retry, so the count stays at 1. Losing the connection
    // lifts that block, and the next request downloads again.
    FinishLast(false);
    EXPECT_TRUE(changed.empty());
    EXPECT_FALSE(avatars->GetAvatar(u"a", entry));
    EXPECT_EQ(Downloads().size(), 1u);
    session->Drop();
    EXPECT_FALSE(avatars->GetAvatar(u"a", entry));
    EXPECT_EQ(Downloads().size(), 2u);
}

TEST_F(AvatarTest, StoredUrlsComeBackAfterASignOutAndSignIn) {
    ASSERT_EQ(session->Levels(), std::vector<unsigned>{2});
    // Level 2 is the only level with tasks, so the first entry is the task that loads the stored
    // URLs.
    const int loadTask = session->tasks.begin()->first;
    session->ended.clear();
    avatars->SetAvatars({{u"a", u"u-a"}, {u"b", u"u-b"}});
    AvatarEntry entry;
    avatars->GetAvatar(u"a", entry);
    FinishLast(true);
    ASSERT_TRUE(avatars->GetAvatar(u"a", entry));
    session->SignOut();
    EXPECT_FALSE(avatars->GetAvatar(u"a", entry));  // unknown until the URLs are known again
    store->Close();
    ASSERT_EQ(store->Open(), 1);
    avatars->SetAvatar(u"b", u"u-b2");  // from the server in this session: wins over the row
    session->byLogin = 0;
    SignInAgain();  // a reconnection reads nothing
    // The task must report its end even when it has nothing to read.
    EXPECT_EQ(session->ended, std::vector<int>{loadTask});
    EXPECT_FALSE(avatars->GetAvatar(u"a", entry));
    session->byLogin = 1;
    SignInAgain();
    EXPECT_EQ(session->ended, (std::vector<int>{loadTask, loadTask}));
    // The first "a" came from the finished download. The second comes from the load: a was asked
    // for while unknown, and its file is still on disk, so no new transfer is needed.
    EXPECT_EQ(changed, (Strings{"a", "a"}));  // a is wanted and on disk
    ASSERT_TRUE(avatars->GetAvatar(u"a", entry));
    EXPECT_EQ(Stored(), (Strings{"a=u-a", "b=u-b2"}));
    EXPECT_EQ(Downloads().size(), 1u);
}

TEST_F(AvatarTest, TheLargePictureAndTheUploadAnswerOnce) {
    Completions<CodeAndPath> large;
    // An id without a URL is answered with -1 during the call itself, before any Run().
    avatars->GetOriginalAvatar(u"a", large.ConstFn(), large.New());
    ASSERT_EQ(large.replies.size(), 1u);
    EXPECT_EQ(large.Last().code, -1);
    avatars->SetAvatar(u"a", u"https://f/a");
    avatars->GetOriginalAvatar(u"a", large.ConstFn(), large.New());
    avatars->GetOriginalAvatar(u"a", large.ConstFn(), large.New());
    const auto downloads = Downloads();
    ASSERT_EQ(downloads.size(), 2u);  // each call starts its own
    EXPECT_EQ(U(downloads[0].send.Url), "https://f/a?thumbnail=large");
    // This ends the second call's download, and the next line fails the first one's. So replies[1]
    // is the success and replies[2] the failure, in order of ending and not of asking.
    FinishLast(true);
    ASSERT_TRUE(files->Finish(downloads[0].id, false));
    ASSERT_EQ(large.replies.size(), 3u);
    EXPECT_EQ(large.replies[1].code, 0);
    EXPECT_EQ(U(large.replies[1].path), PathOf("https://f/a") + "_original");
    EXPECT_EQ(large.replies[2].code, -1);
    avatars->GetOriginalAvatar(u"a", large.ConstFn(), large.New());  // on disk now
    EXPECT_EQ(large.Last().code, 0);
    // Four calls, four contexts freed: unknown id, success, failure and picture already on disk.
    EXPECT_EQ(large.deleted, 4);
    EXPECT_TRUE(changed.empty());

    Completions<CodeAndPath> sent;
    std::ofstream(env.Path("me.png")) << "1234";
    avatars->SendAvatar(env.WPath("me.png"), sent.ConstFn(), sent.New());
    const auto sends = files->CallsOf("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(U(sends[0].send.Name), "me.png");
    EXPECT_EQ(sends[0].send.Size, 4);
    // The callback fills in the address before the upload's end is reported. The reply then
    // carries that address in its path field.
    ASSERT_TRUE(files->Finish(sends[0].id, true, [](FileInfo& f) { f.Url = u"https://f/new"; }));
    ASSERT_EQ(sent.replies.size(), 1u);
    EXPECT_EQ(U(sent.Last().path), "https://f/new");
    EXPECT_EQ(sent.deleted, 1);
}

}  // namespace
