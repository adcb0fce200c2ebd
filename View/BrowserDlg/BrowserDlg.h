#pragma once
// The client's own browser window on the layout "BrowserWindowLayout": one page in the web view
// "WebHistoryMsg" (binding "browser"), a caption with the page's title, a navigation bar the page can
// show, a "more" menu (copy link, share link, refresh) and a list of the page's downloads. It implements
// IBrowserView: the page's events become the browser presenter's event codes on EventSignal. Only
// http and https addresses and only files it downloaded itself go to the desktop's programs.
// User-interface thread; the object deletes itself when its window is gone.
#include <map>
#include <vector>

#include "Presenter/Browser/IBrowserView.h"
#include "platform/soui/SHostDialog.h"

namespace SOUI {

class SCefWebView;

class CBrowserDlg : public SHostDialog, public IBrowserView {
public:
    // Menu ids of the "more" menu.
    enum : int { kMenuCopyUrl = 1, kMenuShareUrl = 2, kMenuRefresh = 3 };

    CBrowserDlg();
    ~CBrowserDlg() override;

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData& theme, int kind) override;
    void SetWatermarkText(CString) override {}

    // IBrowserView
    void InitBrowserInfo(const CString& title, const CString& url, int maximised, int topMost) override;
    void ActiveWindow() override;
    void UpdateToUrl(const CString& url) override;
    void ShowResultTips(int kind) override;
    HWND GetHwnd() override { return m_hWnd; }
    void ExeCallbackList(const CString& replyJson, const CString& callbackId) override;
    void SetLoginState(int& state) override { m_loginState = state; }

    // A page event: its name, its arguments (a binding call's without the frame name), whether the page
    // called it.
    void OnPageEvent(const SStringW& name, const std::vector<SStringW>& args, bool fromPage);
    // The "more" menu's ids for the current URL, and what choosing one does.
    std::vector<int> MoreMenuIds() const;
    void OnMoreMenuCommand(int id);
    // The close and go-back commands of the buttons.
    void OnCloseCommand();
    void OnGoBackCommand();
    // A click on a download item (a finished one opens its file).
    void OnDownloadItemClicked(SWindow* item);

    SCefWebView* WebView() const { return m_webView; }
    SWindow* DownloadItem(const SStringW& id) const;
    int DownloadValue(const SStringW& id) const;
    const CString& CurrentUrl() const { return m_url; }
    int LoginState() const { return m_loginState; }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void OnInitDialog();
    void OnSize();
    bool OnWebViewNotify(EventArgs* evt);
    void OnDownloadUpdate(const std::vector<SStringW>& args);
    SWindow* NewDownloadItem(const SStringW& path);
    void ShowMoreMenu();
    void SetCaption(const SStringW& text);
    void ShowNavigation(bool show);
    void LoadErrorPage();
    // Nothing without a web view.
    void RunScript(const CString& script);
    void Raise(int code, void* argument = nullptr) { EventSignal.Emit2(code, argument); }
    SStringW Tr(const char16_t* key) const;

    // A download of the page: its item in "downloadWnd", its file and its state (the percent; 100 done).
    struct Download {
        SWindow* item = nullptr;
        CString path;
        int value = 0;
    };
    std::map<SStringW, Download> m_downloads;  // by download id
    bool m_initialised = false;
    SWindow* m_navigation = nullptr;
    SWindow* m_webTitle = nullptr;
    SCefWebView* m_webView = nullptr;
    SWindow* m_caption = nullptr;
    CString m_fixedTitle;
    CString m_closeCallback;
    CString m_goBackCallback;
    CString m_url;
    int m_languageIndex = 0;
    int m_scale = 100;
    int m_copyAndShare = 1;
    int m_loginState = 0;
};

}  // namespace SOUI
