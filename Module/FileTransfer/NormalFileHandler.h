#pragma once
// Plain uploads and downloads of the service-layer transfer controller through the file service: a
// digest, an upload address (none when the service already holds the content), the offset the service
// holds, then the HTTP engine; downloads with the file service's token. Tasks of types 0, 2 and 4 live in
// the running-transfer table while they run. User-interface thread only.
#include <cstdint>

#include "Module/File/Component/FileUrl.h"
#include "Module/FileTransfer/ITransferHandler.h"
#include "base/CallbackMap.h"
#include "base/UrlHelper.h"

class ICmnFileService;
class IData_FileTransfer;
class IFileTransfer;
class IProto_FileTransfer;
struct DigestResult;
struct HttpTransferJob;
struct TransferProgressInfo;
struct TransferTask;

// What an upload's completion receives, valid during the call.
struct NormalUploadResult {
    int ok = 0;  // 1 success
    ServerFile file;
};

class NormalFileHandler : public ITransferHandler {
public:
    using Callback = CallbackMap::Callback;  // (caller's context, NormalUploadResult* or int* code)

    NormalFileHandler() = default;
    ~NormalFileHandler();
    NormalFileHandler(const NormalFileHandler&) = delete;
    NormalFileHandler& operator=(const NormalFileHandler&) = delete;

    // Connects to the engine's end of every transfer.
    void Init(IProto_FileTransfer* proto, IData_FileTransfer* table, IFileTransfer* engine, ICmnFileService* service);
    // Lets go of the engine (its owner goes first).
    void Detach();

    // Cancels the engine's transfer; Resume does nothing (nothing is kept to resume from).
    void Stop(CString id) override;
    void Cancel(CString id) override;
    void Resume(CString) override {}

    // kind 0, 1 or 2: task type 0, 2 or 4. An empty id is replaced by a new GUID. The completion gets a
    // NormalUploadResult (ok 0 after a failed digest, which ends the task at stage 3).
    void Upload(CString id, const CString& path, int kind, Callback completion, AsyContext* context);
    // Download under a new GUID id, which is returned (empty when one ran under it already).
    CString DownloadNew(const CString& url, const CString& path, const CString& query, Callback completion,
                        AsyContext* context);
    // 0 when a task with this id exists (the completion does not run and the context is the caller's);
    // 1 otherwise. The completion gets an int: 0 success, -1 failure (also at once when the file
    // service's address could not be made). Redirects go where `redirects` lets them.
    int Download(const CString& id, const CString& url, const CString& path, const CString& query, Callback completion,
                 AsyContext* context, const UrlHelper::RedirectRule& redirects = UrlHelper::RedirectRule());

    void OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job);

private:
    void OnDigest(AsyContext* context, void* result);
    void OnUploadAddr(AsyContext* context, void* reply);
    void OnUploadOffset(AsyContext* context, const FileUrl::Result* reply);
    void Finish(const TransferTask& task, const CString& fileId, const CString& url, bool ok);
    TransferTask* Current(AsyContext* context);

    IProto_FileTransfer* m_proto = nullptr;
    IData_FileTransfer* m_table = nullptr;
    IFileTransfer* m_engine = nullptr;
    ICmnFileService* m_service = nullptr;
    CallbackMap m_callbacks;
};
