/*
 * Sends a folder straight between two users who are online, as one archive that the sender
 * publishes on its own HTTP server and the receiver's engine fetches. The sender pings, offers the
 * folder, packs it when the peer asks, and offers the archive; the receiver asks, waits for that
 * second offer, downloads and unpacks. Pending tasks, offers, busy states, percentages and timers
 * are kept by task id beside the table, and EndTask clears an id from them together. The busy
 * state tells which step runs and so whether Stop, Cancel or a withdrawal may act.
 */
#include "Module/FileTransfer/OnlineFolderHandler.h"

#include <algorithm>
#include <filesystem>

#include "Module/File/Component/FilePackager.h"
#include "Module/FileTransfer/ICmnFileService.h"
#include "Module/FileTransfer/IData_FileTransfer.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/FileTransfer/IHttpServer.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "Module/FileTransfer/OnlineHandler.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kOnlineFolderHandlerTag = "OnlineHandler";
// Sent as the speed with percentages that a timer makes up; during the transfer itself the speed
// from the engine or the server goes out instead.
constexpr std::uint32_t kTickRate = 240;

void RemoveFile(const CString& path) {
    if (path.IsEmpty()) return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(StringHelper::WideToUtf8(path)), ec);
}

std::uint64_t SizeOf(const CString& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(StringHelper::WideToUtf8(path)), ec);
    return ec ? 0 : size;
}

// The bytes of every file below a folder.
std::int64_t FolderSize(const CString& path) {
    // A folder that cannot be opened gives 0, and an error on the way ends the sum at what was
    // added so far. Only regular files count.
    std::error_code ec;
    std::uint64_t total = 0;
    for (std::filesystem::recursive_directory_iterator it(std::filesystem::path(StringHelper::WideToUtf8(path)), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e)) total += it->file_size(e);
    }
    return static_cast<std::int64_t>(total);
}

bool IsFolderTask(const TransferTask* task) { return task && task->Type == IData_FileTransfer::kOnlineFolder; }

}  // namespace

// A running progress tick: the task and the percentage it may reach.
class OnlineFolderHandler::FolderContext : public AsyContext {
public:
    FolderContext(CString id, int cap) : m_id(std::move(id)), m_cap(cap) {}
    CString m_id;
    int m_cap;
};

// Defined here, where FilePackager is complete, as the unique_ptr member needs to destroy it.
OnlineFolderHandler::OnlineFolderHandler() = default;

OnlineFolderHandler::~OnlineFolderHandler() { Detach(); }

// The timer and protocol modules may be gone before this handler. Their pointers are used only
// while the registry still returns the same object, since a call through a stale one would touch
// freed memory. Clearing the members makes a second call, from the destructor, do nothing.
void OnlineFolderHandler::Detach() {
    for (auto& [id, timer] : m_timers)
        if (m_timer && GetExistingModule<ITimer>() == m_timer) m_timer->KillTimer(timer);
    if (m_engine) {
        m_engine->Ended.Disconnect(this, &OnlineFolderHandler::OnTransferEnd);
        m_engine->Progress.Disconnect(this, &OnlineFolderHandler::OnEngineProgress);
    }
    if (m_proto && GetExistingModule<IProto_FileTransfer>() == m_proto) {
        m_proto->FolderOffered.Disconnect(this, &OnlineFolderHandler::OnOffered);
        m_proto->FolderRequested.Disconnect(this, &OnlineFolderHandler::OnRequested);
        m_proto->FolderWithdrawn.Disconnect(this, &OnlineFolderHandler::OnWithdrawn);
    }
    if (m_server) {
        m_server->Began.Disconnect(this, &OnlineFolderHandler::OnServeStarted);
        m_server->Progress.Disconnect(this, &OnlineFolderHandler::OnServeProgress);
        m_server->Ended.Disconnect(this, &OnlineFolderHandler::OnServeEnded);
    }
    m_timers.clear();
    m_engine = nullptr;
    m_proto = nullptr;
    m_server = nullptr;
    m_timer = nullptr;
}

