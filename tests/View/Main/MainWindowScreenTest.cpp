// The main window on the test's own X server: the client with a login that succeeds shows its window on
// main.html; the window, a "YesNo" box and the closing prompt as the user sees them; the close button,
// the hot keys and a key another client holds, all through XTEST; outside texts in the real page.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "Module/Service/HotKeyManager.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Main/IStrokeCallWnd.h"
#include "base/Base64.h"
#include "platform/soui/SMenuEx.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/WebHandler.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/SmallPrompts.h"
#include "View/Main/XQMessageBox.h"
#include "View/strokeWord/StrokeCallWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/hotkey/HotKey.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/platform/soui/RawSelectionOwner.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
    // Runs a script on the page that reports back through "Probe"; its arguments. The answer carries the
    // number of its question: one that comes after its question was given up is not taken for a later one's.
    std::vector<SStringW> Probe(CMainDlg* dlg, const SStringW& expressions) {
        const SStringW question = W(std::to_string(++questions));
        dlg->RunJavaScript(u"main.Probe('" + question + u"', " + expressions + u")");
        return Answer(question);
    }
    // The first answer, or that none came: for a failure's message.
    static std::string First(const std::vector<SStringW>& answers) { return answers.empty() ? "(no answer)" : U(answers.front()); }
    std::vector<SStringW> Answer(const SStringW& question) {
        const Note* answer = nullptr;
        if (!LoopUntil([&] { return (answer = FindWith(u"Probe", question.GetString())) != nullptr; }, 10000)) return {};
        std::vector<SStringW> args(answer->args.begin() + 1, answer->args.end());
        if (!args.empty()) args.pop_back();  // the frame
        return args;
    }
    // The organisation part answers each page of members with rows of its own directory, at its timer's
    // ticks: a test's rows for the page go after them.
    void WaitForOrgRows(CMainDlg* dlg) {
        EXPECT_TRUE(LoopUntil([&] {
            return Probe(dlg, u"Array.prototype.every.call(document.querySelectorAll('#org_member_list li .name'), "
                              u"n => n.textContent !== '')") == std::vector<SStringW>{u"true"};
        })) << "member rows without a name: " << First(Probe(dlg, u"document.querySelectorAll('#org_member_list li').length + ' rows, ' + "
                                                           u"Array.prototype.filter.call(document.querySelectorAll('#org_member_list li .name'), "
                                                           u"n => n.textContent === '').length + ' without a name'"));
    }
    // The member rows' pictures have loaded: the rows stay where they are drawn.
    void WaitForMemberPictures(CMainDlg* dlg) {
        EXPECT_TRUE(LoopUntil([&] {
            return Probe(dlg, u"Array.prototype.every.call(document.querySelectorAll('#org_member_list img'), "
                              u"i => i.complete)") == std::vector<SStringW>{u"true"};
        })) << "member pictures still loading: " << First(Probe(dlg, u"Array.prototype.filter.call(document.querySelectorAll('#org_member_list img'), "
                                                            u"i => !i.complete).length"));
    }
    // The head part draws the head a second after the session's last change (the user here has no card and
    // is offline): a shot, or a head the test sets itself, comes after that.
    bool WaitForHeadDrawn(CMainDlg* dlg) {
        return LoopUntil([&] {
            return Probe(dlg, u"document.getElementById('head_state_dot').className.indexOf('offline') >= 0") ==
                   std::vector<SStringW>{u"true"};
        });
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
    // The host repainted: the events queued before it (the pointer's leave among them) are handled.
    bool Repainted(SHostWnd& host) {
        XSync(input, False);
        const int before = host.GetPaintCount();
        host.InvalidateRect(MakeRect(0, 0, 1, 1));
        return LoopUntil([&] { return host.GetPaintCount() > before; }, 5000);
    }
    // The page has drawn what came before, its pictures too.
    bool PagePainted(CMainDlg* dlg) {
        const SStringW question = W(std::to_string(++questions));
        dlg->RunJavaScript(souitest::PageDrawnScript(u"main.Probe('" + question + u"')"));
        return LoopUntil([&] { return FindWith(u"Probe", question.GetString()) != nullptr; }, 10000);
    }
    // A picture of the window as it rests: no hover look, the page (when it has one) drawn.
    IBitmap* Shot(SHostWnd& host, CMainDlg* page = nullptr) {
        MoveTo(1, 1);
        EXPECT_TRUE(Repainted(host));
        if (page) {
            EXPECT_TRUE(PagePainted(page));
            EXPECT_TRUE(Repainted(host));
        }
        return host.CaptureWindow();
    }
    // The screen point of the centre of the page's first element that `selector` finds, once the element is
    // there and has stayed in its place over two questions, the page's own at that point (rows that a
    // presenter part's timer still sends could move it).
    POINT PagePoint(CMainDlg* dlg, const char* selector) {
        const SStringW where = u"(function (e) { if (!e) return ''; var r = e.getBoundingClientRect(), "
                               u"x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2); "
                               u"return x + ',' + y + ',' + e.contains(document.elementFromPoint(x, y)); })(document.querySelector('" +
                               SStringW(W(selector)) + u"'))";
        std::vector<SStringW> before, xy;
        const bool steady = LoopUntil([&] {
            before = xy;
            xy = Probe(dlg, where);
            return xy == before && !xy.empty() && xy[0].Right(5) == u",true";
        }, 10000);
        EXPECT_TRUE(steady) << selector << " has not stayed in its place: it was at " << (before.empty() ? "-" : U(before[0]))
                            << ", then at " << (xy.empty() ? "-" : U(xy[0])) << " (x, y, whether it is the page's there)";
        POINT p{0, 0};
        if (xy.empty() || xy[0].IsEmpty()) return p;
        const std::string text = U(xy[0]);
        const RECT win = dlg->GetWindowRect(), view = dlg->WebView()->GetWindowRect();
        p.x = win.left + view.left + std::stoi(text);
        p.y = win.top + view.top + std::stoi(text.substr(text.find(',') + 1));
        return p;
    }
    // What a press at the screen point `p` met, for a failure: the page's row there (its class or item_id)
    // and the names of the page's calls so far.
    std::string Met(CMainDlg* dlg, POINT p) {
        const RECT win = dlg->GetWindowRect(), view = dlg->WebView()->GetWindowRect();
        const std::vector<SStringW> there = Probe(
            dlg, u"(function (e) { e = e && e.closest('li, a'); return e ? e.tagName + ' ' + (e.getAttribute('item_id') || e.className) : 'no row'; })"
                 u"(document.elementFromPoint(" + W(std::to_string(p.x - win.left - view.left)) + u", " +
                 W(std::to_string(p.y - win.top - view.top)) + u"))");
        std::string out = "the page has " + First(there) + " at the point; its calls:";
        for (const Note& n : notes)
            if (n.name != u"Probe") out += " " + U(n.name);
        return out;
    }
    // Wheel steps down over `p` until `done`, each once the one before has scrolled the list of `selector`
    // (or brought `done`).
    void WheelUntil(CMainDlg* dlg, POINT p, const char* selector, const std::function<bool()>& done) {
        const SStringW scrolled = u"(function (e) { var s = 0; for (; e; e = e.parentElement) s += e.scrollTop; return s; })"
                                  u"(document.querySelector('" + SStringW(W(selector)) + u"'))";
        for (int i = 0; i < 400 && !done(); ++i) {
            const std::vector<SStringW> before = Probe(dlg, scrolled);
            Press(p, 5);
            LoopUntil([&] { return done() || Probe(dlg, scrolled) != before; }, 5000);
        }
    }
    void Press(POINT p, unsigned button, int times = 1) {
        MoveTo(p.x, p.y);
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(input, button, True, CurrentTime);
            XTestFakeButtonEvent(input, button, False, CurrentTime);
        }
        XFlush(input);
    }
    // The loads of a child frame's page so far (the web view's load-end reports, which name the frame).
    int FrameLoads(const char16_t* frame) const {
        int n = 0;
        for (const auto& note : notes) n += note.name == u"OnLoadEnd" && note.args.size() > 1 && note.args[1] == frame;
        return n;
    }
    // Runs the script in the frame at once and again after each later load of its page (a load that took
    // over before the script ran, or came after it) until `answered`, within a bound for a starved machine.
    bool RunInFrameUntil(CMainDlg* dlg, const char16_t* frame, const char16_t* script, const std::function<bool()>& answered) {
        constexpr DWORD kPageWaitMs = 60000 * win32::kTestWaitScale;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPageWaitMs);
        for (int ran = -1; !answered() && std::chrono::steady_clock::now() < end;) {
            if (FrameLoads(frame) > ran) {
                ran = FrameLoads(frame);
                dlg->WebView()->ExecuteJavaScriptInFrame(frame, script);
            }
            LoopUntil([&] { return answered() || FrameLoads(frame) > ran; }, kPageWaitMs);
        }
        return answered();
    }
    const Note* FindWith(const char16_t* name, const char16_t* first) const {
        for (const auto& n : notes)
            if (n.name == name && !n.args.empty() && n.args[0] == first) return &n;
        return nullptr;
    }
    // Whether the X window of this role (WM_WINDOW_ROLE) asks to stay out of the task bar.
    bool SkipsTaskbar(const char* role) {
        Window root = DefaultRootWindow(input), parent, *children = nullptr;
        unsigned count = 0;
        bool skip = false;
        if (!XQueryTree(input, root, &root, &parent, &children, &count)) return false;
        Atom state = XInternAtom(input, "_NET_WM_STATE", False);
        Atom skipTaskbar = XInternAtom(input, "_NET_WM_STATE_SKIP_TASKBAR", False);
        for (unsigned i = 0; i < count && !skip; ++i) {
            XTextProperty text{};
            if (!XGetTextProperty(input, children[i], &text, XInternAtom(input, "WM_WINDOW_ROLE", False)) || !text.value) continue;
            const bool match = std::string(reinterpret_cast<char*>(text.value), text.nitems) == role;
            XFree(text.value);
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
    int questions = 0;
};

TEST_F(MainWindowScreenTest, TheClientWithALoginThatSucceedsShowsTheMainWindowOnItsPage) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(dlg->WebView()->GetUrl().Find(u"/res/web/main.html"), -1) << U(dlg->WebView()->GetUrl());
    EXPECT_TRUE(SkipsTaskbar("MainWindowLayout"));
    EXPECT_LE(dlg->GetClientSize().cx, CMainDlg::kMaxWidth);
    ASSERT_TRUE(WaitForHeadDrawn(dlg));
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(Shot(*dlg, dlg));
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
    // and no second report: the registration that reported has returned (its box was shown inside it), and
    // what it left to run has run
    EXPECT_TRUE(LoopUntilDueTimersRan());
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
    EXPECT_EQ(Probe(dlg, u"document.getElementById('kx-toast').textContent, document.querySelectorAll('img[src=x]').length"),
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

    dlg->InitCloudSearch(u"error2.html");
    ASSERT_TRUE(RunInFrameUntil(dlg, u"search_iframe", u"document.getElementById('btn_reload').click()",
                                [&] { return Find(u"OnBtnErrorPageReload") != nullptr; }));
    EXPECT_EQ(Find(u"OnBtnErrorPageReload")->args[0], u"search_iframe");
    // the kept address (none here) shows again; the error page back, its close button closes the search
    dlg->InitCloudSearch(u"error2.html");
    ASSERT_TRUE(RunInFrameUntil(dlg, u"search_iframe", u"document.getElementById('btn_close').click()",
                                [&] { return Find(u"OnBtnErrorClose") != nullptr; }));
    EXPECT_EQ(Probe(dlg, u"document.getElementById('search_panel').hidden"), std::vector<SStringW>{u"true"});
}

// ---- the lists of the page

// Pages read no files outside the web folder: the fixture's pictures are copied into the test's own.
std::string g_pictures;
void CopyPictures(const std::string& webFolder) {
    g_pictures = webFolder + "fixture/";
    std::filesystem::create_directories(g_pictures);
    std::filesystem::copy(KX_SOURCE_DIR "/res/image", g_pictures,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}
CString Picture(const char* file) { return CString(W(g_pictures + file)); }

// Every list of the page fed through the view as the presenter's parts feed it; `text` names each outside
// text by its role (the picture test gives fixed names, the hostile test one name everywhere).
// 250 members of which the first 100 are shown, after `orgRowsSent` has waited for the organisation part's.
void FeedMembers(CMainDlg* dlg, const std::function<CString(const char*)>& text, const std::function<void()>& orgRowsSent) {
    std::vector<CString> ids;
    for (int i = 0; i < 250; ++i) ids.push_back(CString(W("m" + std::to_string(i))));
    dlg->InitOrgMember({ImMessageRecord{0, 0, ids, u"", u""}});
    orgRowsSent();
    std::vector<OrgMemberItem> members;
    for (int i = 0; i < 100; ++i) {
        TwoStringRecord face;
        face.avatar.path = Picture("head_default.png");
        face.avatar.kind = 1;
        members.push_back(OrgMemberItem{ids[i], face, 0, text("member") + CString(W(std::to_string(i))), text("position")});
    }
    dlg->UpdateOrgMember(members);
    dlg->UpdateMemberAvatar({MemberAvatar{u"m1", text("avatarPath")}});
}

void FeedLists(CMainDlg* dlg, const std::function<CString(const char*)>& text, const std::function<void()>& orgRowsSent) {
    auto avatar = [](const char* file, int kind = 1) {
        TwoStringRecord r;
        r.avatar.path = Picture(file);
        r.avatar.kind = kind;
        return r;
    };
    auto ids = [](const char* prefix, int from, int to) {
        std::vector<CString> out;
        for (int i = from; i < to; ++i) out.push_back(CString(W(prefix + std::to_string(i))));
        return out;
    };
    dlg->InitConvList({ImMessageRecord{0, 0, ids("c", 1, 6), u"", u""}});
    std::vector<ConvListItem> convs(5);
    const char* titles[] = {"conv1", "conv2", "conv3", "conv4", "conv5"};
    const char* lines[] = {"line1", "line2", "line3", "line4", "line5"};
    const char* times[] = {"time1", "time2", "time3", "time4", "time5"};
    const char* faces[] = {"head_group.png", "head_default.png", "head_group.png", "head_default.png", "head_phone.png"};
    for (int i = 0; i < 5; ++i) {
        ConvListItem& c = convs[i];
        c.id = CString(W("c" + std::to_string(i + 1)));
        c.avatar = avatar(faces[i], i % 2);
        c.title = text(titles[i]);
        c.text = text(lines[i]);
        c.time = text(times[i]);
    }
    convs[0].top = true;
    convs[0].unread = 3;
    convs[1].certified = true;
    convs[1].companyShortName = text("company");
    convs[2].mentioned = true;
    convs[2].unread = 120;
    dlg->UpdateConvList(convs);

    dlg->InitCallList({ImMessageRecord{0, 0, {u"k1"}, u"", u""}, ImMessageRecord{1, 0, {u"k2"}, u"", u""},
                       ImMessageRecord{2, 0, {u"k3", u"k4"}, u"", u""}});
    std::vector<ConfListItem> calls(4);
    const char* confTitles[] = {"conf1", "conf2", "conf3", "conf4"};
    const char* confLines[] = {"", "confLine2", "confLine3", "confLine4"};
    for (int i = 0; i < 4; ++i) {
        calls[i].id = CString(W("k" + std::to_string(i + 1)));
        calls[i].kind = i < 2 ? i : 2;
        calls[i].avatar = avatar(i < 2 ? "head_conf.png" : "call_default.png");
        calls[i].title = text(confTitles[i]);
        calls[i].line = *confLines[i] ? text(confLines[i]) : CString();
    }
    dlg->UpdateCallList(calls);

    ContactListData contacts;
    ContactCompany company;
    company.main = 1;
    company.tenementId = u"t1";
    company.name = text("company");
    company.avatar = avatar("head_company.png");
    for (const char* entry : {"entry1", "entry2", "entry3"})
        company.entries.push_back(CompanyItem{CString(W(entry)), u"org", u"", text(entry), avatar("head_company.png"), 0, 0});
    contacts.companies.push_back(company);
    contacts.personal.push_back(CompanyItem{u"p1", u"friend", u"r1", text("personal1"), avatar("head_friend.png"), 0, 1});
    contacts.personal.push_back(CompanyItem{u"p2", u"group", u"r2", text("personal2"), avatar("head_group.png"), 0, 0});
    contacts.personal.push_back(CompanyItem{u"p3", u"local_contact", u"r3", text("personal3"), avatar("head_phone.png"), 0, 0});
    dlg->InitContactList(contacts);

    MainOrgData org;
    org.treeFlag = 1;
    org.tenementId = u"t1";
    org.departments = {MainOrgNode{u"d1", text("dept1"), {MainOrgNode{u"d11", text("dept11"), {}}, MainOrgNode{u"d12", text("dept12"), {}}}},
                       MainOrgNode{u"d2", text("dept2"), {}}};
    dlg->InitMainOrg(org);
    FeedMembers(dlg, text, orgRowsSent);

    dlg->InitGroup({ImMessageRecord{0, 0, {u"g1", u"g2"}, u"", u""}});
    dlg->UpdateGroup({GroupListItem{u"g1", avatar("head_group.png"), text("group1"), 1},
                      GroupListItem{u"g2", avatar("head_group.png"), text("group2"), 0}});
    dlg->InitTenementGroup({ImMessageRecord{0, 0, {u"tg1"}, u"", u""}});
    dlg->UpdateTenementGroup({GroupListItem{u"tg1", avatar("tenement_group.png"), text("group3"), 0}});
    dlg->InitFriend({ImMessageRecord{0, 0, {u"f1", u"f2"}, u"", u""}, ImMessageRecord{0, 0, {u"f2"}, u"", u""}});
    dlg->UpdateFriend({FriendListItem{u"f1", avatar("head_default.png"), text("friend1"), text("friendOrg"), 0, u"a"},
                       FriendListItem{u"f2", avatar("head_default.png"), text("friend2"), text("friendOrg"), 0, u"b"}});
    dlg->UpdateFriendUnread(true);

    dlg->InitAppList({ImMessageRecord{0, 0, {u"a1", u"a2", u"a3"}, text("company"), u""},
                      ImMessageRecord{0, 0, {u"a4"}, text("company2"), u""}});
    dlg->UpdateAppList({AppListItem{u"a1", avatar("head_app.png"), text("app1"), true, false, 0},
                        AppListItem{u"a2", avatar("head_app.png"), text("app2"), false, true, 5},
                        AppListItem{u"a3", avatar("head_app.png"), text("app3"), false, true, 0},
                        AppListItem{u"a4", avatar("head_app.png"), text("app4"), false, false, 0}});
    dlg->InitPublicAccount({PublicAccountListItem{u"pa1", Picture("head_PublicAccount.png"), text("public1")}});
    dlg->InitSubscribe({PublicAccountListItem{u"sb1", Picture("head_subscribe.png"), text("subscribe1")}});
    dlg->InitLocal({LocalContactListItem{u"l1", Picture("head_phone.png"), text("local1"), text("number")}});
    dlg->InitDialSearchList({CallRecordItem{u"ds1", avatar("call_default.png"), text("dial1"), text("number"), text("dialType"), text("dialDesc")}});
    dlg->UpdateRedPointState(0, true);
    dlg->UpdateRedPointState(4, true);
    dlg->ShowTenementState(text("tenement"), true);

    PersonalInfo me;
    me.avatarPath = Picture("head_default.png");
    me.account = u"me";
    me.name = text("me");
    me.signature = text("sign");
    me.latestVersion = false;
    dlg->UpdatePersonal(me);
}

// The 45 results of a search, the first page of 20 filled.
void FeedSearch(CMainDlg* dlg, const std::function<CString(const char*)>& text) {
    std::vector<CString> found;
    for (int i = 0; i < 45; ++i) found.push_back(CString(W("s" + std::to_string(i))));
    dlg->InitSearchList({ImMessageRecord{0, 0, found, u"", u""}}, 0, text("keyword"));
    SearchResultRecord page{text("keyword"), 0, {}};
    for (int i = 0; i < 20; ++i)
        page.items.push_back(SearchListItem{found[i], Picture("head_default.png"), 1,
                                            text("result") + CString(W(std::to_string(i))), text("side"), i == 0, i == 1 ? text("label") : CString(),
                                            text("resultDesc")});
    dlg->UpdateSearchList(page);
}

std::function<CString(const char*)> Names(const std::map<std::string, std::string>& names) {
    return [names](const char* role) {
        auto it = names.find(role);
        return CString(W(it == names.end() ? std::string(role) : it->second));
    };
}

const std::map<std::string, std::string> kChinese = {
    {"conv1", "产品周会"}, {"line1", "[文件] 季度计划.pptx"}, {"time1", "09:41"},
    {"conv2", "王小明"}, {"line2", "好的，下午见"}, {"time2", "昨天"}, {"company", "星河科技"},
    {"conv3", "设计评审群"}, {"line3", "请大家看一下新版首页"}, {"time3", "星期一"},
    {"conv4", "李雷"}, {"line4", "[图片]"}, {"time4", "12/08"},
    {"conv5", "文件传输助手"}, {"line5", "报销单.pdf"}, {"time5", "12/01"},
    {"conf1", "项目启动会"}, {"conf2", "季度总结会"}, {"confLine2", "12-20 14:00"}, {"conf3", "张伟"},
    {"confLine3", "12-13 16:20 呼出 3分钟"}, {"conf4", "韩梅梅"}, {"confLine4", "12-12 10:05 未接来电"},
    {"entry1", "组织架构"}, {"entry2", "企业群"}, {"entry3", "公众号"},
    {"personal1", "我的好友"}, {"personal2", "我的群组"}, {"personal3", "手机通讯录"},
    {"dept1", "研发中心"}, {"dept11", "客户端组"}, {"dept12", "服务端组"}, {"dept2", "市场部"},
    {"member", "成员"}, {"position", "工程师"}, {"group1", "星河全员群"}, {"group2", "羽毛球小分队"},
    {"group3", "研发中心"}, {"friend1", "赵敏"}, {"friend2", "周芷若"}, {"friendOrg", "星河科技"},
    {"company2", "云端实验室"}, {"app1", "审批"}, {"app2", "日程"}, {"app3", "报销"}, {"app4", "考勤"},
    {"me", "陈静"}, {"sign", "今天也要好好工作"}, {"keyword", "王"}, {"result", "王"}, {"side", "联系人"},
    {"label", "同事"}, {"resultDesc", "星河科技 · 研发中心"}, {"avatarPath", ""}, {"tenement", "t9"},
    {"public1", "星河资讯"}, {"subscribe1", "每日一读"}, {"local1", "妈妈"}, {"number", "13800000000"},
    {"dial1", "张伟"}, {"dialType", "手机"}, {"dialDesc", "138 0000 0000"}};

const std::map<std::string, std::string> kEnglish = {
    {"conv1", "Product weekly"}, {"line1", "[File] Q1 plan.pptx"}, {"time1", "09:41"},
    {"conv2", "Oliver Smith"}, {"line2", "Sure, see you at 3"}, {"time2", "Yesterday"}, {"company", "Galaxy Ltd"},
    {"conv3", "Design review"}, {"line3", "Please look at the new home page"}, {"time3", "Monday"},
    {"conv4", "Emma Brown"}, {"line4", "[Picture]"}, {"time4", "12/08"},
    {"conv5", "File transfer"}, {"line5", "expenses.pdf"}, {"time5", "12/01"},
    {"conf1", "Project kick-off"}, {"conf2", "Quarterly review"}, {"confLine2", "12-20 14:00"}, {"conf3", "Jack Wilson"},
    {"confLine3", "12-13 16:20 outgoing 3 min"}, {"conf4", "Lily Evans"}, {"confLine4", "12-12 10:05 missed"},
    {"entry1", "Organisation"}, {"entry2", "Company groups"}, {"entry3", "Official accounts"},
    {"personal1", "My friends"}, {"personal2", "My groups"}, {"personal3", "Phone contacts"},
    {"dept1", "R&D"}, {"dept11", "Client team"}, {"dept12", "Server team"}, {"dept2", "Marketing"},
    {"member", "Member "}, {"position", "Engineer"}, {"group1", "All hands"}, {"group2", "Badminton club"},
    {"group3", "R&D"}, {"friend1", "Sophie Turner"}, {"friend2", "Noah Clark"}, {"friendOrg", "Galaxy Ltd"},
    {"company2", "Cloud Lab"}, {"app1", "Approvals"}, {"app2", "Calendar"}, {"app3", "Expenses"}, {"app4", "Attendance"},
    {"me", "Grace Chen"}, {"sign", "Shipping the new client"}, {"keyword", "Ol"}, {"result", "Oliver "}, {"side", "Contact"},
    {"label", "Colleague"}, {"resultDesc", "Galaxy Ltd · R&D"}, {"avatarPath", ""}, {"tenement", "t9"},
    {"public1", "Galaxy news"}, {"subscribe1", "Daily read"}, {"local1", "Mum"}, {"number", "+44 20 7946 0000"},
    {"dial1", "Jack Wilson"}, {"dialType", "Mobile"}, {"dialDesc", "+44 20 7946 0000"}};

// Each tab of the page fed with a fixture, in Simplified Chinese and in English, as committed pictures.
TEST_F(MainWindowScreenTest, TheListsOfEachTabLookAsDrawn) {
    CopyPictures(env.dir / "App/res/web/");
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(WaitForHeadDrawn(dlg));
    struct Language {
        int index;
        const char* suffix;
        const std::map<std::string, std::string>* names;
    };
    for (const Language& language : {Language{0, "zh", &kChinese}, Language{2, "en", &kEnglish}}) {
        SCOPED_TRACE(language.suffix);
        if (language.index) {
            dlg->SetLanguage(language.index);
            ASSERT_TRUE(LoopUntil([&] { return dlg->IsPageLoaded(); }, 30000));
        }
        FeedLists(dlg, Names(*language.names), [&] { WaitForOrgRows(dlg); });
        const struct {
            const char* name;
            std::function<void()> show;
        } views[] = {
            {"conv", [&] { dlg->ShowMainTab(0); }},
            {"call", [&] { dlg->ShowMainTab(1); }},
            {"contact", [&] { dlg->ShowMainTab(2); }},
            {"org", [&] { dlg->ShowContactType(1); }},
            {"app", [&] { dlg->ShowMainTab(3); }},
            {"search", [&] { dlg->ShowMainTab(0); FeedSearch(dlg, Names(*language.names)); }},
        };
        for (const auto& view : views) {
            view.show();
            Probe(dlg, u"1");  // the calls before it have run
            SAutoRefPtr<IBitmap> shot;
            shot.Attach(Shot(*dlg, dlg));
            EXPECT_TRUE(souitest::MatchesReference(shot, std::string("main_page_") + view.name + "_" + language.suffix));
        }
        dlg->RunJavaScript(u"document.getElementById('search_input').value = ''; document.getElementById('search_result').hidden = true");
    }
}

// A row's picture that cannot be shown (its file missing, or not a picture) gives way to the default
// picture of its kind, read from the row's id.
TEST_F(MainWindowScreenTest, AMissingOrBrokenPictureGivesWayToTheDefaultOfItsKind) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(WaitForHeadDrawn(dlg));
    const std::string broken = env.dir / "broken.png";
    std::ofstream(broken) << "not a picture";
    const CString room = u"r1@xqconference.localhost", bob = u"bob@localhost", company = u"t1@xqcorp.localhost";
    dlg->InitConvList({ImMessageRecord{0, 0, {room, bob, company}, u"", u""}});
    std::vector<ConvListItem> rows(3);
    rows[0].id = room;
    rows[0].avatar.avatar.path = W(env.dir / "missing.png");
    rows[1].id = bob;
    rows[1].avatar.avatar.path = W(broken);
    rows[2].id = company;
    rows[2].avatar.avatar.path = W(env.dir / "missing.gif");
    for (ConvListItem& row : rows) row.title = row.id;
    dlg->UpdateConvList(rows);
    const SStringW shown = u"Array.prototype.map.call(document.querySelectorAll('#conv_list img.headIcon'), "
                           u"i => i.getAttribute('src').split('/').pop()).join(' ')";
    EXPECT_TRUE(LoopUntil([&] { return Probe(dlg, shown) == std::vector<SStringW>{u"head_group.png head_default.png head_company.png"}; }, 10000))
        << First(Probe(dlg, shown));
}

// Double and right clicks on rows and scrolling to a list's end raise their page events with the ids.
TEST_F(MainWindowScreenTest, ClicksAndScrollingRaiseTheEventsOfTheItems) {
    CopyPictures(env.dir / "App/res/web/");
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    FeedLists(dlg, Names(kChinese), [&] { WaitForOrgRows(dlg); });
    Probe(dlg, u"1");
    const POINT conv2 = PagePoint(dlg, "#conv_list a:nth-of-type(2)");
    Press(conv2, 1, 2);
    ASSERT_TRUE(LoopUntil([&] { return Find(u"OnDbClickConv") != nullptr; }, 10000)) << "no OnDbClickConv: " << Met(dlg, conv2);
    EXPECT_EQ(Find(u"OnDbClickConv")->args[0], u"c2");
    // the page's texts are not for selecting (a double click on a row would mark its words): all of them
    // asked for, none is selected
    EXPECT_EQ(Probe(dlg, u"(document.execCommand('selectAll'), String(window.getSelection()))"),
              std::vector<SStringW>{u""});
    const POINT conv3 = PagePoint(dlg, "#conv_list a:nth-of-type(3)");
    Press(conv3, 3);
    ASSERT_TRUE(LoopUntil([&] { return Find(u"OnRClickConv") != nullptr; }, 10000)) << "no OnRClickConv: " << Met(dlg, conv3);
    EXPECT_EQ(Find(u"OnRClickConv")->args[0], u"c3");

    dlg->ShowMainTab(2);
    Probe(dlg, u"1");
    const POINT entry = PagePoint(dlg, "#contact_list .container");
    Press(entry, 1);
    ASSERT_TRUE(LoopUntil([&] { return Find(u"OnBtnCompanyItemClick") != nullptr; }, 10000)) << "no OnBtnCompanyItemClick: " << Met(dlg, entry);
    EXPECT_EQ(Find(u"OnBtnCompanyItemClick")->args[0], u"entry1");
    dlg->ShowContactType(1);
    Probe(dlg, u"1");
    const POINT department = PagePoint(dlg, "#org_tree li.layer_2");
    Press(department, 1);
    ASSERT_TRUE(LoopUntil([&] { return Find(u"OnTreeItemClick") != nullptr; }, 10000)) << "no OnTreeItemClick: " << Met(dlg, department);
    EXPECT_EQ(Find(u"OnTreeItemClick")->args[1], u"d11");
    // the organisation part answers the click from its own directory, which has no "d11": the fixture's again
    Probe(dlg, u"1");
    FeedMembers(dlg, Names(kChinese), [&] { WaitForOrgRows(dlg); });
    WaitForMemberPictures(dlg);
    const POINT member = PagePoint(dlg, "#org_member_list li:nth-of-type(3)");
    Press(member, 1, 2);
    ASSERT_TRUE(LoopUntil([&] { return Find(u"OnDbClickOrgMember") != nullptr; }, 10000)) << "no OnDbClickOrgMember: " << Met(dlg, member);
    EXPECT_EQ(Find(u"OnDbClickOrgMember")->args[0], u"m2");
    // scrolling to the end of the members asks for the next page, which comes: 100 more
    events.clear();
    WheelUntil(dlg, member, "#org_member_list", [&] { return Count(u"OnOrgMemberShowMore") > 0; });
    ASSERT_EQ(Count(u"OnOrgMemberShowMore"), 1);
    EXPECT_EQ(Probe(dlg, u"document.querySelectorAll('#org_member_list li').length"), std::vector<SStringW>{u"200"});
    // the last page event (the browser host's restarts, tried every second here, come at any time)
    auto last = std::find_if(events.rbegin(), events.rend(),
                             [](const auto& e) { return e.code != MainViewEvent::BrowserHostRestarted; });
    ASSERT_NE(last, events.rend());
    EXPECT_EQ(last->code, MainViewEvent::OrgMemberPageShown);

    dlg->ShowMainTab(0);
    FeedSearch(dlg, Names(kChinese));
    Probe(dlg, u"1");
    const POINT result = PagePoint(dlg, "#search_list li:nth-of-type(2)");
    Press(result, 3);
    ASSERT_TRUE(LoopUntil([&] { return Find(u"OnRClickSearchList") != nullptr; }, 10000)) << "no OnRClickSearchList: " << Met(dlg, result);
    EXPECT_EQ(Find(u"OnRClickSearchList")->args[0], u"s1");
    WheelUntil(dlg, result, "#search_list", [&] { return Count(u"OnSearchShowMore") >= 2; });
    EXPECT_EQ(Count(u"OnSearchShowMore"), 2);  // pages 2 and 3, then the last page's block
    EXPECT_EQ(Probe(dlg, u"document.querySelectorAll('#search_list li[item_id]').length, "
                         u"document.querySelectorAll('#search_list .mainSearchMoreContact1').length"),
              (std::vector<SStringW>{u"45", u"1"}));
}

// A dial-search row's call button and its double click both call the row's number (its id is a party's, which
// no call can reach).
TEST_F(MainWindowScreenTest, ADialSearchRowCallsItsNumber) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    dlg->InitDialSearchList({CallRecordItem{u"bob@localhost", {}, u"bob", u"8002", u"", u""}});
    Probe(dlg, u"1");
    Probe(dlg, u"document.querySelector('#dial_search_list .class_dial_search_call').click(), "
               u"document.querySelector('#dial_search_list a').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})), 1");
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnBtnCallDialList") == 2; }, 10000)) << Count(u"OnBtnCallDialList");
    for (const Note& n : notes) {
        if (n.name == u"OnBtnCallDialList") {
            ASSERT_FALSE(n.args.empty());
            EXPECT_EQ(n.args[0], u"8002");
        }
    }
}

