/*
 * Runs the login page inside a modal window and translates between it and the presenter. Page
 * events arrive in OnPageEvent, lose their trailing frame name and are dispatched by name in
 * OnPageCall, which raises codes with a pointer to a local argument. Answers go back as script
 * text through RunScript. The current account and password are set together in UpdatePersonalInfo
 * and read again at login, while the QR flag ties ShowQRCode to the messages handled in OnRpc.
 * CreateView blocks for the life of the dialog, so deletion waits until it has returned.
 */
#include "View/Login/LoginDlg.h"

#include <json/json.h>

#include <memory>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/DialogSupport.h"
#include "View/Main/XQMessageBox.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/JsString.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char* kLoginDlgTag = "Login";
constexpr const char16_t* kLoginCtx = u"LoginViewCtx";
// The page's frame of the single-sign-on QR page.
constexpr const char16_t* kQrFrame = u"qrcode_iframe";

// The text as a JSON string's inside with everything but letters, digits, space and ".-_@:" as \u
// escapes, so that quotes and non-ASCII letters reach the page only escaped.
CString EscapeJsonUnicode(const CString& text) {
    static const char16_t kHex[] = u"0123456789abcdef";
    CString out;
    for (char16_t c : text.View()) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u' ' || c == u'.' || c == u'-' || c == u'_' || c == u'@' || c == u':';
        if (plain) {
            out += c;
        } else {
            out += u"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        }
    }
    return out;
}

// A page function called with one text argument, escaped.
CString LoginCall(const char16_t* function, const CString& argument) { return JsString::Call(function, {argument}); }


}  // namespace

CLoginDlg::CLoginDlg() : SHostDialog(u"LAYOUT:LoginWindowLayout") {}

CLoginDlg::~CLoginDlg() = default;

CString CLoginDlg::PageUrl(int languageIndex) {
    return GetAppPaths().webFolder + UiLocale::PageFile(u"login", languageIndex);
}

SStringW CLoginDlg::Tr(const char16_t* key) const { return UIApplication::TranslateOrKey(key, kLoginCtx); }

// ---- IView

void CLoginDlg::CreateView(int languageIndex, int dpiPercent) {
    m_languageIndex = languageIndex;
    m_scale = dpiPercent;
    // DoModal runs a message loop, so ReleaseView can be called while this frame is still on the
    // stack. It then sees a depth of 1 and only sets the flag; the delete happens here once the
    // depth is back at 0. Nothing may touch a member after that.
    ++m_modalDepth;
    DoModal(nullptr);
    if (--m_modalDepth == 0 && m_releasePending) delete this;
}

// Closed is emitted while CreateView is normally still inside DoModal, so a handler that calls
// ReleaseView only marks the object for deletion.
void CLoginDlg::CloseView() {
    KLOG_INFO(kLoginDlgTag, u"closing login dialog...");
    EndDialog(1);
    Closed.Emit0();
    // the signed-in user's theme loads anew
    ThemeMessageHandler::ClearThemeLoaded();
}

// With no modal loop running the object is deleted at once, and the caller must not use its
// pointer afterwards.
void CLoginDlg::ReleaseView() {
    if (m_modalDepth > 0) m_releasePending = true;
    else delete this;
}

// ---- the window

void CLoginDlg::SetTheme(const ThemeData& theme, int kind) { ApplyWindowTheme(*this, theme, kind); }

// Theme messages are offered to the shared handler first and end there when it takes them.
// Returning true keeps a message from the base class; a break passes it on with the result still
// 0.
bool CLoginDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    if (HandleThemeMessage(*this, msg, wParam, lParam, result)) return true;
    switch (msg) {
    case WM_KEYDOWN:
        // The key press is also passed on to the base class, unlike Tab below, which is consumed
        // here so that the host window does not act on it as well.
        if (wParam == static_cast<WPARAM>(VK_CAPITAL)) ShowCapitalTips();
        if (wParam == VK_TAB && m_webView) {
            // Tab moves between the page's fields
            m_webView->OnKeyEvent(WM_KEYDOWN, VK_TAB, lParam);
            return true;
        }
        break;
    case WM_INITDIALOG: OnInitDialog(); break;
    case WM_SHOWWINDOW: return true;
    default: break;
    }
    return SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
}

void CLoginDlg::OnInitDialog() {
    ApplyScale(*this, m_scale);
    CenterWindow();
    SetProgramIcons(*this);
    m_shadow = FindChildByName(u"LoginShadow");
    m_webView = FindChildByName2<SCefWebView>(u"WebLogin");
    // Without the web view the dialog stays without a page; the other methods therefore test
    // m_webView before using it.
    if (!m_webView) return;
    m_webView->CreateBrowser();
    m_webView->SetPageName(u"login");
    m_webView->LoadUrl(PageUrl(m_languageIndex));
    m_webView->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) { return OnPageEvent(e); });
}

