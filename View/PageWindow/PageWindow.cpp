/*
 * Runs a window around a web page from creation to deletion. Open stores the language and scale
 * and creates the window, whose WM_INITDIALOG runs Initialise to load the page and subscribe to
 * its events; these pass through OnPageEvent to the event table and out through RaiseEvent. Window
 * messages go to the kit first, then to OnWindowMessage, then to the host class. Handlers count
 * themselves in m_busy, and an object marked for deletion waits after its window is gone until
 * that count is 0.
 */
#include "View/PageWindow/PageWindow.h"

#include <functional>
#include <type_traits>
#include <vector>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "View/Browser/SCefWebView.h"
#include "View/ExtendedControls/SWatermark.h"
#include "View/Main/DialogSupport.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/Logger.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlHelper.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr const char* kPageWindowTag = "PageWindow";

// pop-up, clip siblings and children, system menu; client edge
constexpr DWORD kPageWindowStyle = 0x86080000;
constexpr DWORD kPageWindowExStyle = 0x200;

// Windows whose objects go once the handling that destroyed them is over: a thread timer frees each when
// none of its handlers runs any more (one may wait in a nested loop, a box or a menu).
struct Doomed {
    win32::WindowImpl* window;
    // Reads the window object itself, so it may be asked only before the delete.
    std::function<bool()> busy;
};
std::vector<Doomed>& DoomedWindows() {
    static std::vector<Doomed> doomed;
    return doomed;
}
UINT_PTR g_reaper = 0;

void Reap(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    g_reaper = 0;
    std::vector<Doomed> doomed;
    // The list is emptied before any delete, so a destructor that calls DeleteSoon adds to the
    // fresh list and not to the one being walked.
    doomed.swap(DoomedWindows());
    std::vector<Doomed> later;
    for (Doomed& d : doomed) {
        if (d.busy()) later.push_back(std::move(d));
        else delete d.window;
    }
    for (Doomed& d : later) DoomedWindows().push_back(std::move(d));
    // A window still busy is asked again on the next tick. A destructor above may have set the
    // timer already, and then no second one is started.
    if (!DoomedWindows().empty() && !g_reaper) g_reaper = ::SetTimer(nullptr, 0, 0, &Reap);
}

void DeleteSoon(win32::WindowImpl* window, std::function<bool()> busy) {
    DoomedWindows().push_back(Doomed{window, std::move(busy)});
    if (!g_reaper) g_reaper = ::SetTimer(nullptr, 0, 0, &Reap);
}

// Counts a handler of the window while it runs.
class BusyScope {
public:
    explicit BusyScope(int& count) : m_count(count) { ++m_count; }
    ~BusyScope() { --m_count; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    int& m_count;
};

}  // namespace

// The two callbacks call virtual methods when an event comes, not during construction, so they
// reach the overrides of the derived class.
template <class Host>
PageHost<Host>::PageHost(const PageSpec& spec)
    : Host(spec.layout),
      m_spec(spec),
      m_events([this](int code, void* argument) { RaiseEvent(code, argument); }),
      m_progress(*this, [this](int code, const CString& id) { OnProgressCancelled(code, id); }) {}

template <class Host>
PageHost<Host>::~PageHost() = default;

// With one file for all languages, "info" in English gives the URL of info.html in the web folder
// plus "#en"; a language other than the two tested below gets the plain path without a fragment.
// Without a pageFile the pageName serves as the file name.
template <class Host>
CString PageHost<Host>::PageUrl(const PageSpec& spec, int languageIndex) {
    const char16_t* file = spec.pageFile ? spec.pageFile : spec.pageName;
    if (spec.languageVariants) return GetAppPaths().webFolder + UiLocale::PageFile(file, languageIndex);
    // one page for every language: the language after "#" names its text table (kx.writeTextTable)
    const CString path = GetAppPaths().webFolder + file + u".html";
    if (languageIndex == UiLocale::kTraditionalChinese) return FilePathToUrl(path) + u"#tw";
    if (languageIndex == UiLocale::kEnglish) return FilePathToUrl(path) + u"#en";
    return path;
}

template <class Host>
INT_PTR PageHost<Host>::Open(int languageIndex, int scale, HWND owner) {
    // Stored before the window is made: WM_INITDIALOG arrives inside DoModal or CreateEx, and
    // Initialise reads both values there.
    m_languageIndex = languageIndex;
    m_scale = scale;
    if constexpr (std::is_base_of_v<SHostDialog, Host>) {
        return this->DoModal(owner);
    } else {
        this->CreateEx(owner, kPageWindowStyle, kPageWindowExStyle, 0, 0, 0, 0);  // initialises the window
        if (!this->m_hWnd) return -1;
        this->ShowWindow(SW_SHOWNORMAL);
        return 0;
    }
}

template <class Host>
bool PageHost<Host>::Close() {
    if (!this->m_hWnd || !IsWindow(this->m_hWnd)) return false;
    if constexpr (std::is_base_of_v<SHostDialog, Host>) {
        // A modal dialog is ended instead of destroyed here, so that the DoModal in Open returns
        // kCancelled; hiding it takes it off the screen at once.
        if (this->IsModal()) {
            this->EndDialog(kCancelled);
            this->ShowWindow(SW_HIDE);
            return true;
        }
    }
    this->DestroyWindow();
    return true;
}

