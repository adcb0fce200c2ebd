/*
 * Runs the message history of a chat session: it loads the days, pictures and files, answers menu
 * commands, saves, opens and plays items, syncs the archive, exports and forwards. View events
 * arrive in OnViewEvent and service replies in the On... handlers, and both work on one
 * SessionState per session. Opening a session starts a chain in which each reply sends the next
 * request: day counts, image-day counts, messages of the first listed day, first image page, first
 * file page, then ShowHistory hands everything to the view. Reloading or closing a session
 * replaces or drops its state, and replies that belong to the old state are recognised by token,
 * context pointer or generation number and ignored.
 */
#include "Presenter/Chat/ChatHistory.h"

#include <algorithm>
#include <filesystem>

#include "Module/Group/IGroupCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/ContentItems.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/FileEntries.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/MessageFiles.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/OnlinePreview.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Chat/ChatHistoryExport.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/MessageExporter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Main/MainWindows.h"
#include "Presenter/Select/SelectPresenter.h"
#include "UI/UIApplication.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kHistoryTag = "ChatHistory";

CString HistoryText(const char16_t* key) { return UIApplication::TranslateOrKey(key, u"ChatViewCtx"); }

// Compares calendar days, not spans of time: 23:59 and 00:01 two minutes later are different days,
// while 00:01 and 23:59 of one date are the same.
bool IsSameHistoryDate(const Poco::LocalDateTime& a, const Poco::LocalDateTime& b) {
    return a.year() == b.year() && a.dayOfYear() == b.dayOfYear();
}

bool IsHistoryFileType(const CString& type) { return type == u"File" || type == u"MsgFile" || type == u"Folder"; }

// The pointer leads into the message's own list, so it lasts no longer than the message does. File
// and voice messages are handled through this first item alone.
const ImItem* FirstHistoryItem(const ImMsg& message) { return message.CItems.empty() ? nullptr : &message.CItems.front(); }

// The requests whose completion carries a number, not a context: which part asked, and for what.
struct NumberedRequest {
    // The part pointer may outlive its object, so the owner id has to be checked with
    // LivePresenterSet before the pointer is used.
    LivePresenterSet::Id owner = 0;
    ChatHistory* part = nullptr;
    CString id;
    // Tells the two day-count rounds apart; a single-message request passes 0 and does not read it
    // back.
    int step = 0;
};
std::map<int, NumberedRequest>& NumberedRequests() {
    static std::map<int, NumberedRequest> requests;
    return requests;
}
int g_nextRequest = 1;

// The request's part when it is still alive; the request is forgotten either way.
ChatHistory* TakeRequest(int token, NumberedRequest& out) {
    // The entry is copied out and erased before the handler runs. The handler can therefore add
    // its next request to the same map, and a second completion with the same number finds nothing
    // and is ignored.
    auto& requests = NumberedRequests();
    auto it = requests.find(token);
    if (it == requests.end()) return nullptr;
    out = it->second;
    requests.erase(it);
    return LivePresenterSet::IsLive(out.owner) ? out.part : nullptr;
}

}  // namespace

// The completions of the numbered requests, outside the class: they find their part first.
struct ChatHistoryCompletions {
    // The token is handed on because finding a live part is not enough: OnDayCounts still has to
    // compare it with the token its session is waiting for.
    static void DayCounts(int token, const std::vector<MsgDayCount>& counts) {
        NumberedRequest request;
        if (ChatHistory* part = TakeRequest(token, request)) part->OnDayCounts(request.id, request.step, token, counts);
    }
    static void OneMessage(int token, const ImMsg& message) {
        NumberedRequest request;
        if (ChatHistory* part = TakeRequest(token, request)) part->OnOneMessage(request.id, message);
    }
    static int Add(ChatHistory* part, LivePresenterSet::Id owner, const CString& id, int step) {
        // The entry is in the map before the number is handed out, so even a completion that runs
        // inside the service call can find its request.
        const int token = g_nextRequest++;
        NumberedRequests()[token] = {owner, part, id, step};
        return token;
    }
};

// ---- the exporter in use

namespace {
// The message exporter, reporting to the window that asked until that window goes.
class LiveExporter : public IHistoryExporter {
public:
    bool IsRunning() const override { return MessageExporter::IsRunning(); }
    // The report functions hold the bare view pointer and a copy of the session id. The view must
    // therefore stay alive until ForgetView has detached them, which the ChatHistory destructor
    // sees to.
    void Export(const HistoryExportRequest& request) override {
        IChatView* view = request.view;
        const CString id = request.sessionId;
        ExportRequest run;
        run.SessionId = id;
        run.FilePath = request.path;
        run.Progress = [view, id](int stage, double progress) { view->ReportExportProgress(id, stage, progress); };
        run.Tip = [view, id](const CString& text) { view->ShowToastTip(id, text); };
        // The window is recorded after a successful start, so a refused request leaves the window
        // of an earlier export in place and its reports can still be detached.
        if (MessageExporter::Export(run)) m_view = view;
    }
    void Cancel() override { MessageExporter::Cancel(); }
    // A closing window that did not start the recorded export changes nothing, so closing one chat
    // window does not silence the export another one is watching.
    void ForgetView(IChatView* view) override {
        if (view != m_view) return;
        MessageExporter::DetachReports();
        m_view = nullptr;
    }

private:
    IChatView* m_view = nullptr;
};
IHistoryExporter* g_exporter = nullptr;
}  // namespace

namespace HistoryExporter {
// An exporter given to Set takes precedence and is not owned here: it has to outlive its use, and
// Set with a null pointer brings the built-in one back.
IHistoryExporter& Get() {
    static LiveExporter live;
    return g_exporter ? *g_exporter : live;
}
void Set(IHistoryExporter* exporter) { g_exporter = exporter; }
}  // namespace HistoryExporter

// ---- the part

ChatHistory::ChatHistory(IChatView* view) : m_view(view) {
    // The message service may be absent. Its signals are then not connected, LoadHistory stops
    // after creating the state, and the handlers that need the service return early.
    m_view->Event.Connect(this, &ChatHistory::OnViewEvent);
    m_im = GetModule<ICtrl_Im>();
    if (m_im) {
        m_im->ImChanged.Connect(this, &ChatHistory::OnImChanged);
        m_im->ArchiveQueryEnded.Connect(this, &ChatHistory::OnArchiveEnded);
        m_im->ArchiveProgress.Connect(this, &ChatHistory::OnArchiveProgress);
        m_im->SupportMsgs.Connect(this, &ChatHistory::OnSupportMessages);
        m_im->ImDeleted.Connect(this, &ChatHistory::OnArchiveDeleted);
    }
    m_userSession = GetModule<ICtrl_UserSession>();
    m_liveId = LivePresenterSet::Add(this);
}

