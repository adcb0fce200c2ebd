/*
 * Carries the signalling of file transfers over XMPP: it asks the file, chat-room and privacy
 * services for ids, addresses and lists, and exchanges offers and notices with other clients.
 * Requests leave through SendToService or SendToPeer, which file the completion in m_replies;
 * OnReply later picks the reader by the Reply kind in the ReplyContext. In the other direction
 * OnIqRequest checks a peer's request, emits a signal and answers. Both directions share m_offers,
 * which ties a file id to the peer it was offered to or by. Load must run before any of this.
 */
#include "Module/Service/Proto_/Proto_FileTransfer.h"

#include <tinyxml.h>

#include <charconv>
#include <memory>

#include "Module/File/IFileProto.h"
#include "Module/FileTransfer/ChatFileReader.h"
#include "Module/HandleReqContext.h"
#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kProtoFileTransferTag = "FileTransfer";
constexpr int kSendHttpTimeoutMs = 1000;

using XmlHelper::Attribute;
using XmlHelper::ChildText;
using XmlHelper::EscapeXml;

// <op><element id='ID'/></op> and its kin with one id.
CString IdBody(const char16_t* op, const char16_t* element, const char16_t* attribute, const CString& id) {
    // Only the id is escaped. The operation, element and attribute names are inserted as they
    // stand and have to be valid XML names.
    return FormatW(u"<%s><%s %s='%s'/></%s>", op, element, attribute, EscapeXml(id), op);
}

// The id travels as the text of a fileId child here, not as an attribute. FileIdOf reads the same
// form for these operations when a peer sends them.
CString FileIdChildBody(const char16_t* op, const CString& id) {
    return FormatW(u"<%s><fileId>%s</fileId></%s>", op, EscapeXml(id), op);
}

// A whole decimal number within 64 bits; false for anything else.
bool ReadInt64(const CString& text, std::int64_t& out) {
    // from_chars takes no leading blank or plus sign and reports overflow. The end check rejects
    // trailing text: 120 passes, 12x stops at x and fails, and an empty text fails too. A minus
    // sign is accepted, so callers that need a size test for negative values themselves.
    const std::string s = StringHelper::CStringToUtf8(text);
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && error == std::errc() && end == s.data() + s.size();
}

// Number64 and Number32 return a bare number and cannot report bad text. They serve fields where
// that is tolerable; sizes in a peer's offer go through ReadInt64 instead.
std::int64_t Number64(const CString& text) { return StringHelper::CStringToInt64(text.GetString()); }
int Number32(const CString& text) { return static_cast<int>(StringHelper::CStringToInt64(text.GetString())); }
// Only the exact text false counts as false. Any other text, the empty one included, is true, so
// this suits flags that hold unless denied. The state notices in OnIqRequest compare with true
// instead.
bool Flag(const CString& text) { return text != u"false"; }

// The file element of an offer to a peer (sendOnlineFile, sendOnlineFolderFile); a folder's text, when
// it has one, goes as the file's "text".
CString OfferBody(const char16_t* op, const ServerFile& file, const CString& text = CString()) {
    // The attribute is left out altogether when there is no text, so a plain file offer and a
    // folder offer without text have the same file element.
    const CString textAttribute = text.IsEmpty() ? CString() : FormatW(u" text='%s'", EscapeXml(text));
    // The cast makes the argument match the unsigned 64-bit format. The creation time goes out as
    // a server time string, which ReadOnlineOffer turns back into local time on the receiving
    // side.
    return FormatW(u"<%s><file id='%s' name='%s' size='%I64u' createTime='%s'%s /><transfer type='http' addr='%s' /></%s>",
                   op, EscapeXml(file.FileId), EscapeXml(file.Name), static_cast<std::uint64_t>(file.Size),
                   VizHelper::ServerTimeToString(file.Date), textAttribute, EscapeXml(file.Url), op);
}

CString ChatFileType(int type) {
    // Types without a name of their own are sent as normal, so a new file type needs a case here
    // if the peer is to tell it apart.
    switch (type) {
        case FTRAN::BaseFile::kVoiceFile: return u"voice";
        case FTRAN::BaseFile::kChatImageFile: return u"image";
        case FTRAN::BaseFile::kFolderFile: return u"folder";
        default: return u"normal";
    }
}

CString ChatFileBody(const char16_t* op, const FTRAN::BaseFile& file, const CString& addr) {
    // Chat file offers carry the creation time as microseconds since the epoch, not as the time
    // string of OfferBody: one second past the epoch is sent as 1000000. ReadChatOffer expects
    // this same number and refuses an offer where it does not parse.
    const std::int64_t micros = file.CreateTime.timestamp().epochMicroseconds();
    return CProto_FileTransfer::OneChildDocument(
        op, u"file",
        {{u"id", file.FileId}, {u"type", ChatFileType(file.GetType())}, {u"name", file.Name},
         {u"size", StringHelper::Int64ToCString(file.Size)}, {u"createTime", StringHelper::Int64ToCString(micros)},
         {u"addr", addr}});
}

// ---- reply readers

void ReadUploadAddress(const TiXmlElement* e, const char* existingUrl, UploadAddressResult& r) {
    XmlHelper::GetChildAttribute(e, "file", "id", r.FileId);
    // Only an explicit false means that the service already holds the content. Url is then the
    // address of the existing file, taken from the file element's attribute named by existingUrl.
    // In any other case, a missing attribute included, Url is where to upload. Callers must look
    // at IsExist before using Url.
    if (Attribute(e, "isNeedUpload") == u"false") {
        r.IsExist = 1;
        XmlHelper::GetChildAttribute(e, "file", existingUrl, r.Url);
    } else {
        r.IsExist = 0;
        r.Url = ChildText(e, "uploadURL");
    }
}

void ReadOfflineList(const TiXmlElement* e, OfflineFileListResult& r) {
    // The operator is given once for the whole list, beside the file elements, and is copied into
    // every entry.
    const CString operatorText = ChildText(e, "operator");
    for (const TiXmlElement* f = e ? e->FirstChildElement("file") : nullptr; f; f = f->NextSiblingElement("file")) {
        OfflineFileEntry entry;
        entry.Id = Attribute(f, "id");
        entry.Name = Attribute(f, "name");
        entry.Sender = Attribute(f, "sender");
        entry.Receiver = Attribute(f, "receiver");
        entry.AccessableUrl = Attribute(f, "accessableURL");
        entry.Digest = Attribute(f, "digest");
        entry.Size = Number64(Attribute(f, "size"));
        entry.CreationDate = VizHelper::SvrFmtTimeToLocalTime(Attribute(f, "creationDate"));
        entry.Operator = operatorText;
        entry.Status = CProto_FileTransfer::StatusOf(Attribute(f, "status"));
        r.Files.push_back(std::move(entry));
    }
}

