// The conference protocol module against the recording XMPP client: the fifteen requests' texts, IQ
// types, time-outs and sends with every value escaped; each reply kind read into its record and
// completed once with its context gone; the five pushes read and taken only from the call service.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/Proto_Conf.h"
#include "Module/testing/RecordingVizClient.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

constexpr const char* kConfNs = "http://www.kestrix.net/viz/cti";

// Turns the helper's get request into a set request. The search text is exactly 10 characters
// long, hence the length given to replace, and its first occurrence is meant, which lies in the
// head before the body. If the helper ever wrote the type differently, find would return npos and
// replace would throw std::out_of_range.
std::string ConfSetIq(const std::string& body) {
    std::string iq = SignedInUser::Iq("cti", kConfNs, body);
    return iq.replace(iq.find("type='get'"), 10, "type='set'");
}

// Sets just the fields that the requests send; the rest keep the defaults of ConfMember.
ConfMember ConfMemberOf(int id, const char16_t* sip, const char16_t* number, const char16_t* name = u"",
                  const char16_t* email = u"") {
    ConfMember m;
    m.id = id;
    m.sipAccount = sip;
    m.callNumber = number;
    m.name = name;
    m.email = email;
    return m;
}

// One vector or counter per signal records what the module reports, so a test can check both the
// content of a push and that no other signal was raised. A new fixture object per test means they
// start empty.
class Proto_ConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The setting is static in TinyXML, so it holds for the whole process and stays after the
        // test. With condensing on, the line feeds inside a conference state's attibutes text
        // would become spaces, and its key and value lines would run together.
        TiXmlBase::SetCondenseWhiteSpace(false);  // as the application reads stanzas
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_Conf, CProto_Conf>();
        // Creates the registered modules, so it has to stand between the registrations and the
        // lines that fetch viz and proto.
        ModuleRegistry::Instance().LoadAll();
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        proto = GetModule<IProto_Conf>();
        proto->ConfStateNotify.Connect(this, &Proto_ConfTest::OnState);
        proto->MemberStateNotify.Connect(this, &Proto_ConfTest::OnMember);
        proto->ConfOverNotify.Connect(this, &Proto_ConfTest::OnOver);
        proto->PropertyChanged.Connect(this, &Proto_ConfTest::OnProperty);
        proto->VolumeStateNotify.Connect(this, &Proto_ConfTest::OnVolume);
    }
    void OnState(const ConfStateEvent& e) { states.push_back(e); }
    void OnMember(const MemberStateEvent& e) { members.push_back(e); }
    void OnOver(const ConfRecord& e) { overs.push_back(e); }
    // The signal carries no data, so the number of calls is all there is to record.
    void OnProperty() { ++properties; }
    void OnVolume(const VolumeStateEvent& e) { volumes.push_back(e); }
    // Adds up the five signals, so that a zero proves silence on every one of them and not just on
    // the one a test had in mind.
    int Pushes() const {
        return static_cast<int>(states.size() + members.size() + overs.size() + volumes.size()) + properties;
    }
    // The defaults describe an acceptable push from the call service; a test passes a sender or
    // namespace only to depart from that.
    bool Push(const std::string& events, const std::string& from = "cti.kx.test", const std::string& ns = kConfNs) {
        return viz->InjectMessage("<message from='" + from + "' to='me@kx.test/kx'><xqEvent xmlns='" + ns + "'>" +
                                  events + "</xqEvent></message>");
    }

    SignedInUser user;
    RecordingVizClient* viz = nullptr;
    IProto_Conf* proto = nullptr;
    std::vector<ConfStateEvent> states;
    std::vector<MemberStateEvent> members;
    std::vector<ConfRecord> overs;
    std::vector<VolumeStateEvent> volumes;
    int properties = 0;
};

