/*
 * Runs the single my-files window. A page load reads the file messages, turns them into entries
 * sorted newest first and cuts them into numbered pages per period; the window's events then
 * choose a period or page, search, or act on one file by its message id. File actions go to the
 * message service, whose answers return through completions with contexts stamped for this
 * presenter. Closing first detaches the presenter from the window and services and deletes it
 * later from a timer, so a new one can be opened in between.
 */
#include "Presenter/MyFile/MyFilePresenter.h"

#include <algorithm>

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/FileEntries.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/OnlinePreview.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/MyFile/IMyFileView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kMyFileTag = "MyFilePresenter";
// In microseconds, to match totalMicroseconds(): one day is 86,400,000,000, too large for 32 bits,
// hence the LL.
constexpr std::int64_t kDayMicros = 86400LL * 1000 * 1000;
// The age limits of the periods but the last (all).
constexpr std::int64_t kPeriodLimits[MyFilePresenter::kPeriods - 1] = {7 * kDayMicros, 30 * kDayMicros, 90 * kDayMicros,
                                                                      365 * kDayMicros};
// The save-as dialog's purpose: a download of the item into the chosen path.
constexpr int kSaveAsPurpose = 0;

// Set by the constructor once it has a view and cleared by Forget, so a closed presenter still
// waiting for its deletion no longer counts as the open one.
MyFilePresenter* g_myFiles = nullptr;

// The page of a list by its number: empty when there is none.
const std::vector<MyFileItem>& MyFilePageOf(const std::map<int, std::vector<MyFileItem>>& pages, int page) {
    // Static because a reference is returned; page 0 of an empty list ends up here.
    static const std::vector<MyFileItem> kNone;
    auto it = pages.find(page);
    return it == pages.end() ? kNone : it->second;
}

}  // namespace

MyFilePresenter* MyFilePresenter::Instance() { return g_myFiles; }

void MyFilePresenter::Open() {
    if (g_myFiles) {
        if (g_myFiles->m_view) g_myFiles->m_view->Activate();
        return;
    }
    // The pointer is not kept here: the constructor registers the object in g_myFiles, and after
    // Close the object deletes itself.
    auto* presenter = new (std::nothrow) MyFilePresenter;
    if (presenter && !presenter->m_view) delete presenter;
}

MyFilePresenter::MyFilePresenter() {
    m_view = NewView<IMyFileView>();
    if (!m_view) {
        KLOG_ERROR(kMyFileTag, u"no my-files window");
        return;
    }
    g_myFiles = this;
    m_view->ReadySignal.Connect(this, &MyFilePresenter::OnViewCreated);
    m_view->EventSignal.Connect(this, &MyFilePresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &MyFilePresenter::OnLoggedOut);
    m_im = GetModule<ICtrl_Im>();
    if (m_im) {
        m_im->ImChanged.Connect(this, &MyFilePresenter::OnMessageChanged);
        m_im->ImUpdated.Connect(this, &MyFilePresenter::OnMessageChanged);
    }
    m_timer = GetModule<ITimer>();
    LivePresenterSet::Add(this);
    // Comes last, so that whatever the view emits while it is created finds the signals connected,
    // the services fetched and the presenter in the live set.
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

MyFilePresenter::~MyFilePresenter() {
    LivePresenterSet::Remove(this);
    // A forward still waiting for its timer must not fire into a deleted presenter.
    if (m_timer && m_forwardTimer > 0 && m_timer->Exists(m_forwardTimer)) m_timer->KillTimer(m_forwardTimer);
    // Forget clears m_view, so the pointer is kept for the close. Detaching first means the
    // closing window cannot call back into a presenter being destroyed. After Close the pointer is
    // already null and nothing is closed twice.
    IMyFileView* view = m_view;
    Forget();
    // still shown (the process ends): the window goes with it
    if (view) view->CloseView();
}

// Cuts the ties to the window, the services and a running read while the object lives on. Close
// runs it first and the destructor again; the fields it nulls make the second pass harmless.
void MyFilePresenter::Forget() {
    // When the destructor runs, Open may already have put a newer presenter here, and that one has
    // to stay registered.
    if (g_myFiles == this) g_myFiles = nullptr;
    if (m_pendingLoad) {
        // Marks the running read as cancelled, then drops the pointer so that its context is not
        // touched from here again.
        m_pendingLoad->m_cancel = 1;
        m_pendingLoad = nullptr;
    }
    // The stored pointer is used only while the registry still holds the same module; at process
    // end the service may be gone before the presenter.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &MyFilePresenter::OnLoggedOut);
    m_session = nullptr;
    if (m_im && GetExistingModule<ICtrl_Im>() == m_im) {
        m_im->ImChanged.Disconnect(this, &MyFilePresenter::OnMessageChanged);
        m_im->ImUpdated.Disconnect(this, &MyFilePresenter::OnMessageChanged);
    }
    m_im = nullptr;
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &MyFilePresenter::OnViewCreated);
    m_view->EventSignal.Disconnect(this, &MyFilePresenter::OnViewEvent);
    m_view = nullptr;
}

