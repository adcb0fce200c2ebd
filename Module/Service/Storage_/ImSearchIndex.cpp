#include "Module/Service/Storage_/ImSearchIndex.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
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

// The microsecond a docid was given for (docids of more than kSlots messages of one microsecond spill
// into the next ones).
std::int64_t Group(std::int64_t docid) { return docid / kSlots; }

constexpr auto Quote = &DbHelper::QuoteName;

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
                                         u"INSERT INTO kx_search_rows(docid, sid, rid, Id, TextOnly, ItemType) SELECT ?1, ?2, ?3, "
                                         u"Id, CASE WHEN substr(CAST(TextOnly AS BLOB), 1, 2)=X'FFFE' THEN ' ' || TextOnly "
                                         u"ELSE TextOnly END, ItemType FROM " +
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
    if (present.count(kState) && DbHelper::ResultColumns(db, u"SELECT * FROM kx_search_rows") < 6) {
        // Rows of an older index, without their item kinds: indexed again, in the rebuild's steps.
        DbHelper::Transaction transaction(db);
        Exec(db, u"ALTER TABLE kx_search_rows ADD COLUMN ItemType TEXT");
        SetState(db, 0, 0, 0);
        transaction.Commit();
        return;
    }
    if (!present.count(kState)) {
        DbHelper::Transaction transaction(db);
        Exec(db, u"CREATE TABLE IF NOT EXISTS kx_search_rows(docid INTEGER PRIMARY KEY, sid INT, rid INT, Id TEXT, "
                 u"TextOnly TEXT, ItemType TEXT)");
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

constexpr std::int64_t kHighest = LLONG_MAX;

// The conversations the index knows, by sid: the table's name and its place in the file's tables (-1
// when it is not among them).
class Sessions {
public:
    Sessions(CppSQLite3DB& db, const std::vector<CString>& tables) {
        std::unordered_map<CString, int> places;
        for (std::size_t i = 0; i < tables.size(); ++i) places.emplace(tables[i], static_cast<int>(i));
        for (CppSQLite3Query q = db.execQuery(u"SELECT sid, Name FROM kx_search_sessions"); !q.eof(); q.nextRow()) {
            Entry entry{q.getStringField(1), -1};
            const auto it = places.find(entry.name);
            if (it != places.end()) entry.place = it->second;
            m_entries.emplace(q.getInt64Field(0), std::move(entry));
        }
    }
    struct Entry {
        CString name;
        int place;
    };
    // Null for a conversation the index does not know or the file no longer has.
    const Entry* Find(std::int64_t sid) const {
        const auto it = m_entries.find(sid);
        return it == m_entries.end() || it->second.place < 0 ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::int64_t, Entry> m_entries;
};

// A conversation's row of a candidate, read by the rowid it was indexed at and its message id (by the id
// alone when the row moved): columns rowid, DateTime, whether it matches (LIKE on the row, the kind
// clause, the caller's extra clause) and the caller's columns. Parameters: ?1 rowid, ?2 id, ?3 the
// pattern, ?4 on the caller's (bound by `bind`).
class Rows {
public:
    Rows(CppSQLite3DB& db, const CString& pattern, const CString& clause, const CString& columns)
        : m_db(db), m_pattern(pattern), m_clause(clause), m_columns(columns) {}

    // The row, or eof when there is none (or the table is gone).
    template <class Bind>
    CppSQLite3Query Read(const CString& table, std::int64_t rowid, const CString& id, Bind&& bind) {
        Pair* pair = Statements(table);
        if (!pair) return CppSQLite3Query();
        for (CppSQLite3Statement* statement : {&pair->byRowid, &pair->byId}) {
            statement->bind(1, rowid);
            statement->bind(2, id);
            statement->bind(3, m_pattern);
            bind(*statement);
            CppSQLite3Query row = statement->execQuery();
            if (!row.eof()) return row;
        }
        return CppSQLite3Query();
    }
    CppSQLite3Query Read(const CString& table, std::int64_t rowid, const CString& id) {
        return Read(table, rowid, id, [](CppSQLite3Statement&) {});
    }

private:
    struct Pair {
        CppSQLite3Statement byRowid, byId;
    };
    Pair* Statements(const CString& table) {
        auto it = m_statements.find(table);
        if (it != m_statements.end()) return &it->second;
        const CString head = u"SELECT rowid, DateTime, (TextOnly LIKE ?3 ESCAPE '/'" + m_clause + u")" + m_columns +
                             u" FROM " + Quote(table);
        // Made without looking the table up first (which reads the whole schema, long with many
        // conversations); a table that is gone fails here.
        try {
            Pair pair{m_db.compileStatement(head + u" WHERE rowid=?1 AND Id=?2"), m_db.compileStatement(head + u" WHERE Id=?2")};
            return &m_statements.emplace(table, std::move(pair)).first->second;
        } catch (const CppSQLite3Exception&) {
            if (DbHelper::TableExists(m_db, table)) throw;
            return nullptr;
        }
    }

    CppSQLite3DB& m_db;
    CString m_pattern, m_clause, m_columns;
    std::unordered_map<CString, Pair> m_statements;
};

// A candidate of the index: a row of a conversation whose indexed text matches.
struct Found {
    std::int64_t sid = 0, rid = 0, docid = 0;
    CString id;
};

// The index's candidates newest first (docid order) between docids `low` and `high`, of one
// conversation when `sid` is not 0: the newest `window` index rows (their indexed text checked with
// LIKE) when `window` > 0, else the full-text matches (whose doclists FTS reads whole first).
class Walk {
public:
    Walk(CppSQLite3DB& db, const std::string& match, const CString& pattern, int window, std::int64_t low,
         std::int64_t high, std::int64_t sid)
        : m_window(window) {
        const CString only = sid ? u" AND r.sid=?5" : u"";
        m_statement = window > 0 ? db.compileStatement(u"SELECT r.sid, r.rid, r.docid, r.Id, r.TextOnly LIKE ?4 ESCAPE '/' FROM "
                                                       u"kx_search_rows r WHERE r.docid BETWEEN ?2 AND ?3" + only +
                                                       u" ORDER BY r.docid DESC LIMIT ?1")
                                 : db.compileStatement(u"SELECT r.sid, r.rid, r.docid, r.Id, 1 FROM kx_search f, kx_search_rows r "
                                                       u"WHERE kx_search MATCH ?1 AND f.docid BETWEEN ?2 AND ?3 AND r.docid=f.docid "
                                                       u"AND r.TextOnly LIKE ?4 ESCAPE '/'" + only + u" ORDER BY f.docid DESC");
        if (window > 0)
            m_statement.bind(1, window);
        else
            m_statement.bindBlob(1, match.data(), static_cast<int>(match.size()));
        m_statement.bind(2, low);
        m_statement.bind(3, high);
        m_statement.bind(4, pattern);
        if (sid) m_statement.bind(5, sid);
    }
    // The next candidate; false at the end.
    bool Next(Found& found) {
        for (;;) {
            if (!m_started) {
                m_query = m_statement.execQuery();
                m_started = true;
            } else if (!m_query.eof()) {
                m_query.nextRow();
            }
            if (m_query.eof()) return false;
            ++m_rows;
            m_last = m_query.getInt64Field(2);
            if (m_query.getIntField(4) != 1) continue;
            found = {m_query.getInt64Field(0), m_query.getInt64Field(1), m_last, m_query.getStringField(3)};
            return true;
        }
    }
    // Whether a window held every index row of its range.
    bool WholeRange() const { return m_window > 0 && m_rows < m_window; }
    // The docid of the last row read (candidate or not).
    std::int64_t Last() const { return m_last; }

private:
    int m_window;
    CppSQLite3Statement m_statement;
    CppSQLite3Query m_query;
    bool m_started = false;
    int m_rows = 0;
    std::int64_t m_last = kHighest;
};

// Where a hit stands in the searches' order (ImSearchIndex.h).
struct Place {
    std::int64_t time = 0;
    int table = 0;
    std::int64_t rowid = 0;
};
bool Before(const Place& a, const Place& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.table != b.table) return a.table < b.table;
    return a.rowid > b.rowid;
}

// The first `need` hits in the searches' order (all of them when `need` is SIZE_MAX) out of candidates
// met newest first: collected until `need` are known and no later candidate can be as new as the
// `need`-th, then sorted. With `parse`, rows whose Data does not parse are left out and not counted.
class Collector {
public:
    Collector(std::size_t need, bool parse) : m_need(need), m_parse(parse) {}
    // Whether a candidate of this docid (or any later, older one) may still be among the first `need`.
    bool Wants(std::int64_t docid) const { return m_hits.size() < m_need || docid >= m_boundary; }
    // A hit; false when it was met before (a message indexed twice counts once).
    bool Add(const Place& place, const CString& data) {
        if (!m_seen.emplace(place.table, place.rowid).second) return false;
        Hit hit{place, data, ImMsg()};
        if (m_parse && !ImJsonParser::Parse(hit.msg, data)) return true;
        m_hits.push_back(std::move(hit));
        if (m_hits.size() >= m_need) {
            std::vector<std::int64_t> times;
            for (const Hit& h : m_hits) times.push_back(h.place.time);
            std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(m_need - 1), times.end(),
                             std::greater<>());
            m_boundary = Base(times[m_need - 1]);
        }
        return true;
    }
    std::size_t Size() const { return m_hits.size(); }
    // Hits [from, need) in order, as messages (unparsed rows are skipped here when they were counted).
    void Take(std::size_t from, std::vector<ImMsg>& msgs) {
        std::sort(m_hits.begin(), m_hits.end(), [](const Hit& a, const Hit& b) { return Before(a.place, b.place); });
        for (std::size_t i = from; i < m_hits.size() && i < m_need; ++i) {
            if (m_parse) {
                msgs.push_back(std::move(m_hits[i].msg));
            } else {
                ImMsg msg;
                if (ImJsonParser::Parse(msg, m_hits[i].data)) msgs.push_back(std::move(msg));
            }
        }
    }

private:
    struct Hit {
        Place place;
        CString data;
        ImMsg msg;
    };
    std::size_t m_need;
    bool m_parse;
    std::int64_t m_boundary = LLONG_MIN;
    std::vector<Hit> m_hits;
    std::set<std::pair<int, std::int64_t>> m_seen;
};

