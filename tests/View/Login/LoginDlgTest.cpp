// The login window headless: its page calls with the texts escaped, the page's events as login events,
// the remembered password kept from the page, and the QR page's requests.
#include "View/Login/LoginDlg.h"

#include <gtest/gtest.h>

#include <functional>

#include "View/Browser/SCefWebView.h"
#include "platform/cef/Cef.h"
#include "platform/cef/HeadlessBrowser.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

// Drives a real CLoginDlg on a headless browser and checks both directions of its traffic. Page
// calls injected through Page() stand for the user, and OnLoginEvent turns what the dialog raises
// into lines in `seen`. The scripts the dialog sends to the page are read back through Scripts().
// The dialog exists only while Run is in its modal loop, so a test does its work inside the lambda
// it passes.
class LoginDlgTest : public MainViewFixture {
protected:
    void SetUp() override { StartUi(nullptr); }

    // The window, modal as the presenter runs it; `steps` run inside its loop, then it closes.
    void Run(std::function<void()> steps) {
        dlg = new CLoginDlg;
        dlg->Event.Connect(this, &LoginDlgTest::OnLoginEvent);
        // Queued before CreateView because that call blocks in the modal loop; posted after it,
        // the steps would run only once the window had closed.
        CefPostUiTask([this, steps] {
            steps();
            dlg->CloseView();
        });
        dlg->CreateView(0, 100);
        dlg->ReleaseView();
        dlg = nullptr;
    }
    // The code decides the argument's type, so a wrong cast here would read foreign memory. Login
    // carries a LoginRequest, giving "1 alice pw 1"; SetAddress is recorded as "form" without
    // being read; Close drops its argument, and a null one leaves the bare code.
    void OnLoginEvent(int code, void* argument) {
        std::string text;
        if (code == LoginViewEvent::Login) {
            auto* r = static_cast<LoginRequest*>(argument);
            text = U(r->account) + " " + U(r->password) + " " + std::to_string(r->remember);
        } else if (argument && code != LoginViewEvent::Close) {
            text = code == LoginViewEvent::SetAddress ? "form" : U(*static_cast<CString*>(argument));
        }
        seen.push_back(std::to_string(code) + (text.empty() ? "" : " " + text));
    }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }
    // Drains the browser's record: scripts are returned without their 18-character prefix, and
    // operations of other kinds are discarded too. Call it once beforehand to drop earlier output.
    std::vector<std::string> Scripts() {
        std::vector<std::string> out;
        for (const auto& op : Page().Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(U(CString(op.substr(18))));
        Page().ClearOperations();
        return out;
    }

    CLoginDlg* dlg = nullptr;
    std::vector<std::string> seen;
};

TEST_F(LoginDlgTest, PageEventsBecomeLoginEvents) {
    Run([this] {
        EXPECT_EQ(Page().PageName(), u"login");
        // Only the exact text "true" sets remember, so "True" gives 0. An empty company code is
        // passed on as "QRN".
        struct Case {
            const char16_t* name;
            std::vector<std::u16string> args;
            const char* event;  // null: none
        } cases[] = {
            {u"OnBtnLogin", {u"alice", u"pw", u"true"}, "1 alice pw 1"},
            {u"OnBtnLogin", {u"alice", u"pw", u"True"}, "1 alice pw 0"},
            {u"OnBtnLogin", {u"alice", u"", u"true"}, nullptr},
            {u"OnBtnBind", {u""}, "5 QRN"},
            {u"OnBtnBind", {u"KX-TEST"}, "5 KX-TEST"},
            {u"OnBtnClose", {}, "0"},
            {u"OnBtnCancelLogin", {}, "2"},
            {u"OnBtnRegist", {}, "4"},
            {u"OnBtnSwitchQrcode", {}, "6"},
            {u"OnBtnSetAddr", {u"a", u"1", u"b", u"2"}, "8 form"},
            {u"OnSomethingElse", {}, nullptr},
        };
        for (const Case& c : cases) {
            seen.clear();
            // The call succeeds even for an unknown name. A failed ASSERT leaves only this lambda,
            // so Run still closes the window.
            ASSERT_TRUE(Page().PageCall(c.name, c.args));
            EXPECT_EQ(seen, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{}) << U(c.name);
        }
        // an empty field gets the tip instead
        Scripts();
        Page().PageCall(u"OnBtnLogin", {u"", u"pw", u"true"});
        EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowToastTips('账号或密码不能为空。')"});
    });
}

