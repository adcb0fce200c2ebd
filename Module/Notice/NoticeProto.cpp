/*
 * Translates between the message service's XML and the notice types. Each request passes through
 * Send, which keeps the caller's completion under a request id; the matching reply handler reads
 * the answer with a static reader and gives the value to that completion. Pushes arrive in
 * OnMessage, are classified by ReadPush and leave as one of two signals. Load must run first to
 * obtain the client and follow its messages; without a client, requests complete at once as
 * failed.
 */
#include "Module/Notice/NoticeProto.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kNoticeProtoTag = "NoticeProto";

}  // namespace

NoticeProto::~NoticeProto() {
    // Disconnects only from the client that Load connected to, and only while the registry still
    // has it.
    if (IVizClient* viz = GetExistingModule<IVizClient>(); viz && viz == m_viz)
        viz->MessageReceived.Disconnect(this, &NoticeProto::OnMessage);
}

void NoticeProto::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &NoticeProto::OnMessage);
}

// ---- requests

CString NoticeProto::GetUrgentNoticesBody() {
    // Asks for unprocessed notices in descending order, from index 0 and at most 10000 of them. It
    // is a single request: no further page is fetched.
    return u"<getUrgentNotices>\t\t<onlyUnProcessed>true</onlyUnProcessed>\t\t<isASC>false</isASC>\t\t"
           u"<startIndex>0</startIndex>\t\t<maxNumber>10000</maxNumber>\t\t</getUrgentNotices>";
}

CString NoticeProto::CheckUrgentNoticeBody(const CString& noticeId) {
    return u"<checkUrgentNotice><noticeId>" + XmlHelper::EscapeXml(noticeId) + u"</noticeId></checkUrgentNotice>";
}

// Two callbacks are in play: reply is this module's own handler for the raw IQ answer, while
// completion is the caller's and receives the value read from it.
void NoticeProto::Send(const CString& body, ReplyFn reply, ReplyFn completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    MappedIq::Send(
        m_viz, m_replies, completion, context,
        VizHelper::FormatIq(u"get", VizDefine::kServiceMessage, GetUserFolders().domain, VizDefine::kNsNotice, body),
        reply, kIqTimeoutMs, kIqSends);
}

void NoticeProto::GetUrgentNotices(ReplyFn completion, AsyContext* context) {
    Send(GetUrgentNoticesBody(), ReplyFn(this, &NoticeProto::OnNoticesReply), completion, context);
}

void NoticeProto::CheckUrgentNotice(const CString& noticeId, ReplyFn completion, AsyContext* context) {
    Send(CheckUrgentNoticeBody(noticeId), ReplyFn(this, &NoticeProto::OnCheckReply), completion, context);
}

void NoticeProto::OnNoticesReply(AsyContext* context, void* result) {
    // The list is a local passed by address, so a completion that wants to keep the notices must
    // copy them.
    UrgentNoticeList list = ReadNotices(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &list);
}

// The completion receives a pointer to a local int, valid only during the call.
void NoticeProto::OnCheckReply(AsyContext* context, void* result) {
    int code = ReadCheck(*static_cast<IqResult*>(result));
    m_replies.Take(MappedIq::RequestId(context), &code);
}

// ---- readers

void NoticeProto::ParseNotice(const TiXmlElement* element, UrgentNotice& out) {
    using XmlHelper::ChildText;
    out.FromId = ChildText(element, "fromId");
    out.FromType = ChildText(element, "fromType");
    out.FromName = ChildText(element, "fromName");
    out.NoticeId = ChildText(element, "noticeId");
    out.Title = ChildText(element, "title");
    out.Alert = ChildText(element, "alert");
    out.Sound = ChildText(element, "sound");
    // The server's time text is converted to local time here, so the comparisons of notices work
    // on converted values.
    out.CreateTime = VizHelper::SvrFmtTimeToLocalTime(ChildText(element, "createTime"));
    // The guard on element gives a null element no action names instead of a crash in this loop.
    for (const TiXmlElement* action = element ? element->FirstChildElement("actionName") : nullptr; action;
         action = action->NextSiblingElement("actionName")) {
        const CString lang = XmlHelper::Attribute(action, "lang");
        // Picks the target member by language tag. Other tags give a null pointer and are skipped;
        // if a tag repeats, the last one stays.
        CString* name = lang == u"zh-CN"   ? &out.ActionNameCn
                        : lang == u"zh-TW" ? &out.ActionNameTw
                        : lang == u"en-US" ? &out.ActionNameEn
                                           : nullptr;
        if (name) *name = StringHelper::Utf8ToCString(action->GetText());
    }
    out.ActionUrl = ChildText(element, "actionUrl");
}

UrgentNoticeList NoticeProto::ReadNotices(const IqResult& result) {
    UrgentNoticeList list;
    // The outcome goes into list.Code. A reply without an answer or "items" element gives an empty
    // list, so callers must look at Code, not at emptiness, to detect a failure.
    const TiXmlElement* answer = VizHelper::GetIqResult(result, "/getUrgentNotices", list.Code);
    const TiXmlElement* items = answer ? answer->FirstChildElement("items") : nullptr;
    for (const TiXmlElement* item = items ? items->FirstChildElement("item") : nullptr; item;
         item = item->NextSiblingElement("item")) {
        UrgentNotice notice;
        ParseNotice(item, notice);
        // Notices keep the order of the reply, which NoticeCtrl relies on when two are equally
        // new.
        list.Notices.push_back(std::move(notice));
    }
    return list;
}

int NoticeProto::ReadCheck(const IqResult& result) {
    // Starts as failure, so success has to be reported explicitly by the helper.
    int code = -1;
    VizHelper::GetIqResultAt(result, std::string(), code);
    return code;
}

NoticeProto::Push NoticeProto::ReadPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                        UrgentNotice& notice, CString& confirmedId) {
    // The checks go from namespace to event name to sender, so the warning below is logged only
    // for stanzas that would otherwise have counted as a push.
    if (head.eventNs != VizDefine::kNsNotice) return Push::kNone;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || (name != u"urgentNotice" && name != u"urgentNoticeConfirmed")) return Push::kNone;
    // A notice asks every user to act on it: only the account's own message service speaks for one.
    if (!VizHelper::IsFromService(head, VizDefine::kServiceMessage, domain)) {
        KLOG_WARN(kNoticeProtoTag, u"%s from %s ignored: not the message service", name, head.fromBare);
        return Push::kNone;
    }
    // Only the output that belongs to the result is filled: a confirmation with noticeId "n7" sets
    // confirmedId to "n7" and leaves notice untouched, while a new notice leaves confirmedId
    // untouched.
    if (name == u"urgentNoticeConfirmed") {
        confirmedId = XmlHelper::ChildText(event, "noticeId");
        return Push::kConfirmed;
    }
    ParseNotice(event, notice);
    return Push::kNotice;
}

void NoticeProto::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Both pointers are checked here because ReadPush takes the head by reference and goes on to
    // search the stanza.
    if (!head || !stanza) return;
    UrgentNotice notice;
    CString confirmedId;
    // The domain is read anew for each message, so the sender check follows the account signed in
    // at that moment.
    switch (ReadPush(*head, stanza, GetUserFolders().domain, notice, confirmedId)) {
        // Listeners get a reference to a local of this call and must copy the notice to keep it,
        // as NoticeCtrl does.
        case Push::kNotice: NoticePushed.Emit(notice); break;
        case Push::kConfirmed: NoticeConfirmed.Emit(confirmedId); break;
        case Push::kNone: break;
    }
}
