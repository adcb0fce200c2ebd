#pragma once
// The page-window kit: the one base of the client's windows whose content is one of its pages (the
// secondary windows, the call and conference windows), as a window (PageWindow) or a modal dialog
// (PageDialog), and PageHost beneath both for dialogs that no presenter drives.
//
// What every such window does, in one place:
// - It is made from its layout resource (PageSpec::layout), whose root names its translation context.
//   A page window is a pop-up owned by the desktop, centred and shown; a dialog runs modally.
// - Its initialisation (WM_INITDIALOG), in order: the display-scale step (View/Main/DialogSupport.h),
//   centring, the program's icons, OnInitWindow, then, when the layout has the web view PageSpec::webView:
//   the browser, the page's binding name and the page of the user's language ("name.html",
//   "name_tw.html", "name_en.html" of the web folder), the page's events subscribed; last OnInitialised
//   (a page view raises its created signal there). Without the web view nothing is loaded, every page
//   call does nothing, and the created signal still comes.
// - Page calls (RunScript): "\r\n", "\r" and "\n" become "<br/>", then the script runs in the page's main
//   frame; nothing without a web view or text. Every outside value in a script is a JsString literal.
// - Page events go through the window's PageEvents table (Events()): unknown names, and entries whose
//   needed arguments are empty, raise nothing; a page in a child frame raises only what the table allows
//   that frame (PageEvents::AllowFrame), anything else is ignored.
// - Close buttons ("BtnSysClose"), WM_CLOSE and Esc only call OnCloseRequest (a page view raises its close
//   event, code 0; the presenter decides); "BtnSysMin" minimises.
// - The theme broadcast (kThemeMessage) and IView::SetTheme go to the theme handler (unless
//   PageSpec::themed is false); the kind is kept.
// - A box, menu, dialog or window asked for inside a handler opens from Defer: a one-shot timer of 1 ms
//   of the window, after the handler returned.
// - Progress(): the window's progress box (View/PageWindow/ProgressBox.h). Its codes are its own, never
//   the window's events: the user's cancel reaches OnProgressCancelled.
// - A page view's object is freed a moment after its window was destroyed, once none of its handlers runs
//   (one may wait in a nested loop: a box, a menu, a dialog); a PageHost dialog belongs to whoever made it.
// User-interface thread only.
#include <functional>
#include <map>
#include <memory>

#include "Presenter/Base/ThemeImage.h"
#include "View/PageWindow/PageEvents.h"
#include "View/PageWindow/ProgressBox.h"
#include "platform/soui/SHostDialog.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SCefWebView;

struct PageSpec {
    const char16_t* layout = nullptr;    // "LAYOUT:InfoWindowLayout"
    const char16_t* pageName = nullptr;  // the binding name the page is given ("info")
    const char16_t* pageFile = nullptr;  // the page's file name without ".html" ("info")
    bool languageVariants = true;        // "_tw" and "_en" files beside the page; else one file, "#tw", "#en"
    const char16_t* webView = u"WebHistoryMsg";
    // False: the window loads nothing itself (a server's page, loaded when its presenter has the address).
    bool loadsPage = true;
    bool camera = false;                 // the page (its own file only) may show the camera while it shows
    // False: the window keeps the ground of its layout and only keeps the theme's kind (a card whose page
    // does not cover its "WndBk" would show the theme as a frame around it).
    bool themed = true;
};

template <class Host>
class PageHost : public Host {
public:
    // The close event of page views, and the results of dialogs.
    static constexpr int kCloseEvent = 0;
    static constexpr int kConfirmed = 1;
    static constexpr int kCancelled = 2;

    explicit PageHost(const PageSpec& spec);
    ~PageHost() override;

    // The page of the window's PageSpec in the web folder, in the language (0 Chinese, 1 Traditional Chinese, 2 English).
    static CString PageUrl(const PageSpec& spec, int languageIndex);

    // Page calls.
    void RunScript(const SStringW& script);
    // In the page's child frame of that name, as it stands.
    void RunScriptInFrame(const SStringW& frame, const SStringW& script);
    SCefWebView* WebView() const { return m_webView; }

    // The page's event as the web view reports it (its arguments without the calling frame's name; the
    // frame is `frame`, empty for the main frame). Tests call it in the web view's place.
    void OnPageEvent(const SStringW& name, const PageArgs& args, const SStringW& frame = SStringW());
    // The frame of the page event being handled.
    const SStringW& EventFrame() const { return m_eventFrame; }