void MyFilePresenter::Close() {
    // The close event and a logout can both ask for the close; a second request must not start a
    // second deletion timer.
    if (m_closed) return;
    m_closed = true;
    IMyFileView* view = m_view;
    // Open may make a new presenter at once; this one answers nothing more
    Forget();
    if (view) view->CloseView();
    // the emission that asked may still be on its way through the window: the presenter goes after it
    if (!m_timer || !m_timer->SetTimer(1, PresenterCompletion(this, &MyFilePresenter::OnDeleteTimer), 1,
                                       LivePresenterSet::Stamp(new AsyContext, this))) {
        KLOG_ERROR(kMyFileTag, u"no timer: the my-files presenter stays until the process ends");
    }
}

// Nothing may use a member after this, so the handler does nothing else.
void MyFilePresenter::OnDeleteTimer(AsyContext*, TimerTick*) { delete this; }

void MyFilePresenter::OnViewCreated() { ApplyThemeToView(m_view); }

void MyFilePresenter::OnLoggedOut(int) { Close(); }

void MyFilePresenter::OnViewEvent(int code, void* argument) {
    if (!m_view) return;
    // Both casts are made before the code is looked at, but each case reads only the pointer that
    // fits its event. The argument lives only during the emission, so whatever is needed later has
    // to be copied.
    const auto* choice = static_cast<const MyFilePageChoice*>(argument);
    const auto* text = static_cast<const CString*>(argument);
    switch (code) {
        case IMyFileView::kPageLoaded: LoadFiles(); break;
        case IMyFileView::kClose: Close(); break;
        case IMyFileView::kPeriod:
            // m_period indexes m_buckets, so a value outside 0 to kPeriods - 1 is dropped before
            // it is stored.
            if (!choice || choice->value < 0 || choice->value >= kPeriods) break;
            m_period = choice->value;
            // A page number belongs to the period it was chosen in, so both lists start over at
            // page 1.
            m_receivedPage = m_sentPage = 1;
            ShowCurrentPages();
            break;
        case IMyFileView::kTurnToPage:
            if (choice) TurnPage(choice->received, choice->value);
            break;
        case IMyFileView::kPreviousPage:
            if (!choice) break;
            // From page 1 the request stays at 1. An empty list stands at page 0 and asks for 1,
            // which ShowCurrentPages turns back into 0.
            TurnPage(choice->received, std::max(1, (choice->received ? m_receivedPage : m_sentPage) - 1));
            break;
        case IMyFileView::kNextPage:
            // May ask for one page too many; ShowCurrentPages brings it back to the last.
            if (choice) TurnPage(choice->received, (choice->received ? m_receivedPage : m_sentPage) + 1);
            break;
        case IMyFileView::kItemsShown:
            if (argument) RefreshShownItems(*static_cast<const std::vector<CString>*>(argument));
            break;
        case IMyFileView::kSearch:
            if (text) Search(*text);
            break;
        case IMyFileView::kDoubleClick:
            if (!text) break;
            // An id no longer known is ignored.
            if (const MyFileItem* file = Find(*text)) OpenFile(*file, true);
            break;
        case IMyFileView::kMenuWanted:
            if (text) ShowFileMenu(*text);
            break;
        case IMyFileView::kMenuCommand:
            if (argument) {
                const auto& chosen = *static_cast<const MyFileMenuChoice*>(argument);
                OnMenuCommand(chosen.command, chosen.msgId);
            }
            break;
        case IMyFileView::kDialogResult: OnFileDialogResult(argument); break;
        default: break;
    }
}

