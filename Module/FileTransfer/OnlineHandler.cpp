/*
 * Sends and receives single files directly between two clients, with the sender serving the file
 * from its own HTTP server. SendOnline adds a task and pings the peer; the ping's answer decides
 * whether the file is published and offered or the task ends. On the other side OnOfferReceived
 * keeps the offer and announces it, and ReceiveOnline checks its URL and starts the download. Both
 * directions share the task table and the list of pending offers, keyed by the same file id, and
 * close a task through End. Events from the server and the engine are filtered by task type, since
 * other kinds of transfer use them too.
 */
#include "Module/FileTransfer/OnlineHandler.h"

#include "Module/FileTransfer/ICmnFileService.h"
#include "Module/FileTransfer/IData_FileTransfer.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/FileTransfer/IHttpServer.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kOnlineHandlerTag = "OnlineHandler";

}  // namespace

// Wraps the caller's context while the peer is being asked. The destructor deletes whatever
// m_context still holds, so the answer handler must empty that field before handing the context
// on, or it would be deleted twice.
class OnlineHandler::PingContext : public AsyContext {
public:
    PingContext(Callback completion, AsyContext* context, std::vector<CString> bases)
        : m_completion(completion), m_context(context), m_bases(std::move(bases)) {}
    ~PingContext() override { delete m_context; }
    Callback m_completion;
    AsyContext* m_context;
    std::vector<CString> m_bases;  // this client's, when asked
};

OnlineHandler::~OnlineHandler() { Detach(); }

// Also run by the destructor. Clearing the pointers at the end makes a second call do nothing.
void OnlineHandler::Detach() {
    if (m_engine) m_engine->Ended.Disconnect(this, &OnlineHandler::OnTransferEnd);
    // The stored pointer is compared with the registry's current module before it is used, so a
    // module that has already gone is not touched. The engine and the server get no such test and
    // must still exist here.
    if (m_proto && GetExistingModule<IProto_FileTransfer>() == m_proto) {
        m_proto->OnlineFileOffered.Disconnect(this, &OnlineHandler::OnOfferReceived);
        m_proto->OnlineFileWithdrawn.Disconnect(this, &OnlineHandler::OnOfferWithdrawn);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->Disconnected.Disconnect(this, &OnlineHandler::OnDisconnected);
    if (m_server) {
        m_server->Began.Disconnect(this, &OnlineHandler::OnServeStarted);
        m_server->Progress.Disconnect(this, &OnlineHandler::OnServeProgress);
        m_server->Ended.Disconnect(this, &OnlineHandler::OnServeEnded);
    }
    m_engine = nullptr;
    m_proto = nullptr;
    m_session = nullptr;
    m_server = nullptr;
}

void OnlineHandler::Init(IProto_FileTransfer* proto, IData_FileTransfer* table, IFileTransfer* engine,
                         IHttpServer* server, ICtrl_UserSession* session, ICmnFileService* service) {
    m_proto = proto;
    m_table = table;
    m_engine = engine;
    m_server = server;
    m_session = session;
    m_service = service;
    if (m_engine) m_engine->Ended.Connect(this, &OnlineHandler::OnTransferEnd);
    if (m_proto) {
        m_proto->OnlineFileOffered.Connect(this, &OnlineHandler::OnOfferReceived);
        m_proto->OnlineFileWithdrawn.Connect(this, &OnlineHandler::OnOfferWithdrawn);
    }
    if (m_session) m_session->Disconnected.Connect(this, &OnlineHandler::OnDisconnected);
    if (m_server) {
        m_server->Began.Connect(this, &OnlineHandler::OnServeStarted);
        m_server->Progress.Connect(this, &OnlineHandler::OnServeProgress);
        m_server->Ended.Connect(this, &OnlineHandler::OnServeEnded);
    }
}

// Swaps the peer's resource for the PC one, so pings and offers go to that client whichever
// resource the caller named.
CString OnlineHandler::PeerAddress(const FullJid& peer) { return FullJid(peer.bare, VizDefine::kResourcePc).ToString(); }

// Gives an empty address without the session data module, and falls back to the PC resource when
// the user's own is empty.
FullJid OnlineHandler::Own() {
    if (!GetModule<IData_UserSession>()) return FullJid();
    const CurrentUserInfo& me = GetUserFolders();
    return FullJid(me.bareJid, me.resource.IsEmpty() ? CString(VizDefine::kResourcePc) : me.resource);
}

// Accepts the scheme, a host and the exact tail for this id, nothing else. For the id "a1" the
// tail has 12 characters, so a URL of 23 leaves 23 - 7 - 12 = 4 for the host, such as h:80. A URL
// without room for at least one host character fails the length test.
bool OnlineHandler::IsPeerFileUrl(const CString& url, const CString& id) {
    const CString scheme = u"http://";
    const CString tail = u"/tempfile/" + id;
    if (id.IsEmpty() || url.Left(scheme.GetLength()) != scheme || url.GetLength() <= scheme.GetLength() + tail.GetLength())
        return false;
    if (url.Right(tail.GetLength()) != tail) return false;
    const CString host = url.Mid(scheme.GetLength(), url.GetLength() - scheme.GetLength() - tail.GetLength());
    // Any of these characters would mean that the text before the tail holds more than a host and
    // port: a longer path, user info, a query or a fragment.
    return host.Find(u'/') < 0 && host.Find(u'@') < 0 && host.Find(u'?') < 0 && host.Find(u'#') < 0;
}

// Stages 7 and 8 with the result; the task leaves the table and the store.
void OnlineHandler::End(const CString& id, int result) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task)) return;
    task->Result = result;
    SetStage(*task, kInterrupted);
    // Looked up again because the entry may not have survived the first stage change.
    if (m_table->Find(id, task)) SetStage(*task, kFinished);
    m_table->Remove(id);
}

