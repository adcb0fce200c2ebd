// The page request handler over recording seams (calls, information window, image viewer, browser
// windows, chat sessions, mail, the shell's launcher, the clipboard of the headless window system), a
// scripted picker, the file dialog and file controller doubles, and the timer service on a manual clock:
// the dispatch, the picker deferral, the envelope byte for byte, the simple requests with their
// refusals, the picker requests and their replies, pictures and downloads, and contexts deleted once
// whatever the request.
#include "Presenter/WebHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/Timer.h"
#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "base/Base64.h"
#include "base/FileHelper.h"
#include "common/Constants.h"
#include "common/Utility/JsonHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RecordingMail.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/PictureFixture.h"

namespace {

// Contexts are deleted by the handler, out of the tests' sight, so their destructor counts here. A
// leaked context leaves the number too low and a second deletion makes it too high. SetUp sets it
// back to zero.
int g_contextsDeleted = 0;

struct CountedContext : AsyContext {
    CountedContext() : AsyContext(nullptr) {}
    ~CountedContext() override { ++g_contextsDeleted; }
};

// Supplies the version that the environment request reports. The two queries never answer, but
// they still delete the context they are given, as the receiver owns it.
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

// Stands in for the image viewer and keeps each address list with its start index. The fixture
// owns it and takes it out of ImagePresenter in TearDown, before the member is destroyed.
class RecordingImages : public ImagePresenter {
public:
    void OpenWebImages(const std::vector<CString>& urls, int index) override {
        shown.push_back({urls, index});
    }
    std::vector<std::pair<std::vector<CString>, int>> shown;
};

// Ask() sends a request, OnReply() collects what comes back and FireTimers() runs whatever the
// handler put off. Each seam writes to its own list, so a test can check both the reply and the
// effect, or that there was no effect.
class WebHandlerTest : public CommonCallFixture {
protected:
    // The registrations come before the base's SetUp and the use of s_instance after it, because
    // the instances exist only once the modules are loaded. The timer is the real CTimer, driven
    // by the manual tick source.
    void SetUp() override {
        RegisterModuleOf<ITimer, CTimer>();
        RegisterModuleOf<ICtrl_Update, FixedUpdateCtrl>();
        RegisterModuleOf<ICtrl_Im, RecordingImFilesCtrl>();
        CommonCallFixture::SetUp();
        // Brackets and Chinese characters in the version show that the reply passes them on
        // unescaped.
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
        // The result follows the shell's convention that values above 32 mean success: 42 counts
        // as opened, while the tests use 2 and 31 for failures.
        win32::SetDefaultProgramLauncherForTesting([this](const std::string& uri) -> std::intptr_t {
            launched.push_back(uri);
            return launchResult;
        });
        ChatPresenter::SetOpenChatSessionForTesting([this](const CString& jid, const CString& msgId) {
            opened.push_back(jid + u"|" + msgId);
        });
        // Made last, when every seam is in place, and for the same reason the first thing TearDown
        // destroys: no request can then reach a hook that has already been taken out.
        handler = std::make_unique<WebHandler>();
    }
    void TearDown() override {
        handler.reset();
        ChatPresenter::SetOpenChatSessionForTesting({});
        win32::SetDefaultProgramLauncherForTesting({});
        MainPresenter::SetCallForTesting({});
        ImagePresenter::SetInstanceForTesting(nullptr);
        BrowserPresenter::SetOpenForTesting({});
        InfoPresenter::SetShowInfoForTesting({});
        SOUI::SetWindowSystemForTesting(nullptr);
        CommonCallFixture::TearDown();
    }

    // Copies the code and text, since the reply object belongs to the caller. The context is kept
    // as a bare address to compare with and must not be dereferenced, as it may be deleted soon
    // after.
    void OnReply(AsyContext* context, WebReply* reply) {
        replies.push_back({reply->code, reply->json});
        replyContexts.push_back(context);
    }
    // Runs the request with a reply and a counted context; returns the context's address.
    AsyContext* Ask(const CString& name, const CString& argument = CString()) {
        // Ownership passes to the handler. A request answered at once has already deleted the
        // context when this returns, so the result serves only for comparing addresses.
        auto* context = new CountedContext;
        handler->HandleRequest(name, argument, nullptr, WebHandler::ReplyFn(this, &WebHandlerTest::OnReply), context);
        return context;
    }
    // Advances the clock by 30 in three steps and pumps messages after each, so that work started
    // by one step can finish in a later one. This is far below the half second that OnOpenDialog
    // waits before its second attempt.
    void FireTimers() {
        for (int i = 0; i < 3; ++i) {
            ticks.Advance(10);
            win32::PumpPendingMessages();
        }
    }
    // The one reply's text.
    std::string OnlyReply() {
        // EXPECT_EQ records a wrong count but lets the test go on, hence the check for an empty
        // list before back().
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? std::string() : U(replies.back().json);
    }

