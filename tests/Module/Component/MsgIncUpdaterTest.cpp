#include "Module/Component/MsgIncUpdater.h"

#include <gtest/gtest.h>

#include <memory>

#include "Module/Service/IConfig.h"
#include "base/TimeHelper.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

namespace {

constexpr std::int64_t kT0 = 1700000000000000LL;  // microseconds, 2023-11-14
constexpr std::int64_t kUnread = -1;              // a value nobody writes: the setting left alone

// The updater on the session controller over the recording XMPP client, the real timer service on a
// manual clock, and the signed-in user's own config.ini.
class MsgIncUpdaterTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        updater = std::make_unique<MsgIncUpdater>(session, GetModule<ITimer>());
    }
    void TearDown() override {
        updater.reset();
        SessionFixture::TearDown();
    }
    static std::int64_t Stored() { return GetUserConfig()->GetInt64(u"User_Profile.ImTimestamp"); }
    // Marks the setting, so that a later write shows.
    static void Mark() { ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", kUnread)); }
    void Update(std::int64_t timestamp) { updater->UpdateMsgTimestamp(TimeHelper::ToTime(timestamp)); }

    std::unique_ptr<MsgIncUpdater> updater;
};

TEST_F(MsgIncUpdaterTest, AFirstConnectionWithoutTheSettingStartsFromZeroAndWritesNothing) {
    SignIn();
    EXPECT_EQ(updater->GetLastTime(), 0);
    EXPECT_FALSE(updater->IsEnabled());
    Advance(MsgIncUpdater::kSaveIntervalMs * 3);
    viz->Disconnect(7);
    EXPECT_EQ(GetUserConfig()->GetString(u"User_Profile.ImTimestamp", u"absent"), CString(u"absent"));
}

TEST_F(MsgIncUpdaterTest, ANewerTimeIsWrittenAtMostOnceAMinuteAndOnlyWhenItMoved) {
    SignIn();
    updater->SetEnabled(true);
    Update(kT0);
    Update(kT0 + 5);
    Advance(MsgIncUpdater::kSaveIntervalMs - 1);
    EXPECT_EQ(Stored(), 0) << "not before the minute";
    Advance(1);
    EXPECT_EQ(Stored(), kT0 + 5);

    // Nothing moved: the next ticks write nothing.
    Mark();
    Advance(MsgIncUpdater::kSaveIntervalMs);
    Update(kT0 + 2);  // older
    Update(kT0 + 5);  // the same
    Advance(MsgIncUpdater::kSaveIntervalMs);
    EXPECT_EQ(Stored(), kUnread);
    EXPECT_EQ(updater->GetLastTime(), kT0 + 5);

    // Many updates within one minute: one write, of the newest.
    for (int i = 1; i <= 5; ++i) {
        Update(kT0 + i * 1000);
        Advance(10000);
    }
    EXPECT_EQ(Stored(), kUnread);
    Advance(MsgIncUpdater::kSaveIntervalMs - 50000);
    EXPECT_EQ(Stored(), kT0 + 5000);
}

// The save timer runs only while something is unsaved: a connection with nothing new arms none.
TEST_F(MsgIncUpdaterTest, TheSaveTimerTicksOnlyWhileSomethingIsUnsaved) {
    SignIn();
    updater->SetEnabled(true);
    // the messages the user-interface thread handles in `minutes`: here, timer ticks
    auto handled = [&](int minutes) {
        int n = 0;
        for (int i = 0; i < minutes * 60; ++i) {
            clock.Advance(1000);
            n += win32::PumpPendingMessages();
        }
        return n;
    };
    EXPECT_EQ(handled(3), 0) << "idle";
    Update(kT0 + 1);
    EXPECT_EQ(handled(3), 1) << "one save, then idle again";
    EXPECT_EQ(Stored(), kT0 + 1);
}

