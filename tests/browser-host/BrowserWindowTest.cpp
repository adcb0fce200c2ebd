// A browser window of Tessiv headless, between the page (the headless browser) and the client: the page's
// requests as messages with their members and key spellings, by argument count and with arguments
// missing; the engine's reports that a page cannot forge; links to new windows; the More menu; the share
// buttons by URL and login state; the title; navigation; closing with and without the page's exit
// callback and what clears it; the error page; the toast; the scale.
#include "browser-host/BrowserDlg.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browser-host/SCefWebView.h"
#include "common/Utility/JsonHelper.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/win32/Shell.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/browser-host/BrowserHostFixture.h"

namespace tessiv {
namespace {

class TessivBrowserWindowTest : public BrowserHostFixture {
protected:
    void SetUp() override {
        StartHost(nullptr);
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return 42;
        });
        Open();
    }
    void TearDown() override {
        if (dlg) dlg->DestroyView();
        CBrowserDlg::SetIdentifiedPageParameter(CBrowserDlg::kDefaultIdentifiedPageParameter);
        win32::SetDefaultProgramLauncherForTesting(nullptr);
        BrowserHostFixture::TearDown();
    }
    void Open(int language = 0, int scale = 100) {
        if (dlg) dlg->DestroyView();
        dlg = new CBrowserDlg("oa@raroz");
        dlg->CreateView(language, scale);
        ASSERT_NE(dlg->GetHwnd(), nullptr);
        dlg->SendSignal.Connect(this, &TessivBrowserWindowTest::OnSend);
        dlg->CloseSignal.Connect(this, &TessivBrowserWindowTest::OnClose);
        // a page of an origin the window loaded: its calls are taken
        dlg->InitBrowserInfo(u"", u"https://apps.test/oa", false, false);
        Page().ClearOperations();
    }
    void OnSend(const std::string& json) {
        Json::Value value;
        EXPECT_TRUE(JsonHelper::Parse(json, value)) << json;
        EXPECT_EQ(json.back(), '\n');
        sent.push_back(JsonHelper::WriteCompact(value));
    }
    void OnClose(const std::string& id) { closed.push_back(id); }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowser()); }
    // The scripts the page ran since the last call.
    std::vector<std::string> Scripts() {
        std::vector<std::string> out;
        for (const std::u16string& op : Page().Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(U(CString(op.substr(18))));
        Page().ClearOperations();
        return out;
    }
    std::vector<std::string> Loads() {
        std::vector<std::string> out;
        for (const std::u16string& op : Page().Operations())
            if (op.rfind(u"LoadUrl ", 0) == 0) out.push_back(U(CString(op.substr(8))));
        Page().ClearOperations();
        return out;
    }
    bool Enabled(const char16_t* name) { return !dlg->FindChildByName(name)->IsDisabled(); }
    void Click(const char16_t* name) {
        SOUI::EventCmd e(dlg->FindChildByName(name));
        dlg->FindChildByName(name)->FireEvent(e);
    }

    CBrowserDlg* dlg = nullptr;
    std::vector<std::string> sent, closed, launched;
};

