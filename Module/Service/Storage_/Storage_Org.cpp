/*
 * Stores departments, their members and personal cards in tables of an attached file. Attach must
 * succeed first; after that nearly every method hands its SQL to Run, which picks the connection
 * by the calling thread and turns SQLite exceptions into a log entry and false. Many return values
 * tell only whether the store is open, not whether the SQL succeeded. Each connection carries its
 * own transaction flag, so a caller can group several calls between BeginTransaction and
 * CommitTransaction on one thread.
 */
#include "Module/Service/Storage_/Storage_Org.h"

#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/AttachedFile.h"
#include "SQLite/CppSQLite3Exception.h"
#include "SQLite/CppSQLite3Query.h"
#include "SQLite/CppSQLite3Statement.h"
#include "common/Utility/DbHelper.h"

namespace {

// The statement is compiled once and bound anew for each member. The pair of ids is the table's
// primary key, so OR REPLACE lets a pair that is already stored, or listed twice, pass without an
// error.
void InsertRelations(CppSQLite3DB& db, const CString& departId, const std::vector<CString>& members) {
    CppSQLite3Statement insert = db.compileStatement(u"INSERT OR REPLACE INTO OrgRelationship VALUES(?, ?)");
    for (const CString& member : members) {
        insert.bind(1, departId);
        insert.bind(2, member);
        insert.execDML();
    }
}

}  // namespace

CStorage_Org::~CStorage_Org() { Close(); }

void CStorage_Org::Load() { m_dispatcher = GetModule<ITrdDispatch>(); }

// Also resets both transaction flags, so the next Attach starts outside any transaction. A
// transaction still open at this point is not committed, so callers commit before closing.
void CStorage_Org::Close() {
    m_main.db.close();
    m_work.db.close();
    m_main.noTransaction = m_work.noTransaction = true;
    m_open = false;
}

// Drops the previous file first, so a failed Attach leaves the store closed rather than on the old
// data. The column order given here matters: SetDeparts and InsertRelations insert by position.
// Order is quoted because it is an SQL keyword.
bool CStorage_Org::Attach(const CString& path, const CString& key) {
    Close();
    // The tables of the older Org.db; the department's sixth column is named as the reader asks for it.
    m_open = AttachedFile::Open(
        path, key,
        {u"CREATE TABLE IF NOT EXISTS OrgDeparts(Id TEXT UNIQUE, Name TEXT, ParentId TEXT, Version TEXT, TeneId TEXT, "
         u"\"Order\" INT, MemberCount INT)",
         u"CREATE TABLE IF NOT EXISTS VCard(Id TEXT UNIQUE, Version TEXT, Content TEXT, MainVersion TEXT,Name TEXT)",
         u"CREATE TABLE IF NOT EXISTS Avatar(Id TEXT UNIQUE, Type TEXT, Version TEXT, Content BLOB)",
         u"CREATE TABLE IF NOT EXISTS OrgRelationship(DepartId TEXT, MemberId TEXT, PRIMARY KEY (DepartId,MemberId))"},
        m_main.db, &m_work.db, u"CStorage_Org::Attach");
    return m_open;
}

// Without a dispatcher the caller counts as the user-interface thread and gets the main
// connection; every other thread id gets the work connection.
CStorage_Org::Connection& CStorage_Org::Current() {
    const int thread = m_dispatcher ? m_dispatcher->GetCurrentTrdId() : LogicalThread::UI;
    return thread == LogicalThread::UI ? m_main : m_work;
}

// False means either closed or failed, so methods that must tell these apart check m_open
// themselves. Nothing is rolled back here: when a later statement of the work throws, what the
// earlier ones did remains, inside the caller's transaction if one is open.
template <class Work>
bool CStorage_Org::Run(const char16_t* function, Work&& work) {
    if (!m_open) return false;
    try {
        work(Current().db);
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(function, e);
        return false;
    }
}

// Works on the main connection whatever the calling thread, unlike the methods that go through
// Run.
void CStorage_Org::ClearAll() {
    if (!m_open) return;
    try {
        for (const char16_t* sql : {u"DELETE FROM OrgDeparts", u"DELETE FROM VCard", u"DELETE FROM OrgRelationship",
                                    u"DELETE FROM Avatar"})
            DbHelper::Exec(m_main.db, sql);
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Org::ClearAll", e);
    }
}

// SQLite does not nest BEGIN, so the flag makes a second call on the same connection do nothing.
// After Begin, Begin, Commit, the single COMMIT ends the whole group, and writes that follow it
// are outside any transaction.
bool CStorage_Org::BeginTransaction() {
    Connection& c = Current();
    if (m_open && c.noTransaction && Run(u"CStorage_Org::BeginTransaction", [](CppSQLite3DB& db) { db.execDML(u"BEGIN"); }))
        c.noTransaction = false;
    return true;
}

