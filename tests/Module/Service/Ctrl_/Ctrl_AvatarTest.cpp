// The older avatar controller over the older avatar store (attached to a temporary file), the recording
// transfer controller and the manual dispatcher: versions checked before downloading, pictures cached
// under their digest, stored pictures loaded, and the updates that a missing picture starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/FileTransfer/NormalFileHandler.h"
#include "Module/FileTransfer/testing/RecordingTransferCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_Avatar.h"
#include "Module/Service/Storage_/Storage_Avatar.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// Both signals write to one list, so a test can check their order relative to each other and also
// that neither was emitted.
struct AvatarEvents {
    std::vector<std::string> lines;
    void Downloaded(const CString& id) { lines.push_back("downloaded " + U(id)); }
    void Loaded(const CString& id) { lines.push_back("loaded " + U(id)); }
};

class Ctrl_AvatarTest : public ::testing::Test {
protected:
    // The order matters: modules are registered, then loaded, and only then looked up. The static
    // casts rely on the registrations above them, so replacing a registered class means changing
    // its cast as well.
    Ctrl_AvatarTest() {
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_FileTransfer, RecordingTransferCtrl>();
        RegisterModuleOf<IStorage_Avatar, CStorage_Avatar>();
        RegisterModuleOf<ICtrl_Avatar, Ctrl_Avatar>();
        ModuleRegistry::Instance().LoadAll();
        GetUserFolders().headLogoFolder = W(dir / "HeadLogo/");
        dispatcher = static_cast<ManualDispatcher*>(GetModule<ITrdDispatch>());
        transfers = static_cast<RecordingTransferCtrl*>(GetModule<ICtrl_FileTransfer>());
        store = static_cast<CStorage_Avatar*>(GetModule<IStorage_Avatar>());
        avatars = static_cast<Ctrl_Avatar*>(GetModule<ICtrl_Avatar>());
        // A constructor cannot use the ASSERT macros, which return from the function, so a store
        // that fails to attach is reported here and the test still runs.
        EXPECT_TRUE(store->Attach(W(dir / "Avatar.db"), u"key"));
        avatars->AvatarDownloaded.Connect(&events, &AvatarEvents::Downloaded);
        avatars->AvatarLoaded.Connect(&events, &AvatarEvents::Loaded);
    }
    // Finishes download i: the file written with `bytes` (none when empty), then the completion with `code`.
    void FinishDownload(std::size_t i, const std::string& bytes, int code = 0) {
        // An empty string means that no file appears at all, which together with code 0 plays a
        // transfer that claims success without a result. The folder is created first because
        // writing the file needs it.
        if (!bytes.empty()) {
            std::filesystem::create_directories(std::filesystem::path(U(transfers->transfers[i].path)).parent_path());
            TempDir::Write(U(transfers->transfers[i].path), bytes);
        }
        // The completion receives a pointer to the local code, so it has to be read before this
        // call returns.
        transfers->Complete(i, &code);
    }
    std::string Folder() { return dir / "HeadLogo/"; }

    SignedInUser user;
    TempDir dir;
    ManualDispatcher* dispatcher = nullptr;
    RecordingTransferCtrl* transfers = nullptr;
    CStorage_Avatar* store = nullptr;
    Ctrl_Avatar* avatars = nullptr;
    AvatarEvents events;
};

TEST_F(Ctrl_AvatarTest, TheMiddlePictureIsNamedAfterTheUrlsExtension) {
    const struct {
        const char16_t* url;
        const char* path;
    } rows[] = {
        {u"http://f/pic.jpg?x=1.gif", "/f/a_middle.jpg"},
        {u"http://f/pic", "/f/a_middle.png"},
        {u"http://f/dir.d/pic", "/f/a_middle.png"},
    };
    // The query is cut off before the extension is looked for, so ".gif" in it does not count and
    // jpg wins. A dot in a directory name does not count either; with no extension in the last
    // part, png is used.
    for (const auto& row : rows) EXPECT_EQ(U(Ctrl_Avatar::MiddlePath(u"/f/", u"a", row.url)), row.path) << U(row.url);
}