    // Members are constructed before SetUp and destroyed after TearDown, so the manual clock is
    // there for as long as the timer service is.
    win32::ManualTickSource ticks;
    win32::RecordingMail mail;
    std::unique_ptr<SOUI::IWindowSystem> windows;
    std::unique_ptr<WebHandler> handler;
    RecordingImages images;
    std::vector<WebReply> replies;
    std::vector<AsyContext*> replyContexts;
    // Entries of info read "address|kind" and those of calls "peer|number"; an empty peer leaves
    // the bar in front.
    std::vector<CString> info, calls;
    std::vector<BrowserInfo> pages;
    std::vector<std::string> launched;
    std::intptr_t launchResult = 42;
    std::vector<CString> opened;  // chat sessions: "address|message id"
};

// "result" is a string and not a boolean. A plain refusal has the same errCode 0 and empty errMsg
// as a success, so only "result" tells the two apart.
constexpr const char* kSuccess = R"({"errCode":0,"errMsg":"","result":"true"})";
constexpr const char* kFailure = R"({"errCode":0,"errMsg":"","result":"false"})";

TEST_F(WebHandlerTest, AnUnknownNameRepliesNothingAndDeletesTheContextOnce) {
    // Names must match exactly: another case, the empty name and a trailing space are all unknown.
    // No reply is sent, yet each of the four contexts is deleted.
    for (const char16_t* name : {u"OnNothing", u"ongetlanguage", u"", u"OnGetLanguage "}) {
        Ask(name);
    }
    FireTimers();
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(g_contextsDeleted, 4);
}

// A picker runs its own modal loop, so these requests only start a timer and return. Until it
// fires there is no reply, no picker and the context stays alive; afterwards there is one of each
// and the context is gone.
TEST_F(WebHandlerTest, ThePickerRequestsReturnFirstAndAnswerFromTheTimer) {
    for (const char16_t* name : {u"OnOpenContact", u"OnSelectSession", u"OnShareUrl"}) {
        SCOPED_TRACE(U(CString(name)));
        replies.clear();
        g_contextsDeleted = 0;
        AsyContext* context = Ask(name, u"{}");
        EXPECT_TRUE(replies.empty());
        EXPECT_EQ(g_contextsDeleted, 0);
        ScriptedPicker picker;
        // The answer is queued only after Ask() has returned, which works because the picker has
        // not been opened by then.
        picker.Confirm({});
        EXPECT_TRUE(picker.requests.empty());
        FireTimers();
        EXPECT_EQ(picker.requests.size(), 1u);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replyContexts.back(), context);
        EXPECT_EQ(replies[0].code, 0);
        EXPECT_EQ(g_contextsDeleted, 1);
    }
}

TEST_F(WebHandlerTest, TheEnvelopeIsWrittenCompactlyInNameOrder) {
    EXPECT_EQ(U(WebHandler::WriteReply(WebResult()).json), kSuccess);
    EXPECT_EQ(WebHandler::WriteReply(WebResult()).code, 0);
    WebResult failed;
    // The two codes differ: the envelope's errCode is 704, while the reply's own code is just -1
    // for a failure of this kind.
    failed.result = false;
    failed.errCode = WebHandler::kCancelled;
    failed.errMsg = u"用户取消选择 \"'\\\n";
    WebReply reply = WebHandler::WriteReply(failed);
    EXPECT_EQ(reply.code, -1);
    // The double quote, backslash and line break are escaped; the single quote and the Chinese
    // text go out as they are.
    EXPECT_EQ(U(reply.json), R"({"errCode":704,"errMsg":"用户取消选择 \"'\\\n","result":"false"})");
}

// Neither request reads its argument, so text that is no JSON does no harm to the reply. The extra
// member is sorted in among the others: "clientType" comes before "errCode", "version" after
// "result".
TEST_F(WebHandlerTest, EnvironmentAndLanguageAnswerTheirMembers) {
    Ask(u"OnGetEnvironment", u"not json");
    EXPECT_EQ(OnlyReply(),
              R"x({"clientType":"tnWindows","errCode":0,"errMsg":"","result":"true","version":"3.1 (测试)"})x");
    // TW and EN have their own languages; CN, an unknown setting such as "fr" and an empty one all
    // give zh-CN.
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
    // One context from the environment request and five from the language cases.
    EXPECT_EQ(g_contextsDeleted, 6);
}

// Web addresses open outside ("outer") or in the client's browser window; nothing else opens either way.
TEST_F(WebHandlerTest, OpenUrlOpensOnlyWebAddressesOutsideOrInTheBrowserWindow) {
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
        {uR"({"url":"file:///home/user/.ssh/id_rsa"})", "", nullptr, false},
        {uR"x({"url":"javascript:alert(1)"})x", "", nullptr, false},
        {uR"({"url":"kx-image:https%3A%2F%2Fh%2F"})", "", nullptr, false},
        {u"{not json", "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.argument)));
        replies.clear();
        launched.clear();
        pages.clear();
        Ask(u"OnOpenUrl", c.argument);
        EXPECT_EQ(OnlyReply(), c.success ? kSuccess : kFailure);
        // An empty string stands for "the shell was not asked"; the else branch then makes sure
        // that a refused address did not reach it.
        if (*c.launched) {
            ASSERT_EQ(launched.size(), 1u);
            EXPECT_EQ(launched[0], c.launched);
        } else {
            EXPECT_TRUE(launched.empty());
        }
        if (c.page) {
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].url, CString(c.page));
            EXPECT_TRUE(pages[0].requestedByPage);  // its bridge depends on its site
            EXPECT_TRUE(pages[0].key.IsEmpty());
            EXPECT_TRUE(pages[0].title.IsEmpty());
        } else {
            EXPECT_TRUE(pages.empty());
        }
    }
    // the shell could not open it
    replies.clear();
    // The address is acceptable here, so the failure can only come from the launcher's result: 2
    // is not above 32.
    launchResult = 2;
    Ask(u"OnOpenUrl", uR"({"url":"https://apps.kx.test/","showMode":"outer"})");
    EXPECT_EQ(OnlyReply(), kFailure);
}

TEST_F(WebHandlerTest, CallsMailAndContactCardsTakeOnlyWhatTheyAreFor) {
    // A number may hold digits, plus, spaces, brackets, hyphens, # and *; a semicolon, letters or
    // an address with a scheme get it refused, as does an empty one. A mail address with a query
    // part is refused as a whole, not cut at the question mark.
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
    // One entry in each list shows that the refused arguments had no effect. The contact "bob" was
    // completed with the domain, and the empty contact, though answered with success, opened no
    // card.
    EXPECT_EQ(calls, std::vector<CString>{u"|+86 (10) 6552-1234#12*"});
    EXPECT_EQ(mail.composed, std::vector<std::u16string>{u"bob@kx.test"});
    EXPECT_EQ(info, std::vector<CString>{u"bob@kx.test|0"});
}

