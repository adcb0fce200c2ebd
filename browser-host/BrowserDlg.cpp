/*
 * Runs a browser window of the host process: it carries instructions from the client to the page
 * and page events back to the client. Instructions mostly end in RunScript or LoadUrl. Page events
 * arrive through the subscription made in InitWebView, pass OnPageEvent and leave as JSON pipe
 * messages through Send, each stamped with the service id. The window must exist before the child
 * controls and the web view are found, and the helpers tolerate their absence. Closing goes
 * through ExitWebApp, where a page that registered an exit callback is asked first. The object
 * deletes itself with its window.
 */
#include "browser-host/BrowserDlg.h"

#include <json/json.h>

#include "Module/Service/UiLocale.h"
#include "View/Browser/SCefWebView.h"
#include "View/ExtendedControls/SMenuExBuilder.h"
#include "View/UICommon/WindowSetup.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/text/Encoding.h"
#include "browser-host/PipeMessage.h"
#include "browser-host/SCefWebView.h"
#include "browser-host/ShadowDlg.h"
#include "browser-host/UIApplication.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"

namespace tessiv {
namespace {

constexpr const char* kBrowserTag = "BrowserDlg";
constexpr DWORD kStyle = 0x860C0000;  // popup, clip siblings and children, system menu, sizing frame
constexpr DWORD kExStyle = 0x100;     // window edge
// The More menu opens from here, after the click that asked for it.
constexpr UINT kMsgShowMenu = WM_USER + 1;
// Searched for as plain text anywhere in an address. An address that contains it is not handed out
// by Copy or Share, and makes OnOpenUrlEvent add the identified-page parameter to the links it
// passes on.
constexpr const char16_t* kIdentityMark = u"userIdentify=";

// One value for the whole process, built from the default on first use. It is returned by
// reference so that SetIdentifiedPageParameter can assign through it, which changes the links of
// dialogs already open as well.
SOUI::SStringW& IdentifiedPageParameter() {
    static SOUI::SStringW parameter(CBrowserDlg::kDefaultIdentifiedPageParameter);
    return parameter;
}

std::string Utf8(const SOUI::SStringW& text) { return encoding::Utf16ToUtf8(text.Str()); }

// The reports of the engine: a page that calls one of these names is not heard.
bool IsEngineReport(const SOUI::SStringW& name) {
    // OnPageEvent acts on these names as facts about loading, address and downloads, so it takes
    // them only when the event did not come from the page. A new engine report handled there needs
    // its name here too.
    static const char16_t* const kReports[] = {u"OnTitleChange", u"OnLoadStart", u"OnLoadEnd", u"OnLoadError",
                                               u"OnBrowserUrlChangeEvent", u"OnOpenUrlEvent", u"OnFileDownloadUpdate"};
    for (const char16_t* report : kReports)
        if (name == report) return true;
    return false;
}

}  // namespace

void CBrowserDlg::SetIdentifiedPageParameter(const SOUI::SStringW& parameter) { IdentifiedPageParameter() = parameter; }

CBrowserDlg::CBrowserDlg(const std::string& serviceId) : SHostWnd(u"layout:BrowserLayout"), m_serviceId(serviceId) {}

CBrowserDlg::~CBrowserDlg() = default;

SOUI::SStringW CBrowserDlg::Tr(const char16_t* key) const {
    return UIApplication::GetInstance()->Translate(u"browserCtx", key);
}

// ---- the window

void CBrowserDlg::CreateView(int language, int scalePercent) {
    UIApplication::GetInstance()->LoadLanguage(language);
    m_language = language;
    m_scale = scalePercent;
    // Created with zero size; scaling, centring and showing follow below. If creation fails the
    // object stays alive without a window, and DestroyView then deletes it directly.
    if (!CreateEx(nullptr, kStyle, kExStyle, 0, 0, 0, 0)) {  // initialises the window
        KLOG_ERROR(kBrowserTag, u"the browser window could not be made");
        return;
    }
    ApplyDpiScale();
    CenterWindow();
    ShowWindow(SW_SHOW);
    ActiveWindow();
}

void CBrowserDlg::ApplyDpiScale() { SOUI::ApplyScale(*this, m_scale); }

// The dialog must have been allocated with new, and callers must not touch it after this call:
// both branches lead to delete this, one through OnFinalMessage. The shadow and the browser are
// closed first, while the object that owns them still exists.
void CBrowserDlg::DestroyView() {
    if (m_shadow) m_shadow->Destroy();
    if (m_webView) m_webView->CloseBrowser();
    if (m_hWnd) DestroyWindow();  // the last message deletes the object
    else delete this;
}

// Prefers the desktop's own id for the window. Without a native window, or with an id of 0, it
// falls back to the HWND narrowed to int; Windows handles carry only 32 significant bits, so the
// narrowing loses nothing there.
int CBrowserDlg::DesktopHandle() const {
    const std::uint64_t id = GetNative() ? GetNative()->DesktopId() : 0;
    return id ? static_cast<int>(id) : static_cast<int>(reinterpret_cast<std::intptr_t>(m_hWnd));
}

void CBrowserDlg::OnFinalMessage(HWND) { delete this; }

bool CBrowserDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (msg) {
        // Returning true ends the handling with result left at 0. WM_CLOSE therefore never reaches
        // the base class, and a close request alone does not destroy the window.
        case WM_INITDIALOG: OnInitDialog(); return true;
        // the manager destroys the window once this message is done
        case WM_CLOSE: ExitWebApp(); return true;
        case WM_SIZE:
            // The base class handles the new size first, so that OnSize works on a window that has
            // already taken it in.
            SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
            OnSize();
            return true;
        case kMsgShowMenu: ShowMoreMenu(); return true;
        default: return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
    }
}

