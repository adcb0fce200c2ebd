/*
 * Runs the message traffic of a signed-in user: login synchronisation, sending, receiving, read
 * states, recall, history and archives. An incoming message passes an existence check on the
 * store's thread, then waits in m_batch while the synchronisation runs or goes to ProcessImEvents,
 * which stores, caches and announces it. Writes are gathered into batches by QueueStep, and a read
 * has to take its store pointer from StoreAfterWrites to come after them. Answers that touch the
 * object go through m_life, and run numbers drop those of an earlier connection.
 */
#include "Module/Service/Ctrl_/Ctrl_Im.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/IVizClient.h"
#include "Module/Im/Component/ImFileHandler.h"
#include "Module/Im/Component/ImRecycleHandler.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DestroyElsewhere.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/TurnBudget.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kCtrlImTag = "Im";
constexpr const char16_t* kCheckCountSetting = u"User_Profile.CheckMsgCountTime";
// How many ids of announced messages outlive a synchronisation. A repeat of an older message is no
// longer recognised from memory and has to be told by the store's check.
constexpr std::size_t kAnnouncedKept = 4096;
// Up to this many ids are forgotten one by one; more go to a temporary thread to be freed.
constexpr std::size_t kAnnouncedForgottenInPlace = 64;

bool IsOneOf(const CString& type, std::initializer_list<const char16_t*> types) {
    for (const char16_t* t : types)
        if (type == t) return true;
    return false;
}

const CString& FirstType(const ImMsg& msg) {
    // The result is a reference, so a message without items needs an empty string that outlives
    // the call. For other messages the reference is good only while the message and its item list
    // stay unchanged.
    static const CString none;
    return msg.CItems.empty() ? none : msg.CItems.front().GetType();
}

// Sent on their own by the split.
bool TravelsAlone(const CString& type) {
    return IsOneOf(type, {ImType::kFile, ImType::kMsgFile, ImType::kFolder, ImType::kImage, ImType::kEmoticon,
                          ImType::kShortVideo});
}

// Sent only after their upload.
bool IsFileLike(const CString& type) {
    // The list differs from the one above in two kinds: an emoticon is split off but goes out at
    // once, while a voice item waits for its upload but is not split off.
    return IsOneOf(type, {ImType::kImage, ImType::kVoice, ImType::kFile, ImType::kMsgFile, ImType::kFolder,
                          ImType::kShortVideo});
}

CString FileNamePart(const CString& path) {
    std::u16string_view v = path.View();
    while (!v.empty() && (v.back() == u'\\' || v.back() == u'/')) v.remove_suffix(1);
    const std::size_t cut = v.find_last_of(u"\\/");
    return CString(cut == std::u16string_view::npos ? v : v.substr(cut + 1));
}

CString SizeText(std::int64_t size) { return StringHelper::Int64ToCString(size); }

// Case does not matter here; any other text, the empty one included, counts as false.
bool IsTrueText(const CString& value) { return value.CompareNoCase(u"true") == 0; }

}  // namespace

// ---- contexts

class CCtrl_Im::ReadMsgContext : public AsyContext {
public:
    // Counts the repeats. OnReadReceiptResult sends a failed receipt again while this is below 1,
    // so a receipt started at 0 gets two attempts and one started at 1 gets a single attempt.
    int Tries = 0;
    bool FromTable = false;  // the stored failed receipts of the login
    ReadReceiptRequest Request;
};

// ---- construction

CCtrl_Im::CCtrl_Im() : m_life(std::make_shared<CCtrl_Im*>(this)) {}

// The cell behind m_life is emptied before the helpers go. Answers still on their way hold a weak
// pointer to it and test both that it exists and that its content is not null, so none of them
// reaches an object that is being taken down.
CCtrl_Im::~CCtrl_Im() {
    *m_life = nullptr;
    m_recycler.reset();
    m_files.reset();
    m_incUpdater.reset();
}

// Every signal connected here has its counterpart in Clear, so a new connection needs a line in
// both. The updater is built after the session and the timer have been looked up, because it is
// given both pointers.
void CCtrl_Im::Load() {
    m_store = GetModule<IStorage_Im>();
    m_conversations = GetModule<IConversationCtrl>();
    m_proto = GetModule<IProto_Im>();
    if (m_proto) {
        m_proto->ImReceived.Connect(this, &CCtrl_Im::OnReceivedFromProto);
        m_proto->ImSynced.Connect(this, &CCtrl_Im::OnSyncedIm);
        m_proto->ReadStatePushed.Connect(this, &CCtrl_Im::OnReadStatePush);
        m_proto->SupportAssociateChanged.Connect(this, &CCtrl_Im::OnSupportAssociateChanged);
        m_proto->ImsDeleted.Connect(this, &CCtrl_Im::OnImsDeleted);
        m_proto->ImsCanceled.Connect(this, &CCtrl_Im::OnImsCanceled);
        m_proto->CustomMsgReceived.Connect(this, &CCtrl_Im::OnCustomMsg);
        m_proto->MarkReadPushed.Connect(this, &CCtrl_Im::OnMarkReadPush);
    }
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->Disconnected.Connect(this, &CCtrl_Im::OnDisconnected);
        m_session->LogoutSignal.Connect(this, &CCtrl_Im::OnLoggedOut);
    }
    m_dispatcher = GetModule<ITrdDispatch>();
    m_timer = GetModule<ITimer>();
    m_incUpdater = std::make_unique<MsgIncUpdater>(m_session, m_timer);

    m_files = std::make_unique<ImFileHandler>();
    m_files->MsgArrived.Connect(this, &CCtrl_Im::OnFileImArrived);
    m_files->PartsDone.Connect(this, &CCtrl_Im::OnFileUploaded);
    m_files->FileChanged.Connect(this, &CCtrl_Im::OnFileImChanged);
    m_files->Progress.Connect(this, &CCtrl_Im::OnFileImUpdated);

    m_config = GetModule<IConfigCtrl>();
    if (m_config) m_config->PropertiesUpdated.Connect(this, &CCtrl_Im::OnConfigChanged);
    LoadRecycling();

    if (!m_session) return;
    using Task = ICtrl_UserSession::TaskFn;
    // The returned ids are kept so that each handler can end its own task and Clear can unregister
    // it. An id of 0 is skipped in both places.
    m_taskInit = m_session->RegTask(0, Task(this, &CCtrl_Im::DoInitIm), 0);
    m_taskReadFailing = m_session->RegTask(2, Task(this, &CCtrl_Im::LoadReadFailingIms), 0);
    m_taskUnread = m_session->RegTask(3, Task(this, &CCtrl_Im::LoadUnreadIms), 0);
    m_taskUnreadConfig = m_session->RegTask(0, Task(this, &CCtrl_Im::GetUnReadConfig), 0);
    m_taskReadDetails = m_session->RegTask(2, Task(this, &CCtrl_Im::LoadReadDetails), 0);
    m_taskDelayRead = m_session->RegTask(2, Task(this, &CCtrl_Im::LoadDelayReadIms), 0);
    m_taskImStates = m_session->RegTask(2, Task(this, &CCtrl_Im::LoadImStates), 0);
    m_taskMsgCount = m_session->RegTask(3, Task(this, &CCtrl_Im::CheckMsgCount), 0);
}

void CCtrl_Im::Clear() {
    if (m_files) {
        m_files->MsgArrived.Disconnect(this, &CCtrl_Im::OnFileImArrived);
        m_files->PartsDone.Disconnect(this, &CCtrl_Im::OnFileUploaded);
        m_files->FileChanged.Disconnect(this, &CCtrl_Im::OnFileImChanged);
        m_files->Progress.Disconnect(this, &CCtrl_Im::OnFileImUpdated);
        m_files.reset();
    }
    ClearRecycling();
    m_resendTimer.Disarm();
    DropSlices();
    // A stored module pointer is used only while the table still returns that same object. At
    // shutdown another module may have gone before this one, and a call through the old pointer
    // would reach freed memory. The same test guards the protocol, the configuration and the
    // session below.
    if (m_timer && GetExistingModule<ITimer>() == m_timer)
        for (int id : m_recallTimers) m_timer->KillTimer(id);
    m_recallTimers.clear();
    if (m_proto && GetExistingModule<IProto_Im>() == m_proto) {
        m_proto->ImReceived.Disconnect(this, &CCtrl_Im::OnReceivedFromProto);
        m_proto->ImSynced.Disconnect(this, &CCtrl_Im::OnSyncedIm);
        m_proto->ReadStatePushed.Disconnect(this, &CCtrl_Im::OnReadStatePush);
        m_proto->SupportAssociateChanged.Disconnect(this, &CCtrl_Im::OnSupportAssociateChanged);
        m_proto->ImsDeleted.Disconnect(this, &CCtrl_Im::OnImsDeleted);
        m_proto->ImsCanceled.Disconnect(this, &CCtrl_Im::OnImsCanceled);
        m_proto->CustomMsgReceived.Disconnect(this, &CCtrl_Im::OnCustomMsg);
        m_proto->MarkReadPushed.Disconnect(this, &CCtrl_Im::OnMarkReadPush);
    }
    if (m_config && GetExistingModule<IConfigCtrl>() == m_config)
        m_config->PropertiesUpdated.Disconnect(this, &CCtrl_Im::OnConfigChanged);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->Disconnected.Disconnect(this, &CCtrl_Im::OnDisconnected);
        m_session->LogoutSignal.Disconnect(this, &CCtrl_Im::OnLoggedOut);
        for (int id : {m_taskInit, m_taskReadFailing, m_taskUnread, m_taskUnreadConfig, m_taskReadDetails,
                       m_taskDelayRead, m_taskImStates, m_taskMsgCount})
            if (id) m_session->UnregTask(id);
    }
    m_incUpdater.reset();
}

// The session data module is looked up first, because GetUserFolders is of use only when it
// exists; without it the own address is empty.
CString CCtrl_Im::OwnJid() const { return GetModule<IData_UserSession>() ? GetUserFolders().bareJid : CString(); }
CString CCtrl_Im::OwnResource() const { return GetModule<IData_UserSession>() ? GetUserFolders().resource : CString(); }

// Handlers call this on their early returns as well, when there is no store or nothing to load, so
// that a task with no work to do is still reported as ended.
void CCtrl_Im::EndTask(int id) {
    if (m_session && id) m_session->EndTask(id);
}

// ---- login tasks

void CCtrl_Im::DoInitIm(std::intptr_t, int*) {
    KLOG_INFO(kCtrlImTag, u"Init Im");
    if (m_proto) m_proto->QueryOfflineInfo();
    // An earlier sign-in's unread messages (up to tens of thousands) are freed off this thread.
    DestroyElsewhere(m_dispatcher, std::exchange(m_unread, {}), std::exchange(m_unreadIds, {}));
    if (m_recycler) m_recycler->SetUnreadKnown(false);  // until the unread load refills the cache
    DropSlices();  // what an earlier connection's pages still had to store
    // These values hold until OnImConfig gets a usable answer, and they stay if it gets an error
    // or a text it does not know.
    m_emoticonMax = 50;
    m_emoticonEnabled = true;
    m_incrementalSync = false;
    // Until a synchronisation has fetched all its pages, ProcessImEvents leaves the time alone for
    // live messages. Moving it past pages not yet fetched would make the next connection's request
    // skip them.
    m_liveTimestamp = false;
    // From here on new messages wait in m_batch, and EndSynchronisation processes them after the
    // archive pages.
    m_batching = true;
    m_batch.clear();
    // What an earlier sign-in announced is no guide to this one's store (it may have been emptied since):
    // only a reconnection keeps it, so that a message announced before the cut is not announced again.
    if (m_session && m_session->IsLoginTaskRun()) ForgetAnnounced(0);
    // Requests carry the run they were asked in. Raising the number here makes answers of an
    // earlier connection fail the comparison in their handlers, so they cannot touch the new
    // connection's state.
    ++m_syncRun;
    Reset.Emit();
    // The task ends before the settings are asked for: each of them has a default, so the login
    // need not wait for the answer.
    EndTask(m_taskInit);
    if (m_config)
        m_config->RequestGeneralConfig({u"emoticon.collect.enabled", u"emoticon.collect.maxCount", u"msg.sync.incr.enabled"},
                                       IConfigCtrl::ReplyFn(this, &CCtrl_Im::OnImConfig), nullptr);
}

void CCtrl_Im::OnImConfig(AsyContext*, void* reply) {
    const auto& answer = *static_cast<const PropertyListReply*>(reply);
    if (answer.code != 0) return;
    for (const auto& [key, value] : answer.properties) {
        if (key == u"emoticon.collect.enabled") {
            // Just the exact texts true and false count, in this case; anything else leaves the
            // value set by DoInitIm.
            if (value == u"true") m_emoticonEnabled = true;
            else if (value == u"false") m_emoticonEnabled = false;
        } else if (key == u"emoticon.collect.maxCount") {
            // The number is read as 64 bits and limited before the cast, so 3000000000 becomes
            // 2147483647 instead of turning negative.
            m_emoticonMax = static_cast<int>(std::clamp<std::int64_t>(StringHelper::CStringToInt64(value.GetString()), INT32_MIN, INT32_MAX));
        } else if (key == u"msg.sync.incr.enabled") {
            if (value == u"true") m_incrementalSync = true;
            else if (value == u"false") m_incrementalSync = false;
        }
    }
}

void CCtrl_Im::GetUnReadConfig(std::intptr_t, int*) {
    if (!m_config) return EndTask(m_taskUnreadConfig);
    m_config->RequestGeneralConfig({u"msg.detail.enabled"}, IConfigCtrl::ReplyFn(this, &CCtrl_Im::DoneGetUnReadConfig),
                                   nullptr);
}

void CCtrl_Im::DoneGetUnReadConfig(AsyContext*, void* reply) {
    const auto& answer = *static_cast<const PropertyListReply*>(reply);
    // A single key was asked for, so the first property is taken without comparing its name. An
    // error or an empty answer keeps the value from before.
    if (answer.code == 0 && !answer.properties.empty())
        m_readDetailEnabled = IsTrueText(answer.properties.front().second);
    KLOG_INFO(kCtrlImTag, u"get unread config : show = %d", static_cast<int>(m_readDetailEnabled));
    EndTask(m_taskUnreadConfig);
}

void CCtrl_Im::OnConfigChanged(const PropertyList* properties) {
    for (const auto& [key, value] : *properties)
        if (key == u"msg.detail.enabled") m_readDetailEnabled = IsTrueText(value);
}

void CCtrl_Im::LoadReadFailingIms(std::intptr_t, int*) {
    if (!m_store) return EndTask(m_taskReadFailing);
    StoreAfterWrites()->GetReadFailingIms(IStorage_Im::Callback<ImIdsResult>(this, &CCtrl_Im::OnReadFailingIms), nullptr);
}

void CCtrl_Im::LoadReadDetails(std::intptr_t, int*) {
    // On a plain reconnection the map in memory is kept: it is changed together with its table, so
    // reading it again would bring nothing new. A sign-in starts with an empty map and fills it
    // from the table.
    if (!m_session->IsLoginTaskRun() || !m_store) return EndTask(m_taskReadDetails);
    m_readDetails.clear();
    m_readByAll.clear();
    StoreAfterWrites()->GetUnReadCounts(IStorage_Im::Callback<ImReadDetailsResult>(this, &CCtrl_Im::OnReadDetailsLoaded), nullptr);
}

void CCtrl_Im::OnReadDetailsLoaded(AsyContext*, ImReadDetailsResult* result) {
    if (result->Code == 0)
        for (const MsgReadDetail& d : result->Details) m_readDetails[d.Id] = d;
    EndTask(m_taskReadDetails);
}

void CCtrl_Im::LoadDelayReadIms(std::intptr_t, int*) {
    if (!m_session->IsLoginTaskRun() || !m_store) return EndTask(m_taskDelayRead);
    m_delayRead.clear();
    StoreAfterWrites()->GetDelayReadIms(IStorage_Im::Callback<ImIdsResult>(this, &CCtrl_Im::OnDelayReadLoaded), nullptr);
}

void CCtrl_Im::OnDelayReadLoaded(AsyContext*, ImIdsResult* result) {
    if (result->Code == 0) m_delayRead = std::set<CString>(result->Ids.begin(), result->Ids.end());
    EndTask(m_taskDelayRead);
}

void CCtrl_Im::LoadImStates(std::intptr_t, int*) {
    // Cleared on a reconnection too. A count of -1 left by a send from before the cut would
    // otherwise make ResendNext pass over that message.
    m_sendStates.clear();
    m_sendCounts.clear();
    if (!m_store) return EndTask(m_taskImStates);
    StoreAfterWrites()->GetImStates(IStorage_Im::Callback<ImSendStatesResult>(this, &CCtrl_Im::OnImStatesLoaded), nullptr);
}

void CCtrl_Im::OnImStatesLoaded(AsyContext*, ImSendStatesResult* result) {
    if (result->Code != 0) return EndTask(m_taskImStates);
    m_sendStates = result->States;
    EndTask(m_taskImStates);
    // Resending is switched on only once the stored states are in the list; a failed load returns
    // above without doing so. The empty id makes ResendNext begin at the front.
    m_resendActive = true;
    ResendNext(CString());
}

// ---- offline and incremental synchronisation (login task 3)

// One page of the incremental request: its query, its try and the newest message time of the pages
// so far.
class CCtrl_Im::TimeContext : public AsyContext {
public:
    int Run = 0;
    // The first request counts as well, so a page is given up when this reaches kRecentPageTries,
    // not after that many repeats.
    int Tries = 1;
    RecentArchiveQuery Query;
    // Handed from page to page, so the last page knows the newest time of the whole request and
    // not just its own.
    Poco::LocalDateTime Time = TimeHelper::kEpoch;
};

// The conversations with stored unread messages, in id order, with their earliest unread time.
class CCtrl_Im::UnreadSessionsContext : public AsyContext {
public:
    std::deque<std::pair<CString, Poco::LocalDateTime>> Sessions;
};