// Entries that are not strings are dropped from the list, so 3 goes and two addresses remain. A
// url that is a single string counts as no list, an index given as "2" counts as 0, and unreadable
// JSON gives both defaults. The viewer is called and success replied in all three cases.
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
    // The empty text comes second, when the first is still on the clipboard: a handler that
    // ignored empty text would leave the old one there and fail.
    for (const char16_t* text : {u"https://apps.kx.test/页面?a=1&b='2'", u""}) {
        replies.clear();
        Ask(u"OnCopyUrl", text);
        EXPECT_EQ(OnlyReply(), kSuccess);
        EXPECT_EQ(windows->GetClipboard().text, CString(text));
    }
}

// Covers an immediate answer, an effect without data, a deferred picker, a refusal and an unknown
// name, all with nothing to call and nothing to delete. Each path has to check the reply before
// using it.
TEST_F(WebHandlerTest, AnEmptyReplyWithoutContextCallsNothing) {
    for (const char16_t* name : {u"OnGetLanguage", u"OnCopyUrl", u"OnSelectSession", u"OnOpenDialog", u"OnNothing"})
        handler->HandleRequest(name, u"x", nullptr, WebHandler::ReplyFn(), nullptr);
    FireTimers();
    EXPECT_TRUE(replies.empty());
    // The copy was still carried out: without a reply function the request does its work and only
    // the answer is left out.
    EXPECT_EQ(windows->GetClipboard().text, CString(u"x"));
    // with a context and no reply the context still goes
    handler->HandleRequest(u"OnGetLanguage", CString(), nullptr, WebHandler::ReplyFn(), new CountedContext);
    EXPECT_EQ(g_contextsDeleted, 1);
}

}  // namespace

namespace {

// 704 is the value of WebHandler::kCancelled; image requests use the same code and text with their
// own members added.
constexpr const char* kCancelledReply = R"({"errCode":704,"errMsg":"用户取消选择","result":"false"})";

// The picker requests with a scripted picker; the picker runs from the deferral's timer.
class WebPickerTest : public WebHandlerTest {
protected:
    // The picker is shown inside FireTimers(), so an answer that a test wants must be queued
    // before this call. On return the request is normally finished and its context deleted.
    AsyContext* AskPicker(const CString& name, const CString& argument) {
        AsyContext* context = Ask(name, argument);
        FireTimers();
        return context;
    }
    // Returns a reference into the picker's list. It holds only until the next request is recorded
    // or the list is cleared, and there must be at least one request, as EXPECT_EQ does not stop
    // the call to back().
    const SelectParam& OnlyRequest() {
        EXPECT_EQ(picker.requests.size(), 1u);
        return picker.requests.back();
    }
    RecordingImFilesCtrl& Im() { return *ModuleSingleton<RecordingImFilesCtrl>::s_instance; }
    void AddUser(const CString& jid, const CString& name, const CString& avatar) {
        Card(jid, {{VCardField::kName, u"", name}, {VCardField::kAvatar, u"", avatar}});
    }
    void AddRoom(const CString& jid, const CString& name, const CString& icon) {
        GroupInfo room;
        room.Id = jid;
        room.Subject = name;
        room.Icon = icon;
        Groups().AddGroup(room);
    }

    ScriptedPicker picker;
};

// Turns literals into a list of CString, so that the case tables and expectations can be written
// in one expression.
std::vector<CString> Ids(std::initializer_list<const char16_t*> list) { return {list.begin(), list.end()}; }

TEST_F(WebPickerTest, TheSessionRequestSetsUpThePicker) {
    // "limit" counts only together with "multiple": limit 3 alone still allows 1, and multiple
    // without a limit allows 9999. Users and groups are offered when sessionType is absent, empty
    // or no array; otherwise just the known names in it count. A selected entry without a type
    // stays as an empty id, while an entry that is no object is dropped. "unselect":false copies
    // the selection to the fixed ids.
    struct Case {
        const char16_t* argument;
        const char* includes;  // users, groups, public accounts, personal contacts, visitors
        int maxCount;
        std::vector<CString> ids, fixedIds;
    } cases[] = {
        {uR"({"multiple":true,"limit":3})", "11000", 3, {}, {}},
        {uR"({"limit":3})", "11000", 1, {}, {}},
        {uR"({"multiple":true})", "11000", 9999, {}, {}},
        {uR"({"sessionType":["publicAccount"]})", "00100", 1, {}, {}},
        {uR"({"sessionType":[]})", "11000", 1, {}, {}},
        {uR"({"sessionType":["visitor","localContact","app",5,"user"]})", "10011", 1, {}, {}},
        {uR"({"multiple":null,"limit":null,"unselect":null,"sessionType":"user"})", "11000", 1, {}, {}},
        {uR"({"selected":[{"sessionId":"r1","sessionType":"chatroom","x":1},{"sessionId":"bob"},7,
             {"sessionId":"c","sessionType":"localContact"}]})",
         "11000", 1, Ids({u"r1@xqconference.kx.test", u"", u"c@localContcats"}), {}},
        {uR"({"selected":[{"sessionId":"bob","sessionType":"user"}],"unselect":false})", "11000", 1,
         Ids({u"bob@kx.test"}), Ids({u"bob@kx.test"})},
        // not parsed: the record's defaults, nothing offered
        {u"{\"multiple\":true", "00000", 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.argument)));
        // Each round starts from an empty list, as OnlyRequest() expects exactly one record.
        picker.requests.clear();
        AskPicker(u"OnSelectSession", c.argument);
        const SelectParam& p = OnlyRequest();
        EXPECT_EQ(static_cast<int>(p.mode), 5);
        EXPECT_EQ(p.showConfirm, 0);
        std::string includes;
        // Writes the five flags as digits in the order given at the table, so visitors, local
        // contacts and users together read "10011".
        for (int flag : {p.allowMembers, p.allowGroups, p.allowPublicAccounts, p.allowLocalContacts,
                         p.allowVisitors})
            includes += static_cast<char>('0' + flag);
        EXPECT_EQ(includes, c.includes);
        EXPECT_EQ(p.allowExtDepts, 0);
        EXPECT_EQ(p.maxCount, c.maxCount);
        EXPECT_EQ(p.selectedIds, c.ids);
        EXPECT_EQ(p.fixedIds, c.fixedIds);
    }
    picker.requests.clear();
    AskPicker(u"OnSelectSession", uR"({"title":"转发到","tenementId":"t1"})");
    EXPECT_EQ(OnlyRequest().title, CString(u"转发到"));
    EXPECT_EQ(OnlyRequest().tenementScope, CString(u"t1"));
}

