/*
 * Hosts the emoticon page in a web view, sends it the tabs as script calls and turns its events
 * into signals for whoever listens. Creating the window runs OnInitDialog, which loads the page
 * and then emits ReadySignal. Closing on a focus loss and deleting an emoticon both go through
 * zero-length timers, so each runs from the message loop and not inside the handler that asked for
 * it. m_confirmOpen is raised while the menu or the confirmation is open and holds back the
 * closing that their taking the focus would cause.
 */
#include "View/EmoticonDlg/EmoticonDlg.h"

#include "Module/Service/IApp.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/DialogSupport.h"
#include "View/Main/XQMessageBox.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/Logger.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/JsString.h"
#include "common/Utility/PageFragments.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SMenuEx.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

constexpr char16_t kSmileyCtx[] = u"SmileyViewCtx";


}  // namespace

// Not owned: the destructor clears it, so it does not point at a deleted picker.
EmoticonDlg* g_lastPicker = nullptr;

EmoticonDlg::EmoticonDlg() : SHostWnd(u"LAYOUT:EmotionIconsWindowLayout") { g_lastPicker = this; }

EmoticonDlg::~EmoticonDlg() {
    // A picker made later has taken the place already and must stay recorded when an older one
    // goes.
    if (g_lastPicker == this) g_lastPicker = nullptr;
}

EmoticonDlg* EmoticonDlg::LastForTesting() { return g_lastPicker; }

bool EmoticonDlg::HoldsFocus(const SHostWnd& window, bool focusEventsSay) {
    // a focus loss whose regain is still on its way (the window system's focus events come in pairs,
    // and the timer that asks may run between them): the window system is asked as well
    return focusEventsSay || (window.GetNative() && window.GetNative()->HasKeyboardFocus());
}

void EmoticonDlg::CreateView(int, int dpiPercent) {
    // Stored before CreateEx, because OnInitDialog runs during it and scales the window by this
    // value.
    m_scale = dpiPercent;
    CreateEx(nullptr, kPickerStyle, kPickerExStyle, 0, 0, 0, 0);  // initialises the window
    if (!m_hWnd) KLOG_ERROR("EmoticonDlg", u"the emoticon picker could not be made");
}

void EmoticonDlg::CloseView() {
    // Destroying the window ends in OnFinalMessage, which deletes this object, so no member may be
    // touched after it.
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow();
}

void EmoticonDlg::OnFinalMessage(HWND) { delete this; }

void EmoticonDlg::OnInitDialog() {
    ApplyScale(*this, m_scale);
    SetProgramIcons(*this);
    SetSkipTaskbar(true);
    m_webView = FindChildByName2<SCefWebView>(u"WebHistoryMsg");
    // Without the web view child the window still comes up and reports ready; RunScript then does
    // nothing.
    if (m_webView) {
        m_webView->CreateBrowser();
        m_webView->SetPageName(u"emoticon");
        m_webView->LoadUrl(GetAppPaths().webFolder + u"emoticon.html");
        m_webView->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* note = static_cast<EventWebViewNotify*>(e);
            OnPageEvent(note->name, note->args);
            return true;
        });
    }
    ReadySignal.Emit0();
}

void EmoticonDlg::SetTheme(const ThemeData& theme, int kind) { ApplyWindowTheme(*this, theme, kind); }