// Owns the list of conversations while its first one is being asked about. The answer passes the
// list on to the next query, so one query is on its way at a time.
class CCtrl_Im::GetFirstUnprocessImContext : public AsyContext {
public:
    int Run = 0;
    CString SessionId;
    std::unique_ptr<UnreadSessionsContext> Sessions;
};

namespace {

// Where the backward download goes on after a restart. An empty value asks from the newest message
// back, the finished mark means nothing is left, and any other value is the server's key for the
// next page. When a synchronisation time exists but no key does, the download counts as finished.
constexpr const char16_t* kHistoryKeySetting = u"User_Profile.ImDescQueryContext";
constexpr const char16_t* kHistoryFinished = u"Finished";

// The history download's answers carry the run they belong to.
class HistoryContext : public AsyContext {
public:
    explicit HistoryContext(int run) : Run(run) {}
    int Run;
};

// Timestamps count microseconds. The division drops what lies below a millisecond, so 5000 and
// 5999 both give 5 and compare as the same time.
std::int64_t WholeMs(const Poco::LocalDateTime& time) { return TimeHelper::ToTimestamp(time) / 1000; }

}  // namespace

void CCtrl_Im::LoadUnreadIms(std::intptr_t, int*) {
    if (!m_store) return StartIncrementalSync();
    StoreAfterWrites()->GetUnreadIms(IStorage_Im::Callback<ImMsgsResult>(this, &CCtrl_Im::OnUnreadImsLoaded), nullptr);
}

void CCtrl_Im::OnUnreadImsLoaded(AsyContext*, ImMsgsResult* result) {
    // Every unread message is cached once grouped (a failed load leaves it unknown until the next login).
    if (result->Code != 0 || !result->Msgs || result->Msgs->empty())
        return UnreadGrouped(m_syncRun, result->Code == 0, {});
    // A thousand conversations' messages, copied into the cache, would hold the UI thread for tens of
    // milliseconds: they are moved into their conversations' lists on the stores' thread.
    struct Grouping {
        std::shared_ptr<std::vector<ImMsg>> msgs;
        std::map<CString, std::deque<ImMsg>> grouped;
        void Group() {
            for (ImMsg& msg : *msgs) grouped[msg.SessionId].push_back(std::move(msg));
            msgs.reset();
        }
    };
    // The answer's message vector is moved, not copied, so from here the grouping holds what the
    // load returned and result has no list left.
    auto grouping = std::make_unique<Grouping>(Grouping{std::move(result->Msgs), {}});
    std::weak_ptr<CCtrl_Im*> life = m_life;
    const int run = m_syncRun;
    const int task = DispatchTaskOrHandBack(
        m_dispatcher, LogicalThread::Store, grouping,
        [](Grouping& g) { g.Group(); },
        LogicalThread::UI, [life, run](Grouping& g) {
            auto self = life.lock();
            if (self && *self) (*self)->UnreadGrouped(run, true, std::move(g.grouped));
        });
    // A task that was accepted has taken the data along. On a refusal the pointer should still be
    // ours, and it is tested because without it there is nothing to group here.
    if (task || !grouping) return;
    // The stores' thread refuses: here rather than not at all.
    grouping->Group();
    UnreadGrouped(run, true, std::move(grouping->grouped));
}

void CCtrl_Im::UnreadGrouped(int run, bool loaded, std::map<CString, std::deque<ImMsg>> grouped) {
    if (run != m_syncRun) return;  // loaded for an earlier connection
    // An empty cache takes the groups whole. If something was cached while the load ran, the
    // loaded messages are appended to it rather than replacing it.
    if (m_unread.empty()) {
        m_unread.swap(grouped);
    } else {
        for (auto& [session, msgs] : grouped) {
            auto& to = m_unread[session];
            to.insert(to.end(), std::make_move_iterator(msgs.begin()), std::make_move_iterator(msgs.end()));
        }
    }
    // The id sets are copies derived from the cache. After a change in bulk they are dropped, and
    // IsUnreadCached builds each one again when it is needed.
    m_unreadIds.clear();
    if (loaded && m_recycler) m_recycler->SetUnreadKnown(true);
    if (m_unread.empty()) return StartIncrementalSync();
    // Which of them the server still holds as unprocessed: the others were read on another device.
    auto sessions = std::make_unique<UnreadSessionsContext>();
    for (const auto& [session, msgs] : m_unread) {
        if (msgs.empty()) continue;
        // The list is not taken to be in time order, so the whole of it is walked. The earliest
        // time becomes the start of the query for this conversation.
        Poco::LocalDateTime earliest = msgs.front().DateTime;
        for (const ImMsg& msg : msgs) earliest = std::min(earliest, msg.DateTime);
        sessions->Sessions.emplace_back(session, earliest);
    }
    QueryUnreadSession(std::move(sessions));
}

// Asks about the front conversation and is called again by its answer, until the list is empty and
// AnnounceUnread takes over. One result in ascending order is enough: it is the oldest message the
// server still holds as unprocessed, and it divides the cached ones into read and unread.
void CCtrl_Im::QueryUnreadSession(std::unique_ptr<UnreadSessionsContext> sessions) {
    if (!m_proto || sessions->Sessions.empty()) return AnnounceUnread();
    // Each time built once: a default time reads the local time zone (a system call), a thousand queries
    // in a row.
    const ArchiveQuery query{.StartTime = sessions->Sessions.front().second,
                             .EndTime = VizHelper::GetServerTime(),
                             .With = sessions->Sessions.front().first,
                             .IsASC = true,
                             .StartIndex = 0,
                             .MaxNumber = 1,
                             .OnlyUnProcessed = true};
    auto* context = new GetFirstUnprocessImContext;
    context->Run = m_syncRun;
    context->SessionId = query.With;
    // The list moves into the context only now, because the query above was built from its first
    // entry.
    context->Sessions = std::move(sessions);
    m_proto->QueryArchive(query, IProto_Im::ReplyFn(this, &CCtrl_Im::OnUnreadSessionArchive), context);
}

void CCtrl_Im::OnUnreadSessionArchive(AsyContext* context, void* reply) {
    auto& c = *static_cast<GetFirstUnprocessImContext*>(context);
    if (c.Run != m_syncRun) return;
    const auto& r = *static_cast<const ArchiveQueryResult*>(reply);
    // A failed query keeps the conversation's cached messages.
    if (r.Code == 0) {
        // Older than the oldest message the server still holds as unprocessed: read elsewhere.
        const std::int64_t oldest = r.Events.empty() ? TimeHelper::kMaxTimestamp / 1000 : WholeMs(r.Events.front().Msg.DateTime);
        std::vector<CString> read;
        auto entry = m_unread.find(c.SessionId);
        if (entry != m_unread.end()) {
            auto& msgs = entry->second;
            // With the oldest unprocessed message at 5000 ms, a cached one at 4999 counts as read
            // and one at 5000 stays. When the server names none, the limit is the greatest time,
            // so the whole conversation counts as read. The partition is stable, so what stays
            // keeps its order.
            auto keep = std::stable_partition(msgs.begin(), msgs.end(), [&](const ImMsg& m) {
                return WholeMs(m.DateTime) >= oldest;
            });
            for (auto it = keep; it != msgs.end(); ++it) read.push_back(it->Id);
            // A list emptied here keeps its map entry, so other code has to expect empty lists:
            // AnnounceUnread skips them and GetUnreadCount gives 0.
            msgs.erase(keep, msgs.end());
            UnreadRemoved(c.SessionId);
        }
        if (!read.empty() && m_store) QueueWrite(&IStorage_Im::DelUnreadIms, read);
    }
    // The answer is the first conversation's, asked last: taken off the front without a walk of them all.
    auto& sessions = c.Sessions->Sessions;
    if (!sessions.empty() && sessions.front().first == c.SessionId) sessions.pop_front();
    else sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [&](const auto& s) { return s.first == c.SessionId; }),
                   sessions.end());
    QueryUnreadSession(std::move(c.Sessions));
}

// The stored unread messages still unread are announced again, then the incremental request starts.
// A thousand conversations' copies, and their listeners' work, would hold the UI thread in one turn: they
// are announced a part of whole conversations at a time, the first part at once and the others at the
// slices' ticks. The cache only loses messages meanwhile (a new one waits in the batch until the sync
// ends): a conversation read before its part comes is not announced.
void CCtrl_Im::AnnounceUnread() {
    std::vector<std::vector<CString>> parts(1);  // one, empty, when nothing is left: an empty batch
    std::size_t held = 0;
    for (const auto& [session, msgs] : m_unread) {
        if (msgs.empty()) continue;
        // Tested before the conversation is added, so a part can exceed the limit by the messages
        // of its last conversation but does not split one.
        if (held >= kAnnounceEvents) {
            parts.emplace_back();
            held = 0;
        }
        parts.back().push_back(session);
        held += msgs.size();
    }
    // Slices that waited before this call have to be taken first, so the first part goes out in
    // this turn only when the queue was empty.
    const bool waiting = !m_slices.empty();
    for (std::vector<CString>& part : parts) {
        Slice slice;
        slice.step = [this, part = std::move(part)] { AnnounceCached(part); };
        // Makes TakeSlices charge this step to the turn's budget like a slice of messages. Without
        // it the parts would run one after another in a single turn.
        slice.paced = true;
        m_slices.push_back(std::move(slice));
    }
    // Queued behind the parts, so the incremental request starts once the last of them has been
    // announced.
    AfterSlices([this] { StartIncrementalSync(); });
    PaceSlices(!waiting);
}

void CCtrl_Im::AnnounceCached(const std::vector<CString>& sessions) {
    std::vector<ImEvent> events;
    for (const CString& session : sessions) {
        auto entry = m_unread.find(session);
        if (entry == m_unread.end()) continue;
        for (const ImMsg& msg : entry->second) {
            ImEvent& e = events.emplace_back();
            e.UnreadCount = 0;
            e.Msg = msg;
        }
    }
    ImsArrived.Emit(events);
}

void CCtrl_Im::StartIncrementalSync() {
    // From the request on, the timestamp moves with the pages stored; times reported before it move
    // nothing, those reported while its pages come wait for the last one.
    const std::int64_t since = m_incUpdater ? m_incUpdater->GetLastTime() : 0;
    if (m_incUpdater) m_incUpdater->BeginSync();
    IncrementUpdate(since);
}

void CCtrl_Im::IncrementUpdate(std::int64_t since) {
    KLOG_INFO(kCtrlImTag, u"request offline im");
    IniSettings* settings = GetUserConfig();
    auto context = std::make_unique<TimeContext>();
    context->Run = m_syncRun;
    CString key = kHistoryFinished;
    if (since != 0) {
        // The stored time counts microseconds, so this starts one millisecond after it, and the
        // last message already stored is not asked for again.
        context->Query.StartTime = TimeHelper::ToTime(since + 1000);
        if (settings) key = settings->GetString(kHistoryKeySetting, kHistoryFinished);
    } else {
        // Never synchronised: from now on, and the history from the newest message back.
        context->Query.StartTime = VizHelper::GetServerTime();
        key.Empty();
        if (settings) settings->SetString(kHistoryKeySetting, key);
    }
    // The synchronisation is ended here rather than left open: live messages wait in m_batch until
    // it ends, and no answer would ever end it.
    if (!m_proto) return EndSynchronisation(false, TimeHelper::kEpoch);
    QueryRecentPage(std::move(context));
    // Started beside the recent pages. A failure of this download does not count as a failure of
    // the synchronisation.
    if (key != kHistoryFinished) QueryHistoryPage(key);
}

void CCtrl_Im::QueryRecentPage(std::unique_ptr<TimeContext> context) {
    // Copied out first: release() in the same call may be evaluated before the other arguments,
    // and it leaves context null.
    const RecentArchiveQuery query = context->Query;
    m_proto->QueryRecentArchive(query, IProto_Im::ReplyFn(this, &CCtrl_Im::OnRecentArchiveMsg), context.release());
}

void CCtrl_Im::OnRecentArchiveMsg(AsyContext* context, void* reply) {
    const auto& c = *static_cast<TimeContext*>(context);
    if (c.Run != m_syncRun) return;  // an answer of an earlier connection
    auto& r = *static_cast<RecentArchiveResult*>(reply);
    KLOG_INFO(kCtrlImTag, u"respond offline im");
    if (r.Code != 0) {
        KLOG_ERROR(kCtrlImTag, u"get offline im fail");
        // The same page again; after the last try the synchronisation ends without what was not fetched.
        if (c.Tries >= kRecentPageTries) {
            const Poco::LocalDateTime newest = c.Time;
            return AfterSlices([this, newest] { EndSynchronisation(false, newest); });
        }
        // The copy keeps the run, the query and the newest time so far, so the repeated request
        // differs from the failed one only in its count.
        auto again = std::make_unique<TimeContext>(c);
        ++again->Tries;
        return QueryRecentPage(std::move(again));
    }
    Poco::LocalDateTime newest = c.Time;
    // Has to come before ProcessInSlices, which moves the events out of the answer and leaves
    // nothing to read a time from.
    for (const ImEvent& e : r.Events) newest = std::max(newest, e.Msg.DateTime);
    ProcessInSlices(r.Events, true);
    if (!r.QueryContext.IsEmpty()) {
        KLOG_INFO(kCtrlImTag, u"request offline im");
        // A fresh context, so the next page starts again at its first try. Its query carries just
        // the server's continuation key, and the start time is left at its default.
        auto next = std::make_unique<TimeContext>();
        next->Run = m_syncRun;
        next->Query.QueryContext = r.QueryContext;
        next->Time = newest;
        return QueryRecentPage(std::move(next));
    }
    // Reached by the last page only. The end waits behind every slice still queued, so the live
    // messages held back meanwhile are processed after the pages.
    AfterSlices([this, newest] { EndSynchronisation(true, newest); });
}

// The end of the login's synchronisation: live messages are processed as they come from now on.
void CCtrl_Im::EndSynchronisation(bool fetched, const Poco::LocalDateTime& newest) {
    // Not fetched: the timestamp stays at the last stored page, and the next connection asks from there.
    if (m_incUpdater) m_incUpdater->EndSync(fetched);
    if (fetched) {
        m_liveTimestamp = true;  // from now on each live batch moves the timestamp
        // ProcessImEvents moves the time batch by batch only when m_incrementalSync is set; in the
        // other mode the newest time of all pages is reported once, here.
        if (!m_incrementalSync) UpdateMsgTimestamp(newest);
    }
    // The flag falls before the queued messages are processed. A message that arrives from inside
    // a listener then goes straight through, instead of into a batch that nobody empties until the
    // next login.
    m_batching = false;
    if (!m_batch.empty()) {
        std::vector<ImEvent> queued;
        queued.swap(m_batch);
        ProcessImEvents(queued, false);
    }
    // The ids of the pages could not go earlier: the live messages processed just above were
    // compared with them.
    ForgetAnnounced(kAnnouncedKept);
    SyncDone.Emit();
    EndTask(m_taskUnread);
    KLOG_INFO(kCtrlImTag, u"handle offline im finish");
}

// ---- backward history download: beside the incremental request, across logins until complete

void CCtrl_Im::QueryHistoryPage(const CString& key) {
    if (!m_proto) return;
    HistoryQuery query;
    query.QueryContext = key;
    m_proto->QueryHistoryArchive(query, IProto_Im::ReplyFn(this, &CCtrl_Im::OnHistoryArchive),
                                 new HistoryContext(m_syncRun));
}

void CCtrl_Im::OnHistoryArchive(AsyContext* context, void* reply) {
    if (static_cast<HistoryContext*>(context)->Run != m_syncRun) return;
    auto& r = *static_cast<HistoryArchiveResult*>(reply);
    if (r.Code != 0) return;  // the stored key stays: the next login goes on from this page
    // These pages run backwards in time, so storing one says nothing about where the next
    // incremental request may begin; false keeps them from reporting a stored time.
    ProcessInSlices(r.Events, false);
    // The key moves once the page is stored: a sign-out before that asks for the page again.
    const CString key = r.QueryContext;
    AfterSlices([this, key] {
        SaveHistoryKey(key.IsEmpty() ? CString(kHistoryFinished) : key);
        // Emitted a second time for the completed history, apart from the signal at the end of the
        // login's synchronisation, so a listener has to bear with both.
        if (key.IsEmpty()) SyncDone.Emit();
    });
    // The next page is asked for while this one may still wait in slices. The keys are saved in
    // page order all the same, because the steps that save them stand in the same queue as the
    // slices.
    if (!key.IsEmpty()) QueryHistoryPage(key);
}

// A write of the settings file (a millisecond or more) for every page: on the store's thread, after the
// page's messages are written (the profile functions serialise writers of the file); without a store, here.
void CCtrl_Im::SaveHistoryKey(const CString& key) {
    IniSettings* settings = GetUserConfig();
    if (!settings) return;
    if (!m_store) {
        settings->SetString(kHistoryKeySetting, key);
        return;
    }
    // The settings object is copied into the write, since the pointer may no longer be valid when
    // the store's thread gets there. The lambda is mutable because writing a value changes that
    // copy.
    QueueWrite([file = *settings, key](IStorage_Im&) mutable { file.SetString(kHistoryKeySetting, key); });
}

void CCtrl_Im::ProcessInSlices(std::vector<ImEvent>& events, bool recent) {
    const bool waiting = !m_slices.empty();
    std::optional<Poco::LocalDateTime> newest;
    // Has to run before the loop below, which moves the events into the slices.
    for (const ImEvent& e : events)
        if (!newest || *newest < e.Msg.DateTime) newest = e.Msg.DateTime;
    // For a slice size of 50, a page of 120 events gives slices of 50, 50 and 20. The min keeps
    // the last one inside the page, and a page without events adds no slice.
    for (std::size_t i = 0; i < events.size(); i += kSliceEvents) {
        const auto first = events.begin() + static_cast<std::ptrdiff_t>(i);
        const auto last = events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), i + kSliceEvents));
        // Neither a step nor senders: TakeSlices recognises by this that the stored senders of
        // these messages still have to be read.
        m_slices.push_back(Slice{{std::make_move_iterator(first), std::make_move_iterator(last)}, {}, {}, {}, false});
    }
    // The incremental request's pages come oldest first: once a page is stored, the next connection
    // may go on after it.
    if (recent && newest && !events.empty()) m_slices.back().storedUpTo = newest;
    // A page of one slice at once when nothing waits before it; a larger one a slice a tick from the
    // next tick on: the turn that read it (its XML and records) already took its share of the UI thread.
    PaceSlices(!waiting && m_slices.size() == 1);
}