void ReadRoomEntries(const TiXmlElement* holder, const CString& roomJid, RoomSharedListResult& r) {
    // The entries do not name their room, so the caller passes it in. The holder is the reply
    // element itself when one room was asked for, and a single chatRoom element when the reply
    // groups entries by room. A null holder adds nothing.
    for (const TiXmlElement* s = holder ? holder->FirstChildElement("chatRoomShared") : nullptr; s;
         s = s->NextSiblingElement("chatRoomShared")) {
        RoomSharedEntry entry;
        entry.Id = Attribute(s, "id");
        entry.Name = Attribute(s, "name");
        entry.Uploader = Attribute(s, "uploader");
        entry.AccessableUrl = Attribute(s, "accessableURL");
        entry.Digest = Attribute(s, "digest");
        entry.Size = Number64(Attribute(s, "size"));
        entry.CreationDate = VizHelper::SvrFmtTimeToLocalTime(Attribute(s, "creationDate"));
        entry.DownloadCount = Number32(Attribute(s, "downloadCount"));
        entry.IsProcessed = Flag(Attribute(s, "isProcessed"));
        entry.ChatRoomJid = roomJid;
        r.Entries.push_back(std::move(entry));
    }
}

}  // namespace

// Tells OnReply which element to look for and which result type to build. The completion receives
// that result as an untyped pointer, so a request sent with the wrong kind would make its
// completion read the wrong type.
enum class CProto_FileTransfer::Reply {
    Token,
    UploadImage,
    AppFileId,
    AppFileUpload,
    SystemProperties,
    Code,      // a server request answered by its xqExtension alone
    PeerCode,  // another client's answer: a result is enough
    ApplySendOffline,
    Transpond,
    UnprocessedList,
    OfflineFileList,
    OfflineFilesList,
    SearchList,
    OfflineCount,
    RoomShared,
    OwnRoomShared,
    ApplySendRoomShared,
    DownloadedShared,
    RoomSharedCount,
    Ping,
    FolderOffer,
    QueryRemote,
};

// Carries the request number and what its reply needs to know.
class CProto_FileTransfer::ReplyContext : public AsyContext {
public:
    ReplyContext(int id, Reply reply, int extra, CString text)
        : m_id(id), m_reply(reply), m_extra(extra), m_text(std::move(text)) {
        m_user = id;
    }
    int m_id;
    Reply m_reply;
    int m_extra;    // AppFileId: the kind; UploadImage: 1 for applyUploadImg
    CString m_text;  // FolderOffer: the offered file's id
};

CProto_FileTransfer::CProto_FileTransfer() = default;

CProto_FileTransfer::~CProto_FileTransfer() {
    // The other module may already be gone, or replaced, when this one is destroyed. The pointer
    // is used only if the registry still holds that same object; otherwise Disconnect would be
    // called on a dead one. The same holds for the session below.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->IqRequestReceived.Disconnect(this, &CProto_FileTransfer::OnIqRequest);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &CProto_FileTransfer::OnLogout);
}

void CProto_FileTransfer::Load() {
    // A second call would connect the handlers again, and each peer request would then arrive
    // twice.
    if (m_viz) return;
    // Indexing creates an empty queue for each of these kinds. IdsOf relies on the entries being
    // there: a kind without one shares the temporary files' queue, and the ids of different kinds
    // would mix.
    for (int kind : {FileKind::kChatImage, FileKind::kOffline, FileKind::kChatRoom, FileKind::kTemp, FileKind::kAvatar})
        m_fileIds[kind];
    m_viz = GetModule<IVizClient>();
    if (m_viz) m_viz->IqRequestReceived.Connect(this, &CProto_FileTransfer::OnIqRequest);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &CProto_FileTransfer::OnLogout);
}

// Removes the queues themselves, whereas OnLogout empties them and keeps the entries. IdsOf
// returns null while there are no entries.
void CProto_FileTransfer::Clear() { m_fileIds.clear(); }

void CProto_FileTransfer::OnLogout(int) {
    // Ids the service handed to this account are not the next account's.
    for (auto& [kind, ids] : m_fileIds) ids.clear();
}

// ---- texts

CString CProto_FileTransfer::KindName(int kind) {
    // Unlisted kinds are called temp, in step with IdsOf, which gives them the queue of the
    // temporary files. The two have to agree, or an id requested as one type would be handed out
    // as another.
    switch (kind) {
        case FileKind::kChatImage: return u"chatImg";
        case FileKind::kAvatar: return u"avatar";
        case FileKind::kOffline: return u"offline";
        case FileKind::kChatRoom: return u"chatroom";
        default: return u"temp";
    }
}

CString CProto_FileTransfer::ResourceAddress(const CString& peer) {
    // Replaces whatever resource the peer has: for u@d/x and for u@d alike the result is u@d with
    // the PC resource. The request therefore reaches the peer's desktop client and not another of
    // its devices.
    return FullJid(FullJid::Parse(peer).bare, VizDefine::kResourcePc).ToString();
}

CString CProto_FileTransfer::OneChildDocument(const char16_t* op, const char16_t* child,
                                              const std::vector<std::pair<const char16_t*, CString>>& attributes) {
    // Attributes keep the order of the vector, and each value is escaped here, so callers pass raw
    // text. Escaping in the caller as well would turn an ampersand into a doubly escaped one. The
    // operation, child and attribute names are not escaped.
    CString text = FormatW(u"<%s>\n    <%s", op, child);
    for (const auto& [name, value] : attributes) text.AppendFormat(u" %s=\"%s\"", name, EscapeXml(value));
    text.AppendFormat(u" />\n</%s>\n", op);
    return text;
}

int CProto_FileTransfer::StatusOf(const CString& text) {
    // Any text not listed, an empty one included, is taken as dead, so an unknown state is not
    // shown as a file that can still be fetched.
    if (text == u"active") return kOfflineActive;
    if (text == u"received") return kOfflineReceived;
    if (text == u"refused") return kOfflineRefused;
    if (text == u"ignore") return kOfflineIgnored;
    return kOfflineDead;
}

// ---- sending

void CProto_FileTransfer::SendToService(const CString& service, const CString& ns, const CString& body, Reply reply,
                                        ReplyFn completion, AsyContext* context, int extra) {
    // Completions and id queues are kept without a lock, so requests have to start on the UI
    // thread.
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The body is inserted as finished XML; whoever built it has already escaped its values. The
    // extra number comes back in the ReplyContext for those readers that need more than the kind:
    // UploadImage and AppFileId.
    MappedIq::Send(m_viz, m_replies, completion, context, VizHelper::FormatIq(u"get", service, CurrentUserOrEmpty().domain, ns, body),
                   IVizClient::ReplyFn(this, &CProto_FileTransfer::OnReply), kTimeoutMs, kSends,
                   [reply, extra](int id) { return new ReplyContext(id, reply, extra, CString()); });
}

void CProto_FileTransfer::SendFile(const CString& body, Reply reply, ReplyFn completion, AsyContext* context, int extra) {
    SendToService(VizDefine::kServiceFile, VizDefine::kNsFileSystem, body, reply, completion, context, extra);
}

void CProto_FileTransfer::SendRoom(const CString& body, Reply reply, ReplyFn completion, AsyContext* context) {
    SendToService(VizDefine::kServiceChatRoom, VizDefine::kNsChatRoom, body, reply, completion, context);
}