// The contacts list built again (a card or a friend changed) keeps the companies the user opened or closed;
// the others take what the new list says.
TEST_F(MainWindowScreenTest, ACompanyTheUserOpenedOrClosedStaysSoWhenTheContactsListIsBuiltAgain) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    const auto list = [](int main) {
        ContactListData data;
        for (const char16_t* id : {u"t1", u"t2", u"t3"}) {
            ContactCompany company;
            company.main = data.companies.size() == static_cast<std::size_t>(main) ? 1 : 0;
            company.tenementId = id;
            company.name = id;
            data.companies.push_back(company);
        }
        return data;
    };
    const SStringW opened = u"Array.prototype.map.call(document.querySelectorAll('#contact_list .company_title'), "
                            u"function (t) { return t.parentNode.className; }).join(' ')";
    dlg->InitContactList(list(0));
    ASSERT_EQ(Probe(dlg, opened), std::vector<SStringW>{u"company_main company_close company_close"});
    // the first closed, the third opened by their titles
    Probe(dlg, u"document.querySelectorAll('#contact_list .company_title')[0].click(), "
               u"document.querySelectorAll('#contact_list .company_title')[2].click(), 1");
    dlg->InitContactList(list(1));
    EXPECT_EQ(Probe(dlg, opened), std::vector<SStringW>{u"company_close company_main company_main"});
}

