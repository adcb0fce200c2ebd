// The window chooser headless (its page in the headless browser) over X windows the test makes on an X
// server of its own: which windows are offered and in what order, their thumbnails and icons, the answers
// a click and a close post to the owner, the toast for what cannot be chosen, and the restore of a
// minimised window asked of the window manager the test plays.
#include "View/Video/TaskbarListDlg.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "View/Browser/SCefWebView.h"
#include "View/Video/OwnerMessages.h"
#include "base/media/ImageHelper.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/desktop/Desktop.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"
// last: Xlib's macros
#include "tests/support/StandInWindows.h"

namespace SOUI {
namespace {

// The chooser's owner: the answers it got.
class AnswerRecorder : public win32::WindowImpl {
public:
    std::vector<std::pair<int, HWND>> answers;
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT& result) override {
        result = 0;
        if (msg != kMsgChooserAnswer) return false;
        if (auto answer = TakeRecord<ChooserAnswer>(lParam)) answers.emplace_back(answer->chosen, answer->window);
        return true;
    }
};

class TaskbarListDlgTest : public MainViewFixture {
protected:
    static void SetUpTestSuite() { xvfb = new kxtest::XvfbDisplay("1024x768x24"); }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(xvfb->Ok());
        ::setenv("KX_UI_HEADLESS", "1", 1);  // the page in the headless browser
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        StartUi(nullptr, "EN");
        GetUserFolders().screenShareFolder = W(shares.path() + "/");
        ASSERT_TRUE(x.Ok());
        ASSERT_TRUE(owner.Create(nullptr, u"owner", WS_POPUP));
    }
    void TearDown() override {
        chooser.reset();
        owner.DestroyWindow();
        MainViewFixture::TearDown();
    }
    void Open() {
        chooser = std::make_unique<TaskbarListDlg>(owner.GetHwnd(), 100, 0);
        ASSERT_NE(chooser->WebView(), nullptr);
        Page().ClearOperations();
    }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(chooser->WebView()->GetBrowserForTesting()); }
    std::vector<std::string> Titles() const {
        std::vector<std::string> out;
        for (const TaskbarWindowItem& item : chooser->Items()) out.push_back(U(item.title));
        return out;
    }
    // The scripts the chooser ran since the last look.
    std::vector<std::string> Scripts() {
        std::vector<std::string> out;
        for (const std::u16string& op : Page().Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(U(CString(op.substr(18).c_str())));
        Page().ClearOperations();
        return out;
    }
    void Click(const char16_t* index) { chooser->OnPageEvent(u"OnClickTaskbarWnd", {index}); }
    // The next answer the owner got.
    std::pair<int, HWND> Answer() {
        EXPECT_TRUE(LoopUntil([&] { return !owner.answers.empty(); }));
        if (owner.answers.empty()) return {-1, nullptr};
        auto first = owner.answers.front();
        owner.answers.erase(owner.answers.begin());
        return first;
    }

    static inline kxtest::XvfbDisplay* xvfb = nullptr;
    TempDir shares;
    kxtest::StandInWindows x;
    AnswerRecorder owner;
    std::unique_ptr<TaskbarListDlg> chooser;
    const long self = static_cast<long>(::getpid());
};

