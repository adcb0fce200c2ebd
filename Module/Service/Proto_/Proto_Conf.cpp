/*
 * Speaks the conference part of the call service's protocol: it writes the request bodies and
 * reads answers and pushed events into records. A request passes from its public method through
 * Send, which leaves the completion in m_replies; the handler named there runs the matching static
 * reader and completes the request by the id in the context. Pushes go from OnMessage to ReadPush,
 * which checks namespace, event name and sender before reading, and then out through one signal
 * per kind. Load must run first to set m_viz and connect OnMessage. The helpers in the unnamed
 * namespaces are shared by answers and pushes, so changing one can affect both paths.
 */
#include "Module/Service/Proto_/Proto_Conf.h"

#include <tinyxml.h>

#include <climits>
#include <cstdlib>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/Proto_Call.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kProtoConfTag = "ProtoConf";

// Used for the address of requests and for the sender check of pushes, so both follow the current
// account.
CString ConfDomain() { return CurrentUserOrEmpty().domain; }

CString Esc(const CString& text) { return XmlHelper::EscapeXml(text); }

// Limits the value before the cast, which would otherwise change numbers that don't fit:
// 3000000000 becomes 2147483647 instead of a negative number.
int ClampToInt(long long n) { return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n); }

// A number as a scanner reads it (leading blanks, a sign, digits), clamped to int; `absent` when the
// attribute is missing.
int AttrInt(const TiXmlElement& e, const char* name, int absent) {
    const char* value = e.Attribute(name);
    // Only a missing attribute yields `absent`. A text without digits, such as "abc" or an empty
    // one, makes strtoll return 0.
    if (!value) return absent;
    return ClampToInt(std::strtoll(value, nullptr, 10));
}

std::uint8_t AttrByte(const TiXmlElement& e, const char* name, int absent) {
    // Values from 0 to 255 pass unchanged; `absent` goes through the same cast, so it should be in
    // that range too.
    return static_cast<std::uint8_t>(AttrInt(e, name, absent));
}

// A participant from the attributes of a participator element.
ConfMember ReadMember(const TiXmlElement& p) {
    ConfMember m;
    m.id = AttrInt(p, "id", 0);
    m.role = AttrByte(p, "role", 0);
    m.state = AttrByte(p, "state", 0);
    m.errorCode = AttrByte(p, "errorCode", 0);
    m.sipAccount = XmlHelper::Attribute(&p, "sipAccount");
    m.callNumber = XmlHelper::Attribute(&p, "callNumber");
    m.name = XmlHelper::Attribute(&p, "name");
    m.jid = XmlHelper::Attribute(&p, "jid");
    m.mobile = XmlHelper::Attribute(&p, "mobile");
    // A missing video state is marked unknown, unlike the numbers above, where a missing attribute
    // counts as 0.
    m.vState = AttrByte(p, "vState", ConfMember::kVideoUnknown);
    m.svState = AttrByte(p, "svState", ConfMember::kVideoUnknown);
    return m;
}

using CompactReader = Poco::LocalDateTime (*)(const CString&);

// The UTC child when it has a text, else the compact one; the epoch when neither has.
Poco::LocalDateTime ReadTime(const TiXmlElement* e, const char* utc, const char* compact, CompactReader read) {
    const CString utcText = XmlHelper::ChildText(e, utc);
    // Once the UTC text is present its conversion is final: the compact text isn't tried, whatever
    // the conversion returns.
    if (!utcText.IsEmpty()) return VizHelper::SvrFmtTimeToLocalTime(utcText);
    const CString compactText = XmlHelper::ChildText(e, compact);
    // The caller supplies the reader because the compact text is converted in two ways:
    // VosTimeToLocalTime for conferences and their records, VosExactTimeToLocalTime for
    // queryConfExt.
    if (!compactText.IsEmpty()) return read(compactText);
    return TimeHelper::kEpoch;
}

Poco::LocalDateTime ReadStart(const TiXmlElement* e) {
    return ReadTime(e, "startTimeUTC", "startTime", VizHelper::VosTimeToLocalTime);
}

