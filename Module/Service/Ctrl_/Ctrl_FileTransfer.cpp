/*
 * Joins the transfer handlers, the engine, the protocol module, the task table and the store
 * behind one controller. Load fetches the modules, connects their signals and initialises the
 * handlers; Clear takes the module connections down again. A request goes to the handler that fits
 * its kind, and what handlers and engine report comes back through small relay methods as this
 * controller's own signals. A download without a token waits in m_auth until OnToken starts it.
 * Server lists are requested side by side and merged under one key, and store work runs on the
 * store thread with its completion on the UI thread.
 */
#include "Module/Service/Ctrl_/Ctrl_FileTransfer.h"

#include <Poco/Timestamp.h>

#include "Module/File/Component/FileTransferNew.h"
#include "Module/File/Component/FileUrl.h"
#include "Module/FileTransfer/FileDigest.h"
#include "Module/FileTransfer/IData_FileTransfer.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/FileTransfer/IHttpServer.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_FileTransfer.h"
#include "Module/Service/UpdateRecords.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kCtrlFileTransferTag = "FileTransfer";

// A GetAllFile's number, process-wide.
int g_listKey = 1000;

// Translates the public send type into the offline handler's own kind: kSendServerFile has a
// counterpart there, and any other type becomes 0.
int SendKind(int type) { return type == ICtrl_FileTransfer::kSendServerFile ? OfflineHandler::kSendServerFile : 0; }

// A server list item sent from this desktop client itself is not listed.
bool FromThisClient(const CString& address) { return FullJid::Parse(address).resource == VizDefine::kResourcePc; }

}  // namespace

// Carries a list's key through a protocol request. The requests of one list each get their own
// instance with the same key, which is how their replies find the one merge.
class CCtrl_FileTransfer::ListContext : public AsyContext {
public:
    explicit ListContext(int key) : m_key(key) {}
    int m_key;
};

CCtrl_FileTransfer::CCtrl_FileTransfer() = default;

// Covers a controller that is destroyed while still loaded. After an earlier Clear, m_loaded is
// false and this call returns at once.
CCtrl_FileTransfer::~CCtrl_FileTransfer() { Clear(); }

void CCtrl_FileTransfer::Load() {
    // A second Load without a Clear between them would connect the signals and register the token
    // task again, so each event would be handled twice.
    if (m_loaded) return;
    m_loaded = true;
    m_table = GetModule<IData_FileTransfer>();
    m_proto = GetModule<IProto_FileTransfer>();
    m_session = GetModule<ICtrl_UserSession>();
    m_storage = GetModule<IStorage_FileTransfer>();
    m_engine = GetModule<IFileTransfer>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_server = GetModule<IHttpServer>();
    // The digest and offset helpers exist only from here on, so GetFileDigestAsync, CancelDigest
    // and QueryUploadedOffset must not be called before Load.
    m_digest = std::make_unique<FileDigest>(m_dispatcher);
    m_offsets = std::make_unique<FileUrl>(m_dispatcher);

    if (m_session) {
        m_session->ConnectSignal.Connect(this, &CCtrl_FileTransfer::OnConnected);
        m_session->Disconnected.Connect(this, &CCtrl_FileTransfer::OnDisconnected);
        // The returned number identifies the task later: OnTokenTaskDone ends it and Clear
        // unregisters it.
        m_tokenTask = m_session->RegTask(kTokenTaskLevel, ICtrl_UserSession::TaskFn(this, &CCtrl_FileTransfer::DoGetToken), 0);
    }
    // OnToken is the listener for tokens, whichever request brought them, so a token asked for by
    // RequestToken with an empty callback still starts the waiting downloads.
    m_auth.Init(m_proto, TransferAuth::Listener(this, &CCtrl_FileTransfer::OnToken));
    if (m_engine) {
        m_engine->Progress.Connect(this, &CCtrl_FileTransfer::OnEngineProgress);
        m_engine->Began.Connect(this, &CCtrl_FileTransfer::OnEngineBegan);
    }
    m_normal.Init(m_proto, m_table, m_engine, this);
    m_offline.Init(this, m_proto, m_table, m_engine, this);
    m_online.Init(m_proto, m_table, m_engine, m_server, m_session, this);
    // The folder handler works through the online handler and keeps its address, so m_online is
    // initialised first here and detached after the folder handler in Clear.
    m_folder.Init(m_proto, m_table, m_engine, m_server, GetModule<ITimer>(), m_dispatcher, &m_online, this);
    for (ITransferHandler* h : std::initializer_list<ITransferHandler*>{&m_normal, &m_offline, &m_online, &m_folder})
        h->StateChanged.Connect(this, &CCtrl_FileTransfer::OnHandlerState);
    // These two handlers also announce offers and report progress of their own; the progress of
    // the others comes from the engine signal connected above.
    for (ITransferHandler* h : std::initializer_list<ITransferHandler*>{&m_online, &m_folder}) {
        h->FileOffered.Connect(this, &CCtrl_FileTransfer::OnHandlerOffer);
        h->Progress.Connect(this, &CCtrl_FileTransfer::OnHandlerProgress);
        h->OfferClosed.Connect(this, &CCtrl_FileTransfer::OnHandlerClosed);
    }
    m_offline.IdChanged.Connect(this, &CCtrl_FileTransfer::OnHandlerIdChanged);
}

