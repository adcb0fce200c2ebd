#include "Presenter/CustomerService/CustomerServicePresenter.h"

#include "base/Logger.h"

namespace {
CustomerServicePresenter::OpenFn& CustomerServiceTestOpen() {
    static CustomerServicePresenter::OpenFn open;
    return open;
}
}  // namespace

void CustomerServicePresenter::Open(const CString& accountId) {
    if (CustomerServiceTestOpen()) {
        CustomerServiceTestOpen()(accountId);
        return;
    }
    KLOG_INFO("CustomerServicePresenter", u"no visitor search window for %s", accountId);
}

void CustomerServicePresenter::SetOpenForTesting(OpenFn open) { CustomerServiceTestOpen() = std::move(open); }
