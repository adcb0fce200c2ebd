/*
 * Carries the account's chat messages over XMPP: it sends them, waits for the service's receipts,
 * turns incoming stanzas into signals and queries the message archive. A send or read receipt is
 * recorded under its text id in m_replies and a pending map until OnReceipt, the scan timer or a
 * disconnect completes it. Archive queries and similar requests go through Request under a number
 * instead, and OnReply builds their typed result. Archive pages are parsed off the UI thread with
 * their own parsers and user copy, while the maps and the module's parsers belong to the UI
 * thread. Load must run before messages can be received.
 */
#include "Module/Service/Proto_/Proto_Im.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "Module/ChatSession/Codec/ChatSessionCodec.h"
#include "Module/Component/ImEnvelope.h"
#include "Module/Component/ImHtmlParser.h"
#include "Module/Component/ImPubAccBroadcastParser.h"
#include "Module/Component/ImStdParser.h"
#include "Module/Component/ImXNodeParser.h"
#include "Module/Component/ImXqCustomParser.h"
#include "Module/Component/ImXqRichParser.h"
#include "Module/FileTransfer/ChatFileReader.h"
#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/ProtoText.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Clock.h"

namespace {

using proto_text::BoolText;
using proto_text::Text;
using proto_text::ToInt;

constexpr const char* kProtoImTag = "ProtoIm";
constexpr char16_t kNsDiscoInfo[] = u"http://jabber.org/protocol/disco#info";
constexpr char16_t kNodeOffline[] = u"http://jabber.org/protocol/offline";
constexpr char16_t kDelLocalFile[] = u"ture";  // sic: the service's word, both ways

using XmlHelper::Attribute;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;

// Whole seconds between two ticks.
std::uint64_t AgeSeconds(std::uint64_t now, std::uint64_t then) { return now > then ? (now - then) / 1000 : 0; }

// The operations' elements in the archive answers.
constexpr const char* kRecentArchivePath = "/queryRecentArchive";
// An archive path serves twice per query: ArchivePageReader finds the page with it off the UI
// thread, and OnReply reads Code and the remaining fields with it. Both have to name the same
// element, or the code and the events would come from different places.
constexpr const char* kArchivePath = "/queryArchive";
constexpr const char* kArchivesByIdPath = "/queryArchivesById";
constexpr const char* kHistoryPath = "/queryHistoryArchive";

// The page a reply's prepare function read (none for a time-out or a lost connection).
void TakePage(const IqResult& reply, std::vector<ImEvent>& events) {
    // The page is held as a void pointer, so this cast is right only for replies whose request
    // used ArchivePageReader, which stores exactly this vector type. The events are moved out, so
    // a second call for the same reply would find an empty page.
    if (auto* page = static_cast<std::vector<ImEvent>*>(reply.prepared.get())) events = std::move(*page);
}

// The archive element of a deletion or recall; empty for a kind without one.
CString ArchiveElement(const ArchiveRef& ref, bool withDelLocalFile) {
    // Both values end up inside single-quoted attributes, so they are escaped first; a quote in an
    // id would otherwise end the attribute early.
    const CString id = EscapeXml(ref.MsgId);
    const CString with = EscapeXml(ref.SessionId);
    const char16_t* del = ref.DelLocalFile ? kDelLocalFile : u"false";
    switch (ref.Kind) {
        case ArchiveRef::kMessage: return FormatW(u"<archive id='%s' type='message' with='%s'/>", id, with);
        // A deletion passes withDelLocalFile as true and a recall passes false, so the
        // delLocalFile attribute appears in deletions of files and nowhere in a recall. Plain
        // messages have no such attribute in either case.
        case ArchiveRef::kOfflineFile:
            return withDelLocalFile
                       ? FormatW(u"<archive id='%s' type='offlineFile' delLocalFile='%s' with='%s'/>", id, del, with)
                       : FormatW(u"<archive id='%s' type='offlineFile' with='%s'/>", id, with);
        case ArchiveRef::kChatRoomSharedFile:
            return withDelLocalFile
                       ? FormatW(u"<archive id='%s' type='chatRoomSharedFile' delLocalFile='%s' with='%s'/>", id, del,
                                 with)
                       : FormatW(u"<archive id='%s' type='chatRoomSharedFile' with='%s'/>", id, with);
        // A kOther reference adds nothing to the request, so the caller's other references still
        // go out.
        default: return CString();
    }
}

// The record of a chat message that did not go out or got no receipt.
ImSendResult FailedSend(ImMsg msg) {
    // Code -1 marks the failure, against the 0 that OnReceipt sets. The message travels inside the
    // result, so the completion can show or retry it without keeping its own copy.
    ImSendResult result;
    result.Code = -1;
    result.Time = VizHelper::GetServerTime();
    result.Msg = std::move(msg);
    return result;
}

// An "archive" child of a deletion or recall push.
ArchiveRef ReadArchiveRef(const TiXmlElement* archive) {
    ArchiveRef ref;
    ref.SessionId = Attribute(archive, "with");
    ref.MsgId = Attribute(archive, "id");
    ref.Kind = CProto_Im::ArchiveKind(Attribute(archive, "type"));
    // The comparison uses the service's own spelling, so the flag becomes 1 just for that word; a
    // correctly spelled "true" gives 0.
    ref.DelLocalFile = Attribute(archive, "delLocalFile") == kDelLocalFile ? 1 : 0;
    return ref;
}

}  // namespace

// The parser chain in its order: HTML body, non-text block, rich items, public-account broadcast,
// custom, plain body.
class CProto_Im::Parsers {
public:
    // Of the six parsers the rich one alone takes the locale, which is why SetLocale has just that
    // one to update.
    explicit Parsers(const ImLocale& locale) : rich(locale) {}

    ImHtmlParser html;
    ImXNodeParser xnode;
    ImXqRichParser rich;
    ImPubAccBroadcastParser broadcast;
    ImXqCustomParser custom;
    ImStdParser plain;
    // The entries point at the members above, so a Parsers object must not be copied: the copy's
    // chain would still lead to the first object's parsers. The UI thread and each archive page
    // therefore build their own.
    ImContentParser* const chain[6] = {&html, &xnode, &rich, &broadcast, &custom, &plain};
};

// What a request remembers until its answer comes. The kind selects the reader in OnReply, and the
// other fields hold what the result must name but OnReply does not read from the answer, such as
// the asker or the recalled message.
class CProto_Im::ReplyContext : public AsyContext {
public:
    explicit ReplyContext(ReplyKind kind, CString asker = CString()) : m_kind(kind), m_asker(std::move(asker)) {}
    ReplyKind m_kind;  // the request id is in m_user
    CString m_asker;              // the customer-service requests
    CString m_sessionId, m_msgId;  // the recall
};