TEST_F(WebPickerTest, TheSessionReplyListsTheChosenInOrderOrTellsOfTheCancel) {
    AddRoom(u"r1@xqconference.kx.test", u"午餐群", u"https://files/r1.png");
    AddUser(u"bob@kx.test", u"Bob", u"https://files/bob.png");
    Contacts().contacts.push_back({u"3@localContcats", u"Carol", u"", u"", u"13900000000"});
    // The order differs from the order in which the entries were added, which shows that the reply
    // follows the choice.
    picker.Confirm(Ids({u"r1@xqconference.kx.test", u"3@localContcats", u"bob@kx.test"}));
    AskPicker(u"OnSelectSession", uR"({"multiple":true})");
    // Ids lose their domain on the way back to the page. The local contact is the exception: its
    // sessionId is the phone number, not the id it was chosen by.
    EXPECT_EQ(OnlyReply(),
              R"({"errCode":0,"errMsg":"","result":"true","session":[)"
              R"({"icon":"https://files/r1.png","name":"午餐群","sessionId":"r1","sessionType":"chatroom"},)"
              R"({"icon":"","name":"Carol","sessionId":"13900000000","sessionType":"localContact"},)"
              R"({"icon":"https://files/bob.png","name":"Bob","sessionId":"bob","sessionType":"user"}]})");
    EXPECT_EQ(replies.back().code, 0);

    // confirmed with nothing chosen: no "session" member
    replies.clear();
    picker.Confirm({});
    AskPicker(u"OnSelectSession", u"{}");
    EXPECT_EQ(OnlyReply(), kSuccess);

    replies.clear();
    picker.Cancel();
    AskPicker(u"OnSelectSession", u"{}");
    EXPECT_EQ(OnlyReply(), kCancelledReply);
    EXPECT_EQ(replies.back().code, -1);
    EXPECT_EQ(g_contextsDeleted, 3);
}

TEST_F(WebPickerTest, TheContactRequestSetsUpThePickerWithTheSortedTree) {
    // "type":"single" overrides the limit, so limit 5 still allows 1; without either the limit is
    // 9999. In "user" only objects with a string id count: of the five entries bob and dan remain.
    // A "user" that is no array selects nobody, and an argument that is an array itself gives the
    // defaults.
    struct Case {
        const char16_t* argument;
        int maxCount;
        std::vector<CString> ids, fixedIds;
    } cases[] = {
        {uR"({"type":"single","limit":5})", 1, {}, {}},
        {uR"({"limit":5})", 5, {}, {}},
        {uR"({})", 9999, {}, {}},
        {uR"({"user":[{"id":"bob"},{"id":7},{"name":"x"},"carol",{"id":"dan"}],"unselect":false})", 9999,
         Ids({u"bob@kx.test", u"dan@kx.test"}), Ids({u"bob@kx.test", u"dan@kx.test"})},
        {uR"({"user":{"id":"bob"},"unselect":true})", 9999, {}, {}},
        {u"[]", 9999, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.argument)));
        picker.requests.clear();
        AskPicker(u"OnOpenContact", c.argument);
        const SelectParam& p = OnlyRequest();
        EXPECT_EQ(static_cast<int>(p.mode), 5);
        EXPECT_EQ(p.allowMembers, 1);
        EXPECT_EQ(p.allowGroups + p.allowPublicAccounts + p.allowLocalContacts + p.allowVisitors, 0);
        EXPECT_EQ(p.allowExtDepts, 1);
        EXPECT_EQ(p.maxCount, c.maxCount);
        EXPECT_EQ(p.selectedIds, c.ids);
        EXPECT_EQ(p.fixedIds, c.fixedIds);
    }

    // The tree is sorted at every level, and entries that are no objects are left out.
    picker.requests.clear();
    AskPicker(u"OnOpenContact", uR"({"tenementId":"t1","items":[
        {"id":"a","name":"A","order":2,"groups":[]},
        {"id":"b","name":"B","order":1,"groups":[
            {"id":"g2","name":"G2","order":1.5,"children":[{"id":"x","name":"X","order":3},{"id":"y","name":"Y"}]},
            {"id":"g1","name":"G1","order":-1,"children":"none"}]},
        {"id":"c","name":"C","order":1},
        "not an item"]})");
    const SelectParam& p = OnlyRequest();
    EXPECT_EQ(p.tenementScope, CString(u"t1"));
    ASSERT_EQ(p.extDepts.size(), 3u);
    // b and c share order 1 and keep the page's order, a with order 2 comes last, hence "bca".
    EXPECT_EQ(p.extDepts[0].id + p.extDepts[1].id + p.extDepts[2].id, CString(u"bca"));
    ASSERT_EQ(p.extDepts[0].subNodes.size(), 2u);
    // Orders may be negative or fractional: g1 with -1 comes before g2 with 1.5. Its "children" is
    // no array, so it has no members.
    EXPECT_EQ(p.extDepts[0].subNodes[0].id, CString(u"g1"));
    EXPECT_TRUE(p.extDepts[0].subNodes[0].members.empty());
    const SelectParam::SubNode& g2 = p.extDepts[0].subNodes[1];
    EXPECT_EQ(g2.name, CString(u"G2"));
    EXPECT_EQ(g2.order, 1.5);
    ASSERT_EQ(g2.members.size(), 2u);
    // Members get the domain added to their ids, unlike the departments and groups above them.
    EXPECT_EQ(g2.members[0].id, CString(u"y@kx.test"));  // order 0 when absent
    EXPECT_EQ(g2.members[1].id, CString(u"x@kx.test"));
    EXPECT_EQ(g2.members[1].name, CString(u"X"));
    EXPECT_EQ(g2.members[1].order, 3);
}

