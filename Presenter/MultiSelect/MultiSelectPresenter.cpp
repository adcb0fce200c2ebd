/*
 * Drives the window in which messages of one conversation are ticked and then forwarded, deleted,
 * saved to a folder or handed to an extension. A static map keeps one presenter per conversation
 * id; logout, the close button or a completed action deletes it. Pages read from the message store
 * fill m_cache, where the forward, save and extension steps look up the ticked ids. Page requests
 * enter through OnViewEvent and go on in timers and completions, so a step that waits must check
 * that the presenter still lives before it uses members. Files are copied on a worker thread that
 * reports back on the interface thread.
 */
#include "Presenter/MultiSelect/MultiSelectPresenter.h"

#include <algorithm>

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/MultiSelect/IMultiSelectView.h"
#include "Presenter/Select/SelectPresenter.h"
#include "UI/UIApplication.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "common/Utility/PageFragments.h"
#include "platform/win32/Files.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kMultiTag = "MultiSelectPresenter";

// Holds plain pointers by conversation id. The constructor adds the entry and the destructor
// erases it, so an entry lasts as long as its presenter.
std::map<CString, MultiSelectPresenter*>& MultiSelectPresenters() {
    static std::map<CString, MultiSelectPresenter*> presenters;
    return presenters;
}

MultiSelectPresenter::OpenFn& MultiSelectTestOpen() {
    static MultiSelectPresenter::OpenFn open;
    return open;
}

// A page read: the first or a later one, and how many messages it skipped.
struct MultiSelectPageContext : AsyContext {
    bool first = true;
    int skip = 0;
};

CString MultiSelectModuleText(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"ModuleCtx"); }

// Only these item types count as files to save; a ticked message of another type makes
// CollectSaveFiles ask first.
bool IsMultiSelectSavedType(const CString& type) { return type == ImType::kImage || type == u"shortvideo" || type == ImType::kFile; }

}  // namespace

// ---- the presenters by conversation

void MultiSelectPresenter::Open(const CString& sessionId, const CString& msgId) {
    if (MultiSelectTestOpen()) {
        // Called through a copy, so the replacement may itself call SetOpenForTesting without
        // destroying the function that is running.
        OpenFn open = MultiSelectTestOpen();
        open(sessionId, msgId);
        return;
    }
    if (sessionId.IsEmpty()) return;
    // A second Open for the same conversation just brings its window forward; the new msgId is not
    // used and the ticks stay as they are.
    if (MultiSelectPresenter* open = Find(sessionId)) {
        if (open->m_view) open->m_view->Activate();
        return;
    }
    auto* presenter = new MultiSelectPresenter(sessionId, msgId);
    // Without a view no event could ever end the presenter, so it is deleted here, which also
    // takes its entry out of the map. Otherwise it lives until Remove.
    if (!presenter->m_view) delete presenter;
}

void MultiSelectPresenter::SetOpenForTesting(OpenFn open) { MultiSelectTestOpen() = std::move(open); }

MultiSelectPresenter* MultiSelectPresenter::Find(const CString& sessionId) {
    auto it = MultiSelectPresenters().find(sessionId);
    return it == MultiSelectPresenters().end() ? nullptr : it->second;
}

std::size_t MultiSelectPresenter::OpenCount() { return MultiSelectPresenters().size(); }

// Deleting the null that Find returns for an unknown id does nothing. Callers pass their own m_id
// by reference, which works because the lookup is over before the delete begins.
void MultiSelectPresenter::Remove(const CString& sessionId) { delete Find(sessionId); }