void CCtrl_FileTransfer::Clear() {
    // Makes Clear harmless before Load and on a repeated call, such as the one from the
    // destructor.
    if (!m_loaded) return;
    m_loaded = false;
    // The stored pointer is compared with the module that exists now, so a session module that
    // went away before this controller is not touched. The engine gets the same check below.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->ConnectSignal.Disconnect(this, &CCtrl_FileTransfer::OnConnected);
        m_session->Disconnected.Disconnect(this, &CCtrl_FileTransfer::OnDisconnected);
        if (m_tokenTask) m_session->UnregTask(m_tokenTask);
    }
    if (m_engine && GetExistingModule<IFileTransfer>() == m_engine) {
        m_engine->Progress.Disconnect(this, &CCtrl_FileTransfer::OnEngineProgress);
        m_engine->Began.Disconnect(this, &CCtrl_FileTransfer::OnEngineBegan);
    }
    // Zero means no registered task, so a late OnTokenTaskDone no longer ends one.
    m_tokenTask = 0;
    m_folder.Detach();
    m_online.Detach();
    m_offline.Detach();
    m_normal.Detach();
}

// ---- the token

void CCtrl_FileTransfer::DoGetToken(std::intptr_t, int*) {
    KLOG_INFO(kCtrlFileTransferTag, u"CCtrl_FileTransfer::DoGetToken: Get FileTransfer Token");
    // OnTokenTaskDone looks at neither of its arguments, so the login task ends whatever the
    // answer was and a missing token does not hold it open.
    m_auth.GetDownloadToken(true, TransferAuth::Callback(this, &CCtrl_FileTransfer::OnTokenTaskDone), nullptr);
}

void CCtrl_FileTransfer::OnTokenTaskDone(AsyContext*, void*) {
    if (m_session && m_tokenTask) m_session->EndTask(m_tokenTask);
}

// Downloads that waited for a token start from where they stopped.
void CCtrl_FileTransfer::OnToken(const CString&, const std::vector<CString>& waiting) {
    for (const CString& id : waiting) {
        TransferTask* task = nullptr;
        // An id may have left the table while it waited, and an upload is not something to start
        // here; both are skipped without stopping the rest of the list.
        if (!m_table || !m_table->Find(id, task) || task->Direction == TransferTask::kUpload) continue;
        // The token goes into a copy. The task keeps its bare address, so a later start can add
        // whatever token is current then.
        CString url = task->Url;
        VizHelper::ResolveFileUrl(url, CString());
        AppendToken(url, u"token=" + m_auth.Token());
        // CompleteSize is the number of bytes already there and serves as the start offset: a task
        // stopped at 4096 goes on from 4096, a new one from 0.
        if (m_engine)
            m_engine->Download(task->Id, task->FilePath + task->Name, url, static_cast<std::uint64_t>(task->CompleteSize),
                               task->Type, IFileTransfer::Callback(), nullptr);
    }
}