// Rows of the index looked at newest first before its full-text matches: a text found often fills a
// page among them.
constexpr int kWindow = 4000;

}  // namespace

bool SearchAll(CppSQLite3DB& db, const Query& query, const std::vector<CString>& tables, int offset, int limit,
               std::vector<ImMsg>& msgs) {
    const std::string match = MatchOf(query.text);
    if (match.empty() || limit <= 0 || !Ready(db)) return false;
    DbHelper::ReadLock lock(db);
    offset = std::max(offset, 0);
    Sessions sessions(db, tables);
    Rows rows(db, query.pattern, query.kind, u", Data");
    Collector collector(static_cast<std::size_t>(offset) + static_cast<std::size_t>(limit), true);
    auto visit = [&](Walk& walk) {
        for (Found found; walk.Next(found);) {
            if (!collector.Wants(found.docid)) return;
            const Sessions::Entry* session = sessions.Find(found.sid);
            if (!session) continue;
            CppSQLite3Query row = rows.Read(session->name, found.rid, found.id);
            if (!row.eof() && row.getIntField(2) == 1)
                collector.Add({row.getInt64Field(1), session->place, row.getInt64Field(0)}, row.getStringField(3));
        }
    };
    // The newest rows of the index first, then the full-text matches older than them.
    Walk window(db, match, query.pattern, kWindow, LLONG_MIN, kHighest, 0);
    visit(window);
    if (!window.WholeRange() && collector.Wants(window.Last() - 1)) {
        Walk rest(db, match, query.pattern, 0, LLONG_MIN, window.Last() - 1, 0);
        visit(rest);
    }
    collector.Take(static_cast<std::size_t>(offset), msgs);
    return true;
}

