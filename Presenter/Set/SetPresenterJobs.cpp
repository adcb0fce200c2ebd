// The settings' maintenance jobs: the cache's size, clearing the local records or the cache, and the
// problem check.
#include <Poco/LocalDateTime.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/File/IFileCtrl.h"
#include "Module/Service/Ctrl_/BGTask.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UserSessionRecords.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Set/SetPresenter.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/ResolvedPath.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/WallClock.h"

namespace fs = std::filesystem;

namespace {

// Runs the jobs as chains that start on the user-interface thread, hand their slow file work to
// another thread and return through posted reports or completions. Such a hand-over carries the
// presenter's live id instead of a bare pointer, because the settings may close while the work
// runs. Both clearing jobs meet in StartClearCacheFolders, whose final report saves the timestamps
// and signs the user out. The problem check goes from the upload address through packing to the
// upload, and looks at m_checkCancelled at each of these steps.
constexpr const char* kJobsTag = "SetPresenter";

using ResolvedPath::Native;

// `path` lies strictly below `root`.
bool Below(const fs::path& path, const fs::path& root) { return path != root && ResolvedPath::Within(path, root); }

// Counts by recursion and stops quietly at the first error, so a missing folder gives 0 and one
// that fails midway gives the count so far. Folders themselves are not counted, which matches the
// deletion, where only removed files and links advance the counter.
int CountBelow(const fs::path& folder) {
    int count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // symlink_status looks at the entry itself, so a link to a folder is counted as one entry
        // and not descended into.
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (fs::is_directory(status)) count += CountBelow(it->path());
        else ++count;  // files and links alike
    }
    return count;
}

// Reports of the jobs go to the user-interface thread and reach the presenter while it lives.
void PostReport(ITrdDispatch* dispatcher, LivePresenterSet::Id owner, bool clear, int state, double progress) {
    // The task holds only values, no presenter pointer: by the time it runs the settings may be
    // closed, and then the report is dropped.
    DispatchTask(dispatcher, LogicalThread::UI, [owner, clear, state, progress] {
        SetPresenter* presenter = SetPresenter::Instance();
        if (!presenter || !LivePresenterSet::IsLive(owner)) return;
        SetPresenter::Report(*presenter, clear, state, progress);
    });
}

}  // namespace

// ---- the file work

void SetPresenter::DeleteFolderWithProgress(const CString& folder, DeleteRun& run) {
    // Works depth first and shares one run across the recursion, so the counter goes on through
    // subfolders and from one folder to the next. A missing folder yields no entries and passes
    // without effect.
    const fs::path root = Native(folder);
    std::error_code error;
    std::vector<fs::path> entries;
    // The entries are collected before anything is deleted, because the standard leaves open
    // whether a directory iterator notices entries removed while it is running.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const fs::file_status status = fs::symlink_status(entry, error);
        if (error) continue;
        if (fs::is_directory(status)) {
            DeleteFolderWithProgress(StringHelper::Utf8ToCString(entry.string().c_str()), run);
            continue;
        }
        // a link goes itself; what it points to stays
        if (!fs::remove(entry, error) || error) continue;
        ++run.counter;
        // Maps the share of deleted files onto the range from run.start to 1. With a start of 0.4
        // and 5 of 10 files deleted this is 0.5 * 0.6 + 0.4 = 0.7. A total of 0 gives 1.0 and
        // avoids the division.
        const double progress = run.total > 0 ? static_cast<double>(run.counter) / run.total * (1.0 - run.start) + run.start : 1.0;
        if (progress > run.last + kReportStep && run.report) run.report(progress);
        run.last = progress;
    }
    fs::remove(root, error);  // fails silently while something stays
}

// Resolves both sides before comparing them, so the test sees where a folder really lies and not
// how its path is written. A data folder itself does not pass, since Below demands a path strictly
// inside it.
std::vector<CString> SetPresenter::CacheFolders() {
    const CurrentUserInfo me = CurrentUserOrEmpty();
    // the user's two data folders (the pictures lie below the second)
    const fs::path home = ResolvedPath::Of(me.userFolder);
    const fs::path sibling = ResolvedPath::Of(UserFolders::SiblingOf(me.userFolder, GetAppPaths().accountsFolder));
    std::vector<CString> folders;
    for (const CString& folder : {me.imageTempFolder, me.fileRecvFolder, me.voiceTempFolder, me.videoTempFolder}) {
        // only what lies inside the user's data folders, reached without a link leading out
        const fs::path resolved = ResolvedPath::Of(folder);
        if (!Below(resolved, home) && !Below(resolved, sibling)) {
            // An empty setting is skipped without a warning; only a real path that was refused is
            // logged.
            if (!folder.IsEmpty()) KLOG_WARN(kJobsTag, u"not cleared: %s lies outside the user's folder", folder);
            continue;
        }
        // The resolved path is handed on, so the deletion works on the very path that was checked.
        folders.push_back(StringHelper::Utf8ToCString(resolved.string().c_str()));
    }
    return folders;
}