// Undoes the connections of the constructor and of PlayVoice, then cuts the ties that asynchronous
// work still has to this object. A new signal connection needs its counterpart here, or the signal
// would call into a destroyed part.
ChatHistory::~ChatHistory() {
    m_view->Event.Disconnect(this, &ChatHistory::OnViewEvent);
    if (m_im) {
        m_im->ImChanged.Disconnect(this, &ChatHistory::OnImChanged);
        m_im->ArchiveQueryEnded.Disconnect(this, &ChatHistory::OnArchiveEnded);
        m_im->ArchiveProgress.Disconnect(this, &ChatHistory::OnArchiveProgress);
        m_im->SupportMsgs.Disconnect(this, &ChatHistory::OnSupportMessages);
        m_im->ImDeleted.Disconnect(this, &ChatHistory::OnArchiveDeleted);
    }
    // The player is connected on the first PlayVoice, not in the constructor, hence the flag.
    // Exists is asked first so that GetInstance is not called when there is no player.
    if (m_voiceConnected && AudioPlayer::Exists()) AudioPlayer::GetInstance()->StateChanged.Disconnect(this, &ChatHistory::OnVoiceState);
    m_forwardTimer.Disarm();
    // a running export goes on to its end, reporting to no window
    HistoryExporter::Get().ForgetView(m_view);
    // The contexts are marked as cancelled but not deleted, because their requests are still with
    // the service.
    for (auto& [id, context] : m_pendingLoads) context->m_cancel = 1;
    // From here on TakeRequest finds the owner id no longer live, so numbered requests still under
    // way end without touching this object.
    LivePresenterSet::Remove(this);
}

bool ChatHistory::IsOpen(const CString& id) const {
    return std::find(m_openSessions.begin(), m_openSessions.end(), id) != m_openSessions.end();
}

// Null means the session was not loaded or has been closed. The pointer stays good while other
// sessions come and go, since map entries do not move, but LoadHistory overwrites the entry's
// contents and CloseHistory removes it.
ChatHistory::SessionState* ChatHistory::State(const CString& id) {
    auto it = m_states.find(id);
    return it == m_states.end() ? nullptr : &it->second;
}

void ChatHistory::Toast(const CString& id, const char16_t* key) { m_view->ShowToastTip(id, HistoryText(key)); }

// The type behind the argument depends on the code. The id lambda casts when it is called, so it
// may be used just in the cases whose event carries a plain session id; the others cast to their
// own event structure.
void ChatHistory::OnViewEvent(int code, void* argument) {
    auto id = [argument]() -> const CString& { return *static_cast<const CString*>(argument); };
    switch (code) {
        case ChatViewEvent::kFileChosen: HandleEndFileDialog(*static_cast<const FileDialogResult*>(argument)); break;
        case ChatViewEvent::kHistoryLoaded:
            // a page that loads again in the same opening is still one opening
            if (!IsOpen(id())) m_openSessions.push_back(id());
            LoadHistory(id());
            break;
        case ChatViewEvent::kHistoryClosed: CloseHistory(id()); break;
        case ChatViewEvent::kExportHistory: ExportHistory(id()); break;
        case ChatViewEvent::kExportCancelled:
            if (HistoryExporter::Get().IsRunning()) HistoryExporter::Get().Cancel();
            break;
        case ChatViewEvent::kSyncArchive: SyncArchive(id()); break;
        case ChatViewEvent::kSyncCancelled:
            if (m_im) m_im->AddOpenSession(id());
            break;
        case ChatViewEvent::kMenuCommand: OnMenuCommand(*static_cast<const ChatMenuCommand*>(argument)); break;
        case ChatViewEvent::kHistoryDay: {
            const auto* e = static_cast<const HistoryDayEvent*>(argument);
            ShowDay(e->id, e->day);
            break;
        }
        case ChatViewEvent::kHistorySearch:
        case ChatViewEvent::kHistorySearchButton: {
            // the message manager searches; what was typed is not taken over
            const CString& session = code == ChatViewEvent::kHistorySearch ? static_cast<const HistoryTextEvent*>(argument)->id : id();
            MainWindows::Get().ShowImMgr(session, CString());
            break;
        }
        case ChatViewEvent::kHistoryMoreImages: MoreImages(id()); break;
        case ChatViewEvent::kHistoryMoreFiles: MoreFiles(id()); break;
        case ChatViewEvent::kHistoryImageOpen: OpenImage(*static_cast<const HistoryItemRef*>(argument)); break;
        case ChatViewEvent::kHistoryVoice: {
            const auto* e = static_cast<const HistoryItemRef*>(argument);
            if (FindMessage(e->id, e->messageId, true, false, false)) PlayVoice(e->id, e->messageId);
            break;
        }
        case ChatViewEvent::kHistoryVideo: m_view->Event.Emit2(ChatViewEvent::kVideoClicked, argument); break;
        case ChatViewEvent::kHistoryFileOpen: {
            const auto* e = static_cast<const HistoryItemRef*>(argument);
            OpenFile(e->id, e->messageId);
            break;
        }
        case ChatViewEvent::kHistoryLocate: {
            const auto* e = static_cast<const HistoryItemRef*>(argument);
            LocateIm(e->id, e->messageId);
            break;
        }
        case ChatViewEvent::kHistoryMenu: ShowItemMenu(*static_cast<const HistoryMenuRequest*>(argument)); break;
        default: break;
    }
}

// ---- loading

void ChatHistory::CancelPendingLoad(const CString& id) {
    m_loadTokens.erase(id);
    if (auto it = m_pendingLoads.find(id); it != m_pendingLoads.end()) {
        it->second->m_cancel = 1;
        m_pendingLoads.erase(it);
    }
}

// Stamps the request with the generation of the state it was made for. If a day is requested under
// generation 3 and a reload raises the state to 4, the late reply still carries 3 and OnMessages
// discards it.
ChatHistory::HistoryContext* ChatHistory::NewLoadStep(const CString& id, int step) {
    auto* context = LivePresenterSet::Stamp(new HistoryContext, this);
    context->id = id;
    context->step = step;
    auto it = m_states.find(id);
    context->generation = it == m_states.end() ? 0 : it->second.generation;
    return context;
}

