#pragma once
// The browser without an engine, for unit tests and headless runs: a page in memory that does nothing
// by itself. Every operation is recorded as a line ("LoadUrl file:///a.html", "ExecuteJavaScript f()",
// "ExecuteJavaScriptInFrame qrcode_iframe: f()", "SetPageName login", "Key 0 9", "SetBounds 0,0,10,10",
// ...), and a test plays the page through the Page* calls, which report to the receiver as the engine
// would.
#include <string>
#include <vector>

#include "platform/cef/Browser.h"
#include "platform/cef/PageTrust.h"

namespace cef {

class HeadlessBrowser : public Browser {
public:
    HeadlessBrowser(BrowserClient* client, const BrowserParams& params, const std::u16string& webFolder, bool popup);

    const std::vector<std::u16string>& Operations() const { return m_ops; }
    void ClearOperations() { m_ops.clear(); }
    const std::u16string& PageName() const { return m_pageName; }
    bool IsClosed() const { return m_closed; }
    bool IsVisible() const { return m_visible; }
    double Zoom() const { return m_zoom; }

    // The page calls its binding from the main frame (empty name) or a child frame; false when the
    // call is not taken (no binding, a page the program did not load, a frame not named for it).
    // A child frame's page is at `frameUrl` (empty: the main page's URL).
    bool PageCall(const std::u16string& name, const std::vector<std::u16string>& args,
                  const std::u16string& frameName = std::u16string(), const std::u16string& frameUrl = std::u16string());
    // The page goes to another URL by itself (a link, a script): the program did not load it.
    void PageNavigate(const std::u16string& url);
    // The user follows a link of the page's main frame: the receiver may take it; else the page goes there
    // (PageNavigate). True when the page went.
    bool PageFollowLink(const std::u16string& url);
    // The current page has these named child frames.
    void PageSetFrames(std::vector<std::u16string> names) { m_frames = std::move(names); }
    void PageTitle(const std::u16string& title);
    void PageLoadEnd(int status, const std::u16string& frameName = std::u16string());
    // A child frame's page has loaded; an unnamed frame's too.
    void PageFrameLoadEnd(const std::u16string& frameName);
    void PageLoadError(int code, const std::u16string& text, const std::u16string& failedUrl,
                       const std::u16string& frameName = std::u16string());
    // The left button over the page; true when the receiver kept it from the page.
    bool PagePointer(const PointerEvent& event);
    // A key typed into the page: recorded as "Key <type> <vk>[ <modifiers>]" unless the receiver keeps it.
    void PageKey(const KeyEvent& event);
    // The page starts a download: the receiver chooses the place; returns the item to report with.
    DownloadItem PageDownload(std::uint32_t id, const std::u16string& suggestedName);
    void PageDownloadUpdate(const DownloadItem& item);
    // The page opens a popup (window.open, or a link with a target: `disposition`; by default at the
    // user's click, from the main frame's site): a new headless browser reported to the receiver, or null
    // when the receiver took the request itself.
    HeadlessBrowser* PageOpenPopup(const std::u16string& url,
                                   WindowDisposition disposition = WindowDisposition::NewPopup,
                                   bool userGesture = true, bool fromPageOrigin = true);
    // The main frame's new page committed: its load started.
    void PageLoadStart();
    // The page loads (or stopped loading): reported with the history's back and forward of now.
    void PageLoadingState(bool loading);
    // A right click over what the bits (kContext...) say: true when a menu shows.
    bool PageContextMenu(int contextFlags);
    // The popup closes itself (window.close). A popup stays in memory, closed, as long as its opener.
    void PageClosePopup(HeadlessBrowser* popup);

    // Browser
    int GetIdentifier() const override { return m_id; }
    bool IsPopup() const override { return m_popup; }
    void LoadUrl(const std::u16string& url) override;
    std::u16string GetUrl() const override;
    bool CanGoBack() const override { return m_index > 0; }
    bool CanGoForward() const override { return m_index + 1 < static_cast<int>(m_history.size()); }
    void GoBack() override;
    void GoForward() override;
    void Reload() override { Record(u"Reload"); }
    void ExecuteJavaScript(const std::u16string& script) override;
    void ExecuteJavaScriptInFrame(const std::u16string& frameName, const std::u16string& script) override;
    void ExecuteJavaScriptInNamedFrames(const std::u16string& script) override;
    void SetPageName(const std::u16string& name) override;
    void TrustFrameUrl(const std::u16string& frameName, const std::u16string& url) override;
    void AllowCamera(const std::u16string& url) override { Record(u"AllowCamera " + (url.empty() ? url : ToUrl(url))); }
    void SendKeyEvent(const KeyEvent& event) override;
    void SetFocus(bool focus) override { Record(focus ? u"SetFocus 1" : u"SetFocus 0"); }
    void SetBounds(int x, int y, int width, int height) override;
    void SetVisible(bool visible) override;
    void* NativeView() const override { return nullptr; }
    void ShowDevTools() override { Record(u"ShowDevTools"); }
    void ViewSource() override { Record(u"ViewSource"); }
    void Close() override;

private:
    double m_zoom;
    void Record(const std::u16string& line) { m_ops.push_back(line); }

    BrowserClient* m_client;
    PageTrust m_trust;
    int m_id;
    bool m_popup;
    bool m_bindLoadedOrigins;
    bool m_closed = false;
    bool m_visible = true;
    std::u16string m_pageName;
    std::vector<std::u16string> m_history;
    int m_index = -1;
    std::vector<std::u16string> m_frames;
    std::vector<std::u16string> m_ops;
    std::vector<std::unique_ptr<HeadlessBrowser>> m_popups;
};

}  // namespace cef