CProto_Im::CProto_Im() = default;

CProto_Im::~CProto_Im() {
    // The module may already be gone or replaced when this one is destroyed. Comparing the stored
    // pointer with the registry's current instance avoids calling Disconnect through a dangling
    // pointer; the same holds for the session and the application below.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz) m_viz->MessageReceived.Disconnect(this, &CProto_Im::OnMessage);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->Disconnected.Disconnect(this, &CProto_Im::OnDisconnected);
    if (m_app && GetExistingModule<IApp>() == m_app) m_app->Started.Disconnect(this, &CProto_Im::OnAppStarted);
}

void CProto_Im::Load() {
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->Disconnected.Connect(this, &CProto_Im::OnDisconnected);
    m_app = GetModule<IApp>();
    if (m_app) m_app->Started.Connect(this, &CProto_Im::OnAppStarted);
    m_viz = GetModule<IVizClient>();
    // Without a client the module still loads: SendIm and SendProcessed then complete with a
    // failure, and no message arrives.
    if (m_viz) {
        m_viz->MessageReceived.Connect(this, &CProto_Im::OnMessage);
    } else {
        KLOG_ERROR(kProtoImTag, u"no XMPP client: messages can be neither sent nor received");
    }
    // Built once and kept if already there, so a second Load does not replace parsers in use;
    // after Clear it creates them again.
    if (!m_parsers) m_parsers = std::make_unique<Parsers>(m_locale);
}

void CProto_Im::SetLocale(ImLocale locale) {
    m_locale = std::move(locale);
    // Changes the UI thread's parser in place. An archive page already requested keeps the locale
    // that was copied when its query was sent.
    if (m_parsers) m_parsers->rich.SetLocale(m_locale);
}

void CProto_Im::Clear() {
    // Stops resending and receiving, but leaves the pending maps and their completions as they
    // are. Once the parsers are gone, ParseChatMessage reads just the envelope, and OnMessage
    // raises no ImReceived.
    m_scanTimer.Disarm();
    m_parsers.reset();
}

// ---- receiving

bool CProto_Im::ParseChatMessage(const TiXmlElement* message, const StanzaHead& head, ImMsg& msg) {
    if (!m_parsers) {
        // The envelope is still read, because a caller may keep the message although false is
        // returned, as the support-message answer in OnReply does.
        ImEnvelope::Parse(head, message, msg);
        return false;
    }
    return ParseChatMessageWith(*m_parsers, GetUserFolders(), message, head, msg);
}

bool CProto_Im::ParseChatMessageWith(Parsers& parsers, const CurrentUserInfo& user, const TiXmlElement* message,
                                     const StanzaHead& head, ImMsg& msg) {
    // The envelope comes first, and a message whose envelope cannot be read reaches no parser. The
    // first parser in the chain that accepts the message ends the search, so the chain's order
    // decides between parsers that could both take it. On false, msg may be partly filled.
    if (!ImEnvelope::Parse(head, message, msg, user)) return false;
    for (ImContentParser* parser : parsers.chain) {
        if (parser->Parse(msg, message)) return true;
    }
    return false;
}

// Reads the service's type word; ArchiveElement writes the same three words back. An unknown or
// empty type becomes kOther.
int CProto_Im::ArchiveKind(const CString& type) {
    if (type == u"message") return ArchiveRef::kMessage;
    if (type == u"offlineFile") return ArchiveRef::kOfflineFile;
    if (type == u"chatRoomSharedFile") return ArchiveRef::kChatRoomSharedFile;
    return ArchiveRef::kOther;
}

// Collects from two spellings of the same push: attributes on the element itself and repeated
// child elements. Both are added, so messageId='a' together with a child messageId holding b gives
// the ids a, b. The lists are cleared first, so a null element leaves them empty rather than with
// old content.
void CProto_Im::ParseProcessed(const TiXmlElement* processed, std::vector<CString>& ids, std::vector<CString>& withs) {
    ids.clear();
    withs.clear();
    if (!processed) return;
    if (const char* id = processed->Attribute("messageId")) ids.push_back(Text(id));
    if (const char* with = processed->Attribute("with")) withs.push_back(Text(with));
    for (const TiXmlElement* e = processed->FirstChildElement("messageId"); e; e = e->NextSiblingElement("messageId"))
        ids.push_back(Text(e->GetText()));
    for (const TiXmlElement* e = processed->FirstChildElement("with"); e; e = e->NextSiblingElement("with"))
        withs.push_back(Text(e->GetText()));
}

bool CProto_Im::IsTrusted(const StanzaHead& head, const CString& service) const {
    const CurrentUserInfo me = CurrentUserOrEmpty();
    // Until the user's domain is known, nothing is accepted. This has to stand before the next
    // test, which would otherwise accept a stanza without a sender while no user is logged in.
    if (me.domain.IsEmpty()) return false;
    // A stanza without a sender comes from the user's own account on the server (RFC 6120 8.1.2.1).
    if (head.fromBare.IsEmpty() || head.fromBare.CompareNoCase(me.bareJid) == 0) return true;
    return VizHelper::IsFromService(head, service, me.domain);
}

// Sorts a stanza in a fixed order: service events and receipts, then custom client messages, then
// chat messages. The order matters because the first two are message stanzas as well and would
// otherwise be offered to the chat parsers.
void CProto_Im::OnMessage(StanzaHead* received, TiXmlElement* stanza, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!received || !stanza) return;
    StanzaHead head = *received;  // a synchronised message replaces it
    if (OnServicePush(head, stanza)) return;

    // A custom message between clients.
    if (head.type == u"normal") {
        const TiXmlElement* x = stanza->FirstChildElement("x");
        // The namespace decides, since other stanzas can also have type normal and an x child;
        // those go on to the chat parsers. A custom message ends here even when its data is empty,
        // in which case no signal is raised.
        if (x && Attribute(x, "xmlns") == VizDefine::kNsCustomMsg) {
            const TiXmlElement* data = x->FirstChildElement("data");
            const CString text = data ? Text(data->GetText()) : CString();
            if (!text.IsEmpty()) {
                CustomMsgPush push{Attribute(stanza, "from"), text};
                // The signal carries a pointer to a local, as the other signals here do with
                // theirs, so a listener that needs the data later has to copy it.
                CustomMsgReceived.Emit(&push);
            }
            return;
        }
    }

    ImMsg msg;
    if (ParseChatMessage(stanza, head, msg)) ImReceived.Emit(&msg);
}