// Starts from an empty state each time, so the day lists, page cursors and stored messages of an
// earlier load cannot mix with the new one. The open time is fixed here and goes unchanged into
// the page requests made for this state.
void ChatHistory::LoadHistory(const CString& id) {
    CancelPendingLoad(id);
    SessionState fresh;
    fresh.id = id;
    fresh.openTime = TimeHelper::Now();
    fresh.generation = ++m_generation;
    m_states[id] = std::move(fresh);
    if (!m_im) return;
    const int token = ChatHistoryCompletions::Add(this, m_liveId, id, kCountAll);
    // Recorded before the service is called: a completion that came during the call would
    // otherwise find no matching token and be dropped, and the load would stop there.
    m_loadTokens[id] = token;
    m_im->CountImDate(id, 0, &ChatHistoryCompletions::DayCounts, token);
}

// Handles both counting rounds. The first stores the counts of all messages and asks for those of
// the images; the second stores the image days and requests the messages of the first listed day.
// If token 5 was replaced by 6, the reply to 5 ends at the comparison and leaves 6 waiting.
void ChatHistory::OnDayCounts(const CString& id, int step, int token, const std::vector<MsgDayCount>& counts) {
    auto pending = m_loadTokens.find(id);
    if (pending == m_loadTokens.end() || pending->second != token) return;  // replaced or closed
    m_loadTokens.erase(pending);
    SessionState* state = State(id);
    if (!state) return;
    std::vector<DayCount> days;
    for (const MsgDayCount& c : counts) days.push_back({c.Time, c.Count});
    if (step == kCountAll) {
        state->allDays = std::move(days);
        const int next = ChatHistoryCompletions::Add(this, m_liveId, id, kCountImages);
        m_loadTokens[id] = next;
        m_im->CountImDate(id, 1, &ChatHistoryCompletions::DayCounts, next);
        return;
    }
    state->imageDays = std::move(days);
    int offset = 0, count = 0;
    // For the front entry the range is offset 0 and that day's own count. With no days at all the
    // view is filled at once with empty pages, and no image or file request is made.
    if (state->allDays.empty() || !FindDayRange(id, state->allDays.front().day, offset, count)) {
        ShowHistory(id);
        return;
    }
    HistoryContext* context = NewLoadStep(id, kDayMessages);
    m_pendingLoads[id] = context;
    m_im->GetLocalMsg(id, state->openTime, PresenterCompletion(this, &ChatHistory::OnMessages), CString(), offset, count,
                      true, context);
}

// Pages by days, while the service wants a message offset and count, so the day counts are summed.
// With a page of 2 days, counts 4, 2, 5 and the cursor at 2, end becomes 3, the offset is 4 + 2 =
// 6 and the count is 5. The method takes over the context: it goes to the service, or is deleted
// when no days are left, and after false the caller must not use it.
bool ChatHistory::NextImagePage(SessionState& state, HistoryContext* context) {
    const int days = static_cast<int>(state.imageDays.size());
    if (state.imageCursor >= days) {
        delete context;
        return false;
    }
    const int end = std::min(days, state.imageCursor + kImageDaysPerPage);
    int offset = 0, count = 0;
    for (int i = 0; i < end; ++i) (i < state.imageCursor ? offset : count) += state.imageDays[i].count;
    // Moves on when the request is sent, not when the reply arrives, so a second request made in
    // between gets the following page instead of the same one.
    state.imageCursor = end;
    m_im->GetLocalMsg(state.id, state.openTime, PresenterCompletion(this, &ChatHistory::OnMessages), u"Image", offset,
                      count, true, context);
    return true;
}

// Files are paged by a fixed number of messages, without day counts. The offset also moves when
// the request is sent, so it equals the number of files asked for so far; ShowHistory relies on
// this to see whether the first page was full.
void ChatHistory::NextFilePage(SessionState& state, HistoryContext* context) {
    const int offset = state.fileOffset;
    state.fileOffset += kFilesPerPage;
    m_im->GetLocalMsg(state.id, state.openTime, PresenterCompletion(this, &ChatHistory::OnMessages), u"File", offset,
                      kFilesPerPage, true, context);
}

// Receives the message pages for the opening chain and for later requests. A step of the chain
// must still be the one registered for its session; a later request needs the session to be open.
// Both must also match the generation, which catches a session that was closed and opened again or
// reloaded in the meantime.
void ChatHistory::OnMessages(AsyContext* raw, std::vector<ImMsg>& messages) {
    auto* context = static_cast<HistoryContext*>(raw);
    const CString id = context->id;
    const bool loadStep = context->step == kDayMessages || context->step == kLoadImages || context->step == kLoadFiles;
    if (loadStep) {
        auto it = m_pendingLoads.find(id);
        // Compares the context itself, not just the session: after a reload the session has an
        // entry again, but it belongs to the newer request, and that entry must stay.
        if (it == m_pendingLoads.end() || it->second != context) return;
        m_pendingLoads.erase(it);
    } else if (!IsOpen(id)) {
        return;
    }
    SessionState* state = State(id);
    if (!state || state->generation != context->generation) return;
    switch (context->step) {
        case kDayMessages: {
            state->dayMessages = messages;
            HistoryContext* next = NewLoadStep(id, kLoadImages);
            m_pendingLoads[id] = next;
            if (NextImagePage(*state, next)) return;
            // NextImagePage has deleted the context, so the entry points to freed memory and has
            // to go before CancelPendingLoad or anything else could read it.
            m_pendingLoads.erase(id);
            [[fallthrough]];
        }
        case kLoadImages: {
            // The day step falls through to here when the session has no image days. Its messages
            // are day messages then, and without this test they would be stored as images.
            if (context->step == kLoadImages) state->imageMessages = messages;
            HistoryContext* next = NewLoadStep(id, kLoadFiles);
            m_pendingLoads[id] = next;
            NextFilePage(*state, next);
            return;
        }
        case kLoadFiles:
            state->fileMessages = messages;
            ShowHistory(id);
            return;
        // This step and the two after it are outside the opening chain and end with their own
        // update. A chosen day replaces the stored one, while more images or files are appended to
        // the stored list so that FindMessage can find them; the view gets just the new page.
        case kShowDay:
            state->dayMessages = messages;
            m_view->UpdateHistoryAllIm(MakeDayPage(id, messages));
            CommonCall::ResolveImsFiles(true, messages);
            return;
        case kMoreImages:
            state->imageMessages.insert(state->imageMessages.end(), messages.begin(), messages.end());
            m_view->AddHistoryImages(MakeImagePage(*state, messages));
            CommonCall::ResolveImsFiles(true, messages);
            return;
        case kMoreFiles:
            state->fileMessages.insert(state->fileMessages.end(), messages.begin(), messages.end());
            // A full page is taken as a sign that more may follow. If the number of files is an
            // exact multiple of the page size, one further request comes back empty, and that page
            // then reports that there is no more.
            m_view->AddHistoryFiles(MakeFilePage(id, messages, static_cast<int>(messages.size()) >= kFilesPerPage));
            CommonCall::ResolveImsFiles(true, messages);
            return;
        default: return;
    }
}

