#include "View/Browser/SCefWebView.h"

#include <algorithm>
#include <cstdio>

#include "Module/Service/IConfig.h"
#include "View/Browser/InputConversion.h"
#include "platform/soui/Attributes.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "platform/cef/PageTrust.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr int kPlaceTimer = 1;
constexpr UINT kPlaceMs = 100;  // hidden parents and moves without a resize are seen this soon

SStringW Num(long long n) {
    SStringW s;
    s.Format(u"%I64d", n);
    return s;
}

std::vector<std::u16string> SplitNames(const SStringW& list) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (char16_t c : list.Str() + u",") {
        if (c == u',' || c == u';') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (c != u' ') {
            cur += c;
        }
    }
    return out;
}

}  // namespace

SStringW FormatDownloadSpeed(int s) {
    SStringW text;
    if ((s & ~0xFFFFF) > 1048576) text.Format(u"%.2f MB/s", s / 1048576.0);
    else if ((s & ~0x3FF) > 1024) text.Format(u"%.2f KB/s", s / 1024.0);
    else text.Format(u"%d KB/s", s / 1024);
    return text;
}

bool IsCefDebugEnabled() {
    IniSettings* config = GetPublicConfig();
    if (!config) return false;
    const SStringW value = config->GetString(u"AppInfo.TheCefDebug", u"");
    return !value.IsEmpty() && value == config->GetString(u"AppInfo.TheCefDebugValue", u"MARBLEGROVEK");
}

SCefWebView::SCefWebView() : m_scale(ScreenScaleFactor()) { m_focusable = true; }

// The browser takes its view out of the host window as it goes.
SCefWebView::~SCefWebView() {
    if (m_browser) m_browser->Close();
}

bool SCefWebView::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name.CompareNoCase(u"url") == 0) {
        m_url = value;
        if (!IsLoading()) LoadUrl(value);
        return true;
    }
    if (name.CompareNoCase(u"dragrect") == 0) {
        std::string v = StringHelper::CStringToUtf8(value);
        std::sscanf(v.c_str(), "%d,%d,%d,%d", &m_dragRect[0], &m_dragRect[1], &m_dragRect[2], &m_dragRect[3]);
        return true;
    }
    // a view of the program's own pages only: in the web process of another such view
    if (name.CompareNoCase(u"sharedProcess") == 0) {
        ParseBool(value, m_sharedProcess);
        return true;
    }
    // the new windows its pages ask for open on the desktop, web addresses only
    if (name.CompareNoCase(u"popupsToDesktop") == 0) {
        ParseBool(value, m_popupsToDesktop);
        return true;
    }
    // its pages' links to another site open on the desktop, web addresses only; the page stays
    if (name.CompareNoCase(u"linksToDesktop") == 0) {
        ParseBool(value, m_linksToDesktop);
        return true;
    }
    // frames besides the main one whose pages may call the binding
    if (name.CompareNoCase(u"bindingFrames") == 0) {
        m_bindingFrames = SplitNames(value);
        return true;
    }
    // the page's ground shows its host window (a translucent one: what lies under it)
    if (name.CompareNoCase(u"transparent") == 0) {
        m_transparent = value == u"1" || value.CompareNoCase(u"true") == 0;
        return true;
    }
    return SWindow::SetAttribute(name, value);
}

void SCefWebView::OnInitFinished(pugi::xml_node node) {
    SWindow::OnInitFinished(node);
    if (!m_url.IsEmpty() && CreateBrowser()) LoadUrl(m_url);
}

BOOL SCefWebView::CreateBrowser() {
    if (m_browser) return TRUE;
    cef::BrowserParams params;
    RECT rc = GetClientRect();
    params.width = RectWidth(rc);
    params.height = RectHeight(rc);
    params.bindingFrames = m_bindingFrames;
    params.sharedProcess = m_sharedProcess;
    params.zoom = m_scale;
    params.transparent = m_transparent;
    m_browser = cef::CreateBrowser(this, params);
    if (!m_browser) return FALSE;
    SetTimer(kPlaceTimer, kPlaceMs);
    Place();
    return TRUE;
}

BOOL SCefWebView::LoadUrl(const SStringW& url) {
    if (!m_browser) return TRUE;
    m_url = url;
    m_browser->LoadUrl(url.Str());
    return TRUE;
}

SStringW SCefWebView::GetUrl() const { return m_browser ? SStringW(m_browser->GetUrl()) : SStringW(); }

void SCefWebView::ExecuteJavaScript(const SStringW& script) {
    if (m_browser) m_browser->ExecuteJavaScript(script.Str());
}

void SCefWebView::ExecuteJavaScriptInFrame(const SStringW& frameName, const SStringW& script) {
    if (m_browser) m_browser->ExecuteJavaScriptInFrame(frameName.Str(), script.Str());
}

void SCefWebView::ExecuteJavaScriptInNamedFrames(const SStringW& script) {
    if (m_browser) m_browser->ExecuteJavaScriptInNamedFrames(script.Str());
}

