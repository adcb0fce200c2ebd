/*
 * Moves files to and from the file service, with a table entry per task and a queue that hands out
 * the transfer slots. A send goes from Send through digest, address and offset to the engine; a
 * receipt goes from StartReceive straight to StartDownload. Both come back through OnTransferEnd,
 * which gives the slot back and where ParseTransferResult decides between a resumable stop, which
 * is saved, and a final end, which runs the completion and removes the task. A task refused a slot
 * waits until OnSlotAdmitted brings it back through ResumeTask.
 */
#include "Module/FileTransfer/OfflineHandler.h"

#include "Module/File/Component/FileUrl.h"
#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/FileDigest.h"
#include "Module/FileTransfer/ICmnFileService.h"
#include "Module/FileTransfer/ICtrl_FileTransfer.h"
#include "Module/FileTransfer/IData_FileTransfer.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kOfflineHandlerTag = "FileTransfer";

bool IsOwnType(int type) {
    return type == IData_FileTransfer::kOfflineToUser || type == IData_FileTransfer::kRoomShared ||
           type == IData_FileTransfer::kServerFile;
}

}  // namespace

OfflineHandler::~OfflineHandler() {
    Detach();
    m_queue.Admitted.Disconnect(this, &OfflineHandler::OnSlotAdmitted);
}

void OfflineHandler::Detach() {
    if (m_engine) m_engine->Ended.Disconnect(this, &OfflineHandler::OnTransferEnd);
    // With the engine gone, OnUploadOffset and StartDownload put their task at stage 7 and give
    // the slot back.
    m_engine = nullptr;
}

void OfflineHandler::Init(ICtrl_FileTransfer* ctrl, IProto_FileTransfer* proto, IData_FileTransfer* table,
                          IFileTransfer* engine, ICmnFileService* service) {
    m_ctrl = ctrl;
    m_proto = proto;
    m_table = table;
    m_engine = engine;
    m_service = service;
    if (m_engine) m_engine->Ended.Connect(this, &OfflineHandler::OnTransferEnd);
    m_queue.SetLimit(kSlots);
    m_queue.Admitted.Connect(this, &OfflineHandler::OnSlotAdmitted);
}

TransferTask* OfflineHandler::Current(AsyContext* context) { return TaskOf(m_table, context); }

void OfflineHandler::Save(const TransferTask& task) {
    if (m_ctrl) m_ctrl->SetFileInfo(task, ICtrl_FileTransfer::Callback(), nullptr);
}

// ---- the three operations

void OfflineHandler::Stop(CString id) {
    TransferTask* task = nullptr;
    if (m_table && m_table->Find(id, task)) StopTask(*task);
}

void OfflineHandler::Cancel(CString id) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task)) return;
    // The mark outlives the stop: when the digest fails or the transfer ends later, OnDigest and
    // ParseTransferResult read it and finish the task instead of keeping it for Resume.
    task->Tail = 1;
    // A task that moves nothing now ends here; a transfer ends through the engine's signal.
    if (task->Stage == kWaitingSlot || task->Stage == kPrepareFailed || task->Stage == kInterrupted ||
        task->Stage == kAdded) {
        // Taken out of the queue before Fail, so that no slot is granted to a task that is ending.
        m_queue.RemoveWaiting(id);
        return Fail(*task);
    }
    StopTask(*task);
}

void OfflineHandler::Resume(CString id) { ResumeTask(id, true); }

// ---- sending

int OfflineHandler::SendToPeer(const CString& id, const TransferFileDesc& file, const CString& peer,
                               Callback completion, AsyContext* context) {
    FileSessionInfo session(FullJid::Parse(CData_FileTransfer::OwnId()), FullJid::Parse(peer));
    return Send(id, file, session, kSendToPeer, completion, context);
}

