#pragma once
// The service-layer transfer controller as its running-transfer table and handlers reach it: the store
// writes of the tasks that must outlive a restart. The store work runs on the store thread; the
// completion (optional) runs on the user-interface thread with the caller's context value alone, which
// is never deleted here.
#include "Module/FileTransfer/TransferTask.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class ICtrl_FileTransfer {
public:
    using Callback = fastdelegate::FastDelegate<void(AsyContext*)>;

    // Inserts or replaces the stored row of the task.
    virtual void SetFileInfo(const TransferTask& task, Callback completion, AsyContext* context) = 0;
    virtual void DelFileInfo(const CString& id, Callback completion, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_FileTransfer() = default;
};
