/*
 * Runs one modal sign-in from window creation to its end and hands the outcome back as a number.
 * The presenter owns itself: Run creates it, and the window's Closed signal deletes it before Run
 * goes on, so the outcome and the current presenter are kept at file level. Page events and
 * session signals arrive as callbacks, and answers of the configuration controller come later
 * through contexts stamped with the presenter. The server address is taken from the settings and
 * given to the session ahead of the requests that depend on it. A successful login alone does not
 * close the window; the loaded directory does, and that makes the result 1.
 */
#include "Presenter/Login/LoginPresenter.h"

#include <memory>

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/UpDate/UpDatePresenter.h"
#include "UI/UIApplication.h"
#include "base/Base64.h"
#include "common/Utility/VizHelper.h"
#include "base/CsvHelper.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"

namespace {
constexpr const char* kTag = "Login";
constexpr const char16_t* kCtx = u"LoginViewCtx";
constexpr const char16_t* kBindMobileKey = u"idBindMobile";

LoginPresenter::Runner g_runner;
LoginPresenter::Hooks g_hooks;
// Set for the whole of Run, with the window as well as with a test runner; g_current is set only
// for the window.
bool g_running = false;
// Cleared before CloseView is called, so a second reason to close that arrives meanwhile finds
// null and does nothing.
LoginPresenter* g_current = nullptr;
// Lives outside the presenter because Run reads it after the presenter has been deleted. The
// constructor sets it back to 0, so a result of 1 does not carry over to the next window.
int g_loginResult = 0;

CString Tr(const char16_t* key) { return UIApplication::TranslateOrKey(key, kCtx); }

// Null without the configuration module; the read and write helpers below accept that.
IniSettings* AppConfig() {
    IConfig* config = GetModule<IConfig>();
    return config ? config->GetAppConfig() : nullptr;
}

// Reads and writes that tolerate a missing configuration module (the defaults then hold).
int ReadInt(IniSettings* ini, const char16_t* key, int def) { return ini ? ini->GetInt(key, def) : def; }
CString ReadText(IniSettings* ini, const char16_t* key) { return ini ? ini->GetString(key, CString()) : CString(); }
void WriteInt(IniSettings* ini, const char16_t* key, int value) {
    if (ini) ini->SetInt(key, value);
}
void WriteText(IniSettings* ini, const char16_t* key, const CString& value) {
    if (ini) ini->SetString(key, value);
}

int ToInt(const CString& text) { return static_cast<int>(StringHelper::CStringToInt64(text)); }

// The first value of a property reply; false without one.
bool FirstValue(const PropertyListReply* reply, CString& value) {
    // Meant for requests that name a single key: the first pair is taken without comparing its
    // key. On failure the output value is left untouched.
    if (!reply || reply->code != 0 || reply->properties.empty()) return false;
    value = reply->properties.front().second;
    return true;
}

// The pages go to the in-app browser unless a test put its own hooks. The mobile-binding page opens
// empty and is sent to its address once the user identity is known.
void OpenPage(const CString& key, const CString& url) {
    // Mobile binding comes here twice: OnForceBindMobile passes an empty address and opens the
    // page, then OnUserIdentify passes the finished one and the open page is redirected. Other
    // pages open directly at their address.
    if (g_hooks.openBrowserPage) {
        g_hooks.openBrowserPage(key, url);
        return;
    }
    BrowserInfo info;
    info.key = key;
    info.url = url;
    if (key != kBindMobileKey) BrowserPresenter::OpenBrowserPage(info);
    else if (url.IsEmpty()) BrowserPresenter::OpenMobileBindPage(info);
    else BrowserPresenter::UpdateToUrl(key, url);
}

void ClosePage(const CString& key) {
    if (g_hooks.closeBrowserPage) g_hooks.closeBrowserPage(key);
    else BrowserPresenter::EraseByKey(key);
}
}  // namespace

// ---- running the window

int LoginPresenter::Run(int allowAutoLogin) {
    // A nested call leaves the running login and its result alone. It matters because the window's
    // modal loop keeps dispatching events, which could ask for a login again.
    if (g_running) return 0;
    if (g_runner) {
        g_running = true;
        Runner runner = g_runner;  // the runner may replace itself
        const int result = runner(allowAutoLogin);
        g_running = false;
        return result;
    }
    auto* presenter = new LoginPresenter(allowAutoLogin);
    // The constructor has already connected to the modules and joined the live set, so the
    // presenter must be deleted here and not merely dropped. g_running is not set yet and needs no
    // reset.
    if (!presenter->m_view) {
        KLOG_WARN(kTag, u"no login window; the login (mode %d) ends as cancelled", allowAutoLogin);
        delete presenter;
        return 0;
    }
    g_running = true;
    g_current = presenter;
    // Kept in a local because the presenter is normally gone when CreateView returns, while the
    // view still has to be released.
    ILoginView* view = presenter->m_view;
    view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    // A window that ended without Closed (it failed to open) leaves its presenter behind.
    if (LivePresenterSet::Contains(presenter)) delete presenter;
    // The view is released after the presenter, whose destructor still disconnects from the view's
    // signals. The other order would make it touch a released view.
    view->ReleaseView();
    g_current = nullptr;
    g_running = false;
    return g_loginResult;
}