void CProto_FileTransfer::SendToPeer(const CString& to, const CString& body, Reply reply, int timeoutMs,
                                     ReplyFn completion, AsyContext* context, const CString& text, bool withId) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Requests to a peer are of type set, while those to a service are of type get. PingHttpServer
    // asks for an explicit id and gets a fresh GUID; the other requests leave the stanza without
    // one at this point.
    const CString head = withId ? FormatW(u"<iq type='set' to='%s' id='%s'>", EscapeXml(to), Utility::NewGuidString())
                                : FormatW(u"<iq type='set' to='%s'>", EscapeXml(to));
    const CString iq = head + FormatW(u"<xqExtension xmlns='%s'>%s</xqExtension></iq>", EscapeXml(VizDefine::kNsOnlineFile), body);
    // The reply kind and the text are captured by value, since the carrier is made inside
    // MappedIq::Send, once the number is known. The text is the offered file's id for a folder
    // offer and empty for the rest.
    MappedIq::Send(m_viz, m_replies, completion, context, iq, IVizClient::ReplyFn(this, &CProto_FileTransfer::OnReply),
                   timeoutMs, kSends, [reply, text](int id) { return new ReplyContext(id, reply, 0, text); });
}

// ---- the file service

void CProto_FileTransfer::ApplyDownloadToken(ReplyFn completion, AsyContext* context) {
    SendFile(u"<applyDownloadToken />", Reply::Token, completion, context);
}

void CProto_FileTransfer::ApplyUploadImage(const CString& name, int kind, const CString& mimeType, std::uint64_t size,
                                           const CString& digest, ReplyFn completion, AsyContext* context) {
    // Both request forms share this file element. Its values are escaped here, so the string can
    // be joined into either body unchanged.
    const CString file = FormatW(u"<file name='%s' mimeType='%s' size='%I64u' digest='%s'/>", EscapeXml(name),
                                 EscapeXml(mimeType), size, EscapeXml(digest));
    // Kind 4 takes its own operation, applyUploadImg with the type headImg. Kind 2 goes as
    // applyUploadTempFile with the type chatImg, and every other number as the same operation with
    // the type temp. These numbers are compared directly, not through KindName.
    const bool image = kind == 4;
    const CString body =
        image ? u"<applyUploadImg type='headImg'>" + file + u"<isHighQuality>false</isHighQuality></applyUploadImg>"
              : FormatW(u"<applyUploadTempFile type='%s'>%s</applyUploadTempFile>", kind == 2 ? u"chatImg" : u"temp", file);
    // The answer is wrapped in an element named after the operation. The 1 or 0 tells OnReply
    // which of the two names to look for.
    SendFile(body, Reply::UploadImage, completion, context, image ? 1 : 0);
}

std::deque<CString>* CProto_FileTransfer::IdsOf(int kind) {
    // Kinds without a queue of their own are temporary files: their ids are the "temp" kind's.
    auto it = m_fileIds.find(kind);
    if (it == m_fileIds.end()) it = m_fileIds.find(FileKind::kTemp);
    // Null is possible only when the temp queue is missing too, so callers test the pointer before
    // using it.
    return it == m_fileIds.end() ? nullptr : &it->second;
}

void CProto_FileTransfer::AppFileId(int kind, ReplyFn completion, AsyContext* context) {
    std::deque<CString>* ids = IdsOf(kind);
    // The service may send several ids in one answer, and OnReply keeps those left over. With a
    // and b in the queue, this call completes with b without asking the service, the next one with
    // a, and the one after that sends a request.
    if (ids && !ids->empty()) {
        TextResult kept{0, ids->back()};
        // The id leaves the queue before the completion runs. A completion that asks for another
        // id at once then cannot receive the same one.
        ids->pop_back();
        CompleteRequest(completion, context, &kept);
        return;
    }
    // The kind goes along as the extra number, so that OnReply puts the new ids into the queue of
    // the kind they were requested for.
    SendFile(OneChildDocument(u"appFileId", u"file", {{u"type", KindName(kind)}}), Reply::AppFileId, completion,
             context, kind);
}

void CProto_FileTransfer::AppFileUpload(const AppFileUploadArgs& a, ReplyFn completion, AsyContext* context) {
    // These four attributes are always sent, even when empty. The values stay raw here because
    // OneChildDocument escapes them.
    std::vector<std::pair<const char16_t*, CString>> attributes = {
        {u"fileId", a.FileId}, {u"type", KindName(a.Kind)}, {u"name", a.Name}, {u"size", StringHelper::Int64ToCString(a.Size)}};
    // Optional attributes are left out when empty, so the service can tell an absent value from a
    // given one. The pairs hold pointers to the fields of a, which outlives the loop.
    for (const auto& [name, value] : {std::pair<const char16_t*, const CString*>{u"id", &a.Id},
                                      {u"url", &a.Url},
                                      {u"digest", &a.Digest},
                                      {u"mimeType", &a.MimeType}}) {
        if (!value->IsEmpty()) attributes.emplace_back(name, *value);
    }
    // Each kind has its own further attribute: images and avatars say whether they are high
    // quality, offline files name the receiver, and chat-room files name the room. Temporary files
    // add nothing.
    if (a.Kind == FileKind::kChatImage || a.Kind == FileKind::kAvatar) {
        attributes.emplace_back(u"isHighQuality", VizHelper::BoolToString(a.IsHighQuality));
    } else if (a.Kind == FileKind::kOffline) {
        attributes.emplace_back(u"receiver", a.Receiver);
    } else if (a.Kind == FileKind::kChatRoom) {
        attributes.emplace_back(u"chatRoomJid", a.ChatRoomJid);
    }
    SendFile(OneChildDocument(u"appFileUpload", u"file", attributes), Reply::AppFileUpload, completion, context);
}

void CProto_FileTransfer::GetSystemProperties(ReplyFn completion, AsyContext* context) {
    SendToService(VizDefine::kServicePrivacy, VizDefine::kNsPrivacy, u"<getSystemProperties />", Reply::SystemProperties,
                  completion, context);
}

void CProto_FileTransfer::SendHttp(const CString& address) {
    // The post has an empty body, and with no callback its outcome is not reported to anyone. No
    // completion is filed in m_replies.
    HttpHelper::AsyncSendPost(address, CString(), kSendHttpTimeoutMs, HttpHelper::SendHttpCallback(), nullptr);
}

// ---- offline files, chat-room shared files, search

void CProto_FileTransfer::ApplySendOfflineFile(const CString& name, const CString& receiver, std::uint64_t size,
                                               const CString& digest, ReplyFn completion, AsyContext* context) {
    SendFile(FormatW(u"<applySendOfflineFile><file name='%s' size='%I64u' digest='%s'/><receiver jid='%s' />"
                     u"</applySendOfflineFile>",
                     EscapeXml(name), size, EscapeXml(digest), EscapeXml(receiver)),
             Reply::ApplySendOffline, completion, context);
}

void CProto_FileTransfer::ReceivedOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) {
    SendFile(IdBody(u"receivedOfflineFile", u"file", u"id", fileId), Reply::Code, completion, context);
}

void CProto_FileTransfer::RefuseOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) {
    SendFile(IdBody(u"refuseOfflineFile", u"file", u"id", fileId), Reply::Code, completion, context);
}

void CProto_FileTransfer::DelOfflineFile(const CString& fileId, ReplyFn completion, AsyContext* context) {
    SendFile(IdBody(u"delOfflineFile", u"file", u"id", fileId), Reply::Code, completion, context);
}

void CProto_FileTransfer::IgnoreOfflineFiles(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) {
    // AppendItems writes one file element per id into the string. With an empty list the request
    // is still sent, just without any file in it.
    CString items;
    ProtoHelper::AppendItems(u"file", u"id", fileIds, items);
    SendFile(u"<ignoreOfflineFile>" + items + u"</ignoreOfflineFile>", Reply::Code, completion, context);
}