TEST_F(TaskbarListDlgTest, OffersTheScreenAndTheWindowsWorthSharingTopmostFirst) {
    const Window alpha = x.Ordinary(10, 10, 160, 100, 0xCC3333, "Alpha", self);
    // the icon's 32 and 16 pixel sizes: the small one is taken
    std::vector<long> icon{32, 32};
    icon.insert(icon.end(), 32 * 32, 0xFF0000FFL);
    icon.insert(icon.end(), {16, 16});
    icon.insert(icon.end(), 16 * 16, 0xFF00FF00L);
    x.Cardinals(alpha, "_NET_WM_ICON", icon);
    x.Map(alpha);
    const Window tool = x.Ordinary(20, 20, 50, 50, 0x333333, "Tool", self);
    x.Type(tool, "_NET_WM_WINDOW_TYPE_UTILITY");
    x.Map(tool);
    const Window skip = x.Ordinary(20, 20, 50, 50, 0x333333, "Skip", self);
    x.States(skip, {"_NET_WM_STATE_SKIP_TASKBAR"});
    x.Map(skip);
    const Window owned = x.Ordinary(20, 20, 50, 50, 0x333333, "Owned", self);
    x.Owner(owned, alpha);
    x.Map(owned);
    const Window untitled = x.Create(20, 20, 50, 50, 0x333333);
    x.Pid(untitled, self);
    x.Map(untitled);
    const Window unknown = x.Create(20, 20, 50, 50, 0x333333);
    x.Title(unknown, "No process");
    x.Map(unknown);
    kxtest::ChildProcess hung;
    ASSERT_TRUE(hung.Start({KX_STAND_IN_PROCESS, "Hung"}, true));
    ASSERT_TRUE(hung.WaitForOutput("\n", 10000));
    ASSERT_TRUE(hung.Signal(SIGSTOP));
    // after the stopped program's window: still offered
    const Window beta = x.Ordinary(300, 200, 200, 120, 0x3366CC, "Beta\nsecond line", self);
    x.Map(beta);
    const Window hidden = x.Ordinary(20, 20, 50, 50, 0x333333, "Hidden", self);  // never mapped
    (void)hidden;

    Open();
    chooser->OnPageEvent(u"OnPageLoaded", {});
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Full screen sharing", "Beta\nsecond line", "Alpha"}));
    const auto& list = chooser->Items();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].window, GetDesktopWindow());
    EXPECT_EQ(list[1].window, win32::ForeignWindow(beta));
    EXPECT_EQ(list[2].window, win32::ForeignWindow(alpha));
    // pictures at the windows' sizes (the screen's too); the icon of the one that has one
    int width = 0, height = 0;
    ASSERT_TRUE(ImageHelper::GetImageSize(list[0].thumbnailPath, width, height));
    EXPECT_EQ(width * 1000 + height, 1024 * 1000 + 768);
    ASSERT_TRUE(ImageHelper::GetImageSize(list[1].thumbnailPath, width, height));
    EXPECT_EQ(width * 1000 + height, 200 * 1000 + 120);
    EXPECT_TRUE(list[0].iconPath.IsEmpty());
    EXPECT_TRUE(list[1].iconPath.IsEmpty());
    ASSERT_TRUE(ImageHelper::GetImageSize(list[2].iconPath, width, height));
    EXPECT_EQ(width * 1000 + height, 16 * 1000 + 16);

    // one call, the titles escaped inside it; the line break reaches the page as "<br/>", nothing raw
    const std::vector<std::string> scripts = Scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind("InitWndList('<div class=\"class_item\" order=\"0\"", 0), 0u) << scripts[0];
    EXPECT_NE(scripts[0].find("order=\"2\""), std::string::npos);
    EXPECT_EQ(scripts[0].find("order=\"3\""), std::string::npos);
    EXPECT_NE(scripts[0].find("\\u003c\\u0062\\u0072\\u002f\\u003e"), std::string::npos);
    EXPECT_EQ(scripts[0].find('\n'), std::string::npos);
    hung.Signal(SIGKILL);
}

TEST_F(TaskbarListDlgTest, AChoiceIsPostedAndWhatCannotBeChosenShowsTheToast) {
    const Window beta = x.Ordinary(300, 200, 200, 120, 0x3366CC, "Beta", self);
    x.Map(beta);
    Open();
    chooser->OnPageEvent(u"OnPageLoaded", {});
    ASSERT_EQ(chooser->Items().size(), 2u);
    Scripts();

    Click(u"1");
    EXPECT_EQ(Answer(), std::make_pair(1, win32::ForeignWindow(beta)));
    Click(u"abc");  // no number: 0, the whole screen
    EXPECT_EQ(Answer(), std::make_pair(1, GetDesktopWindow()));
    EXPECT_TRUE(Scripts().empty());
    for (const char16_t* index : {u"-1", u"2", u"99999999999"}) {
        SCOPED_TRACE(U(CString(index)));
        Click(index);
        EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowToastTips('Window is not available')"});
    }
    // a window that went, or was hidden, since the list was made
    x.Unmap(beta);
    Click(u"1");
    EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowToastTips('Window is not available')"});
    x.Destroy(beta);
    Click(u"1");
    EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowToastTips('Window is not available')"});
    win32::PumpPendingMessages();
    EXPECT_TRUE(owner.answers.empty());
}

