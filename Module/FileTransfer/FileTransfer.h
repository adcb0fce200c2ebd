#pragma once
// The older stack's transfer engine module. Each transfer is one exchange without retries: an upload
// posts the rest of the file to the whole URL written as the request target; a download GETs (following
// up to two redirects where its rule lets them go) into "<path>.tmp", renamed into place once whole and
// answered 2xx. The job keeps the HTTP status and the answer; only every byte moved with a 2xx answer
// counts as success, and every failure but a cancel removes the ".tmp". Bytes move in 256 KiB blocks (a
// system call each way per block; smaller ones made the copy cost more than the wire); a connection that
// stays silent for the idle time-out of the file stack (TransferSettings) fails the transfer.
#include <cstddef>
#include <map>
#include <memory>

#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/Service/IModule.h"
#include "base/ThreadChecker.h"

class ITrdDispatch;

class FileTransfer : public IFileTransfer, public ModuleImpl<FileTransfer> {
public:
    static constexpr std::size_t kBlockSize = 262144;
    static constexpr unsigned kProgressIntervalMs = 500;
    static constexpr int kMaxRequests = 3;  // a download's request and up to two redirects
    static constexpr const char16_t* kTempSuffix = u".tmp";

    FileTransfer();
    // Transfers still running are cancelled; their completions are not called and their contexts are
    // deleted when their workers end.
    ~FileTransfer() override;

    bool Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                Callback completion, AsyContext* context) override;
    using IFileTransfer::Download;
    bool Download(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset, int tag,
                  const UrlHelper::RedirectRule& redirects, Callback completion, AsyContext* context) override;
    bool Download(const CString& localPath, const CString& url, Callback completion, AsyContext* context) override;
    bool Download(const CString& url, Callback completion, AsyContext* context) override;
    void Cancel(const CString& id, int reason) override;
    bool IsRunning(const CString& id) const { return m_table.count(id) != 0; }

    // IModule: takes the dispatcher.
    void Load() override;
    // Running transfers are cancelled and their connections broken, so that the dispatcher's end does not
    // wait for a stalled server.
    void Clear() override;

    enum class Mode { Upload, DownloadToFile, DownloadToMemory };
    struct Record;
    struct Work;

private:
    struct Life;
    bool Start(Mode mode, const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
               int tag, const UrlHelper::RedirectRule& redirects, Callback completion, AsyContext* context);
    void OnDone(Work& work);

    ITrdDispatch* m_dispatcher = nullptr;
    std::map<CString, std::shared_ptr<Record>> m_table;
    std::shared_ptr<Life> m_life;  // workers reach the engine only while it lives
    ThreadChecker m_thread;
};