// Does not wait for the token. When there is none, it requests one and returns an empty string, so
// the caller has to ask again later.
CString CCtrl_FileTransfer::GetDownloadToken() {
    if (!m_auth.Token().IsEmpty()) return m_auth.Token();
    KLOG_WARN(kCtrlFileTransferTag, u"No News Download Token: %s", m_auth.Token());
    RequestToken();
    return CString();
}

// Adds a "name=value" parameter with the separator the address needs: "f" with "token=b" becomes
// "f?token=b", and "f?id=7" becomes "f?id=7&token=b". An empty parameter leaves the address as it
// is.
void CCtrl_FileTransfer::AppendToken(CString& address, const CString& param) {
    if (param.IsEmpty()) return;
    if (!address.IsEmpty() && address.Find(u'?') >= 0) {
        // An earlier token is cut off together with everything behind it, so the token has to stay
        // the last parameter: "f?id=7&token=a" with "token=b" gives "f?id=7&token=b".
        const int at = address.Find(u"&token=");
        if (at >= 0) address = address.Left(at);
        address += u"&" + param;
        return;
    }
    address += u"?" + param;
}

void CCtrl_FileTransfer::AdjUploadUrl(CString& address) {
    VizHelper::ResolveFileUrl(address, CString());
    if (m_auth.Token().IsEmpty()) {
        KLOG_WARN(kCtrlFileTransferTag, u"No Download Token: %s", address);
        RequestToken();
    }
    AppendToken(address, u"token=" + m_auth.Token());
}

// Empty when there is no update module or it has no version information yet; AdjDownloadUrl then
// treats no address as the installer's.
CString CCtrl_FileTransfer::InstallerUrl() {
    ICtrl_Update* update = GetModule<ICtrl_Update>();
    const VersionInfo* info = update ? update->GetVersionInfo() : nullptr;
    return info ? info->downloadUrl : CString();
}

// Returns whether the download may start now. On false the id has been put on the waiting list,
// and the caller must not start it itself, because OnToken does so when the token arrives.
bool CCtrl_FileTransfer::AdjDownloadUrl(CString& address, const CString& id) {
    const CString installer = InstallerUrl();
    // Compared before ResolveFileUrl, which may rewrite the address so that it no longer equals
    // the published one. The installer's address gets no token and is ready at once.
    const bool isInstaller = !installer.IsEmpty() && address == installer;
    VizHelper::ResolveFileUrl(address, CString());
    if (isInstaller) return true;
    if (!m_auth.Token().IsEmpty()) {
        AppendToken(address, u"token=" + m_auth.Token());
        return true;
    }
    // The id is registered before the token is requested, so that it is already on the list
    // however soon the answer comes.
    m_auth.Wait(id);
    KLOG_WARN(kCtrlFileTransferTag, u"No Download Token: %s", address);
    RequestToken();
    return false;
}

void CCtrl_FileTransfer::GetFileDigestAsync(const CString& id, const CString& path, ICmnFileService::Callback completion,
                                            AsyContext* context) {
    m_digest->GetFileDigestAsync(id, path, completion, context);
}

bool CCtrl_FileTransfer::CancelDigest(const CString& id, int value) { return m_digest->Cancel(id, value) != 0; }

void CCtrl_FileTransfer::QueryUploadedOffset(const CString& uploadAddress, FileUrl::Callback completion,
                                             AsyContext* context) {
    m_offsets->RequireOffset(uploadAddress, completion, context);
}

bool CCtrl_FileTransfer::GetDownloadUrl(const std::string& answer, CString& id, CString& downloadUrl) {
    return FileTransferNew::ReadUploadAnswer(answer, id, downloadUrl);
}

// Maps a status to the error numbers used by callers. The two scales differ from 2 upward: 2
// becomes 3, 3 becomes 4, both 4 and 5 become 2, and a status not listed, such as 42, becomes 9.
int CCtrl_FileTransfer::ToErrorCode(int status) {
    switch (status) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 3;
        case 3: return 4;
        case 4:
        case 5: return 2;
        case 6: return 8;
        default: return 9;
    }
}

