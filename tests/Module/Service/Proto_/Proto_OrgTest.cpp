// The older organisation protocol against the recording XMPP client: the text of every request, the
// reading of its reply, the failures, the notification records and the organisation pushes.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Proto_/Proto_Org.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;
using Call = std::function<void(IProto_Org&, IProto_Org::ReplyFn, AsyContext*)>;

const std::string kOrg = "xqorganization";
const std::string kNsOrg = "xq:viz:org";

std::string Ns(const CString& ns) { return U(ns); }

// Builds the expected request text. The envelope comes from VizHelper::FormatIq, so a comparison
// pins type, service, namespace and body to literals, while the text around them follows whatever
// that helper produces for the domain kx.test.
std::string Iq(const std::string& type, const std::string& service, const std::string& ns, const std::string& body) {
    return U(VizHelper::FormatIq(W(type), W(service), u"kx.test", W(ns), W(body)));
}

// Joins with commas for compact comparisons. The separator depends on whether anything has been
// written yet, not on the position: {"a", "b"} gives "a,b", an empty list gives "", and a leading
// empty string adds no comma.
std::string OrgJoin(const std::vector<CString>& texts) {
    std::string line;
    for (const CString& t : texts) line += (line.empty() ? "" : ",") + U(t);
    return line;
}

// Flattens an entry so that one string comparison covers all the fields it prints. Fields are
// split by "|", admins inside a field by ",". The three flags stand together in the order voice
// gateway, top department, fetch child, so "101" means on, off, on. Departments follow, each as
// its own field; a change of order here invalidates the expected strings below.
std::string Describe(const ORG::TenementEntry& e) {
    const TenementInfo& t = e.Tenement;
    std::string line = std::to_string(t.Valid) + "|" + U(t.Id) + "|" + U(t.SipCode) + "|" + U(t.Name) + "|" +
                       U(t.ShortName) + "|" + U(t.Icon) + "|" + OrgJoin(t.SuperAdmins) + "|" + OrgJoin(t.Admins) + "|" +
                       std::to_string(t.IsVoiceGatawayEnabled) + std::to_string(t.ShowTopDepartment) +
                       std::to_string(t.FetchChild);
    for (const DepartmentInfo& d : e.Departments)
        line += "|" + U(d.Id) + "," + U(d.Name) + "," + U(d.ParentId) + "," + U(d.Version) + "," +
                std::to_string(d.OrderId) + "," + std::to_string(d.MemberCount);
    return line;
}

// Same idea for a notification record. The slash between the operator's bare address and resource
// is written even when both are empty, so a record without an operator shows "/". The last three
// fields are user count, state and processed flag.
std::string Describe(const TeneRecord& r) {
    return U(r.Id) + "|" + U(r.MessageId) + "|" + U(r.TenementId) + "|" + U(r.TenementName) + "|" + U(r.Jid) + "|" +
           U(r.AdminName) + "|" + U(r.Operator.bare) + "/" + U(r.Operator.resource) + "|" +
           std::to_string(r.UserCount) + "|" + std::to_string(r.State) + "|" + std::to_string(r.Processed);
}

// Every signal of the module as one line per emission.
struct Recorder {
    // Handlers append here in the order the signals fire, so one comparison of the list checks
    // both the content and the sequence of emissions, and also that nothing extra was emitted.
    Strings lines;
    // Kept whole instead of as text, because the tests count the records and then describe them.
    // They pile up until a test clears them.
    std::vector<TeneRecord> records;
    // Holds the ids of the latest emission alone: the handler assigns instead of appending. A test
    // that expects no emission has to clear it first, or it would see the previous list.
    std::vector<CString> processed;
    void Invited(const ORG::UserTenementEvent& e) { lines.push_back("invited " + U(e.TenementId) + U(e.TenementName) + U(e.AdminName)); }
    void Removed(const ORG::UserTenementEvent& e) { lines.push_back("removed " + U(e.TenementId)); }
    void Role(const ORG::RoleChange& e) { lines.push_back("role " + U(e.OldRole) + ">" + U(e.NewRole)); }
    void Record(const TeneRecord& r) { records.push_back(r); }
    void Processed(const std::vector<CString>& ids) { processed = ids; }
    void Created(const CString& id) { lines.push_back("created " + U(id)); }
    void Updated(const CString& id) { lines.push_back("updated " + U(id)); }
    void Deleted(const CString& id) { lines.push_back("deleted " + U(id)); }
    void Member(const ORG::MemberRemovedInfo& e) {
        // Fields are joined without separators: tenement t1, name N, user u, admin a, admin name A
        // give "member t1NuaA". Short, distinct test values keep such lines readable.
        lines.push_back("member " + U(e.TenementId) + U(e.TenementName) + U(e.UserJid) + U(e.AdminJid) + U(e.AdminName));
    }
    void Self(const ORG::SelfExitInfo& e) { lines.push_back("self " + U(e.TenementId) + U(e.Operator.resource)); }
    void Exit(const ORG::MemberExitInfo& e) { lines.push_back("exit " + U(e.TenementId) + U(e.UserJid)); }
    void Card(const ORG::VCardVersionEntry& e) { lines.push_back("vcard " + U(e.Jid) + U(e.Version) + U(e.MainVersion)); }
    void Granted(const CString& id) { lines.push_back("admin " + U(id)); }
    void Revoked(const CString& id) { lines.push_back("lose " + U(id)); }
    // Hands this object's address to the module's signals, so the Recorder must stay in place
    // while they can fire. A copy would receive nothing, since the connections keep pointing at
    // the object that called ConnectTo.
    void ConnectTo(IProto_Org& p) {
        p.UserInvited.Connect(this, &Recorder::Invited);
        p.UserRemoved.Connect(this, &Recorder::Removed);
        p.UserRoleChanged.Connect(this, &Recorder::Role);
        p.TenementRecordReceived.Connect(this, &Recorder::Record);
        p.NotificationsProcessed.Connect(this, &Recorder::Processed);
        p.TenementCreated.Connect(this, &Recorder::Created);
        p.TenementUpdated.Connect(this, &Recorder::Updated);
        p.TenementDeleted.Connect(this, &Recorder::Deleted);
        p.MemberRemoved.Connect(this, &Recorder::Member);
        p.SelfExitedTenement.Connect(this, &Recorder::Self);
        p.MemberExitedTenement.Connect(this, &Recorder::Exit);
        p.VCardChanged.Connect(this, &Recorder::Card);
        p.AdminGranted.Connect(this, &Recorder::Granted);
        p.AdminRevoked.Connect(this, &Recorder::Revoked);
    }
};