// The fields a conference element of queryConference and queryOwn share.
void ReadConfFields(const TiXmlElement* e, ConfInfo& conf) {
    XmlHelper::GetChildText(e, "conferenceId", conf.conferenceId);
    conf.serialNumber = XmlHelper::GetChildInt(e, "serialNumber");
    // Id isn't read from the element but made from the serial number, so the number must be read
    // first. Serial 1234 gives the Id "1234".
    conf.Id = StringHelper::IntToCString(conf.serialNumber);
    conf.type = static_cast<std::int8_t>(XmlHelper::GetChildInt(e, "type"));
    XmlHelper::GetChildText(e, "subject", conf.subject);
    XmlHelper::GetChildText(e, "chairman", conf.chairman);
    conf.state = XmlHelper::GetChildInt(e, "state");
    conf.startDateTime = ReadStart(e);
    XmlHelper::GetChildText(e, "chatRoomId", conf.chatRoomId);
    XmlHelper::GetChildText(e, "confWireNumber", conf.confWireNumber);
}

// 1 → 2, 0 → 1, anything else or absence → 0.
int ReadSwitch(const TiXmlElement* e, const char* child) {
    const CString text = XmlHelper::ChildText(e, child);
    // The shift by one keeps 0 free for "not told", so a caller can tell a switch that is off (1)
    // from one the service left out (0).
    return text == u"1" ? 2 : text == u"0" ? 1 : 0;
}

// "key=value" lines; a line ends at a line feed, the key at the first "=".
void ReadAttributeLines(const CString& text, ConfStateEvent& event) {
    int start = 0;
    while (start < text.GetLength()) {
        int end = text.Find(u'\n', start);
        // The last line may lack a line feed; it then runs to the end of the text.
        if (end < 0) end = text.GetLength();
        const CString line = text.Mid(start, end - start);
        // `start` moves on before the test for "=", because the `continue` below would otherwise
        // meet the same line forever.
        start = end + 1;
        const int eq = line.Find(u'=');
        if (eq < 0) continue;
        // Later "=" signs belong to the value: "Theme=a=b" gives the key "Theme" and the value
        // "a=b".
        const CString key = line.Left(eq);
        const CString value = line.Mid(eq + 1);
        // Keys are compared exactly, without trimming. Unknown keys are skipped, and when a key is
        // repeated the last line wins.
        if (key == u"StartTime") event.StartTime = value;
        else if (key == u"Theme") event.Theme = value;
        else if (key == u"PreNotifyTime") event.PreNotifyTime = value;
        else if (key == u"mainVideoUser")
            event.mainVideoUser = ClampToInt(StringHelper::CStringToInt64(value.GetString()));
    }
}

void ReadConfState(const TiXmlElement* e, ConfStateEvent& event) {
    event.serialNumber = XmlHelper::GetChildInt(e, "serialNumber");
    event.Id = StringHelper::IntToCString(event.serialNumber);
    XmlHelper::GetChildText(e, "conferenceId", event.conferenceId);
    event.state = XmlHelper::GetChildInt(e, "state");
    // The element name is a wire name, spelled the same in ControlConference, and has to stay as
    // it is for the text to be found.
    ReadAttributeLines(XmlHelper::ChildText(e, "attibutes"), event);
}

void ReadMemberState(const TiXmlElement* e, MemberStateEvent& event) {
    event.serialNumber = XmlHelper::GetChildInt(e, "serialNumber");
    event.Id = StringHelper::IntToCString(event.serialNumber);
    event.version = XmlHelper::GetChildInt(e, "version");
    XmlHelper::GetChildText(e, "conferenceId", event.conferenceId);
    XmlHelper::GetChildText(e, "onlineCount", event.onlineCount);
    // Only the first participator is read, as the event describes one member; without it
    // event.member keeps its initial values.
    if (const TiXmlElement* p = e->FirstChildElement("participator")) event.member = ReadMember(*p);
}