// A wheel turned down at the end of a list asks for its next page though nothing moves and no scroll comes:
// here a first page too short to scroll (its rows kept low), as in a tall window.
TEST_F(MainWindowScreenTest, AWheelAtTheEndOfAListThatCannotScrollAsksForTheNextPage) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    dlg->ShowMainTab(0);
    dlg->RunJavaScript(u"document.head.appendChild(document.createElement('style')).textContent = "
                       u"'#search_list li { min-height: 0; height: 8px; padding: 0; overflow: hidden; content-visibility: visible; }'");
    FeedSearch(dlg, Names(kEnglish));
    const SStringW rows = u"document.querySelectorAll('#search_list li[item_id]').length";
    const SStringW fits = u"(function (b) { return b.scrollHeight <= b.clientHeight; })(document.getElementById('search_result'))";
    ASSERT_EQ(Probe(dlg, rows + u", " + fits), (std::vector<SStringW>{u"20", u"true"}));
    const POINT result = PagePoint(dlg, "#search_list li:nth-of-type(2)");
    Press(result, 5);
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnSearchShowMore") > 0; }, 10000));
    EXPECT_EQ(Probe(dlg, rows), std::vector<SStringW>{u"40"});
    EXPECT_EQ(Count(u"OnSearchShowMore"), 1);  // once until the page came
}

