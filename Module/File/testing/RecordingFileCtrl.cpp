/*
 * Stands in for the file controller with records held in memory: it logs what callers ask for and
 * transfers nothing. Receive and Send install a record and a waiting caller, and the code driving
 * it then moves that record with Step and Finish until an end step answers the callers.
 * Local-network checks likewise stay pending until AnswerIsLanUser, while lookups and store
 * operations are answered within the call. Completions run synchronously and may call back in, so
 * lists are detached before they are walked.
 */
#include "Module/File/testing/RecordingFileCtrl.h"

#include <utility>

namespace {

bool Ended(int step) { return step == 6 || step == 15; }
// Includes the end step 15, so finishing an upload that has already ended keeps it at 15 instead
// of moving it to 6.
bool UploadStep(int step) { return step >= 7 && step <= 15; }

RecordingFileCtrl::Call NewCall(const char* op, const CString& id = CString()) {
    RecordingFileCtrl::Call call;
    call.op = op;
    call.id = id;
    return call;
}

}  // namespace

// Callers still waiting are not answered here; their contexts are owned by this object until then,
// so they are deleted.
RecordingFileCtrl::~RecordingFileCtrl() {
    for (auto& [id, waiters] : m_waiters)
        for (Waiter& w : waiters) delete w.context;
    for (LanCheck& check : m_lanChecks) delete check.context;
}

std::vector<RecordingFileCtrl::Call> RecordingFileCtrl::CallsOf(const std::string& op) const {
    std::vector<Call> calls;
    for (const Call& call : m_calls)
        if (call.op == op) calls.push_back(call);
    return calls;
}

FileInfo& RecordingFileCtrl::Start(const FileInfo& file, FileCallback completion, AsyContext* context) {
    // The old record is moved out, not destroyed, because its waiting callers receive a pointer to
    // it below. The new record and caller go in first, so a callback that looks up the id finds
    // the new transfer.
    std::unique_ptr<FileInfo> old = std::move(m_files[file.Id]);
    std::vector<Waiter> oldWaiters = std::exchange(m_waiters[file.Id], {});
    m_files[file.Id] = std::make_unique<FileInfo>(file);
    m_waiters[file.Id].push_back(Waiter{completion, context});
    for (Waiter& w : oldWaiters) {
        FileResult result{old ? 0 : -1, old.get()};
        CompleteRequest(w.completion, w.context, &result);
    }
    return *m_files[file.Id];
}

void RecordingFileCtrl::AnswerWaiters(const CString& id) {
    // Emptying the list first means a caller added by one of these callbacks waits for the next
    // end.
    std::vector<Waiter> waiters = std::exchange(m_waiters[id], {});
    for (Waiter& w : waiters) {
        // Looked up again for each caller, since the previous callback may have deleted or
        // replaced the record.
        FileInfo* file = FindFile(id);
        FileResult result{file ? 0 : -1, file};
        CompleteRequest(w.completion, w.context, &result);
    }
}

bool RecordingFileCtrl::Step(const CString& id, int step, const Edit& edit) {
    FileInfo* file = FindFile(id);
    if (!file) return false;
    // Runs before the step is assigned, so an edit can change other fields but its value for Step
    // is overwritten.
    if (edit) edit(*file);
    file->Process.Step = step;
    Changed.Emit(file);
    if (Ended(step)) AnswerWaiters(id);
    return true;
}

bool RecordingFileCtrl::Finish(const CString& id, bool success, const Edit& edit, int error) {
    FileInfo* file = FindFile(id);
    if (!file) return false;
    FileProcess& p = file->Process;
    // Failing at step 9 stores LastStep 9 and ends at 15; a second failure finds step 15 and
    // leaves LastStep at 9.
    if (!success && !Ended(p.Step)) p.LastStep = p.Step;
    p.Finished = success;
    p.Error = success ? 0 : error;
    return Step(id, UploadStep(p.Step) ? 15 : 6, edit);
}

bool RecordingFileCtrl::AnswerIsLanUser(int code) {
    if (m_lanChecks.empty()) return false;
    LanCheck check = m_lanChecks.front();
    // Removed before the answer, so a callback can queue or answer another check. Checks are
    // answered oldest first.
    m_lanChecks.erase(m_lanChecks.begin());
    CompleteRequest(check.completion, check.context, &code);
    return true;
}

void RecordingFileCtrl::SetOldFiles(int code, std::vector<OldFileInfo> files) {
    m_oldCode = code;
    m_oldFiles = std::move(files);
}

