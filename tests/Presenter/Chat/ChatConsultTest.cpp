// The consult, visitor and application-conversation parts of the chat presenter, made by the presenter
// against a recording chat window, a scripted session whose identity answers the test gives, and an
// external-link service whose answers wait for the test.
#include "Presenter/Chat/ChatConsult.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/testing/RecordingChatView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "base/Base64.h"
#include "common/Utility/JsonHelper.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/LogCapture.h"

namespace chat_consult_test {

// The part before "~" is the account and the part after it the visitor. The visitor's name is not
// ASCII, so the properties built from this id also have to carry UTF-8 text through JSON and
// Base64.
constexpr const char16_t* kConsult = u"news@dururodi.kx.test~访客@kx.test";
constexpr const char16_t* kVisitor = u"v7@xqvisitor.kx.test";
constexpr const char16_t* kApp = u"app1@raroz.kx.test";
constexpr const char16_t* kCompany = u"t1@xqcorp.kx.test";
// Visitor links wait until the test answers them; every other request fails at once.
class HeldLinks : public ICtrl_ExternalService, public ModuleImpl<HeldLinks> {
public:
    // The context belongs to the queue while the request waits. It leaves with the request in
    // Answer, or is deleted by the destructor if the test never answers.
    struct Request {
        CString id;
        ReplyFn done;
        AsyContext* context;
    };
    ~HeldLinks() override {
        for (Request& r : visitors) delete r.context;
    }
    void GetVisitorDetailLink(const CString& id, ReplyFn done, AsyContext* context) override {
        visitors.push_back({id, done, context});
    }
    // Answers the oldest waiting request.
    void Answer(int status, const CString& url) {
        // The request is copied out and popped before it completes, so the context handed on is no
        // longer among those the destructor deletes. At least one request must be waiting, since
        // front() of an empty deque is undefined.
        Request r = visitors.front();
        visitors.pop_front();
        // The result is a local, so the reply can use it only during the CompleteRequest call.
        ExternalLinkResult result{status, url};
        CompleteRequest(r.done, r.context, &result);
    }
    void GetLoginLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetPublicAccountNewsLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetOrgManageLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetRegisterTenementLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetUnRegisterTenementLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetExternalAppLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetSystemHelpLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetChatRoomNotificationsLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void QueryUserBaseInfo(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetUsersWithAuthKey(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    std::deque<Request> visitors;

private:
    // Replies before the requesting call returns, with a default-constructed result, so no context
    // from these requests is left for the destructor.
    static void Fail(ReplyFn done, AsyContext* context) {
        ExternalLinkResult result;
        CompleteRequest(done, context, &result);
    }
};

// The JSON text behind base64url properties.
Json::Value ParseProperties(const CString& properties) {
    Json::Value root;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A parse failure prints the text and the caller goes on with whatever root holds.
    EXPECT_TRUE(JsonHelper::Parse(U(properties), root)) << U(properties);
    return root;
}

class ChatConsultTest : public CommonCallFixture {
protected:
    // The module registrations come before the base SetUp. Session() dereferences the module's
    // instance, so it is first used after that call.
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_ExternalService, HeldLinks>();
        CommonCallFixture::SetUp();
        GetAccountInfo().runAddr.host = u"im.kx.test";
        Session().SignIn();
        RecordingChatView::Register();
        InfoPresenter::SetShowInfoForTesting([this](const CString& id, int kind) { infos.push_back(U(id) + " " + std::to_string(kind)); });
    }
    // The presenter goes before the window it was driving. One test ends with the presenter
    // already deleted, so this relies on Instance() not returning a stale pointer then. The card
    // hook is cleared because its lambda captures this fixture.
    void TearDown() override {
        delete ChatPresenter::Instance();
        view.reset();
        InfoPresenter::SetShowInfoForTesting(nullptr);
        CommonCallFixture::TearDown();
    }
    RecordingChatView& Open(const CString& id) {
        ChatPresenter::OpenChatSession(id);
        // The fixture takes ownership of the window on the first open only, and later opens reuse
        // it. A test that resets view makes the next Open adopt the newest window instead.
        if (!view) view.reset(RecordingChatView::last);
        return *view;
    }
    void Close(const CString& id) { ChatPresenter::Instance()->CloseSession(id, true); }
    // The view's calls that start with the prefix.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        // rfind limited to position 0 can match only at the start, so this is a prefix test that
        // does not scan the whole string. The window must exist, so Open has to come first.
        for (const std::string& c : view->calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    HeldLinks& Links() { return *ModuleSingleton<HeldLinks>::s_instance; }

    std::unique_ptr<RecordingChatView> view;
    std::vector<std::string> infos;
};

// The last case shows where an id with several "~" is split: at the last one, so a~b~c"d gives the
// account a~b and the visitor c"d.
TEST_F(ChatConsultTest, PropertiesAreTheJsonNamingBothEnds) {
    struct Case {
        const char16_t* session;
        const char* account;
        const char* visitor;
    };
    // an id without "~" is both ends; a quote stays inside its JSON text
    const Case cases[] = {
        {kConsult, "news@dururodi.kx.test", "访客@kx.test"},
        {u"pa1@dururodi.kx.test~访客@kx.test", "pa1@dururodi.kx.test", "访客@kx.test"},
        {u"pa1@dururodi.kx.test", "pa1@dururodi.kx.test", "pa1@dururodi.kx.test"},
        {u"a~b~c\"d", "a~b", "c\"d"},
    };
    for (const Case& c : cases) {
        const CString properties = ChatConsult::VisitorDetailProperties(c.session);
        SCOPED_TRACE(U(properties));
        const Json::Value json = ParseProperties(properties);
        EXPECT_EQ(json["service"].asString(), "ext.publicAccount.visitor");
        EXPECT_EQ(json["actionKey"].asString(), "showDetail");
        EXPECT_EQ(json["publicAccountJID"].asString(), c.account);
        EXPECT_EQ(json["visitorJID"].asString(), c.visitor);
    }
}

TEST_F(ChatConsultTest, ConsultPageGetsTheIdentityEscapedInItsSlotThenTheLanguage) {
    // Capturing starts before the first open, so the whole exchange of the identity falls inside
    // it.
    LogCapture log;
    Open(u"b@kx.test");  // keeps the window while the consult tab closes
    Open(kConsult);
    ASSERT_EQ(Session().propertyRequests.size(), 1u);
    // This reference is read only before the request is answered; answering removes the request
    // from the list.
    const auto& request = Session().propertyRequests[0];
    EXPECT_EQ(request.keys, std::vector<CString>{ChatConsult::kIdentifyKey});
    EXPECT_EQ(request.tags[0], CString());
    // The middle tag carries the properties of the conversation, while the tags on both sides stay
    // empty.
    EXPECT_EQ(request.tags[1], ChatConsult::VisitorDetailProperties(kConsult));
    EXPECT_EQ(request.tags[2], CString());

    // another key first: nothing loaded
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.other", u"x"}}));
    EXPECT_TRUE(Calls("LoadWebPage").empty());

    Open(kConsult);  // the second open only brings the tab forward: no new request
    EXPECT_TRUE(Session().propertyRequests.empty());
    // Closing the tab is what makes the next open count as new and send another request, which
    // again stands at index 0.
    Close(kConsult);
    Open(kConsult);
    // The identity holds "&" and "=", which would split the query if pasted in raw. Escaped, t&k=1
    // becomes t%26k%3D1 and stays one value.
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{ChatConsult::kIdentifyKey, u"t&k=1"}}));
    const auto loads = Calls("LoadWebPage");
    ASSERT_EQ(loads.size(), 1u);
    const std::string expected = "LoadWebPage " + U(kConsult) + " https://im.kx.test:9091/viz/client/pages?userIdentify=t%26k%3D1&properties=" +
                                 Base64::EncodeUrlSafe(U(ChatConsult::VisitorDetailProperties(kConsult))) + "&_lang=";
    // Only the beginning is compared, so the test does not depend on which language follows
    // "_lang=".
    EXPECT_EQ(loads[0].rfind(expected, 0), 0u) << loads[0];
    // the identity stays out of the log
    const std::string logged = log.Text();
    // The first check proves that the answer was logged at all; without it the two absences below
    // would also hold for an empty log. Both the raw and the escaped form are looked for.
    EXPECT_NE(logged.find("on got token"), std::string::npos);
    EXPECT_EQ(logged.find("t&k"), std::string::npos);
    EXPECT_EQ(logged.find("t%26k"), std::string::npos);
}

