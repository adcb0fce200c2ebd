/*
 * Stores the user's chat rooms and the ids of the synced ones in SQLite. Opening prepares the
 * tables through the main connection and records whether that worked; Load must have run first, as
 * the opening and the requests below go through the dispatcher it finds. A request moves its
 * arguments into a closure, which runs on the stores' thread against the work connection and fills
 * a result record for the completion. Rooms are written by column position but read by column
 * name, so the table layout, the upgrade and the binding must change together.
 */
#include "Module/Group/GroupStorage.h"

#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/DbHelper.h"

namespace {

constexpr const char* kGroupStorageTag = "group";

// The column order is binding: rooms are written without naming columns, so value n goes into
// column n. UNIQUE on Id is what lets REPLACE overwrite a stored room instead of adding a second
// row.
constexpr const char16_t* kCreateChatRoom =
    u"CREATE TABLE ChatRoom(Id TEXT UNIQUE, Subject TEXT, FullPy TEXT, ShortPy TEXT, Icon TEXT, Description TEXT, "
    u"CreationDate INT, ModificationDate INT, IsMemberInviteEnabled INT, IsMemberExitEnabled INT, "
    u"IsCreateConfEnabled INT, Users TEXT, Admin TEXT, TenementId TEXT, IsCertified INT, AgentId TEXT, "
    u"AgentUrl TEXT)";
constexpr const char16_t* kCreateSyncedGroup = u"CREATE TABLE SyncedGroup(Id TEXT UNIQUE)";

// Packs a list into one text column, to be taken apart by Pieces: "a" and "b" become "a;b". A text
// that itself holds a semicolon would come back as two, so the items must be free of it.
CString Joined(const std::vector<CString>& texts) {
    CString text;
    StringHelper::Join(u";", texts, text);
    return text;
}

std::vector<CString> Pieces(const CString& text) {
    std::vector<CString> pieces;
    StringHelper::Split(u";", text, pieces);
    return pieces;
}

// Brings a ChatRoom table of an earlier layout to the current 17 columns, all or nothing: an upgrade
// cut short would leave a layout no write fits. Other column counts are left as they are.
void UpgradeChatRoom(CppSQLite3DB& db) {
    // Only the width of the result matters here, not its rows, so the condition asks for an id no
    // room is expected to have.
    const int columns = DbHelper::ResultColumns(db, u"SELECT * FROM ChatRoom WHERE Id=' '");
    if (columns < 13 || columns > 15) return;
    DbHelper::Transaction transaction(db);
    // Each older layout gets just what it lacks: 13 columns gain four, 14 gain three and 15 gain
    // two, all ending at 17. ALTER TABLE appends at the end, so this order of statements must
    // match the last four columns of kCreateChatRoom. Rows already stored hold NULL in the new
    // columns until they are next replaced.
    if (columns <= 13) DbHelper::Exec(db, u"ALTER TABLE ChatRoom ADD TenementId TEXT");
    if (columns <= 14) DbHelper::Exec(db, u"ALTER TABLE ChatRoom ADD IsCertified INT");
    DbHelper::Exec(db, u"ALTER TABLE ChatRoom ADD AgentId TEXT");
    DbHelper::Exec(db, u"ALTER TABLE ChatRoom ADD AgentUrl TEXT");
    transaction.Commit();
    KLOG_INFO(kGroupStorageTag, u"ChatRoom upgraded from %d columns", columns);
}

// A newly created ChatRoom already has the current layout, so only one found in the database goes
// through the upgrade.
void PrepareTables(CppSQLite3DB& db) {
    if (!DbHelper::TableExists(db, u"ChatRoom")) {
        DbHelper::Exec(db, kCreateChatRoom);
    } else {
        UpgradeChatRoom(db);
    }
    if (!DbHelper::TableExists(db, u"SyncedGroup")) DbHelper::Exec(db, kCreateSyncedGroup);
}

// Looks columns up by name, so a new column needs its own line here, while the order of columns
// does not matter.
GroupInfo ReadRoom(const CppSQLite3Query& row) {
    GroupInfo room;
    room.Id = row.getStringField(u"Id");
    room.Subject = row.getStringField(u"Subject");
    room.FullPy = Pieces(row.getStringField(u"FullPy"));
    room.ShortPy = Pieces(row.getStringField(u"ShortPy"));
    room.Icon = row.getStringField(u"Icon");
    room.Description = row.getStringField(u"Description");
    room.CreationDate = TimeHelper::ToTime(row.getInt64Field(u"CreationDate"));
    room.ModificationDate = TimeHelper::ToTime(row.getInt64Field(u"ModificationDate"));
    room.IsMemberInviteEnabled = row.getIntField(u"IsMemberInviteEnabled") != 0;
    room.IsMemberExitEnabled = row.getIntField(u"IsMemberExitEnabled") != 0;
    room.IsCreateConfEnabled = row.getIntField(u"IsCreateConfEnabled") != 0;
    room.Users = Pieces(row.getStringField(u"Users"));
    room.Admin = row.getStringField(u"Admin");
    room.TenementId = row.getStringField(u"TenementId");
    room.IsCertified = row.getIntField(u"IsCertified") != 0;
    room.AgentId = row.getStringField(u"AgentId");
    room.AgentUrl = row.getStringField(u"AgentUrl");
    return room;
}

// Parameters count from 1 and follow the column order of kCreateChatRoom. All 17 are set on every
// call, so a statement reused for several rooms carries nothing over from the previous one.
void BindRoom(CppSQLite3Statement& replace, const GroupInfo& room) {
    replace.bind(1, room.Id);
    replace.bind(2, room.Subject);
    replace.bind(3, Joined(room.FullPy));
    replace.bind(4, Joined(room.ShortPy));
    replace.bind(5, room.Icon);
    replace.bind(6, room.Description);
    replace.bind(7, TimeHelper::ToTimestamp(room.CreationDate));
    replace.bind(8, TimeHelper::ToTimestamp(room.ModificationDate));
    replace.bind(9, room.IsMemberInviteEnabled ? 1 : 0);
    replace.bind(10, room.IsMemberExitEnabled ? 1 : 0);
    replace.bind(11, room.IsCreateConfEnabled ? 1 : 0);
    replace.bind(12, Joined(room.Users));
    replace.bind(13, room.Admin);
    replace.bind(14, room.TenementId);
    replace.bind(15, room.IsCertified ? 1 : 0);
    replace.bind(16, room.AgentId);
    replace.bind(17, room.AgentUrl);
}

}  // namespace

