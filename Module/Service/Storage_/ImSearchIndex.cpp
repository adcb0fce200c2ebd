#include "Module/Service/Storage_/ImSearchIndex.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Module/Component/ImJsonParser.h"
#include "SQLite/TrigramTokenizer.h"
#include "base/Format.h"
#include "base/StringHelper.h"
#include "common/Utility/DbHelper.h"

namespace ImSearchIndex {
namespace {

constexpr const char16_t* kRows = u"kx_search_rows";
constexpr const char16_t* kFts = u"kx_search";
constexpr const char16_t* kSessions = u"kx_search_sessions";
constexpr const char16_t* kState = u"kx_search_state";
constexpr const char16_t* kLog = u"kx_search_log";
constexpr const char16_t* kTriggerPrefix = u"kx_search_t";

// Docids: the time in microseconds (clamped to what fits) times kSlots, plus a free slot.
constexpr std::int64_t kSlots = 1024;
constexpr std::int64_t kMaxTime = LLONG_MAX / kSlots - 2;
std::int64_t Base(std::int64_t time) { return std::clamp<std::int64_t>(time, 0, kMaxTime) * kSlots; }

// Rows looked at newest first before the index is asked: a text found often fills a page among them.
constexpr int kWindow = 4000;
// Newest rows of a conversation read with LIKE by the one-hit-per-conversation search.
constexpr int kRowsPerConversation = 32;
// Matches of a conversation the one-hit-per-conversation search keeps from the index (newest first).
constexpr std::size_t kCandidatesPerConversation = 4;

CString Quote(const CString& name) {
    CString quoted = name;
    quoted.Replace(u"\"", u"\"\"");
    return u"\"" + quoted + u"\"";
}

void Exec(CppSQLite3DB& db, const CString& sql) { DbHelper::Exec(db, sql.GetString()); }

std::int64_t Scalar(CppSQLite3Statement& statement) {
    CppSQLite3Query query = statement.execQuery();
    return query.eof() ? 0 : query.getInt64Field(0);
}

bool IsConversation(const CString& name) {
    static const std::set<CString> bookkeeping = {u"LocalInfo",     u"FailReadMsg",  u"CustomerInfo",
                                                  u"UnReadCount",   u"DelayRead",    u"UnfinishedIm",
                                                  u"ReadFailingIm", u"ImState",      u"UnreadIm"};
    if (bookkeeping.count(name) || IsIndexName(name)) return false;
    const std::u16string_view view = name.View();
    if (view.size() < 7) return true;
    std::u16string head(view.substr(0, 7));
    for (char16_t& c : head)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return head != u"sqlite_";
}

CString TriggerName(std::int64_t sid, const char16_t* what) { return CString(FormatW(u"%s%lld%s", kTriggerPrefix, sid, what)); }

// The triggers that log the changes nobody indexed (the store's own writes set Writing).
void CreateTriggers(CppSQLite3DB& db, std::int64_t sid, const CString& table) {
    const CString when = u" WHEN (SELECT Writing FROM kx_search_state)=0 BEGIN ";
    const CString log(FormatW(u"INSERT INTO kx_search_log VALUES(%lld, ", sid));
    Exec(db, u"CREATE TRIGGER IF NOT EXISTS " + Quote(TriggerName(sid, u"i")) + u" AFTER INSERT ON " + Quote(table) +
                 when + log + u"NEW.rowid); END");
    Exec(db, u"CREATE TRIGGER IF NOT EXISTS " + Quote(TriggerName(sid, u"u")) + u" AFTER UPDATE ON " + Quote(table) +
                 when + log + u"OLD.rowid); " + log + u"NEW.rowid); END");
    Exec(db, u"CREATE TRIGGER IF NOT EXISTS " + Quote(TriggerName(sid, u"d")) + u" AFTER DELETE ON " + Quote(table) +
                 when + log + u"OLD.rowid); END");
}

std::int64_t SidOf(CppSQLite3DB& db, const CString& name) {
    CppSQLite3Statement statement = db.compileStatement(u"SELECT sid FROM kx_search_sessions WHERE Name=?1");
    statement.bind(1, name);
    return Scalar(statement);
}

std::int64_t AddSession(CppSQLite3DB& db, const CString& name) {
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO kx_search_sessions(Name) VALUES(?1)");
    insert.bind(1, name);
    insert.execDML();
    const std::int64_t sid = SidOf(db, name);
    CreateTriggers(db, sid, name);
    return sid;
}

void SetState(CppSQLite3DB& db, int built, std::int64_t sid, std::int64_t upto) {
    CppSQLite3Statement statement = db.compileStatement(u"UPDATE kx_search_state SET Built=?1, Sid=?2, Upto=?3");
    statement.bind(1, built);
    statement.bind(2, sid);
    statement.bind(3, upto);
    statement.execDML();
}

struct State {
    int built = 0;
    std::int64_t sid = 0, upto = 0;
};
State GetState(CppSQLite3DB& db) {
    CppSQLite3Query query = db.execQuery(u"SELECT Built, Sid, Upto FROM kx_search_state");
    State state;
    if (!query.eof()) state = {query.getIntField(0), query.getInt64Field(1), query.getInt64Field(2)};
    return state;
}

// The statements of index changes, made once per write. An index row names its message by the
// conversation and the message row's rowid (stable while the row lives, and growing with the writes, so
// the lookups of a batch fall on the same pages), and keeps the message id to check it.
struct Statements {
    explicit Statements(CppSQLite3DB& db)
        : db(db),
          top(db.compileStatement(u"SELECT max(docid) FROM kx_search_rows WHERE docid BETWEEN ?1 AND ?2")),
          used(db.compileStatement(u"SELECT 1 FROM kx_search_rows WHERE docid=?1")),
          copy(db.compileStatement(u"INSERT INTO kx_search(docid, TextOnly) SELECT docid, TextOnly FROM "
                                   u"kx_search_rows WHERE docid=?1")),
          find(db.compileStatement(u"SELECT docid, Id FROM kx_search_rows WHERE sid=?1 AND rid=?2")),
          unindex(db.compileStatement(u"DELETE FROM kx_search WHERE docid=?1")),
          unrow(db.compileStatement(u"DELETE FROM kx_search_rows WHERE docid=?1")) {}

