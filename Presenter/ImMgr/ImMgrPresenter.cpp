/*
 * Loads a conversation's stored messages into its manager window and carries out what the user
 * does with them: search, open, play, forward, export. LoadDayCounts asks for the messages per
 * day, OnDayCounts picks a range, Load turns it into a number to skip and a number to read, and
 * OnLoaded fills m_loaded and m_cache and gives the view the ids. The view then asks page by page
 * through ShowPageIms. Answers arrive later, so they are tied to the presenter's live id and
 * conversation. m_loaded may be shared with a running export, and Redraw copies it before changing
 * it.
 */
#include "Presenter/ImMgr/ImMgrPresenter.h"

#include <algorithm>
#include <memory>

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Chat/ChatImMedia.h"
#include "Presenter/Chat/MessageExporter.h"
#include "Presenter/ImMgr/IImMgrView.h"
#include "Presenter/Select/SelectPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/Logger.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace {

constexpr const char* kImMgrTag = "ImMgrPresenter";

// Holds one presenter per conversation id. The constructor enters the presenter and the destructor
// takes it out; the map does not own it.
std::map<CString, ImMgrPresenter*>& ImMgrPresenters() {
    static std::map<CString, ImMgrPresenter*> presenters;
    return presenters;
}

IChatMediaActions* g_imMgrTestActions = nullptr;

// Test actions win while they are set. The live ones are made at the first call that needs them
// and kept for the rest of the process.
IChatMediaActions& ImMgrActions() {
    if (g_imMgrTestActions) return *g_imMgrTestActions;
    static std::unique_ptr<IChatMediaActions> live = MakeChatMediaActions();
    return *live;
}

// Days compared by year and day of the year.
int ImMgrDayKey(const Poco::LocalDateTime& t) { return t.year() * 1000 + t.dayOfYear(); }

// Null for a message without parts, so callers test it before use. The pointer leads into msg and
// is good only as long as msg stays in place.
const ImItem* FirstImMgrItem(const ImMsg& msg) { return msg.CItems.empty() ? nullptr : &msg.CItems.front(); }

// The day counts' requests carry a number, not a context: whose it was.
struct ImMgrCountsRequest {
    // The live id of the presenter that asked. The conversation id alone is not enough, since its
    // manager may have been closed and opened again before the counts arrive.
    LivePresenterSet::Id owner = 0;
    CString sessionId;
};
std::map<int, ImMgrCountsRequest>& ImMgrCountsRequests() {
    static std::map<int, ImMgrCountsRequest> requests;
    return requests;
}
// Each request takes the next number, so two counts asked by the same manager have separate
// entries in the map.
int g_nextImMgrCounts = 1;

}  // namespace

struct ImMgrCompletions {
    // Finds the presenter again from the number. The entry is copied before it is erased, because
    // erasing destroys it, and a number that is not in the map is ignored.
    static void DayCounts(int token, const std::vector<MsgDayCount>& counts) {
        auto it = ImMgrCountsRequests().find(token);
        if (it == ImMgrCountsRequests().end()) return;
        const ImMgrCountsRequest request = it->second;
        ImMgrCountsRequests().erase(it);
        ImMgrPresenter* presenter = ImMgrPresenter::Find(request.sessionId);
        // If the window was closed and opened again while the count ran, Find gives the new
        // presenter, whose live id differs from the owner's; the old answer is dropped.
        if (!presenter || presenter->m_liveId != request.owner || !LivePresenterSet::IsLive(request.owner)) return;
        presenter->OnDayCounts(counts);
    }
};

// ---- the presenters by conversation

void ImMgrPresenter::ShowImMgr(const CString& sessionId, const CString& searchText) {
    if (sessionId.IsEmpty()) return;
    if (ImMgrPresenter* open = Find(sessionId)) {
        if (!searchText.IsEmpty()) {
            // An open manager is used again. The text waits in m_pendingSearch while the counts
            // are read anew; OnDayCounts then widens the range to the whole history and OnLoaded
            // starts the search.
            open->m_pendingSearch = searchText;
            open->LoadDayCounts();
        }
        if (open->m_view) open->m_view->ActivateWindow();
        return;
    }
    auto* presenter = new ImMgrPresenter(sessionId, searchText);
    // A presenter without a view has already entered itself in the map; deleting it takes it out
    // again.
    if (!presenter->m_view) delete presenter;
}