void CCtrl_Im::PaceSlices(bool now) {
    if (now) TakeSlices(nullptr);
    // One timer serves the whole queue, so a running one is left alone. If it cannot be started
    // nothing would come back for the slices, and they are taken in this turn as far as the reads
    // allow.
    if (m_slices.empty() || m_sliceTimer.Armed()) return;
    if (!m_sliceTimer.Restart(kSliceIntervalMs, TimerDelegate(this, &CCtrl_Im::OnSliceTimer), nullptr,
                              ITimer::kForever))
        TakeAllSlices();
}

// Runs the step at once when nothing waits, otherwise behind everything queued so far. The slice
// is not paced, so the step runs as soon as it reaches the front and costs no budget.
void CCtrl_Im::AfterSlices(std::function<void()> step) {
    if (m_slices.empty()) return step();
    m_slices.push_back(Slice{{}, std::move(step), {}, {}, false});
}

void CCtrl_Im::OnSliceTimer(AsyContext*, TimerTick* tick) { TakeSlices(tick); }

// Works from the front and treats three cases. An unpaced step runs at once. A slice of messages
// without senders starts their read, which may end the turn. The rest is costly work: one piece is
// done in every call that reaches it, further ones only on a timer tick and while the budget
// allows.
void CCtrl_Im::TakeSlices(TimerTick* tick) {
    TurnBudget budget(kSliceBudgetMs);
    bool processed = false;
    while (!m_slices.empty()) {
        if (m_slices.front().step && !m_slices.front().paced) {
            // The step is moved out and its slice removed before the call. It may queue more
            // slices or drop all of them, and a reference to the front would not survive that.
            std::function<void()> step = std::move(m_slices.front().step);
            m_slices.pop_front();
            step();
            continue;
        }
        if (!m_slices.front().step && !m_slices.front().senders) {
            if (m_sliceReading) break;  // the slice goes on when they come
            // Two outcomes are possible, and the next round of the loop tells them apart: the read
            // is on its way, and the loop breaks, or it was done on the spot, and the slice now
            // has its senders.
            ReadSliceSenders();
            continue;
        }
        // A call without a tick stops after one piece, so a page that is taken at once does not
        // hold the thread for more than a slice.
        if (processed && (!tick || !budget.NextFits())) break;
        processed = true;
        Slice slice = std::move(m_slices.front());
        m_slices.pop_front();
        if (slice.step) slice.step();
        else ProcessImEvents(slice.events, true, *slice.senders);
        // Just the last slice of a recent page carries a time, so the time is reported when the
        // whole page has been handed to the store and not for a part of it.
        if (slice.storedUpTo && m_incUpdater) m_incUpdater->SyncStored(*slice.storedUpTo);
        budget.StepDone();
    }
    // The timer was started to repeat without end, so it has to be stopped when the queue runs
    // empty; PaceSlices starts it again for the next page.
    if (m_slices.empty()) m_sliceTimer.Disarm();
}

// The copies of a slice's messages stored by the earlier slices of its read are told by the ids
// announced meanwhile (ProcessImEvents), which stay while the slices of a read are taken.
void CCtrl_Im::ReadSliceSenders() {
    // Counts the message slices at the front, up to the first step or to kSlicesPerRead. A single
    // read serves them together, which saves a trip to the store's thread for each one.
    std::size_t slices = 0;
    while (slices < m_slices.size() && !m_slices[slices].step && slices < kSlicesPerRead) ++slices;
    // A function rather than a value, because the ids may be needed twice: a refused task has
    // already consumed the first copy.
    auto idsOf = [&] {
        MsgIds ids;
        for (std::size_t i = 0; i < slices; ++i)
            for (const ImEvent& e : m_slices[i].events) ids[e.Msg.SessionId].push_back(e.Msg.Id);
        return ids;
    };
    struct Read {
        MsgIds ids;
        StoredSenders senders;
    };
    // After the writes asked so far, the earlier slices' among them.
    IStorage_Im* store = StoreAfterWrites();
    std::weak_ptr<CCtrl_Im*> life = m_life;
    const int run = m_sliceRun;
    // Set before the task is dispatched. While it is true TakeSlices does not start a second read
    // and takes no message slice, so the counted slices are still at the front when the answer
    // comes.
    m_sliceReading = true;
    const int task = !store ? 0 : DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<Read>(Read{idsOf(), {}}),
        [store](Read& r) {
            r.senders = ReadSenders(store, r.ids);
            r.ids.clear();
        },
        LogicalThread::UI, [life, run, slices](Read& r) {
            auto self = life.lock();
            if (self && *self)
                (*self)->OnSliceSenders(run, slices, std::make_shared<const StoredSenders>(std::move(r.senders)));
        });
    if (task) return;
    m_sliceReading = false;
    // No store, or its thread refuses: read here rather than skip the check.
    if (store) KLOG_ERROR(kCtrlImTag, u"the senders of %d slices read on the UI thread", static_cast<int>(slices));
    // The slices of one read share one map. It is read-only, so none of them can change what
    // another one sees.
    auto senders = std::make_shared<const StoredSenders>(ReadSenders(store, idsOf()));
    for (std::size_t i = 0; i < slices; ++i) m_slices[i].senders = senders;
}

void CCtrl_Im::OnSliceSenders(int run, std::size_t slices, const std::shared_ptr<const StoredSenders>& senders) {
    if (run != m_sliceRun || !m_sliceReading) return;  // asked before the slices were dropped
    m_sliceReading = false;
    // Still the front ones: nothing takes a slice before its senders come.
    for (std::size_t i = 0; i < slices && i < m_slices.size(); ++i) m_slices[i].senders = senders;
    TakeSlices(nullptr);
    // The timer is unarmed either because the queue is empty, and then this does nothing, or
    // because it could not be started, and then nobody else would take the rest.
    if (!m_sliceTimer.Armed()) TakeAllSlices();
}

// Without a timer to wait for: at once, but for the reads.
void CCtrl_Im::TakeAllSlices() {
    while (!m_slices.empty() && !m_sliceReading) TakeSlices(nullptr);
}

void CCtrl_Im::DropSlices() {
    // Waiting steps go with the slices and do not run, so a synchronisation cut off here does not
    // reach its EndSynchronisation.
    m_slices.clear();
    m_sliceReading = false;
    // Makes a read of senders that is already under way fail the comparison in OnSliceSenders.
    // Otherwise its answer would be attached to slices queued after this point.
    ++m_sliceRun;
    m_sliceTimer.Disarm();
}

// What the signed-out user's pages still had to store is not stored after the store closed.
void CCtrl_Im::OnLoggedOut(int) { DropSlices(); }

void CCtrl_Im::CheckMsgCount(std::intptr_t, int*) {
    if (!m_session->IsLoginTaskRun() || !m_store) return EndTask(m_taskMsgCount);
    IniSettings* settings = GetUserConfig();
    const std::int64_t last = settings ? settings->GetInt64(kCheckCountSetting) : 0;
    const std::int64_t now = TimeHelper::ToTimestamp(VizHelper::GetServerTime());
    // The difference is in microseconds, like the stored value. With no settings the last time
    // counts as 0, so the messages are counted at this login.
    if (now - last < kCheckCountEveryUs) return EndTask(m_taskMsgCount);
    StoreAfterWrites()->GetMsgCount(IStorage_Im::Callback<ImCountResult>(this, &CCtrl_Im::OnMsgCount), nullptr);
}

void CCtrl_Im::OnMsgCount(AsyContext*, ImCountResult* result) {
    if (result->Code == 0 && result->Total > kStoreTooLarge) {
        // The time is stored only along with this signal. A store below the limit is therefore
        // counted again at the next sign-in, and the interval spaces out the signals, not the
        // counts.
        StoreTooLarge.Emit();
        if (IniSettings* settings = GetUserConfig())
            settings->SetInt64(kCheckCountSetting, TimeHelper::ToTimestamp(VizHelper::GetServerTime()));
    }
    EndTask(m_taskMsgCount);
}

// ---- sending

void CCtrl_Im::SplitComposedIm(const ImMsg& msg, std::vector<ImMsg>& parts) {
    // Text, text, image, text becomes three messages: the two texts together, the image, the last
    // text. The order of the items is kept. A message without items gives no part at all, so
    // SendIm sends nothing for it.
    ImMsg current = msg;
    current.CItems.clear();
    for (const ImItem& item : msg.CItems) {
        if (!TravelsAlone(item.GetType())) {
            current.CItems.push_back(item);
            continue;
        }
        if (!current.CItems.empty()) {
            parts.push_back(current);
            current.CItems.clear();
        }
        // current holds no items at this point, so the copy takes over just the fields outside the
        // item list.
        ImMsg alone = current;
        alone.CItems = {item};
        parts.push_back(std::move(alone));
    }
    if (!current.CItems.empty()) parts.push_back(std::move(current));
}

void CCtrl_Im::PrepareOutgoingIm(ImMsg& msg) {
    // A new id, even when the message was sent or stored before: SendIm is also used to forward
    // messages and to send one message to several targets, and each copy has to be a message of
    // its own.
    msg.Id = Utility::NewGuidString();
    msg.From = OwnJid();
    msg.FromRs = OwnResource();
    msg.ToAs.Empty();
    msg.MsgType = ImMsg::kMsgOrdinary;
    msg.NeedAck = 1;
    msg.SetRead = 1;
    msg.DateTime = VizHelper::GetServerTime();
    // An id of the form a~b is a conversation held in the name of a: FromAs becomes a and To
    // becomes b. Without a tilde the id itself is the recipient.
    const int tilde = msg.SessionId.Find(u'~');
    if (tilde >= 0) {
        msg.FromAs = msg.SessionId.Left(tilde);
        msg.To = msg.SessionId.Mid(tilde + 1);
    } else {
        msg.FromAs.Empty();
        msg.To = msg.SessionId;
    }
    for (ImItem& item : msg.CItems) {
        const CString type = item.GetType();
        const CString path = item[ImField::kLocalPath];
        if (type == ImType::kFile || type == ImType::kMsgFile || type == ImType::kFolder) {
            const bool folder = type == ImType::kFolder;
            // Item fields are filled only where they are empty, so values the caller set stay. The
            // name comes before the text, which falls back to it.
            if (item[ImField::kName].IsEmpty()) item[ImField::kName] = FileNamePart(path);
            if (item[ImField::kText].IsEmpty()) item[ImField::kText] = item[ImField::kName];
            if (item[ImField::kSize].IsEmpty())
                item[ImField::kSize] = SizeText(folder ? FileHelper::GetFolderSize(path) : FileHelper::GetFileSize(path));
        } else if (type == ImType::kImage) {
            if (item[ImField::kName].IsEmpty()) item[ImField::kName] = FileNamePart(path);
            if (item[ImField::kSize].IsEmpty()) item[ImField::kSize] = SizeText(FileHelper::GetFileSize(path));
        } else if (type == ImType::kVoice) {
            if (item[ImField::kSize].IsEmpty()) item[ImField::kSize] = SizeText(FileHelper::GetFileSize(path));
        } else if (type == ImType::kShortVideo) {
            // The file is measured once and the size is put under both keys. A size already given
            // leaves both alone.
            if (item[u"size"].IsEmpty()) {
                item[u"size"] = SizeText(FileHelper::GetFileSize(path));
                item[ImField::kSize] = item[u"size"];
            }
        }
    }
}

// Each part is sent as a message of its own. Parts that begin with a file-like item only start
// their upload here: SendToServer returns for them, and OnFileUploaded sends the message when the
// upload has ended.
void CCtrl_Im::SendIm(const ImMsg& msg) {
    std::vector<ImMsg> parts;
    SplitComposedIm(msg, parts);
    for (ImMsg& part : parts) {
        PrepareOutgoingIm(part);
        if (m_files) m_files->SendFile(part);
        StartSending(part);
        SendToServer(part);
    }
}

// Stored, listed, counted as the user's own, marked sending and announced.
void CCtrl_Im::StartSending(const ImMsg& msg) {
    SaveMsg(msg, false, DoneFn(), 0);
    if (m_conversations) m_conversations->UpdateByMsgs({msg}, false);
    ImEvent own;
    own.Handled = 1;
    own.IsNew = 1;
    // Stands for a message with no usable read count yet. GetMsgReadDetail reports it as not
    // available and a later message's count passes over it, until OnSendResult replaces it with
    // -1.
    own.UnreadCount = -2;
    own.Msg = msg;
    NotifyOwnIm(own);
    SetSendState(msg.Id, msg.SessionId, 2);
    // Marks the first send as under way. ResendNext passes over such a message, and SetSendResult
    // knows by it that the result does not belong to the resend queue.
    m_sendCounts[msg.Id] = -1;
    ImSending.Emit(msg);
}

// The message stays whole and goes to the protocol at once, even when its first item is a file.
// SendIm differs in both points: it splits the message and waits for uploads.
void CCtrl_Im::SendImDirect(const ImMsg& original) {
    ImMsg msg = original;
    PrepareOutgoingIm(msg);
    if (m_files) m_files->GetFiles({msg}, ImFileHandler::ReplyFn(), nullptr);
    StartSending(msg);
    if (m_proto) m_proto->SendIm(msg, IProto_Im::ReplyFn(this, &CCtrl_Im::OnSendResult), nullptr);
}

void CCtrl_Im::SendFileParts(ImMsg& msg) {
    if (m_files) m_files->SendFile(msg);
}

void CCtrl_Im::SendToServer(const ImMsg& msg) {
    // A stored message without content (it can come back through Resend) has nothing to send: it fails.
    if (msg.CItems.empty()) {
        SetSendResult(msg, false, true);
        return;
    }
    if (IsFileLike(FirstType(msg))) return;  // sent once its upload ended
    if (m_proto) m_proto->SendIm(msg, IProto_Im::ReplyFn(this, &CCtrl_Im::OnSendResult), nullptr);
}

void CCtrl_Im::OnSendResult(AsyContext*, void* reply) {
    const auto& r = *static_cast<const ImSendResult*>(reply);
    ImMsg msg = r.Msg;
    // A text takes over the time of the answer and is saved again with it; other kinds keep the
    // time they got when they were prepared.
    if (!msg.CItems.empty() && FirstType(msg) == ImType::kText) {
        msg.DateTime = r.Time;
        SaveMsg(msg, false, DoneFn(), 0);
    }
    // An error here is not final. With failed at false the message keeps state 2 and is left to
    // the resend queue.
    if (r.Code != 0) return SetSendResult(msg, false, false);
    SetSendResult(msg, true, false);
    UpdateUnreadCounts({MsgReadDetail{msg.Id, msg.SessionId, -1, r.Time}}, false, true);
    UpdateMsgTimestamp(r.Time);
}

// sent and failed both false mean an attempt that may be repeated. A count of -1 marks the result
// of a first send, which does not move the queue; any other result belongs to the queue, which
// sends one message at a time and waits for exactly this call before it takes the next.
void CCtrl_Im::SetSendResult(const ImMsg& msg, bool sent, bool failed) {
    auto entry = m_sendCounts.find(msg.Id);
    if (entry != m_sendCounts.end() && entry->second == -1) {
        if (sent || failed) {
            m_sendCounts.erase(entry);
            SetSendState(msg.Id, msg.SessionId, sent ? 0 : 1);
        } else {
            entry->second = 0;  // left to the resend queue
        }
        return;
    }
    // The queue moves on before the state below changes: ResendNext finds its place by this
    // message's record, and a record already erased would leave nothing to continue after.
    ResendNext(msg.Id);
    if (sent || failed) {
        m_sendCounts.erase(msg.Id);
        SetSendState(msg.Id, msg.SessionId, sent ? 0 : 1);
        return;
    }
    // With a limit of 3, the first two failures leave the message in state 2 for another round,
    // and the third sets state 1, which the queue no longer takes. A missing entry starts at 0.
    const int failures = ++m_sendCounts[msg.Id];
    if (failures < kMaxSendFailures) return;
    SetSendState(msg.Id, msg.SessionId, 1);
    if (FirstType(msg) == ImType::kFolder && m_files) {
        const FileInfo* file = m_files->FindFile(msg.CItems.front().GetId(), false);
        if (file && file->Process.LastStep == 11) FolderSendFailed.Emit(msg);
    }
}

// State 2 is waiting or being sent, 1 is failed, 0 is done. A done message has no record, in the
// list or in the table, which is why GetImSendState answers 0 for an unknown id. The signal is
// emitted even when nothing was changed.
void CCtrl_Im::SetSendState(const CString& msgId, const CString& sessionId, int state) {
    auto record = std::find_if(m_sendStates.begin(), m_sendStates.end(),
                               [&](const ImSendState& s) { return s.MsgId == msgId; });
    const ImSendState now{msgId, sessionId, state};
    if (state != 0) {
        // Replaced in place, so a message keeps its position in the resend queue when its state
        // changes.
        if (record != m_sendStates.end()) *record = now;
        else m_sendStates.push_back(now);
        if (m_store) QueueWrite(&IStorage_Im::SetImStates, {now});
    } else if (record != m_sendStates.end()) {
        m_sendStates.erase(record);
        if (m_store) QueueWrite(&IStorage_Im::DelImStates, {msgId});
    }
    SendStateChanged.Emit(now);
}

