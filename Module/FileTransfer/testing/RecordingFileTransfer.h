#pragma once
// An IFileTransfer that records each upload and each download under an id and ends it when the test
// says, with the outcome the test chooses (the completion runs, then Ended is emitted, as the engine
// does); the file is left where it is, so the test can read what would have gone up, and a copied upload
// reports the whole file as moved. Downloads under a
// new id or into memory are refused at once (result -1); Cancel is recorded and has no other effect.
//
//   RegisterModuleOf<IFileTransfer, RecordingFileTransfer>();
//   ...                                       // the module under test uploads
//   transfer->Finish(0, true);                // the completion runs, the context is deleted
#include <cstdint>
#include <string>
#include <vector>

#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/Service/IModule.h"

class RecordingFileTransfer : public IFileTransfer, public ModuleImpl<RecordingFileTransfer> {
public:
    struct UploadCall {
        CString id, localPath, url;
        std::uint64_t offset = 0;
        bool finished = false;
        int tag = 0;  // downloads
        UrlHelper::RedirectRule redirects;  // downloads
    };
    using DownloadCall = UploadCall;

    ~RecordingFileTransfer() override;

    bool Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                Callback completion, AsyContext* context) override;
    using IFileTransfer::Download;
    bool Download(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset, int tag,
                  const UrlHelper::RedirectRule& redirects, Callback completion, AsyContext* context) override;
    bool Download(const CString& localPath, const CString& url, Callback completion, AsyContext* context) override;
    bool Download(const CString& url, Callback completion, AsyContext* context) override;
    void Cancel(const CString& id, int) override { m_cancelled.push_back(id); }

    const std::vector<UploadCall>& Uploads() const { return m_uploads; }
    const std::vector<DownloadCall>& Downloads() const { return m_downloads; }
    const std::vector<CString>& Cancelled() const { return m_cancelled; }
    // Ends upload `index` (0 first); false when there is none or it has ended.
    bool Finish(std::size_t index, bool success);
    // Ends upload or download `index` with the job's code (HttpTransferJob), HTTP status and answer body.
    bool EndUpload(std::size_t index, int code, int httpStatus, const std::string& body = std::string());
    bool EndDownload(std::size_t index, int code, int httpStatus);

private:
    struct Waiting {
        Callback completion;
        AsyContext* context = nullptr;
    };
    bool End(std::vector<UploadCall>& calls, std::vector<Waiting>& waiting, std::size_t index, int kind, int code,
             int httpStatus, const std::string& body);

    std::vector<UploadCall> m_uploads;
    std::vector<Waiting> m_waiting;
    std::vector<DownloadCall> m_downloads;
    std::vector<Waiting> m_downloadWaiting;
    std::vector<CString> m_cancelled;
};
