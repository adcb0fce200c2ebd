/*
 * Builds the XML of file requests, sends it to the account's file service or to another client,
 * and turns what comes back into results and events. Outgoing calls end in Send, which pairs each
 * request number with a reply kind; OnReply uses that kind to choose how the answer is read and
 * then hands the result to the waiting completion. Incoming traffic takes two other paths:
 * OnIqRequest answers other clients, and OnMessage reports the service's pushes. Both directions
 * share m_offers, which ties a file id to the peer it was exchanged with. Load has to run first,
 * since it finds the client and connects both listeners.
 */
#include "Module/File/FileProto.h"

#include <tinyxml.h>

#include <charconv>
#include <memory>

#include "Module/HandleReqContext.h"
#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kFileProtoTag = "file";
constexpr int kTimeoutMs = IVizClient::kDefaultTimeoutMs;
// Passed as the send count for service requests, pings, toOnline and toOffline. Offers, updates
// and cancels pass 1 instead.
constexpr int kServiceSends = 3;

using XmlHelper::Attribute;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;

// TinyXML's GetText returns null for an element without text, so an empty <serverAddr/> becomes an
// empty string here.
CString Text(const char* utf8) { return utf8 ? StringHelper::Utf8ToCString(utf8) : CString(); }

// A whole decimal number within 64 bits ("-" allowed only when `allowNegative`); false for anything else.
bool ReadInt64(const CString& text, bool allowNegative, std::int64_t& out) {
    const std::string s = StringHelper::CStringToUtf8(text);
    // The sign is tested before parsing because from_chars accepts a leading minus for a signed
    // type; without this a size of "-5" would pass. "-0" is refused as well.
    if (s.empty() || (!allowNegative && s[0] == '-')) return false;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Both tests are needed: the error code catches overflow and text with no digits, while the
    // end pointer catches trailing characters. "12a" parses as 12 but stops one character early,
    // so the result is false although `out` already holds 12; callers must not use `out` after a
    // failure.
    return error == std::errc() && end == s.data() + s.size();
}

// The bare part is compared without regard to case, the resource exactly, so two sessions of one
// account that differ only in the case of their resource count as different.
bool SameJid(const FullJid& a, const FullJid& b) { return a.bare.CompareNoCase(b.bare) == 0 && a.resource == b.resource; }

// The element `op` inside the request's xqExtension; null when absent.
TiXmlElement* RequestElement(const IqRequest& request) {
    TiXmlElement* extension = request.element ? request.element->FirstChildElement("xqExtension") : nullptr;
    // The op doubles as the name of the child element to look for, so an empty one is turned away
    // before the lookup.
    if (!extension || request.op.IsEmpty()) return nullptr;
    return extension->FirstChildElement(StringHelper::CStringToUtf8(request.op).c_str());
}

// An offer's file element; false when its size or time is no number.
bool ReadOffer(const TiXmlElement* file, const CString& sender, bool withUrl, OnlineFileOffer& offer) {
    std::int64_t created = 0;
    // The numbers are read before the texts, so a refused offer has at most its size filled in. A
    // negative size is refused, while createTime may be negative. The caller has already made sure
    // that `file` is not null.
    if (!ReadInt64(Attribute(file, "size"), false, offer.size) ||
        !ReadInt64(Attribute(file, "createTime"), true, created)) {
        return false;
    }
    offer.id = Attribute(file, "id");
    offer.peer = sender;
    offer.type = Attribute(file, "type");
    offer.msgId = Attribute(file, "msgId");
    offer.name = Attribute(file, "name");
    // The url is read for sendOnlineFileEx alone; for sendRemoteFile the field keeps its initial
    // value. OfferBody makes the same distinction when writing.
    if (withUrl) offer.url = Attribute(file, "url");
    offer.createTime = TimeHelper::ToTime(created);
    return true;
}