// Placeholders appended to the conversation list: after the rows there, in order, without the ids already
// listed, in place of the empty list's tip; the list's scroll stays; their rows then fill in and the
// appended ids are shown as the first ones are.
TEST_F(MainWindowScreenTest, AppendedConversationPlaceholdersFollowTheListInOrder) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    auto ids = [](int from, int to) {
        std::vector<CString> out;
        for (int i = from; i < to; ++i) out.push_back(CString(W("c" + std::to_string(i))));
        return out;
    };
    const SStringW order = u"Array.prototype.map.call(document.querySelectorAll('#conv_list > a'), "
                           u"function (a) { return a.className; }).join(' '), "
                           u"document.querySelectorAll('#conv_list .class_empty').length";
    dlg->ShowMainTab(0);
    dlg->InitConvList({ImMessageRecord{}});
    events.clear();
    dlg->AppendConvList(ids(1, 3));
    EXPECT_EQ(Probe(dlg, order), (std::vector<SStringW>{u"c1 c2", u"0"}));
    dlg->AppendConvList(ids(2, 5));
    EXPECT_EQ(Probe(dlg, order), (std::vector<SStringW>{u"c1 c2 c3 c4", u"0"}));
    EXPECT_EQ(events, (std::vector<Seen>{{MainViewEvent::ConvListShown, "c1,c2"}, {MainViewEvent::ConvListShown, "c2,c3,c4"}}));

    // a list long enough to scroll, scrolled; a slice appended keeps the scroll and fills in
    dlg->InitConvList({ImMessageRecord{0, 0, ids(1, 41), u"", u""}});
    const SStringW scroller = u"(function () { var box = document.getElementById('conv_list'); "
                              u"while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement; return box; })()";
    ASSERT_EQ(Probe(dlg, scroller + u".scrollTop = 120"), std::vector<SStringW>{u"120"});
    dlg->AppendConvList(ids(41, 81));
    ConvListItem row;
    row.id = u"c80";
    row.title = u"Eighty";
    dlg->UpdateConvList({row});
    EXPECT_EQ(Probe(dlg, scroller + u".scrollTop, document.querySelectorAll('#conv_list > a').length, "
                          u"document.querySelector('#conv_list > a:last-child').textContent.indexOf('Eighty') >= 0"),
              (std::vector<SStringW>{u"120", u"80", u"true"}));
}