template <class Host>
void PageHost<Host>::Initialise() {
    ApplyScale(*this, m_scale);
    this->CenterWindow();
    SetProgramIcons(*this);
    m_progress.SetScale(m_scale);
    OnInitWindow();
    m_webView = this->template FindChildByName2<SCefWebView>(m_spec.webView);
    if (m_webView) {
        m_webView->CreateBrowser();
        m_webView->SetPageName(m_spec.pageName);
        if (m_spec.loadsPage) {
            const CString page = PageUrl(m_spec, m_languageIndex);
            // The camera permission is given for the exact address loaded next, so it comes before
            // the load.
            if (m_spec.camera) m_webView->AllowCamera(page);
            m_webView->LoadUrl(page);
        }
        m_webView->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* note = static_cast<EventWebViewNotify*>(e);
            if (!note->fromPage) return true;  // the engine's own reports
            PageArgs args = note->args;
            SStringW frame;
            // The web view puts the calling frame's name last: {"42", "list"} becomes the one
            // argument "42" from the frame "list". An empty list leaves the frame empty, which
            // counts as the main frame.
            if (!args.empty()) {
                frame = args.back();
                args.pop_back();
            }
            OnPageEvent(note->name, args, frame);
            return true;
        });
    }
    OnInitialised();
}

template <class Host>
void PageHost<Host>::RunScript(const SStringW& script) {
    const CString text = HtmlHelper::LineBreaksToHtml(script);
    if (m_webView && !text.IsEmpty()) m_webView->ExecuteJavaScript(text);
}

template <class Host>
void PageHost<Host>::RunScriptInFrame(const SStringW& frame, const SStringW& script) {
    if (m_webView && !script.IsEmpty()) m_webView->ExecuteJavaScriptInFrame(frame, script);
}

template <class Host>
void PageHost<Host>::OnPageEvent(const SStringW& name, const PageArgs& args, const SStringW& frame) {
    if (!this->m_hWnd) return;  // closing: the page has nobody to talk to
    if (!m_events.MayRaise(frame, name)) {
        KLOG_WARN(kPageWindowTag, u"page event %s of the frame %s ignored: not the frame's to raise", name, frame);
        return;
    }
    // Keeps the reaper from freeing the object while the action runs, even if it closes the window
    // or waits in a nested loop.
    BusyScope busy(m_busy);
    m_eventFrame = frame;
    m_events.Dispatch(name, args);
}

template <class Host>
void PageHost<Host>::Defer(UINT_PTR id, std::function<void()> task) {
    if (!this->m_hWnd) return;
    m_deferred[id] = std::move(task);
    ::KillTimer(this->m_hWnd, id);
    ::SetTimer(this->m_hWnd, id, 1, nullptr);
}

template <class Host>
void PageHost<Host>::ApplyTheme(const ThemeData& theme, int kind) {
    if (m_spec.themed) ApplyWindowTheme(*this, theme, kind);
    m_themeKind = kind;
}

template <class Host>
void PageHost<Host>::ShowWatermark(const SStringW& text) {
    SWatermark::SetText(text);
}

template <class Host>
bool PageHost<Host>::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    BusyScope busy(m_busy);
    result = 0;
    switch (msg) {
        case WM_INITDIALOG: Initialise(); return true;
        case WM_CLOSE: OnCloseRequest(); return true;
        case WM_TIMER:
            if (auto it = m_deferred.find(wParam); it != m_deferred.end()) {
                ::KillTimer(hwnd, wParam);
                // Moved out and erased before it runs: the task may Defer the same id again, or
                // close the window, whose OnFinalMessage clears the map, without destroying the
                // function being run.
                std::function<void()> task = std::move(it->second);
                m_deferred.erase(it);
                task();
                return true;
            }
            break;
        case WM_KEYDOWN:
            // Esc asks to close; every key then goes on (where Esc asks nothing again)
            if (wParam == VK_ESCAPE) {
                OnCloseRequest();
                // The host may pass the same key on to OnUnhandledKey, which would ask a second
                // time; the flag lasts for this one call.
                m_escapeAsked = true;
                const bool handled = Host::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
                m_escapeAsked = false;
                return handled;
            }
            break;
        case WM_SHOWWINDOW: return true;
        case UM_SETTHEME:
            // A null theme is ignored, yet the message still counts as handled.
            if (const auto* theme = reinterpret_cast<const ThemeData*>(wParam)) ApplyTheme(*theme, static_cast<int>(lParam));
            return true;
        default:
            if (m_progress.HandleMessage(msg, lParam)) return true;
            break;
    }
    if (OnWindowMessage(msg, wParam, lParam, result)) return true;
    return Host::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

template <class Host>
bool PageHost<Host>::_HandleEvent(EventArgs* evt) {
    BusyScope busy(m_busy);
    SWindow* sender = evt->Sender();
    if (evt->GetID() != EVT_CMD || !sender) return Host::_HandleEvent(evt);
    const SStringW name = sender->GetName();
    if (name == u"BtnSysClose") {
        OnCloseRequest();
        return true;
    }
    if (name == u"BtnSysMin") {
        this->ShowWindow(SW_MINIMIZE);
        return true;
    }
    // The host sees the command only when OnCommand returns false.
    return OnCommand(name) || Host::_HandleEvent(evt);
}

template <class Host>
bool PageHost<Host>::OnUnhandledKey(UINT vk, UINT flags) {
    if (vk != VK_ESCAPE) return Host::OnUnhandledKey(vk, flags);
    if (!m_escapeAsked) OnCloseRequest();
    return true;
}

template <class Host>
void PageHost<Host>::OnFinalMessage(HWND hwnd) {
    Host::OnFinalMessage(hwnd);
    // Tasks still waiting are dropped with whatever they hold, as their timers went with the
    // window.
    m_deferred.clear();
    // the object may be deep in its own handling (a page event that closed it): it goes later
    if (m_deleteWhenDestroyed) DeleteSoon(this, [this] { return m_busy > 0; });
}

// The template's methods are defined in this file and not in the header, so a further host type
// needs its own instantiation here.
template class PageHost<SHostWnd>;
template class PageHost<SHostDialog>;

}  // namespace SOUI