// The file or chatRoomShared element of a push; false when its size is no number.
bool ReadShared(const TiXmlElement* element, SharedFileEvent& event) {
    // A null element counts as unreadable, which lets OnMessage pass on the result of
    // FirstChildElement without checking it first.
    if (!element || !ReadInt64(Attribute(element, "size"), false, event.size)) return false;
    event.id = Attribute(element, "id");
    event.kind = u"File";
    // The file's id also serves as its message id, so both fields of the event hold the same
    // value.
    event.msgId = event.id;
    event.name = Attribute(element, "name");
    event.url = Attribute(element, "accessableURL");
    event.digest = Attribute(element, "digest");
    event.creationDate = VizHelper::SvrFmtTimeToLocalTime(Attribute(element, "creationDate"));
    return true;
}

}  // namespace

// Travels with one request and comes back to OnReply, telling it which completion to take and
// which result type to fill. One callback can therefore serve every kind of request.
class FileProto::ReplyContext : public AsyContext {
public:
    ReplyContext(int requestId, ReplyKind kind) : m_requestId(requestId), m_kind(kind) {
        m_user = requestId;
    }
    int m_requestId;
    ReplyKind m_kind;
};

FileProto::~FileProto() {
    // m_viz is compared with the registered client before it is used. If that client has already
    // been destroyed or replaced, the pointer may dangle and must not be dereferenced, not even to
    // disconnect.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz) {
        m_viz->IqRequestReceived.Disconnect(this, &FileProto::OnIqRequest);
        m_viz->MessageReceived.Disconnect(this, &FileProto::OnMessage);
    }
}

void FileProto::Load() {
    // When no client is found, m_viz stays null and neither listener is connected, so no requests
    // or pushes arrive. The destructor tests for the same null.
    m_viz = GetModule<IVizClient>();
    if (!m_viz) {
        KLOG_ERROR(kFileProtoTag, u"no XMPP client: file requests cannot be sent");
        return;
    }
    m_viz->IqRequestReceived.Connect(this, &FileProto::OnIqRequest);
    m_viz->MessageReceived.Connect(this, &FileProto::OnMessage);
}

// ---- texts

CString FileProto::FileKindText(int kind) {
    // An unlisted kind falls back to "temp", the same type AppFileUploadBody writes in its default
    // branch, so an id is asked for under the type later used for the upload.
    switch (kind) {
        case AppFileUploadRequest::kChatImage: return u"chatImg";
        case AppFileUploadRequest::kAvatar: return u"avatar";
        case AppFileUploadRequest::kOffline: return u"offline";
        case AppFileUploadRequest::kChatRoom: return u"chatroom";
        default: return u"temp";
    }
}

CString FileProto::AppFileUploadBody(const AppFileUploadRequest& r) {
    CString kind;
    switch (r.kind) {
        case AppFileUploadRequest::kChatImage:
            // A smallSize of -1 means that there is no small size to report: the attribute is left
            // out and uploadOnly is 'false'. With 2048 the text ends in uploadOnly='true'
            // smallSize='2048'.
            if (r.smallSize == -1) {
                kind = u"type='chatImg' mimeType='image/png' isHighQuality='false' uploadOnly='false'";
            } else {
                kind.Format(u"type='chatImg' mimeType='image/png' isHighQuality='false' uploadOnly='true' smallSize='%I64d'",
                            r.smallSize);
            }
            break;
        case AppFileUploadRequest::kAvatar: kind = u"type='avatar' mimeType='image/png' isHighQuality='false'"; break;
        case AppFileUploadRequest::kOffline:
            kind.Format(u"type='offline' receiver='%s' uploadOnly='true'", EscapeXml(r.receiver));
            break;
        // The receiver field holds the chat room's JID for this kind, and goes out as chatRoomJid
        // rather than receiver.
        case AppFileUploadRequest::kChatRoom:
            kind.Format(u"type='chatroom' chatRoomJid='%s' uploadOnly='true'", EscapeXml(r.receiver));
            break;
        default: kind.Format(u"type='temp' mimeType='%s'", EscapeXml(r.mimeType)); break;
    }
    // `kind` is inserted unescaped because it is a run of finished attributes whose variable texts
    // were escaped above; escaping it again would turn its quotes into text and break the element.
    return FormatW(u"<appFileUpload><file id='%s' digest='%s' name='%s' size='%I64d' %s /></appFileUpload>",
                   EscapeXml(r.fileId), EscapeXml(r.digest), EscapeXml(r.name), r.size, kind);
}

