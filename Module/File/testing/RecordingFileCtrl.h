#pragma once
// An IFileCtrl in which the test plays the transfers: it records every call and keeps the records as the
// controller does (Send starts one at step 7, Receive at 0, Set writes one, Del forgets it), and moves a
// record on only when the test says (Step, Finish), emitting Changed as the controller does and
// answering the callers of Send, Receive and Resume once the record has ended. Cancel ends a running
// record at once with the error given. Set, Del and GetFiles answer at once; IsLanUser waits for
// AnswerIsLanUser; GetOldFile answers with what SetOldFiles preset. No threads, store or network.
//
//   RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
//   handler.SendFile(msg);                     // the code under test sends through the double
//   files->Step(id, 14);                        // Changed: the transfer runs
//   files->Finish(id, true, [](FileInfo& f) { f.Url = u"https://files/1"; });
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/File/IFileCtrl.h"
#include "Module/Service/IModule.h"

class RecordingFileCtrl : public IFileCtrl, public ModuleImpl<RecordingFileCtrl> {
public:
    struct Call {
        std::string op;  // "send", "receive", "resume", "cancel", "set", "del", "get", "lan", "old"
        CString id;      // the record id (the peer for "lan")
        FileSendRequest send;  // "send", and the FileReceiveRequest part for "receive"
        FileSetRequest set;    // "set"
        int error = 0;         // "cancel"
        std::vector<CString> ids;  // "get", "old"
    };
    using Edit = std::function<void(FileInfo&)>;

    RecordingFileCtrl() = default;
    // Callers still waiting are dropped with their contexts, uncalled.
    ~RecordingFileCtrl() override;

    const std::vector<Call>& Calls() const { return m_calls; }
    std::vector<Call> CallsOf(const std::string& op) const;
    void ClearCalls() { m_calls.clear(); }

    // Moves the record to `step` (after `edit`, when given) and emits Changed; an end step (6 or 15)
    // answers the callers waiting for it. False for an unknown id.
    bool Step(const CString& id, int step, const Edit& edit = Edit());
    // Ends the record at the end step of its direction, finished or failed with `error`.
    bool Finish(const CString& id, bool success, const Edit& edit = Edit(), int error = kErrorFailed);
    // Answers the oldest waiting IsLanUser; false when none waits.
    bool AnswerIsLanUser(int code);
    std::size_t WaitingLanChecks() const { return m_lanChecks.size(); }
    // What GetOldFile answers from now on.
    void SetOldFiles(int code, std::vector<OldFileInfo> files);

    // IFileCtrl
    void Receive(const FileReceiveRequest* request, FileCallback completion, AsyContext* context) override;
    void Send(const FileSendRequest* request, FileCallback completion, AsyContext* context) override;
    void Resume(const CString& id, FileCallback completion, AsyContext* context) override;
    void Cancel(const CString& id, const int* error, CodeCallback completion, AsyContext* context) override;
    void GetFiles(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) override;
    void Set(const FileSetRequest* request, IFileStorage::Callback completion, AsyContext* context) override;
    void Del(const CString& id, IFileStorage::Callback completion, AsyContext* context) override;
    void IsLanUser(const CString& peer, CodeCallback completion, AsyContext* context) override;
    FileInfo* FindFile(const CString& id) override;
    void GetOldFile(const std::vector<CString>& ids, IFileStorage::OldFileListCallback completion,
                    AsyContext* context) override;

private:
    struct Waiter {
        FileCallback completion;
        AsyContext* context;
    };
    struct LanCheck {
        CodeCallback completion;
        AsyContext* context;
    };
    // Puts a new record under its id; callers of a record it replaces are answered with it.
    FileInfo& Start(const FileInfo& file, FileCallback completion, AsyContext* context);
    void AnswerWaiters(const CString& id);

    std::vector<Call> m_calls;
    std::map<CString, std::unique_ptr<FileInfo>> m_files;
    std::map<CString, std::vector<Waiter>> m_waiters;
    std::vector<LanCheck> m_lanChecks;
    int m_oldCode = 0;
    std::vector<OldFileInfo> m_oldFiles;
};
