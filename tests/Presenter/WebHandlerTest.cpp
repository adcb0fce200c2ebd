// The page request handler over recording seams (calls, information window, image viewer, browser
// windows, mail, the shell's launcher, the clipboard of the headless window system) and the timer service
// on a manual clock: the dispatch, the picker deferral, the envelope byte for byte, the simple requests
// with their refusals, and contexts deleted once whatever the request.
#include "Presenter/WebHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/Timer.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RecordingMail.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

int g_contextsDeleted = 0;

struct CountedContext : AsyContext {
    CountedContext() : AsyContext(nullptr) {}
    ~CountedContext() override { ++g_contextsDeleted; }
};

class FixedUpdateCtrl : public ICtrl_Update, public ModuleImpl<FixedUpdateCtrl> {
public:
    void QueryVersion(ReplyFn, AsyContext* context) override { delete context; }
    void QueryInstallation(ReplyFn, AsyContext* context) override { delete context; }
    const VersionInfo* GetVersionInfo() override { return &info; }
    int HasNewVersion() override { return 0; }
    int IsForceUpdate() override { return 0; }
    void EndUpdateTask() override {}
    VersionInfo info;
};

class RecordingImages : public ImagePresenter {
public:
    void ShowImageUrls(const std::vector<CString>& urls, int index) override {
        shown.push_back({urls, index});
    }
    std::vector<std::pair<std::vector<CString>, int>> shown;
};

class WebHandlerTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<ITimer, CTimer>();
        RegisterModuleOf<ICtrl_Update, FixedUpdateCtrl>();
        CommonCallFixture::SetUp();
        ModuleSingleton<FixedUpdateCtrl>::s_instance->info.shownVersion = u"3.1 (测试)";
        g_contextsDeleted = 0;
        windows = SOUI::CreateHeadlessWindowSystem();
        SOUI::SetWindowSystemForTesting(windows.get());
        InfoPresenter::SetShowInfoForTesting([this](const CString& address, int kind) {
            CString entry;
            entry.Format(u"%s|%d", address, kind);
            info.push_back(entry);
        });
        BrowserPresenter::SetOpenForTesting([this](const BrowserInfo& page) { pages.push_back(page); });
        ImagePresenter::SetInstanceForTesting(&images);
        MainPresenter::SetCallForTesting([this](const CString& peer, const CString& number) {
            calls.push_back(peer + u"|" + number);
        });
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return launchResult;
        });
        handler = std::make_unique<WebHandler>();
    }
    void TearDown() override {
        handler.reset();
        win32::SetDefaultProgramLauncherForTesting({});
        MainPresenter::SetCallForTesting({});
        ImagePresenter::SetInstanceForTesting(nullptr);
        BrowserPresenter::SetOpenForTesting({});
        InfoPresenter::SetShowInfoForTesting({});
        SOUI::SetWindowSystemForTesting(nullptr);
        CommonCallFixture::TearDown();
    }

    void OnReply(AsyContext* context, WebReply* reply) {
        replies.push_back({reply->code, reply->json});
        replyContexts.push_back(context);
    }
    // Runs the request with a reply and a counted context; returns the context's address.
    AsyContext* Ask(const CString& name, const CString& argument = CString()) {
        auto* context = new CountedContext;
        handler->HandleRequest(name, argument, nullptr, WebHandler::ReplyFn(this, &WebHandlerTest::OnReply), context);
        return context;
    }
    void FireTimers() {
        for (int i = 0; i < 3; ++i) {
            ticks.Advance(10);
            win32::PumpPendingMessages();
        }
    }
    // The one reply's text.
    std::string OnlyReply() {
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? std::string() : U(replies.back().json);
    }

    win32::ManualTickSource ticks;
    win32::RecordingMail mail;
    std::unique_ptr<SOUI::IWindowSystem> windows;
    std::unique_ptr<WebHandler> handler;
    RecordingImages images;
    std::vector<WebReply> replies;
    std::vector<AsyContext*> replyContexts;
    std::vector<CString> info, calls;
    std::vector<BrowserInfo> pages;
    std::vector<std::string> launched;
    std::intptr_t launchResult = 42;
};