// The cursor grows by whole pages and is capped at the number of image days. With 5 days and a
// page of 2 it goes 2, 4, 5: more is reported at 2 and 4, not at 5. Zero means that no image page
// was requested.
bool ChatHistory::ImageMore(const SessionState& state) const {
    return state.imageCursor != 0 && state.imageCursor < static_cast<int>(state.imageDays.size()) &&
           state.imageCursor % kImageDaysPerPage == 0;
}

// Turns the messages round so that the page reads from oldest to newest. Messages that cannot be
// converted are left out, so the page may hold fewer items than there were messages; with no
// messages the day keeps its default value.
HistoryDayPage ChatHistory::MakeDayPage(const CString& id, const std::vector<ImMsg>& newestFirst) const {
    HistoryDayPage page;
    page.id = id;
    if (!newestFirst.empty()) page.day = newestFirst.back().DateTime;
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        HistoryItem item;
        if (CommonCall::ImToHistoryItem(*it, item)) page.items.push_back(std::move(item));
    }
    return page;
}

// Groups the pictures by calendar day, oldest first. Messages given as Tuesday, Monday, Monday
// yield the groups Monday, with the pictures of two messages, and Tuesday. A date in groupDates
// and its group in page.days share the same index, so entries must be added to both together.
HistoryImages ChatHistory::MakeImagePage(const SessionState& state, const std::vector<ImMsg>& messages) const {
    HistoryImages images;
    images.id = state.id;
    images.page.hasMore = ImageMore(state) ? 1 : 0;
    std::vector<Poco::LocalDateTime> groupDates;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        std::vector<HistoryImageRecord> records;
        CommonCall::ImToHistoryImageItems(*it, records);
        std::size_t g = 0;
        while (g < groupDates.size() && !IsSameHistoryDate(groupDates[g], it->DateTime)) ++g;
        if (g == groupDates.size()) {
            groupDates.push_back(it->DateTime);
            CString date;
            date.Format(u"%04d-%02d-%02d", it->DateTime.year(), it->DateTime.month(), it->DateTime.day());
            images.page.days.push_back({date, {}});
        }
        auto& target = images.page.days[g].images;
        target.insert(target.end(), records.begin(), records.end());
    }
    return images;
}

// The caller decides whether more files follow, because it knows the number of messages received.
// Judging by the converted entries would end the paging early whenever one could not be converted.
HistoryFiles ChatHistory::MakeFilePage(const CString& id, const std::vector<ImMsg>& messages, bool more) const {
    HistoryFiles files;
    files.id = id;
    files.page.hasMore = more ? 1 : 0;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        HistoryFileItem item;
        if (CommonCall::ImToHistoryFileItem(*it, item)) files.page.files.push_back(std::move(item));
    }
    return files;
}

// Last step of the opening chain. The stored day list is reversed for the view, while the state
// keeps its own order, on which FindDayRange bases its offsets.
void ChatHistory::ShowHistory(const CString& id) {
    CancelPendingLoad(id);
    SessionState* state = State(id);
    if (!state) return;
    HistoryViewData data;
    data.id = id;
    for (auto it = state->allDays.rbegin(); it != state->allDays.rend(); ++it) data.days.push_back(it->day);
    data.dayPage = MakeDayPage(id, state->dayMessages);
    data.images = MakeImagePage(*state, state->imageMessages);
    // After the first page fileOffset equals the page size: with a page of 20, 20 stored messages
    // mean more may follow and 19 mean the end.
    data.files = MakeFilePage(id, state->fileMessages, static_cast<int>(state->fileMessages.size()) >= state->fileOffset);
    m_view->InitHistory(data);
    CommonCall::ResolveImsFiles(true, state->dayMessages);
    CommonCall::ResolveImsFiles(true, state->imageMessages);
    CommonCall::ResolveImsFiles(true, state->fileMessages);
    // Carries out a locate request that LocateIm put aside while the history was closed. It has to
    // wait until now because ShowDay needs the day counts of the state. The entry is removed
    // first, so a later reload does not jump to the message again.
    if (auto locate = m_pendingLocates.find(id); locate != m_pendingLocates.end()) {
        const CString messageId = locate->second;
        m_pendingLocates.erase(locate);
        if (m_im) m_im->GetOneMsg(id, messageId, &ChatHistoryCompletions::OneMessage,
                                  ChatHistoryCompletions::Add(this, m_liveId, id, 0));
    }
}

// Adds up the counts of the days listed before the wanted one. With counts 3, 5, 2 the third day
// gives offset 8 and count 2. If the day is not listed, offset holds the sum of all days, so the
// outputs mean nothing after false.
bool ChatHistory::FindDayRange(const CString& id, const Poco::LocalDateTime& day, int& offset, int& count) const {
    offset = 0;
    count = 0;
    auto it = m_states.find(id);
    if (it == m_states.end()) return false;
    for (const DayCount& entry : it->second.allDays) {
        if (IsSameHistoryDate(entry.day, day)) {
            count = entry.count;
            return true;
        }
        offset += entry.count;
    }
    return false;
}

// A day without messages has no entry in the counts, and the request is silently dropped. The
// context is created after the checks, so an early return leaves nothing to free.
void ChatHistory::ShowDay(const CString& id, const Poco::LocalDateTime& day) {
    int offset = 0, count = 0;
    SessionState* state = State(id);
    if (!m_im || !state || !FindDayRange(id, day, offset, count)) return;
    m_im->GetLocalMsg(id, state->openTime, PresenterCompletion(this, &ChatHistory::OnMessages), CString(), offset, count,
                      true, NewLoadStep(id, kShowDay));
}

// The context is created before it is known whether another page exists; NextImagePage deletes it
// if there is none, and the view then gets no new page.
void ChatHistory::MoreImages(const CString& id) {
    SessionState* state = State(id);
    if (m_im && state) NextImagePage(*state, NewLoadStep(id, kMoreImages));
}

void ChatHistory::MoreFiles(const CString& id) {
    SessionState* state = State(id);
    if (m_im && state) NextFilePage(*state, NewLoadStep(id, kMoreFiles));
}

void ChatHistory::CloseHistory(const CString& id) {
    if (auto it = std::find(m_openSessions.begin(), m_openSessions.end(), id); it != m_openSessions.end())
        m_openSessions.erase(it);
    CancelPendingLoad(id);
    // The state goes before the player is stopped. If Stop reports a state change during the call,
    // OnVoiceState finds no messages for this session and cannot start the next voice message.
    m_states.erase(id);
    if (m_playing.id == id && !m_playing.messageId.IsEmpty() && AudioPlayer::Exists())
        AudioPlayer::GetInstance()->Stop(m_playing.messageId);
}

