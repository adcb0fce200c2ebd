/*
 * Drives downloads and uploads as numbered steps; a record in m_files holds the current one. A
 * public call finds or inserts a record and starts a step, ToNextProcess picks the following one
 * and ExecuteProcess runs it. A step that waits for an answer takes a new ticket through
 * NewContext, and its Done method goes on only while ticket and step are unchanged. Observers run
 * inside Report and may replace the record, so callers go on with the pointer it returns. Finish
 * ends a run, answers its waiters and gives its slot back. Load must run before transfers are
 * asked for, and Clear undoes it.
 */
#include "Module/File/FileCtrl.h"

#include <algorithm>
#include <utility>

#include "Module/File/Component/DownloadTokenCache.h"
#include "Module/File/Component/FilePackager.h"
#include "Module/File/Component/FileServer.h"
#include "Module/File/Component/FileTransferNew.h"
#include "Module/File/Component/TransferSettings.h"
#include "Module/File/Component/TransferSlotLimiter.h"
#include "Module/File/IFileProto.h"
#include "Module/HandleReqContext.h"
#include "Module/IVizClient.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/FileHelper.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Files.h"

namespace {

constexpr const char* kFileCtrlTag = "file";

// Step 6 ends a download and step 15 an upload, with or without success; Process.Finished tells
// which it was.
bool Ended(int step) { return step == 6 || step == 15; }
// Steps 7 to 15 are the upload's. Step 16 is a download step in spite of its number: it runs
// between 1 and 2, so a test for 7 and above would be wrong.
bool UploadStep(int step) { return step >= 7 && step <= 15; }

// Thumbnails are recognised in two ways that do not replace each other: here by a mark in the
// file's id, used when copies are compared, and below by a parameter in the address, used to
// choose upload steps.
bool ThumbnailMark(const CString& id) { return id.Find(u"_thumbnail") >= 0; }
bool SmallThumbnail(const FileInfo& f) { return f.Url.Find(u"thumbnail=small") >= 0; }

// Uploads of these kinds, and transfers between peers, never wait for the upload slot.
bool TakesUploadSlot(const FileInfo& f) {
    return f.Type != FileInfo::kNoKind && f.Type != FileInfo::kAvatar && f.Type != FileInfo::kPackageToUrl &&
           f.Type != FileInfo::kPlainHttp && !f.Online;
}

// The id of a transfer of the engine or the local server: the file id and the run it belongs to, so
// that a transfer of an earlier run of the same id is never taken for the current one.
CString RunKey(const CString& id, std::uint64_t ticket) { return FormatW(u"%s.%I64u", id, ticket); }
// Cuts at the last dot, since the id may hold dots itself: "a.b" in run 7 has the key "a.b.7" and
// gives "a.b" again. A key without a dot comes back whole.
CString IdOfRunKey(const CString& key) {
    const int dot = key.ReverseFind(u'.');
    return dot < 0 ? key : key.Left(dot);
}

// A peer's full JID as a key: the bare JID without regard to case, and the resource.
CString JidKey(const CString& jid) {
    FullJid parsed = FullJid::Parse(jid);
    parsed.bare.MakeLower();
    return parsed.ToString();
}

// Empty when there is no session module; callers then build a bare file name from it.
CString ReceiveFolder() {
    IData_UserSession* session = GetModule<IData_UserSession>();
    return session ? session->GetUserFolders().fileRecvFolder : CString();
}

// A path the caller gave for a download: no "." or ".." element may lead it out of its folder.
bool ContainedPath(const CString& path) {
    // The loop runs one place past the end, so the last element is checked like the others.
    // "in/../x" is split into "in", ".." and "x" and refused at the second; "a..b" is one element
    // and passes. An empty path passes too.
    int start = 0;
    for (int i = 0; i <= path.GetLength(); ++i) {
        if (i < path.GetLength() && path[i] != u'/' && path[i] != u'\\') continue;
        const CString element = path.Mid(start, i - start);
        if (element == u"." || element == u"..") return false;
        start = i + 1;
    }
    return true;
}

bool Exists(const CString& path) { return !path.IsEmpty() && PathFileExistsW(path.GetString()) != FALSE; }

// The partial file of a download: beside its target, so that the finished file only has to be renamed.
CString TempPathFor(const FileInfo& f) {
    // A download without a target path gets a fresh name in the receive folder and stays there
    // when it is finished.
    return f.Path.IsEmpty() ? ReceiveFolder() + Utility::NewGuidString() : FileHelper::GetUniqueTempPath(f.Path);
}

// The bytes of a partial download on disk, where a transfer goes on from.
std::uint64_t PartSize(const CString& path) {
    // A missing file counts as 0, and so does a negative size, which would otherwise become a huge
    // offset in the unsigned type.
    return Exists(path) ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, FileHelper::GetFileSize(path))) : 0;
}

}  // namespace

// One file's record and what drives its current run. The map owns it through a pointer, so its
// address stays the same while other files are added or removed; it goes when the file is started
// anew, deleted, or cleared at logout.
struct FileCtrl::Entry {
    FileInfo info;
    std::uint64_t ticket = 0;             // the run of the request that is out; other answers are stale
    TransferSlotLimiter* slot = nullptr;  // the slot this file holds
    CString engineKey;                    // the transfer engine's id of its running HTTP transfer
    CString servedKey;                    // the id under which the local server publishes it
    int tokenRenewals = 0;                // new tokens asked after 401s in a row
    bool transient = false;               // never stored, gone once ended (FileReceiveRequest::Transient)
};

// Names the run and step that an asynchronous request was made for. It holds the id and not a
// pointer, because the record may be gone when the answer comes; Current compares the three values
// with the record.
class FileCtrl::IdContext : public AsyContext {
public:
    IdContext(CString id, std::uint64_t ticket, int step) : m_id(std::move(id)), m_ticket(ticket), m_step(step) {}
    CString m_id;
    std::uint64_t m_ticket;
    int m_step;
};

// The controller owns the only lasting reference and probes hold weak ones, so an answer that
// arrives after Clear finds no controller instead of a dead pointer.
struct FileCtrl::Life {
    FileCtrl* ctrl;
};

// Carries a GetFiles call over the storage lookup. It keeps the full list of ids, not just the
// missing ones, because the answer lists the files in the order they were asked for.
class FileCtrl::GetFileContext : public AsyContext {
public:
    GetFileContext(std::vector<CString> ids, FileListCallback completion, AsyContext* callerContext)
        : m_ids(std::move(ids)), m_completion(completion), m_callerContext(callerContext) {}
    ~GetFileContext() override { delete m_callerContext; }
    std::vector<CString> m_ids;
    FileListCallback m_completion;
    AsyContext* m_callerContext;  // deleted once answered, or with this context
};

// Carries the caller's completion over the ping. It owns the caller's context until the answer
// takes it out, so a ping that is dropped frees both.
class FileCtrl::IsLanUserContext : public AsyContext {
public:
    IsLanUserContext(CodeCallback completion, AsyContext* callerContext)
        : m_completion(completion), m_callerContext(callerContext) {}
    ~IsLanUserContext() override { delete m_callerContext; }
    CodeCallback m_completion;
    AsyContext* m_callerContext;
};

// A peer's ping offer being probed: answered once, when the last probe is back.
struct FileCtrl::PingProbe {
    ~PingProbe() { delete request; }  // never answered (its probes were dropped): only freed
    std::weak_ptr<Life> life;
    HandleReqContext* request = nullptr;
    CString peer;
    std::size_t count = 0;
    std::size_t answered = 0;
    std::vector<CString> reached;  // in the order the answers came
};

// One address of a ping offer. The probes of an offer share its PingProbe, which therefore lives
// until the last of them is gone, answered or not.
class FileCtrl::ProbeContext : public AsyContext {
public:
    ProbeContext(std::shared_ptr<PingProbe> probe, CString address)
        : m_probe(std::move(probe)), m_address(std::move(address)) {}
    std::shared_ptr<PingProbe> m_probe;
    CString m_address;
};

FileCtrl::FileCtrl()
    : m_downloadSlots(std::make_unique<TransferSlotLimiter>(kDownloadSlots)),
      m_pictureSlots(std::make_unique<TransferSlotLimiter>(kPictureDownloadSlots)),
      m_uploadSlots(std::make_unique<TransferSlotLimiter>(kUploadSlots)),
      m_life(std::make_shared<Life>(Life{this})) {}

// Waiters left at this point are not called, since nobody can rely on a controller that is being
// destroyed; only their contexts are freed.
FileCtrl::~FileCtrl() {
    Clear();
    for (auto& [id, waiters] : m_waiters)
        for (Waiter& w : waiters) delete w.context;
}

void FileCtrl::Clear() {
    // First of all, so that a probe answered from here on no longer reaches this object.
    m_life.reset();
    // The module is asked for again before it is touched: m_session is a plain pointer, and the
    // session may already be gone or replaced when the controller shuts down.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->Disconnected.Disconnect(this, &FileCtrl::OnDisconnected);
        m_session->LogoutSignal.Disconnect(this, &FileCtrl::OnLogout);
    }
    m_session = nullptr;
    if (m_proto && GetExistingModule<IFileProto>() == m_proto) {
        // The handler is a single one and not a list, so it is cleared only while it is still this
        // object's.
        if (m_proto->PingRequested == IFileProto::PingHandler(this, &FileCtrl::OnPingHttpServer))
            m_proto->PingRequested.clear();
        m_proto->OnlineFileOffered.Disconnect(this, &FileCtrl::OnOnlineFileOffered);
    }
    m_proto = nullptr;
    m_storage = nullptr;
    // The components go while the client they listen to still exists; their workers and waiters still
    // point at the entries, which stay.
    m_server.reset();
    m_engine.reset();
    m_tokens.reset();
    m_fileUrl.reset();
    m_packager.reset();
    m_digest.reset();
}

