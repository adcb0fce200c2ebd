#pragma once
// The message store over "ImMsg.db" in the user's data folder, keyed with the session's database key.
//
// Two connections, each confined to one thread: the main connection, opened by Open on the
// user-interface thread (2), which creates and upgrades the tables and serves the synchronous calls made
// on thread 2; and the work connection, opened by a task that Open posts to the store's thread (3), which
// serves the asynchronous work and the synchronous calls made there. Only thread 3 keeps a cache of the
// table names (a name found there is a table; a name not found there is looked up in the file), refilled
// from the file after every rollback and every full listing; schema changes made on thread 2 make
// thread 3 refill it. SQLite failures stop here: they are logged and answered as failures.
//
// Every value reaches SQLite as a bound parameter; a conversation's table name is its conversation id
// written as a quoted identifier. The key is never logged.
#include <atomic>
#include <vector>

#include "Module/Component/ImJsonSerializer.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "SQLite/CppSQLite3DB.h"

class ICtrl_UserSession;

class CStorage_Im : public IStorage_Im, public IDb, public ModuleImpl<CStorage_Im> {
public:
    static constexpr const char16_t* kFileName = u"ImMsg.db";

    CStorage_Im();
    ~CStorage_Im() override;

    // IDb (thread 2). Open fails without a key rather than write the messages in the clear.
    int Open() override;
    void Close() override;
    void ClearAll() override;
    CString GetName() override;

    // IModule: keeps the dispatcher and registers with the database manager when there is one.
    void Load() override;

    // IStorage_Im
    void Search(const CString& text, int limit, int unused, const CString& unusedSession,
                Callback<ImMsgsResult> callback, AsyContext* context) override;
    void Search2(const CString& text, int limit, Callback<ImMsgsResult> callback, AsyContext* context) override;
    void GetMsgs(const CString& sessionId, const Poco::LocalDateTime& time, std::vector<ImMsg>& msgs,
                 const CString& itemType, int offset, int count, bool older) override;
    bool SetMsgs(const std::vector<ImMsg>& msgs, bool updateExisting) override;
    bool Set(const ImMsg& msg) override;
    bool InOneTransaction(const std::function<void()>& writes) override;
    bool GetMsgById(const CString& sessionId, const CString& msgId, ImMsg& msg) override;
    std::map<CString, CString> GetSenders(const CString& sessionId, const std::vector<CString>& msgIds) override;
    bool DelMsg(const CString& sessionId, const CString& msgId) override;
    void GetFailReadMsgs(std::vector<FailReadRecord>& records) override;
    bool ClearFailReadMsgs() override;
    bool AddFailReadMsgs(const std::vector<FailReadRecord>& records) override;
    int IsMsgExist(const CString& sessionId, const CString& msgId) override;
    void GetMsgsByType(const CString& sessionId, const CString& itemType, std::vector<ImMsg>& msgs) override;
    void CountMsgsByDate(const CString& sessionId, int kind, std::vector<MsgDayCount>& counts) override;
    void SearchAll(const SearchAllQuery& query, Callback<ImMsgsResult> callback, AsyContext* context) override;
    void SearchSession(const SessionSearchQuery& query, Callback<ImMsgsResult> callback,
                       AsyContext* context) override;
    void GetAllFileMsg(Callback<ImMsgsResult> callback, AsyContext* context) override;
    void GetUnReadCounts(Callback<ImReadDetailsResult> callback, AsyContext* context) override;
    void SetUnReadCounts(const std::vector<MsgReadDetail>& details, Callback<ImStoreResult> callback,
                         AsyContext* context) override;
    void DelUnReadCounts(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                         AsyContext* context) override;
    void ClearUnReadCounts(Callback<ImStoreResult> callback, AsyContext* context) override;
    void GetDelayReadIms(Callback<ImIdsResult> callback, AsyContext* context) override;
    void SetDelayReadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                         AsyContext* context) override;
    void DelDelayReadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                         AsyContext* context) override;
    void ClearDelayReadIms(Callback<ImStoreResult> callback, AsyContext* context) override;
    void GetLastImInSessions(const std::vector<CString>& sessionIds, Callback<ImMsgsResult> callback,
                             AsyContext* context) override;
    void GetUnfinishedIms(Callback<ImIdsResult> callback, AsyContext* context) override;
    void SetUnfinishedIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                          AsyContext* context) override;
    void DelUnfinishedIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                          AsyContext* context) override;
    void GetReadFailingIms(Callback<ImIdsResult> callback, AsyContext* context) override;
    void SetReadFailingIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                           AsyContext* context) override;
    void ClearReadFailingIms(Callback<ImStoreResult> callback, AsyContext* context) override;
    void GetImStates(Callback<ImSendStatesResult> callback, AsyContext* context) override;
    void SetImStates(const std::vector<ImSendState>& states, Callback<ImStoreResult> callback,
                     AsyContext* context) override;
    void DelImStates(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                     AsyContext* context) override;
    void DelOldIms(const OldImsFilter& filter, Callback<ImStoreResult> callback, AsyContext* context) override;
    void GetUnreadIms(Callback<ImMsgsResult> callback, AsyContext* context) override;
    void SetUnreadIms(const std::vector<UnreadImRecord>& records, Callback<ImStoreResult> callback,
                      AsyContext* context) override;
    void DelUnreadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                      AsyContext* context) override;
    void GetMsgCount(Callback<ImCountResult> callback, AsyContext* context) override;
    void SearchInSession(const CString& text, std::vector<ImMsg>& msgs, const CString& sessionId, int offset,
                         int count) override;
    void SearchInAllSessions(const CString& text, std::vector<ImMsg>& msgs, int limit) override;

    SearchIndexProgress GetSearchIndexProgress() override;
    // One step (about `budget` messages, one transaction) of bringing the search index up to the
    // messages on the calling thread's connection; false when it is complete. Thread 3 runs the steps
    // by itself after each open.
    bool ContinueSearchIndex(int budget);

    // The nine bookkeeping tables, in the order Open creates them.
    static const std::vector<CString>& BookkeepingTables();
    // Whether a conversation id can name its table: not one of the store's own table and index names,
    // not a name SQLite reserves (compared as SQLite compares names).
    static bool IsSessionTableName(const CString& sessionId);

