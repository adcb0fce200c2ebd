/*
 * Stores instant messages in an SQLite file with one table per conversation, named by the session
 * id, beside fixed bookkeeping tables for read states, counts and send states. Current() picks
 * between two connections: m_main for the user-interface thread, or for everyone while no
 * dispatcher is loaded, and m_work for the store thread. Direct methods run on the caller's
 * connection, while callback methods go through Post, which runs them on m_work and sends the
 * answer back. Guard turns exceptions into logged failures, and InTransaction adds commit,
 * rollback and nesting. Writes keep the optional search index in step inside the same transaction;
 * searches use LIKE when the index can not answer.
 */
#include "Module/Service/Storage_/Storage_Im.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Module/Component/ImJsonParser.h"
#include "Module/Service/Storage_/ImSearchHits.h"
#include "Module/Service/Storage_/ImSearchIndex.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/DbHelper.h"

namespace {

constexpr const char* kStorageImTag = "Im.storage";
// SQLite's result code SQLITE_BUSY: another connection holds the lock. With two connections on one
// file this is an ordinary event.
constexpr int kSqliteBusy = 5;
// Bound ids per IN list (SQLite takes at most 999 parameters per statement).
constexpr std::size_t kIdsPerStatement = 500;

// Describes one fixed table. Open creates those that are missing, and the names are barred as
// session ids so that a conversation can not land in one of them.
struct BookkeepingTable {
    const char16_t* name;
    const char16_t* create;
    const char16_t* index;  // or null
    // True: ClearAll deletes the rows and keeps the table. False: ClearAll drops the table, and
    // the next Open creates it again.
    bool emptiedByClearAll;
};

// The column order here is a contract: ReplaceRows inserts by position, so the Bind functions
// further down must bind in the same order.
const BookkeepingTable kBookkeeping[] = {
    {u"LocalInfo", u"CREATE TABLE LocalInfo(MsgId TEXT, ItemId TEXT, Key TEXT, Value TEXT)",
     u"CREATE INDEX LocalInfo_Idx_MsgId ON LocalInfo(MsgId)", true},
    {u"FailReadMsg", u"CREATE TABLE FailReadMsg(MsgId TEXT, Type INT)", nullptr, true},
    {u"CustomerInfo", u"CREATE TABLE CustomerInfo(UserId TEXT PRIMARY KEY, VersionNub TEXT)", nullptr, false},
    {u"UnReadCount", u"CREATE TABLE UnReadCount(Id TEXT PRIMARY KEY, Session TEXT, Count INT, Time INT)", nullptr,
     true},
    {u"DelayRead", u"CREATE TABLE DelayRead(Id TEXT PRIMARY KEY)", nullptr, true},
    {u"UnfinishedIm", u"CREATE TABLE UnfinishedIm(Id TEXT PRIMARY KEY)", nullptr, true},
    {u"ReadFailingIm", u"CREATE TABLE ReadFailingIm(Id TEXT PRIMARY KEY)", nullptr, true},
    {u"ImState", u"CREATE TABLE ImState(Id TEXT PRIMARY KEY, Session TEXT, State INT)", nullptr, true},
    {u"UnreadIm", u"CREATE TABLE UnreadIm(Id TEXT PRIMARY KEY, Session TEXT, Time INT)", nullptr, true},
};

// Tables and indexes share one set of names in SQLite, so this prefix is also refused for session
// ids in IsSessionTableName.
constexpr const char16_t* kTimeIndexPrefix = u"time_index_";
constexpr const char16_t* kLocalInfoIndex = u"LocalInfo_Idx_MsgId";

// SQLite compares the names of tables and indexes without regard to ASCII case.
bool SameName(std::u16string_view a, std::u16string_view b) {
    // Folds only A to Z, as SQLite does: "UNREADIM" equals "UnreadIm", while accented letters that
    // differ in case stay different.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
               return lower(x) == lower(y);
           });
}
bool StartsWithName(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// Null means the name is not a bookkeeping table, which the callers use to tell conversations
// apart.
const BookkeepingTable* FindBookkeeping(const CString& name) {
    for (const BookkeepingTable& table : kBookkeeping)
        if (name == table.name) return &table;
    return nullptr;
}

// SQLite reserves names starting with "sqlite_" for itself, such as sqlite_sequence; they can not
// be dropped like ordinary tables.
bool IsSqliteInternal(const CString& name) { return StartsWithName(name.View(), u"sqlite_"); }

// A table of the file that holds one conversation (not the search index's).
bool IsConversationTable(const CString& name) {
    // Works by exclusion: whatever is not known to be something else counts as a conversation. A
    // new helper table must therefore be added to one of these tests, or it will be searched,
    // counted and purged as messages.
    return !FindBookkeeping(name) && !IsSqliteInternal(name) && !ImSearchIndex::IsIndexName(name);
}

// Messages indexed per step of the index's catching up on thread 3 (one transaction each).
constexpr int kIndexStep = 2000;

constexpr auto Quote = &DbHelper::QuoteName;

// The prefix is joined before quoting, so prefix and session id form one quoted identifier
// whatever characters the id holds.
CString TimeIndexOf(const CString& sessionId) { return Quote(kTimeIndexPrefix + sessionId); }

// The wrapper answers SQLITE_BUSY from execDML instead of throwing it.
void Exec(CppSQLite3DB& db, const CString& sql) {
    // Throwing makes a locked database reach Guard and InTransaction like other errors; otherwise
    // a BEGIN or COMMIT that did nothing would pass for success.
    if (db.execDML(sql) == kSqliteBusy) throw CppSQLite3Exception(kSqliteBusy, u"database is locked");
}

// A LIKE pattern (escape character "/") that matches the text anywhere, every character literally.
constexpr auto ContainsPattern = &DbHelper::LikeContains;

// "?,?,…" with n parameters.
CString Placeholders(std::size_t n) {
    // Placeholders(3) gives "?,?,?"; 0 gives an empty text.
    CString text;
    for (std::size_t i = 0; i < n; ++i) text += i ? u",?" : u"?";
    return text;
}

// Runs the statement and appends every row whose Data (first column) parses.
void ReadMsgs(CppSQLite3Statement& statement, std::vector<ImMsg>& msgs, int most = -1) {
    for (CppSQLite3Query query = statement.execQuery(); !query.eof(); query.nextRow()) {
        ImMsg msg;
        // A row that does not parse is skipped and does not count towards `most`.
        if (!ImJsonParser::Parse(msg, query.getStringField(0))) continue;
        msgs.push_back(std::move(msg));
        // `most` limits the size of the whole vector, not the rows added by this call: with 3
        // messages already there, 4 lets in one more. A negative value means no limit.
        if (most >= 0 && static_cast<int>(msgs.size()) >= most) break;
    }
}

// Stable, so messages with equal times keep the order in which they were read.
void SortNewestFirst(std::vector<ImMsg>& msgs) {
    std::stable_sort(msgs.begin(), msgs.end(),
                     [](const ImMsg& a, const ImMsg& b) { return a.DateTime > b.DateTime; });
}

// Binds ids to parameters first .. first + count - 1.
void BindIds(CppSQLite3Statement& statement, const std::vector<CString>& ids, std::size_t from, std::size_t count,
             int first = 1) {
    for (std::size_t i = 0; i < count; ++i) statement.bind(first + static_cast<int>(i), ids[from + i]);
}

// Runs `sqlHead` + "(?,…)" for every slice of the ids; parameters before the list are bound by `bindHead`.
template <class BindHead>
void ForIdSlices(CppSQLite3DB& db, const CString& sqlHead, const std::vector<CString>& ids, int headParams,
                 BindHead bindHead) {
    // 1200 ids run as slices of 500, 500 and 200; an empty list runs nothing. The slices are
    // separate statements, so callers wrap them in a transaction to make them one change.
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        const std::size_t count = std::min(kIdsPerStatement, ids.size() - from);
        CppSQLite3Statement statement = db.compileStatement(sqlHead + u"(" + Placeholders(count) + u")");
        bindHead(statement);
        // An unnumbered "?" takes the number after the highest one used so far. With ?1 in the
        // head the ids start at 2, hence headParams + 1.
        BindIds(statement, ids, from, count, headParams + 1);
        statement.execDML();
    }
}

