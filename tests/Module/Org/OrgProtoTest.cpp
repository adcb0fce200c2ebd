// The organisation protocol against the recording XMPP client: the texts, time-outs and sends of its
// sixteen requests, the reading of their replies, their failures, and the organisation service's pushes.
#include "Module/Org/OrgProto.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Fn = IOrgProto::ReplyFn;

// Puts a request body into the iq addressed to the organisation service of the test domain, so
// that a row of the table has to spell out the body alone. The body is taken as finished XML: the
// rows write its entities themselves.
std::string OrgIq(const char16_t* type, const std::string& body) {
    return U(VizHelper::FormatIq(type, u"xqorganization", u"kx.test", u"xq:viz:org", W(body)));
}

// Puts a space before each text and not between them, so an empty list adds nothing and the line
// ends after the code, as in "0".
std::string Join(const std::vector<CString>& texts) {
    std::string line;
    for (const CString& t : texts) line += " " + U(t);
    return line;
}

// Writes each card as id, version, main version and name with colons between them. Empty parts
// keep their colons, so a missing version stays visible.
std::string Cards(const std::vector<VCard>& cards) {
    std::string line;
    for (const VCard& c : cards)
        line += " " + U(c.Id) + ":" + U(c.Version) + ":" + U(c.MainVersion) + ":" + U(c.GetName());
    return line;
}

// The fixed words keep empty fields readable: a tenement with just the id t2 gives
// "t2/v//main0/top1/users0", where the two slashes enclose the empty name.
std::string Tenement(const OrgTenementEntry& e) {
    const OrgTenementInfo& t = e.Tenement;
    std::string line = U(t.Id) + "/v" + U(t.Version) + "/" + U(t.Name) + "/main" + std::to_string(t.MainTenement) +
                       "/top" + std::to_string(t.ShowTopDepartment) + "/users" + std::to_string(t.UserCount);
    for (const DepartmentInfo& d : e.Departments)
        line += " [" + U(d.Id) + "," + U(d.Name) + "," + U(d.ParentId) + "," + U(d.Version) + "," +
                std::to_string(d.MemberCount) + "," + std::to_string(d.OrderId) + "]";
    return line;
}

// Each reply record as one line: its code, then its data.
struct Seen {
    // Gets one line per completion. The tests compare the whole vector with a single expected
    // line, so a request that completed twice would fail.
    std::vector<std::string> lines;
    // The result arrives as an untyped pointer, here and in the handlers below. Each row must
    // therefore pair its request with the handler that casts to that request's own result type;
    // the compiler cannot check it.
    void Tenements(AsyContext*, void* r) {
        auto* t = static_cast<OrgTenementsResult*>(r);
        std::string line = std::to_string(t->code);
        for (const auto& e : t->tenements) line += " " + Tenement(e);
        lines.push_back(line);
    }
    // On failure the record holds a tenement that was not read from XML, shown as "top0". An empty
    // tenement element that was read gives "top1", so the two cases can be told apart.
    void OneTenement(AsyContext*, void* r) {
        auto* t = static_cast<OrgTenementResult*>(r);
        lines.push_back(std::to_string(t->code) + " " + Tenement(t->tenement));
    }
    void Texts(AsyContext*, void* r) {
        auto* t = static_cast<OrgTextsResult*>(r);
        lines.push_back(std::to_string(t->code) + Join(t->texts));
    }
    void Plain(AsyContext*, void* r) { lines.push_back(std::to_string(static_cast<OrgPlainResult*>(r)->code)); }
    // The words total, urls and cards are written even when there is nothing to list, so a failure
    // reads "-1 total0 urls cards".
    void Page(AsyContext*, void* r) {
        auto* p = static_cast<VCardsPageResult*>(r);
        lines.push_back(std::to_string(p->code) + " total" + std::to_string(p->total) + " urls" + Join(p->urls) +
                        " cards" + Cards(p->vcards));
    }
    void VCards(AsyContext*, void* r) {
        auto* v = static_cast<VCardsResult*>(r);
        lines.push_back(std::to_string(v->code) + " cards" + Cards(v->vcards) + " missing" + Join(v->missing));
    }
    // A failed request reports available as true along with code -1, so a caller that looks at the
    // flag alone treats the contact as available.
    void Available(AsyContext*, void* r) {
        auto* a = static_cast<ChatAvailableResult*>(r);
        lines.push_back(std::to_string(a->code) + (a->available ? " true" : " false"));
    }
    void Versions(AsyContext*, void* r) {
        auto* v = static_cast<VCardVersionsResult*>(r);
        std::string line = std::to_string(v->code);
        for (const VCardVersion& x : v->versions) line += " " + U(x.Jid) + ":" + U(x.Version) + ":" + U(x.MainVersion);
        lines.push_back(line);
    }
    // The quotes round the text make an empty one visible as ''.
    void ByKey(AsyContext*, void* r) {
        auto* k = static_cast<VCardByKeyResult*>(r);
        std::string line = std::to_string(k->code);
        for (const auto& e : k->entries) line += " " + U(e.card.Id) + ":" + U(e.card.GetName()) + ":'" + U(e.text) + "'";
        lines.push_back(line);
    }
    // Writes one entry per property, not per item: an item with two props appears twice, and one
    // without props does not appear.
    void Metas(AsyContext*, void* r) {
        auto* m = static_cast<VCardMetasResult*>(r);
        std::string line = std::to_string(m->code);
        for (const VCardMetaDef& d : m->metas)
            line += " " + U(d.AttrKey) + "/" + U(d.TenementId) + "/" + U(d.MetaName) + "=" + U(d.Value);
        lines.push_back(line);
    }
    // A failure leaves both ids empty and the privilege at -1, which gives "-1   -1 false" with
    // three spaces in a row.
    void Privilege(AsyContext*, void* r) {
        auto* p = static_cast<PrivilegeResult*>(r);
        lines.push_back(std::to_string(p->code) + " " + U(p->Jid) + " " + U(p->TenementId) + " " +
                        std::to_string(p->Privilege) + (p->Have ? " true" : " false"));
    }
};