// CreateView comes last because the view may raise its signals from inside it: by then the
// handlers are connected, the modules fetched and the live id set, all of which the handlers use.
// If no view can be made, m_view stays null and Open deletes the object.
MultiSelectPresenter::MultiSelectPresenter(const CString& sessionId, const CString& msgId)
    : m_id(sessionId), m_msgId(msgId) {
    MultiSelectPresenters()[m_id] = this;
    m_view = NewView<IMultiSelectView>();
    if (!m_view) {
        KLOG_ERROR(kMultiTag, u"no multi-select window for %s", sessionId);
        return;
    }
    m_view->ReadySignal.Connect(this, &MultiSelectPresenter::OnViewCreated);
    m_view->EventSignal.Connect(this, &MultiSelectPresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &MultiSelectPresenter::OnLoggedOut);
    m_im = GetModule<ICtrl_Im>();
    m_liveId = LivePresenterSet::Add(this);
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

MultiSelectPresenter::~MultiSelectPresenter() {
    auto it = MultiSelectPresenters().find(m_id);
    // Erases the entry only if it is this presenter's own, so that another one registered under
    // the same id would stay reachable.
    if (it != MultiSelectPresenters().end() && it->second == this) MultiSelectPresenters().erase(it);
    // The session module may already be gone at shutdown. The kept pointer is compared with the
    // existing module and used only if they match.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &MultiSelectPresenter::OnLoggedOut);
    m_pickTimer.Disarm();
    m_saveTimer.Disarm();
    m_closeTimer.Disarm();
    if (m_copyStop) *m_copyStop = true;  // a copy half done is removed
    LivePresenterSet::Remove(this);
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &MultiSelectPresenter::OnViewCreated);
    m_view->EventSignal.Disconnect(this, &MultiSelectPresenter::OnViewEvent);
    CommonCall::UnregisterViewWatermark(m_view);
    m_view->CloseView();
    m_view = nullptr;
}

void MultiSelectPresenter::OnViewCreated() {
    ApplyThemeToView(m_view);
    CommonCall::RegisterViewWatermark(m_view);
}

void MultiSelectPresenter::OnLoggedOut(int) { Remove(m_id); }

// Shows the network toast itself, so callers simply return on false. They test for an empty
// selection first, and an empty request therefore brings no toast.
bool MultiSelectPresenter::Connected() {
    if (m_session && m_session->IsConnected()) return true;
    m_view->ShowToastTips(IMultiSelectView::kNetworkUnavailable, CString());
    return false;
}

// The argument is valid only during the emission, so ids are copied out and the longer steps keep
// copies of their own. A missing answer counts as 0, that is, no. A refused forward or save clears
// its pending flag, which makes a stray later "yes" without effect.
void MultiSelectPresenter::OnViewEvent(int code, void* argument) {
    if (!m_view) return;
    const auto ids = [argument] { return *static_cast<const std::vector<CString>*>(argument); };
    const auto answer = [argument] { return argument ? *static_cast<const int*>(argument) : 0; };
    switch (code) {
        case IMultiSelectView::kPageLoaded: LoadFirstPage(); break;
        case IMultiSelectView::kMoreMessages: LoadNextPage(); break;
        case IMultiSelectView::kForward:
            if (argument) Forward(ids());
            break;
        case IMultiSelectView::kDelete:
            if (argument) Delete(ids());
            break;
        case IMultiSelectView::kSave:
            if (argument) {
                const auto& request = *static_cast<const MultiSelectSaveRequest*>(argument);
                Save(request.folder, request.ids);
            }
            break;
        case IMultiSelectView::kMore:
            if (argument) ShowMoreMenu(ids());
            break;
        // Closing deletes both presenter and view, which must not happen while the view is still
        // emitting this event; the 1 ms timer moves it outside.
        case IMultiSelectView::kClose: CloseLater(1); break;
        case IMultiSelectView::kMenuCommand:
            if (argument) OnMoreMenuCommand(static_cast<const MultiSelectMenuCommand*>(argument)->command);
            break;
        case IMultiSelectView::kForwardAnswer:
            if (answer() == 1 && m_forwardPending) DoForward();
            else m_forwardPending = 0;
            break;
        case IMultiSelectView::kForwardOneByOneAnswer:
            if (answer() == 1) DoForward();
            else m_forwardPending = 0;
            break;
        case IMultiSelectView::kSaveAnswer:
            if (answer() == 1 && m_savePending) DoSave();
            else m_savePending = 0;
            break;
        default: break;
    }
}

// ---- pages

