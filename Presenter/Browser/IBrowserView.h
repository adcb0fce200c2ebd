#pragma once
// A browser window of the client itself: one web page with a caption, navigation, a "more" menu and a
// download list. It raises the event codes of BrowserPresenter (ExitWebApp, OpenContact, ..., CopyUrl,
// ShareUrl) on EventSignal with the argument the browser-host link gives them: a CString*, or a
// BrowserHostPair* for the requests with a reply. User-interface thread only.
#include "Presenter/Base/IView.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "base/CString.h"
#include "base/Signal.h"
#include "platform/win32/Win32Types.h"

class IBrowserView : public IView {
public:
    Signal<int, void*> EventSignal;

    virtual ~IBrowserView() = default;
    // A non-empty title stays the caption whatever the page's title; a non-empty URL is loaded.
    virtual void InitBrowserInfo(const CString& title, const CString& url, int maximised, int topMost) = 0;
    virtual void ActiveWindow() = 0;
    virtual void UpdateToUrl(const CString& url) = 0;
    // The tip of BrowserResultTipText(kind) shown by the page.
    virtual void ShowResultTips(int kind) = 0;
    virtual HWND GetHwnd() = 0;
    // The page's exeCallback(reply, callback id).
    virtual void ExeCallbackList(const CString& replyJson, const CString& callbackId) = 0;
    virtual void SetLoginState(int& state) = 0;
};