    // A free docid for the time, after those of the same microsecond.
    std::int64_t Allocate(std::int64_t time) {
        const std::int64_t base = Base(time);
        top.bind(1, base);
        top.bind(2, base + kSlots - 1);
        std::int64_t docid = base;
        {
            CppSQLite3Query query = top.execQuery();
            if (!query.eof() && query.fieldDataType(0) != CppSQLite3Query::kTypeNull) docid = query.getInt64Field(0) + 1;
        }
        if (docid < base + kSlots) return docid;  // after the last of its microsecond: free
        // More than kSlots messages of one microsecond: the next free docid after them.
        for (;; ++docid) {
            used.bind(1, docid);
            CppSQLite3Query query = used.execQuery();
            if (query.eof()) return docid;
        }
    }
    // Indexes row `rid` of the table as it is stored now (time `time`), replacing what was indexed for it;
    // answers the message id it was indexed for before (empty when none).
    CString Put(const CString& table, std::int64_t sid, std::int64_t rid, std::int64_t time) {
        CString was = Remove(sid, rid);
        const std::int64_t docid = Allocate(time);
        CppSQLite3Statement& row = RowInsert(table);
        row.bind(1, docid);
        row.bind(2, sid);
        row.bind(3, rid);
        if (row.execDML() > 0) {
            copy.bind(1, docid);
            copy.execDML();
        }
        return was;
    }
    // Takes row `rid` out of the index; answers the message id it was indexed for (empty when none).
    CString Remove(std::int64_t sid, std::int64_t rid) {
        find.bind(1, sid);
        find.bind(2, rid);
        std::vector<std::int64_t> docids;
        CString id;
        for (CppSQLite3Query query = find.execQuery(); !query.eof(); query.nextRow()) {
            docids.push_back(query.getInt64Field(0));
            id = query.getStringField(1);
        }
        for (std::int64_t docid : docids) RemoveDocid(docid);
        return id;
    }
    void RemoveDocid(std::int64_t docid) {
        unindex.bind(1, docid);  // reads the text from the row, so first
        unindex.execDML();
        unrow.bind(1, docid);
        unrow.execDML();
    }
    // The rowid of message `id` in the table (0 when none).
    std::int64_t RowidOf(const CString& table, const CString& id) {
        auto it = rowids.find(table);
        if (it == rowids.end())
            it = rowids.emplace(table, db.compileStatement(u"SELECT rowid FROM " + Quote(table) + u" WHERE Id=?1")).first;
        it->second.bind(1, id);
        return Scalar(it->second);
    }
    // Copies the text as stored (bytes LIKE reads); a text that would read as a query gets a blank first.
    CppSQLite3Statement& RowInsert(const CString& table) {
        auto it = rowInserts.find(table);
        if (it == rowInserts.end())
            it = rowInserts
                     .emplace(table, db.compileStatement(
                                         u"INSERT INTO kx_search_rows(docid, sid, rid, Id, TextOnly) SELECT ?1, ?2, ?3, Id, "
                                         u"CASE WHEN substr(CAST(TextOnly AS BLOB), 1, 2)=X'FFFE' THEN ' ' || TextOnly "
                                         u"ELSE TextOnly END FROM " +
                                         Quote(table) + u" WHERE rowid=?3"))
                     .first;
        return it->second;
    }

