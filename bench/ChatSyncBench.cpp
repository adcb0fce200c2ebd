// alice's open chat with bob on an Xvfb of the run's own, against the test company server: her message
// road (controller, protocol and stores over the real library), her main window's messaging part and
// the chat presenter with the chat window; bob a kx_file_peer --im client.
// - SyncedMessageToBlockDrawn: bob writes while alice's connection is cut; from the batch of her
//   synchronisation that brings the message (the controller's ImsArrived) to its block drawn in the open
//   chat, against, in the same rounds, a live message's arrival (ImArrived) to its block drawn. The counter
//   "ratio" is the synced time over the live one (goal <= 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/IVizClient.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Main/MainIm.h"
#include "UI/UIApplication.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatView.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiLoop.h"
#include "tests/Module/File/FilePeerDriver.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/MessageRoadModules.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

using namespace SOUI;
using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 60000;

struct Road {
    AppEnvironment env;
    ICtrl_UserSession* session = nullptr;
    ICtrl_Im* im = nullptr;
    ChatConversationWindows windows;
    std::unique_ptr<MainIm> mainIm;
    FilePeerDriver bob;
    std::string alice = std::string("alice@") + kxtest::TestServer::kDomain;
    CString bobJid = W(std::string("bob@") + kxtest::TestServer::kDomain);
    std::map<std::string, Clock::time_point> arrived;  // by message id: when the controller told of it
    int disconnects = 0, connects = 0, said = 0;
    bool ok = false;
    std::string error;
    TestServerSession road{env};  // last: the modules go first

    void OnArrived(const ImMsg& msg, int) { arrived.emplace(U(msg.Id), Clock::now()); }
    void OnBatch(const std::vector<ImEvent>& events) {
        for (const ImEvent& e : events) arrived.emplace(U(e.Msg.Id), Clock::now());
    }
    void OnDisconnected(int) { ++disconnects; }
    // Available at each connection, as the presence module makes the client: chat messages to the bare
    // JID reach it.
    void OnConnected() {
        GetModule<IVizClient>()->SendPresence(u"<presence/>");
        ++connects;
    }

    bool Start() {
        if (!kxbench::StartGtkOnXvfb("1280x900x24")) return Fail("Xvfb or GTK did not start");
        if (!road.Start(&error)) return false;
        env.WriteAppConfig("[FileTransfer]\nListenAddress=127.0.0.1\n");
        std::filesystem::create_directories(env.dir / "App/res");
        std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/icon"), env.dir / "App/res/icon",
                              std::filesystem::copy_options::recursive);
        RegisterMessageRoadModules();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        im = GetModule<ICtrl_Im>();
        im->ImArrived.Connect(this, &Road::OnArrived);
        im->ImsArrived.Connect(this, &Road::OnBatch);
        session->Disconnected.Connect(this, &Road::OnDisconnected);
        session->ConnectSignal.Connect(this, &Road::OnConnected);
        session->SetServerAddress(u"localhost", road.server->Https().Port(), u"", 0);
        int syncs = 0;
        struct Synced {
            int* n;
            void On() { ++*n; }
        } synced{&syncs};
        im->SyncDone.Connect(&synced, &Synced::On);
        session->Login(u"alice", u"alice-secret");
        const bool signedIn = kxbench::RunUntil([&] { return syncs > 0; }, kWaitMs);
        im->SyncDone.Disconnect(&synced, &Synced::On);
        if (!signedIn) return Fail("alice's sign-in did not synchronise");
        if (!bob.Start(KX_FILE_PEER, "bob", *road.server, std::string(), &error, {"--im"})) return false;
        UIApplication::GetInstance()->Init();
        RegisterView<IChatView, ChatFrame>();
        MainPresenter::SetConversationWindows(&windows);
        mainIm = std::make_unique<MainIm>();
        ChatPresenter::OpenChatSession(bobJid, CString());
        if (!kxbench::RunUntil([&] { return View() && ChatFrame::Instance()->GetPaintCount() > 0; }, kWaitMs))
            return Fail("the chat was not drawn");
        return ok = true;
    }
    void Stop() {
        if (ChatPresenter::Instance()) ChatPresenter::Instance()->CloseAllSessions();
        kxbench::RunUntil([] { return ChatFrame::Instance() == nullptr; });
        mainIm.reset();
        MainPresenter::SetConversationWindows(nullptr);
        bob.Stop();
        ViewRegistry::Instance().Reset();
        UIApplication::GetInstance()->Uninit();
        UIApplication::DestroyInstance();
    }
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
    ChatView* View() const { return ChatFrame::Instance() ? ChatFrame::Instance()->FindSessionView(bobJid) : nullptr; }

    // bob's text to alice, delivered; its id.
    std::string Say(const std::string& text) { return bob.SendAndWait("text\t" + alice + "\t" + text, ++said, kWaitMs); }

    // From the message's arrival to its block drawn in the open chat: seconds, or -1.
    double ArrivalToDrawn(const std::string& id) {
        ChatFrame* frame = ChatFrame::Instance();
        int paintsWithout = frame->GetPaintCount();
        Clock::time_point drawnAt;
        const bool drawn = kxbench::RunUntil([&] {
            ChatView* view = View();
            if (!view || !view->RecordEdit()->FindContentById(W(id))) {
                paintsWithout = frame->GetPaintCount();
                return false;
            }
            if (frame->GetPaintCount() <= paintsWithout) return false;
            drawnAt = Clock::now();
            return true;
        }, kWaitMs);
        auto at = arrived.find(id);
        if (!drawn || at == arrived.end()) return -1;
        return std::chrono::duration<double>(drawnAt - at->second).count();
    }

    double Live() {
        const std::string id = Say("live message");
        return id.empty() ? -1 : ArrivalToDrawn(id);
    }
    double Synced() {
        const int disconnectsBefore = disconnects, connectsBefore = connects;
        session->Disconnect(ICtrl_UserSession::kDisconnectNetwork);
        if (!kxbench::RunUntil([&] { return disconnects > disconnectsBefore; }, kWaitMs)) return -1;
        const std::string id = Say("while away");
        if (id.empty()) return -1;
        session->Reconnect();
        if (!kxbench::RunUntil([&] { return connects > connectsBefore; }, kWaitMs)) return -1;
        return ArrivalToDrawn(id);
    }
};

Road* Setup() {
    static Road* road = [] {
        auto* r = new Road;
        if (!r->Start()) std::fprintf(stderr, "%s\n", r->error.c_str());
        kxbench::AtRunEnd([r] {
            if (r->ok) r->Stop();
            delete r;
        });
        return r;
    }();
    return road;
}

void BM_SyncedMessageToBlockDrawn(benchmark::State& state) {
    Road* r = Setup();
    if (!r->ok) {
        state.SkipWithError(r->error.c_str());
        return;
    }
    bool ok = true;
    double synced = 0, live = 0;
    long rounds = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            const double s = r->Synced();
            ok = ok && s >= 0;
            synced += s;
            ++rounds;
            return s;
        },
        [&] {
            const double s = r->Live();
            ok = ok && s >= 0;
            live += s;
            return s;
        });
    if (!ok) state.SkipWithError("a message was not drawn");
    state.counters["synced_ms"] = rounds ? synced / rounds * 1000 : 0;
    state.counters["live_ms"] = rounds ? live / rounds * 1000 : 0;
}
BENCHMARK(BM_SyncedMessageToBlockDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
