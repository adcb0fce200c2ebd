#pragma once
// An ICtrl_FileTransfer that records the store writes of the running-transfer table and its handlers
// instead of posting them: the rows a test expects in the store, in order. Everything else does nothing.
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

    // The rest does nothing.
    bool GetFileInfo(const CString&, TransferTask&) override { return false; }
    TransferTask* FindFileByPath(const CString&) override { return nullptr; }
    bool IsOnlineFile(const CString&) override { return false; }
    bool IsOnlineFolder(const CString&) override { return false; }
    FileTransferLimits& GetLimits() override { return limits; }
    void GetRoomSharedCount(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void GetRoomSharedFiles(const TransferListRequest&, ReplyFn, AsyContext* context) override { delete context; }
    void GetAllFile(const TransferListRequest&, ReplyFn, AsyContext* context) override { delete context; }
    bool Download(const CString&, const CString&, const CString&, const CString&, ReplyFn, AsyContext*) override {
        return false;
    }
    CString StartDownload(const CString&, const CString&, const CString&, ReplyFn, AsyContext*) override {
        return CString();
    }
    void Ping(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void Stop(const CString&) override {}
    void Cancel(const CString&) override {}
    void Resume(const CString&) override {}
    void IgnoreOfflineFiles(const std::vector<CString>&) override {}
    CString Upload(const CString&, int, ReplyFn, AsyContext* context) override {
        delete context;
        return CString();
    }
    int Send(const CString&, const TransferFileDesc&, const FileSessionInfo&, int, ReplyFn, AsyContext*) override {
        return 0;
    }
    int SendToPeer(const CString&, const TransferFileDesc&, const FullJid&, int, ReplyFn, AsyContext*) override {
        return 0;
    }
    void ReceiveFile(const ServerFile*, const CString&) override {}
    CString ToOnline(const CString&) override { return CString(); }
    bool CheckOnlineFolder(const CString&) override { return false; }
    CString GetDownloadToken() override { return CString(); }
    void SetUserData(const CString&, const CString&, Callback, AsyContext*) override {}
    void GetAllFileInfo(TasksFn, AsyContext*) override {}

    FileTransferLimits limits;
};