// A closed session is opened first and the message id kept until ShowHistory picks it up. A second
// request before that replaces the first, so the view goes to the message asked for last.
void ChatHistory::LocateIm(const CString& id, const CString& messageId) {
    if (!IsOpen(id)) {
        m_pendingLocates[id] = messageId;
        m_view->OpenHistory(id);
        return;
    }
    if (m_im) m_im->GetOneMsg(id, messageId, &ChatHistoryCompletions::OneMessage, ChatHistoryCompletions::Add(this, m_liveId, id, 0));
}

// An empty session id is the answer for a message that was not found, so the toast uses the id of
// the request. The locate call follows at once and does not wait for the day's messages that
// ShowDay has asked for.
void ChatHistory::OnOneMessage(const CString& id, const ImMsg& message) {
    if (message.SessionId.IsEmpty()) {
        Toast(id, u"NoRecordExist");
        return;
    }
    ShowDay(message.SessionId, message.DateTime);
    m_view->LocateHistoryMessage(message.SessionId, message.Id);
}

// ---- synchronisation

void ChatHistory::SyncArchive(const CString& id) {
    // Checked before progress is reported, so that a sync that cannot start does not leave the
    // view at stage 0.
    if (!m_userSession || !m_userSession->IsConnected()) {
        Toast(id, u"operateTimeOut");
        return;
    }
    const int type = CommonCall::GetSessionType(id);
    if (type == 1)
        if (IGroupCtrl* groups = GetModule<IGroupCtrl>()) groups->AddSynced(id);
    // Stage 0 is shown before the query goes out, so it precedes the reply. The two queries end in
    // different signals, but OnArchiveEnded and OnSupportMessages both finish in ReloadAfterSync.
    m_view->ReportSyncProgress(id, 0, 0.0);
    if (!m_im) return;
    if (type == 3) m_im->QuerySupportMessages(id);
    else m_im->QueryArchive(id);
}

void ChatHistory::OnArchiveProgress(const ArchiveProgressInfo& progress) {
    // Without a positive total there is no fraction to show, and the check also prevents a
    // division by zero. Otherwise 30 received of 120 are reported as 0.25.
    if (progress.Total <= 0) return;
    m_view->ReportSyncProgress(progress.With, 1, static_cast<double>(progress.Received) / progress.Total);
}

// The end is reported even if the history was closed in the meantime. An open one is loaded anew,
// because added messages change the day counts and with them the offsets of later requests.
void ChatHistory::ReloadAfterSync(const CString& id) {
    m_view->ReportSyncProgress(id, 4, 1.0);
    if (IsOpen(id)) LoadHistory(id);
}

void ChatHistory::OnArchiveEnded(const ArchiveQueryEnd& end) { ReloadAfterSync(end.With); }

void ChatHistory::OnSupportMessages(const SupportMsgsResult& result) { ReloadAfterSync(result.SessionId); }

void ChatHistory::OnArchiveDeleted(const ArchiveRef& ref) {
    // Deleted messages shift the offsets derived from the day counts, so the whole state is
    // rebuilt instead of taking single entries out.
    if (IsOpen(ref.SessionId)) LoadHistory(ref.SessionId);
}

// ---- changed messages

void ChatHistory::OnImChanged(const ImMsg& message) {
    const ImItem* first = FirstHistoryItem(message);
    if (!first) return;
    if (GetItemType(*first) == u"Image") {
        ImFileInfo info;
        // An image message whose file has not reached state 4 is left alone, so intermediate
        // transfer changes do not redraw the picture.
        if (!m_im || !m_im->GetFileInfo(GetItemId(*first), true, info) || info.State != 4) return;
    }
    SessionState* state = State(message.SessionId);
    if (!state) return;
    auto replace = [&](std::vector<ImMsg>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ImMsg& m) { return m.Id == message.Id; });
        if (it == list.end()) return false;
        *it = message;
        return true;
    };
    if (replace(state->dayMessages)) {
        HistoryItem item;
        if (CommonCall::ImToHistoryItem(message, item)) m_view->ReplaceHistoryIm({message.SessionId, {item}});
    }
    if (replace(state->imageMessages)) {
        HistoryImageChange change{message.SessionId, {}};
        CommonCall::ImToHistoryImageItems(message, change.images);
        m_view->ReplaceHistoryImage(change);
    }
    if (replace(state->fileMessages)) {
        HistoryFileItem item;
        if (CommonCall::ImToHistoryFileItem(message, item)) m_view->ReplaceHistoryFile({message.SessionId, {item}});
    }
}

// The flags choose which lists are searched, in the order day, images, files, and the first match
// wins. The result points into a stored vector: replacing or extending that list, or closing the
// session, makes it invalid, so it must not be kept across an asynchronous request.
ImMsg* ChatHistory::FindMessage(const CString& id, const CString& messageId, bool day, bool images, bool files) {
    SessionState* state = State(id);
    if (!state) return nullptr;
    auto find = [&](std::vector<ImMsg>& list) -> ImMsg* {
        auto it = std::find_if(list.begin(), list.end(), [&](const ImMsg& m) { return m.Id == messageId; });
        return it == list.end() ? nullptr : &*it;
    };
    ImMsg* found = nullptr;
    if (day) found = find(state->dayMessages);
    if (!found && images) found = find(state->imageMessages);
    if (!found && files) found = find(state->fileMessages);
    return found;
}

// ---- menus

void ChatHistory::ShowItemMenu(const HistoryMenuRequest& request) {
    const bool preview = CommonCall::IsOnlinePreviewEnabled();
    ContextMenuRequest menu;
    menu.targetId = request.id + u":" + request.messageId;
    auto add = [&](std::initializer_list<int> ids) {
        for (int command : ids) menu.items.emplace_back(command);
    };
    if (request.kind == 0) {
        if (!preview) add({kCmdCopy});
        if (request.forwardAllowed) add({kCmdForward});
    } else if (request.kind == 2) {
        ImFileInfo info;
        // A picture with a file record but no readable file gets no menu. One without a record
        // still does, since saving it can fetch the file first.
        if (m_im && m_im->GetFileInfo(request.itemId, true, info) && !CommonCall::IsFileReadable(info.Path)) return;
        if (!preview) {
            // The menu target names just the message, which may hold several pictures. The clicked
            // one is kept here for the copy and save commands.
            m_menuImageItem = request.itemId;
            add({kCmdCopyImage, kCmdSaveImageAs, kCmdForwardImage});
        }
    } else if (request.kind == 1) {
        const ImMsg* message = FindMessage(request.id, request.messageId, false, false, true);
        const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
        if (!first) return;
        ImFileInfo info;
        // For a file that is not remote, states 1 to 3 offer cancelling, state 4 with result 0
        // offers opening, and states outside 1 to 4 offer saving. State 4 with another result, say
        // 3, adds nothing here, leaving forwarding if that is allowed. Without a record the file
        // can be saved or forwarded.
        if (m_im && m_im->GetFileInfo(GetItemId(*first), false, info)) {
            if (!info.IsRemote) {
                if (info.State >= 1 && info.State <= 3) add({kCmdCancelFile});
                else if (info.State == 4) {
                    if (info.Result == 0 && !preview) add({kCmdOpenFile, kCmdOpenFolder});
                } else if (!preview) {
                    add({kCmdSaveFile, kCmdSaveFileAs});
                }
            }
            if (!info.IsOnline && !info.IsRemote && !preview) add({kCmdForwardFile});
        } else if (!preview) {
            add({kCmdSaveFile, kCmdSaveFileAs, kCmdForwardFile});
        }
    } else {
        return;
    }
    if (menu.items.empty()) return;
    GetCursorPos(&menu.cursor);
    m_view->ShowMenu(menu);
}

