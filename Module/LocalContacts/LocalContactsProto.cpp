/*
 * Asks the server over the XMPP client to apply a contacts sync, and turns the privacy service's
 * "sync" events into SyncSignal. ApplySync parks the caller's completion in m_replies under a
 * request id, and OnReply finds it again through the id in the carrier context. Pushes take a
 * separate path through OnMessage and touch no pending request. Load has to run first, since it
 * fetches the client; without one, ApplySync completes at once with status 2.
 */
#include "Module/LocalContacts/LocalContactsProto.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {
constexpr const char* kLocalContactsProtoTag = "LocalContacts";
}  // namespace

LocalContactsProto::~LocalContactsProto() {
    // m_viz is used only if the registry still holds that same client, so a client destroyed
    // earlier is never dereferenced.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->MessageReceived.Disconnect(this, &LocalContactsProto::OnMessage);
}

void LocalContactsProto::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &LocalContactsProto::OnMessage);
}

void LocalContactsProto::ApplySync(const CString& localVersion, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The version lands inside an attribute value, so it is escaped to keep markup characters from
    // breaking the request.
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServicePrivacy, CurrentUserOrEmpty().domain,
                                           VizDefine::kNsLocalContacts,
                                           FormatW(u"<applySync localVersion='%s' />", XmlHelper::EscapeXml(localVersion)));
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &LocalContactsProto::OnReply),
                   kTimeoutMs, kSends);
}

void LocalContactsProto::OnReply(AsyContext* carrier, void* argument) {
    const IqResult& reply = *static_cast<IqResult*>(argument);
    LocalContactsSyncResult result;
    // Status becomes 0 on success, 1 on timeout, 2 on a lost connection and 4 on an error reply. A
    // failure with another reason leaves the default status.
    if (reply.code == 0) {
        result.status = 0;
    } else if (reply.reason == IqResult::kReasonTimeOut) {
        result.status = 1;
    } else if (reply.reason == IqResult::kReasonDisconnected) {
        result.status = 2;
    } else if (reply.reason == IqResult::kReasonErrorReply) {
        result.status = 4;
        if (const TiXmlElement* error = VizHelper::GetIqError(reply)) {
            result.errorCode = XmlHelper::GetChildInt(error, "code");
            // Without a language callback the index is 0, which reads the plain "text" element, as
            // does an index other than 1 or 2.
            const int language = m_language ? m_language() : 0;
            result.ErrorText = XmlHelper::ChildText(error, language == 2 ? "text_en-US" : language == 1 ? "text_zh-TW" : "text");
        }
    }
    m_replies.Take(MappedIq::RequestId(carrier), &result);
}

void LocalContactsProto::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (head->eventNs != VizDefine::kNsLocalContacts) return;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || name != u"sync") return;
    // The archive replaces the user's contacts: only the privacy service of the account may announce one.
    if (!VizHelper::IsFromService(*head, VizDefine::kServicePrivacy, CurrentUserOrEmpty().domain)) {
        KLOG_WARN(kLocalContactsProtoTag, u"sync from %s ignored: not the privacy service", head->fromBare);
        return;
    }
    LocalContactsSyncEvent sync;
    sync.Version = XmlHelper::ChildText(event, "version");
    sync.Id = XmlHelper::ChildText(event, "id");
    sync.DownloadURL = XmlHelper::ChildText(event, "downloadURL");
    // The event is a local passed by address, so a handler that needs it after Emit has to copy
    // it.
    SyncSignal.Emit(&sync);
}
