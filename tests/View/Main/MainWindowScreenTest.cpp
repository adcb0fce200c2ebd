// The main window on the test's own X server: the client with a login that succeeds shows its window on
// main.html; the window, a "YesNo" box and the closing prompt as the user sees them; the close button,
// the hot keys and a key another client holds, all through XTEST; outside texts in the real page.
#include <gtest/gtest.h>

#include "Presenter/WebHandler.h"

#include <set>

#include "Module/Service/HotKeyManager.h"
#include "Presenter/Main/MainPresenter.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/SmallPrompts.h"
#include "View/Main/XQMessageBox.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/hotkey/HotKey.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace SOUI {
namespace {

struct Note {
    SStringW name;
    std::vector<SStringW> args;
};

class MainWindowScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        StartUi(system.get());
        // the X server's hot keys through a connection of the test's own, closed before the server ends
        hotKeys = win32::CreateX11HotKeyBackend();
        win32::SetHotKeyBackendForTesting(hotKeys.get());
        LoginPresenter::SetRunnerForTesting([](int) { return 1; });
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
        MoveTo(1, 1);
    }
    void TearDown() override {
        MainPresenter::Destroy();
        MainViewFixture::TearDown();
        win32::SetHotKeyBackendForTesting(nullptr);
        hotKeys.reset();
        system.reset();
        if (input) XCloseDisplay(input);
    }

    // The client as it starts: the main presenter, the login (which succeeds), the window on its page.
    CMainDlg* StartClient() {
        MainPresenter::Create();
        EXPECT_NE(MainPresenter::Instance(), nullptr);
        if (!MainPresenter::Instance()) return nullptr;
        auto* dlg = static_cast<CMainDlg*>(MainPresenter::Instance()->GetView());
        dlg->Event.Connect(static_cast<MainViewFixture*>(this), &MainViewFixture::OnEvent);
        dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            notes.push_back({n->name, n->args});
            return false;
        });
        EXPECT_TRUE(LoopUntil([&] { return dlg->IsWindowVisible() && dlg->IsPageLoaded() && dlg->GetPaintCount() > 0; }, 30000));
        return dlg;
    }
    const Note* Find(const char16_t* name) const {
        for (const auto& n : notes)
            if (n.name == name) return &n;
        return nullptr;
    }
    int Count(const char16_t* name) const {
        int c = 0;
        for (const auto& n : notes) c += n.name == name;
        return c;
    }
    // Runs a script on the page that reports back through "Probe"; its arguments.
    std::vector<SStringW> Probe(CMainDlg* dlg, const SStringW& expressions) {
        const int before = Count(u"Probe");
        dlg->RunJavaScript(u"main.Probe(" + expressions + u")");
        if (!LoopUntil([&] { return Count(u"Probe") > before; }, 10000)) return {};
        std::vector<SStringW> args;
        for (auto it = notes.rbegin(); it != notes.rend(); ++it)
            if (it->name == u"Probe") {
                args = it->args;
                break;
            }
        if (!args.empty()) args.pop_back();  // the frame
        return args;
    }
    void Settle(SHostWnd& host, int ms = 600) {
        XSync(input, False);
        LoopUntil([] { return false; }, ms);
        int before = host.GetPaintCount();
        host.InvalidateRect(MakeRect(0, 0, 1, 1));
        LoopUntil([&] { return host.GetPaintCount() > before; }, 5000);
    }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(input, 0, x, y, CurrentTime);
        XFlush(input);
    }
    void Click(SHostWnd& host, SWindow* w) {
        RECT win = host.GetWindowRect(), rc = w->GetWindowRect();
        MoveTo(win.left + (rc.left + rc.right) / 2, win.top + (rc.top + rc.bottom) / 2);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XFlush(input);
    }
    void Keys(const std::vector<KeySym>& chord) {
        for (KeySym k : chord) XTestFakeKeyEvent(input, XKeysymToKeycode(input, k), True, CurrentTime);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            XTestFakeKeyEvent(input, XKeysymToKeycode(input, *it), False, CurrentTime);
        XFlush(input);
    }
    IBitmap* Shot(SHostWnd& host) {
        MoveTo(1, 1);  // no hover look in the picture
        Settle(host);
        return host.CaptureWindow();
    }
    // Whether the X window titled `title` asks to stay out of the task bar.
    bool SkipsTaskbar(const char* title) {
        Window root = DefaultRootWindow(input), parent, *children = nullptr;
        unsigned count = 0;
        bool skip = false;
        if (!XQueryTree(input, root, &root, &parent, &children, &count)) return false;
        Atom state = XInternAtom(input, "_NET_WM_STATE", False);
        Atom skipTaskbar = XInternAtom(input, "_NET_WM_STATE_SKIP_TASKBAR", False);
        for (unsigned i = 0; i < count && !skip; ++i) {
            char* name = nullptr;
            if (!XFetchName(input, children[i], &name) || !name) continue;
            bool match = std::string(name) == title;
            XFree(name);
            if (!match) continue;
            Atom type;
            int format;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(input, children[i], state, 0, 32, False, XA_ATOM, &type, &format, &items, &after,
                                   &data) == Success && data) {
                for (unsigned long k = 0; k < items; ++k) skip = skip || reinterpret_cast<Atom*>(data)[k] == skipTaskbar;
                XFree(data);
            }
        }
        if (children) XFree(children);
        return skip;
    }

