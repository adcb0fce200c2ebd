/*
 * Simulates a browser by keeping a page's history, frames and name in memory. Operations from the
 * program are written to a record, and some also change the state that later Page* calls depend
 * on: a page's binding call, for example, needs a page name set and a URL that the trust object
 * accepts. The Page* calls turn a test's steps into client events. Close drops the client, after
 * which this browser's own Page* calls report nothing.
 */
#include "platform/cef/HeadlessBrowser.h"

#include <algorithm>

#include "platform/cef/Cef.h"

namespace cef {
namespace {
// Popups and other browsers draw from this one counter, so an id is not used again after a close.
int g_nextId = 1;

std::u16string Num(long long n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}
}  // namespace

HeadlessBrowser::HeadlessBrowser(BrowserClient* client, const BrowserParams& params, const std::u16string& webFolder,
                                 bool popup)
    : m_zoom(params.zoom), m_client(client), m_trust(webFolder, params.bindingFrames), m_id(g_nextId++), m_popup(popup),
      m_bindLoadedOrigins(params.bindLoadedOrigins) {}

bool HeadlessBrowser::PageCall(const std::u16string& name, const std::vector<std::u16string>& args,
                               const std::u16string& frameName, const std::u16string& frameUrl) {
    // An empty page name means no binding, so SetPageName has to come before any call can be
    // taken.
    if (m_closed || !m_client || m_pageName.empty() || name.empty()) return false;
    bool main = frameName.empty();
    std::u16string url = GetUrl();
    // The main frame is judged by the current URL whatever `frameUrl` says; a child frame is
    // judged by its own URL, or by the main page's when none is given.
    if (!m_trust.Accepts(main, frameName, main || frameUrl.empty() ? url : frameUrl, url)) return false;
    m_client->OnPageMessage(*this, name, args, frameName);
    return true;
}

void HeadlessBrowser::PageTitle(const std::u16string& title) {
    if (!m_closed && m_client) m_client->OnTitleChange(*this, title);
}

void HeadlessBrowser::PageLoadEnd(int status, const std::u16string& frameName) {
    if (m_closed || !m_client) return;
    // The status reaches the client for the main frame only; a child frame's event has no place
    // for it.
    if (frameName.empty()) m_client->OnLoadEnd(*this, frameName, status);
    else m_client->OnFrameLoadEnd(*this, frameName);
}
void HeadlessBrowser::PageFrameLoadEnd(const std::u16string& frameName) {
    if (!m_closed && m_client) m_client->OnFrameLoadEnd(*this, frameName);
}

void HeadlessBrowser::PageLoadError(int code, const std::u16string& text, const std::u16string& failedUrl,
                                    const std::u16string& frameName) {
    // The URL from GetUrl is the main page's even when a child frame failed; the address that
    // failed travels separately.
    if (!m_closed && m_client) m_client->OnLoadError(*this, frameName, GetUrl(), code, text, failedUrl);
}

bool HeadlessBrowser::PagePointer(const PointerEvent& event) {
    return !m_closed && m_client && m_client->OnPagePointer(*this, event);
}

void HeadlessBrowser::PageKey(const KeyEvent& key) {
    if (m_closed) return;
    KeyEvent event = key;
    // A key without a character gets its key code as one before the client sees it. Code 9 with
    // type 0 becomes character 9 and is recorded as "Key 0 9", or "Key 0 9 4" with modifiers 4.
    if (!event.character) event.character = static_cast<char16_t>(event.windowsKeyCode);
    if (m_client && m_client->OnPreKeyEvent(*this, event)) return;
    // the modifiers only where there are some
    Record(u"Key " + Num(event.type) + u" " + Num(event.windowsKeyCode) + (event.modifiers ? u" " + Num(event.modifiers) : u""));
}

DownloadItem HeadlessBrowser::PageDownload(std::uint32_t id, const std::u16string& suggestedName) {
    DownloadItem item;
    item.id = id;
    // Without a client the path stays empty.
    if (!m_closed && m_client) item.fullPath = m_client->OnBeforeDownload(*this, suggestedName);
    return item;
}

void HeadlessBrowser::PageDownloadUpdate(const DownloadItem& item) {
    if (!m_closed && m_client) m_client->OnDownloadUpdated(*this, item);
}

HeadlessBrowser* HeadlessBrowser::PageOpenPopup(const std::u16string& url, WindowDisposition disposition,
                                                bool userGesture, bool fromPageOrigin) {
    if (m_closed) return nullptr;
    // True means the client took the request, so no popup is made.
    if (m_client && m_client->OnBeforePopup(*this, PopupRequest{ToUrl(url), disposition, userGesture, fromPageOrigin}))
        return nullptr;
    BrowserParams params;
    // a popup's pages get no binding
    m_popups.push_back(std::make_unique<HeadlessBrowser>(m_client, params, std::u16string(), true));
    // The opener owns the popup through a unique_ptr, so this pointer stays valid when m_popups
    // grows.
    HeadlessBrowser* popup = m_popups.back().get();
    // The history is filled directly, not through LoadUrl, so the popup's record starts empty and
    // the URL is not added to its trusted pages. It is in place before OnPopupCreated, where
    // GetUrl already works.
    popup->m_history.push_back(ToUrl(url));
    popup->m_index = 0;
    if (m_client) m_client->OnPopupCreated(*popup);
    return popup;
}

void HeadlessBrowser::PageLoadStart() {
    if (!m_closed && m_client) m_client->OnLoadStart(*this);
}

void HeadlessBrowser::PageLoadingState(bool loading) {
    if (!m_closed && m_client) m_client->OnLoadingStateChange(*this, loading, CanGoBack(), CanGoForward());
}

bool HeadlessBrowser::PageContextMenu(int contextFlags) {
    // The client returns true to suppress the menu, hence the negation.
    return !m_closed && m_client && !m_client->OnBeforeContextMenu(*this, contextFlags);
}

void HeadlessBrowser::PageClosePopup(HeadlessBrowser* popup) {
    auto it = std::find_if(m_popups.begin(), m_popups.end(), [popup](const auto& p) { return p.get() == popup; });
    if (it != m_popups.end()) (*it)->Close();
}

void HeadlessBrowser::LoadUrl(const std::u16string& url) {
    std::u16string full = ToUrl(url);
    Record(u"LoadUrl " + full);
    // The trust object gets the same full URL that goes into the history, since PageCall later
    // checks the history's entry. PageNavigate alone adds no trust, which is what sets the
    // program's loads apart from the page's own moves.
    m_trust.AddLoaded(full);
    if (m_bindLoadedOrigins) m_trust.AddLoadedOrigin(full);
    PageNavigate(full);
}

bool HeadlessBrowser::PageFollowLink(const std::u16string& url) {
    if (m_closed || (m_client && m_client->OnBeforeLinkNavigation(*this, url))) return false;
    PageNavigate(url);
    return true;
}

void HeadlessBrowser::PageNavigate(const std::u16string& url) {
    // Drops the entries ahead of the current one, as a new page ends the way forward. With a, b, c
    // and index 1, going to d leaves a, b, d and index 2. Before the first page the index is -1,
    // so this resizes to 0.
    m_history.resize(static_cast<std::size_t>(m_index + 1));
    m_history.push_back(url);
    m_index = static_cast<int>(m_history.size()) - 1;
    // The frames belonged to the page just left; a test names the new page's frames after
    // navigating.
    m_frames.clear();
}

std::u16string HeadlessBrowser::GetUrl() const {
    return m_index >= 0 ? m_history[static_cast<std::size_t>(m_index)] : std::u16string();
}

void HeadlessBrowser::GoBack() {
    Record(u"GoBack");
    // The call is recorded even when there is nothing to go back to. Only the index moves, so
    // GoForward can return to the later entry.
    if (CanGoBack()) --m_index;
}

void HeadlessBrowser::GoForward() {
    Record(u"GoForward");
    if (CanGoForward()) ++m_index;
}

void HeadlessBrowser::ExecuteJavaScript(const std::u16string& script) { Record(u"ExecuteJavaScript " + script); }

void HeadlessBrowser::ExecuteJavaScriptInFrame(const std::u16string& frameName, const std::u16string& script) {
    Record(u"ExecuteJavaScriptInFrame " + frameName + u": " + script);
}

void HeadlessBrowser::ExecuteJavaScriptInNamedFrames(const std::u16string& script) {
    // Leaves one line for each named frame and none for the call itself: frames "a", "" and "b"
    // give two lines.
    for (const auto& name : m_frames)
        if (!name.empty()) ExecuteJavaScriptInFrame(name, script);
}

void HeadlessBrowser::TrustFrameUrl(const std::u16string& frameName, const std::u16string& url) {
    Record(u"TrustFrameUrl " + frameName + u" " + url);
    m_trust.AddFrameUrl(frameName, url);
}

void HeadlessBrowser::SetPageName(const std::u16string& name) {
    Record(u"SetPageName " + name);
    m_pageName = name;
}

// Takes the same path as a typed key, so the client may keep this one from the page too.
void HeadlessBrowser::SendKeyEvent(const KeyEvent& event) { PageKey(event); }

void HeadlessBrowser::SetBounds(int x, int y, int width, int height) {
    Record(u"SetBounds " + Num(x) + u"," + Num(y) + u"," + Num(width) + u"," + Num(height));
}

void HeadlessBrowser::SetVisible(bool visible) {
    // Only changes are recorded. A browser starts visible, so a first SetVisible(true) leaves no
    // line.
    if (visible == m_visible) return;
    m_visible = visible;
    Record(visible ? u"SetVisible 1" : u"SetVisible 0");
}

void HeadlessBrowser::Close() {
    if (m_closed) return;
    Record(u"Close");
    m_closed = true;
    BrowserClient* client = m_client;
    // Cleared before the client is told, so a handler that calls back into this browser causes no
    // further events, and a second Close returns early. Popups opened from here hold their own
    // client pointer and stay open.
    m_client = nullptr;
    if (m_popup && client) client->OnPopupClosed(*this);
}

}  // namespace cef