// Gives each test the real CProto_Org on top of a client that records what is sent and lets the
// test play the server. GoogleTest constructs a new fixture for each test, so the recorder and the
// pointers start fresh.
class Proto_OrgTest : public ::testing::Test {
protected:
    // The order matters: both implementations are registered before LoadAll, and the modules are
    // fetched only after it. The static casts rely on the two registrations just above them;
    // registering another implementation would make them invalid.
    Proto_OrgTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Org, CProto_Org>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = static_cast<CProto_Org*>(GetModule<IProto_Org>());
        // Connected before any test body runs, so a signal raised by a test's first push is
        // already recorded.
        signals.ConnectTo(*proto);
    }
    // The request made by `call`, answered with `payload` (an xqExtension around it).
    template <class R>
    R Answered(const Call& call, const std::string& payload) {
        // A fresh collector for each call, so the counts below concern this request alone and a
        // helper call cannot be satisfied by an earlier reply.
        Completions<R> got;
        call(*proto, got.Fn(), got.New());
        // The id is read after the call, since the request just made is the last one recorded. A
        // call that completes without sending, such as GetVCard with an empty list, would not fit
        // this helper.
        EXPECT_TRUE(viz->AnswerResult(viz->LastIq().id, payload));
        // EXPECT is used because GoogleTest's ASSERT macros return without a value and so do not
        // compile in a function that returns R. One reply and one deleted context together show
        // that the request completed exactly once and released what it was given.
        EXPECT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        // After a missing reply the failure is already reported; a default R keeps the helper from
        // reading the last element of an empty list.
        return got.replies.empty() ? R() : got.Last();
    }
    // A push from the organisation service (or `from`).
    void Push(const std::string& ns, const std::string& event, const std::string& from = "xqorganization.kx.test",
              const std::string& extra = "") {
        // The fixed id m1 reappears as the message id of the records made from pushes. A failed
        // ASSERT here leaves only Push, not the test that called it, so later checks in that test
        // still run.
        ASSERT_TRUE(viz->InjectMessage("<message from='" + from + "' id='m1' type='normal'>" + extra +
                                       "<xqEvent xmlns='" + ns + "'>" + event + "</xqEvent></message>"));
    }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    CProto_Org* proto = nullptr;
    Recorder signals;
};

