#pragma once
// The running transfer of one chat file, owned by the file (BaseFile::Transfer) and kept as a row of
// the store's Transfer table. User-interface thread only.
#include <cstdint>
#include <memory>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

namespace FTRAN {

class BaseFile;

class ChatFileTransfer {
public:
    static constexpr int kUpload = 1;
    static constexpr int kDownload = 0;

    // What Done receives when the transfer ends: 0 success, -1 paused or failed.
    struct Result {
        int code = -1;
        ChatFileTransfer* transfer = nullptr;
    };
    using DoneCallback = fastdelegate::FastDelegate<void(AsyContext*, Result*)>;

    // A record with a new GUID id that belongs to no file (as the store reads it).
    ChatFileTransfer();
    ChatFileTransfer(const ChatFileTransfer&) = delete;
    ChatFileTransfer& operator=(const ChatFileTransfer&) = delete;
    // Deletes a context whose completion never ran.
    ~ChatFileTransfer();

    // A new transfer owned by `file`, replacing (and deleting) the one it had.
    static ChatFileTransfer& StartFor(BaseFile& file);
    // A copy of this record for `target`: every field but IsOnline (false), Done and Context (empty)
    // and File (the target).
    std::unique_ptr<ChatFileTransfer> CopyFor(BaseFile& target) const;

    // Calls Done once with {code, this}, then deletes Context; later calls do nothing.
    void Finish(int code);

    CString Id;
    int Direction = kDownload;
    CString Url;   // for downloads with the token and picture size as query parameters
    CString Path;  // the local source of an upload, the target of a download
    std::int64_t TransferedSize = 0;
    int Progress = 0;
    int Step = 1;
    bool IsPaused = false;
    bool IsOnline = false;  // to or from a peer's local file server
    bool Reserved = false;
    bool OfflineRequested = false;
    bool OnlineRequested = false;
    int TokenRenewals = 0;  // new tokens asked after 401s in a row (not stored)
    DoneCallback Done;
    AsyContext* Context = nullptr;  // owned; deleted after Done ran
    BaseFile* File = nullptr;       // the owner
};

}  // namespace FTRAN