void CProto_FileTransfer::TranspondOfflineFile(const CString& srcId, const CString& receiver, ReplyFn completion,
                                               AsyContext* context) {
    SendFile(FormatW(u"<transpondOfflineFile><offlineFile srcId='%s' receiver='%s'/></transpondOfflineFile>",
                     EscapeXml(srcId), EscapeXml(receiver)),
             Reply::Transpond, completion, context);
}

void CProto_FileTransfer::GetUnProcessedOfflineFiles(ReplyFn completion, AsyContext* context) {
    SendFile(u"<getUnProcessedOfflineFiles />", Reply::UnprocessedList, completion, context);
}

void CProto_FileTransfer::GetChatRoomShared(const CString& roomJid, int startIndex, int maxNumber, ReplyFn completion,
                                            AsyContext* context) {
    SendRoom(FormatW(u"<getChatRoomShared><chatRoom jid='%s' /><startIndex>%d</startIndex><maxNumber>%d</maxNumber>"
                     u"</getChatRoomShared>",
                     EscapeXml(roomJid), startIndex, maxNumber),
             Reply::RoomShared, completion, context);
}

void CProto_FileTransfer::GetOwnChatRoomShared(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end,
                                               bool ascending, int startIndex, int maxNumber, ReplyFn completion,
                                               AsyContext* context) {
    CString body = u"<getOwnChatRoomShared>";
    // A start at the epoch means no lower bound, and the element is left out. Otherwise the start
    // is moved on by 1000 microseconds, that is one millisecond, because Poco::Timespan counts
    // microseconds. The range then begins just after the given moment.
    if (start.timestamp().epochMicroseconds() != 0)
        body += FormatW(u"<startTime>%s</startTime>", VizHelper::ServerTimeToString(start + Poco::Timespan(1000)));
    // kOpenEndMicros marks an open end. It has to match exactly; any other time is sent as a real
    // upper bound.
    if (end.timestamp().epochMicroseconds() != kOpenEndMicros)
        body += FormatW(u"<endTime>%s</endTime>", VizHelper::ServerTimeToString(end));
    body += FormatW(u"<isASC>%s</isASC><startIndex>%d</startIndex><maxNumber>%d</maxNumber></getOwnChatRoomShared>",
                    VizHelper::BoolToString(ascending), startIndex, maxNumber);
    SendRoom(body, Reply::OwnRoomShared, completion, context);
}

void CProto_FileTransfer::GetOfflineFilesCount(const CString& peer, std::int64_t start, std::int64_t end,
                                               ReplyFn completion, AsyContext* context) {
    SendFile(FormatW(u"<getOfflineFilesCount><startTime>%s</startTime><endTime>%s</endTime><with>%s</with>"
                     u"</getOfflineFilesCount>",
                     VizHelper::LocalTimeToServerString(start, 0), VizHelper::LocalTimeToServerString(end, -1),
                     EscapeXml(peer)),
             Reply::OfflineCount, completion, context);
}

void CProto_FileTransfer::GetOfflineFile(const std::list<CString>& fileIds, ReplyFn completion, AsyContext* context) {
    CString items;
    ProtoHelper::AppendItems(u"file", u"id", fileIds, items);
    SendFile(u"<getOfflineFile>" + items + u"</getOfflineFile>", Reply::OfflineFileList, completion, context);
}

void CProto_FileTransfer::GetOfflineFiles(const CString& peer, const Poco::LocalDateTime& start,
                                          const Poco::LocalDateTime&, bool ascending, int startIndex, int maxNumber,
                                          int statuses, ReplyFn completion, AsyContext* context) {
    CString body = u"<getOfflineFiles>";
    // The statuses are a bit mask: kOfflineActive | kOfflineReceived writes the two elements
    // active and received. Zero leaves out the whole statuses element, so the request carries no
    // restriction by state.
    if (statuses) {
        body += u"<statuses>";
        for (const auto& [flag, name] : {std::pair<int, const char16_t*>{kOfflineActive, u"active"},
                                         {kOfflineReceived, u"received"},
                                         {kOfflineRefused, u"refused"},
                                         {kOfflineDead, u"dead"}}) {
            if (statuses & flag) body.AppendFormat(u"<status>%s</status>", name);
        }
        body += u"</statuses>";
    }
    // Unlike in GetOwnChatRoomShared, the start time is always sent, also moved on by one
    // millisecond.
    body.AppendFormat(u"<startTime>%s</startTime>", VizHelper::ServerTimeToString(start + Poco::Timespan(1000)));
    if (!peer.IsEmpty()) body.AppendFormat(u"<with>%s</with>", EscapeXml(peer));
    body.AppendFormat(u"<isASC>%s</isASC><startIndex>%d</startIndex><maxNumber>%d</maxNumber></getOfflineFiles>",
                      VizHelper::BoolToString(ascending), startIndex, maxNumber);
    SendFile(body, Reply::OfflineFilesList, completion, context);
}

void CProto_FileTransfer::ApplySendChatRoomShared(const CString& name, std::uint64_t size, const CString& roomJid,
                                                  const CString& digest, ReplyFn completion, AsyContext* context) {
    SendRoom(FormatW(u"<applySendChatRoomShared><file name='%s' size='%I64u' digest='%s'/><chatRoom jid='%s' />"
                     u"</applySendChatRoomShared>",
                     EscapeXml(name), size, EscapeXml(digest), EscapeXml(roomJid)),
             Reply::ApplySendRoomShared, completion, context);
}

void CProto_FileTransfer::DownloadedChatRoomShared(const CString& sharedId, ReplyFn completion, AsyContext* context) {
    SendRoom(FormatW(u"<downloadedChatRoomShared><chatRoomShared id='%s' /></downloadedChatRoomShared>",
                     EscapeXml(sharedId)),
             Reply::DownloadedShared, completion, context);
}

void CProto_FileTransfer::GetChatRoomSharedCount(const CString& roomJid, ReplyFn completion, AsyContext* context) {
    SendRoom(FormatW(u"<getChatRoomSharedCount><chatRoom jid='%s' /></getChatRoomSharedCount>", EscapeXml(roomJid)),
             Reply::RoomSharedCount, completion, context);
}

void CProto_FileTransfer::SearchFile(const CString& key, const std::list<CString>& excludedIds, ReplyFn completion,
                                     AsyContext* context) {
    CString items;
    ProtoHelper::AppendItems(u"file", u"id", excludedIds, items);
    // The items are already finished XML and go in unescaped, while the search key is raw text.
    // With nothing to exclude, the files element is sent empty.
    SendFile(FormatW(u"<searchFile><key>%s</key><exclude><files>%s</files></exclude></searchFile>", EscapeXml(key), items),
             Reply::SearchList, completion, context);
}

std::unique_ptr<FTRAN::NormalFile> CProto_FileTransfer::MakeOfflineChatFile(const TiXmlElement* file,
                                                                            const CString& resource) {
    return FTRAN::MakeOfflineChatFile(file, resource);
}

std::unique_ptr<FTRAN::NormalFile> CProto_FileTransfer::MakeRoomSharedChatFile(const TiXmlElement* share,
                                                                               const CString& roomJid) {
    return FTRAN::MakeRoomSharedChatFile(share, roomJid);
}

// ---- other clients

