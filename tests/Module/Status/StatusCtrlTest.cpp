// The presence controller with its protocol over the session's modules and the doubles below them
// (SessionFixture: the recording XMPP client, the manual dispatcher and clock), on a fake computer.
#include "Module/Status/StatusCtrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/IConfig.h"
#include "Module/Status/StatusProto.h"
#include "platform/win32/testing/FakeSystemInfo.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/Module/Status/PresenceTexts.h"
#include "tests/support/Completions.h"
#include "tests/support/TempDir.h"

namespace {

using Kind = RecordingVizClient::Kind;

std::string UserJid(int i) { return "user" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "@kx.test"; }

class StatusCtrlTest : public SessionFixture {
protected:
    void SetUp() override {
        // The version file, adapters and registrations are in place before SessionFixture::SetUp
        // runs. Version comes back as tnVersion 3.1.7 in the expected presences, and the first
        // adapter as WIFI with its address; eth0 is there to be passed over.
        std::filesystem::create_directories(env.dir / "App/language");
        TempDir::Write(env.dir / "App/language/stringResource.ini", "[Default]\r\nVersion=3.1.7\r\n");
        computer.AddAdapter("wlan0", IF_TYPE_IEEE80211, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
        computer.AddAdapter("eth0", MIB_IF_TYPE_ETHERNET, {1, 2, 3, 4, 5, 6});
        RegisterModuleOf<IStatusCtrl, StatusCtrl>();
        RegisterModuleOf<IStatusProto, StatusProto>();
        SessionFixture::SetUp();
        status = GetModule<IStatusCtrl>();
        // The same controller by its own class, for OwnStatus() and Subscribed(), which the tests
        // read from it directly.
        ctrl = ModuleSingleton<StatusCtrl>::s_instance;
        status->StatusChanged.Connect(this, &StatusCtrlTest::OnChanged);
    }

    // Signed in with level 0 answered: the presence task of level 2 has run.
    void SignInToPresence() {
        SignIn();
        AnswerLevelZero();
    }
    // Keeps one entry per signal with its people joined by blanks. The size of changes thus counts
    // signals, and a signal that names nobody leaves an empty entry.
    void OnChanged(const std::vector<CString>& jids) {
        std::string joined;
        for (const CString& jid : jids) joined += (joined.empty() ? "" : " ") + U(jid);
        changes.push_back(joined);
    }
    std::vector<std::string> Presences() const {
        std::vector<std::string> texts;
        for (const auto& row : viz->SentOfKind(Kind::Presence)) texts.push_back(row.text);
        return texts;
    }
    // With false the lookup only reads; with true it also puts an unsubscribed person into the
    // waiting batch, which would disturb the counts.
    const UserPresence* Record(const char16_t* jid) { return status->GetStatus(jid, false); }
    // Gives an empty text when no IQ with this id was sent.
    std::string TextOf(int id) const {
        for (const auto& row : viz->SentTable())
            if (row.kind == Kind::Iq && row.id == id) return row.text;
        return std::string();
    }

    win32::FakeSystemInfo computer;
    IStatusCtrl* status = nullptr;
    StatusCtrl* ctrl = nullptr;
    std::vector<std::string> changes;
};

TEST_F(StatusCtrlTest, AfterLoginTheOwnPresenceCarriesTheDeviceFactsAndTheUserIsSubscribed) {
    SignIn();
    EXPECT_TRUE(Presences().empty()) << "level 2 waits for level 0";
    AnswerLevelZero();
    const std::string system = "Debian GNU/Linux 12 (bookworm)";
    // The first login announces itself as localFirstLogin and sets the profile flag to 0. Later
    // presences say normal, as the one after SetPersonalStatus(4) does.
    ASSERT_EQ(Presences(), std::vector<std::string>{Presence("chat", "3.1.7", "localFirstLogin", "WIFI",
                                                             "00-1A-2B-3C-4D-5E", "kx-desk", system)});
    EXPECT_EQ(GetUserConfig()->GetInt(u"User_Profile.IsFirstLogin", 1), 0);
    const int subscription = Pending("subscribe");
    ASSERT_NE(subscription, 0);
    EXPECT_EQ(TextOf(subscription), SubscribeIq("<subscribe><user jid='alice@kx.test'/></subscribe>"));
    EXPECT_EQ(changes, std::vector<std::string>{"alice@kx.test"}) << "the own presence is recorded";
    ASSERT_NE(Record(u"alice@kx.test"), nullptr);
    EXPECT_TRUE(Record(u"alice@kx.test")->IsOnlineOnPc());
    EXPECT_EQ(CountSent("getSupportAssociateState"), 1) << "the task ended: level 3 ran";

    // the reply names the user's other device; the desktop's own value is unchanged
    viz->AnswerResult(subscription, "<subscribe><user jid='alice@kx.test/kx' show='chat'/>"
                                    "<user jid='alice@kx.test/KX_Mobile' show='away'/></subscribe>");
    // Two resources in one reply make one more signal, not two, since both belong to alice.
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_TRUE(Record(u"alice@kx.test")->IsOnlineOnMobile());

    // 4 is announced as dnd, and the own record takes the value at once, without waiting for the
    // server to send the presence back.
    status->SetPersonalStatus(4);
    ASSERT_EQ(Presences().size(), 2u);
    EXPECT_EQ(Presences()[1], Presence("dnd", "3.1.7", "normal", "WIFI", "00-1A-2B-3C-4D-5E", "kx-desk", system));
    EXPECT_EQ(Record(u"alice@kx.test")->Resources().at(u"kx"), 4);
}

TEST_F(StatusCtrlTest, ThirtyLookupsWithinTenSecondsMakeOneSubscription) {
    SignInToPresence();
    viz->ClearSent();
    for (int i = 0; i < 30; ++i) {
        // Nobody has a record yet, so each lookup returns null and only queues the person.
        EXPECT_EQ(status->GetStatus(W(UserJid(i)), true), nullptr);
        Advance(300);
    }
    status->GetStatus(W(UserJid(0)), true);  // already in the batch
    // The 30 lookups moved the clock by 30 x 300 = 9000 ms; 999 more make 9999, one short of the
    // limit. The time runs from the first lookup, and later ones do not extend it.
    Advance(999);
    EXPECT_EQ(CountSent("subscribe"), 0);
    Advance(1);  // 10 s after the first lookup
    ASSERT_EQ(CountSent("subscribe"), 1);
    std::string items;
    for (int i = 0; i < 30; ++i) items += "<user jid='" + UserJid(i) + "'/>";
    EXPECT_EQ(viz->LastIq().text, SubscribeIq("<subscribe>" + items + "</subscribe>"));

    // a person subscribed already adds nothing; a new one starts the next batch
    status->GetStatus(W(UserJid(7)), true);
    // A full batch time passes to show that no batch was started, not merely that none is due yet.
    Advance(10000);
    EXPECT_EQ(CountSent("subscribe"), 1);
    status->GetStatus(u"zoe@kx.test", true);
    Advance(10000);
    ASSERT_EQ(CountSent("subscribe"), 2);
    EXPECT_EQ(viz->LastIq().text, SubscribeIq("<subscribe><user jid='zoe@kx.test'/></subscribe>"));
}

TEST_F(StatusCtrlTest, PresencesChangeRecordsAndSignalOncePerChange) {
    SignInToPresence();
    changes.clear();
    viz->InjectPresence(u"bob@kx.test", u"kx", 1, u"<presence/>");
    viz->InjectPresence(u"bob@kx.test", u"KX_Mobile", 1, u"<presence/>");
    viz->InjectPresence(u"bob@kx.test", u"KX_Mobile", 1, u"<presence/>");  // the same again
    // Three presences but two signals: the repeated KX_Mobile value changes nothing. Each resource
    // counts by itself, so going offline on kx below leaves bob online on the phone.
    EXPECT_EQ(changes, (std::vector<std::string>{"bob@kx.test", "bob@kx.test"}));
    viz->InjectPresence(u"bob@kx.test", u"kx", 5, u"<presence type='unavailable'/>");
    EXPECT_EQ(changes.size(), 3u);
    const UserPresence* bob = Record(u"bob@kx.test");
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->IsOnline());
    EXPECT_FALSE(bob->IsOnlineOnPc());
    EXPECT_TRUE(bob->IsOnlineOnMobile());