// Sends the first waiting message after afterId, or from the front when that is empty. With A
// failed and B and C waiting, an empty id sends B, B's id sends C, and C's id finds nothing and
// arms the pause, after which the round starts at the front again.
void CCtrl_Im::ResendNext(const CString& afterId) {
    if (!m_resendActive) return;
    bool passed = false;
    for (std::size_t i = 0; i < m_sendStates.size(); ++i) {
        // A copy, because Resend and the nested call may change m_sendStates, and a reference into
        // the vector would not survive that.
        const ImSendState candidate = m_sendStates[i];
        const bool eligible = candidate.State == 2 && (passed || afterId.IsEmpty());
        if (candidate.MsgId == afterId) passed = true;
        if (!eligible) continue;
        int& count = m_sendCounts[candidate.MsgId];  // a missing entry counts 0
        if (count == -1) continue;
        // True means a result will come, and SetSendResult moves the queue on from there. Taking a
        // second message here would break the rule of one at a time.
        if (Resend(candidate.MsgId, candidate.SessionId, false)) return;
        // Gone from the store: the queue moves on, and the message leaves it.
        ResendNext(candidate.MsgId);
        // The record is removed after the queue has moved on, since the nested call needs it to
        // find where to continue.
        SetSendState(candidate.MsgId, candidate.SessionId, 0);
        return;
    }
    // Nothing left this round: look again later (one pause at a time).
    m_resendTimer.Arm(kResendPauseMs, TimerDelegate(this, &CCtrl_Im::OnResendTimer));
}

void CCtrl_Im::OnResendTimer(AsyContext*, TimerTick*) { ResendNext(CString()); }

void CCtrl_Im::OnDisconnected(int) {
    // Stops the queue without touching its records. The next connection reads them again in
    // LoadImStates and switches resending back on.
    m_resendActive = false;
    m_resendTimer.Disarm();
}

// False means just that the message could not be read from the store. True does not mean it was
// sent: it may still be on its way from before, or be waiting for its upload.
bool CCtrl_Im::Resend(const CString& msgId, const CString& sessionId, bool markSending) {
    ImMsg msg;
    if (!m_store || !m_store->GetMsgById(sessionId, msgId, msg)) {
        KLOG_WARN(kCtrlImTag, u"im not found when resend im : id = %s", msgId);
        return false;
    }
    if (markSending) {
        SetSendState(msgId, sessionId, 2);
        m_sendCounts[msgId] = -1;
    }
    // Still on its way (a send from before a reconnection, which the protocol module goes on sending):
    // no second send, and no failure; its own result moves the queue on.
    if (m_proto && m_proto->IsSending(msgId)) {
        KLOG_INFO(kCtrlImTag, u"im still sending when resend im : id = %s", msgId);
        return true;
    }
    if (FirstType(msg) == ImType::kImage) msg.CItems.front()[ImField::kId].Empty();
    msg.Resend = 1;
    if (FirstType(msg) == ImType::kFile && m_files) {
        const CString itemId = msg.CItems.front().GetId();
        const FileInfo* file = m_files->FindFile(itemId, false);
        // An offline transfer that is still known goes on from its own record, and its end comes
        // back through OnFileUploaded, which sends the message. Other messages fall through and
        // start from the beginning.
        if (file && !file->Online) {
            ItemFileRequest request;
            request.ItemId = itemId;
            m_files->ResumeFile(request, ImFileHandler::ReplyFn(), nullptr);
            return true;
        }
    }
    SendFileParts(msg);
    SendToServer(msg);
    return true;
}

void CCtrl_Im::OnFileUploaded(const ImMsg* msg, bool success) {
    if (success) {
        SaveMsg(*msg, false, DoneFn(), 0);
        // A message whose first item is marked online is counted as sent once its parts are done,
        // with nothing more to send. Any other message goes to the server only now that the upload
        // has ended.
        if (!msg->CItems.empty() && msg->CItems.front().GetField(ImField::kIsOnline) != kImTrue) {
            if (m_proto) m_proto->SendIm(*msg, IProto_Im::ReplyFn(this, &CCtrl_Im::OnSendResult), nullptr);
        } else {
            SetSendResult(*msg, true, false);
        }
        return;
    }
    bool failed = false;
    const CString& type = FirstType(*msg);
    if ((type == ImType::kFile || type == ImType::kFolder) && m_files) {
        if (const FileInfo* file = m_files->FindFile(msg->CItems.front().GetId(), false)) {
            const int reason = file->Process.Error;
            // A change between the online and the offline way is not an end. Returning leaves the
            // send state as it is while the transfer goes on the other way.
            if (reason == ImFileHandler::kReasonToOnline || reason == ImFileHandler::kReasonToOffline) return;
            // A stop by the user or by the peer is final. Any other reason is final for an online
            // transfer, while an offline one is left to the resend queue.
            failed = reason == ImFileHandler::kReasonUser || reason == ImFileHandler::kReasonPeer ? true : file->Online;
        }
    }
    SetSendResult(*msg, false, failed);
}

void CCtrl_Im::OnFileImChanged(const ImMsg* msg, bool save) {
    if (save) SaveMsg(*msg, false, DoneFn(), 0);
    ImChanged.Emit(*msg);
}

void CCtrl_Im::OnFileImUpdated(const ImMsg* msg) { ImChanged.Emit(*msg); }

// ---- receiving

void CCtrl_Im::OnReceivedFromProto(const ImMsg* msg) { ReceiveIm(*msg); }

void CCtrl_Im::ReceiveIm(const ImMsg& msg) {
    const CString own = OwnJid();
    if (msg.SessionId.Find(u"xqconference") >= 0 && msg.From == own && msg.From == msg.To) return;
    // The echo of what this very client sent to itself. The resource tells it from a note written
    // on another device of the user, which is let through.
    if (msg.SessionId == own && msg.From == own && msg.FromRs == OwnResource()) return;
    ImEvent event;
    event.UnreadCount = -1;
    event.IsNew = 1;
    event.Msg = msg;
    CheckNewIm(event, CheckDone(this, &CCtrl_Im::OnReceiveImChecked));
}

// Asks the store's thread whether the message is stored: the result is 0 for a new message, -1 for a
// stored one (or a copy of one whose check is on its way). A check asked while writes wait for the
// store's thread goes in their batch, after them; checks asked while one is waiting go with it, in their
// order, unless other store work was asked between them.
struct CCtrl_Im::PendingCheck {
    ImEvent event;
    CheckDone done;
    bool alreadyPending = false;
    int stored = 0;  // 1 stored, 0 not, -1 unknown
    CString sender;  // of the stored message, or of the copy whose check was on its way first
};

// The UI thread adds checks and the store's thread takes them, so both members are used under the
// mutex. Once closed is set nothing may be added, because the taker does not look a second time.
struct CCtrl_Im::CheckBatch {
    std::mutex mutex;
    bool closed = false;  // taken by the store's thread, or passed by a write
    std::vector<PendingCheck> checks;
};

// On the store's thread: whether the message is stored (1), not (0), or unknown (-1).
void CCtrl_Im::RunCheck(IStorage_Im* store, PendingCheck& c) {
    // A copy whose first check is still on its way is not looked up and keeps -1; AnswerChecks
    // goes by alreadyPending for it. Looking it up would say new, as the first one is saved only
    // after its own answer.
    c.stored = -1;
    if (c.alreadyPending || !store) return;
    c.stored = store->IsMsgExist(c.event.Msg.SessionId, c.event.Msg.Id);
    ImMsg stored;
    // The sender is read for a stored message only. If that read fails it stays empty, which
    // SameSender accepts.
    if (c.stored == 1 && store->GetMsgById(c.event.Msg.SessionId, c.event.Msg.Id, stored)) c.sender = stored.From;
}

// Works by conversation, so the store is asked once for each of them and not once per message.
// Without a store the map is empty, and IsForeignCopy then answers false for every message.
CCtrl_Im::StoredSenders CCtrl_Im::ReadSenders(IStorage_Im* store, const MsgIds& ids) {
    StoredSenders senders;
    if (!store) return senders;
    for (const auto& [session, list] : ids) {
        for (auto& [id, from] : store->GetSenders(session, list)) senders[{session, id}] = std::move(from);
    }
    return senders;
}

bool CCtrl_Im::IsForeignCopy(const ImMsg& msg, const StoredSenders& senders) {
    auto stored = senders.find({msg.SessionId, msg.Id});
    if (stored == senders.end() || SameSender(stored->second, msg.From)) return false;
    KLOG_WARN(kCtrlImTag, u"message %s from %s dropped: the id is %s's message", msg.Id, msg.From, stored->second);
    return true;
}

// An empty stored sender counts as a match, because an unknown sender is no proof of a different
// one. Differences in case are ignored.
bool CCtrl_Im::SameSender(const CString& stored, const CString& from) {
    return stored.IsEmpty() || stored.CompareNoCase(from) == 0;
}

void CCtrl_Im::AnswerChecks(const std::weak_ptr<CCtrl_Im*>& life, const std::vector<PendingCheck>& checks) {
    for (const PendingCheck& c : checks) {
        // Locked again for each check: the done callbacks run handlers and listeners, and any of
        // them may have ended the controller since the one before.
        auto self = life.lock();
        if (!self || !*self) return;
        CCtrl_Im* me = *self;
        // The pending mark goes before the callback runs, so a further copy that arrives from
        // inside it is looked up in the store instead of passing for a copy of a check under way.
        me->CheckEnded(c.event.Msg.Id);
        int result = 0;
        if (c.alreadyPending || c.stored == 1) {
            result = -1;
            // A repeat is the same message only from its own sender: a stanza reusing another's id is not.
            if (!SameSender(c.sender, c.event.Msg.From)) {
                KLOG_WARN(kCtrlImTag, u"message %s from %s dropped: the id is %s's message", c.event.Msg.Id,
                          c.event.Msg.From, c.sender);
                result = kForeignId;
            }
        } else if (c.stored < 0) {
            // Not known: reported, and new only when it was not announced lately.
            KLOG_ERROR(kCtrlImTag, u"existence check of message %s failed", c.event.Msg.Id);
            result = me->m_announced.count(c.event.Msg.Id) ? -1 : 0;
        }
        c.done(c.event, result);
    }
}

void CCtrl_Im::CheckEnded(const CString& id) {
    auto pending = m_pendingChecks.find(id);
    // Erased by iterator to remove one mark, since each copy under check has its own. The
    // remembered sender stays until the last of them is answered.
    if (pending != m_pendingChecks.end()) m_pendingChecks.erase(pending);
    if (!m_pendingChecks.count(id)) m_pendingSenders.erase(id);
}

void CCtrl_Im::CheckNewIm(const ImEvent& event, CheckDone done) {
    // Asked before the insert; afterwards every message would look like a copy of itself.
    const bool alreadyPending = m_pendingChecks.count(event.Msg.Id) > 0;
    m_pendingChecks.insert(event.Msg.Id);
    if (!alreadyPending) m_pendingSenders[event.Msg.Id] = event.Msg.From;
    PendingCheck check{event, done, alreadyPending, 0, alreadyPending ? m_pendingSenders[event.Msg.Id] : CString()};
    // The check is moved away only when this returns true, so below it is still whole. It joins
    // the waiting writes first, then a waiting batch of checks, and starts a task of its own when
    // neither is open.
    if (JoinWrites(check)) return;
    if (m_checks) {
        std::lock_guard<std::mutex> lock(m_checks->mutex);
        if (!m_checks->closed) {
            m_checks->checks.push_back(std::move(check));
            return;
        }
    }
    struct Held {
        std::shared_ptr<CheckBatch> batch;
        std::vector<PendingCheck> checks;
    };
    auto batch = std::make_shared<CheckBatch>();
    batch->checks.push_back(std::move(check));
    IStorage_Im* store = StoreAfterWrites();
    std::weak_ptr<CCtrl_Im*> life = m_life;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<Held>(Held{batch, {}}),
        [store](Held& h) {
            {
                // The checks are taken under the lock and run without it, so the UI thread can go
                // on asking while the store is being read. It finds the batch closed and starts
                // another one.
                std::lock_guard<std::mutex> lock(h.batch->mutex);
                h.batch->closed = true;
                h.checks.swap(h.batch->checks);
            }
            for (PendingCheck& c : h.checks) RunCheck(store, c);
        },
        LogicalThread::UI, [life](Held& h) { AnswerChecks(life, h.checks); });
    // No answer will come from a refused task, so done is called within this call. What was
    // announced lately is then the only thing that tells a repeat from a new message.
    if (!task) {
        m_checks.reset();
        CheckEnded(event.Msg.Id);
        KLOG_ERROR(kCtrlImTag, u"existence check of message %s not started", event.Msg.Id);
        done(event, m_announced.count(event.Msg.Id) ? -1 : 0);
        return;
    }
    m_checks = std::move(batch);
}

// The waiting batch still runs with the checks it has; it just takes no more. Called before each
// write and each read of the store, so a check asked later is ordered after that work.
void CCtrl_Im::CloseChecks() {
    if (m_checks) {
        std::lock_guard<std::mutex> lock(m_checks->mutex);
        m_checks->closed = true;
    }
    // The pointer goes after the lock has been released, because the mutex lives inside the batch
    // this may free.
    m_checks.reset();
}

void CCtrl_Im::RememberAnnounced(const CString& id) {
    // The set and the queue hold the same ids, one for the lookup and one for their age, so an id
    // already known must not enter the queue a second time.
    if (!m_announced.insert(id).second) return;
    m_announcedOrder.push_back(id);
    // While the synchronisation runs every id stays: the live messages queued meanwhile are told from
    // its pages, however many, when they are processed at its end.
    if (!m_batching) ForgetAnnounced(kAnnouncedKept);
}

void CCtrl_Im::ForgetAnnounced(std::size_t keep) {
    // With keep at 4096, up to 4160 ids are trimmed here, at most 64 erasures. With 30000, erasing
    // the old ones in place would be slow, so the 4096 to keep are moved out instead.
    if (m_announcedOrder.size() <= keep + kAnnouncedForgottenInPlace) {
        while (m_announcedOrder.size() > keep) {
            m_announced.erase(m_announcedOrder.front());
            m_announcedOrder.pop_front();
        }
        return;
    }
    // Many (a synchronisation's, up to tens of thousands): the latest `keep` move into new containers and
    // the rest is freed off this thread.
    std::set<CString> ids;
    std::deque<CString> order;
    for (auto it = m_announcedOrder.end() - static_cast<std::ptrdiff_t>(keep); it != m_announcedOrder.end(); ++it) {
        // The set's node moves over without being freed and allocated again. It is looked up by
        // the string in the queue, so this has to come before the next line, which empties that
        // string.
        ids.insert(m_announced.extract(*it));
        order.push_back(std::move(*it));
    }
    DestroyElsewhere(m_dispatcher, std::exchange(m_announced, std::move(ids)),
                     std::exchange(m_announcedOrder, std::move(order)));
}

void CCtrl_Im::OnReceiveImChecked(const ImEvent& event, int result) {
    const ImMsg& msg = event.Msg;
    if (result == kForeignId) return;
    // A repeat is not announced as new. It settles a receipt that was held back, replaces the
    // stored copy and reaches the views as a change. A repeated image is left as it is stored.
    if (result != 0) {
        if (FirstType(msg) == ImType::kImage) return;
        MarkMsgsRead(msg.Id);
        if (m_files) m_files->GetFiles({msg}, ImFileHandler::ReplyFn(), nullptr);
        SaveMsg(msg, false, DoneFn(), 0);
        ImChanged.Emit(msg);
        return;
    }
    if (m_batching) {
        m_batch.push_back(event);
        return;
    }
    std::vector<ImEvent> events{event};
    ProcessImEvents(events, false);
    // The count of 0 is meant for the messages before this one: an answer shows that its sender
    // has read them, and UpdateUnreadCounts carries the 0 back to them. The received message
    // itself gets no entry, because insert is false.
    if (msg.GetDirection(OwnJid()) == ImMsg::kReceived && Utility::GetJidKind(msg.SessionId) == 0)
        UpdateUnreadCounts({MsgReadDetail{msg.Id, msg.SessionId, 0, msg.DateTime}}, false, false);
}

void CCtrl_Im::QueueOrProcess(const ImEvent& event) {
    if (m_batching) {
        m_batch.push_back(event);
        return;
    }
    std::vector<ImEvent> events{event};
    ProcessImEvents(events, false);
}

// A message addressed to the user is not taken from this signal. What passes is checked like any
// other, but a repeat is dropped here without being saved again.
void CCtrl_Im::OnSyncedIm(const ImEvent* event) {
    if (event->Msg.To == OwnJid() || FirstType(event->Msg) == ImType::kRedPacket) return;
    CheckNewIm(*event, CheckDone(this, &CCtrl_Im::OnSyncedImChecked));
}

void CCtrl_Im::OnSyncedImChecked(const ImEvent& event, int result) {
    if (result == 0) QueueOrProcess(event);
}

void CCtrl_Im::OnFileImArrived(const ImMsg* msg) {
    ImEvent event;
    event.IsNew = 1;
    event.UnreadCount = -1;
    event.Msg = *msg;
    CheckNewIm(event, CheckDone(this, &CCtrl_Im::OnFileImChecked));
}

void CCtrl_Im::OnFileImChecked(const ImEvent& event, int result) {
    if (result == kForeignId) return;
    if (result != 0) {
        SaveMsg(event.Msg, false, DoneFn(), 0);
        ImChanged.Emit(event.Msg);
        return;
    }
    QueueOrProcess(event);
}

// ProcessImEvents asks this first, so a refused message is neither counted nor stored and does not
// move the synchronisation time.
bool CCtrl_Im::AcceptIm(const ImMsg& msg) const {
    if (msg.SessionId.Find(u"xqconference") >= 0 && msg.From == msg.To && !msg.From.IsEmpty() && msg.FromAs.IsEmpty())
        return false;
    if (!msg.ToRs.IsEmpty() && msg.ToRs != u"kx") return false;
    if (msg.From == OwnJid() && FirstType(msg) == ImType::kRedPacket) return false;
    return true;
}