// Success here has no envelope, so a cancel cannot be told by errCode; the page gets no reply at
// all, but the context is deleted all the same.
TEST_F(WebPickerTest, TheContactReplyIsABareArrayAndACancelAnswersNothing) {
    AddUser(u"bob@kx.test", u"Bob \"B\"", u"https://files/bob.png");
    AddUser(u"amy@kx.test", u"艾米", u"");
    picker.Confirm(Ids({u"bob@kx.test", u"amy@kx.test", u"zed@kx.test"}));
    AskPicker(u"OnOpenContact", u"{}");
    // zed has no card and still appears, with an empty avatar and a placeholder name, so the array
    // has as many entries as were chosen.
    EXPECT_EQ(OnlyReply(), R"([{"avatar":"https://files/bob.png","id":"bob","name":"Bob \"B\""},)"
                           R"({"avatar":"","id":"amy","name":"艾米"},{"avatar":"","id":"zed","name":"未知用户"}])");
    EXPECT_EQ(replies.back().code, 0);

    replies.clear();
    picker.Confirm({});
    AskPicker(u"OnOpenContact", u"{}");
    EXPECT_EQ(OnlyReply(), "[]");
    EXPECT_EQ(replies.back().code, 0);

    replies.clear();
    picker.Cancel();
    AskPicker(u"OnOpenContact", u"{}");
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(g_contextsDeleted, 3);
}

// The second argument of Confirm is the picker's result: 1 also opens the chosen conversations
// after sending, 0 only sends.
TEST_F(WebPickerTest, ShareUrlSendsTheLinkToTheChosenAndACancelIsNoSuccess) {
    picker.Confirm(Ids({u"bob@kx.test", u"r1@xqconference.kx.test"}), 1);
    AskPicker(u"OnShareUrl", u"https://news.kx.test/a?b=1");
    EXPECT_EQ(OnlyReply(), kSuccess);
    const SelectParam& p = OnlyRequest();
    EXPECT_EQ(static_cast<int>(p.mode), 4);
    EXPECT_EQ(std::vector<int>({p.allowMembers, p.allowGroups, p.allowPublicAccounts, p.allowLocalContacts,
                                p.allowVisitors, p.allowExtDepts, p.maxCount}),
              std::vector<int>({1, 1, 1, 0, 1, 0, 10}));
    // Nothing follows the bar because the conversations are opened without a message id.
    EXPECT_EQ(opened, Ids({u"bob@kx.test|", u"r1@xqconference.kx.test|"}));
    ASSERT_EQ(Im().shared.size(), 1u);
    EXPECT_EQ(Im().shared[0].Url, CString(u"https://news.kx.test/a?b=1"));
    EXPECT_EQ(Im().shared[0].Targets, Ids({u"bob@kx.test", u"r1@xqconference.kx.test"}));

    // not to be opened; nothing chosen; cancelled
    opened.clear();
    // Three answers are queued at once and used up one for each request, in this order.
    picker.Confirm(Ids({u"bob@kx.test"}), 0);
    picker.Confirm({}, 1);
    picker.Cancel();
    for (int i = 0; i < 3; ++i) AskPicker(u"OnShareUrl", u"https://news.kx.test/");
    EXPECT_TRUE(opened.empty());
    // Only the answer with bob added a message to the one from before. An empty choice sends
    // nothing but is still a success; the cancel is reported with 704.
    EXPECT_EQ(Im().shared.size(), 2u);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(U(replies[1].json), kSuccess);
    EXPECT_EQ(U(replies[2].json), kSuccess);
    EXPECT_EQ(U(replies[3].json), kCancelledReply);
    EXPECT_EQ(g_contextsDeleted, 4);

    // the picker's own loop delivers the timer's removal tick before the answer
    picker.answers.push_back({true, Ids({u"bob@kx.test"}), 0, [this] { FireTimers(); }});
    AskPicker(u"OnShareUrl", u"https://news.kx.test/a-longer-address?with=query");
    ASSERT_EQ(Im().shared.size(), 3u);
    EXPECT_EQ(Im().shared[2].Url, CString(u"https://news.kx.test/a-longer-address?with=query"));
    EXPECT_EQ(g_contextsDeleted, 5);
}

TEST_F(WebPickerTest, OpenDialogOpensKnownConversationsAndRefusesOtherTypesAtOnce) {
    AddUser(u"bob@kx.test", u"Bob", u"");
    AddRoom(u"r1@xqconference.kx.test", u"R1", u"");
    // A type in a string is read from its leading number, so "  +2abc" is 2, while "x2" and a
    // number too large to hold are refused. A JSON number must be whole: 2.5 is refused. A
    // messageId that is no string counts as empty.
    struct Case {
        const char16_t* argument;
        const char16_t* opened;  // null: refused at once
    } cases[] = {
        {uR"({"type":2,"id":"bob","messageId":"m1"})", u"bob@kx.test|m1"},
        {uR"({"type":"2","id":"bob"})", u"bob@kx.test|"},
        {uR"({"type":"  +2abc","id":"bob"})", u"bob@kx.test|"},
        {uR"({"type":1,"id":"r1","messageId":7})", u"r1@xqconference.kx.test|"},
        {uR"({"type":5,"id":"bob"})", nullptr},
        {uR"({"type":"x2","id":"bob"})", nullptr},
        {uR"({"type":2.5,"id":"bob"})", nullptr},
        {uR"({"id":"bob"})", nullptr},
        {uR"({"type":"99999999999999999999","id":"bob"})", nullptr},
        {u"2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.argument)));
        replies.clear();
        opened.clear();
        // No timer is fired in this loop: known ids and refused types both have to be answered
        // before Ask() returns.
        Ask(u"OnOpenDialog", c.argument);
        EXPECT_EQ(OnlyReply(), c.opened ? kSuccess : kFailure);
        EXPECT_EQ(opened, c.opened ? Ids({c.opened}) : std::vector<CString>());
    }
    EXPECT_EQ(g_contextsDeleted, static_cast<int>(std::size(cases)));
}

// An unknown id is not refused at once, since asking the server for the card may still bring it.
// The second attempt is the last, and its outcome is the reply.
TEST_F(WebPickerTest, OpenDialogTriesAnUnknownIdOnceMoreAfterHalfASecond) {
    // a room that becomes known in time
    AsyContext* context = Ask(u"OnOpenDialog", uR"({"type":1,"id":"r2","messageId":"m9"})");
    // a card that never comes
    Ask(u"OnOpenDialog", uR"({"type":4,"id":"guest"})");
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(Org().refreshes, 1);  // the first attempt asked the server for the card
    ticks.Advance(400);
    win32::PumpPendingMessages();
    // The room becomes known at 400, but the handler only looks again when its time is up, so the
    // reply still waits for the remaining 100.
    AddRoom(u"r2@xqconference.kx.test", u"R2", u"");
    EXPECT_TRUE(replies.empty());
    ticks.Advance(100);
    win32::PumpPendingMessages();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replyContexts[0], context);
    EXPECT_EQ(U(replies[0].json), kSuccess);
    EXPECT_EQ(U(replies[1].json), kFailure);
    EXPECT_EQ(opened, Ids({u"r2@xqconference.kx.test|m9"}));
    EXPECT_EQ(g_contextsDeleted, 2);
}

