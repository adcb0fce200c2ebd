/*
 * Runs an upload as a chain of asynchronous steps (digest, address, offset, engine transfer) in
 * which each reply finds its task again by the id in its context and stops when the table no
 * longer holds it. A download has no such chain: one call enters it in the table and starts the
 * engine. A registered task reports its end through the completion stored in m_callbacks under its
 * id, an upload by way of Finish. The engine's end signal arrives in OnTransferEnd, so Init has to
 * connect it before a transfer is started.
 */
#include "Module/FileTransfer/NormalFileHandler.h"

#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/FileDigest.h"
#include "Module/FileTransfer/ICmnFileService.h"
#include "Module/FileTransfer/IData_FileTransfer.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kNormalFileHandlerTag = "NormalFileTransfer";

// Kind 1 gives 2 and kind 2 gives 4; 0 and unknown kinds fall to type 0 instead of being refused.
int TaskType(int kind) { return kind == 1 ? 2 : kind == 2 ? 4 : 0; }

// The engine signals the end of transfers that other handlers started too; OnTransferEnd uses this
// to leave their tasks alone.
bool IsNormalType(int type) { return type == 0 || type == 2 || type == 4; }

}  // namespace

NormalFileHandler::~NormalFileHandler() { Detach(); }

// Clearing m_engine lets the destructor repeat the call without a second disconnect. From then on
// OnUploadOffset fails its upload and Download reports -1, since both test the pointer.
void NormalFileHandler::Detach() {
    if (m_engine) m_engine->Ended.Disconnect(this, &NormalFileHandler::OnTransferEnd);
    m_engine = nullptr;
}

void NormalFileHandler::Init(IProto_FileTransfer* proto, IData_FileTransfer* table, IFileTransfer* engine,
                             ICmnFileService* service) {
    m_proto = proto;
    m_table = table;
    m_engine = engine;
    m_service = service;
    if (m_engine) m_engine->Ended.Connect(this, &NormalFileHandler::OnTransferEnd);
}

void NormalFileHandler::Stop(CString id) {
    if (m_engine) m_engine->Cancel(id, 0);
}

void NormalFileHandler::Cancel(CString id) { Stop(id); }

TransferTask* NormalFileHandler::Current(AsyContext* context) { return TaskOf(m_table, context); }

void NormalFileHandler::Upload(CString id, const CString& path, int kind, Callback completion,
                               AsyContext* context) {
    if (id.IsEmpty()) id = Utility::NewGuidString();
    TransferTask task = CData_FileTransfer::OutgoingFromPath(path);
    task.Id = id;
    task.Type = TaskType(kind);

    TransferTask* entry = nullptr;
    if (!m_table || !m_service) {
        NormalUploadResult result;
        CompleteRequest(completion, context, &result);
        return;
    }
    m_table->Add(task, entry, false);
    SetStage(*entry, kAdded);
    // AddStr returning false leaves the context with this method, which then has to free it.
    if (!m_callbacks.AddStr(id, context, completion)) delete context;  // one completion per id
    // The entry is looked up again because the stage change before it can reach listeners that
    // remove the task.
    if (m_table->Find(id, entry)) SetStage(*entry, kPreparing);
    m_service->GetFileDigestAsync(id, path, Callback(this, &NormalFileHandler::OnDigest), new IdContext(this, id));
}

void NormalFileHandler::OnDigest(AsyContext* context, void* result) {
    TransferTask* task = Current(context);
    if (!task) return;
    const auto* digest = static_cast<const DigestResult*>(result);
    if (!digest || digest->code != 0) {
        // Nothing can resume a normal upload: it fails at stage 3 and its caller hears so.
        SetStage(*task, kPrepareFailed);
        if ((task = Current(context))) Finish(*task, CString(), CString(), false);
        return;
    }
    if (!m_proto) return Finish(*task, CString(), CString(), false);
    // The context carries the id and not the pointer, as the entry may be erased before the reply
    // comes.
    m_proto->ApplyUploadImage(task->Name, task->Type, CString(), static_cast<std::uint64_t>(task->Size),
                              digest->digest, Callback(this, &NormalFileHandler::OnUploadAddr),
                              new IdContext(this, task->Id));
}

void NormalFileHandler::OnUploadAddr(AsyContext* context, void* reply) {
    TransferTask* task = Current(context);
    if (!task) return;
    const auto* r = static_cast<const UploadAddressResult*>(reply);
    if (!r || r->Code != 0) return Finish(*task, CString(), CString(), false);
    task->XmppId = r->FileId;
    if (r->IsExist) return Finish(*task, r->FileId, r->Url, true);  // the service holds the content already
    task->Url = r->Url;
    // Adjusted in place, so that the offset query and the engine's upload use the same address.
    m_service->AdjUploadUrl(task->Url);
    m_service->QueryUploadedOffset(task->Url, FileUrl::Callback(this, &NormalFileHandler::OnUploadOffset),
                                   new IdContext(this, task->Id));
}