void ReadConfOver(const TiXmlElement* e, ConfRecord& record) {
    // Here the serial number is taken directly as text, not by way of an int as in ReadConfFields.
    XmlHelper::GetChildText(e, "serialNumber", record.Id);
    XmlHelper::GetChildText(e, "confWireNumber", record.confWireNumber);
    XmlHelper::GetChildText(e, "subject", record.subject);
    record.startDateTime = ReadStart(e);
    record.endDateTime = ReadTime(e, "endTimeUTC", "endTime", VizHelper::VosTimeToLocalTime);
    record.durationSeconds = XmlHelper::GetChildInt(e, "durationSeconds");
    record.IsTop = 0;
    // A missing or empty finishStatus counts as 1. The text is tested first because the number
    // alone wouldn't show that nothing was sent.
    record.finishStatus = XmlHelper::ChildText(e, "finishStatus").IsEmpty() ? 1 : XmlHelper::GetChildInt(e, "finishStatus");
    XmlHelper::ForEachChild(e->FirstChildElement("participators"), "participator", [&](const TiXmlElement& p) {
        ConfRecordMember m;
        m.id = AttrInt(p, "id", 0);
        m.jid = XmlHelper::Attribute(&p, "jid");
        m.mobile = XmlHelper::Attribute(&p, "mobile");
        m.sipAccount = XmlHelper::Attribute(&p, "sipAccount");
        m.callNumber = XmlHelper::Attribute(&p, "callNumber");
        m.name = XmlHelper::Attribute(&p, "name");
        // The role stays a full int in a history record, whereas ReadMember narrows it to a byte.
        m.role = AttrInt(p, "role", 0);
        record.members.push_back(m);
    });
}

bool IsConfProperty(const TiXmlElement* e) {
    bool found = false;
    XmlHelper::ForEachChild(e, "property", [&](const TiXmlElement& p) {
        const CString key = XmlHelper::Attribute(&p, "key");
        // One of these three keys is enough. ReadPush drops property events that carry none of
        // them, so PropertyChanged stays quiet for other settings.
        if (key == u"conference.member.minCount" || key == u"conference.member.maxCount" ||
            key == u"conference.default.callNumType")
            found = true;
    });
    return found;
}

void ReadVolumeState(const TiXmlElement* e, VolumeStateEvent& event) {
    // Serial number and version are kept as texts in this event, unlike the numeric fields of the
    // state events.
    XmlHelper::GetChildText(e, "serialNumber", event.serialNumber);
    XmlHelper::GetChildText(e, "version", event.version);
    event.interval = XmlHelper::GetChildInt(e, "interval");
    XmlHelper::ForEachChild(e->FirstChildElement("participators"), "participator", [&](const TiXmlElement& p) {
        VolumeStateEvent::Participator one;
        // A participator is added even if its sampling yields no number; its sample list is then
        // empty.
        one.id = AttrInt(p, "id", 0);
        one.samples = CProto_Conf::ReadSampling(XmlHelper::Attribute(&p, "sampling"));
        event.participators.push_back(one);
    });
}

}  // namespace

CProto_Conf::~CProto_Conf() {
    // m_viz is only compared, never followed, because the client may have been destroyed before
    // this module.
    if (IVizClient* viz = GetExistingModule<IVizClient>(); viz && viz == m_viz)
        viz->MessageReceived.Disconnect(this, &CProto_Conf::OnMessage);
}

void CProto_Conf::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &CProto_Conf::OnMessage);
}

// Type, timeout and number of sends are left to each request, since creating, changing and
// querying need different values. The reply handler must match the request: it decides which
// record type the completion receives.
void CProto_Conf::Send(const char16_t* type, const CString& body, CallbackMap::Callback reply, int timeoutMs,
                       int sends, ReplyFn completion, AsyContext* context) {
    const CString iq = VizHelper::FormatIq(type, VizDefine::kServiceCti, ConfDomain(), VizDefine::kNsCti, body);
    MappedIq::Send(m_viz, m_replies, completion, context, iq, reply, timeoutMs, sends);
}

// ---- requests

