// The application controller in a scripted session: the session controller over the recording XMPP
// client runs the login task, the test plays the application service, the avatar service records what it
// is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Hz2Py.h"
#include "Module/Service/Ctrl_/Ctrl_Application.h"
#include "Module/Service/Ctrl_/Ctrl_Promotion.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"
#include "tests/support/Completions.h"

namespace {

using Strings = std::vector<std::string>;

// Puts the arguments into the XML as they are, with no escaping, so they must already be valid
// there. The extra elements land after the tenement id: App("a", "t1", "<name>A</name>") gives an
// application with a name, while leaving the third argument out gives one whose name reads back
// empty.
std::string App(const std::string& jid, const std::string& tenement, const std::string& more = "") {
    return "<app jid='" + jid + "'><tenementId>" + tenement + "</tenementId>" + more + "</app>";
}

class Ctrl_ApplicationTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_Application, CCtrl_Application>();
        RegisterModuleOf<IProto_Application, CProto_Application>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
    }
    // The base SetUp has to come first, because the module and singleton lookups below need the
    // modules it brings up. The signals are connected before a test signs in, so what the login
    // chain emits is recorded too.
    void SetUp() override {
        SessionFixture::SetUp();
        // The spelling rows of the search test depend on this table: without it 审批 could not be
        // found as ShenPi or sp.
        ModuleSingleton<CHz2Py>::s_instance->LoadFrom(W(KX_PINYIN_TABLE));
        apps = GetModule<ICtrl_Application>();
        avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
        apps->AppsCreated.Connect(this, &Ctrl_ApplicationTest::Created);
        apps->AppsUpdated.Connect(this, &Ctrl_ApplicationTest::Updated);
        apps->AppsDeleted.Connect(this, &Ctrl_ApplicationTest::Deleted);
        apps->AppNoticeChanged.Connect(this, &Ctrl_ApplicationTest::Notice);
        apps->AppNewStateChanged.Connect(this, &Ctrl_ApplicationTest::NewState);
        apps->AppUrlReady.Connect(this, &Ctrl_ApplicationTest::UrlReady);
        apps->AppsLoaded.Connect(this, &Ctrl_ApplicationTest::Loaded);
    }
    void Run() { env.Dispatcher().RunUntilIdle(); }
    // Signs in up to the application request of the login task.
    void SignInToLevelThree() {
        SignIn();
        AnswerLevelZero();
        Run();
    }
    // Signs in and answers the three requests of the chain with these payloads.
    void SignInWith(const std::string& list, const std::string& notices = "", const std::string& states = "") {
        // The answers have to come in this order, since each request goes out only after the reply
        // to the one before it. An ASSERT that fails here leaves this helper but not the calling
        // test, which then continues with a half-loaded controller and may report follow-on
        // failures.
        SignInToLevelThree();
        ASSERT_TRUE(AnswerResult("getApps", "<getApps>" + list + "</getApps>"));
        ASSERT_TRUE(AnswerResult("getAppNotices", "<getAppNotices>" + notices + "</getAppNotices>"));
        ASSERT_TRUE(AnswerResult("getAppNewStates", "<getAppNewStates>" + states + "</getAppNewStates>"));
        Run();
    }
    bool Push(const std::string& event) {
        // The sender and the namespace are fixed to those of the application service, so callers
        // supply just the inner event. The result is taken before the dispatcher runs and tells
        // how the injection went; what the event did has to be read from the log or from Indexes.
        const bool pushed = viz->InjectMessage("<message from='raroz.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='"
                                               "xq:viz:app'>" + event + "</xqEvent></message>");
        Run();
        return pushed;
    }
    // tenement:jid,jid per tenement vector, then the jids of apps, then the notices.
    std::string Indexes() {
        // Renders one snapshot of all three indexes as text, so a single comparison shows whether
        // they agree. An application named A2 in tenement t1 prints as "t1:a=A2, " and one without
        // a name as "t1:a, ". A tenement whose vector has become empty still prints its key, as in
        // "t3: ".
        const AppLists lists = apps->GetAppsByTenement();
        std::string line;
        for (const auto& [tenement, list] : lists.appsByTenement) {
            line += U(tenement) + ":";
            for (const auto& a : list) line += U(a.jid) + (a.name.IsEmpty() ? "" : "=" + U(a.name)) + ",";
            line += " ";
        }
        line += "| apps";
        for (const auto& [jid, a] : lists.apps) line += " " + U(jid) + (a.name.IsEmpty() ? "" : "=" + U(a.name));
        line += " | notices";
        for (const auto& [jid, n] : lists.notices)
            line += " " + U(jid) + "(" + U(n.isNotify) + "," + U(n.label) + "," + U(n.isNew) + ")";
        return line;
    }

    // The three list handlers log sizes, not jids, so the log proves how many records a signal
    // carried and in which order signals came. Which records they were has to be checked through
    // Indexes.
    void Created(const std::vector<AppInfo>& list) { heard.push_back("created " + std::to_string(list.size())); }
    void Updated(const std::vector<AppInfo>& list) { heard.push_back("updated " + std::to_string(list.size())); }
    void Deleted(const std::vector<CString>& jids) { heard.push_back("deleted " + std::to_string(jids.size())); }
    void Notice(const AppNoticeChange& c) {
        // Empty fields are not skipped: a notice without flag and label is logged as "notice a"
        // followed by two spaces, and the expected strings contain those spaces.
        heard.push_back("notice " + U(c.appId) + " " + U(c.isNotify) + " " + U(c.label));
    }
    void NewState(const AppNewState& s) { heard.push_back("new " + U(s.appId) + " " + U(s.isNew)); }
    void UrlReady(const AppOpenUrl& u) { heard.push_back("url " + U(u.appId) + " " + U(u.url) + " " + U(u.tag)); }
    void Loaded() { heard.push_back("loaded"); }

    ICtrl_Application* apps = nullptr;
    RecordingAvatarCtrl* avatars = nullptr;
    // Shared by all the handlers, so it keeps the order across different signals. Tests clear it
    // after signing in to leave the login chain's entries out of their expectations.
    Strings heard;
};