void CBrowserDlg::OnInitDialog() {
    m_programFolder = ProgramFolder();
    SOUI::SetWindowIcons(*this, m_programFolder + u"/../res/icon/Kestrix.ico");
    // OnSize does nothing until this is set, because size messages can arrive while the window is
    // still being created.
    m_initialised = true;
    m_title = FindChildByName(u"BrowserTitle");
    m_btnGoBack = FindChildByName(u"BtnGoBack");
    m_btnForward = FindChildByName(u"BtnForward");
    // _HandleEvent compares against this exact spelling, so a change here has to be made there and
    // in the layout as well.
    m_btnRefresh = FindChildByName(u"BtnRefesh");
    m_btnCopy = FindChildByName(u"BtnCopy");
    m_btnShare = FindChildByName(u"BtnShare");
    m_btnMore = FindChildByName(u"BtnMore");
    // Back and Forward wait for the first OnBrowserUrlChangeEvent, More for the first
    // OnAddMenuItem.
    Enable(m_btnGoBack, false);
    Enable(m_btnForward, false);
    Enable(m_btnMore, false);
    InitWebView();
    m_shadow = std::make_unique<CShadowDlg>();
    if (!m_shadow->Create(m_hWnd)) {
        KLOG_ERROR(kBrowserTag, u"the shadow layer could not be made");
        // An empty pointer makes the watermark setters and DestroyView skip the shadow, so the
        // dialog works on without it.
        m_shadow.reset();
    }
}

void CBrowserDlg::InitWebView() {
    m_webView = FindChildByName2<SCefWebView>(u"Browser");
    if (!m_webView) return;
    m_webView->SetHostWindow(m_hWnd);
    m_webView->CreateBrowserWindow(std::string());
    // once: every page event reaches the handler one time
    m_webView->SubscribeEvent(SOUI::EVT_WEBVIEW_NOTIFY, [this](SOUI::EventArgs* e) {
        auto* note = static_cast<SOUI::EventWebViewNotify*>(e);
        return OnPageEvent(note->name, note->args, note->fromPage);
    });
}

void CBrowserDlg::OnSize() {
    if (!m_hWnd || !m_initialised) return;
    const bool maximised = GetNative() && GetNative()->IsMaximized();
    if (SOUI::SWindow* restore = FindChildByName(u"BtnSysRestore")) restore->SetVisible(maximised, true);
    if (SOUI::SWindow* max = FindChildByName(u"BtnSysMax")) max->SetVisible(!maximised, true);
    ShowNewestDownloads();
}