TEST_F(ChatConsultTest, ConsultClosedBeforeTheIdentityOrWithoutConnectionLoadsNothing) {
    Open(u"b@kx.test");  // keeps the window while the consult tab closes
    Open(kConsult);
    Close(kConsult);
    // The session still holds the request after the tab closed, so the answer is delivered and it
    // is the presenter's side that has to drop it.
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{ChatConsult::kIdentifyKey, u"tok"}}));
    EXPECT_TRUE(Calls("LoadWebPage").empty());

    // the presenter gone with the window: the late answer finds nothing
    Open(kConsult);
    // Only the presenter is deleted. The test still owns the window, so its recorded calls can be
    // read afterwards.
    delete ChatPresenter::Instance();
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{ChatConsult::kIdentifyKey, u"tok"}}));
    EXPECT_TRUE(Calls("LoadWebPage").empty());

    // Dropping the old window lets the next Open adopt the one made for the new presenter.
    view.reset();
    Session().Drop();
    Open(kConsult);
    EXPECT_TRUE(Session().propertyRequests.empty());
}

TEST_F(ChatConsultTest, VisitorPageLoadsOnlyForALiveOpenSessionAndASuccessfulLink) {
    Open(u"b@kx.test");  // keeps the window while the visitor tab closes
    Open(kVisitor);
    ASSERT_EQ(Links().visitors.size(), 1u);
    EXPECT_EQ(Links().visitors[0].id, CString(kVisitor));
    // The address is usable, but status 1 is not success (0 is), so it must not be loaded.
    Links().Answer(1, u"https://im.kx.test/v/7");
    EXPECT_TRUE(Calls("LoadWebPage").empty());

    Close(kVisitor);
    Open(kVisitor);
    Open(kVisitor);  // brought forward: still one request
    ASSERT_EQ(Links().visitors.size(), 1u);
    Close(kVisitor);
    // The close comes before the answer and nothing reopens the conversation in between, so a
    // successful link has no tab to go to.
    Links().Answer(0, u"https://im.kx.test/v/stale");  // its session closed since
    EXPECT_TRUE(Calls("LoadWebPage").empty());

    Open(kVisitor);
    Links().Answer(0, u"https://im.kx.test/v/7?a=1");
    const auto loads = Calls("LoadWebPage");
    ASSERT_EQ(loads.size(), 1u);
    // The link already has a query, so the language is joined with "&" and not with a second "?".
    EXPECT_EQ(loads[0].rfind("LoadWebPage " + U(kVisitor) + " https://im.kx.test/v/7?a=1&_lang=", 0), 0u) << loads[0];

    Close(kVisitor);
    Open(kVisitor);
    delete ChatPresenter::Instance();
    Links().Answer(0, u"https://im.kx.test/v/late");
    // The one load is the earlier successful one, still in the record; the late answer added
    // nothing.
    EXPECT_EQ(Calls("LoadWebPage").size(), 1u);
}

TEST_F(ChatConsultTest, PageContactRequestOpensTheVisitorsCardButNotForAnEmptyId) {
    Open(kVisitor);
    CString empty, id = u"guest9";
    view->Event.Emit2(ChatViewEvent::kOpenContactItem, &empty);
    EXPECT_TRUE(infos.empty());
    view->Event.Emit2(ChatViewEvent::kOpenContactItem, &id);
    EXPECT_EQ(infos, std::vector<std::string>{"guest9@kx.test 0"});
}

TEST_F(ChatConsultTest, OnlyTheirOwnSessionTypesReachEachPart) {
    // One id of each kind: application, company, person, room, and a public account without a
    // visitor. The last has no "~", so it must not start a consult request.
    for (const char16_t* id : {kApp, kCompany, u"b@kx.test", u"r1@xqconference.kx.test", u"news@dururodi.kx.test"}) Open(id);
    EXPECT_EQ(Calls("InitWebSession"), (std::vector<std::string>{"InitWebSession " + U(kApp) + " 0", "InitWebSession " + U(kCompany) + " 0"}));
    EXPECT_TRUE(Session().propertyRequests.empty());
    EXPECT_TRUE(Links().visitors.empty());
}

}  // namespace chat_consult_test