// Connects to the modules and builds the workers. A missing protocol, storage or session module is
// tolerated here, and the steps that need one check for it. Until m_engine exists, Receive, Send
// and Resume refuse their calls.
void FileCtrl::Load() {
    m_dispatcher = GetModule<ITrdDispatch>();
    m_viz = GetModule<IVizClient>();
    m_proto = GetModule<IFileProto>();
    if (m_proto) {
        m_proto->PingRequested = IFileProto::PingHandler(this, &FileCtrl::OnPingHttpServer);
        m_proto->OnlineFileOffered.Connect(this, &FileCtrl::OnOnlineFileOffered);
    }
    m_storage = GetModule<IFileStorage>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->Disconnected.Connect(this, &FileCtrl::OnDisconnected);
        m_session->LogoutSignal.Connect(this, &FileCtrl::OnLogout);
    }
    m_digest = std::make_unique<FileDigestNew>(m_dispatcher);
    m_tokens = std::make_unique<DownloadTokenCache>(m_proto, m_viz);
    m_packager = std::make_unique<FilePackager>(m_dispatcher);
    m_fileUrl = std::make_unique<FileUrl>(m_dispatcher);
    m_engine = std::make_unique<FileTransferNew>(m_dispatcher);
    m_engine->Progress.Connect(this, &FileCtrl::OnTransferProgress);
    m_server = std::make_unique<FileServer>(m_dispatcher, m_proto, m_viz);
    m_server->Progress.Connect(this, &FileCtrl::OnServerProgress);
}

// ---- records

FileCtrl::Entry* FileCtrl::Find(const CString& id) {
    auto it = m_files.find(id);
    return it == m_files.end() ? nullptr : it->second.get();
}

// The pointer leads into the live record. It must not be kept over a call that can start, delete
// or end files, since those may free the record.
FileInfo* FileCtrl::FindFile(const CString& id) {
    Entry* e = Find(id);
    return e ? &e->info : nullptr;
}

// The gate that most answers pass before they touch a record. A ticket from an earlier run, or a
// step that has changed meanwhile, gives null. A stale answer can still matter in one way: if its
// transfer was detached with a slot, the slot is given back here.
FileCtrl::Entry* FileCtrl::Current(const IdContext& c) {
    Entry* e = Find(c.m_id);
    if (!e) {
        KLOG_ERROR(kFileCtrlTag, u"file not found : id = %s", c.m_id);
    } else if (e->ticket != c.m_ticket || e->info.Process.Step != c.m_step) {
        KLOG_ERROR(kFileCtrlTag, u"file's process is changed : id = %s, process = %d", c.m_id, e->info.Process.Step);
        e = nullptr;
    }
    if (!e) ReleaseOrphan(c.m_ticket);
    return e;
}

// Makes every answer still under way stale and returns a context for the new request. The step is
// copied into it, so Process.Step must be set before this call. A second call before the first
// answer would cause that answer to be ignored.
FileCtrl::IdContext* FileCtrl::NewContext(Entry& e) {
    e.ticket = ++m_lastTicket;
    return new IdContext(e.info.Id, e.ticket, e.info.Process.Step);
}

// Stores without waiting for an outcome: the callback is empty, so a failed write does not stop
// the transfer.
void FileCtrl::Save(const Entry& e) {
    if (m_storage && !e.transient) m_storage->SetFile(e.info, IFileStorage::Callback(), nullptr);
}

// Tells the observers, then looks the file up again. An observer may cancel, restart or delete the
// file during the call, so id, ticket and step are copied first and the passed record is not
// touched afterwards. Null means that somebody else drives the file now and the caller must simply
// return.
FileCtrl::Entry* FileCtrl::Report(Entry& e) {
    const CString id = e.info.Id;
    const std::uint64_t ticket = e.ticket;
    const int step = e.info.Process.Step;
    Changed.Emit(&e.info);
    Entry* now = Find(id);
    return now && now->ticket == ticket && now->info.Process.Step == step ? now : nullptr;
}

void FileCtrl::AddWaiter(const CString& id, FileCallback completion, AsyContext* context) {
    m_waiters[id].push_back(Waiter{completion, context});
}

// Moves the list out of the map before anyone is called. A waiter that asks for the same file
// again then joins a new list, and nobody is answered twice.
std::vector<FileCtrl::Waiter> FileCtrl::TakeWaiters(const CString& id) {
    std::vector<Waiter> waiters;
    auto it = m_waiters.find(id);
    if (it != m_waiters.end()) {
        waiters.swap(it->second);
        m_waiters.erase(it);
    }
    return waiters;
}

// Does nothing for a ticket without a parked slot, so it may be called for any stale answer. The
// entry is erased before Release, which can grant a waiting file and come back into this class at
// once.
void FileCtrl::ReleaseOrphan(std::uint64_t ticket) {
    auto it = m_orphanSlots.find(ticket);
    if (it == m_orphanSlots.end()) return;
    TransferSlotLimiter* slot = it->second;
    m_orphanSlots.erase(it);
    slot->Release();
}

// Cuts the record off from its current run without ending it. A slot held during a transfer is
// parked under the old ticket, because the connection is still busy until the transfer's
// completion arrives; in other steps the slot is returned for the caller to release once its own
// changes are complete. With stop set, the transfer is cancelled and the file unpublished as well.
TransferSlotLimiter* FileCtrl::Detach(Entry& e, bool stop) {
    const int step = e.info.Process.Step;
    const bool transferring = step == 4 || step == 14;
    TransferSlotLimiter* release = nullptr;
    if (e.slot) {
        if (transferring) {
            m_orphanSlots[e.ticket] = e.slot;  // the transfer gives it back when it ends
        } else {
            release = e.slot;
        }
        e.slot = nullptr;
    }
    const CString engineKey = e.engineKey, servedKey = e.servedKey;
    // The new ticket comes before the cancel calls, so that a completion they cause is already
    // stale and goes through Current to the parked slot. The keys were copied above for the same
    // reason.
    e.ticket = ++m_lastTicket;
    if (stop && transferring) {
        if (step == 14 && e.info.Online) {
            if (m_server) m_server->Cancel(servedKey, FileServer::CodeCallback(), nullptr);
        } else if (m_engine) {
            m_engine->Cancel(engineKey, kErrorFailed, FileTransferNew::CancelCallback(), nullptr);
        }
    }
    if (stop && !servedKey.IsEmpty() && m_server) {
        m_server->DelFile(servedKey, FileServer::CodeCallback());
        e.servedKey.Empty();
    }
    return release;
}

// Puts a new record under its id and closes the run it replaces. The new record and its waiter are
// in place before anyone is told, so an observer that looks the id up finds the new run. Returns
// null if the record was itself replaced or deleted during those calls.
FileCtrl::Entry* FileCtrl::Insert(std::unique_ptr<Entry> fresh, FileCallback completion, AsyContext* context) {
    const CString id = fresh->info.Id;
    fresh->ticket = ++m_lastTicket;
    const std::uint64_t ticket = fresh->ticket;
    std::unique_ptr<Entry> old;
    if (auto it = m_files.find(id); it != m_files.end()) {
        old = std::move(it->second);
        m_files.erase(it);
    }
    std::vector<Waiter> oldWaiters = TakeWaiters(id);
    m_files[id] = std::move(fresh);
    AddWaiter(id, completion, context);

    TransferSlotLimiter* release = nullptr;
    // A record that had already ended needs no closing; it is only handed to late waiters and then
    // freed.
    if (old && !Ended(old->info.Process.Step)) {
        KLOG_ERROR(kFileCtrlTag, u"old file not end : id = %s", id);
        release = Detach(*old, true);
        FileProcess& p = old->info.Process;
        p.LastStep = p.Step;
        // The replaced run is reported as failed in its own direction: a download stopped in step
        // 4 ends in 6 with LastStep 4, an upload stopped in step 13 ends in 15 with LastStep 13.
        p.Step = UploadStep(p.Step) ? 15 : 6;
        p.Finished = false;
        p.Error = kErrorFailed;
        Changed.Emit(&old->info);
    }
    for (Waiter& w : oldWaiters) {
        FileResult result{old ? 0 : -1, old ? &old->info : nullptr};
        CompleteRequest(w.completion, w.context, &result);
    }
    // Last, because a release may start the next waiting file at once and run its steps inside
    // this call.
    if (release) release->Release();
    Entry* now = Find(id);
    return now && now->ticket == ticket ? now : nullptr;
}

// ---- IFileCtrl

bool FileCtrl::Refused(FileCallback completion, AsyContext* context) {
    // m_engine stands for the whole set of workers, which Load creates and Clear removes together.
    // A refused call is still answered, so its context does not leak.
    if (m_engine) return false;
    KLOG_ERROR(kFileCtrlTag, u"the file controller is not running");
    FileResult refused;
    CompleteRequest(completion, context, &refused);
    return true;
}

// Replaces a record of the same id, even a running one. The completion is kept as a waiter and
// called when the download ends, whatever the outcome; what happens on the way is seen through
// Changed and Progress.
void FileCtrl::Receive(const FileReceiveRequest* request, FileCallback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kFileCtrlTag, u"receive file : id = %s, type = %d, url = %s, digest = %s, path = %s", request->Id,
              request->Type, HttpHelper::LoggableUrl(request->Url), request->Digest, request->Path);
    if (Refused(completion, context)) return;
    auto e = std::make_unique<Entry>();
    e->info = NewFileRecord(*request);
    e->transient = request->Transient;
    if (Entry* live = Insert(std::move(e), completion, context)) BeginWhenDownload(*live);
}

