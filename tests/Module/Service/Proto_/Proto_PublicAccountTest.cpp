// The public-account protocol against the recording XMPP client: its request texts, the reading of the
// account lists and subscriber lists, the failures, and the pushes of the public-account service.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/Proto_/Proto_PublicAccount.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// Tests spell out the body alone; the envelope comes from FormatIq with the service name, the
// domain and the public-account namespace fixed here.
std::string PublicIq(const std::string& body) {
    return U(VizHelper::FormatIq(u"get", u"dururodi", u"kx.test", VizDefine::kNsPublic, W(body)));
}

// No comma is written while the line is still empty, so two entries give "a,b" and an empty list
// gives an empty string.
std::string JoinAccountTexts(const std::vector<CString>& texts) {
    std::string line;
    for (const CString& t : texts) line += (line.empty() ? "" : ",") + U(t);
    return line;
}

// An account in one line: jid, name, icon, description, type, tenement, flags, admins, associates, callNum.
std::string Describe(const PublicAccountInfo& a) {
    // The three flags are run together as digits in the order interactive, presence, subscribe, so
    // 101 means presence alone is off. The dates are not part of the line and need a check of
    // their own.
    return U(a.jid) + "|" + U(a.name) + "|" + U(a.icon) + "|" + U(a.description) + "|" + U(a.type) + "|" +
           U(a.tenementId) + "|" + std::to_string(a.isInteractive) + std::to_string(a.isPresenceEnabled) +
           std::to_string(a.subscribeEnabled) + "|" + JoinAccountTexts(a.admins) + "|" + JoinAccountTexts(a.supportAssociates) + "|" +
           U(a.callNum);
}

// Fills every field the tests look at, with an entity in the name, two admins to show repeated
// elements being collected, and flag texts in different letter cases.
const char* kFull =
    "<publicAccount jid='p1@dururodi.kx.test'><name>新闻 &amp; co</name><icon>eimfs://file_id=i1</icon>"
    "<description>d</description><type>system</type><tenementId>t1</tenementId>"
    "<isInteractive>FALSE</isInteractive><isPresenceEnabled>false</isPresenceEnabled>"
    "<subscribeEnabled>True</subscribeEnabled><creationDate>2020-01-02T03:04:05.678Z</creationDate>"
    "<modificationDate>2021-01-02T03:04:05.000Z</modificationDate><admin>a@kx.test</admin>"
    "<admin>b@kx.test</admin><supportAssociate>c@kx.test</supportAssociate><callNum>8001</callNum>"
    "</publicAccount>";
// Leaves out the flags and most texts, so it shows what the reader puts in for missing elements.
const char* kBare = "<publicAccount jid='p2@dururodi.kx.test'><name>B</name><callNum>8002</callNum></publicAccount>";

// Set up in the constructor and not in SetUp, because the push fixture below connects to proto in
// its own constructor, which runs after this one. The signed-in user is a member and so is in
// place before the modules load.
class Proto_PublicAccountTest : public ::testing::Test {
protected:
    Proto_PublicAccountTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_PublicAccount, CProto_PublicAccount>();
        ModuleRegistry::Instance().LoadAll();
        // The cast holds only because RecordingVizClient is what was registered for IVizClient
        // above; it opens up the recorder's own methods.
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IProto_PublicAccount>();
    }
    // Runs one request through to its reply: the call sends it, the newest IQ's id is used to
    // answer it with the payload, and the reply must have arrived by the time AnswerResult
    // returns. R appears in no parameter, so callers have to name it.
    template <class R>
    R Answered(const std::function<void(IProto_PublicAccount::ReplyFn, AsyContext*)>& call, const std::string& payload) {
        Completions<R> got;
        call(got.Fn(), got.New());
        EXPECT_TRUE(viz->AnswerResult(viz->LastIq().id, payload));
        // Exactly one reply and one deletion of the context are expected, so a lost or doubled
        // completion fails in every test that comes through here. These are EXPECTs because
        // gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        // With no reply there is no last one to read; an empty R lets the test carry on to its own
        // checks.
        return got.replies.empty() ? R() : got.Last();
    }
    // The result code comes first, then one line per account, so a single comparison covers
    // success, number, order and content.
    Strings Accounts(const PublicAccountsResult& r) {
        Strings lines{std::to_string(r.code)};
        for (const auto& a : r.accounts) lines.push_back(Describe(a));
        return lines;
    }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IProto_PublicAccount* proto = nullptr;
};