// A clause on ItemType for an item kind: "File" stands for the file kinds, any other text is looked for
// literally. Empty for an empty kind; otherwise " AND …" (parameter ?9 when it is bound).
CString ItemTypeClause(const CString& itemType, bool withFolder, bool& bindPattern) {
    bindPattern = false;
    // Without a kind there is no restriction, and bindPattern stays false so the caller does not
    // bind a parameter that is absent from the SQL.
    if (itemType.IsEmpty()) return CString();
    if (itemType == u"File")
        return withFolder ? u" AND (ItemType LIKE '%File%' OR ItemType LIKE '%MsgFile%' OR ItemType LIKE '%Folder%')"
                          : u" AND (ItemType LIKE '%File%' OR ItemType LIKE '%MsgFile%')";
    bindPattern = true;
    // Number 9 stays clear of ?1 to ?3, which GetMsgs uses for time, offset and count in the same
    // statement.
    return u" AND ItemType LIKE ?9 ESCAPE '/'";
}

// The kind clauses of the searches.
const char16_t* KindClause(int kind) {
    // Kind 1 is images and 2 is files; other values fall to the last clause, which takes text,
    // files, news and functions but not plain images.
    if (kind == 1) return u" AND (ItemType LIKE '%Image%')";
    if (kind == 2) return u" AND (ItemType LIKE '%File%' OR ItemType LIKE '%MsgFile%')";
    return u" AND (ItemType LIKE '%Text%' OR ItemType LIKE '%File%' OR ItemType LIKE '%News%' OR "
           u"ItemType LIKE '%Function%')";
}

// Runs `body`; an exception of the wrapper (or any other) is logged and turns into false.
template <class Body>
bool Guard(const char16_t* where, Body&& body) {
    // True means that body did not throw. A body that leaves early with return also counts as
    // success, so callers that must tell the difference set a flag of their own, as Open does with
    // `keyed`.
    try {
        body();
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(where, e);
    } catch (const std::exception& e) {
        KLOG_ERROR(kStorageImTag, u"%s: %s", CString(where), StringHelper::Utf8ToCString(e.what()));
    }
    return false;
}

