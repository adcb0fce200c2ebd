#include "Presenter/Info/InfoPresenter.h"

#include "base/Logger.h"

namespace {
InfoPresenter::ShowFn& TestShow() {
    static InfoPresenter::ShowFn show;
    return show;
}
}  // namespace

void InfoPresenter::ShowInfo(const CString& address, int kind) {
    if (TestShow()) {
        TestShow()(address, kind);
        return;
    }
    KLOG_INFO("InfoPresenter", u"no information window for %s (kind %d)", address, kind);
}

void InfoPresenter::SetShowInfoForTesting(ShowFn show) { TestShow() = std::move(show); }