// Own messages, notes to oneself and messages with SetRead at 0 are marked handled in the event
// itself, which is why it is not const. Others keep what the event says, so one that came in as
// handled is not counted.
bool CCtrl_Im::CountsAsUnread(ImEvent& event) const {
    const ImMsg& msg = event.Msg;
    const CString own = OwnJid();
    const bool noteToSelf = msg.From == msg.To && msg.From == own && msg.FromAs.IsEmpty() && msg.ToAs.IsEmpty();
    if (msg.GetDirection(own) == ImMsg::kSent || noteToSelf || msg.SetRead == 0) {
        event.Handled = 1;
        return false;
    }
    return event.Handled == 0;
}

bool CCtrl_Im::IsUnreadCached(const ImMsg& msg) {
    auto entry = m_unread.find(msg.SessionId);
    if (entry == m_unread.end()) return false;
    // The set is built once for a conversation and kept up by CacheUnread. A page full of messages
    // is then compared with a long list without walking that list for each of them.
    auto [known, added] = m_unreadIds.try_emplace(msg.SessionId);
    if (added)
        for (const ImMsg& m : entry->second) known->second.insert(m.Id);
    // A hit is confirmed in the cache itself, which a signal's listener may have changed meanwhile.
    return known->second.count(msg.Id) > 0 &&
           std::any_of(entry->second.begin(), entry->second.end(), [&](const ImMsg& m) { return m.Id == msg.Id; });
}

void CCtrl_Im::CacheUnread(const ImMsg& msg) {
    m_unread[msg.SessionId].push_back(msg);
    auto ids = m_unreadIds.find(msg.SessionId);
    // Only a set that exists is updated. A missing one is built later from the whole list, which
    // by then includes this message.
    if (ids != m_unreadIds.end()) ids->second.insert(msg.Id);
}

void CCtrl_Im::AddUnreadIms(const std::vector<ImMsg>& msgs) {
    if (msgs.empty()) return;
    std::vector<UnreadImRecord> records;
    for (const ImMsg& msg : msgs) {
        CacheUnread(msg);
        records.push_back(UnreadImRecord{msg.Id, msg.SessionId, msg.DateTime});
    }
    if (m_store) QueueWrite(&IStorage_Im::SetUnreadIms, records);
}

void CCtrl_Im::NotifyOwnIm(const ImEvent& event) {
    // Read counts are kept for the user's own messages. insert is true below, so this is where
    // such a message gets its entry.
    if (event.Msg.From != OwnJid()) return;
    UpdateUnreadCounts({MsgReadDetail{event.Msg.Id, event.Msg.SessionId, event.UnreadCount, event.Msg.DateTime}},
                       false, true);
}

// First sorts out each event, then stores and lists the messages, and emits the signals last, so a
// listener that asks the store comes after the saves queued here. batch is true for archive pages,
// whose senders were read beforehand; live messages passed their check on the way in and come with
// batch false.
void CCtrl_Im::ProcessImEvents(std::vector<ImEvent>& events, bool batch, const StoredSenders& senders) {
    std::vector<const ImMsg*> toStore;
    std::vector<ImMsg> toList, withFiles, unread;
    std::vector<ImEvent> processed;  // the events taken, moved here: sized first, so that toStore's stay put
    processed.reserve(events.size());
    std::vector<ArchiveRef> deleted;
    std::optional<Poco::LocalDateTime> newest;  // of the messages stored or already announced
    std::set<CString> batchIds;                 // of the messages announced by this batch
    for (ImEvent& e : events) {
        if (!AcceptIm(e.Msg)) continue;
        NotifyOwnIm(e);
        // A deleted event is kept for the end. One that is cancelled as well goes on like a
        // message, since a recall leaves a notice in the conversation.
        if (e.IsDeleted && !e.IsCanceled) {
            deleted.push_back(ArchiveRef{e.Msg.SessionId, e.Msg.Id, ArchiveRef::kMessage, 1});
            continue;
        }
        // A message announced lately (its live copy, or a page of the other request) is announced once:
        // an archive page and a live copy of the same message may come in either order, and two copies
        // may come in one batch.
        const bool copy = !e.IsCanceled && e.Msg.MsgType != ImMsg::kMsgRecalled;
        // Without items or news there is nothing to show. A recall notice is empty by design and
        // is kept.
        if (e.Msg.CItems.empty() && e.Msg.NewsItems.empty() && e.Msg.MsgType != ImMsg::kMsgRecalled) continue;
        if (copy && (m_announced.count(e.Msg.Id) || !batchIds.insert(e.Msg.Id).second)) {
            // A copy that is skipped still counts for the time: the message was handled before, so
            // the synchronisation may go on after it.
            if (!newest || *newest < e.Msg.DateTime) newest = e.Msg.DateTime;
            continue;
        }
        // A page's copy under the id of another sender's stored message is not that message (the live
        // ones were checked on their way).
        if (batch && copy && IsForeignCopy(e.Msg, senders)) continue;
        if (e.Msg.ShowInRecent != 0) toList.push_back(e.Msg);
        // The first test that holds settles it: the message does not count, its delayed receipt
        // was due and is now sent, or it is in the cache already. Only what passes all three
        // becomes unread.
        if (!CountsAsUnread(e)) e.Handled = 1;
        else if (MarkMsgsRead(e.Msg.Id)) e.Handled = 1;
        else if (IsUnreadCached(e.Msg)) e.Handled = 1;
        else {
            unread.push_back(e.Msg);
            e.Handled = 0;
        }
        withFiles.push_back(e.Msg);
        // The copies for the lists above are made before this line, which leaves e without
        // content. The pointer below refers to the new place.
        processed.push_back(std::move(e));
        toStore.push_back(&processed.back().Msg);
    }
    if (m_files && !withFiles.empty()) m_files->GetFiles(withFiles, ImFileHandler::ReplyFn(), nullptr);
    AddUnreadIms(unread);
    // Pointers are sorted, so processed keeps the order of arrival for the signals. Afterwards the
    // last pointer is the newest message, which is used just below.
    std::stable_sort(toStore.begin(), toStore.end(),
                     [](const ImMsg* a, const ImMsg* b) { return a->DateTime < b->DateTime; });
    if (!toStore.empty()) {
        SaveMsgs(toStore, 1);
        if (!newest || *newest < toStore.back()->DateTime) newest = toStore.back()->DateTime;
    }
    if (m_conversations && !toList.empty()) m_conversations->UpdateByMsgs(toList, false);
    if (!processed.empty()) {
        // Remembered before the signals, so the same message brought in again by a listener is
        // recognised as a copy.
        for (const ImEvent& e : processed) RememberAnnounced(e.Msg.Id);
        if (batch) {
            // An archive page is announced as a whole, with one reload for each conversation in
            // it. Live messages get a signal each, and those that came from the archive get none.
            ImsArrived.Emit(processed);
            std::set<CString> sessions;
            for (const ImEvent& e : processed) sessions.insert(e.Msg.SessionId);
            for (const CString& session : sessions) SessionReload.Emit(session);
        } else {
            for (const ImEvent& e : processed)
                if (!e.FromArchive) ImArrived.Emit(e.Msg, e.Handled);
        }
    }
    if (newest && (batch ? m_incrementalSync : m_liveTimestamp)) UpdateMsgTimestamp(*newest);
    // Deletions come after the saves, so a message that is saved and deleted in the same batch
    // ends up deleted.
    if (!deleted.empty()) OnImsDeleted(&deleted);
}

// takeTime lets a report replace the time of a known entry, and insert lets it create a missing
// one. The details are taken one by one, and each may also lower the counts of earlier messages in
// its conversation.
void CCtrl_Im::UpdateUnreadCounts(const std::vector<MsgReadDetail>& details, bool takeTime, bool insert) {
    std::vector<MsgReadDetail> changed, save;
    std::vector<CString> remove;
    // Sorts each change into rows to save and rows to remove, as a count of 0 is not kept. The map
    // entries stay for now, because the loops below walk the map.
    auto note = [&](const MsgReadDetail& d) {
        changed.push_back(d);
        if (d.UnreadCount != 0) save.push_back(d);
        else remove.push_back(d.Id);
    };
    for (const MsgReadDetail& r : details) {
        auto entry = m_readDetails.find(r.Id);
        if (entry == m_readDetails.end()) {
            // Read by everybody already (that entry left the map): a later copy does not count it again.
            if (insert && !m_readByAll.count(r.Id)) {
                m_readDetails[r.Id] = r;
                note(r);
            }
        } else {
            MsgReadDetail& x = entry->second;
            if (takeTime) x.DateTime = r.DateTime;
            // A known count can only fall: after 5, a report of 3 is taken and a later one of 4 is
            // not. A negative count means nothing is known yet, so any report replaces it.
            if (x.UnreadCount < 0 || (r.UnreadCount >= 0 && r.UnreadCount < x.UnreadCount)) {
                x.UnreadCount = r.UnreadCount;
                note(x);
            }
        }
        if (r.UnreadCount < 0) continue;
        // A later message read by fewer people means the earlier ones were read too.
        for (auto& [id, y] : m_readDetails) {
            // If a message of 10:05 is unread by 2 people, one of 10:00 that stood at 4 is lowered
            // to 2. Messages of the same time or later are left alone, and so are those at -2,
            // which were not yet reported as sent.
            if (y.SessionId != r.SessionId || id == r.Id || !(y.DateTime < r.DateTime) || y.UnreadCount == -2) continue;
            if (y.UnreadCount >= 0 && y.UnreadCount <= r.UnreadCount) continue;
            y.UnreadCount = r.UnreadCount;
            note(y);
        }
    }
    if (!changed.empty()) ReadDetailChanged.Emit(changed);
    // A message everybody read reads as one without an entry: it leaves the map as it leaves the table,
    // so that the map does not grow with every message sent; its id alone stays, so that a later copy
    // without a count does not bring it back as unread.
    for (const CString& id : remove) {
        m_readDetails.erase(id);
        m_readByAll.insert(id);
    }
    if (!m_store) return;
    if (!save.empty()) QueueWrite(&IStorage_Im::SetUnReadCounts, save);
    if (!remove.empty()) QueueWrite(&IStorage_Im::DelUnReadCounts, remove);
}

void CCtrl_Im::OnImsDeleted(const std::vector<ArchiveRef>* refs) {
    std::set<CString> sessions;
    for (const ArchiveRef& r : *refs) {
        ImDeleted.Emit(r);
        DelMsg(r.SessionId, r.MsgId, DoneFn(), 0);
        sessions.insert(r.SessionId);
    }
    // Asked after all the deletions, and once for each conversation, so the last message read for
    // the list is not one that is about to go.
    RefreshConversations(sessions);
}

void CCtrl_Im::OnImsCanceled(const RecallPush* push) {
    ReadStoredAfterWrites(push->Refs, [this, op = push->Operator](const std::vector<ArchiveRef>& refs,
                                                                   std::vector<std::optional<ImMsg>>& msgs) {
        std::set<CString> sessions;
        for (std::size_t i = 0; i < refs.size(); ++i) {
            // Not stored here, so there is nothing to turn into a notice.
            if (!msgs[i]) continue;
            ImMsg& msg = *msgs[i];
            if (msg.From.IsEmpty()) break;
            // Only its sender recalls a message.
            if (msg.From != op) {
                KLOG_WARN(kCtrlImTag, u"recall of message %s by %s, who did not send it, ignored", refs[i].MsgId, op);
                continue;
            }
            // A recalled message stops counting as unread. This takes a turn through the store's
            // thread, so the cache changes a little later than the message.
            OnReadStatePush({refs[i].MsgId}, {});
            // The message stays under its id as an empty notice, and the save replaces the stored
            // content with it.
            msg.MsgType = ImMsg::kMsgRecalled;
            msg.CItems.clear();
            msg.NewsItems.clear();
            SaveMsg(msg, false, DoneFn(), 0);
            sessions.insert(msg.SessionId);
            ImRecalled.Emit(refs[i].SessionId, refs[i].MsgId, msg);
        }
        RefreshConversations(sessions);
    });
}

// then gets one entry for each reference, at the same index, and an empty one where nothing was
// stored. It runs later on the UI thread, or within this call when the task is refused, so callers
// must be ready for both. When the controller has gone it does not run.
void CCtrl_Im::ReadStoredAfterWrites(std::vector<ArchiveRef> refs, StoredFn then) {
    struct Read {
        std::vector<ArchiveRef> refs;
        std::vector<std::optional<ImMsg>> msgs;
        void From(IStorage_Im* store) {
            for (const ArchiveRef& r : refs) {
                ImMsg msg;
                if (store && store->GetMsgById(r.SessionId, r.MsgId, msg)) msgs.emplace_back(std::move(msg));
                else msgs.emplace_back();
            }
        }
    };
    IStorage_Im* store = StoreAfterWrites();
    auto read = std::make_unique<Read>(Read{std::move(refs), {}});
    std::weak_ptr<CCtrl_Im*> life = m_life;
    const int task = !store ? 0 : DispatchTaskOrHandBack(
        m_dispatcher, LogicalThread::Store, read, [store](Read& r) { r.From(store); }, LogicalThread::UI,
        [life, then](Read& r) {
            auto self = life.lock();
            if (self && *self) then(r.refs, r.msgs);
        });
    if (task || !read) return;
    // No store, or its thread refuses: read here rather than not at all.
    read->From(store);
    then(read->refs, read->msgs);
}

namespace {
class LastImsContext : public AsyContext {
public:
    std::set<CString> Sessions;
};
}  // namespace

void CCtrl_Im::RefreshConversations(const std::set<CString>& sessions) {
    if (sessions.empty() || !m_store) return;
    auto* context = new LastImsContext;
    context->Sessions = sessions;
    StoreAfterWrites()->GetLastImInSessions(std::vector<CString>(sessions.begin(), sessions.end()),
                                 IStorage_Im::Callback<ImMsgsResult>(this, &CCtrl_Im::OnLastImsLoaded), context);
}

void CCtrl_Im::OnLastImsLoaded(AsyContext* context, ImMsgsResult* result) {
    // Starts as every conversation that was asked about and loses those that still have a message.
    // What is left has nothing stored any more and is taken off the list.
    auto& left = static_cast<LastImsContext*>(context)->Sessions;
    if (result->Code != 0 || !result->Msgs) return;  // unknown: the list stays as it is
    std::vector<ImMsg> last;
    for (const ImMsg& msg : *result->Msgs) {
        last.push_back(msg);
        left.erase(msg.SessionId);
    }
    if (!m_conversations) return;
    if (!last.empty()) m_conversations->UpdateByMsgs(last, true);
    if (!left.empty()) m_conversations->Remove(std::vector<CString>(left.begin(), left.end()));
}

void CCtrl_Im::OnMarkReadPush(const std::vector<MarkReadItem>* items) {
    struct Push {
        std::vector<MsgReadDetail> details;
    };
    auto push = std::make_unique<Push>();
    for (const MarkReadItem& i : *items) push->details.push_back(MsgReadDetail{i.Id, i.With, i.UnRead, i.Timestamp});
    std::weak_ptr<CCtrl_Im*> life = m_life;
    // The step on the store's thread is empty on purpose: it is there for its place in the order.
    // Checks asked before the push are answered first, so a message is in place when its count
    // arrives.
    DispatchTask(m_dispatcher, LogicalThread::Store, std::move(push), [](Push&) {}, LogicalThread::UI,
                 [life](Push& p) {
                     auto self = life.lock();
                     if (self && *self) (*self)->UpdateUnreadCounts(p.details, false, false);
                 });
}

void CCtrl_Im::OnSupportAssociateChanged(const SupportAssociateBinding* binding) {
    m_supportAssociates[binding->Asker] = binding->BindVersion;
    SupportAssociateChanged.Emit(*binding);
}

void CCtrl_Im::OnCustomMsg(const CustomMsgPush* push) { CustomMsgArrived.Emit(*push); }

// ---- read states

void CCtrl_Im::ReadSessionMsgs(const CString& sessionId, bool byIds) {
    std::vector<CString> ids;
    Poco::LocalDateTime latest = TimeHelper::kEpoch;
    CString latestId;
    auto entry = m_unread.find(sessionId);
    if (entry != m_unread.end()) {
        for (const ImMsg& msg : entry->second) {
            ids.push_back(msg.Id);
            if (msg.DateTime > latest) {
                latest = msg.DateTime;
                latestId = msg.Id;
            }
            // The id is remembered, so that when the message comes in again MarkMsgsRead sends a
            // receipt for it then and it does not count as unread a second time.
            if (!msg.CItems.empty() && msg.CItems.front().GetField(ImField::kIsRemote) == kImTrue) {
                m_delayRead.insert(msg.Id);
                if (m_store) QueueWrite(&IStorage_Im::SetDelayReadIms, {msg.Id});
            }
        }
        m_unread.erase(entry);
        UnreadRemoved(sessionId);
    }
    if (ids.empty()) return;
    if (m_store) QueueWrite(&IStorage_Im::DelUnreadIms, ids);
    MsgsRead.Emit({SessionReadInfo{sessionId, 0, {}}});
    // Without a connection the ids go to the table of failed receipts, and LoadReadFailingIms
    // sends them at a later login.
    if (!m_session || !m_session->IsConnected()) {
        StoreFailedReceipts(ids);
        return;
    }
    ReadReceiptRequest request;
    request.Ids = ids;
    // A conversation held in another's name, told by the tilde, is receipted message by message. A
    // plain one needs just its latest message and that message's time.
    if (byIds || sessionId.Find(u'~') >= 0) {
        request.Kind = ReadReceiptRequest::kByIds;
    } else {
        request.Kind = ReadReceiptRequest::kByConversation;
        request.SessionId = sessionId;
        request.LastMsgId = latestId;
        request.LastTime = latest;
    }
    SendReceipt(request, 0, false);
}

void CCtrl_Im::SendReceipt(const ReadReceiptRequest& request, int tries, bool fromTable) {
    if (!m_proto) return;
    auto* context = new ReadMsgContext;
    context->Tries = tries;
    context->FromTable = fromTable;
    context->Request = request;
    m_proto->SendProcessed(request, IProto_Im::ReplyFn(this, &CCtrl_Im::OnReadReceiptResult), context);
}