LoginPresenter* LoginPresenter::Current() { return g_current; }

bool LoginPresenter::Exists() { return g_running; }

void LoginPresenter::SetRunnerForTesting(Runner runner) { g_runner = std::move(runner); }

void LoginPresenter::SetHooks(Hooks hooks) { g_hooks = std::move(hooks); }

// Modules may be missing, so each pointer is checked here and at its later uses. A missing view is
// not an error at this point; Run tests for it and gives up.
LoginPresenter::LoginPresenter(int allowAutoLogin) : m_allowAutoLogin(allowAutoLogin) {
    g_loginResult = 0;
    m_view = NewView<ILoginView>();
    m_session = GetModule<ICtrl_UserSession>();
    m_org = GetModule<IOrgCtrl>();
    m_update = GetModule<ICtrl_Update>();
    m_config = GetModule<IConfigCtrl>();
    if (m_view) {
        m_view->ReadySignal.Connect(this, &LoginPresenter::OnViewReady);
        m_view->Closed.Connect(this, &LoginPresenter::OnViewClosed);
        m_view->Event.Connect(this, &LoginPresenter::OnViewEvent);
    }
    if (m_session) {
        m_session->LoginSignal.Connect(this, &LoginPresenter::OnLoginOk);
        m_session->LoginStarted.Connect(this, &LoginPresenter::OnLoginStarted);
        m_session->LoginFailed.Connect(this, &LoginPresenter::OnLoginFailed);
        m_session->LogoutSignal.Connect(this, &LoginPresenter::OnLoggedOut);
        m_session->ForcePasswordChange.Connect(this, &LoginPresenter::OnForcePwdChange);
        m_session->ForceBindMobile.Connect(this, &LoginPresenter::OnForceBindMobile);
    }
    if (m_org) m_org->OrgLoaded.Connect(this, &LoginPresenter::OnOrgReady);
    if (m_update) m_update->NewVersionAtLogin.Connect(this, &LoginPresenter::OnNewVersion);
    // From here on LivePresenterSet::Contains tells Run and OnNewVersion whether this object still
    // exists.
    LivePresenterSet::Add(this);
}

// Leaves the live set first, so that an answer still on its way is no longer matched to this
// object. Every Connect of the constructor has its Disconnect here; a signal added there must be
// added here too, or it would call into freed memory.
LoginPresenter::~LoginPresenter() {
    LivePresenterSet::Remove(this);
    m_retryTimer.Disarm();
    m_closeTimer.Disarm();
    if (m_update) m_update->NewVersionAtLogin.Disconnect(this, &LoginPresenter::OnNewVersion);
    if (m_org) m_org->OrgLoaded.Disconnect(this, &LoginPresenter::OnOrgReady);
    if (m_session) {
        m_session->LoginSignal.Disconnect(this, &LoginPresenter::OnLoginOk);
        m_session->LoginStarted.Disconnect(this, &LoginPresenter::OnLoginStarted);
        m_session->LoginFailed.Disconnect(this, &LoginPresenter::OnLoginFailed);
        m_session->LogoutSignal.Disconnect(this, &LoginPresenter::OnLoggedOut);
        m_session->ForcePasswordChange.Disconnect(this, &LoginPresenter::OnForcePwdChange);
        m_session->ForceBindMobile.Disconnect(this, &LoginPresenter::OnForceBindMobile);
    }
    if (m_view) {
        m_view->ReadySignal.Disconnect(this, &LoginPresenter::OnViewReady);
        m_view->Closed.Disconnect(this, &LoginPresenter::OnViewClosed);
        m_view->Event.Disconnect(this, &LoginPresenter::OnViewEvent);
    }
    if (g_current == this) g_current = nullptr;
}

// Marks a request as belonging to this presenter. Answers can come after the window has closed,
// and the mark is what lets them be dropped then.
AsyContext* LoginPresenter::NewContext() { return LivePresenterSet::Stamp(new AsyContext, this); }

// Runs inside CloseView, so any code that calls CloseView must not use its members afterwards.
void LoginPresenter::OnViewClosed() { delete this; }

void LoginPresenter::OnOrgReady() {
    // The result is set before CloseView, because closing deletes this presenter and lets Run
    // return. g_current is copied and cleared first, and nothing is touched after the call.
    g_loginResult = 1;
    if (LoginPresenter* current = g_current) {
        g_current = nullptr;
        current->m_view->CloseView();
    }
}

// Leaves g_loginResult as it is, so a window closed by the user ends with 0 unless the directory
// was loaded before.
void LoginPresenter::OnCloseTimer(AsyContext*, TimerTick*) {
    if (LoginPresenter* current = g_current) {
        g_current = nullptr;
        current->m_view->CloseView();
    }
}