constexpr const char* kSuccess = R"({"errCode":0,"errMsg":"","result":"true"})";
constexpr const char* kFailure = R"({"errCode":0,"errMsg":"","result":"false"})";

TEST_F(WebHandlerTest, AnUnknownNameRepliesNothingAndDeletesTheContextOnce) {
    for (const char16_t* name : {u"OnNothing", u"ongetlanguage", u"", u"OnGetLanguage "}) {
        Ask(name);
    }
    FireTimers();
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(g_contextsDeleted, 4);
}

TEST_F(WebHandlerTest, ThePickerRequestsReturnFirstAndAnswerFromTheTimer) {
    for (const char16_t* name : {u"OnOpenContact", u"OnSelectSession", u"OnShareUrl"}) {
        SCOPED_TRACE(U(CString(name)));
        replies.clear();
        g_contextsDeleted = 0;
        AsyContext* context = Ask(name, u"{}");
        EXPECT_TRUE(replies.empty());
        EXPECT_EQ(g_contextsDeleted, 0);
        FireTimers();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replyContexts.back(), context);
        // the pickers are not part of the client yet
        EXPECT_EQ(replies[0].code, -1);
        EXPECT_EQ(U(replies[0].json), kFailure);
        EXPECT_EQ(g_contextsDeleted, 1);
    }
}

TEST_F(WebHandlerTest, TheEnvelopeIsWrittenCompactlyInNameOrder) {
    EXPECT_EQ(U(WebHandler::WriteReply(WebResult()).json), kSuccess);
    EXPECT_EQ(WebHandler::WriteReply(WebResult()).code, 0);
    WebResult failed;
    failed.result = false;
    failed.errCode = WebHandler::kCancelled;
    failed.errMsg = u"用户取消选择 \"'\\\n";
    WebReply reply = WebHandler::WriteReply(failed);
    EXPECT_EQ(reply.code, -1);
    EXPECT_EQ(U(reply.json), R"({"errCode":704,"errMsg":"用户取消选择 \"'\\\n","result":"false"})");
}

TEST_F(WebHandlerTest, EnvironmentAndLanguageAnswerTheirMembers) {
    Ask(u"OnGetEnvironment", u"not json");
    EXPECT_EQ(OnlyReply(),
              R"x({"clientType":"tnWindows","errCode":0,"errMsg":"","result":"true","version":"3.1 (测试)"})x");
    struct Case {
        const char* setting;
        const char* language;
    } cases[] = {{"TW", "zh-TW"}, {"EN", "en-US"}, {"CN", "zh-CN"}, {"fr", "zh-CN"}, {"", "zh-CN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        SetLanguage(c.setting);
        replies.clear();
        Ask(u"OnGetLanguage");
        EXPECT_EQ(OnlyReply(), std::string(R"({"errCode":0,"errMsg":"","language":")") + c.language +
                                   R"(","result":"true"})");
    }
    EXPECT_EQ(g_contextsDeleted, 6);
}