namespace {

CString OfferBody(const char16_t* op, const OnlineFileOffer& o, bool withUrl) {
    // The file element is left open here so that the url can still be added as a last attribute;
    // the final format closes it with " />". The op is written as it stands, so it must be a valid
    // element name.
    CString file = FormatW(u"<file id='%s' type='%s' msgId='%s' name='%s' size='%I64d' createTime='%I64d'",
                           EscapeXml(o.id), EscapeXml(o.type), EscapeXml(o.msgId), EscapeXml(o.name), o.size,
                           TimeHelper::ToTimestamp(o.createTime));
    if (withUrl) file += FormatW(u" url='%s'", EscapeXml(o.url));
    return FormatW(u"<%s>%s /></%s>", op, file, op);
}

CString FileIdBody(const char16_t* op, const CString& id) {
    return FormatW(u"<%s><file id='%s' /></%s>", op, EscapeXml(id), op);
}

}  // namespace

// ---- requests

void FileProto::Send(const CString& iq, ReplyKind kind, int sends, ReplyFn completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The lambda is called with the request number once there is one, and puts it into the
    // ReplyContext together with the kind. OnReply casts its context back to ReplyContext, so the
    // factory must keep creating that type.
    MappedIq::Send(m_viz, m_replies, completion, context, iq, IVizClient::ReplyFn(this, &FileProto::OnReply),
                   kTimeoutMs, sends, [kind](int id) { return new ReplyContext(id, kind); });
}

void FileProto::SendToService(const CString& type, const CString& body, ReplyKind kind, ReplyFn completion,
                              AsyContext* context) {
    // The body goes in as markup, so callers must have escaped its values already. The domain is
    // looked up on each call and so follows the user who is signed in at that moment.
    Send(VizHelper::FormatIq(type, VizDefine::kServiceFile, CurrentUserOrEmpty().domain, VizDefine::kNsFileSystem, body), kind,
         kServiceSends, completion, context);
}

void FileProto::SendToPeer(const CString& peer, const CString& body, int sends, ReplyFn completion,
                           AsyContext* context) {
    // Requests to peers go out as 'set' and are read back as Plain, so a completion learns just
    // the code. As with SendToService, the body must arrive escaped, while the peer's JID is
    // escaped here.
    Send(FormatW(u"<iq type='set' to='%s'><xqExtension xmlns='%s'>%s</xqExtension></iq>", EscapeXml(peer),
                 EscapeXml(VizDefine::kNsOnlineFile), body),
         ReplyKind::Plain, sends, completion, context);
}

void FileProto::ApplyDownloadToken(ReplyFn completion, AsyContext* context) {
    SendToService(u"get", u"<applyDownloadToken />", ReplyKind::Token, completion, context);
}

void FileProto::AppFileId(int kind, ReplyFn completion, AsyContext* context) {
    SendToService(u"get", FormatW(u"<appFileId><file type='%s' /></appFileId>", FileKindText(kind)),
                  ReplyKind::FileIds, completion, context);
}

void FileProto::AppFileUpload(const AppFileUploadRequest& request, ReplyFn completion, AsyContext* context) {
    SendToService(u"set", AppFileUploadBody(request), ReplyKind::Upload, completion, context);
}

