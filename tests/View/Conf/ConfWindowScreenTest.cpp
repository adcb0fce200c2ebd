// The conference window on the test's own X server with WebKit: a chairman's window with members in
// several states drawn from its record (compared with its reference picture), the page's buttons clicked
// through XTEST, a member's volume and a name that must stay text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/Conf/ConfDlg.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace SOUI {
namespace {

namespace fs = std::filesystem;

// Fixture that runs the conference window on a real X display. SetUp starts the UI on its own
// window system and opens a second X connection, through which Click sends pointer input. The
// view's events come back through OnEvent as strings in seen, which Loaded and the test poll while
// the message loop runs.
class ConfWindowScreenTest : public MainViewFixture {
public:
    // The code decides how the argument is read: an int for the two speak events, the path of a
    // CodeAndPath for the member menu. Other codes are recorded without their argument.
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (argument && (code == IConfView::kSelfSpeak || code == IConfView::kSpeaker))
            text += " " + std::to_string(*static_cast<int*>(argument));
        else if (argument && code == IConfView::kMemberMenu)
            text += " " + U(static_cast<CodeAndPath*>(argument)->path);
        seen.push_back(text);
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        fs::create_directories(env.dir / "App/res");
        // The members' avatars are loaded from res/image under the application's root, so the
        // pictures are copied before the UI starts.
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", fs::copy_options::recursive);
        StartUi(system.get(), "EN");
        // The translator is global to HtmlListBuilder, so TearDown must take it out again.
        HtmlListBuilder::SetTranslator([](const CString& key, const CString& context) {
            return UIApplication::TranslateOrKey(key, context);
        });
        RegisterView<IConfView, CConfDlg>();
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
    }
    // The order matters: the view closes and due timers run while the UI still exists, then the
    // base fixture ends, and only then is the window system released, since StartUi was given just
    // a raw pointer to it. The null checks cover a SetUp that stopped early.
    void TearDown() override {
        HtmlListBuilder::SetTranslator(nullptr);
        if (view) view->CloseView();
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }
    // Event "0" is the sign that the page has loaded; SetUp does not wait for it, so a test must.
    bool Loaded() {
        return LoopUntil([&] { return std::find(seen.begin(), seen.end(), "0") != seen.end(); }, 30000);
    }
    // Clicks the middle of the element the selector finds. The selector is put into a
    // double-quoted script string, so it may hold single quotes but no double ones.
    void Click(SHostWnd& window, SCefWebView* web, const std::string& selector, bool right = false) {
        const std::string at = AskPage(web, W("var r = document.querySelector(\"" + selector +
                                              "\").getBoundingClientRect(); kx.post('Probe', Math.round(r.left + r.width / 2) + ',' + "
                                              "Math.round(r.top + r.height / 2));"));
        // Without a comma there is no position to click. The assert leaves only this function, and
        // the test goes on.
        const std::size_t comma = at.find(',');
        ASSERT_NE(comma, std::string::npos) << selector;
        const RECT win = window.GetWindowRect();
        const RECT page = web->GetWindowRect();
        // Screen position is window origin plus page offset plus the element's middle: 100 + 10 +
        // 40 gives x = 150.
        XTestFakeMotionEvent(input, 0, win.left + page.left + std::stoi(at.substr(0, comma)),
                             win.top + page.top + std::stoi(at.substr(comma + 1)), CurrentTime);
        XTestFakeButtonEvent(input, right ? 3 : 1, True, CurrentTime);
        XTestFakeButtonEvent(input, right ? 3 : 1, False, CurrentTime);
        XFlush(input);
        // The condition is never true, so the loop runs for its whole time limit and the window
        // can handle the click.
        LoopUntil([] { return false; }, 60);
    }
    static ConfMemberItem Member(const char16_t* index, const CString& name, int state, int kind, int speaking) {
        ConfMemberItem m;
        m.memberIndex = index;
        m.name = name;
        m.state = state;
        // Derived from the state: -1 and 1 give 0, while 4 gives 1.
        m.offline = state >= 2 ? 1 : 0;
        m.kind = kind;
        m.speaking = speaking;
        m.avatar.avatar.path = GetAppPaths().rootFolder + u"res/image/head_default.png";
        return m;
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    // Set by the test and closed in TearDown, so the window also goes when an assert ends the test
    // early.
    IConfView* view = nullptr;
    std::vector<std::string> seen;
};

TEST_F(ConfWindowScreenTest, TheChairmansWindowShowsItsMembersAndTakesClicks) {
    view = NewView<IConfView>();
    // Must come before CreateView, or the load event that Loaded waits for could be missed.
    view->EventSignal.Connect(this, &ConfWindowScreenTest::OnEvent);
    view->CreateView(2, 100);
    auto* dlg = dynamic_cast<CConfDlg*>(view);
    ASSERT_TRUE(Loaded());
    ConfWindowInfo info;
    info.title = u"Weekly review";
    info.confNumber = u"met100";
    info.confPsw = u"conf-100";
    info.time = u"--:--:--";
    // Microphone and sound start at 1, which is why the first click on each button below reports
    // 0.
    info.mute = info.sound = info.manager = info.isChairman = info.canOperate = 1;
    // The second name holds a closing script tag and quotes, which would break the page's script
    // or markup if inserted unescaped.
    info.members = {Member(u"1", u"Alice Liddell", -1, 0, 1), Member(u"2", u"Bob </script>\"O'Neil\"", -1, 1, 0),
                    Member(u"3", u"Carol", 1, 0, 0), Member(u"4", u"01012345678901", 4, 2, 0)};
    view->InitConfInfo(info);
    view->SetConfTime(u"00:12:34");
    view->UpdateConfMemberVolume(u"1", u"12");
    // The picture is compared only once the page has been drawn.
    ASSERT_TRUE(PageDrawn(input, *dlg, dlg->WebView()));
    EXPECT_TRUE(WindowShows(*dlg, "conf_window"));
    // the name is text
    EXPECT_EQ(AskPage(dlg->WebView(), u"kx.post('Probe', document.querySelector('li[memberindex=\"2\"] .member_name_mobile').textContent);"),
              "Bob </script>\"O'Neil\"");
    // Drops the load event, so the list below holds the clicks alone.
    seen.clear();
    Click(*dlg, dlg->WebView(), "[data-key=mic]");
    Click(*dlg, dlg->WebView(), "[data-key=speaker]");
    Click(*dlg, dlg->WebView(), "li[memberindex='3']", true);
    EXPECT_TRUE(LoopUntil([&] { return seen.size() >= 3; }, 5000));
    // Microphone and speaker report their new value 0; the right click reports the member's index,
    // 3.
    EXPECT_EQ(seen, (std::vector<std::string>{"5 0", "6 0", "12 3"}));
}

}  // namespace
}  // namespace SOUI