// Deleting null does nothing, so an unknown conversation is ignored. A presenter closing itself
// passes its own m_id, which dies with it: the lookup is done before the delete, and the caller
// must return without touching a member.
void ImMgrPresenter::Close(const CString& sessionId) { delete Find(sessionId); }

ImMgrPresenter* ImMgrPresenter::Find(const CString& sessionId) {
    auto it = ImMgrPresenters().find(sessionId);
    return it == ImMgrPresenters().end() ? nullptr : it->second;
}

std::size_t ImMgrPresenter::OpenCount() { return ImMgrPresenters().size(); }

// Null brings the live actions back. The object is not owned here and must outlive its use.
void ImMgrPresenter::SetActionsForTesting(IChatMediaActions* actions) { g_imMgrTestActions = actions; }

// Sums the messages on days after the range into newer and those from start to end, both days
// included, into within. The counts must come newest first, because the loop stops at the first
// day before the range. With 5 messages on the 10th, 3 on the 9th, 4 on the 7th and 1 on the 2nd,
// the range 7th to 9th gives newer 5 and within 7.
void ImMgrPresenter::CountRange(const std::vector<MsgDayCount>& counts, const Poco::LocalDateTime& start,
                                const Poco::LocalDateTime& end, int& newer, int& within) {
    newer = within = 0;
    // Keys are the year times 1000 plus the day of the year, so they keep their order across a new
    // year: 31 December 2023 is 2023365 and 1 February 2024 is 2024032. The time of day drops out.
    const int first = ImMgrDayKey(start), last = ImMgrDayKey(end);
    for (const MsgDayCount& day : counts) {
        const int key = ImMgrDayKey(day.Time);
        if (key > last) newer += day.Count;
        else if (key < first) break;
        else within += day.Count;
    }
}

// Enters the map even before the view is made, so a failed view leaves an entry that ShowImMgr
// removes by deleting the presenter.
ImMgrPresenter::ImMgrPresenter(const CString& sessionId, const CString& searchText)
    : m_id(sessionId), m_pendingSearch(searchText) {
    m_now = m_readTime = m_start = m_end = VizHelper::GetServerTime();
    ImMgrPresenters()[m_id] = this;
    m_view = NewView<IImMgrView>();
    if (!m_view) {
        KLOG_ERROR(kImMgrTag, u"no message manager window for %s", sessionId);
        return;
    }
    m_view->ReadySignal.Connect(this, &ImMgrPresenter::OnViewCreated);
    m_view->EventSignal.Connect(this, &ImMgrPresenter::OnViewEvent);
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &ImMgrPresenter::OnLoggedOut);
    m_im = GetModule<ICtrl_Im>();
    if (m_im) m_im->ImChanged.Connect(this, &ImMgrPresenter::OnImChanged);
    // The live id must exist before CreateView: a page that reports itself loaded from inside that
    // call starts LoadDayCounts, which stores this id with its request.
    m_liveId = LivePresenterSet::Add(this);
    m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

ImMgrPresenter::~ImMgrPresenter() {
    auto it = ImMgrPresenters().find(m_id);
    // Erases the entry only if it is this presenter's own, so one entered under the same id by
    // another object would stay.
    if (it != ImMgrPresenters().end() && it->second == this) ImMgrPresenters().erase(it);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &ImMgrPresenter::OnLoggedOut);
    if (m_im && GetExistingModule<ICtrl_Im>() == m_im) m_im->ImChanged.Disconnect(this, &ImMgrPresenter::OnImChanged);
    // Exists is asked first so that closing a window does not create a player. The voice is
    // stopped only if this manager started it and still counts it as playing.
    if (m_voiceConnected && AudioPlayer::Exists()) {
        AudioPlayer* player = AudioPlayer::GetInstance();
        player->StateChanged.Disconnect(this, &ImMgrPresenter::OnPlayStateChanged);
        if (!m_playingMsgId.IsEmpty()) player->Stop(m_playingMsgId);
    }
    // A forward chosen just before closing must not open its picker for a presenter that is gone.
    m_forwardTimer.Disarm();
    // a running export goes on to its end, reporting to nobody
    if (m_exporting) MessageExporter::DetachReports();
    LivePresenterSet::Remove(this);
    if (!m_view) return;
    // The signals are cut and the watermark is taken off while the view is still valid; events
    // raised by CloseView then no longer reach this object.
    m_view->ReadySignal.Disconnect(this, &ImMgrPresenter::OnViewCreated);
    m_view->EventSignal.Disconnect(this, &ImMgrPresenter::OnViewEvent);
    CommonCall::UnregisterViewWatermark(m_view);
    m_view->CloseView();
    m_view = nullptr;
}