TEST_F(LoginDlgTest, TextsReachThePageEscapedAndTheRememberedPasswordOnlyAsAMask) {
    Run([this] {
        Page().PageCall(u"OnPageLoaded", {});
        // Discards what loading caused, so the count of two below belongs to SetLoginInfo alone.
        Scripts();
        LoginInfo info;
        info.companyCode = u"KX-TEST";
        info.companyName = u"Demo \"Co\" 公司";
        info.hasAddress = 1;
        info.users.push_back({u"alice", u"alice-secret", 1, {}});
        dlg->SetLoginInfo(info);
        const std::vector<std::string> scripts = Scripts();
        ASSERT_EQ(scripts.size(), 2u);
        EXPECT_EQ(scripts[0],
                  "UpdateLoginInfo('{\\\"iscustom\\\":\\\"false\\\",\\\"companycode\\\":\\\"KX-TEST\\\","
                  "\\\"companyname\\\":\\\"Demo \\\\u0022Co\\\\u0022 \\\\u516c\\\\u53f8\\\",\\\"isipaddrexist\\\":\\\"true\\\"}')");
        EXPECT_EQ(scripts[1].find("alice-secret"), std::string::npos);
        EXPECT_NE(scripts[1].find("\\\"account\\\":\\\"alice\\\""), std::string::npos);
        EXPECT_NE(scripts[1].find("\\\"isautologin\\\":\\\"true\\\""), std::string::npos);

        // the mask comes back: the stored password goes on; another account's mask is only a mask
        seen.clear();
        Page().PageCall(u"OnBtnLogin", {u"alice", CLoginDlg::kPasswordMask, u"true"});
        Page().PageCall(u"OnUserNameChange", {u"bob"});
        Page().PageCall(u"OnBtnLogin", {u"bob", CLoginDlg::kPasswordMask, u"true"});
        EXPECT_EQ(seen[0], "1 alice alice-secret 1");
        EXPECT_NE(seen[1], "1 bob alice-secret 1");

        Scripts();
        dlg->ShowToastTips(u"it's </script>\nnext");  // the page shows the escaped break as a break
        // A \r\n pair counts as one break, so three <br/> come out, not four.
        dlg->RunScript(u"f('a\r\nb\rc\nd')");
        EXPECT_EQ(Scripts(), (std::vector<std::string>{"ShowToastTips('it\\'s <\\/script>\\nnext')", "f('a<br/>b<br/>c<br/>d')"}));
    });
}

TEST_F(LoginDlgTest, ATicketOfTheQrPageIsTakenOncePerPanel) {
    Run([this] {
        Page().PageCall(u"OnRpc", {u"{\"method\":\"ssoLogin\",\"params\":{\"ticket\":\"T0\"}}"});
        EXPECT_TRUE(seen.empty());  // no QR panel
        dlg->ShowQRCode(u"https://kx.test:9443/viz/client/pages?properties=x");
        EXPECT_TRUE(dlg->InQrMode());
        // A ticket that is a number raises no event but still ends QR mode, hence the second
        // ShowQRCode.
        Page().PageCall(u"OnRpc", {u"{\"method\":\"ssoLogin\",\"params\":{\"ticket\":7}}"});
        EXPECT_FALSE(dlg->InQrMode());
        EXPECT_TRUE(seen.empty());
        dlg->ShowQRCode(u"https://kx.test:9443/viz/client/pages?properties=x");
        Page().PageCall(u"OnRpc", {u"{\"method\":\"ssoLogin\",\"params\":{\"ticket\":\"T1\"}}"});
        // T1 has used up the panel, so T2 is ignored, as is the malformed text after it.
        Page().PageCall(u"OnRpc", {u"{\"method\":\"ssoLogin\",\"params\":{\"ticket\":\"T2\"}}"});
        Page().PageCall(u"OnRpc", {u"not json"});
        EXPECT_EQ(seen, std::vector<std::string>{"7 T1"});
    });
}

}  // namespace
}  // namespace SOUI