    // presences the client does not take: another server's user, a subscription request
    viz->InjectPresence(u"eve@evil.test", u"kx", 1, u"<presence/>");
    viz->InjectPresence(u"carol@kx.test", u"kx", 0, u"<presence type='subscribe'/>");
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(Record(u"eve@evil.test"), nullptr);
    EXPECT_EQ(Record(u"carol@kx.test"), nullptr);
}

TEST_F(StatusCtrlTest, ALostConnectionForgetsEveryoneAndReportsThoseOnlineInOneSignal) {
    SignInToPresence();
    // dave comes before bob here, yet the signal below names them in order of their JIDs. alice is
    // among them through her own announced presence.
    viz->InjectPresence(u"dave@kx.test", u"kx", 2, u"<presence/>");
    viz->InjectPresence(u"bob@kx.test", u"kx", 1, u"<presence/>");
    viz->InjectPresence(u"carol@kx.test", u"kx", 5, u"<presence type='unavailable'/>");
    changes.clear();
    viz->Disconnect(7);
    // carol is missing because she was offline already, so the loss changes nothing for those who
    // show her. Her record goes all the same.
    EXPECT_EQ(changes, std::vector<std::string>{"alice@kx.test bob@kx.test dave@kx.test"});
    for (const char16_t* jid : {u"alice@kx.test", u"bob@kx.test", u"carol@kx.test", u"dave@kx.test"})
        EXPECT_EQ(Record(jid), nullptr) << U(jid);
    viz->Disconnect(7);  // nobody left: still one signal
    EXPECT_EQ(changes.back(), "");
}

TEST_F(StatusCtrlTest, AStatusChosenWhileDisconnectedIsAnnouncedAfterTheReconnection) {
    SignInToPresence();
    viz->Disconnect(7);
    viz->ClearSent();
    // Without a connection the choice is only stored in OwnStatus(); the presence task of the next
    // login sends it.
    status->SetPersonalStatus(3);
    EXPECT_TRUE(Presences().empty());
    EXPECT_EQ(ctrl->OwnStatus(), 3);
    // The reconnection starts with a lookup and a server reply, both held back by the doubles.
    // Running them leads to the second login, which Connect then completes.
    RunLookups();
    rpc->RunReplies();
    ASSERT_EQ(viz->Logins().size(), 2u) << "the session reconnects";
    viz->Connect(u"alice@kx.test/kx");
    AnswerLevelZero();
    ASSERT_EQ(Presences().size(), 1u);
    // 3 reads as away. The status text is normal, as the first login has already cleared its flag.
    EXPECT_EQ(Presences()[0], Presence("away", "3.1.7", "normal", "WIFI", "00-1A-2B-3C-4D-5E", "kx-desk",
                                       "Debian GNU/Linux 12 (bookworm)"));
    // The lost connection also emptied the set of subscribed people; had alice stayed in it, she
    // would have been skipped here.
    EXPECT_EQ(CountSent("subscribe"), 1) << "everyone subscribed again";
}

TEST_F(StatusCtrlTest, StatusZeroDisconnectsAndNobodySignedInSetsNoStatus) {
    // Before a login the call sends nothing, keeps the initial status and leaves the log line
    // checked at the end.
    status->SetPersonalStatus(1);
    EXPECT_TRUE(viz->SentTable().empty());
    EXPECT_EQ(ctrl->OwnStatus(), StatusCtrl::kInitialStatus);

    SignInToPresence();
    viz->ClearSent();
    status->SetPersonalStatus(0);
    EXPECT_TRUE(Presences().empty()) << "no unavailable presence";
    // Status 0 is carried out as a logout of the XMPP client. The session reports it once the
    // connection has closed, with 0 as the reason and not the 17 passed to Disconnect.
    EXPECT_EQ(viz->LogoutCount(), 1);
    viz->Disconnect(17);
    EXPECT_EQ(events.back(), "disconnected 0");
    EXPECT_NE(env.LogText().find("can not set personal status without login"), std::string::npos);
}

TEST_F(StatusCtrlTest, SubscribeUsersAnswersItsCallerOnceAndSkipsThoseSubscribed) {
    SignInToPresence();
    changes.clear();
    Completions<SubscribeReply> got;
    // bob is named twice but asked for once. The reply covers only him, so carol yields neither an
    // item nor a signal.
    status->SubscribeUsers({u"bob@kx.test", u"carol@kx.test", u"bob@kx.test"}, got.Fn(), got.New(1));
    EXPECT_EQ(viz->LastIq().text,
              SubscribeIq("<subscribe><user jid='bob@kx.test'/><user jid='carol@kx.test'/></subscribe>"));
    viz->AnswerResult(viz->LastIq().id, "<subscribe><user jid='bob@kx.test/kx' show='dnd'/></subscribe>");
    ASSERT_EQ(got.replies.size(), 1u);
    // The context made by New() is released once per call, whether the answer comes from the
    // server, at once or as an error; the count reaches 3 below.
    EXPECT_EQ(got.deleted, 1);
    EXPECT_EQ(got.Last().code, 0);
    EXPECT_EQ(got.Last().items.size(), 1u);
    EXPECT_EQ(changes, std::vector<std::string>{"bob@kx.test"});
    EXPECT_EQ(Record(u"bob@kx.test")->Resources().at(u"kx"), 4);

    const int sent = CountSent("subscribe");
    status->SubscribeUsers({u"bob@kx.test"}, got.Fn(), got.New(2));  // nobody new: answered at once
    EXPECT_EQ(CountSent("subscribe"), sent);
    ASSERT_EQ(got.replies.size(), 2u);
    EXPECT_EQ(got.Last().code, 0);
    EXPECT_TRUE(got.Last().items.empty());

    status->SubscribeUsers({u"dave@kx.test"}, got.Fn(), got.New(3));
    // A failed request still answers its caller, with code -1, and leaves the records alone, so no
    // signal is added.
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>");
    ASSERT_EQ(got.replies.size(), 3u);
    EXPECT_EQ(got.Last().code, -1);
    EXPECT_EQ(got.deleted, 3);
    EXPECT_EQ(changes.size(), 1u);

    // at once, without marking anyone subscribed; the reply still updates the records
    status->SubscribeUsersNow({u"erin@kx.test"});
    status->SubscribeUsersNow({u"erin@kx.test"});
    // Three more than before: one for dave and two for erin, since SubscribeUsersNow does not look
    // at who was asked for already.
    EXPECT_EQ(CountSent("subscribe"), sent + 3);
    EXPECT_EQ(ctrl->Subscribed().count(u"erin@kx.test"), 0u);
    viz->AnswerResult(viz->LastIq().id, "<subscribe><user jid='erin@kx.test/kx' show='xa'/></subscribe>");
    EXPECT_EQ(Record(u"erin@kx.test")->Resources().at(u"kx"), 5);
}

TEST_F(StatusCtrlTest, UnsubscribingKeepsTheRecordsAndTakesPeopleOutOfAWaitingBatch) {
    SignInToPresence();
    // The presence gives bob a record but does not make him subscribed, so the lookup below still
    // queues him.
    viz->InjectPresence(u"bob@kx.test", u"kx", 1, u"<presence/>");
    status->GetStatus(u"bob@kx.test", true);
    status->GetStatus(u"erin@kx.test", true);
    status->GetStatus(u"frank@kx.test", true);
    Completions<int> got;
    status->UnSubscribeUsers({u"bob@kx.test", u"erin@kx.test"}, got.Fn(), got.New());
    EXPECT_EQ(viz->LastIq().text,
              SubscribeIq("<unSubscribe><user jid='bob@kx.test'/><user jid='erin@kx.test'/></unSubscribe>"));
    viz->AnswerResult(viz->LastIq().id, "");
    EXPECT_EQ(got.replies, std::vector<int>{0});
    EXPECT_EQ(got.deleted, 1);
    EXPECT_NE(Record(u"bob@kx.test"), nullptr);
    // Only frank is left of the three queued. Taking the others out does not stop the batch, which
    // goes out at its time.
    Advance(10000);
    EXPECT_EQ(viz->LastIq().text, SubscribeIq("<subscribe><user jid='frank@kx.test'/></subscribe>"));
    EXPECT_EQ(ctrl->Subscribed().count(u"bob@kx.test"), 0u);
}

TEST_F(StatusCtrlTest, ALogoutForgetsEverythingAndDropsTheWaitingBatch) {
    SignInToPresence();
    status->SetPersonalStatus(4);
    viz->InjectPresence(u"bob@kx.test", u"kx", 1, u"<presence/>");
    status->GetStatus(u"erin@kx.test", true);
    // The logout is complete only when the client reports the connection closed; the controller's
    // state is checked after that.
    session->Logout(1, 0);
    viz->Disconnect(17);
    ASSERT_EQ(events.back(), "logout 1");
    EXPECT_TRUE(ctrl->Subscribed().empty());
    EXPECT_EQ(ctrl->OwnStatus(), StatusCtrl::kInitialStatus);
    EXPECT_EQ(Record(u"bob@kx.test"), nullptr);
    viz->ClearSent();
    // Covers the whole time of the batch that erin's lookup started, so a batch that had outlived
    // the logout would be sent here.
    Advance(10000);
    EXPECT_EQ(CountSent("subscribe"), 0) << "no subscription for the last user's people";
}

}  // namespace