// Only dresses the window. The messages are asked for later, when the page reports kPageLoaded.
void ImMgrPresenter::OnViewCreated() {
    ApplyThemeToView(m_view);
    CommonCall::RegisterViewWatermark(m_view);
}

void ImMgrPresenter::OnLoggedOut(int) { Close(m_id); }

// The events are handled in two groups. Those in the first switch need no argument and return at
// once; the rest read theirs, so a null argument ends the call between the two.
void ImMgrPresenter::OnViewEvent(int code, void* argument) {
    switch (code) {
        case IImMgrView::kPageLoaded: LoadDayCounts(); return;
        case IImMgrView::kClose: Close(m_id); return;  // this is gone
        case IImMgrView::kCancelExport:
            if (m_exporting) MessageExporter::Cancel();
            return;
        case IImMgrView::kOpenChat: ImMgrActions().OpenChatSession(m_id); return;
        default: break;
    }
    if (!argument) return;
    switch (code) {
        case IImMgrView::kOpenImage: {
            const auto& ref = *static_cast<const ImMgrImageRef*>(argument);
            OpenImage(ref.msgId, ref.imageId);
            break;
        }
        case IImMgrView::kPlayVoice: PlayVoice(*static_cast<const CString*>(argument)); break;
        case IImMgrView::kOpenFile: OpenFile(*static_cast<const CString*>(argument)); break;
        case IImMgrView::kRange: {
            const auto& range = *static_cast<const ImMgrRange*>(argument);
            ShowRange(range.start, range.end);
            break;
        }
        case IImMgrView::kSearch: SearchIms(*static_cast<const CString*>(argument)); break;
        case IImMgrView::kLocate: GetLocateIm(*static_cast<const CString*>(argument)); break;
        case IImMgrView::kExport: HandleExportIm(*static_cast<const CString*>(argument)); break;
        case IImMgrView::kMenuRequest: {
            const auto& ask = *static_cast<const ImMgrMenuAsk*>(argument);
            ShowImMenu(ask.msgId, ask.forward);
            break;
        }
        case IImMgrView::kMenuCommand: {
            const auto& chosen = *static_cast<const ImMgrMenuCommand*>(argument);
            OnMenuCommand(chosen.command, chosen.msgId);
            break;
        }
        case IImMgrView::kShowPage: ShowPageIms(*static_cast<const std::vector<CString>*>(argument)); break;
        default: break;
    }
}

// ---- days, ranges and pages

void ImMgrPresenter::LoadDayCounts() {
    // Taken anew for each count, as the window may stay open past midnight; OnDayCounts and
    // SearchIms compare days with this value.
    m_now = VizHelper::GetServerTime();
    if (!m_im) return;
    const int token = g_nextImMgrCounts++;
    // Stored before the call, so that an answer given from inside CountImDate finds its entry.
    ImMgrCountsRequests()[token] = {m_liveId, m_id};
    m_im->CountImDate(m_id, 0, &ImMgrCompletions::DayCounts, token);
}