void ChatHistory::OnMenuCommand(const ChatMenuCommand& command) {
    CString id, messageId;
    SplitTarget(command.target, id, messageId);
    switch (command.command) {
        case kCmdCopy: m_view->CopyHistorySelection({id, 0, messageId, CString()}); break;
        case kCmdCopyImage: m_view->CopyHistorySelection({id, 1, m_menuImageItem, CString()}); break;
        // The three commands share one path and forward the whole message; for a picture that is
        // the message containing it, not the clicked picture alone.
        case kCmdForward:
        case kCmdForwardImage:
        case kCmdForwardFile: StartForward(command.target); break;
        case kCmdSaveImageAs: SaveImageAs(id, messageId); break;
        case kCmdSaveFile: SaveFile(id, messageId); break;
        case kCmdSaveFileAs: SaveFileAs(id, messageId); break;
        case kCmdCancelFile: CancelTransfer(id, messageId); break;
        case kCmdOpenFile: OpenFileItem(id, messageId); break;
        case kCmdOpenFolder: OpenFileFolder(id, messageId); break;
        default: break;
    }
}

// ---- saving

void ChatHistory::SaveImageAs(const CString& id, const CString& messageId) {
    const ImMsg* message = FindMessage(id, messageId, false, true, false);
    if (!message) return;
    auto it = std::find_if(message->CItems.begin(), message->CItems.end(),
                           [&](const ImItem& item) { return GetItemId(item) == m_menuImageItem; });
    if (it == message->CItems.end()) return;
    m_view->ShowFileDialog(SaveItemDialog(GetItemName(*it), true, false, m_menuImageItem, kSaveImageAs));
}

void ChatHistory::SaveFileAs(const CString& id, const CString& messageId) {
    const ImMsg* message = FindMessage(id, messageId, false, false, true);
    const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
    if (!first) return;
    m_view->ShowFileDialog(SaveItemDialog(GetItemName(*first), false, GetItemType(*first) == u"Folder", GetItemId(*first), kSaveFileAs));
}

void ChatHistory::SaveFile(const CString& id, const CString& messageId) {
    const ImMsg* message = FindMessage(id, messageId, false, false, true);
    const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
    if (!first || !m_im) return;
    m_im->ReceiveFile(GetItemId(*first), false, CString(), PresenterCompletion(this, &ChatHistory::OnFileReceived),
                      LivePresenterSet::Stamp(new IdContext(nullptr, GetItemId(*first)), this));
}

void ChatHistory::ExportHistory(const CString& id) {
    FileDialogRequest request;
    request.defaultExtension = u"html";
    request.fileName = CommonCall::GetSessionName(id) + u".html";
    // The session name is free text and may contain characters that Windows does not allow in file
    // names, such as a colon or a slash.
    FileHelper::MakeValidFileName(request.fileName);
    request.filter = u"html Files(*.html)|*.html||";
    request.context = id;
    request.purpose = kExportFile;
    m_view->ShowFileDialog(request);
}

// The purpose decides how the context is read: as an item id for the two save dialogs, as a
// session id for the export. Just the first chosen path is used.
void ChatHistory::HandleEndFileDialog(const FileDialogResult& result) {
    if (!result.accepted || result.paths.empty()) return;
    const CString& path = result.paths.front();
    if (result.purpose == kSaveFileAs) {
        if (m_im)
            m_im->ReceiveFile(result.context, false, path, PresenterCompletion(this, &ChatHistory::OnFileReceived),
                              LivePresenterSet::Stamp(new IdContext(nullptr, result.context), this));
    } else if (result.purpose == kSaveImageAs) {
        if (!m_im) return;
        ImFileInfo info;
        const bool known = m_im->GetFileInfo(result.context, false, info);
        // A readable local file is copied straight away, and FALSE lets the copy overwrite an
        // existing file. A transfer in states 1 to 3 is not started a second time. Otherwise the
        // picture is received first and OnImageReceived copies it to the path kept in the context.
        if (known && CommonCall::IsFileReadable(info.Path)) {
            CopyFileW(info.Path, path, FALSE);
            return;
        }
        if (known && info.State >= 1 && info.State <= 3) return;
        auto* context = LivePresenterSet::Stamp(new ReceiveContext, this);
        context->itemId = result.context;
        context->path = path;
        m_im->ReceiveFile(result.context, false, CString(), PresenterCompletion(this, &ChatHistory::OnImageReceived), context);
    } else if (result.purpose == kExportFile) {
        IHistoryExporter& exporter = HistoryExporter::Get();
        // One export runs at a time, for all windows together. The test comes after the dialog, so
        // it also catches an export that was started while the dialog was open.
        if (exporter.IsRunning()) {
            KLOG_ERROR(kHistoryTag, u"prev export is not finish");
            Toast(result.context, u"exportTaskRunningTips");
            return;
        }
        exporter.Export({m_view, result.context, path});
    }
}

// Shows a notice for a single failure: the completion reports -1 and the file record has state 4
// with result 3. Other outcomes pass without a message from here.
void ChatHistory::OnFileReceived(AsyContext* context, void* result) {
    if (!result || *static_cast<int*>(result) != -1 || !m_im) return;
    const auto* ids = static_cast<IdContext*>(context);
    ImFileInfo info;
    if (m_im->GetFileInfo(ids->m_id, false, info) && info.State == 4 && info.Result == 3)
        m_view->ShowNotice(NoticeRecord{20, {}, CString()});
}

