// The settings from the menu's click to the filled page drawn, on an Xvfb of the run's own: what the menu
// item does (MainWindows::ShowSettings: the presenter, the window, set.html loaded, its load event, the
// settings read from the two files and the controllers, the page's calls) and the page's next frame drawn,
// against a bare WebKitWebView of the window's size loading set.html and running the same calls to its
// next frame drawn. The settings' record reads the device lists from a real SIP agent (started, no
// account), as the program's does.
// - the device refresh on the UI thread: the three lists the record asks the SIP agent for (sound
//   devices and cameras looked for afresh, as while no call runs), against the whole settings record
//   read (SetPresenter::ReadSetInfo, the refresh included): the refresh's share of the record.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/Ctrl_Call.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Main/MainWindows.h"
#include "Presenter/Set/ISetView.h"
#include "Presenter/Set/SetPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Set/SetDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/PageFragments.h"
#include "platform/cef/testing/BareWebView.h"
#include "platform/qelsip/QelSipUA.h"
#include "tests/support/AppEnvironment.h"

namespace {

using namespace SOUI;

constexpr unsigned kTimeoutMs = 20000;
// The page's next frame drawn, reported through the page's binding.
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::unique_ptr<XQ::QelSipUA> sip;
    std::string page;
    int drawn = 0;
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web", "image", "theme"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        w->page = w->env->dir / "App/res/web/set.html";
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        // the call module over a real agent: the record's device lists come from the SIP library
        w->sip = XQ::QelSipUA::Create();
        w->sip->Config().SetDataFolder(w->env->dir / "sip");
        w->sip->Config().SetBindAddress("127.0.0.1");
        if (w->sip->Start() != XQ::UA_SUCCESS) return w;
        XQ::QelSipUA::SetInstanceForTesting(w->sip.get());
        RegisterModuleOf<ICtrl_Call, Ctrl_Call>();
        w->env->LoadModules<AppEnvironment::Threads::Manual>();
        std::filesystem::create_directories(w->env->dir / "home/user");
        GetUserFolders().userFolder = StringHelper::Utf8ToWide((w->env->dir / "home/user/").c_str());
        GetUserConfig()->SetPath(StringHelper::Utf8ToWide((w->env->dir / "home/user/config.ini").c_str()));
        UIApplication::GetInstance()->Init();
        RegisterView<ISetView, CSetDlg>();
        ThemePresenter::GetInstance()->LoadBuildinThemes();
        kxbench::AtRunEnd([w] {
            SetPresenter::Close();
            ThemePresenter::DestroyInstance();
            ViewRegistry::Instance().Reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            w->env.reset();
            XQ::QelSipUA::SetInstanceForTesting(nullptr);
            w->sip->Stop();
            delete w;
        });
        w->ok = true;
        return w;
    }();
    return world;
}

// Asks for the next frame once the presenter has filled the page (connected after it).
struct DrawnProbe {
    CSetDlg* dlg;
    void OnEvent(int code, void*) {
        if (code == ISetView::kPageLoaded) dlg->RunScript(kDrawnScript);
    }
};

// Lets the closed window go (its timers).
void Drain() {
    int never = 0;
    kxbench::RunUntil(never, 0, 100);
}

// The calls the settings window makes with the presenter's record, as the bare page gets them.
std::string SameCalls() {
    const SetInfo info = SetPresenter::ReadSetInfo();
    CString fontSize;
    fontSize.Format(u"%d", info.fontSize);
    const CString json = JsonHelper::TextObject({{"autoLogin", JsString::Bool(info.autoLogin)},
                                                 {"fontSize", fontSize},
                                                 {"hotKeyMsg", info.hotKeyMsg},
                                                 {"hotKeyScreen", info.hotKeyScreen},
                                                 {"hotKeyHangup", info.hotKeyHangup},
                                                 {"hotKeyAnswer", info.hotKeyAnswer},
                                                 {"language", info.language},
                                                 {"stateValue", info.autoAwayTime},
                                                 {"account", info.account}});
    std::vector<ThemeImageItem> items;
    for (const ThemeImage& theme : ThemePresenter::GetInstance()->GetBuildinThemes())
        items.push_back({theme.themeId, theme.themeId, u"res/theme/" + theme.themeId + u".png"});
    CString calls = JsString::Call(u"InitSetInfo", {json}) + u";" +
                    JsString::Call(u"InitDeviceList", {u"{\"input\":[],\"output\":[],\"video\":[]}"}) + u";" +
                    JsString::Call(u"InitAudioVideoInfo", {info.audioInputDevice, info.audioOutputDevice, info.videoDevice}) +
                    u";" + JsString::Call(u"InitDefaultSavePath", {info.defaultSavePath}) + u";" +
                    JsString::Call(u"InitThemeList", {HtmlListBuilder::MakeThemeList(items)});
    return StringHelper::CStringToUtf8(calls) +
           ";requestAnimationFrame(function(){setTimeout(function(){webkit.messageHandlers.kx.postMessage('Ping');},0);});";
}

void BM_MenuClickToSettingsDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    const std::string calls = SameCalls();
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            DrawnProbe probe{nullptr};
            const int before = w->drawn;
            CSetDlg* shown = nullptr;
            double seconds = kxbench::Seconds([&] {
                MainWindows::Get().ShowSettings();
                SetPresenter* presenter = SetPresenter::Instance();
                auto* dlg = presenter ? dynamic_cast<CSetDlg*>(presenter->GetView()) : nullptr;
                if (!dlg || !dlg->WebView()) {
                    ok = false;
                    return;
                }
                shown = dlg;
                probe.dlg = dlg;
                dlg->EventSignal.Connect(&probe, &DrawnProbe::OnEvent);
                dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
                    if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
                    ++w->drawn;
                    kxbench::WakeUiWait();
                    return true;
                });
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
            });
            if (shown) shown->EventSignal.Disconnect(&probe, &DrawnProbe::OnEvent);
            SetPresenter::Close();
            Drain();
            return seconds;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            double seconds = kxbench::Seconds([&] {
                bare = std::make_unique<cef::BareWebView>(708, 450);
                ok = bare->Load("file://" + w->page, kTimeoutMs) &&
                     bare->RoundTrip(calls, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs) && ok;
            });
            return seconds;
        });
    if (!ok) state.SkipWithError("the settings or the page did not finish");
}
BENCHMARK(BM_MenuClickToSettingsDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_DeviceRefreshAgainstTheSettingsRecord(benchmark::State& state) {
    World* w = Setup();
    ICtrl_Call* calls = w->ok ? GetModule<ICtrl_Call>() : nullptr;
    if (!calls) {
        state.SkipWithError("Xvfb, GTK, WebKit or the SIP agent did not start");
        return;
    }
    std::size_t devices = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            const ICtrl_Call::MediaDeviceLists lists = calls->GetMediaDevices();
            devices = lists.inputs.size() + lists.outputs.size() + lists.cameras.size();
        },
        [&] { benchmark::DoNotOptimize(SetPresenter::ReadSetInfo()); });
    state.counters["devices"] = static_cast<double>(devices);
}
BENCHMARK(BM_DeviceRefreshAgainstTheSettingsRecord)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