bool SearchSession(CppSQLite3DB& db, const Query& query, const CString& sessionId, std::int64_t start,
                   std::int64_t end, int offset, int limit, std::vector<ImMsg>& msgs) {
    const std::string match = MatchOf(query.text);
    if (match.empty() || !Ready(db)) return false;
    const std::int64_t sid = SidOf(db, sessionId);
    if (!sid) return false;
    offset = std::max(offset, 0);
    if (limit == 0 || end < start) return true;
    DbHelper::ReadLock lock(db);
    const std::size_t need = limit < 0 ? SIZE_MAX : static_cast<std::size_t>(offset) + static_cast<std::size_t>(limit);
    // Unparsed rows count, as LIMIT counts them; parsed when taken.
    Collector collector(need, false);
    // The conversation's newest rows first, with LIKE as it stands, in the searches' order.
    std::int64_t oldest = kHighest;
    {
        CppSQLite3Statement window = db.compileStatement(
            u"SELECT Data, (TextOnly LIKE ?1 ESCAPE '/'" + query.kind + u"), DateTime, rowid FROM " + Quote(sessionId) +
            u" WHERE DateTime <= ?2 AND DateTime >= ?3 ORDER BY DateTime DESC, rowid DESC LIMIT ?4");
        window.bind(1, query.pattern);
        window.bind(2, end);
        window.bind(3, start);
        window.bind(4, kWindow);
        int rows = 0;
        for (CppSQLite3Query q = window.execQuery(); !q.eof(); q.nextRow()) {
            ++rows;
            oldest = q.getInt64Field(2);
            if (q.getIntField(1) == 1) collector.Add({oldest, 0, q.getInt64Field(3)}, q.getStringField(0));
            if (collector.Size() >= need) break;
        }
        if (collector.Size() >= need || rows < kWindow) {
            collector.Take(static_cast<std::size_t>(offset), msgs);
            return true;
        }
    }
    // Then the full-text matches from the time of the window's oldest row on (those met are not
    // counted twice).
    Rows rows(db, query.pattern, query.kind + u" AND DateTime <= ?4 AND DateTime >= ?5", u", Data");
    Walk walk(db, match, query.pattern, 0, Base(start), Base(std::min(end, oldest)) + kSlots - 1, sid);
    for (Found found; walk.Next(found) && collector.Wants(found.docid);) {
        CppSQLite3Query row = rows.Read(sessionId, found.rid, found.id, [&](CppSQLite3Statement& s) {
            s.bind(4, end);
            s.bind(5, start);
        });
        if (!row.eof() && row.getIntField(2) == 1) collector.Add({row.getInt64Field(1), 0, row.getInt64Field(0)}, row.getStringField(3));
    }
    collector.Take(static_cast<std::size_t>(offset), msgs);
    return true;
}