TEST_F(Ctrl_ApplicationTest, TheLoginChainLoadsAppsThenNoticesThenNewStates) {
    SignInToLevelThree();
    EXPECT_TRUE(controller->Queue().IsRunning());
    ASSERT_TRUE(AnswerResult("getApps", "<getApps>" + App("a", "t1") + App("b", "") + "</getApps>"));
    EXPECT_EQ(heard, Strings{"loaded"});
    EXPECT_FALSE(controller->Queue().IsRunning());  // the task ended with the list
    // The notice request names no application, so the service answers for all of them; after a
    // create push, by contrast, the request lists the new jids.
    EXPECT_NE(viz->LastIq().text.find("<getAppNotices></getAppNotices>"), std::string::npos);
    ASSERT_TRUE(AnswerResult("getAppNotices",
                             "<getAppNotices><app jid='b'><notice><isNotify>true</isNotify><label>2</label></notice>"
                             "</app><app jid='a'/></getAppNotices>"));
    // Signals come in jid order, not in the order of the reply, which listed b before a. The entry
    // for a had no notice element, so both of its values are empty.
    EXPECT_EQ(heard, (Strings{"loaded", "notice a  ", "notice b true 2"}));
    // This request could only be sent once the notices were in, and it names both applications,
    // including a, whose notice was empty.
    EXPECT_NE(viz->LastIq().text.find("<getAppNewStates><app jid='a'/><app jid='b'/></getAppNewStates>"),
              std::string::npos);
    EXPECT_EQ(Indexes(), "alice@kx.test:b, t1:a, | apps a b | notices a(,,false) b(true,2,false)");
    ASSERT_TRUE(AnswerResult("getAppNewStates",
                             "<getAppNewStates><app jid='b'><isNew>true</isNew></app><app jid='c'><isNew>true</isNew>"
                             "</app></getAppNewStates>"));
    EXPECT_EQ(heard, (Strings{"loaded", "notice a  ", "notice b true 2", "new b true", "new c true"}));
    // The new-state for c creates a notice record with the defaults false and 0, although no
    // application c is loaded. It stays out of apps and out of the tenement vectors.
    EXPECT_EQ(Indexes(), "alice@kx.test:b, t1:a, | apps a b | notices a(,,false) b(true,2,true) c(false,0,true)");

    // A reconnection runs the chain again; a failed list keeps the previous session's lists, ends the task
    // and emits nothing.
    heard.clear();
    ReconnectAndAnswerLevelZero();
    Run();
    ASSERT_TRUE(viz->AnswerError(Pending("getApps"), "<error type='cancel'/>"));
    Run();
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(controller->Queue().IsRunning());
    // Pending gives 0 when no such request is waiting, so this shows that the chain stopped at the
    // failed list instead of going on to the notices.
    EXPECT_EQ(Pending("getAppNotices"), 0);
    EXPECT_EQ(apps->GetAllApps().size(), 2u);
}