void LoginPresenter::OnViewEvent(int code, void* argument) {
    switch (code) {
    case LoginViewEvent::Close:
        // Closing is put off by a 1 ms timer because CloseView leads to the deletion of this
        // presenter. Done directly, that would happen while the view is still emitting the event
        // that called this method.
        m_closeTimer.Arm(1, TimerDelegate(this, &LoginPresenter::OnCloseTimer));
        break;
    case LoginViewEvent::Login:
        // The argument belongs to the emission, so the handlers copy what they need later instead
        // of keeping the pointer.
        if (argument) OnLoginRequest(*static_cast<LoginRequest*>(argument));
        break;
    case LoginViewEvent::CancelLogin:
        if (m_session) m_session->Logout(0, 0);
        break;
    case LoginViewEvent::ResetPassword:
        if (argument) OpenResetPassword(*static_cast<CString*>(argument));
        break;
    case LoginViewEvent::Register:
        OpenRegister();
        break;
    case LoginViewEvent::BindCompany:
        if (argument) BindCompany(*static_cast<CString*>(argument));
        break;
    case LoginViewEvent::ShowQrCode:
        ShowQrLogin();
        break;
    case LoginViewEvent::SsoTicket:
        if (argument) SsoLogin(*static_cast<CString*>(argument));
        break;
    case LoginViewEvent::SetAddress:
        if (argument) StoreServerAddress(*static_cast<ServerAddressForm*>(argument));
        break;
    default:
        break;
    }
}

// ---- addresses

ServerAddressPair LoginPresenter::ParseServerAddress(const CString& list) {
    // For example "a:9000;b;c:70;" gives inner a with 9000 and outer c with 70, since each later
    // item replaces the outer one. "a:9000" alone leaves the outer host empty with port 0.
    ServerAddressPair pair;
    std::vector<CString> items;
    CsvHelper::ReadRecord(items, list);
    bool first = true;
    for (const CString& item : items) {
        // Skips the empty pieces that a closing or doubled semicolon produces. An item of just ":"
        // is not empty and counts as an address with an empty host.
        if (item.IsEmpty()) continue;
        CString host = item;
        int port = kDefaultPort;
        const int colon = item.Find(u':');
        if (colon >= 0) {
            host = item.Left(colon);
            port = ToInt(item.Mid(colon + 1));
        }
        if (first) {
            pair.innerHost = host;
            pair.innerPort = port;
            first = false;
        } else {
            pair.outerHost = host;
            pair.outerPort = port;
        }
    }
    return pair;
}

// Only the value 1 selects the custom list; any other value reads the company's list from the
// public settings.
CString LoginPresenter::AddressList(int isCustom) const {
    return isCustom == 1 ? ReadText(GetServerConfig(), u"CustomInfo.CustomAddr")
                         : ReadText(GetPublicConfig(), u"CompanyInfo.CompanyAddr");
}

void LoginPresenter::SetServerAddress(int isCustom) {
    // The list is read from the settings at each call, so an address stored a moment ago by
    // StoreServerAddress or StoreCompanyInfo takes effect with the next request. An empty list
    // passes empty hosts and port 0.
    const ServerAddressPair a = ParseServerAddress(AddressList(isCustom));
    if (m_session) m_session->SetServerAddress(a.innerHost, a.innerPort, a.outerHost, a.outerPort);
}

CString LoginPresenter::GetCommandLineTicket(const CString& commandLine) {
    const int at = commandLine.Find(u"ticket=");
    if (at < 0) return CString();
    // 7 is the length of "ticket=". From a command line ending in ticket=AB12&lang=en" the text
    // after it is first cut at the ampersand and then at a quote, which leaves AB12.
    CString ticket = commandLine.Mid(at + 7);
    const int amp = ticket.Find(u'&');
    if (amp >= 0) ticket = ticket.Left(amp);
    const int quote = ticket.Find(u'"');
    if (quote >= 0) ticket = ticket.Left(quote);
    return ticket;
}

// ---- the page

void LoginPresenter::ReadRecentUsers(LoginInfo& info) {
    // The stored text is a row of "account^folder;" entries, such as "ann^ann#corp;", most recent
    // first. The member list is rebuilt along with the page's list because SaveLoginSettings later
    // writes the stored text from it.
    m_recentUsers.clear();
    std::vector<CString> items;
    StringHelper::Split(u";", ReadText(GetPublicConfig(), u"Users.UsersDir"), items);
    const CString& accounts = GetAppPaths().accountsFolder;
    for (const CString& item : items) {
        const int caret = item.Find(u'^');
        if (caret < 0) continue;
        const CString account = item.Left(caret);
        const CString folder = item.Mid(caret + 1);
        // An account whose folder is gone is not offered. It is also missing from m_recentUsers,
        // so the next SaveLoginSettings drops it from the stored list.
        if (folder.IsEmpty() || !FileHelper::IsDirectory(accounts + folder)) continue;
        m_recentUsers.emplace_back(account, folder);
        // The account's own settings, read with the key of the user file.
        IniSettings ini = GetUserConfig() ? *GetUserConfig() : IniSettings();
        ini.SetPath(accounts + folder + u"/config.ini");
        ini.EnsureUnicode();
        RecentUserEntry entry;
        entry.account = account;
        if (ini.GetInt(u"User_Profile.RememberPsd", 0) != 0)
            entry.password = ini.GetEncryptedString(u"User_Profile.Password", CString());
        entry.autoLogin = ini.GetInt(u"User_Profile.AutoLogin", 0) == 1 ? 1 : 0;
        CString jid = folder;
        // Turns the folder name back into the user's id, "ann#corp" into "ann@corp".
        // SaveLoginSettings does the opposite, and the two must stay in step.
        jid.Replace(u'#', u'@');
        CommonAvatar::GetHeadLogoAvatar(jid, entry.avatar);
        info.users.push_back(std::move(entry));
    }
}