TEST_F(WebHandlerTest, OpenUrlOpensOnlyWebAddressesOutsideAndEverythingElseInTheBrowserWindow) {
    struct Case {
        const char16_t* argument;
        const char* launched;  // "" when the shell was not asked
        const char16_t* page;  // null when no browser window was asked for
        bool success;
    } cases[] = {
        {uR"({"url":"https://apps.kx.test/a?b=1","showMode":"outer"})", "https://apps.kx.test/a?b=1", nullptr, true},
        {uR"({"url":"HTTP://apps.kx.test/","showMode":"outer"})", "HTTP://apps.kx.test/", nullptr, true},
        {uR"({"url":"file:///etc/passwd","showMode":"outer"})", "", nullptr, false},
        {uR"({"url":"/usr/bin/xterm","showMode":"outer"})", "", nullptr, false},
        {uR"({"url":"smb://host/share","showMode":"outer"})", "", nullptr, false},
        {uR"({"url":"https://apps.kx.test/","showMode":"Outer"})", "", u"https://apps.kx.test/", true},
        {uR"({"url":"https://apps.kx.test/inner"})", "", u"https://apps.kx.test/inner", true},
        {uR"({"url":7,"showMode":"outer"})", "", nullptr, false},
        {u"{not json", "", u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.argument)));
        replies.clear();
        launched.clear();
        pages.clear();
        Ask(u"OnOpenUrl", c.argument);
        EXPECT_EQ(OnlyReply(), c.success ? kSuccess : kFailure);
        if (*c.launched) {
            ASSERT_EQ(launched.size(), 1u);
            EXPECT_EQ(launched[0], c.launched);
        } else {
            EXPECT_TRUE(launched.empty());
        }
        if (c.page) {
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].url, CString(c.page));
            EXPECT_TRUE(pages[0].key.IsEmpty());
            EXPECT_TRUE(pages[0].title.IsEmpty());
        } else {
            EXPECT_TRUE(pages.empty());
        }
    }
    // the shell could not open it
    replies.clear();
    launchResult = 2;
    Ask(u"OnOpenUrl", uR"({"url":"https://apps.kx.test/","showMode":"outer"})");
    EXPECT_EQ(OnlyReply(), kFailure);
}

TEST_F(WebHandlerTest, CallsMailAndContactCardsTakeOnlyWhatTheyAreFor) {
    struct Case {
        const char16_t* name;
        const char16_t* argument;
        bool success;
    } cases[] = {
        {u"OnMakeCallToNumber", u"+86 (10) 6552-1234#12*", true},
        {u"OnMakeCallToNumber", u"", false},
        {u"OnMakeCallToNumber", u"123;rm -rf", false},
        {u"OnMakeCallToNumber", u"sip:bob@kx.test", false},
        {u"OnOpenMail", u"bob@kx.test", true},
        {u"OnOpenMail", u"bob@kx.test?attach=/etc/passwd", false},
        {u"OnOpenContactItem", u"bob", true},
        {u"OnOpenContactItem", u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.name)) + " " + U(CString(c.argument)));
        replies.clear();
        Ask(c.name, c.argument);
        EXPECT_EQ(OnlyReply(), c.success ? kSuccess : kFailure);
    }
    EXPECT_EQ(calls, std::vector<CString>{u"|+86 (10) 6552-1234#12*"});
    EXPECT_EQ(mail.composed, std::vector<std::u16string>{u"bob@kx.test"});
    EXPECT_EQ(info, std::vector<CString>{u"bob@kx.test|0"});
}

TEST_F(WebHandlerTest, PreviewTakesTheListAndIndexOrTheirDefaults) {
    Ask(u"OnPreviewImg", uR"({"url":["https://a/1.png","file:///p/2.png",3],"index":1})");
    Ask(u"OnPreviewImg", uR"({"url":"https://a/1.png","index":"2"})");
    Ask(u"OnPreviewImg", u"[");
    ASSERT_EQ(images.shown.size(), 3u);
    EXPECT_EQ(images.shown[0].first, (std::vector<CString>{u"https://a/1.png", u"file:///p/2.png"}));
    EXPECT_EQ(images.shown[0].second, 1);
    EXPECT_TRUE(images.shown[1].first.empty());
    EXPECT_EQ(images.shown[1].second, 0);
    EXPECT_TRUE(images.shown[2].first.empty());
    for (const WebReply& reply : replies) EXPECT_EQ(U(reply.json), kSuccess);
}

TEST_F(WebHandlerTest, CopyPutsTheTextOnTheClipboardAlsoWhenEmpty) {
    for (const char16_t* text : {u"https://apps.kx.test/页面?a=1&b='2'", u""}) {
        replies.clear();
        Ask(u"OnCopyUrl", text);
        EXPECT_EQ(OnlyReply(), kSuccess);
        EXPECT_EQ(windows->GetClipboard().text, CString(text));
    }
}

TEST_F(WebHandlerTest, AnEmptyReplyWithoutContextCallsNothing) {
    for (const char16_t* name : {u"OnGetLanguage", u"OnCopyUrl", u"OnSelectSession", u"OnOpenDialog", u"OnNothing"})
        handler->HandleRequest(name, u"x", nullptr, WebHandler::ReplyFn(), nullptr);
    FireTimers();
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(windows->GetClipboard().text, CString(u"x"));
    // with a context and no reply the context still goes
    handler->HandleRequest(u"OnGetLanguage", CString(), nullptr, WebHandler::ReplyFn(), new CountedContext);
    EXPECT_EQ(g_contextsDeleted, 1);
}

}  // namespace