// Placeholders of a long list scrolled into view before their rows came are asked for, the ones in view
// (and half a screen below) only, each once a list; rows already sent are not asked for again.
TEST_F(MainWindowScreenTest, ConversationPlaceholdersScrolledIntoViewAreAskedForOnce) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    std::vector<CString> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(CString(W("c" + std::to_string(i))));
    auto rows = [&](const std::vector<std::string>& which) {
        std::vector<ConvListItem> out;
        for (const std::string& id : which) {
            ConvListItem row;
            row.id = CString(W(id));
            row.title = CString(W("Row " + id));
            out.push_back(row);
        }
        return out;
    };
    auto wanted = [&] {
        std::vector<std::string> out;
        for (const Seen& e : events) {
            if (e.code != MainViewEvent::ConvRowsWanted) continue;
            std::stringstream in(e.argument);
            for (std::string id; std::getline(in, id, ',');) out.push_back(id);
        }
        return out;
    };
    dlg->ShowMainTab(0);
    dlg->InitConvList({ImMessageRecord{0, 0, ids, u"", u""}});
    dlg->UpdateConvList(rows({"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"}));  // the fill's first slice
    events.clear();

    // the wheel over the list: what the page shows then is asked for, in the list's order
    const POINT row = PagePoint(dlg, "#conv_list > a:nth-of-type(2)");
    for (int turn = 0; turn < 10 && wanted().empty(); ++turn) {
        Press(row, 5);
        LoopUntil([&] { return !wanted().empty(); }, 2000);
    }
    std::vector<std::string> first = wanted();
    ASSERT_FALSE(first.empty());
    const SStringW inView = u"(function (ids) { var p = document.getElementById('panel_conv').getBoundingClientRect(); "
                            u"return ids.map(function (id) { var r = document.querySelector('#conv_list > a[class=\"' + id + '\"]')"
                            u".getBoundingClientRect(); return r.bottom > p.top && r.top < p.bottom + p.height / 2; }).join(); })";
    const std::string firstIds = [&] { std::string s; for (auto& id : first) s += (s.empty() ? "'" : ",'") + id + "'"; return s; }();
    std::string allTrue;
    for (std::size_t i = 0; i < first.size(); ++i) allTrue += i ? ",true" : "true";
    EXPECT_EQ(Probe(dlg, inView + u"([" + SStringW(W(firstIds)) + u"])"), std::vector<SStringW>{SStringW(W(allTrue))});
    for (const std::string& id : first) {
        const int n = std::stoi(id.substr(1));
        EXPECT_GE(n, 8) << id << " came with the fill's first slice";
    }
    dlg->UpdateConvList(rows(first));
    EXPECT_EQ(Probe(dlg, u"document.querySelector('#conv_list > a[class=\"" + SStringW(W(first.back())) +
                             u"\"]').textContent.indexOf('Row " + SStringW(W(first.back())) + u"') >= 0"),
              std::vector<SStringW>{u"true"});

    // the end of the list: its last rows are asked for, none of the ids asked before
    events.clear();
    Probe(dlg, u"(function (p) { p.scrollTop = p.scrollHeight; return p.scrollTop; })(document.getElementById('panel_conv'))");
    ASSERT_TRUE(LoopUntil([&] { auto w = wanted(); return std::find(w.begin(), w.end(), "c299") != w.end(); }, 10000));
    for (const std::string& id : wanted()) EXPECT_EQ(std::find(first.begin(), first.end(), id), first.end()) << id;
    const std::size_t asked = wanted().size();
    EXPECT_LT(asked, 64u);
    // scrolled back up to rows already built: none of them is asked for (a late ask of the end's rows, the
    // page's next check of where it stood, may still come)
    Probe(dlg, u"(function (p) { p.scrollTop = 0; return p.scrollTop; })(document.getElementById('panel_conv'))");
    Probe(dlg, u"1");  // a round trip after the scroll's check
    const std::vector<std::string> after = wanted();
    for (std::size_t i = asked; i < after.size(); ++i) EXPECT_GE(std::stoi(after[i].substr(1)), 200) << after[i];
}

