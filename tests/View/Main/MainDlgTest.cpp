// The main window headless: the script runner, the page's events as the window turns them into
// main-view events, the commands of the user's other processes, the hot keys and the small prompts.
#include <gtest/gtest.h>

#include "Module/Service/HotKeyManager.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/SmallPrompts.h"
#include "View/Main/XQMessageBox.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/soui/Controls.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Process.h"
#include "platform/win32/Shell.h"
#include "platform/win32/hotkey/testing/FakeHotKeys.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

class MainDlgTest : public MainViewFixture {
protected:
    void SetUp() override { StartUi(nullptr); }

    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(window->WebView()->GetBrowserForTesting()); }
    // The scripts the page was given, in order, since the last look.
    std::vector<std::string> Scripts() {
        std::vector<std::string> out;
        for (const auto& op : Page().Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(U(CString(op.substr(18))));
        Page().ClearOperations();
        return out;
    }
    std::vector<std::string> Loads() {
        std::vector<std::string> out;
        for (const auto& op : Page().Operations())
            if (op.rfind(u"LoadUrl ", 0) == 0) out.push_back(U(CString(op.substr(8))));
        return out;
    }
    std::string Web(const char* page) { return "file://" + env.dir / ("App/res/web/" + std::string(page)); }
};

TEST_F(MainDlgTest, CallsBeforeThePageLoadedRunInOrderThenAtOnceAndLineBreaksBecomeBreaks) {
    Open(1);
    EXPECT_EQ(Loads(), std::vector<std::string>{Web("main_tw.html")});
    EXPECT_EQ(Page().PageName(), u"main");
    window->RunJavaScript(u"first('a\r\nb\rc\nd')");
    window->ShowMainTab(1);
    window->ShowToastTips(u"it's\nnew");  // outside text: escaped, its line break with it
    window->ShowResultTips(13);           // no such tip
    EXPECT_TRUE(Scripts().empty());
    ASSERT_TRUE(Page().PageCall(u"OnPageLoaded", {}));
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"first('a<br/>b<br/>c<br/>d')", "ShowMainTab('call')",
                                                   "ShowToastTips('it\\'s\\nnew')"}));
    window->ShowMainTab(7);
    EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowMainTab('message')"});

    // a language change loads the page of the language; calls wait for it again
    window->SetLanguage(2);
    EXPECT_EQ(Loads().back(), Web("main_en.html"));
    window->ShowResultTips(6);
    window->ExeCallback(u"cb1", u"{\"a\":1}");  // replies go to the page as it is
    EXPECT_EQ(Scripts(), std::vector<std::string>{"exeCallback('{\\\"a\\\":1}', 'cb1')"});
    ASSERT_TRUE(Page().PageCall(u"OnPageLoaded", {}));
    EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowToastTips('呼叫失败，请稍后重试。')"});
}

