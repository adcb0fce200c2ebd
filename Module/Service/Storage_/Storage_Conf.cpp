/*
 * Keeps a history of conferences in two SQLite tables, one row per conference and one per
 * participant, joined by the conference id. Load registers with the database manager, and the
 * record methods need the connection that Open makes and Close ends. A change that spans both
 * tables runs in one transaction, so a record and its participants go in or out together. Reading
 * the whole list also trims it: unpinned rows beyond a cap are deleted from disk. SQLite
 * exceptions are logged and end as 0, false or a shorter list.
 */
#include "Module/Service/Storage_/Storage_Conf.h"

#include <set>

#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/DbHelper.h"

namespace {

constexpr const char* kConfStorageTag = "ConfStorage";
constexpr const char16_t* kCreateRecords =
    u"CREATE TABLE ConfRecord(Id TEXT PRIMARY KEY, Subject TEXT, ConfWireNumber TEXT, StartTime INT, EndTime INT, "
    u"ConfLength INT, IsTop INT, FinishStatus INT)";
constexpr const char16_t* kCreateMembers =
    u"CREATE TABLE ConfMemberRecord(ConfId TEXT, MemberIndex INT, QelId TEXT, CallNumber TEXT, Name TEXT, Jid TEXT, "
    u"Mobile TEXT, Role INT)";

// ToTimestamp counts in microseconds and the table in whole seconds, so the fraction is dropped:
// 1500000 becomes 1. ReadRecord converts back with FromCTime and cannot restore it.
std::int64_t ToSeconds(const Poco::LocalDateTime& time) { return TimeHelper::ToTimestamp(time) / 1000000; }

}  // namespace

CStorage_Conf::~CStorage_Conf() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void CStorage_Conf::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
}