namespace {

// The one-hit-per-conversation search: the conversations in the file's order, each decided (its newest
// match, or none) by whichever of two readers comes to it first. The scan reads the conversation at the
// front newest first with LIKE; the walk reads the index's matches newest first, keeping the newest few
// of each conversation. A conversation the walk met is decided once the walk went past the time of the
// newest it met there (matches of one time wait for their peers) and one of those passes on its own
// row; one it never met is decided by the walk's end.
class EachSearch {
public:
    EachSearch(CppSQLite3DB& db, const Query& query, const std::string& match, const std::vector<CString>& tables)
        : m_db(db), m_query(query), m_match(match), m_tables(tables), m_sessions(db, tables),
          m_rows(db, query.pattern, CString(), u", Data") {
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (IsConversation(tables[i])) m_order.push_back(static_cast<int>(i));
        m_met.resize(tables.size());
    }

    // Appends the answer: the first `limit` conversations (in order) that have a match, each by the data
    // of its newest match (`answer(table, data)`), or by `fallback` when that data does not parse.
    template <class Answer>
    void Run(int limit, Answer&& answer) {
        int answered = 0;
        for (std::size_t front = 0; front < m_order.size() && answered < limit;) {
            const int table = m_order[front];
            Decision decision = Decide(table);
            if (decision == Decision::kUndecided) {
                Step(table);
                continue;
            }
            if (decision == Decision::kMatch && answer(m_tables[static_cast<std::size_t>(table)], m_data, limit - answered))
                ++answered;
            ++front;
            m_scan.reset();
        }
    }

private:
    enum class Decision { kUndecided, kNone, kMatch };
    // Matches of a conversation kept from the walk (the newest, all those of its newest time).
    static constexpr std::size_t kKept = 4;
    struct Met {
        std::vector<Found> found;
        bool capped = false;
    };
    struct Scan {
        int table = -1;
        CppSQLite3Statement statement;
        CppSQLite3Query query;
        bool started = false;
    };
    // Rows the scan reads before the walk starts, then in turns: scan rows, walk candidates.
    static constexpr int kScanFirst = 2048, kScanTurn = 256, kWalkTurn = 64;