TEST_F(Proto_OrgTest, EveryRequestSendsItsGoldenText) {
    // Two services that differ from the organisation service. Some requests of this protocol go to
    // other services, each with its own namespace, so every row names both.
    const std::string kPrivacy = "ruzirezad", kUtils = "xqutils";
    const std::string nsPrivacy = Ns(VizDefine::kNsPrivacy), nsPrivileges = Ns(VizDefine::kNsPrivileges),
                      nsUtils = Ns(VizDefine::kNsUtils), nsMessage = Ns(VizDefine::kNsMessage),
                      nsSubscribe = Ns(VizDefine::kNsSubscribe);
    // The start carries 678 milliseconds and the end none. The rows format them with the same
    // helper the expectation names, so they pin where the times go in the request, not how a time
    // is written.
    const Poco::LocalDateTime start(2030, 1, 2, 3, 4, 5, 678), end(2030, 2, 3, 4, 5, 6, 0);
    // One row per request variant. Pairs of rows cover a choice: GetTenement(1) asks for
    // departments with includeDeps='true', while GetTenements with 0 and with 2 both send 'false'.
    // An empty department list still sends a request with no children.
    const struct {
        // A generic lambda fits the Call type: p is the protocol, d the reply callback and c the
        // context. Each row fixes the arguments and leaves these three to the loop.
        Call call;
        // The body is compared character for character, including tabs, mixed quote styles and the
        // space in "mainVersion ='2'". Tidying the whitespace on either side alone breaks the row.
        // Names and passwords with markup characters check the escaping, for example A<&>B becomes
        // A&lt;&amp;&gt;B.
        std::string type, service, ns, body;
        // 20000 in every row but one: DownloadOrg2 is given 60000.
        int timeoutMs;
    } rows[] = {
        {[](auto& p, auto d, auto c) { p.CreateTenement(u"A<&>B", d, c); }, "set", kOrg, kNsOrg,
         "<createTenement><name>A&lt;&amp;&gt;B</name></createTenement>", 20000},
        {[](auto& p, auto d, auto c) { p.ExitTenement(u"t1", d, c); }, "set", kOrg, kNsOrg,
         "<exitTenement><tenement id=\"t1\" /></exitTenement>", 20000},
        {[](auto& p, auto d, auto c) { p.GetTenement(1, d, c); }, "get", kOrg, kNsOrg, "<getTenement includeDeps='true' />",
         20000},
        {[](auto& p, auto d, auto c) { p.GetTenements(0, d, c); }, "get", kOrg, kNsOrg,
         "<getTenements includeDeps='false' />", 20000},
        {[](auto& p, auto d, auto c) { p.GetTenements(2, d, c); }, "get", kOrg, kNsOrg,
         "<getTenements includeDeps='false' />", 20000},
        {[](auto& p, auto d, auto c) { p.DownloadOrg2(d, c); }, "get", kOrg, kNsOrg,
         "<downloadOrg2 type='all' isGzip='true' />", 60000},
        {[](auto& p, auto d, auto c) { p.DownloadOrgDigestCsv(d, c); }, "get", kOrg, kNsOrg,
         "<downloadOrgDigestCsv type='default' />", 20000},
        {[](auto& p, auto d, auto c) { p.GetUsersByDepartment({u"d1", u"d2"}, d, c); }, "get", kOrg, kNsOrg,
         "<getUsersByDepartment><department id='d1'/><department id='d2'/></getUsersByDepartment>", 20000},
        {[](auto& p, auto d, auto c) { p.GetUsersByDepartment({}, d, c); }, "get", kOrg, kNsOrg,
         "<getUsersByDepartment></getUsersByDepartment>", 20000},
        {[](auto& p, auto d, auto c) { p.GetVCard({u"a@kx.test", u"b@kx.test"}, d, c); }, "get", kOrg, kNsOrg,
         "<getVCard withDn='true' withCategory='true'><user jid='a@kx.test'/><user jid='b@kx.test'/></getVCard>", 20000},
        {[](auto& p, auto d, auto c) {
             // Both versions are sent for the first user. The second has an empty version, and
             // then neither attribute is written, even though its main version is 9.
             p.GetVCardWithVersions({{u"a@kx.test", u"3", u"2"}, {u"b@kx.test", u"", u"9"}}, d, c);
         },
         "get", kOrg, kNsOrg,
         "<getVCard withDn='true' withCategory='true'><user jid='a@kx.test' localVersion='3' mainVersion ='2'/>"
         "<user jid='b@kx.test' /></getVCard>",
         20000},
        {[](auto& p, auto d, auto c) { p.UpdateVCard(u"mobile", u"t1", u"1 < 2", d, c); }, "set", kOrg, kNsOrg,
         "<updateVCard><attr id='mobile' tenementId='t1'>1 &lt; 2</attr></updateVCard>", 20000},
        {[](auto& p, auto d, auto c) { p.GetVCardMetasByTenement({u"t1"}, d, c); }, "set", kOrg, kNsOrg,
         "<getVCardMetasByTenement><tenement id='t1'/></getVCardMetasByTenement>", 20000},
        {[](auto& p, auto d, auto c) { p.IsChatAvailable({u"a@kx.test"}, {u"r@xqconference.kx.test"}, d, c); }, "get",
         kPrivacy, nsPrivileges,
         "<isChatAvailable><withUser jid='a@kx.test'/><withChatRoom jid='r@xqconference.kx.test'/></isChatAvailable>",
         20000},
        {[](auto& p, auto d, auto c) { p.GetUsersWithAuthKey(u"k1", d, c); }, "get", kUtils, nsUtils,
         "<getUsersWithAuthKey><user key='k1' /></getUsersWithAuthKey>", 20000},
        {[](auto& p, auto d, auto c) { p.QueryUserBaseInfo(u"k1", d, c); }, "get", kUtils, nsUtils,
         "<queryUserBaseInfo><user key='k1' /></queryUserBaseInfo>", 20000},
        {[](auto& p, auto d, auto c) { p.ModifyPwd(u"old", u"n<e&w'", d, c); }, "get", kPrivacy, nsPrivacy,
         "<modifyPwd><oldPwd>old</oldPwd><newPwd>n&lt;e&amp;w&apos;</newPwd></modifyPwd>", 20000},
        {[start](auto& p, auto d, auto c) { p.PullNotification(start, d, c); }, "get", "xqmessage", nsMessage,
         "\t\t\t\t\t<pullNotification>\t\t\t\t\t<startTime>" + U(VizHelper::ServerTimeToString(start)) +
             "</startTime>\t\t\t\t\t<withProtocol>\t\t\t\t\t<namespace>xq:viz:org</namespace>\t\t\t\t\t</withProtocol>"
             "\t\t\t\t\t<isASC>true</isASC>\t\t\t\t\t<maxNumber>10000</maxNumber>\t\t\t\t\t</pullNotification>",
         20000},
        {[start, end](auto& p, auto d, auto c) { p.GetVCards(u"", start, end, d, c); }, "get", kOrg, kNsOrg,
         "<getVCards type='mainVersion'>\t\t\t\t\t  <scope>'all'</scope>\t\t\t\t\t  <tenementId></tenementId>\t\t\t\t\t  "
         "<startTime>" + U(VizHelper::ServerTimeToString(start)) + "</startTime>\t\t\t\t\t  <endTime>'" +
             U(VizHelper::ServerTimeToString(end)) +
             "'</endTime>\t\t\t\t\t  <includeVCard>true</includeVCard>\t\t\t\t\t  <withDn>true</withDn>\t\t\t\t\t  "
             "<startIndex>0</startIndex>\t\t\t\t\t  <maxNumber>30</maxNumber>\t\t\t\t\t  </getVCards>",
         20000},
        {[](auto& p, auto d, auto c) { p.SubscribeVCard({u"a@kx.test"}, d, c); }, "set", "xqsubscribe", nsSubscribe,
         "<subscribeVCard><user jid='a@kx.test'/></subscribeVCard>", 20000},
        {[](auto& p, auto d, auto c) { p.UnSubscribeVCard({u"a@kx.test"}, d, c); }, "set", kOrg, kNsOrg,
         "<unSubscribeVCard><user jid='a@kx.test'/></unSubscribeVCard>", 20000},
        {[](auto& p, auto d, auto c) { p.GetFullDepartment(u"a@kx.test", u"t1", d, c); }, "get", kOrg, kNsOrg,
         "<getFullDepartment>\t\t                <user jid='a@kx.test' />\t\t\t\t\t\t<tenement id='t1' />\t\t     "
         "          </getFullDepartment>",
         20000},
    };
    for (const auto& row : rows) {
        // An empty callback and a null context: the request must be sent in full even when the
        // caller wants no completion. Nothing is answered in this loop.
        row.call(*proto, {}, nullptr);
        EXPECT_EQ(viz->LastIq().text, Iq(row.type, row.service, row.ns, row.body));
        EXPECT_EQ(viz->LastIq().timeoutMs, row.timeoutMs);
        EXPECT_EQ(viz->LastIq().sends, 3);
    }

    // The invitations wait for no answer; the outcome comes as pushes.
    viz->ClearSent();
    // The apostrophe in the second address checks attribute escaping: it has to arrive as &apos;,
    // since the attribute itself is quoted with apostrophes.
    proto->Invite(u"t1", {u"a@kx.test", u"b'@kx.test"});
    proto->CancelInvite(u"t1", u"a@kx.test");
    proto->AcceptInvite(u"t1", u"adm@kx.test");
    proto->RefuseInvite(u"t1", u"adm@kx.test");
    // Separator used in the three requests that name a single person. The invite body has two tabs
    // instead, and none between its users.
    const std::string tabs5 = "\t\t\t\t\t  ";
    // In call order, all of type get although they change state. Accepting and refusing name the
    // admin, while inviting and cancelling name the user.
    const Strings expected = {
        Iq("get", kOrg, kNsOrg, "<invite>\t\t<tenement id='t1' /><user jid='a@kx.test'/><user jid='b&apos;@kx.test'/>\t\t</invite>"),
        Iq("get", kOrg, kNsOrg, "<cancelInvite>" + tabs5 + "<tenement id='t1' />" + tabs5 + "<user jid='a@kx.test'/>" +
                                    tabs5 + "</cancelInvite>"),
        Iq("get", kOrg, kNsOrg, "<acceptInvite>" + tabs5 + "<tenement id='t1' />" + tabs5 + "<admin jid='adm@kx.test'/>" +
                                    tabs5 + "</acceptInvite>"),
        Iq("get", kOrg, kNsOrg, "<refuseInvite>" + tabs5 + "<tenement id='t1' />" + tabs5 + "<admin jid='adm@kx.test'/>" +
                                    tabs5 + "</refuseInvite>"),
    };
    Strings sent;
    for (const auto& row : viz->SentTable()) sent.push_back(row.text);
    // Comparing the whole list also shows that each call sent exactly one request and nothing
    // besides.
    EXPECT_EQ(sent, expected);
    for (int id : viz->PendingIds()) EXPECT_TRUE(viz->AnswerResult(id, ""));  // answers are ignored
}

