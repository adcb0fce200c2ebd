#pragma once
// The common face of the service-layer transfer handlers (normal files, offline files, online files and
// online folders): their signals, which the transfer controller passes on, and the three operations it
// routes to the handler that owns a task. Their requests carry the task id in an IdContext.
// User-interface thread only.
#include <cstdint>

#include "Module/FileTransfer/ServerFile.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/Signal.h"

// The file a send carries: a local path or a known digest (or both).
struct TransferFileDesc {
    CString Path;
    CString Name;
    CString Digest;  // the folder handler: a text carried to the offers
    int Word = 0;
    std::int64_t Size = 0;
};

class IData_FileTransfer;
struct TransferTask;

class ITransferHandler {
public:
    // Stages of a task (TransferTask::Stage).
    static constexpr int kAdded = 1;
    static constexpr int kPreparing = 2;       // digest running
    static constexpr int kPrepareFailed = 3;   // no byte moved
    static constexpr int kWaitingSlot = 4;
    static constexpr int kMoving = 6;
    static constexpr int kInterrupted = 7;     // may be resumed
    static constexpr int kFinished = 8;

    // A peer offered a file or folder to this client.
    Signal<const ServerFile*> FileOffered;
    // Progress of a peer transfer: the server's text or the id, id, bytes done, total, bytes per second.
    Signal<const CString*, const CString*, std::uint64_t, std::uint64_t, std::uint32_t> Progress;
    // A task entered a stage: id, stage.
    Signal<const CString*, int> StateChanged;
    // An offer with no local task left was withdrawn: id, peer.
    Signal<const CString*, const CString*> OfferClosed;

    // Stops so that the transfer can be resumed later.
    virtual void Stop(CString id) = 0;
    // Stops for good.
    virtual void Cancel(CString id) = 0;
    virtual void Resume(CString id) = 0;

protected:
    ~ITransferHandler() = default;
    // Sets the task's stage and tells the listeners (who may remove the task: `task` may dangle after).
    void SetStage(TransferTask& task, int stage);
    // The task of a request's IdContext; null when it is gone.
    static TransferTask* TaskOf(IData_FileTransfer* table, AsyContext* context);
};