void OnlineFolderHandler::Init(IProto_FileTransfer* proto, IData_FileTransfer* table, IFileTransfer* engine,
                               IHttpServer* server, ITimer* timer, ITrdDispatch* dispatcher, OnlineHandler* online,
                               ICmnFileService* service) {
    m_proto = proto;
    m_table = table;
    m_engine = engine;
    m_server = server;
    m_timer = timer;
    m_online = online;
    m_service = service;
    m_packager = std::make_unique<FilePackager>(dispatcher);
    if (m_engine) {
        m_engine->Ended.Connect(this, &OnlineFolderHandler::OnTransferEnd);
        m_engine->Progress.Connect(this, &OnlineFolderHandler::OnEngineProgress);
    }
    if (m_proto) {
        m_proto->FolderOffered.Connect(this, &OnlineFolderHandler::OnOffered);
        m_proto->FolderRequested.Connect(this, &OnlineFolderHandler::OnRequested);
        m_proto->FolderWithdrawn.Connect(this, &OnlineFolderHandler::OnWithdrawn);
    }
    if (m_server) {
        m_server->Began.Connect(this, &OnlineFolderHandler::OnServeStarted);
        m_server->Progress.Connect(this, &OnlineFolderHandler::OnServeProgress);
        m_server->Ended.Connect(this, &OnlineFolderHandler::OnServeEnded);
    }
}

// Folders of 14 units or more tick slowly: 13 times kUnit gives 13 and 888 ms, 14 times kUnit
// gives 14 and 1000 ms, or 1100 for a receiver waiting for the archive. At 1000 ms a cap of 25 is
// reached after 25 seconds.
int OnlineFolderHandler::TickMs(std::int64_t size, bool waiting) {
    const std::uint64_t units = static_cast<std::uint64_t>(size) / kUnit;
    if (units > 13) return waiting ? 1100 : 1000;
    return 888;
}

// ---- bookkeeping

TransferTask* OnlineFolderHandler::Pending(const CString& id) {
    for (TransferTask& t : m_pending)
        if (t.Id == id) return &t;
    return nullptr;
}

void OnlineFolderHandler::RemovePending(const CString& id) {
    m_pending.remove_if([&](const TransferTask& t) { return t.Id == id; });
}

OnlineFolderFile* OnlineFolderHandler::FindPendingOffer(const CString& id) {
    for (OnlineFolderFile& offer : m_offers)
        if (offer.FileId == id) return &offer;
    return nullptr;
}

void OnlineFolderHandler::RemoveOffer(const CString& id) {
    m_offers.remove_if([&](const OnlineFolderFile& o) { return o.FileId == id; });
}

bool OnlineFolderHandler::IsSendingFolder(const CString& path) const {
    // The path must be spelled as it was in the send. A folder counts from then until it is packed
    // or its task ends.
    return std::find(m_sending.begin(), m_sending.end(), path) != m_sending.end();
}

int OnlineFolderHandler::Busy(const CString& id) const {
    auto it = m_busy.find(id);
    return it == m_busy.end() ? kBusyIdle : it->second;
}

CString OnlineFolderHandler::ReceiveFolder() const {
    return GetModule<IData_UserSession>() ? GetUserFolders().fileRecvFolder : CString();
}

// Where the task's archive lies: the sender's in its receive folder, the receiver's beside the target;
// both named with the task id, so that no file of the user's is overwritten.
CString OnlineFolderHandler::ArchiveOf(const TransferTask& task) const {
    if (task.Direction == TransferTask::kUpload) return ReceiveFolder() + task.Id + u".zip";
    // FilePath is taken to end in its separator: folder D:/in/ and name Docs with id 7 give
    // D:/in/Docs.7.zip.
    return task.FilePath + task.Name + u"." + task.Id + u".zip";
}