CString CProto_Conf::CreateConferenceBody(const ConfInfo& conf) {
    CString participators;
    for (const ConfMember& m : conf.members) {
        CString one;
        // The chairman goes to the front wherever it stands in the list: members A, B, C with B as
        // chairman are sent as B, A, C. If no account matches, the order stays as given; if
        // several match, the later one ends up first.
        if (m.sipAccount == conf.chairman) {
            one.Format(u"<participator\t\t\t\t\tsipAccount='%s' callNumber='%s' name='%s' email='%s'/>",
                       Esc(m.sipAccount), Esc(m.callNumber), Esc(m.name), Esc(m.email));
            participators = one + participators;
        } else {
            one.Format(u"<participator\t\t\t\t\t\t\t\t\t   sipAccount='%s' callNumber='%s' name='%s' email='%s'/>",
                       Esc(m.sipAccount), Esc(m.callNumber), Esc(m.name), Esc(m.email));
            participators += one;
        }
    }
    CString chatRoom = conf.chatRoomId;
    // Only the part before "@" is sent: "room5@example" becomes "room5", and an id without "@"
    // goes out whole.
    if (const int at = chatRoom.Find(u'@'); at >= 0) chatRoom = chatRoom.Left(at);
    CString body;
    // `participators` is inserted without Esc because it is markup whose values were escaped one
    // by one; escaping it again would turn its tags into text. The start is sent both as UTC and
    // as compact text, the same pair ReadStart looks for in answers.
    body.Format(
        u"\t\t<createConference>\t\t\t<type>%d</type>\t\t\t<subject>%s</subject>            <startTimeUTC>%s</startTimeUTC>\t\t\t<startTime>%s</startTime>\t\t\t<duration>%d</duration>\t\t\t<callType>1</callType>\t\t\t<notify>0</notify>\t\t\t<chairmanIn2Active>false</chairmanIn2Active>\t\t\t<chairmanPWD></chairmanPWD>\t\t\t<participatorPWD></participatorPWD>\t\t\t<isRecord>false</isRecord>\t\t\t<media>0</media>\t\t\t<chatRoomId>%s</chatRoomId>\t\t\t<participators>%s</participators>\t\t</createConference>",
        static_cast<int>(conf.type), Esc(conf.subject), Esc(conf.startTimeUTC), Esc(conf.startTime), conf.duration,
        Esc(chatRoom), participators);
    return body;
}

void CProto_Conf::CreateConference(const ConfInfo& conf, ReplyFn completion, AsyContext* context) {
    // Sent once and with a timeout of its own: a repeat after a lost answer could create a second
    // conference.
    Send(u"set", CreateConferenceBody(conf), CallbackMap::Callback(this, &CProto_Conf::OnCreate), kCreateTimeoutMs, 1,
         completion, context);
}

// Shares OnQuery with the search by SIP account, so both completions receive a ConfQueryReply. The
// account element goes along empty, while the serial number is the key.
void CProto_Conf::QueryConferenceBySerial(const CString& serialNumber, ReplyFn completion, AsyContext* context) {
    CString body;
    body.Format(
        u"<queryConference>\t\t\t\t\t\t<serialNumber>%s</serialNumber>\t\t\t\t\t\t<conferenceSipAccount/>                       </queryConference>",
        Esc(serialNumber));
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnQuery), kIqTimeoutMs, kQuerySends, completion,
         context);
}

// Here the SIP account is the key, and no serialNumber element is sent at all.
void CProto_Conf::QueryConferenceBySip(const CString& sipNumber, ReplyFn completion, AsyContext* context) {
    CString body;
    body.Format(
        u"<queryConference>\t\t\t\t\t\t<conferenceSipAccount>%s</conferenceSipAccount>\t\t\t\t\t  </queryConference>",
        Esc(sipNumber));
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnQuery), kIqTimeoutMs, kQuerySends, completion,
         context);
}

void CProto_Conf::ControlConference(int serialNumber, const Attributes& attributes, ReplyFn completion,
                                    AsyContext* context) {
    CString list;
    // Names and values are both escaped, since the name sits inside a quoted attribute and the
    // value between tags. An attribute named Theme with the value A&B becomes <att
    // name='Theme'>A&amp;B</att>.
    for (const auto& [name, value] : attributes) list.AppendFormat(u"<att name='%s'>%s</att>", Esc(name), Esc(value));
    CString body;
    body.Format(
        u"<controlConference>\t\t\t\t\t  <serialNumber>%d</serialNumber>\t\t\t\t\t  <attibutes>%s</attibutes>\t\t\t\t\t  </controlConference>",
        serialNumber, list);
    // Controlling and creating a conference are the two requests sent as "set"; the others in this
    // module go out as "get", even those that change something.
    Send(u"set", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, 1, completion, context);
}

void CProto_Conf::DelConference(int serialNumber, ReplyFn completion, AsyContext* context) {
    CString body;
    body.Format(u"<delConference><serialNumber>%d</serialNumber></delConference>", serialNumber);
    // The answer is read as a bare status, so the completion gets an IqStatusReply and no
    // conference data.
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, 1, completion, context);
}

