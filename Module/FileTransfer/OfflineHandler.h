#pragma once
// Files that travel through the file service between users who need not be online together: sent to a
// user (type 1) or shared in a chat room (type 3), other server files (type 5), and their receipt. At
// most ten of its transfers run at once (the others wait at stage 4); an interrupted transfer is kept
// in the store at stage 7 so that it can be resumed. User-interface thread only.
#include <cstdint>

#include "Module/FileTransfer/ITransferHandler.h"
#include "Module/FileTransfer/TransferQueue.h"
#include "base/CallbackMap.h"

#include "Module/File/Component/FileUrl.h"

class ICmnFileService;
class ICtrl_FileTransfer;
class IData_FileTransfer;
class IFileTransfer;
class IProto_FileTransfer;
struct FileSessionInfo;
struct HttpTransferJob;
struct TransferProgressInfo;
struct TransferTask;

// What a send's completion receives, valid during the call.
struct OfflineUploadResult {
    int code = -1;  // 0 success
    ServerFile file;  // Extra: the digest
};

class OfflineHandler : public ITransferHandler {
public:
    using Callback = CallbackMap::Callback;  // (caller's context, OfflineUploadResult* or int* code)

    static constexpr int kSlots = 10;
    static constexpr int kSendToPeer = 0;
    static constexpr int kSendServerFile = 2;

    // A send of type 1 or 3 now runs under the server's file id: (old id, the task).
    Signal<const CString*, const TransferTask*> IdChanged;

    OfflineHandler() = default;
    ~OfflineHandler();
    OfflineHandler(const OfflineHandler&) = delete;
    OfflineHandler& operator=(const OfflineHandler&) = delete;

    void Init(ICtrl_FileTransfer* ctrl, IProto_FileTransfer* proto, IData_FileTransfer* table, IFileTransfer* engine,
              ICmnFileService* service);
    // Lets go of the engine (its owner goes first).
    void Detach();

    // Stop: the transfer ends at stage 7 and is kept; Cancel: it ends at 8 with a failure.
    void Stop(CString id) override;
    void Cancel(CString id) override;
    void Resume(CString id) override;

    // 1 when the send started; 0 without path and digest, or when the id runs already. kind 0 sends to
    // the session's peer (To): a chat room when it names "xqconference", else a user; kind 2 uploads a
    // server file. The completion gets an OfflineUploadResult.
    int Send(const CString& id, const TransferFileDesc& file, const FileSessionInfo& session, int kind,
             Callback completion, AsyContext* context);
    int SendToPeer(const CString& id, const TransferFileDesc& file, const CString& peer, Callback completion,
                   AsyContext* context);
    // Downloads into `path`; the completion gets an int code (0 success). Without one, listeners follow
    // StateChanged.
    void ReceiveOfflineFile(const OfflineFile& file, const CString& path, Callback completion = Callback(),
                            AsyContext* context = nullptr);
    void ReceiveRoomFile(const ChatRoomFile& file, const CString& path, Callback completion = Callback(),
                         AsyContext* context = nullptr);
    void ReceiveServerFile(const SessionFile& file, const CString& path, Callback completion = Callback(),
                           AsyContext* context = nullptr);

    void OnTransferEnd(const TransferProgressInfo* info, const HttpTransferJob* job);

    const TransferQueue& Queue() const { return m_queue; }

private:
    TransferTask* Current(AsyContext* context);
    void StartUpload(TransferTask& task);
    void ApplyUpload(TransferTask& task, const CString& digest);
    void ContinueUpload(TransferTask& task, bool useSlot);
    void StartReceive(TransferTask& task, const SessionFile& file, const CString& path, Callback completion,
                      AsyContext* context);
    void StartDownload(TransferTask& task, bool useSlot);
    void ParseTransferResult(TransferTask& task, const HttpTransferJob& job);
    void FinishUpload(TransferTask& task, const CString& fileId, const CString& url);
    void FinishDownload(TransferTask& task);
    void StopTask(TransferTask& task);
    void ResumeTask(const CString& id, bool useSlot);
    void Save(const TransferTask& task);
    void Fail(TransferTask& task);

    void OnDigest(AsyContext* context, void* result);
    void OnReqUploadAddr(AsyContext* context, void* reply);
    void OnUploadOffset(AsyContext* context, const FileUrl::Result* reply);
    void OnSlotAdmitted(const CString* id);

    ICtrl_FileTransfer* m_ctrl = nullptr;
    IProto_FileTransfer* m_proto = nullptr;
    IData_FileTransfer* m_table = nullptr;
    IFileTransfer* m_engine = nullptr;
    ICmnFileService* m_service = nullptr;
    CallbackMap m_callbacks;
    TransferQueue m_queue;
};
