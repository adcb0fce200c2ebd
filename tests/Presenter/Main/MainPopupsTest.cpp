// The main window's popups over the recorder of the windows to come, a scripted picker and the manual
// clock: the one settings window, pickers after the page event with the newest click winning, the
// register link, the update window after the menu, the add menu's flags, and the user card while the pointer
// rests on the head, goes to the card or is on it.
#include "Presenter/Main/MainPopups.h"

#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUpdateCtrl.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Main/MainViewEvent.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "Presenter/UserInfo/UserInfoPresenter.h"
#include "Presenter/UserInfo/testing/RecordingUserInfoView.h"
#include "platform/win32/Shell.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "tests/Presenter/Main/MainPartsFixture.h"

namespace mainpartstest {

// The register link the test sets, answered at once; every other request fails.
class LinkService : public ICtrl_ExternalService, public ModuleImpl<LinkService> {
public:
    void GetRegisterTenementLink(ReplyFn done, AsyContext* context) override {
        ExternalLinkResult result{0, link};
        CompleteRequest(done, context, &result);
    }
    void GetLoginLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetPublicAccountNewsLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetOrgManageLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetUnRegisterTenementLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetExternalAppLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetSystemHelpLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetChatRoomNotificationsLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetVisitorDetailLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void QueryUserBaseInfo(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void GetUsersWithAuthKey(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    CString link;

private:
    static void Fail(ReplyFn done, AsyContext* context) {
        ExternalLinkResult result;
        CompleteRequest(done, context, &result);
    }
};

class MainPopupsTest : public MainPartsFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<ICtrl_ExternalService, LinkService>();
        RegisterModuleOf<ICtrl_Update, ScriptedUpdateCtrl>();
        MainPartsFixture::SetUp();
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) {
            shell.push_back(uri);
            return std::intptr_t{42};
        });
        popups = std::make_unique<MainPopups>(&view);
    }
    void TearDown() override {
        popups.reset();
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        MainPartsFixture::TearDown();
    }
    void Command(int command) { Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{command, CString()}); }
    LinkService& Links() { return *ModuleSingleton<LinkService>::s_instance; }
    ScriptedUpdateCtrl& Update() { return *ModuleSingleton<ScriptedUpdateCtrl>::s_instance; }

    ScriptedPicker picker;
    std::unique_ptr<MainPopups> popups;
    std::vector<std::string> shell;
};

TEST_F(MainPopupsTest, ButtonsAndMenusReachTheirWindows) {
    view.Event.Emit2(MainViewEvent::SettingsClicked, nullptr);
    Command(MainPopups::kCmdSettings);
    view.Event.Emit2(MainViewEvent::MyFileClicked, nullptr);
    view.Event.Emit2(MainViewEvent::DialClicked, nullptr);
    Command(MainPopups::kCmdDial);
    view.Event.Emit2(MainViewEvent::ThemeClicked, nullptr);
    Command(MainPopups::kCmdTheme);
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"settings", "settings", "myfiles", "dialpad", "dialpad", "theme",
                                                        "theme"}));
    view.Event.Emit2(MainViewEvent::MyDeviceClicked, nullptr);
    Command(MainPopups::kCmdAddFriends);  // the page that finds a person, not the list of requests
    EXPECT_EQ(chats.calls, (std::vector<std::string>{"chat me@kx.test", "add friends"}));

    // the update window opens after the menu returned
    windows.calls.clear();
    Command(MainPopups::kCmdUpdate);
    EXPECT_TRUE(windows.calls.empty());
    Advance(10);  // the timer service's shortest interval
    EXPECT_EQ(windows.calls, std::vector<std::string>{"update 0"});

    // the title bar's more button shows its menu (no window yet), the update item with its dot only while a
    // newer version is offered
    windows.calls.clear();
    view.Event.Emit2(MainViewEvent::TopListClicked, nullptr);
    Update().hasNew = 1;
    view.Event.Emit2(MainViewEvent::TopListClicked, nullptr);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"ShowTopListMenu 0", "ShowTopListMenu 1"}));
    EXPECT_TRUE(windows.calls.empty());
    view.calls.clear();

    // the add menu: no friends entry without its configuration, no register without company control
    view.Event.Emit2(MainViewEvent::MoreClicked, nullptr);
    EXPECT_EQ(view.calls, std::vector<std::string>{"ShowAddMenu 0 0"});
    Command(MainPopups::kCmdFirstApp);  // no application recorded for it
    EXPECT_TRUE(Applications().identities.empty());
}

