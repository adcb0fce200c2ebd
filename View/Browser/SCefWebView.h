#pragma once
// The web view that hosts the client's pages: one browser (platform/cef) shown at the control's place
// in its host window. Windows create its browser, give the page its binding name, load the page, run
// scripts in it, and hear back from it through one event, EventWebViewNotify, with a name and string
// arguments. The UI library creates it by its class name "cef" from layouts. UI thread only.
#include <memory>
#include <vector>

#include "platform/cef/Browser.h"
#include "platform/soui/SWindow.h"

namespace SOUI {

class INativeWindow;

constexpr int EVT_WEBVIEW_NOTIFY = 10000900;

// What a page reported: a call of its binding (the function's name, its arguments, then the name of
// the frame that called: empty for the main frame), "OnTitleChange", "OnLoadEnd" (the HTTP status, and
// for a child frame's page its name), "OnLoadError", "OnFileDownloadUpdate".
class EventWebViewNotify : public TplEventArgs<EVT_WEBVIEW_NOTIFY> {
public:
    using TplEventArgs::TplEventArgs;
    static constexpr const char16_t* EventName = u"on_webview_notify";
    SStringW name;
    std::vector<SStringW> args;
    // A call of the page's binding (the page chose name and arguments), not a report of the engine.
    bool fromPage = false;
};

// The i-th argument of a page's call, empty when the page passed fewer.
inline SStringW PageArg(const std::vector<SStringW>& args, std::size_t i) { return i < args.size() ? args[i] : SStringW(); }

// The speed text of a download report: "2.86 MB/s", "4.88 KB/s", "1 KB/s".
SStringW FormatDownloadSpeed(int bytesPerSecond);

// Whether the developer tools and the page source are offered (Shift+F12, Shift+F11): the public
// configuration's "AppInfo.TheCefDebug" holds the debug value.
bool IsCefDebugEnabled();

class SCefWebView : public SWindow, public cef::BrowserClient {
    SOUI_CLASS_NAME(SCefWebView, u"cef")

public:
    SCefWebView();
    ~SCefWebView() override;

    bool SetAttribute(const SStringW& name, const SStringW& value) override;

    // Makes the browser (once): TRUE when there is one afterwards.
    BOOL CreateBrowser();
    // Without a browser: TRUE and nothing loaded. A URL or a plain file path.
    BOOL LoadUrl(const SStringW& url);
    SStringW GetUrl() const;
    void ExecuteJavaScript(const SStringW& script);
    void ExecuteJavaScriptInFrame(const SStringW& frameName, const SStringW& script);
    void ExecuteJavaScriptInNamedFrames(const SStringW& script);
    // The binding name of the pages loaded from now on; without a browser TRUE and nothing sent.
    BOOL SetPageName(const SStringW& name);
    // The page of the view puts `url` into its child frame `frameName` (one of "bindingFrames"): pages
    // of that origin in that frame may call the binding. Nothing without a browser.
    void TrustFrameUrl(const SStringW& frameName, const SStringW& url);
    // The page at `url` may show the camera while the view shows (cef::Browser::AllowCamera). Nothing
    // without a browser.
    void AllowCamera(const SStringW& url);
    BOOL CanGoBack() const;
    BOOL CanGoForward() const;
    void GoBack();
    void GoForward();
    void Reload();
    void CloseBrowser();
    // A key message (WM_KEYDOWN, WM_KEYUP, WM_CHAR, the WM_SYSKEY... ones) sent to the page, with the
    // modifiers of the key state now.
    void OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam);

    // Whether a point of the host window (client pixels) lies inside the drag rectangle ("dragrect", at
    // 100 % and scaled with the control), its border excluded.
    bool IsInDragRect(POINT hostPoint) const;
    // The url attribute's value, then the last URL loaded.
    const SStringW& Url() const { return m_url; }
    // The browser, for tests (a HeadlessBrowser without a display); null before CreateBrowser.
    cef::Browser* GetBrowserForTesting() const { return m_browser.get(); }

    // cef::BrowserClient
    void OnPageMessage(cef::Browser& browser, const std::u16string& name, const std::vector<std::u16string>& args,
                       const std::u16string& frameName) override;
    void OnTitleChange(cef::Browser& browser, const std::u16string& title) override;
    void OnLoadEnd(cef::Browser& browser, const std::u16string& frameName, int httpStatus) override;
    void OnLoadError(cef::Browser& browser, const std::u16string& frameName, const std::u16string& frameUrl, int code,
                     const std::u16string& text, const std::u16string& failedUrl) override;
    std::u16string OnBeforeDownload(cef::Browser& browser, const std::u16string& suggestedName) override;
    void OnDownloadUpdated(cef::Browser& browser, const cef::DownloadItem& item) override;
    bool OnPreKeyEvent(cef::Browser& browser, const cef::KeyEvent& event) override;
    bool OnPagePointer(cef::Browser& browser, const cef::PointerEvent& event) override;
    // With "popupsToDesktop": a page's new window goes to the desktop's browser (http(s) only), none is made.
    bool OnBeforePopup(cef::Browser& browser, const cef::PopupRequest& request) override;
    // With "linksToDesktop": a link of its pages to another site (not the origin of the page it loaded)
    // goes to the desktop's browser (http(s) only); the page stays.
    bool OnBeforeLinkNavigation(cef::Browser& browser, const std::u16string& targetUrl) override;
    void OnPopupCreated(cef::Browser& popup) override;
    void OnPopupClosed(cef::Browser& popup) override;

protected:
    void OnInitFinished(pugi::xml_node node) override;
    void OnSize() override;
    void OnPaint(SRenderTarget* rt) override;
    void OnTimer(int id) override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    bool OnKeyDown(UINT vk, UINT flags) override;

private:
    void Notify(const SStringW& name, std::vector<SStringW> args, bool fromPage = false);
    // Puts the browser's view at the control's place in the host window, shown while the control shows.
    void Place();

    std::unique_ptr<cef::Browser> m_browser;
    std::vector<cef::Browser*> m_popups;
    std::vector<std::u16string> m_bindingFrames;
    bool m_sharedProcess = false;  // "sharedProcess": cef::BrowserParams::sharedProcess
    bool m_popupsToDesktop = false;  // "popupsToDesktop"
    bool m_linksToDesktop = false;   // "linksToDesktop"
    SStringW m_url;
    bool m_pageLoaded = false;  // the first page is there: its load ended or failed, or it called the program
    float m_scale;  // the screen's scale step, read as the control is made: the page's zoom
    int m_dragRect[4] = {0, 0, 0, 0};
    // a window drag from the drag rectangle: where it started, in host-window pixels
    bool m_dragging = false;
    POINT m_dragStart{0, 0};
    // where the view was put last, and whether it showed
    INativeWindow* m_placedIn = nullptr;
    RECT m_placedAt;
    bool m_shown = false;
    bool m_transparent = false;  // the "transparent" attribute
};

}  // namespace SOUI