// Names that could end a call's string, add elements or attributes or run script, through every list of
// the page and its head: they show as text and nothing runs.
TEST_F(MainWindowScreenTest, HostileNamesStayTextInEveryList) {
    CopyPictures(env.dir / "App/res/web/");
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    const char16_t* hostile[] = {u"'", u"\"", u"</div>", u"\\", u"\r\n", u"\u2028", u"<img src=x onerror=main.Pwned()>",
                                 u"');main.Pwned();('", u"\\');main.Pwned();//", u"\"><svg onload=main.Pwned()>"};
    for (const char16_t* name : hostile) {
        SCOPED_TRACE(U(name));
        const CString text = CString(u"zz") + name + u"zz";
        auto names = [&](const char*) { return text; };
        FeedLists(dlg, names, [&] { WaitForOrgRows(dlg); });
        FeedSearch(dlg, names);
        std::list<MainTabItem> tabs(2);
        tabs.front().key = u"message";
        tabs.back().key = text;
        tabs.back().title = text;
        tabs.back().appId = text;
        tabs.back().url = u"https://127.0.0.1:9/" + text;  // nothing listens there
        dlg->InitMainTab(tabs);
        dlg->InitMainTabContent(tabs);
        dlg->InitMainTabAppUrl(text, u"https://127.0.0.1:9/?" + text);
        dlg->UpdateMainTabAppUnread(text, true);
        dlg->InitCloudSearch(u"https://127.0.0.1:9/?" + text);
        dlg->ShowExitOrg();
        dlg->ShowExitOrgResult(true);
        // every list got its texts: none of its calls broke
        EXPECT_EQ(Probe(dlg, u"['conv_list', 'call_list', 'contact_list', 'org_tree', 'org_member_list', 'group_list', "
                             u"'tenement_group_list', 'friend_list', 'app_list', 'public_account_list', 'subscribe_list', "
                             u"'local_list', 'dial_search_list', 'search_list', 'head_name', 'head_sign']"
                             u".filter(function (id) { return document.getElementById(id).textContent.indexOf('zz') < 0; }).join(' '), "
                             u"document.querySelectorAll('.kx-main img[src=\"x\"], .kx-main svg[onload], .kx-main [onerror], "
                             u".kx-main script').length, "
                             u"document.querySelectorAll('#main_tabs section').length"),
                  (std::vector<SStringW>{u"", u"0", u"2"}));
    }
    Probe(dlg, u"1");
    EXPECT_EQ(Find(u"Pwned"), nullptr);
}

// A red point shown stays shown when the program writes its tabs again (a friend request that came while
// the sign-in still ran, before the company's tabs).
TEST_F(MainWindowScreenTest, ARedPointShownStaysWhenTheTabsAreWrittenAgain) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    dlg->UpdateFriendUnread(true);
    std::list<MainTabItem> tabs(4);
    auto tab = tabs.begin();
    for (const char16_t* key : {u"message", u"call", u"contact", u"app"}) (tab++)->key = key;
    dlg->InitMainTab(tabs);
    EXPECT_EQ(
        Probe(dlg, u"Array.prototype.map.call(document.querySelectorAll('#main_tabs em.on'), e => e.id).join(' ')"),
        std::vector<SStringW>{u"redPointFriend"});
}

// The pages the client itself puts into its tabs' frames load there by their file URLs: the default page of
// an application tab and the error page of a web tab without address.
TEST_F(MainWindowScreenTest, TheDefaultAndErrorPagesLoadInTheirTabs) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    std::list<MainTabItem> tabs(3);
    auto tab = tabs.begin();
    tab->key = u"message";
    (++tab)->key = u"work";
    tab->appId = u"w@raroz.kx";
    tab->url = MainPresenter::GetDefaultPageUrl();
    (++tab)->key = u"web";
    tab->url = MainPresenter::GetErrorPageUrl();
    dlg->InitMainTab(tabs);
    dlg->InitMainTabContent(tabs);
    // each frame's page answers through the page around it, which names the frame
    const struct {
        const char16_t* frame;
        const char16_t* script;
    } frames[] = {
        {u"w@raroz.kx", u"if (document.querySelector('.kx-waiting')) window.parent.postMessage({ kx: 'errorReload' }, '*')"},
        {u"web", u"document.getElementById('btn_reload').click()"},
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(U(frame.frame));
        EXPECT_TRUE(RunInFrameUntil(dlg, frame.frame, frame.script,
                                    [&] { return FindWith(u"OnBtnErrorPageReload", frame.frame) != nullptr; }))
            << "the frame's page loaded " << FrameLoads(frame.frame) << " times";
    }
    // the application's own address replaces the default page
    EXPECT_NE(MainPresenter::GetDefaultPageUrl().Find(u"file://"), -1);
}


// ---- menus, the launcher and the stroke-word call

// The windows a start command opens, recorded.
struct RecordedWindows : IConversationWindows {
    std::vector<std::string> opened;
    void OpenChatSession(const CString& id, const CString& kind) override { opened.push_back("chat " + U(id) + " " + U(kind)); }
    void ShowInfo(const CString& id, const CString& kind) override { opened.push_back("info " + U(id) + " " + U(kind)); }
};

// The stroke call window's stand-in: what it was offered, where.
class RecordingStrokeCallWnd : public IStrokeCallWnd {
public:
    static inline std::vector<std::pair<std::string, POINT>> offers;
    static inline std::chrono::steady_clock::time_point lastOffer;
    void OfferText(const CString& text, POINT at) override {
        offers.emplace_back(U(text), at);
        lastOffer = std::chrono::steady_clock::now();
    }
    void Hide() override {}
    void Release() override { delete this; }
};