// ---- the session

void CCtrl_FileTransfer::OnConnected() {
    if (m_proto) m_proto->GetSystemProperties(ReplyFn(this, &CCtrl_FileTransfer::OnProperties), nullptr);
}

void CCtrl_FileTransfer::OnProperties(AsyContext*, void* reply) {
    const auto* r = static_cast<const SystemPropertiesResult*>(reply);
    // The limits are replaced only by a successful answer; after a failed or empty one, those of
    // an earlier login or the defaults stay in force.
    if (r && r->Code == 0) m_limits = r->Limits;
}

void CCtrl_FileTransfer::OnDisconnected(int) {
    m_auth.Forget();
    if (m_table && m_engine) {
        // The ids are collected first and cancelled afterwards, so that the table is not being
        // walked while Cancel runs and possibly changes it. The range takes in each stage from
        // kWaitingSlot to kMoving, which covers transfers still queued for a slot.
        std::vector<CString> moving;
        for (auto& [id, task] : m_table->GetAll())
            if (task.Stage >= ITransferHandler::kWaitingSlot && task.Stage <= ITransferHandler::kMoving) moving.push_back(id);
        for (const CString& id : moving) m_engine->Cancel(id, 0);
    }
    // The folder handler has state of its own to end, and it is told after the engine's transfers
    // were cancelled.
    m_folder.OnDisconnected();
}

// ---- relays

void CCtrl_FileTransfer::OnEngineBegan(const CString* id) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(*id, task)) return;
    // The stage is stored before the signal goes out, so a listener that looks the task up already
    // finds kMoving. An id without a task in the table is not announced.
    task->Stage = ITransferHandler::kMoving;
    StateChanged.Emit(id, ITransferHandler::kMoving);
}

void CCtrl_FileTransfer::OnEngineProgress(const CString* id, std::uint64_t done, std::uint64_t total,
                                          std::uint32_t speed) {
    TransferTask* task = nullptr;
    // An online folder's progress reaches the listeners through OnHandlerProgress; passing on the
    // engine's figures as well would mix two counts for one id.
    if (m_table && m_table->Find(*id, task) && task->Type == IData_FileTransfer::kOnlineFolder) return;
    // The fraction runs from 0 to 1, for example 50 of 200 gives 0.25. An unknown total of 0 gives
    // 0.0 instead of a division by zero.
    Progress.Emit(id, speed, total ? static_cast<double>(done) / static_cast<double>(total) : 0.0, total);
}

void CCtrl_FileTransfer::OnHandlerState(const CString* id, int stage) { StateChanged.Emit(id, stage); }

void CCtrl_FileTransfer::OnHandlerProgress(const CString*, const CString* id, std::uint64_t done, std::uint64_t total,
                                           std::uint32_t rate) {
    // Same fraction rule as OnEngineProgress; the handler's first argument, a text, is not passed
    // on.
    Progress.Emit(id, rate, total ? static_cast<double>(done) / static_cast<double>(total) : 0.0, total);
}

void CCtrl_FileTransfer::OnHandlerClosed(const CString* id, const CString* peer) { OfferClosed.Emit(id, peer); }

void CCtrl_FileTransfer::OnHandlerIdChanged(const CString* old, const TransferTask* task) { IdChanged.Emit(old, task); }