void FileCtrl::Send(const FileSendRequest* request, FileCallback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kFileCtrlTag, u"send file : id = %s, type = %d, url = %s, digest = %s, path = %s", request->Id,
              request->Type, HttpHelper::LoggableUrl(request->Url), request->Digest, request->Path);
    if (Refused(completion, context)) return;
    auto e = std::make_unique<Entry>();
    FileInfo& f = e->info;
    f = NewFileRecord(*request);
    f.Receiver = request->Receiver;
    // The record is marked as an upload before Insert makes it visible, because UploadStep decides
    // from this number how a stop or failure is handled.
    f.Process.Step = 7;
    f.Process.SmallSize = request->SmallSize;
    f.Process.ServerFileId = request->ServerFileId;
    e->transient = request->Transient;
    if (Entry* live = Insert(std::move(e), completion, context)) BeginWhenUpload(*live);
}

// Starts a failed file again near where it stopped. A running file only gains a waiter and a
// finished one is answered at once, so calling it twice starts nothing twice. An unknown id is not
// looked up in the storage: GetFiles must have loaded it before.
void FileCtrl::Resume(const CString& id, FileCallback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kFileCtrlTag, u"resume file : id = %s", id);
    if (Refused(completion, context)) return;
    Entry* e = Find(id);
    if (!e) {
        KLOG_ERROR(kFileCtrlTag, u"file not found : id = %s", id);
        FileResult missing;
        CompleteRequest(completion, context, &missing);
        return;
    }
    FileProcess& p = e->info.Process;
    if (!Ended(p.Step)) {
        AddWaiter(id, completion, context);  // still running: answered when it ends
        return;
    }
    if (p.Finished) {
        FileResult done{0, &e->info};
        CompleteRequest(completion, context, &done);
        return;
    }
    AddWaiter(id, completion, context);
    // A new attempt gets the full number of token renewals again.
    e->tokenRenewals = 0;
    if (p.Step == 6) {
        // Back in line for a slot, since the old one was given up at the failure. LastStep is left
        // alone, and ResumeDownloading reads it once the slot is granted.
        p.Step = 1;
        Save(*e);
        if (Entry* live = Report(*e)) AcquireDownloadSlot(*live, true);
    } else if (!TakesUploadSlot(e->info)) {
        // These uploads hold no slot, so they go straight to the step that failed. If that was
        // before step 9 there is nothing to pick up, and they begin at 7.
        const int last = p.LastStep;
        ExecuteProcess(*e, last >= 9 && last <= 14 ? ResumeUploadStep(*e, last) : 7);
    } else {
        p.Step = 8;
        Save(*e);
        if (Entry* live = Report(*e))
            m_uploadSlots->Acquire(true, TransferSlotLimiter::GrantDelegate(this, &FileCtrl::DoneApplyThreadWhenUploadResume),
                                   NewContext(*live));
    }
}

// Asks for a stop. The completion tells only whether the file was known, not that the transfer is
// over: that comes through Changed and the waiters. A file that has already ended gives 0 and is
// not changed.
void FileCtrl::Cancel(const CString& id, const int* error, CodeCallback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kFileCtrlTag, u"cancel file : id = %s", id);
    Entry* e = m_engine ? Find(id) : nullptr;
    int code = 0;
    if (!e) {
        KLOG_ERROR(kFileCtrlTag, u"file not found : id = %s", id);
        code = -1;
    } else if (!Ended(e->info.Process.Step)) {
        // Stored before the stop, because a cancelled transfer ends through its own completion,
        // which takes the error for the record from here.
        e->info.Process.Error = error ? *error : 0;
        StopFile(*e);
    }
    // A file that has ended keeps its state: a finished file stays finished.
    CompleteRequest(completion, context, &code);
}

// Chooses who has to stop. In steps 4 and 14 the engine or the local server is at work and the
// record ends only when that transfer does; in the other steps nothing holds a connection for it
// and it fails right here.
void FileCtrl::StopFile(Entry& e) {
    const int step = e.info.Process.Step;
    if (step == 4 || (step == 14 && !e.info.Online)) {
        // The context repeats the current ticket instead of taking a new one: a new ticket would
        // make the transfer's own completion stale, and the file would never end.
        m_engine->Cancel(e.engineKey, e.info.Process.Error, FileTransferNew::CancelCallback(this, &FileCtrl::DoneCancelTransfer),
                         new IdContext(e.info.Id, e.ticket, step));
    } else if (step == 14) {
        // Copied, because the record may change or go while the server handles the cancel.
        const CString key = e.servedKey;
        m_server->Cancel(key, FileServer::CodeCallback(this, &FileCtrl::DoneCancelTransfer),
                         new IdContext(e.info.Id, e.ticket, step));
        m_server->DelFile(key, FileServer::CodeCallback());
    } else {
        Fail(e, e.info.Process.Error);
    }
}

// Steps in only when the transfer was not known to the engine or server, so that no completion can
// be expected from it. The file is then failed here, provided it is still the same run and still
// transferring.
void FileCtrl::DoneCancelTransfer(AsyContext* context, int* result) {
    if (*result == 0) return;  // the transfer ends through its own completion
    auto& c = *static_cast<IdContext*>(context);
    Entry* e = Find(c.m_id);
    if (!e || e->ticket != c.m_ticket || (e->info.Process.Step != 4 && e->info.Process.Step != 14)) return;
    KLOG_ERROR(kFileCtrlTag, u"cancel file failure : id = %s", c.m_id);
    Fail(*e, kErrorUnknownTransfer);
}

// Answers from memory when all ids are known and otherwise loads the missing ones first. An id
// given twice is looked up once but appears twice in the answer.
void FileCtrl::GetFiles(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    std::vector<CString> missing;
    for (const CString& id : ids)
        if (!Find(id) && std::find(missing.begin(), missing.end(), id) == missing.end()) missing.push_back(id);
    if (missing.empty() || !m_storage) {
        FileListResult result;
        result.code = missing.empty() ? 0 : -1;
        if (missing.empty())
            for (const CString& id : ids) result.files.push_back(&Find(id)->info);
        CompleteRequest(completion, context, &result);
        return;
    }
    m_storage->GetFile(missing, IFileStorage::FileListCallback(this, &FileCtrl::DoneGetFiles),
                       new GetFileContext(ids, completion, context));
}

// Turns stored records into live ones. A record stored in the middle of a run has nobody working
// on it any more, so it is loaded as failed with its step kept in LastStep: one stored in step 13
// becomes 15 and can be resumed from 13. Ids the storage does not know are left out of the answer.
void FileCtrl::DoneGetFiles(AsyContext* context, IFileStorage::FileListResult* stored) {
    auto& c = *static_cast<GetFileContext*>(context);
    FileListResult result;
    if (stored->code == 0) {
        result.code = 0;
        for (const FileInfo& file : stored->files) {
            if (Find(file.Id)) continue;  // started again meanwhile: the running record wins
            auto e = std::make_unique<Entry>();
            e->info = file;
            e->ticket = ++m_lastTicket;
            FileProcess& p = e->info.Process;
            if (!Ended(p.Step)) {  // interrupted, e.g. by closing the client
                p.LastStep = p.Step;
                p.Step = UploadStep(p.Step) ? 15 : 6;
                p.Finished = false;
                p.Error = kErrorFailed;
            }
            m_files[file.Id] = std::move(e);
        }
        for (const CString& id : c.m_ids)
            if (Entry* e = Find(id)) result.files.push_back(&e->info);
    }
    // The context is taken out before the call, so that this object's destructor does not delete
    // it a second time.
    CompleteRequest(c.m_completion, std::exchange(c.m_callerContext, nullptr), &result);
}

// Writes a state that the caller dictates, for a known or a new file, and stores it. A run under
// way is detached first so that its later answers cannot overwrite what is set here. Observers are
// not told through Changed.
void FileCtrl::Set(const FileSetRequest* request, IFileStorage::Callback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kFileCtrlTag, u"set file : id = %s", request->Id);
    Entry* e = Find(request->Id);
    TransferSlotLimiter* release = nullptr;
    if (!e) {
        auto fresh = std::make_unique<Entry>();
        fresh->ticket = ++m_lastTicket;
        e = fresh.get();
        m_files[request->Id] = std::move(fresh);
    } else if (!Ended(e->info.Process.Step)) {
        release = Detach(*e, true);  // no longer driven here
    }
    FileInfo& f = e->info;
    ApplyFileSet(f, *request);
    // Address and counters belong to the earlier run. Total is 1 and not 0, as in the progress
    // methods.
    f.Process.TransferUrl.Empty();
    f.Process.Transferred = 0;
    f.Process.Total = 1;
    const CString id = request->Id;
    const std::uint64_t ticket = e->ticket;
    // Used from here on in place of the record, which the completions below may replace or delete.
    const FileInfo snapshot = f;
    // Callers waiting for the file hear how it ended.
    std::vector<Waiter> waiters = Ended(request->Step) ? TakeWaiters(id) : std::vector<Waiter>();
    if (m_storage) {
        m_storage->SetFile(snapshot, completion, context);
    } else {
        IFileStorage::Result failed;
        CompleteRequest(completion, context, &failed);
    }
    for (Waiter& w : waiters) {
        Entry* now = Find(id);
        FileResult result{0, now && now->ticket == ticket ? &now->info : const_cast<FileInfo*>(&snapshot)};
        CompleteRequest(w.completion, w.context, &result);
    }
    if (release) release->Release();
}

// Forgets the file in memory and in the storage; an id unknown here is still deleted from the
// storage. A transfer under way is not stopped: its completion finds no record and then only gives
// the parked slot back.
void FileCtrl::Del(const CString& id, IFileStorage::Callback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kFileCtrlTag, u"del file : id = %s", id);
    TransferSlotLimiter* release = nullptr;
    auto it = m_files.find(id);
    if (it == m_files.end()) {
        KLOG_ERROR(kFileCtrlTag, u"file not found : id = %s", id);
    } else {
        release = Detach(*it->second, false);  // a transfer under way goes on, unheard
        m_files.erase(it);
    }
    // Waiters get the same default result as for a file that was not found. The record is already
    // erased, so a waiter that starts the id again is not disturbed.
    for (Waiter& w : TakeWaiters(id)) {
        FileResult gone;
        CompleteRequest(w.completion, w.context, &gone);
    }
    if (m_storage) {
        m_storage->DelFile(id, completion, context);
    } else {
        IFileStorage::Result failed;
        CompleteRequest(completion, context, &failed);
    }
    if (release) release->Release();
}