TEST_F(MainDlgTest, PageEventsBecomeMainViewEvents) {
    using namespace MainViewEvent;
    std::vector<std::string> launched;
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t(42);
    });
    struct Case {
        const char16_t* name;
        std::vector<std::u16string> args;
        std::vector<Seen> events;
    } cases[] = {
        {u"OnSelectTabChange", {u"CONV"}, {{TabChanged, "0"}}},
        {u"OnSelectTabChange", {u"CONTACT"}, {{TabChanged, "3"}}},
        {u"OnSelectTabChange", {u"CONFONLY"}, {{TabChanged, "6"}}},
        {u"OnSelectTabChange", {u"ORG"}, {}},
        {u"OnBtnMainHead", {}, {{HeadClicked, ""}}},
        {u"OnClickStateMenu", {}, {{PresenceMenuClicked, ""}}},
        {u"OnClickSet", {}, {{SettingsClicked, ""}}},
        {u"OnClickMore", {}, {{MoreClicked, ""}}},
        {u"OnClickMyDevice", {}, {{MyDeviceClicked, ""}}},
        {u"OnClickMyFile", {}, {{MyFileClicked, ""}}},
        {u"OnBtnDial", {}, {{DialClicked, ""}}},
        {u"PlayKeySound", {}, {{KeySoundRequested, ""}}},
        {u"OnRClickConv", {u"c1@kx.test"}, {{ConvRightClicked, "c1@kx.test"}}},
        {u"OnDbClickConv", {u""}, {}},
        {u"OnDbClickOrgMember", {}, {}},
        {u"OnMainDialChange", {u""}, {}},
        {u"OnMainDialChange", {u"1001"}, {{DialTextChanged, "1001"}}},
        {u"OnUserSignChange", {u""}, {{SignatureChanged, ""}}},
        {u"OnTreeItemClick", {u"x", u""}, {{OrgTreeItemClicked, ""}}},
        {u"OnTreeItemClick", {u"x", u"d1"}, {{OrgTreeItemClicked, "d1"}}},
        {u"OnBtnPersonalItemClick", {u"", u"t"}, {}},
        {u"OnBtnPersonalItemClick", {u"p1", u"t"}, {{PersonalItemClicked, "p1 t"}}},
        {u"OnSearchContentChange", {u"conv", u"zh"}, {{SearchTextChanged, "zh 1"}}},
        {u"OnSearchContentChange", {u"people", u"zh"}, {}},
        {u"OnBtnSearchMore", {u"file", u"zh"}, {{SearchMore, "zh 3"}}},
        {u"OnBtnSearchMoreMsg", {u"zh"}, {{SearchTextChanged, "zh 2"}}},
        {u"OnBtnSearchCloud", {u"zh"}, {{SearchMore, "zh 4"}}},
        {u"OnFocusPos", {}, {}},
        {u"OnMouseOverHead", {}, {{HeadHovered, ""}}},
        {u"OnBtnErrorPageReload", {u"tab_a"}, {{ErrorPageReload, "tab_a"}}},
        // the page-request parser
        {u"OnOpenContactItem", {u"bob@kx.test"}, {{PageRequest, "OnOpenContactItem [bob@kx.test] []"}}},
        {u"OnGetLanguage", {u"", u"cb1"}, {{PageRequest, "OnGetLanguage [] [cb1]"}}},
        {u"OnOpenFile", {u"{}"}, {{PageRequest, "OnOpenFile [{}] []"}}},
        {u"OnSelectSession", {u"{}"}, {}},
        {u"OnSelectSession", {u"{}", u"cb2"}, {{PageRequest, "OnSelectSession [{}] [cb2]"}}},
        {u"OnChooseImg", {u"{}", u"cb3", u"x"}, {}},
        {u"OnOpenUrl", {u"x", u"https://kx.test/b"}, {{PageRequest, "OnOpenUrl [https://kx.test/b] []"}}},
        {u"OnOpenUrl", {u"https://kx.test/a"}, {}},  // opened by the shell
        {u"OnOpenUrl", {u"javascript:alert(1)"}, {}},  // refused
        {u"OnOpenUrl", {u"file:///etc/passwd"}, {}},   // refused
        {u"OnGetEnvironment", {}, {{PageRequest, "OnGetEnvironment [] []"}}},
        {u"OnNoSuchRequest", {u"a"}, {}},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name)));
        events.clear();
        ASSERT_TRUE(Page().PageCall(c.name, c.args));
        EXPECT_EQ(events, c.events);
    }
    EXPECT_EQ(launched, std::vector<std::string>{"https://kx.test/a"});
    win32::SetDefaultProgramLauncherForTesting(nullptr);
}

TEST_F(MainDlgTest, LoadErrorsShowTheErrorPagesAndTheSearchFrameReloadsItsAddress) {
    Open(2);
    ASSERT_TRUE(Page().PageCall(u"OnPageLoaded", {}));
    Scripts();
    Page().PageLoadError(-105, u"name not resolved", u"https://search.kx.test/?q=1", u"search_iframe");
    Page().PageLoadError(-102, u"refused", u"https://app.kx.test/", u"tab_app1");
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"initCloudSearch('" + Web("error2.html") + "')",
                                                   "InitMainTabAppUrl('tab_app1', '" + Web("error_en.html") + "')"}));
    ASSERT_TRUE(Page().PageCall(u"OnBtnErrorPageReload", {u"search_iframe"}));
    EXPECT_EQ(Scripts(), std::vector<std::string>{"initCloudSearch('https://search.kx.test/?q=1')"});
    EXPECT_TRUE(events.empty());
    for (const char16_t* name : {u"OnBtnErrorClose", u"OnCloseCloudSearch", u"OnBackToMainSearch"})
        ASSERT_TRUE(Page().PageCall(name, {}));
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"closeCloudSearch()", "closeCloudSearch()", "backToMainSearch()"}));
}