// Compares exactly, including case, unlike SameName.
bool Contains(const std::vector<CString>& names, const CString& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// ---- life cycle ---------------------------------------------------------------------------------------

CStorage_Im::CStorage_Im() = default;

// Looks the manager up again instead of keeping a pointer from Load, since the manager may be gone
// by now.
CStorage_Im::~CStorage_Im() {
    if (m_registered)
        if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

// Remembers whether registration happened, so that the destructor unregisters only what was
// registered.
void CStorage_Im::Load() {
    m_dispatch = GetModule<ITrdDispatch>();
    m_session = GetModule<ICtrl_UserSession>();
    if (IDbManager* manager = GetModule<IDbManager>()) {
        manager->Register(this);
        m_registered = true;
    }
}

CString CStorage_Im::GetName() { return u"CStorage_Im"; }

// Built once on first use from kBookkeeping, so the public list can not drift from the tables that
// Open creates.
const std::vector<CString>& CStorage_Im::BookkeepingTables() {
    static const std::vector<CString> names = [] {
        std::vector<CString> list;
        for (const BookkeepingTable& table : kBookkeeping) list.push_back(table.name);
        return list;
    }();
    return names;
}

// Tells whether a session id may serve as a table name. The id comes with the message, so names
// that mean something else in the file are refused, without regard to case: "unreadcount" would
// reach the UnReadCount table.
bool CStorage_Im::IsSessionTableName(const CString& sessionId) {
    const std::u16string_view id = sessionId.View();
    for (const BookkeepingTable& table : kBookkeeping)
        if (SameName(id, table.name)) return false;
    return !SameName(id, kLocalInfoIndex) && !StartsWithName(id, u"sqlite_") && !StartsWithName(id, kTimeIndexPrefix) &&
           !ImSearchIndex::IsIndexName(sessionId);
}

// Opens the user-interface connection and prepares the schema: missing bookkeeping tables, then
// migration, then the search index. The second connection is opened only after that, so it finds a
// complete file.
int CStorage_Im::Open() {
    KX_DCHECK_STORE_OPENING();
    IData_UserSession* session = GetModule<IData_UserSession>();
    const CString path = session ? session->GetUserFolders().userFolder + kFileName : CString();
    const CString key = session ? session->GetUserFolders().dbKey : CString();
    m_main.db.close();
    m_main.open = false;
    if (key.IsEmpty()) {  // SQLCipher would write the file in the clear
        KLOG_ERROR(kStorageImTag, u"Db key error: %s", kFileName);
        return 0;
    }
    bool keyed = false;
    const bool ok = Guard(u"CStorage_Im::Open", [&] {
        // The key length is in bytes: a UTF-16 text of 32 characters counts as 64.
        keyed = m_main.db.doOpen(path, key.GetString(), key.GetLength() * 2);
        if (!keyed) return;
        // Must be set before LoadTableNames, which refuses a connection that is not open.
        m_main.open = true;
        std::vector<CString> tables;
        if (!LoadTableNames(m_main, tables))
            KLOG_ERROR(kStorageImTag, u"Error to get all tables name when open db:%s", kFileName);
        // A new file keeps its texts in UTF-8 (the wrapper's UTF-16 open would double them); the
        // encoding of an existing file stays as it is.
        if (tables.empty()) Exec(m_main.db, u"PRAGMA encoding = 'UTF-8'");
        for (const BookkeepingTable& table : kBookkeeping) {
            if (Contains(tables, table.name)) continue;
            Exec(m_main.db, table.create);
            if (table.index) Exec(m_main.db, table.index);
            tables.push_back(table.name);
        }
        Migrate(m_main, tables);
        PrepareIndex(m_main, &tables);
    });
    // Guard has already logged an exception; this covers the case where doOpen answered false
    // without throwing.
    if (ok && !keyed) KLOG_ERROR(kStorageImTag, u"Db key error: %s", kFileName);
    if (!ok || !keyed) return 0;
    // The work connection lives on the stores' thread: opened here when that thread waits for this opening.
    if (IsStoreOpeningThread()) DoOpen(path, key);
    else DispatchTask(m_dispatch, LogicalThread::Store, [this, path, key] { DoOpen(path, key); });
    return 1;
}

// Opens the store thread's own connection. `open` stays false until the key is accepted, so
// requests that run after a failure are answered with -1.
void CStorage_Im::DoOpen(const CString& path, const CString& key) {
    m_work.open = false;
    m_work.tableNames.clear();
    Guard(u"CStorage_Im::DoOpen", [&] {
        m_work.db.close();
        if (!m_work.db.doOpen(path, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(kStorageImTag, u"Db key error: %s", kFileName);
            return;
        }
        m_work.open = true;
        // Null skips the check of the index against the tables, which the main connection has
        // already done in Open.
        PrepareIndex(m_work, nullptr);
        std::vector<CString> tables;
        // Called for its side effect: it refills the connection's kept table names when the
        // connection keeps them. The local list is not used.
        LoadTableNames(m_work, tables);
    });
    // The new run number makes steps still queued from an earlier opening end themselves. After a
    // failed opening the step finds the connection closed and stops.
    ScheduleIndexStep(++m_indexRun);
}

void CStorage_Im::PrepareIndex(Connection& c, const std::vector<CString>* tables) {
    // The messages stay usable without the index: its failure is logged, the searches then use LIKE.
    c.indexed = Guard(u"CStorage_Im::PrepareIndex", [&] {
        // Done for both connections, since Open and DoOpen each come through here.
        ImSearchIndex::Register(c.db);
        if (tables) ImSearchIndex::Check(c.db, *tables);
        // A missing state table is thrown on purpose: Guard then answers false and the connection
        // counts as not indexed.
        if (!DbHelper::TableExists(c.db, u"kx_search_state")) throw CppSQLite3Exception(1, u"no search index");
    });
}

// Each step posts the next one instead of looping, so other requests of the store thread can run
// between the steps.
void CStorage_Im::ScheduleIndexStep(int run) {
    DispatchTask(m_dispatch, LogicalThread::Store, [this, run] {
        // A run number that no longer matches means that the store was closed or reopened since
        // the step was posted.
        if (run != m_indexRun || !m_work.open || !m_work.indexed) return;
        if (ContinueSearchIndex(kIndexStep)) ScheduleIndexStep(run);
    });
}

// Indexes up to `budget` more messages and tells whether work is left. If Step throws, `more`
// stays false and the chain of steps ends until the next open.
bool CStorage_Im::ContinueSearchIndex(int budget) {
    Connection& c = Current();
    if (!c.open || !c.indexed) return false;
    bool more = false;
    Guard(u"CStorage_Im::ContinueSearchIndex", [&] {
        more = ImSearchIndex::Step(c.db, budget);
        const ImSearchIndex::Progress progress = ImSearchIndex::GetProgress(c.db);
        // Copied into members so that GetSearchIndexProgress can answer from another thread
        // without touching the database.
        m_indexDone = progress.done;
        m_indexTotal = progress.total;
        m_indexComplete = progress.complete;
    });
    return more;
}

// The three values are loaded one after another, so they may come from two neighbouring steps;
// good enough for a progress display, not for a decision that needs all three to agree.
SearchIndexProgress CStorage_Im::GetSearchIndexProgress() {
    return {m_indexComplete.load(), m_indexDone.load(), m_indexTotal.load()};
}

// Closes the caller's connection now and posts the closing of the other, which has to happen on
// the thread that uses it.
void CStorage_Im::Close() {
    m_main.db.close();
    m_main.open = false;
    DispatchTask(m_dispatch, LogicalThread::Store, [this] { DoClose(); });
}

void CStorage_Im::DoClose() {
    ++m_indexRun;  // the catching up resumes at the next open
    m_work.db.close();
    // Posted requests that run after this see the flag and answer -1 instead of using a closed
    // connection.
    m_work.open = false;
    m_work.tableNames.clear();
}

// Brings a file with an older layout up to date in two independent steps: time indexes for the
// conversations and a Time column for UnReadCount. Both test the present state first, so running
// it at each Open is harmless.
void CStorage_Im::Migrate(Connection& c, const std::vector<CString>& tables) {
    bool hasTimeIndex = true;
    Guard(u"", [&] {
        // Cleared inside the body, so a failed lookup also leads to creating the indexes; IF NOT
        // EXISTS makes that harmless where they exist.
        hasTimeIndex = false;
        for (CppSQLite3Query query = c.db.execQuery(u"SELECT name FROM sqlite_master WHERE type='index'");
             !query.eof(); query.nextRow())
            if (query.getStringField(0).Find(u"time_index") >= 0) {
                // One index with this text in its name is taken as proof that the conversations
                // were indexed. Tables made later get theirs in CreateSessionTable.
                hasTimeIndex = true;
                break;
            }
    });
    if (!hasTimeIndex)
        InTransaction(c, u"", u"BEGIN TRANSACTION", u"END TRANSACTION", [&] {
            for (const CString& name : tables)
                if (IsConversationTable(name))
                    Exec(c.db, u"CREATE INDEX IF NOT EXISTS " + TimeIndexOf(name) + u" ON " + Quote(name) + u"(DateTime)");
        });
    int columns = 0;
    {
        // Matches by an id of one space because only the number of columns matters. The inner
        // block ends the query before ALTER TABLE, which an open statement on the table could
        // block.
        CppSQLite3Query probe = c.db.execQuery(u"SELECT * FROM UnReadCount WHERE Id=' '");
        columns = probe.numFields();
    }
    // Three columns are Id, Session and Count. Time is appended as the fourth, the same position
    // as in kBookkeeping, so positional inserts fit both old and new files.
    if (columns == 3) Exec(c.db, u"ALTER TABLE UnReadCount ADD Time INT DEFAULT 0");
}

// ---- connections, tables, transactions ----------------------------------------------------------------

bool CStorage_Im::OnMainThread() const {
    // Without a loaded dispatcher there is no store thread to speak of, so the main connection
    // serves every caller.
    return !m_dispatch || !m_dispatch->IsLoaded() || m_dispatch->GetCurrentTrdId() == LogicalThread::UI;
}

// The connection belongs to the thread, so a caller must not keep the reference and use it on
// another thread. Threads other than these two are a programming error, which the check reports.
CStorage_Im::Connection& CStorage_Im::Current() {
    if (OnMainThread()) return m_main;
    KX_DCHECK_ON_THREAD(LogicalThread::Store);
    return m_work;
}

// Names the thread on which a callback is to run. Callers whose id is not above
// LogicalThread::Temporary have no lasting thread to return to, so they are answered on the
// user-interface thread.
int CStorage_Im::CallerThread() const {
    const int id = m_dispatch ? m_dispatch->GetCurrentTrdId() : 0;
    return id > LogicalThread::Temporary ? id : LogicalThread::UI;
}

// Reads the table names from the file and refreshes the kept list on the way. False means closed
// or failed, and `names` may then hold a partial list.
bool CStorage_Im::LoadTableNames(Connection& c, std::vector<CString>& names) {
    names.clear();
    if (!c.open) return false;
    const bool ok = Guard(u"", [&] {
        for (CppSQLite3Query query = c.db.execQuery(u"SELECT name FROM sqlite_master WHERE type='table'");
             !query.eof(); query.nextRow())
            names.push_back(query.getStringField(0));
    });
    // Replaced only after a complete read, so an error half way does not shorten the kept list.
    if (ok && c.keepsTableNames) c.tableNames = names;
    return ok;
}

// Throws on SQLite errors, so it is called inside Guard or InTransaction. The name check comes
// first: ids that can not name a conversation count as having no table.
bool CStorage_Im::HasTable(Connection& c, const CString& sessionId) {
    if (!c.open || !IsSessionTableName(sessionId)) return false;
    // Only a hit is trusted. A miss still asks the file, because the other connection may have
    // created the table meanwhile.
    if (c.keepsTableNames && Contains(c.tableNames, sessionId)) return true;
    CppSQLite3Statement statement =
        c.db.compileStatement(u"SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE");
    statement.bind(1, sessionId);
    CppSQLite3Query query = statement.execQuery();
    const bool exists = !query.eof() && query.getIntField(0) > 0;
    // Kept in the spelling that was asked for, so one table can appear under several spellings;
    // ForgetTable removes them all.
    if (exists && c.keepsTableNames) c.tableNames.push_back(sessionId);
    return exists;
}

// Expects an id that passed IsSessionTableName and an open transaction. The primary key on Id is
// what lets WriteMsgs detect a message that is already stored.
void CStorage_Im::CreateSessionTable(Connection& c, const CString& sessionId) {
    if (c.keepsTableNames && Contains(c.tableNames, sessionId)) return;
    const CString table = Quote(sessionId);
    Exec(c.db, u"CREATE TABLE IF NOT EXISTS " + table +
                   u"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, MsgType INT, ItemType TEXT, Data TEXT)");
    Exec(c.db, u"CREATE INDEX IF NOT EXISTS " + TimeIndexOf(sessionId) + u" ON " + table + u"(DateTime)");
    // Noted before the commit. If the transaction fails, Rollback or the savepoint branch reloads
    // the list, which removes the name again.
    if (c.keepsTableNames) c.tableNames.push_back(sessionId);
}

void CStorage_Im::ForgetTable(Connection& c, const CString& name) {
    // Compares without case because SQLite dropped the table whichever spelling was used.
    std::erase_if(c.tableNames, [&](const CString& entry) { return SameName(entry.View(), name.View()); });
}

void CStorage_Im::Rollback(Connection& c) {
    try {
        c.db.execDML(u"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
        // SQLite may have rolled back already.
    }
    // Tables created in the undone transaction no longer exist but may still be in the kept list;
    // reading the names again corrects that.
    std::vector<CString> names;
    if (c.keepsTableNames) LoadTableNames(c, names);
}

void CStorage_Im::SchemaChanged(Connection& c) {
    // Only changes made on the main connection need to be passed on; code running on m_work
    // updates its kept list itself.
    if (&c != &m_main) return;
    DispatchTask(m_dispatch, LogicalThread::Store, [this] {
        std::vector<CString> names;
        LoadTableNames(m_work, names);
    });
}

// Runs body between begin and commit, or as a savepoint when the connection is already in a
// transaction. False means that this level was undone. The exception stops here, so an outer body
// has to look at the result if the failure of a part should end the whole.
template <class Body>
bool CStorage_Im::InTransaction(Connection& c, const char16_t* where, const char16_t* begin, const char16_t* commit,
                                Body&& body) {
    // Inside an open transaction a part is a savepoint: a failing part is undone alone.
    const bool inner = c.depth > 0;
    // Counts levels through its destructor, so the depth is right again even when body throws.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    // Tells a failed BEGIN, where nothing is open and nothing must be rolled back, from a failure
    // after it.
    bool begun = false;
    const bool ok = Guard(where, [&] {
        Exec(c.db, inner ? u"SAVEPOINT part" : begin);
        begun = true;
        {
            Depth open(c.depth);
            body();
        }
        // The savepoints share the name "part" at all depths; SQLite resolves a name to the most
        // recent savepoint, so the innermost one is released.
        Exec(c.db, inner ? u"RELEASE part" : commit);
    });
    if (ok || !begun) return ok;
    if (!inner) {
        Rollback(c);
        return ok;
    }
    try {
        // ROLLBACK TO undoes the changes but leaves the savepoint open. The RELEASE after it
        // removes it, or the next part would nest inside a dead one.
        c.db.execDML(u"ROLLBACK TO part");
        c.db.execDML(u"RELEASE part");
    } catch (const CppSQLite3Exception&) {
        // The whole transaction may have ended already: the outer commit reports it.
    }
    std::vector<CString> names;
    if (c.keepsTableNames) LoadTableNames(c, names);  // tables created in the part are gone
    return ok;
}

// Gathers several writes of the store into one commit. On the store thread the flag makes Post run
// requests without a context at once instead of queueing them, so they land inside this
// transaction. On the main connection the flag is left alone and posted requests are queued as
// usual.
bool CStorage_Im::InOneTransaction(const std::function<void()>& writes) {
    Connection& c = Current();
    const bool onWork = &c == &m_work;
    const bool outer = m_oneTransaction;
    if (onWork) m_oneTransaction = true;
    // Puts the earlier value back on every way out, exceptions included, so an inner call does not
    // switch the mode off for the outer one.
    struct Restore {
        bool& flag;
        bool value;
        bool on;
        ~Restore() {
            if (on) flag = value;
        }
    } restore{m_oneTransaction, outer, onWork};
    // A closed store still runs the writes, so that their callbacks are answered, and returns
    // false. Inside an open transaction they simply join it.
    if (!c.open || c.depth > 0) {
        writes();
        return c.open;
    }
    // True tells that the commit succeeded, not that every write did: a failed part is undone as a
    // savepoint, and its own callback carries the code.
    return InTransaction(c, u"CStorage_Im::InOneTransaction", writes);
}

template <class Body>
bool CStorage_Im::InTransaction(Connection& c, const char16_t* where, Body&& body) {
    return InTransaction(c, where, u"BEGIN", u"COMMIT", std::forward<Body>(body));
}

// ---- the asynchronous shape ---------------------------------------------------------------------------

template <class Result, class Work>
void CStorage_Im::Post(Callback<Result> callback, AsyContext* context, bool deleteContext, int reply, Work&& work) {
    // The result is passed by pointer and lives only for the duration of the callback. With
    // deleteContext the context is deleted afterwards, even when the callback is empty; the
    // searches pass false and leave it to the caller.
    auto answer = [callback, context, deleteContext](Result& result) {
        if (!callback.empty()) callback(context, &result);
        if (deleteContext) delete context;
    };
    // A write asked inside InOneTransaction on the store's thread joins it, and is answered at once.
    if (!context && m_dispatch && m_dispatch->GetCurrentTrdId() == LogicalThread::Store &&
        (m_oneTransaction || (callback.empty() && m_work.depth > 0))) {
        Result result;
        // A closed connection and an exception in work both become Code -1; a work that sets its
        // own Code keeps it otherwise.
        if (!m_work.open || !Guard(u"", [&] { work(m_work, result); })) result.Code = -1;
        if (!callback.empty()) callback(nullptr, &result);
        return;
    }
    // The request and its result travel to the store thread; `answer` runs on the `reply` thread
    // once the work is done.
    const int task = DispatchTask(
        m_dispatch, LogicalThread::Store, std::make_unique<Result>(),
        [this, work = std::forward<Work>(work)](Result& result) mutable {
            if (!m_work.open || !Guard(u"", [&] { work(m_work, result); })) result.Code = -1;
        },
        reply, answer);
    // Zero means that the task was not accepted. The callback then runs right here on the calling
    // thread, before the method returns, so the caller is answered and the context is still
    // released.
    if (!task) {
        Result refused;
        refused.Code = -1;
        answer(refused);
    }
}

template <class Row>
void CStorage_Im::ReplaceRows(const char16_t* table, int columns, std::vector<Row> rows,
                              void (*bind)(CppSQLite3Statement&, const Row&), Callback<ImStoreResult> callback,
                              AsyContext* context) {
    Post(callback, context, true, CallerThread(),
         [this, table, columns, rows = std::move(rows), bind](Connection& c, ImStoreResult& result) {
             const bool ok = InTransaction(c, u"", [&] {
                 // REPLACE overwrites the row with the same primary key. `columns` has to equal
                 // the table's column count, and `bind` must fill that many parameters.
                 CppSQLite3Statement statement = c.db.compileStatement(CString(u"REPLACE INTO ") + table + u" VALUES(" +
                                                                       Placeholders(columns) + u")");
                 for (const Row& row : rows) {
                     bind(statement, row);
                     statement.execDML();
                 }
             });
             result.Code = ok ? 0 : -1;
         });
}

void CStorage_Im::DeleteIds(const char16_t* table, std::vector<CString> ids, Callback<ImStoreResult> callback,
                            AsyContext* context) {
    // The transaction covers all slices of a long list, so either every listed id goes or none
    // does. Ids without a row are ignored.
    Post(callback, context, true, CallerThread(), [this, table, ids = std::move(ids)](Connection& c, ImStoreResult& r) {
        r.Code = InTransaction(c, u"", [&] {
                     ForIdSlices(c.db, CString(u"DELETE FROM ") + table + u" WHERE Id IN ", ids, 0,
                                 [](CppSQLite3Statement&) {});
                 })
                     ? 0
                     : -1;
    });
}

// Sets no Code itself: an exception from Exec is turned into -1 by Post.
void CStorage_Im::DeleteAll(const char16_t* table, Callback<ImStoreResult> callback, AsyContext* context) {
    Post(callback, context, true, CallerThread(),
         [table](Connection& c, ImStoreResult&) { Exec(c.db, CString(u"DELETE FROM ") + table + u" "); });
}

// Usable for the tables with a column named Id; the rows come in the order SQLite delivers them.
void CStorage_Im::GetIds(const char16_t* table, Callback<ImIdsResult> callback, AsyContext* context) {
    Post(callback, context, true, CallerThread(), [table](Connection& c, ImIdsResult& result) {
        for (CppSQLite3Query query = c.db.execQuery(CString(u"SELECT * FROM ") + table); !query.eof(); query.nextRow())
            result.Ids.push_back(query.getStringField(u"Id"));
    });
}

// ---- messages -----------------------------------------------------------------------------------------

namespace {

// A stored message is rewritten only by a copy from its own sender (or when its sender is not known):
// a peer's message that reuses the id of another's changes nothing.
bool FromSender(CppSQLite3Statement& stored, const ImMsg& msg) {
    stored.bind(1, msg.Id);
    CppSQLite3Query query = stored.execQuery();
    ImMsg old;
    // A missing or unreadable stored message protects nothing, so the new copy may be written.
    if (query.eof() || !ImJsonParser::Parse(old, query.getStringField(0))) return true;
    return old.From.IsEmpty() || old.From.CompareNoCase(msg.From) == 0;
}

}  // namespace

// The one path by which messages are stored. It sorts them by conversation, then writes the groups
// in a single transaction together with their index entries, so a failure in one conversation
// undoes the whole batch.
bool CStorage_Im::WriteMsgs(Connection& c, const std::vector<const ImMsg*>& msgs, bool updateExisting,
                            const char16_t* where) {
    if (!c.open) return false;
    // Grouping lets each conversation compile its statements once. Within a conversation the
    // messages keep their given order, so with updateExisting the last accepted copy of an id
    // wins.
    std::map<CString, std::vector<const ImMsg*>> bySession;
    for (const ImMsg* msg : msgs) {
        if (IsSessionTableName(msg->SessionId)) {
            bySession[msg->SessionId].push_back(msg);
        } else {
            // A message with an unusable session id is logged and skipped; the rest are still
            // written and the result can be true.
            KLOG_ERROR(kStorageImTag, u"Session id can not name a table, message %s left out: %s", msg->Id,
                       msg->SessionId);
        }
    }
    return InTransaction(c, where, [&] {
        CString data;
        // Exists only when the index is usable, and is made inside the transaction so that index
        // changes are committed or undone with the messages.
        std::optional<ImSearchIndex::Writer> index;
        if (c.indexed) index.emplace(c.db);
        for (const auto& [sessionId, group] : bySession) {
            // Has to be asked before CreateSessionTable, after which the table exists in either
            // case; TableReady needs to know whether it is new.
            const bool existed = index && HasTable(c, sessionId);
            CreateSessionTable(c, sessionId);
            if (index) index->TableReady(sessionId, !existed);
            const CString table = Quote(sessionId);
            CppSQLite3Statement insert = c.db.compileStatement(u"INSERT OR IGNORE INTO " + table + u" VALUES(?, ?, ?, ?, ?, ?)");
            CppSQLite3Statement update, stored;
            // Without updateExisting the two statements stay uncompiled, and a message that is
            // already stored is left as it is.
            if (updateExisting) {
                update = c.db.compileStatement(u"UPDATE " + table +
                                               u" SET DateTime=?, TextOnly=?, MsgType=?, ItemType=?, Data=? WHERE Id=?");
                stored = c.db.compileStatement(u"SELECT Data FROM " + table + u" WHERE Id=?1");
            }
            for (const ImMsg* msg : group) {
                m_serializer.Serialize(*msg, data);
                const std::int64_t time = TimeHelper::ToTimestamp(msg->DateTime);
                const CString text = msg->GetSummaryText();
                const CString tags = msg->GetItemTypeTags();
                insert.bind(1, msg->Id);
                insert.bind(2, time);
                insert.bind(3, text);
                insert.bind(4, msg->MsgType);
                insert.bind(5, tags);
                insert.bind(6, data);
                // INSERT OR IGNORE changes 0 rows when the id exists, so `written` is false
                // exactly for messages already in the table.
                bool written = insert.execDML() > 0;
                const bool rewrite = !written;
                if (!written && updateExisting && !FromSender(stored, *msg)) {
                    KLOG_WARN(kStorageImTag, u"message %s of %s not rewritten by a copy from %s", msg->Id, sessionId,
                              msg->From);
                } else if (!written && updateExisting) {
                    update.bind(1, time);
                    update.bind(2, text);
                    update.bind(3, msg->MsgType);
                    update.bind(4, tags);
                    update.bind(5, data);
                    update.bind(6, msg->Id);
                    written = update.execDML() > 0;
                }
                // Reached for new and for rewritten messages; `rewrite` tells the index that an
                // older entry for this id may exist. Ignored copies leave the index alone.
                if (written && index) index->Put(sessionId, msg->Id, time, rewrite);
            }
        }
        if (index) index->EndWrite();
    });
}

// Passes pointers to the caller's messages instead of copying them; they are used only until
// WriteMsgs returns.
bool CStorage_Im::SetMsgs(const std::vector<ImMsg>& msgs, bool updateExisting) {
    std::vector<const ImMsg*> list;
    list.reserve(msgs.size());
    for (const ImMsg& msg : msgs) list.push_back(&msg);
    return WriteMsgs(Current(), list, updateExisting, u"CStorage_Im::Set");
}

bool CStorage_Im::Set(const ImMsg& msg) { return WriteMsgs(Current(), {&msg}, true, u"CStorage_Im::Set(const ImMsg& Msg)"); }

// Reads one page of a conversation on either side of a moment. With times 10, 20 and 30 and the
// moment 20, `older` gives 10 and the other direction gives 20 then 30, so the two sides never
// overlap. Older pages come newest first, the others oldest first.
void CStorage_Im::GetMsgs(const CString& sessionId, const Poco::LocalDateTime& time, std::vector<ImMsg>& msgs,
                          const CString& itemType, int offset, int count, bool older) {
    msgs.clear();
    msgs.reserve(20);
    Connection& c = Current();
    Guard(u"", [&] {
        if (!HasTable(c, sessionId)) return;
        bool bindPattern = false;
        CString sql = u"SELECT Data FROM " + Quote(sessionId) + (older ? u" WHERE DateTime < ?1" : u" WHERE DateTime >= ?1");
        sql += ItemTypeClause(itemType, true, bindPattern);
        // In the form LIMIT a, b SQLite takes the offset first and the count second, which fixes
        // the binds below.
        sql += older ? u" ORDER BY DateTime DESC LIMIT ?2, ?3" : u" ORDER BY DateTime LIMIT ?2, ?3";
        CppSQLite3Statement statement = c.db.compileStatement(sql);
        statement.bind(1, TimeHelper::ToTimestamp(time));
        statement.bind(2, offset);
        statement.bind(3, count);
        if (bindPattern) statement.bind(9, ContainsPattern(itemType));
        ReadMsgs(statement, msgs);
    });
}

// False covers a closed store, an unknown session or id, and stored data that does not parse; use
// msg only after true.
bool CStorage_Im::GetMsgById(const CString& sessionId, const CString& msgId, ImMsg& msg) {
    Connection& c = Current();
    bool found = false;
    Guard(u"CStorage_Im::Get", [&] {
        if (!HasTable(c, sessionId)) return;
        CppSQLite3Statement statement = c.db.compileStatement(u"SELECT Data FROM " + Quote(sessionId) + u" WHERE Id=?1");
        statement.bind(1, msgId);
        CppSQLite3Query query = statement.execQuery();
        found = !query.eof() && ImJsonParser::Parse(msg, query.getStringField(0));
    });
    return found;
}

// Maps message id to sender. Ids that are not stored, or whose data does not parse, are absent
// from the map, so its size may be smaller than the list. After an error the senders read so far
// are returned.
std::map<CString, CString> CStorage_Im::GetSenders(const CString& sessionId, const std::vector<CString>& msgIds) {
    Connection& c = Current();
    std::map<CString, CString> senders;
    Guard(u"CStorage_Im::GetSenders", [&] {
        if (msgIds.empty() || !HasTable(c, sessionId)) return;
        const CString head = u"SELECT Id, Data FROM " + Quote(sessionId) + u" WHERE Id IN (";
        for (std::size_t from = 0; from < msgIds.size(); from += kIdsPerStatement) {
            const std::size_t n = std::min(kIdsPerStatement, msgIds.size() - from);
            CppSQLite3Statement statement = c.db.compileStatement(head + Placeholders(n) + u")");
            BindIds(statement, msgIds, from, n);
            for (CppSQLite3Query query = statement.execQuery(); !query.eof(); query.nextRow()) {
                ImMsg msg;
                if (ImJsonParser::Parse(msg, query.getStringField(1))) senders[query.getStringField(0)] = msg.From;
            }
        }
    });
    return senders;
}

// Answers 1 for stored, 0 for not stored and -1 when the question could not be answered. A missing
// conversation table is logged but counts as 0, because leaving the Guard body early is not a
// failure.
int CStorage_Im::IsMsgExist(const CString& sessionId, const CString& msgId) {
    Connection& c = Current();
    if (!c.open) {
        KLOG_ERROR(kStorageImTag, u"database not open:%s", sessionId);
        return -1;
    }
    int count = 0;
    const bool read = Guard(u"", [&] {
        if (!HasTable(c, sessionId)) {
            KLOG_ERROR(kStorageImTag, u"Session table not exist:%s", sessionId);
            return;
        }
        CppSQLite3Statement statement =
            c.db.compileStatement(u"SELECT COUNT(Id) FROM " + Quote(sessionId) + u" WHERE Id=?1");
        statement.bind(1, msgId);
        CppSQLite3Query query = statement.execQuery();
        count = query.eof() ? 0 : query.getIntField(0);
    });
    if (!read) return -1;
    return count > 0 ? 1 : 0;
}

// Deletes one message or, with an empty msgId, the whole conversation table. A caller must
// therefore not let an id that went missing reach this method.
bool CStorage_Im::DelMsg(const CString& sessionId, const CString& msgId) {
    Connection& c = Current();
    if (!c.open) return false;
    bool exists = false;
    if (!Guard(u"", [&] { exists = HasTable(c, sessionId); })) return false;
    // Nothing stored means nothing to delete, which counts as success.
    if (!exists) return true;
    bool dropped = false;
    const bool ok = InTransaction(c, u"", [&] {
        std::optional<ImSearchIndex::Writer> index;
        if (c.indexed) index.emplace(c.db);
        if (!msgId.IsEmpty()) {
            // The index entry leaves in the same transaction as the row, so a failure keeps both.
            if (index) index->Remove(sessionId, msgId);
            CppSQLite3Statement statement = c.db.compileStatement(u"DELETE FROM " + Quote(sessionId) + u" WHERE Id=?1");
            statement.bind(1, msgId);
            statement.execDML();
        } else {
            if (index) index->RemoveSession(sessionId);
            // Dropping the table also removes its time index.
            Exec(c.db, u"DROP TABLE " + Quote(sessionId));
            dropped = true;
        }
        if (index) index->EndWrite();
    });
    // The kept names change only after the commit; while the transaction could still fail, the
    // table might come back.
    if (ok && dropped) {
        ForgetTable(c, sessionId);
        SchemaChanged(c);
    }
    return ok;
}

void CStorage_Im::GetMsgsByType(const CString& sessionId, const CString& itemType, std::vector<ImMsg>& msgs) {
    msgs.clear();
    Connection& c = Current();
    Guard(u"", [&] {
        if (!HasTable(c, sessionId)) return;
        bool bindPattern = false;
        // The clause with its leading " AND " cut off.
        const CString clause = ItemTypeClause(itemType, false, bindPattern);
        // WHERE 1 holds for each row and lets the clause follow whether it is empty or begins with
        // AND.
        CppSQLite3Statement statement = c.db.compileStatement(
            u"SELECT Data FROM " + Quote(sessionId) + u" WHERE 1" + clause + u" ORDER BY DateTime ASC");
        if (bindPattern) statement.bind(9, ContainsPattern(itemType));
        ReadMsgs(statement, msgs);
    });
}

// Gives one entry per local calendar day with messages, newest day first. Kinds 1 and 2 restrict
// it to images and files, other values count everything, which differs from KindClause.
void CStorage_Im::CountMsgsByDate(const CString& sessionId, int kind, std::vector<MsgDayCount>& counts) {
    counts.clear();
    Connection& c = Current();
    Guard(u"", [&] {
        if (!HasTable(c, sessionId)) return;
        const char16_t* clause = kind == 1   ? u" WHERE (ItemType LIKE '%Image%')"
                                 : kind == 2 ? u" WHERE (ItemType LIKE '%File%' OR ItemType LIKE '%MsgFile%')"
                                             : u"";
        // DateTime is in microseconds: 86,400,000,000 / 1,000,000 gives 86,400 seconds, one day
        // after the Unix epoch. As it is neither grouped nor aggregated, the DateTime of a group
        // comes from some message of that day, so rely on its date and not on its clock time.
        CppSQLite3Query query = c.db.execQuery(
            u"SELECT DateTime, COUNT(*) As Count, date(DateTime / 1000000,'unixepoch','localtime') AS Temp FROM " +
            Quote(sessionId) + clause + u" GROUP By Temp ORDER BY Temp DESC");
        for (; !query.eof(); query.nextRow()) {
            MsgDayCount day;
            day.Time = TimeHelper::ToTime(query.getInt64Field(u"DateTime"));
            day.Count = query.getIntField(u"Count");
            counts.push_back(day);
        }
    });
}

void CStorage_Im::GetLastImInSessions(const std::vector<CString>& sessionIds, Callback<ImMsgsResult> callback,
                                      AsyContext* context) {
    Post(callback, context, true, CallerThread(), [this, sessionIds](Connection& c, ImMsgsResult& result) {
        // Sessions without a table, without messages or with an unreadable newest message add
        // nothing. The answers can not be matched to sessionIds by position; use the SessionId of
        // the messages.
        for (const CString& sessionId : sessionIds) {
            if (!HasTable(c, sessionId)) continue;
            CppSQLite3Statement statement = c.db.compileStatement(u"SELECT Data FROM " + Quote(sessionId) +
                                                                  u" ORDER BY DateTime DESC LIMIT 1 OFFSET 0");
            ReadMsgs(statement, *result.Msgs);
        }
    });
}

void CStorage_Im::GetMsgCount(Callback<ImCountResult> callback, AsyContext* context) {
    Post(callback, context, true, CallerThread(), [this](Connection& c, ImCountResult& result) {
        std::vector<CString> tables;
        if (!LoadTableNames(c, tables)) {
            result.Code = -1;
            return;
        }
        for (const CString& name : tables)
            if (IsConversationTable(name))
                result.Total += c.db.execQuery(u"SELECT COUNT(*) FROM " + Quote(name)).getIntField(0);
    });
}

// Deletes messages strictly older than filter.Before from the conversations; one exactly at that
// time stays. Ids, when given, narrow the deletion, and ExceptIds are spared in both cases.
void CStorage_Im::DelOldIms(const OldImsFilter& filter, Callback<ImStoreResult> callback, AsyContext* context) {
    Post(callback, context, true, CallerThread(), [this, filter](Connection& c, ImStoreResult& result) {
        const std::int64_t before = TimeHelper::ToTimestamp(filter.Before);
        const std::unordered_set<CString> spared(filter.ExceptIds.begin(), filter.ExceptIds.end());
        // With Ids the deletion is limited to them (less the spared ones).
        std::vector<CString> listed;
        // The set removes duplicates: Ids a, b, b with b in ExceptIds leaves just a.
        for (const CString& id : std::unordered_set<CString>(filter.Ids.begin(), filter.Ids.end()))
            if (!spared.count(id)) listed.push_back(id);
        std::vector<CString> tables;
        if (!LoadTableNames(c, tables)) {
            result.Code = -1;
            return;
        }
        // Ids were given but all are spared, so there is nothing to delete.
        if (!filter.Ids.empty() && listed.empty()) return;
        for (const CString& name : tables) {
            if (!IsConversationTable(name)) continue;
            const CString table = Quote(name);
            // Each conversation has its own transaction. An error stops the loop with -1, and the
            // tables handled before it stay purged.
            const bool ok = InTransaction(c, u"", [&] {
                auto bindBefore = [&](CppSQLite3Statement& statement) { statement.bind(1, before); };
                std::optional<ImSearchIndex::Writer> index;
                if (c.indexed) index.emplace(c.db);
                if (!filter.Ids.empty()) {
                    if (index) {  // the listed ids that are old enough leave the index
                        std::vector<CString> old;
                        CppSQLite3Statement select =
                            c.db.compileStatement(u"SELECT Id FROM " + table + u" WHERE DateTime < ?1");
                        bindBefore(select);
                        const std::unordered_set<CString> wanted(listed.begin(), listed.end());
                        for (CppSQLite3Query query = select.execQuery(); !query.eof(); query.nextRow())
                            if (wanted.count(query.getStringField(0))) old.push_back(query.getStringField(0));
                        // Removal starts after the select has been read to its end, so the index
                        // is not changed under a running query.
                        for (const CString& id : old) index->Remove(name, id);
                    }
                    ForIdSlices(c.db, u"DELETE FROM " + table + u" WHERE DateTime < ?1 AND Id IN ", listed, 1, bindBefore);
                } else if (spared.empty() && !index) {
                    // The short way: with nobody to spare and no index to maintain, one statement
                    // does it without fetching ids.
                    CppSQLite3Statement statement = c.db.compileStatement(u"DELETE FROM " + table + u" WHERE DateTime < ?1");
                    bindBefore(statement);
                    statement.execDML();
                } else {
                    // With an index or spared ids the old ids are collected first, because each
                    // has to be checked against the spared ones or taken out of the index by name.
                    std::vector<CString> old;
                    CppSQLite3Statement select = c.db.compileStatement(u"SELECT Id FROM " + table + u" WHERE DateTime < ?1");
                    bindBefore(select);
                    for (CppSQLite3Query query = select.execQuery(); !query.eof(); query.nextRow()) {
                        CString id = query.getStringField(0);
                        if (!spared.count(id)) old.push_back(std::move(id));
                    }
                    if (index)
                        for (const CString& id : old) index->Remove(name, id);
                    ForIdSlices(c.db, u"DELETE FROM " + table + u" WHERE Id IN ", old, 0, [](CppSQLite3Statement&) {});
                }
                if (index) index->EndWrite();
            });
            if (!ok) {
                result.Code = -1;
                return;
            }
        }
    });
}

// ---- bookkeeping --------------------------------------------------------------------------------------

void CStorage_Im::GetFailReadMsgs(std::vector<FailReadRecord>& records) {
    // Cleared before the open test, so a closed store gives an empty list and not the caller's old
    // contents.
    records.clear();
    Connection& c = Current();
    if (!c.open) return;
    Guard(u"", [&] {
        for (CppSQLite3Query query = c.db.execQuery(u"SELECT * FROM FailReadMsg"); !query.eof(); query.nextRow())
            records.push_back({query.getStringField(0), query.getIntField(1)});
    });
}

bool CStorage_Im::ClearFailReadMsgs() {
    Connection& c = Current();
    return c.open && Guard(u"", [&] { Exec(c.db, u"DELETE FROM FailReadMsg"); });
}

// The table has no primary key, so adding a record twice stores it twice.
bool CStorage_Im::AddFailReadMsgs(const std::vector<FailReadRecord>& records) {
    Connection& c = Current();
    if (!c.open) return false;
    if (records.empty()) return true;
    return InTransaction(c, u"", [&] {
        CppSQLite3Statement insert = c.db.compileStatement(u"INSERT INTO FailReadMsg VALUES(?, ?)");
        for (const FailReadRecord& record : records) {
            insert.bind(1, record.MsgId);
            insert.bind(2, record.Type);
            insert.execDML();
        }
    });
}

// Empties the store: conversations are dropped, most bookkeeping tables are emptied, and the index
// clears its own data through the writer.
void CStorage_Im::ClearAll() {
    Connection& c = Current();
    if (!c.open) return;
    std::vector<CString> tables;
    // The list is read completely before the first DROP, since SQLite refuses to drop a table
    // while a query is still running on the connection.
    if (!LoadTableNames(c, tables)) return;
    std::vector<CString> kept;
    const bool ok = InTransaction(c, u"", [&] {
        std::optional<ImSearchIndex::Writer> index;
        if (c.indexed) {
            index.emplace(c.db);
            index->Clear();
        }
        for (const CString& name : tables) {
            const BookkeepingTable* bookkeeping = FindBookkeeping(name);
            // These tables are not ours to drop: SQLite's own are protected, and the index's were
            // emptied by Clear above.
            if (IsSqliteInternal(name) || ImSearchIndex::IsIndexName(name)) {
                kept.push_back(name);
            } else if (bookkeeping && bookkeeping->emptiedByClearAll) {
                Exec(c.db, u"DELETE FROM " + Quote(name));
                kept.push_back(name);
            } else {
                // Takes the conversations and also bookkeeping tables whose emptiedByClearAll is
                // false.
                Exec(c.db, u"DROP TABLE " + Quote(name));
            }
        }
        if (index) index->EndWrite();
    });
    // After a failure the rollback has already reloaded the kept names, so `kept` is used only on
    // success.
    if (ok && c.keepsTableNames) c.tableNames = kept;
    SchemaChanged(c);
}

namespace {

// Binders of the replace statements.
void BindReadDetail(CppSQLite3Statement& s, const MsgReadDetail& d) {
    // The order Id, Session, Count, Time follows the CREATE TABLE in kBookkeeping.
    s.bind(1, d.Id);
    s.bind(2, d.SessionId);
    s.bind(3, d.UnreadCount);
    s.bind(4, TimeHelper::ToTimestamp(d.DateTime));
}
// Serves the three tables whose single column is Id.
void BindId(CppSQLite3Statement& s, const CString& id) { s.bind(1, id); }
void BindSendState(CppSQLite3Statement& s, const ImSendState& state) {
    s.bind(1, state.MsgId);
    s.bind(2, state.SessionId);
    s.bind(3, state.State);
}
void BindUnreadIm(CppSQLite3Statement& s, const UnreadImRecord& record) {
    s.bind(1, record.Id);
    s.bind(2, record.Session);
    s.bind(3, TimeHelper::ToTimestamp(record.Time));
}

}  // namespace

void CStorage_Im::GetUnReadCounts(Callback<ImReadDetailsResult> callback, AsyContext* context) {
    Post(callback, context, true, CallerThread(), [](Connection& c, ImReadDetailsResult& result) {
        // Fields are read by name, so the position of the Time column added by Migrate does not
        // matter here.
        for (CppSQLite3Query query = c.db.execQuery(u"SELECT * FROM UnReadCount"); !query.eof(); query.nextRow()) {
            MsgReadDetail detail;
            detail.Id = query.getStringField(u"Id");
            detail.SessionId = query.getStringField(u"Session");
            detail.UnreadCount = query.getIntField(u"Count");
            detail.DateTime = TimeHelper::ToTime(query.getInt64Field(u"Time"));
            result.Details.push_back(std::move(detail));
        }
    });
}

void CStorage_Im::SetUnReadCounts(const std::vector<MsgReadDetail>& details, Callback<ImStoreResult> callback,
                                  AsyContext* context) {
    // Four values need the Time column, so an older file must have gone through Migrate before
    // this works.
    ReplaceRows(u"UnReadCount", 4, details, &BindReadDetail, callback, context);
}
void CStorage_Im::DelUnReadCounts(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                  AsyContext* context) {
    DeleteIds(u"UnReadCount", ids, callback, context);
}
void CStorage_Im::ClearUnReadCounts(Callback<ImStoreResult> callback, AsyContext* context) {
    DeleteAll(u"UnReadCount", callback, context);
}

void CStorage_Im::GetDelayReadIms(Callback<ImIdsResult> callback, AsyContext* context) {
    GetIds(u"DelayRead", callback, context);
}
void CStorage_Im::SetDelayReadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                  AsyContext* context) {
    // Id is the primary key, so marking the same message again leaves a single row.
    ReplaceRows(u"DelayRead", 1, ids, &BindId, callback, context);
}
void CStorage_Im::DelDelayReadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                  AsyContext* context) {
    DeleteIds(u"DelayRead", ids, callback, context);
}
void CStorage_Im::ClearDelayReadIms(Callback<ImStoreResult> callback, AsyContext* context) {
    DeleteAll(u"DelayRead", callback, context);
}

void CStorage_Im::GetUnfinishedIms(Callback<ImIdsResult> callback, AsyContext* context) {
    GetIds(u"UnfinishedIm", callback, context);
}
void CStorage_Im::SetUnfinishedIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                   AsyContext* context) {
    ReplaceRows(u"UnfinishedIm", 1, ids, &BindId, callback, context);
}
void CStorage_Im::DelUnfinishedIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                   AsyContext* context) {
    DeleteIds(u"UnfinishedIm", ids, callback, context);
}

