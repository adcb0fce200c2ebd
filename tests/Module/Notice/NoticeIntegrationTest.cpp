// The urgent notices end to end against the test company server: alice signs in through the session
// controller over the real bridge, with the notice modules; the message service (our component) answers
// the query at login and pushes notices; bob, a session of the XMPP library alone, forges the same push.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Module/IVizClient.h"
#include "Module/Notice/NoticeCtrl.h"
#include "Module/Notice/NoticeProto.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

using kxtest::MessageService;
using parvimtest::Event;
constexpr DWORD kNoticeWaitMs = 20000;
constexpr int kBob = 5;

class NoticeIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        server->Components().SetReply(MessageService::kService, "getUrgentNotices",
                                      "<getUrgentNotices><items/></getUrgentNotices>");
        RegisterModuleOf<INoticeCtrl, NoticeCtrl>();
        RegisterModuleOf<INoticeProto, NoticeProto>();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        notices = GetModule<INoticeCtrl>();
        notices->NoticesLoaded.Connect(this, &NoticeIntegrationTest::OnLoaded);
        notices->NoticeArrived.Connect(this, &NoticeIntegrationTest::OnArrived);
        GetModule<IVizClient>()->MessageReceived.Connect(this, &NoticeIntegrationTest::OnMessage);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
        session->Login(u"alice", u"alice-secret");
        ASSERT_TRUE(win32::RunLoopUntil([&] { return loaded > 0; }, kNoticeWaitMs)) << "the notices are read at login";
        alice = U(GetUserFolders().fullJid);

        bobLib = parvim::CreateGlooxParvim();
        bob.Listen(*bobLib, kBob);
        ASSERT_EQ(bobLib->Login(kBob, "bob@localhost/kx", "localhost", "bob-secret", server->Xmpp().ClientPort()), 1);
        ASSERT_TRUE(bob.WaitFor(kBob, Event::Connected));
    }
    void TearDown() override {
        if (auto* controller = ModuleSingleton<CCtrl_UserSession>::s_instance)
            win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kNoticeWaitMs);
        bobLib.reset();
    }

    void OnLoaded() { ++loaded; }
    void OnArrived(const UrgentNotice& notice) { arrived.push_back(U(notice.NoticeId)); }
    void OnMessage(StanzaHead* head, TiXmlElement*, const CString&) { messageIds.push_back(U(head->id)); }

    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    parvimtest::Recorder bob;  // outlives bob's library, whose session reports its end to it
    std::unique_ptr<parvim::IParvim> bobLib;
    ICtrl_UserSession* session = nullptr;
    INoticeCtrl* notices = nullptr;
    int loaded = 0;
    std::vector<std::string> arrived;
    std::vector<std::string> messageIds;
    std::string alice;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

TEST_F(NoticeIntegrationTest, TheServicesPushReachesTheControllerAndAContactsForgeryDoesNot) {
    const MessageService::UrgentNotice drill{"drill-1", "Fire drill", "Leave by the east stairs",
                                             "2030-01-02T10:00:00.000Z"};
    ASSERT_TRUE(server->Messages().PushUrgentNotice(alice, drill));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !arrived.empty(); }, kNoticeWaitMs));
    UrgentNotice stored;
    ASSERT_TRUE(notices->GetUrgentNotice(stored));
    EXPECT_EQ(U(stored.NoticeId), "drill-1");
    EXPECT_EQ(U(stored.Title), "Fire drill");

    // bob sends the same push, newer, from his own address, then a chat message on the same road: once
    // the chat message is in, the forged push has been read and dropped.
    MessageService::UrgentNotice forged = drill;
    forged.id = "forged";
    forged.createTime = "2030-01-02T11:00:00.000Z";
    ASSERT_EQ(bobLib->SendXml(kBob, ("<message id='forged-push' to='" + alice + "'><xqEvent xmlns='xq:x:notice'>" +
                                     MessageService::UrgentNoticeXml(forged) + "</xqEvent></message>")
                                        .c_str()),
              1);
    ASSERT_EQ(
        bobLib->SendXml(
            kBob,
            ("<message type='chat' id='after-forgery' to='" + alice + "'><body>did it work?</body></message>").c_str()),
        1);
    ASSERT_TRUE(win32::RunLoopUntil(
        [&] { return std::find(messageIds.begin(), messageIds.end(), "after-forgery") != messageIds.end(); }, kNoticeWaitMs));
    EXPECT_NE(std::find(messageIds.begin(), messageIds.end(), "forged-push"), messageIds.end()) << "it did arrive";
    EXPECT_EQ(arrived, std::vector<std::string>{"drill-1"}) << "and was ignored";
    ASSERT_TRUE(notices->GetUrgentNotice(stored));
    EXPECT_EQ(U(stored.NoticeId), "drill-1");

    // The service's confirmation removes it.
    ASSERT_TRUE(server->Messages().PushUrgentNoticeConfirmed(alice, "drill-1"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !notices->GetUrgentNotice(stored); }, kNoticeWaitMs));
}

}  // namespace
