// Presence, subscriptions and receipts end to end against the test company server: alice signs in
// through the client's modules (session, presence, subscriptions, receipts over the real bridge, the
// real dispatcher and timers), bob through his own library instance; each sees the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_Subscribe.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Proto_/Proto_Others.h"
#include "Module/Service/Proto_/Proto_Subscribe.h"
#include "Module/Status/StatusCtrl.h"
#include "Module/Status/StatusProto.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Completions.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

using kxtest::TestServer;
using parvimtest::Event;
constexpr DWORD kPresenceWaitMs = 20000;
constexpr int kBobClientId = 900;

class PresenceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<ICtrl_Subscribe, CCtrl_Subscribe>();
        RegisterModuleOf<IProto_Others, CProto_Others>();
        RegisterModuleOf<IProto_Subscribe, CProto_Subscribe>();
        RegisterModuleOf<IStatusCtrl, StatusCtrl>();
        RegisterModuleOf<IStatusProto, StatusProto>();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        status = GetModule<IStatusCtrl>();
        subscriptions = GetModule<ICtrl_Subscribe>();
        session->LoginSignal.Connect(this, &PresenceIntegrationTest::OnLogin);
        status->StatusChanged.Connect(this, &PresenceIntegrationTest::OnStatusChanged);
        subscriptions->PresenceChanged.Connect(this, &PresenceIntegrationTest::OnPresenceChanged);
    }
    void TearDown() override {
        if (auto* controller = ModuleSingleton<CCtrl_UserSession>::s_instance)
            win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kPresenceWaitMs);
        if (bobLib) bobLib->Logout(kBobClientId);
        bobLib.reset();
    }

    void SignInBob() {
        bobLib = parvim::CreateGlooxParvim();
        bob.Listen(*bobLib, kBobClientId);
        ASSERT_EQ(bobLib->Login(kBobClientId, "bob@localhost/kx", "localhost", "bob-secret", server->Xmpp().ClientPort()), 1);
        ASSERT_TRUE(bob.WaitFor(kBobClientId, Event::Connected));
    }
    // Bob announces himself with the client's own presence text.
    void BobShows(int show) {
        DeviceInfo info;
        info.status = show;
        info.version = u"9.9";
        info.deviceName = u"bobs-phone";
        ASSERT_EQ(bobLib->SendPresence(kBobClientId, U(StatusProto::PresenceText(info)).c_str()), 1);
    }
    void BobSubscribesAlice() {
        const CString iq = VizHelper::FormatIq(u"set", VizDefine::kServiceSubscribe, u"localhost", VizDefine::kNsSubscribe,
                                               StatusProto::SubscribeBody({u"alice@localhost"}));
        ASSERT_EQ(bobLib->SendIq(kBobClientId, U(iq).c_str(), 1), 1);
        ASSERT_TRUE(bob.WaitFor([](const Event& e) { return e.kind == Event::Result && e.n == 1; }));
    }
    void SignInAlice() {
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
        session->Login(u"alice", u"alice-secret");
        ASSERT_TRUE(Until([&] { return logins == 1; }));
    }
    // The show value of a person's resource as alice's presence controller has it; -1 when unknown.
    int ShowOf(const CString& jid, const CString& resource) {
        const UserPresence* record = status->GetStatus(jid, false);
        if (!record) return -1;
        auto it = record->Resources().find(resource);
        return it == record->Resources().end() ? -1 : it->second;
    }
    // Waits for a condition while this thread (alice's thread 2) goes on with its messages.
    static bool Until(const std::function<bool()>& done) { return win32::RunLoopUntil(done, kPresenceWaitMs); }
    bool ServiceSees(const std::string& bare, const std::string& show) const {
        const auto shows = server->Subscriptions().PresencesOf(bare);
        auto it = shows.find("kx");
        return it != shows.end() && it->second == show;
    }
    // The first presence bob received from `bare` (false when none yet).
    bool BobHasPresenceOf(const std::string& bare, Event* found) const {
        for (const auto& e : bob.Events()) {
            if (e.kind == Event::Presence && e.a == bare) {
                *found = e;
                return true;
            }
        }
        return false;
    }
    // Receipts bob received for his message `id`.
    int ReceiptsFor(const std::string& id) const {
        int n = 0;
        for (const auto& e : bob.Events()) {
            // the server writes the attributes in an order of its own; the receipt's own id is a GUID
            n += e.kind == Event::Message && e.a == "alice@localhost/kx" && e.b.find("<received ") != std::string::npos &&
                 e.b.find("xmlns='urn:xmpp:receipts'") != std::string::npos &&
                 e.b.find("id='" + id + "'") != std::string::npos;
        }
        return n;
    }

    void OnLogin() { ++logins; }
    void OnStatusChanged(const std::vector<CString>& jids) {
        for (const CString& jid : jids) changed.push_back(U(jid));
    }
    void OnPresenceChanged(const CString& jid, const CString& resource, const CString& show) {
        pushed.push_back(U(jid) + "/" + U(resource) + " " + U(show));
    }

    AppEnvironment env;
    TestServer* server = nullptr;
    parvimtest::Recorder bob;
    std::unique_ptr<parvim::IParvim> bobLib;
    ICtrl_UserSession* session = nullptr;
    IStatusCtrl* status = nullptr;
    ICtrl_Subscribe* subscriptions = nullptr;
    int logins = 0;
    std::vector<std::string> changed;
    std::vector<std::string> pushed;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