// Only one picker per mode can be open. The second ShowModal is called from inside the first, by
// the answer's callback, and must return without touching its parameter or being recorded.
TEST(ScriptedPickerTest, ASecondPickerOfAnOpenModeReturnsZeroAndLeavesItsRecord) {
    ScriptedPicker picker;
    SelectParam second;
    second.mode = SelectMode::CreateConference;
    second.selectedIds = Ids({u"me@kx.test"});
    // -1 tells a callback that never ran from the 0 that a refused second picker returns.
    int secondResult = -1;
    picker.answers.push_back({true, Ids({u"bob@kx.test"}), 1, [&] {
                                  EXPECT_TRUE(SelectPresenter::IsOpen(SelectMode::CreateConference));
                                  secondResult = SelectPresenter::ShowModal(nullptr, second);
                              }});
    SelectMemberParam first;
    first.mode = SelectMode::CreateConference;
    first.ownerName = u"会议";
    EXPECT_EQ(SelectPresenter::ShowModal(nullptr, first), 1);
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(second.selectedIds, Ids({u"me@kx.test"}));
    EXPECT_EQ(first.selectedIds, Ids({u"bob@kx.test"}));
    // A member picker is recorded with its own fields in members and also as a plain request,
    // which is why requests holds one entry below.
    ASSERT_EQ(picker.members.size(), 1u);
    EXPECT_EQ(picker.members[0].ownerName, CString(u"会议"));
    EXPECT_FALSE(SelectPresenter::IsOpen(SelectMode::CreateConference));
    EXPECT_EQ(picker.requests.size(), 1u);

    // the forward page writes mergeForward
    SelectForwardParam forward;
    forward.mode = SelectMode::Forward;
    picker.Confirm(Ids({u"r1@xqconference.kx.test"}), 1);
    EXPECT_EQ(SelectPresenter::ShowModal(nullptr, forward), 1);
    EXPECT_EQ(forward.mergeForward, 1);
}

}  // namespace