void ImMgrPresenter::OnDayCounts(const std::vector<MsgDayCount>& counts) {
    m_counts = counts;
    // the counts hold every stored message of a day: one stamped after now (later today, or a clock
    // ahead) must be read too, or it would shift every range by one; the reads start after the end of
    // today or of the newest day counted, whichever is later
    const Poco::LocalDateTime& last =
        !counts.empty() && ImMgrDayKey(counts.front().Time) > ImMgrDayKey(m_now) ? counts.front().Time : m_now;
    // One microsecond after the day's last one, which is midnight of the next day: for the 5th,
    // 23:59:59.999999 becomes 00:00:00 on the 6th. A message in the last microsecond of the day
    // still lies before it.
    m_readTime = Poco::LocalDateTime(last.year(), last.month(), last.day(), 23, 59, 59, 999, 999) + Poco::Timespan(1);
    if (!m_pendingSearch.IsEmpty()) {
        // the whole history, or the server's today when there is none
        if (counts.empty()) {
            m_start = m_end = VizHelper::GetServerTime();
        } else {
            // Looks for the earliest and latest time by comparing them all, so this branch does
            // not depend on the order of the days.
            m_start = m_end = counts.front().Time;
            for (const MsgDayCount& day : counts) {
                if (day.Time < m_start) m_start = day.Time;
                if (m_end < day.Time) m_end = day.Time;
            }
        }
    } else {
        // the newest day up to today, or today as an empty day
        Poco::LocalDateTime day = m_now;
        // The counts run newest first, so the first day not after today is the newest one wanted.
        // With the 12th, 9th and 4th counted and today the 10th, the 12th is passed over and the
        // 9th is taken.
        for (const MsgDayCount& c : counts)
            if (ImMgrDayKey(c.Time) <= ImMgrDayKey(m_now)) {
                day = c.Time;
                break;
            }
        m_start = m_end = day;
    }
    Load(LoadContext::kDay, CString());
}

void ImMgrPresenter::Load(LoadContext::Kind kind, const CString& highlight) {
    if (!m_im) return;
    int newer = 0, within = 0;
    // m_counts and m_readTime belong together: OnDayCounts sets both, and the numbers worked out
    // here are positions counted back from that time. Changing one without the other would shift
    // the range.
    CountRange(m_counts, m_start, m_end, newer, within);
    auto* context = LivePresenterSet::Stamp(new LoadContext, this);
    context->sessionId = m_id;
    context->kind = kind;
    context->highlight = highlight;
    // the messages of the range: `within` after the `newer` ones, older than the counts' time
    m_im->GetLocalMsg(m_id, m_readTime, PresenterCompletion(this, &ImMgrPresenter::OnLoaded), CString(), newer, within, true,
                      context);
}

void ImMgrPresenter::OnLoaded(AsyContext* raw, std::vector<ImMsg>& msgs) {
    const auto& context = *static_cast<LoadContext*>(raw);
    // The view may be gone or the context may belong to another conversation; neither may change
    // the lists.
    if (context.sessionId != m_id || !m_view) return;
    // A new list is made instead of refilling the old one, because a running export may still hold
    // the old one.
    m_loaded = std::make_shared<std::vector<ImMsg>>(std::move(msgs));
    // A located message adds its day to the cache, so pages of messages loaded earlier can still
    // be drawn. The other loads start the cache afresh.
    if (context.kind != LoadContext::kLocate) m_cache.clear();
    for (const ImMsg& msg : *m_loaded) m_cache[msg.Id] = msg;
    std::vector<CString> ids;
    ids.reserve(m_loaded->size());
    for (const ImMsg& msg : *m_loaded) ids.push_back(msg.Id);
    // Only the first load after a count sets up the window with name and days; a chosen range or a
    // located message just replaces the range shown.
    if (context.kind != LoadContext::kDay) {
        m_view->UpdateImRange(ImMgrRangeContent{m_start, m_end, std::move(ids), context.highlight});
        return;
    }
    ImMgrDayContent content{CommonCall::GetSessionName(m_id), {}, m_start, m_end, std::move(ids)};
    // The counts are newest first while the view wants the days oldest first, hence the walk from
    // the end.
    for (auto it = m_counts.rbegin(); it != m_counts.rend(); ++it) content.days.push_back(it->Time);
    m_view->InitImMgr(content);
    if (m_pendingSearch.IsEmpty()) return;
    const CString text = m_pendingSearch;
    // Emptied before the search starts, so the next count goes back to showing a single day and
    // does not search again.
    m_pendingSearch.Empty();
    m_view->InitSearch(text);
    SearchIms(text);
}

void ImMgrPresenter::ShowRange(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end) {
    // The range is kept in members because SearchIms and later loads work on it too: a search
    // covers the days last shown.
    m_start = start;
    m_end = end;
    Load(LoadContext::kRange, CString());
}