void FileProto::PingHttpServer(const PingRequest& request, ReplyFn completion, AsyContext* context) {
    CString addresses;
    // Each address becomes one serverAddr element. The reply uses the same element name, and the
    // ServerAddrs kind makes OnReply collect the addresses from it, which is why this request does
    // not go through SendToPeer with its Plain kind.
    for (const CString& url : request.urls) addresses += FormatW(u"<serverAddr>%s</serverAddr>", EscapeXml(url));
    Send(FormatW(u"<iq type='set' to='%s' id='%s'><xqExtension xmlns='%s'><pingHttpServer>%s</pingHttpServer>"
                 u"</xqExtension></iq>",
                 EscapeXml(request.peer), Utility::NewGuidString(), EscapeXml(VizDefine::kNsOnlineFile), addresses),
         ReplyKind::ServerAddrs, kServiceSends, completion, context);
}

void FileProto::ToOnline(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) {
    SendToPeer(request.peer, FileIdBody(u"toOnline", request.id), kServiceSends, completion, context);
}

void FileProto::ToOffline(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) {
    SendToPeer(request.peer, FileIdBody(u"toOffline", request.id), kServiceSends, completion, context);
}

void FileProto::SendRemoteFile(const OnlineFileOffer& offer, ReplyFn completion, AsyContext* context) {
    // The id is tied to the peer before the offer goes out. OnIqRequest looks it up when the peer
    // answers with toOnline, toOffline or a cancel, so a quick answer must already find it.
    if (!m_offers.Remember(offer.id, offer.peer))
        KLOG_ERROR(kFileProtoTag, u"offer %s to %s: the id is another peer's", offer.id, offer.peer);
    SendToPeer(offer.peer, OfferBody(u"sendRemoteFile", offer, false), 1, completion, context);
}

void FileProto::UpdateRemoteFile(const OnlineFileUpdate& update, ReplyFn completion, AsyContext* context) {
    // This update carries hasResult beside isSuccess, while updateOnlineFile carries isSuccess
    // alone; the receiving side in OnIqRequest reads them with the same difference.
    SendToPeer(update.peer,
               FormatW(u"<updateRemoteFile><file id='%s' hasResult='%s' isSuccess='%s' /></updateRemoteFile>",
                       EscapeXml(update.id), VizHelper::BoolToString(update.hasResult),
                       VizHelper::BoolToString(update.isSuccess)),
               1, completion, context);
}

void FileProto::SendOnlineFileEx(const OnlineFileOffer& offer, ReplyFn completion, AsyContext* context) {
    // Remembered before sending for the same reason as in SendRemoteFile. This offer differs by
    // its op and by carrying the url.
    if (!m_offers.Remember(offer.id, offer.peer))
        KLOG_ERROR(kFileProtoTag, u"offer %s to %s: the id is another peer's", offer.id, offer.peer);
    SendToPeer(offer.peer, OfferBody(u"sendOnlineFileEx", offer, true), 1, completion, context);
}

void FileProto::UpdateOnlineFile(const OnlineFileUpdate& update, ReplyFn completion, AsyContext* context) {
    SendToPeer(update.peer,
               FormatW(u"<updateOnlineFile><file id='%s' isSuccess='%s' /></updateOnlineFile>", EscapeXml(update.id),
                       VizHelper::BoolToString(update.isSuccess)),
               1, completion, context);
}

void FileProto::CancelOnlineFile(const PeerFileRequest& request, ReplyFn completion, AsyContext* context) {
    SendToPeer(request.peer, FileIdBody(u"cancelOnlineFile", request.id), 1, completion, context);
}

void FileProto::ReceivedOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) {
    SendToService(u"get", FileIdBody(u"receivedOfflineFile", fileId), ReplyKind::Plain, completion, context);
}

void FileProto::DownloadedChatRoomShared(const CString& shareId, ReplyFn completion, AsyContext* context) {
    SendToService(u"get",
                  FormatW(u"<downloadedChatRoomShared><chatRoomShared id='%s' /></downloadedChatRoomShared>",
                          EscapeXml(shareId)),
                  ReplyKind::Plain, completion, context);
}