void CStorage_Im::GetReadFailingIms(Callback<ImIdsResult> callback, AsyContext* context) {
    GetIds(u"ReadFailingIm", callback, context);
}
void CStorage_Im::SetReadFailingIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                    AsyContext* context) {
    ReplaceRows(u"ReadFailingIm", 1, ids, &BindId, callback, context);
}
void CStorage_Im::ClearReadFailingIms(Callback<ImStoreResult> callback, AsyContext* context) {
    DeleteAll(u"ReadFailingIm", callback, context);
}

void CStorage_Im::GetImStates(Callback<ImSendStatesResult> callback, AsyContext* context) {
    Post(callback, context, true, CallerThread(), [](Connection& c, ImSendStatesResult& result) {
        for (CppSQLite3Query query = c.db.execQuery(u"SELECT * FROM ImState"); !query.eof(); query.nextRow())
            result.States.push_back(
                {query.getStringField(u"Id"), query.getStringField(u"Session"), query.getIntField(u"State")});
    });
}
// A later state for the same message id replaces the earlier one, so the table holds the latest
// state per message.
void CStorage_Im::SetImStates(const std::vector<ImSendState>& states, Callback<ImStoreResult> callback,
                              AsyContext* context) {
    ReplaceRows(u"ImState", 3, states, &BindSendState, callback, context);
}
void CStorage_Im::DelImStates(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                              AsyContext* context) {
    DeleteIds(u"ImState", ids, callback, context);
}