void RecordingFileCtrl::Receive(const FileReceiveRequest* request, FileCallback completion, AsyContext* context) {
    Call call = NewCall("receive", request->Id);
    // Fills just the part shared with uploads; the upload fields of the logged call keep their
    // defaults.
    static_cast<FileReceiveRequest&>(call.send) = *request;
    m_calls.push_back(call);
    FileInfo& started = Start(NewFileRecord(*request), completion, context);
    Changed.Emit(&started);
}

void RecordingFileCtrl::Send(const FileSendRequest* request, FileCallback completion, AsyContext* context) {
    Call call = NewCall("send", request->Id);
    call.send = *request;
    m_calls.push_back(call);
    FileInfo file = NewFileRecord(*request);
    file.Receiver = request->Receiver;
    file.Process.Step = 7;
    file.Process.SmallSize = request->SmallSize;
    file.Process.ServerFileId = request->ServerFileId;
    FileInfo& started = Start(file, completion, context);
    Changed.Emit(&started);
}

void RecordingFileCtrl::Resume(const CString& id, FileCallback completion, AsyContext* context) {
    m_calls.push_back(NewCall("resume", id));
    FileInfo* file = FindFile(id);
    if (!file || (Ended(file->Process.Step) && file->Process.Finished)) {
        FileResult result{file ? 0 : -1, file};
        return CompleteRequest(completion, context, &result);
    }
    // Queued before the restart, so the caller is also answered if a Changed handler finishes the
    // file at once.
    m_waiters[id].push_back(Waiter{completion, context});
    // A failed upload restarts at 8 and a failed download at 1, whatever LastStep holds. A running
    // file keeps its step.
    if (Ended(file->Process.Step)) Step(id, file->Process.Step == 15 ? 8 : 1);
}

void RecordingFileCtrl::Cancel(const CString& id, const int* error, CodeCallback completion, AsyContext* context) {
    Call call = NewCall("cancel", id);
    call.error = error ? *error : 0;
    m_calls.push_back(call);
    FileInfo* file = FindFile(id);
    // Fixed before Finish, whose callbacks may delete the record; the file's own callers are
    // answered before the canceller.
    int code = file ? 0 : -1;
    if (file && !Ended(file->Process.Step)) Finish(id, false, Edit(), call.error);
    CompleteRequest(completion, context, &code);
}

void RecordingFileCtrl::GetFiles(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) {
    Call call = NewCall("get");
    call.ids = ids;
    m_calls.push_back(call);
    FileListResult result;
    result.code = 0;
    for (const CString& id : ids)
        if (FileInfo* file = FindFile(id)) result.files.push_back(file);
    CompleteRequest(completion, context, &result);
}

void RecordingFileCtrl::Set(const FileSetRequest* request, IFileStorage::Callback completion, AsyContext* context) {
    Call call = NewCall("set", request->Id);
    call.set = *request;
    m_calls.push_back(call);
    std::unique_ptr<FileInfo>& slot = m_files[request->Id];
    // An existing record is overwritten in place, so pointers to it stay valid and fields outside
    // the request, such as Name and Size, are kept.
    if (!slot) slot = std::make_unique<FileInfo>();
    ApplyFileSet(*slot, *request);
    IFileStorage::Result stored{0};
    CompleteRequest(completion, context, &stored);
    if (Ended(request->Step)) AnswerWaiters(request->Id);
}

void RecordingFileCtrl::Del(const CString& id, IFileStorage::Callback completion, AsyContext* context) {
    m_calls.push_back(NewCall("del", id));
    // Erased before the waiting callers are answered, so they get -1 and a null record.
    m_files.erase(id);
    AnswerWaiters(id);
    IFileStorage::Result stored{0};
    CompleteRequest(completion, context, &stored);
}

void RecordingFileCtrl::IsLanUser(const CString& peer, CodeCallback completion, AsyContext* context) {
    m_calls.push_back(NewCall("lan", peer));
    m_lanChecks.push_back(LanCheck{completion, context});
}

FileInfo* RecordingFileCtrl::FindFile(const CString& id) {
    auto it = m_files.find(id);
    return it == m_files.end() ? nullptr : it->second.get();
}

void RecordingFileCtrl::GetOldFile(const std::vector<CString>& ids, IFileStorage::OldFileListCallback completion,
                                   AsyContext* context) {
    Call call = NewCall("old");
    call.ids = ids;
    m_calls.push_back(call);
    IFileStorage::OldFileListResult result;
    result.code = m_oldCode;
    // The prepared list is returned whatever ids were asked for; with a nonzero code it stays
    // empty.
    if (m_oldCode == 0) result.files = m_oldFiles;
    CompleteRequest(completion, context, &result);
}