// Each request by name and arguments, and the messages it gives (compact, members in key order).
TEST_F(TessivBrowserWindowTest, PageRequestsBecomeMessages) {
    struct Case {
        const char16_t* name;
        std::vector<std::u16string> args;
        std::vector<std::string> messages;
    } cases[] = {
        {u"OnOpenContactItem", {u"bob"}, {R"({"serviceId":"oa@raroz","type":"OnOpenContactItem","userId":"bob"})"}},
        {u"OnOpenContactItem", {u""}, {}},
        {u"OnOpenContactItem", {}, {}},  // missing reads as empty
        {u"OnOpenContact", {u"{}", u"c1"}, {R"({"callbackId":"c1","json":"{}","serviceId":"oa@raroz","type":"OnOpenContact"})"}},
        {u"OnOpenContact", {u"{}"}, {}},
        {u"OnMakeCallToNumber", {u"8002"}, {R"({"callNumber":"8002","serviceId":"oa@raroz","type":"OnMakeCallToNumber"})"}},
        {u"OnMakeCallToNumber", {}, {}},
        {u"OnOpenUrl", {u"x", u"{\"url\":\"u\"}"}, {R"({"json":"{\"url\":\"u\"}","serviceId":"oa@raroz","type":"OnOpenUrl"})"}},
        {u"OnOpenUrl", {u"a", u"b", u"c"}, {}},
        {u"OnSelectSession", {u"{}", u"c2"}, {R"({"callbackId":"c2","json":"{}","serviceId":"oa@raroz","type":"OnSelectSession"})"}},
        {u"OnSelectSession", {u"{}"}, {}},
        {u"OnSelectSession", {u"{}", u"c2", u"x"}, {}},
        {u"OnChooseImg", {u"", u""}, {R"({"callbackId":"","json":"","serviceId":"oa@raroz","type":"OnChooseImg"})"}},
        {u"OnChooseImg", {u"{}"}, {}},
        {u"OnOpenMail", {u"bob@corp.example"}, {R"({"email":"bob@corp.example","serviceId":"oa@raroz","type":"OnOpenMail"})"}},
        {u"OnOpenMail", {u""}, {}},
        {u"OnOpenDialog", {u"{\"type\":2,\"id\":\"bob\"}"}, {R"({"id":"{\"type\":2,\"id\":\"bob\"}","serviceId":"oa@raroz","type":"OnOpenDialog"})"}},
        {u"OnOpenDialog", {}, {}},
        {u"OnGetLanguage", {u"", u"lang1"}, {R"({"callBackId":"lang1","serviceId":"oa@raroz","type":"OnGetLanguage"})"}},
        {u"OnGetLanguage", {u"lang1"}, {}},  // the callback id is the second argument
        {u"OnOpenFile", {u"{}", u"f1"}, {R"({"callBackId":"f1","json":"{}","serviceId":"oa@raroz","type":"OnOpenFile"})"}},
        {u"OnOpenFile", {}, {R"({"callBackId":"","json":"","serviceId":"oa@raroz","type":"OnOpenFile"})"}},
        {u"OnPreviewImg", {u"[]", u"p1"}, {R"({"callBackId":"p1","json":"[]","serviceId":"oa@raroz","type":"OnPreviewImg"})"}},
        {u"OnOpenVideo", {u"{\"v\":1}"}, {R"({"json":"{\"v\":1}","serviceId":"oa@raroz","type":"OnOpenVideo"})"}},
        {u"OnRpc", {u"{\"method\":\"x\"}"}, {R"({"json":"{\"method\":\"x\"}","serviceId":"oa@raroz","type":"OnRpc"})"}},
        {u"OnRpc", {u""}, {}},
        {u"OnPageLoaded", {}, {}},
        {u"OnSetWebTitle", {u"t"}, {}},
        {u"OnShowMenu", {}, {}},
        {u"NoSuchRequest", {u"{}"}, {}},
        // texts keep every character
        {u"OnOpenContactItem", {u"审批 😀 \"O'Neil\""}, {R"({"serviceId":"oa@raroz","type":"OnOpenContactItem","userId":"审批 😀 \"O'Neil\""})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.name) + " with " + std::to_string(c.args.size()) + " arguments");
        Page().PageCall(c.name, c.args);
        EXPECT_EQ(Take(), c.messages);
    }
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(closed.empty());
}

// One argument opens a web address on the desktop and tells the client nothing; anything else is refused.
TEST_F(TessivBrowserWindowTest, AnAddressWithOneArgumentOpensOnTheDesktopIfItIsAWebAddress) {
    for (const char16_t* url : {u"https://example.test/a?b=1", u"http://example.test/", u"file:///etc/passwd",
                                u"javascript:alert(1)", u"/usr/bin/xterm", u""})
        Page().PageCall(u"OnOpenUrl", {url});
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.test/a?b=1", "http://example.test/"}));
    EXPECT_TRUE(Take().empty());
}

// The engine's reports act; the same names called by a page do nothing.
TEST_F(TessivBrowserWindowTest, APageCannotForgeTheEnginesReports) {
    Page().PageCall(u"OnWindowClose", {u"", u"cb-close"});
    for (const char16_t* name : {u"OnTitleChange", u"OnLoadError", u"OnOpenUrlEvent", u"OnBrowserUrlChangeEvent",
                                 u"OnFileDownloadUpdate", u"OnLoadStart"})
        EXPECT_TRUE(Page().PageCall(name, {u"1", u"1", u"3", u"4", u"5"})) << U(name);
    EXPECT_EQ(dlg->ExitCallback(), u"cb-close");
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(Page().Operations().empty());
    EXPECT_FALSE(Enabled(u"BtnGoBack"));
    EXPECT_TRUE(U(dlg->FindChildByName(u"BrowserTitle")->GetWindowText()).empty());
}

// A link to a new window goes to the client as an "inner" page; from a page with the user's identity it
// carries the installation's parameter.
TEST_F(TessivBrowserWindowTest, ALinkToANewWindowGoesToTheClient) {
    struct Case {
        const char16_t* current;
        const char16_t* target;
        const char16_t* parameter;  // null: the default
        const char* url;
    } cases[] = {
        {u"https://apps.test/oa", u"https://apps.test/oa/notice", nullptr, "https://apps.test/oa/notice"},
        {u"https://apps.test/oa?userIdentify=t", u"https://apps.test/oa/notice", nullptr,
         "https://apps.test/oa/notice?dnnjUkdbnyyf=lweszl"},
        {u"https://apps.test/oa?userIdentify=t", u"https://apps.test/n?a=1", nullptr, "https://apps.test/n?a=1&dnnjUkdbnyyf=lweszl"},
        {u"https://apps.test/oa?userIdentify=t", u"https://apps.test/审批", u"from=kx", "https://apps.test/审批?from=kx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.current) + " to " + U(c.target));
        CBrowserDlg::SetIdentifiedPageParameter(c.parameter ? c.parameter : CBrowserDlg::kDefaultIdentifiedPageParameter);
        dlg->UpdateToUrl(c.current);
        Take();
        Page().PageOpenPopup(c.target);
        Json::Value inner(Json::objectValue);
        inner["showMode"] = "inner";
        inner["url"] = c.url;
        Json::Value message(Json::objectValue);
        message["json"] = JsonHelper::WriteCompact(inner);
        message["serviceId"] = "oa@raroz";
        message["type"] = "OnOpenUrl";
        EXPECT_EQ(Take(), (std::vector<std::string>{JsonHelper::WriteCompact(message)}));
    }
}

// Items in the order of their ids, a re-added item with a new command, removal, and what a choice runs.
TEST_F(TessivBrowserWindowTest, TheMoreMenuHoldsThePagesItems) {
    EXPECT_FALSE(Enabled(u"BtnMore"));
    Page().PageCall(u"OnAddMenuItem", {u"{\"id\":\"b\",\"title\":\"刷新待办\"}", u"cb-b"});
    EXPECT_TRUE(Enabled(u"BtnMore"));
    Page().PageCall(u"OnAddMenuItem", {u"{\"id\":\"a\",\"title\":\"A\"}", u"cb-a"});
    EXPECT_EQ(dlg->MenuItems(), (std::vector<std::string>{"A|cb-a|2", "刷新待办|cb-b|1"}));
    Page().PageCall(u"OnAddMenuItem", {u"{\"id\":\"a\",\"title\":\"A2\"}", u"cb-a2"});
    EXPECT_EQ(dlg->MenuItems(), (std::vector<std::string>{"A2|cb-a2|3", "刷新待办|cb-b|1"}));
    Page().PageCall(u"OnAddMenuItem", {u"{not json", u"cb"});  // nothing added
    EXPECT_EQ(dlg->MenuItems().size(), 2u);

    Scripts();
    dlg->OnMenuCommand(1);
    dlg->OnMenuCommand(2);  // re-added: the old command is gone
    const std::vector<std::string> scripts = Scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind("exeCallback('{", 0), 0u) << scripts[0];
    EXPECT_NE(scripts[0].find("', 'cb-b')"), std::string::npos) << scripts[0];
    for (const char* member : {R"(\"errCode\" : 0)", R"(\"errMsg\" : \"we are on the siege\")", R"(\"result\" : \"true\")"})
        EXPECT_NE(scripts[0].find(member), std::string::npos) << member << " in " << scripts[0];
    EXPECT_EQ(scripts[0].find('\n'), std::string::npos);

    Page().PageCall(u"OnRemoveMenuItem", {u"{\"ids\":[\"a\",\"zz\",7]}"});
    EXPECT_EQ(dlg->MenuItems(), (std::vector<std::string>{"刷新待办|cb-b|1"}));
    EXPECT_TRUE(Enabled(u"BtnMore"));
    Page().PageCall(u"OnRemoveMenuItem", {u"{\"ids\":[\"b\"]}"});
    EXPECT_FALSE(Enabled(u"BtnMore"));

    // refresh empties the menu, reloads the page and leaves the button as it was
    Page().PageCall(u"OnAddMenuItem", {u"{\"id\":\"c\",\"title\":\"C\"}", u"cb-c"});
    Click(u"BtnRefesh");
    EXPECT_TRUE(dlg->MenuItems().empty());
    EXPECT_TRUE(Enabled(u"BtnMore"));
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"window.location.reload(true)"}));
}