void CCtrl_Im::SendReadReceipt(const std::vector<CString>& ids) {
    ReadReceiptRequest request;
    request.Ids = ids;
    SendReceipt(request, 0, false);
}

void CCtrl_Im::OnReadReceiptResult(AsyContext* context, void* code) {
    const auto& c = *static_cast<ReadMsgContext*>(context);
    if (*static_cast<int*>(code) == 0) {
        if (c.FromTable) {
            // The stored receipts reached the server: only what failed since stays stored.
            m_failingInFlight = false;
            if (m_store) {
                // The clear empties the whole table, including ids added while the request was
                // under way. Those are written back by the next step, so the order of the two
                // matters.
                QueueWrite([](IStorage_Im& store) { store.ClearReadFailingIms(IStorage_Im::Callback<ImStoreResult>(), nullptr); });
                if (!m_failingSince.empty())
                    QueueWrite(&IStorage_Im::SetReadFailingIms, m_failingSince);
            }
            m_failingSince.clear();
        }
        return;
    }
    if (c.Tries < 1 && m_session && m_session->IsConnected()) {
        SendReceipt(c.Request, c.Tries + 1, c.FromTable);
        return;
    }
    if (c.FromTable) {
        // They are still stored; nothing is written twice.
        m_failingInFlight = false;
        m_failingSince.clear();
        return;
    }
    StoreFailedReceipts(c.Request.Ids);
}

void CCtrl_Im::StoreFailedReceipts(const std::vector<CString>& ids) {
    if (ids.empty()) return;
    // While stored receipts are on their way, new failures are also kept in memory, since a
    // success will clear the table they are written to here.
    if (m_failingInFlight) m_failingSince.insert(m_failingSince.end(), ids.begin(), ids.end());
    if (m_store) QueueWrite(&IStorage_Im::SetReadFailingIms, ids);
}

void CCtrl_Im::OnReadFailingIms(AsyContext*, ImIdsResult* result) {
    if (result->Code == 0 && !result->Ids.empty()) {
        m_failingInFlight = true;
        m_failingSince.clear();
        ReadReceiptRequest request;
        request.Ids = result->Ids;
        // Started at 1, so a failure is not repeated at once; the ids stay in the table for
        // another login.
        SendReceipt(request, 1, true);
    }
    EndTask(m_taskReadFailing);
}

void CCtrl_Im::ApplyReadStates(const std::vector<CString>& ids) { OnReadStatePush(ids, {}); }

void CCtrl_Im::OnReadStatePush(const std::vector<CString>& ids, const std::vector<CString>& sessions) {
    struct Read {
        std::vector<CString> ids, sessions;
    };
    std::weak_ptr<CCtrl_Im*> life = m_life;
    // Passes through the store's thread with an empty step, as in OnMarkReadPush, so that a
    // message whose check was asked before the push is cached before it is marked read.
    DispatchTask(m_dispatcher, LogicalThread::Store, std::make_unique<Read>(Read{ids, sessions}), [](Read&) {},
                 LogicalThread::UI, [life](Read& r) {
                     auto self = life.lock();
                     if (self && *self) (*self)->ApplyReadContext(r.ids, r.sessions);
                 });
}

void CCtrl_Im::ApplyReadContext(const std::vector<CString>& ids, const std::vector<CString>& sessions) {
    std::set<CString> readSessions;
    std::vector<SessionReadInfo> infos;
    std::vector<CString> remove;
    std::map<CString, std::vector<CString>> readIds;
    for (const CString& t : sessions) {
        // A conversation read as a whole is reported once, without ids. Ids that belong to it are
        // not listed again below.
        readSessions.insert(t);
        infos.push_back(SessionReadInfo{t, 0, {}});
        auto entry = m_unread.find(t);
        if (entry == m_unread.end()) continue;
        for (const ImMsg& msg : entry->second) remove.push_back(msg.Id);
        m_unread.erase(entry);
        UnreadRemoved(t);
    }
    for (const CString& i : ids) {
        // A push names ids without their conversations, so each list is searched. A list that
        // becomes empty leaves the map here.
        for (auto entry = m_unread.begin(); entry != m_unread.end();) {
            auto& list = entry->second;
            for (auto it = list.begin(); it != list.end();) {
                if (it->Id != i) {
                    ++it;
                    continue;
                }
                if (!readSessions.count(entry->first)) readIds[entry->first].push_back(i);
                remove.push_back(it->Id);
                it = list.erase(it);
                UnreadRemoved(entry->first);
            }
            entry = list.empty() ? m_unread.erase(entry) : std::next(entry);
        }
    }
    if (!remove.empty() && m_store) QueueWrite(&IStorage_Im::DelUnreadIms, remove);
    // The counts are asked for after all removals, so they say what is left unread.
    for (auto& [session, list] : readIds) infos.push_back(SessionReadInfo{session, GetUnreadCount(session), list});
    MsgsRead.Emit(infos);
}

void CCtrl_Im::GetUnprocMsg(std::vector<ImMsg>&) { KLOG_INFO(kCtrlImTag, u"get unprocessed im"); }

bool CCtrl_Im::GetSessionUnreadIms(const CString& sessionId, std::vector<ImMsg>& msgs) {
    auto entry = m_unread.find(sessionId);
    if (entry != m_unread.end()) msgs.assign(entry->second.begin(), entry->second.end());
    // True is no sign that anything was found: for a conversation without unread messages msgs
    // stays as the caller passed it.
    return true;
}

bool CCtrl_Im::GetUnreadCaches(std::vector<ImMsg>& msgs) {
    // Appends to what the caller passed, and the sort below then orders the whole vector by time,
    // not just the added part.
    for (const auto& [session, list] : m_unread) msgs.insert(msgs.end(), list.begin(), list.end());
    std::stable_sort(msgs.begin(), msgs.end(), [](const ImMsg& a, const ImMsg& b) { return a.DateTime < b.DateTime; });
    return !msgs.empty();
}

bool CCtrl_Im::GetEarliestUnreadTime(const CString& sessionId, Poco::LocalDateTime& time) {
    // The server's present time is the answer when nothing is unread. It is also an upper limit: a
    // message dated later does not move it.
    time = VizHelper::GetServerTime();
    auto entry = m_unread.find(sessionId);
    if (entry != m_unread.end())
        for (const ImMsg& msg : entry->second)
            if (msg.DateTime < time) time = msg.DateTime;
    return true;
}

int CCtrl_Im::GetUnreadCount(const CString& sessionId) {
    auto entry = m_unread.find(sessionId);
    return entry == m_unread.end() ? 0 : static_cast<int>(entry->second.size());
}

void CCtrl_Im::GetMsgReadDetail(const CString& msgId, MsgReadDetailView& detail) {
    if (!m_readDetailEnabled) {
        detail = MsgReadDetailView{false, 0};
        return;
    }
    auto entry = m_readDetails.find(msgId);
    if (entry == m_readDetails.end()) {
        // No entry reads as nobody left to read it, because UpdateUnreadCounts removes the entry
        // of a message that everybody has read.
        detail = MsgReadDetailView{true, 0};
        return;
    }
    detail = MsgReadDetailView{entry->second.UnreadCount != -2, entry->second.UnreadCount};
}

void CCtrl_Im::QueryArchivesById(const CString& msgId) {
    if (!m_proto) return;
    ArchivesByIdQuery query;
    query.IncludeContent = true;
    query.Ids = {msgId};
    m_proto->QueryArchivesById(query, IProto_Im::ReplyFn(this, &CCtrl_Im::OnArchivesById), nullptr);
}

void CCtrl_Im::OnArchivesById(AsyContext*, void* reply) {
    const auto& r = *static_cast<const ArchivesByIdResult*>(reply);
    if (r.Code != 0) return;
    std::vector<MsgReadDetail> details;
    for (const ImEvent& e : r.Events)
        details.push_back(MsgReadDetail{e.Msg.Id, e.Msg.SessionId, e.UnreadCount, e.Msg.DateTime});
    // insert is false, so the answer changes counts that are already kept and does not start one
    // for any other message.
    UpdateUnreadCounts(details, false, false);
}

// Sends the receipt that was held back for a message whose content came late. True tells the
// caller that the user has read this message already, so it must not be counted as unread again.
bool CCtrl_Im::MarkMsgsRead(const CString& msgId) {
    auto it = m_delayRead.find(msgId);
    if (it == m_delayRead.end()) return false;
    SendReadReceipt({msgId});
    m_delayRead.erase(it);
    if (m_store) QueueWrite(&IStorage_Im::DelDelayReadIms, {msgId});
    return true;
}

// Goes to the cache alone; AddUnreadIms is the one that also writes the table.
void CCtrl_Im::AddUnreadIm(const ImMsg& msg) { CacheUnread(msg); }

// ---- the synchronisation time

void CCtrl_Im::UpdateMsgTimestamp(const Poco::LocalDateTime& time) {
    if (m_incUpdater) m_incUpdater->UpdateMsgTimestamp(time);
}

void CCtrl_Im::SaveMsgTimestamp(const Poco::LocalDateTime& time) {
    if (!m_incUpdater) return;
    m_incUpdater->UpdateMsgTimestamp(time);
    // Saved right away instead of being left to the updater's own moment, which is the difference
    // from UpdateMsgTimestamp.
    m_incUpdater->SaveTimestamp();
}

// ---- recall

class CCtrl_Im::ImMsgContext : public AsyContext {
public:
    explicit ImMsgContext(ImMsg msg) : Msg(std::move(msg)) {}
    ImMsg Msg;
};

namespace {
constexpr const char16_t* kRecallFailedText = u"撤回失败";
}

void CCtrl_Im::Recall(const CString& sessionId, const CString& msgId) {
    ReadStoredAfterWrites({ArchiveRef{sessionId, msgId, ArchiveKindOf(msgId), 1}},
                          [this](const std::vector<ArchiveRef>& refs, std::vector<std::optional<ImMsg>>& msgs) {
        const ArchiveRef& ref = refs.front();
        const std::optional<ImMsg>& msg = msgs.front();
        // Only the user's own messages that reached the server.
        const bool stored = m_proto && msg && !msg->CItems.empty();
        const bool own = stored && msg->GetDirection(OwnJid()) == ImMsg::kSent;
        // State 0 means that no send is waiting or failed. It is also the answer for an id that is
        // not known at all, so the message has to be found and be the user's own as well.
        const int state = GetImSendState(ref.MsgId);
        if (!own || state != 0) {
            KLOG_ERROR(kCtrlImTag, u"recall refused: id = %s, stored %d, own %d, state %d", ref.MsgId,
                       static_cast<int>(stored), static_cast<int>(own), state);
            RecallFailed.Emit(ref.SessionId, CString(kRecallFailedText));
            return;
        }
        m_proto->CancelArchive(ref, IProto_Im::ReplyFn(this, &CCtrl_Im::OnRecallResult), new ImMsgContext(*msg));
    });
}

void CCtrl_Im::OnRecallResult(AsyContext* context, void* reply) {
    const ImMsg& copy = static_cast<ImMsgContext*>(context)->Msg;
    const auto& r = *static_cast<const RecallResult*>(reply);
    if (r.Code != 0 || r.Ok == 0) {
        // An error answer with its text; no answer at all (a time-out, a lost connection) is a failure too.
        RecallFailed.Emit(copy.SessionId, r.Code == 0 && !r.ErrorText.IsEmpty() ? r.ErrorText : CString(kRecallFailedText));
        return;
    }
    // Other kinds change when the server's recall push comes.
    if (copy.CItems.empty() || copy.CItems.front().GetType() != ImType::kText) return;
    ImMsg recalled = copy;
    // Kept for GetCachedText until the timer ends, and taken before the items are cleared two
    // lines below.
    m_recalledTexts[recalled.Id] = recalled.CItems.front().GetText();
    recalled.MsgType = ImMsg::kMsgRecalled;
    recalled.CItems.clear();
    recalled.NewsItems.clear();
    ImRecalled.Emit(recalled.SessionId, recalled.Id, recalled);
    if (!m_timer) return;
    auto* expiry = new ImMsgContext(recalled);
    const int id = m_timer->SetTimer(kRecallEditMs, TimerDelegate(this, &CCtrl_Im::OnRecallEditExpired), 1, expiry);
    // An id of 0 means no timer took the context, so it is still ours to free. A timer that was
    // set is remembered, so Clear can stop it.
    if (id) m_recallTimers.insert(id);
    else delete expiry;
}

void CCtrl_Im::OnRecallEditExpired(AsyContext* context, TimerTick* tick) {
    const ImMsg& msg = static_cast<ImMsgContext*>(context)->Msg;
    // Erased before the signal, so a view that asks GetCachedText while handling it already gets
    // an empty text.
    m_recalledTexts.erase(msg.Id);
    ImRecalled.Emit(msg.SessionId, msg.Id, msg);
    // Its one tick is done: the timer goes now, with the message it holds, rather than at its next
    // interval, which a shutdown in between would never reach.
    if (tick && m_recallTimers.erase(tick->timerId) && m_timer) m_timer->KillTimer(tick->timerId);
}

int CCtrl_Im::GetImSendState(const CString& msgId) {
    for (const ImSendState& s : m_sendStates)
        if (s.MsgId == msgId) return s.State;
    return 0;
}

CString CCtrl_Im::GetCachedText(const CString& msgId) {
    auto it = m_recalledTexts.find(msgId);
    return it == m_recalledTexts.end() ? CString() : it->second;
}

int CCtrl_Im::GetSessionFlag(const CString& msgId) {
    auto it = m_sessionFlags.find(msgId);
    return it == m_sessionFlags.end() ? 0 : it->second;
}

// ---- history

void CCtrl_Im::DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) {
    struct Del {
        CString session, id;
    };
    IStorage_Im* store = StoreAfterWrites();
    // The message may be absent from the store; that is no failure here, and done gives no hint of
    // it. The callback is held by the answer alone and does not touch the controller, so it needs
    // no check of m_life.
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<Del>(Del{sessionId, msgId}),
        [store](Del& d) {
            if (store) store->DelMsg(d.session, d.id);
        },
        LogicalThread::UI, [done, userData](Del&) {
            if (done) done(userData);
        });
    // A refused task does not run its answer, so the callback is called from here; otherwise the
    // caller would wait for good. The other methods with a done callback of this kind do the same.
    if (!task && done) done(userData);
}

void CCtrl_Im::ClearAllMsgs(DoneFn done, int userData) {
    ForgetAnnounced(0);  // a page that brings them again stores them again
    IStorage_Im* store = StoreAfterWrites();
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store,
        [store] {
            if (store) store->ClearAll();
        },
        LogicalThread::UI, [done, userData] {
            if (done) done(userData);
        });
    if (!task && done) done(userData);
}

void CCtrl_Im::SearchIm(const CString& keyword, const CString& sessionId, SearchFn done, int value, int limit,
                        AsyContext* context) {
    if (m_store) StoreAfterWrites()->Search(keyword, limit, value, sessionId, done, context);
}

void CCtrl_Im::SearchIm2(const CString& keyword, int limit, SearchFn done, AsyContext* context) {
    if (m_store) StoreAfterWrites()->Search2(keyword, limit, done, context);
}

void CCtrl_Im::GetLocalMsg(const CString& sessionId, const Poco::LocalDateTime& time, MsgsFn done,
                           const CString& itemType, int offset, int limit, bool before, AsyContext* context) {
    struct Page {
        CString session, itemType;
        Poco::LocalDateTime time;
        int offset = 0, limit = 0;
        bool before = false;
        std::vector<ImMsg> result;
    };
    auto page = std::make_unique<Page>(Page{sessionId, itemType, time, offset, limit, before, {}});
    IStorage_Im* store = StoreAfterWrites();
    std::weak_ptr<CCtrl_Im*> life = m_life;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(page),
        [store](Page& p) {
            if (store) store->GetMsgs(p.session, p.time, p.result, p.itemType, p.offset, p.limit, p.before);
        },
        LogicalThread::UI, [life, done, context](Page& p) {
            auto self = life.lock();
            // The caller's context belongs to this request. It travels on with the answer, and
            // when the controller has gone it is deleted, because nobody else would do it.
            if (self && *self) (*self)->CompleteFiles(std::move(p.result), done, context);
            else delete context;
        });
    // Refused: an empty page takes the same way as a real one, so done is still called and the
    // context is freed in the same manner.
    if (!task) CompleteFiles({}, done, context);
}

void CCtrl_Im::SaveMsg(const ImMsg& msg, bool notify, DoneFn done, int userData) {
    // With nobody to tell, the message joins the batch of waiting writes, which is cheaper. A
    // caller that wants a signal or a callback gets a task of its own, since a batch gives no
    // answer for a single save.
    if (!notify && !done) {
        QueueSaves({msg});
        return;
    }
    struct Save {
        ImMsg msg;
    };
    IStorage_Im* store = StoreAfterWrites();
    std::weak_ptr<CCtrl_Im*> life = m_life;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<Save>(Save{msg}),
        [store](Save& s) {
            if (store) store->Set(s.msg);
        },
        LogicalThread::UI, [life, notify, done, userData](Save& s) {
            auto self = life.lock();
            if (notify && self && *self) {
                // The file handler gets the saved copy before the signal goes out, so a listener
                // that asks about its files meets the new message.
                if ((*self)->m_files) (*self)->m_files->UpdateMsg(s.msg);
                (*self)->ImChanged.Emit(s.msg);
            }
            if (done) done(userData);
        });
    if (!task) KLOG_ERROR(kCtrlImTag, u"message %s not saved: the store's thread refused it", msg.Id);
}