// Offers this client's server addresses to the peer and reports 0 if the peer could reach one of
// them. Without a local server there is nothing to offer, and the answer is a failure at once.
void FileCtrl::IsLanUser(const CString& peer, CodeCallback completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto* c = new IsLanUserContext(completion, context);
    if (!m_server) {
        int failed = -1;
        CompleteRequest(completion, std::exchange(c->m_callerContext, nullptr), &failed);
        delete c;
        return;
    }
    m_server->PingHttpServer(peer, IFileProto::ReplyFn(this, &FileCtrl::DoneIsLanUser), c);
}

void FileCtrl::DoneIsLanUser(AsyContext* context, void* result) {
    auto& c = *static_cast<IsLanUserContext*>(context);
    const auto& answer = *static_cast<FileIdListResult*>(result);
    // The offer is built again and compared with the answer, so an address that the peer made up
    // does not count as reached.
    const std::vector<CString> offered = OfferedProbes();
    int code = -1;
    if (answer.code == 0) {
        for (const CString& address : answer.items)
            if (std::find(offered.begin(), offered.end(), address) != offered.end()) code = 0;
    }
    CompleteRequest(c.m_completion, std::exchange(c.m_callerContext, nullptr), &code);
}

void FileCtrl::GetOldFile(const std::vector<CString>& ids, IFileStorage::OldFileListCallback completion,
                          AsyContext* context) {
    if (m_storage) {
        m_storage->GetOldFile(ids, completion, context);
        return;
    }
    IFileStorage::OldFileListResult failed;
    CompleteRequest(completion, context, &failed);
}

// ---- the steps

void FileCtrl::ToNextProcess(Entry& e) {
    // The order of steps by kind of file. A folder download runs 0, 1, 2, 3, 4, 5, 6; a chat
    // picture with a digest 0, 1, 16, 2, 3, 4, 6. A chat file sent through the service without a
    // digest runs 7, 8, 9, 11, 12, 13, 14, 15, and an online file 7, 11, 14, 15. Steps 6 and 15
    // have no successor and are only logged.
    const FileInfo& f = e.info;
    const int step = f.Process.Step;
    // The order of the tests matters: a folder must be packed before anything else, even an online
    // one, and a small thumbnail or a package already has its address, so it skips digest and
    // address request. A known digest or server id saves step 9.
    auto afterSlot = [&] {  // the step that follows the upload slot
        if (f.Type == FileInfo::kFolder) return 10;
        if (SmallThumbnail(f) || f.Type == FileInfo::kPackageToUrl) return 12;
        if (f.Type == FileInfo::kPlainHttp) return 14;
        if (f.Online || !f.Digest.IsEmpty() || !f.Process.ServerFileId.IsEmpty()) return 11;
        return 9;
    };
    int next = -1;
    switch (step) {
        case 0: next = 1; break;
        case 1:
            if (f.Online || f.Type == FileInfo::kPlainHttp) {
                // Neither needs a token or a digest check. Skipping step 3 is harmless, because
                // step 4 chooses the partial file itself.
                next = 4;
            } else if ((f.Type == FileInfo::kChatImage || f.Type == FileInfo::kVideo) && !f.Digest.IsEmpty()) {
                next = 16;
            } else {
                next = 2;
            }
            break;
        case 2: next = 3; break;
        case 3: next = 4; break;
        case 4: next = f.Type == FileInfo::kFolder ? 5 : 6; break;
        case 5: next = 6; break;
        case 7: next = TakesUploadSlot(f) ? 8 : afterSlot(); break;
        case 8: next = afterSlot(); break;
        case 9:
        case 10: next = 11; break;
        case 11: next = f.Online ? 14 : 12; break;
        // The kinds that go on to 14 skip the question for an offset, so they are sent from the
        // Transferred value they have.
        case 12: next = SmallThumbnail(f) || f.Type == FileInfo::kPackageToUrl ? 14 : 13; break;
        case 13: next = 14; break;
        case 14: next = 15; break;
        case 16: next = 2; break;
        default: KLOG_ERROR(kFileCtrlTag, u"no next process : id = %s, process = %d", f.Id, step); return;
    }
    ExecuteProcess(e, next);
}

// Runs a step by number, which lets a resumed file or a renewed token jump into the middle of the
// sequence. The step may end the file or replace the record before it returns, so the caller must
// not use the record afterwards.
void FileCtrl::ExecuteProcess(Entry& e, int step) {
    switch (step) {
        case 0: BeginWhenDownload(e); break;
        case 1: ApplyThreadWhenDownload(e); break;
        case 2: GetTokenWhenDownload(e); break;
        case 3: RequireOffsetWhenDownload(e); break;
        case 4: TransferWhenDownload(e); break;
        case 5: UnpackFolderWhenDownload(e); break;
        case 6: EndWhenDownload(e); break;
        case 7: BeginWhenUpload(e); break;
        case 8: ApplyThreadWhenUpload(e); break;
        case 9: GetDigestWhenUpload(e); break;
        case 10: PackFolderWhenUpload(e); break;
        case 11: RequireUrlWhenUpload(e); break;
        case 12: GetTokenWhenUpload(e); break;
        case 13: RequireOffsetWhenUpload(e); break;
        case 14: TransferWhenUpload(e); break;
        case 15: EndWhenUpload(e); break;
        case 16: CheckDigestWhenDownload(e); break;
        default: KLOG_ERROR(kFileCtrlTag, u"no execute process : id = %s, process = %d", e.info.Id, step); break;
    }
}

// -- downloads

void FileCtrl::BeginWhenDownload(Entry& e) {
    // Set before the path check, so that a refused path is recorded as a failure in step 0.
    e.info.Process.Step = 0;
    if (!ContainedPath(e.info.Path)) {
        KLOG_ERROR(kFileCtrlTag, u"path leaves its folder : id = %s", e.info.Id);
        FailWhenDownload(e, kErrorFailed);
        return;
    }
    Save(e);
    if (Entry* live = Report(e)) ToNextProcess(*live);
}

void FileCtrl::ApplyThreadWhenDownload(Entry& e) {
    e.info.Process.Step = 1;
    Save(e);
    // A first attempt and a resumed one differ only in the flag: with false the download goes on
    // to the step after 1, with true to the one that failed.
    if (Entry* live = Report(e)) AcquireDownloadSlot(*live, false);
}

// Avatars have a line of their own, so that many of them do not keep other downloads waiting. The
// limiter may grant inside Acquire, and the file may then be several steps further, or ended, when
// the call returns; nothing here uses the record after it.
void FileCtrl::AcquireDownloadSlot(Entry& e, bool resume) {
    using Grant = TransferSlotLimiter::GrantDelegate;
    if (e.info.Type == FileInfo::kAvatar) {
        m_pictureSlots->Acquire(true,
                                resume ? Grant(this, &FileCtrl::DoneApplyThreadWhenPictureDownloadResume)
                                       : Grant(this, &FileCtrl::DoneApplyThreadWhenPictureDownload),
                                NewContext(e));
    } else {
        m_downloadSlots->Acquire(true,
                                 resume ? Grant(this, &FileCtrl::DoneApplyThreadWhenDownloadResume)
                                        : Grant(this, &FileCtrl::DoneApplyThreadWhenDownload),
                                 NewContext(e));
    }
}

// Ties a granted slot to its file. The limiter has already counted the slot, so if the file was
// cancelled or restarted while it stood in line the slot must be given back here, which passes it
// to the next in line.
FileCtrl::Entry* FileCtrl::Granted(AsyContext* context, TransferSlotLimiter& slots) {
    Entry* e = Current(*static_cast<IdContext*>(context));
    if (!e) {
        slots.Release();  // granted to a file that no longer waits for it
        return nullptr;
    }
    e->slot = &slots;
    return e;
}

void FileCtrl::DoneApplyThreadWhenDownload(AsyContext* context, int*) { Downloading(Granted(context, *m_downloadSlots)); }

void FileCtrl::DoneApplyThreadWhenPictureDownload(AsyContext* context, int*) {
    Downloading(Granted(context, *m_pictureSlots));
}

void FileCtrl::DoneApplyThreadWhenDownloadResume(AsyContext* context, int*) {
    ResumeDownloading(Granted(context, *m_downloadSlots));
}

void FileCtrl::DoneApplyThreadWhenPictureDownloadResume(AsyContext* context, int*) {
    ResumeDownloading(Granted(context, *m_pictureSlots));
}

void FileCtrl::Downloading(Entry* e) {
    if (e) ToNextProcess(*e);
}

// Continues with the failed step itself. Steps 2 to 5 and 16 can be entered directly because each
// rebuilds what it needs from the stored record, such as the partial file's size in step 4.
void FileCtrl::ResumeDownloading(Entry* e) {
    if (!e) return;
    const int last = e->info.Process.LastStep;
    if ((last >= 2 && last <= 5) || last == 16) {
        ExecuteProcess(*e, last);
    } else {
        ToNextProcess(*e);  // it failed before it had a slot: on from the slot
    }
}

// Shared check of the Done methods. Null covers two cases, a stale answer and a failure that has
// just been recorded; in both the caller returns without doing more.
FileCtrl::Entry* FileCtrl::Answered(AsyContext* context, bool ok, const char16_t* failure, int error) {
    Entry* e = Current(*static_cast<IdContext*>(context));
    if (!e || ok) return e;
    KLOG_ERROR(kFileCtrlTag, u"%s : id = %s", failure, e->info.Id);
    Fail(*e, error);
    return nullptr;
}

