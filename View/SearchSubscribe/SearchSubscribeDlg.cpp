/*
 * Shows the subscription page in a page window: the page reports its load and double-clicks, which
 * go out as event codes, and the view fills the list by running the page's script functions with
 * HTML built from the accounts.
 */
#include "View/SearchSubscribe/SearchSubscribeDlg.h"

#include "common/Utility/PageFragments.h"
#include "common/Utility/JsString.h"
#include "platform/soui/NativeWindow.h"

namespace SOUI {

const PageSpec CSearchSubscribeDlg::kSpec{u"LAYOUT:SysSearchSubscribeWindowLayout", u"searchSubscribe", u"searchsubscribe"};

CSearchSubscribeDlg::CSearchSubscribeDlg() : PageWindow<ISearchSubscribeView>(kSpec) {
    Events().Raise(u"OnPageLoaded", kPageLoaded).RaiseText(u"OnDbClickSubscribe", kDoubleClick);
}

void CSearchSubscribeDlg::InitSubscribe(const std::vector<SessionItem>& accounts) {
    RunScript(u"InitSubscribe('" + HtmlListBuilder::MakeSubscribeList(accounts) + u"')");
}

void CSearchSubscribeDlg::UpdateSubscribe(const SessionItem& account) {
    RunScript(u"UpdateSubscribe(" + JsString::Quote(account.id) + u", '" + HtmlListBuilder::MakeSubscribeItem(account) + u"')");
}

void CSearchSubscribeDlg::ActiveWindow() {
    // Nothing happens while there is no window to show.
    if (!m_hWnd) return;
    ShowWindow(SW_SHOW);
    if (GetNative()) GetNative()->Activate();
}

}  // namespace SOUI