CString StartCode(const std::string& json) { return StringHelper::Utf8ToCString(Base64::EncodeUrlSafe(json).c_str()); }

// A right click on a listed row: the row's item menu (as the list's part opens it), an item chosen with
// the pointer comes back with the row's id.
TEST_F(MainWindowScreenTest, ARightClickOnARowOpensItsMenuAndTheChoiceComesBackWithTheRowsId) {
    CopyPictures(env.dir / "App/res/web/");
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    FeedLists(dlg, Names(kChinese), [&] { WaitForOrgRows(dlg); });
    Probe(dlg, u"1");
    events.clear();
    const POINT row = PagePoint(dlg, "#conv_list a:nth-of-type(3)");
    Press(row, 3);
    // the list's part asks for the row's menu (other events, the browser host's, may come meanwhile)
    CString id;
    ASSERT_TRUE(LoopUntil([&] {
        for (const Seen& e : events)
            if (e.code == MainViewEvent::ConvRightClicked) id = W(e.argument);
        return !id.IsEmpty();
    }, 10000));
    events.clear();
    bool chosen = false;
    RepeatUntil([&] {
        SHostWnd* menu = SMenuEx::GetShownMenuWnd();
        if (!menu || menu->GetPaintCount() == 0) return false;
        SAutoRefPtr<IBitmap> shot;
        shot.Attach(Shot(*menu));
        EXPECT_TRUE(souitest::MatchesReference(shot, "main_item_menu"));
        SWindow* item = menu->GetRoot()->FindChildByID(43);
        if (!item) return chosen = true;  // fails below
        Click(*menu, item);
        return chosen = true;
    });
    dlg->ShowItemMenu(row.x, row.y, id, {41, 43});
    ASSERT_TRUE(chosen);
    std::vector<Seen> commands;
    LoopUntil([&] {
        commands.clear();
        for (const Seen& e : events)
            if (e.code == MainViewEvent::MenuCommand) commands.push_back(e);
        return !commands.empty();
    }, 10000);
    EXPECT_EQ(commands, (std::vector<Seen>{{MainViewEvent::MenuCommand, "43 " + U(id)}}));
}

// A click on the add button opens the add menu right under the button, its right edge with the button's.
TEST_F(MainWindowScreenTest, TheAddMenuOpensUnderItsButton) {
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    const POINT button = PagePoint(dlg, "#btn_more");
    RECT menuRect{};
    bool seen = false;
    RepeatUntil([&] {
        SHostWnd* menu = SMenuEx::GetShownMenuWnd();
        if (!menu || menu->GetPaintCount() == 0) return false;
        menuRect = menu->GetWindowRect();
        SMenuEx::EndMenu(0);
        return seen = true;
    });
    Press(button, 1);
    ASSERT_TRUE(LoopUntil([&] { return seen; }, 10000));
    EXPECT_GT(menuRect.top, button.y);
    EXPECT_LT(menuRect.top, button.y + 40);
    EXPECT_LT(menuRect.left, button.x);
    EXPECT_GT(menuRect.right, button.x);
    EXPECT_LT(menuRect.right, button.x + 40);
}