TEST_F(TessivBrowserWindowTest, ThePageSwitchesTheNativeButtons) {
    struct Case {
        const char16_t* json;
        const char16_t* button;
        bool enabled;
    } cases[] = {{u"{\"id\":\"refresh\",\"visible\":false}", u"BtnRefesh", false},
                 {u"{\"id\":\"refresh\",\"visible\":1}", u"BtnRefesh", true},
                 {u"{\"id\":\"share\",\"visible\":0}", u"BtnShare", false},
                 {u"{\"id\":\"copyLink\"}", u"BtnCopy", false},
                 {u"{\"id\":\"copyLink\",\"visible\":\"0\"}", u"BtnCopy", true}};
    for (const Case& c : cases) {
        Page().PageCall(u"OnSetNativeMenuItem", {c.json});
        EXPECT_EQ(Enabled(c.button), c.enabled) << U(c.json);
    }
}

// Copy and share are on while signed in and the URL carries no identity; signing in again counts from
// the next URL.
TEST_F(TessivBrowserWindowTest, ShareButtonsFollowTheUrlAndTheLoginState) {
    struct Step {
        const char* what;
        const char16_t* url;  // UpdateToUrl; null: SetLoginState
        bool login;
        bool enabled;
    } steps[] = {
        {"a plain page", u"https://apps.test/a", true, true},
        {"the identity", u"https://apps.test/a?userIdentify=t", true, false},
        {"plain again", u"https://apps.test/b", true, true},
        {"signed out", nullptr, false, false},
        {"signed out, a plain page", u"https://apps.test/c", false, false},
        {"signed in: not yet", nullptr, true, false},
        {"signed in, the next page", u"https://apps.test/d", true, true},
    };
    for (const Step& s : steps) {
        if (s.url) dlg->UpdateToUrl(s.url);
        else dlg->SetLoginState(s.login);
        EXPECT_EQ(Enabled(u"BtnCopy"), s.enabled) << s.what;
        EXPECT_EQ(Enabled(u"BtnShare"), s.enabled) << s.what;
    }
    Take();
    Click(u"BtnShare");
    EXPECT_EQ(Take(), (std::vector<std::string>{R"({"serviceId":"oa@raroz","type":"shareUrl","url":"https://apps.test/d"})"}));
}

// Copy and share hand out the page's address: a page that moved to one with the user's identity hands out
// nothing (its buttons go off as it moves, and a click on one the page switched on does nothing).
TEST_F(TessivBrowserWindowTest, CopyAndShareFollowTheAddressTheyHandOut) {
    auto clipboard = [] { return U(CString(SOUI::WindowSystem().GetClipboard().text)); };
    SOUI::ClipboardData before;
    before.text = u"before";
    SOUI::WindowSystem().SetClipboard(before);
    EXPECT_TRUE(Enabled(u"BtnCopy"));
    const char16_t* identified = u"https://apps.test/oa/home?userIdentify=secret-token";
    Page().PageNavigate(identified);
    Page().PageLoadStart();
    EXPECT_FALSE(Enabled(u"BtnCopy"));
    EXPECT_FALSE(Enabled(u"BtnShare"));
    Take();
    Click(u"BtnCopy");
    Click(u"BtnShare");
    EXPECT_EQ(clipboard(), "before");
    EXPECT_TRUE(Take().empty());

    // back to a plain address: handed out as it is
    Page().PageNavigate(u"https://apps.test/oa/list");
    Page().PageLoadStart();
    ASSERT_TRUE(Enabled(u"BtnCopy"));
    Click(u"BtnCopy");
    Click(u"BtnShare");
    EXPECT_EQ(clipboard(), "https://apps.test/oa/list");
    EXPECT_EQ(Take(), (std::vector<std::string>{R"({"serviceId":"oa@raroz","type":"shareUrl","url":"https://apps.test/oa/list"})"}));

    // the page moves within its document (no load), or switches the buttons on itself
    Page().PageNavigate(identified);
    Page().PageCall(u"OnSetNativeMenuItem", {u"{\"id\":\"share\",\"visible\":true}"});
    Click(u"BtnCopy");
    Click(u"BtnShare");
    EXPECT_EQ(clipboard(), "https://apps.test/oa/list");
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(Enabled(u"BtnCopy"));
}

TEST_F(TessivBrowserWindowTest, UpdateToUrlLoadsOnlyANewAddress) {
    dlg->InitBrowserInfo(u"", u"https://apps.test/a", false, false);
    EXPECT_EQ(Loads(), (std::vector<std::string>{"https://apps.test/a"}));
    dlg->UpdateToUrl(u"https://apps.test/a");
    dlg->UpdateToUrl(u"");
    EXPECT_TRUE(Loads().empty());
    EXPECT_EQ(dlg->CurrentUrl(), u"https://apps.test/a");
    dlg->UpdateToUrl(u"https://apps.test/b");
    EXPECT_EQ(Loads(), (std::vector<std::string>{"https://apps.test/b"}));
}

// A title of the client stays whatever the page calls itself; without one the page's shows.
TEST_F(TessivBrowserWindowTest, TheClientsTitleOutlivesThePages) {
    auto title = [&] { return U(dlg->FindChildByName(u"BrowserTitle")->GetWindowText()); };
    dlg->InitBrowserInfo(u"", u"https://apps.test/a", false, false);
    Page().PageTitle(u"页面 1");
    EXPECT_EQ(title(), "页面 1");
    dlg->InitBrowserInfo(u"审批", u"", false, false);
    EXPECT_EQ(title(), "审批");
    Page().PageTitle(u"页面 2");
    EXPECT_EQ(title(), "审批");
}

TEST_F(TessivBrowserWindowTest, BackAndForwardFollowTheHistoryAndTheBackCallback) {
    Page().PageNavigate(u"https://apps.test/b");
    Page().PageLoadingState(false);
    EXPECT_TRUE(Enabled(u"BtnGoBack"));
    EXPECT_FALSE(Enabled(u"BtnForward"));
    Scripts();
    Click(u"BtnGoBack");
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"window.history.go(-1)"}));
    Click(u"BtnForward");  // nothing ahead
    EXPECT_TRUE(Scripts().empty());
    Page().PageCall(u"OnPgGoBack", {u"", u"cb-back"});
    Click(u"BtnGoBack");
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"exeCallback('', 'cb-back')"}));
}