int OfflineHandler::Send(const CString& id, const TransferFileDesc& file, const FileSessionInfo& session, int kind,
                         Callback completion, AsyContext* context) {
    TransferTask* entry = nullptr;
    // A path or a digest is enough: a given digest saves reading the file for one. On 0 the
    // context stays with the caller.
    if ((file.Path.IsEmpty() && file.Digest.IsEmpty()) || !m_table || m_table->Find(id, entry)) return 0;
    TransferTask task;
    task.Id = id;
    if (!file.Path.IsEmpty()) {
        FileHelper::SplitFolderAndName(file.Path, task.FilePath, task.Name);
    } else {
        task.Name = file.Name;
    }
    task.Extra = file.Digest;
    // A given size is taken as it stands. With Size 0 the file at Path is measured; with Size 0
    // and only a digest the task's size is 0.
    task.Size = file.Size ? file.Size : (file.Path.IsEmpty() ? 0 : FileHelper::GetFileSize(file.Path));
    task.Direction = TransferTask::kUpload;
    task.CreateDate = VizHelper::GetServerTime();
    task.Session = session;
    if (kind == kSendServerFile) {
        task.Type = IData_FileTransfer::kServerFile;
    } else if (kind == kSendToPeer) {
        task.Sender = CData_FileTransfer::OwnId();
        const CString peer = session.To.ToString();
        // The name in the peer's address marks a chat room. GroupId or Receiver is filled to
        // match, and ApplyUpload reads just the one that belongs to the type.
        if (peer.Find(u"xqconference") >= 0) {
            task.Type = IData_FileTransfer::kRoomShared;
            task.GroupId = peer;
        } else {
            task.Type = IData_FileTransfer::kOfflineToUser;
            task.Receiver = peer;
        }
    }
    m_table->Add(task, entry, false);
    const CString taskId = entry->Id;
    if (!m_callbacks.AddStr(taskId, context, completion)) delete context;
    SetStage(*entry, kAdded);
    if (!m_table->Find(taskId, entry)) return 1;
    if (!file.Digest.IsEmpty()) {
        ApplyUpload(*entry, file.Digest);
    } else {
        StartUpload(*entry);
    }
    return 1;
}

void OfflineHandler::StartUpload(TransferTask& task) {
    SetStage(task, kPreparing);
    if (!m_service) return;
    m_service->GetFileDigestAsync(task.Id, task.FilePath + task.Name, Callback(this, &OfflineHandler::OnDigest),
                                  new IdContext(this, task.Id));
}

void OfflineHandler::OnDigest(AsyContext* context, void* result) {
    TransferTask* task = Current(context);
    if (!task) return;
    const auto* digest = static_cast<const DigestResult*>(result);
    if (!digest || digest->code != 0) {
        // Kept (stage 3, stored) for Resume, which digests again; the caller hears of the failure now.
        SetStage(*task, kPrepareFailed);
        if (!m_table->Find(static_cast<IdContext*>(context)->m_id, task)) return;
        if (task->Tail) return Fail(*task);  // cancelled while digesting
        Save(*task);
        // The code keeps its initial -1. TakeStr uses the completion up, so a send that succeeds
        // after Resume is heard of through its stages only.
        OfflineUploadResult r;
        r.file.Name = task->Name;
        r.file.Size = task->Size;
        m_callbacks.TakeStr(task->Id, &r);
        return;
    }
    ApplyUpload(*task, digest->digest);
}

// Extra keeps the digest for the completion's result. The three requests differ in who is named (a
// receiver, a room or nobody), yet one reply method serves them, as it reads the type from the
// task.
void OfflineHandler::ApplyUpload(TransferTask& task, const CString& digest) {
    task.Extra = digest;
    if (!m_proto) return;
    const Callback reply(this, &OfflineHandler::OnReqUploadAddr);
    const auto size = static_cast<std::uint64_t>(task.Size);
    switch (task.Type) {
        case IData_FileTransfer::kOfflineToUser:
            m_proto->ApplySendOfflineFile(task.Name, task.Receiver, size, digest, reply, new IdContext(this, task.Id));
            break;
        case IData_FileTransfer::kRoomShared:
            m_proto->ApplySendChatRoomShared(task.Name, size, task.GroupId, digest, reply, new IdContext(this, task.Id));
            break;
        case IData_FileTransfer::kServerFile:
            m_proto->ApplyUploadImage(task.Name, task.Type, CString(), size, digest, reply, new IdContext(this, task.Id));
            break;
        default: break;
    }
}

