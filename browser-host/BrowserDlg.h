#pragma once
// A browser window of Tessiv (layout "BrowserLayout"): one web application for the client, by the client's
// service id. It draws its caption (title, minimise, maximise, restore, close) and toolbar (back, forward,
// refresh, copy link, share, the More menu of the page's items), shows the page in the web view "Browser"
// with the shadow and watermark layer over it (CShadowDlg), and the bar of the page's downloads along its
// bottom. The page's requests become JSON messages for the client, raised on SendSignal; the client's
// instructions arrive as the operations below. The window never touches the pipe, and deletes itself when
// its window is gone. User-interface thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Signal.h"
#include "platform/soui/SHostWnd.h"

namespace Json {
class Value;
}

namespace tessiv {

class CShadowDlg;
class SCefWebView;

class CBrowserDlg : public SOUI::SHostWnd {
public:
    // Raised with the service id when the window closes of its own accord (after "exitWebApp" was sent).
    Signal<const std::string&> CloseSignal;
    // Raised with each message for the client: a whole JSON text.
    Signal<const std::string&> SendSignal;

    explicit CBrowserDlg(const std::string& serviceId);
    ~CBrowserDlg() override;

    // Makes the window in the language (0 Simplified Chinese, 1 Traditional Chinese, 2 English) at the
    // display scale (percent) with its browser (blank) and layer, centred, shown and brought forward.
    virtual void CreateView(int language, int scalePercent);
    // The layer, the browser and the window go; the object deletes itself (also one whose window was
    // never made). Never from inside the window's own handlers.
    virtual void DestroyView();
    // A non-empty title stays the window's whatever the page calls itself; a non-empty URL is loaded.
    virtual void InitBrowserInfo(const SOUI::SStringW& title, const SOUI::SStringW& url, bool maximised, bool topMost);
    // The window's pages get no page bridge, for the window's life: the client shows in it a page of a site
    // that only another page asked for. Before InitBrowserInfo.
    void WithoutBridge();
    // Restored, shown and made the window in front.
    virtual void ActiveWindow();
    // Loads the URL unless it is empty or the current one.
    virtual void UpdateToUrl(const SOUI::SStringW& url);
    // Runs the client's script in the page as it stands.
    virtual void ShowResultTips(const SOUI::SStringW& script);
    // Runs the client's script in the page without its line feeds.
    virtual void ExeCallbackList(const SOUI::SStringW& script);
    // While false, copy and share are off; true takes effect at the next URL.
    virtual void SetLoginState(bool loggedIn);
    virtual void SetWatermarkText(const SOUI::SStringW& text);
    virtual void SetWatermarkVisible(bool visible);
    virtual HWND GetHwnd() { return m_hWnd; }
    // The next close closes instead of asking the page.
    virtual void ClearExitCallback() { m_exitCallback.Empty(); }
    // The toast of a code in the page (1: the conversation no longer exists; others: an empty toast).
    void ShowToast(int code);
    // The window's id on the desktop, for the client ("WindowHandle"): its X window id on screen, its
    // handle's value without one.
    int DesktopHandle() const;

    // The page's requests and the web view's reports (SOUI::EventWebViewNotify): messages for the
    // client, or handled here. True when handled.
    bool OnPageEvent(const SOUI::SStringW& name, const std::vector<SOUI::SStringW>& args, bool fromPage);
    // The close button and WM_CLOSE: the page's exit callback when it set one, else the window closes.
    void ExitWebApp();
    // The command of the More menu's item, as a choice in the menu does.
    void OnMenuCommand(int commandId);
    // The More menu's items in their order, as "title|callback id|command id".
    std::vector<std::string> MenuItems() const;

    // The download bar. An engine report of a download (state "0" running, "1" done), by its id: the
    // first one makes its item at the bar's end and shows the bar, the others update it.
    void OnDownloadUpdate(const SOUI::SStringW& state, const SOUI::SStringW& fullPath, const SOUI::SStringW& id,
                          const SOUI::SStringW& percent, const SOUI::SStringW& speed);
    // The bar scrolled to its newest items (the older ones stay a scroll away).
    void ShowNewestDownloads();
    // A click on an item: a finished download's file opens (one that would run is shown in its folder).
    void OnDownloadItemClick(SOUI::SWindow* item);
    // A new item at the end of the bar for the file; null when the template is missing.
    SOUI::SWindow* CreateDownloadItem(SOUI::SWindow* bar, const SOUI::SStringW& fullPath);
    void UpdateDownloadItem(SOUI::SWindow* item, const SOUI::SStringW& state, const SOUI::SStringW& percent,
                            const SOUI::SStringW& speed, const SOUI::SStringW& fullPath);
    // The picture of a file type (extension in lower case), relative to the web folder.
    static SOUI::SStringW GetFileTypeIcon(const SOUI::SStringW& extension);

