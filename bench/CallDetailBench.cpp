// The call detail window on an Xvfb of the run's own, over the scripted call controller and session: the
// main window's double click on a party (CallListPresenter::Open) to the window drawn with 500 calls of the
// party (the window made, calllist.html loaded, the reload 100 ms after the page reported itself loaded,
// the rows in the page, its next frame drawn), against a bare WebKitWebView of the window's size loading
// calllist.html and running the same InitCallListInfo call to its next frame drawn.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/CallPhone/CallListPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/callphone/CallListDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "platform/cef/testing/BareWebView.h"
#include "tests/support/AppEnvironment.h"

namespace {

using namespace SOUI;

constexpr unsigned kTimeoutMs = 20000;
constexpr const char16_t* kParty = u"bob@localhost";
constexpr int kRecords = 500;
constexpr int kWidth = 448, kHeight = 548;  // the page's part of the window
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::string page;
    int drawn = 0;
    CString lastScript;  // what the window ran to fill its page
};
World* g_world = nullptr;

// The window as registered, reporting its page's next frame once its rows went in.
class ProbedCallListDlg : public CCallListDlg {
public:
    void InitCallListInfo(const CallDetailInfo& info) override {
        CCallListDlg::InitCallListInfo(info);
        if (g_world) g_world->lastScript = InitScript(info);
        RunScript(kDrawnScript);
    }
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        g_world = w;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web", "image", "theme"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        w->page = w->env->dir / "App/res/web/calllist.html";
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        w->env->LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = u"alice@localhost";
        GetUserFolders().domain = u"localhost";
        UIApplication::GetInstance()->Init();
        RegisterView<ICallListiew, ProbedCallListDlg>();
        ThemePresenter::GetInstance()->LoadBuildinThemes();
        ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();
        // the party's 500 calls, newest first, of every kind
        auto& records = ModuleSingleton<ScriptedCallCtrl>::s_instance->records;
        const std::int64_t now = 1765000000;
        for (int i = 0; i < kRecords; ++i) {
            CallRecord r;
            r.Id.Format(u"r%d", i);
            r.UserId = kParty;
            r.Number = i % 3 ? u"8002" : u"13900001111";
            r.Type = i % 6;
            r.TimeLen = 30 + i;
            r.StartTime = now - i * 3600;
            records.push_back(r);
        }
        kxbench::AtRunEnd([w] {
            CallListPresenter::CloseAll();
            ThemePresenter::DestroyInstance();
            ViewRegistry::Instance().Reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            g_world = nullptr;
            delete w;
        });
        w->ok = true;
        return w;
    }();
    return world;
}

void Drain(unsigned ms = 100) {
    int never = 0;
    kxbench::RunUntil(never, 0, ms);
}

void BM_PartyToCallDetailDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) return state.SkipWithError("Xvfb, GTK or WebKit did not start");
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const int before = w->drawn;
            const double seconds = kxbench::Seconds([&] {
                CallListPresenter::Open(kParty, 0);
                CallListPresenter* presenter = CallListPresenter::Find(kParty);
                auto* dlg = presenter ? dynamic_cast<CCallListDlg*>(presenter->GetView()) : nullptr;
                if (!dlg || !dlg->WebView()) {
                    ok = false;
                    return;
                }
                dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
                    if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
                    ++w->drawn;
                    kxbench::WakeUiWait();
                    return true;
                });
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
            });
            CallListPresenter::CloseByKey(kParty);
            Drain();
            return seconds;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            const std::string script = StringHelper::CStringToUtf8(w->lastScript) +
                ";requestAnimationFrame(function(){setTimeout(function(){webkit.messageHandlers.kx.postMessage('Ping');},0);});";
            return kxbench::Seconds([&] {
                bare = std::make_unique<cef::BareWebView>(kWidth, kHeight);
                ok = !w->lastScript.IsEmpty() && bare->Load("file://" + w->page + "#en", kTimeoutMs) &&
                     bare->RoundTrip(script, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs) && ok;
            });
        });
    if (!ok) state.SkipWithError("a window or the page did not finish");
}
BENCHMARK(BM_PartyToCallDetailDrawn)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
