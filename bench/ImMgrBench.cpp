// The message manager on an Xvfb of the run's own, over a conversation of 10,000 messages in the real
// message store (an encrypted file, 100 messages on each of the last 100 days): from the manager's page
// loaded (its load event: the presenter asks for the day counts) to today's messages drawn (the counts
// and the day read from the store on its thread, the range's ids handed to the window, its first page's
// items built and the page's next frame drawn), against the store's read of that day alone (the same
// day counts and the same read of today's 100 messages) in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Presenter/ImMgr/IImMgrView.h"
#include "Presenter/ImMgr/ImMgrPresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/ImMgr/ImMgrDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/AppEnvironment.h"

namespace {

using namespace SOUI;

constexpr int kDays = 100;
constexpr int kPerDay = 100;
constexpr unsigned kTimeoutMs = 20000;
constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

CStorage_Im& Store() { return *ModuleSingleton<CStorage_Im>::s_instance; }
ManualDispatcher& Dispatcher() { return *ModuleSingleton<ManualDispatcher>::s_instance; }

// Runs `step` on the store's thread (the manual dispatcher runs it here, now).
template <class Step>
void OnStoreThread(Step step) {
    DispatchTask(&Dispatcher(), LogicalThread::Store, std::move(step));
    Dispatcher().RunAll(LogicalThread::Store);
}

// The controller's reads of the manager: the day counts and a range's messages, read by the store on its
// thread. The first read of a round stamps the round's start (the page's load event asks for it).
class StoreImCtrl : public RecordingImFilesCtrl {
public:
    double startedAt = 0;
    void Release() override { ModuleSingleton<StoreImCtrl>::Destroy(); }
    void CountImDate(const CString& sessionId, int kind, DayCountsFn done, int user) override {
        startedAt = Now();
        std::vector<MsgDayCount> counts;
        OnStoreThread([&] { Store().CountMsgsByDate(sessionId, kind, counts); });
        done(user, counts);
    }
    void GetLocalMsg(const CString& sessionId, const Poco::LocalDateTime& time, MsgsFn done, const CString& type,
                     int offset, int count, bool older, AsyContext* context) override {
        std::vector<ImMsg> msgs;
        OnStoreThread([&] { Store().GetMsgs(sessionId, time, msgs, type, offset, count, older); });
        if (done) done(context, msgs);
        delete context;
    }
    static double Now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    int drawn = 0;
};

std::vector<ImMsg> DayOfMessages(const Poco::LocalDateTime& day, int dayIndex) {
    static const char16_t* texts[] = {u"好的，下午三点见。", u"Meeting notes are in the shared folder.",
                                      u"Could you send me the latest budget sheet before the review tomorrow morning?",
                                      u"收到", u"The build passed on all three platforms; I will tag the release after lunch."};
    std::vector<ImMsg> out;
    for (int i = 0; i < kPerDay; ++i) {
        ImMsg msg;
        msg.Id = StringHelper::Utf8ToCString(("m" + std::to_string(dayIndex) + "-" + std::to_string(i)).c_str());
        msg.From = i % 3 ? CString(kBob) : CString(u"me@kx.test");
        msg.To = i % 3 ? CString(u"me@kx.test") : CString(kBob);
        msg.SessionId = kBob;
        msg.DateTime = Poco::LocalDateTime(day.year(), day.month(), day.day(), 0, 1) + Poco::Timespan(0, 0, 0, i * 20, 0);
        msg.CItems = {{{u"Type", u"Text"}, {u"Text", texts[i % 5]}}};
        out.push_back(std::move(msg));
    }
    return out;
}

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) {
            std::fprintf(stderr, "no Xvfb or GTK\n");
            return w;
        }
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web", "image"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IStorage_Im, CStorage_Im>();
        RegisterModuleOf<ICtrl_Im, StoreImCtrl>();
        w->env->LoadModules<AppEnvironment::Threads::Manual>();
        std::filesystem::create_directories(w->env->dir / "home/user");
        GetUserFolders().userFolder = StringHelper::Utf8ToWide((w->env->dir / "home/user/").c_str());
        GetUserFolders().dbKey = u"bench-immgr-key";
        GetUserFolders().bareJid = u"me@kx.test";
        GetUserConfig()->SetPath(StringHelper::Utf8ToWide((w->env->dir / "home/user/config.ini").c_str()));
        bool stored = Store().Open() == 1;  // its own thread's connection opens on that thread, next
        Dispatcher().RunAll(LogicalThread::Store);
        OnStoreThread([&] {
            const Poco::LocalDateTime today = VizHelper::GetServerTime();
            for (int d = kDays - 1; d >= 0 && stored; --d)
                stored = Store().SetMsgs(DayOfMessages(today - Poco::Timespan(d, 0, 0, 0, 0), d), false);
        });
        if (!stored) {
            std::fprintf(stderr, "the store could not be filled\n");
            return w;
        }
        UIApplication::GetInstance()->Init();
        HtmlListBuilder::SetTranslator(&UIApplication::TranslateOrKey);
        RegisterView<IImMgrView, CImMgrDlg>();
        kxbench::AtRunEnd([w] {
            ImMgrPresenter::Close(kBob);
            ViewRegistry::Instance().Reset();
            HtmlListBuilder::SetTranslator(nullptr);
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            OnStoreThread([] { Store().Close(); });
            delete w;
        });
        w->ok = true;
        return w;
    }();
    return world;
}