void CProto_Conf::AddParticipator(int serialNumber, const ConfMember& member, ReplyFn completion,
                                  AsyContext* context) {
    CString body;
    // The new member has no id yet from the caller's side, so it is described by account, number,
    // name and e-mail; member.id is not sent.
    body.Format(
        u"<addParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t<participator sipAccount='%s' callNumber='%s' name='%s' email='%s'/>\t\t</addParticipator>",
        serialNumber, Esc(member.sipAccount), Esc(member.callNumber), Esc(member.name), Esc(member.email));
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, 1, completion, context);
}

void CProto_Conf::RemoveParticipator(int serialNumber, int memberId, ReplyFn completion, AsyContext* context) {
    CString body;
    // The member is named by its id alone. DelParticipator is the variant that takes several
    // members and sends account and number as well.
    body.Format(
        u"<removeParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t<participator id='%d'/>\t\t</removeParticipator>",
        serialNumber, memberId);
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, 1, completion, context);
}

void CProto_Conf::UpdateParticipator(int serialNumber, int memberId, const CString& oldCallNumber,
                                     const ConfMember& member, ReplyFn completion, AsyContext* context) {
    CString body;
    // member.callNumber is the new number; the old one has to be passed separately because the
    // record holds only one.
    body.Format(
        u"<updateParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t<participator id='%d' sipAccount='%s' oldCallNumber='%s' newCallNumber='%s' name='%s' email='%s'/>\t\t\t</updateParticipator>",
        serialNumber, memberId, Esc(member.sipAccount), Esc(oldCallNumber), Esc(member.callNumber), Esc(member.name),
        Esc(member.email));
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, 1, completion, context);
}

void CProto_Conf::DelParticipator(int serialNumber, const std::vector<ParticipatorRef>& members, ReplyFn completion,
                                  AsyContext* context) {
    CString list;
    // All members go into one request, so there is one status for the whole list and no result per
    // member. An empty list still sends a request with empty participators.
    for (const ParticipatorRef& m : members)
        list.AppendFormat(u"<participator id='%d' sipAccount='%s' callNumber='%s'/>", m.id, Esc(m.sipAccount),
                          Esc(m.callNumber));
    CString body;
    body.Format(
        u"<delParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t<participators>\t\t\t\t%s\t\t\t</participators>\t\t</delParticipator>",
        serialNumber, list);
    // Uses kQuerySends, unlike the other changing requests here, which are sent once.
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, kQuerySends, completion,
         context);
}

void CProto_Conf::ModifyParticipator(int serialNumber, int memberId, int role, const CString& name,
                                     ReplyFn completion, AsyContext* context) {
    CString body;
    // Role and name are both written each time, so a caller changing one of them must pass the
    // current value of the other.
    body.Format(
        u"<modifyParticipator>\t\t\t<serialNumber>%d</serialNumber>\t\t\t<participator id='%d' role='%d' name='%s' />\t\t</modifyParticipator>",
        serialNumber, memberId, role, Esc(name));
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, 1, completion, context);
}

void CProto_Conf::QueryOwn(ReplyFn completion, AsyContext* context) {
    // The request has no parameters: the body names no account, and the answer is read as a list
    // of conferences by OnOwn.
    Send(u"get", u"<queryOwn/>", CallbackMap::Callback(this, &CProto_Conf::OnOwn), kIqTimeoutMs, kQuerySends,
         completion, context);
}

void CProto_Conf::QueryConfExt(int serialNumber, ReplyFn completion, AsyContext* context) {
    CString body;
    body.Format(
        u"<queryConfExt>                        <serialNumber>%d</serialNumber>                        <conferenceSipAccount/>                       </queryConfExt>",
        serialNumber);
    // The completion receives a ConfExtReply, not the ConfQueryReply of the plain queries.
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnConfExt), kIqTimeoutMs, kQuerySends, completion,
         context);
}

void CProto_Conf::BindChatRoom(int serialNumber, ReplyFn completion, AsyContext* context) {
    CString body;
    body.Format(u"<bindChatRoom><serialNumber>%d</serialNumber></bindChatRoom>", serialNumber);
    // This answer has content of its own, the chat room id, hence a separate handler instead of
    // OnStatus.
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnBindChatRoom), kIqTimeoutMs, 1, completion,
         context);
}