void NormalFileHandler::OnUploadOffset(AsyContext* context, const FileUrl::Result* reply) {
    TransferTask* task = Current(context);
    if (!task) return;
    if (!reply || reply->code != 0 || !m_engine) return Finish(*task, CString(), CString(), false);
    const CString url = task->Url;
    // The upload goes on from what the service holds: an offset of 4096 makes the engine begin at
    // byte 4096, 0 sends the whole file.
    m_engine->Upload(task->Id, task->FilePath + task->Name, url, static_cast<std::uint64_t>(reply->offset),
                     IFileTransfer::Callback(), nullptr);
}

CString NormalFileHandler::DownloadNew(const CString& url, const CString& path, const CString& query, Callback completion,
                                       AsyContext* context) {
    const CString id = Utility::NewGuidString();
    // 0 also comes without a table; the empty id then tells the caller that the context is still
    // its own.
    if (Download(id, url, path, query, completion, context) == 0) return CString();
    return id;
}

int NormalFileHandler::Download(const CString& id, const CString& url, const CString& path, const CString& query,
                                Callback completion, AsyContext* context, const UrlHelper::RedirectRule& redirects) {
    TransferTask* entry = nullptr;
    if (!m_table || m_table->Find(id, entry)) return 0;
    TransferTask task;
    task.Id = id;
    FileHelper::SplitFolderAndName(path, task.FilePath, task.Name);
    task.Type = 0;
    task.Receiver = CData_FileTransfer::OwnId();
    task.Url = url;
    if (m_service) m_service->AppendToken(task.Url, query);
    task.CreateDate = VizHelper::GetServerTime();
    task.Direction = TransferTask::kDownload;
    m_table->Add(task, entry, false);
    const CString taskId = entry->Id;  // a new GUID when the caller gave none
    if (!m_callbacks.AddStr(taskId, context, completion)) delete context;
    SetStage(*entry, kAdded);

    CString adjusted = task.Url;
    if (m_service && m_engine && m_service->AdjDownloadUrl(adjusted, taskId)) {
        m_engine->Download(taskId, path, adjusted, 0, task.Type, redirects, IFileTransfer::Callback(), nullptr);
    } else {
        int code = -1;  // the task stays at stage 1
        m_callbacks.TakeStr(taskId, &code);
    }
    return 1;
}

void NormalFileHandler::OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job) {
    TransferTask* task = nullptr;
    if (!info || !job || !m_table || !m_table->Find(info->Id, task) || !IsNormalType(task->Type)) return;
    // The tokens are reset for later transfers; this one is not repeated and ends as a failure, as
    // 401 lies outside 200 to 299.
    if (job->HttpStatus == 401) {
        KLOG_ERROR(kNormalFileHandlerTag, u"HTTP error 401.Clear tokens.");
        if (m_service) m_service->ResetToken(info->Id);
    }
    task->Result = m_service ? m_service->ToErrorCode(job->Code) : job->Code;
    SetStage(*task, kFinished);
    if (!m_table->Find(info->Id, task)) return;
    // Both must hold: a job that was copied but answered with status 404 is a failure.
    const bool ok = job->Code == HttpTransferJob::kCopied && job->HttpStatus >= 200 && job->HttpStatus <= 299;
    if (task->Direction == TransferTask::kUpload) {
        CString fileId, url;
        if (m_service) m_service->GetDownloadUrl(job->Body, fileId, url);
        return Finish(*task, fileId, url, ok);
    }
    const CString id = task->Id;
    if (ok) m_table->Erase(id);  // a failed download stays at stage 8
    int code = ok ? 0 : -1;
    m_callbacks.TakeStr(id, &code);
}

// The result is filled from `task` before Erase, since callers pass a reference into the table.
// The completion runs last and so no longer finds the task there, which leaves the id free for a
// new transfer.
void NormalFileHandler::Finish(const TransferTask& task, const CString& fileId, const CString& url, bool ok) {
    NormalUploadResult result;
    result.ok = ok ? 1 : 0;
    result.file.FileId = fileId;
    result.file.Name = task.Name;
    result.file.Url = url;
    result.file.Extra = task.Extra;
    result.file.Size = task.Size;
    result.file.Date = task.CreateDate;
    const CString id = task.Id;
    m_table->Erase(id);
    m_callbacks.TakeStr(id, &result);
}