// ---- the lists

void MyFilePresenter::LoadFiles() {
    if (!m_im) return;
    // Only the latest read counts: an earlier one still running is flagged as cancelled before its
    // pointer is replaced.
    if (m_pendingLoad) m_pendingLoad->m_cancel = 1;
    m_pendingLoad = LivePresenterSet::Stamp(new CancelContext, this);
    m_im->GetAllFileMsg(PresenterCompletion(this, &MyFilePresenter::OnFilesRead), m_pendingLoad);
}

void MyFilePresenter::OnFilesRead(AsyContext* context, ImMsgsResult* result) {
    // The comparison keeps a newer read's pointer when an older one answers. Clearing it stops
    // LoadFiles and Forget from writing to the context of a finished read.
    if (context == m_pendingLoad) m_pendingLoad = nullptr;
    std::vector<MyFileItem> files;
    // a result without a list is an empty one
    if (result && result->Msgs) {
        files.reserve(result->Msgs->size());
        for (const ImMsg& msg : *result->Msgs) {
            MyFileItem item;
            // Messages that do not convert to a file entry are left out of the lists, the search
            // and the menu alike.
            if (CommonCall::ImToFileEntry(msg, item)) files.push_back(std::move(item));
        }
    }
    // FillPeriodPages depends on this order, because it stops at the first file that is too old.
    // Files of the same time keep the order they were read in.
    std::stable_sort(files.begin(), files.end(), [](const MyFileItem& a, const MyFileItem& b) { return a.time > b.time; });
    FillPeriodPages(files);
    // a page (re)loaded shows the seven days
    m_period = 0;
    ShowCurrentPages();
}

void MyFilePresenter::FillPeriodPages(const std::vector<MyFileItem>& newestFirst) {
    // Taken once, so that all periods are measured against the same moment.
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    for (int period = 0; period < kPeriods; ++period) {
        Bucket& bucket = m_buckets[period];
        bucket.received.clear();
        bucket.sent.clear();
        std::size_t received = 0, sent = 0;
        // Each period walks the list from the newest file and ends at the first one past its
        // limit. A file 10 days old is thus missing from period 0 (7 days) but present in period 1
        // (30 days) and the longer ones.
        for (const MyFileItem& file : newestFirst) {
            // a file exactly at the limit still belongs to the period
            if (period < kPeriods - 1 && (now - file.time).totalMicroseconds() > kPeriodLimits[period]) break;
            std::size_t& count = file.received ? received : sent;
            auto& pages = file.received ? bucket.received : bucket.sent;
            // Pages are numbered from 1 and received and sent files are counted apart: counts 0 to
            // kPageSize - 1 land on page 1, and count kPageSize opens page 2. The numbers have no
            // gaps, so the map's size is also the number of pages.
            pages[static_cast<int>(count / kPageSize) + 1].push_back(file);
            ++count;
            // Only the last period has no limit and sees the whole list, so the index by message
            // id is filled there.
            if (period == kPeriods - 1) m_allFiles.emplace(file.msgId, file);
        }
    }
}

// Takes the number unchecked, since ShowCurrentPages limits it. The other list is sent again too,
// at the page it was on.
void MyFilePresenter::TurnPage(int received, int page) {
    (received ? m_receivedPage : m_sentPage) = page;
    ShowCurrentPages();
}