void ChatHistory::OnImageReceived(AsyContext* raw, void* result) {
    if (!result || *static_cast<int*>(result) != 0 || !m_im) return;
    const auto* context = static_cast<ReceiveContext*>(raw);
    // The record is read again because the local path may be known just after the picture has been
    // received.
    ImFileInfo info;
    if (m_im->GetFileInfo(context->itemId, false, info) && CommonCall::IsFileReadable(info.Path))
        CopyFileW(info.Path, context->path, FALSE);
}

// ---- opening

void ChatHistory::OpenImage(const HistoryItemRef& ref) {
    const ImMsg* message = FindMessage(ref.id, ref.messageId, true, true, false);
    if (!message || message->CItems.empty() || !m_im) return;
    ImFileInfo info;
    if (!m_im->GetFileInfo(ref.objectId, true, info)) return;
    if (info.State == 4 && info.Result != 0) m_im->ReceiveFile(ref.objectId, true, CString(), ICtrl_Im::FileDoneFn(), nullptr);
    if (!CommonCall::IsFileReadable(info.Path)) return;
    if (CommonCall::IsOnlinePreviewEnabled()) {
        for (const ImItem& item : message->CItems)
            if (GetItemId(item) == ref.objectId)
                CommonCall::OpenOnlinePreview(message->Id, item.GetField(u"FileId"), GetItemName(item));
        return;
    }
    ImagePresenter::GetInstance()->OpenSessionImage(ref.id, ref.objectId);
}

// One click does what the transfer state calls for. Without a record the file is previewed or
// received; state 2 cancels the transfer; state 4 with result 3 resumes it if the record is
// usable; state 4 with result 0 opens the preview or the local file.
void ChatHistory::OpenFile(const CString& id, const CString& messageId) {
    const ImMsg* message = FindMessage(id, messageId, true, false, true);
    const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
    if (!first || !m_im) return;
    const CString itemId = GetItemId(*first);
    const bool preview = CommonCall::IsOnlinePreviewEnabled();
    ImFileInfo info;
    if (!m_im->GetFileInfo(itemId, false, info)) {
        if (preview) CommonCall::OpenOnlinePreview(message->Id, first->GetField(u"FileId"), GetItemName(*first));
        else
            m_im->ReceiveFile(itemId, false, CString(), PresenterCompletion(this, &ChatHistory::OnFileReceived),
                              LivePresenterSet::Stamp(new IdContext(nullptr, itemId), this));
        return;
    }
    if (info.State >= 1 && info.State <= 3) {
        m_im->CancelFile(itemId, false, ICtrl_Im::FileDoneFn(), nullptr);
    } else if (info.State == 4 && info.Result != 0) {
        if (info.IsUsable())
            m_im->ResumeFile(itemId, false, PresenterCompletion(this, &ChatHistory::OnFileReceived),
                             LivePresenterSet::Stamp(new IdContext(nullptr, itemId), this));
    } else if (info.State == 4) {
        if (preview) CommonCall::OpenOnlinePreview(message->Id, first->GetField(u"FileId"), GetItemName(*first));
        else OpenLocal(id, itemId, info.Path, true);
    }
}

void ChatHistory::OpenFileItem(const CString& id, const CString& messageId) {
    const ImMsg* message = FindMessage(id, messageId, false, false, true);
    const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
    ImFileInfo info;
    if (first && m_im && m_im->GetFileInfo(GetItemId(*first), false, info)) OpenLocal(id, GetItemId(*first), info.Path, true);
}

// A missing file is reset and received again, and OnReopenReceived then opens it with reopen set
// to false. A file that is missing a second time therefore ends here instead of being fetched over
// and over.
void ChatHistory::OpenLocal(const CString& id, const CString& itemId, const CString& path, bool reopen) {
    auto reset = [&] {
        if (m_im) m_im->ResetFile(itemId, false, ICtrl_Im::FileDoneFn(), nullptr);
    };
    switch (CommonCall::OpenFileOrFolder(path)) {
        case CommonCall::kEmptyPath: reset(); break;
        case CommonCall::kNoFileManager:  // the file is still there: its record stays
            m_view->ShowNotice(NoticeRecord{14, {}, id});
            break;
        case CommonCall::kFileMissing:
            if (!reopen) break;
            reset();
            if (m_im) {
                auto* context = LivePresenterSet::Stamp(new ReceiveContext, this);
                context->id = id;
                context->itemId = itemId;
                m_im->ReceiveFile(itemId, false, CString(), PresenterCompletion(this, &ChatHistory::OnReopenReceived), context);
            }
            break;
        case CommonCall::kNoProgram: m_view->ShowNotice(NoticeRecord{12, {}, id}); break;
        case CommonCall::kProgramFailed: m_view->ShowNotice(NoticeRecord{15, {}, id}); break;
        default: break;
    }
}

void ChatHistory::OnReopenReceived(AsyContext* raw, void* result) {
    if (!result || *static_cast<int*>(result) != 0 || !m_im) return;
    const auto* context = static_cast<ReceiveContext*>(raw);
    ImFileInfo info;
    if (m_im->GetFileInfo(context->itemId, false, info)) OpenLocal(context->id, context->itemId, info.Path, false);
}

void ChatHistory::OpenFileFolder(const CString& id, const CString& messageId) {
    const ImMsg* message = FindMessage(id, messageId, false, false, true);
    const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
    ImFileInfo info;
    if (!first || !m_im || !m_im->GetFileInfo(GetItemId(*first), false, info)) return;
    const int shown = CommonCall::ShowFileInFolder(info.Path);
    // a file manager that cannot be started leaves the record as it is; only one without a path is reset
    if (shown == CommonCall::kNoFileManager) m_view->ShowNotice(NoticeRecord{14, {}, id});
    if (shown == CommonCall::kEmptyPath) m_im->ResetFile(GetItemId(*first), false, ICtrl_Im::FileDoneFn(), nullptr);
}

void ChatHistory::CancelTransfer(const CString& id, const CString& messageId) {
    const ImMsg* message = FindMessage(id, messageId, false, false, true);
    const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
    if (first && m_im) m_im->CancelFile(GetItemId(*first), false, ICtrl_Im::FileDoneFn(), nullptr);
}

// ---- voice

