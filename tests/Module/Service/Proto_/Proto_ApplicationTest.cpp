// The application protocol against the recording XMPP client: the reading of app elements, the request
// texts, the list, notice and new-state replies, the five pushes and who may send them, and the pieces of
// the silent request (its JSON answer and where a redirect may go).
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Hz2Py.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "base/UrlHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// The comma depends on the line being non-empty, not on the position. An empty text at the end
// therefore shows as a trailing comma ("a" and "" give "a,"), while an empty one at the start
// disappears.
std::string Joined(const std::vector<CString>& texts) {
    std::string line;
    for (const CString& t : texts) line += (line.empty() ? "" : ",") + U(t);
    return line;
}

// Missing fields leave their blanks behind, so an item with only a jid and an id reads "[j 2
// 0]": three empty texts between single blanks, then 0 for not available on Windows.
std::string Items(const std::list<AppExtItem>& items) {
    std::string line;
    for (const AppExtItem& i : items)
        line += "[" + U(i.appJid) + " " + U(i.id) + " " + U(i.name) + " " + U(i.order) + " " + U(i.url) + " " +
                std::to_string(i.availableOnWindows) + "]";
    return line;
}

// Every field of a record but the date, in one line.
std::string Describe(const AppInfo& a) {
    // Flags stand in pairs without a bar between them: "01" after the show mode means no maxWnd
    // but available on Windows, and "10" near the end means chat style without a desktop shortcut.
    // A new field of AppInfo has to be added here, or the rows below will not notice it.
    return U(a.jid) + "|" + U(a.saasAppId) + "|" + U(a.tenementId) + "|" + U(a.tenementName) + "|" + U(a.name) + "|" +
           Joined(a.nameSpellings) + "|" + Joined(a.nameInitials) + "|" + U(a.desc) + "|" + U(a.icon) + "|" +
           U(a.url) + "|" + U(a.color) + "|" + U(a.showMode) + "|" + std::to_string(a.maxWnd) +
           std::to_string(a.availableOnWindows) + "|" + U(a.isNew) + "|" + U(a.order) + "|" +
           std::to_string(a.isChatStyle) + std::to_string(a.destopShortcut) + "|" + Items(a.sessionExt) + "|" +
           Items(a.msgExt);
}

// A missing text leaves its blank, so "b   false" is an id, two empty fields and the new state.
std::string Describe(const AppNotice& n) {
    return U(n.appId) + " " + U(n.isNotify) + " " + U(n.label) + " " + U(n.isNew);
}

class Proto_ApplicationTest : public ::testing::Test {
protected:
    // The XMPP and avatar modules are recording doubles, while the pinyin module is the real one,
    // since the spellings of names are part of what is checked. Registration comes first, then
    // LoadAll, and only then are instances fetched and signals connected.
    Proto_ApplicationTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        RegisterModuleOf<IProto_Application, CProto_Application>();
        ModuleRegistry::Instance().LoadAll();
        // The table must be loaded before a name is read, or 审批 could not give ShenPi and sp.
        ModuleSingleton<CHz2Py>::s_instance->LoadFrom(W(KX_PINYIN_TABLE));
        // The cast holds only because RecordingVizClient was registered for this interface a few
        // lines above.
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
        proto = GetModule<IProto_Application>();
        proto->CreateAppEvent.Connect(this, &Proto_ApplicationTest::Created);
        proto->UpdateAppEvent.Connect(this, &Proto_ApplicationTest::Updated);
        proto->DeleteAppEvent.Connect(this, &Proto_ApplicationTest::Deleted);
        proto->UpdateNoticeEvent.Connect(this, &Proto_ApplicationTest::Notice);
        proto->UpdateNewStateEvent.Connect(this, &Proto_ApplicationTest::NewState);
    }

    // Reads a bare app element without a stanza around it. Passing a notice asks for the full
    // information, which also makes ReadApp take isNew; with null it keeps the default "false".
    // The record is returned by value, so it outlives the document.
    static AppInfo Read(const std::string& xml, AppNotice* notice = nullptr) {
        TiXmlDocument doc;
        doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
        EXPECT_NE(doc.RootElement(), nullptr) << xml;
        // EXPECT_NE does not end the function, so a text that fails to parse needs this second
        // check before the root is dereferenced.
        return doc.RootElement() ? CProto_Application::ReadApp(*doc.RootElement(), notice) : AppInfo();
    }
    // Makes a request, answers it with the payload and returns its one reply, checking that the
    // completion ran once and the context was deleted once. Because std::function can call a
    // member function with the object as first argument, &IProto_Application::GetApps can be
    // passed directly; requests that take a jid list need a lambda.
    template <class R>
    R Answered(const std::function<void(IProto_Application&, IProto_Application::ReplyFn, AsyContext*)>& call,
               const std::string& payload) {
        Completions<R> got;
        call(*proto, got.Fn(), got.New());
        // LastIq is the request just made, so its id has to be read after the call above and
        // before anything else is sent.
        EXPECT_TRUE(viz->AnswerResult(viz->LastIq().id, payload));
        EXPECT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        // The size check above does not stop the test, so an empty record stands in when no reply
        // came.
        return got.replies.empty() ? R() : got.Last();
    }
    // The defaults are the sender and namespace that the protocol accepts. A test overrides one of
    // them to show that this alone silences the push.
    bool Push(const std::string& event, const std::string& from = "raroz.kx.test",
              const std::string& ns = "xq:viz:app") {
        return viz->InjectMessage("<message from='" + from + "' to='me@kx.test/kx'><xqEvent xmlns='" + ns + "'>" +
                                  event + "</xqEvent></message>");
    }

    void Created(const std::vector<AppInfo>& apps) {
        // One line for each application, so a signal with two applications leaves two lines,
        // whereas Deleted writes one line for a whole signal.
        for (const auto& a : apps) heard.push_back("created " + U(a.jid) + " t=" + U(a.tenementId));
    }
    void Updated(const std::vector<AppInfo>& apps) {
        for (const auto& a : apps) heard.push_back("updated " + U(a.jid));
    }
    void Deleted(const std::vector<CString>& jids) { heard.push_back("deleted " + Joined(jids)); }
    void Notice(const AppNoticeChange& c) {
        heard.push_back("notice " + U(c.appId) + " " + U(c.isNotify) + " " + U(c.label));
    }
    void NewState(const AppNewState& s) { heard.push_back("new " + U(s.appId) + " " + U(s.isNew)); }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    RecordingAvatarCtrl* avatars = nullptr;
    IProto_Application* proto = nullptr;
    // The five handlers share this list, so it shows the order of the signals as well as their
    // content.
    Strings heard;
};