void LoginPresenter::OnViewReady() {
    // Must come before the company settings are read below, otherwise the page would show empty
    // company fields on the run that copies them.
    MigrateCompanySettings();
    IniSettings* app = AppConfig();
    // Starting values from the last stored server answer; OnServerProperties replaces them when
    // the new answer contains these keys.
    m_auto2ResetPwdEnabled = ReadInt(app, u"Options.auto2ResetPwdEnabled", 1) != 0;
    m_auto2ResetPwdMaxCount = ReadInt(app, u"Options.auto2ResetPwdMaxCount", 5);

    LoginInfo info;
    ReadRecentUsers(info);
    if (ReadInt(app, u"BasicInfo.IsCustom", 0) == 1) {
        m_isCustom = 1;
        info.isCustom = 1;
    } else {
        m_isCustom = 0;
        info.companyCode = ReadText(GetPublicConfig(), u"CompanyInfo.CompanyCode");
        info.companyName = ReadText(GetPublicConfig(), u"CompanyInfo.CompanyName");
    }
    info.hasAddress = AddressList(m_isCustom).IsEmpty() ? 0 : 1;
    // Also hands the server address to the session, which the ticket login below relies on.
    // Refresh is 0 because SetLoginInfo gives the page its company code and name anyway.
    RequestServerProperties(m_isCustom, 0);
    m_view->SetLoginInfo(info);

    const CString& commandLine = GetAppPaths().commandLine;
    if (!commandLine.IsEmpty()) {
        const CString ticket = GetCommandLineTicket(commandLine);
        // A ticket goes before the automatic login, and the return keeps both from running at
        // once.
        if (!ticket.IsEmpty()) {
            SsoLogin(ticket);
            return;
        }
    }
    if (!m_allowAutoLogin || info.users.empty()) return;
    const RecentUserEntry& first = info.users.front();
    // Only the first entry is considered, even if a later account has automatic login set. All
    // three conditions are needed: a name, a remembered password and the flag.
    if (first.account.IsEmpty() || first.password.IsEmpty() || first.autoLogin != 1) return;
    // The window stays hidden while the automatic login runs. OnLoginFailed and OnLoggedOut show
    // it again once they do not schedule a retry.
    m_view->Show(false);
    m_account = first.account;
    m_password = first.password;
    m_remember = first.autoLogin;
    // Allows ScheduleRetry to be used on failure. A login typed by the user or made with a ticket
    // sets it to 0, so its errors appear at once.
    m_autoLoginRunning = 1;
    m_ssoLogin = 0;
    const CString list = AddressList(m_isCustom);
    if (list.IsEmpty()) {
        // Nothing to sign in to: the user types an address.
        KLOG_INFO(kTag, u"automatic login without a server address; the window stays");
        m_autoLoginRunning = 0;
        m_view->Show(true);
        return;
    }
    const ServerAddressPair a = ParseServerAddress(list);
    if (m_session) {
        m_session->SetServerAddress(a.innerHost, a.innerPort, a.outerHost, a.outerPort);
        m_session->Login(m_account, m_password);
    }
}

// ---- the login

void LoginPresenter::OnLoginRequest(const LoginRequest& request) {
    // Account and password are kept beyond this call because SaveLoginSettings stores them after
    // success. Clearing m_ssoLogin lets that saving happen even if a ticket login was tried
    // before.
    m_account = request.account;
    m_password = request.password;
    m_remember = request.remember;
    m_autoLoginRunning = 0;
    m_ssoLogin = 0;
    SetServerAddress(m_isCustom);
    if (m_session) m_session->Login(m_account, m_password);
}

void LoginPresenter::OnLoginStarted() { m_view->ShowLogining(true); }

// True when an automatic retry is pending (a new one or one already set).
bool LoginPresenter::ScheduleRetry() {
    // The count grows when the timer fires, not here, so several failures before one tick cost a
    // single retry. The first failure sees 0 and arms the timer; after five ticks the next failure
    // sees 5, resets the count and returns false, which lets the caller show the error.
    if (m_retryCount < kMaxRetries)
        return m_retryTimer.Arm(kRetryDelayMs, TimerDelegate(this, &LoginPresenter::OnRetryTimer));
    m_retryCount = 0;
    return false;
}

void LoginPresenter::OnRetryTimer(AsyContext*, TimerTick*) {
    // Repeats the login with the stored account and password; the session keeps the server address
    // it was given before.
    ++m_retryCount;
    if (m_session) m_session->Login(m_account, m_password);
}

