/*
 * Checks the helpers that write and read XMPP stanzas and convert what they carry: addresses,
 * requests and replies, pushes, server times and file URLs. Some of them read account data from
 * the session module, so the fixture registers a fresh one for each test, and a test that needs
 * account values sets them through GetAccountInfo before it calls the helper. Incoming stanzas are
 * parsed from text with TinyXML, and the elements under test point into that document, so the
 * document has to stay alive while they are used.
 */
#include "common/Utility/VizHelper.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <ctime>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/TimeHelper.h"
#include "tests/support/Text.h"

namespace {

// The session module the helpers read, fresh for each test.
class VizHelperTest : public ::testing::Test {
protected:
    // Clears the registry before registering as well as after the test, so modules left behind by
    // another test can't be picked up here. ShutdownAll comes before Reset so that the modules are
    // still registered when they shut down.
    void SetUp() override {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
    }
    void TearDown() override {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
};

// A parsed reply as the bridge hands it over.
struct ParsedReply {
    // The code follows from the type attribute: 0 for "result" and -1 for anything else. A missing
    // attribute counts as an empty type. If the text gives no root element, the element is null
    // and the code is -1 as well.
    explicit ParsedReply(const std::string& text) {
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        result.text = text;
        result.element = doc.RootElement();
        if (result.element) result.type = W(result.element->Attribute("type") ? result.element->Attribute("type") : "");
        result.code = result.type == u"result" ? 0 : -1;
    }
    // Owns the tree that result.element points into, so the whole struct must live as long as the
    // result is in use.
    TiXmlDocument doc;
    IqResult result;
};

TEST_F(VizHelperTest, JidsSplitAtTheirMarks) {
    // SplitJid ends the domain at the first "/": "a@b/c/d" gives the domain b and the resource
    // "c/d". A mark that is absent leaves its part empty, and a text without "@" is all user.
    const struct {
        const char16_t *text, *user, *domain, *resource;
    } cases[] = {
        {u"alice@kx.test/KX_Mobile", u"alice", u"kx.test", u"KX_Mobile"},
        {u"alice", u"alice", u"", u""},
        {u"alice@kx.test", u"alice", u"kx.test", u""},
        {u"a@b/c/d", u"a", u"b", u"c/d"},
    };
    for (const auto& c : cases) {
        CString user, domain, resource;
        VizHelper::SplitJid(c.text, user, domain, resource);
        EXPECT_EQ(user, c.user) << U(c.text);
        EXPECT_EQ(domain, c.domain) << U(c.text);
        EXPECT_EQ(resource, c.resource) << U(c.text);
        EXPECT_EQ(VizHelper::JidUser(c.text), c.user);
        EXPECT_EQ(VizHelper::JidDomain(c.text), c.domain);
    }
    // the resource starts after the last "/"
    FullJid j = FullJid::Parse(u"a@b/c/d");
    EXPECT_EQ(j.bare, u"a@b/c");
    EXPECT_EQ(j.resource, u"d");
    EXPECT_EQ(FullJid::FromText(u"a@b").resource, u"");
    // An empty resource adds no slash, so a bare address comes out as it went in.
    EXPECT_EQ(FullJid(u"a@b", u"").ToString(), u"a@b");
    EXPECT_EQ(FullJid(u"a@b", u"kx").ToText(), u"a@b/kx");
    EXPECT_EQ(FullJid().ToString(), u"");
    EXPECT_EQ(FullJid::Parse(u"a@b/kx"), FullJid(u"a@b", u"kx"));
    // Resources are compared with their case, so KX and kx are two different devices.
    EXPECT_FALSE(FullJid::Parse(u"a@b/KX") == FullJid(u"a@b", u"kx"));

    // Adds "/kx" only where the text does not contain it yet, so calling it on its own result
    // changes nothing.
    EXPECT_EQ(VizHelper::ToPcJid(u"bob@kx.test"), u"bob@kx.test/kx");
    EXPECT_EQ(VizHelper::ToPcJid(u"bob@kx.test/kx"), u"bob@kx.test/kx");
    EXPECT_EQ(VizHelper::ToPcJid(u"bob@kx.test/kxa"), u"bob@kx.test/kxa") << "contains /kx";
}

TEST_F(VizHelperTest, RepliesToRequestsComeFromOurDesktopResourceWithEscapedPeerValues) {
    IqRequest request;
    request.id = u"r1";
    request.from = u"bob@kx.test/kx";
    request.to = u"alice@kx.test/KX_Mobile";  // another device of ours
    CString out;
    // With 1 the payload is wrapped in an xqExtension of the given namespace; with 0 it stands
    // directly in the iq and the namespace is not used. The request's from and to change places,
    // and the resource KX_Mobile becomes kx.
    VizHelper::MakeIqReply(request, 1, u"ns:file", u"<ok/>", out);
    EXPECT_EQ(out, u"<iq to='bob@kx.test/kx'  from='alice@kx.test/kx'  type='result' id='r1'>\t\t\t"
                   u"<xqExtension xmlns='ns:file'><ok/></xqExtension></iq>");
    VizHelper::MakeIqReply(request, 0, u"ns:file", u"<error type='cancel'/>", out);
    EXPECT_EQ(out, u"<iq to='bob@kx.test/kx'  from='alice@kx.test/kx'  type='error' id='r1'><error type='cancel'/></iq>");
    // An error reply always carries a stanza error: servers drop one without it.
    const CString conflict = VizHelper::StanzaError(VizHelper::kErrorConflict);
    EXPECT_EQ(conflict, u"<error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    EXPECT_EQ(VizHelper::StanzaError(u"bad-request", u"modify"),
              u"<error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    const CString notAcceptable = VizHelper::StanzaError(VizHelper::kErrorNotAcceptable);
    // A payload without an error element gets not-acceptable added behind it, and one that has
    // such an element is left as it is, wherever the element stands. "<errors/>" shows that the
    // name has to match as a whole: it merely begins with "error", so the addition is made.
    const struct {
        const char16_t* payload;
        CString inside;
    } errors[] = {
        {u"", notAcceptable},
        {u"<xqExtension xmlns='ns:file'/>", u"<xqExtension xmlns='ns:file'/>" + notAcceptable},
        {u"<errors/>", u"<errors/>" + notAcceptable},
        {conflict.GetString(), conflict},
        {u"<xqExtension xmlns='ns:file'/><error type='wait'/>", u"<xqExtension xmlns='ns:file'/><error type='wait'/>"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(U(e.payload));
        VizHelper::MakeIqReply(request, 0, u"ns:file", e.payload, out);
        EXPECT_EQ(out,
                  u"<iq to='bob@kx.test/kx'  from='alice@kx.test/kx'  type='error' id='r1'>" + e.inside + u"</iq>");
    }

    // what a peer put into its id and address comes back as the same values, inside well-formed XML
    request.id = u"x' evil='1";
    request.from = u"bob@kx.test/<r>&\"";
    VizHelper::MakeIqReply(request, 1, u"ns:file", u"<ok/>", out);
    TiXmlDocument doc;
    // Parsing undoes the escaping, so the values can be compared with the request's own, and the
    // missing evil attribute shows that the id stayed in one piece.
    doc.Parse(U(out).c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error()) << U(out);
    TiXmlElement* iq = doc.RootElement();
    EXPECT_EQ(W(iq->Attribute("id")), request.id);
    EXPECT_EQ(W(iq->Attribute("to")), request.from);
    EXPECT_EQ(iq->Attribute("evil"), nullptr);
}

TEST_F(VizHelperTest, PushesCountFromTheNamedServiceOfTheAccountsDomainOnly) {
    // The address has to be the service name, a dot and the account's domain, with upper and lower
    // case treated alike. An empty domain matches nothing, so pushes don't count while the
    // account's domain is unknown. An address with an "@" is a user's and not a service's, even if
    // its user part looks right.
    const struct {
        const char16_t* from;
        const char16_t* domain;
        bool trusted;
    } cases[] = {
        {u"ruzirezad.kx.test", u"kx.test", true},
        {u"RUZIREZAD.KX.test", u"kx.test", true},
        {u"ruzirezad.kx.test", u"", false},
        {u"ruzirezad.evil.test", u"kx.test", false},
        {u"xqutils.kx.test", u"kx.test", false},
        {u"bob@kx.test", u"kx.test", false},
        {u"ruzirezad.kx.test@kx.test", u"kx.test", false},
        {u"", u"kx.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.from));
        StanzaHead head;
        // Only fromBare is filled in, so the answer rests on it alone.
        head.fromBare = c.from;
        EXPECT_EQ(VizHelper::IsFromService(head, u"ruzirezad", c.domain), c.trusted);
    }
}

TEST_F(VizHelperTest, EnvelopeAndItemsEscapeTheirValues) {
    // The address is put together from service and domain: "xqutils" and "kx.test" give
    // "xqutils.kx.test". The payload goes in as markup, so whoever builds it has to escape the
    // values inside it.
    EXPECT_EQ(VizHelper::FormatIq(u"get", u"xqutils", u"kx.test", u"ns:u", u"<getTime/>"),
              u"<iq type='get' to='xqutils.kx.test'>\t\t\t\t\t\t<xqExtension xmlns='ns:u'>\t\t\t\t\t\t\t<getTime/>"
              u"\t\t\t\t\t\t</xqExtension>\t\t\t\t\t   </iq>");
    // The attributes stand in single quotes, so an apostrophe in the domain would end the address
    // if it were not escaped.
    EXPECT_EQ(VizHelper::FormatIq(u"get", u"s", u"a'b", u"n", u""),
              u"<iq type='get' to='s.a&apos;b'>\t\t\t\t\t\t<xqExtension xmlns='n'>\t\t\t\t\t\t\t\t\t\t\t\t\t</xqExtension>"
              u"\t\t\t\t\t   </iq>");

    // The text in front shows that the items are appended and what the caller has collected so far
    // is kept.
    CString body = u"<x/>";
    ProtoHelper::AppendItems(u"user", u"jid", std::vector<CString>{u"a@kx.test", u"b'&<@kx.test"}, body);
    EXPECT_EQ(body, u"<x/><user jid='a@kx.test'/><user jid='b&apos;&amp;&lt;@kx.test'/>");
    CString none;
    ProtoHelper::AppendItems(u"user", u"jid", std::list<CString>{}, none);
    EXPECT_EQ(none, u"");

    CString ids = u"<x/>";
    ProtoHelper::AppendTextElements(u"messageId", {u"a&b", u"<c>"}, ids);
    EXPECT_EQ(ids, u"<x/><messageId>a&amp;b</messageId><messageId>&lt;c&gt;</messageId>");
}

TEST_F(VizHelperTest, ReplyChecksGiveTheNodeAtTheirPathOrTheirFailureCode) {
    const std::string ok = "<iq type='result' id='1'><xqExtension xmlns='n'><subscribe n='1'/></xqExtension></iq>";
    const std::string error = "<iq type='error' id='2'><error type='cancel'><item-not-found/></error></iq>";
    // The readers differ in where the path starts and in the code of a failure. GetIqResult and
    // GetIqResultCode4 start below the xqExtension and fail with -1 and 4. GetIqResultAt starts
    // below the iq and fails with -1, so it needs "/xqExtension/subscribe" where the others take
    // "/subscribe". An empty path gives the starting node itself. An error reply fails in all
    // three, whatever the path.
    const struct {
        const std::string* reply;
        const char* path;
        int resultCode, resultCode4, atCode;
        const char *resultNode, *atNode;  // names of the nodes found, "" for none
    } cases[] = {
        {&ok, "/subscribe", 0, 0, -1, "subscribe", ""},
        {&ok, "/missing", -1, 4, -1, "", ""},
        {&ok, "", 0, 0, 0, "xqExtension", "iq"},
        {&ok, "/xqExtension/subscribe", -1, 4, 0, "", "subscribe"},
        {&error, "/subscribe", -1, 4, -1, "", ""},
        {&error, "", -1, 4, -1, "", ""},
    };
    auto name = [](TiXmlElement* e) { return std::string(e ? e->Value() : ""); };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.reply + " " + c.path);
        ParsedReply r(*c.reply);
        // None of the readers gives 99, so one that leaves the code unset is noticed.
        int code = 99;
        EXPECT_EQ(name(VizHelper::GetIqResult(r.result, c.path, code)), c.resultNode);
        EXPECT_EQ(code, c.resultCode);
        EXPECT_EQ(name(VizHelper::GetIqResultCode4(r.result, c.path, code)), c.resultNode);
        EXPECT_EQ(code, c.resultCode4);
        EXPECT_EQ(name(VizHelper::GetIqResultAt(r.result, c.path, code)), c.atNode);
        EXPECT_EQ(code, c.atCode);
    }
    ParsedReply failed(error);
    ASSERT_NE(VizHelper::GetIqError(failed.result), nullptr);
    // The first child of the error element names the condition.
    EXPECT_EQ(name(VizHelper::GetIqError(failed.result)->FirstChildElement()), "item-not-found");
    ParsedReply fine(ok);
    EXPECT_EQ(VizHelper::GetIqError(fine.result), nullptr);
    // A request without a reply has a code but no element, so the readers must give null without
    // looking for a node.
    IqResult timedOut;
    timedOut.code = -1;
    int code = 0;
    EXPECT_EQ(VizHelper::GetIqResult(timedOut, "/subscribe", code), nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(VizHelper::GetIqError(timedOut), nullptr);
}

TEST_F(VizHelperTest, PushesAreReadThroughTheirEventElement) {
    TiXmlDocument doc;
    // The body stands before the event on purpose: firstChild takes the first element whatever it
    // is, while the event helpers look only inside the xqEvent and so don't find "body".
    doc.Parse("<message id='m' from='xqmessage.kx.test' to='alice@kx.test/kx' type='normal'><body>b</body>"
              "<xqEvent xmlns='ns:msg'><recall id='1'/><state/></xqEvent></message>",
              nullptr, TIXML_ENCODING_UTF8);
    TiXmlElement* message = doc.RootElement();
    StanzaHead head;
    VizHelper::ParseStanzaHead(message, head);
    EXPECT_EQ(head.id, u"m");
    EXPECT_EQ(head.fromBare, u"xqmessage.kx.test");
    EXPECT_EQ(head.toBare, u"alice@kx.test");
    EXPECT_EQ(head.toResource, u"kx");
    EXPECT_EQ(head.type, u"normal");
    EXPECT_EQ(head.firstChild, u"body");
    EXPECT_EQ(head.eventNs, u"ns:msg");
    CString name;
    TiXmlElement* event = VizHelper::GetEventElement(message, name);
    ASSERT_NE(event, nullptr);
    // The event is named after its first child; the state element behind it has to be asked for
    // with FindEventChild.
    EXPECT_EQ(name, u"recall");
    EXPECT_NE(VizHelper::FindEventChild(message, u"state"), nullptr);
    EXPECT_EQ(VizHelper::FindEventChild(message, u"body"), nullptr);

    TiXmlDocument plain;
    plain.Parse("<message><body/></message>", nullptr, TIXML_ENCODING_UTF8);
    // head and name still hold the values of the first message, so the empty results prove that
    // missing attributes and a missing event clear what was there.
    VizHelper::ParseStanzaHead(plain.RootElement(), head);
    EXPECT_EQ(head.id, u"");
    EXPECT_EQ(head.eventNs, u"");
    EXPECT_EQ(VizHelper::GetEventElement(plain.RootElement(), name), nullptr);
    EXPECT_EQ(name, u"");
    EXPECT_EQ(VizHelper::FindEventChild(plain.RootElement(), u"body"), nullptr);
}

TEST_F(VizHelperTest, ServerTimeTextsReadAsUtcWithIncreasingMicroseconds) {
    // The text has nothing finer than milliseconds. A counter shared by all calls fills in the
    // microseconds, which lets two entries of the same millisecond be told apart and sorted by the
    // order in which they were read.
    Poco::LocalDateTime a = VizHelper::SvrFmtTimeToLocalTime(u"2024-03-05T06:07:08.123Z");
    Poco::LocalDateTime b = VizHelper::SvrFmtTimeToLocalTime(u"2024-03-05T06:07:08.123Z");
    Poco::DateTime u = a.utc();
    EXPECT_EQ(u.year(), 2024);
    EXPECT_EQ(u.month(), 3);
    EXPECT_EQ(u.day(), 5);
    EXPECT_EQ(u.hour(), 6);
    EXPECT_EQ(u.minute(), 7);
    EXPECT_EQ(u.second(), 8);
    EXPECT_EQ(u.millisecond(), 123);
    EXPECT_LT(a, b) << "the same millisecond twice gives increasing date-times";
    // Writing the time back gives three digits after the point, so the added microseconds don't
    // reach the server.
    EXPECT_EQ(VizHelper::ServerTimeToString(a), u"2024-03-05T06:07:08.123Z");
    EXPECT_EQ(VizHelper::ServerTimeToString(VizHelper::SvrFmtTimeToLocalTime(u"2024-03-05T06:07:08Z")),
              u"2024-03-05T06:07:08.000Z");
    // the digits after the point are one number of milliseconds
    EXPECT_EQ(VizHelper::SvrFmtTimeToLocalTime(u"2024-03-05T06:07:08.5Z").utc().millisecond(), 5);

    // the counter runs 1 .. 999, then 0
    int last = VizHelper::SvrFmtTimeToLocalTime(u"2024-03-05T06:07:08Z").utc().microsecond();
    bool wrapped = false;
    // The counter has 1000 values, so 1000 further calls are sure to pass the step from 999 to 0
    // wherever it stood at the start.
    for (int i = 0; i < 1000; ++i) {
        int next = VizHelper::SvrFmtTimeToLocalTime(u"2024-03-05T06:07:08Z").utc().microsecond();
        if (next == 0) {
            EXPECT_EQ(last, 999);
            wrapped = true;
        } else {
            EXPECT_EQ(next, last + 1);
        }
        last = next;
    }
    EXPECT_TRUE(wrapped);

    // A text that is empty, is no time, has a month, day or hour out of range, or has six digits
    // after the point gives the epoch instead of an exception.
    for (const char16_t* bad : {u"", u"not a time", u"2024-13-40T25:00:00Z", u"2024-03-05T06:07:08.123456Z"}) {
        EXPECT_EQ(VizHelper::SvrFmtTimeToLocalTime(bad), TimeHelper::kEpoch) << U(bad);
        EXPECT_EQ(VizHelper::VosTimeToLocalTime(bad), TimeHelper::kEpoch) << U(bad);
    }
}

TEST_F(VizHelperTest, CompactAndMillisecondTextsReadAsLocalTimes) {
    // The fourteen digits run from year to second and are taken as local time without any shift:
    // the hour 03 stays 3 in every zone.
    Poco::LocalDateTime t = VizHelper::VosTimeToLocalTime(u"20240102030405");
    EXPECT_EQ(t.year(), 2024);
    EXPECT_EQ(t.month(), 1);
    EXPECT_EQ(t.day(), 2);
    EXPECT_EQ(t.hour(), 3);
    EXPECT_EQ(t.minute(), 4);
    EXPECT_EQ(t.second(), 5);
    EXPECT_EQ(VizHelper::VosExactTimeToLocalTime(u"20240102030405"), t);

    // The number counts milliseconds since 1970 in UTC, so the check goes through utc() and
    // multiplies by 1000 to get microseconds.
    Poco::LocalDateTime m = VizHelper::MillisToLocalTime(u"1700000000123");
    EXPECT_EQ(m.utc().timestamp().epochMicroseconds(), 1700000000123000LL);
    EXPECT_EQ(VizHelper::LocalTimeToMillis(m), u"1700000000123");
    // This number does not fit a signed 64-bit value; the result is held at the greatest time and
    // does not wrap around.
    EXPECT_EQ(VizHelper::MillisToLocalTime(u"99999999999999999999"), TimeHelper::ToTime(TimeHelper::kMaxTimestamp));
}

TEST_F(VizHelperTest, LocalTimeValuesBecomeUtcTextsAlsoInSummerTime) {
    // The text is copied before the zone changes, because setenv may invalidate the pointer that
    // getenv returned. The pointer is still compared with null later, to tell an unset TZ from an
    // empty one.
    const char* saved = std::getenv("TZ");
    std::string old = saved ? saved : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // Berlin, as a rule: no zone files needed
    ::tzset();
    const std::int64_t summer = 1719835200;  // 2024-07-01 12:00:00 UTC, 14:00 in Berlin
    EXPECT_EQ(VizHelper::LocalTimeToServerString(summer, 0), u"2024-07-01T12:00:00.000Z");
    // The second argument is in milliseconds: -1 turns 12:00:00.000 into 11:59:59.999.
    EXPECT_EQ(VizHelper::LocalTimeToServerString(summer, -1), u"2024-07-01T11:59:59.999Z");
    // raised to local midnight of 1970-01-02 (23:00 UTC the day before in Berlin)
    EXPECT_EQ(VizHelper::LocalTimeToServerString(0, 0), u"1970-01-01T23:00:00.000Z");
    // The zone belongs to the whole process, so it is put back for the tests that follow; tzset
    // makes the C library read it again.
    if (saved) ::setenv("TZ", old.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(VizHelperTest, ServerTimeIsTheLocalClockMovedByTheSessionOffset) {
    // One hour, given as seconds and microseconds.
    GetAccountInfo().serverClockOffset = Poco::Timespan(3600, 0);
    std::int64_t skew = VizHelper::GetServerCTime() - static_cast<std::int64_t>(std::time(nullptr));
    // One second of leeway on either side, since the clock may tick between the two readings.
    EXPECT_GE(skew, 3599);
    EXPECT_LE(skew, 3601);
    Poco::Timespan moved = VizHelper::GetServerTime() - Poco::LocalDateTime();
    EXPECT_GE(moved.totalSeconds(), 3599);
    EXPECT_LE(moved.totalSeconds(), 3601);
}

TEST_F(VizHelperTest, FileUrlsFollowTheServersRewritingAndSchemes) {
    UserAccountInfo& account = GetAccountInfo();
    account.fileServiceUrl = u"http://fs.kx.test:8080/eimfs";
    account.fileServiceSafeUrl = u"https://fs.kx.test:8443/eimfs";
    // The pairs are tried in order. The second one would also match the expanded file service URLs
    // below, yet these keep fs.kx.test, so an eimfs URL is expanded but not rewritten afterwards.
    account.adjustUrls = {{u"http://inner", u"https://outer"}, {u"fs.kx.test", u"files.kx.test"}};
    const struct {
        const char16_t *url, *resolved;
    } cases[] = {
        {u"", u""},
        {u"eimfs://file_id=7&n=a.txt", u"http://fs.kx.test:8080/eimfs/?file_id=7&n=a.txt"},
        {u"eimfss://file_id=7", u"https://fs.kx.test:8443/eimfs/?file_id=7"},
        {u"abcdefeimfs://file_id=7", u"abcdefeimfs://file_id=7"},  // seventh character: left alone
        {u"http://inner/a?x=http://inner", u"https://outer/a?x=http://inner"},  // the first pair that matches, once
        {u"http://fs.kx.test/b", u"http://files.kx.test/b"},
        {u"http://other/c", u"http://other/c"},
    };
    for (const auto& c : cases) {
        CString url = c.url;
        VizHelper::ResolveFileUrl(url, u"");
        EXPECT_EQ(url, c.resolved) << U(c.url);
    }
    CString url = u"eimfs://file_id=1";
    // The second argument goes between the slash and the question mark; ResolveFileUrl was given
    // an empty one above, which is why those URLs read "/?".
    VizHelper::ExpandEimfsUrl(url, u"download");
    EXPECT_EQ(url, u"http://fs.kx.test:8080/eimfs/download?file_id=1");

    // an empty source ends the walk with the URL unchanged
    account.adjustUrls = {{u"", u"x"}, {u"http://other", u"y"}};
    url = u"http://other/c";
    EXPECT_EQ(VizHelper::AdjustUrl(url), u"http://other/c");
}

}  // namespace
