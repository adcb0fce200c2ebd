#pragma once
// An ICtrl_FileTransfer that records the store writes of the running-transfer table and its handlers
// instead of posting them: the rows a test expects in the store, in order. Downloads and uploads wait for
// the test; GetFileInfo answers from `tasks`, which the test fills (End: a download's end as the
// controller reports it). Everything else does nothing.
//
//   RegisterModuleOf<ICtrl_FileTransfer, RecordingTransferCtrl>();
#include <map>
#include <vector>

#include "Module/FileTransfer/ICtrl_FileTransfer.h"
#include "Module/Service/IModule.h"
#include "base/Format.h"

class RecordingTransferCtrl : public ICtrl_FileTransfer, public ModuleImpl<RecordingTransferCtrl> {
public:
    std::vector<TransferTask> stored;  // every SetFileInfo
    std::vector<CString> deleted;      // every DelFileInfo
    // Every StartDownload and Upload, waiting until the test completes it.
    struct Transfer {
        CString path, url, query;
        int kind = -1;  // Upload's kind; -1 for a download
        ReplyFn completion;
        AsyContext* context = nullptr;
        UrlHelper::RedirectRule redirects;
    };
    std::vector<Transfer> transfers;
    std::vector<CString> cancelled;  // every Cancel
    bool refuseDownloads = false;

    // The contexts of transfers the test left running go with the double, as with the real controller.
    ~RecordingTransferCtrl() override {
        for (const Transfer& t : transfers) delete t.context;
    }

    using ICtrl_FileTransfer::StartDownload;
    CString StartDownload(const CString& path, const CString& url, const CString& query,
                          const UrlHelper::RedirectRule& redirects, ReplyFn completion, AsyContext* context) override {
        if (refuseDownloads) {
            delete context;
            return CString();
        }
        transfers.push_back({path, url, query, -1, completion, context, redirects});
        return FormatW(u"download-%d", static_cast<int>(transfers.size()));
    }
    CString Upload(const CString& path, int kind, ReplyFn completion, AsyContext* context) override {
        transfers.push_back({path, CString(), CString(), kind, completion, context, {}});
        return FormatW(u"upload-%d", static_cast<int>(transfers.size()));
    }
    // The end of the download of that id: its record at stage 8 with `result` (1 success), then the
    // state signal.
    void End(const CString& id, int result) {
        TransferTask& task = tasks[id];
        task.Id = id;
        task.Stage = 8;
        task.Result = result;
        StateChanged.Emit(&id, 8);
    }
    // Runs the completion of transfers[i] with `result` (an int* or NormalUploadResult*) and deletes its context.
    void Complete(std::size_t i, void* result) {
        Transfer t = transfers.at(i);
        transfers[i].completion = ReplyFn();
        transfers[i].context = nullptr;
        if (t.completion) t.completion(t.context, result);
        delete t.context;
    }

    void SetFileInfo(const TransferTask& task, Callback completion, AsyContext* context) override {
        stored.push_back(task);
        if (completion) completion(context);
    }
    void DelFileInfo(const CString& id, Callback completion, AsyContext* context) override {
        deleted.push_back(id);
        if (completion) completion(context);
    }

    bool GetFileInfo(const CString& id, TransferTask& out) override {
        auto it = tasks.find(id);
        if (it == tasks.end()) return false;
        out = it->second;
        return true;
    }
    // The rest does nothing.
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
    void Ping(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void Stop(const CString&) override {}
    void Cancel(const CString& id) override { cancelled.push_back(id); }
    void Resume(const CString&) override {}
    void IgnoreOfflineFiles(const std::vector<CString>&) override {}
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
    void SetUserData(const CString&, const CString&, Callback, AsyContext* context) override { delete context; }
    void GetAllFileInfo(TasksFn, AsyContext* context) override { delete context; }

    FileTransferLimits limits;
    std::map<CString, TransferTask> tasks;
};