// Ends the task with `result` (stages 7 and 8) and forgets everything of it; the archives go.
void OnlineFolderHandler::EndTask(const CString& id, int result) {
    // The timer goes first: a later tick would create the m_progress entry anew after it is erased
    // below.
    if (auto it = m_timers.find(id); it != m_timers.end()) KillTimer(it->second);
    m_timers.erase(id);
    TransferTask* task = nullptr;
    CString folder, archive;
    if (m_table && m_table->Find(id, task)) {
        // Worked out while the entry still exists, as the path is built from its fields.
        archive = ArchiveOf(*task);
        task->Result = result;
        SetStage(*task, kInterrupted);
        if (m_table->Find(id, task)) SetStage(*task, kFinished);
        m_table->Remove(id);
    }
    if (TransferTask* pending = Pending(id)) {
        folder = pending->FilePath;
        if (archive.IsEmpty()) archive = ArchiveOf(*pending);
    }
    if (!folder.IsEmpty()) m_sending.erase(std::remove(m_sending.begin(), m_sending.end(), folder), m_sending.end());
    if (result != 1) {
        RemoveFile(archive);
        RemoveFile(archive + u".tmp");
    }
    RemovePending(id);
    RemoveOffer(id);
    m_busy.erase(id);
    m_progress.erase(id);
}

// ---- progress

int OnlineFolderHandler::StartTimer(const CString& id, int ms, int cap) {
    // One timer per task: an earlier one would go on counting toward its own cap.
    if (auto it = m_timers.find(id); it != m_timers.end()) KillTimer(it->second);
    if (!m_timer) return 0;
    auto* data = new FolderContext(id, cap);
    const int timer = m_timer->SetTimer(ms, TimerDelegate(this, &OnlineFolderHandler::OnTick), ITimer::kForever, data);
    // The timer owns the context only when it was set; otherwise it is freed here. A stored 0 is
    // skipped by KillTimer.
    if (!timer) delete data;
    m_timers[id] = timer;
    return timer;
}

// Zeroing the m_timers value it is given keeps a second call from killing the number again, which
// may belong to another timer by then.
void OnlineFolderHandler::KillTimer(int& timerId) {
    if (timerId && m_timer) m_timer->KillTimer(timerId);
    timerId = 0;
}

void OnlineFolderHandler::OnTick(AsyContext* data, TimerTick*) {
    const auto& c = *static_cast<FolderContext*>(data);
    int& percent = m_progress[c.m_id];
    // Time stands in for progress here. With a cap of 25, 24 goes to 25 and stays there until the
    // step ends and its timer is killed.
    percent = std::min(percent + 1, c.m_cap);
    EmitPercent(c.m_id, percent, kTickRate);
}

void OnlineFolderHandler::EmitPercent(const CString& id, int percent, std::uint32_t rate) {
    // Copied because a listener may end the task, and `id` can be a reference into the timer
    // context that is freed with it.
    const CString copy = id;
    Progress.Emit(&copy, &copy, static_cast<std::uint64_t>(percent), 100, rate);
}

// ---- sending

int OnlineFolderHandler::SendOnlineFolder(const CString& id, const TransferFileDesc& folder, const FullJid& peer) {
    // 0 means that nothing was registered. 1 says only that the ping went out; whether the peer
    // answers shows in the stages.
    if (folder.Path.IsEmpty() || !m_table || !m_online) return 0;
    TransferTask task;
    task.Id = id;
    task.Type = IData_FileTransfer::kOnlineFolder;
    task.FilePath = folder.Path;
    task.Name = folder.Name;
    if (task.Name.IsEmpty()) {
        CString parent;
        CString trimmed = folder.Path;
        // A path with a trailing separator would leave no name to split off: /home/a/Docs//
        // becomes /home/a/Docs and the name Docs. The length test keeps a lone / as it is.
        while (trimmed.GetLength() > 1 && (trimmed.Right(1) == u"/" || trimmed.Right(1) == u"\\"))
            trimmed = trimmed.Left(trimmed.GetLength() - 1);
        FileHelper::SplitFolderAndName(trimmed, parent, task.Name);
    }
    task.CreateDate = VizHelper::GetServerTime();
    task.Direction = TransferTask::kUpload;
    task.Receiver = peer.ToString();
    task.Sender = OnlineHandler::Own().ToString();
    task.Size = folder.Size ? folder.Size : FolderSize(folder.Path);
    task.Result = 1;
    TransferTask* entry = nullptr;
    m_table->Add(task, entry, false);
    task.Id = entry->Id;
    m_sending.push_back(folder.Path);
    // The pending copy keeps the source folder and the first size for packing; the table's entry
    // is replaced by one with the archive's size and address in OnPacked.
    m_pending.push_back(task);
    SetStage(*entry, kAdded);
    TransferFileDesc desc = folder;
    desc.Size = task.Size;
    m_online->Ping(OnlineHandler::PeerAddress(peer), Callback(this, &OnlineFolderHandler::OnPingReply),
                   new OnlineHandler::SendOnlineContext(task.Id, desc, peer));
    return 1;
}

