#include "Presenter/Browser/BrowserPresenter.h"

#include "base/Logger.h"

namespace {
BrowserPresenter::OpenFn& TestOpen() {
    static BrowserPresenter::OpenFn open;
    return open;
}
}  // namespace

void BrowserPresenter::OpenBrowserPage(const BrowserInfo& info) {
    if (TestOpen()) {
        TestOpen()(info);
        return;
    }
    KLOG_INFO("BrowserPresenter", u"no browser window for %s", info.url);
}

void BrowserPresenter::SetOpenForTesting(OpenFn open) { TestOpen() = std::move(open); }