TEST_F(Proto_OrgTest, EmptyListsCompleteAtOnceWithoutSending) {
    Completions<ORG::VCardsResult> cards;
    // An empty list is a finished request here, unlike GetUsersByDepartment, which sends even with
    // no departments. Both card calls share one collector, so the counts below are 2.
    proto->GetVCard({}, cards.Fn(), cards.New());
    proto->GetVCardWithVersions({}, cards.Fn(), cards.New());
    Completions<ORG::VCardVersionsResult> versions;
    proto->SubscribeVCard({}, versions.Fn(), versions.New());
    proto->UnSubscribeVCard({}, versions.Fn(), versions.New());
    // Checked before the replies: with nothing sent, the completions can only have come from
    // within the calls themselves.
    EXPECT_TRUE(viz->SentTable().empty());
    ASSERT_EQ(cards.replies.size(), 2u);
    EXPECT_EQ(cards.deleted, 2);
    // Nothing to ask for is a success, not an error: code 0, no cards, and no address reported as
    // missing.
    EXPECT_EQ(cards.Last().Code, 0);
    EXPECT_EQ(cards.Last().Tag, 0);
    EXPECT_TRUE(cards.Last().VCards.empty() && cards.Last().MissingJids.empty());
    ASSERT_EQ(versions.replies.size(), 2u);
    EXPECT_EQ(versions.deleted, 2);
}