// True means the stanza is dealt with, including one that was refused and logged; false lets
// OnMessage go on with it as ordinary traffic. Each branch first checks that the event is one it
// knows and then who sent it, so unknown events are not logged as refused.
bool CProto_Im::OnServicePush(StanzaHead& head, TiXmlElement* stanza) {
    CString name;
    // Returns true so that a refused push ends here and is not read as a chat message afterwards.
    // It reads name by reference, so name must be set before the call.
    auto refuse = [&head, &name]() {
        KLOG_WARN(kProtoImTag, u"%s from %s dropped: not the service or the own account", name, head.fromBare);
        return true;
    };

    // Read states.
    if (head.eventNs == VizDefine::kNsMessageState) {
        TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
        if (!event || (name != u"processed" && name != u"markRead")) return false;
        if (!IsTrusted(head, VizDefine::kServiceMessage)) return refuse();
        // The two events differ in detail: processed gives bare ids and conversations, while
        // markRead gives one record per message with its unread count, conversation and time.
        if (name == u"processed") {
            std::vector<CString> ids, withs;
            ParseProcessed(event, ids, withs);
            ReadStatePushed.Emit(ids, withs);
        } else {
            std::vector<MarkReadItem> items;
            for (const TiXmlElement* m = event->FirstChildElement("message"); m; m = m->NextSiblingElement("message")) {
                MarkReadItem item;
                item.Id = Attribute(m, "id");
                item.UnRead = ToInt(Attribute(m, "unRead"));
                item.With = Attribute(m, "with");
                const CString stamp = Attribute(m, "timestamp");
                // Without a timestamp attribute the item keeps its default time; an empty text is
                // not handed to the conversion.
                if (!stamp.IsEmpty()) item.Timestamp = VizHelper::SvrFmtTimeToLocalTime(stamp);
                items.push_back(std::move(item));
            }
            MarkReadPushed.Emit(&items);
        }
        return true;
    }

    // Delivery receipts of chat messages and read receipts.
    if (head.firstChild == u"received") {
        const TiXmlElement* receipt = stanza->FirstChildElement("received");
        // The element name is not enough, because message carbons (XEP-0280) have a received
        // element too. With another namespace the stanza goes on to the later checks.
        if (Attribute(receipt, "xmlns") != ImEnvelope::kNsReceipts) return false;
        // Peers' clients answer receipt requests too; only the service's receipt completes a send, and the
        // peers' are ordinary traffic, dropped without a log line.
        if (!IsTrusted(head, VizDefine::kServiceMessage)) return true;
        OnReceipt(receipt, stanza);
        return true;
    }

    // The message service's events.
    if (head.eventNs == VizDefine::kNsMessage) {
        TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
        if (!event || (name != u"userSendMsgSynchronize" && name != u"delArchive" && name != u"cancelArchive"))
            return false;
        // The sender is checked on the outer head. This must happen before the synchronised
        // message's head replaces it, because the inner message names its own sender and not the
        // service that delivered it.
        if (!IsTrusted(head, VizDefine::kServiceMessage)) return refuse();
        if (name == u"userSendMsgSynchronize") {
            const TiXmlElement* inner = event->FirstChildElement("message");
            if (!inner) return false;
            VizHelper::ParseStanzaHead(inner, head);
            ImEvent synced;
            // A synchronised message counts as handled from the start, whereas an archived one
            // takes this from its isProcessed element.
            synced.Handled = 1;
            synced.IsNew = 1;
            if (!ParseChatMessage(inner, head, synced.Msg)) return false;
            ImSynced.Emit(&synced);
            return true;
        }
        if (name == u"delArchive") {
            std::vector<ArchiveRef> refs;
            for (const TiXmlElement* a = event->FirstChildElement("archive"); a; a = a->NextSiblingElement("archive"))
                refs.push_back(ReadArchiveRef(a));
            // A deletion passes the conversation on as the service wrote it; the translation to
            // the user's view is done for recalls alone.
            ImsDeleted.Emit(&refs);
            return true;
        }
        RecallPush recall;
        if (const TiXmlElement* op = event->FirstChildElement("operator")) recall.Operator = FullJid::Parse(Attribute(op, "jid")).bare;
        // Read once before the loop, as it is compared with the operator for each archive element.
        const CString own = CurrentUserOrEmpty().bareJid;
        for (const TiXmlElement* a = event->FirstChildElement("archive"); a; a = a->NextSiblingElement("archive")) {
            // An example for two people, where the own account is alice: a recall by bob
            // with='alice' gets SessionId bob, since bob is the partner. A recall by alice herself
            // with='bob' keeps bob.
            ArchiveRef ref = ReadArchiveRef(a);
            // The conversation as the user sees it: a room or service address stays; between two people
            // it is the partner, which is the operator unless the user recalled it.
            if (Utility::GetJidKind(ref.SessionId) == 0 && recall.Operator != own) ref.SessionId = recall.Operator;
            recall.Refs.push_back(std::move(ref));
        }
        ImsCanceled.Emit(&recall);
        return true;
    }

    // A customer-service binding.
    if (head.eventNs == VizDefine::kNsPublic) {
        const TiXmlElement* binding = VizHelper::FindEventChild(stanza, u"supportAssociateBindingChanged");
        if (!binding) return false;
        // Set by hand because this branch looks the event up by its name instead of asking
        // GetEventElement for it, and refuse puts the name in its log line.
        name = u"supportAssociateBindingChanged";
        if (!IsTrusted(head, VizDefine::kServicePublic)) return refuse();
        SupportAssociateBinding change;
        change.Operator = FullJid::Parse(Attribute(binding->FirstChildElement("operator"), "jid")).bare;
        XmlHelper::GetChildAttribute(binding, "publicAccount", "jid", change.PublicAccount);
        XmlHelper::GetChildAttribute(binding, "supportAssociateFrom", "jid", change.SupportAssociateFrom);
        XmlHelper::GetChildAttribute(binding, "supportAssociateTo", "jid", change.SupportAssociateTo);
        XmlHelper::GetChildAttribute(binding, "asker", "jid", change.Asker);
        change.BindVersion = ChildText(binding, "bindVersion");
        SupportAssociateChanged.Emit(&change);
        return true;
    }
    return false;
}