// Turns an offered file into a task record for the listeners. The task is not added to the table
// here and lives only on this stack frame, so a listener that needs it later must copy it.
void CCtrl_FileTransfer::OnHandlerOffer(const ServerFile* file) {
    if (!file) return;
    TransferTask task;
    task.Id = file->FileId;
    task.Name = file->Name;
    task.Url = file->Url;
    task.Extra = file->Extra;
    task.Size = file->Size;
    task.CreateDate = file->Date;
    task.Direction = TransferTask::kDownload;
    // Only files that belong to a session carry sender and receiver. For others these fields stay
    // as TransferTask sets them.
    if (const auto* session = dynamic_cast<const SessionFile*>(file)) {
        task.Session = session->Session;
        task.Sender = session->Session.From.ToString();
        task.Receiver = session->Session.To.ToString();
    }
    // Has to follow the session block, because the chat room case takes its GroupId from the
    // task's Session filled there.
    switch (file->GetType()) {
        case ServerFile::kOnlineFile: task.Type = IData_FileTransfer::kOnlineFile; break;
        case ServerFile::kOnlineFolderFile: task.Type = IData_FileTransfer::kOnlineFolder; break;
        case ServerFile::kOfflineFile: task.Type = IData_FileTransfer::kOfflineToUser; break;
        case ServerFile::kChatRoomFile:
            task.Type = IData_FileTransfer::kRoomShared;
            task.GroupId = task.Session.FromAs.ToString();
            break;
        default: break;
    }
    FileOffered.Emit(&task);
}

// ---- tasks

bool CCtrl_FileTransfer::GetFileInfo(const CString& id, TransferTask& out) {
    // The caller gets a copy, so later changes to the task in the table do not show in `out`, and
    // `out` is left untouched when the id is unknown.
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task)) return false;
    out = *task;
    return true;
}

// Walks the whole table and returns the first match. Folder and name are joined without a
// separator, so FilePath must end in one: "C:\a\" and "b.txt" match "C:\a\b.txt". The comparison
// is exact, and the result points at the task itself, not at a copy.
TransferTask* CCtrl_FileTransfer::FindFileByPath(const CString& path) {
    if (!m_table) return nullptr;
    for (auto& [id, task] : m_table->GetAll())
        if (task.FilePath + task.Name == path) return &task;
    return nullptr;
}

bool CCtrl_FileTransfer::Download(const CString& id, const CString& path, const CString& url, const CString& query,
                                  ReplyFn completion, AsyContext* context) {
    // The handler takes the address before the path, the reverse of this method's order. Both are
    // CString, so a mix-up would compile.
    return m_normal.Download(id, url, path, query, completion, context) != 0;
}

CString CCtrl_FileTransfer::StartDownload(const CString& path, const CString& url, const CString& query,
                                          const UrlHelper::RedirectRule& redirects, ReplyFn completion,
                                          AsyContext* context) {
    const CString id = Utility::NewGuidString();
    // An empty id tells the caller that nothing was started.
    return m_normal.Download(id, url, path, query, completion, context, redirects) != 0 ? id : CString();
}

CString CCtrl_FileTransfer::Upload(const CString& path, int kind, ReplyFn completion, AsyContext* context) {
    // The id is made here and returned whatever the handler does, so a failed upload is not
    // visible in the return value.
    const CString id = Utility::NewGuidString();
    m_normal.Upload(id, path, kind, completion, context);
    return id;
}

void CCtrl_FileTransfer::Ping(const CString& peer, ReplyFn completion, AsyContext* context) {
    m_online.Ping(peer, completion, context);
}

// Picks the handler for Stop and Cancel. Pending offers are checked first, since the handler that
// holds one knows the id whether or not the table does. After that the task's type decides, and
// whatever is left, unknown ids included, goes to the offline handler, so there is a target in
// every case.
ITransferHandler& CCtrl_FileTransfer::Owner(const CString& id) {
    if (m_online.FindPendingOffer(id)) return m_online;
    if (m_folder.FindPendingOffer(id)) return m_folder;
    TransferTask* task = nullptr;
    if (m_table && m_table->Find(id, task) && (task->Type == 0 || task->Type == 2 || task->Type == 4)) return m_normal;
    return m_offline;
}

void CCtrl_FileTransfer::Stop(const CString& id) { Owner(id).Stop(id); }

void CCtrl_FileTransfer::Cancel(const CString& id) { Owner(id).Cancel(id); }