TEST_F(Proto_OrgTest, TenementRepliesAreReadInTheirTwoForms) {
    // In the single form the admins are element text and the department's version is in
    // orgVersion. The list form further down puts the admins in a jid attribute and the version in
    // version.
    const auto single = Answered<ORG::TenementResult>(
        [](auto& p, auto d, auto c) { p.GetTenement(1, d, c); },
        "<getTenement><id>t1</id><sipCode>880</sipCode><name>Acme</name><shortName>A</shortName><icon>i</icon>"
        "<isVoiceGatawayEnabled>False</isVoiceGatawayEnabled><showTopDepartment>false</showTopDepartment>"
        "<superAdmin>s@kx.test</superAdmin><admin>a1@kx.test</admin><admin>a2@kx.test</admin>"
        "<departments><department id='d1' name='Sales' parentId='' orgVersion='7' order='2' memberCount='x'/>"
        "</departments></getTenement>");
    EXPECT_EQ(single.Code, 0);
    // "False" with a capital does not count as false, so the voice flag is 1; the exact "false"
    // turns the top department flag to 0; fetch child is 1, giving 101. The non-numeric member
    // count 'x' reads as 0, and the icon field stays empty although the reply carries an icon.
    EXPECT_EQ(Describe(single.Entry), "1|t1|880|Acme|A||s@kx.test|a1@kx.test,a2@kx.test|101|d1,Sales,,7,2,0");

    const auto list = Answered<ORG::TenementListResult>(
        [](auto& p, auto d, auto c) { p.GetTenements(1, d, c); },
        "<getTenements><tenement><id>t1</id><icon>i</icon><isVoiceGatawayEnabled>false</isVoiceGatawayEnabled>"
        "<superAdmin jid='s@kx.test'/><admin jid='a@kx.test'/><departments>"
        "<department id='d1' name='Sales' parentId='t1' version='8' order='1' memberCount='4'/></departments>"
        "</tenement><tenement><name>no id</name></tenement></getTenements>");
    ASSERT_EQ(list.Tenements->size(), 2u);
    // Here the icon is read. The voice flag is exactly "false" and becomes 0, while
    // showTopDepartment is absent and defaults to 1, which gives 011.
    EXPECT_EQ(Describe((*list.Tenements)[0]), "1|t1||||i|s@kx.test|a@kx.test|011|d1,Sales,t1,8,1,4");
    // A tenement without an id stays in the list at its position but is marked not valid, and its
    // other fields are left blank: even the name it came with is dropped. Callers need to look at
    // Valid before using an entry.
    EXPECT_EQ(Describe((*list.Tenements)[1]), "0||||||||000");

    const auto none = Answered<ORG::TenementListResult>([](auto& p, auto d, auto c) { p.GetTenements(1, d, c); },
                                                        "<getTenements/>");
    EXPECT_EQ(none.Code, 0);
    // An empty reply still delivers a list object, so callers can iterate without testing the
    // pointer.
    ASSERT_NE(none.Tenements, nullptr);
    EXPECT_TRUE(none.Tenements->empty());
}

TEST_F(Proto_OrgTest, RepliesAreReadIntoTheirRecords) {
    const auto url = Answered<ORG::DownloadUrlResult>([](auto& p, auto d, auto c) { p.DownloadOrg2(d, c); },
                                                      "<downloadOrg2><downloadURL>https://f/x.gz</downloadURL></downloadOrg2>");
    EXPECT_EQ(U(url.Url), "https://f/x.gz");

    const auto users = Answered<ORG::DepartmentUsersResult>(
        [](auto& p, auto d, auto c) { p.GetUsersByDepartment({u"d1"}, d, c); },
        "<getUsersByDepartment><department id='d1'><user jid='a@kx.test' modificationDate='m1'/>"
        "<user jid='b@kx.test'/></department><department id='d2'/></getUsersByDepartment>");
    // The second department has no users and still gets its own entry, so an empty department can
    // be told from one the server left out.
    ASSERT_EQ(users.Departments.size(), 2u);
    EXPECT_EQ(U(users.Departments[0].DepartmentId), "d1");
    ASSERT_EQ(users.Departments[0].Users.size(), 2u);
    EXPECT_EQ(U(users.Departments[0].Users[0].ModificationDate), "m1");
    EXPECT_EQ(U(users.Departments[0].Users[1].Jid), "b@kx.test");

    const auto key = Answered<ORG::AuthKeyUserResult>(
        [](auto& p, auto d, auto c) { p.GetUsersWithAuthKey(u"k", d, c); },
        "<getUsersWithAuthKey><user key='k'><userId>bob</userId><name>Bob</name><userStatus>1</userStatus>"
        "<tenementId>t1</tenementId><tenementId>t2</tenementId></user></getUsersWithAuthKey>");
    EXPECT_EQ(U(key.UserJid), "bob@kx.test");
    EXPECT_EQ(OrgJoin(key.TenementIds), "t1,t2");
    const auto noUser = Answered<ORG::AuthKeyUserResult>([](auto& p, auto d, auto c) { p.GetUsersWithAuthKey(u"k", d, c); },
                                                         "<getUsersWithAuthKey><user key='k'><userId/></user></getUsersWithAuthKey>");
    // With an empty user id the address stays empty instead of becoming "@kx.test", so IsEmpty
    // works as the test for an unknown key.
    EXPECT_TRUE(noUser.UserJid.IsEmpty());

    const auto base = Answered<ORG::UserBaseInfoResult>(
        [](auto& p, auto d, auto c) { p.QueryUserBaseInfo(u"k", d, c); },
        "<queryUserBaseInfo><users><user jid='a@kx.test'><name>A</name><desc>D</desc></user></users></queryUserBaseInfo>");
    ASSERT_EQ(base.Users.size(), 1u);
    EXPECT_EQ(U(base.Users[0].Name) + U(base.Users[0].Desc), "AD");

    const auto full = Answered<ORG::FullDepartmentResult>(
        [](auto& p, auto d, auto c) { p.GetFullDepartment(u"a@kx.test", u"t9", d, c); },
        "<getFullDepartment><department>Sales</department><department>East</department></getFullDepartment>");
    // The payload does not mention t9: the tenement id is carried over from the request, so the
    // caller can match the answer to what it asked.
    EXPECT_EQ(U(full.TenementId), "t9");
    EXPECT_EQ(OrgJoin(full.Departments), "Sales,East");

    const auto metas = Answered<ORG::VCardMetasResult>(
        [](auto& p, auto d, auto c) { p.GetVCardMetasByTenement({u"t1"}, d, c); },
        "<getVCardMetasByTenement><item id='mobile' tenementId='t1'><prop name='show'>1</prop></item>"
        "</getVCardMetasByTenement>");
    ASSERT_EQ(metas.Metas.size(), 1u);
    EXPECT_EQ(U(metas.Metas[0].Props[0].Name) + "=" + U(metas.Metas[0].Props[0].Value), "show=1");

    const auto version = Answered<ORG::VCardVersionResult>(
        [](auto& p, auto d, auto c) { p.UpdateVCard(u"k", u"t", u"v", d, c); },
        "<updateVCard version='5' mainVersion='4'/>");
    // Version 5 followed by main version 4, read from attributes of the reply element itself.
    EXPECT_EQ(U(version.Version) + U(version.MainVersion), "54");

    const auto subscribed = Answered<ORG::VCardVersionsResult>(
        [](auto& p, auto d, auto c) { p.SubscribeVCard({u"a@kx.test"}, d, c); },
        "<subscribeVCard><user jid='a@kx.test' version='2' mainVersion='1'/></subscribeVCard>");
    EXPECT_EQ(subscribed.Versions, (std::vector<ORG::VCardVersionEntry>{{u"a@kx.test", u"2", u"1"}}));

    const auto available = Answered<ORG::ChatAvailabilityResult>(
        [](auto& p, auto d, auto c) { p.IsChatAvailable({u"a@kx.test"}, {}, d, c); },
        "<isChatAvailable><withUser jid='a@kx.test' isAvailable='false'/><user jid='b@kx.test'/></isChatAvailable>");
    // The request named one user and the reply lists two. The result follows the reply, not the
    // request.
    ASSERT_EQ(available.Users.size(), 2u);
    EXPECT_EQ(available.Users[0].IsAvailable, 0);
    // Without the isAvailable attribute a user counts as available; the first user's explicit
    // 'false' gives 0.
    EXPECT_EQ(available.Users[1].IsAvailable, 1);

    // UnSubscribeVCard completes on the reply's type.
    const auto unsubscribed = Answered<ORG::VCardVersionsResult>(
        [](auto& p, auto d, auto c) { p.UnSubscribeVCard({u"a@kx.test"}, d, c); }, "");
    EXPECT_EQ(unsubscribed.Code, 0);
}