void CBrowserDlg::Enable(SOUI::SWindow* button, bool enabled) {
    if (button) button->EnableWindow(enabled, true);
}

void CBrowserDlg::SetCaption(const SOUI::SStringW& title) {
    if (m_title) m_title->SetWindowText(title);
    SetWindowText(title);
}

void CBrowserDlg::RunScript(const SOUI::SStringW& script) {
    // Callers rely on this check: with no web view or an empty script the call does nothing.
    if (m_webView && !script.IsEmpty()) m_webView->ExecuteJavaScript(script);
}

// ---- the client's instructions

void CBrowserDlg::InitBrowserInfo(const SOUI::SStringW& title, const SOUI::SStringW& url, bool maximised, bool topMost) {
    if (!title.IsEmpty()) {
        // Once the client has given a title it stays: OnPageEvent passes on the page's own title
        // changes only while m_fixedTitle is empty.
        m_fixedTitle = title;
        SetCaption(title);
    }
    if (m_webView && !url.IsEmpty()) {
        m_currentUrl = url;
        m_webView->LoadUrl(url);
    }
    UpdateShareButtons(m_currentUrl);
    if (maximised && GetNative()) GetNative()->Maximize(true);
    if (topMost) SetTopMost(true);
}

void CBrowserDlg::WithoutBridge() {
    if (m_webView) m_webView->WithoutBinding();
}

void CBrowserDlg::ActiveWindow() {
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    // above the others for a moment, so that the desktop brings it forward even from behind
    SetTopMost(true);
    SetTopMost(false);
    if (GetNative()) GetNative()->Activate();
}

void CBrowserDlg::UpdateToUrl(const SOUI::SStringW& url) {
    // m_currentUrl is the address the client last asked for, not where the page has since moved.
    // Asking for the same address again therefore does not bring a page back that navigated away
    // by itself.
    if (url == m_currentUrl || url.IsEmpty()) return;
    m_currentUrl = url;
    if (m_webView) m_webView->LoadUrl(url);
    UpdateShareButtons(url);
}

// The address the page is at now counts before the one the client asked for, since links and
// redirects move the page without touching m_currentUrl. The latter serves while the web view
// reports none.
SOUI::SStringW CBrowserDlg::SharedUrl() const {
    const SOUI::SStringW page = m_webView ? m_webView->GetUrl() : SOUI::SStringW();
    return page.IsEmpty() ? m_currentUrl : page;
}

// Find gives the position or a negative number: in "p?userIdentify=7" the mark is found at 2, so
// the address is refused. Without a login no address is shareable.
bool CBrowserDlg::Shareable(const SOUI::SStringW& url) const { return url.Find(kIdentityMark) < 0 && m_loginState; }

void CBrowserDlg::UpdateShareButtons(const SOUI::SStringW& url) {
    const bool shareable = Shareable(url);
    Enable(m_btnCopy, shareable);
    Enable(m_btnShare, shareable);
}

void CBrowserDlg::SetLoginState(bool loggedIn) {
    // Logging out disables both buttons at once. Logging in only records the state; the buttons
    // follow at the next UpdateShareButtons, for example when a page starts to load.
    m_loginState = loggedIn;
    if (loggedIn) return;
    Enable(m_btnCopy, false);
    Enable(m_btnShare, false);
}

void CBrowserDlg::ShowResultTips(const SOUI::SStringW& script) { RunScript(script); }

void CBrowserDlg::ExeCallbackList(const SOUI::SStringW& script) {
    SOUI::SStringW text = script;
    // A raw line break inside a quoted JavaScript string is a syntax error that would stop the
    // whole script.
    text.Remove(u'\n');
    RunScript(text);
}

void CBrowserDlg::SetWatermarkText(const SOUI::SStringW& text) {
    if (m_shadow) m_shadow->SetWatermarkText(text);
}

void CBrowserDlg::SetWatermarkVisible(bool visible) {
    if (m_shadow) m_shadow->SetWatermarkVisible(visible);
}

