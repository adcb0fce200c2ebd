/*
 * Hands the request to the function a test has set, or else only logs it.
 */
#include "Presenter/Select/MultiSelectPresenter.h"

#include "base/Logger.h"

namespace {
MultiSelectPresenter::ShowFn& ShowForTesting() {
    static MultiSelectPresenter::ShowFn show;
    return show;
}
}  // namespace

void MultiSelectPresenter::Show(HWND owner, const CString& sessionId, const CString& messageId) {
    if (ShowForTesting()) {
        // Called through a copy, so the function may replace or clear itself through
        // SetShowForTesting while it runs.
        ShowFn show = ShowForTesting();
        show(owner, sessionId, messageId);
        return;
    }
    KLOG_INFO("MultiSelectPresenter", u"no multi-select window for %s (message %s)", sessionId, messageId);
}

void MultiSelectPresenter::SetShowForTesting(ShowFn show) { ShowForTesting() = std::move(show); }