void MultiSelectPresenter::LoadFirstPage() {
    m_view->ShowLoading(true);
    const bool preview = CommonCall::IsOnlinePreviewEnabled();
    // Forwarding and saving are offered only while online preview is disabled.
    m_view->InitFunction(!preview, !preview);
    // This time is the fixed starting point of all page reads. Later pages pass the same value and
    // differ only in how many messages they skip.
    m_newest = UnreadImCache::Instance()->GetLastTime(m_id);
    m_read = 0;
    if (!m_im) return;
    auto* context = LivePresenterSet::Stamp(new MultiSelectPageContext, this);
    m_im->GetLocalMsg(m_id, m_newest, PresenterCompletion(this, &MultiSelectPresenter::OnPageRead), CString(), 0, kPageSize,
                      true, context);
}

void MultiSelectPresenter::LoadNextPage() {
    m_view->ShowLoading(true);
    if (!m_im) return;
    auto* context = LivePresenterSet::Stamp(new MultiSelectPageContext, this);
    context->first = false;
    // the messages read so far, listed or not
    context->skip = m_read;
    m_im->GetLocalMsg(m_id, m_newest, PresenterCompletion(this, &MultiSelectPresenter::OnPageRead), CString(), m_read,
                      kPageSize, true, context);
}

// Walks the answer backwards, so the list runs in the opposite order to the read. Messages that
// can't be turned into a list item are left out of both the list and m_cache. A full page means
// there may be more; if the history ends exactly at a page boundary, one further read comes back
// empty and clears the flag.
void MultiSelectPresenter::OnPageRead(AsyContext* raw, std::vector<ImMsg>& msgs) {
    if (!m_view) return;
    const auto& context = *static_cast<MultiSelectPageContext*>(raw);
    if (context.first) m_cache.clear();
    MultiSelectList list;
    list.hasMore = msgs.size() >= static_cast<std::size_t>(kPageSize) ? 1 : 0;
    list.group = CommonCall::GetSessionType(m_id) == 1 ? 1 : 0;
    for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
        SelectItem item;
        if (!CommonCall::ImToSelectItem(*it, item)) continue;
        list.messages.push_back(std::move(item));
        m_cache[it->Id] = *it;
    }
    // Counts raw messages, not listed ones, since the store skips by raw count. With 20 skipped
    // and 15 returned, of which 3 were not listable, m_read becomes 35 and not 32.
    m_read = context.skip + static_cast<int>(msgs.size());
    if (context.first) {
        m_view->InitMultiSelectInfo(list, m_msgId);
    } else {
        const CString last = list.messages.empty() ? CString() : list.messages.back().msgId;
        m_view->AddMultiSelectInfo(list, last);
    }
    m_view->ShowLoading(false);
}

// ---- forwarding

CString MultiSelectPresenter::MsgItemToText(const ImItem& item) {
    if (item.GetType() == ImType::kVoice) return MultiSelectModuleText(u"voiceMsgPreview");
    CString text;
    if (item.GetType() == u"Function") text.Format(u"[%s]%s", item.GetField(u"Name"), item.GetTitle());
    return text;
}

void MultiSelectPresenter::Forward(const std::vector<CString>& ids) {
    if (ids.empty() || !Connected()) return;
    auto* context = LivePresenterSet::Stamp(new IdsContext, this);
    context->ids = ids;
    // the modal picker runs outside the page's event
    m_pickTimer.Restart(1, PresenterCompletion(this, &MultiSelectPresenter::PickForwardTargets), context);
}