// A second process of the user hands the window a command through the companion window.
TEST_F(MainDlgTest, ACommandFromAnotherProcessArrivesOnceAndAnEmptyOneRaisesNothing) {
    Open();
    for (const char16_t* text : {u"", u"/command=eyJjb21tYW5kIjoibWFpbiJ9"}) {
        PROCESS_INFORMATION info;
        ASSERT_TRUE(CreateProcessW(u"" KX_COPYDATA_SENDER, {u"msg_receive_wnd", text}, nullptr, &info));
        DWORD code = STILL_ACTIVE;
        ASSERT_TRUE(win32::RunLoopUntil([&] { return GetExitCodeProcess(info.hProcess, &code) && code != STILL_ACTIVE; }));
        CloseHandle(info.hProcess);
        EXPECT_EQ(code, 1u);  // the window's answer
    }
    EXPECT_EQ(events, (std::vector<Seen>{{MainViewEvent::CopyDataCommand, "/command=eyJjb21tYW5kIjoibWFpbiJ9"}}));
    // nothing at all
    COPYDATASTRUCT none;
    EXPECT_EQ(SendMessageW(window->MsgReceiveWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&none)), 1);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(MainDlgTest, WindowMessagesTitleButtonsAndWidth) {
    using namespace MainViewEvent;
    Open();
    for (UINT msg : {WM_CLOSE, WM_TIMECHANGE}) SendMessageW(window->GetHwnd(), msg, 0, 0);
    for (WPARAM id : {3001, 3002, 3003, 3004, 3005}) SendMessageW(window->GetHwnd(), WM_HOTKEY, id, 0);
    for (const char16_t* name : {u"BtnSysClose", u"btn_theme", u"btn_top_list"}) window->FindChildByName(name)->FireCommand();
    EXPECT_EQ(events, (std::vector<Seen>{{CloseRequested, ""}, {SystemTimeChanged, ""}, {HotKeyGetMessage, ""},
                                         {HotKeyScreenShot, ""}, {HotKeyHangUp, ""}, {HotKeyAnswer, ""},
                                         {CloseRequested, ""}, {ThemeClicked, ""}, {TopListClicked, ""}}));
    EXPECT_TRUE(IsWindow(window->GetHwnd()));  // closing only asks
    window->Show(true);
    window->FindChildByName(u"BtnSysMin")->FireCommand();
    EXPECT_FALSE(window->IsWindowVisible());
    RECT rc = window->GetWindowRect();
    window->MoveWindow(rc.left, rc.top, 900, 700);
    EXPECT_EQ(window->GetClientSize().cx, 600);
    EXPECT_EQ(window->GetClientSize().cy, 700);
}

TEST_F(MainDlgTest, HotKeysAnotherProgramHoldsAreCountedAndReportedOnce) {
    win32::testing::FakeHotKeys keys;
    keys.HeldElsewhere(MOD_ALT, 'Q');
    Open();
    struct Case {
        bool notify;
        CString answer;
        int boxes;
    } cases[] = {{true, u"Alt+Q", 1}, {false, u"Alt+Q", 0}, {true, u"", 0}};
    for (const Case& c : cases) {
        std::vector<CString> texts;
        bool registered = false, stepped = false;
        RepeatUntil([&] {
            XQMessageBox* box = XQMessageBox::Newest();
            if (box && box->IsModal()) {
                texts.push_back(box->m_Text);
                box->EndDialog(IDOK);
            }
            return stepped = registered;
        });
        window->RegisterHotKeys({u"Alt+Z", u"Alt+A", u"", c.answer, c.notify});
        registered = true;
        ASSERT_TRUE(LoopUntil([&] { return stepped; }));
        ASSERT_EQ(static_cast<int>(texts.size()), c.boxes);
        if (c.boxes) EXPECT_EQ(U(texts[0]), "有1个热键与其他软件冲突，请在设置页面修改");
        EXPECT_EQ(keys.Grabbed(), (std::set<win32::testing::FakeHotKeys::Combination>{{MOD_ALT, 'Z'}, {MOD_ALT, 'A'}}));
    }
}