    // What a page opened from a page with the user's identity ("userIdentify=") carries in its query:
    // the installation's setting ("[Browser] IdentifiedPageParam").
    static constexpr const char16_t* kDefaultIdentifiedPageParameter = u"dnnjUkdbnyyf=lweszl";
    static void SetIdentifiedPageParameter(const SOUI::SStringW& parameter);

    const std::string& ServiceId() const { return m_serviceId; }
    SCefWebView* WebView() const { return m_webView; }
    CShadowDlg* Shadow() const { return m_shadow.get(); }
    const SOUI::SStringW& CurrentUrl() const { return m_currentUrl; }
    const SOUI::SStringW& ExitCallback() const { return m_exitCallback; }
    const SOUI::SStringW& BackCallback() const { return m_backCallback; }
    // The item of a download id (null when none), and the percent it shows (100 once done; -1 for none).
    SOUI::SWindow* DownloadItem(const SOUI::SStringW& id) const;
    int DownloadPercent(const SOUI::SStringW& id) const;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool _HandleEvent(SOUI::EventArgs* evt) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    struct MenuItem {
        int commandId = 0;
        SOUI::SStringW callbackId;
        SOUI::SStringW title;
    };

    void OnInitDialog();
    void InitWebView();
    void ApplyDpiScale();
    void OnSize();
    // Copy and share hand out the page's address (the client's until the page has one); each is on while
    // that address is shareable: no user identity in it, the user signed in.
    SOUI::SStringW SharedUrl() const;
    bool Shareable(const SOUI::SStringW& url) const;
    void UpdateShareButtons(const SOUI::SStringW& url);
    void SetCaption(const SOUI::SStringW& title);
    void ShowMoreMenu();
    void LoadErrorPage();
    void OnOpenUrlEvent(const SOUI::SStringW& url);
    bool OnGenericEvent(const SOUI::SStringW& name, const std::vector<SOUI::SStringW>& args);
    // One message for the client: "type", "serviceId" and the members given.
    void Send(const char* type, Json::Value&& members);
    void Send(const char* type);
    void RunScript(const SOUI::SStringW& script);
    static void Enable(SOUI::SWindow* button, bool enabled);
    SOUI::SStringW Tr(const char16_t* key) const;

    // What an item of the bar keeps: the percent last shown (100 once done) and its file.
    struct ItemState {
        int percent = 0;
        SOUI::SStringW path;
    };

    bool m_loginState = true;
    std::string m_serviceId;
    SOUI::SStringW m_currentUrl;
    std::map<SOUI::SStringW, SOUI::SWindow*> m_downloadItems;  // by download id
    std::map<SOUI::SWindow*, ItemState> m_itemStates;
    SOUI::SStringW m_programFolder;  // without a final separator
    SOUI::SStringW m_fixedTitle;
    SOUI::SStringW m_exitCallback;
    SOUI::SStringW m_backCallback;
    SCefWebView* m_webView = nullptr;
    bool m_initialised = false;
    SOUI::SWindow* m_title = nullptr;
    SOUI::SWindow* m_btnGoBack = nullptr;
    SOUI::SWindow* m_btnForward = nullptr;
    SOUI::SWindow* m_btnRefresh = nullptr;
    SOUI::SWindow* m_btnCopy = nullptr;
    SOUI::SWindow* m_btnShare = nullptr;
    SOUI::SWindow* m_btnMore = nullptr;
    std::unique_ptr<CShadowDlg> m_shadow;
    int m_menuCounter = 0;
    std::map<std::string, MenuItem> m_menuItems;  // by the page's item id, bytewise
    int m_language = 0;
    int m_scale = 100;
};

}  // namespace tessiv