void MyFilePresenter::ShowCurrentPages() {
    if (!m_view) return;
    const Bucket& bucket = m_buckets[m_period];
    const int receivedPages = static_cast<int>(bucket.received.size());
    const int sentPages = static_cast<int>(bucket.sent.size());
    // a page past the end shows the last; an empty list is at page 0
    m_receivedPage = std::clamp(m_receivedPage, std::min(1, receivedPages), receivedPages);
    // With 3 pages a request for 7 gives 3 and one for 0 gives 1. Without pages both bounds are 0;
    // a fixed lower bound of 1 would then be above the upper one, which std::clamp does not allow.
    m_sentPage = std::clamp(m_sentPage, std::min(1, sentPages), sentPages);
    m_view->InitMyFileInfo(MyFilePageOf(bucket.received, m_receivedPage), MyFilePageOf(bucket.sent, m_sentPage), receivedPages,
                           m_receivedPage, sentPages, m_sentPage);
}

void MyFilePresenter::RefreshShownItems(const std::vector<CString>& ids) {
    for (const CString& id : ids) {
        auto it = m_allFiles.find(id);
        if (it == m_allFiles.end()) continue;
        // Pages are sent from the buckets, whose copies are not updated after the read. The window
        // therefore reports what it shows, and the current progress follows item by item from the
        // m_allFiles entry.
        if (CommonCall::FillFileItemProgress(it->second) && m_view) m_view->UpdateMyFileItem(it->second);
    }
}

void MyFilePresenter::Search(const CString& text) {
    std::vector<MyFileItem> found;
    // An empty text finds nothing, and the empty result is still sent to the view.
    if (!text.IsEmpty()) {
        for (const auto& [id, file] : m_allFiles) {
            if (StringHelper::FindNoCase(file.name, text) < 0) continue;
            found.push_back(file);
            // Each hit carries the searched text along to the view.
            found.back().extra = text;
            if (static_cast<int>(found.size()) >= kMaxSearchResults) break;
        }
        // The earlier match in the name comes first, and the time decides only between equal
        // positions: for "plan", "plan.doc" (position 0) stands before "my plan.doc" (position 3)
        // even when it is older.
        std::stable_sort(found.begin(), found.end(), [&text](const MyFileItem& a, const MyFileItem& b) {
            const int pa = StringHelper::FindNoCase(a.name, text), pb = StringHelper::FindNoCase(b.name, text);
            if (pa != pb) return pa < pb;
            return a.time > b.time;
        });
    }
    if (m_view) m_view->InitMyFileSearch(found);
}

void MyFilePresenter::OnMessageChanged(const ImMsg& msg) {
    // The front item is read below, so a message without items has to be turned away here.
    if (!m_view || msg.CItems.empty()) return;
    const ImItem& first = msg.CItems.front();
    const CString type = first.GetType();
    if (type != ImType::kFile && type != ImType::kMsgFile && type != ImType::kFolder) return;
    const CString itemId = first.GetId();
    // Several messages can refer to the same file item, so the loop goes on after a hit and
    // updates each of their rows.
    for (const auto& [id, file] : m_allFiles) {
        if (file.fileItemId != itemId) continue;
        // The progress is filled into a copy, so the stored entry stays unchanged here.
        MyFileItem copy = file;
        if (CommonCall::FillFileItemProgress(copy)) m_view->UpdateMyFileItem(copy);
    }
}

// ---- the file menu and its actions

const MyFileItem* MyFilePresenter::Find(const CString& msgId) const {
    // The pointer leads into m_allFiles and lasts only as long as the entry; callers that go on to
    // start actions or dialogs copy the file first.
    auto it = m_allFiles.find(msgId);
    return it == m_allFiles.end() ? nullptr : &it->second;
}