// Resolves the noted ids to messages in two stages: group them by session, then fetch each group
// from its conversation table.
void CStorage_Im::GetUnreadIms(Callback<ImMsgsResult> callback, AsyContext* context) {
    Post(callback, context, true, CallerThread(), [this](Connection& c, ImMsgsResult& result) {
        std::map<CString, std::vector<CString>> bySession;
        for (CppSQLite3Query query = c.db.execQuery(u"SELECT * FROM UnreadIm"); !query.eof(); query.nextRow())
            bySession[query.getStringField(u"Session")].push_back(query.getStringField(u"Id"));
        for (const auto& [sessionId, ids] : bySession) {
            // Notes can outlive their conversation or message, since DelMsg does not touch
            // UnreadIm; such ids are passed over without an error.
            if (!HasTable(c, sessionId)) continue;
            const CString head = u"SELECT Data FROM " + Quote(sessionId) + u" WHERE Id IN ";
            for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
                const std::size_t count = std::min(kIdsPerStatement, ids.size() - from);
                CppSQLite3Statement statement = c.db.compileStatement(head + u"(" + Placeholders(count) + u")");
                BindIds(statement, ids, from, count);
                // Messages come session by session in no promised order of time, so a caller that
                // needs one has to sort.
                ReadMsgs(statement, *result.Msgs);
            }
        }
    });
}
void CStorage_Im::SetUnreadIms(const std::vector<UnreadImRecord>& records, Callback<ImStoreResult> callback,
                               AsyContext* context) {
    ReplaceRows(u"UnreadIm", 3, records, &BindUnreadIm, callback, context);
}
void CStorage_Im::DelUnreadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                               AsyContext* context) {
    DeleteIds(u"UnreadIm", ids, callback, context);
}

