#pragma once
// The login window as the login presenter sees it. Its page's events arrive as LoginViewEvent pairs on
// Event; ReadySignal follows the page's "OnPageLoaded" and Closed the end of the window. The
// operations turn their arguments into calls of the login page's functions, notice boxes and window
// state. User-interface thread only.
#include <vector>

#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/IView.h"
#include "platform/win32/Win32Types.h"

namespace LoginViewEvent {
enum Code {
    Close = 0,          // argument: none to read
    Login = 1,          // LoginRequest*
    CancelLogin = 2,    // none
    ResetPassword = 3,  // CString* account
    Register = 4,       // none
    BindCompany = 5,    // CString* corporate code
    ShowQrCode = 6,     // none
    SsoTicket = 7,      // CString* ticket
    SetAddress = 8,     // ServerAddressForm*
};
}  // namespace LoginViewEvent

struct LoginRequest {
    CString account;
    CString password;
    int remember = 0;
};

// The server-address form as typed.
struct ServerAddressForm {
    CString innerHost, innerPort, outerHost, outerPort;
};

// A remembered account; password empty unless the account asked to remember it.
struct RecentUserEntry {
    CString account;
    CString password;
    int autoLogin = 0;
    AvatarFields avatar;
};

struct LoginInfo {
    int isCustom = 0;
    int hasAddress = 0;
    CString companyCode;
    CString companyName;
    std::vector<RecentUserEntry> users;
};

struct FunctionFlags {
    int retrieve = 1;
    int registerEnabled = 0;
};

struct LoginErrorInfo {
    int shown = 0;
    int type = 0;
    CString text, textEn, textTw;
};

struct LogoutErrorInfo {
    int shown = 0;
    int type = 0;
};

class ILoginView : public IView {
public:
    virtual ~ILoginView() = default;

    // IView::CreateView runs the window modally; Closed is raised by CloseView.
    Signal<> Closed;
    // (LoginViewEvent code, argument or null), the argument valid during the emission.
    Signal<int, void*> Event;

    virtual void Show(bool show) = 0;
    virtual HWND GetHwnd() = 0;
    virtual void SetLoginInfo(const LoginInfo& info) = 0;
    virtual void InitFunction(const FunctionFlags& flags) = 0;
    virtual void ShowLogining(bool logining) = 0;
    virtual void ShowLoginError(const LoginErrorInfo& info) = 0;
    virtual void ShowLogoutError(const LogoutErrorInfo& info) = 0;
    virtual void ShowSetAddrResult(bool ok) = 0;
    virtual void ShowToastTips(const CString& text) = 0;
    virtual void UpdateCompanyInfo(const CString& code, const CString& name) = 0;
    virtual void ShowForcePwdChange(const CString& text) = 0;
    virtual void ShowServiceVersionLow() = 0;
    virtual void OpenResetPassword() = 0;
    virtual void ShowQRCode(const CString& url) = 0;
    virtual void SwitchAccount(int flag) = 0;
    virtual void ShowMessage(const CString& text) = 0;
};
