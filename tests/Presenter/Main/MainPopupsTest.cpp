// The main window's popups over the recorder of the windows to come, a scripted picker and the manual
// clock: the one settings window, pickers after the page event with the newest click winning, the
// register link, the update window after the menu, the add menu's flags, and the user card while the pointer
// rests on the head.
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
    Command(MainPopups::kCmdAddFriends);
    EXPECT_EQ(chats.calls, (std::vector<std::string>{"chat me@kx.test", "friends"}));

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

TEST_F(MainPopupsTest, TheUserCardShowsOverTheHeadAndGoesOnceThePointerLeftAndNoMenuIsOpen) {
    RegisterView<IUserInfoView, RecordingUserInfoView>();
    view.Event.Emit2(MainViewEvent::HeadHovered, nullptr);
    ASSERT_EQ(RecordingUserInfoView::Made().size(), 1u);
    RecordingUserInfoView& card = *RecordingUserInfoView::Made().front();
    EXPECT_EQ(card.CallsOf("Show"), std::vector<std::string>{"Show 1"});
    // the pointer left the head: checked again while the card's menu is open
    card.menuOpen = true;
    view.Event.Emit2(MainViewEvent::HeadLeft, nullptr);
    Advance(300);
    Advance(300);
    EXPECT_EQ(card.CallsOf("Show").size(), 1u);
    card.menuOpen = false;
    Advance(300);
    EXPECT_EQ(card.CallsOf("Show").back(), "Show 0");
    // back over the head before the check: it stays
    view.Event.Emit2(MainViewEvent::HeadHovered, nullptr);
    view.Event.Emit2(MainViewEvent::HeadLeft, nullptr);
    view.Event.Emit2(MainViewEvent::HeadHovered, nullptr);
    Advance(600);
    EXPECT_EQ(card.CallsOf("Show").back(), "Show 1");
    EXPECT_EQ(RecordingUserInfoView::Made().size(), 1u);  // one card
    UserInfoPresenter::Remove(CommonCall::GetCurrentUserId());
    RecordingUserInfoView::DeleteMade();
}

}  // namespace mainpartstest
