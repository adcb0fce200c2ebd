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

bool RecordingFileTransfer::Finish(std::size_t index, bool success) {
    if (index >= m_uploads.size() || m_uploads[index].finished) return false;
    m_uploads[index].finished = true;
    Waiting w = m_waiting[index];
    m_waiting[index] = Waiting();
    FileTransferDone done;
    done.result = success ? 0 : -1;
    CompleteRequest(w.completion, w.context, &done);
    return true;
}