void CStorage_Org::CommitTransaction() {
    Connection& c = Current();
    // COMMIT outside a transaction is an error in SQLite, so an unmatched call stops here.
    if (!m_open || c.noTransaction) return;
    Run(u"CStorage_Org::CommitTransaction", [](CppSQLite3DB& db) { db.execDML(u"COMMIT"); });
    c.noTransaction = true;
}

// Columns are read by name, since the row type lists MemberCount before Order while the table has
// them the other way round. A failure midway discards the rows already read, so the caller gets
// the full list or an empty one; the result is 0 in both cases while the store is open.
int CStorage_Org::GetDeparts(std::vector<OrgDepartRow>& rows) {
    rows.clear();
    const bool ok = Run(u"CStorage_Org::GetDeparts", [&rows](CppSQLite3DB& db) {
        for (CppSQLite3Query q = db.execQuery(u"SELECT * FROM OrgDeparts"); !q.eof(); q.nextRow())
            rows.push_back({q.getStringField(u"Id"), q.getStringField(u"Name"), q.getStringField(u"ParentId"),
                            q.getStringField(u"Version"), q.getStringField(u"TeneId"), q.getIntField(u"MemberCount"),
                            q.getIntField(u"Order")});
    });
    if (!ok) rows.clear();
    return m_open ? 0 : -1;
}

// Replaces the whole list; empty rows leave the table empty. Ids must be distinct: this is a plain
// INSERT into a UNIQUE column, so a repeated id throws and the rows after it are not written. A
// surrounding transaction keeps the delete and the inserts together.
void CStorage_Org::SetDeparts(const std::vector<OrgDepartRow>& rows) {
    Run(u"CStorage_Org::SetDeparts", [&rows](CppSQLite3DB& db) {
        db.execDML(u"DELETE FROM OrgDeparts");
        CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO OrgDeparts VALUES(?, ?, ?, ?, ?, ?, ?)");
        for (const OrgDepartRow& r : rows) {
            insert.bind(1, r.Id);
            insert.bind(2, r.Name);
            insert.bind(3, r.ParentId);
            insert.bind(4, r.Version);
            insert.bind(5, r.TeneId);
            insert.bind(6, r.Order);
            insert.bind(7, r.MemberCount);
            insert.execDML();
        }
    });
}

// For an unknown id the result is still 1 and both outputs keep what the caller passed in, so they
// should be empty beforehand.
int CStorage_Org::GetVCardContent(const CString& id, CString& version, CString& content) {
    if (!m_open) return -1;
    Run(u"CStorage_Org::GetVCardContent", [&](CppSQLite3DB& db) {
        CppSQLite3Statement select = db.compileStatement(u"SELECT Version, Content FROM VCard WHERE Id = ?");
        select.bind(1, id);
        CppSQLite3Query q = select.execQuery();
        if (q.eof()) return;
        version = q.getStringField(0);
        content = q.getStringField(1);
    });
    return 1;
}

void CStorage_Org::SaveVCard(const CString& id, const CString& version, const CString& content,
                             const CString& mainVersion, const CString& name) {
    Run(u"CStorage_Org::InsertOrgMember", [&](CppSQLite3DB& db) {
        CppSQLite3Statement count = db.compileStatement(u"SELECT COUNT(Id) FROM VCard WHERE Id = ?");
        count.bind(1, id);
        // A COUNT query yields exactly one row, so the field can be read without testing for the
        // end.
        const bool known = count.execQuery().getIntField(0) != 0;
        // Id comes last in both statements, so the same five binds fit the update and the insert.
        CppSQLite3Statement write = db.compileStatement(
            known ? u"UPDATE VCard SET Version = ?,Content = ?,MainVersion = ?,Name = ? WHERE Id = ?"
                  : u"INSERT INTO VCard(Version, Content, MainVersion, Name, Id) VALUES(?, ?, ?, ?, ?)");
        write.bind(1, version);
        write.bind(2, content);
        write.bind(3, mainVersion);
        write.bind(4, name);
        write.bind(5, id);
        write.execDML();
    });
}

void CStorage_Org::QueueVCards(const std::vector<OrgVCardRow>& rows) {
    m_queued.insert(m_queued.end(), rows.begin(), rows.end());
}

int CStorage_Org::GetVCardRows(std::vector<OrgVCardRow>& rows) {
    rows.clear();
    const bool ok = Run(u"CStorage_Org::GetVCardRows", [&rows](CppSQLite3DB& db) {
        for (CppSQLite3Query q = db.execQuery(u"SELECT * FROM VCard"); !q.eof(); q.nextRow())
            rows.push_back({q.getStringField(u"Id"), q.getStringField(u"Version"), q.getStringField(u"Content"),
                            q.getStringField(u"MainVersion"), q.getStringField(u"Name")});
    });
    // As in GetDeparts, a partly read list is dropped rather than returned.
    if (!ok) rows.clear();
    return m_open ? 0 : -1;
}

