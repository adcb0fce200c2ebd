// Tessiv's start and its manager headless: the command line, the client's messages read leniently, the
// manager's dispatch to its windows and what it tells the client (over the pipe's queue, not connected
// here), the second window of a service id, the close with an exit callback, the end when the client is
// gone (its process, watched through a handle bound to it), and the scale by the screen's density.
#include "browser-host/BrowserManager.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "View/ExtendedControls/SWatermark.h"
#include "browser-host/BrowserDlg.h"
#include "browser-host/NamePipeClient.h"
#include "browser-host/ShadowDlg.h"
#include "browser-host/PipeMessage.h"
#include "browser-host/TessivApp.h"
#include "common/Utility/JsonHelper.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/win32/Mutex.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/browser-host/BrowserHostFixture.h"

namespace tessiv {
namespace {

TEST(TessivCommandLine, ValuesByTheKeysFirstOccurrence) {
    struct Case {
        const char16_t* line;
        const char16_t* key;
        bool found;
        const char16_t* value;
    } cases[] = {
        {u"/pid=1234 /version=6.3.1", u"/pid", true, u"1234"},
        {u"/pid=1234 /version=6.3.1", u"/version", true, u"6.3.1"},
        {u"/pid = 1234", u"/pid", true, u"1234"},              // blanks before and after "="
        {u"/pid1234 /pid=5", u"/pid", false, u""},             // digits without "=": no value, no later look
        {u"/pidx=5 /pid=7", u"/pid", false, u""},              // the first occurrence starts a longer option
        {u"/pid=12ab", u"/pid", true, u"12ab"},
        {u"/pid=1234", u"/version", false, u""},
        {u"/version=6.3 beta /pid=1", u"/version", true, u"6.3"},  // up to the first blank
        {u"/PID=5", u"/pid", false, u""},                       // case-sensitive
        {u"/pid=", u"/pid", true, u""},
        {u"x/pid=9", u"/pid", true, u"9"},                      // anywhere in the line
    };
    for (const Case& c : cases) {
        CString value = u"stale";
        EXPECT_EQ(CTessivApp::GetCommandLineValue(value, c.key, c.line), c.found) << U(c.line);
        EXPECT_EQ(value, CString(c.value)) << U(c.line);
    }
    // at most 255 characters
    CString value;
    ASSERT_TRUE(CTessivApp::GetCommandLineValue(value, u"/version", u"/version=" + CString(std::u16string(300, u'v'))));
    EXPECT_EQ(value.GetLength(), 255);
}

TEST(TessivCommandLine, TheProcessIdIsItsLeadingDigits) {
    struct Case {
        const char16_t* text;
        unsigned long id;
    } cases[] = {{u"1234", 1234}, {u"12ab", 12}, {u"", 0},          {u"abc", 0},
                 {u"0", 0},       {u"-5", 0},    {u"2147483647", 2147483647}, {u"2147483648", 0}, {u"99999999999999999999", 0}};
    for (const Case& c : cases) EXPECT_EQ(CTessivApp::ParseProcessId(c.text), c.id) << U(c.text);
}

// Without a client process id nothing starts: no pipe, no engine, no window.
TEST(TessivCommandLine, WithoutAClientItEndsAtOnce) {
    for (const char16_t* line : {u"", u"/version=6.3.1", u"/pid=0 /version=1", u"/pid=abc", u"/pid"}) {
        CTessivApp app(line);
        EXPECT_EQ(app.InitInstance(), CTessivApp::kExitNoClient) << U(line);
        EXPECT_FALSE(NamePipeClient::Instance().Running()) << U(line);
    }
}

// The readers of a message's members, on {"m": <value>} (or {} for a missing member).
TEST(TessivPipeMessage, MembersAreReadLeniently) {
    struct Case {
        const char* member;  // JSON of the value; null: missing
        bool boolean;
        bool isInt;
        int integer;
        const char* text;
    } cases[] = {
        {nullptr, false, true, 0, ""},
        {"null", false, true, 0, ""},
        {"true", true, true, 1, "true"},
        {"false", false, true, 0, "false"},
        {"1", true, true, 1, ""},
        {"0", false, true, 0, ""},
        {"0.5", true, true, 0, ""},
        {"2.9", true, true, 2, ""},
        {"-2.9", true, true, -2, ""},
        {"2147483647", true, true, 2147483647, ""},
        {"-2147483648", true, true, -2147483648, ""},
        {"2147483648", true, false, 0, ""},
        {"-2147483649", true, false, 0, ""},
        {"1e300", true, false, 0, ""},
        {"\"0\"", true, false, 0, "0"},   // a text holding a zero is true
        {"\"\"", false, false, 0, ""},
        {"\"\xE5\xAE\xA1\xE6\x89\xB9 \xF0\x9F\x98\x80\"", true, false, 0, "\xE5\xAE\xA1\xE6\x89\xB9 \xF0\x9F\x98\x80"},
        {"[]", false, false, 0, ""},
        {"[0]", true, false, 0, ""},
        {"{}", false, false, 0, ""},
        {"{\"a\":1}", true, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member ? c.member : "missing");
        PipeMessage m;
        const std::string text = std::string(R"({"type":"T","serviceId":"s")") + (c.member ? std::string(",\"m\":") + c.member : "") + "}";
        ASSERT_TRUE(m.Parse(text)) << text;
        EXPECT_EQ(m.Bool("m"), c.boolean);
        int value = 77;
        EXPECT_EQ(m.Int("m", value), c.isInt);
        if (c.isInt) EXPECT_EQ(value, c.integer);
        EXPECT_EQ(U(m.Text("m")), c.text);
    }
}

TEST(TessivPipeMessage, OnlyObjectsWithATypeAndAServiceIdAreMessages) {
    struct Case {
        std::string text;
        bool message;
        const char* type;
        const char* serviceId;
    } cases[] = {
        {R"({"type":"CreateView","serviceId":"oa@raroz"})", true, "CreateView", "oa@raroz"},
        {R"({"type":true,"serviceId":"s"})", true, "true", "s"},  // a boolean reads as its name
        {R"({"serviceId":"s"})", false, "", ""},
        {R"({"type":"T"})", false, "", ""},
        {R"({"type":null,"serviceId":"s"})", false, "", ""},
        {R"({"type":"T","serviceId":5})", false, "", ""},
        {R"({"type":"T","serviceId":["s"]})", false, "", ""},
        {R"(["type","serviceId"])", false, "", ""},
        {R"("text")", false, "", ""},
        {R"({"type":"T","serviceId":"s")", false, "", ""},  // half a message
        {"", false, "", ""},
        {std::string(300, '[') + std::string(300, ']'), false, "", ""},  // deeper than the JSON limits
    };
    for (const Case& c : cases) {
        PipeMessage m;
        EXPECT_EQ(m.Parse(c.text), c.message) << c.text;
        EXPECT_EQ(m.Type(), c.type);
        EXPECT_EQ(m.ServiceId(), c.serviceId);
    }
}

TEST(TessivBrowserManagerScale, ByTheScreensPixelsPerInch) {
    const std::pair<int, int> cases[] = {{96, 100}, {72, 100}, {97, 150}, {120, 150}, {144, 150},
                                         {168, 150}, {169, 200}, {192, 200}, {288, 200}, {0, 100}};
    for (auto [ppi, scale] : cases) EXPECT_EQ(CBrowserManager::ScaleOfPpi(ppi), scale) << ppi;
}

class TessivBrowserManagerTest : public BrowserHostFixture {
protected:
    void SetUp() override {
        StartHost(nullptr);
        Drain();
        manager = std::make_unique<CBrowserManager>(nullptr, NamePipeClient::Instance());
        manager->SetQuit([this](int code) { quitCode = code; });
        ASSERT_TRUE(manager->Create());
    }
    void TearDown() override {
        manager.reset();
        Drain();
        BrowserHostFixture::TearDown();
    }
    // What the manager and its windows told the client since the last call, each compact.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        std::string text;
        while (NamePipeClient::Instance().PopMessage(text)) {
            Json::Value value;
            EXPECT_TRUE(JsonHelper::Parse(text, value)) << text;
            EXPECT_EQ(text.back(), '\n');
            out.push_back(JsonHelper::WriteCompact(value));
        }
        return out;
    }
    void Drain() { Sent(); }
    int Message(const std::string& json) { return manager->OnPipeMessage(json.data(), json.size()); }
    int Create(const std::string& id, int language = 0) {
        return Message(R"({"type":"CreateView","serviceId":")" + id + R"(","language":)" + std::to_string(language) + "}");
    }
    cef::HeadlessBrowser& Page(const std::string& id) {
        return *static_cast<cef::HeadlessBrowser*>(manager->View(id)->WebView()->GetBrowser());
    }
    // Runs the loop until the closed windows are destroyed.
    void Settle() { EXPECT_TRUE(win32::RunLoopUntil([&] { return !manager->HasRetired(); })); }