public:
    // Answers "OnGetLanguage" with a reply holding what could end a script.
    void OnRequest(int code, void* argument) {
        auto* request = static_cast<MainViewEvent::PageRequestArgs*>(argument);
        if (code == MainViewEvent::PageRequest && request->name == u"OnGetLanguage")
            static_cast<CMainDlg*>(MainPresenter::Instance()->GetView())->ExeCallback(request->second, reply);
    }

protected:

    const SStringW reply = u"{\"language\":\"zh-CN\",\"x\":\"</script>'\\\"\u2028\"}";
    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<win32::IHotKeyBackend> hotKeys;
    Display* input = nullptr;
    std::vector<Note> notes;
};

TEST_F(MainWindowScreenTest, TheClientWithALoginThatSucceedsShowsTheMainWindowOnItsPage) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(dlg->WebView()->GetUrl().Find(u"/res/web/main.html"), -1) << U(dlg->WebView()->GetUrl());
    EXPECT_TRUE(SkipsTaskbar("Kestrix"));
    EXPECT_LE(dlg->GetClientSize().cx, CMainDlg::kMaxWidth);
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(Shot(*dlg));
    EXPECT_TRUE(souitest::MatchesReference(shot, "main_window"));
}

TEST_F(MainWindowScreenTest, TheCloseButtonOpensTheClosingPromptWhoseAnswerHidesTheWindow) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    bool answered = false;
    RepeatUntil([&] {
        MainViewClosingPromptBox* prompt = MainViewClosingPromptBox::Shown();
        if (!prompt || !prompt->IsModal() || prompt->GetPaintCount() == 0) return false;
        SAutoRefPtr<IBitmap> shot;
        shot.Attach(Shot(*prompt));
        EXPECT_TRUE(souitest::MatchesReference(shot, "closing_prompt"));
        Click(*prompt, prompt->FindChildByName(u"btnRadioEixt"));  // the text of a choice selects it
        LoopUntil([&] { return prompt->FindChildByName(u"radioEixt")->IsChecked(); }, 5000);
        Click(*prompt, prompt->FindChildByName(u"checkTip"));
        LoopUntil([&] { return prompt->FindChildByName(u"checkTip")->IsChecked(); }, 5000);
        Click(*prompt, prompt->FindChildByName(u"btnCancel"));
        answered = true;
        return true;
    });
    Click(*dlg, dlg->FindChildByName(u"BtnSysClose"));
    ASSERT_TRUE(LoopUntil([&] { return answered && !MainViewClosingPromptBox::Shown(); }, 20000));
    // cancelled: nothing written, the window stays
    EXPECT_EQ(GetUserConfig()->GetInt(MainPresenter::kCloseAction, -1), -1);
    EXPECT_TRUE(dlg->IsWindowVisible());

    RepeatUntil([&] {
        MainViewClosingPromptBox* prompt = MainViewClosingPromptBox::Shown();
        if (!prompt || !prompt->IsModal() || prompt->GetPaintCount() == 0) return false;
        Click(*prompt, prompt->FindChildByName(u"btnOk"));
        return true;
    });
    Click(*dlg, dlg->FindChildByName(u"BtnSysClose"));
    ASSERT_TRUE(LoopUntil([&] { return !dlg->IsWindowVisible(); }, 20000));
    EXPECT_EQ(GetUserConfig()->GetInt(MainPresenter::kCloseAction, -1), 0);  // hide preselected
    EXPECT_EQ(GetUserConfig()->GetInt(MainPresenter::kCloseTips, -1), 1);
}

TEST_F(MainWindowScreenTest, AYesNoBoxLooksAsDrawnAndAnswersYes) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal() || box->GetPaintCount() == 0) return false;
        SAutoRefPtr<IBitmap> shot;
        shot.Attach(Shot(*box));
        EXPECT_TRUE(souitest::MatchesReference(shot, "message_box_yesno"));
        Click(*box, box->FindChildByName(u"Yes"));
        return true;
    });
    EXPECT_EQ(U(XQMessageBox::Show(dlg->GetHwnd(), 100, u"确定删除这位好友吗？聊天记录也会一起删除。", u"YesNo", u"")), "Yes");
}