// Completes the send or read receipt that waits under this id. An id found in neither map is
// ignored, which covers a repeated receipt, or one that comes after the timer has given up.
void CProto_Im::OnReceipt(const TiXmlElement* received, const TiXmlElement* stanza) {
    const CString id = Attribute(received, "id");
    auto send = m_pendingSends.find(id);
    if (send != m_pendingSends.end()) {
        ImSendResult result;
        result.Code = 0;
        // Without a readable stamp: when it arrived, on the server's clock.
        const CString stamp = Attribute(stanza->FirstChildElement("delay"), "stamp");
        result.Time = stamp.IsEmpty() ? TimeHelper::kEpoch : VizHelper::SvrFmtTimeToLocalTime(stamp);
        if (result.Time == TimeHelper::kEpoch) result.Time = VizHelper::GetServerTime();
        const char* unread = received->Attribute("unRead");
        // -1 says that the receipt carried no count, which is different from a count of 0.
        result.UnreadCount = unread ? ToInt(Text(unread)) : -1;
        result.Msg = std::move(send->second.Msg);
        // The entry goes before the completion runs. The completion may send again, and that could
        // change the map under the iterator; an entry still there would also make SendIm refuse
        // the same id.
        m_pendingSends.erase(send);
        DisarmScanWhenIdle();
        m_replies.TakeStr(id, &result);
    }
    auto receipt = m_pendingReceipts.find(id);
    if (receipt != m_pendingReceipts.end()) {
        // Same order as for a send: the record is removed and the timer stopped if idle, and then
        // the completion gets its code, here 0 for success.
        m_pendingReceipts.erase(receipt);
        DisarmScanWhenIdle();
        int code = 0;
        m_replies.TakeStr(id, &code);
    }
}

// ---- sending

bool CProto_Im::Serialize(const ImMsg& msg, CString& stanza) {
    // The custom dialect is tried first and the rich one just when the custom one declines. These
    // two are members apart from m_parsers, so a message can be written even when Clear has
    // dropped the receiving parsers.
    return m_custom.SerializeContent(msg, stanza) || m_rich.SerializeContent(msg, stanza);
}

void CProto_Im::FailSend(const ImMsg& msg, ReplyFn done, AsyContext* context) {
    // The failure goes straight to the caller's completion and not through m_replies. When an id
    // is refused as a duplicate, the entry in m_replies belongs to the earlier send and must stay
    // for its receipt.
    ImSendResult result = FailedSend(msg);
    CompleteRequest(done, context, &result);
}

// False means nothing was sent, but the completion still gets a failed result, so a caller must
// not report the error twice. True means the message is on its way; its completion follows with a
// receipt or after the last try.
bool CProto_Im::SendIm(const ImMsg& msg, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const char16_t* refusal = nullptr;
    CString stanza;
    if (msg.Id.IsEmpty()) {
        refusal = u"it has no id";
    } else if (m_pendingSends.count(msg.Id) || m_replies.ContainsStr(msg.Id)) {
        // The id is the key in both maps. A second send under it would leave one receipt to answer
        // two completions.
        refusal = u"its id is still waiting for a receipt";
    } else if (!m_viz) {
        refusal = u"there is no XMPP client";
    } else if (!Serialize(msg, stanza)) {
        refusal = u"no dialect writes it";
    }
    if (refusal) {
        KLOG_ERROR(kProtoImTag, u"message %s not sent: %s", msg.Id, refusal);
        FailSend(msg, done, context);
        return false;
    }
    // A copy of the message is kept because a resend writes the stanza anew with its Resend mark.
    // The record and the completion are both stored before SendXml, so a receipt finds them
    // however soon it arrives.
    m_pendingSends.emplace(msg.Id, PendingSend{msg, GetTickCount64(), kSendTries});
    ArmScan();
    m_replies.AddStr(msg.Id, context, done);
    m_viz->SendXml(stanza);
    return true;
}

bool CProto_Im::IsSending(const CString& msgId) const {
    // Both maps are asked, as in SendIm. When the timer gives up several messages, they have
    // already left m_pendingSends while their completions still wait in m_replies.
    return m_pendingSends.count(msgId) || m_replies.ContainsStr(msgId);
}

// Tells the service what was read and waits for its receipt under a fresh id. Unlike a chat
// message it is sent once: without a receipt it completes with -1 after kReceiptTimeoutSeconds or
// at a disconnect.
void CProto_Im::SendProcessed(const ReadReceiptRequest& request, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString id = Utility::NewGuidString();
    if (id.IsEmpty() || !m_viz || m_replies.ContainsStr(id)) {
        KLOG_ERROR(kProtoImTag, u"read receipt not sent");
        int code = -1;
        CompleteRequest(done, context, &code);
        return;
    }
    // Recorded with its tick before the stanza goes out, for the same reason as in SendIm. Only
    // the time is kept, as there is no resend that would need the content.
    m_pendingReceipts[id] = GetTickCount64();
    ArmScan();
    m_replies.AddStr(id, context, done);

    CString attributes, content;
    // The request has two forms. By ids, each message is named in a child element and the
    // attributes stay empty; otherwise the attributes name the conversation, its last message and
    // that message's time, and the element has no content.
    if (request.Kind == ReadReceiptRequest::kByIds) {
        ProtoHelper::AppendTextElements(u"messageId", request.Ids, content);
    } else {
        attributes.Format(u"with = \"%s\" lastMsg = \"%s\" timstamp = \"%s\"", EscapeXml(request.SessionId),
                          EscapeXml(request.LastMsgId), VizHelper::ServerTimeToString(request.LastTime));
    }
    const CurrentUserInfo me = CurrentUserOrEmpty();
    // The stanza's id is the key stored above, which OnReceipt looks up, and the request element
    // at the end asks for that receipt.
    m_viz->SendXml(FormatW(u"\t\t<message to='%s.%s' type='normal' id='%s' from='%s'>\t\t\t<xqEvent xmlns='%s'>"
                           u"\t\t\t\t<processed %s>%s</processed>\t\t\t</xqEvent>\t\t\t<request xmlns='%s'/>"
                           u"\t\t</message>",
                           VizDefine::kServiceMessage, EscapeXml(me.domain), id, EscapeXml(me.fullJid),
                           VizDefine::kNsMessageState, attributes, content, ImEnvelope::kNsReceipts));
}

void CProto_Im::OnAppStarted() {
    // Messages may be sent before the application has started; ArmScan does nothing until then.
    // Calling it here starts the timer for those already waiting.
    m_started = true;
    ArmScan();
}

void CProto_Im::ArmScan() {
    // The timer is needed only while something waits for a receipt. Both senders therefore call
    // this after adding their record; called earlier, it would find the maps empty and arm
    // nothing.
    if (!m_started || (m_pendingSends.empty() && m_pendingReceipts.empty())) return;
    m_scanTimer.Arm(kTimerMs, TimerDelegate(this, &CProto_Im::OnTimer), nullptr, ITimer::kForever);
}