    Decision Decide(int table) {
        if (m_decided == table) return m_decision;
        Met& met = m_met[static_cast<std::size_t>(table)];
        while (!met.found.empty()) {
            // The matches of the newest time the walk met here, once the walk is past that time.
            const std::int64_t group = Group(met.found.front().docid);
            if (!m_walkDone && Group(m_walked) >= group) return Decision::kUndecided;
            std::size_t size = 0;
            bool hit = false;
            std::int64_t bestTime = LLONG_MIN, bestRowid = LLONG_MIN;
            for (; size < met.found.size() && Group(met.found[size].docid) == group; ++size) {
                const Found& f = met.found[size];
                CppSQLite3Query row = m_rows.Read(m_tables[static_cast<std::size_t>(table)], f.rid, f.id);
                if (row.eof() || row.getIntField(2) != 1) continue;
                const std::int64_t time = row.getInt64Field(1), rowid = row.getInt64Field(0);
                if (!hit || time > bestTime || (time == bestTime && rowid > bestRowid)) {
                    hit = true;
                    bestTime = time;
                    bestRowid = rowid;
                    m_data = row.getStringField(3);
                }
            }
            if (hit) return Decided(table, Decision::kMatch);
            met.found.erase(met.found.begin(), met.found.begin() + static_cast<std::ptrdiff_t>(size));
            // Past the matches kept: the conversation as LIKE reads it, by the scan alone.
            if (met.found.empty() && met.capped) {
                met.capped = false;
                m_scanOnly = table;
            }
        }
        if (m_walkDone && m_scanOnly != table) return Decided(table, Decision::kNone);
        return Decision::kUndecided;
    }
    Decision Decided(int table, Decision decision) {
        m_decided = table;
        m_decision = decision;
        return decision;
    }

    // One turn of reading for the conversation at the front.
    void Step(int table) {
        if (!m_walkDone && m_scanOnly != table && m_scanned >= kScanFirst && m_turn++ % 2 == 1)
            WalkTurn();
        else
            ScanTurn(table);
    }
    void ScanTurn(int table) {
        if (!m_scan || m_scan->table != table) {
            m_scan.emplace();
            m_scan->table = table;
            m_scan->statement = m_db.compileStatement(u"SELECT rowid, DateTime, TextOnly LIKE ?1 ESCAPE '/' FROM " +
                                                      Quote(m_tables[static_cast<std::size_t>(table)]) +
                                                      u" ORDER BY DateTime DESC, rowid DESC");
            m_scan->statement.bind(1, m_query.pattern);
        }
        for (int n = 0; n < kScanTurn; ++n, ++m_scanned) {
            if (!m_scan->started) {
                m_scan->query = m_scan->statement.execQuery();
                m_scan->started = true;
            } else {
                m_scan->query.nextRow();
            }
            if (m_scan->query.eof()) {
                Decided(table, Decision::kNone);
                return;
            }
            if (m_scan->query.getIntField(2) != 1) continue;
            CppSQLite3Statement data = m_db.compileStatement(u"SELECT Data FROM " + Quote(m_tables[static_cast<std::size_t>(table)]) +
                                                             u" WHERE rowid=?1");
            data.bind(1, m_scan->query.getInt64Field(0));
            CppSQLite3Query row = data.execQuery();
            m_data = row.eof() ? CString() : row.getStringField(0);
            Decided(table, Decision::kMatch);
            return;
        }
    }
    void WalkTurn() {
        if (!m_walk) m_walk.emplace(m_db, m_match, m_query.pattern, 0, LLONG_MIN, kHighest, 0);
        Found found;
        for (int n = 0; n < kWalkTurn; ++n) {
            if (!m_walk->Next(found)) {
                m_walkDone = true;
                return;
            }
            m_walked = found.docid;
            const Sessions::Entry* session = m_sessions.Find(found.sid);
            if (!session) continue;
            Met& met = m_met[static_cast<std::size_t>(session->place)];
            if (met.found.size() < kKept || Group(found.docid) == Group(met.found.front().docid))
                met.found.push_back(std::move(found));
            else
                met.capped = true;
        }
    }

    CppSQLite3DB& m_db;
    const Query& m_query;
    const std::string& m_match;
    const std::vector<CString>& m_tables;
    Sessions m_sessions;
    Rows m_rows;
    std::vector<int> m_order;
    std::vector<Met> m_met;
    std::optional<Walk> m_walk;
    bool m_walkDone = false;
    std::int64_t m_walked = kHighest;  // the docid the walk reached
    std::optional<Scan> m_scan;
    int m_scanned = 0, m_turn = 0;
    int m_scanOnly = -1;  // the conversation left to the scan
    int m_decided = -1;
    Decision m_decision = Decision::kUndecided;
    CString m_data;  // the decided conversation's newest match
};

}  // namespace