void CBrowserDlg::ShowToast(int code) {
    // Code 1 is the only one with a text; any other code shows the toast with an empty message.
    const SOUI::SStringW message = code == 1 ? Tr(u"sessionNoExisted") : SOUI::SStringW();
    // The script first removes a toast still on show and cancels its timer, so that the old timer
    // cannot take the new toast away early. Reading myOwnTimer before its var line is allowed
    // because var declarations are hoisted. The new toast goes after 3E3, that is 3000,
    // milliseconds.
    static const char16_t* const kPieces[] = {
        u"var child=document.getElementById(\"toast_msg\");child&&document.body.removeChild(child);",
        u"myOwnTimer&&null!=myOwnTimer&&window.clearTimeout(myOwnTimer);var mydiv=document.createElement(\"div\");",
        u"mydiv.id=\"toast_msg\";mydiv.innerText=\"%s\";mydiv.style=\"font-size:14px; width:200px; height:30px; "
        u"margin-left:-100px; background-color:#000000;",
        u"color:white; z-index:999; position:fixed; top:50%; left:50%; border-radius:4px; text-align: center; "
        u"line-height:30px;",
        u"padding-left: 10px; padding-right: 10px; opacity:0.6;\";document.body.appendChild(mydiv);",
        u"var myOwnTimer = setTimeout(function(){ var a = document.getElementById(\"toast_msg\");",
        u"a&&document.body.removeChild(a); myOwnTimer = null }, 3E3);",
    };
    SOUI::SStringW script;
    for (const char16_t* piece : kPieces) {
        if (!script.IsEmpty()) script += u"\t\t";
        script += piece;
    }
    // Filled in after joining, and escaped because the text lands between double quotes in the
    // script, where a quote in a translation would end the string.
    script.Replace(u"%s", JsString::Escape(message));
    RunScript(script);
}

// ---- commands

bool CBrowserDlg::_HandleEvent(SOUI::EventArgs* evt) {
    if (evt->GetID() != SOUI::EVT_CMD) return SHostWnd::_HandleEvent(evt);
    SOUI::SWindow* sender = evt->Sender();
    const SOUI::SStringW name = sender ? sender->GetName() : SOUI::SStringW();
    cef::Browser* browser = m_webView ? m_webView->GetBrowser() : nullptr;
    if (name == u"BtnSysClose") {
        ExitWebApp();
    } else if (name == u"BtnSysMin") {
        ShowWindow(SW_MINIMIZE);
    } else if (name == u"BtnSysMax" || name == u"BtnSysRestore") {
        if (GetNative()) GetNative()->Maximize(name == u"BtnSysMax");
    } else if (name == u"BtnCopy" || name == u"BtnShare") {
        // what they hand out is the page's address now, which may have come to carry the user's identity
        const SOUI::SStringW url = SharedUrl();
        // Checked again at the click, because the button's state dates from the last
        // UpdateShareButtons and the address may have changed since. A refusal also brings the
        // buttons up to date.
        if (!Shareable(url)) {
            KLOG_WARN(kBrowserTag, u"%s: the page's address is not to be handed out", name);
            UpdateShareButtons(url);
        } else if (name == u"BtnCopy") {
            SOUI::ClipboardData data;
            data.text = url;
            SOUI::WindowSystem().SetClipboard(data);
        } else {
            Json::Value members(Json::objectValue);
            members["url"] = Utf8(url);
            Send("shareUrl", std::move(members));
        }
    } else if (name == u"BtnRefesh") {
        // The menu entries belong to the page that added them, and the reloaded page adds its own.
        // The More button may stay enabled meanwhile; ShowMoreMenu returns early on an empty list.
        m_menuItems.clear();
        RunScript(u"window.location.reload(true)");
    } else if (name == u"BtnGoBack") {
        // A callback the page registered with OnPgGoBack takes the place of going back in the
        // history.
        if (!m_backCallback.IsEmpty()) RunScript(JsString::Call(u"exeCallback", {SOUI::SStringW(), m_backCallback}));
        else if (browser && browser->CanGoBack()) RunScript(u"window.history.go(-1)");
    } else if (name == u"BtnForward") {
        if (browser && browser->CanGoForward()) RunScript(u"window.history.forward()");
    } else if (name == u"BtnMore") {
        PostMessageW(m_hWnd, kMsgShowMenu, 0, 0);
    } else if (name == u"downloadItemWnd") {
        OnDownloadItemClick(sender);
    } else {
        return false;
    }
    return true;
}