TEST_F(Proto_PublicAccountTest, EveryRequestSendsItsTextWithItsTimeOutAndSends) {
    using Call = std::function<void(IProto_PublicAccount&)>;
    // Callback and context are left empty because only the sent text matters here and no answer is
    // given. The third row shows a quote and angle brackets in the jid being escaped, so they stay
    // inside the attribute, and the 50 passed in turning up as maxNumber after a startIndex of 0.
    const struct {
        Call call;
        std::string body;
    } rows[] = {
        {[](auto& p) { p.GetPublicAccounts(u"full", {}, nullptr); },
         "<getPublicAccounts returnType='full' subscribeEnaled='both'/>"},
        {[](auto& p) { p.GetPublicAccount({u"p1@dururodi.kx.test", u"<x>"}, {}, nullptr); },
         "<getPublicAccount><Jid>p1@dururodi.kx.test</Jid><Jid>&lt;x&gt;</Jid></getPublicAccount>"},
        {[](auto& p) { p.SearchSubscribers(u"p1\"/><evil/>", u"z & s", 50, {}, nullptr); },
         "<searchSubscribers><publicAccount jid=\"p1&quot;/&gt;&lt;evil/&gt;\"/><key>z &amp; s</key> "
         "<startIndex>0</startIndex><maxNumber>50</maxNumber></searchSubscribers>"},
        {[](auto& p) { p.GetSubscribers(u"p'1", {}, nullptr); },
         "<getSubscribers><publicAccount jid='p&apos;1'/></getSubscribers>"},
        {[](auto& p) { p.SearchPublicAccount({}, nullptr); },
         "<searchPublicAccount>\t\t\t\t\t<subscribeEnabled>enabled</subscribeEnabled>\t\t\t\t\t"
         "<filterSubscribed>true</filterSubscribed>\t\t\t\t</searchPublicAccount>"},
    };
    for (const auto& row : rows) {
        row.call(*proto);
        // The comparison is literal, so the tabs, the space before startIndex and the choice of
        // quotes in the bodies all count.
        EXPECT_EQ(viz->LastIq().text, PublicIq(row.body));
        // The timeout in milliseconds and the send count are the same for every request in the
        // table.
        EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
        EXPECT_EQ(viz->LastIq().sends, 3);
    }
    proto->Subscribe(u"p1@dururodi.kx.test");
    proto->UnSubscribe(u"p'2");
    // These two calls take no callback and are recorded under a kind of their own, so they are
    // fetched by kind, in the order they were sent.
    const auto plain = viz->SentOfKind(RecordingVizClient::Kind::IqNoReply);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].text, PublicIq("<subscribe><publicAccount jid='p1@dururodi.kx.test'/></subscribe>"));
    EXPECT_EQ(plain[1].text, PublicIq("<unSubscribe><publicAccount jid='p&apos;2'/></unSubscribe>"));
}

TEST_F(Proto_PublicAccountTest, AccountListsAreReadByTheirReturnTypeAndSearchResultsCarryNoCallNumber) {
    // The request asks for "full" each time and only the returnType of the answer changes, which
    // shows that the reader follows the answer and not the question.
    auto visible = [&](const std::string& type, const std::string& accounts) {
        return Answered<PublicAccountsResult>([&](auto done, auto c) { proto->GetPublicAccounts(u"full", done, c); },
                                              "<getPublicAccounts returnType='" + type + "'>" + accounts +
                                                  "</getPublicAccounts>");
    };
    // Interactive and presence stay on unless the text is exactly "false": upper-case FALSE leaves
    // the first flag at 1, while "false" turns the second to 0. "True" switches subscribe on,
    // giving 101. With all three missing, the second account gets 110.
    EXPECT_EQ(Accounts(visible("full", std::string(kFull) + kBare)),
              (Strings{"0", "p1@dururodi.kx.test|新闻 & co|eimfs://file_id=i1|d|system|t1|101|a@kx.test,b@kx.test|c@kx.test|8001",
                       "p2@dururodi.kx.test|B|||||110|||8002"}));
    // The same complete account is sent, but under "id" the texts and flags in it are ignored:
    // only the jid shows up in the line and the flags stay at 000.
    const PublicAccountsResult ids = visible("id", kFull);
    EXPECT_EQ(Accounts(ids), (Strings{"0", "p1@dururodi.kx.test||||||000|||"}));
    // The modification date is still read from an "id" answer, and it comes back out in the same
    // text form, milliseconds included.
    EXPECT_EQ(U(VizHelper::ServerTimeToString(ids.accounts[0].modificationDate)), "2021-01-02T03:04:05.000Z");

    const PublicAccountsResult found = Answered<PublicAccountsResult>(
        [&](auto done, auto c) { proto->SearchPublicAccount(done, c); },
        std::string("<searchPublicAccount>") + kFull + "</searchPublicAccount>");
    ASSERT_EQ(found.accounts.size(), 1u);
    // The payload does contain 8001, yet the search result leaves the number blank; the two admins
    // below show that the other details are still read.
    EXPECT_TRUE(found.accounts[0].callNum.IsEmpty());
    EXPECT_EQ(found.accounts[0].admins.size(), 2u);

    const PublicAccountsResult one = Answered<PublicAccountsResult>(
        [&](auto done, auto c) { proto->GetPublicAccount({u"p2@dururodi.kx.test"}, done, c); },
        std::string("<getPublicAccounts>") + kBare + "</getPublicAccounts>");
    // An answer without a returnType is read in full, call number included.
    EXPECT_EQ(Accounts(one), (Strings{"0", "p2@dururodi.kx.test|B|||||110|||8002"}));
}