// A context that counts its own destruction in an int of the test, to check ownership: the context
// passes to the protocol with the call and must be deleted exactly once, whether the request
// succeeds or fails. The int has to outlive the context.
struct CountedContext : AsyContext {
    explicit CountedContext(int* deleted) : m_deleted(deleted) {}
    ~CountedContext() override { ++*m_deleted; }
    int* m_deleted;
};

// One request of the table: how to make it, what it sends, a reply and what the completion sees of it
// and of a failure.
struct Row {
    const char* name;
    // Starts the request with a handler of the given Seen and passes the context on. Seen must
    // stay alive until the request has ended.
    std::function<void(Seen&, IOrgProto&, AsyContext*)> call;
    // The complete iq, compared character by character, so quotes and spaces count too.
    std::string text;
    int timeoutMs;
    // The XML inside the result iq; the recording client is given the iq's id separately.
    std::string reply;
    std::string seen;
    std::string failed;  // what a failure shows
};

// The table is shared by the test of the successful replies and the test of the failures, so a new
// request added here is covered by both.
std::vector<Row> Requests() {
    auto tenements = [](bool deps) {
        return [deps](Seen& s, IOrgProto& p, AsyContext* c) { p.GetTenements(deps, Fn(&s, &Seen::Tenements), c); };
    };
    // The time is parsed from the server's format into local time, and the getVCards row expects
    // the same text back, milliseconds included. This holds in whatever time zone the test runs.
    Poco::LocalDateTime since = VizHelper::SvrFmtTimeToLocalTime(u"2020-01-02T03:04:05.678Z");
    // The replies are chosen to show defaults as well as values. In the first row mainCorp "TRUE"
    // counts as 1 in spite of its capitals, a missing showTopDepartment counts as 1, and t2 has
    // nothing but its id. In the second row two tenements come back and just the first is used.
    return {
        {"getTenements", tenements(false), OrgIq(u"get", "<getTenements includeDeps='false' />"), 20000,
         "<getTenements><tenement version='5'><id>t1</id><name>A &amp; B</name><mainCorp>TRUE</mainCorp>"
         "<userCount>12</userCount><departments><department id='d1' name='研发' parentId='' version='2' "
         "memberCount='3' order='1'/></departments></tenement><tenement><id>t2</id></tenement></getTenements>",
         "0 t1/v5/A & B/main1/top1/users12 [d1,研发,,2,3,1] t2/v//main0/top1/users0", "-1"},
        {"getTenement",
         [](Seen& s, IOrgProto& p, AsyContext* c) { p.GetTenement(u"t'1", true, Fn(&s, &Seen::OneTenement), c); },
         OrgIq(u"get", "<getTenement id='t&apos;1' includeDeps='true' />"), 20000,
         "<getTenement><tenement version='9'><id>t1</id><showTopDepartment>false</showTopDepartment></tenement>"
         "<tenement><id>t2</id></tenement></getTenement>",
         "0 t1/v9//main0/top0/users0", "-1 /v//main0/top0/users0"},
        {"loadOrg departments",
         [](Seen& s, IOrgProto& p, AsyContext* c) { p.LoadDepartments({u"t1", u"t<2"}, Fn(&s, &Seen::Texts), c); },
         OrgIq(u"get", "<loadOrg type='departments'><tenement id='t1'/><tenement id='t&lt;2'/></loadOrg>"), 20000,
         "<loadOrg><url>https://f/1</url><url>https://f/2?a=1&amp;b=2</url></loadOrg>",
         "0 https://f/1 https://f/2?a=1&b=2", "-1"},
        {"loadOrg departmentWithMember",
         [](Seen& s, IOrgProto& p, AsyContext* c) {
             // The tenements come first, then the departments with their versions; an empty
             // version is still sent as an empty attribute. This is the one row with 60000 ms in
             // place of 20000. An empty loadOrg element counts as success without URLs.
             p.LoadDepartmentMembers({u"t1", u"t2"}, {{u"d1", u"3"}, {u"d'2", u""}}, Fn(&s, &Seen::Texts), c);
         },
         OrgIq(u"get", "<loadOrg type='departmentWithMember'><tenement id='t1'/><tenement id='t2'/>"
                       "<department id='d1' version='3'/><department id='d&apos;2' version=''/></loadOrg>"),
         60000, "<loadOrg/>", "0", "-1"},
        {"loadOrg mainVCard",
         [](Seen& s, IOrgProto& p, AsyContext* c) { p.LoadMainVCards({u"d1", u"d2"}, Fn(&s, &Seen::Texts), c); },
         OrgIq(u"get", "<loadOrg type='mainVCard'><department id='d1' version=''/><department id='d2' version=''/>"
                       "</loadOrg>"),
         20000, "<loadOrg><url>u1</url></loadOrg>", "0 u1", "-1"},
        {"getVCards",
         [since](Seen& s, IOrgProto& p, AsyContext* c) { p.GetVCards(since, 0, 1000, Fn(&s, &Seen::Page), c); },
         OrgIq(u"get", "<getVCards type='mainVersion' resultType='url'><scope>all</scope>"
                       "<startTime>2020-01-02T03:04:05.678Z</startTime><includeVCard>true</includeVCard>"
                       "<withMeta>true</withMeta><startIndex>0</startIndex><maxNumber>1000</maxNumber></getVCards>"),
         20000,
         "<getVCards><count>2500</count><url>u1</url><user jid='a@kx.test' version='2' mainVersion='1'>"
         "<vCard><name>A</name></vCard></user><user jid='b@kx.test'/></getVCards>",
         "0 total2500 urls u1 cards a@kx.test:2:1:A", "-1 total0 urls cards"},
        {"getVCard",
         [](Seen& s, IOrgProto& p, AsyContext* c) {
             // The user who comes back without a vCard is reported as missing. In the getVCards
             // row above, such a user is simply left out of the cards.
             p.GetVCard({{u"a@kx.test", u"1"}, {u"b'@kx.test", u""}}, Fn(&s, &Seen::VCards), c);
         },
         OrgIq(u"get", "<getVCard withDn='true' withCategory='true'><user jid='a@kx.test' localVersion='1' />"
                       "<user jid='b&apos;@kx.test' localVersion='' /></getVCard>"),
         20000,
         "<getVCard><user jid='a@kx.test' version='3' mainVersion='2'><vCard><name>甲</name></vCard></user>"
         "<user jid=\"b'@kx.test\"/></getVCard>",
         "0 cards a@kx.test:3:2:甲 missing b'@kx.test", "-1 cards missing"},
        {"exitTenement",
         [](Seen& s, IOrgProto& p, AsyContext* c) { p.ExitTenement(u"t1", Fn(&s, &Seen::Plain), c); },
         OrgIq(u"set", "<exitTenement><tenement id='t1' /></exitTenement>"), 20000, "", "0", "-1"},
        {"updateVCard",
         [](Seen& s, IOrgProto& p, AsyContext* c) {
             // The arguments are key, tenement and value. The first two land in attributes and the
             // value in element text, and each holds a character that must be escaped there: <
             // becomes &lt;, an apostrophe in an attribute &apos; and & becomes &amp;.
             p.UpdateVCard(u"k<ey", u"t'1", u"a<b & c", Fn(&s, &Seen::Plain), c);
         },
         OrgIq(u"set", "<updateVCard><attr id='k&lt;ey' tenementId='t&apos;1'>a&lt;b &amp; c</attr></updateVCard>"),
         20000, "<updateVCard/>", "0", "-1"},
        {"isChatAvailable",
         [](Seen& s, IOrgProto& p, AsyContext* c) { p.IsChatAvailable(u"b@kx.test", Fn(&s, &Seen::Available), c); },
         OrgIq(u"get", "<isChatAvailable><withUser jid='b@kx.test' /></isChatAvailable>"), 20000,
         "<isChatAvailable><withUser jid='b@kx.test' isAvailable='false'/></isChatAvailable>", "0 false", "-1 true"},
        {"getFullDepartment",
         [](Seen& s, IOrgProto& p, AsyContext* c) {
             // Each department element becomes one text, in the order of the reply. A slash within
             // it is kept, so "A/B" stays a single entry.
             p.GetFullDepartment(u"b@kx.test", u"t1", Fn(&s, &Seen::Texts), c);
         },
         OrgIq(u"get", "<getFullDepartment><user jid='b@kx.test' /><tenement id='t1' /></getFullDepartment>"), 20000,
         "<getFullDepartment><department>A/B</department><department>C</department></getFullDepartment>",
         "0 A/B C", "-1"},
        {"subscribeVCard",
         [](Seen& s, IOrgProto& p, AsyContext* c) {
             p.SubscribeVCard({u"a@kx.test", u"b@kx.test"}, Fn(&s, &Seen::Versions), c);
         },
         OrgIq(u"set", "<subscribeVCard><user jid='a@kx.test'/><user jid='b@kx.test'/></subscribeVCard>"), 20000,
         "<subscribeVCard><user jid='a@kx.test' version='3' mainVersion='2'/><user jid='b@kx.test'/></subscribeVCard>",
         "0 a@kx.test:3:2 b@kx.test::", "-1"},
        {"setMainCorp", [](Seen& s, IOrgProto& p, AsyContext* c) { p.SetMainCorp(u"t2", Fn(&s, &Seen::Plain), c); },
         OrgIq(u"set", "<setMainCorp><tenement id='t2' /></setMainCorp>"), 20000, "<setMainCorp/>", "0", "-1"},
        {"getVCard by key",
         [](Seen& s, IOrgProto& p, AsyContext* c) { p.GetVCardByKey(u"139&1", Fn(&s, &Seen::ByKey), c); },
         OrgIq(u"get", "<getVCard withDn='true' withCategory='true'><user key='139&amp;1' localVersion='1' />"
                       "</getVCard>"),
         20000,
         "<getVCard><user key='139&amp;1'/><user jid='a@kx.test'><vCard><name>A</name></vCard></user></getVCard>",
         "0 a@kx.test:A:''", "-1"},
        {"getVCardMetas", [](Seen& s, IOrgProto& p, AsyContext* c) { p.GetVCardMetas(Fn(&s, &Seen::Metas), c); },
         OrgIq(u"get", "<getVCardMetas withCorpMetas='true' />"), 20000,
         "<getVCardMetas><item id='position' tenementId='t1'><prop name='showMode'>hide</prop>"
         "<prop name='editable'>true</prop></item><item id='mobile'/></getVCardMetas>",
         "0 position/t1/showMode=hide position/t1/editable=true", "-1"},
        {"checkPrivilege",
         [](Seen& s, IOrgProto& p, AsyContext* c) {
             // The constant travels as the word "conference" and is read back into its number, 0.
             // Since a failure shows -1, the valid value 0 cannot be mistaken for one.
             p.CheckPrivilege(u"b@kx.test", u"t1", PrivilegeResult::kConference, Fn(&s, &Seen::Privilege), c);
         },
         OrgIq(u"get", "<checkPrivilege> <user jid=\"b@kx.test\" tenementId=\"t1\" privilege=\"conference\"/> "
                       "</checkPrivilege>"),
         20000,
         "<checkPrivilege><user jid='b@kx.test' tenementId='t1' privilege='conference' have='true'/></checkPrivilege>",
         "0 b@kx.test t1 0 true", "-1   -1 false"},
    };
}