void CProto_FileTransfer::SendOnlineFile(const OnlineFile& file, const CString& peer, ReplyFn completion,
                                         AsyContext* context) {
    const CString to = VizHelper::ToPcJid(peer);
    // The offer has to be on record before it is sent, because the peer may answer with a cancel
    // or a request at once. OnIqRequest accepts such notices only from the peer recorded for that
    // id. The record is made with the same address the stanza goes to. An id that belongs to
    // another peer is logged.
    if (!m_offers.Remember(file.FileId, to))
        KLOG_ERROR(kProtoFileTransferTag, u"offer %s to %s: the id is another peer's", file.FileId, to);
    SendToPeer(to, OfferBody(u"sendOnlineFile", file), Reply::PeerCode, kTimeoutMs, completion, context);
}

void CProto_FileTransfer::SendOnlineFolderFile(const OnlineFolderFile& file, const CString& peer, ReplyFn completion,
                                               AsyContext* context) {
    const CString to = VizHelper::ToPcJid(peer);
    if (!m_offers.Remember(file.FileId, to))
        KLOG_ERROR(kProtoFileTransferTag, u"offer %s to %s: the id is another peer's", file.FileId, to);
    // A folder offer has its own timeout, and the file id travels with it. OnReply returns that id
    // in the result, so one completion can serve several offers and still know which one was
    // answered.
    SendToPeer(to, OfferBody(u"sendOnlineFolderFile", file, file.Text), Reply::FolderOffer, kFolderOfferTimeoutMs, completion,
               context, file.FileId);
}

void CProto_FileTransfer::CancelOnlineFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                           AsyContext* context) {
    SendToPeer(VizHelper::ToPcJid(peer), FileIdChildBody(u"cancelOnlineFile", fileId), Reply::PeerCode, kTimeoutMs,
               completion, context);
}

void CProto_FileTransfer::CancelOnlineFolderFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                                 AsyContext* context) {
    SendToPeer(VizHelper::ToPcJid(peer), FileIdChildBody(u"cancelOnlineFolderFile", fileId), Reply::PeerCode,
               kTimeoutMs, completion, context);
}

void CProto_FileTransfer::GetOnlineFolderFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                              AsyContext* context) {
    SendToPeer(VizHelper::ToPcJid(peer), FileIdChildBody(u"getOnlineFolderFile", fileId), Reply::PeerCode, kTimeoutMs,
               completion, context);
}

void CProto_FileTransfer::PingHttpServer(const CString& peer, const std::vector<CString>& addresses,
                                         ReplyFn completion, AsyContext* context) {
    CString items;
    // Every address becomes a serverAddr element of its own. OnReply reads the same element name
    // from the answer to fill the list of addresses in the result.
    ProtoHelper::AppendTextElements(u"serverAddr", addresses, items);
    // The address is used exactly as given, without a resource being added or replaced, so the
    // caller has to pass the full one. The last argument asks for a stanza id.
    SendToPeer(peer, u"<pingHttpServer>" + items + u"</pingHttpServer>", Reply::Ping, kPingTimeoutMs, completion,
               context, CString(), true);
}

bool CProto_FileTransfer::PeerOfChatFile(const FTRAN::BaseFile& file, CString& peer) const {
    // The type test has to come before the cast: only a chat message file has a Route. A file
    // without a route, or one sent in a session that is not with a single user, has no one peer to
    // talk to and yields false.
    const auto* chat = file.IsChatMsgFile() ? static_cast<const FTRAN::ChatMsgFile*>(&file) : nullptr;
    if (!chat || !chat->Route || chat->Route->GetSession().GetType() != ChatSession::kUser) return false;
    peer = chat->Route->GetSession().GetId();
    return !peer.IsEmpty();
}

void CProto_FileTransfer::RemoteFileSend(const FTRAN::BaseFile& file, const CString& address, ReplyFn completion,
                                         AsyContext* context) {
    CString peer;
    // Without a single peer nothing is sent and the completion is not called. The method has taken
    // over the context, so it is deleted here; on the normal path it is passed on with the
    // request.
    if (!PeerOfChatFile(file, peer)) {
        KLOG_ERROR(kProtoFileTransferTag, u"unexcepted file type");
        delete context;
        return;
    }
    const CString to = ResourceAddress(peer);
    if (!m_offers.Remember(file.FileId, to))
        KLOG_ERROR(kProtoFileTransferTag, u"offer %s to %s: the id is another peer's", file.FileId, to);
    // The address comes from the caller here, while OnlineFileSend uses the one stored in the
    // file. Apart from that and the operation's name the two offers are alike.
    SendToPeer(to, ChatFileBody(u"remoteFileSend", file, address), Reply::PeerCode, kTimeoutMs, completion, context);
}

void CProto_FileTransfer::OnlineFileSend(const FTRAN::BaseFile& file, ReplyFn completion, AsyContext* context) {
    CString peer;
    if (!PeerOfChatFile(file, peer)) {
        KLOG_ERROR(kProtoFileTransferTag, u"unexcepted file type");
        delete context;
        return;
    }
    const CString to = ResourceAddress(peer);
    if (!m_offers.Remember(file.FileId, to))
        KLOG_ERROR(kProtoFileTransferTag, u"offer %s to %s: the id is another peer's", file.FileId, to);
    SendToPeer(to, ChatFileBody(u"onlineFileSend", file, file.Addr), Reply::PeerCode, kTimeoutMs, completion, context);
}

void CProto_FileTransfer::RemoteUploadProgress(const CString& fileId, const CString& peer, int rate,
                                               std::int64_t currentSize, ReplyFn completion, AsyContext* context) {
    SendToPeer(ResourceAddress(peer),
               OneChildDocument(u"remoteUploadProgress", u"file",
                                {{u"id", fileId},
                                 {u"rate", StringHelper::IntToCString(rate)},
                                 {u"curSize", StringHelper::Int64ToCString(currentSize)}}),
               Reply::PeerCode, kTimeoutMs, completion, context);
}

void CProto_FileTransfer::UpdateRemoteState(const RemoteStateArgs& a, ReplyFn completion, AsyContext* context) {
    SendToPeer(ResourceAddress(a.Peer),
               OneChildDocument(u"updateRemoteState", u"file",
                                {{u"id", a.FileId},
                                 {u"isEnd", VizHelper::BoolToString(a.IsEnd)},
                                 {u"isSuccess", VizHelper::BoolToString(a.IsSuccess)}}),
               Reply::PeerCode, kTimeoutMs, completion, context);
}

void CProto_FileTransfer::CancelRemoteFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                           AsyContext* context) {
    SendToPeer(ResourceAddress(peer), OneChildDocument(u"cancel", u"file", {{u"id", fileId}}), Reply::PeerCode,
               kTimeoutMs, completion, context);
}

void CProto_FileTransfer::ToOnline(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) {
    SendToPeer(ResourceAddress(peer), OneChildDocument(u"toOnline", u"file", {{u"id", fileId}}), Reply::PeerCode,
               kTimeoutMs, completion, context);
}

void CProto_FileTransfer::ToOffline(const CString& peer, const CString& fileId, ReplyFn completion, AsyContext* context) {
    SendToPeer(ResourceAddress(peer), OneChildDocument(u"toOffline", u"file", {{u"id", fileId}}), Reply::PeerCode,
               kTimeoutMs, completion, context);
}

void CProto_FileTransfer::ToOfflineEx(const CString& peer, const CString& fileId, ReplyFn completion,
                                      AsyContext* context) {
    ToOffline(peer, fileId, completion, context);
}

