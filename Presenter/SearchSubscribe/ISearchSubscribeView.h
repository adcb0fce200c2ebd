#pragma once
// The public-account search window as its presenter drives it: the page "searchsubscribe" listing the
// accounts open to subscription. The page's and the window's requests come as the event codes below on
// EventSignal. User-interface thread only.
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "common/Utility/PageFragments.h"

class ISearchSubscribeView : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,         // WM_CLOSE, Esc, the close button
        kDoubleClick = 2,   // [CString] the account's id
    };

    virtual ~ISearchSubscribeView() = default;

    virtual void InitSubscribe(const std::vector<SessionItem>& accounts) = 0;
    virtual void UpdateSubscribe(const SessionItem& account) = 0;
    virtual void ActiveWindow() = 0;
};