// The address is reset from Url each time, which also removes a token that an earlier round had
// added. It is resolved only when the token has arrived, in WithToken.
void FileCtrl::GetToken(Entry& e, int step, DownloadTokenCache::Callback done) {
    e.info.Process.Step = step;
    e.info.Process.TransferUrl = e.info.Url;
    Save(e);
    if (Entry* live = Report(e)) m_tokens->Get(done, NewContext(*live));
}

// Resolves the transfer address for both directions but leaves adding the token to the caller,
// because downloads and uploads have different rules for it.
FileCtrl::Entry* FileCtrl::WithToken(AsyContext* context, const FileTokenResult* result) {
    Entry* e = Answered(context, result->code == 0, u"get token failure", kErrorFailed);
    if (!e) return nullptr;
    VizHelper::ResolveFileUrl(e->info.Process.TransferUrl, CString());
    return e;
}

// The address is resolved first, on a copy, because only the full form shows whether it belongs to
// the file service.
void FileCtrl::GetTokenWhenDownload(Entry& e) {
    CString resolved = e.info.Url;
    VizHelper::ResolveFileUrl(resolved, CString());
    if (!VizHelper::IsFileServiceUrl(resolved, false)) {
        // The token is the file service's: any other address is fetched without it.
        e.info.Process.Step = 2;
        e.info.Process.TransferUrl = resolved;
        Save(e);
        if (Entry* live = Report(e)) ToNextProcess(*live);
        return;
    }
    GetToken(e, 2, DownloadTokenCache::Callback(this, &FileCtrl::DoneGetTokenWhenDownload));
}

void FileCtrl::DoneGetTokenWhenDownload(AsyContext* context, const FileTokenResult* result) {
    Entry* e = WithToken(context, result);
    if (!e) return;
    // The token goes into TransferUrl only, so Url keeps the plain address and a renewal can start
    // from it.
    UrlHelper::SetQueryParam(e->info.Process.TransferUrl, u"token", result->token);
    ToNextProcess(*e);
}

// Finds out how much is already on disk; the service is not asked. A first run picks the partial
// file's name here, and storing it is what lets a later run go on with the same file.
void FileCtrl::RequireOffsetWhenDownload(Entry& e) {
    FileProcess& p = e.info.Process;
    p.Step = 3;
    if (!p.TempPath.IsEmpty()) {
        p.Transferred = PartSize(p.TempPath);
    } else {
        p.TempPath = TempPathFor(e.info);
        p.Transferred = 0;
    }
    Save(e);
    if (Entry* live = Report(e)) ToNextProcess(*live);
}

// Hands the download to the engine. Address and partial file are filled in if missing, because
// online and plain downloads come here straight from step 1.
void FileCtrl::TransferWhenDownload(Entry& e) {
    FileProcess& p = e.info.Process;
    if (p.TransferUrl.IsEmpty()) p.TransferUrl = e.info.Url;
    if (p.TempPath.IsEmpty()) {
        p.TempPath = TempPathFor(e.info);
        p.Transferred = 0;
    } else {
        p.Transferred = PartSize(p.TempPath);  // a resumed transfer goes on from what it has
    }
    p.Step = 4;
    Save(e);
    Entry* live = Report(e);
    if (!live) return;
    // Checked directly before the connection is made, on the address that will really be used, so
    // a resumed download is checked again as well.
    if (live->info.Online && !PeerOffered(live->info)) {
        KLOG_ERROR(kFileCtrlTag, u"download address not offered by the file's peer : id = %s", live->info.Id);
        FailWhenDownload(*live, kErrorFailed);
        return;
    }
    // The ticket has to be new before the key is built from it, since progress is matched by this
    // key. The parameters may still be read through p: Report has confirmed the ticket, and a
    // ticket is not given out twice, so it is the same record.
    IdContext* c = NewContext(*live);
    live->engineKey = RunKey(live->info.Id, live->ticket);
    TransferRequest request{live->engineKey, p.TempPath, p.TransferUrl, p.Transferred};
    // a picture's body is bounded: a server that never ends one fills no disk; pictures come many at a
    // time (the avatars of a first sign-in), over connections kept for the next
    if (live->info.Type == FileInfo::kAvatar || live->info.Type == FileInfo::kChatImage) {
        request.maxBytes = TransferSettings::MaxPictureBytes();
        request.keepConnection = true;
    }
    m_engine->Download(request, FileTransferNew::Callback(this, &FileCtrl::DoneTransferWhenDownload), c);
}

// Ends the transfer step. A finished file is moved onto its target, while a folder's archive keeps
// its temporary name for step 5 and a download without a path stays where it is.
void FileCtrl::DoneTransferWhenDownload(AsyContext* context, const TransferResult* result) {
    Entry* e = Current(*static_cast<IdContext*>(context));
    if (!e) return;
    FileInfo& f = e->info;
    if (result->code == 0) {
        e->tokenRenewals = 0;
        // The finished file takes the target's place in one step; on failure the old file stays.
        if (f.Type != FileInfo::kFolder && !f.Path.IsEmpty() &&
            !::MoveFileExW(f.Process.TempPath.GetString(), f.Path.GetString(), MOVEFILE_REPLACE_EXISTING)) {
            KLOG_ERROR(kFileCtrlTag, u"rename file failure : id = %s", f.Id);
            FailWhenDownload(*e, kErrorFailed);
            return;
        }
        ToNextProcess(*e);
        return;
    }
    // A refused token is renewed, for downloads that carry one, and the transfer tries again in its slot.
    const bool tokened = !f.Online && f.Type != FileInfo::kPlainHttp && VizHelper::IsFileServiceUrl(f.Process.TransferUrl, false);
    // Step 2 is run again with the slot still held. The cache is cleared first, or it could hand
    // out the refused token once more. Step 3 then measures the partial file, so bytes already
    // received are kept. The counter stops a service that refuses every token.
    if (result->reason == FileTransferNew::kReasonUnauthorized && tokened && e->tokenRenewals < kMaxTokenRenewals) {
        ++e->tokenRenewals;
        m_tokens->Clear();
        ExecuteProcess(*e, 2);
        return;
    }
    KLOG_ERROR(kFileCtrlTag, u"download failure : id = %s", f.Id);
    // A cancelled transfer takes the error that Cancel stored before it asked for the stop.
    const int error = result->reason == FileTransferNew::kReasonCancelled ? f.Process.Error
                      : result->reason == FileTransferNew::kReasonNotFound ? kErrorNotFound
                                                                           : kErrorFailed;
    FailWhenDownload(*e, error);
}

// Renames the received archive beside the target folder, under a name not yet taken, and unpacks
// it from there. TempPath follows the rename and is stored, so a resumed step 5 finds the archive
// under its new name.
void FileCtrl::UnpackFolderWhenDownload(Entry& e) {
    FileProcess& p = e.info.Process;
    p.Step = 5;
    const CString tar = FileHelper::GetUniqueFilePath(e.info.Path + u".tar");
    if (!FileHelper::Rename(p.TempPath, tar)) {
        KLOG_ERROR(kFileCtrlTag, u"rename file failure : id = %s", e.info.Id);
        FailWhenDownload(e, kErrorUnpack);
        return;
    }
    p.TempPath = tar;
    Save(e);
    if (Entry* live = Report(e))
        m_packager->UnPack(tar, live->info.Path, FilePackager::Callback(this, &FileCtrl::DoneUnpackFolderWhenDownload),
                           NewContext(*live));
}

void FileCtrl::DoneUnpackFolderWhenDownload(AsyContext* context, int* result) {
    Entry* e = Answered(context, *result == 0, u"unpack file failure", kErrorUnpack);
    if (!e) return;
    // Only after a success: a failed unpacking leaves the archive, and Resume can try again
    // without loading it anew.
    if (Exists(e->info.Process.TempPath)) ::DeleteFileW(e->info.Process.TempPath.GetString());
    ToNextProcess(*e);
}

// Saves a download when the same content is already on this computer. The files in memory are
// tried first, then the stored ones; without a hit the download goes on with step 2.
void FileCtrl::CheckDigestWhenDownload(Entry& e) {
    e.info.Process.Step = 16;
    Save(e);
    Entry* live = Report(e);
    if (!live) return;
    for (auto& [id, other] : m_files) {
        if (other.get() != live && TryCopyFinished(*live, other->info)) {
            // Observers may change m_files during this call, so the loop must be left at once.
            EndWhenDownload(*live);
            return;
        }
    }
    if (!m_storage) {
        ToNextProcess(*live);
        return;
    }
    m_storage->GetFilesByDigest(live->info.Digest,
                                IFileStorage::FileListCallback(this, &FileCtrl::DoneCheckDigestWhenDownload),
                                NewContext(*live));
}

void FileCtrl::DoneCheckDigestWhenDownload(AsyContext* context, IFileStorage::FileListResult* result) {
    Entry* e = Answered(context, result->code == 0, u"check digest failure", kErrorFailed);
    if (!e) return;
    // A stored record may describe a file that was moved or deleted since, so TryCopyFinished
    // looks at the disk for each one until a copy succeeds.
    for (const FileInfo& other : result->files) {
        if (TryCopyFinished(*e, other)) {
            EndWhenDownload(*e);
            return;
        }
    }
    ToNextProcess(*e);
}