// Builds the entries from the transfer state of the file. With online preview on, the entries that
// save or open a local copy are left out. Nothing here changes the file; the choice comes back as
// a menu command with the message id.
void MyFilePresenter::ShowFileMenu(const CString& msgId) {
    const MyFileItem* file = Find(msgId);
    if (!file || !m_view || !m_im) return;
    MyFileMenu menu;
    GetCursorPos(&menu.cursor);
    menu.msgId = msgId;
    const bool online = CommonCall::IsOnlinePreviewEnabled();
    auto add = [&menu](int command) { menu.entries.push_back(command); };
    ImFileInfo info;
    // Without transfer information the file is treated as not fetched yet: it can be saved or
    // forwarded, but not opened.
    if (!m_im->GetFileInfo(file->fileItemId, false, info)) {
        if (!online) {
            add(IMyFileView::kSave);
            add(IMyFileView::kSaveAs);
            add(IMyFileView::kForward);
        }
    } else if (info.IsRemote) {
        // offered by a peer: nothing to do here
    } else if (info.State >= 1 && info.State <= 3) {
        // States 1 to 3 are the transfers that can be cancelled; OpenFile uses the same range.
        add(IMyFileView::kCancel);
        if (!info.IsOnline && !online) add(IMyFileView::kForward);
    } else if (info.State == 4 && info.Result == 0) {
        // State 4 with result 0 is the only case in which the file can be opened. The entries are
        // 225, 226 and 227 for a file that is not IsOnline; with online preview on, only 227
        // remains.
        if (!online) {
            add(IMyFileView::kOpen);
            add(IMyFileView::kOpenFolder);
        }
        if (!info.IsOnline) add(IMyFileView::kForward);
    } else if (info.State == 4) {
        // State 4 with another result offers no saving here; a double click resumes such a file if
        // it is usable.
        if (!info.IsOnline && !online) add(IMyFileView::kForward);
    } else {
        if (!online) {
            add(IMyFileView::kSave);
            add(IMyFileView::kSaveAs);
        }
        if (!info.IsOnline) add(IMyFileView::kForward);
    }
    CString entries;
    for (int command : menu.entries) entries.AppendFormat(u" %d", command);
    KLOG_INFO(kMyFileTag, u"file menu of %s:%s", msgId, entries);
    // Called with an empty list too; the view then shows no menu.
    m_view->ShowFileMenu(menu);
}

void MyFilePresenter::OnMenuCommand(int command, const CString& msgId) {
    const MyFileItem* found = Find(msgId);
    // The entry is looked up again, because the menu hands back only the message id it was opened
    // for.
    if (!found) return;
    const MyFileItem file = *found;
    switch (command) {
        case IMyFileView::kSave: SaveFile(file); break;
        case IMyFileView::kSaveAs: SaveFileAs(file); break;
        case IMyFileView::kCancel:
            if (m_im) m_im->CancelFile(file.fileItemId, false, nullptr, nullptr);
            break;
        case IMyFileView::kOpen: OpenFile(file, false); break;
        case IMyFileView::kOpenFolder: OpenFolder(file); break;
        case IMyFileView::kForward: StartForward(msgId); break;
        default: break;
    }
}

void MyFilePresenter::SaveFile(const MyFileItem& file) {
    if (!m_im) return;
    // No path is passed, unlike after the save-as dialog. The item id travels in the context
    // because OnFileActionDone needs it to ask for the file's state.
    m_im->ReceiveFile(file.fileItemId, false, CString(), PresenterCompletion(this, &MyFilePresenter::OnFileActionDone),
                      LivePresenterSet::Stamp(new IdContext(nullptr, file.fileItemId), this));
}

void MyFilePresenter::SaveFileAs(const MyFileItem& file) {
    if (!m_view) return;
    // the name from the message is one plain name in the chosen place
    m_view->ShowFileDialog(SaveItemDialog(file.name, false, file.kindText == u"folder", file.fileItemId, kSaveAsPurpose));
}

void MyFilePresenter::OnFileDialogResult(const void* argument) {
    if (!argument || !m_im) return;
    const auto& result = *static_cast<const FileDialogResult*>(argument);
    // A cancelled dialog, another purpose, or an answer without a path or item id starts nothing.
    // The context is the file item id that SaveFileAs gave to the dialog, and only the first path
    // is used.
    if (!result.accepted || result.purpose != kSaveAsPurpose || result.paths.empty() || result.context.IsEmpty()) return;
    KLOG_INFO(kMyFileTag, u"save as of %s: %s", result.context, result.paths.front());
    m_im->ReceiveFile(result.context, false, result.paths.front(), PresenterCompletion(this, &MyFilePresenter::OnFileActionDone),
                      LivePresenterSet::Stamp(new IdContext(nullptr, result.context), this));
}

