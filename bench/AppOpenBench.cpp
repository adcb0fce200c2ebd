// A click on an application of the main window's application tab to its page's load started: the
// application part opens the in-client browser window, and the browser host (kx_fake_browser_host,
// started in Tessiv's place) receives the window and then the page's address, on which a host starts
// loading. Against a bare link sending the same two messages, in turns. Medians, 99th percentiles and
// the ratio of the medians (click / bare link).
//
//   kx_app_open_bench [--opens=400]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/InMemoryApplications.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Main/MainApply.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "platform/win32/testing/RunLoop.h"
#include "bench/RoundStats.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"
#include "tests/support/AppEnvironment.h"

using kxbench::Flag;
using kxbench::Percentile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kWaitMs = 60000;
constexpr const char16_t* kApp = u"oa@raroz.kx.test";
constexpr const char16_t* kUrl = u"https://apps.test/oa";

}  // namespace

int main(int argc, char** argv) {
    const int opens = Flag(argc, argv, "opens", 400);
    AppEnvironment env;
    RegisterModuleOf<IConfig, CConfig>();
    RegisterModuleOf<IData_UserSession, CData_UserSession>();
    RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
    RegisterModuleOf<ICtrl_Application, InMemoryApplications>();
    env.LoadModules<AppEnvironment::Threads::None>();
    ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();
    AppInfo app;
    app.jid = kApp;
    app.name = u"审批";
    app.url = kUrl;
    ModuleSingleton<InMemoryApplications>::s_instance->Add(app);

    FakeHostDriver driver(env.dir / "App/bin");
    std::vector<long long> clicked, bare;
    {
        RecordingMainView view;
        MainApply apply(&view);
        MainWindowStandIn window;
        win32::RunLoopUntil([&] { return driver.Count() > 0 && driver.At(0).connected; }, kWaitMs);
        for (int i = 0; i < opens; ++i) {
            const bool click = i % 2 == 0;
            const std::size_t before = driver.GotCount(0);
            CSeparateBrowserInterface link;
            const auto start = Clock::now();
            if (click) {
                CString id = kApp;
                view.Event.Emit2(MainViewEvent::AppClicked, &id);
            } else {
                link.CreateView(0, kApp);
                link.InitBrowserInfo(u"审批", kUrl, 0, 0);
            }
            // the window, then its address
            win32::RunLoopUntil([&] { return driver.GotCount(0) >= before + 2; }, kWaitMs);
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            (click ? clicked : bare).push_back(ns);
            // closed before the next, outside the figure (the click's window also had its login state and mark)
            if (click) BrowserPresenter::EraseByKey(kApp);
            else link.CloseView();
            win32::RunLoopUntil([&] { return driver.GotCount(0) >= before + (click ? 5 : 3); }, kWaitMs);
        }
    }
    const double cm = Percentile(clicked, 0.5), c99 = Percentile(clicked, 0.99);
    const double bm = Percentile(bare, 0.5), b99 = Percentile(bare, 0.99);
    std::printf("click on an application to its address at the browser host (%zu): median %.3f ms, p99 %.3f ms\n",
                clicked.size(), cm, c99);
    std::printf("the same two messages on a bare link (%zu): median %.3f ms, p99 %.3f ms; ratio of medians %.2f\n",
                bare.size(), bm, b99, cm / std::max(bm, 1e-9));
    return 0;
}
