/*
 * Keeps two pairs of parallel vectors: entry i of the recorded calls and entry i of the waiting
 * completions belong together, and entries are never removed, so a test's index stays valid.
 * Starting a transfer under an id only stores it; End later builds the job, runs the completion
 * and emits Ended.
 */
#include "Module/FileTransfer/testing/RecordingFileTransfer.h"

#include "base/FileHelper.h"

RecordingFileTransfer::~RecordingFileTransfer() {
    // Covers transfers the test never ended; an ended one left a null context here, for which
    // delete does nothing.
    for (Waiting& w : m_waiting) delete w.context;
    for (Waiting& w : m_downloadWaiting) delete w.context;
}

bool RecordingFileTransfer::Upload(const CString& id, const CString& localPath, const CString& url,
                                   std::uint64_t offset, Callback completion, AsyContext* context) {
    m_uploads.push_back({id, localPath, url, offset, false, 0, {}});
    m_waiting.push_back({completion, context});
    return true;
}

namespace {

// The job lives on this stack frame, so a completion must not keep the pointer to it.
bool Refuse(IFileTransfer::Callback completion, AsyContext* context) {
    HttpTransferJob job;
    job.Code = HttpTransferJob::kOther;
    FileTransferDone done{-1, &job};
    CompleteRequest(completion, context, &done);
    return false;
}

}  // namespace

bool RecordingFileTransfer::Download(const CString& id, const CString& localPath, const CString& url,
                                     std::uint64_t offset, int tag, const UrlHelper::RedirectRule& redirects,
                                     Callback completion, AsyContext* context) {
    m_downloads.push_back({id, localPath, url, offset, false, tag, redirects});
    m_downloadWaiting.push_back({completion, context});
    return true;
}

bool RecordingFileTransfer::Download(const CString&, const CString&, Callback completion, AsyContext* context) {
    return Refuse(completion, context);
}

bool RecordingFileTransfer::Download(const CString&, Callback completion, AsyContext* context) {
    return Refuse(completion, context);
}

bool RecordingFileTransfer::Finish(std::size_t index, bool success) {
    return EndUpload(index, success ? HttpTransferJob::kCopied : HttpTransferJob::kNetwork, success ? 200 : 0);
}

bool RecordingFileTransfer::EndUpload(std::size_t index, int code, int httpStatus, const std::string& body) {
    return End(m_uploads, m_waiting, index, TransferProgressInfo::kUpload, code, httpStatus, body);
}

bool RecordingFileTransfer::EndDownload(std::size_t index, int code, int httpStatus) {
    return End(m_downloads, m_downloadWaiting, index, TransferProgressInfo::kDownload, code, httpStatus,
               std::string());
}

bool RecordingFileTransfer::End(std::vector<UploadCall>& calls, std::vector<Waiting>& waiting, std::size_t index,
                                int kind, int code, int httpStatus, const std::string& body) {
    // An index past the end or a second end changes nothing and runs no completion.
    if (index >= calls.size() || calls[index].finished) return false;
    calls[index].finished = true;
    // The entry is copied out and blanked before the completion runs. The destructor then cannot
    // delete the context again, and a completion that starts another transfer may grow the vector
    // without harming this copy.
    Waiting w = waiting[index];
    waiting[index] = Waiting();
    HttpTransferJob job(calls[index].url);
    job.Code = code;
    job.HttpStatus = httpStatus;
    job.Body = body;
    const bool success = code == HttpTransferJob::kCopied && httpStatus >= 200 && httpStatus <= 299;
    // A copied upload moved the rest of the file after its offset.
    if (success && kind == TransferProgressInfo::kUpload)
        job.CurrentSize = job.TotalSize = static_cast<std::uint64_t>(FileHelper::GetFileSize(calls[index].localPath));
    // Success needs both kCopied and a 2xx status: kCopied with 404 gives -1, while the job still
    // carries both values as the test set them.
    FileTransferDone done{success ? 0 : -1, &job};
    TransferProgressInfo info;
    info.Id = calls[index].id;
    info.Kind = kind;
    info.Job = &job;
    CompleteRequest(w.completion, w.context, &done);
    Ended.Emit(&info, &job);
    return true;
}