void CLoginDlg::Show(bool show) {
    // Calls before the window exists are dropped, not remembered.
    if (!m_hWnd) return;
    if (show) {
        ShowWindow(SW_RESTORE);
        if (GetNative()) GetNative()->Activate();
        ShowWindow(SW_SHOW);
    } else {
        ShowWindow(SW_HIDE);
    }
}

void CLoginDlg::RunScript(const SStringW& script) {
    const CString text = HtmlHelper::LineBreaksToHtml(script);
    if (m_webView && !text.IsEmpty()) m_webView->ExecuteJavaScript(text);
}

void CLoginDlg::Notice(const CString& text) { XQMessageBox::Show(m_hWnd, m_scale, text, u"Ok", u""); }

void CLoginDlg::ShowCapitalTips() {
    // The low bit of GetKeyState is the toggle state, that is, whether Caps Lock is on; the high
    // bit would only tell whether the key is held down.
    const bool on = (GetKeyState(VK_CAPITAL) & 1) != 0;
    RunScript(CString(u"ShowCapitalTips(") + JsString::Bool(on) + u")");
}

// ---- page events

bool CLoginDlg::OnPageEvent(EventArgs* evt) {
    auto* note = static_cast<EventWebViewNotify*>(evt);
    // Copied because the last element is removed, which must not alter the event's own list.
    std::vector<SStringW> args = note->args;
    if (!args.empty()) args.pop_back();  // the calling frame's name
    OnPageCall(note->name, args);
    return true;
}

// Names that match no branch are ignored. READY is signalled last for a loaded page, after the
// window and web view are visible and focused.
void CLoginDlg::OnPageCall(const SStringW& name, const std::vector<SStringW>& args) {
    if (name == u"OnPageLoaded") {
        Show(true);
        if (m_shadow) m_shadow->SetVisible(true);
        if (m_webView) {
            m_webView->SetVisible(true);
            SetFocus(m_webView);
        }
        ReadySignal.Emit0();
    } else if (name == u"OnBtnClose") {
        Raise(LoginViewEvent::Close);
    } else if (name == u"OnUserNameChange") {
        UpdatePersonalInfo(PageArg(args, 0));
    } else if (name == u"OnBtnLogin") {
        // The third argument is the text of a check box state: "true" becomes 1 and anything else
        // 0. The stored password replaces the mask only for the current account, since
        // m_currentPassword belongs to that account alone.
        LoginRequest request{PageArg(args, 0), PageArg(args, 1), PageArg(args, 2) == u"true" ? 1 : 0};
        // the mask stands for the remembered password of the account shown
        if (request.password == kPasswordMask && request.account == m_currentAccount && !m_currentPassword.IsEmpty())
            request.password = m_currentPassword;
        // The request lives on this stack frame, so a handler that needs it after the event must
        // copy it. An empty account or password raises nothing and shows a tip instead.
        if (!request.account.IsEmpty() && !request.password.IsEmpty()) Raise(LoginViewEvent::Login, &request);
        else ShowToastTips(Tr(u"accountOrPswIsNull"));
    } else if (name == u"OnBtnCancelLogin") {
        Raise(LoginViewEvent::CancelLogin);
    } else if (name == u"OnBtnRegist") {
        Raise(LoginViewEvent::Register);
    } else if (name == u"OnBtnForgetpsw") {
        // A copy is passed because the event argument is a plain void pointer, through which a
        // handler could otherwise change the member.
        CString account = m_currentAccount;
        Raise(LoginViewEvent::ResetPassword, &account);
    } else if (name == u"OnBtnSwitchQrcode") {
        Raise(LoginViewEvent::ShowQrCode);
    } else if (name == u"OnBtnBind") {
        CString code = PageArg(args, 0);
        // Replaced here so that the handler never receives an empty code from this event.
        if (code.IsEmpty()) code = u"QRN";
        Raise(LoginViewEvent::BindCompany, &code);
    } else if (name == u"OnBtnSetAddr") {
        ServerAddressForm form{PageArg(args, 0), PageArg(args, 1), PageArg(args, 2), PageArg(args, 3)};
        Raise(LoginViewEvent::SetAddress, &form);
    } else if (name == u"OnPswInputFocus" || name == u"OnPswInputBlur") {
        // Nothing to do here: the page is the web engine's, whose own input-method context serves its
        // fields and is told that a password field is one (input purpose "password").
    } else if (name == u"OnCheckCapital") {
        ShowCapitalTips();
    } else if (name == u"OnRpc") {
        OnRpc(PageArg(args, 0), PageArg(args, 1));
    }
}