TEST_F(Ctrl_AvatarTest, UpdatesDownloadOnlyANewUrlAndCacheByDigest) {
    // Puts the record straight into the store, with the same URL that the update below brings, so
    // the comparison of URLs is what prevents the download.
    ASSERT_TRUE(store->Write(u"a@kx.test", u"http://f/a.png", {'x'}, false));
    avatars->UpdateAvatar(u"a@kx.test", u"http://f/a.png");
    dispatcher->RunUntilIdle();
    EXPECT_TRUE(transfers->transfers.empty());  // the store holds that URL already
    EXPECT_FALSE(avatars->IsUpdating(u"a@kx.test"));

    avatars->UpdateAvatar(u"b@kx.test", u"http://f/b.jpg?s=1");
    avatars->UpdateAvatar(u"b@kx.test", u"http://f/other.png");  // under way: ignored
    avatars->UpdateAvatar(u"c@kx.test", u"http://f/c.png");
    dispatcher->RunUntilIdle();
    // Two transfers for three calls: the second URL for b was dropped, not queued, so b is index 0
    // and c is index 1.
    ASSERT_EQ(transfers->transfers.size(), 2u);
    EXPECT_EQ(U(transfers->transfers[0].path), Folder() + "b@kx.test_middle.jpg");
    EXPECT_EQ(U(transfers->transfers[0].query), "thumbnail=middle");
    // Equal bytes for two users are the point here: the digest names the cached file, so both
    // records must lead to the same path.
    FinishDownload(0, "same bytes");
    FinishDownload(1, "same bytes");
    EXPECT_EQ(events.lines, (std::vector<std::string>{"downloaded b@kx.test", "downloaded c@kx.test"}));
    AvatarFileRecord b, c;
    ASSERT_TRUE(avatars->GetAvatar(u"b@kx.test", b, u""));
    ASSERT_TRUE(avatars->GetAvatar(u"c@kx.test", c, u""));
    EXPECT_EQ(b.Path, c.Path);  // one cached file for the same bytes
    // The cached name is the bare 32-character digest, without the extension that the downloaded
    // file had.
    EXPECT_EQ(U(b.Name).size(), 32u);
    EXPECT_EQ(U(b.Path), Folder() + U(b.Name));
    EXPECT_EQ(TempDir::Read(U(b.Path)), "same bytes");
    // The picture file is shared, but the store gets one row for each user.
    EXPECT_EQ(store->Queued(), 2u);  // written with the next flush
    EXPECT_FALSE(avatars->IsUpdating(u"b@kx.test"));
}

TEST_F(Ctrl_AvatarTest, AFailedDownloadLeavesNothingAndMayBeRetried) {
    avatars->UpdateAvatar(u"b@kx.test", u"http://f/b.png");
    dispatcher->RunUntilIdle();
    FinishDownload(0, "", -1);
    // The retry is accepted because the failure ended the first update; were b still marked as
    // updating, this call would be ignored and there would be no transfer with index 1.
    avatars->UpdateAvatar(u"b@kx.test", u"http://f/b.png");
    dispatcher->RunUntilIdle();
    FinishDownload(1, "");  // "succeeded" with no file
    AvatarFileRecord record;
    EXPECT_FALSE(avatars->GetAvatar(u"b@kx.test", record, u""));
    EXPECT_TRUE(events.lines.empty());
    EXPECT_EQ(store->Queued(), 0u);

    transfers->refuseDownloads = true;  // a refused download ends the update at once
    avatars->UpdateAvatar(u"d@kx.test", u"http://f/d.png");
    dispatcher->RunUntilIdle();
    EXPECT_FALSE(avatars->IsUpdating(u"d@kx.test"));
}

TEST_F(Ctrl_AvatarTest, MissingPicturesAreLoadedFromTheStoreOrUpdatedFromTheHint) {
    ASSERT_TRUE(store->Write(u"s@kx.test", u"http://f/s.png", {'p', 'n', 'g'}, false));
    AvatarFileRecord record;
    // The call returns false but also starts the load from the store. The result arrives through
    // the loaded signal, after which the same call succeeds.
    EXPECT_FALSE(avatars->GetAvatar(u"s@kx.test", record, u""));
    EXPECT_FALSE(avatars->GetAvatar(u"n@kx.test", record, u"http://f/n.png"));
    EXPECT_FALSE(avatars->GetAvatar(u"r@xqconference.kx.test", record, u""));  // no group controller: nothing
    dispatcher->RunUntilIdle();
    // Only the stored picture is announced. The download for n has merely been started, and its
    // signal would follow the completion of the transfer.
    EXPECT_EQ(events.lines, (std::vector<std::string>{"loaded s@kx.test"}));
    ASSERT_TRUE(avatars->GetAvatar(u"s@kx.test", record, u""));
    EXPECT_EQ(TempDir::Read(U(record.Path)), "png");
    ASSERT_EQ(transfers->transfers.size(), 1u);
    EXPECT_EQ(U(transfers->transfers[0].url), "http://f/n.png");

    static_cast<ScriptedUserSession*>(GetModule<ICtrl_UserSession>())->SignOut();
    EXPECT_FALSE(avatars->GetAvatar(u"s@kx.test", record, u""));  // the cache goes with the user
}

TEST_F(Ctrl_AvatarTest, WithoutADirectoryThereIsNoLargePicture) {
    CString path;
    EXPECT_FALSE(avatars->DownloadBigAvatar(u"a@kx.test", path, {}, new AsyContext));
    avatars->UploadAvatar(u"/nowhere.png");
    // A single transfer, the upload, shows that the refused large picture started none.
    ASSERT_EQ(transfers->transfers.size(), 1u);
    EXPECT_EQ(transfers->transfers[0].kind, 2);
    NormalUploadResult failed;
    // The default-constructed result stands for a failed upload. It is passed by pointer and lives
    // until the end of the test.
    transfers->Complete(0, &failed);  // logged; nothing else happens
}

}  // namespace