// ---- searches -----------------------------------------------------------------------------------------

bool CStorage_Im::ConversationTables(Connection& c, std::vector<CString>& tables) {
    if (!LoadTableNames(c, tables)) return false;
    std::erase_if(tables, [](const CString& name) { return !IsConversationTable(name); });
    return true;
}

// Finds at most one message per conversation, the newest match, and at most `limit` in total. The
// index is asked first and gets searchTable as its way to read a single conversation.
bool CStorage_Im::SearchEach(Connection& c, const CString& text, std::vector<ImMsg>& msgs, int limit) {
    msgs.clear();
    msgs.reserve(20);
    std::vector<CString> tables;
    if (!ConversationTables(c, tables)) return false;
    const CString pattern = ContainsPattern(text);
    return Guard(u"", [&] {
        // The newest match of one conversation among its newest `wanted` matches that parses.
        auto searchTable = [&](const CString& name, int wanted) {
            CppSQLite3Statement statement = c.db.compileStatement(u"SELECT Data FROM " + Quote(name) +
                                                                  u" WHERE TextOnly LIKE ?1 ESCAPE '/' ORDER BY DateTime "
                                                                  u"DESC, rowid DESC LIMIT ?2");
            statement.bind(1, pattern);
            statement.bind(2, wanted);
            // The current size plus one stops after the first match that parses; the wider LIMIT
            // leaves further rows to try when the newest ones do not parse.
            ReadMsgs(statement, msgs, static_cast<int>(msgs.size()) + 1);
        };
        if (c.indexed && ImSearchIndex::SearchEach(c.db, {text, pattern, CString()}, tables, limit, msgs, searchTable))
            return;
        // With limit 3 and three tables of which the second has no match, `wanted` goes 3, 2, 2,
        // 1. When it reaches 0 the remaining tables are not searched, so the order of the tables
        // decides which conversations appear.
        int wanted = limit;
        for (const CString& name : tables) {
            if (wanted <= 0) break;
            const std::size_t before = msgs.size();
            searchTable(name, wanted);
            wanted -= static_cast<int>(msgs.size() - before);
        }
    });
}

