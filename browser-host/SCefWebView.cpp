/*
 * Ties one browser to a control: CreateBrowserWindow makes the handler, then the browser, then
 * places its native view and loads the page. Reports from the engine end in Raise, which fires
 * them as a named event with text arguments and returns whether it was handled. The view's place
 * is checked again on each size change and each paint, and ResizeBrowser does work only when the
 * host or the rectangle differs from the remembered one. The handler must outlive the browser that
 * was created with it.
 */
#include "browser-host/SCefWebView.h"

#include "View/Browser/InputConversion.h"
#include "View/Browser/SCefWebView.h"
#include "base/StringHelper.h"
#include "browser-host/SimpleHandler.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"

namespace tessiv {
using SOUI::RectHeight;
using SOUI::RectsEqual;
using SOUI::RectWidth;

namespace {

SOUI::SStringW Decimal(long long n) {
    SOUI::SStringW s;
    s.Format(u"%I64d", n);
    return s;
}

}  // namespace

SCefWebView::SCefWebView() = default;

// The browser goes before its client handler.
SCefWebView::~SCefWebView() { CloseBrowser(); }

// Only stores the text; nothing is loaded until CreateBrowserWindow, whose own argument then
// replaces it.
bool SCefWebView::SetAttribute(const SOUI::SStringW& name, const SOUI::SStringW& value) {
    if (name.CompareNoCase(u"url") == 0) {
        m_url = value;
        return true;
    }
    return SWindow::SetAttribute(name, value);
}

void SCefWebView::CreateBrowserWindow(const std::string& url) {
    m_url = StringHelper::AnsiToCString(url.c_str());
    // The old browser was created with a pointer to the old handler, so it has to close before the
    // next line destroys that handler.
    CloseBrowser();
    m_handler = std::make_unique<SimpleHandler>(this);
    cef::BrowserParams params;
    const RECT rc = GetClientRect();
    params.width = RectWidth(rc);
    params.height = RectHeight(rc);
    params.bindLoadedOrigins = true;
    params.zoom = ScreenScaleFactor();  // the page at the desktop's scale, as the window around it
    m_browser = cef::CreateBrowser(m_handler.get(), params);
    if (m_browser) {
        // Set before the first load, so that the binding is decided before any page runs. An
        // earlier WithoutBinding holds for this browser too.
        if (m_binding) m_browser->SetPageName(kBindingName);
        ResizeBrowser();
        if (!m_url.IsEmpty()) m_browser->LoadUrl(m_url.Str());
    }
    m_created = true;
}

void SCefWebView::CloseBrowser() {
    if (!m_browser) return;
    // The view is taken out only of the window it was placed in, and before Close, while the
    // browser can still name its view.
    if (SOUI::SHostWnd* host = GetContainer(); host && host->GetNative() == m_placedIn && m_placedIn)
        host->GetNative()->RemoveNativeChild(m_browser->NativeView());
    // Forgetting the window makes ResizeBrowser place the next browser even if the rectangle is
    // unchanged.
    m_placedIn = nullptr;
    m_browser->Close();
    m_browser.reset();
}

void SCefWebView::WithoutBinding() {
    // Kept as a flag as well, so a browser made later by CreateBrowserWindow also starts without
    // the name.
    m_binding = false;
    if (m_browser) m_browser->SetPageName(std::u16string());
}

bool SCefWebView::LoadUrl(const SOUI::SStringW& url) {
    if (url.IsEmpty()) return false;
    // Counts as accepted, but the URL is not remembered: StartUrl stays as it was.
    if (!m_browser) return true;
    m_url = url;
    m_browser->LoadUrl(url.Str());
    return true;
}

void SCefWebView::ExecuteJavaScript(const SOUI::SStringW& script) {
    if (m_created && m_browser) m_browser->ExecuteJavaScript(script.Str());
}

SOUI::SStringW SCefWebView::GetUrl() const { return m_browser ? SOUI::SStringW(m_browser->GetUrl()) : SOUI::SStringW(); }

bool SCefWebView::Raise(const SOUI::SStringW& name, std::vector<SOUI::SStringW> args, bool fromPage) {
    SOUI::EventWebViewNotify e(this);
    e.name = name;
    e.args = std::move(args);
    e.fromPage = fromPage;
    return FireEvent(e);
}

void SCefWebView::OnLoadStart(cef::Browser&) { Raise(u"OnLoadStart", {}); }

void SCefWebView::OnLoadEnd(cef::Browser&, int httpStatus) { Raise(u"OnLoadEnd", {Decimal(httpStatus)}); }

bool SCefWebView::OnProcessMessage(cef::Browser&, const std::u16string& name, const std::vector<std::u16string>& args) {
    // The page chooses this name, which may equal one of the control's own, such as "OnLoadEnd".
    // The true flag lets a subscriber tell the two apart.
    return Raise(name, std::vector<SOUI::SStringW>(args.begin(), args.end()), true);
}

void SCefWebView::OnLoadingStateChange(cef::Browser& browser, bool, bool canGoBack, bool canGoForward) {
    if (browser.IsPopup()) return;  // only the control's own page has buttons to follow it
    Raise(u"OnBrowserUrlChangeEvent", {Decimal(canGoBack ? 1 : 0), Decimal(canGoForward ? 1 : 0)});
}

void SCefWebView::OnDownloadUpdated(cef::Browser&, int state, const std::u16string& fullPath, std::uint32_t id,
                                    std::int64_t percent, std::int32_t bytesPerSecond) {
    // The id is shown as a signed number, so 4294967295 becomes "-1"; whoever turns the text back
    // into an id must expect that.
    Raise(u"OnFileDownloadUpdate", {Decimal(state), fullPath, Decimal(static_cast<std::int32_t>(id)),
                                    Decimal(static_cast<std::int32_t>(percent)), SOUI::FormatDownloadSpeed(bytesPerSecond)});
}

void SCefWebView::OnTitleChange(const std::u16string& title) { Raise(u"OnTitleChange", {title}); }

void SCefWebView::OnLoadError(cef::Browser&, int code, const std::u16string& text, const std::u16string& failedUrl) {
    Raise(u"OnLoadError", {Decimal(code), text, failedUrl});
}

void SCefWebView::RaiseOpenUrlEvent(const std::u16string& url) { Raise(u"OnOpenUrlEvent", {url}); }

void SCefWebView::ResizeBrowser() {
    SOUI::SHostWnd* host = GetContainer();
    SOUI::INativeWindow* native = host ? host->GetNative() : nullptr;
    // Returns without recording a place, so a later size change or paint tries again once the
    // native window exists.
    if (!m_browser || !native) return;
    const RECT rc = GetClientRect();
    // Painting calls this each time, so an unchanged place must cost no native call.
    if (native == m_placedIn && RectsEqual(rc, m_placedAt)) return;
    m_browser->SetBounds(rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    if (void* view = m_browser->NativeView()) native->SetNativeChild(view, rc);
    m_placedIn = native;
    m_placedAt = rc;
}

void SCefWebView::OnSize() {
    SWindow::OnSize();
    if (m_created) ResizeBrowser();
}

// A move without a change of size (a sibling that shows or hides) is seen as the control is drawn.
void SCefWebView::OnPaint(SOUI::SRenderTarget* rt) {
    SWindow::OnPaint(rt);
    if (m_created) ResizeBrowser();
}

}  // namespace tessiv
