// The secondary windows on the test's own X server with WebKit, as a user sees them: my files with both
// lists (a period chosen by XTEST), the public-account search, the user card and the friends manager's
// request list, each compared with its reference picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Presenter/Set/ThemePresenter.h"
#include "View/Browser/SCefWebView.h"
#include "View/FriendMgrView/FriendMgrView.h"
#include "View/MyFile/MyFileDlg.h"
#include "View/SearchSubscribe/SearchSubscribeDlg.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "View/UserInfo/UserInfoDlg.h"
#include "base/TimeHelper.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/hotkey/testing/FakeHotKeys.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace SOUI {
namespace {

namespace fs = std::filesystem;

// Fixture for tests on a real X screen. Windows made by a test go into `opened`, their signals are
// noted in `events` or `accepted`, and clicks go in over a separate X connection, so they reach
// the windows the way a real mouse does.
class SecondaryWindowsScreenTest : public MainViewFixture {
public:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        // The parent folder has to exist first: `fs::copy` makes the last folder of its target,
        // not the ones above it. Without an overwrite option it also throws on files already
        // there, so `env.dir` must be fresh.
        fs::create_directories(env.dir / "App/res");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", fs::copy_options::recursive);
        fs::copy(KX_SOURCE_DIR "/res/theme", env.dir / "App/res/theme", fs::copy_options::recursive);
        StartUi(system.get(), "CN");
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
    }
    // The views close first and their due timers run while the UI still exists. `system` goes
    // after the base teardown because `StartUi` was handed a bare pointer to it. gtest calls this
    // even when an assertion in `SetUp` failed, hence the null check on `input`.
    void TearDown() override {
        for (IView* view : opened) view->CloseView();
        LoopUntilDueTimersRan();
        ThemePresenter::DestroyInstance();
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }
    void OnEvent(int code, void*) { events.push_back(code); }
    // The argument is an untyped pointer whose type follows from the code, so the code is tested
    // before the cast. The text is copied, so the test can read it after the signal has returned.
    void OnFriendEvent(int code, void* argument) {
        if (code == IFriendMgrView::kAccept && argument) accepted = *static_cast<const CString*>(argument);
    }