// One action for several states: a file without transfer information is fetched, a running
// transfer is cancelled, a finished file is opened and a stopped one is resumed if usable.
void MyFilePresenter::OpenFile(const MyFileItem& file, bool fromDoubleClick) {
    if (!m_im) return;
    // Only a double click can lead to the online preview; the menu's open entry works on the local
    // file.
    const bool online = fromDoubleClick && CommonCall::IsOnlinePreviewEnabled();
    ImFileInfo info;
    if (!m_im->GetFileInfo(file.fileItemId, false, info)) {
        if (online) CommonCall::OpenOnlinePreview(file.msgId, file.fileId, file.name);
        else SaveFile(file);
        return;
    }
    if (info.State >= 1 && info.State <= 3) {
        m_im->CancelFile(file.fileItemId, false, nullptr, nullptr);
    } else if (info.State == 4 && info.Result == 0) {
        if (online) CommonCall::OpenOnlinePreview(file.msgId, file.fileId, file.name);
        else HandleOpenResult(CommonCall::OpenFileOrFolder(info.Path), file, info, true);
    } else if (info.State == 4) {
        if (info.IsUsable()) m_im->ResumeFile(file.fileItemId, false, PresenterCompletion(this, &MyFilePresenter::OnFileActionDone),
                                              LivePresenterSet::Stamp(new IdContext(nullptr, file.fileItemId), this));
    }
}

// Turns the outcome of opening into a tip, a reset of the file's transfer state or a new download.
// OpenFile passes redownload as true and OnRedownloadDone as false, so a file still missing after
// the second fetch is not fetched in an endless circle.
void MyFilePresenter::HandleOpenResult(unsigned result, const MyFileItem& file, const ImFileInfo& info, bool redownload) {
    if (!m_im) return;
    switch (result) {
        case CommonCall::kEmptyPath: m_im->ResetFile(file.fileItemId, false, nullptr, nullptr); break;
        case CommonCall::kNoFileManager:
            ShowTip(IMyFileView::kOpenFolderFail);
            m_im->ResetFile(file.fileItemId, false, nullptr, nullptr);
            break;
        case CommonCall::kFileMissing:
            if (!redownload) break;
            // gone from the disk: fetched again into the same place, then opened
            m_im->ResetFile(file.fileItemId, false, nullptr, nullptr);
            // info was filled before the reset, so it still holds the old path to fetch into.
            m_im->ReceiveFile(file.fileItemId, false, info.Path, PresenterCompletion(this, &MyFilePresenter::OnRedownloadDone),
                              LivePresenterSet::Stamp(new IdContext(nullptr, file.fileItemId), this));
            break;
        case CommonCall::kNoProgram: ShowTip(IMyFileView::kNoRelatedProgram); break;
        case CommonCall::kProgramFailed: ShowTip(IMyFileView::kOpenFileFail); break;
        default: break;
    }
}

void MyFilePresenter::OpenFolder(const MyFileItem& file) {
    if (!m_im) return;
    ImFileInfo info;
    if (!m_im->GetFileInfo(file.fileItemId, false, info)) {
        SaveFile(file);
    } else if (info.State == 4 && info.Result == 0) {
        const int shown = CommonCall::ShowFileInFolder(info.Path);
        if (shown == 2) ShowTip(IMyFileView::kOpenFolderFail);
        // Both 1 and 2 reset the transfer state, but only 2 also shows a tip.
        if (shown == 1 || shown == 2) m_im->ResetFile(file.fileItemId, false, nullptr, nullptr);
    } else if (info.State == 4) {
        if (info.IsUsable()) m_im->ResumeFile(file.fileItemId, false, PresenterCompletion(this, &MyFilePresenter::OnFileActionDone),
                                              LivePresenterSet::Stamp(new IdContext(nullptr, file.fileItemId), this));
    }
}