namespace {

// The picture and download requests: the dialog double, real pictures, the file controller double, the
// temporary folder in a test folder.
class WebFilesTest : public WebHandlerTest {
protected:
    // TMPDIR is changed before the base's SetUp, so that modules and handler find the test folder
    // from their start. The old value is copied because setenv may invalidate the pointer from
    // getenv, and hadTemp keeps an unset variable apart from an empty one.
    void SetUp() override {
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        const char* old = std::getenv("TMPDIR");
        oldTemp = old ? old : "";
        hadTemp = old != nullptr;
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        WebHandlerTest::SetUp();
    }
    void TearDown() override {
        // The handler and modules go first; only then does the variable get its former value back,
        // or is removed if there was none.
        WebHandlerTest::TearDown();
        if (hadTemp) ::setenv("TMPDIR", oldTemp.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    RecordingFileCtrl& Files() { return *ModuleSingleton<RecordingFileCtrl>::s_instance; }
    std::string Picture(const std::string& name, int width, int height, std::size_t bytes = 0) {
        const std::string path = pictures / name;
        kxtest::MakePicture(path, width, height, bytes);
        return path;
    }
    Json::Value ImageReply() {
        Json::Value root;
        EXPECT_TRUE(JsonHelper::Parse(OnlyReply(), root));
        return root;
    }
    // The files directly in the temporary folder.
    std::vector<std::string> TempEntries() {
        // Does not descend into subfolders, so the download folder inside the temporary one is not
        // counted.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir temp, pictures;
    std::string oldTemp;
    bool hadTemp = false;
    SOUI::RecordingFileDialogs dialogs;
};

TEST_F(WebFilesTest, TheImageDialogOffersThePagesExtensionsOrTheUsualOnes) {
    // Empty pieces and pieces with anything but letters and digits are dropped: of "png,../x,j*g,p
    // g,mp4" only png and mp4 remain. The shown name keeps the page's spelling, while the pattern
    // takes each letter in both cases, so mp4 becomes "*.[mM][pP]4". An extType that is empty or
    // no string gives the five usual ones.
    struct Case {
        const char16_t* argument;
        const char16_t* name;
        std::vector<CString> patterns;
    } cases[] = {
        {uR"({"extType":"png,jpg"})", u"*.png; *.jpg", Ids({u"*.[pP][nN][gG]", u"*.[jJ][pP][gG]"})},
        {uR"({"extType":",Png,,"})", u"*.Png", Ids({u"*.[pP][nN][gG]"})},
        {uR"({"extType":"png,../x,j*g,p g,mp4"})", u"*.png; *.mp4", Ids({u"*.[pP][nN][gG]", u"*.[mM][pP]4"})},
        {uR"({})", u"*.bmp; *.png; *.jpg; *.gif; *.jpeg", {}},
        {uR"({"extType":""})", u"*.bmp; *.png; *.jpg; *.gif; *.jpeg", {}},
        {uR"({"extType":["png"]})", u"*.bmp; *.png; *.jpg; *.gif; *.jpeg", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.argument)));
        replies.clear();
        Ask(u"OnChooseImg", c.argument);
        // No file was chosen, so this is the cancelled reply; the picture members are still
        // present, with empty text and zeros.
        EXPECT_EQ(OnlyReply(), R"({"errCode":704,"errMsg":"用户取消选择","imgData":"","imgHeight":0,)"
                               R"("imgType":"","imgWidth":0,"name":"","quality":0,"result":"false"})");
        const SOUI::FileDialogRequest& request = dialogs.Requests().back();
        EXPECT_EQ(request.kind, SOUI::FileDialogRequest::OpenFile);
        ASSERT_EQ(request.filters.size(), 1u);
        EXPECT_EQ(request.filters[0].name, CString(c.name));
        // Empty patterns in a case mean the default filter, of which only the number of patterns
        // is checked.
        if (!c.patterns.empty()) EXPECT_EQ(request.filters[0].patterns, c.patterns);
        else EXPECT_EQ(request.filters[0].patterns.size(), 5u);
    }
}

TEST_F(WebFilesTest, ThePictureComesBackScaledAsJpegData) {
    // The target applies to the longer side unless targetType names one. With 300, 1000x600
    // becomes 300x180; 400x900 becomes 133x300, or 300x675 when the width is asked for. Pictures
    // are never enlarged, 0 keeps the size, and a side never falls below 1: 1000x2 at 100 would
    // give 0.2 for the height.
    struct Case {
        const char* file;
        int width, height;
        const char16_t* argument;
        int outWidth, outHeight;
        const char* type;
    } cases[] = {
        {"wide.png", 1000, 600, uR"({"target":300})", 300, 180, "png"},
        {"tall.jpg", 400, 900, uR"({"target":300,"targetType":"width"})", 300, 675, "jpg"},
        {"tall.JPEG", 400, 900, uR"({"target":300})", 133, 300, "JPEG"},
        {"tall2.png", 400, 900, uR"({"target":300,"targetType":"height"})", 133, 300, "png"},
        {"small.png", 200, 100, uR"({"target":300})", 200, 100, "png"},
        {"own.bmp", 120, 80, uR"({"target":0,"quality":50})", 120, 80, "bmp"},
        {"anim.gif", 64, 32, uR"({"target":16})", 16, 8, "gif"},
        {"thin.png", 1000, 2, uR"({"target":100})", 100, 1, "png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        replies.clear();
        const std::string path = std::string(c.file) == "anim.gif" ? pictures / c.file : Picture(c.file, c.width, c.height);
        if (std::string(c.file) == "anim.gif") kxtest::MakeGif(path, c.width, c.height, {{"red", 10}, {"blue", 10}});
        dialogs.Choose(W(path));
        Ask(u"OnChooseImg", c.argument);
        const Json::Value reply = ImageReply();
        EXPECT_EQ(reply["result"].asString(), "true");
        EXPECT_EQ(reply["imgWidth"].asInt(), c.outWidth);
        EXPECT_EQ(reply["imgHeight"].asInt(), c.outHeight);
        // The type is the chosen file's extension in its own spelling, even though the data that
        // comes back is a JPEG.
        EXPECT_EQ(reply["imgType"].asString(), c.type);
        EXPECT_EQ(reply["name"].asString(), c.file);
        EXPECT_EQ(reply["quality"].asInt(), std::string(c.file) == "own.bmp" ? 50 : 100);
        const std::string data = reply["imgData"].asString();
        const std::string head = "data:image:/jpg;base64,";
        ASSERT_EQ(data.compare(0, head.size(), head), 0) << data.substr(0, 40);
        const std::string jpeg = Base64::DecodeString(data.substr(head.size()));
        ASSERT_GT(jpeg.size(), 3u);
        // FF D8 are the two bytes that start every JPEG, whatever the source format was.
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
        // the intermediate pictures are gone
        EXPECT_EQ(TempEntries(), std::vector<std::string>());
    }
}

TEST_F(WebFilesTest, TheChecksComeInTheirOrder) {
    // 150 KB is over a limit of 100 and under one of 200. 102400 bytes are exactly 100 KB, which
    // still passes: only a larger file is refused.
    const std::string big = Picture("big.png", 300, 300, 150 * 1024);
    const std::string exact = Picture("exact.png", 300, 300, 102400);
    const std::string broken = pictures / "broken.png";
    // Far below 1 KB, so with that limit the size check lets it through and the error has to come
    // from the later step.
    TempDir::Write(broken, "not a picture at all, not at all");
    const std::string text = pictures / "notes.bmp";
    TempDir::Write(text, "BM but nothing more");
    // JPEGs (scaled straight from the file): one with a JPEG's first bytes only, one whose headers are
    // whole but whose picture data never comes
    const std::string junk = pictures / "junk.jpg";
    TempDir::Write(junk, "\xFF\xD8\xFF but nothing of a picture");
    // FF DA is the marker before a JPEG's picture data. Cutting there leaves headers that can be
    // read, so the failure shows only when the picture itself is decoded.
    std::string whole = TempDir::Read(Picture("whole.jpg", 300, 300));
    const std::string headers = pictures / "headers.jpg";
    TempDir::Write(headers, whole.substr(0, whole.find("\xFF\xDA")));
    struct Case {
        std::string path;
        const char16_t* argument;
        const char* expected;  // the envelope's members
    } cases[] = {
        {big, uR"({"maxSizeKb":100})", R"("errCode":703,"errMsg":"图片原始大小超过[100]kb")"},
        {exact, uR"({"maxSizeKb":100})", R"("errCode":0,"errMsg":"")"},
        {big, uR"({"maxSizeKb":200})", R"("errCode":0,"errMsg":"")"},
        {broken, uR"({"maxSizeKb":1})", R"("errCode":705,"errMsg":"图片压缩失败")"},
        {text, uR"({})", R"("errCode":706,"errMsg":"图片缩放失败")"},
        {junk, uR"({"target":100})", R"("errCode":705,"errMsg":"图片压缩失败")"},
        {headers, uR"({"target":100})", R"("errCode":705,"errMsg":"图片压缩失败")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + U(CString(c.argument)));
        replies.clear();
        dialogs.Choose(W(c.path));
        Ask(u"OnChooseImg", c.argument);
        // Looks for a part of the text, as the picture members follow errMsg and vary with the
        // case.
        EXPECT_NE(OnlyReply().find(c.expected), std::string::npos) << OnlyReply();
    }
}

TEST_F(WebFilesTest, DownloadsLandInThePrivateFolderAndOpenWithTheDesktopsProgram) {
    // An "ext" parameter goes first, else whatever follows the last dot of the address, in lower
    // case with only letters and digits kept. Without a path extension that can be the end of the
    // host: "test/get?id=7" becomes "testgetid7". With no dot at all only "." remains. The slashes
    // and dots of "../../.bashrc" vanish, so the file cannot leave the folder. Videos use extType,
    // or mp4 without it.
    struct Case {
        const char16_t* name;
        const char16_t* argument;
        const char* suffix;  // of the path after the GUID
    } cases[] = {
        {u"OnOpenFile", uR"({"url":"https://files.kx.test/get?id=7&ext=PDF&x=1"})", ".pdf"},
        {u"OnOpenFile", uR"({"url":"https://files.kx.test/doc.Report.DOCX"})", ".docx"},
        {u"OnOpenFile", uR"({"url":"http://files/get?id=7"})", "."},
        {u"OnOpenFile", uR"({"url":"http://files.kx.test/get?id=7"})", ".testgetid7"},
        {u"OnOpenFile", uR"({"url":"https://files.kx.test/a?x=1&ext=../../.bashrc"})", ".bashrc"},
        {u"OnOpenVideo", uR"({"url":"https://files.kx.test/v?id=1"})", ".mp4"},
        {u"OnOpenVideo", uR"({"url":"https://files.kx.test/v?id=1","extType":".MOV"})", ".mov"},
    };
    const std::string folder = U(FileHelper::GetTempDir()) + "kestrix-web-files/";
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.argument)));
        replies.clear();
        launched.clear();
        Files().ClearCalls();
        Ask(c.name, c.argument);
        // The reply waits for the transfer: Ask() only starts it, and Finish() below brings the
        // answer.
        EXPECT_TRUE(replies.empty());
        const auto calls = Files().CallsOf("receive");
        ASSERT_EQ(calls.size(), 1u);
        const FileSendRequest& request = calls[0].send;
        EXPECT_EQ(request.Type, FileInfo::kPlainHttp);
        const std::string path = U(request.Path);
        const std::string expected = folder + U(request.Id) + c.suffix;
        EXPECT_EQ(path, expected);
        EXPECT_FALSE(request.Id.IsEmpty());
        // The controller double fetches nothing, so the test puts the file in place before it
        // reports success; the handler then works on a real file.
        TempDir::Write(path, "content");
        Files().Finish(request.Id, true);
        EXPECT_EQ(OnlyReply(), kSuccess);
        ASSERT_EQ(launched.size(), 1u);
        // The launcher gets a URI and not the plain path, so only the unique id in it is compared.
        EXPECT_NE(launched[0].find(U(request.Id)), std::string::npos);
        // not executable, and the folder is the user's alone
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    // the next start empties the folder
    WebHandler::ClearDownloads();
    // The folder itself must remain, as is_empty throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(WebFilesTest, AFailedDownloadARefusedAddressAndAFileWithoutProgramAreReported) {
    const std::string download = R"({"errCode":702,"errMsg":"文件下载失败","result":"false"})";
    // 703 has another meaning here than in the image requests, where it reports a picture over the
    // size limit; the page must judge the code by the request it made.
    const std::string noProgram = R"({"errCode":703,"errMsg":"无法预览，比如没有合适的程序打开文件","result":"false"})";
    // failed download
    Ask(u"OnOpenFile", uR"({"url":"https://files.kx.test/missing.pdf"})");
    Files().Finish(Files().CallsOf("receive").back().id, false);
    EXPECT_EQ(OnlyReply(), download);
    // only web addresses are fetched
    for (const char16_t* argument : {uR"({"url":"file:///etc/passwd"})", uR"({"url":"ftp://x/a.pdf"})", uR"({})"}) {
        replies.clear();
        Ask(u"OnOpenFile", argument);
        EXPECT_EQ(OnlyReply(), download);
    }
    // Still the one from the first download: the refused addresses were answered without starting
    // a transfer.
    EXPECT_EQ(Files().CallsOf("receive").size(), 1u);
    // the desktop has no program; files that would run (by their type or their first bytes) are never
    // handed over
    const struct {
        const char16_t* argument;
        const char* content;
        bool handedOver;
    } opened[] = {
        {uR"({"url":"https://files.kx.test/a.pdf"})", "%PDF-1.4\n", true},
        {uR"({"url":"https://f/x&ext=desktop"})", "[Desktop Entry]\n", false},
        {uR"({"url":"https://f/run.SH"})", "echo\n", false},
        {uR"({"url":"https://f/notes.txt"})", "#!/bin/sh\n", false},
    };
    for (const auto& c : opened) {
        SCOPED_TRACE(U(CString(c.argument)));
        replies.clear();
        launched.clear();
        // The PDF goes to the launcher, whose 31 means failure. For the other files the launcher
        // would report success, so their error can only come from the handler refusing them
        // beforehand.
        launchResult = c.handedOver ? 31 : 42;
        Ask(u"OnOpenFile", c.argument);
        // A copy and not a reference, because CallsOf returns a temporary list that is gone after
        // this line.
        const FileSendRequest request = Files().CallsOf("receive").back().send;
        TempDir::Write(U(request.Path), c.content);
        Files().Finish(request.Id, true);
        EXPECT_EQ(OnlyReply(), noProgram);
        EXPECT_EQ(launched.size(), c.handedOver ? 1u : 0u);
    }
    // One failed download, three refused addresses and the four files of the loop.
    EXPECT_EQ(g_contextsDeleted, 8);
}

}  // namespace