int CStorage_Conf::Open() {
    const CurrentUserInfo& user = GetUserFolders();
    const CString key = user.dbKey;
    try {
        m_db.close();
        // The key is UTF-16 text, two bytes a unit, so a key of 16 units is passed as 32 bytes.
        if (!m_db.doOpen(user.userFolder + kFileName, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(kConfStorageTag, u"Db key error: %s", kFileName);
            return 0;
        }
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Conf::Open", e);
        return 0;
    }
    try {
        DbHelper::Transaction transaction(m_db);
        if (!DbHelper::TableExists(m_db, u"ConfRecord")) DbHelper::Exec(m_db, kCreateRecords);
        if (!DbHelper::TableExists(m_db, u"ConfMemberRecord")) DbHelper::Exec(m_db, kCreateMembers);
        // The former member table: replaced; the records stay, without their participants.
        if (DbHelper::ResultColumns(m_db, u"SELECT * FROM ConfMemberRecord WHERE ConfId=' '") == 6) {
            DbHelper::Exec(m_db, u"DROP TABLE ConfMemberRecord");
            DbHelper::Exec(m_db, kCreateMembers);
        }
        // Counted once, before either ALTER. With 6 columns both statements run, 6 to 7 to 8; with
        // 7 only FinishStatus is added; with 8 neither runs. New columns go to the end, which
        // gives the positions that ReadRecord and the eight-value insert rely on.
        const int columns = DbHelper::ResultColumns(m_db, u"SELECT * FROM ConfRecord WHERE Id=' '");
        if (columns == 6) DbHelper::Exec(m_db, u"ALTER TABLE ConfRecord ADD IsTop INT DEFAULT 0");
        if (columns == 6 || columns == 7) DbHelper::Exec(m_db, u"ALTER TABLE ConfRecord ADD FinishStatus INT DEFAULT 1");
        transaction.Commit();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Conf::Open", e);
        return 0;
    }
    KLOG_INFO(kConfStorageTag, u"database conf opened");
    return 1;
}

void CStorage_Conf::Close() {
    try {
        m_db.close();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

void CStorage_Conf::ClearAll() {
    try {
        DbHelper::Exec(m_db, u"DROP TABLE ConfRecord");
        DbHelper::Exec(m_db, u"DROP TABLE ConfMemberRecord");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

bool CStorage_Conf::AddConfRecord(const ConfRecord& record) {
    try {
        DbHelper::Transaction transaction(m_db);
        // One record per Id: a second end of the same conference in the same second replaces the first.
        CppSQLite3Statement dropMembers = m_db.compileStatement(u"DELETE FROM ConfMemberRecord WHERE ConfId = ?");
        // The member table has no key, so replacing the record alone would leave the old
        // participants and put the new ones beside them.
        dropMembers.bind(1, record.Id);
        dropMembers.execDML();
        // Values go in by table position, so the binds must follow the column order of
        // kCreateRecords. An existing row is replaced whole, its IsTop included.
        CppSQLite3Statement insert =
            m_db.compileStatement(u"INSERT OR REPLACE INTO ConfRecord VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, record.Id);
        insert.bind(2, record.subject);
        insert.bind(3, record.confWireNumber);
        insert.bind(4, ToSeconds(record.startDateTime));
        insert.bind(5, ToSeconds(record.endDateTime));
        insert.bind(6, record.durationSeconds);
        insert.bind(7, record.IsTop);
        insert.bind(8, record.finishStatus);
        insert.execDML();
        CppSQLite3Statement member =
            m_db.compileStatement(u"INSERT INTO ConfMemberRecord VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        for (const ConfRecordMember& m : record.members) {
            member.bind(1, record.Id);
            member.bind(2, m.id);
            member.bind(3, m.sipAccount);
            member.bind(4, m.callNumber);
            member.bind(5, m.name);
            member.bind(6, m.jid);
            member.bind(7, m.mobile);
            member.bind(8, m.role);
            member.execDML();
        }
        transaction.Commit();
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Conf::Set", e);
        return false;
    }
}

// Columns are read by position from 0, while binds count from 1: IsTop is bound as 7 and read as
// 6. The members stay empty until the caller runs ReadMembers.
ConfRecord CStorage_Conf::ReadRecord(const CppSQLite3Query& row) {
    ConfRecord r;
    r.Id = row.getStringField(0);
    r.subject = row.getStringField(1);
    r.confWireNumber = row.getStringField(2);
    r.startDateTime = TimeHelper::FromCTime(row.getInt64Field(3));
    r.endDateTime = TimeHelper::FromCTime(row.getInt64Field(4));
    r.durationSeconds = row.getIntField(5);
    r.IsTop = row.getIntField(6);
    r.finishStatus = row.getIntField(7);
    return r;
}

// Appends to out, so callers pass an empty vector. An SQLite exception is not caught here but goes
// up to the calling method, which logs it.
void CStorage_Conf::ReadMembers(const CString& id, std::vector<ConfRecordMember>& out) {
    CppSQLite3Statement select = m_db.compileStatement(u"SELECT * FROM ConfMemberRecord WHERE ConfId = ?");
    select.bind(1, id);
    for (CppSQLite3Query row = select.execQuery(); !row.eof(); row.nextRow()) {
        ConfRecordMember m;
        m.id = row.getIntField(1);
        m.sipAccount = row.getStringField(2);
        m.callNumber = row.getStringField(3);
        m.name = row.getStringField(4);
        m.jid = row.getStringField(5);
        m.mobile = row.getStringField(6);
        m.role = row.getIntField(7);
        out.push_back(m);
    }
}

bool CStorage_Conf::GetConfRecord(const CString& id, ConfRecord& out) {
    out.members.clear();
    try {
        DbHelper::ReadLock lock(m_db);
        CppSQLite3Statement select = m_db.compileStatement(u"SELECT * FROM ConfRecord WHERE Id = ?");
        select.bind(1, id);
        CppSQLite3Query row = select.execQuery();
        // With no such row, out keeps its other fields and has only lost its members.
        if (row.eof()) return false;
        out = ReadRecord(row);
        out.Id = id;
        ReadMembers(id, out.members);
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Conf::Get", e);
        return false;
    }
}

// Rows come newest first. With a cap of 3 and start times 50, 40 (pinned), 30, 20 and 10 (pinned),
// the first three fill the list, 20 sets the boundary and is skipped, and 10 is still returned, so
// out holds four. The second step then deletes the row of 20 from disk.
void CStorage_Conf::GetAllConfRecords(std::vector<ConfRecord>& out) {
    out.clear();
    std::int64_t boundary = 0;  // StartTime of the first unpinned row past the cap
    bool pastCap = false;
    try {
        DbHelper::ReadLock lock(m_db);
        CppSQLite3Statement select = m_db.compileStatement(u"SELECT * FROM ConfRecord ORDER BY StartTime DESC");
        for (CppSQLite3Query row = select.execQuery(); !row.eof(); row.nextRow()) {
            const bool pinned = row.getIntField(6) != 0;
            // The first row met with a full list sets the boundary, pinned or not, and later rows
            // leave it alone.
            if (!pastCap && out.size() >= static_cast<std::size_t>(kRecordCap)) {
                pastCap = true;
                boundary = row.getInt64Field(3);
            }
            // Pinned records are kept and shown past the cap.
            if (pastCap && !pinned) continue;
            ConfRecord r = ReadRecord(row);
            ReadMembers(r.Id, r.members);
            out.push_back(std::move(r));
        }
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Conf::GetAll", e);
        return;
    }
    // Reached only after a complete read: a failed one has returned above, so nothing is deleted
    // on the strength of a partial list.
    if (!pastCap) return;
    try {
        // The unpinned rows at or before the boundary that were not returned go, with their participants.
        std::set<CString> kept;
        // A returned row may share the boundary's StartTime; the query below finds it too, and
        // this set spares it.
        for (const ConfRecord& r : out) kept.insert(r.Id);
        std::vector<CString> doomed;
        DbHelper::Transaction transaction(m_db);
        {
            // The inner block ends this select before the deletes start on the same table.
            CppSQLite3Statement old =
                m_db.compileStatement(u"SELECT Id FROM ConfRecord WHERE StartTime <= ? AND IsTop = 0");
            old.bind(1, boundary);
            for (CppSQLite3Query row = old.execQuery(); !row.eof(); row.nextRow()) {
                CString id = row.getStringField(0);
                if (!kept.count(id)) doomed.push_back(id);
            }
        }
        DbHelper::DeleteIn(m_db, u"ConfRecord", u"Id", doomed);
        DbHelper::Exec(m_db, u"DELETE FROM ConfMemberRecord WHERE ConfId NOT IN (SELECT Id FROM ConfRecord)");
        transaction.Commit();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Conf::GetAll", e);
    }
}

// An id without a row deletes nothing and still gives true.
bool CStorage_Conf::DelConfRecord(const CString& id) {
    try {
        DbHelper::Transaction transaction(m_db);
        CppSQLite3Statement record = m_db.compileStatement(u"DELETE FROM ConfRecord WHERE Id = ?");
        record.bind(1, id);
        record.execDML();
        CppSQLite3Statement members = m_db.compileStatement(u"DELETE FROM ConfMemberRecord WHERE ConfId = ?");
        members.bind(1, id);
        members.execDML();
        transaction.Commit();
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
        return false;
    }
}

// true means that the statement ran, not that a row had this id.
bool CStorage_Conf::SetTop(const CString& id, int top) {
    try {
        CppSQLite3Statement update = m_db.compileStatement(u"UPDATE ConfRecord SET IsTop = ? WHERE Id = ?");
        update.bind(1, top);
        update.bind(2, id);
        update.execDML();
        return true;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
        return false;
    }
}