void CBrowserDlg::ExitWebApp() {
    // With a callback set the window stays open until the page answers with exitWebApp. That event
    // clears the callback and posts WM_CLOSE, so the second pass through here reaches CloseSignal.
    if (!m_exitCallback.IsEmpty()) {
        // the page decides
        RunScript(JsString::Call(u"exeCallback", {SOUI::SStringW(), m_exitCallback}));
        return;
    }
    Send("exitWebApp");
    CloseSignal.Emit(m_serviceId);
}

// ---- the More menu

void CBrowserDlg::ShowMoreMenu() {
    if (!m_btnMore || m_menuItems.empty() || SOUI::SMenuExBuilder::IsMenuShown()) return;
    SOUI::SMenuExBuilder menu(u"MenuTemplate", u"smenu");
    for (const auto& [id, item] : m_menuItems) menu.AddItem(item.title, item.commandId, true, false);
    const RECT button = m_btnMore->GetWindowRect();
    const RECT host = GetWindowRect();
    // The button's rectangle is added to the window's corner to get a screen position. With the
    // window at 100, 200 and the button's left at 40 and bottom at 30, the menu opens at 140, 235,
    // which leaves a gap of 5 below the button.
    const int chosen = menu.TrackPopupMenu(host.left + button.left, host.top + button.bottom + 5, m_hWnd, m_scale);
    if (chosen > 0) OnMenuCommand(chosen);
}

void CBrowserDlg::OnMenuCommand(int commandId) {
    for (const auto& [id, item] : m_menuItems) {
        // The map is keyed by the page's id while the menu reports the command id, hence the
        // search. If the item is gone by then, nothing is called.
        if (item.commandId != commandId) continue;
        Json::Value reply(Json::objectValue);
        reply["errCode"] = 0;
        reply["errMsg"] = "we are on the siege";
        reply["result"] = "true";
        Json::StreamWriterBuilder writer;
        writer["emitUTF8"] = true;
        const SOUI::SStringW json(encoding::Utf8ToUtf16(Json::writeString(writer, reply)));
        ExeCallbackList(JsString::Call(u"exeCallback", {json, item.callbackId}));
        return;
    }
}

std::vector<std::string> CBrowserDlg::MenuItems() const {
    std::vector<std::string> items;
    // Each entry reads title, callback id and command id with bars between, such as "Print|cb3|2".
    for (const auto& [id, item] : m_menuItems)
        items.push_back(Utf8(item.title) + "|" + Utf8(item.callbackId) + "|" + std::to_string(item.commandId));
    return items;
}

// ---- page events

void CBrowserDlg::Send(const char* type) { Send(type, Json::Value(Json::objectValue)); }

void CBrowserDlg::Send(const char* type, Json::Value&& members) {
    // Written last, so type and serviceId replace any members of the same name the caller put in.
    members["type"] = type;
    members["serviceId"] = m_serviceId;
    SendSignal.Emit(WritePipeMessage(members));
}

void CBrowserDlg::LoadErrorPage() {
    // m_currentUrl is left alone on purpose of the reload: OnBtnErrorPageReload loads it again
    // from the error page.
    if (m_webView) m_webView->LoadUrl(m_programFolder + u"/../res/web/" + UiLocale::PageFile(u"error", m_language));
}