void CProto_Im::DisarmScanWhenIdle() {
    // One timer serves both maps, so it stops when both are empty. Code that removes an entry
    // calls this afterwards.
    if (m_pendingSends.empty() && m_pendingReceipts.empty()) m_scanTimer.Disarm();
}

void CProto_Im::OnTimer(AsyContext*, TimerTick*) {
    // While logged out no try is used up, but the stored ticks go on aging. A message that became
    // overdue in the meantime is resent, or given up if that was its last try, at the first scan
    // after login.
    if (!m_session || !m_session->IsLogin()) return;
    const std::uint64_t now = GetTickCount64();
    // Completions run after both walks: they may send again.
    std::vector<std::pair<CString, ImMsg>> givenUp;
    for (auto it = m_pendingSends.begin(); it != m_pendingSends.end();) {
        PendingSend& pending = it->second;
        // The age is cut to whole seconds and has to exceed the limit. Were the limit 10, an age
        // of 10999 ms would count as 10 and still wait, and 11000 ms would be the first to be
        // overdue.
        if (AgeSeconds(now, pending.SentTick) <= kResendAfterSeconds) {
            ++it;
            continue;
        }
        // The first transmission in SendIm counts as a try. Were kSendTries 3, the first lapse
        // would leave 2 and resend, the second would leave 1 and resend, and the third would leave
        // 0 and give up, after 3 sends in all.
        if (--pending.TriesLeft > 0) {
            pending.Msg.Resend = 1;
            pending.SentTick = now;
            CString stanza;
            // The try is spent even if there is no client or the message cannot be written, so a
            // message that can no longer go out still reaches its failure.
            if (m_viz && Serialize(pending.Msg, stanza)) m_viz->SendXml(stanza);
            ++it;
        } else {
            // The id is copied and the message moved out before the erase, which destroys both;
            // erase then returns the next entry to go on with.
            givenUp.emplace_back(it->first, std::move(pending.Msg));
            it = m_pendingSends.erase(it);
        }
    }
    std::vector<CString> lapsed;
    for (auto it = m_pendingReceipts.begin(); it != m_pendingReceipts.end();) {
        if (AgeSeconds(now, it->second) > kReceiptTimeoutSeconds) {
            lapsed.push_back(it->first);
            it = m_pendingReceipts.erase(it);
        } else {
            ++it;
        }
    }
    // Stopped before the completions run: if one of them sends again, its ArmScan arms the timer
    // afresh, and a later stop could not undo that.
    DisarmScanWhenIdle();
    for (auto& [id, msg] : givenUp) {
        KLOG_WARN(kProtoImTag, u"message %s given up: no receipt after %d sends", id, kSendTries);
        ImSendResult result = FailedSend(std::move(msg));
        m_replies.TakeStr(id, &result);
    }
    for (const CString& id : lapsed) {
        int code = -1;
        m_replies.TakeStr(id, &code);
    }
}

void CProto_Im::OnDisconnected(int) {
    std::map<CString, std::uint64_t> lapsed;
    // The swap empties the member first, so a completion that sends a new read receipt adds it to
    // the live map and not to the one being walked. Chat messages stay pending; OnTimer takes them
    // up after the next login.
    lapsed.swap(m_pendingReceipts);
    DisarmScanWhenIdle();
    for (const auto& [id, tick] : lapsed) {
        int code = -1;
        m_replies.TakeStr(id, &code);
    }
}

// Writes the form that OnMessage recognises as a custom message: type normal, an x element with
// the custom namespace and the text in data. Nothing is recorded for it, so the caller learns
// neither of success nor of failure.
void CProto_Im::SendCustomMsg(const CString& to, const CString& data) {
    if (!m_viz) return;
    const CurrentUserInfo me = CurrentUserOrEmpty();
    m_viz->SendIqNoReply(
        FormatW(u"<message from=\"%s\" to=\"%s\" id=\"%s\" type=\"normal\"><x xmlns=\"%s\"><data>%s</data></x>"
                u"</message>",
                EscapeXml(me.bareJid + u"/" + me.resource), EscapeXml(to), Utility::NewGuidString(),
                VizDefine::kNsCustomMsg, EscapeXml(data)),
        0);
}

// ---- requests

void CProto_Im::Request(const CString& type, const CString& service, const CString& ns, const CString& body,
                        int timeoutMs, std::unique_ptr<ReplyContext> reply, ReplyFn done, AsyContext* context,
                        IVizClient::PrepareFn prepare) {
    // The common way of requests with a number: the iq is built for the service on the user's
    // domain, and OnReply later completes done through m_replies under the id stored in the
    // context.
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    MappedIq::Send(
        m_viz, m_replies, done, context, VizHelper::FormatIq(type, service, CurrentUserOrEmpty().domain, ns, body),
        IVizClient::ReplyFn(this, &CProto_Im::OnReply), timeoutMs, kRequestSends,
        [&reply](int id) {
            // Ownership is given up only here, when the request gets its number; if that does not
            // happen, the unique_ptr frees the context. Because reply is captured by reference,
            // this function must be called before Send returns.
            reply->m_user = id;
            return reply.release();
        },
        std::move(prepare));
}

IVizClient::PrepareFn CProto_Im::ArchivePageReader(const char* path) const {
    // The returned function runs off the UI thread, perhaps after the user or locale has changed.
    // It therefore holds copies and no pointer to the module. The path is kept as a bare pointer,
    // so callers must pass text that lives as long as the program, as the path constants do.
    const CurrentUserInfo me = CurrentUserOrEmpty();
    CurrentUserInfo user;  // what reading a message needs, and no more (no password, no key)
    user.jid = me.jid;
    user.bareJid = me.bareJid;
    user.domain = me.domain;
    return [reading = ArchiveReading{m_locale, std::move(user)}, path](const IqResult& r) {
        // Needed by GetIqResult but not passed on; OnReply works out the code again for the
        // result. A failed answer simply yields an empty page.
        int code = -1;
        auto events = std::make_shared<std::vector<ImEvent>>();
        ParseArchives(VizHelper::GetIqResult(r, path, code), reading, *events);
        // The conversion to a void pointer keeps the vector's own deleter, so an untaken page is
        // still freed correctly.
        return std::shared_ptr<void>(std::move(events));
    };
}