TEST_F(MainWindowScreenTest, TheFourHotKeysRaiseTheirEvents) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    // registered a second after the login
    ASSERT_TRUE(LoopUntil([] { return HotKeyManager::Instance()->Entries().size() == 4; }, 10000));
    for (const auto& entry : HotKeyManager::Instance()->Entries()) EXPECT_TRUE(entry.registered) << entry.id;
    events.clear();
    for (KeySym key : {XK_z, XK_a, XK_e, XK_q}) Keys({XK_Alt_L, key});
    ASSERT_TRUE(LoopUntil([&] { return events.size() >= 4; }, 10000));
    EXPECT_EQ(events, (std::vector<Seen>{{MainViewEvent::HotKeyGetMessage, ""}, {MainViewEvent::HotKeyScreenShot, ""},
                                         {MainViewEvent::HotKeyHangUp, ""}, {MainViewEvent::HotKeyAnswer, ""}}));
}

TEST_F(MainWindowScreenTest, AKeyAnotherClientHoldsIsCountedAndReportedOnce) {
    XGrabKey(input, XKeysymToKeycode(input, XK_q), Mod1Mask, DefaultRootWindow(input), False, GrabModeAsync, GrabModeAsync);
    XSync(input, False);
    std::vector<CString> reported;
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (box && box->IsModal()) {
            reported.push_back(box->m_Text);
            box->EndDialog(IDOK);
        }
        return false;
    });
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(LoopUntil([&] { return !reported.empty(); }, 10000));
    LoopUntil([] { return false; }, 1500);  // and no second report
    RepeatUntil([] { return true; });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(U(reported[0]), "有1个热键与其他软件冲突，请在设置页面修改");
    XUngrabKey(input, XKeysymToKeycode(input, XK_q), Mod1Mask, DefaultRootWindow(input));
    XSync(input, False);
}

// Texts of outside origin stay texts in the real page; the error page in the search frame asks its
// parent, which reports the frame.
TEST_F(MainWindowScreenTest, OutsideTextsStayTextAndTheErrorPageAsksThroughItsParent) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    const SStringW hostile = u"</script><img src=x onerror=main.Pwned()>'\"\\\u2028 end";
    dlg->ShowToastTips(hostile);
    EXPECT_EQ(Probe(dlg, u"document.getElementById('kx-toast').textContent, document.images.length"),
              (std::vector<SStringW>{hostile, u"0"}));
    dlg->RunJavaScript(u"ShowToastTips('first\nsecond')");
    EXPECT_EQ(Probe(dlg, u"document.getElementById('kx-toast').textContent, "
                         u"document.getElementById('kx-toast').getElementsByTagName('br').length"),
              (std::vector<SStringW>{u"firstsecond", u"1"}));
    // a request's reply, however written, reaches the page as it was sent (the test answers, not the handler)
    struct SilentHandler : WebHandler {
        void HandleRequest(const CString&, const CString&, HWND, ReplyFn, AsyContext* context) override { delete context; }
    } silent;
    WebHandler::SetInstanceForTesting(&silent);
    dlg->Event.Connect(this, &MainWindowScreenTest::OnRequest);
    dlg->RunJavaScript(u"kx.request('OnGetLanguage', '').then(function (r) { main.Reply(r); })");
    ASSERT_TRUE(LoopUntil([&] { return Find(u"Reply") != nullptr; }, 10000));
    EXPECT_EQ(Find(u"Reply")->args[0], reply);
    EXPECT_EQ(Find(u"Pwned"), nullptr);
    WebHandler::SetInstanceForTesting(nullptr);

    const int loads = Count(u"OnLoadEnd");
    dlg->InitCloudSearch(u"error2.html");
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnLoadEnd") > loads; }, 10000));  // the frame's page
    dlg->WebView()->ExecuteJavaScriptInFrame(u"search_iframe", u"document.getElementById('btn_reload').click()");
    ASSERT_TRUE(LoopUntil([&] { return Find(u"OnBtnErrorPageReload") != nullptr; }, 10000));
    EXPECT_EQ(Find(u"OnBtnErrorPageReload")->args[0], u"search_iframe");
    // the kept address (none here) shows again; the error page back, its close button closes the search
    dlg->InitCloudSearch(u"error2.html");
    for (int tries = 0; tries < 50 && !Find(u"OnBtnErrorClose"); ++tries) {
        dlg->WebView()->ExecuteJavaScriptInFrame(u"search_iframe", u"document.getElementById('btn_close').click()");
        LoopUntil([&] { return Find(u"OnBtnErrorClose") != nullptr; }, 200);
    }
    ASSERT_NE(Find(u"OnBtnErrorClose"), nullptr);
    EXPECT_EQ(Probe(dlg, u"document.getElementById('search_panel').hidden"), std::vector<SStringW>{u"true"});
}

}  // namespace
}  // namespace SOUI