TEST_F(Proto_ConfTest, RequestsCarryTheirTextsTypesTimeOutsAndSendsWithEveryValueEscaped) {
    // The chairman, 8003, stands last among the members, so the expected text shows the
    // reordering: 8003 is written first, then 8001 and 8002 in their given order. The chat room is
    // sent as room7, the part before the at sign.
    ConfInfo conf;
    conf.type = 0;
    conf.subject = u"Q&A <1>";
    conf.startTimeUTC = u"2026-12-14T06:00:00.000Z";
    conf.startTime = u"2026-12-14 14:00:00";
    conf.duration = 45;
    conf.chairman = u"8003";
    conf.chatRoomId = u"room7@conference.kx.test";
    conf.members = {ConfMemberOf(1, u"8001", u"8001", u"Bob & co", u"bob@kx.test"), ConfMemberOf(2, u"8002", u"139", u"Carol"),
                    ConfMemberOf(3, u"8003", u"8003", u"Alice'")};
    // With nothing but one member set, the request must still be complete: it carries a fixed
    // title and a duration of 30, empty times and an empty chat room. As no chairman is named, the
    // member is written in the ordinary participator form.
    ConfInfo plain;
    plain.members = {ConfMemberOf(1, u"8001", u"8001")};

    // No request is answered in this test, so one completion object can serve requests whose
    // replies have different record types.
    Completions<IqStatusReply> got;
    // The expected bodies are literal, including tabs, runs of spaces and the spelling attibutes.
    // The chairman's participator even has a shorter run of whitespace than the others. Tidying
    // the module's templates would therefore make these cases fail.
    const struct {
        const char* name;
        std::function<void()> send;
        // Creating and controlling a conference use "set"; the other requests use "get", also
        // those that change something, such as deleting a conference.
        std::string type, body;
        // Creating waits 30000, the others 20000. The queries and the deletion of participators
        // expect 3 sends, the rest 1, so adding a participator, for instance, is not repeated.
        int timeoutMs, sends;
    } cases[] = {
        {"create: the chairman first, the chat room's user part, values escaped",
         [&] { proto->CreateConference(conf, got.Fn(), nullptr); }, "set",
         "\t\t<createConference>\t\t\t<type>0</type>\t\t\t<subject>Q&amp;A &lt;1&gt;</subject>            "
         "<startTimeUTC>2026-12-14T06:00:00.000Z</startTimeUTC>\t\t\t<startTime>2026-12-14 14:00:00</startTime>"
         "\t\t\t<duration>45</duration>\t\t\t<callType>1</callType>\t\t\t<notify>0</notify>\t\t\t"
         "<chairmanIn2Active>false</chairmanIn2Active>\t\t\t<chairmanPWD></chairmanPWD>\t\t\t"
         "<participatorPWD></participatorPWD>\t\t\t<isRecord>false</isRecord>\t\t\t<media>0</media>\t\t\t"
         "<chatRoomId>room7</chatRoomId>\t\t\t<participators>"
         "<participator\t\t\t\t\tsipAccount='8003' callNumber='8003' name='Alice&apos;' email=''/>"
         "<participator\t\t\t\t\t\t\t\t\t   sipAccount='8001' callNumber='8001' name='Bob &amp; co' email='bob@kx.test'/>"
         "<participator\t\t\t\t\t\t\t\t\t   sipAccount='8002' callNumber='139' name='Carol' email=''/>"
         "</participators>\t\t</createConference>",
         30000, 1},
        {"create without chat room or chairman", [&] { proto->CreateConference(plain, got.Fn(), nullptr); }, "set",
         "\t\t<createConference>\t\t\t<type>0</type>\t\t\t<subject>未命名会议</subject>            "
         "<startTimeUTC></startTimeUTC>\t\t\t<startTime></startTime>\t\t\t<duration>30</duration>\t\t\t"
         "<callType>1</callType>\t\t\t<notify>0</notify>\t\t\t<chairmanIn2Active>false</chairmanIn2Active>\t\t\t"
         "<chairmanPWD></chairmanPWD>\t\t\t<participatorPWD></participatorPWD>\t\t\t<isRecord>false</isRecord>"
         "\t\t\t<media>0</media>\t\t\t<chatRoomId></chatRoomId>\t\t\t<participators>"
         "<participator\t\t\t\t\t\t\t\t\t   sipAccount='8001' callNumber='8001' name='' email=''/>"
         "</participators>\t\t</createConference>",
         30000, 1},
        {"query by serial", [&] { proto->QueryConferenceBySerial(u"12<", got.Fn(), nullptr); }, "get",
         "<queryConference>\t\t\t\t\t\t<serialNumber>12&lt;</serialNumber>\t\t\t\t\t\t<conferenceSipAccount/>"
         "                       </queryConference>",
         20000, 3},
        {"query by SIP number", [&] { proto->QueryConferenceBySip(u"met&1", got.Fn(), nullptr); }, "get",
         "<queryConference>\t\t\t\t\t\t<conferenceSipAccount>met&amp;1</conferenceSipAccount>\t\t\t\t\t  "
         "</queryConference>",
         20000, 3},
        {"control", [&] { proto->ControlConference(7, {{u"ConfMute", u"1"}, {u"a'b", u"<x>"}}, got.Fn(), nullptr); },
         "set",
         "<controlConference>\t\t\t\t\t  <serialNumber>7</serialNumber>\t\t\t\t\t  <attibutes><att name='ConfMute'>1"
         "</att><att name='a&apos;b'>&lt;x&gt;</att></attibutes>\t\t\t\t\t  </controlConference>",
         20000, 1},
        {"delete", [&] { proto->DelConference(7, got.Fn(), nullptr); }, "get",
         "<delConference><serialNumber>7</serialNumber></delConference>", 20000, 1},
        {"add", [&] { proto->AddParticipator(7, ConfMemberOf(0, u"80'04", u"8004", u"D<&>", u"d@x"), got.Fn(), nullptr); },
         "get",
         "<addParticipator>\t\t\t<serialNumber>7</serialNumber>\t\t\t<participator sipAccount='80&apos;04' "
         "callNumber='8004' name='D&lt;&amp;&gt;' email='d@x'/>\t\t</addParticipator>",
         20000, 1},
        {"remove", [&] { proto->RemoveParticipator(7, 4, got.Fn(), nullptr); }, "get",
         "<removeParticipator>\t\t\t<serialNumber>7</serialNumber>\t\t\t<participator id='4'/>\t\t"
         "</removeParticipator>",
         20000, 1},
        {"update",
         [&] { proto->UpdateParticipator(7, 4, u"139'", ConfMemberOf(4, u"8004", u"8004", u"E&", u"e@x"), got.Fn(), nullptr); },
         "get",
         "<updateParticipator>\t\t\t<serialNumber>7</serialNumber>\t\t\t<participator id='4' sipAccount='8004' "
         "oldCallNumber='139&apos;' newCallNumber='8004' name='E&amp;' email='e@x'/>\t\t\t</updateParticipator>",
         20000, 1},
        {"delete participators",
         [&] { proto->DelParticipator(7, {{4, u"8004", u"8004"}, {5, u"8<5", u"139"}}, got.Fn(), nullptr); }, "get",
         "<delParticipator>\t\t\t<serialNumber>7</serialNumber>\t\t\t<participators>\t\t\t\t<participator id='4' "
         "sipAccount='8004' callNumber='8004'/><participator id='5' sipAccount='8&lt;5' callNumber='139'/>\t\t\t"
         "</participators>\t\t</delParticipator>",
         20000, 3},
        {"modify", [&] { proto->ModifyParticipator(7, 4, 2, u"F<", got.Fn(), nullptr); }, "get",
         "<modifyParticipator>\t\t\t<serialNumber>7</serialNumber>\t\t\t<participator id='4' role='2' name='F&lt;' />"
         "\t\t</modifyParticipator>",
         20000, 1},
        {"own list", [&] { proto->QueryOwn(got.Fn(), nullptr); }, "get", "<queryOwn/>", 20000, 3},
        {"extension", [&] { proto->QueryConfExt(7, got.Fn(), nullptr); }, "get",
         "<queryConfExt>                        <serialNumber>7</serialNumber>                        "
         "<conferenceSipAccount/>                       </queryConfExt>",
         20000, 3},
        {"chat room", [&] { proto->BindChatRoom(7, got.Fn(), nullptr); }, "get",
         "<bindChatRoom><serialNumber>7</serialNumber></bindChatRoom>", 20000, 1},
        {"video", [&] { proto->CreateVideoConference(1, 7, 4, -1, got.Fn(), nullptr); }, "get",
         "<createVideoConference>                          <controlVideo>1</controlVideo>                          "
         "<serialNumber>7</serialNumber>                          <participator id=\"4\"/>                          "
         "<participatorMonitored id=\"-1\"/>                      </createVideoConference>",
         20000, 1},
        {"main video set", [&] { proto->SetMainVideo(7, 4, 1, got.Fn(), nullptr); }, "get",
         "<setMainVideo>             <serialNumber>7</serialNumber>             <participator id='4' />             "
         "<videoType>0</videoType>           </setMainVideo>",
         20000, 1},
        {"main video cancelled", [&] { proto->SetMainVideo(7, 4, 0, got.Fn(), nullptr); }, "get",
         "<setMainVideo>             <serialNumber>7</serialNumber>             <participator id='-1' />             "
         "<videoType>0</videoType>           </setMainVideo>",
         20000, 1},
    };
    // The arguments do not always reach the text unchanged. SetMainVideo(7, 4, 1) names
    // participator 4, but with a last argument of 0 it sends id -1 to cancel, and videoType is 0
    // both times. A query by serial number adds an empty conferenceSipAccount, while a query by
    // SIP number sends no serialNumber at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        // The two forms differ in the type attribute alone; the service name and namespace are the
        // same.
        const std::string expected = c.type == "set" ? ConfSetIq(c.body) : SignedInUser::Iq("cti", kConfNs, c.body);
        EXPECT_EQ(viz->LastIq().text, expected);
        EXPECT_EQ(viz->LastIq().timeoutMs, c.timeoutMs);
        EXPECT_EQ(viz->LastIq().sends, c.sends);
    }
}

