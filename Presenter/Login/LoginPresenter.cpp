#include "Presenter/Login/LoginPresenter.h"

#include "base/Logger.h"

namespace {
constexpr const char* kLoginPresenterTag = "Login";
LoginPresenter::Runner g_runner;
bool g_running = false;
}  // namespace

int LoginPresenter::Run(int mode) {
    if (g_running) return 0;
    if (!g_runner) {
        KLOG_WARN(kLoginPresenterTag, u"no login window; the login (mode %d) ends as cancelled", mode);
        return 0;
    }
    g_running = true;
    Runner runner = g_runner;  // the runner may replace itself
    int result = runner(mode);
    g_running = false;
    return result;
}

bool LoginPresenter::Exists() { return g_running; }

void LoginPresenter::SetRunnerForTesting(Runner runner) { g_runner = std::move(runner); }