TEST_F(Proto_PublicAccountTest, SubscriberListsKeepTheFirstOfEqualKeys) {
    const SubscriberMarks marks = Answered<SubscriberMarks>(
        [&](auto done, auto c) { proto->SearchSubscribers(u"p1", u"z", 10, done, c); },
        "<searchSubscribers><subscribers><subscriber jid='b@kx.test' modification='2'/>"
        "<subscriber jid='a@kx.test' modification='1'/><subscriber jid='b@kx.test' modification='3'/>"
        "</subscribers></searchSubscribers>");
    EXPECT_EQ(marks.code, 0);
    ASSERT_EQ(marks.marks.size(), 2u);
    EXPECT_EQ(U(marks.marks.at(u"b@kx.test")), "2");

    // The key is the jid, or the id when the jid is empty or absent. The first two entries
    // therefore both become "7" and the earlier one wins, while the third is filed under its jid
    // and not under "1".
    const SubscriberList list = Answered<SubscriberList>(
        [&](auto done, auto c) { proto->GetSubscribers(u"p1", done, c); },
        "<getSubscribers><subscriber jid='' id='7' name='访客' type='visitor'/>"
        "<subscriber id='7' name='second'/><subscriber jid='a@kx.test' id='1' name='A' type='user'/></getSubscribers>");
    ASSERT_EQ(list.subscribers.size(), 2u);
    EXPECT_EQ(U(list.subscribers.at(u"7").name), "访客");
    EXPECT_EQ(U(list.subscribers.at(u"a@kx.test").type), "user");
}

TEST_F(Proto_PublicAccountTest, FailuresReachTheCallerOnceWithNothingInThem) {
    // Three ways to fail: no answer in time, an error answer, and a result with an empty payload.
    // Each request is settled before the next is sent, because LastIq refers to the newest one
    // only.
    Completions<PublicAccountsResult> timedOut, refused, empty;
    proto->GetPublicAccounts(u"full", timedOut.Fn(), timedOut.New());
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    proto->SearchPublicAccount(refused.Fn(), refused.New());
    ASSERT_TRUE(viz->AnswerError(viz->LastIq().id, "<error><code>5</code></error>"));
    proto->GetPublicAccounts(u"full", empty.Fn(), empty.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, ""));
    // Pointers are listed so that the loop looks at the original objects and not at copies.
    for (auto* got : {&timedOut, &refused, &empty}) {
        ASSERT_EQ(got->replies.size(), 1u);
        // Only a non-zero code is required, so the test does not tie callers to a particular
        // number for any of the three.
        EXPECT_NE(got->Last().code, 0);
        EXPECT_TRUE(got->Last().accounts.empty());
        // The context has to be released once on the failure paths too, just as after a successful
        // answer.
        EXPECT_EQ(got->deleted, 1);
    }
}

// ---- pushes

struct AccountEvents {
    // Each slot adds one worded line, so a signal that is missing, doubled or mistaken for another
    // shows up in the comparison. A created account is written out in full, an updated one with
    // jid and name only.
    void Created(const PublicAccountInfo& a) { seen.push_back("created " + Describe(a)); }
    void Updated(const PublicAccountInfo& a) { seen.push_back("updated " + U(a.jid) + " " + U(a.name)); }
    void Admin(const CString& jid) { seen.push_back("admin " + U(jid)); }
    void NoAdmin(const CString& jid) { seen.push_back("no admin " + U(jid)); }
    void Associate(const CString& jid) { seen.push_back("associate " + U(jid)); }
    void NoAssociate(const CString& jid) { seen.push_back("no associate " + U(jid)); }
    void Deleted(const CString& jid) { seen.push_back("deleted " + U(jid)); }
    void Property() { seen.push_back("property"); }
    Strings seen;
};