void CProto_FileTransfer::QueryRemoteFile(const CString& peer, const CString& fileId, ReplyFn completion,
                                          AsyContext* context) {
    SendToPeer(ResourceAddress(peer), OneChildDocument(u"queryRemoteFile", u"file", {{u"id", fileId}}),
               Reply::QueryRemote, kTimeoutMs, completion, context);
}

void CProto_FileTransfer::UpdateOnlineState(const OnlineStateArgs& a, ReplyFn completion, AsyContext* context) {
    SendToPeer(ResourceAddress(a.Peer),
               OneChildDocument(u"updateOnlineState", u"file",
                                {{u"id", a.FileId}, {u"isSuccess", VizHelper::BoolToString(a.IsSuccess)}}),
               Reply::PeerCode, kTimeoutMs, completion, context);
}

// ---- replies

void CProto_FileTransfer::OnReply(AsyContext* carrier, void* argument) {
    const auto& c = *static_cast<ReplyContext*>(carrier);
    const IqResult& r = *static_cast<IqResult*>(argument);
    // Starts as a failure and is filled in by the lookup that each case makes. The case must
    // therefore do its lookup before it calls take.
    int code = -1;
    auto element = [&](const char* path) { return VizHelper::GetIqResult(r, path, code); };
    // Copies the code at the moment of the call, so a case that overrules the service's code has
    // to do so first, as AppFileId does. The result is a local variable: a completion that wants
    // to keep it must copy it.
    auto take = [&](auto& result) {
        result.Code = code;
        m_replies.Take(c.m_id, &result);
    };
    switch (c.m_reply) {
        case Reply::Token: {
            FileTokenResult result;
            if (const TiXmlElement* e = element("/applyDownloadToken")) result.token = ChildText(e, "token");
            // This result type spells its member code in lower case, so the take helper, which
            // sets Code, cannot be used and its two steps are written out.
            result.code = code;
            m_replies.Take(c.m_id, &result);
            break;
        }
        case Reply::UploadImage: {
            UploadAddressResult result;
            // The extra number is 1 for applyUploadImg and 0 for applyUploadTempFile, as set in
            // ApplyUploadImage.
            const TiXmlElement* e = element(c.m_extra ? "/applyUploadImg" : "/applyUploadTempFile");
            if (e) ReadUploadAddress(e, "accessableURL", result);
            take(result);
            break;
        }
        case Reply::ApplySendOffline: {
            UploadAddressResult result;
            if (const TiXmlElement* e = element("/applySendOfflineFile")) ReadUploadAddress(e, "accessableURL", result);
            take(result);
            break;
        }
        case Reply::AppFileUpload: {
            UploadAddressResult result;
            if (const TiXmlElement* e = element("/appFileUpload")) {
                XmlHelper::GetChildAttribute(e, "file", "id", result.FileId);
                // The same rule as in ReadUploadAddress, but here both addresses are attributes of
                // the file element. Only a literal false selects downloadUrl; otherwise Url is the
                // upload address.
                result.IsExist = Attribute(e, "isNeedUpload") == u"false" ? 1 : 0;
                XmlHelper::GetChildAttribute(e, "file", result.IsExist ? "downloadUrl" : "uploadUrl", result.Url);
            }
            take(result);
            break;
        }
        case Reply::ApplySendRoomShared: {
            UploadAddressResult result;
            if (const TiXmlElement* e = element("/applySendChatRoomShared")) {
                // The id depends on the branch. When the room's service already has the content,
                // it has created the shared entry and FileId is that entry's id; otherwise it is
                // the id of the file still to be uploaded.
                if (Attribute(e, "isNeedUpload") == u"false") {
                    result.IsExist = 1;
                    XmlHelper::GetChildAttribute(e, "chatRoomShared", "id", result.FileId);
                    XmlHelper::GetChildAttribute(e, "chatRoomShared", "accessableURL", result.Url);
                } else {
                    XmlHelper::GetChildAttribute(e, "file", "id", result.FileId);
                    result.Url = ChildText(e, "uploadURL");
                }
            }
            take(result);
            break;
        }
        case Reply::AppFileId: {
            TextResult result;
            const TiXmlElement* e = element("/appFileId");
            // The queue is looked up again by kind when the reply arrives, not remembered from the
            // request, because it may have been emptied or removed in between.
            std::deque<CString>* ids = IdsOf(c.m_extra);
            if (e && ids) {
                for (const TiXmlElement* f = e->FirstChildElement("file"); f; f = f->NextSiblingElement("file"))
                    ids->push_back(Attribute(f, "id"));
            }
            // All ids from the reply are queued first and one is then taken from the back: a reply
            // with a, b and c gives c to this request and leaves a and b for later calls. If the
            // service reports an error, ids already queued stay there and this request fails.
            if (code == 0 && ids && !ids->empty()) {
                result.Text = ids->back();
                ids->pop_back();
            } else {
                // A success code without any id is turned into a failure, so a completion that
                // sees code 0 can rely on Text having been taken from the queue.
                code = -1;
            }
            take(result);
            break;
        }
        case Reply::SystemProperties: {
            SystemPropertiesResult result;
            const TiXmlElement* e = element("/getSystemProperties");
            for (const TiXmlElement* p = e ? e->FirstChildElement("property") : nullptr; p;
                 p = p->NextSiblingElement("property")) {
                // Each property is applied to the limits one after another, so a key that the
                // reply does not mention keeps the value Limits started with.
                result.Limits.Apply(Attribute(p, "key"), Attribute(p, "value"));
            }
            take(result);
            break;
        }
        case Reply::Code: {
            ProtoCodeResult result;
            // Called only for its effect on the code. There is nothing else in the answer to read,
            // so the returned element is dropped.
            element("");
            take(result);
            break;
        }
        case Reply::PeerCode: {
            ProtoCodeResult result;
            // GetIqResultAt is used in place of the element helper because a peer may answer with
            // a bare result, without an xqExtension inside.
            VizHelper::GetIqResultAt(r, "", code);
            take(result);
            break;
        }
        case Reply::Transpond: {
            StrTriple result;
            if (const TiXmlElement* e = element("/transpondOfflineFile")) {
                const TiXmlElement* f = e->FirstChildElement("offlineFile");
                result.NewId = Attribute(f, "newId");
                result.SrcId = Attribute(f, "srcId");
                result.Receiver = Attribute(f, "receiver");
            }
            take(result);
            break;
        }
        case Reply::UnprocessedList:
        case Reply::OfflineFileList:
        case Reply::OfflineFilesList:
        case Reply::SearchList: {
            OfflineFileListResult result;
            // The four list replies have the same content and differ only in the name of the
            // wrapping element, so they share one reader.
            const char* path = c.m_reply == Reply::UnprocessedList ? "/getUnProcessedOfflineFiles"
                               : c.m_reply == Reply::OfflineFileList ? "/getOfflineFile"
                               : c.m_reply == Reply::OfflineFilesList ? "/getOfflineFiles"
                                                                      : "/searchFile";
            if (const TiXmlElement* e = element(path)) ReadOfflineList(e, result);
            take(result);
            break;
        }
        case Reply::OfflineCount:
        case Reply::RoomSharedCount: {
            CountResult result;
            const TiXmlElement* e = element(c.m_reply == Reply::OfflineCount ? "/getOfflineFilesCount" : "/getChatRoomSharedCount");
            if (e) result.Count = Number32(ChildText(e, "count"));
            take(result);
            break;
        }
        case Reply::RoomShared: {
            RoomSharedListResult result;
            if (const TiXmlElement* e = element("/getChatRoomShared")) {
                // For a single room, the chatRoom element stands beside the entries and only names
                // the room. Its address is read first and then given to every entry.
                CString room;
                XmlHelper::GetChildAttribute(e, "chatRoom", "jid", room);
                ReadRoomEntries(e, room, result);
            }
            take(result);
            break;
        }
        case Reply::OwnRoomShared: {
            RoomSharedListResult result;
            const TiXmlElement* e = element("/getOwnChatRoomShared");
            // Here each chatRoom element holds its own entries. All of them end up in one list,
            // and the ChatRoomJid of an entry tells which room it came from.
            for (const TiXmlElement* room = e ? e->FirstChildElement("chatRoom") : nullptr; room;
                 room = room->NextSiblingElement("chatRoom")) {
                ReadRoomEntries(room, Attribute(room, "jid"), result);
            }
            take(result);
            break;
        }
        case Reply::DownloadedShared: {
            DownloadedSharedResult result;
            if (const TiXmlElement* e = element("/downloadedChatRoomShared")) {
                const TiXmlElement* share = e->FirstChildElement("chatRoomShared");
                result.Id = Attribute(share, "id");
                result.DownloadCount = Number32(Attribute(share, "downloadCount"));
            }
            take(result);
            break;
        }
        case Reply::Ping: {
            PingResult result;
            const TiXmlElement* e = element("/pingHttpServer");
            for (const TiXmlElement* a = e ? e->FirstChildElement("serverAddr") : nullptr; a;
                 a = a->NextSiblingElement("serverAddr")) {
                // TinyXML gives null for an element without text, which must not reach the
                // conversion. Such an element becomes an empty address in the list.
                result.Addresses.push_back(a->GetText() ? StringHelper::Utf8ToCString(a->GetText()) : CString());
            }
            take(result);
            break;
        }
        case Reply::FolderOffer: {
            TextResult result;
            VizHelper::GetIqResultAt(r, "", code);
            result.Text = c.m_text;  // which offer it was, whatever the answer
            take(result);
            break;
        }
        case Reply::QueryRemote: {
            RemoteFileStateResult result;
            if (const TiXmlElement* e = element("/queryRemoteFile")) {
                if (const TiXmlElement* f = e->FirstChildElement("file")) {
                    // The defaults of the result stand when the answer has no file element, so a
                    // completion should check Code and FileId before trusting the two flags.
                    result.FileId = Attribute(f, "id");
                    result.IsOnline = Flag(Attribute(f, "isOnline"));
                    result.IsCancel = Flag(Attribute(f, "isCancel"));
                }
            }
            take(result);
            break;
        }
    }
}

