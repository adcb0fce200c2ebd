// alice's chat with bob against the whole test company server: alice's message road (her message
// controller, protocol and stores over the real library), her main window's messaging part and the chat
// presenter over a recording chat window; bob a kx_file_peer --im. What bob writes while her connection
// is cut comes back through her synchronisation and shows in the open chat, after what she had, in order
// and once; a live message after it follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/IVizClient.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/testing/RecordingChatView.h"
#include "Presenter/Main/MainIm.h"
#include "platform/win32/testing/RunLoop.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/MessageRoadModules.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

// Turns the asynchronous signals of a real sign-in, a cut and a reconnection into counters and
// lists that one scenario test waits on. Handlers bump connects, disconnects and syncs and collect
// batch ids, while Until pumps the run loop until a condition on them holds. SetUp needs its
// order: server, configuration, modules, signals, then the recording window and the main window's
// part. The test sets view after opening the chat, so Pane and Shows may not be called before
// that.
constexpr int kWaitMs = 60000 * win32::kTestWaitScale;

class ChatImIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A failed ASSERT leaves SetUp here, yet TearDown still runs; session and im are then
        // null, which is why TearDown tests both before disconnecting.
        ASSERT_TRUE(road.Start(&error)) << error;
        env.WriteAppConfig("[FileTransfer]\nListenAddress=127.0.0.1\n");
        RegisterMessageRoadModules();
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        im = GetModule<ICtrl_Im>();
        session->Disconnected.Connect(this, &ChatImIntegrationTest::OnDisconnected);
        session->ConnectSignal.Connect(this, &ChatImIntegrationTest::OnConnected);
        im->SyncDone.Connect(this, &ChatImIntegrationTest::OnSynced);
        im->ImsArrived.Connect(this, &ChatImIntegrationTest::OnBatch);
        session->SetServerAddress(u"localhost", road.server->Https().Port(), u"", 0);
        RecordingChatView::Register();
        MainPresenter::SetConversationWindows(&windows);
        mainIm = std::make_unique<MainIm>();
    }
    void TearDown() override {
        // The presenter goes first, while the main window's part and the modules are still there.
        // Deleting a null Instance does nothing, so a test that never opened the chat ends here as
        // well.
        delete ChatPresenter::Instance();
        mainIm.reset();
        MainPresenter::SetConversationWindows(nullptr);
        if (session) {
            session->Disconnected.Disconnect(this, &ChatImIntegrationTest::OnDisconnected);
            session->ConnectSignal.Disconnect(this, &ChatImIntegrationTest::OnConnected);
        }
        if (im) {
            im->SyncDone.Disconnect(this, &ChatImIntegrationTest::OnSynced);
            im->ImsArrived.Disconnect(this, &ChatImIntegrationTest::OnBatch);
        }
    }
    void OnDisconnected(int) { ++disconnects; }
    // Available at each connection, as the presence module makes the client: chat messages to the bare
    // JID reach it.
    void OnConnected() {
        GetModule<IVizClient>()->SendPresence(u"<presence/>");
        ++connects;
    }
    void OnSynced() { ++syncs; }
    void OnBatch(const std::vector<ImEvent>& events) {
        // Ids pile up over all batches in arrival order. The test looks bob's offline messages up
        // here to tell the synchronisation's road from a live arrival.
        for (const ImEvent& e : events) batched.push_back(U(e.Msg.Id));
    }
    template <class Done>
    bool Until(Done&& done) {
        return win32::RunLoopUntil(std::forward<Done>(done), kWaitMs);
    }
    // bob's text to alice, delivered; its id.
    std::string Say(const std::string& text) {
        // The pre-incremented count is the number of sends asked of bob so far: 1 for the first
        // text, 2 for the second. An empty result means the send failed, so callers assert on it.
        return bob.SendAndWait("text\t" + alice + "\t" + text, ++said, kWaitMs);
    }
    // Indexing creates an empty pane when nothing was recorded for bob yet, so Shows answers false
    // instead of failing while the first message is on its way.
    const std::vector<std::string>& Pane() { return view->panes[CString(W(bobJid))]; }
    bool Shows(const std::string& id) { return std::count(Pane().begin(), Pane().end(), id) > 0; }

    AppEnvironment env;
    ICtrl_UserSession* session = nullptr;
    ICtrl_Im* im = nullptr;
    ChatConversationWindows windows;
    std::unique_ptr<MainIm> mainIm;
    RecordingChatView* view = nullptr;
    FilePeerDriver bob;
    const std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    const std::string bobJid = std::string("bob@") + kxtest::TestServer::kDomain;
    int disconnects = 0, connects = 0, syncs = 0, said = 0;
    std::vector<std::string> batched;
    TestServerSession road{env};  // last: the modules go first
};

TEST_F(ChatImIntegrationTest, WhatBobWritesWhileAlicesConnectionIsCutShowsInHerOpenChatInOrderAndOnce) {
    session->Login(u"alice", u"alice-secret");
    ASSERT_TRUE(Until([&] { return syncs > 0; })) << "alice's sign-in did not synchronise";
    std::string error;
    ASSERT_TRUE(bob.Start(KX_FILE_PEER, "bob", *road.server, std::string(), &error, {"--im"})) << error;

    ChatPresenter::OpenChatSession(W(bobJid), CString());
    view = RecordingChatView::last;
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Until([&] { return !view->pages.empty(); })) << "the chat did not load";
    const std::string before = Say("before the cut");
    ASSERT_FALSE(before.empty()) << bob.Output();
    ASSERT_TRUE(Until([&] { return Shows(before); })) << "a live message did not show";

    session->Disconnect(ICtrl_UserSession::kDisconnectNetwork);
    ASSERT_TRUE(Until([&] { return disconnects > 0; }));
    std::vector<std::string> away;
    for (int i = 1; i <= 3; ++i) {
        away.push_back(Say("while away " + std::to_string(i)));
        ASSERT_FALSE(away.back().empty()) << bob.Output();
    }
    // The first sign-in already raised both counters, so waiting for syncs > 0 would be true at
    // once. Comparing with the values taken before Reconnect waits for the new connection and its
    // own synchronisation.
    const int syncsBefore = syncs, connectsBefore = connects;
    session->Reconnect();
    ASSERT_TRUE(Until([&] { return connects > connectsBefore && syncs > syncsBefore; })) << "no synchronisation after the cut";
    ASSERT_TRUE(Until([&] { return std::all_of(away.begin(), away.end(), [&](const std::string& id) { return Shows(id); }); }))
        << ::testing::PrintToString(Pane());
    // Being in the pane does not tell how a message came; this second check demands that the three
    // ids also passed through ImsArrived.
    for (const std::string& id : away)
        EXPECT_NE(std::find(batched.begin(), batched.end(), id), batched.end()) << id << " did not come through the synchronisation";
    const std::string after = Say("after it");
    ASSERT_FALSE(after.empty()) << bob.Output();
    ASSERT_TRUE(Until([&] { return Shows(after); }));

    std::vector<std::string> expected = {before};
    expected.insert(expected.end(), away.begin(), away.end());
    expected.push_back(after);
    std::vector<std::string> shown;
    // Other ids are skipped but repeats are kept. If the second offline message showed twice,
    // shown would hold six ids against the five expected, and the comparison would fail.
    for (const std::string& id : Pane())
        if (std::find(expected.begin(), expected.end(), id) != expected.end()) shown.push_back(id);
    EXPECT_EQ(shown, expected);  // in order, each once
}

}  // namespace