// ---- sending

int OnlineHandler::SendOnline(const CString& id, const TransferFileDesc& file, const FullJid& peer) {
    // A return of 1 means only that the task was added. A failed ping shows up later as the task's
    // result.
    if (file.Path.IsEmpty() || !m_table) return 0;
    TransferTask task;
    task.Id = id;
    task.Type = IData_FileTransfer::kOnlineFile;
    FileHelper::SplitFolderAndName(file.Path, task.FilePath, task.Name);
    task.CreateDate = VizHelper::GetServerTime();
    task.Direction = TransferTask::kUpload;
    task.Receiver = peer.ToString();
    task.Sender = Own().ToString();
    // A size of 0 from the caller is replaced by the size on disk; the description passed on below
    // gets the same value.
    task.Size = file.Size ? file.Size : FileHelper::GetFileSize(file.Path);
    TransferTask* entry = nullptr;
    m_table->Add(task, entry, false);
    const CString taskId = entry->Id;
    SetStage(*entry, kAdded);
    TransferFileDesc desc = file;
    desc.Size = task.Size;
    Ping(PeerAddress(peer), Callback(this, &OnlineHandler::OnPingReply), new SendOnlineContext(taskId, desc, peer));
    return 1;
}

void OnlineHandler::Ping(const CString& peer, Callback completion, AsyContext* context) {
    std::vector<CString> bases = m_server ? m_server->GetBaseUrls() : std::vector<CString>();
    // Without a proto module or an address of our own there is nothing to ask, so the completion
    // gets a default answer at once.
    if (!m_proto || bases.empty()) {
        PingReachable none;
        CompleteRequest(completion, context, &none);
        return;
    }
    std::vector<CString> probes;
    // The probes must be built before the bases are moved into the context below.
    for (const CString& base : bases) probes.push_back(base + u"ping/");
    m_proto->PingHttpServer(peer, probes, Callback(this, &OnlineHandler::OnPingAnswer),
                            new PingContext(completion, context, std::move(bases)));
}

void OnlineHandler::OnPingAnswer(AsyContext* context, void* reply) {
    auto& c = *static_cast<PingContext*>(context);
    const auto* r = static_cast<const PingResult*>(reply);
    PingReachable result;
    if (r) {
        for (const CString& address : r->Addresses) {
            const int at = address.Find(u"ping");
            if (at < 0) continue;
            // Cuts the probe back to its base: "X/ping/" becomes "X/", the form kept in m_bases.
            const CString base = address.Left(at);
            // Only this client's own addresses are offered.
            if (std::find(c.m_bases.begin(), c.m_bases.end(), base) != c.m_bases.end()) result.addresses.push_back(base);
        }
        // With no usable address the code becomes -1 even if the peer reported success. A reply
        // with code 0 therefore carries at least one address, which OnPingReply relies on when it
        // takes the first.
        result.code = result.addresses.empty() ? -1 : r->Code;
    }
    AsyContext* callerContext = std::exchange(c.m_context, nullptr);
    CompleteRequest(c.m_completion, callerContext, &result);
}

