/*
 * Keeps business-friend applications in an encrypted SQLite file of the current user. Load
 * registers the store with the database manager, and Open must succeed before the other calls do
 * anything: m_opened guards each read and write. Save merges a batch by id, GetAll reads
 * everything back in time order, and MarkRead changes a single flag. SQLite errors are logged and
 * not passed on, so a caller of Save or MarkRead gets no sign of failure.
 */
#include "Module/Service/Storage_/Storage_BFriend.h"

#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/DbHelper.h"

namespace {
constexpr const char* kStorageBFriendTag = "FriendsStorage";
}  // namespace

CStorage_BFriend::~CStorage_BFriend() {
    // The manager may already be gone at teardown, hence the test before unregistering.
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void CStorage_BFriend::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
}

int CStorage_BFriend::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    const CString key = user.dbKey;
    // Cleared before any step that can fail, so a failed reopening leaves the guard shut.
    m_opened = false;
    try {
        m_db.close();
        // The key length is given in bytes, two for each UTF-16 unit: a key of 16 characters is
        // passed as 32.
        if (!m_db.doOpen(user.userFolder + kFileName, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(kStorageBFriendTag, u"Db key error: %s", kFileName);
            return 0;
        }
        m_opened = true;
        // A table that is already there is kept with its rows. If this step throws, the handler
        // closes the file and clears m_opened again.
        if (!DbHelper::TableExists(m_db, u"BFrdRecord"))
            DbHelper::Exec(m_db, u"CREATE TABLE BFrdRecord(Id TEXT, Peer TEXT, Op TEXT, State INT, IsRead INT, Time INT)");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_BFriend::Open", e);
        KLOG_ERROR(kStorageBFriendTag, u"Db key error: %s", kFileName);
        m_db.close();
        m_opened = false;
        return 0;
    }
    KLOG_INFO(kStorageBFriendTag, u"database bussiness friend opened");
    return 1;
}

void CStorage_BFriend::Close() { m_db.close(); }

void CStorage_BFriend::ClearAll() { DeleteAll(); }

void CStorage_BFriend::DeleteAll() {
    if (!m_opened) return;
    try {
        // Only the rows go; the table stays, so Save works afterwards without a new Open.
        DbHelper::Exec(m_db, u"DELETE FROM BFrdRecord");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_BFriend::DeleteAll", e);
    }
}

void CStorage_BFriend::GetAll(std::vector<BFrdRecord>& out) {
    // Earlier contents of out are dropped even when the store is closed. Rows come oldest first,
    // and those read before an error stay in out.
    out.clear();
    if (!m_opened) return;
    try {
        for (CppSQLite3Query row = m_db.execQuery(u"SELECT * FROM BFrdRecord ORDER BY Time"); !row.eof();
             row.nextRow()) {
            BFrdRecord r;
            // Columns are read by position, so these numbers must follow the column order of the
            // CREATE TABLE in Open.
            r.Id = row.getStringField(0);
            r.Peer = row.getStringField(1);
            r.Op = FullJid::Parse(row.getStringField(2));
            r.State = row.getIntField(3);
            r.IsRead = row.getIntField(4);
            r.Time = TimeHelper::ToTime(row.getInt64Field(5));
            out.push_back(std::move(r));
        }
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_BFriend::GetAll", e);
    }
}

// Id has no UNIQUE constraint in this table, so the choice between insert and update is made here
// by counting the rows with that id.
void CStorage_BFriend::Save(const std::vector<BFrdRecord>& records) {
    if (!m_opened) return;
    try {
        // The three statements are compiled once and bound anew for each record.
        CppSQLite3Statement count = m_db.compileStatement(u"SELECT COUNT(Id) FROM BFrdRecord WHERE Id = ?");
        CppSQLite3Statement insert = m_db.compileStatement(u"INSERT INTO BFrdRecord VALUES(?, ?, ?, ?, ?, ?)");
        CppSQLite3Statement update =
            m_db.compileStatement(u"UPDATE BFrdRecord SET State = ?, IsRead = ?, Op = ?, Time = ? WHERE Id = ?");
        // All records are stored or none: a throw at the third of five undoes the first two. An id
        // that occurs twice in the batch is inserted first and then updated, since the count sees
        // the uncommitted row.
        DbHelper::Transaction transaction(m_db);
        for (const BFrdRecord& r : records) {
            count.bind(1, r.Id);
            int rows = 0;
            {
                // The inner scope ends this query before the row is written and before count is
                // bound for the next record.
                CppSQLite3Query q = count.execQuery();
                rows = q.eof() ? 0 : q.getIntField(0);
            }
            if (rows > 0) {
                // Peer is not part of the update, so a known id keeps the peer it was first stored
                // with.
                update.bind(1, r.State);
                update.bind(2, r.IsRead);
                update.bind(3, r.Op.ToString());
                update.bind(4, TimeHelper::ToTimestamp(r.Time));
                update.bind(5, r.Id);
                update.execDML();
            } else {
                insert.bind(1, r.Id);
                insert.bind(2, r.Peer);
                insert.bind(3, r.Op.ToString());
                insert.bind(4, r.State);
                insert.bind(5, r.IsRead);
                insert.bind(6, TimeHelper::ToTimestamp(r.Time));
                insert.execDML();
            }
        }
        transaction.Commit();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_BFriend::Save", e);
    }
}

void CStorage_BFriend::MarkRead(const CString& id) {
    if (!m_opened) return;
    try {
        // The test on IsRead limits the write to unread rows; a repeated call changes nothing.
        CppSQLite3Statement update = m_db.compileStatement(u"UPDATE BFrdRecord SET IsRead = 1 WHERE Id = ? AND IsRead = 0");
        update.bind(1, id);
        update.execDML();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_BFriend::MarkRead", e);
    }
}