int SetPresenter::CountFiles(const std::vector<CString>& folders) {
    int count = 0;
    for (const CString& folder : folders) count += CountBelow(Native(folder));
    return count;
}

// ---- the cache's size

void SetPresenter::StartCacheSize() {
    // Only received files and images are measured, although clearing also empties the voice and
    // video folders. The paths are copied into the task first, so the worker does not read the
    // user's session.
    const CurrentUserInfo me = CurrentUserOrEmpty();
    struct Measure {
        CString received, images;
        std::uint64_t size = 0;
    };
    auto measure = std::make_unique<Measure>();
    measure->received = me.fileRecvFolder;
    measure->images = me.imageTempFolder;
    const LivePresenterSet::Id owner = LivePresenterSet::Add(this);
    DispatchTask(
        m_dispatcher, LogicalThread::Settings, std::move(measure),
        [](Measure& m) {
            m.size = static_cast<std::uint64_t>(FileHelper::GetFolderSize(m.received)) +
                     static_cast<std::uint64_t>(FileHelper::GetFolderSize(m.images));
        },
        LogicalThread::UI,
        [owner](Measure& m) {
            SetPresenter* presenter = SetPresenter::Instance();
            // A size of 0 is not passed on, so the page hears nothing when both folders are empty.
            if (!presenter || !LivePresenterSet::IsLive(owner) || !presenter->m_view || m.size == 0) return;
            presenter->m_view->InitCacheSize(m.size);
        });
}

// ---- clearing

void SetPresenter::Report(SetPresenter& presenter, bool clear, int state, double progress) {
    if (clear) presenter.ReportClearState(state, progress);
    else presenter.ReportCheckState(state, progress);
}

// Clearing progress goes through here, whether called directly or posted by the worker. kEnd is
// posted by StartClearCacheFolders after its last folder, and it alone leads to the timestamps and
// the sign-out.
void SetPresenter::ReportClearState(int state, double progress) {
    if (!m_view) return;
    m_view->ShowClearProgress(state, progress);
    if (state != ISetView::kEnd) return;
    // the server is not to deliver the cleared history again after the next sign-in
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    // Both timestamps are saved before Logout is called, and both take the same server time.
    if (ICtrl_Im* im = GetModule<ICtrl_Im>()) im->SaveMsgTimestamp(now);
    if (ICtrl_BFriend* friends = GetModule<ICtrl_BFriend>()) friends->UpdateIncTimestamp(now);
    // the sign-out ends the presenter
    if (m_session) m_session->Logout(0, 1);
}

void SetPresenter::ReportCheckState(int state, double progress) {
    // After a cancel the check's remaining reports stop here, so steps already under way may still
    // call this without reaching the page.
    if (!m_view || m_checkCancelled) return;
    m_view->ShowCheckProgress(state, progress);
    if (state == ISetView::kEnd) m_view->ShowSetTips(ISetView::kTipComplete);
}

// First half of clearing the records: marks everything read, then leaves the rest to
// DoneClearUnreadIms through the timer. The session is still connected during this half; the
// second half disconnects it.
void SetPresenter::HandleConfirmDeleteRecord() {
    KLOG_INFO(kJobsTag, u"on clearup operation, clearing unread ims");
    if (ICtrl_Im* im = GetModule<ICtrl_Im>()) {
        std::vector<ImMsg> unread;
        im->GetUnreadCaches(unread);
        // The set reduces the messages to their sessions, so three unread messages from two
        // sessions lead to two ReadSessionMsgs calls.
        std::set<CString> sessions;
        for (const ImMsg& msg : unread) sessions.insert(msg.SessionId);
        for (const CString& id : sessions) im->ReadSessionMsgs(id, false);
    }
    if (ICtrl_BFriend* friends = GetModule<ICtrl_BFriend>()) friends->MarkAllRead();
    m_clearTimer.Restart(1000, TimerDelegate(this, &SetPresenter::DoneClearUnreadIms));
}