void OnlineHandler::OnPingReply(AsyContext* context, void* result) {
    auto& c = *static_cast<SendOnlineContext*>(context);
    const auto* r = static_cast<const PingReachable*>(result);
    TransferTask* task = nullptr;
    // The task may have left the table while the peer was being asked; then nothing is published.
    if (!m_table || !m_table->Find(c.m_id, task)) return;
    if (!r || r->code != 0 || !m_server) return End(c.m_id, 10);  // the peer reaches no address of ours

    OnlineFile offer;
    offer.FileId = c.m_id;
    offer.Name = task->Name;
    offer.Session.To = FullJid(c.m_peer.bare, VizDefine::kResourcePc);
    offer.Session.From = Own();
    // Published before the offer is sent, so the peer cannot ask for a file that is not served
    // yet.
    m_server->Publish(PublishedEndpoint{c.m_file.Path, c.m_file.Name, c.m_file.Digest, c.m_file.Size}, offer,
                      r->addresses.front());
    m_offers.push_back(offer);
    if (m_proto) m_proto->SendOnlineFile(offer, PeerAddress(c.m_peer), IProto_FileTransfer::ReplyFn(), nullptr);
}

void OnlineHandler::OnServeStarted(const CString*, const CString* file) {
    TransferTask* task = nullptr;
    if (m_table && m_table->Find(*file, task) && task->Type == IData_FileTransfer::kOnlineFile) SetStage(*task, kMoving);
}

void OnlineHandler::OnServeProgress(const CString* transfer, const CString* file, std::uint64_t done,
                                    std::uint64_t total, std::uint32_t speed) {
    TransferTask* task = nullptr;
    if (m_table && m_table->Find(*file, task) && task->Type == IData_FileTransfer::kOnlineFile)
        Progress.Emit(transfer, file, done, total, speed);
}

// The peer fetched the whole file: the offer is done.
void OnlineHandler::OnServeEnded(const CString*, const CString* file, int code, int, std::uint64_t done,
                                 const CString*) {
    TransferTask* task = nullptr;
    // A partial fetch keeps the offer open: with a size of 1000 and 400 bytes done, nothing is
    // closed and the peer can ask again.
    if (code != IHttpServer::kServed || !m_table || !m_table->Find(*file, task) ||
        task->Type != IData_FileTransfer::kOnlineFile || task->Direction != TransferTask::kUpload ||
        done < static_cast<std::uint64_t>(task->Size)) {
        return;
    }
    const CString id = *file;
    if (m_server) m_server->Unpublish(id);
    RemovePendingOffer(id);
    End(id, 1);
}

// ---- receiving

void OnlineHandler::ReceiveOnline(const OnlineFile& offer, const CString& path) {
    if (!m_table) return;
    TransferTask task;
    task.Id = offer.FileId;
    task.XmppId = offer.FileId;
    task.Url = offer.Url;
    task.Extra = offer.Extra;
    task.Size = offer.Size;
    task.CreateDate = offer.Date;
    task.Direction = TransferTask::kDownload;
    task.Session = offer.Session;
    task.Sender = offer.Session.From.ToString();
    task.Receiver = offer.Session.To.ToString();
    task.Type = IData_FileTransfer::kOnlineFile;
    FileHelper::SplitFolderAndName(path, task.FilePath, task.Name);
    TransferTask* entry = nullptr;
    // Accepting the same offer twice leaves the running task alone.
    if (m_table->Find(task.Id, entry)) return;
    m_table->Add(task, entry, false);
    SetStage(*entry, kAdded);
    // The task is already in the table here, so a refused URL still passes through the stages and
    // ends with result 9.
    if (!IsPeerFileUrl(offer.Url, offer.FileId)) {
        KLOG_ERROR(kOnlineHandlerTag, u"offer %s from %s: not a peer's file address", offer.FileId, task.Sender);
        RemovePendingOffer(task.Id);
        return End(task.Id, 9);
    }
    if (m_engine) m_engine->Download(task.Id, path, offer.Url, 0, task.Type, IFileTransfer::Callback(), nullptr);
}

