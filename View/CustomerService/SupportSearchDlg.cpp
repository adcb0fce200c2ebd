/*
 * Hosts a server page and turns its request to open a dialog into an event for the owner. Calls
 * from the page come through the bound names into RaiseEvent, which lets just that one code
 * through; a close request likewise ends in an event and leaves the window open.
 */
#include "View/CustomerService/SupportSearchDlg.h"

#include "View/Browser/SCefWebView.h"
#include "platform/soui/NativeWindow.h"

namespace SOUI {

const PageSpec CSupportSearchDlg::kSpec{u"LAYOUT:TechnicalSupportWindowLayout", u"supportSearch", nullptr, false,
                                        u"WebHistoryMsg", false};

CSupportSearchDlg::CSupportSearchDlg() : PageHost<SHostWnd>(kSpec) {
    SetDeleteWhenDestroyed(true);
    Events().Raise(u"OnPageLoaded", -1).RaiseText(u"OnOpenDialog", kOpenConversation);
}

void CSupportSearchDlg::LoadUrl(const CString& url) {
    // before the window's initialisation there is no browser to load into
    if (WebView() && !url.IsEmpty()) WebView()->LoadUrl(url);
}

void CSupportSearchDlg::ActivateView() {
    if (!m_hWnd) return;
    if (GetNative()) GetNative()->Activate();
    CenterWindow();
    ShowWindow(SW_SHOWNORMAL);
}

void CSupportSearchDlg::OnCloseRequest() { Event.Emit(kClosing, CString()); }

void CSupportSearchDlg::RaiseEvent(int code, void* argument) {
    // "OnPageLoaded" asks for nothing
    if (code != kOpenConversation || !argument) return;
    // The cast relies on this code always carrying a CString; another code let through here would
    // need its own argument type.
    Event.Emit(kOpenConversation, *static_cast<const CString*>(argument));
}

}  // namespace SOUI