// The call window's chooser and a conference window's may be open at once: each answers from the list its
// own page shows, and the other's load leaves its pictures.
TEST_F(TaskbarListDlgTest, TwoChoosersEachAnswerFromTheirOwnListAndKeepTheirPictures) {
    const Window beta = x.Ordinary(300, 200, 200, 120, 0x3366CC, "Beta", self);
    x.Map(beta);
    Open();
    chooser->OnPageEvent(u"OnPageLoaded", {});
    ASSERT_EQ(Titles(), (std::vector<std::string>{"Full screen sharing", "Beta"}));
    const CString betaPicture = chooser->Items()[1].thumbnailPath;
    ASSERT_FALSE(betaPicture.IsEmpty());

    const Window gamma = x.Ordinary(320, 220, 200, 120, 0x33CC66, "Gamma", self);
    x.Map(gamma);
    AnswerRecorder otherOwner;
    ASSERT_TRUE(otherOwner.Create(nullptr, u"other owner", WS_POPUP));
    {
        TaskbarListDlg other(otherOwner.GetHwnd(), 100, 0);
        other.OnPageEvent(u"OnPageLoaded", {});
        ASSERT_EQ(other.Items().size(), 3u);
        EXPECT_EQ(other.Items()[1].window, win32::ForeignWindow(gamma));
        EXPECT_TRUE(std::filesystem::exists(U(betaPicture))) << "the first chooser's picture";

        Click(u"1");
        EXPECT_EQ(Answer(), std::make_pair(1, win32::ForeignWindow(beta)));
        other.OnPageEvent(u"OnClickTaskbarWnd", {u"1"});
        EXPECT_TRUE(LoopUntil([&] { return !otherOwner.answers.empty(); }));
        EXPECT_EQ(otherOwner.answers, (std::vector<std::pair<int, HWND>>{{1, win32::ForeignWindow(gamma)}}));
    }
    otherOwner.DestroyWindow();
}

TEST_F(TaskbarListDlgTest, ClosingAnswersNothingChosenAndTheChooserStays) {
    Open();
    // one page for every language: the address names the user's
    EXPECT_TRUE(U(chooser->WebView()->GetUrl()).ends_with("/taskbarlist.html#en")) << U(chooser->WebView()->GetUrl());
    ASSERT_TRUE(chooser->FindChildByName(u"BtnSysClose")->FireCommand());
    EXPECT_EQ(Answer(), std::make_pair(0, HWND(nullptr)));
    ::PostMessageW(chooser->GetHwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(Answer(), std::make_pair(0, HWND(nullptr)));
    EXPECT_TRUE(chooser->IsWindowVisible());
}

TEST_F(TaskbarListDlgTest, AMinimisedWindowStaysListedAndIsRestoredWhenChosen) {
    // the test plays a window manager: its check window, its client list, and the activation requests
    const Window check = x.Create(0, 0, 1, 1, 0);
    x.Cardinals(x.Root(), "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check)}, XA_WINDOW);
    x.Cardinals(check, "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check)}, XA_WINDOW);
    const Window shown = x.Ordinary(10, 10, 100, 80, 0xCC3333, "Shown", self);
    x.Map(shown);
    const Window iconic = x.Ordinary(10, 10, 100, 80, 0x33CC33, "Iconic", self);
    x.IcccmState(iconic, 3);
    x.Cardinals(x.Root(), "_NET_CLIENT_LIST_STACKING", {static_cast<long>(iconic), static_cast<long>(shown)}, XA_WINDOW);
    XSelectInput(x.Get(), x.Root(), SubstructureRedirectMask);
    x.Sync();
    // the next tests find no window manager
    struct Leave {
        kxtest::StandInWindows& x;
        ~Leave() {
            XSelectInput(x.Get(), x.Root(), NoEventMask);
            XDeleteProperty(x.Get(), x.Root(), x.Intern("_NET_SUPPORTING_WM_CHECK"));
            XDeleteProperty(x.Get(), x.Root(), x.Intern("_NET_CLIENT_LIST_STACKING"));
            x.Sync();
        }
    } leave{x};

    Open();
    chooser->OnPageEvent(u"OnPageLoaded", {});
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Full screen sharing", "Shown", "Iconic"}));
    EXPECT_TRUE(chooser->Items()[2].thumbnailPath.IsEmpty());  // nothing shows of it
    Click(u"2");
    // the activation request came before the owner heard of the choice
    bool asked = false;
    pollfd fd{ConnectionNumber(x.Get()), POLLIN, 0};
    for (int turn = 0; turn < 100 && !asked; ++turn) {
        while (XPending(x.Get())) {
            XEvent e;
            XNextEvent(x.Get(), &e);
            asked = asked || (e.type == ClientMessage && e.xclient.window == iconic &&
                              e.xclient.message_type == x.Intern("_NET_ACTIVE_WINDOW"));
        }
        if (!asked) ::poll(&fd, 1, 100);
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(Answer(), std::make_pair(1, win32::ForeignWindow(iconic)));
}

TEST_F(TaskbarListDlgTest, ADesktopThatCannotBeReadLeavesThePageAsItIs) {
    Open();
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    chooser->OnPageEvent(u"OnPageLoaded", {});
    ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_TRUE(Scripts().empty());
}

}  // namespace
}  // namespace SOUI