// Two of the arguments have no name and no effect; the search is the same as Search2.
void CStorage_Im::Search(const CString& text, int limit, int, const CString&, Callback<ImMsgsResult> callback,
                         AsyContext* context) {
    Search2(text, limit, callback, context);
}

void CStorage_Im::Search2(const CString& text, int limit, Callback<ImMsgsResult> callback, AsyContext* context) {
    // Nobody would receive the result, so nothing is posted, and the context stays with the
    // caller.
    if (callback.empty()) return;
    // The answer goes to the user-interface thread whichever thread asked, unlike the other
    // requests, which reply to CallerThread().
    Post(callback, context, false, LogicalThread::UI, [this, text, limit](Connection& c, ImMsgsResult& result) {
        if (!SearchEach(c, text, *result.Msgs, limit)) result.Code = -1;
    });
}

// Runs on the calling thread and drops the success flag, so an error looks like few or no matches.
void CStorage_Im::SearchInAllSessions(const CString& text, std::vector<ImMsg>& msgs, int limit) {
    SearchEach(Current(), text, msgs, limit);
}

void CStorage_Im::SearchInSession(const CString& text, std::vector<ImMsg>& msgs, const CString& sessionId, int offset,
                                  int count) {
    msgs.clear();
    msgs.reserve(20);
    Connection& c = Current();
    Guard(u"", [&] {
        if (!HasTable(c, sessionId)) return;
        // The full range of a 64-bit integer stands for no limit in time.
        if (c.indexed && ImSearchIndex::SearchSession(c.db, {text, ContainsPattern(text), CString()}, sessionId, LLONG_MIN,
                                                      LLONG_MAX, offset, count, msgs))
            return;
        // The rowid settles the order of messages with equal times, so successive pages do not
        // repeat or skip them.
        CppSQLite3Statement statement = c.db.compileStatement(u"SELECT Data FROM " + Quote(sessionId) +
                                                              u" WHERE TextOnly LIKE ?1 ESCAPE '/' "
                                                              u"ORDER BY DateTime DESC, rowid DESC LIMIT ?2, ?3");
        statement.bind(1, ContainsPattern(text));
        statement.bind(2, offset);
        statement.bind(3, count);
        ReadMsgs(statement, msgs, count);
    });
}