// Adds to the caller's map without clearing it: a stored card replaces an entry with the same id,
// and other entries stay.
int CStorage_Org::LoadVCards(std::map<CString, VCard>& cards) {
    if (!m_open) return -1;
    Run(u"CStorage_Org::LoadVCards", [&cards](CppSQLite3DB& db) {
        for (CppSQLite3Query q = db.execQuery(u"SELECT * FROM VCard"); !q.eof(); q.nextRow()) {
            VCard card;
            card.Id = q.getStringField(u"Id");
            card.Version = q.getStringField(u"Version");
            card.MainVersion = q.getStringField(u"MainVersion");
            VCardCodec::FromStoreJson(card, q.getStringField(u"Content"));
            cards[card.Id] = std::move(card);
        }
    });
    return 0;
}

// Appends to ids without clearing it. A card that is not stored counts as having an empty version:
// asked for "5", its id is reported; asked for an empty version, it is not.
void CStorage_Org::GetChangedIds(const std::map<CString, CString>& versions, std::vector<CString>& ids) {
    Run(u"CStorage_Org::GetChangedIds", [&](CppSQLite3DB& db) {
        CppSQLite3Statement select = db.compileStatement(u"SELECT Version FROM VCard WHERE Id = ?");
        for (const auto& [id, version] : versions) {
            select.bind(1, id);
            CppSQLite3Query q = select.execQuery();
            const CString stored = q.eof() ? CString() : q.getStringField(0);
            // The query is ended before the next pass, because SQLite refuses new bindings on a
            // statement that is still in the middle of its rows.
            q.finalize();
            if (stored != version) ids.push_back(id);
        }
    });
}

void CStorage_Org::DeleteVCard(const CString& id) {
    Run(u"CStorage_Org::DeleteVCard", [&id](CppSQLite3DB& db) {
        CppSQLite3Statement del = db.compileStatement(u"DELETE FROM VCard WHERE Id = ?");
        del.bind(1, id);
        del.execDML();
    });
}

void CStorage_Org::AddRelations(const std::vector<OrgRelationRow>& rows) {
    Run(u"CStorage_Org::AddRelations", [&rows](CppSQLite3DB& db) {
        for (const OrgRelationRow& r : rows) InsertRelations(db, r.DepartId, {r.MemberId});
    });
}

// True says that the store was open; a failed insert is only logged.
bool CStorage_Org::AddRelation(const CString& departId, const CString& memberId) {
    if (!m_open) return false;
    Run(u"CStorage_Org::AddRelation", [&](CppSQLite3DB& db) { InsertRelations(db, departId, {memberId}); });
    return true;
}

void CStorage_Org::DelRelations(const std::vector<OrgRelationRow>& rows) {
    Run(u"CStorage_Org::DelRelations", [&rows](CppSQLite3DB& db) {
        CppSQLite3Statement del =
            db.compileStatement(u"DELETE FROM OrgRelationship WHERE DepartId = ? AND MemberId = ?");
        for (const OrgRelationRow& r : rows) {
            del.bind(1, r.DepartId);
            del.bind(2, r.MemberId);
            del.execDML();
        }
    });
}

void CStorage_Org::DelRelation(const CString& departId, const CString& memberId) {
    DelRelations({{departId, memberId}});
}

int CStorage_Org::GetMembers(const CString& departId, std::vector<CString>& members) {
    members.clear();
    if (!m_open) return -1;
    Run(u"CStorage_Org::GetMembers", [&](CppSQLite3DB& db) {
        CppSQLite3Statement select = db.compileStatement(u"SELECT MemberId FROM OrgRelationship WHERE DepartId = ?");
        select.bind(1, departId);
        for (CppSQLite3Query q = select.execQuery(); !q.eof(); q.nextRow()) members.push_back(q.getStringField(u"MemberId"));
    });
    return 0;
}

// Replaces the department's whole membership; an empty list just removes it.
void CStorage_Org::SetMembers(const CString& departId, const std::vector<CString>& members) {
    Run(u"CStorage_Org::SetMembers", [&](CppSQLite3DB& db) {
        CppSQLite3Statement del = db.compileStatement(u"DELETE FROM OrgRelationship WHERE DepartId = ?");
        del.bind(1, departId);
        del.execDML();
        InsertRelations(db, departId, members);
    });
}

// Groups the pairs by department, so a department without members has no entry in the map.
int CStorage_Org::GetRelations(std::map<CString, std::vector<CString>>& relations) {
    relations.clear();
    if (!m_open) return -1;
    Run(u"CStorage_Org::GetRelations", [&relations](CppSQLite3DB& db) {
        for (CppSQLite3Query q = db.execQuery(u"SELECT DepartId, MemberId FROM OrgRelationship"); !q.eof(); q.nextRow())
            relations[q.getStringField(u"DepartId")].push_back(q.getStringField(u"MemberId"));
    });
    return 0;
}

// False also when the store is closed or the query fails, so it does not prove that the table is
// empty.
bool CStorage_Org::HasDeparts() {
    bool any = false;
    Run(u"CStorage_Org::HasDeparts",
        [&any](CppSQLite3DB& db) { any = db.execScalar(u"SELECT COUNT(Id) FROM OrgDeparts") > 0; });
    return any;
}