// Asks for the targets, then sorts the ticked messages into those forwarded by id and those
// replaced by text. The modal picker keeps handling events, so a logout meanwhile can delete this
// presenter. For that reason the live id and the ticked ids are locals, and members are written
// only after the check.
void MultiSelectPresenter::PickForwardTargets(AsyContext* raw, TimerTick*) {
    const std::vector<CString> ticked = static_cast<IdsContext*>(raw)->ids;
    SelectForwardParam picker = CommonCall::ForwardPicker();
    const LivePresenterSet::Id live = m_liveId;
    if (SelectPresenter::ShowModal(m_view ? m_view->GetHwnd() : nullptr, picker) != 1 || picker.selectedIds.empty()) return;
    if (!LivePresenterSet::IsLive(live) || !m_view) return;  // gone while the picker ran
    m_forwardPending = 1;
    m_merge = picker.mergeForward;
    m_targets = picker.selectedIds;
    m_forwardIds.clear();
    m_forwardTexts.clear();
    for (const CString& id : ticked) {
        auto it = m_cache.find(id);
        // An id that is not in the cache lands in neither list, which the count below notices.
        if (it == m_cache.end()) continue;
        const ImMsg& msg = it->second;
        bool asText = false;
        CString text;
        for (const ImItem& item : msg.CItems)
            if (item.GetType() == ImType::kVoice || item.GetType() == u"Function") {
                text = MsgItemToText(item);
                asText = true;
                break;
            }
        // Runs after the item loop, so a news entry's text wins over one taken from a voice or
        // Function item.
        for (const ImNews& news : msg.NewsItems)
            if (news.SType == ImType::kNews) {
                text = HtmlListBuilder::FillText(MultiSelectModuleText(u"newsMsgContent"), {news.Items.empty() ? CString() : news.Items.front().GetTitle()});
                asText = true;
                break;
            }
        if (asText) m_forwardTexts.push_back(text);
        else m_forwardIds.push_back(id);
    }
    // Asks only when something would be left out. With 3 ticked and 1 unknown the lists hold 2, so
    // the user is asked; with 3 of 3 the forward starts at once, even if some go as text.
    if (m_forwardIds.size() + m_forwardTexts.size() == ticked.size()) DoForward();
    else m_view->ConfirmForward();
}

void MultiSelectPresenter::DoForward() {
    if (!m_forwardPending || !m_im) return;
    // Cleared before anything is sent, so a second "yes" for the same request stops at the check
    // above.
    m_forwardPending = 0;
    // Kept as a local because m_liveId can't be read from a presenter that was deleted while the
    // chats opened.
    const LivePresenterSet::Id live = m_liveId;
    if (m_merge)
        for (const CString& target : m_targets) ChatPresenter::OpenChatSession(target, CString());
    if (!LivePresenterSet::IsLive(live)) return;
    // Set in full before the first send, so an answer arriving during the loops can't bring the
    // count to zero early. Each message is one request carrying all targets: 2 ids and 1 text make
    // 3 answers, whatever the number of targets.
    m_forwardAnswers = static_cast<int>(m_forwardIds.size() + m_forwardTexts.size());
    m_forwardFailed = 0;
    if (m_forwardAnswers == 0) {
        m_view->ShowToastTips(IMultiSelectView::kForwardFail, CString());
        return;
    }
    // each send answers; the toast and the close follow the last answer
    for (const CString& id : m_forwardIds)
        m_im->ForwardMsg(ForwardRequest{m_id, id, m_targets}, PresenterCompletion(this, &MultiSelectPresenter::OnForwardAnswer),
                         LivePresenterSet::Stamp(new AsyContext, this));
    for (const CString& text : m_forwardTexts)
        m_im->SendTextIm(TextImRequest{text, m_targets}, PresenterCompletion(this, &MultiSelectPresenter::OnForwardAnswer),
                         LivePresenterSet::Stamp(new AsyContext, this));
}

// Acts on the last answer only. One failure among several shows the failure toast and leaves the
// window open, so the user can try again; the window closes by itself only if all succeeded.
void MultiSelectPresenter::OnForwardAnswer(AsyContext*, int result) {
    if (result != 0) ++m_forwardFailed;
    if (m_forwardAnswers <= 0 || --m_forwardAnswers > 0 || !m_view) return;
    if (m_forwardFailed) {
        KLOG_WARN(kMultiTag, u"%d of the forwards failed, id:%s", m_forwardFailed, m_id);
        m_view->ShowToastTips(IMultiSelectView::kForwardFail, CString());
        return;
    }
    m_view->ShowToastTips(IMultiSelectView::kForwardSuccess, CString());
    CloseLater(kCloseDelayMs);
}

// ---- deleting

void MultiSelectPresenter::Delete(const std::vector<CString>& ids) {
    if (ids.empty() || !Connected() || !m_im) return;
    m_im->DelArchive(m_id, ids, PresenterCompletion(this, &MultiSelectPresenter::OnDeleted),
                     LivePresenterSet::Stamp(new AsyContext, this));
}

