#pragma once
// Tessiv's web-view control (class "cef"): one browser shown as a native child of its host window at the
// control's place, made when the host asks (CreateBrowserWindow). Its client handler (SimpleHandler)
// passes the engine's reports here, and the control raises each as SOUI::EventWebViewNotify with a name
// and text arguments: "OnLoadStart", "OnLoadEnd", the page's requests by their names, "OnBrowserUrlChangeEvent",
// "OnFileDownloadUpdate", "OnTitleChange", "OnLoadError" and "OnOpenUrlEvent". Pages see the binding
// "browser" (window.browser.<Request>(...)) when they are of an origin the host loaded, or of the program's
// own web folder, and only in the main frame. User-interface thread only; the events reach the host
// synchronously.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/Browser.h"
#include "platform/soui/SWindow.h"

namespace tessiv {

class SimpleHandler;

class SCefWebView : public SOUI::SWindow {
    SOUI_CLASS_NAME(SCefWebView, u"cef")

public:
    // The binding name the pages call the program under.
    static constexpr const char16_t* kBindingName = u"browser";

    SCefWebView();
    ~SCefWebView() override;

    bool SetAttribute(const SOUI::SStringW& name, const SOUI::SStringW& value) override;

    // The host window the browser belongs to (it gets the Esc key); set before CreateBrowserWindow.
    void SetHostWindow(HWND hwnd) { m_hostHwnd = hwnd; }
    HWND GetHostWindow() const { return m_hostHwnd; }
    // Makes the browser (a new one replaces the one before) at the control's place and loads `url` (ANSI
    // text; empty for none).
    void CreateBrowserWindow(const std::string& url);
    // False for an empty URL; true and nothing loaded without a browser; otherwise the URL becomes the
    // start URL and the main frame loads it.
    bool LoadUrl(const SOUI::SStringW& url);
    // Runs the script in the main frame; nothing before the browser is made.
    void ExecuteJavaScript(const SOUI::SStringW& script);
    // The main frame's URL; empty without a browser.
    SOUI::SStringW GetUrl() const;
    // The "url" attribute, then the last URL given to LoadUrl.
    const SOUI::SStringW& StartUrl() const { return m_url; }
    // The browser (back, forward, the host's close); null before CreateBrowserWindow.
    cef::Browser* GetBrowser() const { return m_browser.get(); }
    // Closes the browser; the control shows nothing from then on.
    void CloseBrowser();
    // From now on no page of the control gets the binding: it shows a page of a site that only reached it
    // through another page's request.
    void WithoutBinding();
    bool HasBinding() const { return m_binding; }

    // The client handler's reports, raised as events.
    virtual void OnLoadStart(cef::Browser& browser);
    // The main frame's page has loaded, with its HTTP status (0 for a local file).
    virtual void OnLoadEnd(cef::Browser& browser, int httpStatus);
    // A page's request; true when a subscriber handled it.
    virtual bool OnProcessMessage(cef::Browser& browser, const std::u16string& name, const std::vector<std::u16string>& args);
    virtual void OnLoadingStateChange(cef::Browser& browser, bool isLoading, bool canGoBack, bool canGoForward);
    // State 0 running, 1 done.
    virtual void OnDownloadUpdated(cef::Browser& browser, int state, const std::u16string& fullPath, std::uint32_t id,
                                   std::int64_t percent, std::int32_t bytesPerSecond);
    virtual void OnTitleChange(const std::u16string& title);
    virtual void OnLoadError(cef::Browser& browser, int code, const std::u16string& text, const std::u16string& failedUrl);
    void RaiseOpenUrlEvent(const std::u16string& url);

protected:
    void OnSize() override;
    void OnPaint(SOUI::SRenderTarget* rt) override;

private:
    bool Raise(const SOUI::SStringW& name, std::vector<SOUI::SStringW> args, bool fromPage = false);
    // The browser's view at the control's place in the host window.
    void ResizeBrowser();

    SOUI::SStringW m_url;
    bool m_binding = true;
    HWND m_hostHwnd = nullptr;
    std::unique_ptr<SimpleHandler> m_handler;
    std::unique_ptr<cef::Browser> m_browser;
    bool m_created = false;
    RECT m_placedAt{};
    void* m_placedIn = nullptr;
};

}  // namespace tessiv