int LoginPresenter::GetErrorType(int code) {
    // A text sent with the stream error takes precedence over the code, whatever the code is.
    // OnLoginFailed passes the same text to the page together with this type.
    if (m_session && !m_session->GetStreamErrorText().IsEmpty()) return 12;
    switch (code) {
    case 1: return 0;
    case 2:
    case 3: return 3;
    case 4: return 1;
    case 5: return 4;
    case 6: return 5;
    case 7: return 6;
    case 8: return 2;
    case 9: return 7;
    case 10: return 8;
    case 11: {
        // Code 11 is refined by the session's disconnect code. Not authorized gives 2, the same
        // type as code 8; a missing session or another disconnect code ends at 13.
        const int disc = m_session ? m_session->GetDiscCode() : ICtrl_UserSession::kStreamErrorNone;
        if (disc == ICtrl_UserSession::kStreamErrorConflict) return 10;
        if (disc == ICtrl_UserSession::kStreamErrorNotAuthorized) return 2;
        if (disc == ICtrl_UserSession::kStreamErrorPolicyViolation) return 11;
        return 13;
    }
    case 12: return 1;
    case 13: return 9;
    default: return 13;
    }
}

void LoginPresenter::OnLoginFailed(int code) {
    // ScheduleRetry stands last because it changes state: it may arm the timer or reset the count.
    // With a retry pending nothing is shown and the window stays as it is.
    if ((code == 2 || code == 3) && m_autoLoginRunning == 1 && ScheduleRetry()) return;
    if (code == 8) {
        // The count belongs to the presenter and not to an account, so failures for different
        // accounts add up. With a limit of 5 the fifth one opens the reset page, and so does each
        // later one; the error is still shown afterwards.
        ++m_authFailures;
        if (m_auto2ResetPwdEnabled && m_authFailures >= m_auto2ResetPwdMaxCount) m_view->OpenResetPassword();
    }
    LoginErrorInfo error;
    error.shown = 1;
    error.type = GetErrorType(code);
    if (m_session) {
        error.text = m_session->GetStreamErrorText();
        error.textEn = m_session->GetStreamErrorTextEn();
        error.textTw = m_session->GetStreamErrorTextTw();
    }
    m_view->ShowLoginError(error);
    m_view->Show(true);
    if (IApp* app = GetModule<IApp>()) app->ClearCommandLine();
    // With company settings, code 3 leads to a new lookup of the company's addresses by its stored
    // code, and OnCompanyRelookup stores the answer. Without a stored code there is nothing to
    // look up.
    if (code == 3 && ReadInt(AppConfig(), u"BasicInfo.IsCustom", 0) != 1) {
        const CString corpCode = ReadText(GetPublicConfig(), u"CompanyInfo.CompanyCode");
        if (!corpCode.IsEmpty() && m_config)
            m_config->GetDomainByCorpCode({corpCode, CString()}, PresenterCompletion(this, &LoginPresenter::OnCompanyRelookup),
                                          NewContext());
    }
}

void LoginPresenter::OnLoggedOut(int reason) {
    // The same retry rule as in OnLoginFailed, with the same shared count, but for reasons 2 and
    // 4.
    if ((reason == 2 || reason == 4) && m_autoLoginRunning == 1 && ScheduleRetry()) return;
    LogoutErrorInfo error;
    error.shown = 1;
    // Reasons 0, 1 and 2 keep their number and all others become 3, so reason 4 is shown as type
    // 3.
    error.type = reason == 0 ? 0 : reason == 1 ? 1 : reason == 2 ? 2 : 3;
    m_view->ShowLogoutError(error);
    m_view->Show(true);
    if (IApp* app = GetModule<IApp>()) app->ClearCommandLine();
    // OnForceBindMobile may have opened this page for the login that has now ended.
    ClosePage(kBindMobileKey);
}

void LoginPresenter::OnLoginOk() {
    // An account that came from a ticket is not stored, so it enters neither the recent list nor
    // the user's saved password. The window stays open until OnOrgReady.
    if (m_ssoLogin == 0) SaveLoginSettings();
}

void LoginPresenter::SaveLoginSettings() {
    IniSettings* app = AppConfig();
    // A nonzero first-login option turns remembering on once, whatever the user chose, and is then
    // cleared. This must precede the uses of m_remember below.
    if (ReadInt(app, u"Options.FirstLogin", 0) != 0) {
        m_remember = 1;
        WriteInt(app, u"Options.FirstLogin", 0);
    }
    // Remembering can switch the automatic start on; not remembering leaves an existing one alone.
    if (m_remember == 1 && !CommonCall::IsAutoRun()) CommonCall::SetAutoRun(true);
    // Each file is rewritten once (one fsync and rename) for all of its keys.
    if (IniSettings* user = GetUserConfig()) {
        IniSettings::Batch batch(*user);
        // Only a remembered password is kept on disk.
        if (m_remember == 1) batch.SetEncryptedString(u"User_Profile.Password", m_password);
        else batch.SetString(u"User_Profile.Password", CString());
        // Both keys get the same value, so ReadRecentUsers finds a password to offer exactly where
        // automatic login is set by this method.
        batch.SetInt(u"User_Profile.AutoLogin", m_remember);
        batch.SetInt(u"User_Profile.RememberPsd", m_remember);
        batch.Commit();
    }
    // Removes the old entry before the new one goes to the front, so signing in again moves an
    // account up instead of listing it twice. The front entry is the one OnViewReady uses for the
    // automatic login.
    for (auto it = m_recentUsers.begin(); it != m_recentUsers.end(); ++it) {
        if (it->first == m_account) {
            m_recentUsers.erase(it);
            break;
        }
    }
    CString folder = CurrentUserOrEmpty().bareJid;
    folder.Replace(u'@', u'#');
    m_recentUsers.insert(m_recentUsers.begin(), {m_account, folder});
    CString list;
    // The limit applies to the written text, not to the vector. With ten other accounts already
    // listed, a new one takes the front place and the eleventh entry is not written.
    for (size_t i = 0; i < m_recentUsers.size() && i < static_cast<size_t>(kMaxRecentUsers); ++i)
        list += m_recentUsers[i].first + u"^" + m_recentUsers[i].second + u";";
    if (IniSettings* pub = GetPublicConfig()) {
        IniSettings::Batch batch(*pub);
        batch.SetString(u"Users.RecentUser", m_account);
        batch.SetString(u"Users.UsersDir", list);
        batch.Commit();
    }
}