// DelConference stands for the requests that expect no content back. A result without any child
// element is therefore still status 0, unlike the replies of the next test, where the missing
// element gives status 4.
TEST_F(Proto_ConfTest, StatusRepliesCompleteOnceWithTheirStatusAndDeleteTheirContexts) {
    struct Case {
        const char* name;
        // Takes the id of the waiting request and tells whether the ending was delivered. The lost
        // connection ignores the id, since it is not aimed at one request.
        std::function<bool(int id)> answer;
        int status, code;
        const char* text;
    };
    const Case cases[] = {
        {"result", [&](int id) { return viz->AnswerResult(id, "<delConference/>"); }, 0, 0, ""},
        {"result without content", [&](int id) { return viz->AnswerResult(id, ""); }, 0, 0, ""},
        {"time-out", [&](int id) { return viz->TimeOut(id); }, 1, 0, ""},
        {"lost connection", [&](int) {
             // Reconnecting straight away matters for the order of the table: the error case after
             // this one needs a connected client to send on.
             viz->Disconnect(1);
             viz->Connect(u"me@kx.test/kx");
             return true;
         }, 2, 0, ""},
        {"error reply", [&](int id) {
             return viz->AnswerError(id, "<error type='cancel'><code>409</code><text>no such conference</text></error>");
         }, 4, 409, "no such conference"},
    };
    Completions<IqStatusReply> got;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context gets the number of cases finished so far, starting at 0; after the answer,
        // replies and deletions must both equal the raised n.
        proto->DelConference(7, got.Fn(), got.New(n));
        ASSERT_TRUE(c.answer(viz->LastIq().id));
        ++n;
        // Stops the test when no reply came, because Last() below would otherwise show the record
        // of the case before.
        ASSERT_EQ(got.replies.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(got.deleted, n);
        EXPECT_EQ(got.Last().status, c.status);
        EXPECT_EQ(got.Last().code, c.code);
        EXPECT_EQ(U(got.Last().text), c.text);
    }
    // The request was completed by the error reply, so its id can no longer time out, and the
    // number of replies must not grow.
    EXPECT_FALSE(viz->TimeOut(viz->LastIq().id)) << "nothing waits any more";
    EXPECT_EQ(got.replies.size(), static_cast<std::size_t>(n));
}

