#pragma once
// The message controller (see ICtrl_Im) between the message protocol module, the message store, the
// conversation list and the file parts of messages. It owns the incremental timestamp and the file
// parts, registers its login tasks and resets itself at every login and reconnection.
//
// Thread 2 only, but for the existence check of received messages and the store work of the history
// operations, which run on the store's thread (3) and answer on thread 2.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Module/Component/ImXqRichParser.h"
#include "Module/Component/MsgIncUpdater.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IModule.h"
#include "Module/Service/OwnedTimer.h"
#include "base/CallbackMap.h"

class ICtrl_UserSession;
class IConfigCtrl;
class IConversationCtrl;
class ImFileHandler;
class ImRecycleHandler;
struct FileInfo;
class ITimer;
class ITrdDispatch;

class CCtrl_Im : public ICtrl_Im, public ModuleImpl<CCtrl_Im> {
public:
    // How long a message stays in the send queue's count of failures before it is reported failed.
    static constexpr int kMaxSendFailures = 3;
    static constexpr int kResendPauseMs = 15000;
    static constexpr int kStoreTooLarge = 499999;  // more stored messages than this are reported
    static constexpr std::int64_t kCheckCountEveryUs = 7LL * 24 * 3600 * 1000000;
    // Tries of one page of the incremental request before the synchronisation ends as failed.
    static constexpr int kRecentPageTries = 3;
    // Events of a synchronisation page stored and announced together (a slice); the pause between two
    // turns of the UI loop that take slices (the timers' shortest), and how long such a turn goes on
    // taking the next slice; the slices whose stored senders are read together at most.
    static constexpr std::size_t kSliceEvents = 12;
    static constexpr int kSliceIntervalMs = 10;
    static constexpr int kSliceBudgetMs = 6;
    static constexpr std::size_t kSlicesPerRead = 10;
    // The stored unread messages announced again at login: whole conversations a part, a part as a slice,
    // closed once it holds this many messages.
    static constexpr std::size_t kAnnounceEvents = 48;

    CCtrl_Im();
    ~CCtrl_Im() override;

    // IModule
    void Load() override;
    void Clear() override;

    // ICtrl_Im: sending
    void SendIm(const ImMsg& msg) override;
    bool Resend(const CString& msgId, const CString& sessionId, bool markSending) override;
    void SendFileParts(ImMsg& msg) override;
    void SendToServer(const ImMsg& msg) override;
    void SendImDirect(const ImMsg& msg) override;

    // ICtrl_Im: read states
    void ReadSessionMsgs(const CString& sessionId, bool byIds) override;
    void SendReadReceipt(const std::vector<CString>& ids) override;
    void ApplyReadStates(const std::vector<CString>& ids) override;
    void GetUnprocMsg(std::vector<ImMsg>& msgs) override;
    bool GetSessionUnreadIms(const CString& sessionId, std::vector<ImMsg>& msgs) override;
    bool GetUnreadCaches(std::vector<ImMsg>& msgs) override;
    bool GetEarliestUnreadTime(const CString& sessionId, Poco::LocalDateTime& time) override;
    int GetUnreadCount(const CString& sessionId) override;
    void GetMsgReadDetail(const CString& msgId, MsgReadDetailView& detail) override;
    void QueryArchivesById(const CString& msgId) override;
    bool MarkMsgsRead(const CString& msgId) override;
    void AddUnreadIm(const ImMsg& msg) override;