// Handles a JSON message with a "method" text; input that does not parse, is not an object or has
// no such text is dropped. The object test must come before the lookup, because jsoncpp does not
// allow a key lookup on a number or a string.
void CLoginDlg::OnRpc(const SStringW& json, const SStringW& second) {
    if (json.IsEmpty()) return;
    const std::string text = StringHelper::CStringToUtf8(json);
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 32;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) return;
    const Json::Value& method = root["method"];
    if (!method.isString()) return;
    const std::string name = method.asString();
    if (name == "ssoLogin") {
        // A ticket counts only while a QR page is showing. The flag is cleared before the ticket
        // is examined, so a second message is ignored, and so is one that follows a malformed
        // message, until ShowQRCode sets the flag again.
        if (!m_qrMode) return;
        m_qrMode = false;
        const Json::Value& params = root["params"];
        if (params.isObject() && params["ticket"].isString()) {
            CString ticket = StringHelper::Utf8ToCString(params["ticket"].asCString());
            Raise(LoginViewEvent::SsoTicket, &ticket);
        }
    } else if (name == "onSsoLoginCancel") {
        // Only remembered here; CancelSsoLogin passes it back to the QR frame later.
        m_ssoCancelCallback = second;
    } else if (name == "cancelSsoLogin") {
        CancelSsoLogin();
    }
}

// Tells the QR frame first, if it registered a callback, and then switches the outer page back to
// the account form. The callback runs in the named frame, which is why it bypasses RunScript.
void CLoginDlg::CancelSsoLogin() {
    m_qrMode = false;
    if (!m_ssoCancelCallback.IsEmpty() && m_webView)
        m_webView->ExecuteJavaScriptInFrame(kQrFrame, JsString::Call(u"exeCallback", {CString(), m_ssoCancelCallback}));
    RunScript(u"OnBtnSwitchAccount()");
}

// ---- ILoginView

void CLoginDlg::SetLoginInfo(const LoginInfo& info) {
    CString defaultAccount;
    // Entries are merged into the map, a later one replacing an earlier one of the same account.
    // The default is the first non-empty account in list order, not in the map's sorted order: "",
    // "bob", "ann" gives "bob".
    for (const RecentUserEntry& entry : info.users) {
        m_accounts[entry.account] = entry;
        if (defaultAccount.IsEmpty() && !entry.account.IsEmpty()) defaultAccount = entry.account;
    }
    UpdateLoginInfo(info.isCustom != 0, info.companyCode, info.companyName, info.hasAddress != 0);
    UpdatePersonalInfo(defaultAccount);
}

void CLoginDlg::UpdateLoginInfo(bool isCustom, const CString& code, const CString& name, bool hasAddress) {
    CString json;
    // The booleans travel as quoted texts, "true" or "false". The texts are escaped twice: for
    // JSON here, and as part of a script literal in LoginCall.
    json.Format(u"{\"iscustom\":\"%s\",\"companycode\":\"%s\",\"companyname\":\"%s\",\"isipaddrexist\":\"%s\"}",
                JsString::Bool(isCustom), EscapeJsonUnicode(code).GetString(), EscapeJsonUnicode(name).GetString(),
                JsString::Bool(hasAddress));
    RunScript(LoginCall(u"UpdateLoginInfo", json));
}

// Makes an account current and shows its details. Account and password change together here, which
// the mask check at login relies on. As a user types "a", "an", "ann" with only "ann" stored, the
// first two clear the password and the third brings it back, shown as the mask.
void CLoginDlg::UpdatePersonalInfo(const CString& account) {
    bool autoLogin = false;
    CString head;
    auto it = account.IsEmpty() ? m_accounts.end() : m_accounts.find(account);
    if (it != m_accounts.end()) {
        m_currentAccount = it->second.account;
        m_currentPassword = it->second.password;
        autoLogin = it->second.autoLogin != 0;
        head = it->second.avatar.path;
    } else {
        m_currentAccount = account;
        m_currentPassword.Empty();
        head = GetAppPaths().webFolder + u"img/info/head_default.png";
    }
    Json::Value root(Json::objectValue);
    root["account"] = StringHelper::CStringToUtf8(m_currentAccount);
    root["psw"] = StringHelper::CStringToUtf8(m_currentPassword.IsEmpty() ? CString() : CString(kPasswordMask));
    root["isautologin"] = autoLogin ? "true" : "false";
    root["headsrc"] = StringHelper::CStringToUtf8(FilePathToUrl(head));
    Json::StreamWriterBuilder writer;
    // An empty indentation keeps the JSON on one line, so RunScript finds no line breaks of the
    // writer's to turn into "<br/>".
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    RunScript(LoginCall(u"UpdatePersonalInfo", StringHelper::Utf8ToCString(Json::writeString(writer, root).c_str())));
}