TEST_F(Proto_ConfTest, RepliesWithContentAreReadAndAResultWithoutTheElementIsStatus4) {
    Completions<CreateConfReply> created;
    proto->CreateConference(ConfInfo(), created.Fn(), created.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id,
                                  "<createConference><serialNumber>0042</serialNumber><conferenceId>c-1</conferenceId>"
                                  "<chatRoomId>r@conf</chatRoomId><confWireNumber>6000</confWireNumber>"
                                  "</createConference>"));
    proto->CreateConference(ConfInfo(), created.Fn(), created.New());
    // The stanza is a result, but it lacks the createConference element. That gives status 4, the
    // same as an error reply, and the serial number 1 under the foreign element must not be picked
    // up.
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, "<somethingElse><serialNumber>1</serialNumber></somethingElse>"));
    ASSERT_EQ(created.replies.size(), 2u);
    EXPECT_EQ(created.deleted, 2);
    EXPECT_EQ(created.replies[0].status, 0);
    // The serial number is kept twice: as text with its leading zeros and as the number 42.
    EXPECT_EQ(U(created.replies[0].serialNumberText), "0042") << "the text as received";
    EXPECT_EQ(created.replies[0].serialNumber, 42);
    EXPECT_EQ(U(created.replies[0].conferenceId), "c-1");
    EXPECT_EQ(U(created.replies[0].chatRoomId), "r@conf");
    EXPECT_EQ(U(created.replies[0].confWireNumber), "6000");
    EXPECT_EQ(created.replies[1].status, 4);
    EXPECT_EQ(created.replies[1].serialNumber, 0);

    Completions<BindChatRoomReply> bound;
    proto->BindChatRoom(42, bound.Fn(), bound.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id,
                                  "<bindChatRoom><serialNumber>42</serialNumber><chatRoomId>r2</chatRoomId></bindChatRoom>"));
    // A time-out leaves the record's chat room empty; nothing from the earlier reply on the same
    // conference carries over.
    proto->BindChatRoom(42, bound.Fn(), bound.New());
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    ASSERT_EQ(bound.replies.size(), 2u);
    EXPECT_EQ(bound.replies[0].status, 0);
    EXPECT_EQ(bound.replies[0].serialNumber, 42);
    EXPECT_EQ(U(bound.replies[0].chatRoomId), "r2");
    EXPECT_EQ(bound.replies[1].status, 1);
    EXPECT_EQ(U(bound.replies[1].chatRoomId), "");

    Completions<VideoConfReply> video;
    // Asks for participator 3 to watch 4, while the answer below leaves out the monitored one. The
    // record then holds -1, which shows that it is filled from the reply and not from the request.
    proto->CreateVideoConference(1, 42, 3, 4, video.Fn(), video.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id,
                                  "<createVideoConference><controlVideo>1</controlVideo><serialNumber>42</serialNumber>"
                                  "<participator id='3'/><SSRC>99887</SSRC></createVideoConference>"));
    proto->CreateVideoConference(0, 42, 3, 4, video.Fn(), video.New());
    ASSERT_TRUE(viz->AnswerError(viz->LastIq().id, "<error type='cancel'><code>5</code></error>"));
    ASSERT_EQ(video.replies.size(), 2u);
    EXPECT_EQ(video.deleted, 2);
    EXPECT_TRUE(video.replies[0].controlVideo);
    EXPECT_EQ(video.replies[0].participatorId, 3);
    EXPECT_EQ(video.replies[0].monitoredId, -1) << "no participatorMonitored child";
    EXPECT_EQ(video.replies[0].SSRC, 99887);
    EXPECT_EQ(video.replies[1].status, 4);
    EXPECT_EQ(video.replies[1].code, 5);
    // Without a reply to read, the participator is -1 and not 0, so it cannot be mistaken for an
    // id.
    EXPECT_EQ(video.replies[1].participatorId, -1);
}