TEST_F(MainDlgTest, TheClosingPromptAnswersWithTheChoiceOrLeavesItUntouched) {
    Open();
    struct Case {
        int current;
        std::vector<const char16_t*> clicks;
        const char* result;
    } cases[] = {
        {1, {u"btnOk"}, "1 1 0"},
        {0, {u"btnRadioEixt", u"btnRadioHide", u"checkTip", u"btnOk"}, "1 0 1"},
        {1, {u"radioHide", u"radioEixt", u"btnOk"}, "1 1 0"},
        {0, {u"btnRadioEixt", u"btnCancel"}, "0 0 0"},
        {0, {u"btnClose"}, "0 0 0"},
    };
    for (const Case& c : cases) {
        events.clear();
        bool preselected = false;
        RepeatUntil([&] {
            MainViewClosingPromptBox* prompt = MainViewClosingPromptBox::Shown();
            if (!prompt || !prompt->IsModal()) return false;
            preselected = prompt->FindChildByName(c.current ? u"radioEixt" : u"radioHide")->IsChecked();
            for (const char16_t* name : c.clicks) {
                SWindow* child = prompt->FindChildByName(name);
                if (dynamic_cast<SCheckBox*>(child)) child->OnClick();
                else child->FireCommand();
            }
            return true;
        });
        window->ShowClosingPrompt(c.current);
        EXPECT_TRUE(preselected);
        EXPECT_EQ(events, (std::vector<Seen>{{MainViewEvent::ClosingPromptClosed, c.result}}));
    }
}

TEST_F(MainDlgTest, UrgentNoticesEndByConfirmByTheOwnerOrAfterAMinute) {
    using namespace MainViewEvent;
    Open();
    UrgentNoticeView notice{u"n1", u"Fire drill", u"Leave by the stairs.", u"Time：10:30", u"", u"https://kx.test/n1"};
    // confirmed by its button; another notice's id leaves it open
    RepeatUntil([&] {
        UrgentNoticeDlg* dlg = UrgentNoticeDlg::Shown();
        if (!dlg || !dlg->IsModal()) return false;
        EXPECT_TRUE(window->IsUrgentNoticeOpen());
        EXPECT_EQ(U(dlg->FindChildByName(u"WndText")->GetWindowText()), "Leave by the stairs.\nTime：10:30");
        EXPECT_EQ(U(dlg->FindChildByName(u"btnOk")->GetWindowText()), "确定");
        window->CloseUrgentNotice(u"n2");
        if (!dlg->IsModal()) return true;
        dlg->FindChildByName(u"btnOk")->FireCommand();
        return true;
    });
    window->ShowUrgentNotice(notice);
    EXPECT_FALSE(window->IsUrgentNoticeOpen());
    EXPECT_EQ(events, (std::vector<Seen>{{UrgentNoticeConfirmed, "n1 https://kx.test/n1"},
                                         {UrgentNoticeClosed, "n1 https://kx.test/n1"}}));
    // its own id ends it, unconfirmed; the button shows the notice's text
    events.clear();
    notice.buttonText = u"View";
    RepeatUntil([&] {
        UrgentNoticeDlg* dlg = UrgentNoticeDlg::Shown();
        if (!dlg || !dlg->IsModal()) return false;
        EXPECT_EQ(U(dlg->FindChildByName(u"btnOk")->GetWindowText()), "View");
        window->CloseUrgentNotice(u"n1");
        return true;
    });
    window->ShowUrgentNotice(notice);
    EXPECT_EQ(events, (std::vector<Seen>{{UrgentNoticeClosed, "n1 https://kx.test/n1"}}));
}

// A window that runs one step of the test for each message posted to it (the test's clock does not
// move by itself, so timers cannot drive a modal loop here).
class StepWindow : public win32::WindowImpl {
public:
    std::vector<std::function<void()>> steps;
    void Next() { PostMessageW(m_hWnd, WM_USER, 0, 0); }

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        if (msg != WM_USER || steps.empty()) return false;
        auto step = steps.front();
        steps.erase(steps.begin());
        step();
        if (!steps.empty()) Next();
        result = 0;
        return true;
    }
};