void OfflineHandler::OnReqUploadAddr(AsyContext* context, void* reply) {
    TransferTask* task = Current(context);
    if (!task) return;
    const auto* r = static_cast<const UploadAddressResult*>(reply);
    if (!r || r->Code != 0) {
        KLOG_ERROR(kOfflineHandlerTag, u"OfflineHandler::OnReqUploadAddr: ReqUploadAddr fail");
        SetStage(*task, kPrepareFailed);
        return;
    }
    task->XmppId = r->FileId;
    if (r->IsExist) {
        // 1 stands for success: FinishUpload turns it into code 0, and without it a send whose
        // content the service already holds would report -1.
        task->Result = 1;
        task->Note1 = r->Url;
    }
    if (task->Type != IData_FileTransfer::kServerFile && !r->FileId.IsEmpty() && r->FileId != task->Id) {
        // From now on the task runs under the server's file id; its caller's completion moves with it.
        TransferTask copy = *task;
        const CString oldId = copy.Id;
        copy.Id = copy.XmppId;
        TransferTask* stored = nullptr;
        // The order lets listeners of IdChanged find the task under both ids. With id A and file
        // id F: F is added, the completion moves from A to F, the signal goes out, A is removed,
        // and `task` is pointed at F because the old entry is gone.
        m_table->Add(copy, stored, false);
        m_callbacks.RenameStr(oldId, copy.Id);
        IdChanged.Emit(&oldId, stored);
        m_table->Remove(oldId);
        if (!m_table->Find(copy.Id, task)) return;
    }
    if (r->IsExist) {
        SetStage(*task, kInterrupted);
        TransferTask* again = nullptr;
        if (m_table->Find(task->Id, again)) FinishUpload(*again, r->FileId, r->Url);
        return;
    }
    task->Url = r->Url;
    if (m_service) m_service->AdjUploadUrl(task->Url);
    ContinueUpload(*task, true);
}

void OfflineHandler::ContinueUpload(TransferTask& task, bool useSlot) {
    // useSlot is false when the queue has granted the slot already. With ten transfers running, an
    // eleventh is refused here, waits at stage 4 and comes back through OnSlotAdmitted.
    if (useSlot && !m_queue.TryAcquire(task.Id)) {
        SetStage(task, kWaitingSlot);
        return;
    }
    if (!m_service) return;
    m_service->QueryUploadedOffset(task.Url, FileUrl::Callback(this, &OfflineHandler::OnUploadOffset),
                                   new IdContext(this, task.Id));
}

void OfflineHandler::OnUploadOffset(AsyContext* context, const FileUrl::Result* r) {
    // Taken from the context, because the slot has to be released even when the task is gone by
    // now.
    const CString id = static_cast<IdContext*>(context)->m_id;
    TransferTask* task = Current(context);
    if (task && r && r->code == 0 && m_engine) {
        m_engine->Upload(task->Id, task->FilePath + task->Name, task->Url, static_cast<std::uint64_t>(r->offset),
                         IFileTransfer::Callback(), nullptr);
        return;  // the slot is held until the transfer ends
    }
    // Stage 7 keeps the adjusted Url, so Resume asks for the offset again without a new address.
    if (task) SetStage(*task, kInterrupted);
    m_queue.Release(id);
}

// ---- receiving

void OfflineHandler::ReceiveOfflineFile(const OfflineFile& file, const CString& path, Callback completion,
                                        AsyContext* context) {
    TransferTask task;
    task.Type = IData_FileTransfer::kOfflineToUser;
    task.State = file.State;
    StartReceive(task, file, path, completion, context);
}

void OfflineHandler::ReceiveRoomFile(const ChatRoomFile& file, const CString& path, Callback completion,
                                     AsyContext* context) {
    TransferTask task;
    task.Type = IData_FileTransfer::kRoomShared;
    task.GroupId = file.Session.FromAs.ToString();
    task.DownloadCount = file.DownloadCount;
    StartReceive(task, file, path, completion, context);
}

void OfflineHandler::ReceiveServerFile(const SessionFile& file, const CString& path, Callback completion,
                                       AsyContext* context) {
    TransferTask task;
    task.Type = IData_FileTransfer::kServerFile;
    StartReceive(task, file, path, completion, context);
}