// Adds a listener to every signal the tests expect. The base constructor has already set proto,
// and the events member is built before this constructor's body runs, so both ends exist when they
// are connected.
class Proto_PublicAccountPushTest : public Proto_PublicAccountTest {
protected:
    Proto_PublicAccountPushTest() {
        proto->AccountCreated.Connect(&events, &AccountEvents::Created);
        proto->AccountUpdated.Connect(&events, &AccountEvents::Updated);
        proto->AdminGranted.Connect(&events, &AccountEvents::Admin);
        proto->AdminRevoked.Connect(&events, &AccountEvents::NoAdmin);
        proto->SupportAssociateGranted.Connect(&events, &AccountEvents::Associate);
        proto->SupportAssociateRevoked.Connect(&events, &AccountEvents::NoAssociate);
        proto->AccountDeleted.Connect(&events, &AccountEvents::Deleted);
        proto->CustomerServicePropertyChanged.Connect(&events, &AccountEvents::Property);
    }
    // Returns the signals that a single pushed event caused. The parameter ns hides the member of
    // the same name, so the namespace used is the one the caller passes.
    Strings Pushed(const std::string& from, const std::string& ns, const std::string& event) {
        events.seen.clear();
        // The client must accept the message; only then does an empty result mean that the
        // protocol itself dropped the event.
        EXPECT_TRUE(viz->InjectMessage("<message from='" + from + "' to='me@kx.test/kx'><xqEvent xmlns='" + ns + "'>" +
                                       event + "</xqEvent></message>"));
        return events.seen;
    }
    AccountEvents events;
    const std::string ns = U(VizDefine::kNsPublic);
    const std::string privacy = U(VizDefine::kNsPrivacy);
};

TEST_F(Proto_PublicAccountPushTest, EachEventOfTheServiceEmitsItsSignal) {
    const std::string p = "<publicAccount jid='p1@dururodi.kx.test'/>";
    // A create event without an account still emits its signal, with a blank account and flags
    // 000, whereas a delete without one emits nothing. An unknown event name is ignored even with
    // a valid account inside.
    const struct {
        std::string event;
        Strings seen;
    } cases[] = {
        {std::string("<createPublicAccount>") + kBare + "</createPublicAccount>",
         {"created p2@dururodi.kx.test|B|||||110|||8002"}},
        {"<createPublicAccount/>", {"created ||||||000|||"}},
        {"<updatePublicAccount><publicAccount jid='p1'><name>N</name></publicAccount></updatePublicAccount>",
         {"updated p1 N"}},
        {"<asAdmin>" + p + "</asAdmin>", {"admin p1@dururodi.kx.test"}},
        {"<loseAdmin>" + p + "</loseAdmin>", {"no admin p1@dururodi.kx.test"}},
        {"<asSupportAssociate>" + p + "</asSupportAssociate>", {"associate p1@dururodi.kx.test"}},
        {"<loseSupportAssociate>" + p + "</loseSupportAssociate>", {"no associate p1@dururodi.kx.test"}},
        {"<delPublicAccount>" + p + "</delPublicAccount>", {"deleted p1@dururodi.kx.test"}},
        {"<delPublicAccount/>", {}},
        {"<somethingElse>" + p + "</somethingElse>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Pushed("dururodi.kx.test", ns, c.event), c.seen) << c.event;
}

TEST_F(Proto_PublicAccountPushTest, PushesOfOtherSendersOrNamespacesAreDropped) {
    // A well-formed delete that would emit its signal if it came from the service, so the first
    // two results below depend on the sender alone.
    const std::string del = "<delPublicAccount><publicAccount jid='p1@dururodi.kx.test'/></delPublicAccount>";
    EXPECT_TRUE(Pushed("bob@kx.test", ns, del).empty());
    // The first label matches the service but the domain does not, so the whole address has to be
    // compared.
    EXPECT_TRUE(Pushed("dururodi.evil.test", ns, del).empty());
    // Here the sender is right and only the namespace is wrong.
    EXPECT_TRUE(Pushed("dururodi.kx.test", U(VizDefine::kNsChatRoom), "<asAdmin><publicAccount jid='p1'/></asAdmin>")
                    .empty());
}

TEST_F(Proto_PublicAccountPushTest, TheCustomerServicePropertyIsAnnouncedOnceAndOnlyFromThePrivacyService) {
    // The key that matters comes second and third, behind an unrelated one, and with opposite
    // values. One signal is still expected, and it carries no value, so a listener learns only
    // that the property changed.
    const std::string twice =
        "<updateProperty><property key='other' value='1'/><property key='publicAccount.customerservice.show' "
        "value='false'/><property key='publicAccount.customerservice.show' value='true'/></updateProperty>";
    EXPECT_EQ(Pushed("ruzirezad.kx.test", privacy, twice), Strings{"property"});
    EXPECT_TRUE(Pushed("ruzirezad.kx.test", privacy, "<updateProperty><property key='other'/></updateProperty>").empty());
    // The last two cases each change one half of the pair: first the right namespace from another
    // sender, then the right sender with another namespace.
    EXPECT_TRUE(Pushed("bob@kx.test", privacy, twice).empty());
    EXPECT_TRUE(Pushed("ruzirezad.kx.test", "xq:viz:visitor", twice).empty());
}

}  // namespace
