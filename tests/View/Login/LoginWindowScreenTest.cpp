// The login window on the test's own X server with its page in WebKit: Caps Lock pressed through XTEST
// while the password field has the focus shows the page's tip, and pressed again hides it; the window's
// answer to a changed account keeps what the user typed before it came.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "View/Browser/SCefWebView.h"
#include "View/Login/LoginDlg.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/desktop/Desktop.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace SOUI {
namespace {

constexpr DWORD kPageWaitMs = 60000 * win32::kTestWaitScale;  // a bound for a starved machine

class LoginWindowScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        StartUi(system.get());
        input = std::make_unique<souitest::XtestInput>(screen.Name());
        ASSERT_TRUE(input->Ok());
    }
    void TearDown() override {
        MainViewFixture::TearDown();
        system.reset();
        input.reset();
    }

    // The window as the presenter runs it; `user` plays the user once the page answers, `atShow` as soon
    // as the window shows.
    void RunWindow(const std::function<void()>& user, const std::function<void()>& atShow = {}) {
        dlg = new CLoginDlg;
        RepeatUntil([&] {
            if (!dlg->WebView() || !dlg->IsWindowVisible() || dlg->GetPaintCount() == 0) return false;
            if (atShow) atShow();
            dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
                auto* n = static_cast<EventWebViewNotify*>(e);
                if (n->name == u"Probe" && !n->args.empty()) {
                    const std::string answer = U(n->args.front());
                    const size_t colon = answer.find(':');
                    if (colon != std::string::npos) answers[std::stoi(answer.substr(0, colon))] = answer.substr(colon + 1);
                }
                if (n->name == u"OnCheckCapital") ++capsChecks;
                if (n->name == u"OnUserNameChange") ++nameChanges;
                return false;
            });
            // the page answers once its load has ended: asked again while no answer came, an answer to any of
            // the questions counts (a round trip can take longer than a question waits on a loaded machine)
            const int first = questions + 1;
            const auto answered = [&] {
                for (int q = first; q <= questions; ++q)
                    if (answers.count(q) && answers[q] == "ready") return true;
                return false;
            };
            if (LoopUntil([&] { return Probe(u"'ready'", 500) == "ready" || answered(); }, kPageWaitMs)) user();
            else ADD_FAILURE() << "the page does not answer";
            dlg->CloseView();
            return true;
        });
        dlg->CreateView(0, 100);
        dlg->ReleaseView();
        dlg = nullptr;
    }
    // The value of a page expression, reported back through the page's binding with the number of its
    // question: an answer that comes after its question was given up is not taken for a later one's.
    std::string Probe(const char16_t* expression, DWORD timeoutMs = 10000) {
        const int question = ++questions;
        dlg->RunScript(CString(u"kx.post('Probe', '") + W(std::to_string(question)) + u":' + String(" + expression + u"))");
        if (!LoopUntil([&] { return answers.count(question) != 0; }, timeoutMs)) return "(no answer)";
        return answers[question];
    }
    // A click at the centre of the page element `id`, on the screen.
    void ClickElement(const char16_t* id) {
        const CString rect = CString(u"(function(){var r=document.getElementById('") + id +
                             u"').getBoundingClientRect();return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()";
        const std::string at = Probe(rect.GetString());
        const size_t comma = at.find(',');
        ASSERT_NE(comma, std::string::npos) << "the place of '" << U(id) << "' on the page: " << at;
        const RECT win = dlg->GetWindowRect(), view = dlg->WebView()->GetWindowRect();
        const int x = win.left + view.left + std::stoi(at.substr(0, comma));
        const int y = win.top + view.top + std::stoi(at.substr(comma + 1));
        input->Click(x, y);
    }
    void Press(KeySym key) { input->Keys({key}); }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<souitest::XtestInput> input;
    CLoginDlg* dlg = nullptr;
    std::map<int, std::string> answers;
    int questions = 0;
    int capsChecks = 0;
    int nameChanges = 0;
};