TEST_F(MsgIncUpdaterTest, ADisconnectionWritesAtOnceAndStopsUpdatesUntilEnabledAgain) {
    SignIn();
    updater->SetEnabled(true);
    Update(kT0 + 7);
    viz->Disconnect(7);
    EXPECT_EQ(Stored(), kT0 + 7);
    EXPECT_FALSE(updater->IsEnabled());

    // Disabled: messages move nothing, and the save timer is gone.
    Mark();
    Update(kT0 + 9);
    EXPECT_EQ(updater->GetLastTime(), kT0 + 7);
    Advance(MsgIncUpdater::kSaveIntervalMs * 2);
    EXPECT_EQ(Stored(), kUnread);

    // The next connection starts from the setting, still disabled until the controller's request.
    ASSERT_TRUE(GetUserConfig()->SetInt64(u"User_Profile.ImTimestamp", kT0 + 8));
    session->Reconnect();
    rpc->RunReplies();
    viz->Connect(u"alice@kx.test/kx");
    EXPECT_EQ(updater->GetLastTime(), kT0 + 8);
    Update(kT0 + 20);
    EXPECT_EQ(updater->GetLastTime(), kT0 + 8);
    updater->SetEnabled(true);
    Update(kT0 + 20);
    Advance(MsgIncUpdater::kSaveIntervalMs);
    EXPECT_EQ(Stored(), kT0 + 20);

    const std::string text = env.LogText() + env.LogText(U(GetAppPaths().programFolder) + "log/");
    EXPECT_NE(text.find("MsgIncUpdater::OnConnect(): Get Last Msg Time DTI_GET_MSG_TIMESTAMP"), std::string::npos);
    EXPECT_NE(text.find("Im timestamp update to 2023-11-14T22:13:20.000Z"), std::string::npos);
}

TEST_F(MsgIncUpdaterTest, AWriteThatFailsIsTriedAgainAtTheNextTick) {
    SignIn();
    updater->SetEnabled(true);
    Update(kT0 + 3);
    IniSettings* settings = GetUserConfig();
    const CString path = settings->GetPath();
    settings->SetPath(W(env.dir / "no-such-folder/config.ini"));
    Advance(MsgIncUpdater::kSaveIntervalMs);
    settings->SetPath(path);
    EXPECT_EQ(Stored(), 0);
    Advance(MsgIncUpdater::kSaveIntervalMs);
    EXPECT_EQ(Stored(), kT0 + 3);
}

// While the sign-in's synchronisation runs, the time moves only with its stored pages: a time reported
// meanwhile (a receipt) waits for the last page, and a cut connection drops it, so that the next
// synchronisation goes on from the last stored page.
TEST_F(MsgIncUpdaterTest, ATimeReportedDuringTheSynchronisationWaitsForItsLastPage) {
    SignIn();
    updater->BeginSync();
    EXPECT_TRUE(updater->IsEnabled());
    Update(kT0 + 50);  // a receipt while pages still come
    EXPECT_EQ(updater->GetLastTime(), 0);
    updater->SyncStored(TimeHelper::ToTime(kT0 + 9));
    EXPECT_EQ(updater->GetLastTime(), kT0 + 9);
    viz->Disconnect(7);  // cut before the last page
    EXPECT_EQ(Stored(), kT0 + 9) << "the last stored page, not the receipt";
    EXPECT_FALSE(updater->IsEnabled());

    // The next connection's synchronisation ends with every page: the receipt's kind of time applies then.
    session->Reconnect();
    rpc->RunReplies();
    viz->Connect(u"alice@kx.test/kx");
    updater->BeginSync();
    Update(kT0 + 50);
    updater->SyncStored(TimeHelper::ToTime(kT0 + 20));
    updater->EndSync(true);
    EXPECT_EQ(updater->GetLastTime(), kT0 + 50);
    Update(kT0 + 60);  // live from now on
    EXPECT_EQ(updater->GetLastTime(), kT0 + 60);

    // A synchronisation given up: what was reported meanwhile is dropped, and nothing moves any more.
    updater->BeginSync();
    Update(kT0 + 90);
    updater->EndSync(false);
    Update(kT0 + 95);
    EXPECT_EQ(updater->GetLastTime(), kT0 + 60);
    Mark();
    viz->Disconnect(7);
    EXPECT_EQ(Stored(), kT0 + 60);
}

}  // namespace