TEST_F(PresenceIntegrationTest, TwoSignedInAccountsSeeEachOthersPresenceAndReceiptsAreAnsweredOnce) {
    SignInBob();
    BobShows(3);
    BobSubscribesAlice();
    ASSERT_TRUE(server->Subscriptions().WaitForShow("bob@localhost", "kx", "away"));

    // alice's login task announces her with this computer's facts; bob, subscribed, receives it
    SignInAlice();
    ASSERT_TRUE(Until([&] { return ServiceSees("alice@localhost", "chat"); }));
    Event alice;
    ASSERT_TRUE(Until([&] { return BobHasPresenceOf("alice@localhost", &alice); }));
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(alice.c, "kx");
    EXPECT_EQ(alice.n, parvim::kPresenceChat);
    EXPECT_NE(alice.b.find("<tnType>windows</tnType>"), std::string::npos) << alice.b;
    EXPECT_NE(alice.b.find("<deviceName>" + std::string(host) + "</deviceName>"), std::string::npos) << alice.b;
    EXPECT_NE(alice.b.find("<feature>urn:xmpp:receipts</feature>"), std::string::npos);

    // alice subscribes bob: the reply fills her records and her subscriptions cache
    Completions<SubscribeReply> got;
    status->SubscribeUsers({u"bob@localhost"}, got.Fn(), got.New());
    ASSERT_TRUE(Until([&] { return got.replies.size() == 1; }));
    EXPECT_EQ(got.Last().code, 0);
    EXPECT_EQ(ShowOf(u"bob@localhost", u"kx"), 3);
    EXPECT_TRUE(status->GetStatus(u"bob@localhost", false)->IsPcAway());
    SubscribedPresence cached;
    subscriptions->SubscribeUser(u"bob@localhost", cached);
    ASSERT_TRUE(Until([&] { return subscriptions->SubscribeUser(u"bob@localhost", cached); }));
    ASSERT_EQ(cached.resources.count(u"kx"), 1u);
    EXPECT_EQ(U(cached.resources[u"kx"].clientType) + " " + U(cached.resources[u"kx"].clientVersion), "windows 9.9");

    // bob's later presences reach alice's controller and cache
    BobShows(4);
    ASSERT_TRUE(Until([&] { return ShowOf(u"bob@localhost", u"kx") == 4; }));
    ASSERT_TRUE(Until([&] { return std::find(pushed.begin(), pushed.end(), "bob@localhost/kx dnd") != pushed.end(); }));

    // a receipt request is answered once, to bob
    auto ask = [&](const std::string& id) {
        const std::string message = "<message to='alice@localhost/kx' id='" + id +
                                    "' type='chat'><request xmlns='urn:xmpp:receipts'/><body>hi</body></message>";
        ASSERT_EQ(bobLib->SendXml(kBobClientId, message.c_str()), 1);
    };
    ask("r-1");
    ask("r-2");
    ASSERT_TRUE(Until([&] { return ReceiptsFor("r-2") == 1; }));
    EXPECT_EQ(ReceiptsFor("r-1"), 1);

    // bob leaves: alice sees him offline
    changed.clear();
    bobLib->Logout(kBobClientId);
    ASSERT_TRUE(Until([&] { return ShowOf(u"bob@localhost", u"kx") == 0; }));
    EXPECT_FALSE(status->GetStatus(u"bob@localhost", false)->IsOnline());
    EXPECT_NE(std::find(changed.begin(), changed.end(), "bob@localhost"), changed.end());
}

}  // namespace
