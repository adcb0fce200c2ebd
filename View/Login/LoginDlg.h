#pragma once
// The login window: a small modal host window on the layout "LoginWindowLayout" whose whole content is
// the login page (login.html, login_tw.html or login_en.html of the web folder) in the web view
// "WebLogin". It implements ILoginView: its operations call the page's functions, every text from
// outside escaped as a JavaScript string; the page's events become LoginViewEvent pairs on Event. The
// window stays invisible until the page reports "OnPageLoaded". A remembered password never reaches the
// page: the page gets a mask, and the window puts the password back when the mask returns unchanged.
// User-interface thread.
#include <map>
#include <vector>

#include "Presenter/Login/ILoginView.h"
#include "platform/soui/SHostDialog.h"

namespace SOUI {

class SCefWebView;

class CLoginDlg : public SHostDialog, public ILoginView {
public:
    // What the page shows in place of a remembered password.
    static constexpr const char16_t* kPasswordMask = u"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

    CLoginDlg();
    ~CLoginDlg() override;

    // The page of a language in the web folder.
    static CString PageUrl(int languageIndex);
    // Every page call: line breaks become "<br/>"; nothing without the web view or text.
    void RunScript(const SStringW& script);
    // The page's event, as the web view reports it (its arguments without the frame name).
    void OnPageCall(const SStringW& name, const std::vector<SStringW>& args);
    SCefWebView* WebView() const { return m_webView; }
    const CString& CurrentAccount() const { return m_currentAccount; }
    bool InQrMode() const { return m_qrMode; }

    // IView
    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override;
    void SetTheme(const ThemeData& theme, int kind) override;
    void SetWatermarkText(CString) override {}

    // ILoginView
    void Show(bool show) override;
    HWND GetHwnd() override { return m_hWnd; }
    void SetLoginInfo(const LoginInfo& info) override;
    void InitFunction(const FunctionFlags& flags) override;
    void ShowLogining(bool logining) override;
    void ShowLoginError(const LoginErrorInfo& info) override;
    void ShowLogoutError(const LogoutErrorInfo& info) override;
    void ShowSetAddrResult(bool ok) override;
    void ShowToastTips(const CString& text) override;
    void UpdateCompanyInfo(const CString& code, const CString& name) override;
    void ShowForcePwdChange(const CString& text) override;
    void ShowServiceVersionLow() override;
    void OpenResetPassword() override;
    void ShowQRCode(const CString& url) override;
    void SwitchAccount(int flag) override;
    void ShowMessage(const CString& text) override;

    void ShowCapitalTips();

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void OnInitDialog();
    bool OnPageEvent(EventArgs* evt);
    void OnRpc(const SStringW& json, const SStringW& second);
    void CancelSsoLogin();
    void UpdateLoginInfo(bool isCustom, const CString& code, const CString& name, bool hasAddress);
    void UpdatePersonalInfo(const CString& account);
    void Notice(const CString& text);
    void Raise(int code, void* argument = nullptr) { Event.Emit2(code, argument); }
    SStringW Tr(const char16_t* key) const;

    CString m_currentAccount;
    CString m_currentPassword;
    std::map<CString, RecentUserEntry> m_accounts;
    int m_languageIndex = 0;
    int m_scale = 100;
    SCefWebView* m_webView = nullptr;
    SWindow* m_shadow = nullptr;
    bool m_qrMode = false;
    CString m_ssoCancelCallback;
    int m_modalDepth = 0;
    bool m_releasePending = false;
};

}  // namespace SOUI