void ChatHistory::PlayVoice(const CString& id, const CString& messageId) {
    ImMsg* message = FindMessage(id, messageId, true, false, false);
    const ImItem* first = message ? FirstHistoryItem(*message) : nullptr;
    if (!first || !m_im) return;
    AudioPlayer* player = AudioPlayer::GetInstance();
    // The flag keeps the handler from being connected once per played message, and tells the
    // destructor whether there is a connection to undo.
    if (!m_voiceConnected) {
        player->StateChanged.Connect(this, &ChatHistory::OnVoiceState);
        m_voiceConnected = true;
    }
    AudioPlayInfo playing;
    // A click on the message that is playing stops it, and neither its unread mark nor its file is
    // touched.
    if (player->GetPlayState(messageId, playing) && playing.state == AudioPlayInfo::kPlaying) {
        player->Stop(messageId);
        return;
    }
    // Read before the message is marked as read, because afterwards the answer would be lost. It
    // travels with the playback or the receive context and decides in OnVoiceState whether the
    // next unread message follows.
    const bool unread = CommonCall::IsVoiceUnread(*message);
    if (unread) CommonCall::MarkVoiceRead(*message);
    const CString itemId = GetItemId(*first);
    ImFileInfo info;
    if (m_im->GetFileInfo(itemId, false, info) && CommonCall::IsFileReadable(info.Path)) {
        PlayVoiceFile(id, messageId, info.Path, unread);
        return;
    }
    auto* context = LivePresenterSet::Stamp(new ReceiveContext, this);
    context->id = id;
    context->messageId = messageId;
    context->itemId = itemId;
    context->unread = unread;
    m_im->ReceiveFile(itemId, false, CString(), PresenterCompletion(this, &ChatHistory::OnVoiceReceived), context);
}

void ChatHistory::PlayVoiceFile(const CString& id, const CString& messageId, const CString& path, bool unread) {
    // Stored after Play has succeeded. If Play ends an earlier message and reports that during the
    // call, OnVoiceState clears the old entry first and the new one is written afterwards.
    if (AudioPlayer::GetInstance()->Play(messageId, path, id)) m_playing = {messageId, id, unread};
}

void ChatHistory::OnVoiceReceived(AsyContext* raw, void* result) {
    if (!result || *static_cast<int*>(result) != 0 || !m_im) return;
    const auto* context = static_cast<ReceiveContext*>(raw);
    ImFileInfo info;
    if (m_im->GetFileInfo(context->itemId, false, info))
        PlayVoiceFile(context->id, context->messageId, info.Path, context->unread);
}

void ChatHistory::OnVoiceState(const AudioItem* item) {
    if (!item) return;
    const CString session = item->ownerKey;
    // Refreshes the message in the view whichever message the player reports on. A copy is passed
    // because OnImChanged assigns to the stored element that this pointer refers to.
    if (const ImMsg* message = FindMessage(session, item->msgId, true, false, false)) OnImChanged(ImMsg(*message));
    if (item->msgId.IsEmpty() || item->msgId != m_playing.messageId) return;
    // The next message follows when this one was played to its end and was unread at the start;
    // stopping it by hand or replaying an old one does not run on. The values are copied first
    // because m_playing is cleared before they are used.
    const bool continueUnread = item->state == AudioPlayInfo::kFinished && m_playing.unread;
    const CString finished = m_playing.messageId;
    const CString id = m_playing.id;
    m_playing = {};
    if (!continueUnread) return;
    const ImMsg* done = FindMessage(id, finished, true, false, false);
    SessionState* state = State(id);
    if (!done || !state) return;
    const ImMsg* next = nullptr;
    // Looks for the earliest unread voice message later than the finished one. The whole list is
    // scanned, so its order does not matter: after one from 10:00, with unread ones at 10:05 and
    // 10:02 and a read one at 10:01, the one from 10:02 is played. PlayVoice treats it as unread
    // again, so the chain goes on until none is left.
    for (const ImMsg& m : state->dayMessages) {
        const ImItem* first = FirstHistoryItem(m);
        if (!first || GetItemType(*first) != u"Voice" || !(m.DateTime > done->DateTime) || !CommonCall::IsVoiceUnread(m)) continue;
        if (!next || m.DateTime < next->DateTime) next = &m;
    }
    if (next) PlayVoice(id, next->Id);
}

// ---- forwarding

void ChatHistory::StartForward(const CString& target) {
    // The picker is opened from the timer callback and not inside the menu event, so the event
    // handler has returned before the modal window starts.
    m_forwardTimer.Restart(1, PresenterCompletion(this, &ChatHistory::DelayForward),
                           LivePresenterSet::Stamp(new IdContext(nullptr, target), this));
}

void ChatHistory::DelayForward(AsyContext* data, TimerTick*) {
    const CString target = static_cast<IdContext*>(data)->m_id;
    CString id, messageId;
    SplitTarget(target, id, messageId);
    if (const ImMsg* message = FindMessage(id, messageId, true, true, true)) {
        int files = 0, images = 0;
        for (const ImItem& item : message->CItems) {
            if (IsHistoryFileType(GetItemType(item))) ++files;
            if (GetItemType(item) == u"Image") ++images;
        }
        IConfigCtrl* config = GetModule<IConfigCtrl>();
        // Sending counts as allowed unless the property is exactly "false", also when there is no
        // configuration. One forbidden kind blocks the whole message: with one file and two
        // images, a ban on images alone is enough to refuse it.
        const bool fileAllowed = !config || config->GetSystemProperty(u"custom.sendFileEnabled") != u"false";
        const bool imageAllowed = !config || config->GetSystemProperty(u"custom.sendImageEnabled") != u"false";
        if ((files > 0 && !fileAllowed) || (images > 0 && !imageAllowed)) {
            KLOG_WARN("Chat", u"server not allow send files, session:%s, im:%s, file:%d, image:%d", id, messageId,
                      fileAllowed ? 1 : 0, imageAllowed ? 1 : 0);
            m_view->ShowNotice(NoticeRecord{7, {}, id});
            return;
        }
    }
    SelectForwardParam picker = CommonCall::ForwardPicker();
    if (!SelectPresenter::ShowModal(nullptr, picker) || picker.selectedIds.empty()) return;
    // the picker ran modally: this part may have gone meanwhile
    if (!LivePresenterSet::IsLive(m_liveId)) return;
    const std::vector<CString> targets = picker.selectedIds;
    if (picker.mergeForward)
        for (const CString& to : targets) ChatPresenter::OpenChatSession(to, CString());
    // Opening the chats runs code outside this part and may end it as well, so it is checked again
    // before m_im and the other members are used.
    if (!LivePresenterSet::IsLive(m_liveId)) return;
    // the toast follows the service's answer: "Sent" when every copy went, else the failure
    if (m_im)
        m_im->ForwardMsg(ForwardRequest{id, messageId, targets}, PresenterCompletion(this, &ChatHistory::OnForwarded),
                         LivePresenterSet::Stamp(new IdContext(nullptr, id), this));
}

void ChatHistory::OnForwarded(AsyContext* context, int result) {
    // The toast appears in the session the message came from, whose id was put into the context,
    // not in the sessions it was sent to.
    Toast(static_cast<IdContext*>(context)->m_id, result == 0 ? u"forwardSuccess" : u"forwardFailed");
}