TEST_F(Proto_ConfTest, ConferenceQueriesAreReadWithParticipantsAndTheirDefaults) {
    Completions<ConfQueryReply> query;
    // The first answer is complete, the second an error and the third a result with a foreign
    // element. The last two must look the same to the caller.
    proto->QueryConferenceBySip(u"met1", query.Fn(), query.New());
    ASSERT_TRUE(viz->AnswerResult(
        viz->LastIq().id,
        "<queryConference><conferenceId>c-9</conferenceId><serialNumber>9</serialNumber><type>1</type>"
        "<subject>Plan &amp; go</subject><chairman>8001</chairman><state>0</state><startTimeUTC></startTimeUTC>"
        "<startTime>20261214060000</startTime><chatRoomId>r9</chatRoomId><confWireNumber>6009</confWireNumber>"
        "<version>4</version><participators>"
        "<participator id='1' role='1' state='3' sipAccount='8001' callNumber='8001' name='Alice' jid='alice@kx.test'"
        " mobile='139' vState='2' svState='0'/>"
        "<participator id='2' state='31' errorCode='7' sipAccount='8002'/>"
        "</participators></queryConference>"));
    proto->QueryConferenceBySerial(u"9", query.Fn(), query.New());
    ASSERT_TRUE(viz->AnswerError(viz->LastIq().id, "<error type='cancel'/>"));
    proto->QueryConferenceBySerial(u"9", query.Fn(), query.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, "<other/>"));
    ASSERT_EQ(query.replies.size(), 3u);
    EXPECT_EQ(query.deleted, 3);

    const ConfQueryReply& a = query.replies[0];
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.found, 1);
    // Id is the text of the serial number; the service's own conferenceId, c-9, is a separate
    // field.
    EXPECT_EQ(U(a.conf.Id), "9");
    EXPECT_EQ(a.conf.serialNumber, 9);
    EXPECT_EQ(U(a.conf.conferenceId), "c-9");
    EXPECT_EQ(a.conf.type, 1);
    EXPECT_EQ(U(a.conf.subject), "Plan & go");
    EXPECT_EQ(U(a.conf.chairman), "8001");
    // The startTimeUTC element is present but empty, so the time has to come from startTime. The
    // expected value goes through the same helper, which keeps the test independent of the
    // machine's time zone.
    EXPECT_EQ(a.conf.startDateTime, VizHelper::VosTimeToLocalTime(u"20261214060000")) << "the compact time";
    EXPECT_EQ(U(a.conf.confWireNumber), "6009");
    EXPECT_EQ(a.conf.version, 4);
    ASSERT_EQ(a.conf.members.size(), 2u);
    EXPECT_EQ(U(a.conf.members[0].jid), "alice@kx.test");
    EXPECT_EQ(U(a.conf.members[0].mobile), "139");
    EXPECT_EQ(a.conf.members[0].role, 1);
    EXPECT_EQ(a.conf.members[0].vState, 2);
    EXPECT_EQ(a.conf.members[0].svState, 0);
    // The second participator has few attributes, and each field falls back by itself: role
    // becomes 0, while vState and svState become 255. The first one reports a real svState of 0,
    // so 0 could not stand for a missing value there.
    EXPECT_EQ(a.conf.members[1].state, 31);
    EXPECT_EQ(a.conf.members[1].errorCode, 7);
    EXPECT_EQ(a.conf.members[1].role, 0);
    EXPECT_EQ(a.conf.members[1].vState, 255) << "not reported";
    EXPECT_EQ(a.conf.members[1].svState, 255);
    // In both failures found is 0 and the conference stays empty, so a caller can test either
    // field before using conf.
    for (int i : {1, 2}) {
        EXPECT_EQ(query.replies[i].result, -1);
        EXPECT_EQ(query.replies[i].found, 0);
        EXPECT_TRUE(query.replies[i].conf.Id.IsEmpty());
    }

    Completions<OwnConfsReply> own;
    proto->QueryOwn(own.Fn(), own.New());
    // The conferences list different children, so a field missing in one must not be filled from
    // the other. The order of the stanza is kept.
    ASSERT_TRUE(viz->AnswerResult(
        viz->LastIq().id,
        "<queryOwn><conference><serialNumber>3</serialNumber><subject>a</subject><duration>60</duration>"
        "<startTimeUTC>2026-12-14T06:00:00.000Z</startTimeUTC></conference>"
        "<conference><serialNumber>5</serialNumber><state>10</state></conference></queryOwn>"));
    proto->QueryOwn(own.Fn(), own.New());
    ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id, "<queryOwn/>"));
    proto->QueryOwn(own.Fn(), own.New());
    ASSERT_TRUE(viz->TimeOut(viz->LastIq().id));
    ASSERT_EQ(own.replies.size(), 3u);
    ASSERT_EQ(own.replies[0].confs.size(), 2u);
    EXPECT_EQ(U(own.replies[0].confs[0].Id), "3");
    EXPECT_EQ(own.replies[0].confs[0].duration, 60);
    // Shows that the UTC text was read at all; a time that is missing gives the epoch, as the
    // extension reply below does.
    EXPECT_NE(own.replies[0].confs[0].startDateTime, TimeHelper::kEpoch);
    EXPECT_EQ(own.replies[0].confs[1].state, 10);
    // An empty list is a success with result 0, while the time-out that follows gives -1. A caller
    // has to check result before taking no entries to mean no conferences.
    EXPECT_EQ(own.replies[1].result, 0);
    EXPECT_TRUE(own.replies[1].confs.empty());
    EXPECT_EQ(own.replies[2].result, -1);

    Completions<ConfExtReply> ext;
    // The received switch is stored one higher, so that 0 is left for "not known": 1 becomes 2, 0
    // becomes 1, and both a missing element and the unexpected 7 become 0. The four replies are
    // read below in this order.
    for (const char* mute : {"<muteStatus>1</muteStatus>", "<muteStatus>0</muteStatus>", "", "<muteStatus>7</muteStatus>"}) {
        proto->QueryConfExt(9, ext.Fn(), ext.New());
        ASSERT_TRUE(viz->AnswerResult(viz->LastIq().id,
                                      std::string("<queryConfExt><serialNumber>9</serialNumber>") + mute +
                                          "<recordStatus>0</recordStatus><creatTime>20261214060000</creatTime>"
                                          "<mainVideoUser>3</mainVideoUser></queryConfExt>"));
    }
    ASSERT_EQ(ext.replies.size(), 4u);
    EXPECT_EQ(ext.replies[0].muteStatus, 2);
    EXPECT_EQ(ext.replies[1].muteStatus, 1);
    EXPECT_EQ(ext.replies[2].muteStatus, 0);
    EXPECT_EQ(ext.replies[3].muteStatus, 0);
    // Recording follows the same shift: the 0 that was sent is stored as 1.
    EXPECT_EQ(ext.replies[0].recordStatus, 1);
    EXPECT_EQ(ext.replies[0].mainVideoUser, 3);
    // The creation time is compared through VosExactTimeToLocalTime, not through the
    // VosTimeToLocalTime that the conference times use. No start time was sent, so that field
    // stays at the epoch.
    EXPECT_EQ(ext.replies[0].createDateTime, VizHelper::VosExactTimeToLocalTime(u"20261214060000"));
    EXPECT_EQ(ext.replies[0].startDateTime, TimeHelper::kEpoch);
}