void CCtrl_Im::SaveMsgs(const std::vector<const ImMsg*>& msgs, int overwrite) {
    std::vector<ImMsg> copies;
    copies.reserve(msgs.size());
    // Copied, because the pointers lead into the caller's vectors, which are gone by the time the
    // store's thread runs.
    for (const ImMsg* m : msgs) copies.push_back(*m);
    // Saves that replace may be merged so that the latest copy wins. A save that must not replace
    // what is stored would change its meaning by that, so it becomes a step of its own.
    if (overwrite) return QueueSaves(std::move(copies));
    QueueWrite([copies = std::move(copies), overwrite](IStorage_Im& store) {
        if (!store.SetMsgs(copies, overwrite != 0))
            KLOG_ERROR(kCtrlImTag, u"%d messages not saved", static_cast<int>(copies.size()));
    });
}

// ---- the store's writes: those that need no answer go together, with the checks asked meanwhile

// The steps of one transaction in their order: writes, and existence checks answered after it. Saves of
// messages and the rows written by one store call join the last step of their kind while the steps
// after it touch other tables: they run once, with every row.
struct CCtrl_Im::WriteBatch {
    // Hides the type of the rows, so that steps for different tables fit in one list. The table
    // name and the write are enough for ordering and running; QueueWrite gets the real type back
    // by a cast.
    struct RowsBase {
        virtual ~RowsBase() = default;
        std::u16string_view table;
        std::function<void(IStorage_Im&)> write;
    };
    template <class Arg>
    struct Rows : RowsBase {
        void (IStorage_Im::*op)(const Arg&, IStorage_Im::Callback<ImStoreResult>, AsyContext*) = nullptr;
        Arg rows;
    };
    std::mutex mutex;
    bool closed = false;  // taken by the store's thread, or passed by other store work
    std::vector<WriteStep> steps;
    std::vector<PendingCheck> checks;
};

// One of these is set in each step, and the batch tests them in this order. A check is what
// remains when the three pointers are empty.
struct CCtrl_Im::WriteStep {
    std::function<void(IStorage_Im&)> write;            // any other write
    std::shared_ptr<WriteBatch::RowsBase> rows;         // rows of one table, by one store call
    std::shared_ptr<std::vector<ImMsg>> saves;          // messages saved (the conversations' tables)
    int check = -1;                                     // an existence check: its place in `checks`
};

namespace {

// The latest copy of each message, in the order of their first saves, in one call; when that fails,
// each message alone, so that one bad message does not lose the others.
void WriteSaves(IStorage_Im& store, const std::vector<ImMsg>& saves) {
    std::vector<ImMsg> latest;
    std::map<std::pair<CString, CString>, std::size_t> at;
    for (const ImMsg& msg : saves) {
        // The position is the size before the message is added. Saves of A, B and A again give two
        // entries, the second copy of A in first place and B after it.
        auto [entry, fresh] = at.emplace(std::make_pair(msg.SessionId, msg.Id), latest.size());
        if (fresh) latest.push_back(msg);
        else latest[entry->second] = msg;
    }
    if (store.SetMsgs(latest, true)) return;
    for (const ImMsg& msg : latest)
        if (!store.Set(msg)) KLOG_ERROR(kCtrlImTag, u"message %s not saved", msg.Id);
}

template <class Arg>
using RowsOp = void (IStorage_Im::*)(const Arg&, IStorage_Im::Callback<ImStoreResult>, AsyContext*);

// The one table a store call writes, for the calls whose rows may go together (empty for the others).
template <class Arg>
std::u16string_view TableOf(RowsOp<Arg> op) {
    // Decided at compile time, because a member pointer can only be compared with one of the same
    // type; the other branches would not compile for this Arg.
    if constexpr (std::is_same_v<Arg, std::vector<ImSendState>>) {
        if (op == &IStorage_Im::SetImStates) return u"ImState";
    } else if constexpr (std::is_same_v<Arg, std::vector<MsgReadDetail>>) {
        if (op == &IStorage_Im::SetUnReadCounts) return u"UnReadCount";
    } else if constexpr (std::is_same_v<Arg, std::vector<UnreadImRecord>>) {
        if (op == &IStorage_Im::SetUnreadIms) return u"UnreadIm";
    } else if constexpr (std::is_same_v<Arg, std::vector<CString>>) {
        if (op == &IStorage_Im::DelImStates) return u"ImState";
        if (op == &IStorage_Im::DelUnReadCounts) return u"UnReadCount";
        if (op == &IStorage_Im::DelUnreadIms) return u"UnreadIm";
        if (op == &IStorage_Im::SetDelayReadIms || op == &IStorage_Im::DelDelayReadIms) return u"DelayRead";
    }
    // An empty name sends the write down the general way, as a step that nothing is merged into or
    // moved past.
    return {};
}

// The rows in one call; when it fails, each row alone, so that one bad row does not lose the others and
// each failure is reported by the store as its own.
template <class Arg>
void WriteRows(IStorage_Im& store, RowsOp<Arg> op, const Arg& rows) {
    // The code is read right after the call, so this relies on the store answering before it
    // returns.
    struct Outcome {
        int code = 0;
        void On(AsyContext*, ImStoreResult* result) { code = result->Code; }
    } outcome;
    (store.*op)(rows, IStorage_Im::Callback<ImStoreResult>(&outcome, &Outcome::On), nullptr);
    // With fewer than two rows a second try would just repeat the call that failed.
    if (outcome.code == 0 || rows.size() < 2) return;
    for (const auto& row : rows) (store.*op)(Arg{row}, IStorage_Im::Callback<ImStoreResult>(), nullptr);
}

}  // namespace

void CCtrl_Im::QueueSaves(std::vector<ImMsg> msgs) {
    if (!m_store || msgs.empty()) return;
    if (m_writes) {
        std::lock_guard<std::mutex> lock(m_writes->mutex);
        if (!m_writes->closed) {
            // Rows of other tables may lie between; a check or any other write may not.
            for (auto step = m_writes->steps.rbegin(); step != m_writes->steps.rend() && !step->write; ++step) {
                if (step->rows) continue;
                // Neither rows nor saves means a check. The search stops there: a save moved ahead
                // of it would make the check find a message that was asked to be stored only
                // afterwards.
                if (!step->saves) break;
                step->saves->insert(step->saves->end(), std::make_move_iterator(msgs.begin()),
                                    std::make_move_iterator(msgs.end()));
                // A check asked after this has to see these messages, so it may no longer join a
                // batch of checks that was queued earlier.
                CloseChecks();
                return;
            }
        }
    }
    WriteStep step;
    step.saves = std::make_shared<std::vector<ImMsg>>(std::move(msgs));
    QueueStep(std::move(step));
}

// For writes whose tables are not known. The searches for a step to join stop at such a step, so
// nothing is moved past it.
void CCtrl_Im::QueueWrite(std::function<void(IStorage_Im&)> write) {
    WriteStep step;
    step.write = std::move(write);
    QueueStep(std::move(step));
}

template <class Arg>
void CCtrl_Im::QueueWrite(void (IStorage_Im::*op)(const Arg&, IStorage_Im::Callback<ImStoreResult>, AsyContext*),
                          Arg arg) {
    const std::u16string_view table = TableOf(op);
    if (table.empty()) {
        return QueueWrite([op, arg = std::move(arg)](IStorage_Im& store) {
            (store.*op)(arg, IStorage_Im::Callback<ImStoreResult>(), nullptr);
        });
    }
    if (m_store && m_writes) {
        std::lock_guard<std::mutex> lock(m_writes->mutex);
        if (!m_writes->closed) {
            // Saves, checks and rows of other tables may lie between; other writes of this table may not.
            for (auto step = m_writes->steps.rbegin(); step != m_writes->steps.rend() && !step->write; ++step) {
                if (!step->rows) continue;
                auto* same = dynamic_cast<WriteBatch::Rows<Arg>*>(step->rows.get());
                // The operation is compared as well as the row type, because setting and deleting
                // by id take the same kind of rows.
                if (same && same->op == op) {
                    same->rows.insert(same->rows.end(), std::make_move_iterator(arg.begin()),
                                      std::make_move_iterator(arg.end()));
                    CloseChecks();
                    return;
                }
                // Another operation on the same table. For the steps set a, delete a, set a, the
                // last must not join the first, or the delete would win.
                if (step->rows->table == table) break;
            }
        }
    }
    auto rows = std::make_shared<WriteBatch::Rows<Arg>>();
    rows->table = table;
    rows->op = op;
    rows->rows = std::move(arg);
    // The function is stored inside the object it reads from, so it holds a plain pointer; a
    // shared one would keep that object alive for ever. The object lives as long as its step.
    rows->write = [op, r = rows.get()](IStorage_Im& store) { WriteRows(store, op, r->rows); };
    WriteStep step;
    step.rows = rows;
    QueueStep(std::move(step));
}

bool CCtrl_Im::JoinWrites(PendingCheck& check) {
    if (!m_writes) return false;
    std::lock_guard<std::mutex> lock(m_writes->mutex);
    if (m_writes->closed) return false;
    WriteStep step;
    // The place is taken before the check is added. An index stays right when the vector grows,
    // which a pointer would not.
    step.check = static_cast<int>(m_writes->checks.size());
    m_writes->checks.push_back(std::move(check));
    m_writes->steps.push_back(std::move(step));
    return true;
}

// Adds the step to the batch that waits for the store's thread, or starts a new batch when there
// is none or that one is closed. Steps run in the order they were asked, so a check sees the
// writes before it and none after it.
void CCtrl_Im::QueueStep(WriteStep step) {
    if (!m_store) return;
    CloseChecks();  // a later check sees this write
    if (m_writes) {
        std::lock_guard<std::mutex> lock(m_writes->mutex);
        if (!m_writes->closed) {
            m_writes->steps.push_back(std::move(step));
            return;
        }
    }
    struct Held {
        std::shared_ptr<WriteBatch> batch;
        std::vector<WriteStep> steps;
        std::vector<PendingCheck> checks;
    };
    auto batch = std::make_shared<WriteBatch>();
    batch->steps.push_back(std::move(step));
    IStorage_Im* store = m_store;
    std::weak_ptr<CCtrl_Im*> life = m_life;
    // The steps asked until the store's thread gets to the batch run in one transaction.
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<Held>(Held{batch, {}, {}}),
        [store](Held& h) {
            {
                // Taken under the lock and run without it, so the UI thread can queue further
                // steps meanwhile; it finds the batch closed and opens another.
                std::lock_guard<std::mutex> lock(h.batch->mutex);
                h.batch->closed = true;
                h.steps.swap(h.batch->steps);
                h.checks.swap(h.batch->checks);
            }
            if (!store->InOneTransaction([&] {
                    for (WriteStep& s : h.steps) {
                        if (s.write) {
                            s.write(*store);
                        } else if (s.rows) {
                            s.rows->write(*store);
                        } else if (s.saves) {
                            WriteSaves(*store, *s.saves);
                        } else {
                            RunCheck(store, h.checks[s.check]);
                        }
                    }
                }))
                KLOG_ERROR(kCtrlImTag, u"%d store writes failed together", static_cast<int>(h.steps.size()));
            h.steps.clear();  // the saved copies are freed here, not in the answer's UI turn
        },
        LogicalThread::UI, [life](Held& h) {
            // The checks are answered after the transaction has ended, back on the UI thread,
            // where the controller's state may be touched.
            if (!h.checks.empty()) AnswerChecks(life, h.checks);
        });
    if (!task) {
        KLOG_ERROR(kCtrlImTag, u"a store write was refused by the store's thread");
        // The next step then starts a batch of its own instead of joining one that was not
        // accepted.
        m_writes.reset();
        return;
    }
    // The store's thread may have closed the batch before it is kept here, which is why closed is
    // tested under the lock at every use.
    m_writes = std::move(batch);
}

// To be called right before a task is dispatched, with its result used in that task. Closing the
// batch keeps a later write from slipping into the task queued before this one, so the read sees
// all writes asked earlier and none asked afterwards.
IStorage_Im* CCtrl_Im::StoreAfterWrites() {
    CloseChecks();  // a later check comes after this work too
    if (m_writes) {
        std::lock_guard<std::mutex> lock(m_writes->mutex);
        m_writes->closed = true;
    }
    m_writes.reset();
    return m_store;
}

void CCtrl_Im::GetOneMsg(const CString& sessionId, const CString& msgId, OneMsgFn done, int userData) {
    struct One {
        CString session, id;
        ImMsg msg;
    };
    IStorage_Im* store = StoreAfterWrites();
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<One>(One{sessionId, msgId, ImMsg()}),
        [store](One& o) {
            // A read that failed may have filled part of the message, so it is replaced by an
            // empty one, which is what the caller gets for not found.
            if (!store || !store->GetMsgById(o.session, o.id, o.msg)) o.msg = ImMsg();
        },
        LogicalThread::UI, [done, userData](One& o) {
            if (done) done(userData, o.msg);
        });
    if (!task && done) done(userData, ImMsg());
}

void CCtrl_Im::GetAllTypeMsg(const CString& sessionId, const CString& itemType, MsgsFn done, AsyContext* context) {
    struct Typed {
        CString session, itemType;
        std::vector<ImMsg> result;
    };
    IStorage_Im* store = StoreAfterWrites();
    std::weak_ptr<CCtrl_Im*> life = m_life;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<Typed>(Typed{sessionId, itemType, {}}),
        [store](Typed& t) {
            if (store) store->GetMsgsByType(t.session, t.itemType, t.result);
        },
        LogicalThread::UI, [life, done, context](Typed& t) {
            auto self = life.lock();
            if (self && *self) (*self)->CompleteFiles(std::move(t.result), done, context);
            else delete context;
        });
    // As in GetLocalMsg, a refusal still goes through the completion with an empty list, which
    // keeps one path for the callback and for the context.
    if (!task) CompleteFiles({}, done, context);
}

void CCtrl_Im::CountImDate(const CString& sessionId, int kind, DayCountsFn done, int userData) {
    struct Count {
        CString session;
        int kind = 0;
        std::vector<MsgDayCount> result;
    };
    IStorage_Im* store = StoreAfterWrites();
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<Count>(Count{sessionId, kind, {}}),
        [store](Count& c) {
            if (store) store->CountMsgsByDate(c.session, c.kind, c.result);
        },
        LogicalThread::UI, [done, userData](Count& c) {
            if (done) done(userData, c.result);
        });
    if (!task && done) done(userData, {});
}

// Carries a history answer through the file parts' completions; the caller's context goes with it.
class CCtrl_Im::FileCompletion : public AsyContext {
public:
    std::vector<ImMsg> Msgs;
    MsgsFn Done;
    SearchFn SearchDone;
    std::shared_ptr<std::vector<ImMsg>> Holder;  // a search's result, handed over again
    std::shared_ptr<const ImSearchHits> Hits;    // a paged search's, handed over too
    int Total = -1;
    AsyContext* Caller = nullptr;
    // Frees the caller's context on whatever path this object ends. Code that hands Caller on has
    // to set it to null, as Next does, or it would be deleted twice.
    ~FileCompletion() override { delete Caller; }
    // The next step's context takes everything over.
    FileCompletion* Next() {
        auto* next = new FileCompletion;
        next->Msgs = std::move(Msgs);
        next->Done = Done;
        next->SearchDone = SearchDone;
        next->Holder = std::move(Holder);
        next->Hits = std::move(Hits);
        next->Total = Total;
        next->Caller = Caller;
        Caller = nullptr;
        return next;
    }
};

void CCtrl_Im::CompleteFiles(std::vector<ImMsg> msgs, MsgsFn done, AsyContext* context) {
    auto* c = new FileCompletion;
    c->Msgs = std::move(msgs);
    c->Done = done;
    c->Caller = context;
    StartFileCompletion(c);
}

// The older file records first, then the file parts of every message; the file parts delete the
// context after each completion.
void CCtrl_Im::StartFileCompletion(FileCompletion* c) {
    // Without the file handler the messages are answered as they were read, within this call.
    if (!m_files) {
        Answer(*c);
        delete c;
        return;
    }
    // Lent, not copied: the handler reads them only before it answers (perhaps at once, deleting c).
    m_files->GetOldFiles(c->Msgs, ImFileHandler::ReplyFn(this, &CCtrl_Im::OnOldFiles), c);
}

void CCtrl_Im::OnOldFiles(AsyContext* context, void* reply) {
    auto* c = static_cast<FileCompletion*>(context);
    const auto& r = *static_cast<const OldFileMsgsResult*>(reply);
    if (r.code == 0) {
        for (const ImMsg& changed : r.msgs) {
            // The changed copy goes to the store as well as into the answer, so the old file
            // records need not be converted again for the next reader. An error leaves the
            // messages as they were.
            SaveMsg(changed, false, DoneFn(), 0);
            for (ImMsg& msg : c->Msgs)
                if (msg.Id == changed.Id) msg = changed;
        }
    }
    FileCompletion* next = c->Next();
    if (!m_files) {
        Answer(*next);
        delete next;
        return;
    }
    m_files->GetFiles(next->Msgs, ImFileHandler::ReplyFn(this, &CCtrl_Im::OnFilesRegistered), next);
}

void CCtrl_Im::OnFilesRegistered(AsyContext* context, void*) { Answer(*static_cast<FileCompletion*>(context)); }

void CCtrl_Im::Answer(FileCompletion& c) {
    if (c.SearchDone) {
        ImMsgsResult result;
        // The completed messages are written into the vector the search returned, so whoever
        // shares that vector sees them too. A vector is made only when there was none.
        if (c.Holder) *c.Holder = c.Msgs;
        else c.Holder = std::make_shared<std::vector<ImMsg>>(c.Msgs);
        result.Msgs = c.Holder;
        result.Hits = c.Hits;
        result.Total = c.Total;
        c.SearchDone(c.Caller, &result);
    } else if (c.Done) {
        c.Done(c.Caller, c.Msgs);
    }
}

// A search's answer: the store leaves the context to this callback.
void CCtrl_Im::OnSearched(AsyContext* context, ImMsgsResult* result) {
    auto* c = static_cast<FileCompletion*>(context);
    if (result->Code != 0 || !result->Msgs) {
        if (c->SearchDone) c->SearchDone(c->Caller, result);
        delete c;
        return;
    }
    c->Msgs = *result->Msgs;
    c->Holder = result->Msgs;
    c->Hits = result->Hits;
    c->Total = result->Total;
    StartFileCompletion(c);
}