void OfflineHandler::StartReceive(TransferTask& task, const SessionFile& file, const CString& path,
                                  Callback completion, AsyContext* context) {
    TransferTask* entry = nullptr;
    if (!m_table || file.FileId.IsEmpty() || m_table->Find(file.FileId, entry)) {
        // A refused receipt answers at once with -1; nothing has been entered, and a running task
        // with this id is not touched.
        int code = -1;
        CompleteRequest(completion, context, &code);
        return;
    }
    task.Id = file.FileId;
    task.XmppId = file.FileId;
    task.Url = file.Url;
    task.Extra = file.Extra;
    task.Size = file.Size;
    task.CreateDate = file.Date;
    task.Direction = TransferTask::kDownload;
    task.Session = file.Session;
    task.Sender = file.Session.From.ToString();
    task.Receiver = file.Session.To.ToString();
    FileHelper::SplitFolderAndName(path, task.FilePath, task.Name);
    m_table->Add(task, entry, false);
    if (!m_callbacks.AddStr(task.Id, context, completion)) delete context;
    SetStage(*entry, kAdded);
    if (m_table->Find(task.Id, entry)) StartDownload(*entry, true);
}

void OfflineHandler::StartDownload(TransferTask& task, bool useSlot) {
    if (useSlot && !m_queue.TryAcquire(task.Id)) {
        SetStage(task, kWaitingSlot);
        return;
    }
    // A copy is adjusted and the entry keeps the plain address, so each resumption has it adjusted
    // afresh.
    CString url = task.Url;
    if (m_service && m_engine && m_service->AdjDownloadUrl(url, task.Id)) {
        // CompleteSize is the start offset: 0 for a new task, 3000 when 3000 bytes had arrived
        // before the interruption.
        m_engine->Download(task.Id, task.FilePath + task.Name, url, static_cast<std::uint64_t>(task.CompleteSize),
                           task.Type, IFileTransfer::Callback(), nullptr);
        return;
    }
    // No address yet (the token is on its way): the slot goes; the token's arrival restarts the task.
    const CString id = task.Id;
    SetStage(task, kInterrupted);
    m_queue.Release(id);
}

// ---- the end of a transfer

void OfflineHandler::OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job) {
    TransferTask* task = nullptr;
    if (!info || !job || !m_table || !m_table->Find(info->Id, task) || !IsOwnType(task->Type)) return;
    const CString id = task->Id;
    // Assigned without SetStage: listeners hear of the stage from ParseTransferResult, when result
    // and size are filled in.
    task->Stage = kInterrupted;
    task->Result = m_service ? m_service->ToErrorCode(job->Code) : 9;
    task->CompleteSize = static_cast<std::int64_t>(job->CurrentSize);
    // The reply to the finished upload names the file; FinishUpload later reports XmppId and Note1
    // as its id and address.
    if (task->Direction == TransferTask::kUpload && job->Code == HttpTransferJob::kCopied && m_service)
        m_service->GetDownloadUrl(job->Body, task->XmppId, task->Note1);
    ParseTransferResult(*task, *job);
    // Last, so that this task is settled before a waiting one is admitted, and by the copied id,
    // as the entry may be gone.
    m_queue.Release(id);
}

void OfflineHandler::ParseTransferResult(TransferTask& task, const HttpTransferJob& job) {
    const CString id = task.Id;
    if (job.HttpStatus == 401) {
        KLOG_ERROR(kOfflineHandlerTag, u"OfflineHandler::ParseTransferResult: HTTP error 401.Clear tokens.");
        if (m_service) m_service->ResetToken(id);
    }
    // The order matters: 404 also lies outside 200 to 299, so it is first set to 9 and then to 5.
    // The other way round a file that no longer exists would end as 9 and be kept for Resume.
    if (job.HttpStatus < 200 || job.HttpStatus > 299) task.Result = 9;
    if (job.HttpStatus == 404) task.Result = 5;
    SetStage(task, kInterrupted);
    TransferTask* entry = nullptr;
    if (!m_table->Find(id, entry)) return;
    // Cancelled (Tail), gone (5) and done (1) are final. Anything else stays at stage 7: status
    // 500 gives 9 and the task is saved.
    if (entry->Tail || entry->Result == 5 || entry->Result == 1) entry->Stage = kFinished;
    if (entry->Stage == kInterrupted) return Save(*entry);  // resumable, also after a restart
    if (entry->Direction == TransferTask::kUpload) return FinishUpload(*entry, entry->XmppId, entry->Note1);
    FinishDownload(*entry);
}