// ---- server settings and pages

void LoginPresenter::MigrateCompanySettings() {
    IniSettings* pub = GetPublicConfig();
    IniSettings* server = GetServerConfig();
    if (!pub || !server) return;
    // Copies only while the public settings have neither a code nor an address. An address typed
    // by the user is stored without a code, and checking both keeps it from being overwritten
    // here.
    if (!ReadText(pub, u"CompanyInfo.CompanyCode").IsEmpty() || !ReadText(pub, u"CompanyInfo.CompanyAddr").IsEmpty()) return;
    for (const char16_t* key : {u"CompanyInfo.CompanyCode", u"CompanyInfo.CompanyName", u"CompanyInfo.CompanyAddr"})
        pub->SetString(key, ReadText(server, key));
}

void LoginPresenter::RequestServerProperties(int isCustom, int refresh) {
    // Kept in a member because the reply does not say which kind of request it answers; with two
    // requests under way the later value counts for both.
    m_refreshCompany = refresh;
    SetServerAddress(isCustom);
    if (m_config)
        m_config->RequestGeneralConfig({u"client.modify.pwd.enabled", u"client.retrieve.pwd.enabled", u"user.register.enabled",
                                        u"client.login.auto2ResetPwd.enabled", u"client.login.auto2ResetPwd.maxCount"},
                                       PresenterCompletion(this, &LoginPresenter::OnServerProperties), NewContext());
}

void LoginPresenter::OnServerProperties(AsyContext*, void* data) {
    const auto* reply = static_cast<const PropertyListReply*>(data);
    // A failed request leaves the stored options and the page's functions as they are.
    if (!reply || reply->code != 0) return;
    // Retrieving and modifying stay on unless the server says "false", and registering stays off
    // unless it says "true". A key missing from the reply therefore resets its option to this
    // default, while the two reset-password values below keep what they had.
    int retrieve = 1, modify = 1, reg = 0;
    for (const auto& [key, value] : reply->properties) {
        if (key == u"client.retrieve.pwd.enabled" && value == u"false") retrieve = 0;
        else if (key == u"client.modify.pwd.enabled" && value == u"false") modify = 0;
        else if (key == u"user.register.enabled" && value == u"true") reg = 1;
        else if (key == u"client.login.auto2ResetPwd.enabled") m_auto2ResetPwdEnabled = !(value == u"false");
        else if (key == u"client.login.auto2ResetPwd.maxCount") m_auto2ResetPwdMaxCount = ToInt(value);
    }
    // Must be written before ShowFunctions, which reads the flags back from these settings.
    if (IniSettings* app = AppConfig()) {
        IniSettings::Batch batch(*app);
        batch.SetInt(u"Options.RetrievePwd", retrieve);
        batch.SetInt(u"Options.ModifyPwd", modify);
        batch.SetInt(u"Options.Register", reg);
        batch.SetInt(u"Options.auto2ResetPwdEnabled", m_auto2ResetPwdEnabled ? 1 : 0);
        batch.SetInt(u"Options.auto2ResetPwdMaxCount", m_auto2ResetPwdMaxCount);
        batch.Commit();
    }
    ShowFunctions();
    if (m_refreshCompany)
        m_view->UpdateCompanyInfo(ReadText(GetPublicConfig(), u"CompanyInfo.CompanyCode"),
                                  ReadText(GetPublicConfig(), u"CompanyInfo.CompanyName"));
}

void LoginPresenter::ShowFunctions() {
    FunctionFlags flags;
    flags.registerEnabled = ReadInt(AppConfig(), u"Options.Register", 0);
    flags.retrieve = ReadInt(AppConfig(), u"Options.RetrievePwd", 1);
    m_view->InitFunction(flags);
}

void LoginPresenter::OpenResetPassword(const CString& account) {
    SetServerAddress(m_isCustom);
    // Remembered until OnResetPwdUrl gets the address from the server and puts the account into
    // it. A second request before that answer replaces the account.
    m_resetPwdAccount = account;
    if (m_config)
        m_config->RequestGeneralConfig({u"client.resetPwd.url"}, PresenterCompletion(this, &LoginPresenter::OnResetPwdUrl),
                                       NewContext());
}