// With an exit callback the close asks the page and the window stays; what clears the callback lets the
// next close close: "exitWebApp" and the close signal.
TEST_F(TessivBrowserWindowTest, TheExitCallbackAndWhatClearsIt) {
    struct Clearer {
        const char* what;
        std::function<void()> clear;
    } clearers[] = {
        {"a load start", [&] { Page().PageLoadStart(); }},
        {"the client's CloseView", [&] { dlg->ClearExitCallback(); }},
    };
    for (const Clearer& c : clearers) {
        SCOPED_TRACE(c.what);
        Page().PageCall(u"OnWindowClose", {u"", u"cb-close"});
        Page().PageCall(u"OnWindowClose", {u"cb-ignored"});  // the id is the second argument
        EXPECT_EQ(dlg->ExitCallback(), u"cb-close");
        Scripts();
        SendMessageW(dlg->GetHwnd(), WM_CLOSE, 0, 0);
        EXPECT_EQ(Scripts(), (std::vector<std::string>{"exeCallback('', 'cb-close')"}));
        EXPECT_TRUE(Take().empty());
        EXPECT_TRUE(closed.empty());
        c.clear();
        EXPECT_TRUE(dlg->ExitCallback().IsEmpty());
    }
    Click(u"BtnSysClose");
    EXPECT_EQ(Take(), (std::vector<std::string>{R"({"serviceId":"oa@raroz","type":"exitWebApp"})"}));
    EXPECT_EQ(closed, (std::vector<std::string>{"oa@raroz"}));
    EXPECT_TRUE(dlg->IsWindowVisible());  // the manager destroys it
}