void CCtrl_FileTransfer::Resume(const CString& id) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task)) return;
    // Goes by the type stored in the table and not by Owner, so a task whose offer is no longer
    // pending still reaches the online or folder handler.
    switch (task->Type) {
        case IData_FileTransfer::kOnlineFile: m_online.Resume(id); break;
        case IData_FileTransfer::kOnlineFolder: m_folder.Resume(id); break;
        default: m_offline.Resume(id); break;
    }
}

void CCtrl_FileTransfer::IgnoreOfflineFiles(const std::vector<CString>& fileIds) {
    if (m_proto)
        m_proto->IgnoreOfflineFiles(std::list<CString>(fileIds.begin(), fileIds.end()), IProto_FileTransfer::ReplyFn(),
                                    nullptr);
}

// Returns 0 when nothing was sent. This method takes over the context: it either goes on to the
// offline handler or is deleted here, so the caller must not use or delete it after the call.
int CCtrl_FileTransfer::Send(const CString& id, const TransferFileDesc& file, const FileSessionInfo& session, int type,
                             ReplyFn completion, AsyContext* context) {
    TransferTask* task = nullptr;
    // A file needs at least a path or a name, and its id must be new, because a second task under
    // the same id would clash with the one in the table.
    if ((file.Path.IsEmpty() && file.Name.IsEmpty()) || (m_table && m_table->Find(id, task))) {
        delete context;
        return 0;
    }
    switch (type) {
        case kSendOffline:
        case kSendServerFile: return m_offline.Send(id, file, session, SendKind(type), completion, context);
        // Online sends take neither completion nor context; their course is reported through the
        // signals. The session's receiver is all that is used of the session.
        case kSendOnline: delete context; return m_online.SendOnline(id, file, session.To);
        case kSendOnlineFolder: delete context; return m_folder.SendOnlineFolder(id, file, session.To);
        default: delete context; return 1;
    }
}

int CCtrl_FileTransfer::SendToPeer(const CString& id, const TransferFileDesc& file, const FullJid& peer, int type,
                                   ReplyFn completion, AsyContext* context) {
    // Builds the session with this client as the sender, then follows the same rules as Send,
    // including those for the context.
    FileSessionInfo session(OnlineHandler::Own(), peer);
    return Send(id, file, session, type, completion, context);
}

void CCtrl_FileTransfer::ReceiveFile(const ServerFile* file, const CString& target) {
    if (!file) return;
    // GetType has to agree with the real class of the object, because the casts below are static
    // and check nothing.
    switch (file->GetType()) {
        case ServerFile::kOfflineFile: m_offline.ReceiveOfflineFile(static_cast<const OfflineFile&>(*file), target); break;
        case ServerFile::kOnlineFile: m_online.ReceiveOnline(static_cast<const OnlineFile&>(*file), target); break;
        case ServerFile::kChatRoomFile: m_offline.ReceiveRoomFile(static_cast<const ChatRoomFile&>(*file), target); break;
        case ServerFile::kSessionFile: m_offline.ReceiveServerFile(static_cast<const SessionFile&>(*file), target); break;
        case ServerFile::kOnlineFolderFile:
            m_folder.ReceiveOnlineFolder(static_cast<const OnlineFolderFile&>(*file), target);
            break;
        default: break;
    }
}

// Replaces an offline send to a user by an online one under a new id. Other kinds of task, and ids
// not in the table, give an empty string.
CString CCtrl_FileTransfer::ToOnline(const CString& id) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task) || task->Type != IData_FileTransfer::kOfflineToUser) return CString();
    // The receiver's own resource is dropped and the desktop one put in its place, so the file is
    // offered to the peer's desktop client.
    const FullJid peer(FullJid::Parse(task->Receiver).bare, VizDefine::kResourcePc);
    TransferFileDesc file;
    // Path and size are read before Stop, which may change or remove the task that the pointer
    // refers to. Stop comes before the new send, so the offline transfer is stopped even when
    // SendOnline fails and the result is empty.
    file.Path = task->FilePath + task->Name;
    file.Size = task->Size;
    Stop(id);
    const CString newId = Utility::NewGuidString();
    return m_online.SendOnline(newId, file, peer) ? newId : CString();
}

// ---- server lists