bool EmoticonDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    switch (msg) {
        case WM_INITDIALOG: OnInitDialog(); break;
        case WM_COMMAND:
            // The low word of wParam is the command, posted by ShowDeleteMenu. The timer puts the
            // modal confirmation outside the handling of this command.
            if ((wParam & 0xFFFF) == kMenuDelete) {
                ::SetTimer(hwnd, kDeleteTimer, 0, nullptr);
                return true;
            }
            break;
        case WM_TIMER:
            if (wParam == kFocusTimer) {
                ::KillTimer(hwnd, kFocusTimer);
                // only a shown picker that still lacks the focus ends its picking: after a choice it is
                // hidden already, and the page taking the focus inside the window gives it back at once
                if (IsWindowVisible() && !m_confirmOpen && !HoldsFocus(*this, m_focused)) Event.Emit2(kClosed, EmoticonChoice());
                return true;
            }
            // A Windows timer repeats until it is killed, so it is stopped before the confirmation
            // runs its own message loop and could receive it again.
            if (wParam == kDeleteTimer) {
                ::KillTimer(hwnd, kDeleteTimer);
                ConfirmDelete();
                return true;
            }
            break;
        default: break;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void EmoticonDlg::OnNativeFocus(bool focused) {
    SHostWnd::OnNativeFocus(focused);
    // Recorded before the timer is set, since the timer's handler reads it: a regain arriving
    // first sets it to true and the picker stays open.
    m_focused = focused;
    // closes right after the focus change was handled
    if (!focused && !m_confirmOpen && m_hWnd) ::SetTimer(m_hWnd, kFocusTimer, 0, nullptr);
}

// ---- the page

void EmoticonDlg::RunScript(const CString& script) {
    // A raw line break inside a quoted JavaScript string is a syntax error, so breaks are turned
    // to HTML before the script runs.
    const CString text = HtmlHelper::LineBreaksToHtml(script);
    if (m_webView && !text.IsEmpty()) m_webView->ExecuteJavaScript(text);
}

void EmoticonDlg::InitEmoticonInfo(const std::vector<EmoticonTabItem>& tabs) {
    // the fragments are made to stand between single quotes (every outside text escaped)
    RunScript(u"InitEmoticonInfo('" + HtmlListBuilder::MakeEmoticonTabBar(tabs) + u"', '" +
              HtmlListBuilder::MakeEmoticonPanels(tabs) + u"')");
}

void EmoticonDlg::UpdateEmoticonTab(const EmoticonTabItem& tab) {
    // Quote supplies the quotes of the tab id itself; the panel fragment gets its single quotes
    // here.
    RunScript(u"UpdateEmoticonTab(" + JsString::Quote(tab.tabId) + u", '" + HtmlListBuilder::MakeEmoticonPanel(tab) + u"')");
}

void EmoticonDlg::OnPageEvent(const SStringW& name, const std::vector<SStringW>& args) {
    const SStringW tabId = PageArg(args, 0), imgId = PageArg(args, 1);
    if (name == u"OnPageLoaded") {
        Event.Emit2(kPageLoaded, EmoticonChoice());
    } else if (name == u"OnClickImgItem") {
        // A click lacking either id is dropped, so a kChosen signal carries both.
        if (!tabId.IsEmpty() && !imgId.IsEmpty()) Event.Emit2(kChosen, EmoticonChoice{tabId, imgId});
    } else if (name == u"OnRClickImgItem") {
        if (tabId.IsEmpty() || imgId.IsEmpty()) return;
        // Kept in members because the deletion happens later, after the menu, a posted command and
        // a timer; ConfirmDelete reads them then.
        m_menuTabId = tabId;
        m_menuImgId = imgId;
        ShowDeleteMenu();
    }
}

void EmoticonDlg::ShowDeleteMenu() {
    SStringW xml =
        u"<menuRoot ncskin=\"skin.menu.bk\"  iconSkin=\"skin.mv.top.update\" itemSkin=\"skin.menu.sel_skin\" "
        u"margin=\"5dp,9dp,5dp,11dp\" itemHeight=\"28dp\"  colorTextSel=\"#000000\" sepSkin=\"skin.menu.sep\" "
        u"textOffset=\"0dp\"  minWidth=\"128dp\" maxWidth=\"200dp\" iconPos=\"50dp,10dp\">";
    SStringW item;
    // The translated text is escaped because it becomes part of the menu's XML, where a bare "&"
    // or "<" would break the parsing.
    item.Format(u"<menuItem id=\"%d\">%s</menuItem>", kMenuDelete,
                HtmlHelper::EscapeHtml(UIApplication::TranslateOrKey(u"delete", kSmileyCtx)));
    xml += item + u"</menuRoot>";
    SMenuEx menu;
    // Leaves before m_confirmOpen is raised, so a menu that fails to load does not keep the picker
    // from closing later.
    if (!menu.LoadMenuXml(xml)) return;
    const POINT at = WindowSystem().GetCursorPos();
    // the open menu takes the focus: the picker must not close meanwhile
    m_confirmOpen = true;
    // TPM_RETURNCMD hands the choice back as the return value and sends no WM_COMMAND, which is
    // why the command is posted by hand below.
    const UINT chosen = menu.TrackPopupMenu(TPM_RETURNCMD, at.x, at.y, m_hWnd, m_scale);
    m_confirmOpen = false;
    if (chosen == kMenuDelete && m_hWnd) ::PostMessageW(m_hWnd, WM_COMMAND, kMenuDelete, 0);
}

void EmoticonDlg::ConfirmDelete() {
    m_confirmOpen = true;
    const SStringW answer = XQMessageBox::ShowWithCheck(
        m_hWnd, m_scale, UIApplication::TranslateOrKey(u"delFavoriteComfirm", kSmileyCtx), u"YesNo",
        UIApplication::TranslateOrKey(u"btnCancel", kSmileyCtx), UIApplication::TranslateOrKey(u"btnDelete", kSmileyCtx), u"");
    // Any other answer deletes nothing; the picker is shown again in both cases.
    if (answer == u"Yes") Event.Emit2(kDelete, EmoticonChoice{m_menuTabId, m_menuImgId});
    // back on top where it was
    SetTopMost(true);
    ShowWindow(SW_SHOW);
    m_confirmOpen = false;
}

// ---- showing

POINT EmoticonDlg::Placement(int x, int y, SIZE size, const RECT& work) {
    // With x = 500, y = 800 and a size of 400 x 300 the corner is (300, 500). With x = 100 it
    // would be -100, left of a work area starting at 0, so it becomes 5.
    POINT at{x - size.cx / 2, y - size.cy};
    if (at.x < work.left) at.x = work.left + kEdgeGap;
    return at;
}

void EmoticonDlg::ShowEmoticons(int x, int y) {
    // The popup style has no frame, so the client size serves as the window size.
    const SIZE size = GetClientSize();
    const POINT at = Placement(x, y, size, WindowSystem().GetWorkArea());
    MoveWindow(at.x, at.y, size.cx, size.cy);
    SetTopMost(true);
    ShowWindow(SW_SHOW);
    // The picker closes by losing the focus, so it has to gain it first.
    if (GetNative()) GetNative()->Activate();
    UpdateWindow();
}

// The focus loss that follows emits no kClosed, as the timer's handler ignores a hidden window.
void EmoticonDlg::HideEmoticons() { ShowWindow(SW_HIDE); }

}  // namespace SOUI