// Runs the real OrgProto on top of a client that records what is sent and lets the test decide how
// each request ends. Nothing goes over a network, so replies and time-outs happen at the moment
// the test calls for them.
class OrgProtoTest : public ::testing::Test {
protected:
    // Both classes are registered before LoadAll, and the modules are fetched after it. The
    // downcast is valid because RecordingVizClient has just been registered as the IVizClient.
    OrgProtoTest() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IOrgProto, OrgProto>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        proto = GetModule<IOrgProto>();
    }

    // Members are constructed before the constructor's body runs, so the signed-in user is in
    // place when the modules are loaded.
    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IOrgProto* proto = nullptr;
    Seen seen;
};

TEST_F(OrgProtoTest, EveryRequestSendsItsTextWithItsTimeOutAndSendsAndReadsItsReply) {
    const std::vector<Row> rows = Requests();
    // Guards the table itself: a row dropped by mistake would otherwise just shorten the loop.
    // Raise the number when a request is added.
    ASSERT_EQ(rows.size(), 16u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.lines.clear();
        int deleted = 0;
        // The context is handed over as a raw pointer and not deleted here; the count checked at
        // the end of the loop shows that the protocol took charge of it.
        row.call(seen, *proto, new CountedContext(&deleted));
        const RecordingVizClient::Sent& iq = viz->LastIq();
        EXPECT_EQ(iq.text, row.text);
        EXPECT_EQ(iq.timeoutMs, row.timeoutMs);
        // The same for each request, so it is not a column of the table.
        EXPECT_EQ(iq.sends, 3);
        EXPECT_TRUE(seen.lines.empty()) << "nothing completes before the reply";
        ASSERT_TRUE(viz->AnswerResult(iq.id, row.reply));
        EXPECT_EQ(seen.lines, std::vector<std::string>{row.seen});
        // A count of 0 would mean a leaked context, and 2 a second deletion.
        EXPECT_EQ(deleted, 1);
    }
}