void CProto_Conf::CreateVideoConference(int controlVideo, int serialNumber, int participatorId, int monitoredId,
                                        ReplyFn completion, AsyContext* context) {
    CString body;
    // The values are ints and need no escaping. Their order must follow the placeholders: the
    // first id is the participant, the second the one being monitored, and swapping them would
    // still compile.
    body.Format(
        u"<createVideoConference>                          <controlVideo>%d</controlVideo>                          <serialNumber>%d</serialNumber>                          <participator id=\"%d\"/>                          <participatorMonitored id=\"%d\"/>                      </createVideoConference>",
        controlVideo, serialNumber, participatorId, monitoredId);
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnVideoConf), kIqTimeoutMs, 1, completion, context);
}

void CProto_Conf::SetMainVideo(int serialNumber, int memberId, int set, ReplyFn completion, AsyContext* context) {
    CString body;
    // Clearing the main video is sent as member -1: memberId 7 gives id 7 when `set` is nonzero
    // and -1 when it is 0, whatever memberId says.
    body.Format(
        u"<setMainVideo>             <serialNumber>%d</serialNumber>             <participator id='%d' />             <videoType>0</videoType>           </setMainVideo>",
        serialNumber, set != 0 ? memberId : -1);
    Send(u"get", body, CallbackMap::Callback(this, &CProto_Conf::OnStatus), kIqTimeoutMs, 1, completion, context);
}

// ---- replies

IqStatusReply CProto_Conf::ReadStatus(const IqResult& result) {
    // The call service's status rule: one reading for both modules.
    const CtiResult cti = CProto_Call::ReadCtiResult(result);
    // The status is copied as a number, so the constants of CtiResult and the kConf ones must keep
    // the same meanings; ContentOf compares this value with kConfOk.
    IqStatusReply reply;
    reply.status = cti.status;
    reply.code = cti.code;
    reply.text = cti.text;
    return reply;
}

namespace {

// A successful status whose result lacks `path` becomes status 4 (the element, when there).
template <class Reply>
const TiXmlElement* ContentOf(const IqResult& result, const char* path, Reply& reply) {
    // The cast assigns only the common base part of the reply, leaving the fields of the specific
    // answer at their initial values.
    static_cast<IqStatusReply&>(reply) = CProto_Conf::ReadStatus(result);
    if (reply.status != kConfOk) return nullptr;
    int code = 0;
    // `code` is only needed for the call; the outcome was already settled by ReadStatus, and what
    // counts here is whether the element exists.
    const TiXmlElement* e = VizHelper::GetIqResultCode4(result, path, code);
    if (!e) reply.status = kConfErrorReply;
    return e;
}

}  // namespace

CreateConfReply CProto_Conf::ReadCreateConf(const IqResult& result) {
    CreateConfReply reply;
    const TiXmlElement* e = ContentOf(result, "/createConference", reply);
    // The reply already carries the failure status, set by ContentOf, so it can be returned as it
    // is.
    if (!e) return reply;
    // The serial number is kept as received and also as a number, so callers can use either
    // without converting.
    XmlHelper::GetChildText(e, "serialNumber", reply.serialNumberText);
    reply.serialNumber = XmlHelper::GetChildInt(e, "serialNumber");
    XmlHelper::GetChildText(e, "conferenceId", reply.conferenceId);
    XmlHelper::GetChildText(e, "chatRoomId", reply.chatRoomId);
    XmlHelper::GetChildText(e, "confWireNumber", reply.confWireNumber);
    return reply;
}

BindChatRoomReply CProto_Conf::ReadBindChatRoom(const IqResult& result) {
    BindChatRoomReply reply;
    const TiXmlElement* e = ContentOf(result, "/bindChatRoom", reply);
    if (!e) return reply;
    reply.serialNumber = XmlHelper::GetChildInt(e, "serialNumber");
    XmlHelper::GetChildText(e, "chatRoomId", reply.chatRoomId);
    return reply;
}