// A finished file of the same content and the same kind of copy (full or thumbnail), still on disk,
// copied over the target (through a temporary name, so that a failed copy leaves the target as it was).
bool FileCtrl::TryCopyFinished(Entry& e, const FileInfo& other) {
    // A thumbnail and its full picture can carry the same digest in their records, therefore the
    // mark in the id must agree too. An empty source file is not accepted.
    const FileInfo& f = e.info;
    const FileProcess& o = other.Process;
    if (ThumbnailMark(other.Id) != ThumbnailMark(f.Id) || other.Digest != f.Digest || !Ended(o.Step) || !o.Finished ||
        !Exists(other.Path) || FileHelper::GetFileSize(other.Path) == 0 || f.Path.IsEmpty()) {
        return false;
    }
    // The target already holds the content, and there is nothing to copy.
    if (other.Path == f.Path) return true;
    const CString temp = FileHelper::GetUniqueTempPath(f.Path);
    if (::CopyFileW(other.Path.GetString(), temp.GetString(), TRUE) &&
        ::MoveFileExW(temp.GetString(), f.Path.GetString(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    KLOG_ERROR(kFileCtrlTag, u"copy file failure : id = %s", f.Id);
    if (Exists(temp)) ::DeleteFileW(temp.GetString());
    return false;
}

// For callers that do not know the direction. It must run before the step is changed to an end
// step.
void FileCtrl::Fail(Entry& e, int error) {
    if (UploadStep(e.info.Process.Step)) {
        FailWhenUpload(e, error);
    } else {
        FailWhenDownload(e, error);
    }
}

void FileCtrl::EndWhenDownload(Entry& e) { Finish(e, 6, true, 0); }
void FileCtrl::FailWhenDownload(Entry& e, int error) { Finish(e, 6, false, error); }
void FileCtrl::EndWhenUpload(Entry& e) { Finish(e, 15, true, 0); }
void FileCtrl::FailWhenUpload(Entry& e, int error) { Finish(e, 15, false, error); }

// The one way out of a run. State, slot and published file are settled and stored first; then the
// observers and the waiters are told, who may start or delete the same file. From that point the
// record is looked up again by id and ticket, and waiters get the snapshot if it is no longer
// there.
void FileCtrl::Finish(Entry& e, int endStep, bool finished, int error) {
    FileProcess& p = e.info.Process;
    // Kept only for a failure, since Resume starts from it. A record that is already in an end
    // step keeps the LastStep it had.
    if (!finished && !Ended(p.Step)) p.LastStep = p.Step;
    p.Step = endStep;
    p.Finished = finished;
    if (!finished) p.Error = error;
    // Taken out of the record before anyone is called, so that a nested stop of the same file
    // cannot give it back a second time.
    TransferSlotLimiter* slot = std::exchange(e.slot, nullptr);
    if (!e.servedKey.IsEmpty() && m_server) {  // nothing stays published after its transfer
        m_server->DelFile(e.servedKey, FileServer::CodeCallback());
        e.servedKey.Empty();
    }
    Save(e);
    const CString id = e.info.Id;
    const std::uint64_t ticket = e.ticket;
    std::vector<Waiter> waiters = TakeWaiters(id);
    FileInfo snapshot = e.info;
    Changed.Emit(&e.info);
    for (Waiter& w : waiters) {
        Entry* now = Find(id);
        FileResult result{0, now && now->ticket == ticket ? &now->info : &snapshot};
        CompleteRequest(w.completion, w.context, &result);
    }
    // After the waiters, because the release can start the next file in line at once.
    if (slot) slot->Release();
    // An internal download lives until its end: nothing of it stays.
    if (Entry* now = Find(id); now && now->ticket == ticket && now->transient) m_files.erase(id);
}

// -- uploads

void FileCtrl::BeginWhenUpload(Entry& e) {
    // Also the starting point for a resumed upload that failed before it had done any work.
    e.info.Process.Step = 7;
    Save(e);
    if (Entry* live = Report(e)) ToNextProcess(*live);
}

// Small thumbnails go to the front of the line and everything else to the back, so a waiting large
// file does not hold up a preview.
void FileCtrl::ApplyThreadWhenUpload(Entry& e) {
    e.info.Process.Step = 8;
    Save(e);
    if (Entry* live = Report(e))
        m_uploadSlots->Acquire(!SmallThumbnail(live->info),
                               TransferSlotLimiter::GrantDelegate(this, &FileCtrl::DoneApplyThreadWhenUpload), NewContext(*live));
}

void FileCtrl::DoneApplyThreadWhenUpload(AsyContext* context, int*) {
    if (Entry* e = Granted(context, *m_uploadSlots)) ToNextProcess(*e);
}

// Like a first grant, but it goes back to the step that failed. An upload that never got as far as
// step 9 takes the normal way on from step 8.
void FileCtrl::DoneApplyThreadWhenUploadResume(AsyContext* context, int*) {
    Entry* e = Granted(context, *m_uploadSlots);
    if (!e) return;
    const int last = e->info.Process.LastStep;
    if (last >= 9 && last <= 14) {
        ExecuteProcess(*e, ResumeUploadStep(*e, last));
    } else {
        ToNextProcess(*e);  // it failed before it had a slot: on from the slot
    }
}

// Translates the failed step into the one to start from. Steps 9 to 13 can simply be repeated; a
// transfer cannot, because its address or its offset may no longer hold. A normal upload that
// failed in 14 therefore goes back to 13.
int FileCtrl::ResumeUploadStep(Entry& e, int last) {
    if (last != 14) return last;
    FileInfo& f = e.info;
    if (f.Online) return 11;  // the peer is asked again and the file published anew
    if (SmallThumbnail(f) || f.Type == FileInfo::kPackageToUrl || f.Type == FileInfo::kPlainHttp) {
        // No offset can be asked for these: the transfer starts over.
        f.Process.Transferred = 0;
        return f.Type == FileInfo::kPlainHttp ? 14 : 12;
    }
    return 13;  // the service says how much it holds before the rest is sent
}

// The file itself is the source of the upload, so TempPath is set to the caller's own path. It
// must not be deleted as a temporary file afterwards.
void FileCtrl::GetDigestWhenUpload(Entry& e) {
    e.info.Process.Step = 9;
    e.info.Process.TempPath = e.info.Path;
    Save(e);
    if (Entry* live = Report(e))
        m_digest->GetDigest(live->info.Path, FileDigestNew::Callback(this, &FileCtrl::DoneGetDigestWhenUpload),
                            NewContext(*live));
}

void FileCtrl::DoneGetDigestWhenUpload(AsyContext* context, FileDigestNew::Result* result) {
    Entry* e = Answered(context, result->code == 0, u"get digest failure", kErrorDigest);
    if (!e) return;
    // Stored with the next step that saves. A later resume finds it in the record and does not
    // need to compute it again unless it returns to step 9.
    e->info.Digest = result->digest;
    ToNextProcess(*e);
}

// Packs into a new archive in the receive folder. From here on TempPath, not Path, is what gets
// sent; a repeated step 10 takes another name.
void FileCtrl::PackFolderWhenUpload(Entry& e) {
    e.info.Process.Step = 10;
    e.info.Process.TempPath = ReceiveFolder() + Utility::NewGuidString() + u".tar";
    Save(e);
    if (Entry* live = Report(e))
        m_packager->Pack(live->info.Path, live->info.Process.TempPath,
                         FilePackager::Callback(this, &FileCtrl::DonePackFolderWhenUpload), NewContext(*live));
}

void FileCtrl::DonePackFolderWhenUpload(AsyContext* context, int* result) {
    Entry* e = Answered(context, *result == 0, u"pack folder failure", kErrorPack);
    if (!e) return;
    ToNextProcess(*e);
}

void FileCtrl::RequireUrlWhenUpload(Entry& e) {
    FileInfo& f = e.info;
    f.Process.Step = 11;  // neither saved nor reported
    // An online file gets its address from the peer: it is offered this client's server addresses
    // and names those it could reach. With no address to offer, the upload fails without asking.
    if (f.Online) {
        if (m_server->BaseUrls().empty()) {
            KLOG_ERROR(kFileCtrlTag, u"ping server addr failure : id = %s", f.Id);
            FailWhenUpload(e, kErrorFailed);
            return;
        }
        m_server->PingHttpServer(f.Receiver, IFileProto::ReplyFn(this, &FileCtrl::DonePingServerWhenUpload),
                                 NewContext(e));
        return;
    }
    if (!m_proto) {
        KLOG_ERROR(kFileCtrlTag, u"require url failure : id = %s", f.Id);
        FailWhenUpload(e, kErrorFailed);
        return;
    }
    // The digest and the server id let the service recognise content it already has. Either may be
    // empty, depending on the steps taken before.
    AppFileUploadRequest request;
    request.fileId = f.Process.ServerFileId;
    request.digest = f.Digest;
    request.name = f.Name;
    request.size = f.Size;
    // The kind or the media type depends on the file. A chat file without a receiver keeps the
    // request's default kind, and a type not listed here is announced as audio.
    switch (f.Type) {
        case FileInfo::kChatImage:
            request.kind = AppFileUploadRequest::kChatImage;
            request.smallSize = f.Process.SmallSize;
            break;
        case FileInfo::kAvatar: request.kind = AppFileUploadRequest::kAvatar; break;
        case FileInfo::kChatFile:
            if (!f.Receiver.IsEmpty()) {
                request.kind = AppFileUploadRequest::kOffline;
                request.receiver = f.Receiver;
            }
            break;
        case FileInfo::kVideo: request.mimeType = u"video/mp4"; break;
        default: request.mimeType = u"audio/amr"; break;
    }
    m_proto->AppFileUpload(request, IFileProto::ReplyFn(this, &FileCtrl::DoneRequireUrlWhenUpload), NewContext(e));
}

// Must give the same text as the addresses that were offered, since answers are compared with it
// character by character. Empty without a server, so that no answer matches.
std::vector<CString> FileCtrl::OfferedProbes() const {
    std::vector<CString> probes;
    if (m_server)
        for (const CString& base : m_server->BaseUrls()) probes.push_back(base + u"ping");
    return probes;
}

void FileCtrl::DonePingServerWhenUpload(AsyContext* context, void* result) {
    Entry* e = Current(*static_cast<IdContext*>(context));
    if (!e) return;
    const auto& answer = *static_cast<FileIdListResult*>(result);
    // Only an address this client offered counts: the peer names where it reached us, not where to go.
    const std::vector<CString> offered = OfferedProbes();
    CString reached;
    if (answer.code == 0) {
        for (const CString& address : answer.items) {
            if (std::find(offered.begin(), offered.end(), address) != offered.end()) {
                reached = address;
                break;
            }
        }
    }
    if (reached.IsEmpty()) {
        KLOG_ERROR(kFileCtrlTag, u"ping server addr failure : id = %s", e->info.Id);
        FailWhenUpload(*e, kErrorFailed);
        return;
    }
    FileInfo& f = e->info;
    // Cuts the last element off and keeps the slash: an address ending in "/ping" becomes the
    // server's base, by which the right download address is picked in DoneAddServerFileWhenUpload.
    f.Url = reached.Left(reached.ReverseFind(u'/') + 1);
    // Already set for a folder, whose archive is served; otherwise the file is served from where
    // it lies.
    if (f.Process.TempPath.IsEmpty()) f.Process.TempPath = f.Path;
    IdContext* c = NewContext(*e);
    // Built from the ticket NewContext has just set. Later steps take new tickets, but this key
    // stays as it is, because the server knows the file by it until the file is taken off.
    e->servedKey = RunKey(f.Id, e->ticket);
    m_server->AddFile(ServedFile{e->servedKey, f.Process.TempPath},
                      FileServer::UrlsCallback(this, &FileCtrl::DoneAddServerFileWhenUpload), c);
}

void FileCtrl::DoneAddServerFileWhenUpload(AsyContext* context, const ServedFileUrls* result) {
    Entry* e = Answered(context, result->code == 0, u"require url failure", kErrorFailed);
    if (!e) return;
    FileInfo& f = e->info;
    // The server publishes the file under several addresses, and only the one with the base that
    // the peer reached is of use to it.
    for (const CString& url : result->urls) {
        if (url.Find(f.Url) >= 0) {
            f.Url = url;
            f.Process.TransferUrl = url;
            break;
        }
    }
    ToNextProcess(*e);
}

void FileCtrl::DoneRequireUrlWhenUpload(AsyContext* context, void* result) {
    const auto& answer = *static_cast<AppFileUploadResult*>(result);
    Entry* e = Answered(context, answer.code == 0, u"require url failure", kErrorFailed);
    if (!e) return;
    // Address and server id are taken over even if nothing has to be sent, because they are what
    // the finished record is used with. On a resume they also save the digest step.
    e->info.Process.ServerFileId = answer.fileId;
    e->info.Url = answer.url;
    e->info.Process.NeedUpload = !answer.alreadyStored;
    if (answer.alreadyStored) {
        EndWhenUpload(*e);  // the service holds this content already: nothing to send
        return;
    }
    ToNextProcess(*e);
}

// Also run for uploads that get no token in their address: WithToken resolves TransferUrl on the
// way, and the next steps depend on that.
void FileCtrl::GetTokenWhenUpload(Entry& e) {
    GetToken(e, 12, DownloadTokenCache::Callback(this, &FileCtrl::DoneGetTokenWhenUpload));
}

void FileCtrl::DoneGetTokenWhenUpload(AsyContext* context, const FileTokenResult* result) {
    Entry* e = WithToken(context, result);
    if (!e) return;
    // Only a package to the caller's URL carries the token, and only to the file service; the service's
    // upload addresses need none.
    if (e->info.Type == FileInfo::kPackageToUrl && VizHelper::IsFileServiceUrl(e->info.Process.TransferUrl, false))
        UrlHelper::SetQueryParam(e->info.Process.TransferUrl, u"token", result->token);
    ToNextProcess(*e);
}

// Asks how much the service holds, for a first attempt as well. The question goes to the address
// resolved in step 12, so that step must have run before.
void FileCtrl::RequireOffsetWhenUpload(Entry& e) {
    e.info.Process.Step = 13;
    Save(e);
    if (Entry* live = Report(e))
        m_fileUrl->RequireOffset(live->info.Process.TransferUrl,
                                 FileUrl::Callback(this, &FileCtrl::DoneRequireOffsetWhenUpload), NewContext(*live));
}

void FileCtrl::DoneRequireOffsetWhenUpload(AsyContext* context, const FileUrl::Result* result) {
    Entry* e = Answered(context, result->code == 0, u"require offset failure", kErrorFailed);
    if (!e) return;
    // The cast cannot wrap, because ReadOffset accepts no count beyond the signed range and so
    // never yields a negative offset.
    e->info.Process.Transferred = static_cast<std::uint64_t>(result->offset);
    ToNextProcess(*e);
}

// Sends the file, either through the engine from the offset in Transferred or by letting the peer
// fetch it from the local server. The two paths are filled in here because plain uploads come
// directly from step 7.
void FileCtrl::TransferWhenUpload(Entry& e) {
    FileProcess& p = e.info.Process;
    p.Step = 14;
    if (p.TempPath.IsEmpty()) p.TempPath = e.info.Path;
    if (p.TransferUrl.IsEmpty()) p.TransferUrl = e.info.Url;
    Save(e);
    Entry* live = Report(e);
    if (!live) return;
    IdContext* c = NewContext(*live);
    if (live->info.Online) {
        // The file has been published since step 11, so this only waits for the peer's download to
        // end. It uses the key from then, while the context carries the new ticket.
        m_server->WaitResult(live->servedKey, FileServer::ResultCallback(this, &FileCtrl::DoneUploadServerFileWhenUpload), c);
        return;
    }
    live->engineKey = RunKey(live->info.Id, live->ticket);
    m_engine->Upload(TransferRequest{live->engineKey, p.TempPath, p.TransferUrl, p.Transferred},
                     FileTransferNew::Callback(this, &FileCtrl::DoneTransferWhenUpload), c);
}

// The peer's download decides the outcome: a cancel takes the error that Cancel stored, and a
// transfer ended from the other side gets an error of its own, so that the two can be told apart.
void FileCtrl::DoneUploadServerFileWhenUpload(AsyContext* context, const ServeResult* result) {
    Entry* e = Current(*static_cast<IdContext*>(context));
    if (!e) return;
    FileInfo& f = e->info;
    if (result->code != 0) {
        KLOG_ERROR(kFileCtrlTag, u"upload failure : id = %s", f.Id);
        const int error = result->reason == FileRequestHandler::kReasonCancelled ? f.Process.Error
                          : result->reason == FileRequestHandler::kReasonFileEnded ? kErrorPeerStopped
                                                                                   : kErrorFailed;
        FailWhenUpload(*e, error);
        return;
    }
    // For a folder TempPath is the archive made in step 10. For any other kind it may be the
    // user's own file and must stay.
    if (f.Type == FileInfo::kFolder && Exists(f.Process.TempPath)) ::DeleteFileW(f.Process.TempPath.GetString());
    ToNextProcess(*e);
}

void FileCtrl::DoneTransferWhenUpload(AsyContext* context, const TransferResult* result) {
    Entry* e = Current(*static_cast<IdContext*>(context));
    if (!e) return;
    FileInfo& f = e->info;
    if (result->code != 0) {
        KLOG_ERROR(kFileCtrlTag, u"upload failure : id = %s", f.Id);
        FailWhenUpload(*e, result->reason == FileTransferNew::kReasonCancelled ? f.Process.Error : kErrorFailed);
        return;
    }
    // The service may name the file and its address only after the upload; empty values leave what
    // step 11 brought.
    if (!result->fileId.IsEmpty()) f.Process.ServerFileId = result->fileId;
    if (!result->downloadUrl.IsEmpty()) f.Url = result->downloadUrl;
    ToNextProcess(*e);
}

// ---- progress

void FileCtrl::OnTransferProgress(const TransferProgress* progress) {
    // The engine knows only the run key, so the id is cut out of it to find the record.
    const CString id = IdOfRunKey(progress->id);
    Entry* e = Find(id);
    if (!e) {
        KLOG_ERROR(kFileCtrlTag, u"file not found : id = %s", id);
        return;
    }
    FileProcess& p = e->info.Process;
    // The whole key is compared, ticket included: late progress of a cancelled run must not move
    // the counters of the run that followed it under the same id.
    if ((p.Step != 4 && p.Step != 14) || e->engineKey != progress->id) {
        KLOG_ERROR(kFileCtrlTag, u"file's process is changed : id = %s, process = %d", id, p.Step);
        return;
    }
    p.Transferred = progress->transferred;
    // An unknown total is replaced by the bytes seen so far: 500 of 0 is shown as 500 of 500, and
    // 0 of 0 as 0 of 1. Total is therefore never 0.
    p.Total = std::max<std::uint64_t>(1, progress->total ? progress->total : progress->transferred);
    p.Speed = progress->speed;
    Save(*e);
    Progress.Emit(&e->info);
}

// The counterpart for files the local server hands out, which happens in step 14 only. Here the
// key to compare is the published one.
void FileCtrl::OnServerProgress(const ServerProgress* progress) {
    const CString id = IdOfRunKey(progress->id);
    Entry* e = Find(id);
    if (!e) {
        KLOG_ERROR(kFileCtrlTag, u"file not found : id = %s", id);
        return;
    }
    FileProcess& p = e->info.Process;
    if (p.Step != 14 || e->servedKey != progress->id) {
        KLOG_ERROR(kFileCtrlTag, u"file's process is changed : id = %s, process = %d", id, p.Step);
        return;
    }
    p.Transferred = progress->transferred;
    p.Total = std::max<std::uint64_t>(1, progress->total);
    p.Speed = progress->speed;
    Save(*e);
    Progress.Emit(&e->info);
}

// ---- the session

void FileCtrl::OnDisconnected(int) {
    // The ids are collected first, because cancelling can end files and change the map. Each is
    // looked up again by Cancel, so one that has gone meanwhile does no harm.
    std::vector<CString> running;
    for (const auto& [id, e] : m_files)
        if (!Ended(e->info.Process.Step)) running.push_back(id);
    const int code = kErrorFailed;
    for (const CString& id : running) Cancel(id, &code, CodeCallback(), nullptr);
    if (m_tokens) m_tokens->Clear();
}

// Drops all state of the account without telling anyone. Transfers are stopped, and the slots they
// still use stay parked under their old tickets until their completions come in.
void FileCtrl::OnLogout(int) {
    std::vector<TransferSlotLimiter*> release;
    for (auto& [id, e] : m_files)
        if (TransferSlotLimiter* slot = Detach(*e, true)) release.push_back(slot);
    m_files.clear();
    std::map<CString, std::vector<Waiter>> waiters;
    // Swapped out first, so that the member is already empty when the contexts are deleted.
    waiters.swap(m_waiters);
    for (auto& [id, list] : waiters)
        for (Waiter& w : list) delete w.context;  // not called
    m_lanPeers.clear();
    m_lanPeerOrder.clear();
    m_offers.clear();
    m_offerOrder.clear();
    // Only now, with no records left: each release grants the next request in line, which finds no
    // file and gives the slot back again, so the whole line empties itself.
    for (TransferSlotLimiter* slot : release) slot->Release();
}

// ---- peers

CString FileCtrl::ProbeBase(const CString& address) {
    // Checks that an address has exactly the form of a server probe and returns it without its
    // last element, or an empty string. Only a numeric host is accepted, so no name is looked up
    // for a peer. Both endings, with and without the last slash, give the same base.
    const CString scheme = u"http://";
    if (address.Left(scheme.GetLength()) != scheme) return CString();
    const CString rest = address.Mid(scheme.GetLength());
    const int colon = rest.Find(u':');
    const int slash = rest.Find(u'/');
    // The older file stack offers its probes with a trailing "/".
    if (colon <= 0 || slash < colon + 2 || (rest.Mid(slash) != u"/ping" && rest.Mid(slash) != u"/ping/")) return CString();
    // Four decimal parts of at most 255.
    const CString host = rest.Left(colon);
    int parts = 0, digits = 0, value = 0;
    // One step past the end a dot is supplied, which closes the last part like the others. The
    // digits 2, 5, 6 build 2, 25, 256 and are refused at the third; an empty part is refused
    // because it has no digits.
    for (int i = 0; i <= host.GetLength(); ++i) {
        const char16_t c = i < host.GetLength() ? host[i] : u'.';
        if (c == u'.') {
            if (digits == 0 || ++parts > 4) return CString();
            digits = value = 0;
        } else if (c >= u'0' && c <= u'9' && digits < 3) {
            value = value * 10 + (c - u'0');
            ++digits;
            if (value > 255) return CString();
        } else {
            return CString();
        }
    }
    if (parts != 4) return CString();
    // With the colon at 8 and the slash at 13 this takes the four characters from 9 on. The length
    // limit keeps the number at 99999 or less, so it cannot overflow before the range is checked.
    const CString port = rest.Mid(colon + 1, slash - colon - 1);
    if (port.GetLength() > 5) return CString();
    int number = 0;
    for (int i = 0; i < port.GetLength(); ++i) {
        if (port[i] < u'0' || port[i] > u'9') return CString();
        number = number * 10 + (port[i] - u'0');
    }
    if (number < 1 || number > 65535) return CString();
    return scheme + rest.Left(slash + 1);
}

// Accepts a full address with a non-empty name part, the PC client's resource and this user's
// domain, but not the user's own account. Without a session there is nobody to compare with, and
// the answer is no.
bool FileCtrl::MayBeTransferPeer(const CString& sender) const {
    const FullJid peer = FullJid::Parse(sender);
    if (!GetModule<IData_UserSession>()) return false;
    const CurrentUserInfo& me = GetUserFolders();
    const int at = peer.bare.Find(u'@');
    return at > 0 && peer.resource == VizDefine::kResourcePc && Utility::GetJidKind(peer.bare) == 0 &&
           peer.bare.Mid(at + 1).CompareNoCase(me.domain) == 0 && peer.bare.CompareNoCase(me.bareJid) != 0;
}

// Tries the offered addresses and tells the peer which ones answered. Every offer is replied to,
// either with an error here or by the last probe in DonePingHttp. A peer stays in m_pingingPeers
// until then, so a second offer from it is refused.
void FileCtrl::OnPingHttpServer(const std::vector<CString>& addresses, HandleReqContext* request) {
    const CString& from = request->m_request.from;
    // Only another person's client, one offer at a time, may make this client probe its network.
    if (!MayBeTransferPeer(from) || m_pingingPeers.count(JidKey(from))) {
        KLOG_ERROR(kFileCtrlTag, u"ping offer from %s refused", from);
        request->ReplyError(CString());
        return;
    }
    // Only the probe addresses of a file server are probed, each once, and no more than kMaxProbes.
    std::vector<CString> probes;
    for (const CString& address : addresses) {
        if (probes.size() == kMaxProbes) break;
        if (!ProbeBase(address).IsEmpty() && std::find(probes.begin(), probes.end(), address) == probes.end())
            probes.push_back(address);
    }
    // An offer is queued whole or not at all: a part of it would never reach its count and so
    // never be answered.
    if (probes.empty() || m_probeQueue.size() + probes.size() > kProbesWaiting) {
        KLOG_ERROR(kFileCtrlTag, u"ping offer from %s refused: %s", from,
                   probes.empty() ? u"no server address" : u"too many probes waiting");
        request->ReplyError(CString());
        return;
    }
    auto probe = std::make_shared<PingProbe>();
    probe->life = m_life;
    probe->request = request;
    probe->peer = from;
    probe->count = probes.size();
    m_pingingPeers.insert(JidKey(from));
    for (const CString& address : probes) m_probeQueue.push_back(std::make_unique<ProbeContext>(probe, address));
    StartProbes();
}

// Starts waiting probes while fewer than kProbesAtOnce are running. It is called when probes are
// queued and again after each answer, which keeps the queue moving.
void FileCtrl::StartProbes() {
    while (m_probesRunning < kProbesAtOnce && !m_probeQueue.empty()) {
        // From here the context belongs to the request and is no longer owned by the queue. The
        // address is copied out before the context is handed over.
        ProbeContext* next = m_probeQueue.front().release();
        m_probeQueue.pop_front();
        ++m_probesRunning;
        const CString address = next->m_address;
        HttpHelper::AsyncSendPost(address, CString(), kProbeTimeoutMs, HttpHelper::SendHttpCallback(&FileCtrl::DonePingHttp),
                                  next);
    }
}

// A static function, since the controller may be gone when the answer comes. The offer is still
// counted and answered in that case; only the controller's own lists are left alone.
void FileCtrl::DonePingHttp(AsyContext* context, HttpHelper::SendHttpResult* result) {
    auto& c = *static_cast<ProbeContext*>(context);
    PingProbe& probe = *c.m_probe;
    ++probe.answered;
    if (result->code == 0) probe.reached.push_back(c.m_address);
    const auto life = probe.life.lock();
    FileCtrl* ctrl = life ? life->ctrl : nullptr;
    if (ctrl) {
        // Counted down before StartProbes, which would otherwise see no free place and leave the
        // queue standing.
        --ctrl->m_probesRunning;
        if (probe.answered == probe.count) ctrl->m_pingingPeers.erase(JidKey(probe.peer));
        ctrl->StartProbes();
    }
    if (probe.answered < probe.count || !probe.request) return;
    // Taken out of the probe, so that its destructor does not delete a request that is being
    // answered.
    HandleReqContext* request = std::exchange(probe.request, nullptr);
    if (probe.reached.empty()) {
        request->ReplyError(CString());
        return;
    }
    CString payload = u"<pingHttpServer>";
    std::vector<CString> bases;
    for (const CString& address : probe.reached) {
        payload += FormatW(u"<%s>%s</%s>", u"serverAddr", XmlHelper::EscapeXml(address), u"serverAddr");
        bases.push_back(ProbeBase(address));
    }
    payload += u"</pingHttpServer>";
    // Before the reply goes out, so that the peer's bases are known when it acts on the answer.
    if (ctrl) ctrl->RememberLanPeer(probe.peer, bases);
    request->ReplyResult(payload);
}

// A peer that pings again gets its bases replaced but keeps its place in the order list, which
// thus holds each key once. Beyond kMaxLanPeers the one first seen is forgotten.
void FileCtrl::RememberLanPeer(const CString& peer, const std::vector<CString>& bases) {
    const CString key = JidKey(peer);
    if (m_lanPeers.insert_or_assign(key, bases).second) m_lanPeerOrder.push_back(key);
    while (m_lanPeerOrder.size() > kMaxLanPeers) {
        m_lanPeers.erase(m_lanPeerOrder.front());
        m_lanPeerOrder.pop_front();
    }
}

// Remembers which peer offered which file. An id offered again belongs to the last peer who named
// it. The list is bounded in the same way as the peers, and a file whose offer has dropped out can
// no longer be downloaded online.
void FileCtrl::OnOnlineFileOffered(const OnlineFileOffer* offer) {
    if (m_offers.insert_or_assign(offer->id, JidKey(offer->peer)).second) m_offerOrder.push_back(offer->id);
    while (m_offerOrder.size() > kMaxOffers) {
        m_offers.erase(m_offerOrder.front());
        m_offerOrder.pop_front();
    }
}

// An online download goes only to a server address that the peer who offered the file offered in its
// ping, and that this client reached.
bool FileCtrl::PeerOffered(const FileInfo& f) const {
    // The way leads from the file's id to the peer who offered it, and from there to that peer's
    // bases; if either is unknown the answer is no.
    auto offer = m_offers.find(f.Id);
    if (offer == m_offers.end()) return false;
    auto peer = m_lanPeers.find(offer->second);
    if (peer == m_lanPeers.end()) return false;
    // Each base ends with a slash after the port, so a prefix match cannot run into a longer
    // number: a base with port 80 does not match an address with port 8080.
    const CString& url = f.Process.TransferUrl;
    for (const CString& base : peer->second)
        if (url.Left(base.GetLength()) == base) return true;
    return false;
}