TEST_F(Proto_OrgTest, VCardRepliesShareTheirCardsAndKeepTheCallersTag) {
    Completions<ORG::VCardsResult> got;
    // The context is built by hand to carry a number in its pointer, which must come back as the
    // result's Tag. That lets a caller recognise which of several requests was answered.
    proto->GetVCard({u"a@kx.test", u"b@kx.test"}, got.Fn(), new AsyContext(reinterpret_cast<void*>(42)));
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id,
                                  "<getVCard><user jid='a@kx.test' version='3' mainVersion='2'><vCard><name>Ann</name>"
                                  "</vCard></user><user jid='b@kx.test'/></getVCard>"));
    ASSERT_EQ(got.replies.size(), 1u);
    const ORG::VCardsResult& r = got.Last();
    EXPECT_EQ(r.Tag, 42);
    EXPECT_EQ(OrgJoin(r.MissingJids), "b@kx.test");
    ASSERT_EQ(r.VCards.size(), 1u);
    // Id and versions come from the attributes of the enclosing user element, not from the card
    // inside it.
    EXPECT_EQ(U(r.VCards[0]->Id) + "|" + U(r.VCards[0]->Version) + "|" + U(r.VCards[0]->MainVersion), "a@kx.test|3|2");
    // Only the user that had a card is added to the module's own list.
    EXPECT_EQ(proto->RetainedVCards(), 1u);

    // The window request skips users without a card and carries no tag.
    const auto window = Answered<ORG::VCardsResult>(
        [](auto& p, auto d, auto c) { p.GetVCards(u"", Poco::LocalDateTime(), Poco::LocalDateTime(), d, c); },
        "<getVCards><user jid='c@kx.test'><vCard/></user><user jid='d@kx.test'/></getVCards>");
    // An empty vCard element still counts as a card, so c is delivered; d has no such element and
    // is skipped. The default times are irrelevant, because the answer is scripted.
    EXPECT_EQ(window.VCards.size(), 1u);
    EXPECT_TRUE(window.MissingJids.empty());
}

TEST_F(Proto_OrgTest, TheRetainedVCardsAreBounded) {
    std::string users;
    // Five more than the limit, taken from the class constant so that the test follows a change of
    // it. The request names a single address, yet all users in the reply are read.
    for (std::size_t i = 0; i < CProto_Org::kMaxRetainedVCards + 5; ++i)
        users += "<user jid='u" + std::to_string(i) + "@kx.test'><vCard/></user>";
    const auto r = Answered<ORG::VCardsResult>([](auto& p, auto d, auto c) { p.GetVCard({u"x@kx.test"}, d, c); },
                                               "<getVCard>" + users + "</getVCard>");
    EXPECT_EQ(r.VCards.size(), CProto_Org::kMaxRetainedVCards + 5);  // the reply keeps every card it read
    // With a limit of N, the N + 5 cards of one reply leave exactly N retained, so the bound holds
    // within a single reply and not just between replies.
    EXPECT_EQ(proto->RetainedVCards(), CProto_Org::kMaxRetainedVCards);
    EXPECT_EQ(U(r.VCards.front()->Id), "u0@kx.test");  // shared: still valid after leaving the list
}