// True means the event was recognised, even if a missing argument kept it from doing anything.
// False is returned for an engine report that came from the page, an OnOpenUrlEvent without an
// address, and what OnGenericEvent turns down.
bool CBrowserDlg::OnPageEvent(const SOUI::SStringW& name, const std::vector<SOUI::SStringW>& args, bool fromPage) {
    if (fromPage && IsEngineReport(name)) return false;
    // a missing argument reads as empty
    const SOUI::SStringW a1 = SOUI::PageArg(args, 0), a2 = SOUI::PageArg(args, 1);
    const auto one = [](const char* key, const SOUI::SStringW& value) {
        Json::Value members(Json::objectValue);
        members[key] = Utf8(value);
        return members;
    };
    const auto two = [](const char* key1, const SOUI::SStringW& value1, const char* key2, const SOUI::SStringW& value2) {
        Json::Value members(Json::objectValue);
        members[key1] = Utf8(value1);
        members[key2] = Utf8(value2);
        return members;
    };
    if (name == u"OnTitleChange") {
        if (m_title && m_fixedTitle.IsEmpty()) SetCaption(a1);
    } else if (name == u"OnPageLoaded" || name == u"OnSetWebTitle" || name == u"OnShowMenu" || name == u"OnHideMenu" ||
               name == u"OnLoadEnd") {
    } else if (name == u"OnOpenContactItem") {
        if (!a1.IsEmpty()) Send("OnOpenContactItem", one("userId", a1));
    } else if (name == u"OnOpenContact") {
        if (!a1.IsEmpty() && !a2.IsEmpty()) Send("OnOpenContact", two("json", a1, "callbackId", a2));
    } else if (name == u"OnMakeCallToNumber") {
        if (!a1.IsEmpty()) Send("OnMakeCallToNumber", one("callNumber", a1));
    } else if (name == u"OnOpenUrl") {
        // The number of arguments picks the meaning: one is an address for the desktop's browser,
        // two means the second is JSON for the client. Any other count does nothing.
        if (args.size() == 1) {
            // the desktop's browser gets web addresses only: a page may not start programs or open files
            if (UrlHelper::IsWebUrl(a1)) ShellExecuteW(m_hWnd, u"Open", a1, u"", nullptr, SW_SHOW);
            else KLOG_ERROR(kBrowserTag, u"OnOpenUrl: not a web address, left alone");
        } else if (args.size() == 2) {
            Send("OnOpenUrl", one("json", a2));
        }
    } else if (name == u"OnSelectSession" || name == u"OnChooseImg") {
        if (args.size() == 2) Send(name == u"OnChooseImg" ? "OnChooseImg" : "OnSelectSession", two("json", a1, "callbackId", a2));
    } else if (name == u"OnOpenMail") {
        if (!a1.IsEmpty()) Send("OnOpenMail", one("email", a1));
    } else if (name == u"exitWebApp") {
        Send("exitWebApp");
        // Must be cleared before WM_CLOSE is handled, or ExitWebApp would ask the page again
        // instead of closing. The message is posted, so this event returns to the web view before
        // the close begins.
        m_exitCallback.Empty();
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    } else if (name == u"OnWindowClose") {
        if (!a2.IsEmpty()) m_exitCallback = a2;
    } else if (name == u"OnPgGoBack") {
        if (!a2.IsEmpty()) m_backCallback = a2;
    } else if (name == u"OnOpenDialog") {
        if (!a1.IsEmpty()) Send("OnOpenDialog", one("id", a1));
    } else if (name == u"OnGetLanguage") {
        // The key has a capital B here and for OnOpenFile and OnPreviewImg, but not for
        // OnOpenContact or OnSelectSession. The reader of the pipe gets these spellings as they
        // stand.
        if (!a2.IsEmpty()) Send("OnGetLanguage", one("callBackId", a2));
    } else if (name == u"OnLoadError") {
        LoadErrorPage();
    } else if (name == u"OnBtnErrorPageReload") {
        if (m_webView) m_webView->LoadUrl(m_currentUrl);
    } else if (name == u"OnFileDownloadUpdate") {
        OnDownloadUpdate(a1, a2, SOUI::PageArg(args, 2), SOUI::PageArg(args, 3), SOUI::PageArg(args, 4));
    } else if (name == u"OnOpenFile" || name == u"OnPreviewImg") {
        Send(name == u"OnOpenFile" ? "OnOpenFile" : "OnPreviewImg", two("json", a1, "callBackId", a2));
    } else if (name == u"OnOpenVideo") {
        Send("OnOpenVideo", one("json", a1));
    } else if (name == u"OnRpc") {
        if (a1.IsEmpty()) return true;
        Send("OnRpc", one("json", a1));
        Json::Value rpc;
        // The call has already been forwarded, whatever it holds. This one method also closes the
        // window, and clearing the callback keeps the page from being asked first.
        if (JsonHelper::Parse(Utf8(a1), rpc) && JsonText(rpc, "method") == u"notification.mobileBind") {
            m_exitCallback.Empty();
            ExitWebApp();
        }
    } else if (name == u"OnBrowserUrlChangeEvent") {
        Enable(m_btnGoBack, a1 == u"1");
        Enable(m_btnForward, a2 == u"1");
        UpdateShareButtons(SharedUrl());  // the page may have moved within its document
    } else if (name == u"OnLoadStart") {
        m_exitCallback.Empty();  // the next page registers its own
        UpdateShareButtons(SharedUrl());
    } else if (name == u"OnOpenUrlEvent") {
        if (a1.IsEmpty()) return false;
        OnOpenUrlEvent(a1);
    } else {
        return OnGenericEvent(name, args);
    }
    return true;
}