// Asks about the offline message node of XEP-0013. It is sent without a completion, so no caller
// is told of the answer.
void CProto_Im::QueryOfflineInfo() {
    const int id = RequestCounter::Next();
    if (m_viz) m_viz->SendXml(FormatW(u"<iq type='get' id='%d'>\t\t<query xmlns='%s'\t\tnode='%s'/></iq>", id, kNsDiscoInfo, kNodeOffline));
}

void CProto_Im::QuerySupportMessages(const CString& publicAccount, const CString& asker, ReplyFn done,
                                     AsyContext* context) {
    // Asks for up to 1000 messages from index 0 in descending order. The asker is also put in the
    // reply context, from which OnReply copies it into the result even when the request fails.
    Request(u"get", VizDefine::kServicePublic, VizDefine::kNsPublic,
            FormatW(u"<querySupportMessages> <publicAccount jid='%s'/> \t\t\t\t\t  <asker>%s</asker><isASC>%s</isASC>"
                    u"<startIndex>%d</startIndex>\t\t\t\t\t  <maxNumber>%d</maxNumber></querySupportMessages>",
                    EscapeXml(publicAccount), EscapeXml(asker), u"false", 0, 1000),
            kRequestTimeoutMs, std::make_unique<ReplyContext>(ReplyKind::SupportMessages, asker), done, context);
}

void CProto_Im::GetCurrentSupportAssociate(const CString& asker, ReplyFn done, AsyContext* context) {
    // The customer-service account is addressed under the user's own domain, so the domain must be
    // known; it is taken from the logged-in user at the time of the call.
    const CString account = u"customerservice@dururodi." + VizHelper::JidDomain(CurrentUserOrEmpty().jid.bare);
    Request(u"get", VizDefine::kServicePublic, VizDefine::kNsPublic,
            FormatW(u"<getCurrentSupportAssociate>\t\t              <publicAccount jid='%s'/>\t\t\t\t\t  "
                    u"<asker>%s</asker>\t\t\t\t\t  </getCurrentSupportAssociate>",
                    EscapeXml(account), EscapeXml(asker)),
            kRequestTimeoutMs, std::make_unique<ReplyContext>(ReplyKind::SupportAssociate, asker), done, context);
}

void CProto_Im::DelArchive(const std::vector<ArchiveRef>& refs) {
    CString archives;
    // The references are gathered into a single request. Its reply function is empty, so a failure
    // is not reported back, and ImsDeleted is raised by the service's push and not by this call.
    for (const ArchiveRef& ref : refs) archives += ArchiveElement(ref, true);
    RequestCounter::Next();  // the request's number; nobody waits for its answer
    if (!m_viz) return;
    m_viz->SendIq(VizHelper::FormatIq(u"set", VizDefine::kServiceMessage, CurrentUserOrEmpty().domain, VizDefine::kNsMessage,
                                      u"<delArchive>" + archives + u"</delArchive>"),
                  IVizClient::ReplyFn(), nullptr, kRequestTimeoutMs, kRequestSends);
}

void CProto_Im::QueryRecentArchive(const RecentArchiveQuery& query, ReplyFn done, AsyContext* context) {
    CString start, key;
    // A query context, as returned with an earlier page, takes precedence and continues from
    // there; the start time is then left out. With neither a context nor a start time other than
    // the epoch, the request has no bound at all.
    if (!query.QueryContext.IsEmpty()) {
        key.Format(u"<queryContext>%s</queryContext>", EscapeXml(query.QueryContext));
    } else if (query.StartTime != TimeHelper::kEpoch) {
        start.Format(u"<startTime>%s</startTime>", VizHelper::ServerTimeToString(query.StartTime));
    }
    Request(u"get", VizDefine::kServiceMessage, VizDefine::kNsMessage,
            FormatW(u"<queryRecentArchive>%s%s%s</queryRecentArchive>", u"<isContentInclude>false</isContentInclude>",
                    start, key),
            kArchiveTimeoutMs, std::make_unique<ReplyContext>(ReplyKind::RecentArchive), done, context,
            ArchivePageReader(kRecentArchivePath));
}

void CProto_Im::QueryArchive(const ArchiveQuery& q, ReplyFn done, AsyContext* context) {
    // A value other than the two directions falls back to both, so an unset or unknown direction
    // widens the query instead of narrowing it.
    const char16_t* bound = q.InOrOutBound == ArchiveQuery::kInbound    ? u"inbound"
                            : q.InOrOutBound == ArchiveQuery::kOutbound ? u"outbound"
                                                                        : u"both";
    CString body;
    // Unlike the recent-archive query, this one writes each condition even when it is empty or at
    // its default, so the caller has to fill in both times.
    body.AppendFormat(u"<startTime>%s</startTime>", VizHelper::ServerTimeToString(q.StartTime));
    body.AppendFormat(u"<endTime>%s</endTime>", VizHelper::ServerTimeToString(q.EndTime));
    body.AppendFormat(u"<with>%s</with>", EscapeXml(q.With));
    body.AppendFormat(u"<isASC>%s</isASC>", BoolText(q.IsASC));
    body.AppendFormat(u"<startIndex>%d</startIndex>", q.StartIndex);
    body.AppendFormat(u"<maxNumber>%d</maxNumber>", q.MaxNumber);
    body.AppendFormat(u"<inOrOutBound>%s</inOrOutBound>", bound);
    body.AppendFormat(u"<onlyUnProcessed>%s</onlyUnProcessed>", BoolText(q.OnlyUnProcessed));
    body.AppendFormat(u"<isContentInclude>%s</isContentInclude>", BoolText(q.IsContentInclude));
    body.AppendFormat(u"<pullDeleted>%s</pullDeleted>", BoolText(q.PullDeleted));
    body.AppendFormat(u"<onlyMsg>%s</onlyMsg>", BoolText(q.OnlyMsg));
    Request(u"get", VizDefine::kServiceMessage, VizDefine::kNsMessage, u"<queryArchive>" + body + u"</queryArchive>",
            kArchiveTimeoutMs, std::make_unique<ReplyContext>(ReplyKind::Archive), done, context,
            ArchivePageReader(kArchivePath));
}

void CProto_Im::CancelArchive(const ArchiveRef& ref, ReplyFn done, AsyContext* context) {
    // The ids are kept with the request because the service's answer is read only for success or
    // an error text, while the completion has to know which message it concerns.
    auto reply = std::make_unique<ReplyContext>(ReplyKind::Recall);
    reply->m_sessionId = ref.SessionId;
    reply->m_msgId = ref.MsgId;
    Request(u"set", VizDefine::kServiceMessage, VizDefine::kNsMessage,
            u"<cancelArchive>" + ArchiveElement(ref, false) + u"</cancelArchive>", kRequestTimeoutMs, std::move(reply),
            done, context);
}