// The launcher hands its command to the running client, or starts one with it when none runs.
TEST_F(MainWindowScreenTest, TheLauncherHandsItsCommandToTheRunningClientOrStartsOne) {
    const CString command = u"/command=" + StartCode(R"({"command":"openSession","data":{"id":"bob","type":"user"}})");
    // no client yet: the launcher starts the program of its folder (the installation's, KESTRIX_HOME) with
    // the command
    const std::filesystem::path folder(env.dir / "App/bin");
    {
        std::ofstream fake(folder / "Kestrix");
        fake << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started\"\n";
    }
    std::filesystem::permissions(folder / "Kestrix", std::filesystem::perms::owner_all);
    PROCESS_INFORMATION info;
    ASSERT_TRUE(CreateProcessW(u"" KX_CMD_LAUNCHER, {command.Str()}, nullptr, &info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(code, 0u);
    // the shell makes the file, then writes the line: wait for the line
    const auto written = [&] {
        std::error_code error;
        return std::filesystem::file_size(folder / "started", error) > 0 && !error;
    };
    LoopUntil(written, 5000);
    std::ifstream started(folder / "started");
    std::string line;
    std::getline(started, line);
    EXPECT_EQ(line, U(command));

    // a client running: it gets the command and opens the conversation
    RecordedWindows windows;
    MainPresenter::SetConversationWindows(&windows);
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    double total = 0;
    const int runs = 5;
    for (int run = 0; run < runs; ++run) {
        windows.opened.clear();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(CreateProcessW(u"" KX_CMD_LAUNCHER, {command.Str(), u"--ignored"}, nullptr, &info));
        ASSERT_TRUE(LoopUntil([&] { return !windows.opened.empty(); }, 10000));
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(windows.opened, std::vector<std::string>{"chat bob user"});
        ASSERT_TRUE(LoopUntil([&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }, 10000));
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        EXPECT_EQ(code, 0u);
    }
    std::printf("launcher to conversation opened: %.1f ms on average (goal 300 ms: ratio %.2f)\n", total / runs,
                total / runs / 300.0);
    // a text that is no start command is not handed over
    ASSERT_TRUE(CreateProcessW(u"" KX_CMD_LAUNCHER, {u"/command=%%%"}, nullptr, &info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(code, 2u);
    MainPresenter::SetConversationWindows(nullptr);
}

// A selection another program makes with Alt held reaches the stroke call window with the pointer's place.
TEST_F(MainWindowScreenTest, ASelectionMadeWithAltHeldIsOfferedToTheStrokeCallWindow) {
    RegisterView<IStrokeCallWnd, RecordingStrokeCallWnd>();
    RecordingStrokeCallWnd::offers.clear();
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    std::unique_ptr<souitest::RawSelectionOwner> other;
    std::chrono::steady_clock::time_point taken;
    const KeyCode alt = XKeysymToKeycode(input, XK_Alt_L);
    // `expected`: whether an offer is to come (nothing is waited for 700 ms)
    auto withAlt = [&](bool held, const std::string& text, bool expected) {
        // the last selection goes first; the program reads the notice that its owner went only inside the
        // wait below, with Alt held and the next owner there: a selection that went is no new one to offer
        other.reset();
        if (held) XTestFakeKeyEvent(input, alt, True, CurrentTime);
        XSync(input, False);
        // another program's selection: a new owner of PRIMARY
        taken = std::chrono::steady_clock::now();
        other = std::make_unique<souitest::RawSelectionOwner>(screen.Name(), "PRIMARY",
            std::vector<std::pair<std::string, std::string>>{{"UTF8_STRING", text}, {"STRING", text}});
        const bool offered = LoopUntil([&] { return !RecordingStrokeCallWnd::offers.empty(); }, expected ? 5000 : 700);
        if (held) XTestFakeKeyEvent(input, alt, False, CurrentTime);
        XSync(input, False);
        return offered;
    };
    // off: nothing
    MoveTo(400, 300);
    EXPECT_FALSE(withAlt(true, "13800138000", false));
    // on: without Alt nothing, with Alt the text and the pointer
    ASSERT_EQ(dlg->SetStrokeWord(true), 1);
    EXPECT_FALSE(withAlt(false, "13800138001", false));
    double total = 0;
    const int runs = 5;
    for (int run = 0; run < runs; ++run) {
        RecordingStrokeCallWnd::offers.clear();
        ASSERT_TRUE(withAlt(true, "13800138000", true));
        total += std::chrono::duration<double, std::milli>(RecordingStrokeCallWnd::lastOffer - taken).count();
        ASSERT_EQ(RecordingStrokeCallWnd::offers.size(), 1u);
        EXPECT_EQ(RecordingStrokeCallWnd::offers[0].first, "13800138000");
        EXPECT_EQ(RecordingStrokeCallWnd::offers[0].second.x, 400);
        EXPECT_EQ(RecordingStrokeCallWnd::offers[0].second.y, 300);
    }
    std::printf("selection with Alt to the stroke call window: %.1f ms on average (goal 100 ms: ratio %.2f)\n",
                total / runs, total / runs / 100.0);
    // off again: nothing
    RecordingStrokeCallWnd::offers.clear();
    EXPECT_EQ(dlg->SetStrokeWord(false), 1);
    EXPECT_FALSE(withAlt(true, "13800138000", false));
    // another client of the user holds the call: 0, and it stays off
    HANDLE held = CreateMutexW(nullptr, FALSE, CMainDlg::kStrokeLockName);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(dlg->SetStrokeWord(true), 0);
    EXPECT_FALSE(withAlt(true, "13800138000", false));
    CloseHandle(held);
    EXPECT_EQ(dlg->SetStrokeWord(true), 1);
    dlg->SetStrokeWord(false);
}


// The offer itself: a number selected with Alt held in another program shows the green button under the
// pointer (the time from the selection to the button drawn printed); a press on it hands the number over
// once and hides it; a press elsewhere hides the next offer.
struct PickedNumbers {
    std::vector<std::string> numbers;
    void On(const CString& number) { numbers.push_back(U(number)); }
};
// The real offer, found by the test.
struct TrackedStrokeCallWnd : CStrokeCallWnd {
    static inline TrackedStrokeCallWnd* made = nullptr;
    TrackedStrokeCallWnd() { made = this; }
    ~TrackedStrokeCallWnd() override { made = nullptr; }
};

TEST_F(MainWindowScreenTest, ANumberSelectedWithAltHeldIsOfferedUnderThePointerAndCalledOnAPress) {
    RegisterView<IStrokeCallWnd, TrackedStrokeCallWnd>();
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    PickedNumbers picked;
    dlg->StrokeNumberPicked.Connect(&picked, &PickedNumbers::On);
    ASSERT_EQ(dlg->SetStrokeWord(true), 1);
    const KeyCode alt = XKeysymToKeycode(input, XK_Alt_L);
    std::unique_ptr<souitest::RawSelectionOwner> other;
    std::chrono::steady_clock::time_point taken;  // when the other program took the selection
    // the offer window: the one host of its layout
    auto offer = [] { return static_cast<CStrokeCallWnd*>(TrackedStrokeCallWnd::made); };
    auto select = [&](const std::string& text) {
        other.reset();
        XTestFakeKeyEvent(input, alt, True, CurrentTime);
        XSync(input, False);
        LoopUntil([] { return false; }, 50);  // the program has seen Alt go down
        taken = std::chrono::steady_clock::now();
        other = std::make_unique<souitest::RawSelectionOwner>(screen.Name(), "PRIMARY",
            std::vector<std::pair<std::string, std::string>>{{"UTF8_STRING", text}, {"STRING", text}});
    };
    double total = 0;
    const int runs = 3;
    CStrokeCallWnd* wnd = nullptr;
    for (int run = 0; run < runs; ++run) {
        MoveTo(400, 300);
        wnd = offer();
        ASSERT_NE(wnd, nullptr);
        const int before = wnd->GetPaintCount();
        select("+86 (138) 0013-8000");
        ASSERT_TRUE(LoopUntil([&] { return wnd->IsWindowVisible() && wnd->GetPaintCount() > before; }, 10000))
            << run << " visible " << wnd->IsWindowVisible() << " paints " << wnd->GetPaintCount();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - taken).count();
        XTestFakeKeyEvent(input, alt, False, CurrentTime);
        XSync(input, False);
        const RECT at = wnd->GetWindowRect();
        EXPECT_EQ(at.left, 400);
        EXPECT_EQ(at.top, 310);
        if (run + 1 < runs) {
            // a press elsewhere hides it
            Press(POINT{200, 600}, 1);
            ASSERT_TRUE(LoopUntil([&] { return !wnd->IsWindowVisible(); }, 10000));
        }
    }
    std::printf("Alt-held selection to the offer drawn: %.1f ms on average (goal 100 ms: ratio %.2f)\n", total / runs,
                total / runs / 100.0);
    EXPECT_TRUE(souitest::ComesToMatchReference([&] { return wnd->CaptureWindow(); }, "View/references/stroke_call_offer_on_screen",
                                                [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 30000));
    // a press on it: the number once, and it hides
    Press(POINT{430, 330}, 1);
    ASSERT_TRUE(LoopUntil([&] { return !picked.numbers.empty() && !wnd->IsWindowVisible(); }, 10000));
    LoopUntil([] { return false; }, 200);
    EXPECT_EQ(picked.numbers, std::vector<std::string>{"8613800138000"});
    // a word with the number offers nothing
    select("Tel: 123");
    LoopUntil([] { return false; }, 700);
    XTestFakeKeyEvent(input, alt, False, CurrentTime);
    XSync(input, False);
    EXPECT_FALSE(wnd->IsWindowVisible());
    dlg->StrokeNumberPicked.Disconnect(&picked, &PickedNumbers::On);
    dlg->SetStrokeWord(false);
}

// Dragged by its title against the top of the screen, the window docks there, slides out above the screen
// when the pointer leaves it, and back in when the pointer touches the edge above it.
TEST_F(MainWindowScreenTest, DraggedAgainstTheTopEdgeTheWindowDocksSlidesOutAndComesBack) {
    // only ends a hang: under the whole suite's load a move has taken longer than 5 s to follow
    constexpr int kMoveWaitMs = 30000 * win32::kTestWaitScale;
    CMainDlg* dlg = StartClient();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->Docker().IsAttached());
    const RECT start = dlg->GetWindowRect();
    // the title on the caption: a press on it drags the window as one on the caption does
    const RECT title = dlg->FindChildByName(u"txtTitle")->GetWindowRect();
    const int x = start.left + (title.left + title.right) / 2, y = start.top + (title.top + title.bottom) / 2;
    MoveTo(x, y);
    XTestFakeButtonEvent(input, 1, True, CurrentTime);
    XFlush(input);
    // each step once the window has followed the pointer (or stands at the top)
    for (int step = 1; step <= 10; ++step) {
        const int to = y - (y - 4) * step / 10;
        MoveTo(x, to);
        ASSERT_TRUE(LoopUntil([&] { return dlg->GetWindowRect().top <= start.top + (to - y) || dlg->GetWindowRect().top == 0; }, kMoveWaitMs))
            << step << " " << dlg->GetWindowRect().top << " start " << start.top << " y " << y << " to " << to;
    }
    XTestFakeButtonEvent(input, 1, False, CurrentTime);
    XFlush(input);
    ASSERT_TRUE(LoopUntil([&] { return dlg->Docker().GetEdge() == MainWndDocker::kTop && dlg->GetWindowRect().top == 0; }, kMoveWaitMs))
        << dlg->Docker().GetEdge() << " " << dlg->GetWindowRect().top;
    const RECT docked = dlg->GetWindowRect();
    // the pointer elsewhere: out past the top, in steps
    MoveTo(docked.right + 200, 600);
    ASSERT_TRUE(LoopUntil([&] { return dlg->GetWindowRect().bottom == 0; }, kMoveWaitMs)) << dlg->GetWindowRect().bottom;
    EXPECT_TRUE(dlg->IsWindowVisible());
    // the pointer at the top edge above where it stands: back in
    MoveTo(docked.left + 20, 1);
    ASSERT_TRUE(LoopUntil([&] { return dlg->GetWindowRect().top == 0; }, kMoveWaitMs)) << dlg->GetWindowRect().top;
    EXPECT_EQ(dlg->GetWindowRect().left, docked.left);

    // another user signs in: the window takes his place, and his settings keep it
    GetUserConfig()->SetPath(W(env.dir / "second-user.ini"));
    GetUserConfig()->SetString(MainWndDocker::kSetting, u"200, 150, 510, 760, 0");
    dlg->InitDocking(MainWindowSettings{});
    ASSERT_TRUE(LoopUntil([&] { return dlg->GetWindowRect().left == 200 && dlg->GetWindowRect().top == 150; }, kMoveWaitMs))
        << dlg->GetWindowRect().left << "," << dlg->GetWindowRect().top;
    EXPECT_EQ(dlg->Docker().GetEdge(), MainWndDocker::kNone);
    EXPECT_EQ(U(GetUserConfig()->GetString(MainWndDocker::kSetting, CString())), "200, 150, 510, 760, 0");
}

}  // namespace
}  // namespace SOUI