// Uses the same receivedOfflineFile element as the single-file call, but reports several ids in
// one request.
void FileProto::ReceivedOfflineFiles(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) {
    CString items;
    ProtoHelper::AppendItems(u"file", u"id", fileIds, items);
    SendToService(u"get", u"<receivedOfflineFile>" + items + u"</receivedOfflineFile>", ReplyKind::Plain, completion,
                  context);
}

// ---- replies

void FileProto::OnReply(AsyContext* context, void* argument) {
    auto* reply = static_cast<ReplyContext*>(context);
    const IqResult& r = *static_cast<IqResult*>(argument);
    // The code starts at -1 and is passed to the helper that reads the reply. Every branch copies
    // it into its own result type, then passes the address of that local result to Take, so a
    // completion must copy what it wants to keep.
    int code = -1;
    switch (reply->m_kind) {
        case ReplyKind::Token: {
            FileTokenResult result;
            TiXmlElement* e = VizHelper::GetIqResult(r, "/applyDownloadToken", code);
            result.code = code;
            if (e) result.token = ChildText(e, "token");
            m_replies.Take(reply->m_requestId, &result);
            break;
        }
        case ReplyKind::FileIds:
        case ReplyKind::ServerAddrs: {
            // Both replies are lists of strings and share a result type. They differ in where the
            // string sits: file ids are in the id attribute, server addresses are the element's
            // text. If the reply has no matching element, the loop is skipped and the completion
            // gets an empty list with the code.
            const bool ids = reply->m_kind == ReplyKind::FileIds;
            FileIdListResult result;
            TiXmlElement* e = VizHelper::GetIqResult(r, ids ? "/appFileId" : "/pingHttpServer", code);
            result.code = code;
            for (TiXmlElement* item = e ? e->FirstChildElement(ids ? "file" : "serverAddr") : nullptr; item;
                 item = item->NextSiblingElement(ids ? "file" : "serverAddr")) {
                result.items.push_back(ids ? Attribute(item, "id") : Text(item->GetText()));
            }
            m_replies.Take(reply->m_requestId, &result);
            break;
        }
        case ReplyKind::Upload: {
            AppFileUploadResult result;
            TiXmlElement* e = VizHelper::GetIqResult(r, "/appFileUpload", code);
            result.code = code;
            if (e) {
                // A missing isNeedUpload counts as true. The flag also decides which address is
                // read: with 'false' the file is marked alreadyStored and url comes from
                // downloadUrl, otherwise it comes from uploadUrl.
                const bool needUpload = XmlHelper::GetAttributeBool(e, "isNeedUpload", true);
                const TiXmlElement* file = e->FirstChildElement("file");
                result.alreadyStored = !needUpload;
                result.fileId = Attribute(file, "id");
                result.url = Attribute(file, needUpload ? "uploadUrl" : "downloadUrl");
            }
            m_replies.Take(reply->m_requestId, &result);
            break;
        }
        case ReplyKind::Plain: {
            FilePlainResult result;
            VizHelper::GetIqResultAt(r, "", code);
            result.code = code;
            m_replies.Take(reply->m_requestId, &result);
            break;
        }
    }
}

// ---- other clients' requests