TEST_F(Ctrl_ApplicationTest, AFailedNoticeOrNewStateReplyChangesNothing) {
    SignInToLevelThree();
    ASSERT_TRUE(AnswerResult("getApps", "<getApps>" + App("a", "t") + "</getApps>"));
    ASSERT_TRUE(viz->TimeOut(Pending("getAppNotices")));
    // The new-states are requested from the handling of a good notice reply, so a time-out there
    // ends the chain.
    EXPECT_EQ(Pending("getAppNewStates"), 0);
    // Asked for directly, because the chain broke off before this step and the failing reply still
    // needs a request to answer.
    apps->RequestAppNewStates({u"a"});
    ASSERT_TRUE(viz->AnswerError(Pending("getAppNewStates"), "<error type='cancel'/>"));
    EXPECT_EQ(heard, Strings{"loaded"});
    // Neither failure left a default record for a behind: the notice part is empty, not
    // "a(,,false)".
    EXPECT_EQ(Indexes(), "t:a, | apps a | notices");
}

TEST_F(Ctrl_ApplicationTest, PushesKeepTheThreeIndexesInStep) {
    SignInWith(App("a", "t1", "<name>A</name>") + App("b", "t1") + App("c", "t2"),
               "<app jid='a'><notice><isNotify>true</isNotify><label>1</label></notice></app>",
               "<app jid='a'><isNew>true</isNew></app>");
    heard.clear();

    // A create of a known jid keeps the old record in apps but moves the new one to the end of its
    // tenement, and asks for the notices of what was created.
    ASSERT_TRUE(Push("<createApp>" + App("a", "t1", "<name>A2</name>") + App("d", "t3") + "</createApp>"));
    // The vector of t1 started as a, b. The old a is taken out and the new one appended, giving b,
    // a=A2, while apps still holds the name A. The notice of a survives the create.
    EXPECT_EQ(Indexes(), "t1:b,a=A2, t2:c, t3:d, | apps a=A b c d | notices a(true,1,true)");
    EXPECT_NE(viz->LastIq().text.find("<getAppNotices><app jid='a'/><app jid='d'/></getAppNotices>"), std::string::npos);

    // An update whose tenement changed leaves both tenement vectors; apps holds the new record.
    ASSERT_TRUE(Push("<updateApp>" + App("c", "t1", "<name>C</name><icon>ic</icon>") +
                     App("x", "t9", "<icon>ix</icon>") + "</updateApp>"));
    // For c the tenement vector of t2 keeps the old nameless record, and t1 gains nothing. The
    // unknown x enters apps alone: no t9 key appears.
    EXPECT_EQ(Indexes(), "t1:b,a=A2, t2:c, t3:d, | apps a=A b c=C d x | notices a(true,1,true)");
    ASSERT_TRUE(Push("<updateApp>" + App("b", "t1", "<name>B</name>") + "</updateApp>"));
    // With the tenement unchanged, the old record is replaced by removing it and appending the new
    // one, so b moves from the front of t1 to the end. The order within a tenement therefore
    // changes with updates.
    EXPECT_EQ(Indexes(), "t1:a=A2,b=B, t2:c, t3:d, | apps a=A b=B c=C d x | notices a(true,1,true)");

    // Notices keep isNew; new-states keep the notice, and create one where there is none.
    ASSERT_TRUE(Push("<updateNotice><app jid='a'><notice><isNotify>false</isNotify><label>7</label></notice></app>"
                     "</updateNotice>"));
    ASSERT_TRUE(Push("<updateNewState><app jid='d'><isNew>true</isNew></app></updateNewState>"));
    ASSERT_TRUE(Push("<updateNotice><app jid='e'><notice><label>3</label></notice></app></updateNotice>"));
    // The three records show where each value comes from: a takes false and 7 from the notice but
    // keeps its earlier isNew, d gets the default notice with isNew set, and e has an empty flag
    // because its notice named only a label.
    EXPECT_EQ(Indexes(), "t1:a=A2,b=B, t2:c, t3:d, | apps a=A b=B c=C d x | notices a(false,7,true) "
                         "d(false,0,true) e(,3,false)");

    // A delete takes the application out of apps, every tenement vector and the notices.
    ASSERT_TRUE(Push("<deleteApp><app jid='a'/><app jid='d'/></deleteApp>"));
    // The key t3 remains with an empty vector after its one application d is gone. The notice of e
    // stays, since e was not among the deleted jids.
    EXPECT_EQ(Indexes(), "t1:b=B, t2:c, t3: | apps b=B c=C x | notices e(,3,false)");
    EXPECT_EQ(heard, (Strings{"created 2", "updated 2", "updated 1", "notice a false 7", "new d true", "notice e  3",
                              "deleted 2"}));
    EXPECT_EQ(U(apps->GetApp(u"b").name), "B");
    // An unknown jid yields a default record, not an error, so callers have to test for an empty
    // jid. The defaults are meaningful values: showMode is "inner" and the notice label is "0",
    // not an empty string.
    const AppInfo unknown = apps->GetApp(u"nobody");
    EXPECT_TRUE(unknown.jid.IsEmpty());
    EXPECT_EQ(U(unknown.showMode), "inner");
    EXPECT_EQ(U(apps->GetAppNotice(u"nobody").label), "0");
}