void ImMgrPresenter::GetLocateIm(const CString& msgId) {
    const ImMsg* msg = FindLoaded(msgId);
    if (!msg) return;
    // The range becomes the message's own day. Only a message in the loaded list can be located;
    // for another id nothing happens. Load gets the id as the highlight and passes it on to the
    // view.
    m_start = m_end = msg->DateTime;
    Load(LoadContext::kLocate, msgId);
}

// The view hands over ids newest first, and the items go back the other way round, oldest first.
// An id that is not in the cache is left out, so fewer items than ids may be sent.
void ImMgrPresenter::ShowPageIms(const std::vector<CString>& ids) {
    if (!m_view) return;
    std::vector<ManagerItem> items;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        auto found = m_cache.find(*it);
        if (found == m_cache.end()) continue;
        // A copy and not a reference: if resolving the files reports a change, Redraw writes to
        // this very cache entry.
        const ImMsg msg = found->second;
        CommonCall::ResolveImFiles(msg, true);
        ManagerItem item;
        CommonCall::ImToManagerItem(msg, item);
        items.push_back(std::move(item));
    }
    KLOG_INFO(kImMgrTag, u"page of %d messages shown", static_cast<int>(items.size()));
    m_view->UpdateImMgrContent(items);
}

// ---- search

void ImMgrPresenter::SearchIms(const CString& text) {
    if (!m_im || text.IsEmpty()) return;
    auto* context = LivePresenterSet::Stamp(new SearchContext, this);
    context->sessionId = m_id;
    context->text = text;
    SessionSearchQuery query;
    query.Text = text;
    // The range covers whole days: from the 3rd to the 5th it runs from 00:00 on the 3rd to
    // 23:59:59.999999 on the 5th, whatever time of day m_start and m_end hold.
    query.End = Poco::LocalDateTime(m_end.year(), m_end.month(), m_end.day(), 23, 59, 59, 999, 999);
    // a range that ends today searches up to now, not to midnight
    if (ImMgrDayKey(query.End) == ImMgrDayKey(m_now)) query.End = m_now;
    query.Start = Poco::LocalDateTime(m_start.year(), m_start.month(), m_start.day());
    query.Offset = 0;
    query.Session = m_id;
    query.Limit = kSearchLimit;
    m_im->SearchSessionIm(query, PresenterCompletion(this, &ImMgrPresenter::OnSearchDone), context);
}

void ImMgrPresenter::OnSearchDone(AsyContext* raw, ImMsgsResult* result) {
    const auto& context = *static_cast<SearchContext*>(raw);
    if (context.sessionId != m_id || !m_view || !result || !result->Msgs) return;
    const std::vector<ImMsg>& found = *result->Msgs;
    // The text comes from the context, so the results are labelled with the search they answer.
    // They are turned round because the view takes them oldest first.
    ImMgrSearchResult shown{context.text, {}};
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        ManagerItem item;
        CommonCall::ImToManagerItem(*it, item);
        shown.items.push_back(std::move(item));
    }
    KLOG_INFO(kImMgrTag, u"%d messages found", static_cast<int>(shown.items.size()));
    m_view->UpdateSearchContent(shown);
    // The files are resolved after the results were handed over, so the list does not wait for
    // them.
    CommonCall::ResolveImsFiles(true, found);
}

// ---- changes

const ImMsg* ImMgrPresenter::FindLoaded(const CString& msgId) const {
    // The pointer leads into the loaded list and goes stale as soon as OnLoaded or Redraw replaces
    // that list, so callers must not keep it.
    if (msgId.IsEmpty()) return nullptr;
    for (const ImMsg& msg : *m_loaded)
        if (msg.Id == msgId) return &msg;
    return nullptr;
}

// Redraws a message only when the controller knows a file for its first part. Changes in other
// conversations come here too; Redraw ignores a message that is not loaded.
void ImMgrPresenter::OnImChanged(const ImMsg& msg) {
    const ImItem* first = FirstImMgrItem(msg);
    if (!first || !m_im) return;
    ImFileInfo info;
    if (!m_im->GetFileInfo(first->GetId(), false, info)) return;
    // a picture still on its way is drawn once it arrived
    if (first->GetType() == ImType::kImage && info.State != 4) return;
    Redraw(msg);
}