void FileProto::OnIqRequest(IqRequest* request, const std::string&, int* handled) {
    // A nonzero *handled means another listener has taken the request. Each early return up to the
    // assignment below leaves the flag as it was, so others can still answer.
    if (request->ns != VizDefine::kNsOnlineFile || *handled) return;
    const CString& op = request->op;
    const CString& sender = request->from;
    TiXmlElement* element = RequestElement(*request);
    TiXmlElement* file = element ? element->FirstChildElement("file") : nullptr;
    // The older file stack speaks in the same namespace: its requests, a ping while no hook is installed
    // here, and toOnline, toOffline and cancelOnlineFile of an offer this module never saw are left to it.
    const bool shared = op == u"pingHttpServer" || op == u"toOnline" || op == u"toOffline" || op == u"cancelOnlineFile";
    if (!shared && op != u"sendRemoteFile" && op != u"sendOnlineFileEx" && op != u"updateRemoteFile" &&
        op != u"updateOnlineFile") {
        return;
    }
    // A ping depends on the hook alone. The other shared ops need a file element whose id is in
    // m_offers, so toOnline for an unknown id returns here unanswered. The offers and updates are
    // not shared and go on.
    if (op == u"pingHttpServer" ? PingRequested.empty() : shared && !(file && m_offers.Knows(Attribute(file, "id"))))
        return;
    *handled = 1;
    // From here on the request belongs to this module and has to be answered. release() passes the
    // context to whoever replies and leaves `reply` empty, so each path may release it, or call
    // refuse, just once.
    auto reply = std::make_unique<HandleReqContext>(*request, m_viz);
    auto refuse = [&reply](const char16_t* condition) {
        reply.release()->ReplyError(VizHelper::StanzaError(condition));
    };

    if (op == u"pingHttpServer" && element) {
        std::vector<CString> urls;
        for (TiXmlElement* a = element->FirstChildElement("serverAddr"); a; a = a->NextSiblingElement("serverAddr"))
            urls.push_back(Text(a->GetText()));
        // The hook receives the context and with it the duty to answer; nothing is replied here.
        PingRequested(urls, reply.release());
        return;
    }
    if ((op == u"toOnline" || op == u"toOffline") && file) {
        const CString id = Attribute(file, "id");
        // An unknown id has already returned above, so a failure here means that the id is
        // remembered but belongs to someone other than the sender.
        if (!m_offers.IsPeerOf(id, sender)) {
            KLOG_ERROR(kFileProtoTag, u"%s of file %s refused: %s is not its peer", op, id, sender);
            return refuse(VizHelper::kErrorItemNotFound);
        }
        const PeerRequestHandler& handler = op == u"toOnline" ? ToOnlineRequested : ToOfflineRequested;
        // Checked before release(), while the context is still held here and can carry the
        // refusal.
        if (handler.empty()) return refuse(VizHelper::kErrorServiceUnavailable);
        handler(id, reply.release());
        return;
    }
    if ((op == u"sendRemoteFile" || op == u"sendOnlineFileEx") && file) {
        const bool online = op == u"sendOnlineFileEx";
        OnlineFileOffer offer;
        // The sender's JID is taken from the request and not from the file element, so an offer
        // cannot name a different peer as its origin.
        if (!ReadOffer(file, sender, online, offer)) {
            KLOG_ERROR(kFileProtoTag, u"unreadable %s from %s", op, sender);
            return refuse(VizHelper::kErrorBadRequest);
        }
        // The id is claimed before listeners hear of the offer, so that the updates and cancels
        // that follow can be matched to this sender. An id already held by another peer is
        // answered with a conflict and no event is raised.
        if (!m_offers.Remember(offer.id, sender)) {
            KLOG_ERROR(kFileProtoTag, u"%s of file %s from %s refused: the id belongs to another peer", op, offer.id,
                       sender);
            return refuse(VizHelper::kErrorConflict);
        }
        (online ? OnlineFileOffered : RemoteFileOffered).Emit(&offer);
        return reply.release()->ReplyResult(CString());
    }
    if ((op == u"updateRemoteFile" || op == u"updateOnlineFile" || op == u"cancelOnlineFile") && file) {
        const CString id = Attribute(file, "id");
        // An update for an id that was never remembered also ends here with item-not-found, unlike
        // a cancel, which was left alone further up.
        if (!m_offers.IsPeerOf(id, sender)) {
            KLOG_ERROR(kFileProtoTag, u"%s of file %s refused: %s is not its peer", op, id, sender);
            return refuse(VizHelper::kErrorItemNotFound);
        }
        if (op == u"cancelOnlineFile") {
            PeerFileRequest cancel{id, sender};
            OnlineFileCancelled.Emit(&cancel);
        } else {
            OnlineFileUpdate update;
            update.id = id;
            update.peer = sender;
            // Just the exact text "true" counts; "1", "True" or a missing attribute read as false.
            update.isSuccess = Attribute(file, "isSuccess") == u"true";
            const bool remote = op == u"updateRemoteFile";
            if (remote) update.hasResult = Attribute(file, "hasResult") == u"true";
            (remote ? RemoteFileUpdated : OnlineFileUpdated).Emit(&update);
        }
        return reply.release()->ReplyResult(CString());
    }
    // Reached when the op was accepted but its content is missing, such as an offer without a file
    // element or a ping without its own element.
    KLOG_ERROR(kFileProtoTag, u"file request %s from %s without its element", op, sender);
    refuse(VizHelper::kErrorBadRequest);
}

