#pragma once
// The client of each browser that Tessiv's web-view control makes: it decides popups (a window the user
// asks the page's own site for goes to the host as "OnOpenUrlEvent"; one another site's frame asks for
// opens in the desktop's browser; one a page asks for without the user's click or key opens nowhere),
// context menus (none over a page), keys (none reach the
// page until its first load has ended; then Esc goes to the host window as a key-down and the others to
// the page), downloads (offered in the user's documents folder through the save dialog) and which load
// errors count, and passes everything else the control raises to it. Every call arrives on the
// user-interface thread.
#include <string>
#include <vector>

#include "platform/cef/Browser.h"

namespace tessiv {

class SCefWebView;

class SimpleHandler : public cef::BrowserClient {
public:
    // `webView` (not owned) receives the reports; null drops them.
    explicit SimpleHandler(SCefWebView* webView) : m_webView(webView) {}

    // Whether keys reach the page yet: from the first load end on.
    bool ForwardsKeys() const { return m_keyForwarding; }

    void OnPageMessage(cef::Browser& browser, const std::u16string& name, const std::vector<std::u16string>& args,
                       const std::u16string& frameName) override;
    void OnTitleChange(cef::Browser& browser, const std::u16string& title) override;
    void OnLoadStart(cef::Browser& browser) override;
    void OnLoadEnd(cef::Browser& browser, const std::u16string& frameName, int httpStatus) override;
    void OnFrameLoadEnd(cef::Browser& browser, const std::u16string& frameName) override;
    void OnLoadError(cef::Browser& browser, const std::u16string& frameName, const std::u16string& frameUrl, int code,
                     const std::u16string& text, const std::u16string& failedUrl) override;
    void OnLoadingStateChange(cef::Browser& browser, bool isLoading, bool canGoBack, bool canGoForward) override;
    std::u16string OnBeforeDownload(cef::Browser& browser, const std::u16string& suggestedName) override;
    void OnDownloadUpdated(cef::Browser& browser, const cef::DownloadItem& item) override;
    bool OnPreKeyEvent(cef::Browser& browser, const cef::KeyEvent& event) override;
    bool OnBeforePopup(cef::Browser& browser, const cef::PopupRequest& request) override;
    bool OnBeforeContextMenu(cef::Browser& browser, int contextFlags) override;
    void OnPopupCreated(cef::Browser& popup) override;
    void OnPopupClosed(cef::Browser& popup) override;

private:
    SCefWebView* m_webView;
    bool m_keyForwarding = false;  // set by the first load end, for good
    bool m_popupRefused = false;   // a new window without the user was refused (logged once)
};

}  // namespace tessiv