void SCefWebView::TrustFrameUrl(const SStringW& frameName, const SStringW& url) {
    if (m_browser) m_browser->TrustFrameUrl(frameName.Str(), url.Str());
}

void SCefWebView::AllowCamera(const SStringW& url) {
    if (m_browser) m_browser->AllowCamera(url.Str());
}

BOOL SCefWebView::SetPageName(const SStringW& name) {
    if (m_browser) m_browser->SetPageName(name.Str());
    return TRUE;
}

BOOL SCefWebView::CanGoBack() const { return m_browser && m_browser->CanGoBack(); }
BOOL SCefWebView::CanGoForward() const { return m_browser && m_browser->CanGoForward(); }

void SCefWebView::GoBack() {
    if (m_browser) m_browser->GoBack();
}

void SCefWebView::GoForward() {
    if (m_browser) m_browser->GoForward();
}

void SCefWebView::Reload() {
    if (m_browser) m_browser->Reload();
}

void SCefWebView::CloseBrowser() {
    if (!m_browser) return;
    KillTimer(kPlaceTimer);
    if (m_placedIn) m_placedIn->RemoveNativeChild(m_browser->NativeView());
    m_placedIn = nullptr;
    m_browser->Close();
    m_browser.reset();
    m_popups.clear();
}

void SCefWebView::OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_browser) m_browser->SendKeyEvent(KeyEventFromMessage(msg, wParam, lParam));
}

void SCefWebView::Notify(const SStringW& name, std::vector<SStringW> args, bool fromPage) {
    EventWebViewNotify e(this);
    e.name = name;
    e.args = std::move(args);
    e.fromPage = fromPage;
    FireEvent(e);
}

void SCefWebView::OnPageMessage(cef::Browser& browser, const std::u16string& name, const std::vector<std::u16string>& args,
                                const std::u16string& frameName) {
    if (name == u"_UpdateCaretPos") return;  // the engine places the input method's window itself
    // A main page that calls the program is there, its load's end or not: a window shown at that call
    // gets the keys typed from then on.
    if (&browser == m_browser.get() && frameName.empty()) m_pageLoaded = true;
    std::vector<SStringW> list(args.begin(), args.end());
    list.emplace_back(frameName);
    Notify(name, std::move(list), true);
}

void SCefWebView::OnTitleChange(cef::Browser& browser, const std::u16string& title) {
    if (&browser == m_browser.get()) Notify(u"OnTitleChange", {title});
}

void SCefWebView::OnLoadEnd(cef::Browser& browser, const std::u16string& frameName, int httpStatus) {
    m_pageLoaded = true;
    if (&browser != m_browser.get()) return;
    // a child frame's load names the frame
    if (frameName.empty()) Notify(u"OnLoadEnd", {Num(httpStatus)});
    else Notify(u"OnLoadEnd", {Num(httpStatus), frameName});
}

void SCefWebView::OnLoadError(cef::Browser& browser, const std::u16string& frameName, const std::u16string& frameUrl,
                              int code, const std::u16string& text, const std::u16string& failedUrl) {
    if (code == -3) return;  // aborted: a new load took over
    m_pageLoaded = true;     // keys wait no longer: the error page takes them
    if (code == -302 && frameUrl.rfind(u"spotify:", 0) == 0) return;
    if (&browser != m_browser.get()) return;
    Notify(u"OnLoadError", {Num(code), text, failedUrl, frameName});
}

std::u16string SCefWebView::OnBeforeDownload(cef::Browser&, const std::u16string& suggestedName) {
    char16_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, folder) != S_OK) return std::u16string();
    SHCreateDirectoryExW(nullptr, folder, nullptr);
    return std::u16string(folder) + u"/" + suggestedName;
}

void SCefWebView::OnDownloadUpdated(cef::Browser& browser, const cef::DownloadItem& item) {
    // a window a page opened for a download goes when the download ends
    if ((item.complete || item.canceled) && browser.IsPopup()) {
        auto it = std::find(m_popups.begin(), m_popups.end(), &browser);
        if (it != m_popups.end()) browser.Close();
    }
    if (item.complete) {
        Notify(u"OnFileDownloadUpdate", {u"1", item.fullPath, Num(item.id), u"100", FormatDownloadSpeed(0)});
    } else if (item.inProgress && !item.fullPath.empty()) {
        // an unknown total reports 0 % until it is known
        long long percent = item.totalBytes > 0 ? item.receivedBytes * 100 / item.totalBytes : 0;
        Notify(u"OnFileDownloadUpdate",
               {u"0", item.fullPath, Num(item.id), Num(percent), FormatDownloadSpeed(item.currentSpeed)});
    }
}

bool SCefWebView::OnPreKeyEvent(cef::Browser& browser, const cef::KeyEvent& event) {
    if (!m_pageLoaded) return true;  // no keys before the first page is there (its load's end or its first call)
    if (event.character == 27) {
        if (event.type == cef::KeyEvent::RawKeyDown)
            if (SHostWnd* host = GetContainer()) PostMessageW(host->GetHwnd(), WM_KEYDOWN, 27, 0);
        return true;
    }
    if (event.type == cef::KeyEvent::RawKeyDown && (event.modifiers & cef::kFlagShiftDown)) {
        if (event.character == 123 && IsCefDebugEnabled() && m_browser) m_browser->ShowDevTools();
        if (event.character == 122 && IsCefDebugEnabled()) browser.ViewSource();
    }
    return false;
}