private:
    // One connection, its open flag and (work connection only) the table-name cache.
    struct Connection {
        explicit Connection(bool keepsTableNames) : keepsTableNames(keepsTableNames) {}
        CppSQLite3DB db;
        bool open = false;
        bool indexed = false;  // the search index is there and its tokenizer registered
        const bool keepsTableNames;
        std::vector<CString> tableNames;
        int depth = 0;  // open transactions: inner ones are savepoints
    };

    // The connection of the calling thread: main on thread 2 (or when there are no threads), else work.
    Connection& Current();
    bool OnMainThread() const;

    // Whether the conversation's table exists (the cache first, then the file).
    bool HasTable(Connection& c, const CString& sessionId);
    // The file's tables afresh (false when not open or SQLite failed); refills the cache.
    bool LoadTableNames(Connection& c, std::vector<CString>& names);
    // Creates the conversation's table and time index unless they exist.
    void CreateSessionTable(Connection& c, const CString& sessionId);
    // After a failed transaction: rolls back and refills the cache from the file.
    void Rollback(Connection& c);
    // A schema change on thread 2: thread 3 refills its cache after its pending work.
    void SchemaChanged(Connection& c);
    void ForgetTable(Connection& c, const CString& name);

    void Migrate(Connection& c, const std::vector<CString>& tables);
    // Registers the tokenizer and (with the file's tables) creates or checks the search index.
    void PrepareIndex(Connection& c, const std::vector<CString>* tables);
    void ScheduleIndexStep(int run);
    void DoOpen(const CString& path, const CString& key);
    void DoClose();

    // Runs body between begin and commit; on a failure logs, rolls back and answers false.
    template <class Body>
    bool InTransaction(Connection& c, const char16_t* where, const char16_t* begin, const char16_t* commit, Body&& body);
    template <class Body>
    bool InTransaction(Connection& c, const char16_t* where, Body&& body);

    bool WriteMsgs(Connection& c, const std::vector<const ImMsg*>& msgs, bool updateExisting, const char16_t* where);
    // The file's conversation tables, in its order (that of equal times in the searches).
    bool ConversationTables(Connection& c, std::vector<CString>& tables);
    bool SearchEach(Connection& c, const CString& text, std::vector<ImMsg>& msgs, int limit);

    // Posts `work(workConnection, result)` to thread 3 and the answer to `reply` (see IStorage_Im).
    template <class Result, class Work>
    void Post(Callback<Result> callback, AsyContext* context, bool deleteContext, int reply, Work&& work);
    int CallerThread() const;
    // The asynchronous families of the bookkeeping tables.
    template <class Row>
    void ReplaceRows(const char16_t* table, int columns, std::vector<Row> rows,
                     void (*bind)(CppSQLite3Statement&, const Row&), Callback<ImStoreResult> callback,
                     AsyContext* context);
    void DeleteIds(const char16_t* table, std::vector<CString> ids, Callback<ImStoreResult> callback,
                   AsyContext* context);
    void DeleteAll(const char16_t* table, Callback<ImStoreResult> callback, AsyContext* context);
    void GetIds(const char16_t* table, Callback<ImIdsResult> callback, AsyContext* context);

    ITrdDispatch* m_dispatch = nullptr;
    ICtrl_UserSession* m_session = nullptr;  // looked up (so created) when the store loads
    Connection m_main{false};
    Connection m_work{true};
    bool m_oneTransaction = false;  // InOneTransaction runs on the work connection
    ImJsonSerializer m_serializer;
    bool m_registered = false;
    int m_indexRun = 0;  // thread 3: the chain of index steps of the current open
    std::atomic<bool> m_indexComplete{false};
    std::atomic<int> m_indexDone{0}, m_indexTotal{0};
};
