#pragma once
// The sign-in of the client. Run shows the login window modally and returns once it has closed: 1 when
// the user is signed in and the directory is ready, 0 otherwise. While the window is open the presenter
// fills its page from the settings (the company or a custom server address list, the accounts that
// signed in before), signs in automatically with the most recent account or with a single-sign-on ticket
// of the command line, turns the page's requests into calls of the session and configuration
// controllers, shows the login results, retries an automatic login, and stores the account after a
// successful login. User-interface thread only.
#include <functional>
#include <utility>
#include <vector>

#include "Module/Service/OwnedTimer.h"
#include "Presenter/Login/ILoginView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ICtrl_UserSession;
class IConfigCtrl;
class ICtrl_Update;
class IOrgCtrl;
class IniSettings;
struct CorpDomainInfo;
struct VersionQueryReply;

struct ServerAddressPair {
    CString innerHost;
    int innerPort = 0;
    CString outerHost;
    int outerPort = 0;
};

class LoginPresenter {
public:
    // Automatic login: at most this many retries, this far apart.
    static constexpr int kMaxRetries = 5;
    static constexpr int kRetryDelayMs = 2000;
    static constexpr int kDefaultPort = 9091;
    static constexpr int kMaxRecentUsers = 10;
    // What an empty corporate code binds.
    static constexpr const char16_t* kDefaultCorpCode = u"QRN";

    // allowAutoLogin 0 never signs in by itself. Returns when the window has closed: 1 signed in, 0
    // closed otherwise; 0 at once while a login runs already.
    static int Run(int allowAutoLogin);
    // True while a login runs.
    static bool Exists();
    // The presenter of the login window while it is open; null otherwise (and under a test runner).
    static LoginPresenter* Current();

    using Runner = std::function<int(int mode)>;
    // A runner in place of the login window (main-presenter tests); null puts the real one back.
    static void SetRunnerForTesting(Runner runner);

    // The pages the login opens in the in-app browser and the update window, for tests; each hook runs
    // on the user-interface thread. An empty hook is the client's own: the pages go to BrowserPresenter,
    // an offer to UpDatePresenter.
    struct Hooks {
        std::function<void(const CString& key, const CString& url)> openBrowserPage;
        std::function<void(const CString& key)> closeBrowserPage;
        // Shows the update window over `parent` and returns when it has ended.
        std::function<void(HWND parent, bool force)> showUpdate;
    };
    static void SetHooks(Hooks hooks);

    // The list "host:port;host;..." as (first item, last later item); a host without port gets 9091.
    static ServerAddressPair ParseServerAddress(const CString& list);
    // The single-sign-on ticket of a command line ("ticket=" up to "&" or a double quote); empty if none.
    static CString GetCommandLineTicket(const CString& commandLine);
    // The error type the window shows for a login result code.
    int GetErrorType(int code);

    explicit LoginPresenter(int allowAutoLogin);
    ~LoginPresenter();
    ILoginView* View() const { return m_view; }

private:
    void OnViewReady();
    void OnViewClosed();
    void OnViewEvent(int code, void* argument);
    void OnLoginOk();
    void OnLoginStarted();
    void OnLoginFailed(int code);
    void OnLoggedOut(int reason);
    void OnForcePwdChange(const CString& text);
    void OnForceBindMobile(const CString& text);
    void OnOrgReady();
    void OnNewVersion(const VersionQueryReply* reply);

    bool ScheduleRetry();
    void OnRetryTimer(AsyContext* data, TimerTick* tick);
    void OnCloseTimer(AsyContext* data, TimerTick* tick);
    void OnLoginRequest(const LoginRequest& request);
    void SaveLoginSettings();
    void ReadRecentUsers(LoginInfo& info);
    CString AddressList(int isCustom) const;
    void SetServerAddress(int isCustom);

    void MigrateCompanySettings();
    void RequestServerProperties(int isCustom, int refresh);
    void OnServerProperties(AsyContext* context, void* reply);
    void ShowFunctions();
    void OpenResetPassword(const CString& account);
    void OnResetPwdUrl(AsyContext* context, void* reply);
    void OpenRegister();
    void OnRegisterUrl(AsyContext* context, void* reply);
    void BindCompany(const CString& code);
    void OnBindCompany(AsyContext* context, void* reply);
    void OnCompanyRelookup(AsyContext* context, void* reply);
    void StoreCompanyInfo(const CorpDomainInfo& info);
    void StoreServerAddress(const ServerAddressForm& form);
    void ShowQrLogin();
    void OnQrProperty(AsyContext* context, void* reply);
    void SsoLogin(const CString& ticket);
    void OnSsoLogin(AsyContext* context, void* reply);
    void OnUserIdentify(AsyContext* context, void* reply);
    AsyContext* NewContext();

    ILoginView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IOrgCtrl* m_org = nullptr;
    ICtrl_Update* m_update = nullptr;
    IConfigCtrl* m_config = nullptr;
    std::vector<std::pair<CString, CString>> m_recentUsers;
    CString m_account;
    CString m_password;
    int m_remember = 0;
    int m_allowAutoLogin = 1;
    int m_autoLoginRunning = 0;
    int m_ssoLogin = 0;
    int m_authFailures = 0;
    OwnedTimer m_retryTimer;
    int m_retryCount = 0;
    CString m_resetPwdAccount;
    int m_isCustom = 0;
    int m_refreshCompany = 0;
    bool m_auto2ResetPwdEnabled = true;
    int m_auto2ResetPwdMaxCount = 5;
    OwnedTimer m_closeTimer;
};