void OnlineFolderHandler::OnPingReply(AsyContext* context, void* result) {
    auto& c = *static_cast<OnlineHandler::SendOnlineContext*>(context);
    const auto* r = static_cast<const PingReachable*>(result);
    TransferTask* pending = Pending(c.m_id);
    if (!r || r->code != 0) return EndTask(c.m_id, 10);
    if (!pending) return;
    OnlineFolderFile offer;
    offer.FileId = c.m_id;
    offer.Name = pending->Name;
    offer.Size = pending->Size;
    offer.Url = r->addresses.empty() ? CString() : r->addresses.front();
    // The description's Digest travels as the offer's text; OnPacked takes it over from the stored
    // offer into the second one.
    offer.Text = c.m_file.Digest;
    offer.Session.From = OnlineHandler::Own();
    offer.Session.To = FullJid(c.m_peer.bare, VizDefine::kResourcePc);
    pending->Note1 = offer.Url;  // the base address the peer reaches
    RemoveOffer(c.m_id);
    m_offers.push_back(offer);
    // Idle means waiting for the peer's request; OnRequested packs in this state only.
    m_busy[c.m_id] = kBusyIdle;
    if (m_proto)
        m_proto->SendOnlineFolderFile(offer, OnlineHandler::PeerAddress(c.m_peer),
                                      Callback(this, &OnlineFolderHandler::OnSendDescription), new IdContext(this, c.m_id));
}

void OnlineFolderHandler::OnSendDescription(AsyContext* context, void* reply) {
    const auto* r = static_cast<const TextResult*>(reply);
    // Codes other than -1 go on: the next step comes from the peer, as a request for the folder.
    if (r && r->Code != -1) return;
    KLOG_ERROR(kOnlineFolderHandlerTag, u"OnlineFolderHandler::OnSendOnlineFolderFile: Transfer folder failed");
    Stop(static_cast<IdContext*>(context)->m_id);
}

void OnlineFolderHandler::OnRequested(const PeerFileNotice* notice) {
    TransferTask* pending = notice ? Pending(notice->FileId) : nullptr;
    // The busy test drops a repeated request while packing, which would start a second pack into
    // the same archive.
    if (!pending || pending->Direction != TransferTask::kUpload || Busy(notice->FileId) != kBusyIdle) return;
    const CString id = pending->Id;
    pending->Session.To = FullJid::Parse(notice->Peer);
    m_progress[id] = 0;
    m_busy[id] = kBusyPacking;
    StartTimer(id, TickMs(pending->Size, false), 25);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(StringHelper::WideToUtf8(ReceiveFolder())), ec);
    KLOG_INFO(kOnlineFolderHandlerTag, u"OnlineFolderHandler::PackagedFolder:ID:%s", id);
    m_packager->Pack(pending->FilePath, ArchiveOf(*pending), FilePackager::Callback(this, &OnlineFolderHandler::OnPacked),
                     new IdContext(this, id), 0);  // stored: the archive only carries the folder
}