void ImMgrPresenter::Redraw(const ImMsg& msg) {
    auto it = std::find_if(m_loaded->begin(), m_loaded->end(), [&](const ImMsg& m) { return m.Id == msg.Id; });
    if (it == m_loaded->end() || !m_view) return;
    const ImMsg changed = msg;  // `msg` may be the loaded copy itself
    // a running export shares the list: it keeps the messages as they were
    if (m_loaded.use_count() > 1) {
        // The iterator belongs to the shared list, so the place is remembered as an index and
        // looked up again in the copy.
        const auto index = it - m_loaded->begin();
        m_loaded = std::make_shared<std::vector<ImMsg>>(*m_loaded);
        it = m_loaded->begin() + index;
    }
    *it = changed;
    // The cache must follow the list, or ShowPageIms would bring the old state back when the page
    // is shown again.
    m_cache[changed.Id] = changed;
    ManagerItem item;
    CommonCall::ImToManagerItem(changed, item);
    m_view->ReplaceIm(item);
}

// ---- opening

void ImMgrPresenter::OpenImage(const CString& msgId, const CString& imageId) {
    const ImMsg* msg = FindLoaded(msgId);
    const ImItem* first = msg ? FirstImMgrItem(*msg) : nullptr;
    ImFileInfo info;
    if (!first || !m_im || !m_im->GetFileInfo(imageId, true, info)) return;
    // A transfer that ended with an error is asked for again. The call goes on regardless, and the
    // picture opens now only if its file can already be read.
    if (info.State == 4 && info.Result != 0) m_im->ReceiveFile(imageId, true, CString(), ICtrl_Im::FileDoneFn(), nullptr);
    if (!CommonCall::IsFileReadable(info.Path)) return;
    if (CommonCall::IsOnlinePreviewEnabled())
        ImMgrActions().OpenOnlinePreview(msgId, first->GetField(u"FileId"), first->GetField(u"Name"));
    else
        ImMgrActions().OpenSessionImage(m_id, imageId, info.Path);
}

// What a double-click does depends on the file's state. Without any file information it is
// previewed or fetched, in states 1 to 3 the transfer is cancelled, in state 4 with result 0 it is
// opened, and in state 4 with another result it is resumed if still usable. Anything else does
// nothing.
void ImMgrPresenter::OpenFile(const CString& msgId) {
    const ImMsg* msg = FindLoaded(msgId);
    const ImItem* first = msg ? FirstImMgrItem(*msg) : nullptr;
    if (!first || !m_im) return;
    const CString itemId = first->GetId();
    const bool preview = CommonCall::IsOnlinePreviewEnabled();
    ImFileInfo info;
    if (!m_im->GetFileInfo(itemId, false, info)) {
        if (preview) ImMgrActions().OpenOnlinePreview(msgId, first->GetField(u"FileId"), first->GetField(u"Name"));
        else m_im->ReceiveFile(itemId, false, CString(), ICtrl_Im::FileDoneFn(), nullptr);
        return;
    }
    if (info.State >= 1 && info.State <= 3) {
        m_im->CancelFile(itemId, false, ICtrl_Im::FileDoneFn(), nullptr);
    } else if (info.State == 4 && info.Result == 0) {
        if (preview) {
            ImMgrActions().OpenOnlinePreview(msgId, first->GetField(u"FileId"), first->GetField(u"Name"));
            return;
        }
        const unsigned opened = ImMgrActions().OpenFileOrFolder(info.Path);
        // the file is gone: its part is marked not received, so the next double-click fetches it again
        if (opened == CommonCall::kEmptyPath || opened == CommonCall::kNoFileManager || opened == CommonCall::kFileMissing)
            m_im->ResetFile(itemId, false, ICtrl_Im::FileDoneFn(), nullptr);
    } else if (info.State == 4 && info.IsUsable()) {
        m_im->ResumeFile(itemId, false, ICtrl_Im::FileDoneFn(), nullptr);
    }
}

// ---- voice