bool SCefWebView::IsInDragRect(POINT p) const {
    const int* r = m_dragRect;
    if (r[2] <= r[0] || r[3] <= r[1]) return false;
    int k = GetScale();
    return r[0] * k / 100 < p.x && p.x < r[2] * k / 100 && r[1] * k / 100 < p.y && p.y < r[3] * k / 100;
}

// A left press in the drag rectangle moves the host window with the pointer until the release; a
// double click never starts it. The page does not see the presses and moves of a drag.
bool SCefWebView::OnPagePointer(cef::Browser& browser, const cef::PointerEvent& event) {
    SHostWnd* host = GetContainer();
    if (&browser != m_browser.get() || !host) return false;
    RECT rc = GetClientRect();
    POINT p{rc.left + event.x, rc.top + event.y};
    switch (event.type) {
        case cef::PointerEvent::Press:
            if (event.clicks != 1) {
                m_dragging = false;
                return false;
            }
            if (!IsInDragRect(p)) return false;
            // a window manager moves it itself; without one the view does as the pointer moves
            if (host->BeginDragMove()) return true;
            m_dragging = true;
            m_dragStart = p;
            return true;
        case cef::PointerEvent::Move: {
            if (!m_dragging) return false;
            RECT win = host->GetWindowRect();
            host->MoveWindow(win.left + p.x - m_dragStart.x, win.top + p.y - m_dragStart.y, RectWidth(win),
                             RectHeight(win));
            return true;
        }
        case cef::PointerEvent::Release:
            if (!m_dragging) return false;
            m_dragging = false;
            return true;
    }
    return false;
}

void SCefWebView::OnPopupCreated(cef::Browser& popup) {
    m_popups.push_back(&popup);
    popup.SetFocus(true);
}

void SCefWebView::OnPopupClosed(cef::Browser& popup) {
    m_popups.erase(std::remove(m_popups.begin(), m_popups.end(), &popup), m_popups.end());
}

void SCefWebView::Place() {
    if (!m_browser) return;
    SHostWnd* host = GetContainer();
    INativeWindow* native = host ? host->GetNative() : nullptr;
    RECT rc = GetClientRect();
    bool show = IsVisible(true) && native && RectWidth(rc) > 0 && RectHeight(rc) > 0;
    if (native && (native != m_placedIn || !RectsEqual(rc, m_placedAt))) {
        m_browser->SetBounds(rc.left, rc.top, RectWidth(rc), RectHeight(rc));
        if (void* view = m_browser->NativeView()) native->SetNativeChild(view, rc);
        m_placedIn = native;
        m_placedAt = rc;
    }
    if (show != m_shown) {
        m_shown = show;
        m_browser->SetVisible(show);
    }
}

void SCefWebView::OnSize() {
    SWindow::OnSize();
    Place();
}

void SCefWebView::OnPaint(SRenderTarget* rt) {
    SWindow::OnPaint(rt);
    Place();
}

void SCefWebView::OnTimer(int id) {
    if (id == kPlaceTimer) Place();
    else SWindow::OnTimer(id);
}

void SCefWebView::OnSetFocus() {
    SWindow::OnSetFocus();
    if (m_browser) m_browser->SetFocus(true);
}

void SCefWebView::OnKillFocus() {
    SWindow::OnKillFocus();
    if (m_browser) m_browser->SetFocus(false);
}

bool SCefWebView::OnKeyDown(UINT vk, UINT flags) {
    // keys of the library's focus (headless, or before the view took the keys) go to the page
    if (!m_browser) return SWindow::OnKeyDown(vk, flags);
    OnKeyEvent(WM_KEYDOWN, vk, 0);
    return true;
}

}  // namespace SOUI

namespace SOUI {

namespace {

// Another site's page leaves the program's window: the desktop's browser shows it, http(s) only.
void OpenOnDesktop(const std::u16string& targetUrl) {
    const CString url(targetUrl);
    if (UrlHelper::IsWebUrl(url)) ShellExecuteW(nullptr, u"open", url, nullptr, nullptr, SW_SHOWNORMAL);
    else KLOG_WARN("SCefWebView", u"refused to open an address that is not http(s)");
}

}  // namespace

bool SCefWebView::OnBeforePopup(cef::Browser&, const cef::PopupRequest& request) {
    if (!m_popupsToDesktop) return false;
    OpenOnDesktop(request.url);
    return true;
}

bool SCefWebView::OnBeforeLinkNavigation(cef::Browser&, const std::u16string& targetUrl) {
    // the pages of the site it loaded stay in the view
    if (!m_linksToDesktop || cef::PageTrust::Origin(targetUrl) == cef::PageTrust::Origin(m_url.Str())) return false;
    OpenOnDesktop(targetUrl);
    return true;
}

}  // namespace SOUI