// Second half: disconnects before the stored messages are cleared. The page then sees 0.0 at the
// start, 0.2 once the messages are gone, 0.4 when the file deletion is queued, and 1.0 at the end.
void SetPresenter::DoneClearUnreadIms(AsyContext*, TimerTick*) {
    KLOG_INFO(kJobsTag, u"on clearup operation, clearing im records");
    if (m_session) m_session->Disconnect(0);
    ReportClearState(ISetView::kBegin, 0.0);
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    if (!im) {
        // Without the message controller there is nothing to wait for, so the chain goes on
        // directly. The owner 0 skips the live check, which is not needed as this presenter is the
        // one calling.
        OnClearImMessages(0);
        return;
    }
    // The callback is static and gets the live id as an int, so a presenter that has gone by then
    // is noticed instead of being called.
    im->ClearAllMsgs(ICtrl_Im::DoneFn(&SetPresenter::OnClearImMessages), static_cast<int>(LivePresenterSet::Add(this)));
}

void SetPresenter::OnClearImMessages(int owner) {
    SetPresenter* presenter = Instance();
    if (!presenter || (owner != 0 && !LivePresenterSet::IsLive(owner))) return;
    KLOG_INFO(kJobsTag, u"clearing file transfer records");
    if (IConversationCtrl* conversations = GetModule<IConversationCtrl>()) conversations->RemoveAll();
    presenter->ReportClearState(ISetView::kProgress, 0.2);
    // The worker's reports are posted to this same thread, so they are handled after this method
    // returns and the 0.4 below still reaches the page before them.
    presenter->StartClearCacheFolders();
    presenter->ReportClearState(ISetView::kProgress, kDeleteStart);
}

// Joins the record clearing at its file stage: no kBegin, no messages touched, progress directly
// at 0.4. It still ends with the sign-out, through the same kEnd report.
void SetPresenter::HandleConfirmClearCache() {
    KLOG_INFO(kJobsTag, u"clear cache");
    ReportClearState(ISetView::kProgress, kDeleteStart);
    StartClearCacheFolders();
}

void SetPresenter::StartClearCacheFolders() {
    struct Clear {
        std::vector<CString> folders;
    };
    auto clear = std::make_unique<Clear>();
    // The folders are chosen here, before the hand-over, so the worker gets a finished list and
    // does not depend on the user's session.
    clear->folders = CacheFolders();
    ITrdDispatch* dispatcher = m_dispatcher;
    const LivePresenterSet::Id owner = LivePresenterSet::Add(this);
    DispatchTask(dispatcher, LogicalThread::Settings, std::move(clear), [dispatcher, owner](Clear& c) {
        // each run measures its progress from its own start
        DeleteRun run;
        // Counting all folders beforehand gives one total for the whole run, so progress does not
        // restart with each folder.
        run.total = CountFiles(c.folders);
        run.report = [dispatcher, owner](double progress) { PostReport(dispatcher, owner, true, ISetView::kProgress, progress); };
        for (const CString& folder : c.folders) DeleteFolderWithProgress(folder, run);
        // Posted even when some files could not be deleted, so the job ends in any case.
        PostReport(dispatcher, owner, true, ISetView::kEnd, 1.0);
    });
}

// ---- the problem check

void SetPresenter::HandleConfirmCheckProblem() {
    KLOG_INFO(kJobsTag, u"HandleConfirmCheckProblem");
    // Clears the mark of an earlier cancel; otherwise ReportCheckState would suppress every report
    // of this run.
    m_checkCancelled = false;
    ReportCheckState(ISetView::kBegin, 0.0);
    if (!m_session) {
        ReportCheckState(ISetView::kEnd, 0.0);
        m_view->ShowSetTips(ISetView::kTipCheckError);
        return;
    }
    m_session->GetSystemProperty({kLogUrlKey}, CString(), CString(), CString(),
                                 PresenterCompletion(this, &SetPresenter::OnLogUploadUrl),
                                 LivePresenterSet::Stamp(new AsyContext, this));
}

// The flag stops the steps that have not run yet. With no upload id there is no upload to cancel,
// and the next step sees the flag and gives up by itself.
void SetPresenter::CancelCheckProblem() {
    KLOG_INFO(kJobsTag, u"problem check cancelled");
    m_checkCancelled = true;
    if (m_logUploadId.IsEmpty() || !m_files) return;
    const int error = IFileCtrl::kErrorFailed;
    m_files->Cancel(m_logUploadId, &error, IFileCtrl::CodeCallback(), nullptr);
}

