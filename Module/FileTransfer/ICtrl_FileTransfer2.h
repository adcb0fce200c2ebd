#pragma once
// The controller of the files that travel inside chat messages (images, voice clips, ordinary files,
// folders, article attachments): keeps every file in use by its Id, stores it, and drives its upload or
// download (file id, digest, upload address, token, resume offset, HTTP; or a peer-to-peer offer of a
// folder). Every operation, completion and signal is on the user-interface thread.
#include <cstdint>
#include <memory>

#include "Module/ChatSession/ChatRoute.h"
#include "Module/FileTransfer/BaseFile.h"
#include "Module/FileTransfer/ChatFileTransfer.h"
#include "Module/FileTransfer/FileTransferLimits.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

namespace FTRAN {

// What Send takes: a new file of a chat message and the completion of its upload.
struct SendRequest {
    int Type = BaseFile::kNormalFile;  // 1 image, 3 voice, 4 ordinary file, 5 folder
    std::unique_ptr<ChatRoute> Route;  // handed to the file
    CString MsgId;
    CString Path;  // the local file or folder
    CString Digest;
    CString Addr;
    CString Name;           // empty: the file-name part of Path
    std::int64_t Size = 0;  // 0: measured
    CString Id;
    ChatFileTransfer::DoneCallback Done;
    AsyContext* Context = nullptr;  // owned by the request until Send takes it
};

// What Receive takes besides the file id and the target.
struct ReceiveRequest {
    ChatFileTransfer::DoneCallback Done;
    AsyContext* Context = nullptr;
    int WantMain = 1;  // an image: 1 the main (small) record, 0 its partner (large)
};

class ICtrl_FileTransfer2 {
public:
    // The reasons written to BaseFile::FailReason.
    static constexpr int kReasonCancelled = 1;
    static constexpr int kReasonSourceEnded = 2;
    static constexpr int kReasonFailed = 3;
    static constexpr int kReasonReset = 4;

    // {code 0/-1, the file} valid during the call.
    struct FileResult {
        int code = -1;
        BaseFile* file = nullptr;
    };
    // {code 0/-1, reachable base addresses}.
    struct PingResult {
        int code = -1;
        std::vector<CString> addresses;
    };
    using FileCallback = fastdelegate::FastDelegate<void(AsyContext*, FileResult*)>;
    using PingCallback = fastdelegate::FastDelegate<void(AsyContext*, PingResult*)>;
    using DoneCallback = fastdelegate::FastDelegate<void(AsyContext*)>;

    Signal<BaseFile*> FileChanged;     // after every change of a file's state or transfer
    Signal<BaseFile*> Unused;          // never emitted
    Signal<BaseFile*> ToOnlineFailed;  // the peer did not answer a request to go peer to peer
    Signal<BaseFile*> OnlineSendFailed;  // a peer-to-peer offer failed

    // Takes the request's route and context (a refused type deletes the context).
    virtual void Send(SendRequest& request) = 0;
    // `request` may be null (no completion; an image's main record).
    virtual void Receive(const CString& id, const CString& target, const ReceiveRequest* request) = 0;
    virtual void ToOnline(const CString& id, const CString& target) = 0;
    virtual void ToOffline(const CString& id) = 0;
    virtual void Cancel(const CString& id) = 0;
    virtual void Resume(const CString& id, ChatFileTransfer::DoneCallback done, AsyContext* context) = 0;
    virtual BaseFile* FindFile(const CString& id) = 0;
    virtual void GetFileAsync(const CString& id, FileCallback completion, AsyContext* context) = 0;
    virtual BaseFile* GetFile(const CString& id) = 0;
    // A copy made on the first call, never refreshed.
    virtual FileTransferLimits& GetLimits() = 0;
    // Takes the file built by the message layer from a received message.
    virtual void HandleChatMsgEmbeddedFile(std::unique_ptr<BaseFile> file) = 0;
    virtual void Ping(const CString& peer, PingCallback completion, AsyContext* context) = 0;
    virtual void FillFromIdRelation(BaseFile& file) = 0;
    virtual CString GetMsgIdOfFile(const CString& fileId) = 0;
    virtual void Reset(const CString& id) = 0;
    virtual void DelFile(DoneCallback completion, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_FileTransfer2() = default;
};

}  // namespace FTRAN