TEST_F(Ctrl_ApplicationTest, AnIdentityUrlIsCutAtTheMarkerAndCarriesTheEncodedIdentity) {
    // The rows cover three decisions. Everything from the first marker on is dropped, including a
    // path or a second marker behind it; a URL without the marker is returned unchanged, even with
    // another fragment. The separator is a question mark if the URL has none, nothing if it
    // already ends in a question mark or an ampersand, and an ampersand otherwise. The identity is
    // percent-encoded as UTF-8, so a space becomes %20 and é becomes %C3%A9.
    const struct {
        std::string url, identity, result;
    } rows[] = {
        {"https://app.test/p#chat_redirect/x", "U1", "https://app.test/p?userIdentify=U1"},
        {"https://app.test/p?a=1#chat_redirect", "U1", "https://app.test/p?a=1&userIdentify=U1"},
        {"https://app.test/p?#chat_redirect", "U1", "https://app.test/p?userIdentify=U1"},
        {"https://app.test/p?a=1&#chat_redirect", "U1", "https://app.test/p?a=1&userIdentify=U1"},
        {"https://app.test/p#chat_redirect#chat_redirect", "U", "https://app.test/p?userIdentify=U"},
        {"https://app.test/p?a=1#frag", "U", "https://app.test/p?a=1#frag"},
        {"https://app.test/p#chat_redirect", "a b&c=d#e/+?é", "https://app.test/p?userIdentify=a%20b%26c%3Dd%23e%2F%2B%3F%C3%A9"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(U(CCtrl_Application::IdentityUrl(W(row.url), W(row.identity))), row.result) << row.url;
}

TEST_F(Ctrl_ApplicationTest, GetUserIdentifyAnswersThroughAppUrlReadyWithTheTag) {
    // The two applications differ in what matters here: a has the marker and an address that the
    // server's rewriting changes, b has neither, so its URL should come back untouched.
    SignInWith(App("a", "t", "<url>http://in/app?x=1#chat_redirect/later</url>") +
               App("b", "t", "<url>https://b.test/</url>"));
    heard.clear();
    const std::string identity = "<getSystemProperty><property key='client.oauth.userIdentify' value='id/7'/>"
                                 "</getSystemProperty>";
    apps->GetUserIdentify(u"a", u"MAIN_TAB");
    EXPECT_NE(viz->LastIq().text.find("client.oauth.userIdentify"), std::string::npos);
    ASSERT_TRUE(AnswerResult("getSystemProperty", identity));
    // The tag is passed through to the signal. It lets a listener tell its own request from
    // others, as AppUrlReady is shared by all callers.
    apps->GetUserIdentify(u"b", u"IM_NOTIFY");
    ASSERT_TRUE(AnswerResult("getSystemProperty", identity));
    // An unknown application, an answer without the property and an empty jid emit nothing.
    apps->GetUserIdentify(u"zz", u"MAIN_TAB");
    ASSERT_TRUE(AnswerResult("getSystemProperty", identity));
    apps->GetUserIdentify(u"a", u"MAIN_TAB");
    ASSERT_TRUE(AnswerResult("getSystemProperty", "<getSystemProperty><property key='other' value='v'/></getSystemProperty>"));
    // The count is taken just before the call, so an equal count afterwards proves that an empty
    // jid is turned away before anything is sent.
    const int sent = CountSent("getSystemProperty");
    apps->GetUserIdentify(u"", u"MAIN_TAB");
    EXPECT_EQ(CountSent("getSystemProperty"), sent);
    // The server's address rewriting applies first (http://in/ becomes https://out/).
    EXPECT_EQ(heard, (Strings{"url a https://out/app?x=1&userIdentify=id%2F7 MAIN_TAB", "url b https://b.test/ IM_NOTIFY"}));
}

TEST_F(Ctrl_ApplicationTest, SearchMatchesNamesAndSpellingsWithOffsetAndLimit) {
    SignInWith(App("1", "t", "<name>Email</name>") + App("2", "t", "<name>MAILBOX</name>") +
               App("3", "t", "<name>mail</name>") + App("4", "t", "<name>审批</name>") + App("5", "t", "<name>Chat</name>"));
    // With substring 0 the whole text must match, still ignoring case: "Mail" finds mail but not
    // MAILBOX. The field values combine as bits: 1 searches the name, 2 the full spelling ShenPi,
    // and 6 also reaches the initials sp. Limit 1 with offset 1 skips Email and returns MAILBOX. A
    // list of ids both restricts the search and sets the order, passing over the unknown x. A
    // limit of 0 returns nothing, and an empty keyword matches every application.
    const struct {
        std::string keyword;
        int substring, fields;
        std::vector<CString> ids;
        int limit, offset;
        Strings matches;
    } rows[] = {
        {"Mail", 1, 1, {}, 10, 0, {"1=Email", "2=MAILBOX", "3=mail"}},
        {"Mail", 0, 1, {}, 10, 0, {"3=mail"}},
        {"MAIL", 0, 1, {}, 10, 0, {"3=mail"}},
        {"Mail", 1, 1, {}, 0, 0, {}},
        {"Mail", 1, 1, {}, 1, 1, {"2=MAILBOX"}},
        {"Mail", 1, 1, {u"3", u"x", u"1"}, 10, 0, {"3=mail", "1=Email"}},
        {"", 1, 1, {}, 10, 0, {"1=Email", "2=MAILBOX", "3=mail", "4=审批", "5=Chat"}},
        {"shen", 1, 1, {}, 10, 0, {}},
        {"SHEN", 1, 2, {}, 10, 0, {"4=ShenPi"}},
        {"sp", 0, 6, {}, 10, 0, {"4=sp"}},
        {"ch", 1, 7, {}, 10, 0, {"5=Chat"}},
    };
    for (const auto& row : rows) {
        AppSearchRequest request{W(row.keyword), row.substring, row.fields, row.ids, row.limit, row.offset};
        // A fresh recorder for each row keeps the counts below at exactly one reply and one
        // deleted context.
        Completions<AppSearchResult> got;
        apps->SearchApps(request, got.Fn(), got.New());
        // No dispatcher run comes before this check, so the search has to answer within the call
        // itself.
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        Strings matches;
        // The text is the one that matched, not necessarily the name: SHEN on the spelling field
        // reports ShenPi for an application named 审批.
        for (const auto& m : got.Last().matches) matches.push_back(U(m.app->jid) + "=" + U(m.text));
        EXPECT_EQ(matches, row.matches) << row.keyword << " " << row.fields;
    }
}

TEST_F(Ctrl_ApplicationTest, TheCompanyFlagFollowsTheGeneralConfiguration) {
    // The rows build on each other and must stay in this order. The empty list of the second row
    // proves that the value is kept only because the first row has just set it to 0. The third
    // shows that the comparison is exact: "False" does not switch the flag off.
    const struct {
        std::string answer;
        int flag;
    } rows[] = {
        {R"({"result":{"properties":[{"name":"app.agent.corpFlag.show","value":"false"}]}})", 0},
        {R"({"result":{"properties":[]}})", 0},  // an empty list keeps the value
        {R"({"result":{"properties":[{"name":"app.agent.corpFlag.show","value":"False"}]}})", 1},
    };
    EXPECT_EQ(apps->GetCorpFlagShow(), 1);
    SignIn();
    rpc->RunReplies();
    EXPECT_EQ(apps->GetCorpFlagShow(), 1);  // the fixture's first property is another one, "true"
    for (const auto& row : rows) {
        // The answer has to be scripted before the signal, because the signal is what makes the
        // controller ask for the configuration.
        rpc->ScriptPost("utils.client.getGeneralConfig", 0, row.answer);
        session->LoginSignal.Emit();  // the next sign-in, as far as the controller sees
        rpc->RunReplies();
        EXPECT_EQ(apps->GetCorpFlagShow(), row.flag) << row.answer;
    }
}

}  // namespace

namespace {

// The controllers without their protocol modules: the login tasks still end, so the session's queue goes on.
class WorkbenchWithoutProtocolTest : public SessionFixture {
protected:
    // Only the two controllers are registered, so their lookups of the protocol modules find none
    // when the login tasks run.
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_Application, CCtrl_Application>();
        RegisterModuleOf<ICtrl_Promotion, CCtrl_Promotion>();
    }
};

TEST_F(WorkbenchWithoutProtocolTest, TheLoginTasksEndAndRequestsComplete) {
    SignIn();
    AnswerLevelZero();
    env.Dispatcher().RunUntilIdle();
    // A login task that waited for a reply here would block the queue for good, since no request
    // was sent that could be answered or time out.
    EXPECT_FALSE(controller->Queue().IsRunning());
    Completions<SilentResult> got;
    GetModule<ICtrl_Application>()->SilentRequest(u"https://app.test/", got.TypedFn(), got.New());
    // The caller still gets its completion, at once and with result -1, and its context is deleted
    // exactly once. A caller waiting for the reply is therefore not left hanging.
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.Last().result, -1);
    EXPECT_EQ(got.deleted, 1);
}

}  // namespace