void CCtrl_FileTransfer::GetRoomSharedCount(const CString& roomJid, ReplyFn completion, AsyContext* context) {
    if (!m_proto) {
        // The caller gets its completion even without a protocol module, with a default-built
        // count that lives only during the call.
        CountResult none;
        CompleteRequest(completion, context, &none);
        return;
    }
    m_proto->GetChatRoomSharedCount(roomJid, completion, context);
}

void CCtrl_FileTransfer::GetRoomSharedFiles(const TransferListRequest& request, ReplyFn completion, AsyContext* context) {
    List(request, false, true, completion, context);
}

void CCtrl_FileTransfer::GetAllFile(const TransferListRequest& request, ReplyFn completion, AsyContext* context) {
    // Offline files are always asked for. The room part is added only when a room is named and
    // OfflineOnly is not set, so an empty RoomJid means one request instead of two.
    List(request, true, !request.OfflineOnly && !request.RoomJid.IsEmpty(), completion, context);
}

// At least one of `offline` and `rooms` must be true, as both callers ensure; with neither, no
// reply would come and the completion would never run.
void CCtrl_FileTransfer::List(const TransferListRequest& request, bool offline, bool rooms, ReplyFn completion,
                              AsyContext* context) {
    // Incremented before use, so the first key is 1001. The counter is shared by the whole
    // process.
    const int key = ++g_listKey;
    if (!m_proto || !m_lists.Add(key, context, completion)) {
        TransferListResult none;
        CompleteRequest(completion, context, &none);
        return;
    }
    auto merge = std::make_unique<TransferListResult>();
    merge->Code = 0;
    m_merges[key] = std::move(merge);
    // Counts both requests before either is sent: with two of them it starts at 2, so even a reply
    // that comes during the first call cannot finish the list early. The merge entry has to exist
    // by then too, since a reply that finds none is dropped.
    m_mergeDone[key] = (rooms ? 1 : 0) + (offline ? 1 : 0);
    if (offline)
        m_proto->GetOfflineFiles(request.Peer, Poco::LocalDateTime(Poco::Timestamp(0)), VizHelper::GetServerTime(), false,
                                 request.StartIndex, request.MaxNumber, request.Statuses,
                                 ReplyFn(this, &CCtrl_FileTransfer::OnOfflineList), new ListContext(key));
    if (rooms)
        m_proto->GetChatRoomShared(request.RoomJid, request.StartIndex, request.MaxNumber,
                                   ReplyFn(this, &CCtrl_FileTransfer::OnRoomList), new ListContext(key));
}

void CCtrl_FileTransfer::OnOfflineList(AsyContext* context, void* reply) {
    const int key = static_cast<ListContext*>(context)->m_key;
    auto it = m_merges.find(key);
    if (it == m_merges.end()) return;
    const auto* r = static_cast<const OfflineFileListResult*>(reply);
    // One failed part marks the whole result with -1, but tasks from the other part are still
    // delivered, so a caller can show what did come.
    if (!r || r->Code != 0) it->second->Code = -1;
    if (r && m_table)
        for (const OfflineFileEntry& item : r->Files) {
            if (FromThisClient(item.Sender)) continue;
            TransferTask task;
            m_table->FillOfflineFileTask(task, item);
            it->second->Tasks.push_back(task);
        }
    // Replies may come in either order; the one that brings the count to 0 finishes the list.
    if (--m_mergeDone[key] <= 0) FinishList(key);
}

void CCtrl_FileTransfer::OnRoomList(AsyContext* context, void* reply) {
    const int key = static_cast<ListContext*>(context)->m_key;
    auto it = m_merges.find(key);
    if (it == m_merges.end()) return;
    const auto* r = static_cast<const RoomSharedListResult*>(reply);
    if (!r || r->Code != 0) it->second->Code = -1;
    // Room entries are added behind whatever the offline reply already put there, so the merged
    // order depends on which answer came first.
    if (r && m_table)
        for (const RoomSharedEntry& item : r->Entries) {
            if (FromThisClient(item.Uploader)) continue;
            TransferTask task;
            m_table->FillRoomFileTask(task, item);
            it->second->Tasks.push_back(task);
        }
    if (--m_mergeDone[key] <= 0) FinishList(key);
}