void ImMgrPresenter::PlayVoice(const CString& msgId) {
    const ImMsg* msg = FindLoaded(msgId);
    const ImItem* first = msg ? FirstImMgrItem(*msg) : nullptr;
    if (!first || !m_im) return;
    AudioPlayer* player = AudioPlayer::GetInstance();
    // The player's signal is connected at the first voice played, once per manager; the flag tells
    // the destructor whether there is anything to disconnect.
    if (!m_voiceConnected) {
        player->StateChanged.Connect(this, &ImMgrPresenter::OnPlayStateChanged);
        m_voiceConnected = true;
    }
    AudioPlayInfo playing;
    // A second click on a voice that is playing stops it.
    if (player->GetPlayState(msgId, playing) && playing.state == AudioPlayInfo::kPlaying) {
        player->Stop(msgId);
        return;
    }
    const CString itemId = first->GetId();
    ImFileInfo info;
    if (m_im->GetFileInfo(itemId, false, info) && CommonCall::IsFileReadable(info.Path)) {
        // The id is set after Play returned. A state change raised from inside Play finds an id
        // that is not yet this message's and clears it, so setting it earlier or later matters.
        if (player->Play(msgId, info.Path, m_id)) m_playingMsgId = msgId;
        return;
    }
    // Without a readable file the voice is fetched first, and OnVoiceReceived plays it when the
    // transfer succeeded.
    auto* context = LivePresenterSet::Stamp(new VoiceContext, this);
    context->sessionId = m_id;
    context->msgId = msgId;
    context->itemId = itemId;
    m_im->ReceiveFile(itemId, false, CString(), PresenterCompletion(this, &ImMgrPresenter::OnVoiceReceived), context);
}

void ImMgrPresenter::OnVoiceReceived(AsyContext* raw, void* result) {
    const auto& context = *static_cast<VoiceContext*>(raw);
    // The result points to an int in which 0 means success; a null result counts as failure and
    // nothing is played.
    if (!result || *static_cast<int*>(result) != 0 || context.sessionId != m_id || !m_im) return;
    ImFileInfo info;
    if (m_im->GetFileInfo(context.itemId, false, info) && AudioPlayer::GetInstance()->Play(context.msgId, info.Path, m_id))
        m_playingMsgId = context.msgId;
}

void ImMgrPresenter::OnPlayStateChanged(const AudioItem* item) {
    if (!item) return;
    if (const ImMsg* msg = FindLoaded(item->msgId)) OnImChanged(*msg);
    // The id is dropped when this manager's voice finished or when another message is active in
    // the player. With a remembered, a finished a or a playing b clears it, while a finished b
    // leaves it alone.
    const bool mine = item->msgId == m_playingMsgId;
    if ((item->state == AudioPlayInfo::kFinished && mine) || (item->state != AudioPlayInfo::kFinished && !mine))
        m_playingMsgId.Empty();
}

// ---- the menu and forwarding

void ImMgrPresenter::ShowImMenu(const CString& msgId, int forward) {
    if (!m_view) return;
    ImMgrMenuRequest request;
    request.msgId = msgId;
    // Starts at zero, so the menu opens at the screen's origin if the cursor's place cannot be
    // read.
    POINT cursor{};
    GetCursorPos(&cursor);
    request.x = cursor.x;
    request.y = cursor.y;
    // With the online preview on, the menu gets neither copy nor forward, and the request goes out
    // with no entries.
    if (!CommonCall::IsOnlinePreviewEnabled()) {
        request.entries.emplace_back(IImMgrView::kMenuCopy);
        if (forward) request.entries.emplace_back(IImMgrView::kMenuForward);
    }
    m_view->ShowImMenu(request);
}

void ImMgrPresenter::OnMenuCommand(int command, const CString& msgId) {
    // Forward is the one command carried out here; copy and any other command end at this test.
    if (command != IImMgrView::kMenuForward || msgId.IsEmpty()) return;
    auto* context = LivePresenterSet::Stamp(new ForwardContext, this);
    context->msgId = msgId;
    // the modal picker runs outside the page's event
    m_forwardTimer.Restart(1, PresenterCompletion(this, &ImMgrPresenter::ForwardIm), context);
}