// ---- other clients' requests

namespace {

// The element `op` inside the request's xqExtension; null when absent.
TiXmlElement* RequestElement(const IqRequest& request) {
    TiXmlElement* extension = request.element ? request.element->FirstChildElement("xqExtension") : nullptr;
    // An empty operation name cannot be looked up. OnIqRequest answers a null from here with a
    // bad-request error, once it has claimed the request.
    if (!extension || request.op.IsEmpty()) return nullptr;
    return extension->FirstChildElement(StringHelper::CStringToUtf8(request.op).c_str());
}

// Which operations this stack takes, and how each names its file.
enum class Speaks { No, Offer, Notice, Shared, Ping };

// Sorts requests by the check they need. An Offer brings a new id, a Notice must refer to a known
// one, and a Shared operation may also belong to another handler of the same namespace. No leaves
// the request alone. Names are compared exactly, and an operation added here also needs a branch
// in OnIqRequest, where the last choice is the fallback.
Speaks WhatOf(const CString& op) {
    if (op == u"sendOnlineFile" || op == u"sendOnlineFolderFile" || op == u"remoteFileSend" || op == u"onlineFileSend")
        return Speaks::Offer;
    if (op == u"cancelOnlineFolderFile" || op == u"getOnlineFolderFile" || op == u"remoteUploadProgress" ||
        op == u"updateRemoteState" || op == u"updateOnlineState" || op == u"cancel" || op == u"queryRemoteFile")
        return Speaks::Notice;
    if (op == u"cancelOnlineFile" || op == u"toOnline" || op == u"toOffline") return Speaks::Shared;
    if (op == u"pingHttpServer") return Speaks::Ping;
    return Speaks::No;
}

// The file id a request names: the text of "fileId" for the folder requests and cancelOnlineFile, the
// "id" of "file" for the others.
CString FileIdOf(const CString& op, const TiXmlElement* element) {
    if (op == u"cancelOnlineFile" || op == u"cancelOnlineFolderFile" || op == u"getOnlineFolderFile")
        return ChildText(element, "fileId");
    return Attribute(element ? element->FirstChildElement("file") : nullptr, "id");
}

// An offer of one file or folder (sendOnlineFile, sendOnlineFolderFile); false when its size is no number.
bool ReadOnlineOffer(const TiXmlElement* element, const CString& sender, SessionFile& offer) {
    const TiXmlElement* file = element->FirstChildElement("file");
    // The size comes from another client, so it has to be a whole, non-negative number: 0 is
    // accepted, while -1, 5k and an empty text make the offer unreadable. The offer may be partly
    // filled when false is returned and must not be used then.
    if (!file || !ReadInt64(Attribute(file, "size"), offer.Size) || offer.Size < 0) return false;
    offer.FileId = Attribute(file, "id");
    offer.Name = Attribute(file, "name");
    offer.Date = VizHelper::SvrFmtTimeToLocalTime(Attribute(file, "createTime"));
    offer.Url = Attribute(element->FirstChildElement("transfer"), "addr");
    IData_UserSession* session = GetModule<IData_UserSession>();
    // From is the address the stanza came from, not anything written inside the offer. To is this
    // account with the PC resource; without a session its bare address is empty.
    offer.Session.From = FullJid::Parse(sender);
    offer.Session.To = FullJid(session ? session->GetUserFolders().bareJid : CString(), VizDefine::kResourcePc);
    return !offer.FileId.IsEmpty();
}

// A chat file offered (remoteFileSend, onlineFileSend); false when a number is no number.
bool ReadChatOffer(const TiXmlElement* element, const CString& sender, PeerChatFileOffer& offer) {
    const TiXmlElement* file = element->FirstChildElement("file");
    // The creation time must parse as well, but unlike the size it may be negative, which is a
    // moment before the epoch.
    if (!file || !ReadInt64(Attribute(file, "size"), offer.Size) || offer.Size < 0 ||
        !ReadInt64(Attribute(file, "createTime"), offer.CreateTimeMicros)) {
        return false;
    }
    offer.FileId = Attribute(file, "id");
    offer.Type = Attribute(file, "type");
    offer.Name = Attribute(file, "name");
    offer.Addr = Attribute(file, "addr");
    // Taken from the stanza's sender, so an offer cannot name another peer as its source.
    offer.Peer = sender;
    return !offer.FileId.IsEmpty();
}

}  // namespace