void CCtrl_FileTransfer::FinishList(int key) {
    // The result is moved out and both map entries are erased before the caller is answered, so
    // nothing of this list remains if the completion asks for another. The result is freed on
    // return, so the receiver must copy what it keeps.
    std::unique_ptr<TransferListResult> result = std::move(m_merges[key]);
    m_merges.erase(key);
    m_mergeDone.erase(key);
    m_lists.Take(key, result.get());
}

// ---- the store

void CCtrl_FileTransfer::SetFileInfo(const TransferTask& task, ICtrl_FileTransfer::Callback completion,
                                     AsyContext* context) {
    // The work runs after this method has returned, so it owns copies of the task and the
    // completion. It also carries the storage pointer, so neither step touches the controller.
    struct Work {
        TransferTask task;
        ICtrl_FileTransfer::Callback completion;
        AsyContext* context;
        IStorage_FileTransfer* storage;
    };
    DispatchTask(m_dispatcher, LogicalThread::Store, std::make_unique<Work>(Work{task, completion, context, m_storage}),
                 [](Work& w) {
                     if (w.storage) w.storage->InsertFileInfo(w.task);
                 },
                 LogicalThread::UI, [](Work& w) {
                     // Runs on the UI thread after the store step, even when there is no storage,
                     // so it does not tell whether anything was written.
                     if (w.completion) w.completion(w.context);
                 });
}

void CCtrl_FileTransfer::SetUserData(const CString& id, const CString& data, ICtrl_FileTransfer::Callback completion,
                                     AsyContext* context) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task)) return;
    // The task in memory changes at once, while the store follows on its own thread; a reader of
    // the table sees the new data before the completion runs.
    task->UserData = data;
    struct Work {
        CString id, data;
        ICtrl_FileTransfer::Callback completion;
        AsyContext* context;
        IStorage_FileTransfer* storage;
    };
    DispatchTask(m_dispatcher, LogicalThread::Store, std::make_unique<Work>(Work{id, data, completion, context, m_storage}),
                 [](Work& w) {
                     if (w.storage) w.storage->UpdateUserData(w.id, w.data);
                 },
                 LogicalThread::UI, [](Work& w) {
                     if (w.completion) w.completion(w.context);
                 });
}

void CCtrl_FileTransfer::GetAllFileInfo(TasksFn completion, AsyContext* context) {
    // The vector is filled on the store thread and read on the UI thread, one step after the
    // other, so it needs no lock.
    struct Work {
        std::vector<TransferTask> tasks;
        TasksFn completion;
        AsyContext* context;
        IStorage_FileTransfer* storage;
    };
    DispatchTask(m_dispatcher, LogicalThread::Store, std::make_unique<Work>(Work{{}, completion, context, m_storage}),
                 [](Work& w) {
                     if (w.storage) w.storage->LoadFileInfos(w.tasks);
                 },
                 LogicalThread::UI, [](Work& w) {
                     // The tasks belong to Work and go away with it, so the completion must copy
                     // those it wants to keep. Without storage it gets an empty list, not a null
                     // pointer.
                     if (w.completion) w.completion(w.context, &w.tasks);
                 });
}

// Removes only the stored record; a task in the in-memory table stays there.
void CCtrl_FileTransfer::DelFileInfo(const CString& id, ICtrl_FileTransfer::Callback completion, AsyContext* context) {
    struct Work {
        CString id;
        ICtrl_FileTransfer::Callback completion;
        AsyContext* context;
        IStorage_FileTransfer* storage;
    };
    DispatchTask(m_dispatcher, LogicalThread::Store, std::make_unique<Work>(Work{id, completion, context, m_storage}),
                 [](Work& w) {
                     if (w.storage) w.storage->DeleteFileInfo(w.id);
                 },
                 LogicalThread::UI, [](Work& w) {
                     if (w.completion) w.completion(w.context);
                 });
}