TEST_F(MainPopupsTest, PickersRunAfterTheEventWithTheNewestClickAndTheirLimits) {
    picker.Cancel();
    picker.Cancel();
    view.Event.Emit2(MainViewEvent::CreateGroupClicked, nullptr);
    EXPECT_TRUE(picker.requests.empty());  // not inside the page's event
    view.Event.Emit2(MainViewEvent::CreateConfClicked, nullptr);
    Advance(10);  // the timer service's shortest interval
    ASSERT_EQ(picker.requests.size(), 1u);  // the second click replaced the first
    ASSERT_EQ(picker.members.size(), 1u);
    EXPECT_EQ(static_cast<int>(picker.members[0].mode), 2);
    EXPECT_EQ(picker.members[0].maxCount, 60);
    EXPECT_EQ(picker.members[0].selectedIds, std::vector<CString>{kMe});
    EXPECT_EQ(picker.owners[0], GetDesktopWindow());

    Command(MainPopups::kCmdCreateGroup);
    Advance(10);
    ASSERT_EQ(picker.requests.size(), 2u);
    EXPECT_EQ(static_cast<int>(picker.requests[1].mode), 0);
    EXPECT_EQ(picker.requests[1].maxCount, 1000);
    EXPECT_EQ(picker.requests[1].selectedIds, std::vector<CString>{kMe});

    // a pending picker does not outlive the part
    view.Event.Emit2(MainViewEvent::CreateGroupClicked, nullptr);
    popups.reset();
    Advance(10);
    EXPECT_EQ(picker.requests.size(), 2u);
}

TEST_F(MainPopupsTest, TheRegisterLinkOpensOnlyAsAWebAddress) {
    Links().link = u"javascript:alert(1)";
    Command(MainPopups::kCmdRegister);
    Links().link = u"";
    Command(MainPopups::kCmdRegister);
    EXPECT_TRUE(shell.empty());
    Links().link = u"https://kx.test/register";
    Command(MainPopups::kCmdRegister);
    EXPECT_EQ(shell, std::vector<std::string>{"https://kx.test/register"});
}

// A window standing where the test says: the card's or the main window's place on the desktop.
class PlacedWindow : public win32::WindowImpl {
public:
    explicit PlacedWindow(const RECT& rect) {
        Create(GetDesktopWindow(), u"placed", WS_POPUP);
        win32::NoteWindowRect(m_hWnd, rect);
    }
    ~PlacedWindow() override { DestroyWindow(); }

protected:
    bool ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
};

TEST_F(MainPopupsTest, TheUserCardStaysWhileThePointerGoesToItAndIsOnItOrItsMenu) {
    win32::FakeDesktop desktop;
    PlacedWindow mainWindow(RECT{400, 100, 700, 800}), cardWindow(RECT{90, 100, 400, 270});
    view.hwnd = mainWindow.m_hWnd;
    RegisterView<IUserInfoView, RecordingUserInfoView>();
    const POINT onHead{430, 130}, onTheWay{410, 140}, onCard{200, 150}, belowHead{500, 600}, elsewhere{1200, 900};
    auto shows = [] { return RecordingUserInfoView::Made().front()->CallsOf("Show"); };
    auto wait = [this](int ms) {  // in the card's steps, so that every check comes
        for (int i = 0; i < ms / 100; ++i) Advance(100);
    };

    desktop.cursor = onHead;
    view.Event.Emit2(MainViewEvent::HeadHovered, nullptr);
    ASSERT_EQ(RecordingUserInfoView::Made().size(), 1u);
    RecordingUserInfoView& card = *RecordingUserInfoView::Made().front();
    card.hwnd = cardWindow.m_hWnd;
    EXPECT_EQ(shows(), std::vector<std::string>{"Show 1"});

    // on its way from the head to the card, then over the card for as long as it likes
    view.Event.Emit2(MainViewEvent::HeadLeft, nullptr);
    desktop.cursor = onTheWay;
    wait(500);
    desktop.cursor = onCard;
    wait(5000);
    // back the same way, and on to the card's menu somewhere else
    desktop.cursor = onTheWay;
    wait(500);
    desktop.cursor = elsewhere;
    card.menuOpen = true;
    wait(3000);
    EXPECT_EQ(shows().size(), 1u);
    card.menuOpen = false;  // the menu closed with the pointer away from the card: it goes
    Advance(100);
    EXPECT_EQ(shows().back(), "Show 0");

    struct Case {
        const char* what;
        POINT pointer;
        int shownForMs;  // how long the card stays once the pointer has left the head
    };
    const Case cases[] = {
        {"down the main window, away from the card", belowHead, 0},
        {"anywhere else on the desktop", elsewhere, 0},
        {"on the way but never arriving", onTheWay, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop.cursor = onHead;
        view.Event.Emit2(MainViewEvent::HeadHovered, nullptr);
        EXPECT_EQ(shows().back(), "Show 1");
        view.Event.Emit2(MainViewEvent::HeadLeft, nullptr);
        desktop.cursor = c.pointer;
        if (c.shownForMs > 0) {
            wait(c.shownForMs - 100);
            EXPECT_EQ(shows().back(), "Show 1");
            wait(300);
        } else {
            Advance(100);
        }
        EXPECT_EQ(shows().back(), "Show 0");
    }

    // back over the head before a check: it stays
    view.Event.Emit2(MainViewEvent::HeadHovered, nullptr);
    view.Event.Emit2(MainViewEvent::HeadLeft, nullptr);
    view.Event.Emit2(MainViewEvent::HeadHovered, nullptr);
    wait(600);
    EXPECT_EQ(shows().back(), "Show 1");
    EXPECT_EQ(RecordingUserInfoView::Made().size(), 1u);  // one card
    UserInfoPresenter::Remove(CommonCall::GetCurrentUserId());
    RecordingUserInfoView::DeleteMade();
    view.hwnd = nullptr;
}

}  // namespace mainpartstest
