#include "browser-host/SimpleHandler.h"

#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "browser-host/SCefWebView.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"

namespace tessiv {
namespace {
constexpr const char* kHandlerTag = "SimpleHandler";
}  // namespace

void SimpleHandler::OnPageMessage(cef::Browser& browser, const std::u16string& name, const std::vector<std::u16string>& args,
                                  const std::u16string&) {
    if (m_webView) m_webView->OnProcessMessage(browser, name, args);
}

void SimpleHandler::OnTitleChange(cef::Browser&, const std::u16string& title) {
    // the browser has no window of its own to carry the title: the host shows it from the event
    if (m_webView) m_webView->OnTitleChange(title);
}

void SimpleHandler::OnLoadStart(cef::Browser& browser) {
    if (m_webView) m_webView->OnLoadStart(browser);
}

void SimpleHandler::OnLoadEnd(cef::Browser& browser, const std::u16string&, int httpStatus) {
    m_keyForwarding = true;
    if (m_webView && !browser.IsPopup()) m_webView->OnLoadEnd(browser, httpStatus);
}

// Any frame's load end lets the keys through; only the main frame's is the page's.
void SimpleHandler::OnFrameLoadEnd(cef::Browser&, const std::u16string&) { m_keyForwarding = true; }

void SimpleHandler::OnLoadError(cef::Browser& browser, const std::u16string&, const std::u16string& frameUrl, int code,
                                const std::u16string& text, const std::u16string& failedUrl) {
    if (code == -3) return;  // aborted: another load took over
    if (code == -302 && frameUrl.rfind(u"spotify:", 0) == 0) return;
    if (m_webView) m_webView->OnLoadError(browser, code, text, failedUrl);
}

void SimpleHandler::OnLoadingStateChange(cef::Browser& browser, bool isLoading, bool canGoBack, bool canGoForward) {
    if (m_webView) m_webView->OnLoadingStateChange(browser, isLoading, canGoBack, canGoForward);
}

std::u16string SimpleHandler::OnBeforeDownload(cef::Browser&, const std::u16string& suggestedName) {
    char16_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, folder) != S_OK) return std::u16string();
    SHCreateDirectoryExW(nullptr, folder, nullptr);
    return std::u16string(folder) + u"/" + suggestedName;
}

void SimpleHandler::OnDownloadUpdated(cef::Browser& browser, const cef::DownloadItem& item) {
    // a window a page opened for a download goes with it
    if ((item.complete || item.canceled) && browser.IsPopup()) browser.Close();
    if (!m_webView) return;
    if (item.complete) {
        m_webView->OnDownloadUpdated(browser, 1, item.fullPath, item.id, 100, 0);
    } else if (item.inProgress && !item.fullPath.empty()) {
        // an unknown total shows 0 % until it is known
        const std::int64_t percent = item.totalBytes > 0 ? item.receivedBytes * 100 / item.totalBytes : 0;
        m_webView->OnDownloadUpdated(browser, 0, item.fullPath, item.id, percent, item.currentSpeed);
    }
}

bool SimpleHandler::OnPreKeyEvent(cef::Browser&, const cef::KeyEvent& event) {
    if (!m_keyForwarding) return true;  // no page to type into yet
    if (event.character != 27) return false;
    // Esc belongs to the host window, once per press
    if (event.type == cef::KeyEvent::RawKeyDown && m_webView && m_webView->GetHostWindow())
        PostMessageW(m_webView->GetHostWindow(), WM_KEYDOWN, 27, 0);
    return true;
}

bool SimpleHandler::OnBeforePopup(cef::Browser&, const cef::PopupRequest& request) {
    // Every way a page asks for a new window ends here. A window of the host's carries the page bridge
    // (the client opens it): only the user, on a document of the page's own site, asks for one. Another
    // site's frame gets the desktop's browser; a script on its own gets nothing.
    if (!request.userGesture) {
        // once a browser: a page may ask again and again
        if (!m_popupRefused) KLOG_WARN(kHandlerTag, u"a page asked for a new window without the user: refused");
        m_popupRefused = true;
        return true;
    }
    if (!request.fromPageOrigin) {
        const CString url(request.url);
        if (UrlHelper::IsWebUrl(url)) ShellExecuteW(nullptr, u"Open", url, u"", nullptr, SW_SHOW);
        else KLOG_WARN(kHandlerTag, u"another site's frame asked for a new window that is no web address: refused");
        return true;
    }
    if (m_webView) m_webView->RaiseOpenUrlEvent(request.url);
    return true;
}

bool SimpleHandler::OnBeforeContextMenu(cef::Browser&, int contextFlags) {
    return (contextFlags & (cef::kContextPage | cef::kContextFrame)) != 0;
}

void SimpleHandler::OnPopupCreated(cef::Browser& popup) { popup.SetFocus(true); }

void SimpleHandler::OnPopupClosed(cef::Browser&) {}

}  // namespace tessiv