void CProto_Im::QueryArchivesById(const ArchivesByIdQuery& query, ReplyFn done, AsyContext* context) {
    CString body = FormatW(u"<isContentInclude>%s</isContentInclude>", BoolText(query.IncludeContent));
    // Adds one messageId element per id, so a single request fetches the whole list.
    ProtoHelper::AppendTextElements(u"messageId", query.Ids, body);
    Request(u"get", VizDefine::kServiceMessage, VizDefine::kNsMessage,
            u"<queryArchivesById>" + body + u"</queryArchivesById>", kRequestTimeoutMs,
            std::make_unique<ReplyContext>(ReplyKind::ArchivesById), done, context, ArchivePageReader(kArchivesByIdPath));
}

void CProto_Im::GetUrlInfo(const CString& url, ReplyFn done, AsyContext* context) {
    Request(u"get", VizDefine::kServiceUtils, VizDefine::kNsUtils, FormatW(u"<getUrlInfo url='%s' />", EscapeXml(url)),
            kRequestTimeoutMs, std::make_unique<ReplyContext>(ReplyKind::UrlInfo), done, context);
}

void CProto_Im::QueryHistoryArchive(const HistoryQuery& query, ReplyFn done, AsyContext* context) {
    // Uses the archives namespace, unlike the other archive queries. The context element is
    // written even when it is empty, where QueryRecentArchive would leave it out.
    Request(u"get", VizDefine::kServiceMessage, VizDefine::kNsArchives,
            FormatW(u"<queryHistoryArchive>%s%s%s</queryHistoryArchive>",
                    FormatW(u"<queryContext>%s</queryContext>", EscapeXml(query.QueryContext)),
                    FormatW(u"<with>%s</with>", EscapeXml(query.With)),
                    FormatW(u"<isQueryCount>%s</isQueryCount>", BoolText(query.IsQueryCount))),
            kArchiveTimeoutMs, std::make_unique<ReplyContext>(ReplyKind::History), done, context,
            ArchivePageReader(kHistoryPath));
}

// ---- answers

void CProto_Im::OnReply(AsyContext* context, void* argument) {
    // The cast relies on Request, which takes nothing but a ReplyContext for requests answered
    // here.
    auto* reply = static_cast<ReplyContext*>(context);
    const IqResult& r = *static_cast<IqResult*>(argument);
    const int n = reply->RequestId();
    // The record of the answer: Code from the element at the operation's path, the rest read from it
    // (a null element when the answer failed); then the completion.
    auto answer = [&](auto result, const char* path, auto read) {
        // The code starts as a failure. The reader is called even when there is no element, so
        // each reader below has to cope with null. The result must be complete before Take, which
        // hands it to the completion.
        int code = -1;
        const TiXmlElement* e = VizHelper::GetIqResult(r, path, code);
        result.Code = code;
        read(e, result);
        m_replies.Take(n, &result);
    };
    // The completion gets an untyped pointer, and the kind alone fixes the record behind it. A new
    // kind needs its own case here, or its completion would never be taken from m_replies.
    switch (reply->m_kind) {
        case ReplyKind::SupportMessages:
            // These messages are parsed here on the UI thread with the module's own parsers,
            // unlike the archive queries, whose pages arrive already parsed.
            answer(SupportMessagesResult(), "/querySupportMessages",
                   [this, reply](const TiXmlElement* e, SupportMessagesResult& result) {
                       result.Asker = reply->m_asker;
                       const TiXmlElement* list = e ? e->FirstChildElement("supportMessages") : nullptr;
                       for (const TiXmlElement* m = list ? list->FirstChildElement("message") : nullptr; m;
                            m = m->NextSiblingElement("message")) {
                           StanzaHead head;
                           VizHelper::ParseStanzaHead(m, head);
                           ImMsg msg;
                           ParseChatMessage(m, head, msg);  // kept whether a parser took it or not
                           result.Msgs.push_back(std::move(msg));
                       }
                   });
            break;
        case ReplyKind::SupportAssociate:
            answer(SupportAssociateAnswer(), "/getCurrentSupportAssociate",
                   [reply](const TiXmlElement* e, SupportAssociateAnswer& result) {
                       result.Asker = reply->m_asker;
                       const TiXmlElement* associate = e ? e->FirstChildElement("supportAssociate") : nullptr;
                       result.Jid = Attribute(associate, "jid");
                       result.Version = Attribute(associate, "version");
                   });
            break;
        case ReplyKind::RecentArchive:
            // Two sources meet here: the context for the next page is read from the element, and
            // the events come from the page prepared off the UI thread. If the answer failed, the
            // result has its error code and no events.
            answer(RecentArchiveResult(), kRecentArchivePath, [&](const TiXmlElement* e, RecentArchiveResult& result) {
                result.QueryContext = ChildText(e, "queryContext");
                TakePage(r, result.Events);
            });
            break;
        case ReplyKind::Archive:
            answer(ArchiveQueryResult(), kArchivePath, [&](const TiXmlElement* e, ArchiveQueryResult& result) {
                result.Count = XmlHelper::GetChildInt(e, "count");
                TakePage(r, result.Events);
            });
            break;
        case ReplyKind::ArchivesById:
            // Nothing but the code is needed from the element, as the messages are already in the
            // prepared page.
            answer(ArchivesByIdResult(), kArchivesByIdPath,
                   [&](const TiXmlElement*, ArchivesByIdResult& result) { TakePage(r, result.Events); });
            break;
        case ReplyKind::History:
            answer(HistoryArchiveResult(), kHistoryPath, [&](const TiXmlElement* e, HistoryArchiveResult& result) {
                result.QueryContext = ChildText(e, "queryContext");
                result.Count = XmlHelper::GetChildInt(e, "count");
                TakePage(r, result.Events);
            });
            break;
        case ReplyKind::UrlInfo:
            answer(UrlInfoResult(), "/getUrlInfo", [](const TiXmlElement* e, UrlInfoResult& result) {
                result.Title = ChildText(e, "title");
                result.Desc = ChildText(e, "desc");
                result.Url = ChildText(e, "url");
                result.PicUrl = ChildText(e, "picUrl");
            });
            break;
        case ReplyKind::Recall: {
            // Only an answer tells: a result recalled the message, an error refused it; without an
            // answer nothing is known, and the message counts as not recalled.
            RecallResult result;
            result.SessionId = reply->m_sessionId;
            result.MsgId = reply->m_msgId;
            // Code tells whether the service answered and Ok whether it recalled the message. A
            // refusal thus has Code 0, Ok at its default and the service's reason in ErrorText;
            // without an answer, Code keeps its default too.
            if (r.code == 0) {
                result.Code = 0;
                result.Ok = 1;
            } else if (r.reason == IqResult::kReasonErrorReply) {
                result.Code = 0;
                result.ErrorText = ChildText(VizHelper::GetIqError(r), "text");
            } else {
                KLOG_WARN(kProtoImTag, u"recall of %s got no answer", result.MsgId);
            }
            m_replies.Take(n, &result);
            break;
        }
    }
}