TEST_F(Proto_ApplicationTest, AnAppElementReadsEveryFieldWithItsDefaults) {
    // The first row gives the defaults the others build on: show mode inner, no maxWnd, available
    // on Windows, not new, chat style and no shortcut. The flags differ in their handling of case:
    // maxWnd needs "true" and msgStyle "notification" exactly, while destopShortcut also accepts
    // TRUE. An element for client types that lists none turns Windows off, while leaving the
    // element out keeps it on.
    const struct {
        std::string xml;
        std::string expected;
    } rows[] = {
        // Only the jid: every default.
        {"<app jid='a@raroz.kx.test'/>", "a@raroz.kx.test|||||||||||inner|01|false||10||"},
        // Case-sensitive flags: TRUE is no maxWnd, Notification keeps the chat style, yes is no shortcut.
        {"<app jid='a'><maxWnd>TRUE</maxWnd><msgStyle>Notification</msgStyle><destopShortcut>yes</destopShortcut></app>",
         "a|||||||||||inner|01|false||10||"},
        {"<app jid='a'><maxWnd>true</maxWnd><msgStyle>notification</msgStyle><destopShortcut>TRUE</destopShortcut></app>",
         "a|||||||||||inner|11|false||01||"},
        // The show mode: an empty winShowMode leaves showMode; both present: winShowMode.
        {"<app jid='a'><winShowMode/><showMode>outer</showMode></app>", "a|||||||||||outer|01|false||10||"},
        {"<app jid='a'><winShowMode>inner2</winShowMode><showMode>outer</showMode></app>",
         "a|||||||||||inner2|01|false||10||"},
        // Client types as elements: without windows the application is not for this client.
        {"<app jid='a'><availableClientType/></app>", "a|||||||||||inner|00|false||10||"},
        {"<app jid='a'><availableClientType><ios/><windows/></availableClientType></app>",
         "a|||||||||||inner|01|false||10||"},
        // isNew is read only with the full information.
        {"<app jid='a'><isNew>true</isNew></app>", "a|||||||||||inner|01|false||10||"},
        // Every text, the spellings of the name and the extension items with their attribute client types.
        {"<app jid='j'><saasAppId>s</saasAppId><tenementId>t</tenementId><tenementName>T</tenementName>"
         "<name>审批</name><desc>d</desc><icon>i</icon><url>u</url><color>c</color><order>3</order>"
         "<modificationDate>2020-01-02T03:04:05.000Z</modificationDate>"
         "<sessionExt><item id='1' name='n' order='2' url='x' availableClientType='ios,windows'/>"
         "<item id='2' availableClientType='Windows'/><other id='9'/></sessionExt>"
         "<msgExt><item id='3'/></msgExt></app>",
         "j|s|t|T|审批|ShenPi|sp|d|i|u|c|inner|01|false|3|10|[j 1 n 2 x 1][j 2    0]|[j 3    0]"},
    };
    for (const auto& row : rows) EXPECT_EQ(Describe(Read(row.xml)), row.expected) << row.xml;

    AppNotice notice;
    // The first notice element wins, so the label is 4 and not 9. The notice also takes over the
    // application's id and its isNew, which gives "a true 4 true".
    const AppInfo full = Read("<app jid='a'><isNew>true</isNew><notice><isNotify>true</isNotify><label>4</label>"
                              "</notice><notice><label>9</label></notice></app>",
                              &notice);
    EXPECT_EQ(U(full.isNew), "true");
    EXPECT_EQ(Describe(notice), "a true 4 true");
    // The same notice object is used again on purpose: nothing of "a" may remain. Absent texts
    // become empty here, unlike the "false" and "0" of a newly made AppNotice.
    Read("<app jid='b'/>", &notice);
    EXPECT_EQ(Describe(notice), "b   false");
    EXPECT_EQ(Describe(AppNotice()), " false 0 false");
}

