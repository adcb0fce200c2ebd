// The external services through their controller against the recording XMPP client: the eleven request
// bodies against their golden texts, the reading of link and user replies, and the failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_ExternalService.h"
#include "Module/Service/Proto_/Proto_ExternalService.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using ServiceCall = std::function<void(ICtrl_ExternalService&, ICtrl_ExternalService::ReplyFn, AsyContext*)>;

// Fixture with the real protocol module and controller over the recording client, so a call passes
// through both production layers before its text is recorded. The user member is built before the
// constructor body runs, so the signed-in account is in place when the modules load.
class Proto_ExternalServiceTest : public ::testing::Test {
protected:
    Proto_ExternalServiceTest() {
        // All three modules are registered before LoadAll, and they are fetched only after it. The
        // cast further down is valid because the recording client is what was registered for
        // IVizClient in this fixture.
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_ExternalService, CProto_ExternalService>();
        RegisterModuleOf<ICtrl_ExternalService, CCtrl_ExternalService>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        services = GetModule<ICtrl_ExternalService>();
    }
    template <class R>
    R Answered(const ServiceCall& call, const std::string& payload) {
        // The call is made first, so the newest recorded request is its own, and the payload goes
        // back under that request's id. No message loop runs here: the reply and the deletion of
        // the context must both have happened by the time AnswerResult returns. With no reply a
        // default R comes back, so the caller's checks fail without reading an empty list.
        Completions<R> got;
        call(*services, got.Fn(), got.New());
        EXPECT_TRUE(viz->AnswerResult(viz->LastIq().id, payload));
        EXPECT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        return got.replies.empty() ? R() : got.Last();
    }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    ICtrl_ExternalService* services = nullptr;
};

TEST_F(Proto_ExternalServiceTest, TheElevenBodiesMatchTheirGoldenTexts) {
    const std::string links = U(VizDefine::kNsSimpleService);
    const std::string utils = U(VizDefine::kNsUtils);
    // The texts are compared byte for byte, so the runs of tabs inside some bodies belong to the
    // expected request. The last rows show the escaping: v<1>& becomes v&lt;1&gt;&amp; in element
    // text, and in the single-quoted key attribute each apostrophe becomes &apos;, so a key such
    // as a'/><x y=' stays one attribute value and cannot open a second element.
    const struct {
        ServiceCall call;
        std::string ns, body;
    } rows[] = {
        {[](auto& s, auto f, auto c) { s.GetLoginLink(f, c); }, links,
         "<externalLinkCMS><actionKey>login</actionKey></externalLinkCMS>"},
        {[](auto& s, auto f, auto c) { s.GetPublicAccountNewsLink(u"pa1", f, c); }, links,
         "<externalLinkCMS>\t\t\t\t<actionKey>publicAccountPushNewsPage</actionKey>\t\t\t\t"
         "<publicAccountId>pa1</publicAccountId>\t\t\t</externalLinkCMS>"},
        {[](auto& s, auto f, auto c) { s.GetOrgManageLink(u"t1", f, c); }, links,
         "<externalLinkCMS>\t\t\t\t<actionKey>orgManage</actionKey>\t\t\t\t<tenementId>t1</tenementId>\t\t\t"
         "</externalLinkCMS>"},
        {[](auto& s, auto f, auto c) { s.GetRegisterTenementLink(f, c); }, links,
         "<externalLinkCMS>\t\t\t\t<actionKey>registerTenement</actionKey>\t\t\t</externalLinkCMS>"},
        {[](auto& s, auto f, auto c) { s.GetUnRegisterTenementLink(u"t2", f, c); }, links,
         "<externalLinkCMS>\t\t\t\t<actionKey>unRegisterTenement</actionKey>\t\t\t\t<tenementId>t2</tenementId>"
         "\t\t\t</externalLinkCMS>"},
        {[](auto& s, auto f, auto c) { s.GetExternalAppLink(f, c); }, links,
         "<externalLink service='ext.app'>\t\t\t\t<actionKey>externalAppPage</actionKey>\t\t\t</externalLink>"},
        {[](auto& s, auto f, auto c) { s.GetSystemHelpLink(f, c); }, links,
         "<externalLink service='ext.help.page'>\t\t\t\t<actionKey>systemHelpPage</actionKey>\t\t\t</externalLink>"},
        {[](auto& s, auto f, auto c) { s.GetChatRoomNotificationsLink(u"r1@xqconference.kx.test", f, c); }, links,
         "<externalLink service='chatRoom'>\t\t\t\t<actionKey>notifications</actionKey>\t\t\t\t"
         "<chatRoomJID>r1@xqconference.kx.test</chatRoomJID>\t\t\t</externalLink>"},
        {[](auto& s, auto f, auto c) { s.GetVisitorDetailLink(u"v<1>&", f, c); }, links,
         "<externalLink service='ext.visitor'>\t\t\t\t<actionKey>showDetail</actionKey>\t\t\t\t"
         "<visitorJID>v&lt;1&gt;&amp;</visitorJID>\t\t\t</externalLink>"},
        {[](auto& s, auto f, auto c) { s.QueryUserBaseInfo(u"k'1&", f, c); }, utils,
         "<queryUserBaseInfo><user key='k&apos;1&amp;' /></queryUserBaseInfo>"},
        {[](auto& s, auto f, auto c) { s.GetUsersWithAuthKey(u"a'/><x y='", f, c); }, utils,
         "<getUsersWithAuthKey><user key='a&apos;/&gt;&lt;x y=&apos;' /></getUsersWithAuthKey>"},
    };
    for (const auto& row : rows) {
        // An empty reply function and a null context are accepted. The requests stay unanswered,
        // because only what was sent matters in this loop.
        row.call(*services, {}, nullptr);
        const auto& sent = viz->LastIq();
        // The expected envelope comes from VizHelper::FormatIq, so this checks the kind,
        // component, domain, namespace and body that the module chose, but not the envelope's own
        // layout. The body is printed on a mismatch to tell which row failed.
        EXPECT_EQ(sent.text, U(VizHelper::FormatIq(u"get", u"xqutils", u"kx.test", W(row.ns), W(row.body)))) << row.body;
        EXPECT_EQ(sent.timeoutMs, 20000);
        EXPECT_EQ(sent.sends, 3);
    }
}

