#pragma once
// A login window that records what its presenter asks of it, one line per operation ("Show 0",
// "ShowLogining 1", "ShowToastTips text", "ShowLoginError 2 <text>", ...), keeps the last LoginInfo, and
// lets the test play the user through its signals. CreateView stands for the modal loop: it runs
// `modal` (the test's steps) and returns. Registered for ILoginView by Register().
#include <functional>
#include <string>
#include <vector>

#include "Presenter/Login/ILoginView.h"

class RecordingLoginView : public ILoginView {
public:
    static RecordingLoginView* last;  // the newest one made
    // What the next CreateView runs as its modal loop.
    static std::function<void(RecordingLoginView&)> modal;
    static void Register();

    RecordingLoginView();
    ~RecordingLoginView() override;

    std::vector<std::string> calls;
    LoginInfo info;
    bool visible = true;
    bool closed = false;
    bool released = false;

    bool Saw(const std::string& call) const;
    // The user: an event of the page.
    void Raise(int code, void* argument = nullptr) { Event.Emit2(code, argument); }

    void CreateView(int languageIndex, int dpiPercent) override;
    void CloseView() override;
    void Reserved() override {}
    void ReleaseView() override { released = true; }
    void SetTheme(const ThemeData&, int) override {}

    void Show(bool show) override;
    HWND GetHwnd() override { return nullptr; }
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

private:
    void Record(std::string line) { calls.push_back(std::move(line)); }
};