    // Runs `task` from the window's one-shot timer `id` (1 ms) once the current handling returned; a
    // task of that id still waiting is replaced. Nothing without a window.
    void Defer(UINT_PTR id, std::function<void()> task);
    bool IsDeferred(UINT_PTR id) const { return m_deferred.count(id) != 0; }

    ProgressBox& Progress() { return m_progress; }
    int Scale() const { return m_scale; }
    int LanguageIndex() const { return m_languageIndex; }
    // The kind of the theme applied last (1 until one is).
    int ThemeKind() const { return m_themeKind; }

    // Applies a theme (IView::SetTheme and the broadcast).
    void ApplyTheme(const ThemeData& theme, int kind);
    // The text of every watermark of the process.
    void ShowWatermark(const SStringW& text);

protected:
    // Makes the window with the language and scale: a page window is created, centred and shown; a
    // dialog runs modally over `owner` and returns its result (a window: 0, or -1 when not made).
    INT_PTR Open(int languageIndex, int scale, HWND owner = nullptr);
    // Destroys the window (a running dialog ends with kCancelled); false when there was none.
    bool Close();
    PageEvents& Events() { return m_events; }
    void SetDeleteWhenDestroyed(bool on) { m_deleteWhenDestroyed = on; }
    // Another page file of the PageSpec's folder (a window whose page depends on what it shows); before Open.
    void SetPageFile(const char16_t* file) { m_spec.pageFile = file; }

    // Close buttons, WM_CLOSE and Esc.
    virtual void OnCloseRequest() = 0;
    // The window's events (page events raise through it).
    virtual void RaiseEvent(int code, void* argument) = 0;
    // The user cancelled the progress box of `code` (its own code, passed to Progress().Report).
    virtual void OnProgressCancelled(int code, const CString& id) { (void)code, (void)id; }
    // Hooks of the initialisation: before the page, and at its end.
    virtual void OnInitWindow() {}
    virtual void OnInitialised() {}
    // The window's own messages, after the kit's (return true when handled).
    virtual bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        (void)msg, (void)wParam, (void)lParam, (void)result;
        return false;
    }
    // The window's own commands of named children, after "BtnSysClose" and "BtnSysMin".
    virtual bool OnCommand(const SStringW& name) {
        (void)name;
        return false;
    }

    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) final;
    bool _HandleEvent(EventArgs* evt) override;
    bool OnUnhandledKey(UINT vk, UINT flags) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    void Initialise();

    PageSpec m_spec;
    PageEvents m_events;
    ProgressBox m_progress;
    SCefWebView* m_webView = nullptr;
    std::map<UINT_PTR, std::function<void()>> m_deferred;
    SStringW m_eventFrame;
    int m_languageIndex = 0;
    int m_scale = 100;
    int m_themeKind = 1;
    bool m_deleteWhenDestroyed = false;
    bool m_escapeAsked = false;  // a WM_KEYDOWN of Esc asked already
    int m_busy = 0;              // handlers of the window running (some may wait in nested loops)
};

extern template class PageHost<SHostWnd>;
extern template class PageHost<SHostDialog>;

// A page window or modal page dialog that implements a view interface `View` (an IPageView): the IView
// operations are the kit's; the three signals are raised as IPageView describes.
template <class Host, class View>
class PageView : public PageHost<Host>, public View {
public:
    explicit PageView(const PageSpec& spec) : PageHost<Host>(spec) { this->SetDeleteWhenDestroyed(true); }

    // IView
    void CreateView(int languageIndex, int dpiPercent) override { this->Open(languageIndex, dpiPercent); }
    void CloseView() override {
        if (this->Close()) this->SecondSignal.Emit0();
    }
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData& theme, int kind) override { this->ApplyTheme(theme, kind); }
    void SetWatermarkText(CString text) override { this->ShowWatermark(text); }

protected:
    void OnCloseRequest() override { RaiseEvent(PageHost<Host>::kCloseEvent, nullptr); }
    void RaiseEvent(int code, void* argument) override { this->EventSignal.Emit2(code, argument); }
    void OnInitialised() override { this->ReadySignal.Emit0(); }
};

template <class View>
using PageWindow = PageView<SHostWnd, View>;
template <class View>
using PageDialog = PageView<SHostDialog, View>;

}  // namespace SOUI