    std::unique_ptr<CBrowserManager> manager;
    int quitCode = -1;
};

TEST_F(TessivBrowserManagerTest, CreateViewAnswersWithTheWindowsHandleOnce) {
    ASSERT_EQ(Create("oa@raroz.localhost", 2), 1);
    CBrowserDlg* view = manager->View("oa@raroz.localhost");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->IsWindowVisible());
    EXPECT_NE(view->DesktopHandle(), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"serviceId":"oa@raroz.localhost","type":"WindowHandle","value":)" +
                                                std::to_string(view->DesktopHandle()) + "}"}));
    // in its language
    EXPECT_EQ(U(view->FindChildByName(u"BtnShare")->GetWindowText()), "Forward");
    // a language that is no number makes no window
    EXPECT_EQ(Message(R"({"type":"CreateView","serviceId":"x","language":"en"})"), 0);
    EXPECT_EQ(manager->View("x"), nullptr);
    EXPECT_TRUE(Sent().empty());
}

// A second window of a service id closes the first without a word to the client; later messages reach
// only the second.
TEST_F(TessivBrowserManagerTest, ASecondCreateViewReplacesTheFirstWindowQuietly) {
    ASSERT_EQ(Create("svc"), 1);
    CBrowserDlg* first = manager->View("svc");
    Page("svc").PageCall(u"OnWindowClose", {u"", u"cb-close"});  // closing it would ask the page
    ASSERT_EQ(Create("svc"), 1);
    CBrowserDlg* second = manager->View("svc");
    ASSERT_NE(second, first);
    EXPECT_FALSE(first->IsWindowVisible());
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("WindowHandle"), std::string::npos);
    Settle();  // the first is destroyed meanwhile
    EXPECT_EQ(manager->ViewCount(), 1u);
    EXPECT_EQ(Message(R"({"type":"UpdateToUrl","serviceId":"svc","url":"https://apps.test/b"})"), 1);
    EXPECT_EQ(manager->View("svc")->CurrentUrl(), u"https://apps.test/b");
    // the second's own close removes only its own entry
    SendMessageW(second->GetHwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(manager->ViewCount(), 0u);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"serviceId":"svc","type":"exitWebApp"})"}));
}

