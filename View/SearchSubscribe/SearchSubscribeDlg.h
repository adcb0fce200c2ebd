#pragma once
// The public-account search window: the page "searchsubscribe" (searchsubscribe.html, _tw, _en) in the
// web view "WebHistoryMsg" on the layout "SysSearchSubscribeWindowLayout". It implements
// ISearchSubscribeView: the list and single items go in as the escaped fragments of PageFragments.h;
// "OnPageLoaded" and "OnDbClickSubscribe" (with an id) become events 0 and 2; the close button, WM_CLOSE
// and Esc raise event 1. User-interface thread only; the object goes a moment after its window.
#include "Presenter/SearchSubscribe/ISearchSubscribeView.h"
#include "View/PageWindow/PageWindow.h"

namespace SOUI {

class CSearchSubscribeDlg : public PageWindow<ISearchSubscribeView> {
public:
    static const PageSpec kSpec;

    CSearchSubscribeDlg();

    // ISearchSubscribeView
    void InitSubscribe(const std::vector<SessionItem>& accounts) override;
    void UpdateSubscribe(const SessionItem& account) override;
    void ActiveWindow() override;

protected:
    void OnCloseRequest() override { RaiseEvent(kClose, nullptr); }
};

}  // namespace SOUI