    CppSQLite3DB& db;
    CppSQLite3Statement top, used, copy, find, unindex, unrow;
    std::map<CString, CppSQLite3Statement> rowInserts, rowids;
};

void RemoveAllOf(CppSQLite3DB& db, std::int64_t sid) {
    Statements s(db);
    std::vector<std::int64_t> docids;
    CppSQLite3Statement list = db.compileStatement(u"SELECT docid FROM kx_search_rows WHERE sid=?1");
    list.bind(1, sid);
    for (CppSQLite3Query query = list.execQuery(); !query.eof(); query.nextRow()) docids.push_back(query.getInt64Field(0));
    for (std::int64_t docid : docids) s.RemoveDocid(docid);
}

void ClearIndex(CppSQLite3DB& db) {
    Exec(db, u"DELETE FROM kx_search_rows");
    Exec(db, u"INSERT INTO kx_search(kx_search) VALUES('rebuild')");
    Exec(db, u"DELETE FROM kx_search_sessions");
    Exec(db, u"DELETE FROM kx_search_log");
    std::vector<CString> triggers;
    for (CppSQLite3Query query = db.execQuery(u"SELECT name FROM sqlite_master WHERE type='trigger'"); !query.eof();
         query.nextRow())
        if (query.getStringField(0).Find(kTriggerPrefix) == 0) triggers.push_back(query.getStringField(0));
    for (const CString& name : triggers) Exec(db, u"DROP TRIGGER IF EXISTS " + Quote(name));
}

// Runs body in a transaction of its own with the Writing flag set.
template <class Body>
void InWriteTransaction(CppSQLite3DB& db, Body&& body) {
    DbHelper::Transaction transaction(db);
    Exec(db, u"UPDATE kx_search_state SET Writing=1");
    body();
    Exec(db, u"UPDATE kx_search_state SET Writing=0");
    transaction.Commit();
}

}  // namespace

bool IsIndexName(const CString& name) {
    const std::u16string_view view = name.View();
    const std::u16string_view prefix = kPrefix;
    if (view.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = view[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

void Register(CppSQLite3DB& db) { TrigramTokenizer::Register(db); }

void Check(CppSQLite3DB& db, const std::vector<CString>& tables) {
    std::set<CString> present(tables.begin(), tables.end());
    if (!present.count(kState)) {
        DbHelper::Transaction transaction(db);
        Exec(db, u"CREATE TABLE IF NOT EXISTS kx_search_rows(docid INTEGER PRIMARY KEY, sid INT, rid INT, Id TEXT, "
                 u"TextOnly TEXT)");
        Exec(db, u"CREATE INDEX IF NOT EXISTS kx_search_rows_rid ON kx_search_rows(sid, rid)");
        Exec(db, u"CREATE VIRTUAL TABLE IF NOT EXISTS kx_search USING fts4(content=\"kx_search_rows\", TextOnly, "
                 u"tokenize=kxtrigram, matchinfo=fts3)");
        Exec(db, u"CREATE TABLE IF NOT EXISTS kx_search_sessions(sid INTEGER PRIMARY KEY, Name TEXT UNIQUE)");
        Exec(db, u"CREATE TABLE IF NOT EXISTS kx_search_log(sid INT, rid INT)");
        Exec(db, u"CREATE TABLE kx_search_state(Writing INT, Built INT, Sid INT, Upto INT)");
        const bool empty = std::none_of(tables.begin(), tables.end(), &IsConversation);
        Exec(db, empty ? u"INSERT INTO kx_search_state VALUES(0, 1, 0, 0)" : u"INSERT INTO kx_search_state VALUES(0, 0, 0, 0)");
        transaction.Commit();
        return;
    }
    const State state = GetState(db);
    if (!state.built) return;
    // Built: behind when a conversation table lacks its triggers or the index knows a table that is gone.
    std::map<CString, std::int64_t> sessions;
    for (CppSQLite3Query query = db.execQuery(u"SELECT sid, Name FROM kx_search_sessions"); !query.eof(); query.nextRow())
        sessions[query.getStringField(1)] = query.getInt64Field(0);
    std::set<std::pair<CString, CString>> triggers;  // (trigger, table)
    for (CppSQLite3Query query = db.execQuery(u"SELECT name, tbl_name FROM sqlite_master WHERE type='trigger'");
         !query.eof(); query.nextRow())
        triggers.emplace(query.getStringField(0), query.getStringField(1));
    std::size_t conversations = 0;
    bool behind = false;
    for (const CString& table : tables) {
        if (!IsConversation(table)) continue;
        ++conversations;
        const auto it = sessions.find(table);
        if (it == sessions.end()) {
            behind = true;
            break;
        }
        for (const char16_t* what : {u"i", u"u", u"d"})
            if (!triggers.count({TriggerName(it->second, what), table})) behind = true;
    }
    if (behind || conversations != sessions.size()) SetState(db, 0, 0, 0);
}

Progress GetProgress(CppSQLite3DB& db) {
    Progress progress;
    const State state = GetState(db);
    CppSQLite3Statement count = db.compileStatement(u"SELECT count(*) FROM kx_search_sessions");
    progress.total = static_cast<int>(Scalar(count));
    if (state.built) {
        progress.done = progress.total;
    } else if (state.sid) {
        CppSQLite3Statement done = db.compileStatement(u"SELECT count(*) FROM kx_search_sessions WHERE sid < ?1");
        done.bind(1, state.sid);
        progress.done = static_cast<int>(Scalar(done));
    }
    CppSQLite3Statement log = db.compileStatement(u"SELECT count(*) FROM kx_search_log");
    progress.complete = state.built && Scalar(log) == 0;
    return progress;
}

bool Ready(CppSQLite3DB& db) {
    CppSQLite3Query query = db.execQuery(
        u"SELECT (SELECT Built FROM kx_search_state) AND NOT EXISTS (SELECT 1 FROM kx_search_log)");
    return !query.eof() && query.getIntField(0) == 1;
}

bool Step(CppSQLite3DB& db, int budget) {
    bool worked = false;
    InWriteTransaction(db, [&] {
        Statements s(db);
        std::map<std::int64_t, CString> names;
        for (CppSQLite3Query query = db.execQuery(u"SELECT sid, Name FROM kx_search_sessions"); !query.eof(); query.nextRow())
            names[query.getInt64Field(0)] = query.getStringField(1);
        std::map<CString, bool> existing;  // looked up once a step: each look reads the whole schema
        auto exists = [&](const CString& table) {
            auto it = existing.find(table);
            if (it == existing.end()) it = existing.emplace(table, DbHelper::TableExists(db, table)).first;
            return it->second;
        };
        // Rows that others changed: indexed again as they are now.
        struct Logged {
            std::int64_t rowid, sid, rid;
        };
        std::vector<Logged> logged;
        {
            CppSQLite3Statement list = db.compileStatement(u"SELECT rowid, sid, rid FROM kx_search_log LIMIT ?1");
            list.bind(1, budget);
            for (CppSQLite3Query query = list.execQuery(); !query.eof(); query.nextRow())
                logged.push_back({query.getInt64Field(0), query.getInt64Field(1), query.getInt64Field(2)});
        }
        if (!logged.empty()) {
            worked = true;
            CppSQLite3Statement forget = db.compileStatement(u"DELETE FROM kx_search_log WHERE rowid=?1");
            for (const Logged& entry : logged) {
                s.Remove(entry.sid, entry.rid);
                const auto name = names.find(entry.sid);
                if (name != names.end() && exists(name->second)) {
                    CppSQLite3Statement time =
                        db.compileStatement(u"SELECT DateTime FROM " + Quote(name->second) + u" WHERE rowid=?1");
                    time.bind(1, entry.rid);
                    CppSQLite3Query row = time.execQuery();
                    if (!row.eof()) {
                        const std::int64_t stamp = row.getInt64Field(0);
                        row.finalize();
                        s.Put(name->second, entry.sid, entry.rid, stamp);
                    }
                }
                forget.bind(1, entry.rowid);
                forget.execDML();
            }
            return;
        }
        State state = GetState(db);
        if (state.built) return;
        worked = true;
        if (!state.sid) {  // a fresh start: every conversation table, with its triggers, nothing indexed
            ClearIndex(db);
            std::vector<CString> tables;
            for (CppSQLite3Query query = db.execQuery(u"SELECT name FROM sqlite_master WHERE type='table'"); !query.eof();
                 query.nextRow())
                if (IsConversation(query.getStringField(0))) tables.push_back(query.getStringField(0));
            for (const CString& table : tables) AddSession(db, table);
            CppSQLite3Query first = db.execQuery(u"SELECT min(sid) FROM kx_search_sessions");
            const std::int64_t sid = first.eof() ? 0 : first.getInt64Field(0);
            first.finalize();
            SetState(db, sid ? 0 : 1, sid, 0);
            return;
        }
        const auto name = names.find(state.sid);
        std::int64_t upto = state.upto;
        int rows = 0;
        if (name != names.end() && exists(name->second)) {
            CppSQLite3Statement list = db.compileStatement(u"SELECT rowid, Id, DateTime FROM " + Quote(name->second) +
                                                           u" WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
            list.bind(1, upto);
            list.bind(2, budget);
            CppSQLite3Statement indexed =
                db.compileStatement(u"SELECT 1 FROM kx_search_rows WHERE sid=?1 AND rid=?2 AND Id=?3");
            struct Row {
                std::int64_t rowid;
                CString id;
                std::int64_t time;
            };
            std::vector<Row> batch;
            for (CppSQLite3Query query = list.execQuery(); !query.eof(); query.nextRow())
                batch.push_back({query.getInt64Field(0), query.getStringField(1), query.getInt64Field(2)});
            for (const Row& row : batch) {
                indexed.bind(1, state.sid);
                indexed.bind(2, row.rowid);
                indexed.bind(3, row.id);
                bool known = false;
                {
                    CppSQLite3Query query = indexed.execQuery();
                    known = !query.eof();
                }
                if (!known) s.Put(name->second, state.sid, row.rowid, row.time);
                upto = row.rowid;
            }
            rows = static_cast<int>(batch.size());
        }
        if (rows >= budget) {
            SetState(db, 0, state.sid, upto);
            return;
        }
        CppSQLite3Statement next = db.compileStatement(u"SELECT min(sid) FROM kx_search_sessions WHERE sid > ?1");
        next.bind(1, state.sid);
        const std::int64_t sid = Scalar(next);
        SetState(db, sid ? 0 : 1, sid, 0);
    });
    return worked;
}

// ---- writer -------------------------------------------------------------------------------------------

struct Writer::Impl {
    explicit Impl(CppSQLite3DB& db) : db(db), s(db) {}
    std::int64_t Sid(const CString& sessionId) {
        const auto it = sids.find(sessionId);
        if (it != sids.end()) return it->second;
        const std::int64_t sid = SidOf(db, sessionId);
        sids[sessionId] = sid;
        return sid;
    }
    // The row was indexed for another message, or a message of a ready index was not: the rows were
    // renumbered behind the index (a VACUUM by a tool), which is rebuilt.
    void Check(const CString& id, const CString& indexedAs, bool known) {
        if (indexedAs.IsEmpty() ? known && Ready(db) : indexedAs != id) SetState(db, 0, 0, 0);
    }
    CppSQLite3DB& db;
    Statements s;
    std::map<CString, std::int64_t> sids;
    bool ended = false;
};

Writer::Writer(CppSQLite3DB& db) : m(std::make_unique<Impl>(db)) { Exec(db, u"UPDATE kx_search_state SET Writing=1"); }
Writer::~Writer() = default;

void Writer::TableReady(const CString& sessionId, bool created) {
    if (m->Sid(sessionId)) return;
    m->sids[sessionId] = AddSession(m->db, sessionId);
    // A table that existed unknown to the index: whatever it holds is indexed by a rebuild.
    if (!created) SetState(m->db, 0, 0, 0);
}

void Writer::Put(const CString& sessionId, const CString& id, std::int64_t time, bool rewrite) {
    const std::int64_t sid = m->Sid(sessionId);
    const std::int64_t rid = sid ? m->s.RowidOf(sessionId, id) : 0;
    if (!rid) return;
    m->Check(id, m->s.Put(sessionId, sid, rid, time), rewrite);
}

void Writer::Remove(const CString& sessionId, const CString& id) {
    const std::int64_t sid = m->Sid(sessionId);
    const std::int64_t rid = sid ? m->s.RowidOf(sessionId, id) : 0;
    if (rid) m->Check(id, m->s.Remove(sid, rid), true);
}

void Writer::RemoveSession(const CString& sessionId) {
    const std::int64_t sid = m->Sid(sessionId);
    if (!sid) return;
    RemoveAllOf(m->db, sid);
    CppSQLite3Statement forget = m->db.compileStatement(u"DELETE FROM kx_search_sessions WHERE sid=?1");
    forget.bind(1, sid);
    forget.execDML();
    m->sids.erase(sessionId);
}

void Writer::Clear() {
    ClearIndex(m->db);
    m->sids.clear();
    SetState(m->db, 1, 0, 0);
}

void Writer::EndWrite() {
    Exec(m->db, u"UPDATE kx_search_state SET Writing=0");
    m->ended = true;
}

// ---- searches -----------------------------------------------------------------------------------------

namespace {

// The MATCH expression (bytes, the marker is no text) that finds a superset of the LIKE hits, or empty.
std::string MatchOf(const CString& text) {
    const std::u16string_view view = text.View();
    if (view.empty()) return {};
    for (std::size_t i = 0; i < view.size(); ++i) {
        const char16_t c = view[i];
        if (c == 0) return {};
        if (c >= 0xd800 && c <= 0xdbff) {
            if (i + 1 >= view.size() || view[i + 1] < 0xdc00 || view[i + 1] > 0xdfff) return {};
            ++i;
        } else if (c >= 0xdc00 && c <= 0xdfff) {
            return {};
        }
    }
    const std::string utf8 = StringHelper::CStringToUtf8(text);
    const std::vector<std::string> chars = TrigramTokenizer::TokenChars(utf8.data(), static_cast<int>(utf8.size()));
    const std::size_t n = chars.size(), width = 6;  // four trigrams: one phrase
    std::set<std::size_t> starts = {0};
    if (n > width) starts.insert({n - width, (n - width) / 2});
    std::string match;
    for (std::size_t start : starts) {
        if (!match.empty()) match += ' ';
        match += '"' + TrigramTokenizer::Phrase(chars, start, std::min(width, n)) + '"';
    }
    return match;
}

// The conversation tables of the index and the statements that check a candidate on its own row.
class Checker {
public:
    Checker(CppSQLite3DB& db, const Query& query, const CString& extra) : m_db(db), m_query(query), m_extra(extra) {
        for (CppSQLite3Query q = db.execQuery(u"SELECT sid, Name FROM kx_search_sessions"); !q.eof(); q.nextRow())
            m_names[q.getInt64Field(0)] = q.getStringField(1);
    }
    // The row's Data when message `id` of conversation `sid` matches (with the extra clause, ?3 and ?4
    // bound by `bind`).
    template <class Bind>
    bool Check(std::int64_t sid, const CString& id, CString& data, Bind&& bind) {
        auto it = m_statements.find(sid);
        if (it == m_statements.end()) {
            const auto name = m_names.find(sid);
            if (name == m_names.end()) return false;
            // Made without looking the table up first (which reads the whole schema, long with many
            // conversations); a table that is gone fails here.
            try {
                it = m_statements
                         .emplace(sid, m_db.compileStatement(u"SELECT Data FROM " + Quote(name->second) +
                                                             u" WHERE Id=?1 AND TextOnly LIKE ?2 ESCAPE '/'" +
                                                             m_query.kind + m_extra))
                         .first;
            } catch (const CppSQLite3Exception&) {
                if (DbHelper::TableExists(m_db, name->second)) throw;
                return false;
            }
        }
        CppSQLite3Statement& statement = it->second;
        statement.bind(1, id);
        statement.bind(2, m_query.pattern);
        bind(statement);
        CppSQLite3Query row = statement.execQuery();
        if (row.eof() || !m_hits.emplace(sid, id).second) return false;  // a message indexed twice counts once
        data = row.getStringField(0);
        return true;
    }
    // The hits so far are forgotten (a walk starts again).
    void Restart() { m_hits.clear(); }
    std::unordered_map<CString, std::int64_t> Sids() const {
        std::unordered_map<CString, std::int64_t> sids;
        for (const auto& [sid, name] : m_names) sids.emplace(name, sid);
        return sids;
    }
    const CString* Name(std::int64_t sid) const {
        const auto it = m_names.find(sid);
        return it == m_names.end() ? nullptr : &it->second;
    }

private:
    CppSQLite3DB& m_db;
    const Query& m_query;
    CString m_extra;
    std::map<std::int64_t, CString> m_names;
    std::unordered_map<std::int64_t, CppSQLite3Statement> m_statements;
    std::set<std::pair<std::int64_t, CString>> m_hits;
};

// Candidates newest first: the window (the newest kWindow rows of the index) or the index's matches;
// visit(sid, id) returns false to stop. Answers whether the window held fewer rows than kWindow.
template <class Visit>
bool Walk(CppSQLite3DB& db, const std::string& match, const CString& pattern, bool window, std::int64_t low,
          std::int64_t high, std::int64_t sid, Visit&& visit) {
    const CString only = sid ? u" AND r.sid=?5" : u"";
    CppSQLite3Statement statement =
        window ? db.compileStatement(u"SELECT r.sid, r.Id, r.TextOnly LIKE ?4 ESCAPE '/' FROM kx_search_rows r WHERE "
                                     u"r.docid BETWEEN ?2 AND ?3" + only + u" ORDER BY r.docid DESC LIMIT ?1")
               : db.compileStatement(u"SELECT r.sid, r.Id, 1 FROM kx_search f, kx_search_rows r WHERE kx_search MATCH ?1 "
                                     u"AND f.docid BETWEEN ?2 AND ?3 AND r.docid=f.docid AND r.TextOnly LIKE ?4 "
                                     u"ESCAPE '/'" + only + u" ORDER BY f.docid DESC");
    if (window)
        statement.bind(1, kWindow);
    else
        statement.bindBlob(1, match.data(), static_cast<int>(match.size()));
    statement.bind(2, low);
    statement.bind(3, high);
    statement.bind(4, pattern);
    if (sid) statement.bind(5, sid);
    int rows = 0;
    for (CppSQLite3Query query = statement.execQuery(); !query.eof(); query.nextRow()) {
        ++rows;
        if (query.getIntField(2) != 1) continue;
        if (!visit(query.getInt64Field(0), query.getStringField(1))) return false;
    }
    return window && rows < kWindow;
}

constexpr std::int64_t kHighest = LLONG_MAX;

}  // namespace

bool SearchAll(CppSQLite3DB& db, const Query& query, int offset, int limit, std::vector<ImMsg>& msgs) {
    const std::string match = MatchOf(query.text);
    if (match.empty() || !Ready(db)) return false;
    offset = std::max(offset, 0);
    const std::size_t need = limit > 0 ? static_cast<std::size_t>(offset) + static_cast<std::size_t>(limit) : SIZE_MAX;
    Checker checker(db, query, CString());
    std::vector<ImMsg> found;
    auto visit = [&](std::int64_t sid, const CString& id) {
        CString data;
        ImMsg msg;
        if (checker.Check(sid, id, data, [](CppSQLite3Statement&) {}) && ImJsonParser::Parse(msg, data))
            found.push_back(std::move(msg));
        return found.size() < need;
    };
    const bool windowed = limit > 0 && Walk(db, match, query.pattern, true, 0, kHighest, 0, visit);
    if (!windowed && found.size() < need) {
        found.clear();
        checker.Restart();
        Walk(db, match, query.pattern, false, LLONG_MIN, kHighest, 0, visit);
    }
    for (std::size_t i = static_cast<std::size_t>(offset); i < found.size() && i < need; ++i)
        msgs.push_back(std::move(found[i]));
    return true;
}

bool SearchSession(CppSQLite3DB& db, const Query& query, const CString& sessionId, std::int64_t start,
                   std::int64_t end, int offset, int limit, std::vector<ImMsg>& msgs) {
    const std::string match = MatchOf(query.text);
    if (match.empty() || !Ready(db)) return false;
    const std::int64_t sid = SidOf(db, sessionId);
    if (!sid) return false;
    offset = std::max(offset, 0);
    // Hits in order: those before `offset` skipped, then taken (parsed or not) until `limit`.
    int seen = 0, taken = 0;
    auto take = [&](const CString& data) {
        if (seen++ < offset) return true;
        ImMsg msg;
        if (ImJsonParser::Parse(msg, data)) msgs.push_back(std::move(msg));
        return limit < 0 || ++taken < limit;
    };
    if (limit == 0) return true;
    // The conversation's newest rows first, with LIKE as it stands.
    {
        CppSQLite3Statement window = db.compileStatement(
            u"SELECT Data, (TextOnly LIKE ?1 ESCAPE '/'" + query.kind + u") FROM " + Quote(sessionId) +
            u" WHERE DateTime <= ?2 AND DateTime >= ?3 ORDER BY DateTime DESC LIMIT ?4");
        window.bind(1, query.pattern);
        window.bind(2, end);
        window.bind(3, start);
        window.bind(4, kWindow);
        int rows = 0;
        bool full = false;
        for (CppSQLite3Query q = window.execQuery(); !q.eof() && !full; q.nextRow()) {
            ++rows;
            if (q.getIntField(1) == 1 && !take(q.getStringField(0))) full = true;
        }
        if (full || rows < kWindow) return true;
    }
    msgs.clear();
    seen = taken = 0;
    Checker checker(db, query, u" AND DateTime <= ?3 AND DateTime >= ?4");
    if (end < start) return true;
    Walk(db, match, query.pattern, false, Base(start), Base(end) + kSlots - 1, sid,
         [&](std::int64_t candidate, const CString& id) {
             CString data;
             if (!checker.Check(candidate, id, data, [&](CppSQLite3Statement& s) {
                     s.bind(3, end);
                     s.bind(4, start);
                 }))
                 return true;
             return take(data);
         });
    return true;
}

bool SearchEach(CppSQLite3DB& db, const Query& query, const std::vector<CString>& tables, int limit,
                std::vector<ImMsg>& msgs, const std::function<void(const CString&, int)>& fallback) {
    const std::string match = MatchOf(query.text);
    if (match.empty() || !Ready(db)) return false;
    Checker checker(db, query, CString());
    // The newest hit of each conversation (its Data), as the walk finds them.
    std::unordered_map<CString, CString> newest;
    std::vector<CString> order;
    for (const CString& table : tables)
        if (IsConversation(table)) order.push_back(table);
    // Done once the first `limit` conversations in order all have a hit that parses.
    std::size_t decided = 0;
    int answered = 0;
    auto enough = [&] {
        for (; decided < order.size() && answered < limit; ++decided) {
            const auto it = newest.find(order[decided]);
            ImMsg msg;
            if (it == newest.end() || !ImJsonParser::Parse(msg, it->second)) return false;
            ++answered;
        }
        return true;
    };
    auto visit = [&](std::int64_t sid, const CString& id) {
        const CString* name = checker.Name(sid);
        if (!name || newest.count(*name)) return true;
        CString data;
        if (!checker.Check(sid, id, data, [](CppSQLite3Statement&) {})) return true;
        newest.emplace(*name, data);
        return !(*name == (decided < order.size() ? order[decided] : CString()) && enough());
    };
    // The conversations in order, each by its newest rows as LIKE reads them, while they give a hit: a
    // text found often is answered there at once (the index would list it in every conversation).
    for (const CString& table : order) {
        if (limit <= 0 || enough()) break;
        CppSQLite3Statement rows = db.compileStatement(u"SELECT Data, TextOnly LIKE ?1 ESCAPE '/' FROM " + Quote(table) +
                                                       u" ORDER BY DateTime DESC LIMIT ?2");
        rows.bind(1, query.pattern);
        rows.bind(2, kRowsPerConversation);
        bool hit = false;
        for (CppSQLite3Query q = rows.execQuery(); !q.eof() && !hit; q.nextRow())
            if (q.getIntField(1) == 1) {
                newest.emplace(table, q.getStringField(0));
                hit = true;
            }
        if (!hit) break;
    }
    if (limit > 0 && !enough() && !Walk(db, match, query.pattern, true, 0, kHighest, 0, visit) && !enough()) {
        // Every match of the index, noted per conversation without reading the conversation's rows; then
        // only the conversations that can be in the answer, in order, are checked (a word found in one
        // message of a thousand would otherwise check a row in every conversation).
        std::unordered_map<CString, std::vector<CString>> candidates;
        std::unordered_set<CString> capped;
        Walk(db, match, query.pattern, false, LLONG_MIN, kHighest, 0, [&](std::int64_t sid, const CString& id) {
            const CString* name = checker.Name(sid);
            if (!name || newest.count(*name)) return true;
            std::vector<CString>& ids = candidates[*name];
            if (ids.size() < kCandidatesPerConversation)
                ids.push_back(id);
            else
                capped.insert(*name);
            return true;
        });
        const std::unordered_map<CString, std::int64_t> sids = checker.Sids();
        while (!enough() && decided < order.size()) {
            const CString& table = order[decided];
            const auto ids = candidates.find(table);
            if (newest.count(table) || ids == candidates.end()) {
                ++decided;  // no match (or one that does not parse): decided, not answered
                continue;
            }
            CString data;
            bool found = false;
            for (const CString& id : ids->second)
                if ((found = checker.Check(sids.at(table), id, data, [](CppSQLite3Statement&) {}))) break;
            if (!found && capped.count(table)) {
                // Past the candidates kept: the conversation's newest match as LIKE reads it.
                CppSQLite3Statement like = db.compileStatement(u"SELECT Data FROM " + Quote(table) +
                                                               u" WHERE TextOnly LIKE ?1 ESCAPE '/' ORDER BY DateTime DESC LIMIT 1");
                like.bind(1, query.pattern);
                CppSQLite3Query row = like.execQuery();
                if ((found = !row.eof())) data = row.getStringField(0);
            }
            if (found)
                newest.emplace(table, data);
            else
                ++decided;
        }
    }
    int wanted = limit;
    for (const CString& table : order) {
        if (wanted <= 0) break;
        const auto it = newest.find(table);
        if (it == newest.end()) continue;
        ImMsg msg;
        const std::size_t before = msgs.size();
        if (ImJsonParser::Parse(msg, it->second))
            msgs.push_back(std::move(msg));
        else
            fallback(table, wanted);
        wanted -= static_cast<int>(msgs.size() - before);
    }
    return true;
}

}  // namespace ImSearchIndex