void OfflineHandler::FinishUpload(TransferTask& task, const CString& fileId, const CString& url) {
    OfflineUploadResult r;
    r.code = task.Result == 1 ? 0 : -1;
    r.file.FileId = fileId;
    r.file.Url = url;
    r.file.Name = task.Name;
    r.file.Size = task.Size;
    r.file.Date = task.CreateDate;
    r.file.Extra = task.Extra;
    const CString id = task.Id;
    // The completion runs before stage 8 is announced and may remove the task itself, hence the
    // new lookup.
    m_callbacks.TakeStr(id, &r);
    TransferTask* entry = nullptr;
    if (!m_table->Find(id, entry)) return;
    SetStage(*entry, kFinished);
    m_table->Remove(id);
}

void OfflineHandler::FinishDownload(TransferTask& task) {
    int code = -1;
    if (task.Result == 1) {
        code = 0;
        // The server is told of the receipt only after success, and only for files to a user or a
        // room; server files get no such notice.
        if (m_proto && task.Type == IData_FileTransfer::kOfflineToUser)
            m_proto->ReceivedOfflineFile(task.XmppId, IProto_FileTransfer::ReplyFn(), nullptr);
        if (m_proto && task.Type == IData_FileTransfer::kRoomShared)
            m_proto->DownloadedChatRoomShared(task.XmppId, IProto_FileTransfer::ReplyFn(), nullptr);
    }
    const CString id = task.Id;
    m_callbacks.TakeStr(id, &code);
    TransferTask* entry = nullptr;
    if (!m_table->Find(id, entry)) return;
    SetStage(*entry, kFinished);
    m_table->Remove(id);
}

// A task that moves no byte ends for good: its caller hears the failure.
void OfflineHandler::Fail(TransferTask& task) {
    if (task.Direction == TransferTask::kUpload) {
        // The finishing methods read Result 1 as success. A task ended early must not carry it, so
        // 1 becomes 9 while other codes stay.
        task.Result = task.Result == 1 ? 9 : task.Result;
        return FinishUpload(task, CString(), CString());
    }
    task.Result = task.Result == 1 ? 9 : task.Result;
    FinishDownload(task);
}

// ---- stopping and resuming

void OfflineHandler::StopTask(TransferTask& task) {
    switch (task.Stage) {
        case kPreparing:
            // OnDigest settles the stage when the cancelled digest reports back.
            if (m_service) m_service->CancelDigest(task.Id, 0);
            break;
        case kWaitingSlot: {
            const CString id = task.Id;
            // No transfer will report an end for a waiting task, so stage 7 is set here.
            SetStage(task, kInterrupted);
            m_queue.RemoveWaiting(id);
            break;
        }
        default:
            if (m_engine) m_engine->Cancel(task.Id, 0);
            break;
    }
}

void OfflineHandler::ResumeTask(const CString& id, bool useSlot) {
    TransferTask* task = nullptr;
    if (!m_table || !m_table->Find(id, task)) return;
    if (task->Direction != TransferTask::kUpload) return StartDownload(*task, useSlot);
    switch (task->Stage) {
        case 0:
        case kPrepareFailed: StartUpload(*task); break;
        case kWaitingSlot:
            // Only the queue's call, with useSlot false, moves a waiting upload; a Resume from
            // outside leaves it in line.
            if (!useSlot) ContinueUpload(*task, false);
            break;
        case kInterrupted: ContinueUpload(*task, useSlot); break;
        default: break;
    }
}

// The queue has already given this id its slot, so it must not be asked for one again.
void OfflineHandler::OnSlotAdmitted(const CString* id) { ResumeTask(*id, false); }