// The page's own "exitWebApp" clears its callback and closes: two messages, one now and one from the close.
TEST_F(TessivBrowserWindowTest, ThePagesExitWebAppClosesAndIsReportedTwice) {
    Page().PageCall(u"OnWindowClose", {u"", u"cb-close"});
    Page().PageCall(u"exitWebApp", {});
    EXPECT_EQ(Take(), (std::vector<std::string>{R"({"serviceId":"oa@raroz","type":"exitWebApp"})"}));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !closed.empty(); }));
    EXPECT_EQ(Take(), (std::vector<std::string>{R"({"serviceId":"oa@raroz","type":"exitWebApp"})"}));
    EXPECT_TRUE(Scripts().empty());
}

// The mobile binding's notice clears the callback and closes; other calls only go to the client.
TEST_F(TessivBrowserWindowTest, TheMobileBindingNoticeCloses) {
    Page().PageCall(u"OnWindowClose", {u"", u"cb-close"});
    Page().PageCall(u"OnRpc", {u"{\"method\":\"notification.other\"}"});
    EXPECT_TRUE(closed.empty());
    Take();
    Page().PageCall(u"OnRpc", {u"{\"method\":\"notification.mobileBind\",\"params\":{\"success\":true}}"});
    const std::vector<std::string> messages = Take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("\"type\":\"OnRpc\""), std::string::npos);
    EXPECT_EQ(messages[1], R"({"serviceId":"oa@raroz","type":"exitWebApp"})");
    EXPECT_EQ(closed, (std::vector<std::string>{"oa@raroz"}));
}

