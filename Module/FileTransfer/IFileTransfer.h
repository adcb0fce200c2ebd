#pragma once
// The HTTP(S) transfer engine of the older file stack: uploads (one POST from an offset, "Range:
// bytes=<offset>-"), downloads into a file through "<path>.tmp" (renamed into place once whole, kept
// when cancelled so that a later download from its length resumes it), and downloads of a small answer
// into memory. URLs carry their tokens. Uploads run on temporary threads; downloads one after another on
// the engine's own thread (logical thread 7). Starts, Cancel, completions and signals: user-interface
// thread only.
#include <cstdint>

#include "Module/FileTransfer/HttpTransferJob.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"
#include "base/UrlHelper.h"

// What a transfer's completion receives, valid during the call.
struct FileTransferDone {
    int result = -1;                       // 0 every byte was moved and the service answered 2xx, -1 otherwise
    const HttpTransferJob* job = nullptr;  // the outcome in detail (status, sizes, info, answer body)
};

class IFileTransfer {
public:
    // (caller's context, FileTransferDone*)
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, void*)>;

    // A transfer started: its id.
    Signal<const CString*> Began;
    // A transfer ended, after its completion: its record and job.
    Signal<const TransferProgressInfo*, const HttpTransferJob*> Ended;
    // Progress of a running transfer, at most about twice a second: id, bytes done (the start offset
    // included), total (0 while unknown), bytes per second since the report before.
    Signal<const CString*, std::uint64_t, std::uint64_t, std::uint32_t> Progress;

    // Each start returns at once. `completion` runs exactly once on the user-interface thread with
    // `context` and the outcome, then `context` is deleted. False when the start was refused (a transfer
    // with this id runs already, or no thread took it): the completion has then run, with -1.
    virtual bool Upload(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                        Callback completion, AsyContext* context) = 0;
    // Into localPath through localPath + ".tmp", from `offset` (the length of a ".tmp" left by a cancelled
    // download). `tag` is the caller's, kept with the transfer. Redirects are followed up to twice where
    // `redirects` lets them go (never from HTTPS down to HTTP); one it refuses fails the download.
    virtual bool Download(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset,
                          int tag, const UrlHelper::RedirectRule& redirects, Callback completion,
                          AsyContext* context) = 0;
    bool Download(const CString& id, const CString& localPath, const CString& url, std::uint64_t offset, int tag,
                  Callback completion, AsyContext* context) {
        return Download(id, localPath, url, offset, tag, UrlHelper::RedirectRule(), completion, context);
    }
    // The same from the start, under a new id.
    virtual bool Download(const CString& localPath, const CString& url, Callback completion, AsyContext* context) = 0;
    // The answer's body into the job's Body (up to the HTTP body limit of base/InputLimits.h), under a new id.
    virtual bool Download(const CString& url, Callback completion, AsyContext* context) = 0;
    // Ends a running transfer as cancelled (its connection is broken at once) with `reason` in its job;
    // an unknown id is ignored.
    virtual void Cancel(const CString& id, int reason) = 0;

protected:
    virtual ~IFileTransfer() = default;
};