TEST_F(MainDlgTest, AnUnansweredNoticeEndsAfterAMinuteUnconfirmed) {
    win32::ManualTickSource clock;
    Open();
    StepWindow driver;
    driver.Create(nullptr, u"driver", WS_POPUP);
    bool openAfter59s = false;
    driver.steps = {[&] { clock.Advance(59999); }, [&] { openAfter59s = UrgentNoticeDlg::Shown() != nullptr; },
                    [&] { clock.Advance(1); }};
    driver.Next();
    window->ShowUrgentNotice({u"n1", u"t", u"a", u"b", u"", u"x"});
    EXPECT_TRUE(openAfter59s);
    EXPECT_EQ(events, (std::vector<Seen>{{MainViewEvent::UrgentNoticeClosed, "n1 x"}}));
    driver.DestroyWindow();
}

// The browser host as the window runs it, with kx_fake_browser_host in Tessiv's place: started at
// initialisation, its messages handed to the dispatch, started again by the 1 s watchdog once it died
// (the window tells its presenter), the pipe threads ended with the window.
TEST_F(MainDlgTest, TheBrowserHostIsStartedWatchedRestartedAndStopped) {
    watchdogEvents = true;
    FakeHostDriver driver(env.dir / "App/bin");
    ClearBrowserHostMaps();
    Open();
    ASSERT_TRUE(LoopUntil([&] { return driver.At(0).connected; })) << "no host connected";
    EXPECT_EQ(static_cast<long>(BrowserHostProcessId()), driver.At(0).pid);
    EXPECT_EQ(CNamePipeServer::Instance().Running(), 50);

    Json::Value handle;
    handle["type"] = "WindowHandle";
    handle["serviceId"] = "oa";
    handle["value"] = 7;
    driver.Send(0, handle);
    ASSERT_TRUE(LoopUntil([&] { return BrowserWindowHandleMap().count("oa") == 1; }));
    EXPECT_EQ(BrowserWindowHandleMap()["oa"], 7);
    EXPECT_TRUE(events.empty());

    driver.Kill(0);
    ASSERT_TRUE(LoopUntil([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events[0], (Seen{MainViewEvent::BrowserHostRestarted, ""}));
    EXPECT_TRUE(BrowserWindowHandleMap().empty());
    ASSERT_TRUE(LoopUntil([&] { return driver.At(1).connected; })) << "no new host connected";
    EXPECT_EQ(static_cast<long>(BrowserHostProcessId()), driver.At(1).pid);

    window->CloseView();
    EXPECT_EQ(CNamePipeServer::Instance().Running(), 0);
    window->ReleaseView();
    window = nullptr;
}

TEST_F(MainDlgTest, AForcedLogoutShowsTheServersTextInTheLanguageOrTheReasonsOwn) {
    struct Case {
        int language;
        LogoutNotice notice;
        const char* text;
    } cases[] = {
        {0, {1}, "您的账号已被锁定。"},
        {0, {4, u"", u"", u"", u"Alice", u"Acme"}, "Alice 邀请您加入 Acme，请重新登录。"},
        {0, {5, u"", u"", u"", u"Alice", u"Acme"}, "您已被移出 Acme，请重新登录。"},
        {0, {99}, ""},
        {2, {1, u"中文", u"English", u"正體"}, "English"},
        {1, {1, u"中文", u"English", u"正體"}, "正體"},
        {2, {1, u"中文", u"", u"正體"}, "中文"},  // no text in the language: the Chinese one
    };
    for (const Case& c : cases) {
        Open(c.language);
        events.clear();
        CString shown = u"(none)";
        RepeatUntil([&] {
            XQMessageBox* box = XQMessageBox::Newest();
            if (!box || !box->IsModal()) return false;
            shown = box->m_Text;
            box->EndDialog(IDOK);
            return true;
        });
        window->ShowLogoutNotice(c.notice);
        EXPECT_EQ(U(shown), c.text);
        EXPECT_EQ(events, (std::vector<Seen>{{MainViewEvent::MenuCommand, "69 "}}));
        window->CloseView();
        window->ReleaseView();
        window = nullptr;
    }
}


std::vector<ImMessageRecord> Groups(int count, int perGroup = 7) {
    std::vector<ImMessageRecord> groups;
    for (int i = 0; i < count; ++i) {
        if (i % perGroup == 0) groups.emplace_back();
        groups.back().ids.push_back(W("i" + std::to_string(i)));
    }
    return groups;
}

// The page functions called, without their arguments.
std::vector<std::string> Names(const std::vector<std::string>& scripts) {
    std::vector<std::string> out;
    for (const std::string& s : scripts) out.push_back(s.substr(0, s.find('(')));
    return out;
}

TEST_F(MainDlgTest, SearchResultsAndMembersGoAPageAtATime) {
    using namespace MainViewEvent;
    Open(2);
    ASSERT_TRUE(Page().PageCall(u"OnPageLoaded", {}));
    Scripts();
    // 45 results: 20, 20, 5; the last page carries the more-block; a third request has nothing to add.
    window->InitSearchList(Groups(45), 0, u"k");
    ASSERT_TRUE(Page().PageCall(u"OnSearchShowMore", {}));
    ASSERT_TRUE(Page().PageCall(u"OnSearchShowMore", {}));
    ASSERT_TRUE(Page().PageCall(u"OnSearchShowMore", {}));
    std::vector<std::string> scripts = Scripts();
    EXPECT_EQ(Names(scripts), (std::vector<std::string>{"initSearchList", "addSearchResult", "addSearchResult",
                                                        "ShowSearchLoading"}));
    EXPECT_EQ(scripts.back(), "ShowSearchLoading(false)");
    EXPECT_EQ(scripts[0].find("mainSearchMoreContact"), std::string::npos);
    EXPECT_NE(scripts[2].find("onBtnSearchCloud()"), std::string::npos);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, SearchPageShown);
    EXPECT_EQ(events[0].argument.substr(0, 6), "i0,i1,");
    EXPECT_EQ(events[2].argument, "i40,i41,i42,i43,i44");
    events.clear();

    // No results: an empty page and no event; closing the search drops the pages.
    window->InitSearchList({{0, 0, {}}}, 1, u"k");
    EXPECT_NE(Scripts()[0].find("searchResultEmpty"), std::string::npos);
    window->InitSearchList(Groups(30), 0, u"k");
    Scripts();
    ASSERT_TRUE(Page().PageCall(u"OnBtnCloseSearch", {}));
    ASSERT_TRUE(Page().PageCall(u"OnSearchShowMore", {}));
    EXPECT_EQ(Scripts(), std::vector<std::string>{"ShowSearchLoading(false)"});
    EXPECT_EQ(events.size(), 1u);
    events.clear();

    // 250 members: 100, 100, 50; a third request does nothing.
    window->InitOrgMember(Groups(250, 90));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Page().PageCall(u"OnOrgMemberShowMore", {}));
    EXPECT_EQ(Names(Scripts()), (std::vector<std::string>{"initOrgMember", "addOrgMember", "addOrgMember"}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::count(events[2].argument.begin(), events[2].argument.end(), ','), 49);
    events.clear();
    window->InitOrgMember({});
    EXPECT_EQ(Scripts(), std::vector<std::string>{"initOrgMember('<div class=\"class_empty\"><img src=\"img/empty.png\"/></div>')"});
    EXPECT_TRUE(events.empty());
}

TEST_F(MainDlgTest, WholeListsReportTheIdsShown) {
    using namespace MainViewEvent;
    Open(2);
    ASSERT_TRUE(Page().PageCall(u"OnPageLoaded", {}));
    Scripts();
    // Groups without ids: the empty block and no event.
    window->InitConvList({{0, 0, {}}, {0, 0, {}}});
    EXPECT_NE(Scripts()[0].find("initConvList('<div class=\"class_empty\">"), std::string::npos);
    EXPECT_TRUE(events.empty());
    window->InitConvList({{0, 0, {u"c1"}}});
    window->InitCallList({{2, 0, {u"a"}}, {0, 0, {u"b"}}});
    // A friend in two groups is reported once; groups and friends show their own empty text.
    window->InitFriend({{0, 0, {u"f1", u"f2"}}, {0, 0, {u"f2"}}});
    window->InitGroup({});
    EXPECT_EQ(Names(Scripts()), (std::vector<std::string>{"initConvList", "initCallList", "initFriend", "initGroup"}));
    EXPECT_EQ(events, (std::vector<Seen>{{ConvListShown, "c1"}, {CallListShown, "a,b"}, {FriendListShown, "f1,f2"}}));

    // Plain values and outside texts are quoted; an unknown tab or kind does nothing.
    window->UpdateRedPointState(5, true);
    window->ShowContactType(0);
    window->UpdateRedPointState(3, true);
    window->ShowContactType(7);
    window->ShowExitOrgResult(false);
    window->DelConvList({u"x'y"});
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"updateRedPointState('contact', 'true')",
                                                   "showContactType('local_contact')", "ShowExitOrgResult('')",
                                                   "delConvList('x\\'y')"}));
    // A change of several conversations goes in one script, each call whole and quoted.
    window->DelConvList({u"a", u"b'"});
    window->AddConvList({{u"a", 0}, {u"b'", 7}});
    EXPECT_EQ(Scripts(), (std::vector<std::string>{
                             "delConvList('a');delConvList('b\\'')",
                             "addConvList('0', 'a', '" + U(HtmlListBuilder::MakeConvPlaceholder(u"a")) + "');addConvList('7', 'b\\'', '" +
                                 U(HtmlListBuilder::MakeConvPlaceholder(u"b'")) + "')"}));
    // A conversation's change (removed, placed again, refreshed) is one script, in that order.
    ConvListItem row;
    row.id = u"a";
    row.title = u"Ann";
    row.text = u"hi";
    window->ChangeConvList({u"a"}, {{u"a", 0}}, {row});
    EXPECT_EQ(Scripts(), std::vector<std::string>{"delConvList('a');addConvList('0', 'a', '" +
                                                  U(HtmlListBuilder::MakeConvPlaceholder(u"a")) + "');updateConvList('a', '" +
                                                  U(HtmlListBuilder::MakeConvItem(row)) + "');"});
}