TEST_F(Proto_OrgTest, FailuresCompleteWithEmptyRecords) {
    // A timeout gives code -1, and the list pointer is set but empty, as in a successful reply
    // without tenements. The code alone tells the two apart.
    Completions<ORG::TenementListResult> timedOut;
    proto->GetTenements(1, timedOut.Fn(), timedOut.New());
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    ASSERT_EQ(timedOut.replies.size(), 1u);
    EXPECT_EQ(timedOut.Last().Code, -1);
    EXPECT_TRUE(timedOut.Last().Tenements && timedOut.Last().Tenements->empty());

    // Four attempts share one collector, each finished before the next begins, so the replies line
    // up with the outcomes: timeout, error with text, error with a condition, success.
    Completions<ORG::PwdChangeResult> pwd;
    proto->ModifyPwd(u"a", u"b", pwd.Fn(), pwd.New());
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    proto->ModifyPwd(u"a", u"b", pwd.Fn(), pwd.New());
    ASSERT_TRUE(viz->AnswerError(viz->LastIq().id, "<error type='modify'><text>too short</text></error>"));
    proto->ModifyPwd(u"a", u"b", pwd.Fn(), pwd.New());
    ASSERT_TRUE(viz->AnswerError(viz->LastIq().id,
                                 "<error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"));
    proto->ModifyPwd(u"a", u"b", pwd.Fn(), pwd.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, ""));
    ASSERT_EQ(pwd.replies.size(), 4u);
    EXPECT_EQ(pwd.deleted, 4);
    Strings lines;
    for (const auto& r : pwd.replies) lines.push_back(std::to_string(r.Code) + "|" + U(r.ErrorType) + "|" + U(r.ErrorText));
    // A timeout has no error type or text. When the error has a text element, that text is used;
    // without one, the name of the condition element takes its place, here not-authorized. Success
    // leaves both empty.
    EXPECT_EQ(lines, (Strings{"-1||", "-1|modify|too short", "-1|auth|not-authorized", "0||"}));

    Completions<ORG::VCardsResult> lost;
    proto->GetVCard({u"a@kx.test"}, lost.Fn(), new AsyContext(reinterpret_cast<void*>(7)));
    // Losing the connection has to complete the pending request instead of leaving the caller
    // waiting. The tag 7 survives, so the caller still knows which request failed.
    viz->Disconnect(1);
    ASSERT_EQ(lost.replies.size(), 1u);
    EXPECT_EQ(lost.Last().Code, -1);
    EXPECT_EQ(lost.Last().Tag, 7);
}

TEST_F(Proto_OrgTest, ProcessedMessagesCarryEveryIdAndComeBackAsOneList) {
    proto->SendProcessed({u"A", u"B"});
    // The acknowledgement goes out as a plain message, not as a request, so it is looked up under
    // the Xml kind and has no reply. Two ids must produce one message.
    const auto xml = viz->SentOfKind(RecordingVizClient::Kind::Xml);
    ASSERT_EQ(xml.size(), 1u);
    const std::string& text = xml[0].text;
    // Fragments are searched for instead of the full text, so the addressing, sender, namespace
    // and body are pinned and the rest of the stanza is left open.
    EXPECT_NE(text.find("to='xqmessage.kx.test' type='normal'"), std::string::npos);
    EXPECT_NE(text.find("from='me@kx.test/kx'>"), std::string::npos);
    EXPECT_NE(text.find("<xqEvent xmlns='" + Ns(VizDefine::kNsMessageState) + "'>"), std::string::npos);
    // The attribute holds the first id and the child elements hold all of them, so A is written
    // twice. The double space is part of the expected text.
    EXPECT_NE(text.find("<processed  messageId='A' ><messageId>A</messageId><messageId>B</messageId></processed>"),
              std::string::npos);

    Push(Ns(VizDefine::kNsMessageState), "<processed messageId='A'><messageId>A</messageId><messageId>B</messageId></processed>",
         "xqmessage.kx.test");
    // Reading takes the attribute first and then each child, without removing duplicates: A from
    // the attribute, then A and B. Receivers have to cope with an id that occurs twice.
    EXPECT_EQ(OrgJoin(signals.processed), "A,A,B");
    signals.processed.clear();
    // The same event from an ordinary user's address must be ignored. The list was cleared just
    // before, so a leftover from the first push cannot hide an emission.
    Push(Ns(VizDefine::kNsMessageState), "<processed messageId='X'/>", "mallory@kx.test");
    EXPECT_TRUE(signals.processed.empty());
}

