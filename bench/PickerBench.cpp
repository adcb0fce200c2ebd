// The member picker on an Xvfb of the run's own, over the in-memory directory:
// - SelectPresenter::ShowModal of a new chat room to its first tab drawn (the window made, groupselect.html
//   loaded, its load event answered with the tabs and the page's next frame drawn), against a bare
//   WebKitWebView of the picker's size loading groupselect.html and running the same calls to its next
//   frame drawn.
// - A click on a department of 2,000 members to its first 30 drawn with their details, against the same
//   page given the same first 30 items directly; then the department's pages scrolled in one after the
//   other, with the UI thread's longest gap meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Select/ISelectView.h"
#include "Presenter/Select/SelectPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/SelectView/SelectDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "bench/UiWait.h"
#include "common/Utility/PageFragments.h"
#include "platform/cef/testing/BareWebView.h"
#include "tests/support/AppEnvironment.h"

namespace {

using namespace SOUI;

constexpr unsigned kTimeoutMs = 20000;
constexpr int kDepartmentSize = 2000;
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::string page;
    int drawn = 0;
    CSelectDlg* dlg = nullptr;  // of the picker running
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
        w->page = w->env->dir / "App/res/web/groupselect.html";
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        w->env->LoadModules<AppEnvironment::Threads::Manual>();
        std::filesystem::create_directories(w->env->dir / "home/user");
        GetUserFolders().userFolder = StringHelper::Utf8ToWide((w->env->dir / "home/user/").c_str());
        GetUserFolders().bareJid = u"me@kx.test";
        GetUserConfig()->SetPath(StringHelper::Utf8ToWide((w->env->dir / "home/user/config.ini").c_str()));
        UIApplication::GetInstance()->Init();
        RegisterView<ISelectView, CSelectDlg>();
        // the company: a department of 2,000 and a few small ones
        InMemoryOrgCtrl& org = *ModuleSingleton<InMemoryOrgCtrl>::Get();
        org.uiConfig.Version = u"1";
        TenementNode& tenement = org.AddTenement(u"t1", true);
        std::vector<CString> members;
        for (int i = 0; i < kDepartmentSize; ++i) members.push_back(StringHelper::Utf8ToWide(("p" + std::to_string(i) + "@kx.test").c_str()));
        org.AddDepartment(tenement, nullptr, u"big", u"Big", members);
        for (int d = 0; d < 20; ++d)
            org.AddDepartment(tenement, nullptr, StringHelper::Utf8ToWide(("d" + std::to_string(d)).c_str()), u"Team",
                              {u"a@kx.test", u"b@kx.test"});
        kxbench::AtRunEnd([w] {
            ThemePresenter::DestroyInstance();
            ViewRegistry::Instance().Reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            delete w;
        });
        w->ok = true;
        return w;
    }();
    return world;
}

World* g_world = nullptr;

// Asks for the next frame once the presenter has filled the page (connected after it) and counts the
// page's "Drawn" reports.
struct Probe {
    void OnEvent(int code, void*) {
        if (code == ISelectView::kPageLoaded && g_world->dlg) g_world->dlg->RunScript(kDrawnScript);
    }
};
Probe g_probe;

void WatchDrawn(World* w, CSelectDlg* dlg) {
    w->dlg = dlg;
    dlg->EventSignal.Connect(&g_probe, &Probe::OnEvent);
    dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
        if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
        ++w->drawn;
        kxbench::WakeUiWait();
        return true;
    });
}

// Runs `inside` in the modal loop of a new-chat-room picker, once its window exists; ends it afterwards.
template <class Inside>
void InPicker(World* w, Inside&& inside) {
    static std::function<bool()> task;
    task = [w, &inside] {
        SelectPresenter* presenter = SelectPresenter::Find(SelectMode::CreateGroup);
        auto* dlg = presenter ? dynamic_cast<CSelectDlg*>(presenter->GetView()) : nullptr;
        if (!dlg || !dlg->WebView()) return false;
        WatchDrawn(w, dlg);
        inside(dlg);
        dlg->EventSignal.Disconnect(&g_probe, &Probe::OnEvent);
        w->dlg = nullptr;
        presenter->GetView()->EndWithOk();
        return true;
    };
    // The task runs nested loops: the timer stops before it runs, and starts again when it was early.
    static TIMERPROC tick = [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        if (task && !task()) SetTimer(nullptr, 0, 1, tick);
        else task = nullptr;
    };
    SetTimer(nullptr, 0, 1, tick);
    SelectParam param;
    param.allowMembers = 1;
    SelectPresenter::ShowModal(nullptr, param);
}

void Drain() {
    int never = 0;
    kxbench::RunUntil(never, 0, 100);
}