    // ICtrl_Im: history
    void DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) override;
    void ClearAllMsgs(DoneFn done, int userData) override;
    void SearchIm(const CString& keyword, const CString& sessionId, SearchFn done, int value, int limit,
                  AsyContext* context) override;
    void SearchIm2(const CString& keyword, int limit, SearchFn done, AsyContext* context) override;
    void GetLocalMsg(const CString& sessionId, const Poco::LocalDateTime& time, MsgsFn done, const CString& itemType,
                     int offset, int limit, bool before, AsyContext* context) override;
    void SaveMsg(const ImMsg& msg, bool notify, DoneFn done, int userData) override;
    void GetOneMsg(const CString& sessionId, const CString& msgId, OneMsgFn done, int userData) override;
    void GetAllTypeMsg(const CString& sessionId, const CString& itemType, MsgsFn done, AsyContext* context) override;
    void CountImDate(const CString& sessionId, int kind, DayCountsFn done, int userData) override;
    void SearchAllIm(const SearchAllQuery& query, SearchFn done, AsyContext* context) override;
    void SearchSessionIm(const SessionSearchQuery& query, SearchFn done, AsyContext* context) override;
    void GetAllFileMsg(SearchFn done, AsyContext* context) override;

    // ICtrl_Im: receiving, timestamp
    void ReceiveIm(const ImMsg& msg) override;
    void UpdateMsgTimestamp(const Poco::LocalDateTime& time) override;
    void SaveMsgTimestamp(const Poco::LocalDateTime& time) override;

    // ICtrl_Im: recall
    static constexpr int kRecallEditMs = 300000;  // how long a recalled text can be edited again
    void Recall(const CString& sessionId, const CString& msgId) override;
    int GetImSendState(const CString& msgId) override;
    CString GetCachedText(const CString& msgId) override;
    int GetSessionFlag(const CString& msgId) override;

    // ICtrl_Im: server archives and other requests
    static constexpr int kArchivePageSize = 20;
    void DelArchive(const CString& sessionId, const std::vector<CString>& msgIds, ResultFn done = ResultFn(),
                    AsyContext* context = nullptr) override;
    void QueryArchive(const CString& with) override;
    void AddOpenSession(const CString& sessionId) override;
    void QuerySupportMessages(const CString& sessionId) override;
    void GetCurrentSupportAssociate(const CString& asker, ReplyFn done, AsyContext* context) override;
    void GetUserIdentify(const CString& key, const CString& url, const CString& extra) override;
    void SendCustomMsg(const CString& to, const CString& data) override;
    void SendTextIm(const TextImRequest& request, ResultFn done, AsyContext* context) override;
    void ForwardMsg(const ForwardRequest& request, ResultFn done, AsyContext* context) override;
    void GetUrlInfo(const ShareUrlRequest& request, ReplyFn done, AsyContext* context) override;
    // The translations of the link card's texts ("link", "shareUrl" in "ModuleCtx").
    void SetLocale(ImLocale locale) { m_locale = std::move(locale); }
    // The server's kind of a message's archive: offline file, chat room's shared file or message.
    static int ArchiveKindOf(const CString& msgId);

    // Writes the messages in one store transaction on the store's thread; stored rows are rewritten
    // only with `overwrite`.
    void SaveMsgs(const std::vector<const ImMsg*>& msgs, int overwrite);

    // ---- parts of the roads (public for the tests)
    // A text, image and text become three messages; each file-like item travels alone.
    static void SplitComposedIm(const ImMsg& msg, std::vector<ImMsg>& parts);
    // A new id, the own addresses, the server's time, and the sizes and names of file items.
    void PrepareOutgoingIm(ImMsg& msg);
    // The read details, by message id.
    const std::map<CString, MsgReadDetail>& ReadDetails() const { return m_readDetails; }
    const std::vector<ImSendState>& SendStates() const { return m_sendStates; }
    bool IsBatching() const { return m_batching; }
    bool IsReadDetailEnabled() const { return m_readDetailEnabled; }
    int EmoticonCollectMaxCount() const { return m_emoticonMax; }
    bool IsEmoticonCollectEnabled() const override { return m_emoticonEnabled; }
    bool IsIncrementalSync() const { return m_incrementalSync; }
    ImFileHandler* Files() const { return m_files.get(); }
    MsgIncUpdater* Timestamp() const { return m_incUpdater.get(); }

    // ICtrl_Im: files of message items and settings
    bool GetFileInfo(const CString& itemId, bool thumbnail, ImFileInfo& info) override;
    bool GetThumbnailInfo(const CString& itemId, ImFileInfo& info) override;
    void ReceiveFile(const CString& itemId, bool thumbnail, const CString& path, FileDoneFn done,
                     AsyContext* context) override;
    void ReceiveThumbnail(const CString& itemId, const CString& path) override;
    void ResumeFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) override;
    void CancelFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) override;
    void ResetFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) override;
    void ToOnlineFile(const CString& itemId, const CString& path, FileDoneFn done, AsyContext* context) override;
    void ToOfflineFile(const CString& itemId, FileDoneFn done, AsyContext* context) override;
    bool GetImageConfig(ImageConfig& config) override;
    int GetEmoticonCollectMaxCount() override { return m_emoticonMax; }
    // The window's view of a transfer record (`full`: with FileId, Name and the not-found result).
    static void FillFileInfo(const FileInfo& file, bool full, ImFileInfo& info);

    // ---- recycling of old messages (the level-3 login task starts it after a pause)
    static constexpr int kRecycleDelayMs = 30000;
    ImRecycleHandler* Recycler() const { return m_recycler.get(); }
    void ScheduleRecycle(std::intptr_t argument, int* reserved);

    // Asks the server for every message after `since` (microseconds since 1970; 0 before the first
    // synchronisation), page by page, and goes on with the backward history download when unfinished.
    void IncrementUpdate(std::int64_t since);

    // Login tasks, in registration order.
    void DoInitIm(std::intptr_t argument, int* reserved);
    void LoadReadFailingIms(std::intptr_t argument, int* reserved);
    void LoadUnreadIms(std::intptr_t argument, int* reserved);
    void GetUnReadConfig(std::intptr_t argument, int* reserved);
    void LoadReadDetails(std::intptr_t argument, int* reserved);
    void LoadDelayReadIms(std::intptr_t argument, int* reserved);
    void LoadImStates(std::intptr_t argument, int* reserved);
    void CheckMsgCount(std::intptr_t argument, int* reserved);