// The window stays open after a failure and closes after a short delay on success, which leaves
// time to read the toast.
void MultiSelectPresenter::OnDeleted(AsyContext*, int result) {
    if (!m_view) return;
    if (result != 0) {
        m_view->ShowToastTips(IMultiSelectView::kDeleteFail, CString());
        return;
    }
    m_view->ShowToastTips(IMultiSelectView::kDeleteSuccess, CString());
    CloseLater(kCloseDelayMs);
}

// ---- saving

void MultiSelectPresenter::Save(const CString& folder, const std::vector<CString>& ids) {
    if (ids.empty() || folder.IsEmpty() || !Connected()) return;
    auto* context = LivePresenterSet::Stamp(new SaveIdsContext, this);
    context->folder = folder;
    context->ids = ids;
    m_saveTimer.Restart(1, PresenterCompletion(this, &MultiSelectPresenter::CollectSaveFiles), context);
}

// Resets the counters of the save and gathers the file ids. Only a message's first item is looked
// at, and messages with news entries are passed over. If any ticked message yields no file, the
// user is asked before the rest is saved.
void MultiSelectPresenter::CollectSaveFiles(AsyContext* raw, TimerTick*) {
    const auto& context = *static_cast<SaveIdsContext*>(raw);
    // Must come before the resets, because the running save still counts on these members.
    if (m_saving) return;  // the save before still runs
    m_savePending = 1;
    m_savedAny = 0;
    m_saveFolder = context.folder;
    m_saveFileIds.clear();
    m_saveNames.clear();
    m_copyTotal = m_copyDone = m_copyRunningDone = 0;
    // No real percentage equals -1, so the first report is shown even when it is 0.
    m_copyPercent = -1;
    for (const CString& id : context.ids) {
        auto it = m_cache.find(id);
        if (it == m_cache.end() || !it->second.NewsItems.empty() || it->second.CItems.empty()) continue;
        const ImItem& first = it->second.CItems.front();
        if (IsMultiSelectSavedType(first.GetType())) m_saveFileIds.push_back(first.GetId());
    }
    // Counts the files whose outcome is open. Each must be taken off exactly once, whether copied,
    // failed or skipped, because FinishSave waits for zero.
    m_pendingFiles = static_cast<int>(m_saveFileIds.size());
    if (m_saveFileIds.size() == context.ids.size()) DoSave();
    else m_view->ConfirmSave();
}

void MultiSelectPresenter::DoSave() {
    // When no ticked message holds a file, m_pendingFiles is already 0 and FinishSave goes
    // straight to the failure toast.
    if (!m_savePending || m_saveFileIds.empty() || !m_im) {
        FinishSave();
        return;
    }
    m_view->ShowSaving(true);
    m_saving = true;
    for (const CString& fileId : m_saveFileIds) {
        ImFileInfo info;
        const bool found = m_im->GetFileInfo(fileId, false, info);
        // A readable local file is queued for copying, one in states 1 to 3 is skipped, and
        // anything else, including a file without a record, is downloaded first and goes on in
        // OnSaveFileDownloaded.
        if (found && CommonCall::IsFileReadable(info.Path)) {
            if (!CopyToFolder(fileId, m_saveFolder)) --m_pendingFiles;
        } else if (found && info.State >= 1 && info.State <= 3) {
            --m_pendingFiles;  // still on its way: skipped
        } else {
            auto* context = LivePresenterSet::Stamp(new SavePathContext, this);
            context->fileId = fileId;
            context->folder = m_saveFolder;
            m_im->ReceiveFile(fileId, false, CString(), PresenterCompletion(this, &MultiSelectPresenter::OnSaveFileDownloaded),
                              context);
        }
    }
    // Needed when every file was skipped, as no later completion would then end the saving state.
    // With files outstanding it returns at once.
    FinishSave();
}