TEST_F(MainDlgTest, PersonalInformationReachesThePageAsJson) {
    Open(2);
    ASSERT_TRUE(Page().PageCall(u"OnPageLoaded", {}));
    Scripts();
    PersonalInfo info{u"/h/a b&c.png", u"u1", u"Ann", u"Li", u"line1\nline2'", false, true, false, 1};
    window->UpdatePersonal(info);
    const std::vector<std::string> scripts = Scripts();
    ASSERT_EQ(scripts.size(), 1u);
    const std::string& call = scripts[0];
    EXPECT_EQ(call.rfind("initPersonInfo('{\"headsrc\":\"file:///h/a%20b%26c.png\",\"name\":\"", 0), 0u) << call;
    // The name with its addition, each unit a JSON escape that survives the script's string.
    EXPECT_NE(call.find("\\\\u0041\\\\u006e\\\\u006e\\\\u0028"), std::string::npos) << call;
    EXPECT_EQ(call.find('\n'), std::string::npos);
    EXPECT_EQ(call.find("<br/>"), std::string::npos);  // the signature's break is an escape, not a page break
    EXPECT_NE(call.find("\"versionNew\":\"false\",\"signeditable\":\"true\",\"onlineState\":\"OffLine\",\"register\":\"false\"}')"),
              std::string::npos)
        << call;
}


TEST_F(MainDlgTest, FramesShowOnlyWebAddressesAndPagesOfTheWebFolder) {
    Open(2);
    ASSERT_TRUE(Page().PageCall(u"OnPageLoaded", {}));
    Scripts();
    window->InitMainTabAppUrl(u"t", u"javascript:alert(1)");
    window->InitMainTabAppUrl(u"t", u"file:///etc/passwd");
    window->InitCloudSearch(u"data:text/html,x");
    window->InitMainTabAppUrl(u"t", W(Web("../../x.html")));
    EXPECT_TRUE(Scripts().empty());
    window->InitMainTabAppUrl(u"t", u"https://apps/a?b=1");
    window->InitMainTabAppUrl(u"t", W(Web("error_en.html")));
    window->InitCloudSearch(u"default.html");
    EXPECT_EQ(Names(Scripts()), (std::vector<std::string>{"InitMainTabAppUrl", "InitMainTabAppUrl", "initCloudSearch"}));
}

}  // namespace
}  // namespace SOUI