// A load error shows the error page of the window's language; its reload loads the page the client gave.
TEST_F(TessivBrowserWindowTest, ALoadErrorShowsTheErrorPageOfTheLanguage) {
    const std::pair<int, const char*> cases[] = {{0, "error.html"}, {1, "error_tw.html"}, {2, "error_en.html"}};
    for (auto [language, page] : cases) {
        Open(language);
        dlg->InitBrowserInfo(u"", u"https://apps.test/a", false, false);
        Loads();
        Page().PageLoadError(-105, u"NAME_NOT_RESOLVED", u"https://apps.test/a");
        const std::vector<std::string> loads = Loads();
        ASSERT_EQ(loads.size(), 1u);
        ASSERT_EQ(loads[0].rfind("file://", 0), 0u) << loads[0];
        EXPECT_EQ(std::filesystem::path(loads[0]).filename(), page);
        EXPECT_TRUE(std::filesystem::exists(loads[0].substr(7))) << loads[0];
        EXPECT_EQ(dlg->CurrentUrl(), u"https://apps.test/a");
        Page().PageCall(u"OnBtnErrorPageReload", {u""});
        EXPECT_EQ(Loads(), (std::vector<std::string>{"https://apps.test/a"}));
    }
}

TEST_F(TessivBrowserWindowTest, TheToastShowsItsTextOrNothing) {
    const std::pair<int, const char*> cases[] = {{1, "会话已不存在"}, {0, ""}, {2, ""}, {-1, ""}};
    for (auto [code, text] : cases) {
        dlg->ShowToast(code);
        const std::vector<std::string> scripts = Scripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_NE(scripts[0].find(std::string("mydiv.innerText=\"") + text + "\";"), std::string::npos) << scripts[0];
        EXPECT_NE(scripts[0].find("top:50%; left:50%;"), std::string::npos);
        EXPECT_NE(scripts[0].find("}, 3E3);"), std::string::npos);
        EXPECT_EQ(scripts[0].find('\n'), std::string::npos);
    }
    Open(2);
    dlg->ShowToast(1);
    EXPECT_NE(Scripts()[0].find("The session doesn\\'t exist"), std::string::npos);
}

TEST_F(TessivBrowserWindowTest, TheWindowTakesTheDisplayScale) {
    const SIZE normal = dlg->GetClientSize();
    Open(0, 150);
    EXPECT_EQ(dlg->GetScale(), 150);
    EXPECT_NEAR(dlg->GetClientSize().cx, normal.cx * 3 / 2, 2);
    EXPECT_NEAR(dlg->GetClientSize().cy, normal.cy * 3 / 2, 2);
}

}  // namespace
}  // namespace tessiv