// The calls the presenter makes at the page's start, as the bare page gets them.
std::string StartCalls() {
    SelectTab recent;
    recent.kind = 2;
    recent.title = u"最近联系人";
    SelectTab tab;
    tab.kind = 0;
    tab.tenementId = u"t1";
    tab.title = u"Company";
    tab.departments.push_back({u"big", u"Big", {}});
    for (int d = 0; d < 20; ++d) tab.departments.push_back({StringHelper::Utf8ToWide(("d" + std::to_string(d)).c_str()), u"Team", {}});
    CString heads, panes;
    HtmlListBuilder::MakeSelectLeftTabs({recent, tab}, heads, panes);
    return StringHelper::CStringToUtf8(CString(u"InitLeftTab('") + heads + u"', '" + panes + u"', '', '', '');InitGroupName('', 'true');");
}

std::vector<SelectMemberItem> FirstPage(const CString& head) {
    std::vector<SelectMemberItem> items;
    for (int i = 0; i < CSelectDlg::kOrgPageSize; ++i) {
        SelectMemberItem item;
        item.id = StringHelper::Utf8ToWide(("p" + std::to_string(i) + "@kx.test").c_str());
        item.name = u"未知用户";
        item.avatar.avatar.path = head;
        items.push_back(item);
    }
    return items;
}

void BM_ShowModalToFirstTabDrawn(benchmark::State& state) {
    World* w = Setup();
    g_world = w;
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    bool ok = true;
    const std::string calls = StartCalls() +
                              ";requestAnimationFrame(function(){setTimeout(function(){webkit.messageHandlers.kx.postMessage('Ping');},0);});";
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const int before = w->drawn;
            double seconds = 0;
            const auto start = std::chrono::steady_clock::now();
            InPicker(w, [&](CSelectDlg*) {
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
            Drain();
            return seconds;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            return kxbench::Seconds([&] {
                bare = std::make_unique<cef::BareWebView>(761, 551);
                ok = bare->Load("file://" + w->page, kTimeoutMs) &&
                     bare->RoundTrip(calls, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs) && ok;
            });
        });
    if (!ok) state.SkipWithError("a picker or the page did not finish");
}
BENCHMARK(BM_ShowModalToFirstTabDrawn)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_DepartmentOf2000ToFirst30Drawn(benchmark::State& state) {
    World* w = Setup();
    g_world = w;
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    bool ok = true;
    std::vector<double> gaps, gapsCpu, handling;
    InPicker(w, [&](CSelectDlg* dlg) {
        ok = kxbench::RunUntil(w->drawn, 0, kTimeoutMs);
        const CString head = GetAppPaths().rootFolder + u"res/image/head_default.png";
        const std::vector<SelectMemberItem> first = FirstPage(head);
        kxbench::SideBySide(
            state, 1,
            [&]() -> double {
                const int before = w->drawn;
                return kxbench::Seconds([&] {
                    const auto start = std::chrono::steady_clock::now();
                    dlg->OnPageEvent(u"OnTreeItemClick", {u"t1", u"big"});  // members, first page, its details
                    handling.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    dlg->RunScript(kDrawnScript);
                    ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
                });
            },
            [&]() -> double {
                const int before = w->drawn;
                return kxbench::Seconds([&] {
                    dlg->UpdateOrgMemberList(SelectDeptEvent{u"t1", u"big", 0, SelectMode::CreateGroup}, first);
                    dlg->RunScript(kDrawnScript);
                    ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
                });
            });
        // every page of the department scrolled in, each drawn before the next
        dlg->OnPageEvent(u"OnTreeItemClick", {u"t1", u"big"});
        kxbench::GapWatch watch;
        for (int page = 1; page * CSelectDlg::kOrgPageSize < kDepartmentSize; ++page) {
            const int before = w->drawn;
            dlg->OnPageEvent(u"OnOrgMemberShowMore", {u"t1"});
            dlg->RunScript(kDrawnScript);
            ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
        }
        gaps.push_back(watch.longestMs);
        gapsCpu.push_back(watch.longestCpuMs);
    });
    Drain();
    // the longest gap, and the UI thread's own processor time in it (work, not waiting)
    state.counters["scroll_ui_gap_max_ms"] = gaps.empty() ? 0 : gaps.front();
    state.counters["scroll_ui_gap_cpu_ms"] = gapsCpu.empty() ? 0 : gapsCpu.front();
    // the click's handling on the UI thread: the presenter's part and the page calls made
    std::sort(handling.begin(), handling.end());
    state.counters["click_ui_median_ms"] = handling.empty() ? 0 : handling[handling.size() / 2];
    if (!ok) state.SkipWithError("the department's pages did not finish");
}
BENCHMARK(BM_DepartmentOf2000ToFirst30Drawn)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