// Takes back the pointer given to the manager in Load, which would otherwise outlive this object.
GroupStorage::~GroupStorage() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void GroupStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    m_dispatcher = GetModule<ITrdDispatch>();
}

int GroupStorage::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    // The flag covers the main connection, and ClearAll relies on it.
    m_mainOpen = m_worker.OpenWithMain(m_main, m_dispatcher, user.userFolder + u"Group.db", user.dbKey,
                                       u"GroupStorage::Open", PrepareTables);
    return m_mainOpen ? 1 : 0;
}

void GroupStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_mainOpen = false;
    m_main.close();
    // The work connection belongs to the stores' thread, so its closing is posted there, whereas
    // the main one is closed at once.
    m_worker.PostClose(m_dispatcher);
}

void GroupStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    try {
        // Both tables are emptied together or not at all: an error before Commit skips it, is
        // logged, and does not reach the caller.
        DbHelper::Transaction transaction(m_main);
        DbHelper::Exec(m_main, u"DELETE FROM ChatRoom");
        DbHelper::Exec(m_main, u"DELETE FROM SyncedGroup");
        transaction.Commit();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"GroupStorage::ClearAll", e);
    }
}

// The closure keeps a bare pointer to this object, as in the other requests, so the storage must
// outlive work still queued. The query has no ORDER BY, so callers must not count on an order of
// rooms.
int GroupStorage::GetGroups(Callback<GroupsResult> done, AsyContext* context) {
    return DispatchRequest<GroupsResult>(
        m_dispatcher, LogicalThread::Store, done, context, [this](GroupsResult& result) {
            result.code = m_worker.Run(u"GroupStorage::GetGroups", [&](CppSQLite3DB& db) {
                for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM ChatRoom"); !row.eof(); row.nextRow())
                    result.groups.push_back(ReadRoom(row));
            });
        });
}