// The client's "CloseView" closes even a window whose page asked to be asked, and the client hears
// "exitWebApp"; the page is not asked.
TEST_F(TessivBrowserManagerTest, CloseViewClosesPastTheExitCallback) {
    ASSERT_EQ(Create("svc"), 1);
    Drain();
    cef::HeadlessBrowser& page = Page("svc");
    page.PageCall(u"OnWindowClose", {u"", u"cb-close"});
    page.ClearOperations();
    EXPECT_EQ(Message(R"({"type":"CloseView","serviceId":"svc"})"), 1);
    EXPECT_EQ(manager->View("svc"), nullptr);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"serviceId":"svc","type":"exitWebApp"})"}));
    for (const std::u16string& op : page.Operations()) EXPECT_EQ(op.find(u"exeCallback"), std::u16string::npos) << U(op);
    Settle();
}

// A window the client opens without the page bridge: its pages call nothing, also on a site another window
// calls the client from.
TEST_F(TessivBrowserManagerTest, AWindowWithoutTheBridgeTakesNoCall) {
    ASSERT_EQ(Create("own"), 1);
    ASSERT_EQ(Create("asked"), 1);
    Drain();
    ASSERT_EQ(Message(R"({"type":"InitBrowserInfo","serviceId":"own","title":"","defaultUrl":"https://apps.test/w","bIsMax":0,"bIsTopMost":0})"), 1);
    ASSERT_EQ(Message(R"({"type":"InitBrowserInfo","serviceId":"asked","title":"","defaultUrl":"https://apps.test/w","bIsMax":0,"bIsTopMost":0,"bNoBridge":1})"), 1);
    EXPECT_FALSE(Page("asked").PageCall(u"OnMakeCallToNumber", {u"8002"}));
    EXPECT_TRUE(Page("own").PageCall(u"OnMakeCallToNumber", {u"8002"}));
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"callNumber":"8002","serviceId":"own","type":"OnMakeCallToNumber"})"}));
}

// Messages for a service id without a window, unknown types and bad members do nothing.
TEST_F(TessivBrowserManagerTest, WhatReachesNoWindowDoesNothing) {
    ASSERT_EQ(Create("svc"), 1);
    Drain();
    const std::string ignored[] = {
        R"({"type":"CloseView","serviceId":"other"})",
        R"({"type":"UpdateToUrl","serviceId":"other","url":"https://x.test/"})",
        R"({"type":"ShowTotastTips","serviceId":"svc","code":"1"})",
        R"({"type":"ShowTotastTips","serviceId":"svc","code":4294967296})",
        R"({"type":"CloseView"})",
        "not json",
    };
    for (const std::string& m : ignored) EXPECT_EQ(Message(m), 0) << m;
    EXPECT_EQ(Message(R"({"type":"NoSuchType","serviceId":"svc"})"), 1);
    EXPECT_NE(manager->View("svc"), nullptr);
    EXPECT_TRUE(Sent().empty());
}

// Each instruction of the client reaches its window's operation with its members as read.
TEST_F(TessivBrowserManagerTest, InstructionsReachTheirWindow) {
    ASSERT_EQ(Create("svc"), 1);
    CBrowserDlg* view = manager->View("svc");
    cef::HeadlessBrowser& page = Page("svc");
    auto last = [&] { return page.Operations().empty() ? std::string() : U(CString(page.Operations().back())); };

    ASSERT_EQ(Message(R"({"type":"InitBrowserInfo","serviceId":"svc","title":"审批","defaultUrl":"https://apps.test/oa?userIdentify=t","bIsMax":0,"bIsTopMost":"0"})"), 1);
    EXPECT_EQ(U(view->FindChildByName(u"BrowserTitle")->GetWindowText()), "审批");
    EXPECT_EQ(last(), "LoadUrl https://apps.test/oa?userIdentify=t");
    EXPECT_TRUE(view->FindChildByName(u"BtnShare")->IsDisabled());  // the identity is not shared

    EXPECT_EQ(Message(R"x({"type":"ShowResultTips","serviceId":"svc","json":"ShowResultTips('a\nb')"})x"), 1);
    EXPECT_EQ(last(), "ExecuteJavaScript ShowResultTips('a\nb')");  // as it stands
    EXPECT_EQ(Message(R"({"type":"ExeCallbackList","serviceId":"svc","json":"exeCallback('{}',\n'cb1')\n"})"), 1);
    EXPECT_EQ(last(), "ExecuteJavaScript exeCallback('{}','cb1')");  // without its line feeds
    EXPECT_EQ(Message(R"({"type":"ShowTotastTips","serviceId":"svc","code":1.9})"), 1);
    EXPECT_NE(last().find("mydiv.innerText=\"会话已不存在\""), std::string::npos) << last();

    EXPECT_EQ(Message(R"({"type":"UpdateToUrl","serviceId":"svc","url":"https://apps.test/oa/b"})"), 1);
    EXPECT_EQ(last(), "LoadUrl https://apps.test/oa/b");
    EXPECT_FALSE(view->FindChildByName(u"BtnShare")->IsDisabled());
    EXPECT_EQ(Message(R"({"type":"SetLoginState","serviceId":"svc","state":0})"), 1);
    EXPECT_TRUE(view->FindChildByName(u"BtnShare")->IsDisabled());

    EXPECT_EQ(Message(R"({"type":"SetWatermarkText","serviceId":"svc","text":"alice 8001"})"), 1);
    EXPECT_EQ(Message(R"({"type":"SetWatermarkVisible","serviceId":"svc","visible":1})"), 1);
    SOUI::SWindow* mark = view->Shadow()->FindChildByName(u"Wmark");
    EXPECT_TRUE(mark->IsVisible());
    EXPECT_EQ(SOUI::SWatermark::GetText(), u"alice 8001");
    EXPECT_EQ(Message(R"({"type":"SetWatermarkVisible","serviceId":"svc"})"), 1);
    EXPECT_FALSE(mark->IsVisible());
    SOUI::SWatermark::SetText(u"");

    EXPECT_EQ(Message(R"({"type":"ActiveWindow","serviceId":"svc"})"), 1);
    EXPECT_TRUE(view->IsWindowVisible());
}

// The client's end: every window closes and reports "exitWebApp" (the page is not asked), then the
// manager ends with the code.
TEST_F(TessivBrowserManagerTest, TheClientsEndClosesEveryWindow) {
    for (const char* id : {"b", "a", "c"}) ASSERT_EQ(Create(id), 1);
    Page("a").PageCall(u"OnWindowClose", {u"", u"cb-close"});
    Drain();
    manager->OnClientGone(0);
    EXPECT_EQ(manager->ViewCount(), 0u);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"serviceId":"a","type":"exitWebApp"})",
                                                R"({"serviceId":"b","type":"exitWebApp"})",
                                                R"({"serviceId":"c","type":"exitWebApp"})"}));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return manager->Ended(); }));
    EXPECT_EQ(quitCode, 0);
    EXPECT_EQ(manager->GetHwnd(), nullptr);
    EXPECT_EQ(Create("late"), 0);  // nothing opens on the way out
}

