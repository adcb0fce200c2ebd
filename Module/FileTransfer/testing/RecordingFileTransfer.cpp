#include "Module/FileTransfer/testing/RecordingFileTransfer.h"

RecordingFileTransfer::~RecordingFileTransfer() {
    for (Waiting& w : m_waiting) delete w.context;
}

bool RecordingFileTransfer::Upload(const CString& id, const CString& localPath, const CString& url,
                                   std::uint64_t offset, Callback completion, AsyContext* context) {
    m_uploads.push_back({id, localPath, url, offset, false});
    m_waiting.push_back({completion, context});
    return true;
}

namespace {

bool Refuse(IFileTransfer::Callback completion, AsyContext* context) {
    HttpTransferJob job;
    job.Code = HttpTransferJob::kOther;
    FileTransferDone done{-1, &job};
    CompleteRequest(completion, context, &done);
    return false;
}

}  // namespace

bool RecordingFileTransfer::Download(const CString&, const CString&, const CString&, std::uint64_t, int,
                                     Callback completion, AsyContext* context) {
    return Refuse(completion, context);
}

bool RecordingFileTransfer::Download(const CString&, const CString&, Callback completion, AsyContext* context) {
    return Refuse(completion, context);
}

bool RecordingFileTransfer::Download(const CString&, Callback completion, AsyContext* context) {
    return Refuse(completion, context);
}

bool RecordingFileTransfer::Finish(std::size_t index, bool success) {
    if (index >= m_uploads.size() || m_uploads[index].finished) return false;
    m_uploads[index].finished = true;
    Waiting w = m_waiting[index];
    m_waiting[index] = Waiting();
    HttpTransferJob job(m_uploads[index].url);
    job.Code = success ? HttpTransferJob::kCopied : HttpTransferJob::kNetwork;
    job.HttpStatus = success ? 200 : 0;
    FileTransferDone done{success ? 0 : -1, &job};
    CompleteRequest(w.completion, w.context, &done);
    return true;
}