bool SearchEach(CppSQLite3DB& db, const Query& query, const std::vector<CString>& tables, int limit,
                std::vector<ImMsg>& msgs, const std::function<void(const CString&, int)>& fallback) {
    const std::string match = MatchOf(query.text);
    if (match.empty() || !Ready(db)) return false;
    if (limit <= 0) return true;
    DbHelper::ReadLock lock(db);
    EachSearch search(db, query, match, tables);
    search.Run(limit, [&](const CString& table, const CString& data, int wanted) {
        ImMsg msg;
        if (ImJsonParser::Parse(msg, data)) {
            msgs.push_back(std::move(msg));
            return true;
        }
        const std::size_t before = msgs.size();
        fallback(table, wanted);
        return msgs.size() > before;
    });
    return true;
}

// ---- every hit ----------------------------------------------------------------------------------------

bool Estimate(CppSQLite3DB& db, const Query& query, double& share) {
    if (MatchOf(query.text).empty() || !Ready(db)) return false;
    std::int64_t low = 0, high = 0;
    {
        CppSQLite3Query range = db.execQuery(u"SELECT min(docid), max(docid) FROM kx_search_rows");
        if (range.eof()) return false;
        low = range.getInt64Field(0);
        high = range.getInt64Field(1);
    }
    // Runs of rows at evenly spread docids (the index's times).
    constexpr int kRuns = 16, kRun = 128;
    CppSQLite3Statement run = db.compileStatement(
        u"SELECT count(*), sum(TextOnly LIKE ?1 ESCAPE '/') FROM (SELECT TextOnly FROM kx_search_rows WHERE docid >= ?2 "
        u"ORDER BY docid LIMIT ?3)");
    std::int64_t read = 0, matched = 0;
    for (int i = 0; i < kRuns; ++i) {
        run.bind(1, query.pattern);
        run.bind(2, low + static_cast<std::int64_t>(static_cast<double>(high - low) * i / kRuns));
        run.bind(3, kRun);
        CppSQLite3Query q = run.execQuery();
        if (q.eof()) continue;
        read += q.getInt64Field(0);
        matched += q.getInt64Field(1);
    }
    share = read ? static_cast<double>(matched) / static_cast<double>(read) : 0;
    return true;
}

std::uint64_t IdDigest(const CString& id) { return std::hash<std::u16string_view>()(id.View()); }

bool Candidates(CppSQLite3DB& db, const Query& query, const std::vector<CString>& tables, bool everyRow, bool withText,
                const std::function<void(const Candidate&)>& visit) {
    const std::string match = MatchOf(query.text);
    if (match.empty() || !Ready(db)) return false;
    DbHelper::ReadLock lock(db);
    Sessions sessions(db, tables);
    const CString columns = withText ? u"r.sid, r.rid, r.docid, r.Id, instr(r.ItemType, '(News)'), r.TextOnly"
                                     : u"r.sid, r.rid, r.docid, r.Id, instr(r.ItemType, '(News)')";
    CppSQLite3Statement statement =
        everyRow ? db.compileStatement(u"SELECT " + columns + u" FROM kx_search_rows r WHERE r.TextOnly LIKE ?2 ESCAPE '/'" +
                                       query.kind)
                 : db.compileStatement(u"SELECT " + columns + u" FROM kx_search f, kx_search_rows r WHERE kx_search MATCH ?1 "
                                       u"AND r.docid=f.docid AND r.TextOnly LIKE ?2 ESCAPE '/'" + query.kind);
    if (!everyRow) statement.bindBlob(1, match.data(), static_cast<int>(match.size()));
    statement.bind(2, query.pattern);
    Candidate candidate;
    for (CppSQLite3Query row = statement.execQuery(); !row.eof(); row.nextRow()) {
        const Sessions::Entry* session = sessions.Find(row.getInt64Field(0));
        if (!session) continue;
        candidate.rid = row.getInt64Field(1);
        candidate.docid = row.getInt64Field(2);
        candidate.time = Group(candidate.docid);
        candidate.idDigest = IdDigest(row.getStringField(3));
        candidate.table = session->place;
        candidate.news = row.getIntField(4) > 0;
        if (withText) candidate.text = row.getStringField(5);
        visit(candidate);
    }
    return true;
}

CString IdAt(CppSQLite3DB& db, std::int64_t docid) {
    CppSQLite3Statement statement = db.compileStatement(u"SELECT Id FROM kx_search_rows WHERE docid=?1");
    statement.bind(1, docid);
    CppSQLite3Query row = statement.execQuery();
    return row.eof() ? CString() : row.getStringField(0);
}

}  // namespace ImSearchIndex