// Adds or overwrites the given rooms and leaves other stored ones alone; removal is up to
// DelGroups. If an id occurs twice in the list, the later entry wins.
int GroupStorage::SetGroups(std::vector<GroupInfo> groups, Done done, AsyContext* context) {
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::Store, done, context, [this, groups = std::move(groups)](Result& result) {
            result.code = m_worker.Run(u"GroupStorage::SetGroups", [&](CppSQLite3DB& db) {
                // An empty list changes nothing; it does not empty the table.
                if (groups.empty()) return;
                DbHelper::Transaction transaction(db);
                // Compiled once and run per room. SQLite rejects it unless the table has exactly
                // as many columns as there are placeholders, which is why the upgrade has to come
                // first.
                CppSQLite3Statement replace = db.compileStatement(
                    u"REPLACE INTO ChatRoom VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
                for (const GroupInfo& room : groups) {
                    BindRoom(replace, room);
                    replace.execDML();
                }
                transaction.Commit();
            });
        });
}

// Shared by both deletions. The two names are captured as bare pointers and read later on another
// thread, so pass string literals.
int GroupStorage::Delete(const char16_t* function, const char16_t* table, std::vector<CString> ids, Done done,
                         AsyContext* context) {
    return DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, done, context,
                                   [this, function, table, ids = std::move(ids)](Result& result) {
                                       result.code = m_worker.Run(function, [&](CppSQLite3DB& db) {
                                           if (ids.empty()) return;
                                           DbHelper::Transaction transaction(db);
                                           DbHelper::DeleteIn(db, table, u"Id", ids);
                                           transaction.Commit();
                                       });
                                   });
}

// Touches only ChatRoom; a removed room's id stays in SyncedGroup until DelSyncedGroups is called
// for it.
int GroupStorage::DelGroups(std::vector<CString> ids, Done done, AsyContext* context) {
    return Delete(u"GroupStorage::DelGroups", u"ChatRoom", std::move(ids), done, context);
}

int GroupStorage::GetSyncedGroups(Callback<IdsResult> done, AsyContext* context) {
    return DispatchRequest<IdsResult>(m_dispatcher, LogicalThread::Store, done, context, [this](IdsResult& result) {
        result.code = m_worker.Run(u"GroupStorage::GetSyncedGroups", [&](CppSQLite3DB& db) {
            for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM SyncedGroup"); !row.eof(); row.nextRow())
                result.ids.push_back(row.getStringField(u"Id"));
        });
    });
}

// Adds to the stored set rather than replacing it: with A and B stored, passing B and C leaves A,
// B and C.
int GroupStorage::SetSyncedGroups(std::vector<CString> ids, Done done, AsyContext* context) {
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::Store, done, context, [this, ids = std::move(ids)](Result& result) {
            result.code = m_worker.Run(u"GroupStorage::SetSyncedGroups", [&](CppSQLite3DB& db) {
                if (ids.empty()) return;
                DbHelper::Transaction transaction(db);
                CppSQLite3Statement replace = db.compileStatement(u"REPLACE INTO SyncedGroup VALUES(?)");
                for (const CString& id : ids) {
                    replace.bind(1, id);
                    replace.execDML();
                }
                transaction.Commit();
            });
        });
}

int GroupStorage::DelSyncedGroups(std::vector<CString> ids, Done done, AsyContext* context) {
    return Delete(u"GroupStorage::DelSyncedGroups", u"SyncedGroup", std::move(ids), done, context);
}