void SetPresenter::OnLogUploadUrl(AsyContext*, void* data) {
    if (m_checkCancelled) return;
    const auto* reply = static_cast<const SystemPropertyReply*>(data);
    // One key was requested, so the first property is the answer. An error code, an empty list or
    // an empty value ends the check.
    if (!reply || reply->code != 0 || reply->properties.empty() || reply->properties.front().second.IsEmpty()) {
        ReportCheckState(ISetView::kEnd, 0.0);
        m_view->ShowSetTips(ISetView::kTipCheckError);
        return;
    }
    ReportCheckState(ISetView::kProgress, 0.1);
    CString url = reply->properties.front().second;
    VizHelper::ResolveFileUrl(url, CString());
    // The file name is appended next, so the address must end in a slash: "logs" becomes "logs/",
    // while "logs/" stays. The empty test comes first because the index would otherwise be -1.
    if (url.IsEmpty() || url[url.GetLength() - 1] != u'/') url += u"/";
    IConfig* config = GetModule<IConfig>();
    const CString version = config && config->GetStringResource() ? config->GetStringResource()->GetString(u"Version") : CString();
    url += CBGTask::UploadName(version, CurrentUserOrEmpty().account, TimeHelper::ToTime(win32::WallClockMicros()));
    ReportCheckState(ISetView::kProgress, 0.2);
    struct Pack {
        CString program;
        CString url;
        CString archive;
    };
    auto pack = std::make_unique<Pack>();
    pack->program = GetAppPaths().programFolder;
    pack->url = url;
    const LivePresenterSet::Id owner = LivePresenterSet::Add(this);
    DispatchTask(
        m_dispatcher, LogicalThread::Temporary, std::move(pack),
        // a failed packing ends as a failed upload
        [](Pack& p) { CBGTask::PackLogs(p.program, p.archive); }, LogicalThread::UI,
        [owner](Pack& p) {
            SetPresenter* presenter = SetPresenter::Instance();
            if (!presenter || !LivePresenterSet::IsLive(owner)) {
                // With the presenter gone nobody else knows of the archive, so it is deleted here.
                if (!p.archive.IsEmpty()) DeleteFileW(p.archive);
                return;
            }
            // Must be set before OnLogsPacked, which puts it into the upload request.
            presenter->m_logUrl = p.url;
            presenter->OnLogsPacked(p.archive);
        });
}

void SetPresenter::OnLogsPacked(const CString& archive) {
    if (m_checkCancelled) {
        if (!archive.IsEmpty()) DeleteFileW(archive);
        return;
    }
    ReportCheckState(ISetView::kProgress, 0.3);
    // Stored before the branch below, because OnLogUploaded deletes the archive through this
    // member, also when there is no file controller.
    m_logArchive = archive;
    if (!m_files) {
        OnLogUploaded(nullptr, nullptr);
        return;
    }
    FileSendRequest request;
    request.Id = Utility::NewGuidString();
    request.Type = FileInfo::kPackageToUrl;
    request.Url = m_logUrl;
    request.Path = archive;
    request.Size = archive.IsEmpty() ? 0 : FileHelper::GetFileSize(archive);
    request.Transient = true;
    // The id is set before Send, so progress and completion already find it, and
    // CancelCheckProblem can name the upload.
    m_logUploadId = request.Id;
    m_files->Send(&request, PresenterCompletion(this, &SetPresenter::OnLogUploaded), LivePresenterSet::Stamp(new AsyContext, this));
}

void SetPresenter::OnUploadProgress(FileInfo* file) {
    // Progress of other transfers is ignored; only the id of the running log upload passes.
    if (!file || m_logUploadId.IsEmpty() || file->Id != m_logUploadId) return;
    const double total = static_cast<double>(file->Process.Total ? file->Process.Total : 1);
    // The upload fills the range from 0.3, where packing ended, to 1.0: half transferred gives 0.3
    // + 0.7 * 0.5 = 0.65. An unknown total of 0 counts as 1 to avoid dividing by zero.
    ReportCheckState(ISetView::kProgress, 0.3 + 0.7 * static_cast<double>(file->Process.Transferred) / total);
}

// Common end of the upload. The id and the archive are dropped before the cancel check, so a
// cancelled run also leaves no archive and late progress no longer matches.
void SetPresenter::OnLogUploaded(AsyContext*, FileResult* result) {
    m_logUploadId.Empty();
    if (!m_logArchive.IsEmpty()) DeleteFileW(m_logArchive);
    m_logArchive.Empty();
    if (m_checkCancelled) return;
    const bool uploaded = FileSucceeded(result);
    ReportCheckState(ISetView::kEnd, 1.0);
    m_view->ShowSetTips(uploaded ? ISetView::kTipComplete : ISetView::kTipCheckError);
    // the dumps went with the logs; after a failed upload they stay for the next try
    if (!uploaded) return;
    const CString dumps = GetAppPaths().programFolder + CBGTask::kDumpFolder;
    std::error_code error;
    // The error_code overload does not throw on filesystem errors, so a dump that cannot be
    // removed does not disturb the finished check.
    fs::remove_all(Native(dumps), error);
}