void LoginPresenter::OnResetPwdUrl(AsyContext*, void* data) {
    CString url;
    // Without an address no page opens and no notice is shown.
    if (!FirstValue(static_cast<const PropertyListReply*>(data), url)) return;
    // The account becomes one query value whatever it holds.
    url.Replace(u"_account_", UrlHelper::EncodeQueryValue(m_resetPwdAccount));
    OpenPage(CString(), url);
}

void LoginPresenter::OpenRegister() {
    SetServerAddress(m_isCustom);
    if (m_config)
        m_config->RequestGeneralConfig({u"user.register.url"}, PresenterCompletion(this, &LoginPresenter::OnRegisterUrl),
                                       NewContext());
}

void LoginPresenter::OnRegisterUrl(AsyContext*, void* data) {
    CString url;
    // Unlike the reset page, this address is opened exactly as the server gives it.
    if (FirstValue(static_cast<const PropertyListReply*>(data), url)) OpenPage(CString(), url);
}

void LoginPresenter::BindCompany(const CString& code) {
    // The lookup carries a context of this presenter, so a late answer finds it gone.
    if (m_config)
        m_config->GetDomainByCorpCode({code, CString()}, PresenterCompletion(this, &LoginPresenter::OnBindCompany), NewContext());
}

void LoginPresenter::OnBindCompany(AsyContext*, void* data) {
    const auto* info = static_cast<const CorpDomainInfo*>(data);
    if (info && info->code == 0) {
        StoreCompanyInfo(*info);
        // Refresh 1 makes OnServerProperties send the new company code and name to the page. The
        // info must be stored first, because the request takes its server address from those
        // settings.
        RequestServerProperties(0, 1);
        return;
    }
    // The server's own message is preferred; the translated text stands in when it is empty or no
    // answer came.
    const CString message = info ? info->respMsg : CString();
    m_view->ShowToastTips(message.IsEmpty() ? Tr(u"bindCompanyError") : message);
}

void LoginPresenter::OnCompanyRelookup(AsyContext*, void* data) {
    const auto* info = static_cast<const CorpDomainInfo*>(data);
    if (info && info->code == 0) {
        StoreCompanyInfo(*info);
        RequestServerProperties(0, 1);
        return;
    }
    // Shows one fixed text and ignores the reply's message, unlike OnBindCompany.
    m_view->ShowToastTips(Tr(u"networkError"));
}

void LoginPresenter::StoreCompanyInfo(const CorpDomainInfo& info) {
    IniSettings* pub = GetPublicConfig();
    WriteText(pub, u"CompanyInfo.CompanyCode", info.corpCode);
    WriteText(pub, u"CompanyInfo.CompanyName", info.corpName);
    // Inner a with 9000 and outer b with 80 give "a:9000;b:80;". With only the outer address the
    // text is "b:80;", which ParseServerAddress returns as the inner pair because it is the first
    // item.
    CString addr;
    if (!info.innerIp.IsEmpty()) addr.AppendFormat(u"%s:%d;", info.innerIp.GetString(), info.innerPort);
    if (!info.outerIp.IsEmpty()) addr.AppendFormat(u"%s:%d;", info.outerIp.GetString(), info.outerPort);
    else addr += u";";
    WriteText(pub, u"CompanyInfo.CompanyAddr", addr);
}

void LoginPresenter::StoreServerAddress(const ServerAddressForm& form) {
    CString text;
    // The ports are stored as typed and turned into numbers when ParseServerAddress reads the
    // list.
    text.Format(u"%s:%s;%s:%s;", form.innerHost.GetString(), form.innerPort.GetString(), form.outerHost.GetString(),
                form.outerPort.GetString());
    if (m_isCustom == 1) {
        WriteText(GetServerConfig(), u"CustomInfo.CustomAddr", text);
    } else {
        IniSettings* pub = GetPublicConfig();
        // The typed address no longer belongs to a company. Clearing the code also keeps
        // OnLoginFailed from looking the company up again and replacing the typed address.
        WriteText(pub, u"CompanyInfo.CompanyCode", CString());
        WriteText(pub, u"CompanyInfo.CompanyName", CString());
        WriteText(pub, u"CompanyInfo.CompanyAddr", text);
    }
    m_view->ShowSetAddrResult(true);
}

void LoginPresenter::ShowQrLogin() {
    SetServerAddress(m_isCustom);
    // the code's page lies at the run address: asked for once the search has chosen it
    const std::shared_ptr<AsyContext> self(NewContext());
    // The request may run after the window has closed. The lambda holds its own context and asks
    // MayComplete before it reads any member, because by then the captured pointer may be
    // dangling; the order within the condition matters.
    auto request = [this, self] {
        if (!LivePresenterSet::MayComplete(self.get()) || !m_config) return;
        m_config->RequestGeneralConfig({u"sso.qrCode.enabled"}, PresenterCompletion(this, &LoginPresenter::OnQrProperty),
                                       NewContext());
    };
    if (m_session) m_session->WhenServerAddressSearched(request);
    else request();
}