void MyFilePresenter::OnFileActionDone(AsyContext* context, void* result) {
    // Only -1 is looked into further, and a tip appears only if the file now stands at state 4
    // with result 3. Other failures show nothing from here.
    if (!result || *static_cast<const int*>(result) != -1 || !m_im) return;
    ImFileInfo info;
    if (m_im->GetFileInfo(static_cast<IdContext*>(context)->m_id, false, info) && info.State == 4 && info.Result == 3)
        ShowTip(IMyFileView::kFileNotFound);
}

void MyFilePresenter::OnRedownloadDone(AsyContext* context, void* result) {
    // Opens the file only after a result of 0; otherwise the new download ends without a tip from
    // here.
    if (!result || *static_cast<const int*>(result) != 0 || !m_im) return;
    const CString& itemId = static_cast<IdContext*>(context)->m_id;
    ImFileInfo info;
    if (!m_im->GetFileInfo(itemId, false, info)) return;
    MyFileItem file;
    // HandleOpenResult reads nothing but the item id from the entry, so the other fields can stay
    // empty.
    file.fileItemId = itemId;
    HandleOpenResult(CommonCall::OpenFileOrFolder(info.Path), file, info, false);
}

void MyFilePresenter::ShowTip(int code) {
    // The view is null once the presenter has been detached, and a tip then has nowhere to go.
    if (m_view) m_view->ShowFileTips(code);
}

// ---- forward

void MyFilePresenter::StartForward(const CString& msgId) {
    if (!m_timer) return;
    // At most one forward waits: a second request replaces the one whose timer has not fired yet.
    if (m_forwardTimer > 0 && m_timer->Exists(m_forwardTimer)) m_timer->KillTimer(m_forwardTimer);
    // the picker runs modally: not inside the window's menu handling
    const int id = m_timer->SetTimer(1, PresenterCompletion(this, &MyFilePresenter::ForwardFile), 1,
                                     LivePresenterSet::Stamp(new IdContext(nullptr, msgId), this));
    // -1 means no timer is waiting; the places that kill it act only on ids above 0.
    m_forwardTimer = id > 0 ? id : -1;
}

void MyFilePresenter::ForwardFile(AsyContext* context, TimerTick*) {
    // The timer has fired, so its id is dropped first; otherwise the destructor or a new
    // StartForward could check and kill an id that is no longer this one's.
    m_forwardTimer = -1;
    if (!m_view || !m_im) return;
    IConfigCtrl* config = GetModule<IConfigCtrl>();
    // Only the exact value "false" forbids sending; without a config service or with another value
    // the forward goes on.
    if (config && config->GetSystemProperty(u"custom.sendFileEnabled") == u"false") {
        m_view->ShowSendFileTips(IMyFileView::kSendFileDisabled);
        return;
    }
    const CString msgId = static_cast<IdContext*>(context)->m_id;
    const MyFileItem* found = Find(msgId);
    if (!found) return;
    // The message id and the file are copied before the modal picker opens, because other events
    // run while it is shown and may change the map or close this presenter.
    const MyFileItem file = *found;
    SelectForwardParam param = CommonCall::ForwardPicker();
    // Anything but 1, or an empty choice of targets, ends the forward without a tip.
    if (SelectPresenter::ShowModal(m_view->GetHwnd(), param) != 1 || param.selectedIds.empty()) return;
    if (param.mergeForward)
        for (const CString& target : param.selectedIds) ChatPresenter::OpenChatSession(target, CString());
    // opening a conversation may have ended the session and this presenter with it
    if (!LivePresenterSet::Contains(this) || !m_im) return;
    // The file's own conversation and message name the source, and all chosen targets go out in
    // one request.
    m_im->ForwardMsg(ForwardRequest{file.sessionId, msgId, param.selectedIds}, PresenterCompletion(this, &MyFilePresenter::OnForwardDone),
                     LivePresenterSet::Stamp(new AsyContext, this));
}

void MyFilePresenter::OnForwardDone(AsyContext*, int result) {
    KLOG_INFO(kMyFileTag, u"file forwarded: %d", result);
    // the tip follows the service's answer
    if (m_view) m_view->ShowSendFileTips(result == 0 ? IMyFileView::kForwardSuccess : IMyFileView::kForwardFailed);
}
