#pragma once
// The service-layer transfer controller as its running-transfer table and handlers reach it: the store
// writes of the tasks that must outlive a restart. The store work runs on the store thread; the
// completion (optional) runs on the user-interface thread with the caller's context value alone, which
// is never deleted here.
#include "Module/FileTransfer/TransferTask.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class ICtrl_FileTransfer {
public:
    using Callback = fastdelegate::FastDelegate<void(AsyContext*)>;
    using ReplyFn = CallbackMap::Callback;  // (caller context, result*)

    // Inserts or replaces the stored row of the task.
    virtual void SetFileInfo(const TransferTask& task, Callback completion, AsyContext* context) = 0;
    virtual void DelFileInfo(const CString& id, Callback completion, AsyContext* context) = 0;

    // Transfers of the older avatar controller and the update window. A download under a new id into
    // `path`, `query` added to the URL; the completion gets an int* code (0 success). The id, or an empty
    // text when refused: the completion then never runs and the context is deleted.
    virtual CString StartDownload(const CString& path, const CString& url, const CString& query, ReplyFn completion,
                                  AsyContext* context) = 0;
    // kind 0, 1 or 2 (2: a picture); the completion gets a NormalUploadResult*. The transfer's id.
    virtual CString Upload(const CString& path, int kind, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_FileTransfer() = default;
};