// True means the file was queued and OnCopied takes it off m_pendingFiles, even if the copy fails
// to start; false means the caller must do so. The file record is read afresh because a download
// may have just supplied the path. The folder must end with a separator, since the name is
// appended directly.
bool MultiSelectPresenter::CopyToFolder(const CString& fileId, const CString& folder) {
    ImFileInfo info;
    if (!m_im || !m_im->GetFileInfo(fileId, false, info) || !CommonCall::IsFileReadable(info.Path)) return false;
    CString name = info.Name;
    if (name.IsEmpty()) {
        CString parent;
        FileHelper::SplitFolderAndName(info.Path, parent, name);
    }
    // a name from the message stays a plain name inside the chosen folder; two of one name in this save
    // keep one each (a file of the folder itself is replaced)
    const CString target = folder + FileHelper::FreeNameAmong(FileHelper::SafeFileName(name), m_saveNames);
    // Clamped at 0 before the cast, as a negative size would turn into an enormous unsigned number
    // and ruin the total.
    const std::uint64_t size = static_cast<std::uint64_t>(
        std::max<std::int64_t>(FileHelper::GetFileSize(info.Path), 0));
    m_copies.push_back(Copy{info.Path, target, size});
    m_copyTotal += size;
    StartNextCopy();
    return true;
}

// One copy at a time, on a thread of its own: a file of hundreds of megabytes never holds the windows.
void MultiSelectPresenter::StartNextCopy() {
    // A non-null m_copyStop also marks a copy as running. OnCopied resets it before calling here
    // again; otherwise the queue would stand still.
    if (m_copyStop || m_copies.empty()) return;
    struct Work {
        Copy copy;
        // Shared with the presenter, so the worker can still read the flag after the destructor
        // has set it and gone.
        std::shared_ptr<std::atomic<bool>> stop;
        ITrdDispatch* dispatcher = nullptr;
        LivePresenterSet::Id owner = 0;
        MultiSelectPresenter* presenter = nullptr;
        bool ok = false;
    };
    auto work = std::make_unique<Work>();
    work->copy = m_copies.front();
    m_copies.pop_front();
    work->stop = m_copyStop = std::make_shared<std::atomic<bool>>(false);
    // Held in a local because work is moved away within the very call that needs the dispatcher.
    ITrdDispatch* dispatcher = GetModule<ITrdDispatch>();
    work->dispatcher = dispatcher;
    work->owner = m_liveId;
    work->presenter = this;
    m_copyRunningDone = 0;
    const int task = DispatchTask(
        dispatcher, LogicalThread::Temporary, std::move(work),
        [](Work& w) {
            const auto progress = [&w](std::uint64_t copied, std::uint64_t) {
                if (w.stop->load()) return false;
                // Captures values instead of the Work, which may be gone when this runs. The
                // presenter pointer is followed only on the interface thread and after the live
                // check.
                DispatchTask(w.dispatcher, LogicalThread::UI, [owner = w.owner, presenter = w.presenter, copied] {
                    if (LivePresenterSet::IsLive(owner)) presenter->OnCopyProgress(copied);
                });
                return true;
            };
            w.ok = CopyFileExW(w.copy.source, w.copy.target, progress, FALSE) != FALSE;
            if (!w.ok)
                KLOG_ERROR(kMultiTag, u"can not copy %s to %s (err:%d)", w.copy.source, w.copy.target,
                           static_cast<int>(GetLastError()));
        },
        LogicalThread::UI,
        [](Work& w) {
            if (LivePresenterSet::IsLive(w.owner)) w.presenter->OnCopied(w.ok);
        });
    // Zero means the task was not taken and no completion will come, so the failure is reported
    // directly. OnCopied then tries the next file, and each one still gets counted off.
    if (!task) {
        m_copyStop.reset();
        OnCopied(false);
    }
}

void MultiSelectPresenter::OnCopyProgress(std::uint64_t copied) {
    m_copyRunningDone = copied;
    if (!m_view || m_copyTotal == 0) return;
    // Progress over all files queued so far: 300 bytes done, 100 of the current file and a total
    // of 800 give 50. The total grows as downloads finish, so the figure can fall: 800 more bytes
    // make it 25. The cap covers a file that grew after its size was read.
    const int percent = static_cast<int>(std::min<std::uint64_t>((m_copyDone + copied) * 100 / m_copyTotal, 100));
    if (percent == m_copyPercent) return;
    m_copyPercent = percent;
    m_view->ShowSaveProgress(percent);
}

// Ends one file and starts the next. A successful copy adds its last reported bytes to the
// finished ones; a failed one adds nothing.
void MultiSelectPresenter::OnCopied(bool ok) {
    m_copyStop.reset();
    if (ok) {
        m_savedAny = 1;
        m_copyDone += m_copyRunningDone;
    }
    m_copyRunningDone = 0;
    --m_pendingFiles;
    StartNextCopy();
    FinishSave();
}