void OnlineFolderHandler::OnPacked(AsyContext* context, int* result) {
    const CString id = static_cast<IdContext*>(context)->m_id;
    if (auto it = m_timers.find(id); it != m_timers.end()) KillTimer(it->second);
    TransferTask* pending = Pending(id);
    if (!pending) {
        RemoveFile(ReceiveFolder() + id + u".zip");  // withdrawn while packing
        return;
    }
    m_sending.erase(std::remove(m_sending.begin(), m_sending.end(), pending->FilePath), m_sending.end());
    // Must come before the Stop below: Stop returns for a sender that is still marked as packing,
    // and the failed task would stay.
    m_busy[id] = kBusyIdle;
    if (!result || *result != 0) {
        KLOG_ERROR(kOnlineFolderHandlerTag, u"folder %s could not be packed", id);
        return Stop(id);
    }
    const OnlineFolderFile* description = FindPendingOffer(id);
    const CString archive = ArchiveOf(*pending);
    OnlineFile published;
    published.FileId = id;
    published.Name = pending->Name + u".zip";
    const auto size = static_cast<std::int64_t>(SizeOf(archive));
    // Publish gets the base address and leaves the full one in `published`, from which the offer
    // takes it.
    if (m_server) m_server->Publish(PublishedEndpoint{archive, CString(), CString(), size}, published, pending->Note1);

    OnlineFolderFile offer;
    offer.FileId = id;
    offer.Name = published.Name;
    offer.Url = published.Url;
    offer.Size = size;
    // Read before RemoveOffer, which frees what `description` points to.
    offer.Text = description ? description->Text : CString();
    offer.Session.From = OnlineHandler::Own();
    offer.Session.To = FullJid(FullJid::Parse(pending->Receiver).bare, VizDefine::kResourcePc);
    RemoveOffer(id);
    m_offers.push_back(offer);

    // The task now stands for the archive.
    TransferTask renewed = *pending;
    // A filled XmppId marks the task as packed; OnServeEnded ends no task without it.
    renewed.XmppId = id;
    renewed.Url = pending->Note1;
    renewed.Size = size;
    renewed.CreateDate = VizHelper::GetServerTime();
    renewed.Result = 1;
    TransferTask* entry = nullptr;
    if (m_table && m_table->Find(id, entry)) {
        renewed.Stage = entry->Stage;
        m_table->Remove(id);
        m_table->Add(renewed, entry, false);
    }
    if (m_proto)
        m_proto->SendOnlineFolderFile(offer, OnlineHandler::PeerAddress(FullJid::Parse(pending->Receiver)),
                                      Callback(this, &OnlineFolderHandler::OnSendArchive), new IdContext(this, id));
}

void OnlineFolderHandler::OnSendArchive(AsyContext*, void* reply) {
    const auto* r = static_cast<const TextResult*>(reply);
    if (!r || r->Code == -1)
        KLOG_ERROR(kOnlineFolderHandlerTag,
                   u"OnlineFolderHandler::OnSendFolderFile: Transfer folder failed:on send folder fails.");
}

void OnlineFolderHandler::OnServeStarted(const CString*, const CString* file) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(*file, task) || !IsFolderTask(task)) return;
    m_busy[*file] = kBusyIdle;
    if (task->Stage != kMoving) SetStage(*task, kMoving);
}

void OnlineFolderHandler::OnServeProgress(const CString*, const CString* file, std::uint64_t, std::uint64_t,
                                          std::uint32_t speed) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(*file, task) || !IsFolderTask(task)) return;
    int& percent = m_progress[*file];
    // Counts signals and not bytes. At 100 the next value would be 101, so it falls back to 97 and
    // goes through 98, 99 and 100 again.
    percent = percent + 1 > 100 ? 97 : percent + 1;
    EmitPercent(*file, percent, speed);
}

// The peer fetched the whole archive: the sender is done.
void OnlineFolderHandler::OnServeEnded(const CString*, const CString* file, int code, int, std::uint64_t done,
                                       const CString*) {
    // A served request ends the task only when it delivered the whole archive: with a size of
    // 1000, a request that ends at 900 returns here and the archive stays published. XmppId is
    // empty until OnPacked has put in the archive's size, so the folder's own size is not taken
    // for it.
    TransferTask* task = nullptr;
    if (code != IHttpServer::kServed || !m_table || !m_table->Find(*file, task) || !IsFolderTask(task) ||
        task->Direction != TransferTask::kUpload || Busy(*file) != kBusyIdle || !Pending(*file) ||
        done < static_cast<std::uint64_t>(task->Size) || task->XmppId.IsEmpty()) {
        return;
    }
    const CString id = *file;
    // The path is needed after EndTask has removed the entry; with result 1 EndTask leaves the
    // file, so it is deleted here.
    const CString archive = ArchiveOf(*task);
    if (m_server) m_server->Unpublish(id);
    EndTask(id, 1);
    RemoveFile(archive);
}