void ImMgrPresenter::ForwardIm(AsyContext* raw, TimerTick*) {
    const CString msgId = static_cast<ForwardContext*>(raw)->msgId;
    IConfigCtrl* config = GetModule<IConfigCtrl>();
    // Only the exact value false refuses the forward. A missing configuration module or any other
    // value lets it go on.
    if (config && config->GetSystemProperty(u"custom.sendFileEnabled") == u"false") {
        KLOG_WARN(kImMgrTag, u"forwarding refused by the server's setting, id:%s", m_id);
        return;
    }
    SelectForwardParam picker = CommonCall::ForwardPicker();
    // Kept in a local because the presenter may be deleted while the picker is open, and m_liveId
    // could then no longer be read.
    const LivePresenterSet::Id live = m_liveId;
    if (SelectPresenter::ShowModal(m_view ? m_view->GetHwnd() : nullptr, picker) != 1 || picker.selectedIds.empty()) return;
    // the picker ran modally: the manager may have gone meanwhile
    if (!LivePresenterSet::IsLive(live)) return;
    if (picker.mergeForward)
        for (const CString& target : picker.selectedIds) ImMgrActions().OpenChatSession(target);
    // Opening chats runs other code as well, so the presenter is checked again; the test comes
    // before m_im because that is a member.
    if (!LivePresenterSet::IsLive(live) || !m_im) return;
    // the result follows the controller's answer
    m_im->ForwardMsg(ForwardRequest{m_id, msgId, picker.selectedIds}, PresenterCompletion(this, &ImMgrPresenter::OnForwarded),
                     LivePresenterSet::Stamp(new AsyContext, this));
}

void ImMgrPresenter::OnForwarded(AsyContext*, int result) {
    if (m_view) m_view->ShowForwardResult(result);
}

// ---- the export

void ImMgrPresenter::HandleExportIm(const CString& path) {
    KLOG_INFO(kImMgrTag, u"start export im: id = %s, path = %s", m_id, path);
    if (!m_view) return;
    // The exporter runs one export at a time for all managers, so another conversation's export
    // also refuses this one.
    if (MessageExporter::IsRunning()) {
        KLOG_ERROR(kImMgrTag, u"prev export is not finish");
        return;
    }
    m_view->UpdateExportState(IImMgrView::kExportOpen, 0);
    ExportRequest request;
    request.SessionId = m_id;
    request.FilePath = path;
    request.Messages = m_loaded;  // shared, newest first
    request.PicturesAsText = CommonCall::IsOnlinePreviewEnabled();
    const LivePresenterSet::Id live = m_liveId;
    // The export can outlast the window, so this callback checks the live id, which it holds by
    // value, before it uses the presenter.
    request.Percent = [this, live](int percent) {
        if (LivePresenterSet::IsLive(live)) OnExportPercent(percent);
    };
    // Only stage 5 counts here: it ends the export in the window. The percentage comes through the
    // other callback.
    request.Progress = [this, live](int stage, double) {
        if (stage == 5 && LivePresenterSet::IsLive(live)) OnExportEnded();
    };
    request.Tip = [this, live](const CString& text) {
        KLOG_WARN(kImMgrTag, u"export of %s: %s", m_id, text);
        if (LivePresenterSet::IsLive(live) && m_view) m_view->ShowToast(text);
    };
    // Set before the export starts, because OnExportEnded ignores an end that arrives while the
    // flag is off.
    m_exporting = true;
    // If the export did not start, the progress box opened above has to be closed here. When
    // OnExportEnded already ran inside the call, the flag is off and the end is not reported
    // twice.
    if (!MessageExporter::Export(std::move(request)) && m_exporting) {
        m_exporting = false;
        m_view->UpdateExportState(IImMgrView::kExportEnd, 100);
    }
}

void ImMgrPresenter::OnExportPercent(int percent) {
    if (m_view) m_view->UpdateExportState(IImMgrView::kExportProgress, percent);
}

void ImMgrPresenter::OnExportEnded() {
    // Lets the first end through and ignores a later one, so the window gets a single end for each
    // export.
    if (!m_exporting) return;
    m_exporting = false;
    KLOG_INFO(kImMgrTag, u"end export im: id = %s", m_id);
    if (m_view) m_view->UpdateExportState(IImMgrView::kExportEnd, 100);
}