void MultiSelectPresenter::OnSaveFileDownloaded(AsyContext* raw, void* result) {
    const auto& context = *static_cast<SavePathContext*>(raw);
    // The download result is an int behind a void pointer, 0 for success; null counts as failure.
    // A download that worked can still fail here if the file is not readable.
    const bool queued = result && *static_cast<int*>(result) == 0 && CopyToFolder(context.fileId, context.folder);
    if (queued) return;  // the copy ends it
    --m_pendingFiles;
    FinishSave();
}

// Called after each outcome and does nothing until the last. One copied file is enough for
// success: of 3 files with 1 copied, 1 failed and 1 skipped, the success toast shows and the
// window closes. With none copied it stays open.
void MultiSelectPresenter::FinishSave() {
    if (m_pendingFiles > 0 || !m_view) return;
    m_saving = false;
    m_view->ShowSaving(false);
    if (!m_savedAny) {
        m_view->ShowToastTips(IMultiSelectView::kSaveFail, CString());
        return;
    }
    m_view->ShowToastTips(IMultiSelectView::kSaveSuccess, CString());
    CloseLater(kCloseDelayMs);
}

// ---- message-extension items

void MultiSelectPresenter::ShowMoreMenu(const std::vector<CString>& ids) {
    // Remembered because the menu's answer carries a command but no message ids.
    m_extSelection = ids;
    m_extItems.clear();
    std::vector<AppExtItem> items;
    CommonApply::GetMsgExtItems(items);
    MultiSelectMenuRequest request;
    int command = kFirstExtCommand;
    for (const AppExtItem& item : items) {
        // Items beyond the reserved command range are left off the menu, since OnMoreMenuCommand
        // would refuse their numbers.
        if (command > kLastExtCommand) break;
        MenuItemInfo entry(command);
        entry.text = CommonApply::GetMsgExtItemName(item);
        request.entries.push_back(entry);
        m_extItems[command++] = item;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    request.x = cursor.x;
    request.y = cursor.y;
    m_view->ShowMoreMenu(request);
}

// Maps the command back to the item stored by ShowMoreMenu. Ticked ids that are not in the cache
// are dropped without notice. Text available right after the call is shown now; a later answer
// goes to OnMsgExtItemDone.
void MultiSelectPresenter::OnMoreMenuCommand(int command) {
    if (!Connected()) return;
    auto it = m_extItems.find(command);
    if (command < kFirstExtCommand || command > kLastExtCommand || m_extSelection.empty() || it == m_extItems.end()) return;
    std::vector<ImMsg> msgs;
    for (const CString& id : m_extSelection) {
        auto found = m_cache.find(id);
        if (found != m_cache.end()) msgs.push_back(found->second);
    }
    CString text;
    CommonApply::SendImsToMsgExtItem(it->second, msgs, text, PresenterCompletion(this, &MultiSelectPresenter::OnMsgExtItemDone),
                                     LivePresenterSet::Stamp(new AsyContext, this));
    if (!text.IsEmpty()) m_view->ShowToastTips(IMultiSelectView::kToastText, text);
}

// Shows the message in the interface language: index 2 uses messageEnUs, 1 uses messageZhTw,
// anything else the default one. Failures and empty texts stay silent.
void MultiSelectPresenter::OnMsgExtItemDone(AsyContext*, SilentResult* result) {
    if (!result || result->result != 0 || result->code != 0 || !m_view) return;
    const int language = GetLanguageIndex();
    const CString& text = language == 2 ? result->messageEnUs : language == 1 ? result->messageZhTw : result->message;
    if (!text.IsEmpty()) m_view->ShowToastTips(IMultiSelectView::kToastText, text);
}

// ---- closing

void MultiSelectPresenter::CloseLater(int delayMs) {
    m_closeTimer.Restart(delayMs, PresenterCompletion(this, &MultiSelectPresenter::OnCloseTimer),
                         LivePresenterSet::Stamp(new AsyContext, this));
}

// Deletes this object, so nothing may follow the call.
void MultiSelectPresenter::OnCloseTimer(AsyContext*, TimerTick*) { Remove(m_id); }