void CCtrl_Im::SearchAllIm(const SearchAllQuery& query, SearchFn done, AsyContext* context) {
    auto* c = new FileCompletion;
    c->SearchDone = done;
    c->Caller = context;
    if (!m_store) return OnSearchRefused(c);
    StoreAfterWrites()->SearchAll(query, IStorage_Im::Callback<ImMsgsResult>(this, &CCtrl_Im::OnSearched), c);
}

void CCtrl_Im::SearchSessionIm(const SessionSearchQuery& query, SearchFn done, AsyContext* context) {
    auto* c = new FileCompletion;
    c->SearchDone = done;
    c->Caller = context;
    if (!m_store) return OnSearchRefused(c);
    StoreAfterWrites()->SearchSession(query, IStorage_Im::Callback<ImMsgsResult>(this, &CCtrl_Im::OnSearched), c);
}

void CCtrl_Im::GetAllFileMsg(SearchFn done, AsyContext* context) {
    auto* c = new FileCompletion;
    c->SearchDone = done;
    c->Caller = context;
    if (!m_store) return OnSearchRefused(c);
    StoreAfterWrites()->GetAllFileMsg(IStorage_Im::Callback<ImMsgsResult>(this, &CCtrl_Im::OnSearched), c);
}

// Takes the path of a failed search, so the callback runs with an error code and the contexts are
// freed in one place.
void CCtrl_Im::OnSearchRefused(FileCompletion* c) {
    ImMsgsResult failed;
    failed.Code = -1;
    OnSearched(c, &failed);
}

// ---- server archives and other requests

int CCtrl_Im::ArchiveKindOf(const CString& msgId) {
    // The kind is told by a mark inside the id. The first match decides, and an id without either
    // mark is a plain message.
    if (msgId.Find(u"_offline") >= 0) return ArchiveRef::kOfflineFile;
    if (msgId.Find(u"_chatRoomShared") >= 0) return ArchiveRef::kChatRoomSharedFile;
    return ArchiveRef::kMessage;
}

void CCtrl_Im::DelArchive(const CString& sessionId, const std::vector<CString>& msgIds, ResultFn done,
                          AsyContext* context) {
    // Read after the writes asked before: a message just sent or just arrived may still wait for its save.
    std::vector<ArchiveRef> refs;
    for (const CString& id : msgIds) refs.push_back(ArchiveRef{sessionId, id, ArchiveKindOf(id), 1});
    // Shared ownership lets the callback below be copied, and it frees the context even when the
    // read's answer never runs.
    std::shared_ptr<AsyContext> owned(context);
    ReadStoredAfterWrites(std::move(refs), [this, done, owned](const std::vector<ArchiveRef>& refs,
                                                               std::vector<std::optional<ImMsg>>& msgs) {
        int result = 0;
        for (std::size_t i = 0; i < refs.size(); ++i) {
            const std::optional<ImMsg>& msg = msgs[i];
            if (!msg || (msg->CItems.empty() && msg->NewsItems.empty())) {
                KLOG_ERROR(kCtrlImTag, u"im not found when del im : id = %s", refs[i].MsgId);
                // A single missing message makes the result -1, but the loop goes on and the
                // others are still deleted.
                result = -1;
                continue;
            }
            if (m_proto) m_proto->DelArchive({refs[i]});
            DelMsg(refs[i].SessionId, refs[i].MsgId, DoneFn(), 0);
        }
        if (done) done(owned.get(), result);
    });
}

// One page of a conversation's archive download.
class CCtrl_Im::SyncImContent : public AsyContext {
public:
    Poco::LocalDateTime StartTime, EndTime;
    CString With;
    int StartIndex = 0;
    int MaxNumber = kArchivePageSize;
};

void CCtrl_Im::QueryArchive(const CString& with) {
    auto page = std::make_unique<SyncImContent>();
    // From the epoch to the present, so the download covers the whole conversation. The end stays
    // fixed for all pages, and messages that arrive meanwhile do not shift the indexes.
    page->StartTime = TimeHelper::kEpoch;
    page->EndTime = VizHelper::GetServerTime();
    page->With = with;
    QueryArchivePage(std::move(page));
}

void CCtrl_Im::QueryArchivePage(std::unique_ptr<SyncImContent> page) {
    if (!m_proto) {
        ArchiveQueryEnded.Emit(ArchiveQueryEnd{page->With, ArchiveQueryEnd::kFailed});
        return;
    }
    const ArchiveQuery query{.StartTime = page->StartTime,
                             .EndTime = page->EndTime,
                             .With = page->With,
                             .StartIndex = page->StartIndex,
                             .MaxNumber = page->MaxNumber};
    m_proto->QueryArchive(query, IProto_Im::ReplyFn(this, &CCtrl_Im::OnArchivePage), page.release());
}

// An entry here makes the download of that conversation stop at its next page. OnArchivePage
// removes the entry as it reads it, so it stops one download and not later ones.
void CCtrl_Im::AddOpenSession(const CString& sessionId) { m_stopArchive.insert(sessionId); }

void CCtrl_Im::OnArchivePage(AsyContext* context, void* reply) {
    const auto& page = *static_cast<SyncImContent*>(context);
    const auto& r = *static_cast<const ArchiveQueryResult*>(reply);
    if (m_stopArchive.erase(page.With)) {
        ArchiveQueryEnded.Emit(ArchiveQueryEnd{page.With, ArchiveQueryEnd::kStopped});
        return;
    }
    if (r.Code != 0) {
        ArchiveQueryEnded.Emit(ArchiveQueryEnd{page.With, ArchiveQueryEnd::kFailed});
        return;
    }
    const CString own = OwnJid();
    std::vector<const ImMsg*> keep;
    for (const ImEvent& e : r.Events) {
        const ImMsg& m = e.Msg;
        if (m.CItems.empty() && m.NewsItems.empty() && m.MsgType != ImMsg::kMsgRecalled) continue;  // nothing to show
        if (m.From == own && FirstType(m) == ImType::kRedPacket) continue;
        keep.push_back(&m);
    }
    // Stored page by page, before the progress is reported, so what was received stays when a
    // later page fails or the download is stopped.
    if (!keep.empty()) SaveMsgs(keep, 1);
    const int received = page.StartIndex + static_cast<int>(r.Events.size());
    ArchiveProgress.Emit(ArchiveProgressInfo{page.With, r.Count, received});
    // An empty page ends the download too: the count cannot be reached through it.
    if (page.StartIndex + page.MaxNumber < r.Count && !r.Events.empty()) {
        auto next = std::make_unique<SyncImContent>(page);
        // Moves by the size that was asked for, not by the number received. With 250 messages and
        // pages of 100 the starts are 0, 100 and 200, and at 200 the test above ends the download.
        next->StartIndex = page.StartIndex + page.MaxNumber;
        next->MaxNumber = kArchivePageSize;
        return QueryArchivePage(std::move(next));
    }
    ArchiveQueryEnded.Emit(ArchiveQueryEnd{page.With, ArchiveQueryEnd::kFinished});
}

class CCtrl_Im::IdContext : public AsyContext {
public:
    explicit IdContext(CString id, int number = 0) : Id(std::move(id)), Number(number) {}
    CString Id;
    int Number = 0;
};

void CCtrl_Im::QuerySupportMessages(const CString& sessionId) {
    // An id of the form a~b asks for account a and customer b. Without a tilde the whole id is the
    // account and the customer is empty.
    const int tilde = sessionId.Find(u'~');
    const CString account = tilde >= 0 ? sessionId.Left(tilde) : sessionId;
    const CString customer = tilde >= 0 ? sessionId.Mid(tilde + 1) : CString();
    if (!m_proto) {
        SupportMsgs.Emit(SupportMsgsResult{sessionId, false});
        return;
    }
    m_proto->QuerySupportMessages(account, customer, IProto_Im::ReplyFn(this, &CCtrl_Im::OnSupportMessages),
                                  new IdContext(sessionId));
}

void CCtrl_Im::OnSupportMessages(AsyContext* context, void* reply) {
    const CString& sessionId = static_cast<IdContext*>(context)->Id;
    const auto& r = *static_cast<const SupportMessagesResult*>(reply);
    const CString own = OwnJid();
    std::vector<ImMsg> msgs;
    if (r.Code == 0) {
        for (const ImMsg& m : r.Msgs) {
            // What no parser took is not stored as an empty record.
            if (m.CItems.empty() && m.NewsItems.empty()) continue;
            msgs.push_back(m);
            ImMsg& msg = msgs.back();
            if (msg.SessionId != msg.From) continue;
            // The account's side: sent by the user on behalf of the account.
            msg.SessionId = msg.SessionId + u"~" + msg.To;
            // FromAs takes the account's address before the next line overwrites From. A message
            // from a to b ends up in conversation a~b, with a as FromAs and the user as From.
            msg.FromAs = msg.From;
            msg.From = own;
        }
    }
    if (m_files && !msgs.empty()) m_files->GetFiles(msgs, ImFileHandler::ReplyFn(), nullptr);
    // The pointers are gathered once msgs is complete; while it still grew they could have become
    // invalid.
    std::vector<const ImMsg*> toStore;
    for (const ImMsg& m : msgs) toStore.push_back(&m);
    std::stable_sort(toStore.begin(), toStore.end(),
                     [](const ImMsg* a, const ImMsg* b) { return a->DateTime < b->DateTime; });
    if (!toStore.empty()) SaveMsgs(toStore, 1);
    if (m_conversations && !msgs.empty()) m_conversations->UpdateByMsgs(msgs, false);
    SupportMsgs.Emit(SupportMsgsResult{sessionId, r.Code == 0});
}

void CCtrl_Im::GetCurrentSupportAssociate(const CString& asker, ReplyFn done, AsyContext* context) {
    const int id = RequestCounter::Next();
    // Registered before the request goes out, so the id is known to the table whenever the answer
    // comes, even if that is within the call.
    m_supportRequests.Add(id, context, done);
    if (!m_proto) {
        SupportAssociateResult failed;
        m_supportRequests.Take(id, &failed);
        return;
    }
    m_proto->GetCurrentSupportAssociate(asker, IProto_Im::ReplyFn(this, &CCtrl_Im::OnSupportAssociate),
                                        new IdContext(asker, id));
}

void CCtrl_Im::OnSupportAssociate(AsyContext* context, void* reply) {
    const int id = static_cast<IdContext*>(context)->Number;
    const auto& r = *static_cast<const SupportAssociateAnswer*>(reply);
    SupportAssociateResult result;
    result.Code = r.Code;
    result.Jid = r.Jid;
    result.Version = r.Version;
    if (r.Code == 0) {
        auto known = m_supportAssociates.find(r.Jid);
        // An address not known before counts as changed. The comparison has to come before the
        // next line stores the new version, or nothing would ever differ.
        result.Changed = known != m_supportAssociates.end() && known->second == r.Version ? 0 : 1;
        m_supportAssociates[r.Jid] = r.Version;
    }
    m_supportRequests.Take(id, &result);
}

class CCtrl_Im::IdentifyContext : public AsyContext {
public:
    CString Key, Url, Extra;
};

namespace {
constexpr const char16_t* kUserIdentifyProperty = u"client.oauth.userIdentify";
constexpr const char16_t* kChatRedirect = u"#chat_redirect";
}  // namespace

void CCtrl_Im::GetUserIdentify(const CString& key, const CString& url, const CString& extra) {
    if (url.IsEmpty() || !m_session) return;
    auto* context = new IdentifyContext;
    context->Key = key;
    context->Url = url;
    context->Extra = extra;
    m_session->GetSystemProperty({CString(kUserIdentifyProperty)}, CString(), CString(), CString(),
                                 ICtrl_UserSession::ReplyFn(this, &CCtrl_Im::OnUserIdentify), context);
}

void CCtrl_Im::OnUserIdentify(AsyContext* context, void* reply) {
    const auto& c = *static_cast<IdentifyContext*>(context);
    const auto& answer = *static_cast<const SystemPropertyReply*>(reply);
    // Without a usable identity no signal follows at all, so whoever waits for UserIdentified has
    // to bear with getting none.
    if (answer.code != 0 || answer.properties.empty() || answer.properties.front().first != kUserIdentifyProperty)
        return;
    CString link = c.Url;
    // The mark and everything after it are cut off and the identity takes their place:
    // page?x=1#chat_redirect becomes page?x=1&userIdentify= and the encoded value. A link without
    // the mark is passed on unchanged.
    const int at = link.Find(kChatRedirect);
    // The identity is a secret: it joins the link encoded and is never logged.
    if (at >= 0) link = link.Left(at) + u"&userIdentify=" + UrlHelper::EncodeQueryValue(answer.properties.front().second);
    KLOG_INFO(kCtrlImTag, u"CCtrl_Im::OnGetUserIdentify:%s", c.Key);
    UserIdentified.Emit(c.Key, link, c.Extra);
}

void CCtrl_Im::SendCustomMsg(const CString& to, const CString& data) {
    if (m_proto) m_proto->SendCustomMsg(to, data);
}

void CCtrl_Im::SendTextIm(const TextImRequest& request, ResultFn done, AsyContext* context) {
    ImMsg msg;
    msg.CItems = {ImItem{{ImField::kType, ImType::kText}, {ImField::kText, request.Text}}};
    const IniSettings* settings = GetUserConfig();
    const int size = settings ? settings->GetInt(u"Font_Style.Size", 10) : 10;
    msg.SItems = {ImItem{{ImField::kType, ImType::kFont}, {ImField::kFontSize, StringHelper::Utf8ToCString((std::to_string(size) + "pt").c_str())}}};
    for (const CString& target : request.Targets) {
        msg.SessionId = target;
        // SendIm works on copies and gives each a new id, so one message can serve every target
        // with just its conversation changed.
        SendIm(msg);
    }
    // Done means handed to SendIm, not delivered. The context is lent to the callback and freed
    // right after it, so the callback must not keep it.
    if (done) done(context, 0);
    delete context;
}

void CCtrl_Im::ForwardMsg(const ForwardRequest& request, ResultFn done, AsyContext* context) {
    // The context is the caller's answer to `done`; it goes with the read when no answer comes.
    std::shared_ptr<AsyContext> owned(context);
    ReadStoredAfterWrites({ArchiveRef{request.SessionId, request.MsgId, ArchiveKindOf(request.MsgId), 1}},
                          [this, targets = request.Targets, done, owned](const std::vector<ArchiveRef>& refs,
                                                                        std::vector<std::optional<ImMsg>>& msgs) {
        std::optional<ImMsg>& msg = msgs.front();
        if (msg) {
            for (const CString& target : targets) {
                msg->SessionId = target;
                SendIm(*msg);
            }
        } else {
            KLOG_ERROR(kCtrlImTag, u"im not found when forward im : id = %s", refs.front().MsgId);
        }
        // 0 tells that the message was found and handed on to each target. How those copies fare
        // is reported by their own send states.
        if (done) done(owned.get(), msg ? 0 : -1);
    });
}

class CCtrl_Im::ShareUrlContext : public AsyContext {
public:
    ShareUrlRequest Request;
    ReplyFn Done;
    AsyContext* Context = nullptr;
    ~ShareUrlContext() override { delete Context; }
};

CString CCtrl_Im::Translate(const char16_t* key) const {
    if (m_locale.Translate) return m_locale.Translate(key, u"ModuleCtx");
    // Without the program's translations: the texts of the program's three languages.
    const int language = m_locale.LanguageIndex ? m_locale.LanguageIndex() : 2;
    const bool link = std::u16string_view(key) == u"link";
    switch (language) {
        case 0: return link ? u"链接" : u"分享链接";
        case 1: return link ? u"鏈接" : u"分享鏈接";
        default: return link ? u"Link" : u"Share Link";
    }
}

void CCtrl_Im::GetUrlInfo(const ShareUrlRequest& request, ReplyFn done, AsyContext* context) {
    auto* share = new ShareUrlContext;
    share->Request = request;
    share->Done = done;
    share->Context = context;
    if (!m_proto) {
        UrlInfoResult failed;
        // A missing protocol goes through the same handler with a default result. Nobody else has
        // taken the context in that case, so it is freed here.
        OnUrlInfo(share, &failed);
        delete share;
        return;
    }
    m_proto->GetUrlInfo(request.Url, IProto_Im::ReplyFn(this, &CCtrl_Im::OnUrlInfo), share);
}

void CCtrl_Im::OnUrlInfo(AsyContext* context, void* reply) {
    auto& share = *static_cast<ShareUrlContext*>(context);
    auto& r = *static_cast<UrlInfoResult*>(reply);
    ImItem card{{ImField::kType, ImType::kFunction}, {ImField::kName, Translate(u"link")}};
    if (r.Code != 0) {
        // When the page could not be looked up, the card still goes out with the address as the
        // user gave it, and the title comes from the fallback below.
        card[ImField::kUrl] = share.Request.Url;
    } else {
        card[ImField::kTitle] = r.Title;
        card[ImField::kDesc] = r.Desc;
        card[ImField::kUrl] = r.Url;
        card[ImField::kPicUrl] = r.PicUrl;
    }
    // Also covers a lookup that succeeded without a title. The text is copied from the title
    // afterwards, so it is filled in either case.
    if (card[ImField::kTitle].IsEmpty()) card[ImField::kTitle] = Translate(u"shareUrl");
    card[ImField::kText] = card[ImField::kTitle];
    ImMsg msg;
    msg.DateTime = VizHelper::GetServerTime();
    for (const CString& target : share.Request.Targets) {
        msg.SessionId = target;
        // Each target's card gets an item id of its own. SendIm renews the id of the message but
        // not those of its items.
        card[ImField::kId] = Utility::NewGuidString();
        msg.CItems = {card};
        SendIm(msg);
    }
    if (share.Done) share.Done(share.Context, &r);
}