TEST_F(Proto_ApplicationTest, RequestsSendTheirTextsToTheApplicationServiceWithEscapedJids) {
    proto->GetApps({}, nullptr);
    // Only a part of the text is compared for this request; the rows below compare whole stanzas.
    EXPECT_NE(viz->LastIq().text.find("<getApps type='all'></getApps>"), std::string::npos);
    EXPECT_EQ(viz->LastIq().timeoutMs, IProto_Application::kTimeoutMs);
    EXPECT_EQ(viz->LastIq().sends, IProto_Application::kSends);
    // An empty jid list still sends its element, with no app inside. The apostrophe in the second
    // jid would end the attribute if it were not escaped. ReadApps is the one request of type set,
    // and it takes no completion.
    const struct {
        std::function<void()> call;
        std::string type, body;
    } rows[] = {
        {[&] { proto->GetAllAppInfos({}, nullptr); }, "get", "<getAllAppInfos/>"},
        {[&] { proto->GetAppNotices({}, {}, nullptr); }, "get", "<getAppNotices></getAppNotices>"},
        {[&] { proto->GetAppNotices({u"a@raroz", u"b'/><x y='"}, {}, nullptr); },
         "get", "<getAppNotices><app jid='a@raroz'/><app jid='b&apos;/&gt;&lt;x y=&apos;'/></getAppNotices>"},
        {[&] { proto->GetAppNewStates({}, {}, nullptr); }, "get", "<getAppNewStates></getAppNewStates>"},
        {[&] { proto->GetAppNewStates({u"a&b"}, {}, nullptr); }, "get",
         "<getAppNewStates><app jid='a&amp;b'/></getAppNewStates>"},
        {[&] { proto->ReadApps({u"a", u"b"}); }, "set", "<readApps><app jid='a'/><app jid='b'/></readApps>"},
    };
    for (const auto& row : rows) {
        row.call();
        const auto& sent = viz->SentTable().back();
        // The envelope is built by the same helper, so this checks type, service, domain,
        // namespace and body, but not how FormatIq itself writes a stanza.
        EXPECT_EQ(sent.text, U(VizHelper::FormatIq(W(row.type), u"raroz", u"kx.test", u"xq:viz:app", W(row.body))))
            << row.body;
    }
}