void LoginPresenter::OnQrProperty(AsyContext*, void* data) {
    const auto* reply = static_cast<const PropertyListReply*>(data);
    if (!reply || reply->code != 0) {
        m_view->ShowToastTips(Tr(u"networkUnavailable"));
        return;
    }
    // A reply without the property is treated like one that is not "true": the server does not
    // offer the code login.
    if (reply->properties.empty() || !(reply->properties.front().second == u"true")) {
        m_view->ShowToastTips(Tr(u"serviceVersionLow"));
        return;
    }
    CString properties;
    Base64::EncodeTextUrlSafe(u"{\"service\":\"ext.sso.qrCode\",\"actionKey\":\"showQrCode\"}", properties);
    // Read when the answer arrives and not when the user asked, since the address search settles
    // the run address in between.
    const ServerAddr run = GetAccountInfo().GetRunAddr();
    CString url;
    url.Format(u"https://%s:%d/viz/client/pages?properties=%s", run.host.GetString(), run.port, properties.GetString());
    CommonCall::SetUrlLanguage(url);
    m_view->ShowQRCode(url);
}

void LoginPresenter::SsoLogin(const CString& ticket) {
    if (m_config) m_config->SsoLogin(ticket, PresenterCompletion(this, &LoginPresenter::OnSsoLogin), NewContext());
}

void LoginPresenter::OnSsoLogin(AsyContext*, void* data) {
    const auto* reply = static_cast<const SsoLoginReply*>(data);
    // A successful code is not enough; the reply must carry both a name and a password, as they
    // are used for an ordinary login.
    if (reply && reply->code == 0 && !reply->username.IsEmpty() && !reply->password.IsEmpty()) {
        m_view->SwitchAccount(1);
        m_account = reply->username;
        m_password = reply->password;
        m_remember = 0;
        m_autoLoginRunning = 0;
        // Tells OnLoginOk not to save this account. With m_autoLoginRunning at 0 a failure is also
        // shown at once instead of being retried.
        m_ssoLogin = 1;
        if (m_session) m_session->Login(m_account, m_password);
        return;
    }
    m_view->SwitchAccount(0);
    m_view->ShowToastTips(Tr(u"loginError"));
}

void LoginPresenter::OnForcePwdChange(const CString& text) {
    // The page gets its text before the session is told to log out, as the login cannot go on with
    // the old password.
    m_view->ShowForcePwdChange(text);
    if (m_session) m_session->Logout(0, 0);
}

void LoginPresenter::OnForceBindMobile(const CString& text) {
    // The demand is ignored outside a running login.
    if (!m_session || !m_session->IsLoginTaskRun()) return;
    m_view->ShowMessage(text);
    const CString user = VizHelper::JidUser(CurrentUserOrEmpty().bareJid);
    CString json;
    json.Format(u"{\"service\":\"ext.client.device\",\"actionKey\":\"bindMobile\",\"account\":\"%s\"}", user.GetString());
    CString properties;
    Base64::EncodeTextUrlSafe(json, properties);
    CString host;
    // GetRunAddr is asked only when there are addresses; otherwise the host stays empty.
    if (!GetAccountInfo().serverAddrs.empty()) host = GetAccountInfo().GetRunAddr().host;
    // The "%s" is meant to stay in the text: the address is joined and not formatted. It travels
    // with the request and returns as the reply's tag1, where OnUserIdentify fills it in. The
    // encoded properties use the URL-safe alphabet, which has no percent sign, so they cannot
    // contain a second one.
    CString url = CString(u"https://") + host + u":9091/viz/client/pages?userIdentify=%s&properties=" + properties;
    OpenPage(kBindMobileKey, CString());
    m_session->GetSystemProperty({u"client.oauth.userIdentify"}, url, CString(), CString(),
                                 PresenterCompletion(this, &LoginPresenter::OnUserIdentify), NewContext());
}

// Puts the user identity into the page's address and sends the mobile-binding page there.
void LoginPresenter::OnUserIdentify(AsyContext*, void* data) {
    const auto* reply = static_cast<const SystemPropertyReply*>(data);
    if (!reply || reply->code != 0) return;
    CString value;
    // A reply without properties still opens the page, with an empty identity in its address. A
    // failed reply returns above and leaves the page without one.
    if (!reply->properties.empty()) value = reply->properties.front().second;
    CString url = reply->tag1;
    url.Replace(u"%s", UrlHelper::EncodeQueryValue(value));
    CommonCall::SetUrlLanguage(url);
    OpenPage(kBindMobileKey, url);
}

void LoginPresenter::OnNewVersion(const VersionQueryReply* reply) {
    if (!reply || !m_update) return;
    // A forced offer is shown even if the user chose to ignore this version. An ordinary one is
    // skipped when the stored version equals the offered one exactly, so a newer version is
    // offered again.
    const bool force = reply->info.extControl == u"force";
    if (!force && ReadText(GetUserConfig(), u"User_Profile.IgnoreVersion") == reply->info.serverVersion) {
        m_update->EndUpdateTask();
        return;
    }
    // Every offer shows the window and then ends the task: a login waits for that end.
    if (g_hooks.showUpdate) g_hooks.showUpdate(m_view->GetHwnd(), force);
    else UpDatePresenter::Show(m_view->GetHwnd(), force);
    // The window may have closed while the update window was up, which deletes this presenter. The
    // live set is asked before m_update is read, since that member would be gone as well.
    if (LivePresenterSet::Contains(this)) m_update->EndUpdateTask();
}
