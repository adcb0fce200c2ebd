#pragma once
// The HTTP(S) transfer engine of the older file stack, as far as the runtime's uploads use it: one file
// posted to a URL (the URL carries its token), from a start offset, with "Range: bytes=<offset>-".
// User-interface thread only; the bytes move on a thread of the engine's own.
#include <cstdint>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

// What an upload's completion receives, valid during the call.
struct FileTransferDone {
    int result = -1;  // 0 the file went up (the service answered 2xx), -1 otherwise
};

class IFileTransfer {
public:
    // (caller's context, FileTransferDone*)
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, void*)>;

    // Starts the upload and returns at once. `completion` runs exactly once on the user-interface thread
    // with `context` and the outcome, then `context` is deleted. False when the start was refused (a
    // transfer with this id runs already, or no thread took it): the completion has then run with -1.
    virtual bool Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                        Callback completion, AsyContext* context) = 0;

protected:
    virtual ~IFileTransfer() = default;
};