void CLoginDlg::InitFunction(const FunctionFlags& flags) {
    RunScript(JsString::Call(u"InitFunction", {JsString::Bool(flags.registerEnabled != 0), JsString::Bool(flags.retrieve != 0)}));
}

void CLoginDlg::ShowLogining(bool logining) { RunScript(LoginCall(u"ShowLogining", JsString::Bool(logining))); }

void CLoginDlg::ShowLoginError(const LoginErrorInfo& info) {
    // When the flag is not set nothing happens at all, and the page's progress state stays as it
    // is.
    if (!info.shown) return;
    ShowLogining(false);
    // Indexed by the error type, so the order matters: type 3 gives networkError, while 0 or 12
    // falls back to loginError at index 0. A new entry also needs the upper bound of 11 below
    // raised.
    static const char16_t* const kKeys[] = {u"loginError",      u"accountNotFound", u"streamErrorNotAuthorized",
                                            u"networkError",    u"accountLocked",   u"accountDimission",
                                            u"serverRefuse",    u"accountInactive", u"resultError",
                                            u"userLogged",      u"streamErrorConflict", u"streamErrorPolicyViolation"};
    CString tip;
    // A text that came with the error takes precedence over the table. Index 2 prefers the English
    // text and index 1 the textTw one; otherwise the plain text is used.
    if (!info.text.IsEmpty() || !info.textEn.IsEmpty() || !info.textTw.IsEmpty()) {
        if (m_languageIndex == 2 && !info.textEn.IsEmpty()) tip = info.textEn;
        else if (m_languageIndex == 1 && !info.textTw.IsEmpty()) tip = info.textTw;
        else tip = info.text;
    } else {
        tip = Tr(info.type >= 1 && info.type <= 11 ? kKeys[info.type] : kKeys[0]);
    }
    ShowToastTips(tip);
}

void CLoginDlg::ShowLogoutError(const LogoutErrorInfo& info) {
    // Ends the progress state even for type 0, which shows no tip.
    ShowLogining(false);
    if (info.type == 0) return;
    ShowToastTips(Tr(info.type == 1 ? u"authError" : info.type == 2 ? u"loginTimeOut" : u"loginError"));
}

void CLoginDlg::ShowSetAddrResult(bool ok) { RunScript(LoginCall(u"ShowSetAddrResult", JsString::Bool(ok))); }

void CLoginDlg::ShowToastTips(const CString& text) {
    if (!text.IsEmpty()) RunScript(LoginCall(u"ShowToastTips", text));
}

// Goes through the full update, so the page also receives "iscustom" and "isipaddrexist" as false.
void CLoginDlg::UpdateCompanyInfo(const CString& code, const CString& name) { UpdateLoginInfo(false, code, name, false); }

// Shows the notice, then raises the same event as the page's own password reset button, for the
// current account.
void CLoginDlg::ShowForcePwdChange(const CString& text) {
    Notice(text);
    CString account = m_currentAccount;
    Raise(LoginViewEvent::ResetPassword, &account);
}

void CLoginDlg::ShowServiceVersionLow() { Notice(UIApplication::TranslateOrKey(u"serviceVersionLow", u"MainViewCtx")); }

void CLoginDlg::OpenResetPassword() {
    CString account = m_currentAccount;
    Raise(LoginViewEvent::ResetPassword, &account);
}

void CLoginDlg::ShowQRCode(const CString& url) {
    if (url.IsEmpty()) return;
    // Lets one ssoLogin message through in OnRpc. The callback is cleared because it belonged to
    // the previously shown QR page.
    m_qrMode = true;
    m_ssoCancelCallback.Empty();
    // the server's QR page may speak to the window from its frame
    if (m_webView) m_webView->TrustFrameUrl(kQrFrame, url);
    // Comes after the trust call, so the frame's address is registered before the page is told to
    // show it.
    RunScript(LoginCall(u"ShowQRCode", url));
}

void CLoginDlg::SwitchAccount(int flag) {
    // Only 0 switches the page; other values are ignored.
    if (flag == 0) RunScript(u"OnBtnSwitchAccount()");
}

void CLoginDlg::ShowMessage(const CString& text) { Notice(text); }

}  // namespace SOUI
