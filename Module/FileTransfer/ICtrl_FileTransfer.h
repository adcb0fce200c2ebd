#pragma once
// The service-layer transfer controller: plain uploads and downloads through the file service with its
// token (the installer, the older avatars), offline and chat-room files, files and folders straight to
// peers, the running tasks and their store. Every operation, signal and completion runs on the
// user-interface thread; the store work runs on the store thread.
//
// Store writes (SetFileInfo, SetUserData, DelFileInfo, GetAllFileInfo): the completion (optional) runs
// on the user-interface thread with the caller's context value, which is never deleted here.
#include <cstdint>
#include <vector>

#include "Module/FileTransfer/FileTransferLimits.h"
#include "Module/FileTransfer/ITransferHandler.h"
#include "Module/FileTransfer/TransferTask.h"
#include "Module/Service/VizRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"
#include "base/UrlHelper.h"

// A page of a server list: a chat room's shared files (GetRoomSharedFiles), or the user's offline files
// and, unless OfflineOnly, the room's shared files (GetAllFile).
struct TransferListRequest {
    CString RoomJid;
    CString Peer;        // offline files with this peer only; empty: any
    int Statuses = 0;    // OfflineFileStatus flags; 0: any
    int StartIndex = 0;
    int MaxNumber = 100;
    bool OfflineOnly = false;
};

// What a list's completion receives, valid during the call.
struct TransferListResult {
    int Code = -1;
    std::vector<TransferTask> Tasks;
};

class ICtrl_FileTransfer {
public:
    using Callback = fastdelegate::FastDelegate<void(AsyContext*)>;
    using ReplyFn = CallbackMap::Callback;  // (caller's context, result record*)
    using TasksFn = fastdelegate::FastDelegate<void(AsyContext*, const std::vector<TransferTask>*)>;

    // Send types.
    static constexpr int kSendOffline = 0;
    static constexpr int kSendOnline = 1;
    static constexpr int kSendServerFile = 2;
    static constexpr int kSendOnlineFolder = 3;

    // (id, stage)
    Signal<const CString*, int> StateChanged;
    // (id, bytes per second, done / total, total)
    Signal<const CString*, std::uint32_t, double, std::uint64_t> Progress;
    // A peer offered a file or folder: the receiving task it would become (valid during the call).
    Signal<const TransferTask*> FileOffered;
    // (old id, the task under its new id)
    Signal<const CString*, const TransferTask*> IdChanged;
    // (id, peer)
    Signal<const CString*, const CString*> OfferClosed;

    virtual bool GetFileInfo(const CString& id, TransferTask& out) = 0;
    virtual TransferTask* FindFileByPath(const CString& path) = 0;
    virtual bool IsOnlineFile(const CString& id) = 0;
    virtual bool IsOnlineFolder(const CString& id) = 0;
    virtual FileTransferLimits& GetLimits() = 0;
    virtual void GetRoomSharedCount(const CString& roomJid, ReplyFn completion, AsyContext* context) = 0;
    // The completion gets a TransferListResult.
    virtual void GetRoomSharedFiles(const TransferListRequest& request, ReplyFn completion, AsyContext* context) = 0;
    virtual void GetAllFile(const TransferListRequest& request, ReplyFn completion, AsyContext* context) = 0;
    // A download through the file service; `query` ("name=value", or empty) is added to the URL. The
    // completion gets an int (0 success). False when the id runs already.
    virtual bool Download(const CString& id, const CString& path, const CString& url, const CString& query,
                          ReplyFn completion, AsyContext* context) = 0;
    // The same under a new id, which is returned (empty when refused); redirects go where `redirects` lets them.
    virtual CString StartDownload(const CString& path, const CString& url, const CString& query,
                                  const UrlHelper::RedirectRule& redirects, ReplyFn completion,
                                  AsyContext* context) = 0;
    CString StartDownload(const CString& path, const CString& url, const CString& query, ReplyFn completion,
                          AsyContext* context) {
        return StartDownload(path, url, query, UrlHelper::RedirectRule(), completion, context);
    }
    // Which of this client's server addresses the peer (a full JID) reaches (a PingReachable).
    virtual void Ping(const CString& peer, ReplyFn completion, AsyContext* context) = 0;
    virtual void Stop(const CString& id) = 0;
    virtual void Cancel(const CString& id) = 0;
    virtual void Resume(const CString& id) = 0;
    virtual void IgnoreOfflineFiles(const std::vector<CString>& fileIds) = 0;
    // A plain upload (kind 0, 1 or 2) under a new id, which is returned; the completion gets a
    // NormalUploadResult.
    virtual CString Upload(const CString& path, int kind, ReplyFn completion, AsyContext* context) = 0;
    // type kSend…: 0 without path and name or when the id runs already; 1 started.
    virtual int Send(const CString& id, const TransferFileDesc& file, const FileSessionInfo& session, int type,
                     ReplyFn completion, AsyContext* context) = 0;
    virtual int SendToPeer(const CString& id, const TransferFileDesc& file, const FullJid& peer, int type,
                           ReplyFn completion, AsyContext* context) = 0;
    // Receives an offered or listed file (by its GetType) into `target`.
    virtual void ReceiveFile(const ServerFile* file, const CString& target) = 0;
    // An offline send to a user goes to the peer straight instead: the new task's id, or empty.
    virtual CString ToOnline(const CString& id) = 0;
    virtual bool CheckOnlineFolder(const CString& path) = 0;
    // The token held, or empty (one is then asked for).
    virtual CString GetDownloadToken() = 0;

    // Inserts or replaces the stored row of the task.
    virtual void SetFileInfo(const TransferTask& task, Callback completion, AsyContext* context) = 0;
    virtual void SetUserData(const CString& id, const CString& data, Callback completion, AsyContext* context) = 0;
    virtual void GetAllFileInfo(TasksFn completion, AsyContext* context) = 0;
    virtual void DelFileInfo(const CString& id, Callback completion, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_FileTransfer() = default;
};