VideoConfReply CProto_Conf::ReadVideoConf(const IqResult& result) {
    VideoConfReply reply;
    const TiXmlElement* e = ContentOf(result, "/createVideoConference", reply);
    if (!e) return reply;
    // Only the value 1 means true; any other number reads as false.
    reply.controlVideo = XmlHelper::GetChildInt(e, "controlVideo") == 1;
    reply.serialNumber = XmlHelper::GetChildInt(e, "serialNumber");
    // Both ids are attributes of child elements, while the other values are texts of children,
    // hence the different helper.
    reply.participatorId = XmlHelper::FindChildAttributeInt(e, "participator", "id");
    reply.monitoredId = XmlHelper::FindChildAttributeInt(e, "participatorMonitored", "id");
    reply.SSRC = XmlHelper::GetChildInt(e, "SSRC");
    return reply;
}

ConfQueryReply CProto_Conf::ReadQuery(const IqResult& result) {
    ConfQueryReply reply;
    // `result` and `found` answer different questions: the first is the code of the request, the
    // second says whether a conference element came with it. `found` is set only past the check
    // below.
    const TiXmlElement* e = VizHelper::GetIqResult(result, "/queryConference", reply.result);
    if (!e) return reply;
    reply.found = 1;
    ConfInfo& conf = reply.conf;
    ReadConfFields(e, conf);
    // Version and members are read here and not in ReadConfFields, because ReadOwn uses that
    // helper too and takes neither.
    conf.version = XmlHelper::GetChildInt(e, "version");
    XmlHelper::ForEachChild(e->FirstChildElement("participators"), "participator",
                            [&](const TiXmlElement& p) { conf.members.push_back(ReadMember(p)); });
    return reply;
}

OwnConfsReply CProto_Conf::ReadOwn(const IqResult& result) {
    OwnConfsReply reply;
    const TiXmlElement* e = VizHelper::GetIqResult(result, "/queryOwn", reply.result);
    XmlHelper::ForEachChild(e, "conference", [&](const TiXmlElement& c) {
        ConfInfo conf;
        ReadConfFields(&c, conf);
        // Duration is read only for the user's own conferences; ReadQuery leaves conf.duration at
        // its initial value.
        conf.duration = XmlHelper::GetChildInt(&c, "duration");
        reply.confs.push_back(conf);
    });
    return reply;
}

ConfExtReply CProto_Conf::ReadConfExt(const IqResult& result) {
    ConfExtReply reply;
    const TiXmlElement* e = VizHelper::GetIqResult(result, "/queryConfExt", reply.result);
    if (!e) return reply;
    reply.serialNumber = XmlHelper::GetChildInt(e, "serialNumber");
    XmlHelper::GetChildText(e, "conferenceId", reply.conferenceId);
    // Both switches come out as 0, 1 or 2, so testing them for nonzero would take an off switch
    // for an on one.
    reply.muteStatus = ReadSwitch(e, "muteStatus");
    reply.recordStatus = ReadSwitch(e, "recordStatus");
    reply.startDateTime = ReadTime(e, "startTimeUTC", "startTime", VizHelper::VosExactTimeToLocalTime);
    // "creatTime" is the name on the wire and must match it letter for letter, or the time falls
    // back to the epoch.
    reply.createDateTime = ReadTime(e, "creatTimeUTC", "creatTime", VizHelper::VosExactTimeToLocalTime);
    reply.realStartDateTime = ReadTime(e, "realStartTimeUTC", "realStartTime", VizHelper::VosExactTimeToLocalTime);
    reply.mainVideoUser = XmlHelper::GetChildInt(e, "mainVideoUser");
    return reply;
}