TEST_F(Proto_ConfTest, PushesAreReadWithTheirDefaults) {
    // The attibutes text is a list of key=value lines. "Theme=a=b" gives the key Theme and the
    // value a=b, "mainVideoUser=" has an empty value and reads as 0, and the final line counts
    // although no line feed ends it.
    ASSERT_TRUE(Push("<conferenceState><serialNumber>9</serialNumber><conferenceId>c-9</conferenceId><state>20</state>"
                     "<attibutes>StartTime=2026-12-14 14:00\nTheme=a=b\nmainVideoUser=\nPreNotifyTime=5</attibutes>"
                     "</conferenceState>"));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(U(states[0].Id), "9");
    EXPECT_EQ(states[0].state, 20);
    EXPECT_EQ(U(states[0].StartTime), "2026-12-14 14:00");
    EXPECT_EQ(U(states[0].Theme), "a=b") << "the key ends at the first equals sign";
    EXPECT_EQ(U(states[0].PreNotifyTime), "5") << "a last line without line feed counts";
    EXPECT_EQ(states[0].mainVideoUser, 0);
    // The opposite ending: the line feed after the only line must not disturb the number before
    // it.
    ASSERT_TRUE(Push("<conferenceState><serialNumber>9</serialNumber><attibutes>mainVideoUser=4\n</attibutes>"
                     "</conferenceState>"));
    // at() throws if the second push was not reported, which fails the test instead of reading
    // past the end.
    EXPECT_EQ(states.at(1).mainVideoUser, 4);

    // This push carries a single participator directly, without a participators list around it.
    // Its version is read as a number, while onlineCount stays a text.
    ASSERT_TRUE(Push("<conferenceMemberState><serialNumber>9</serialNumber><version>5</version>"
                     "<conferenceId>c-9</conferenceId><onlineCount>2</onlineCount>"
                     "<participator id='2' state='5' sipAccount='8002' jid='bob@kx.test' vState='1'/>"
                     "</conferenceMemberState>"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(U(members[0].Id), "9");
    EXPECT_EQ(members[0].version, 5);
    EXPECT_EQ(U(members[0].onlineCount), "2");
    EXPECT_EQ(members[0].member.id, 2);
    EXPECT_EQ(members[0].member.state, 5);
    EXPECT_EQ(members[0].member.vState, 1);
    // Same rule as in the queries: an attribute that was not sent gives 255, here next to a vState
    // that was.
    EXPECT_EQ(members[0].member.svState, 255);

    // Has both a start and an end but no duration. The record's 0 seconds show that the duration
    // is taken from the push alone and not worked out from the two times.
    ASSERT_TRUE(Push("<conferenceOver><serialNumber>9</serialNumber><subject>s</subject><confWireNumber>6009"
                     "</confWireNumber><startTimeUTC>2026-12-14T06:00:00.000Z</startTimeUTC>"
                     "<endTime>20261214070000</endTime><participators><participator id='1' jid='a@kx.test' "
                     "sipAccount='8001' role='1'/><participator id='2' name='B'/></participators></conferenceOver>"));
    // The counterpart with both numbers present and no participators, so the defaults checked for
    // the first push must give way to 61 and 3.
    ASSERT_TRUE(Push("<conferenceOver><serialNumber>10</serialNumber><durationSeconds>61</durationSeconds>"
                     "<finishStatus>3</finishStatus></conferenceOver>"));
    ASSERT_EQ(overs.size(), 2u);
    EXPECT_EQ(U(overs[0].Id), "9");
    EXPECT_EQ(overs[0].durationSeconds, 0) << "none sent";
    EXPECT_EQ(overs[0].finishStatus, 1) << "none sent";
    EXPECT_EQ(overs[0].endDateTime, VizHelper::VosTimeToLocalTime(u"20261214070000"));
    ASSERT_EQ(overs[0].members.size(), 2u);
    EXPECT_EQ(overs[0].members[0].role, 1);
    EXPECT_EQ(U(overs[0].members[1].name), "B");
    EXPECT_EQ(overs[1].durationSeconds, 61);
    EXPECT_EQ(overs[1].finishStatus, 3);

    ASSERT_TRUE(Push("<updateProperty><property key='video.enabled' value='true'/>"
                     "<property key='conference.member.maxCount' value='9'/>"
                     "<property key='conference.member.minCount' value='2'/></updateProperty>"));
    ASSERT_TRUE(Push("<updateProperty><property key='conference.video.enabled' value='true'/></updateProperty>"));
    // The first push changes two member limits and still signals once. Its video.enabled key and
    // the second push, which holds just conference.video.enabled, add nothing, so the total for
    // both pushes is 1.
    EXPECT_EQ(properties, 1) << "once per push, and not for the video switches";

    ASSERT_TRUE(Push("<conferenceVolumeState><serialNumber>9</serialNumber><version>v1</version><interval>200"
                     "</interval><participators><participator id='1' sampling='3|20|7|'/>"
                     "<participator id='2' sampling='0|15|16|-1|1|2|9|'/><participator id='3'/></participators>"
                     "</conferenceVolumeState>"));
    ASSERT_EQ(volumes.size(), 1u);
    // The version is a text here, unlike the number in the member push, so "v1" must survive.
    EXPECT_EQ(U(volumes[0].version), "v1");
    EXPECT_EQ(volumes[0].interval, 200);
    using P = VolumeStateEvent::Participator;
    // For 3|20|7| the 20 is out of range and dropped, leaving 3 and 7. In 0|15|16|-1|1|2|9| the
    // first six values are taken before the range is applied: 16 and -1 fall out, and the seventh,
    // 9, does not move up to replace them. The participator without samples stays in the list with
    // no levels.
    EXPECT_EQ(volumes[0].participators,
              (std::vector<P>{P{1, {3, 7}}, P{2, {0, 15, 1, 2}}, P{3, {}}}))
        << "levels 0 to 15 of the first six values";
}

TEST_F(Proto_ConfTest, PushesAreTakenOnlyFromTheCallServiceAndOnlyAsTheFirstEventElement) {
    // The smallest state push, used for the ignored cases and for the accepted one at the end, so
    // that the difference lies in where it comes from and where it stands, not in its content.
    const std::string state = "<conferenceState><serialNumber>9</serialNumber></conferenceState>";
    // The first three rows each change the sender or the namespace. The fourth puts the state
    // behind another element of the same event, and the fifth repeats the sender check for a
    // different kind of push, because one handler could check it while another did not.
    const struct {
        const char* name;
        std::string events, from, ns;
    } ignored[] = {
        {"another user", state, "mallory@kx.test/kx", kConfNs},
        {"another domain's call service", state, "cti.evil.test", kConfNs},
        {"another namespace", state, "cti.kx.test", "http://www.kestrix.net/viz/privacy"},
        {"the second event element", "<somethingElse/>" + state, "cti.kx.test", kConfNs},
        {"an over push from another user",
         "<conferenceOver><serialNumber>9</serialNumber></conferenceOver>", "mallory@kx.test", kConfNs},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        // True here says that the client delivered the stanza, not that the module took it.
        ASSERT_TRUE(Push(c.events, c.from, c.ns));
        // No push was accepted before the loop, so the sum over the five signals must still be 0
        // after each case.
        EXPECT_EQ(Pushes(), 0);
    }
    // Ends with a push that must get through. Without it the cases above would also pass if the
    // module reported nothing at all.
    ASSERT_TRUE(Push(state, "CTI.kx.test/res"));
    EXPECT_EQ(states.size(), 1u) << "the service's JID, any letter case and resource";
}

}  // namespace