// Asks for the page's next frame once the presenter has handed the first page over (connected after it).
struct DrawnProbe {
    CImMgrDlg* dlg = nullptr;
    int pages = 0;
    void OnEvent(int code, void*) {
        if (code != IImMgrView::kShowPage || !dlg) return;
        ++pages;
        dlg->RunScript(kDrawnScript);
    }
};

// Lets the closed window go (its timers).
void Drain() {
    int never = 0;
    kxbench::RunUntil(never, 0, 100);
}

void BM_ManagerPageLoadedToTheDayDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK, WebKit or the store did not start");
        return;
    }
    StoreImCtrl& im = *ModuleSingleton<StoreImCtrl>::s_instance;
    bool ok = true;
    kxbench::SideBySide(
        state, kPerDay,
        [&]() -> double {
            DrawnProbe probe;
            const int before = w->drawn;
            ImMgrPresenter::ShowImMgr(kBob, CString());
            ImMgrPresenter* presenter = ImMgrPresenter::Find(kBob);
            auto* dlg = presenter ? dynamic_cast<CImMgrDlg*>(presenter->GetView()) : nullptr;
            if (!dlg || !dlg->WebView()) {
                ok = false;
                return 0;
            }
            probe.dlg = dlg;
            dlg->EventSignal.Connect(&probe, &DrawnProbe::OnEvent);
            dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
                if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
                ++w->drawn;
                kxbench::WakeUiWait();
                return true;
            });
            im.startedAt = 0;
            ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && probe.pages == 1 && im.startedAt > 0 && ok;
            const double seconds = StoreImCtrl::Now() - im.startedAt;
            dlg->EventSignal.Disconnect(&probe, &DrawnProbe::OnEvent);
            ImMgrPresenter::Close(kBob);
            Drain();
            return seconds;
        },
        [&]() -> double {
            return kxbench::Seconds([&] {
                std::vector<MsgDayCount> counts;
                std::vector<ImMsg> msgs;
                OnStoreThread([&] {
                    Store().CountMsgsByDate(kBob, 0, counts);
                    // from the end of today, as the manager reads its newest day
                    const Poco::LocalDateTime now = VizHelper::GetServerTime();
                    const Poco::LocalDateTime end =
                        Poco::LocalDateTime(now.year(), now.month(), now.day(), 23, 59, 59, 999, 999) + Poco::Timespan(1);
                    Store().GetMsgs(kBob, end, msgs, CString(), 0, counts.empty() ? 0 : counts.front().Count, true);
                });
                ok = static_cast<int>(msgs.size()) == kPerDay && ok;
            });
        });
    if (!ok) state.SkipWithError("the manager or the store did not finish");
}
BENCHMARK(BM_ManagerPageLoadedToTheDayDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