    // The page has drawn what it was given, its pictures too, and the window painted after that.
    ::testing::AssertionResult Drawn(SHostWnd& window, SCefWebView* web) {
        std::string answer;
        // The handler returns true for the probe's own note and false for other notes.
        const int cookie = web->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&](EventArgs* e) {
            auto* note = static_cast<EventWebViewNotify*>(e);
            if (note->name != u"Probe") return false;
            answer = "drawn";
            return true;
        });
        // Up to 30 tries of one second. The script does nothing while `window.kx` is missing, so a
        // try made too early has to be repeated.
        for (int i = 0; i < 30 && answer.empty(); ++i) {
            web->ExecuteJavaScript(u"if (window.kx) { " + souitest::PageDrawnScript(u"kx.post('Probe', 'drawn')") + u" }");
            LoopUntil([&] { return !answer.empty(); }, 1000);
        }
        // Unsubscribed before either return, since the handler holds a reference to the local
        // `answer`.
        web->UnsubscribeEvent(cookie);
        if (answer.empty()) return ::testing::AssertionFailure() << "not drawn";
        // The count is read before the invalidation; read afterwards, it could already include the
        // awaited paint. One pixel is enough to ask for a new paint.
        const int painted = window.GetPaintCount();
        window.InvalidateRect(MakeRect(0, 0, 1, 1));
        if (!LoopUntil([&] { return window.GetPaintCount() > painted; }, 5000)) return ::testing::AssertionFailure() << "no paint";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Shows(SHostWnd& window, const std::string& reference) {
        // The capture is passed as a function rather than as one picture, so a window still
        // settling can be captured anew.
        return souitest::ComesToMatchReference([&] { return window.CaptureWindow(); }, "View/references/" + reference,
                                               [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 30000);
    }
    // `x` and `y` count from the window's top left corner and are turned into screen coordinates:
    // with the window at (100, 50), a click at (393, 64) goes to (493, 114). The flush is needed
    // because Xlib buffers requests and nothing else here would send them.
    void Click(SHostWnd& window, int x, int y) {
        const RECT rc = window.GetWindowRect();
        XTestFakeMotionEvent(input, 0, static_cast<int>(rc.left) + x, static_cast<int>(rc.top) + y, CurrentTime);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XFlush(input);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    std::vector<IView*> opened;
    std::vector<int> events;
    CString accepted;
    win32::testing::FakeHotKeys hotKeys;
};

// Builds one row; size and percent are the same for every file. The time counts back from a fixed
// second instead of the current clock, so it is equal in each run: 5 minutes ago gives
// 1,799,999,700 s, then multiplied by 1,000,000.
MyFileItem File(const char16_t* id, const char16_t* name, const char16_t* kind, const char16_t* from, int state, int minutesAgo) {
    MyFileItem file;
    file.msgId = id;
    file.name = name;
    file.kindText = kind;
    file.sessionName = from;
    file.size = 123456;
    file.displayState = state;
    file.isOffline = 1;
    file.percent = u"40";
    file.time = TimeHelper::ToTime((1'800'000'000LL - minutesAgo * 60) * 1'000'000);
    return file;
}

TEST_F(SecondaryWindowsScreenTest, MyFilesShowsBothListsAndTellsTheChosenPeriod) {
    auto* dlg = new CMyFileDlg;
    opened.push_back(dlg);
    dlg->EventSignal.Connect(this, &SecondaryWindowsScreenTest::OnEvent);
    dlg->CreateView(0, 100);
    // The lists are given after the page has reported itself loaded, and that report must be the
    // first event.
    ASSERT_TRUE(LoopUntil([&] { return !events.empty() && events.front() == IMyFileView::kPageLoaded; }, 30000));
    std::vector<MyFileItem> received{File(u"m1", u"季度报告.pdf", u"pdf", u"鲍勃", 3, 5), File(u"m2", u"photo.png", u"png", u"鲍勃", 2, 30),
                                     File(u"m3", u"设计稿", u"folder", u"卡罗尔", 5, 90)};
    // `File` leaves `received` alone, so the rows of the first list are marked here.
    for (MyFileItem& file : received) file.received = 1;
    dlg->InitMyFileInfo(received,
                        {File(u"m4", u"notes.txt", u"txt", u"卡罗尔", 3, 10), File(u"m5", u"budget.xlsx", u"xlsx", u"鲍勃", 4, 60)},
                        1, 1, 1, 1);
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "secondary-myfile"));
    // the user picks "all" among the periods
    events.clear();
    // A place in the window's layout: if the period bar moves, this point must move with the
    // reference picture. `events` was emptied just before, so the page-loaded code cannot end the
    // wait.
    Click(*dlg, 393, 64);
    EXPECT_TRUE(LoopUntil([&] { return !events.empty(); }, 10000));
    EXPECT_EQ(events, std::vector<int>{IMyFileView::kPeriod});
}

TEST_F(SecondaryWindowsScreenTest, SubscriptionSearchUserCardAndFriendsManager) {
    auto* search = new CSearchSubscribeDlg;
    opened.push_back(search);
    search->EventSignal.Connect(this, &SecondaryWindowsScreenTest::OnEvent);
    search->CreateView(0, 100);
    ASSERT_TRUE(LoopUntil([&] { return !events.empty(); }, 30000));
    const CString head = GetAppPaths().rootFolder + u"res/image/head_PublicAccount.png";
    search->InitSubscribe({{u"canteen@dururodi.localhost", head, u"食堂"}, {u"news@dururodi.localhost", head, u"公司新闻"},
                           {u"it@dururodi.localhost", head, u"IT Helpdesk"}});
    ASSERT_TRUE(Drawn(*search, search->WebView()));
    EXPECT_TRUE(Shows(*search, "secondary-searchsubscribe"));

    // Both windows report into the same `events`; without this the search window's codes would
    // satisfy the wait for the card.
    events.clear();
    auto* card = new CUserInfoDlg;
    opened.push_back(card);
    card->EventSignal.Connect(this, &SecondaryWindowsScreenTest::OnEvent);
    card->CreateView(0, 100);
    ASSERT_TRUE(LoopUntil([&] { return !events.empty(); }, 30000));
    UserStatusCard values;
    values.name = u"Alice Liddell";
    values.signature = u"今天在深圳";
    values.pcOnline = values.mobileOnline = values.customerServiceKnown = values.customerServiceOnline = true;
    card->InitUserInfo(values);
    // the default picture theme, as the main window has it: the card stays grey
    card->SetTheme(ThemeData(), SOUI::ThemeMessageHandler::kThemeImage);
    // Shown before `Drawn`, which waits for the window to paint, and without taking the
    // activation.
    card->ShowWindow(SW_SHOWNOACTIVATE);
    ASSERT_TRUE(Drawn(*card, card->WebView()));
    EXPECT_TRUE(Shows(*card, "secondary-userinfo"));

    // the friends manager alone on the screen
    for (IView* view : opened) view->CloseView();
    // Emptied so that `TearDown` does not close these two views a second time.
    opened.clear();
    LoopUntilDueTimersRan();
    auto* friends = new FriendMgrView;
    opened.push_back(friends);
    friends->CreateView(0, 100);
    friends->SelectPage(0);
    // The ids set the rows first; the details that follow carry the same ids.
    friends->SetFriendIds({u"bob@localhost", u"carol@localhost", u"dan@localhost"});
    auto item = [](const char16_t* id, const char16_t* name, const char16_t* when, int state) {
        FriendItem f;
        f.userId = id;
        f.name = name;
        f.description = when;
        f.state = state;
        return f;
    };
    friends->UpdateFriends({item(u"bob@localhost", u"鲍勃", u"10:24", 0), item(u"carol@localhost", u"卡罗尔", u"昨天", 1),
                            item(u"dan@localhost", u"Dan", u"2026-12-01", 2)});
    // The paint step of `Drawn` by itself, as this view is not probed through a web page.
    const int painted = friends->GetPaintCount();
    friends->InvalidateRect(MakeRect(0, 0, 1, 1));
    ASSERT_TRUE(LoopUntil([&] { return friends->GetPaintCount() > painted; }, 5000));
    EXPECT_TRUE(Shows(*friends, "secondary-friendmgr"));
    // the waiting request's accept button, clicked: accepted for its sender
    friends->EventSignal.Connect(this, &SecondaryWindowsScreenTest::OnFriendEvent);
    // The first row is bob's, in state 0, the one with the accept button. The signal was connected
    // just before, so earlier events of the view are not recorded.
    Click(*friends, 473, 63);
    EXPECT_TRUE(LoopUntil([&] { return !accepted.IsEmpty(); }, 10000));
    // The event carries the user id, not the name displayed in the row.
    EXPECT_EQ(accepted, CString(u"bob@localhost"));
}

}  // namespace
}  // namespace SOUI