// (LoopUntil's limits are longer in sanitized builds by themselves.) The program reads the lock from the
// X server when the page's key-up asks, which can be before its own loop has heard that the lock changed.
TEST_F(LoginWindowScreenTest, CapsLockInThePasswordFieldShowsTheTipAndPressedAgainHidesIt) {
    const char16_t* tipShown = u"!document.querySelector('.lg-caps').hidden";
    RunWindow([&] {
        ClickElement(u"lg-psw");
        std::string focused;
        ASSERT_TRUE(LoopUntil([&] { return (focused = Probe(u"document.activeElement.id")) == "lg-psw"; }, 10000))
            << "the click did not focus the password field: the focus is on '" << focused << "'";
        EXPECT_EQ(Probe(tipShown), "false");
        for (const bool on : {true, false}) {
            const int checks = capsChecks;
            Press(XK_Caps_Lock);  // pressed twice: off again, also for the tests after this one
            std::string shown;
            EXPECT_TRUE(LoopUntil([&] { return (shown = Probe(tipShown)) == (on ? "true" : "false") && capsChecks > checks; }, 10000))
                << "Caps Lock turned " << (on ? "on" : "off") << ": the tip shown is '" << shown << "', the page asked "
                << capsChecks - checks << " times, the lock reads " << (GetKeyState(VK_CAPITAL) & 1) << ", the focus is on '"
                << Probe(u"document.activeElement.id") << "'";
        }
    });
}

// The window's page shows when the page says it is ready, which can be before the page's load has ended:
// what the user types from then on lands in the account field, which has the focus.
TEST_F(LoginWindowScreenTest, TheAccountTypedAsSoonAsThePageShowsLandsInItsField) {
    RunWindow([&] { EXPECT_TRUE(LoopUntil([&] { return Probe(u"document.getElementById('lg-user').value") == "alice"; }, 10000)); },
              [&] {
                  // (the window itself is there before, translucent and empty)
                  ASSERT_TRUE(LoopUntil([&] { return dlg->WebView()->IsVisible(true); }, 20000));
                  input->Type("alice");
                  input->Sync();
              });
}

// The page's events as the user's typing raises them, in one turn of the page: the window's answer to the
// account's change comes after all of them, as it does when the program is slow to answer.
TEST_F(LoginWindowScreenTest, TheAnswerToAChangedAccountKeepsWhatWasTypedBeforeItCame) {
    struct Case {
        const char16_t* typing;
        const char* account;
        const char* password;
        const char* remember = "false";
    } const cases[] = {
        // the password typed while the answer was on its way
        {u"type(u,'alice'); u.dispatchEvent(new Event('change')); type(p,'secret');", "alice", "secret"},
        // the account typed on: the answer about its start is late
        {u"type(u,'ali'); u.dispatchEvent(new Event('change')); type(u,'alice');", "alice", ""},
        // a password from before the change still goes with it
        {u"type(p,'old'); type(u,'bob'); u.dispatchEvent(new Event('change'));", "bob", ""},
        // "remember" ticked while the answer was on its way
        {u"type(u,'carol'); u.dispatchEvent(new Event('change')); r.click();", "carol", "", "true"},
    };
    RunWindow([&] {
        for (const Case& c : cases) {
            const int before = nameChanges;
            dlg->RunScript(CString(u"(function(){var u=document.getElementById('lg-user'),p=document.getElementById('lg-psw'),"
                                   u"r=document.getElementById('lg-remember');"
                                   u"function type(f,t){f.value=t;f.dispatchEvent(new Event('input'));}u.value=p.value='';r.checked=false;") +
                           c.typing + u"})()");
            ASSERT_TRUE(LoopUntil([&] { return nameChanges > before; }, 10000)) << "no OnUserNameChange";
            // the answer ran before this probe: page calls run in order
            EXPECT_EQ(Probe(u"document.getElementById('lg-user').value"), c.account) << U(c.typing);
            EXPECT_EQ(Probe(u"document.getElementById('lg-psw').value"), c.password) << U(c.typing);
            EXPECT_EQ(Probe(u"document.getElementById('lg-remember').checked"), c.remember) << U(c.typing);
        }
    });
}

}  // namespace
}  // namespace SOUI