void CBrowserDlg::OnOpenUrlEvent(const SOUI::SStringW& url) {
    SOUI::SStringW target = url;
    // Judged by the address the client asked for, not by the link. "page?a=1" gets the parameter
    // after "&", plain "page" after "?".
    if (m_currentUrl.Find(kIdentityMark) >= 0) {
        target += target.Find(u'?') >= 0 ? u"&" : u"?";
        target += IdentifiedPageParameter();
    }
    Json::Value inner(Json::objectValue);
    inner["showMode"] = "inner";
    inner["url"] = Utf8(target);
    Json::Value members(Json::objectValue);
    // The address travels as JSON text inside the string member json, so the receiver has to parse
    // twice.
    members["json"] = JsonHelper::WriteCompact(inner);
    Send("OnOpenUrl", std::move(members));
}

bool CBrowserDlg::OnGenericEvent(const SOUI::SStringW& name, const std::vector<SOUI::SStringW>& args) {
    Json::Value json;
    // The first argument must be JSON, or the event counts as unhandled. An unknown name with
    // valid JSON still returns true.
    if (!JsonHelper::Parse(Utf8(SOUI::PageArg(args, 0)), json)) return false;
    if (name == u"OnSetNativeMenuItem") {
        const SOUI::SStringW id = JsonText(json, "id");
        // An unknown id gives no button, which Enable ignores. The visible flag enables or
        // disables the button rather than hiding it, and for share and copyLink it lasts only
        // until the next UpdateShareButtons; the click checks the address in any case.
        SOUI::SWindow* button = id == u"refresh"    ? m_btnRefresh
                                : id == u"share"    ? m_btnShare
                                : id == u"copyLink" ? m_btnCopy
                                                    : nullptr;
        Enable(button, JsonBool(json, "visible"));
    } else if (name == u"OnAddMenuItem") {
        // Adding an id that is already there overwrites its entry and gives it a new command id,
        // so a choice from a menu opened earlier no longer matches it.
        MenuItem& item = m_menuItems[Utf8(JsonText(json, "id"))];
        item.commandId = ++m_menuCounter;
        item.callbackId = SOUI::PageArg(args, 1);
        item.title = JsonText(json, "title");
        Enable(m_btnMore, true);
    } else if (name == u"OnRemoveMenuItem") {
        // This find takes the start and end of the key, hence the 3 for its three letters, and
        // gives null when the member is missing. It may only be called on an object, which is
        // tested first.
        const Json::Value* ids = json.isObject() ? json.find("ids", "ids" + 3) : nullptr;
        if (ids && ids->isArray()) {
            for (const Json::Value& id : *ids)
                if (id.isString()) m_menuItems.erase(id.asString());
        }
        if (m_menuItems.empty()) Enable(m_btnMore, false);
    }
    return true;
}

}  // namespace tessiv
