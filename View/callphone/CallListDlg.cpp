/*
 * Turns the details of a call into one page script and the page's requests into view events. The
 * page reports that it has loaded through kPageLoaded; InitCallListInfo then has a page to fill.
 */
#include "View/callphone/CallListDlg.h"

#include "View/Browser/SCefWebView.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"

namespace SOUI {

const PageSpec CCallListDlg::kSpec{u"LAYOUT:calllistwindow", u"callList", u"calllist", false};

CCallListDlg::CCallListDlg() : PageWindow<ICallListiew>(kSpec) {
    Events()
        .Raise(u"OnPageLoaded", kPageLoaded)
        .RaiseText(u"OnBtnCallListNumber", kCallNumber)
        .Raise(u"OnBtnHead", kShowInfo);
}

CCallListDlg::~CCallListDlg() = default;

void CCallListDlg::OnInitialised() {
    if (WebView()) WebView()->SetFocus();
    PageWindow<ICallListiew>::OnInitialised();
}

// Closes nothing itself; the event passes the request on.
void CCallListDlg::OnCloseRequest() { RaiseEvent(kClose, nullptr); }

// Works from its argument alone, so the script can be built without a window.
CString CCallListDlg::InitScript(const CallDetailInfo& info) {
    CallNumberRecord record;
    record.avatarPath = info.avatar.avatar.path;
    record.name = info.title;
    for (const CallDetailRow& row : info.rows) {
        CallNumberListItem item;
        item.number = row.number;
        item.time = row.time;
        item.duration = row.duration;
        // A row with number 1001 and an empty mask is named 1001; with a mask, the mask is shown
        // as the name, while item.number keeps 1001.
        item.name = row.mask.IsEmpty() ? row.number : row.mask;
        item.callType = row.type;
        item.namedTitle = row.lineKind;
        record.calls.push_back(std::move(item));
    }
    return JsString::CallWithFragment(u"InitCallListInfo", {FilePathToUrl(info.avatar.avatar.path), info.title},
                                      HtmlListBuilder::MakeCallNumberList(record));
}

void CCallListDlg::InitCallListInfo(const CallDetailInfo& info) { RunScript(InitScript(info)); }

void CCallListDlg::Activate() {
    // Without a native window there is nothing to restore or bring forward.
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

void CCallListDlg::ShowToastText(const CString& text) {
    // An empty text would show as a blank toast, so it is dropped.
    if (!text.IsEmpty()) RunScript(JsString::Call(u"showToastMsg", {text}));
}

}  // namespace SOUI