TEST_F(Proto_ApplicationTest, AListReplyKeepsTheFirstOfEqualJidsAndFilesByTenement) {
    // Four app elements with three different jids. The second "a" has another tenement and name,
    // so any trace of it in the lists would show.
    const AppListsResult r = Answered<AppListsResult>(
        &IProto_Application::GetApps,
        "<getApps><app jid='b'><tenementId>t1</tenementId><icon>ib</icon></app>"
        "<app jid='a'><tenementId>t2</tenementId><name>first</name><icon>ia</icon></app>"
        "<app jid='a'><tenementId>t1</tenementId><name>second</name></app>"
        "<app jid='c'><icon>ic</icon></app></getApps>");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.lists.apps.size(), 3u);
    EXPECT_EQ(U(r.lists.apps.at(u"a").name), "first");
    // An application without a tenement is filed under the user's own jid.
    EXPECT_EQ(U(r.lists.apps.at(u"c").tenementId), "me@kx.test");
    Strings filed;
    // The expected lines follow the order of the tenement texts, not that of the document. "a"
    // appears only under t2, so the dropped duplicate was not filed under t1 either.
    for (const auto& [tenement, apps] : r.lists.appsByTenement)
        for (const auto& a : apps) filed.push_back(U(tenement) + ":" + U(a.jid));
    EXPECT_EQ(filed, (Strings{"me@kx.test:c", "t1:b", "t2:a"}));
    // GetApps reads no notices; the same reply type gets them only from GetAllAppInfos, checked
    // below.
    EXPECT_TRUE(r.lists.notices.empty());
    // Each application's icon becomes its avatar, in document order (an empty one removes it).
    EXPECT_EQ(avatars->calls.size(), 4u);
    // The avatar is set for the duplicate too, although its record is dropped. The first "a" sets
    // ia, the second has no icon and clears it again, so the last element decides the avatar while
    // the first decides the record.
    EXPECT_EQ(U(avatars->urls[u"a"]), "");
    EXPECT_EQ(U(avatars->urls[u"c"]), "ic");

    const AppListsResult all = Answered<AppListsResult>(
        &IProto_Application::GetAllAppInfos,
        "<getAllAppInfos><app jid='a'><isNew>true</isNew><notice><isNotify>true</isNotify><label>2</label></notice>"
        "</app></getAllAppInfos>");
    ASSERT_EQ(all.code, 0);
    EXPECT_EQ(U(all.lists.apps.at(u"a").isNew), "true");
    EXPECT_EQ(Describe(all.lists.notices.at(u"a")), "a true 2 true");
}

TEST_F(Proto_ApplicationTest, NoticeAndNewStateRepliesAndFailures) {
    // The first of two equal jids wins here as well: label 3, not 9. An application without a
    // notice still gets an entry, with empty texts and isNew "false".
    const AppNoticesResult notices = Answered<AppNoticesResult>(
        [](IProto_Application& p, IProto_Application::ReplyFn fn, AsyContext* c) { p.GetAppNotices({}, fn, c); },
        "<getAppNotices><app jid='b'><notice><isNotify>true</isNotify><label>3</label></notice></app>"
        "<app jid='a'/><app jid='b'><notice><label>9</label></notice></app></getAppNotices>");
    ASSERT_EQ(notices.code, 0);
    ASSERT_EQ(notices.notices.size(), 2u);
    EXPECT_EQ(Describe(notices.notices.at(u"b")), "b true 3 false");
    EXPECT_EQ(Describe(notices.notices.at(u"a")), "a   false");

    const AppNewStatesResult states = Answered<AppNewStatesResult>(
        [](IProto_Application& p, IProto_Application::ReplyFn fn, AsyContext* c) { p.GetAppNewStates({u"x"}, fn, c); },
        "<getAppNewStates><app jid='b'><isNew>true</isNew></app><app jid='a'/></getAppNewStates>");
    ASSERT_EQ(states.code, 0);
    ASSERT_EQ(states.states.size(), 2u);
    // Unlike the notices, the states are a list in document order, so b comes before a. The joined
    // text is "b" + "true" + "a".
    EXPECT_EQ(U(states.states[0].appId) + U(states.states[0].isNew) + U(states.states[1].appId), "btruea");

    // An error, a time-out and a reply without the element each complete once with -1 and nothing.
    Completions<AppListsResult> got;
    proto->GetApps(got.Fn(), got.New());
    viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>");
    proto->GetApps(got.Fn(), got.New());
    viz->TimeOut(viz->LastIq().id);
    proto->GetApps(got.Fn(), got.New());
    // The answer is a successful result, but its element belongs to another request. The reader
    // looks for getApps, does not find it and reports -1 instead of an empty list.
    viz->AnswerResult(viz->LastIq().id, "<getAllAppInfos><app jid='a'/></getAllAppInfos>");
    ASSERT_EQ(got.replies.size(), 3u);
    EXPECT_EQ(got.deleted, 3);
    for (const auto& r : got.replies) {
        EXPECT_EQ(r.code, -1);
        EXPECT_TRUE(r.lists.apps.empty());
    }
}