// ---- receiving

void OnlineFolderHandler::ReceiveOnlineFolder(const OnlineFolderFile& offer, const CString& target) {
    // Only an offer still in m_offers can be accepted, once per id; a second call finds the task
    // in the table and does nothing.
    TransferTask* entry = nullptr;
    if (!m_table || offer.FileId.IsEmpty() || m_table->Find(offer.FileId, entry) || !FindPendingOffer(offer.FileId))
        return;
    TransferTask task;
    task.Id = offer.FileId;
    task.Type = IData_FileTransfer::kOnlineFolder;
    task.Direction = TransferTask::kDownload;
    task.Sender = offer.Session.From.ToString();
    task.Receiver = OnlineHandler::Own().ToString();
    task.Session = offer.Session;
    CString trimmed = target;
    while (trimmed.GetLength() > 1 && (trimmed.Right(1) == u"/" || trimmed.Right(1) == u"\\"))
        trimmed = trimmed.Left(trimmed.GetLength() - 1);
    FileHelper::SplitFolderAndName(trimmed, task.FilePath, task.Name);
    task.Size = offer.Size;
    task.CreateDate = VizHelper::GetServerTime();
    // Url is still empty here, and that is how OnOffered knows the next offer with this id as the
    // archive asked for.
    m_pending.push_back(task);
    m_table->Add(task, entry, false);
    SetStage(*entry, kMoving);
    // Here it means that the peer packs; Stop and Cancel tell the two sides apart by the
    // direction.
    m_busy[task.Id] = kBusyPacking;
    m_progress[task.Id] = 0;
    StartTimer(task.Id, TickMs(task.Size, true), 25);
    if (m_proto)
        m_proto->GetOnlineFolderFile(task.Sender, task.Id, Callback(this, &OnlineFolderHandler::OnAskReply),
                                     new IdContext(this, task.Id));
}

void OnlineFolderHandler::OnAskReply(AsyContext* context, void* reply) {
    const auto* r = static_cast<const ProtoCodeResult*>(reply);
    if (r && r->Code != -1) return;
    KLOG_ERROR(kOnlineFolderHandlerTag,
               u"OnlineFolderHandler::SendOnlineFolderInfo: Transfer folder failed:send folder info fails.");
    const CString id = static_cast<IdContext*>(context)->m_id;
    TransferTask* pending = Pending(id);
    // Once the archive's offer has come, the state is no longer kBusyPacking, and a late failure
    // of the request must not end the running download.
    if (pending && pending->Direction == TransferTask::kDownload && Busy(id) == kBusyPacking) EndTask(id, 10);
}

void OnlineFolderHandler::OnOffered(const OnlineFolderFile* offer) {
    if (!offer) return;
    TransferTask* pending = Pending(offer->FileId);
    // One signal brings two kinds of offer: of an unknown id it is a new folder to announce, of a
    // pending one the archive that was asked for.
    if (!pending) {
        RemoveOffer(offer->FileId);
        m_offers.push_back(*offer);
        FileOffered.Emit(offer);
        return;
    }
    // The archive asked for.
    const CString id = offer->FileId;
    // A repeated archive offer is ignored, as the first one filled Url; so is one for a task this
    // side sends.
    if (pending->Direction != TransferTask::kDownload || !pending->Url.IsEmpty()) return;
    if (auto it = m_timers.find(id); it != m_timers.end()) KillTimer(it->second);
    m_busy[id] = kBusyIdle;
    RemoveOffer(id);
    m_offers.push_back(*offer);
    pending->Url = offer->Url;
    pending->XmppId = id;
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task)) return;
    task->XmppId = id;
    task->Url = offer->Url;
    task->Extra = offer->Text;
    task->Size = offer->Size;
    // The address comes from the peer. It goes to the engine only when IsPeerFileUrl accepts it
    // for this id; otherwise the task ends with 9 and nothing is fetched.
    if (!OnlineHandler::IsPeerFileUrl(offer->Url, id)) {
        KLOG_ERROR(kOnlineFolderHandlerTag, u"folder %s from %s: not a peer's file address", id, task->Sender);
        return EndTask(id, 9);
    }
    if (m_engine) m_engine->Download(id, ArchiveOf(*task), offer->Url, 0, task->Type, IFileTransfer::Callback(), nullptr);
}