// ---- pushes

void FileProto::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    // Both namespaces can carry the events below, but the namespace decides which senders are
    // accepted.
    const bool fileNs = head->eventNs == VizDefine::kNsFileSystem;
    if (!fileNs && head->eventNs != VizDefine::kNsChatRoom) return;
    CString name;
    TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || (name != u"sendOfflineFile" && name != u"createOfflineFile" && name != u"createChatRoomShared"))
        return;

    // Only the account's own services speak for the file service.
    const CurrentUserInfo me = CurrentUserOrEmpty();
    const CString from = head->fromBare;
    // The file service may send in either namespace. In the chat room namespace the chat room
    // service is accepted too, as is a sender whose JID domain is the service name, a dot and the
    // account's domain. That last comparison is skipped while the domain is empty, as it would
    // otherwise be made against a name ending in a bare dot.
    const bool trusted = VizHelper::IsFromService(*head, VizDefine::kServiceFile, me.domain) ||
                         (!fileNs &&
                          (VizHelper::IsFromService(*head, VizDefine::kServiceChatRoom, me.domain) ||
                           (!me.domain.IsEmpty() && VizHelper::JidDomain(from).CompareNoCase(
                                                        VizDefine::kServiceChatRoom + u"." + me.domain) == 0)));
    if (!trusted) {
        KLOG_ERROR(kFileProtoTag, u"%s push from %s ignored: not the file service", name, from);
        return;
    }

    const CString operatorText = ChildText(event, "operator");
    const FullJid operatorJid = FullJid::Parse(operatorText);
    SharedFileEvent shared;
    bool read = false;
    if (name == u"sendOfflineFile") {
        const TiXmlElement* file = event->FirstChildElement("file");
        const CString receiver = Attribute(file, "receiver");
        // Skips files sent from a PC client and files addressed to this account. What remains was
        // sent to somebody else from another kind of client, so the receiver is recorded as the
        // peer.
        if (operatorJid.resource == VizDefine::kResourcePc || receiver.CompareNoCase(me.bareJid) == 0) return;
        read = ReadShared(file, shared);
        shared.operatorJid = operatorText;
        shared.peer = receiver;
    } else {
        // Drops the echo of this very session's own action. The resource is compared as well, so a
        // file created by the same account on another device is still reported.
        if (SameJid(operatorJid, FullJid(me.bareJid, me.resource))) return;
        if (name == u"createOfflineFile") {
            const TiXmlElement* file = event->FirstChildElement("file");
            read = ReadShared(file, shared);
            shared.operatorJid = operatorText;
            shared.peer = Attribute(file, "sender");
        } else {
            // A shared room file names its uploader on the element itself, and that replaces the
            // operator. The peer is the room, taken from the nested chatRoom element.
            const TiXmlElement* share = event->FirstChildElement("chatRoomShared");
            read = ReadShared(share, shared);
            shared.operatorJid = Attribute(share, "uploader");
            shared.peer = Attribute(share ? share->FirstChildElement("chatRoom") : nullptr, "jid");
        }
    }
    // The branches fill in the operator and peer even when the file could not be read; this check
    // keeps such a half-filled event from reaching listeners.
    if (!read) {
        KLOG_ERROR(kFileProtoTag, u"%s push without a readable file ignored", name);
        return;
    }
    OfflineFilePushed.Emit(&shared);
}