// Searches the conversations in one of three ways: reading a further page from hits found earlier,
// taking a first page straight from the index, or finding the hits anew and reading the requested
// part.
void CStorage_Im::SearchAll(const SearchAllQuery& query, Callback<ImMsgsResult> callback, AsyContext* context) {
    Post(callback, context, false, CallerThread(), [this, query](Connection& c, ImMsgsResult& result) {
        // Hits from an earlier answer are used as they are; the text and kind of this query then
        // play no part, so they must belong to the same search.
        std::shared_ptr<const ImSearchHits> hits = query.Hits;
        if (!hits) {
            std::vector<CString> tables;
            if (!ConversationTables(c, tables)) {
                result.Code = -1;
                return;
            }
            // Order is honoured only for paged searches; others are newest first, which is what
            // the shortcut below delivers.
            const ImSearchHits::Search search{query.Text, ContainsPattern(query.Text), KindClause(query.Kind),
                                              query.Paged ? query.Order : SearchAllQuery::kNewestFirst};
            // A first page, newest first, from the index's newest rows.
            if (!query.Paged && query.Limit > 0 && c.indexed &&
                ImSearchIndex::SearchAll(c.db, {search.text, search.pattern, search.kind}, tables, query.Offset, query.Limit,
                                         *result.Msgs))
                return;
            // The table list is moved away here, so it must not be used after this line.
            hits = ImSearchHits::Find(c.db, c.indexed, search, std::move(tables));
        }
        // The hits go back to callers that page, who pass them in again with the next offset.
        // Others get just the messages, and Total is not set for them.
        if (query.Paged || query.Hits) {
            result.Hits = hits;
            result.Total = hits->Total();
        }
        hits->Read(c.db, query.Offset, query.Limit, *result.Msgs);
    });
}

// Searches one conversation within a span of time, both ends included. An unknown session is
// answered with -1, whereas SearchInSession gives an empty list.
void CStorage_Im::SearchSession(const SessionSearchQuery& query, Callback<ImMsgsResult> callback,
                                AsyContext* context) {
    Post(callback, context, false, CallerThread(), [this, query](Connection& c, ImMsgsResult& result) {
        if (!HasTable(c, query.Session)) {
            result.Code = -1;
            return;
        }
        if (c.indexed &&
            ImSearchIndex::SearchSession(c.db, {query.Text, ContainsPattern(query.Text), KindClause(query.Kind)},
                                         query.Session, TimeHelper::ToTimestamp(query.Start),
                                         TimeHelper::ToTimestamp(query.End), query.Offset, query.Limit, *result.Msgs))
            return;
        CppSQLite3Statement statement = c.db.compileStatement(
            u"SELECT Data FROM " + Quote(query.Session) + u" WHERE TextOnly LIKE ?1 ESCAPE '/'" + KindClause(query.Kind) +
            u" AND DateTime <= ?2 AND DateTime >= ?3 ORDER BY DateTime DESC, rowid DESC LIMIT ?4 OFFSET ?5");
        statement.bind(1, ContainsPattern(query.Text));
        statement.bind(2, TimeHelper::ToTimestamp(query.End));
        statement.bind(3, TimeHelper::ToTimestamp(query.Start));
        statement.bind(4, query.Limit);
        statement.bind(5, query.Offset);
        ReadMsgs(statement, *result.Msgs);
    });
}

// Collects the file messages of all conversations without a limit, so the cost grows with the
// whole store.
void CStorage_Im::GetAllFileMsg(Callback<ImMsgsResult> callback, AsyContext* context) {
    Post(callback, context, false, CallerThread(), [this](Connection& c, ImMsgsResult& result) {
        std::vector<CString> tables;
        if (!LoadTableNames(c, tables)) {
            result.Code = -1;
            return;
        }
        for (const CString& name : tables) {
            if (!IsConversationTable(name)) continue;
            CppSQLite3Statement statement = c.db.compileStatement(
                u"SELECT Data FROM " + Quote(name) +
                u" WHERE ItemType LIKE '%File%' OR ItemType LIKE '%MsgFile%' ORDER BY DateTime DESC");
            ReadMsgs(statement, *result.Msgs);
        }
        // Each table came sorted by itself; this merges them into one order over all
        // conversations.
        SortNewestFirst(*result.Msgs);
    });
}