TEST_F(OrgProtoTest, AnErrorATimeOutALostConnectionAndAMissingElementEachCompleteOnceWithFailure) {
    // Each ending takes the id of the pending iq. The lost connection ignores it because it
    // concerns the client as a whole. The last ending is a reply of type result whose content
    // belongs to no request in the table.
    const std::vector<std::pair<const char*, std::function<void(int)>>> endings = {
        {"error reply", [&](int id) { viz->AnswerError(id, "<error type='cancel'><item-not-found/></error>"); }},
        {"time-out", [&](int id) { viz->TimeOut(id); }},
        {"lost connection", [&](int) { viz->Disconnect(1); }},
        {"result without the element", [&](int id) { viz->AnswerResult(id, "<other/>"); }},
    };
    // Runs each of the 16 requests through each of the 4 endings, 64 cases in all, with a fresh
    // context and an emptied list every time.
    for (const Row& row : Requests()) {
        for (const auto& [ending, end] : endings) {
            SCOPED_TRACE(std::string(row.name) + ", " + ending);
            // The set requests check only the reply's type.
            const std::string name = row.name;
            // These three have no data to read from the reply, so a foreign element still gives
            // "0". The subscribeVCard request is sent as a set too, but it reads versions from its
            // element and is therefore not listed here: without the element it fails.
            const bool typeOnly = std::string(ending) == "result without the element" &&
                                  (name == "exitTenement" || name == "updateVCard" || name == "setMainCorp");
            seen.lines.clear();
            int deleted = 0;
            row.call(seen, *proto, new CountedContext(&deleted));
            end(viz->LastIq().id);
            viz->TimeOut(viz->LastIq().id);  // a second ending finds nothing to complete
            // Compares with exactly one line, so the extra time-out above must not have added a
            // second.
            EXPECT_EQ(seen.lines, std::vector<std::string>{typeOnly ? "0" : row.failed});
            EXPECT_EQ(deleted, 1);
        }
    }
}