TEST_F(Proto_OrgTest, InvitationNotificationsBecomeRecords) {
    const struct {
        std::string event;
        std::string expected;
    } rows[] = {
        {"<invite><tenement id='t1' name='Acme' userCount='12'/><admin jid='' name='x'/><user jid='u@kx.test'/></invite>",
         "t1u@kx.test|m1|t1|Acme|u@kx.test||/|12|2|1"},
        {"<doInvite><tenement id='t1' name='Acme'/><admin jid='adm@kx.test' name='Adm'/>"
         "<operator jid='me@kx.test/kx'/></doInvite>",
         "t1|m1|t1|Acme|adm@kx.test|Adm|me@kx.test/kx|0|1|1"},
        {"<refuseInvite><tenement id='t2'/><user jid='u@kx.test'/></refuseInvite>", "t2u@kx.test|m1|t2||u@kx.test||/|0|8|1"},
    };
    for (const auto& row : rows) {
        // Records accumulate, so each row starts empty and the check for exactly one record
        // applies to its own push.
        signals.records.clear();
        Push(kNsOrg, row.event);
        ASSERT_EQ(signals.records.size(), 1u) << row.event;
        EXPECT_EQ(Describe(signals.records[0]), row.expected);
    }

    // The pull reads both kinds, and an unprocessed flag only from the exact text "false".
    const auto pulled = Answered<ORG::NotificationPullResult>(
        [](auto& p, auto d, auto c) { p.PullNotification(Poco::LocalDateTime(), d, c); },
        "<pullNotification><notifications>"
        "<notification><isProcessed>False</isProcessed><content><message id='n1'><xqEvent xmlns='xq:viz:org'>"
        "<invite><tenement id='t1'/><admin jid='adm@kx.test'/></invite></xqEvent></message></content></notification>"
        "<notification><isProcessed>false</isProcessed><content><message id='n2'><xqEvent xmlns='xq:viz:org'>"
        "<cancelInvite><tenement id='t1'/><admin jid='adm@kx.test'/></cancelInvite></xqEvent></message></content>"
        "</notification>"
        "<notification><content><message id='n3'><delay stamp='2030-01-02T03:04:05.000Z'/><xqEvent xmlns='xq:viz:org'>"
        "<exitTenement><tenement id='t3'/><user jid='u@kx.test'/></exitTenement></xqEvent></message></content>"
        "</notification>"
        "<notification><content><message id='n4'><xqEvent xmlns='xq:viz:org'><other/></xqEvent></message>"
        "</content></notification>"
        "</notifications></pullNotification>");
    // Four notifications go in and three come out: the invite and the cancelled invite land here,
    // the exit goes to Changes, and n4 is dropped because its event is unknown.
    ASSERT_EQ(pulled.Invitations.size(), 2u);
    // "False" with a capital leaves the record processed; the next notification has the exact
    // lowercase text and becomes 0.
    EXPECT_EQ(pulled.Invitations[0].Processed, 1);
    EXPECT_EQ(pulled.Invitations[1].Processed, 0);
    EXPECT_EQ(pulled.Invitations[1].State, 6);
    ASSERT_EQ(pulled.Changes.size(), 1u);
    EXPECT_EQ(pulled.Changes[0].State, 5);
    EXPECT_EQ(U(pulled.Changes[0].UserJid), "u@kx.test");
    // Formatting the parsed time again must give back the text of the delay stamp, milliseconds
    // and Z included, so a time zone shift made on one side alone would show up.
    EXPECT_EQ(U(VizHelper::ServerTimeToString(pulled.Changes[0].Time)), "2030-01-02T03:04:05.000Z");
}

TEST_F(Proto_OrgTest, OrganisationPushesBecomeSignals) {
    // The first three events use this separate namespace and carry their values as child elements;
    // the later ones use xq:viz:org and carry them in attributes.
    const std::string nsOrganization = Ns(VizDefine::kNsOrganization);
    Push(nsOrganization, "<inviteUser><tenementId>t1</tenementId><tenementName>N</tenementName><adminName>A</adminName></inviteUser>");
    Push(nsOrganization, "<removeUser><tenementId>t1</tenementId></removeUser>");
    Push(nsOrganization, "<userRoleChanged><oldRole>a</oldRole><newRole>b</newRole></userRoleChanged>");
    Push(kNsOrg, "<createTenement><tenement id='t1'/></createTenement>");
    Push(kNsOrg, "<updateTenement><tenement id='t1'/></updateTenement>");
    Push(kNsOrg, "<deleteTenement><tenement id='t1'/></deleteTenement>");
    Push(kNsOrg, "<removeMember><tenement id='t1' name='N'/><user jid='u'/><admin jid='a' name='A'/></removeMember>");
    // The "do" form reports an exit by this account, possibly from another resource, and raises
    // the self signal with the operator's resource. The plain exitTenement that follows concerns
    // another member and names the user.
    Push(kNsOrg, "<doExitTenement><tenement id='t1'/><operator jid='me@kx.test/kx'/></doExitTenement>");
    Push(kNsOrg, "<exitTenement><tenement id='t1'/><user jid='u'/></exitTenement>");
    Push(kNsOrg, "<vCardUpdated><user jid='u' version='2' mainVersion='1'/></vCardUpdated>");
    Push(kNsOrg, "<doUpdateVCard version='3' mainVersion='2'/>");
    Push(kNsOrg, "<asAdmin><tenement id='t1'/></asAdmin>");
    Push(kNsOrg, "<loseAdmin><tenement id='t1'/></loseAdmin>");
    // This push and the two after it must leave no line: an unknown event, a known event from a
    // foreign sender, and a known event in a namespace that does not carry it. The ids t9 and t8
    // occur nowhere else, so a stray signal would be easy to trace.
    Push(kNsOrg, "<unknown/>");
    Push(kNsOrg, "<createTenement><tenement id='t9'/></createTenement>", "mallory@kx.test");  // not the service
    Push(Ns(VizDefine::kNsPublic), "<createTenement><tenement id='t8'/></createTenement>");   // another namespace
    // One line per accepted push, in push order. The list ends at "lose t1", which is what proves
    // that the last three pushes were ignored.
    EXPECT_EQ(signals.lines, (Strings{"invited t1NA", "removed t1", "role a>b", "created t1", "updated t1", "deleted t1",
                            "member t1NuaA", "self t1kx", "exit t1u", "vcard u21", "vcard me@kx.test32", "admin t1",
                            "lose t1"}));
}

}  // namespace