void OnlineFolderHandler::OnEngineProgress(const CString* id, std::uint64_t, std::uint64_t, std::uint32_t speed) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(*id, task) || !IsFolderTask(task)) return;
    int& percent = m_progress[*id];
    // The download counts up to 80 at most; unpacking goes on from 80 to 99.
    percent = std::min(percent + 1, 80);
    EmitPercent(*id, percent, speed);
}

void OnlineFolderHandler::OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job) {
    TransferTask* task = nullptr;
    if (!info || !job || !m_table || !m_table->Find(info->Id, task) || !IsFolderTask(task)) return;
    const CString id = task->Id;
    // A cancelled download is ended for good and the peer is told, while a failed one below is
    // kept.
    if (job->Code == HttpTransferJob::kCancelled) return Stop(id);
    if (job->Code != HttpTransferJob::kCopied || job->HttpStatus < 200 || job->HttpStatus > 299) {
        // Kept for Resume, which fetches the rest.
        task->Result = m_service ? m_service->ToErrorCode(job->Code) : 9;
        task->CompleteSize = static_cast<std::int64_t>(job->CurrentSize);
        SetStage(*task, kInterrupted);
        return;
    }
    // A short download may have had few progress signals, so the percentage is lifted to where
    // unpacking starts.
    m_progress[id] = 80;
    // From here Stop, Cancel and OnWithdrawn return at once, so that the archive is not deleted
    // under the unpacker.
    m_busy[id] = kBusyUnpacking;
    StartTimer(id, TickMs(task->Size, false), 99);
    KLOG_INFO(kOnlineFolderHandlerTag, u"OnlineFolderHandler::UnPackagedFolder:ID:%s", id);
    m_packager->UnPack(ArchiveOf(*task), task->FilePath + task->Name,
                       FilePackager::Callback(this, &OnlineFolderHandler::OnUnpacked), new IdContext(this, id));
}

void OnlineFolderHandler::OnUnpacked(AsyContext* context, int* result) {
    const CString id = static_cast<IdContext*>(context)->m_id;
    if (auto it = m_timers.find(id); it != m_timers.end()) KillTimer(it->second);
    m_busy[id] = kBusyIdle;
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task) || !IsFolderTask(task)) return;
    if (!result || *result != 0) {
        // The archive stays for the user to look at; the folder holds nothing of it.
        KLOG_ERROR(kOnlineFolderHandlerTag, u"folder %s could not be unpacked into %s", id,
                   task->FilePath + task->Name);
        const CString archive = ArchiveOf(*task);
        // EndTask is not used: with a result other than 1 it would delete the archive.
        task->Result = 9;
        SetStage(*task, kFinished);
        m_table->Remove(id);
        RemovePending(id);
        RemoveOffer(id);
        m_busy.erase(id);
        m_progress.erase(id);
        return;
    }
    // The archive goes before the end is announced: whoever hears of the end finds only the folder.
    RemoveFile(ArchiveOf(*task));
    task->Result = 1;
    SetStage(*task, kFinished);
    m_table->Remove(id);
    RemovePending(id);
    RemoveOffer(id);
    m_busy.erase(id);
    m_progress.erase(id);
}

// ---- stopping