TEST_F(OrgProtoTest, ATenementElementIsReadWithItsDefaults) {
    // Flags are read without regard to case. A word that is neither true nor false gives the
    // default: "yes" leaves mainCorp at 0, while "no" leaves showTopDepartment at 1. Numbers take
    // the leading digits, so "12x" gives 12, and a minus sign is kept.
    const struct {
        const char* xml;
        int voice, users, top, fetch, main;
    } cases[] = {
        {"<tenement/>", 0, 0, 1, 0, 0},
        {"<tenement><isVoiceGatawayEnabled>true</isVoiceGatawayEnabled><userCount>12x</userCount>"
         "<showTopDepartment>FALSE</showTopDepartment><fetchChild>True</fetchChild><mainCorp>TRUE</mainCorp></tenement>",
         1, 12, 0, 1, 1},
        {"<tenement><mainCorp>yes</mainCorp><showTopDepartment>no</showTopDepartment><userCount>-3</userCount></tenement>",
         0, -3, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        TiXmlDocument doc;
        doc.Parse(c.xml);
        // ReadTenement is called on the class and works on the parsed element alone, so no request
        // or reply is involved here.
        const OrgTenementInfo t = OrgProto::ReadTenement(doc.RootElement()).Tenement;
        EXPECT_EQ(t.IsVoiceGatawayEnabled, c.voice);
        EXPECT_EQ(t.UserCount, c.users);
        EXPECT_EQ(t.ShowTopDepartment, c.top);
        EXPECT_EQ(t.FetchChild, c.fetch);
        EXPECT_EQ(t.MainTenement, c.main);
    }
    TiXmlDocument doc;
    // The encoding is passed explicitly because the text has no XML declaration and holds Chinese
    // characters. The admin element stands between two superAdmin elements to show that the order
    // of mixed elements does not matter.
    doc.Parse("<tenement version='4'><id>t1</id><sipCode>8801</sipCode><name>星辰</name><shortName>XC</shortName>"
              "<creationDate>2019-05-01T07:08:09.000Z</creationDate><status>active</status><icon>eimfs://i</icon>"
              "<superAdmin jid='a@kx.test'/><admin jid='b@kx.test'/><superAdmin jid='c@kx.test'/>"
              "<departments><department id='d1' name='D1' parentId='' version='1' memberCount='2' order='0'/>"
              "<department id='d2' parentId='d1' order='x'/></departments></tenement>",
              nullptr, TIXML_ENCODING_UTF8);
    const OrgTenementEntry e = OrgProto::ReadTenement(doc.RootElement());
    EXPECT_EQ(e.Tenement.Id, u"t1");
    EXPECT_EQ(e.Tenement.Version, u"4");
    EXPECT_EQ(e.Tenement.SipCode, u"8801");
    EXPECT_EQ(e.Tenement.Name, u"星辰");
    EXPECT_EQ(e.Tenement.ShortName, u"XC");
    // The date is turned back into the server's format before the comparison, so the result does
    // not depend on the time zone of the machine.
    EXPECT_EQ(VizHelper::ServerTimeToString(e.Tenement.CreationDate), u"2019-05-01T07:08:09.000Z");
    EXPECT_EQ(e.Tenement.Status, u"active");
    EXPECT_EQ(e.Tenement.Icon, u"eimfs://i");
    // Elements of the same name are collected into one list in document order, past the admin
    // element between them.
    EXPECT_EQ(e.Tenement.SuperAdmins, (std::vector<CString>{u"a@kx.test", u"c@kx.test"}));
    EXPECT_EQ(e.Tenement.Admins, (std::vector<CString>{u"b@kx.test"}));
    ASSERT_EQ(e.Departments.size(), 2u);
    EXPECT_EQ(e.Departments[0], (DepartmentInfo{u"d1", u"D1", u"", u"1", u"", 2, 0}));
    // The missing name, version and memberCount give empty strings and 0, and the order "x", which
    // is not a number, gives 0 as well.
    EXPECT_EQ(e.Departments[1], (DepartmentInfo{u"d2", u"", u"d1", u"", u"", 0, 0}));
}

// ---- pushes

struct Events {
    // One line per emitted signal, written by handlers that begin each line with a name of their
    // own. A push that reached the wrong signal would therefore show the wrong name.
    std::vector<std::string> seen;
    void Id(const char* name, const CString* id) { seen.push_back(std::string(name) + " " + U(*id)); }
    void Updated(const CString* id) { Id("updated", id); }
    void Granted(const CString* id) { Id("granted", id); }
    void Revoked(const CString* id) { Id("revoked", id); }
    // Shared by the three signals that carry an operator and a tenement; the name in front is what
    // tells them apart in the list.
    void Tenement(const char* name, const OrgTenementEvent* e) {
        seen.push_back(std::string(name) + " " + U(e->OperatorJid) + " " + U(e->TenementId));
    }
    void Created(const OrgTenementEvent* e) { Tenement("created", e); }
    void Deleted(const OrgTenementEvent* e) { Tenement("deleted", e); }
    void MainCorp(const OrgTenementEvent* e) { Tenement("mainCorp", e); }
    void Invite(const OrgInviteEvent* e) {
        seen.push_back("invite " + U(e->OperatorJid) + " " + U(e->AdminJid) + " " + U(e->TenementId));
    }
    // Two different events, exitTenement and doExitTenement, arrive at this one handler and give
    // lines of the same form.
    void Exited(const OrgExitEvent* e) {
        seen.push_back("exited " + U(e->OperatorJid) + " " + U(e->TenementId) + " " + U(e->TenementName) + " " +
                       U(e->UserJid));
    }
    void Removed(const OrgMemberRemovedEvent* e) {
        seen.push_back("removed " + U(e->AdminJid) + " " + U(e->AdminName) + " " + U(e->TenementId) + " " +
                       U(e->TenementName) + " " + U(e->UserJid));
    }
    // Shared by two signals with the same record. Where the versions stand in the XML differs:
    // vCardUpdated has them in child elements, doUpdateVCard in its own attributes.
    void Version(const char* name, const VCardVersion* v) {
        seen.push_back(std::string(name) + " " + U(v->Jid) + " " + U(v->Version) + " " + U(v->MainVersion));
    }
    void VCardUpdated(const VCardVersion* v) { Version("vCardUpdated", v); }
    void VCardChanged(const VCardVersion* v) { Version("vCardChanged", v); }
};

// Builds the message stanza of a push. The values are inserted as they are, within single quotes,
// so from and ns must not hold an apostrophe, and event must be finished XML.
std::string Push(const std::string& from, const std::string& ns, const std::string& event) {
    return "<message from='" + from + "' to='me@kx.test/kx' id='p1'><xqEvent xmlns='" + ns + "'>" + event +
           "</xqEvent></message>";
}

class OrgPushTest : public OrgProtoTest {
protected:
    // The base constructor has already loaded the modules, so proto is valid here. The eleven
    // signals are connected together, not just the one a case expects, so that a signal emitted in
    // error is seen as well.
    OrgPushTest() {
        proto->TenementUpdated.Connect(&events, &Events::Updated);
        proto->TenementCreated.Connect(&events, &Events::Created);
        proto->InviteAccepted.Connect(&events, &Events::Invite);
        proto->TenementExited.Connect(&events, &Events::Exited);
        proto->TenementDeleted.Connect(&events, &Events::Deleted);
        proto->MemberRemoved.Connect(&events, &Events::Removed);
        proto->AdminGranted.Connect(&events, &Events::Granted);
        proto->AdminRevoked.Connect(&events, &Events::Revoked);
        proto->VCardUpdated.Connect(&events, &Events::VCardUpdated);
        proto->VCardChanged.Connect(&events, &Events::VCardChanged);
        proto->MainCorpSet.Connect(&events, &Events::MainCorp);
    }
    Events events;
};

TEST_F(OrgPushTest, EachEventOfTheOrganisationServiceEmitsItsSignalWithItsFields) {
    // An empty expected text means that no signal may be emitted. The last two rows are such
    // cases: an event with a leading element that names no event, and an event name the protocol
    // does not know.
    const struct {
        const char* event;
        const char* seen;
    } cases[] = {
        {"<updateTenement><tenement id='t1'/></updateTenement>", "updated t1"},
        {"<createTenement><operator jid='a@kx.test'/><tenement id='t1'/></createTenement>", "created a@kx.test t1"},
        {"<doAcceptInvite><operator jid='a@kx.test'/><admin jid='b@kx.test'/><tenement id='t1'/></doAcceptInvite>",
         "invite a@kx.test b@kx.test t1"},
        {"<exitTenement><operator jid='a@kx.test'/><tenement id='t1' name='星辰'/><user jid='c@kx.test'/></exitTenement>",
         "exited a@kx.test t1 星辰 c@kx.test"},
        {"<doExitTenement><operator jid='a@kx.test'/><tenement id='t1' name='X'/><user jid='c@kx.test'/></doExitTenement>",
         "exited a@kx.test t1 X c@kx.test"},
        {"<deleteTenement><operator jid='a@kx.test'/><tenement id='t1'/></deleteTenement>", "deleted a@kx.test t1"},
        {"<removeMember><admin jid='a@kx.test' name='Ann'/><tenement id='t1' name='X'/><user jid='me@kx.test'/>"
         "</removeMember>",
         "removed a@kx.test Ann t1 X me@kx.test"},
        {"<asAdmin><tenement id='t2'/></asAdmin>", "granted t2"},
        {"<loseAdmin><tenement id='t2'/></loseAdmin>", "revoked t2"},
        {"<vCardUpdated><user jid='b@kx.test'/><version id='4'/><mainVersion id='2'/></vCardUpdated>",
         "vCardUpdated b@kx.test 4 2"},
        {"<doUpdateVCard version='5' mainVersion='3'><operator jid='me@kx.test/kx'/></doUpdateVCard>",
         "vCardChanged me@kx.test/kx 5 3"},
        {"<setMainCorp><operator jid='a@kx.test'/><tenement id='t3'/></setMainCorp>", "mainCorp a@kx.test t3"},
        {"<tenement id='t1'/><updateTenement><tenement id='t9'/></updateTenement>", ""},  // the first element counts
        {"<somethingNew><tenement id='t1'/></somethingNew>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        events.seen.clear();
        ASSERT_TRUE(viz->InjectMessage(Push("xqorganization.kx.test", "xq:viz:org", c.event)));
        // The first character decides between a list of one line and an empty list. An event that
        // emitted its signal twice, or a second signal besides, would fail the comparison.
        EXPECT_EQ(events.seen, *c.seen ? std::vector<std::string>{c.seen} : std::vector<std::string>{});
    }
}

TEST_F(OrgPushTest, EventsOfAnotherNamespaceOrFromAnyoneButTheOrganisationServiceAreIgnored) {
    // The events of this test are well formed, so a row stays silent because of its sender or its
    // namespace and not because of its content.
    const std::string remove =
        "<removeMember><admin jid='a@kx.test'/><tenement id='t1'/><user jid='me@kx.test'/></removeMember>";
    const std::string drop = "<deleteTenement><operator jid='a@kx.test'/><tenement id='t1'/></deleteTenement>";
    // Several rows come close to the valid values on purpose. "xq:viz:org:x" and
    // "xqorganization.kx.test.evil.test" begin with the right text, so they would pass if just the
    // beginning were compared. The row with "xqutils" has the right domain but another service.
    const struct {
        const char* from;
        const char* ns;
        // A reference to one of the two strings above, which must outlive the table.
        const std::string& event;
    } cases[] = {
        {"xqorganization.kx.test", "/viz/organization", drop},
        {"xqorganization.kx.test", "xq:viz:org:x", remove},
        {"bob@kx.test/kx", "xq:viz:org", drop},
        {"me@kx.test/kx", "xq:viz:org", remove},
        {"xqorganization.evil.test", "xq:viz:org", remove},
        {"xqutils.kx.test", "xq:viz:org", drop},
        {"xqorganization.kx.test.evil.test", "xq:viz:org", drop},
        {"", "xq:viz:org", remove},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.ns);
        // For the row without a sender the from attribute is left out altogether, which differs
        // from an empty one. That stanza spells out the namespace itself, the same as the one in
        // its row.
        const std::string stanza = *c.from ? Push(c.from, c.ns, c.event)
                                           : "<message to='me@kx.test/kx'><xqEvent xmlns='xq:viz:org'>" + c.event +
                                                 "</xqEvent></message>";
        ASSERT_TRUE(viz->InjectMessage(stanza));
        EXPECT_TRUE(events.seen.empty());
    }
    // The counterpart to the silent cases: the same event from the right service is let through
    // although its JID is written in other letters. It also shows that the signals were connected
    // all along, so the empty lists above mean something.
    ASSERT_TRUE(viz->InjectMessage(Push("XQOrganization.KX.test", "xq:viz:org", drop)));
    EXPECT_EQ(events.seen, std::vector<std::string>{"deleted a@kx.test t1"}) << "JIDs compare without case";
}

}  // namespace