TEST_F(Proto_ExternalServiceTest, LinkRepliesGiveTheirUrlAndFailuresMinusOne) {
    const ServiceCall cms = [](auto& s, auto f, auto c) { s.GetOrgManageLink(u"t", f, c); };
    const ServiceCall link = [](auto& s, auto f, auto c) { s.GetSystemHelpLink(f, c); };
    // The entity in the reply is decoded on reading: a=1&amp;b=2 in the XML must arrive as a=1&b=2
    // in Url.
    ExternalLinkResult r = Answered<ExternalLinkResult>(cms, "<externalLinkCMS><url>https://cms.test/m?a=1&amp;b=2</url></externalLinkCMS>");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(U(r.Url), "https://cms.test/m?a=1&b=2");
    // An answer element without a url child is still a success: Status is 0 and Url stays empty.
    // Callers therefore have to look at both before opening a link.
    r = Answered<ExternalLinkResult>(link, "<externalLink/>");
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.Url.IsEmpty());
    // The other form of the reply element is not this request's answer.
    r = Answered<ExternalLinkResult>(link, "<externalLinkCMS><url>https://x</url></externalLinkCMS>");
    EXPECT_EQ(r.Status, -1);
    EXPECT_TRUE(r.Url.IsEmpty());

    Completions<ExternalLinkResult> got;
    // A time-out takes the same path as a bad reply: one completion with -1, and the context
    // deleted once.
    services->GetLoginLink(got.Fn(), got.New());
    viz->TimeOut(viz->LastIq().id);
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.Last().Status, -1);
    EXPECT_EQ(got.deleted, 1);
}

TEST_F(Proto_ExternalServiceTest, UserLookUpsReadTheirUsers) {
    const ServiceCall base = [](auto& s, auto f, auto c) { s.QueryUserBaseInfo(u"k", f, c); };
    // The second user element has neither attributes nor children and is still counted, so the
    // list holds 2 entries and a reader must expect empty fields.
    const UserBaseInfoResult users = Answered<UserBaseInfoResult>(
        base, "<queryUserBaseInfo><users><user jid='a@kx.test'><name>A</name><desc>d</desc></user><user/></users>"
              "</queryUserBaseInfo>");
    ASSERT_EQ(users.Status, 0);
    ASSERT_EQ(users.Users.size(), 2u);
    // The three fields are joined without separators: the address, then A, then d.
    EXPECT_EQ(U(users.Users.front().Jid) + U(users.Users.front().Name) + U(users.Users.front().Desc), "a@kx.testAd");

    const ServiceCall auth = [](auto& s, auto f, auto c) { s.GetUsersWithAuthKey(u"k", f, c); };
    // The reply has two users, but the record describes only the first: key k1 with both of its
    // tenement ids, nothing of k2. The bare userId gets the account's domain appended on the way
    // in.
    AuthKeyUserResult r = Answered<AuthKeyUserResult>(
        auth, "<getUsersWithAuthKey><user key='k1'><userId>bob</userId><name>Bob</name><userStatus>1</userStatus>"
              "<tenementId>t1</tenementId><tenementId>t2</tenementId></user><user key='k2'><userId>eve</userId></user>"
              "</getUsersWithAuthKey>");
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(U(r.Key) + "|" + U(r.UserId) + "|" + U(r.Name) + "|" + U(r.UserStatus), "k1|bob@kx.test|Bob|1");
    EXPECT_EQ(r.TenementIds.size(), 2u);
    // An empty userId stays empty instead of turning into a bare domain, and the reply still
    // counts as a success.
    r = Answered<AuthKeyUserResult>(auth, "<getUsersWithAuthKey><user key='k'><userId/></user></getUsersWithAuthKey>");
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.UserId.IsEmpty());
    // Without a user element there is nothing to describe, so this is a failure, unlike the empty
    // userId above.
    r = Answered<AuthKeyUserResult>(auth, "<getUsersWithAuthKey/>");
    EXPECT_EQ(r.Status, -1);
}

TEST_F(Proto_ExternalServiceTest, WithoutTheProtocolModuleACallFailsAtOnce) {
    // The registry is emptied and then loaded with the controller alone. The fixture's pointers
    // came from the earlier registration, so the controller is fetched again below.
    ModuleRegistry::Instance().ShutdownAll();
    ModuleRegistry::Instance().Reset();
    RegisterModuleOf<ICtrl_ExternalService, CCtrl_ExternalService>();
    ModuleRegistry::Instance().LoadAll();
    Completions<AuthKeyUserResult> got;
    GetModule<ICtrl_ExternalService>()->GetUsersWithAuthKey(u"k", got.Fn(), got.New());
    // Nothing could be sent, so the failure has to arrive inside the call itself. The caller still
    // gets exactly one reply and its context is still deleted once, as with a request that was
    // sent.
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.Last().Status, -1);
    EXPECT_EQ(got.deleted, 1);
}

}  // namespace