void OnlineFolderHandler::Stop(CString id) {
    const int busy = Busy(id);
    if (busy == kBusyPacking) {
        // A receiver waiting for the archive may stop; a sender packing may not.
        TransferTask* pending = Pending(id);
        if (!pending || pending->Direction != TransferTask::kDownload) return;
    } else if (busy == kBusyUnpacking) {
        return;
    }
    Cancel(id);
}

void OnlineFolderHandler::Cancel(CString id) {
    const OnlineFolderFile* offer = FindPendingOffer(id);
    if (!offer || Busy(id) == kBusyUnpacking) return;
    TransferTask* pending = Pending(id);
    if (Busy(id) == kBusyPacking && !(pending && pending->Direction == TransferTask::kDownload)) return;
    const CString peer = offer->Session.To.ToString();
    TransferTask* task = nullptr;
    // An offer not yet accepted has no task: it is dropped, and the listeners of OfferClosed hear
    // of it.
    if (!m_table || !m_table->Find(id, task)) {
        RemoveOffer(id);
        OfferClosed.Emit(&id, &peer);
        return;
    }
    const bool upload = task->Direction == TransferTask::kUpload;
    const CString to = upload ? OnlineHandler::PeerAddress(FullJid::Parse(task->Receiver)) : task->Sender;
    // Serving or fetching stops before the peer is told and before EndTask deletes the archive.
    if (upload && m_server) m_server->Unpublish(id);
    if (!upload && m_engine) m_engine->Cancel(id, 0);
    if (m_proto)
        m_proto->CancelOnlineFolderFile(to, id, Callback(this, &OnlineFolderHandler::OnCancelReply), new IdContext(this, id));
    // 3 says that the sender ended the transfer and 4 that the receiver did. OnWithdrawn uses them
    // the other way round, as there the other side acted: an upload withdrawn by its receiver gets
    // 4.
    EndTask(id, upload ? 3 : 4);
}

void OnlineFolderHandler::OnCancelReply(AsyContext* context, void*) {
    if (m_server) m_server->Unpublish(static_cast<IdContext*>(context)->m_id);
}

void OnlineFolderHandler::Resume(CString id) {
    TransferTask* task = nullptr;
    const OnlineFolderFile* offer = FindPendingOffer(id);
    // Only a receiver can resume, and only after an interruption in which the archive's address
    // was known. With CompleteSize 4096 the engine goes on from byte 4096 of the same archive
    // file.
    if (!offer || !m_table || !m_table->Find(id, task) || !IsFolderTask(task) ||
        task->Direction != TransferTask::kDownload || task->Stage != kInterrupted || task->Url.IsEmpty())
        return;
    SetStage(*task, kMoving);
    if (m_engine)
        m_engine->Download(id, ArchiveOf(*task), task->Url, static_cast<std::uint64_t>(task->CompleteSize), task->Type,
                           IFileTransfer::Callback(), nullptr);
}

void OnlineFolderHandler::OnWithdrawn(const PeerFileNotice* notice) {
    const OnlineFolderFile* offer = notice ? FindPendingOffer(notice->FileId) : nullptr;
    if (!offer) return;
    const CString id = notice->FileId;
    // The whole archive has arrived by now, so the withdrawal changes nothing.
    if (Busy(id) == kBusyUnpacking) return;
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task) || !IsFolderTask(task)) {
        const CString sender = offer->Session.From.ToString();
        RemoveOffer(id);
        m_progress.erase(id);
        OfferClosed.Emit(&id, &sender);
        return;
    }
    const bool upload = task->Direction == TransferTask::kUpload;
    if (upload && m_server) m_server->Unpublish(id);
    if (!upload && m_engine) m_engine->Cancel(id, 0);
    // A folder still packing is dropped when its archive is done (its task is gone then).
    EndTask(id, upload ? 4 : 3);
}

void OnlineFolderHandler::OnDisconnected() {
    if (!m_table || !m_server) return;
    // Only the published archives are withdrawn from the server; the tasks and their offers stay.
    // Downloads have published nothing.
    for (auto& [id, task] : m_table->GetAll())
        if (IsFolderTask(&task) && task.Direction == TransferTask::kUpload) m_server->Unpublish(id);
}