TEST_F(Proto_ApplicationTest, TheFivePushesBecomeSignalsOnlyFromTheApplicationService) {
    // The first application has an empty tenementId and the second has none. Both must arrive with
    // an empty tenement, whereas a list reply fills in the user's own jid.
    ASSERT_TRUE(Push("<createApp><app jid='a'><tenementId/></app><app jid='b'/></createApp>"));
    ASSERT_TRUE(Push("<updateApp><app jid='a'/></updateApp>"));
    // An app without a jid is passed on as an empty text as long as the push holds another one,
    // which explains the trailing comma in "deleted a,".
    ASSERT_TRUE(Push("<deleteApp><app jid='a'/><app/></deleteApp>"));
    // Application b has no notice and causes no signal, although the same element in a notice
    // reply would create an entry.
    ASSERT_TRUE(Push("<updateNotice><app jid='a'><notice><isNotify>true</isNotify><label>5</label></notice></app>"
                     "<app jid='b'/></updateNotice>"));
    ASSERT_TRUE(Push("<updateNewState><app jid='a'><isNew>true</isNew></app></updateNewState>"));
    // A pushed application keeps its empty tenement.
    EXPECT_EQ(heard, (Strings{"created a t=", "created b t=", "updated a", "deleted a,", "notice a true 5",
                              "new a true"}));
    heard.clear();
    // Nothing without apps or jids, nothing of other events, other namespaces or other senders.
    Push("<createApp/>");
    Push("<updateApp><other/></updateApp>");
    Push("<deleteApp/>");
    Push("<updateNotice><app><notice><label>1</label></notice></app></updateNotice>");
    Push("<updateNewState><app/></updateNewState>");
    Push("<renameApp><app jid='a'/></renameApp>");
    Push("");
    Push("<deleteApp><app jid='a'/></deleteApp>", "raroz.kx.test", "xq:viz:other");
    Push("<deleteApp><app jid='a'/></deleteApp>", "mallory@kx.test");
    Push("<deleteApp><app jid='a'/></deleteApp>", "raroz.evil.test");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(heard.empty()) << heard.front();
}

TEST_F(Proto_ApplicationTest, ASilentAnswerIsReadOnlyFromAJsonObject) {
    // Only the outer form decides between success and failure: the body must be a JSON object of
    // limited depth. Inside it the reading is lenient, so a textual code becomes 0 and a numeric
    // message becomes empty while result stays 0.
    const struct {
        std::string body;
        int result, code;
        std::string texts;
    } rows[] = {
        {R"({"code":5})", 0, 5, "||||"},
        {R"({"code":0,"message":"好","message_zh-TW":"tw","message_en-US":"en","command":"close"})", 0, 0,
         "好|tw|en|close|"},
        {R"({"code":"5","message":7})", 0, 0, "||||"},
        {"{}", 0, 0, "||||"},
        {"not json", -1, 0, "||||"},
        {"", -1, 0, "||||"},
        {"[1,2]", -1, 0, "||||"},
        {"5", -1, 0, "||||"},
        {std::string(200, '[') + std::string(200, ']'), -1, 0, "||||"},
    };
    for (const auto& row : rows) {
        // Each row gets a new record, so a failing row cannot pass or fail through values of the
        // row before.
        SilentResult r;
        // The return value and r.result must tell the same story: true goes with 0, false with -1.
        EXPECT_EQ(CProto_Application::ReadSilentAnswer(row.body, r), row.result == 0) << row.body;
        EXPECT_EQ(r.result, row.result) << row.body;
        EXPECT_EQ(r.code, row.code) << row.body;
        EXPECT_EQ(U(r.message) + "|" + U(r.messageZhTw) + "|" + U(r.messageEnUs) + "|" + U(r.command) + "|", row.texts);
    }
}

TEST_F(Proto_ApplicationTest, ARedirectGoesOnlyToHttpOrHttpsAndNeverDownToPlainHttp) {
    // An empty next means that the redirect is not followed. "z?q=1" is resolved against the
    // directory of /x/y and gives /x/z?q=1, and an upper-case scheme is accepted and comes back in
    // lower case. From http both schemes are allowed. From https a plain http target is refused
    // even on the same host, as are other schemes and an address without a host.
    const struct {
        std::string from, location, next;
    } rows[] = {
        {"https://a.test/x/y", "/z", "https://a.test/z"},
        {"https://a.test/x/y", "z?q=1", "https://a.test/x/z?q=1"},
        {"https://a.test/x", "HTTPS://b.test/w", "https://b.test/w"},
        {"http://a.test/x", "https://b.test/w", "https://b.test/w"},
        {"http://a.test/x", "http://b.test/w", "http://b.test/w"},
        {"https://a.test/x", "http://b.test/w", ""},
        {"https://a.test/x", "HTTP://a.test/w", ""},
        {"https://a.test/x", "file:///etc/passwd", ""},
        {"https://a.test/x", "javascript:alert(1)", ""},
        {"https://a.test/x", "https://", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UrlHelper::NextRedirectUrl(row.from, row.location), row.next) << row.location;
}

}  // namespace