void CProto_FileTransfer::OnIqRequest(IqRequest* request, const std::string&, int* handled) {
    // Other handlers listen to the same signal. A request of another namespace, or one already
    // claimed, is left untouched, since answering it would give the peer two replies.
    if (request->ns != VizDefine::kNsOnlineFile || *handled) return;
    const CString& op = request->op;
    const Speaks speaks = WhatOf(op);
    TiXmlElement* element = RequestElement(*request);
    // Read before it is known whether the request is well formed, because the Shared case needs
    // the id to decide whose request this is. It is empty when no id could be found.
    const CString id = FileIdOf(op, element);
    switch (speaks) {
        case Speaks::No: return;
        case Speaks::Shared:
            // These operation names are used by two handlers. The request is claimed only if its
            // id was offered through this object; otherwise it returns with handled still 0, so
            // that the other one can take it.
            if (id.IsEmpty() || !m_offers.Knows(id)) return;  // the newer stack's, or nobody's
            break;
        case Speaks::Ping: {
            // A ping is claimed only if someone here can answer it and IFileProto has no listener
            // of its own, which takes precedence. GetExistingModule looks the module up without
            // creating it.
            IFileProto* newer = GetExistingModule<IFileProto>();
            if (PingRequested.empty() || (newer && !newer->PingRequested.empty())) return;
            break;
        }
        default: break;
    }
    *handled = 1;
    // From here on the request is claimed, so every path below has to answer it or pass the duty
    // to answer on; otherwise the peer waits until its timeout.
    const CString& sender = request->from;
    // Holds what is needed to answer later. The pointer owns it until release hands it over,
    // either to the reply call or to a listener, so after a release the function must return
    // without using it again.
    auto reply = std::make_unique<HandleReqContext>(*request, m_viz);
    // Logs the reason and sends the error stanza. It uses up the reply, so each caller returns
    // straight after it.
    auto refuse = [&](const char16_t* condition) {
        KLOG_ERROR(kProtoFileTransferTag, u"%s of file %s from %s refused: %s", op, id, sender, condition);
        reply.release()->ReplyError(VizHelper::StanzaError(condition));
    };
    // The operation is one of ours but its element is missing from the xqExtension. The code below
    // reads from the element without testing it again.
    if (!element) return refuse(VizHelper::kErrorBadRequest);

    if (speaks == Speaks::Ping) {
        std::vector<CString> addresses;
        for (const TiXmlElement* a = element->FirstChildElement("serverAddr"); a; a = a->NextSiblingElement("serverAddr"))
            addresses.push_back(a->GetText() ? StringHelper::Utf8ToCString(a->GetText()) : CString());
        // The listener receives the reply context and with it the duty to answer, since testing
        // the addresses may take time. That is why no result is sent here.
        PingRequested(addresses, reply.release());
        return;
    }
    if (speaks == Speaks::Offer) {
        // One of the three is filled, depending on the operation. They live only during this call,
        // so a listener that keeps an offer must copy it and not store the pointer it receives.
        OnlineFile file;
        OnlineFolderFile folder;
        PeerChatFileOffer chat;
        const bool folderOffer = op == u"sendOnlineFolderFile";
        const bool chatOffer = op == u"remoteFileSend" || op == u"onlineFileSend";
        const bool read = chatOffer     ? ReadChatOffer(element, sender, chat)
                          : folderOffer ? ReadOnlineOffer(element, sender, folder)
                                        : ReadOnlineOffer(element, sender, file);
        if (!read) return refuse(VizHelper::kErrorBadRequest);
        // The text is particular to folders, so it is read here and not in ReadOnlineOffer, which
        // serves both kinds. OfferBody writes it only when it is not empty, so it may well be
        // absent.
        if (folderOffer) folder.Text = Attribute(element->FirstChildElement("file"), "text");
        const CString& offered = chatOffer ? chat.FileId : folderOffer ? folder.FileId : file.FileId;
        // Must succeed before any listener hears of the offer. An id already tied to another peer
        // is refused with a conflict: if p1 has offered file 7, an offer of 7 from p2 may not take
        // over its later notices. The sender recorded here is what IsPeerOf compares with.
        if (!m_offers.Remember(offered, sender)) return refuse(VizHelper::kErrorConflict);
        // Both chat offers fill the same structure and are told apart only by the signal that
        // carries them.
        if (op == u"remoteFileSend") {
            RemoteFileOffered.Emit(&chat);
        } else if (op == u"onlineFileSend") {
            OnlineChatFileOffered.Emit(&chat);
        } else if (folderOffer) {
            FolderOffered.Emit(&folder);
        } else {
            OnlineFileOffered.Emit(&file);
        }
        // The result only confirms that the offer arrived. Whether the user accepts the file is
        // settled by later requests.
        return reply.release()->ReplyResult(CString());
    }

    // Notices about an offer: only from its peer.
    if (id.IsEmpty()) return refuse(VizHelper::kErrorBadRequest);
    // Knowing an id is not enough; the notice must come from the peer the offer was exchanged
    // with. A stranger gets the same item-not-found answer as for an id that does not exist, so
    // the reply does not reveal that the file is known.
    if (!m_offers.IsPeerOf(id, sender)) return refuse(VizHelper::kErrorItemNotFound);
    PeerFileNotice notice{id, sender};
    if (op == u"queryRemoteFile") {
        // A query needs an answer with content, which only a listener can give. With none
        // connected, the reply would be destroyed unanswered, so the peer is told that the service
        // is unavailable.
        if (RemoteFileQueried.empty()) return refuse(VizHelper::kErrorServiceUnavailable);
        // The listener takes over the reply and answers with the state of the file, so the common
        // result at the end must not be sent as well.
        RemoteFileQueried(notice, reply.release());
        return;
    }
    const TiXmlElement* file = element->FirstChildElement("file");
    if (op == u"remoteUploadProgress") {
        // The id and the sender have been checked against m_offers by now, but the numbers are the
        // peer's own and are passed on without a range check.
        RemoteProgressNotice progress{id, sender, Number32(Attribute(file, "rate")), Number64(Attribute(file, "curSize"))};
        RemoteUploadProgressed.Emit(&progress);
    } else if (op == u"updateRemoteState") {
        // Only the exact text true sets a flag, so a missing or odd value counts as not ended and
        // not successful. A transfer is thus never reported as complete by default.
        RemoteStateArgs state{id, sender, Attribute(file, "isEnd") == u"true", Attribute(file, "isSuccess") == u"true"};
        RemoteStateUpdated.Emit(&state);
    } else if (op == u"updateOnlineState") {
        OnlineStateArgs state{id, sender, Attribute(file, "isSuccess") == u"true"};
        OnlineStateUpdated.Emit(&state);
    } else {
        // The six remaining operations carry nothing but the id and the sender, so one notice
        // serves them all and only the signal differs. toOffline is the last one left and has no
        // test of its own: a new Notice operation without a branch would be announced as a move to
        // offline. The reference avoids copying a signal with its listeners.
        const Signal<const PeerFileNotice*>& signal = op == u"cancelOnlineFile"         ? OnlineFileWithdrawn
                                                      : op == u"cancelOnlineFolderFile" ? FolderWithdrawn
                                                      : op == u"getOnlineFolderFile"    ? FolderRequested
                                                      : op == u"cancel"                 ? RemoteFileCancelled
                                                      : op == u"toOnline"               ? ToOnlineRequested
                                                                                        : ToOfflineRequested;
        signal.Emit(&notice);
    }
    // Sent after the listeners have run. The notices are confirmed with an empty result even when
    // nobody is connected to the signal.
    reply.release()->ReplyResult(CString());
}