void CProto_Im::ParseArchives(const TiXmlElement* answer, const ArchiveReading& reading, std::vector<ImEvent>& events) {
    // Reading a long page would hold up the UI, so this runs elsewhere and may use just its
    // arguments and its own parsers, not the module's state.
    KX_DCHECK_OFF_THREAD(LogicalThread::UI);
    Parsers parsers(reading.locale);  // a page's own: the module's serve the UI thread
    const TiXmlElement* archives = answer ? answer->FirstChildElement("archives") : nullptr;
    for (const TiXmlElement* a = archives ? archives->FirstChildElement("archive") : nullptr; a;
         a = a->NextSiblingElement("archive")) {
        ImEvent event;
        event.IsNew = 1;
        event.FromArchive = 1;
        event.Msg.Id = ChildText(a, "messageId");
        // The flags differ in what a missing element means: an entry counts as handled unless
        // isProcessed is "false", but as recalled only if isCanceled is "true". An entry with
        // neither element is therefore handled and not recalled.
        event.Handled = ChildText(a, "isProcessed") == u"false" ? 0 : 1;
        // Deleted only when the archive says so (an archive without the flag is not).
        const TiXmlElement* deleted = a->FirstChildElement("isDeleted");
        event.IsDeleted = deleted && Text(deleted->GetText()) != u"false" ? 1 : 0;
        event.IsCanceled = ChildText(a, "isCanceled") == u"true" ? 1 : 0;
        // The id, conversation and time are taken from the archive entry before its content is
        // read, so an entry whose content is missing or unreadable can still be placed in its
        // conversation.
        event.Msg.SessionId = ChildText(a, "with");
        const TiXmlElement* unread = a->FirstChildElement("unRead");
        const char* unreadText = unread ? unread->GetText() : nullptr;
        // -1 stands for an unknown count, as in OnReceipt, so a missing value is not taken for
        // zero unread.
        event.UnreadCount = unreadText ? ToInt(Text(unreadText)) : -1;
        event.Msg.DateTime = VizHelper::MillisToLocalTime(ChildText(a, "stamp"));

        const CString type = ChildText(a, "type");
        const TiXmlElement* content = a->FirstChildElement("content");
        // The type decides which child of content is read. An entry of another type, or one
        // without that child, is still added to the page with the archive's own fields.
        if (type == u"message") {
            if (const TiXmlElement* inner = content ? content->FirstChildElement("message") : nullptr) {
                StanzaHead head;
                VizHelper::ParseStanzaHead(inner, head);
                ParseChatMessageWith(parsers, reading.user, inner, head, event.Msg);  // fills what it reads, taken or not
            }
        } else if (type == u"offlineFile") {
            if (const TiXmlElement* file = content ? content->FirstChildElement("file") : nullptr)
                MakeFileMsgFor(*FTRAN::MakeOfflineChatFile(file, CString()), reading.user, event.Msg);
        } else if (type == u"chatRoomSharedFile") {
            if (const TiXmlElement* share = content ? content->FirstChildElement("chatRoomShared") : nullptr)
                MakeFileMsgFor(*FTRAN::MakeRoomSharedChatFile(share, CString()), reading.user, event.Msg);
        }

        // Comes after the content was read because it overrides it: the parsed type is replaced
        // and the content items are dropped, so a recalled message does not bring its old content
        // back from the archive.
        if (event.IsCanceled) {
            event.Msg.MsgType = ImMsg::kMsgRecalled;
            event.Msg.SetRead = 0;
            event.Msg.CItems.clear();
            event.Msg.NewsItems.clear();
        }
        events.push_back(std::move(event));
    }
}

// For callers that work with the current user; ParseArchives calls the other form with the user
// copied at the time of the request.
void CProto_Im::MakeFileMsg(const FTRAN::ChatMsgFile& file, ImMsg& msg) { MakeFileMsgFor(file, GetUserFolders(), msg); }

void CProto_Im::MakeFileMsgFor(const FTRAN::ChatMsgFile& file, const CurrentUserInfo& user, ImMsg& msg) {
    // Replaces the id and time that ParseArchives set from the archive entry with the file's own.
    msg.Id = file.MsgId;
    msg.DateTime = file.CreateTime;
    msg.SetRead = 1;
    // -1 stands for a file without a route. Sender, receiver and conversation then stay as the
    // caller set them, which for an archive entry leaves the conversation it was filed under, and
    // no file type is written.
    int sessionType = -1;
    if (file.Route) {
        FileSessionInfo info;
        ChatSessionCodec::SessionInfoFromRoute(*file.Route, info, user);
        msg.From = info.From.bare;
        msg.FromAs = info.FromAs.bare;
        msg.To = info.To.bare;
        msg.ToAs = info.ToAs.bare;
        msg.SessionId = file.Route->GetSession().GetId();
        sessionType = file.Route->GetSession().GetType();
    }
    // The message may have been used before, so old items are dropped; it ends up with exactly one
    // item, the file.
    msg.CItems.clear();
    msg.SItems.clear();
    // The file's name is written twice, as the item's text and as its name, so code that reads
    // just the text still finds something to show.
    ImItem item{{ImField::kId, file.FileId},
                {ImField::kType, ImType::kFile},
                {ImField::kText, file.Name},
                {ImField::kName, file.Name},
                {ImField::kUrl, file.Addr},
                {ImField::kSize, StringHelper::Int64ToCString(file.Size)},
                {ImField::kDigest, file.Digest},
                {u"IsAvailable", file.ExistsOnServer() ? kImTrue : kImFalse}};
    // The file type follows from the conversation: a file between two people is marked Offline and
    // one in a group ChatRoom. For other conversation types the field is left out.
    if (sessionType == ChatSession::kUser) item[ImField::kFileType] = u"Offline";
    if (sessionType == ChatSession::kGroup) item[ImField::kFileType] = u"ChatRoom";
    msg.CItems.push_back(std::move(item));
}