private:
    class ReadMsgContext;
    class TimeContext;
    class UnreadSessionsContext;
    class GetFirstUnprocessImContext;
    class ImMsgContext;

    using CheckDone = fastdelegate::FastDelegate<void(const ImEvent& event, int result)>;

    // Store writes that need no answer wait in a batch that the store's thread runs in one transaction,
    // with the existence checks asked meanwhile in their place; any other store work asked by the
    // controller starts after the batch (later writes go in the next).
    struct WriteBatch;
    struct WriteStep;
    void QueueStep(WriteStep step);
    void QueueWrite(std::function<void(IStorage_Im&)> write);
    template <class Arg>
    void QueueWrite(void (IStorage_Im::*op)(const Arg&, IStorage_Im::Callback<ImStoreResult>, AsyContext*), Arg arg);
    // Saves of whole messages, rewriting stored ones: saves asked one after another in a batch are written
    // together, each message once, as its latest copy.
    void QueueSaves(std::vector<ImMsg> msgs);
    IStorage_Im* StoreAfterWrites();
    // Existence checks of received messages, asked together while they wait for the store's thread; any
    // other store work ends the batch, so that a check sees every write asked before it.
    struct PendingCheck;
    struct CheckBatch;
    void CloseChecks();
    bool JoinWrites(PendingCheck& check);
    static void RunCheck(IStorage_Im* store, PendingCheck& check);
    // The check's result for a copy whose id belongs to another sender's message: dropped.
    static constexpr int kForeignId = -2;
    static bool SameSender(const CString& stored, const CString& from);
    // The stored senders of a batch's messages by (conversation, id): one store read per conversation,
    // on the store's thread.
    using StoredSenders = std::map<std::pair<CString, CString>, CString>;
    using MsgIds = std::map<CString, std::vector<CString>>;  // ids by conversation
    static StoredSenders ReadSenders(IStorage_Im* store, const MsgIds& ids);
    // The message's id names a stored message of another sender (one of `senders`).
    static bool IsForeignCopy(const ImMsg& msg, const StoredSenders& senders);
    void CheckEnded(const CString& id);
    static void AnswerChecks(const std::weak_ptr<CCtrl_Im*>& life, const std::vector<PendingCheck>& checks);

    CString OwnJid() const;
    CString OwnResource() const;
    void EndTask(int id);

    // ---- sending
    void StartSending(const ImMsg& msg);
    void OnSendResult(AsyContext* context, void* result);
    void SetSendResult(const ImMsg& msg, bool sent, bool failed);
    void SetSendState(const CString& msgId, const CString& sessionId, int state);
    void ResendNext(const CString& afterId);
    void OnResendTimer(AsyContext* data, TimerTick* tick);
    void OnImStatesLoaded(AsyContext* context, ImSendStatesResult* result);
    void OnDisconnected(int reason);
    void OnFileUploaded(const ImMsg* msg, bool success);
    void OnFileImChanged(const ImMsg* msg, bool save);
    void OnFileImUpdated(const ImMsg* msg);

    // ---- receiving
    void OnReceivedFromProto(const ImMsg* msg);
    void CheckNewIm(const ImEvent& event, CheckDone done);
    void OnReceiveImChecked(const ImEvent& event, int result);
    void OnSyncedIm(const ImEvent* event);
    void OnSyncedImChecked(const ImEvent& event, int result);
    void OnFileImArrived(const ImMsg* msg);
    void OnFileImChecked(const ImEvent& event, int result);
    void QueueOrProcess(const ImEvent& event);
    // `senders`: a synchronisation slice's (`batch`) stored senders, against which its copies are checked.
    // The events it takes are moved out of `events`.
    void ProcessImEvents(std::vector<ImEvent>& events, bool batch, const StoredSenders& senders = {});
    bool AcceptIm(const ImMsg& msg) const;
    bool CountsAsUnread(ImEvent& event) const;
    bool IsUnreadCached(const ImMsg& msg);
    // The unread cache's ids by conversation: gathered once, then kept as messages are appended;
    // a conversation's are forgotten whenever its messages leave the cache.
    void CacheUnread(const ImMsg& msg);
    void UnreadRemoved(const CString& sessionId) { m_unreadIds.erase(sessionId); }
    // The synchronisation's pages are stored and announced a slice at a time, one slice a timer tick,
    // so that input and timers run between slices; a step queued behind them runs after the last.
    // The stored senders of the slices up to the next step (at most kSlicesPerRead) are read together
    // on the store's thread, after the writes of the slices before them; those slices wait for them.
    // `recent`: a page of the incremental request (its stored slices move the timestamp).
    void ProcessInSlices(std::vector<ImEvent>& events, bool recent);
    void AfterSlices(std::function<void()> step);
    // Takes a slice at once when `now`, and the others at the ticks.
    void PaceSlices(bool now);
    // The cached unread messages of the conversations, in their order, as one batch.
    void AnnounceCached(const std::vector<CString>& sessions);
    void OnSliceTimer(AsyContext* data, TimerTick* tick);
    // Steps and slices whose senders came, while the turn's budget lasts (one slice without a tick).
    void TakeSlices(TimerTick* tick);
    void TakeAllSlices();
    void ReadSliceSenders();
    void OnSliceSenders(int run, std::size_t slices, const std::shared_ptr<const StoredSenders>& senders);
    void DropSlices();
    void OnLoggedOut(int reason);
    void AddUnreadIms(const std::vector<ImMsg>& msgs);
    void NotifyOwnIm(const ImEvent& event);
    void UpdateUnreadCounts(const std::vector<MsgReadDetail>& details, bool takeTime, bool insert);
    void OnImsDeleted(const std::vector<ArchiveRef>* refs);
    void OnImsCanceled(const RecallPush* push);
    // The stored copies of `refs` (empty for those not stored), read on the store's thread after the writes
    // asked so far (a message just sent or announced may still wait for its save), then handed to `then`
    // on this thread.
    using StoredFn = std::function<void(const std::vector<ArchiveRef>& refs, std::vector<std::optional<ImMsg>>& msgs)>;
    void ReadStoredAfterWrites(std::vector<ArchiveRef> refs, StoredFn then);
    void RefreshConversations(const std::set<CString>& sessions);
    void OnLastImsLoaded(AsyContext* context, ImMsgsResult* result);
    void OnMarkReadPush(const std::vector<MarkReadItem>* items);
    void OnSupportAssociateChanged(const SupportAssociateBinding* binding);
    void OnCustomMsg(const CustomMsgPush* push);
    void RememberAnnounced(const CString& id);
    void ForgetAnnounced(std::size_t keep);  // all but the latest `keep`

    // ---- read states
    void SendReceipt(const ReadReceiptRequest& request, int tries, bool fromTable);
    void OnReadReceiptResult(AsyContext* context, void* code);
    void StoreFailedReceipts(const std::vector<CString>& ids);
    void OnReadFailingIms(AsyContext* context, ImIdsResult* result);
    void OnReadStatePush(const std::vector<CString>& ids, const std::vector<CString>& sessions);
    void ApplyReadContext(const std::vector<CString>& ids, const std::vector<CString>& sessions);
    void OnArchivesById(AsyContext* context, void* result);

    // ---- login
    void OnImConfig(AsyContext* context, void* reply);
    void DoneGetUnReadConfig(AsyContext* context, void* reply);
    void OnConfigChanged(const PropertyList* properties);
    void OnReadDetailsLoaded(AsyContext* context, ImReadDetailsResult* result);
    void OnDelayReadLoaded(AsyContext* context, ImIdsResult* result);
    void OnUnreadImsLoaded(AsyContext* context, ImMsgsResult* result);
    // The stored unread messages of a run, grouped by conversation (on the stores' thread), cached.
    // `loaded`: the load succeeded, and every unread message is known.
    void UnreadGrouped(int run, bool loaded, std::map<CString, std::deque<ImMsg>> grouped);
    void QueryUnreadSession(std::unique_ptr<UnreadSessionsContext> sessions);
    void OnUnreadSessionArchive(AsyContext* context, void* reply);
    void AnnounceUnread();
    void StartIncrementalSync();
    void QueryRecentPage(std::unique_ptr<TimeContext> context);
    void OnRecentArchiveMsg(AsyContext* context, void* reply);
    void QueryHistoryPage(const CString& key);
    void OnHistoryArchive(AsyContext* context, void* reply);
    // Writes the backward download's key after the writes asked before it.
    void SaveHistoryKey(const CString& key);
    // The end of the login's synchronisation (`fetched`: every page came); `newest` is the newest
    // message time of the pages.
    void EndSynchronisation(bool fetched, const Poco::LocalDateTime& newest);
    void OnMsgCount(AsyContext* context, ImCountResult* result);

    // ---- server archives and other requests
    class SyncImContent;
    class IdContext;
    class ShareUrlContext;
    class IdentifyContext;
    void QueryArchivePage(std::unique_ptr<SyncImContent> page);
    void OnArchivePage(AsyContext* context, void* reply);
    void OnSupportMessages(AsyContext* context, void* reply);
    void OnSupportAssociate(AsyContext* context, void* reply);
    void OnUserIdentify(AsyContext* context, void* reply);
    void OnUrlInfo(AsyContext* context, void* reply);
    CString Translate(const char16_t* key) const;

    // ---- recall
    void OnRecallResult(AsyContext* context, void* reply);
    void OnRecallEditExpired(AsyContext* context, TimerTick* tick);

    // ---- recycling
    void LoadRecycling();
    void ClearRecycling();
    void OnRecycleTimer(AsyContext* context, TimerTick* tick);

    // ---- history
    class FileCompletion;
    // Completes the file parts of the messages, then done(context, messages); deletes the context.
    void CompleteFiles(std::vector<ImMsg> msgs, MsgsFn done, AsyContext* context);
    void StartFileCompletion(FileCompletion* completion);
    void OnOldFiles(AsyContext* context, void* reply);
    void OnFilesRegistered(AsyContext* context, void* reply);
    void Answer(FileCompletion& completion);
    void OnSearched(AsyContext* context, ImMsgsResult* result);
    void OnSearchRefused(FileCompletion* completion);

    IProto_Im* m_proto = nullptr;
    IStorage_Im* m_store = nullptr;
    IConversationCtrl* m_conversations = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    IConfigCtrl* m_config = nullptr;
    ITimer* m_timer = nullptr;
    std::unique_ptr<MsgIncUpdater> m_incUpdater;
    std::unique_ptr<ImFileHandler> m_files;
    std::unique_ptr<ImRecycleHandler> m_recycler;
    int m_taskRecycle = 0;
    OwnedTimer m_recycleTimer;

    // Conversation → its unread messages; a deque, so that a sync's thousands grow without moving.
    std::map<CString, std::deque<ImMsg>> m_unread;
    std::map<CString, std::set<CString>> m_unreadIds;  // see CacheUnread
    std::map<CString, CString> m_supportAssociates;

    int m_taskInit = 0, m_taskReadFailing = 0, m_taskUnread = 0, m_taskUnreadConfig = 0, m_taskReadDetails = 0,
        m_taskDelayRead = 0, m_taskImStates = 0, m_taskMsgCount = 0;

    bool m_readDetailEnabled = false;
    std::map<CString, MsgReadDetail> m_readDetails;
    std::set<CString> m_readByAll;  // ids whose count reached 0 (gone from the map, as from the table)
    std::set<CString> m_delayRead;
    std::multiset<CString> m_pendingChecks;
    std::map<CString, CString> m_pendingSenders;  // id → sender of the first copy whose check is on its way

    std::vector<ImSendState> m_sendStates;
    std::map<CString, int> m_sendCounts;  // message id → -1 first attempt, else failures counted
    bool m_resendActive = false;
    OwnedTimer m_resendTimer;

    bool m_emoticonEnabled = false;
    int m_emoticonMax = 0;
    bool m_incrementalSync = false;
    bool m_liveTimestamp = false;
    bool m_batching = true;
    std::vector<ImEvent> m_batch;
    // The login run the synchronisation's answers belong to.
    int m_syncRun = 0;

    // Failed read receipts: while the stored ones are on their way, the ids stored meanwhile.
    bool m_failingInFlight = false;
    std::vector<CString> m_failingSince;

    // Ids announced as new lately, so that a message whose existence check failed is not announced twice.
    std::set<CString> m_announced;
    std::deque<CString> m_announcedOrder;

    // Slices waiting for their tick: a slice of a page's events, or a step that follows them; a paced
    // step is a slice's worth of work, taken at the ticks as a slice is.
    struct Slice {
        std::vector<ImEvent> events;
        std::function<void()> step;
        std::optional<Poco::LocalDateTime> storedUpTo;  // the last slice of an incremental page: its newest time
        std::shared_ptr<const StoredSenders> senders;   // once read
        bool paced = false;
    };
    std::deque<Slice> m_slices;
    OwnedTimer m_sliceTimer;
    bool m_sliceReading = false;  // the front slices' senders are being read
    int m_sliceRun = 0;           // moved on by DropSlices: a read asked before is answered to nobody

    // Recalled texts kept for re-editing, and the timers that forget them.
    std::map<CString, CString> m_recalledTexts;
    std::map<CString, int> m_sessionFlags;  // the activity list: a flag per message id
    std::set<int> m_recallTimers;

    // Conversations whose next archive page is dropped; pending support-associate requests by number.
    std::set<CString> m_stopArchive;
    CallbackMap m_supportRequests;
    ImLocale m_locale;

    std::shared_ptr<WriteBatch> m_writes;  // the batch still open to more writes, if any
    std::shared_ptr<CheckBatch> m_checks;  // the checks still open to more, if any

    std::shared_ptr<CCtrl_Im*> m_life;  // posted steps find the controller only while it lives
};