// The client's process is watched through a handle bound to it: its end ends Tessiv within about a second.
TEST_F(TessivBrowserManagerTest, TheClientsProcessEndEndsTessiv) {
    PROCESS_INFORMATION client;
    ASSERT_TRUE(CreateProcessW(u"sleep", {u"60"}, nullptr, &client));
    CloseHandle(client.hThread);
    HANDLE watched = OpenProcess(SYNCHRONIZE, FALSE, client.dwProcessId);
    ASSERT_NE(watched, nullptr);
    manager = std::make_unique<CBrowserManager>(watched, NamePipeClient::Instance());
    manager->SetQuit([this](int code) { quitCode = code; });
    ASSERT_TRUE(manager->Create());
    ASSERT_EQ(Create("svc"), 1);
    EXPECT_FALSE(win32::RunLoopUntil([&] { return manager->Ended(); }, 1500));  // alive: nothing ends
    ASSERT_TRUE(TerminateProcess(client.hProcess, 1));
    ASSERT_EQ(WaitForSingleObject(client.hProcess, INFINITE), WAIT_OBJECT_0);  // reaped: its id may be taken again
    CloseHandle(client.hProcess);
    EXPECT_TRUE(win32::RunLoopUntil([&] { return manager->Ended(); }, 5000));
    EXPECT_EQ(quitCode, 0);
    EXPECT_EQ(manager->ViewCount(), 0u);
}

}  // namespace
}  // namespace tessiv
