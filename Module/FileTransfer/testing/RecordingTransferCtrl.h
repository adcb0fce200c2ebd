#pragma once
// An ICtrl_FileTransfer that records the store writes of the running-transfer table and its handlers
// instead of posting them: the rows a test expects in the store, in order.
//
//   RegisterModuleOf<ICtrl_FileTransfer, RecordingTransferCtrl>();
#include <vector>

#include "Module/FileTransfer/ICtrl_FileTransfer.h"
#include "Module/Service/IModule.h"

class RecordingTransferCtrl : public ICtrl_FileTransfer, public ModuleImpl<RecordingTransferCtrl> {
public:
    std::vector<TransferTask> stored;  // every SetFileInfo
    std::vector<CString> deleted;      // every DelFileInfo

    void SetFileInfo(const TransferTask& task, Callback completion, AsyContext* context) override {
        stored.push_back(task);
        if (completion) completion(context);
    }
    void DelFileInfo(const CString& id, Callback completion, AsyContext* context) override {
        deleted.push_back(id);
        if (completion) completion(context);
    }
};