void CProto_Conf::OnStatus(AsyContext* context, void* result) {
    // Serves the requests whose answer is only a status; the request id in the context tells them
    // apart.
    IqStatusReply reply = ReadStatus(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Conf::OnCreate(AsyContext* context, void* result) {
    CreateConfReply reply = ReadCreateConf(*static_cast<IqResult*>(result));
    // The address travels as void*, so the completion must cast it to exactly the type made here.
    // The record is a local and is gone after the call.
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Conf::OnBindChatRoom(AsyContext* context, void* result) {
    BindChatRoomReply reply = ReadBindChatRoom(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Conf::OnVideoConf(AsyContext* context, void* result) {
    VideoConfReply reply = ReadVideoConf(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Conf::OnQuery(AsyContext* context, void* result) {
    // ConfQueryReply holds the conference and its members by value, so a completion that keeps
    // them has to copy the record before returning.
    ConfQueryReply reply = ReadQuery(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Conf::OnOwn(AsyContext* context, void* result) {
    OwnConfsReply reply = ReadOwn(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

void CProto_Conf::OnConfExt(AsyContext* context, void* result) {
    ConfExtReply reply = ReadConfExt(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &reply);
}

// ---- pushes

std::vector<int> CProto_Conf::ReadSampling(const CString& text) {
    std::vector<int> samples;
    const std::string utf8 = StringHelper::CStringToUtf8(text);
    // `p` walks inside the buffer of `utf8`, which therefore has to live until the loop is done.
    const char* p = utf8.c_str();
    // At most six numbers are scanned; anything after the sixth is ignored.
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        const long long n = std::strtoll(p, &end, 10);
        if (end == p) break;  // no number: the scan stops
        // A number outside 0 to 15 is left out but still uses up one of the six turns. "3|20|7"
        // gives 3 and 7, so an index in the result isn't always the position in the text.
        if (n >= 0 && n <= 15) samples.push_back(static_cast<int>(n));
        p = end;
        // Only "|" continues the scan: "5 6" ends after 5. A trailing "|", as in "5|", leads to
        // one more turn that finds no number and stops.
        if (*p != '|') break;
        ++p;
    }
    return samples;
}

bool CProto_Conf::ReadPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain, Push& push) {
    // Clears what an earlier push left behind, so after a false return the kind is kNone even if
    // the caller reuses the object.
    push = Push();
    if (head.eventNs != VizDefine::kNsCti) return false;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event) return false;
    // The kind is held in a local and stored in `push` only at the very end, after all the checks.
    Push::Kind kind = Push::kNone;
    if (name == u"conferenceState") kind = Push::kState;
    else if (name == u"conferenceMemberState") kind = Push::kMember;
    else if (name == u"conferenceOver") kind = Push::kOver;
    else if (name == u"updateProperty") kind = Push::kProperty;
    else if (name == u"conferenceVolumeState") kind = Push::kVolume;
    // Unknown events leave before the sender check, so the error below is logged only for
    // conference events.
    if (kind == Push::kNone) return false;
    // Conference events change the table, the windows and the history: only the account's own call
    // service speaks for them.
    if (!VizHelper::IsFromService(head, VizDefine::kServiceCti, domain)) {
        KLOG_ERROR(kProtoConfTag, u"%s from %s ignored: not the call service", name, head.fromBare);
        return false;
    }
    // Only the part of `push` that belongs to the kind is filled; the others keep their initial
    // values.
    switch (kind) {
    case Push::kState:
        ReadConfState(event, push.state);
        break;
    case Push::kMember:
        ReadMemberState(event, push.member);
        break;
    case Push::kOver:
        ReadConfOver(event, push.over);
        break;
    case Push::kProperty:
        // This test comes after the sender check, so nothing inside the event is examined until
        // its origin is settled.
        if (!IsConfProperty(event)) return false;
        break;
    case Push::kVolume:
        ReadVolumeState(event, push.volume);
        break;
    // The early return above already handled kNone; the case keeps the switch complete.
    case Push::kNone:
        return false;
    }
    push.kind = kind;
    return true;
}

void CProto_Conf::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (!head) return;
    Push push;
    // Anything that isn't an accepted conference event ends here without a signal.
    if (!ReadPush(*head, stanza, ConfDomain(), push)) return;
    // The kind decides which member of `push` may be read, in step with the switch in ReadPush: a
    // new kind needs a case in both.
    switch (push.kind) {
    case Push::kState:
        ConfStateNotify.Emit(push.state);
        break;
    case Push::kMember:
        MemberStateNotify.Emit(push.member);
        break;
    case Push::kOver:
        ConfOverNotify.Emit(push.over);
        break;
    case Push::kProperty:
        // This signal carries no data, since ReadPush only checks the keys and stores no values;
        // listeners learn that something changed, not what.
        PropertyChanged.Emit();
        break;
    case Push::kVolume:
        VolumeStateNotify.Emit(push.volume);
        break;
    case Push::kNone:
        break;
    }
}