void OnlineHandler::OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job) {
    TransferTask* task = nullptr;
    if (!info || !job || !m_table || !m_table->Find(info->Id, task) || task->Type != IData_FileTransfer::kOnlineFile)
        return;
    // Copied because End removes the entry that holds it.
    const CString id = task->Id;
    task->Stage = kInterrupted;
    // Without the service, a copied file gives 1 and anything else 9.
    int result = m_service ? m_service->ToErrorCode(job->Code) : (job->Code == HttpTransferJob::kCopied ? 1 : 9);
    task->CompleteSize = static_cast<std::int64_t>(job->CurrentSize);
    // This status overrides the mapped result with 4, and the sender is told. The message must go
    // out before End, as it reads the address from the task.
    if (job->HttpStatus == 501) {
        result = 4;
        if (m_proto)
            m_proto->CancelOnlineFile(task->Sender, id, Callback(this, &OnlineHandler::OnCancelReply),
                                      new IdContext(this, id));
    }
    End(id, result);
    RemovePendingOffer(id);
}

// ---- offers

OnlineFile* OnlineHandler::FindPendingOffer(const CString& id) {
    for (OnlineFile& offer : m_offers)
        if (offer.FileId == id) return &offer;
    return nullptr;
}

void OnlineHandler::RemovePendingOffer(const CString& id) {
    for (auto it = m_offers.begin(); it != m_offers.end(); ++it) {
        if (it->FileId != id) continue;
        m_offers.erase(it);
        return;
    }
}

void OnlineHandler::OnCancelReply(AsyContext* context, void*) {
    if (m_server) m_server->Unpublish(static_cast<IdContext*>(context)->m_id);
}

// Needs a pending offer; an id without one is ignored. Taking the id by value keeps it valid while
// offer and task are removed.
void OnlineHandler::Cancel(CString id) {
    const OnlineFile* offer = FindPendingOffer(id);
    if (!offer) return;
    const CString peer = offer->Session.To.ToString();
    RemovePendingOffer(id);
    TransferTask* task = nullptr;
    // The offer was never accepted, so there is no transfer to stop and only the listeners are
    // told.
    if (!m_table || !m_table->Find(id, task)) {
        OfferClosed.Emit(&id, &peer);
        return;
    }
    const bool upload = task->Direction == TransferTask::kUpload;
    const CString to = upload ? PeerAddress(FullJid::Parse(task->Receiver)) : task->Sender;
    if (upload && m_server) m_server->Unpublish(id);
    if (!upload && m_engine) m_engine->Cancel(id, 0);
    if (m_proto) m_proto->CancelOnlineFile(to, id, Callback(this, &OnlineHandler::OnCancelReply), new IdContext(this, id));
    // 3 means the sending side called it off and 4 the receiving side. OnOfferWithdrawn swaps the
    // two, because there the peer acted.
    End(id, upload ? 3 : 4);
}

void OnlineHandler::OnOfferReceived(const OnlineFile* offer) {
    if (!offer) return;
    // A repeated offer replaces the earlier one with the same id, so a lookup finds the latest.
    RemovePendingOffer(offer->FileId);
    m_offers.push_back(*offer);
    FileOffered.Emit(offer);
}

void OnlineHandler::OnOfferWithdrawn(const PeerFileNotice* notice) {
    const OnlineFile* offer = notice ? FindPendingOffer(notice->FileId) : nullptr;
    if (!offer) return;
    const CString id = notice->FileId;
    const CString sender = offer->Session.From.ToString();
    RemovePendingOffer(id);
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task) || task->Type != IData_FileTransfer::kOnlineFile) {
        OfferClosed.Emit(&id, &sender);
        return;
    }
    const bool upload = task->Direction == TransferTask::kUpload;
    if (upload && m_server) m_server->Unpublish(id);
    if (!upload && m_engine) m_engine->Cancel(id, 0);
    End(id, upload ? 4 : 3);
}

void OnlineHandler::OnDisconnected(int) {
    if (!m_table || !m_server) return;
    // Tasks and offers stay as they are. Calling End inside this loop would remove entries from
    // the table being walked.
    for (auto& [id, task] : m_table->GetAll())
        if (task.Type == IData_FileTransfer::kOnlineFile && task.Direction == TransferTask::kUpload) m_server->Unpublish(id);
}
