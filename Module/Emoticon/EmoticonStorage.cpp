/*
 * Keeps three kinds of emoticon record in SQLite tables and turns each public request into one of
 * three generic jobs: read all rows, write a list of rows, or delete by id. The jobs run through
 * m_worker on the Store thread, and the small free functions at the top translate between table
 * columns and records. Load must come first, because it sets the dispatcher that opening, closing
 * and all requests pass on. Open then prepares the tables through the main connection, which
 * ClearAll later uses directly on the user-interface thread.
 */
#include "Module/Emoticon/EmoticonStorage.h"

#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/TimeHelper.h"
#include "common/Constants.h"
#include "common/Utility/DbHelper.h"

namespace {

// Handed to OpenWithMain as the set-up step. A table that already exists is left as it is, so a
// column added here does not reach an existing database. The column order matters: the REPLACE
// statements name no columns, so the Bind functions must follow it. UNIQUE on Id is what makes
// REPLACE overwrite a row instead of adding a second one.
void PrepareTables(CppSQLite3DB& db) {
    if (!DbHelper::TableExists(db, u"EmoticonVersion"))
        DbHelper::Exec(db, u"CREATE TABLE EmoticonVersion(Id TEXT UNIQUE, Version TEXT)");
    if (!DbHelper::TableExists(db, u"EmoticonPackage"))
        DbHelper::Exec(db, u"CREATE TABLE EmoticonPackage(Id TEXT UNIQUE, Version TEXT, CreationDate INT, Size INT, Url TEXT)");
    if (!DbHelper::TableExists(db, u"EmoticonCollection"))
        DbHelper::Exec(db, u"CREATE TABLE EmoticonCollection(Id TEXT UNIQUE, Version TEXT, Name TEXT, Size INT, Digest TEXT,"
                           u"\t\t\t\tUrl TEXT, MineType TEXT, isHighQuality INT, OrderId INT)");
}

// The Read functions fetch columns by name, so unlike the Bind functions they do not depend on
// column order.
EmoticonVersionEntry ReadVersion(CppSQLite3Query& row) {
    return {row.getStringField(u"Id"), row.getStringField(u"Version")};
}

EmoticonPackageInfo ReadPackage(CppSQLite3Query& row) {
    EmoticonPackageInfo p;
    p.Id = row.getStringField(u"Id");
    p.Version = row.getStringField(u"Version");
    // Must stay the inverse of the ToTimestamp call in BindPackage, as the column holds an
    // integer.
    p.CreationDate = TimeHelper::ToTime(row.getInt64Field(u"CreationDate"));
    p.Size = row.getInt64Field(u"Size");
    p.Url = row.getStringField(u"Url");
    return p;
}

EmoticonCollection ReadCollection(CppSQLite3Query& row) {
    EmoticonCollection c;
    c.Id = row.getStringField(u"Id");
    c.Version = row.getStringField(u"Version");
    c.Name = row.getStringField(u"Name");
    c.Size = row.getInt64Field(u"Size");
    c.Digest = row.getStringField(u"Digest");
    c.Url = row.getStringField(u"Url");
    c.MineType = row.getStringField(u"MineType");
    // Any non-zero value reads as true, while BindCollection writes just 1 or 0.
    c.isHighQuality = row.getInt64Field(u"isHighQuality") != 0;
    c.OrderId = row.getInt64Field(u"OrderId");
    return c;
}

// SQLite numbers parameters from 1, and each number here is the column's position in CREATE TABLE.
void BindVersion(CppSQLite3Statement& s, const EmoticonVersionEntry& v) {
    s.bind(1, v.Id);
    s.bind(2, v.Version);
}

void BindPackage(CppSQLite3Statement& s, const EmoticonPackageInfo& p) {
    s.bind(1, p.Id);
    s.bind(2, p.Version);
    s.bind(3, TimeHelper::ToTimestamp(p.CreationDate));
    s.bind(4, p.Size);
    s.bind(5, p.Url);
}

// The nine binds match the nine placeholders in SetCollections; a new column needs a change in the
// table, the placeholders, this function and ReadCollection together.
void BindCollection(CppSQLite3Statement& s, const EmoticonCollection& c) {
    s.bind(1, c.Id);
    s.bind(2, c.Version);
    s.bind(3, c.Name);
    s.bind(4, c.Size);
    s.bind(5, c.Digest);
    s.bind(6, c.Url);
    s.bind(7, c.MineType);
    s.bind(8, c.isHighQuality ? 1 : 0);
    s.bind(9, c.OrderId);
}

}  // namespace

// Undoes the registration made in Load, which gave the manager a raw pointer to this object.
EmoticonStorage::~EmoticonStorage() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void EmoticonStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    m_dispatcher = GetModule<ITrdDispatch>();
}

// Returns 1 on success and 0 on failure, unlike the request results, where 0 means success. The
// file path is a plain concatenation; no separator is added here.
int EmoticonStorage::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    m_mainOpen = m_worker.OpenWithMain(m_main, m_dispatcher, user.userFolder + StoreFile::kEmoticon, user.dbKey,
                                       u"EmoticonStorage::Open", PrepareTables);
    return m_mainOpen ? 1 : 0;
}

void EmoticonStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Turns ClearAll into a no-op until a later Open succeeds.
    m_mainOpen = false;
    m_main.close();
    // The work connection belongs to the Store thread, so its closing is posted there instead of
    // being done here.
    m_worker.PostClose(m_dispatcher);
}

// Empties the tables but keeps them, so the store stays usable without another Open. An SQLite
// error skips the remaining deletes, is logged and is not passed to the caller.
void EmoticonStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    try {
        DbHelper::Exec(m_main, u"DELETE FROM EmoticonVersion");
        DbHelper::Exec(m_main, u"DELETE FROM EmoticonPackage");
        DbHelper::Exec(m_main, u"DELETE FROM EmoticonCollection");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"EmoticonStorage::ClearAll", e);
    }
}

// The job captures `function` and `query` as bare pointers, so they must outlive the call; the
// callers pass string literals. It also captures `this`, so the object must still exist when the
// job runs.
template <class Row>
void EmoticonStorage::Read(const char16_t* function, const char16_t* query, Row (*read)(CppSQLite3Query&),
                           Callback<RowsResult<Row>> done, AsyContext* context) {
    DispatchRequest<RowsResult<Row>>(m_dispatcher, LogicalThread::Store, done, context,
                                     [this, function, query, read](RowsResult<Row>& result) {
                                         result.code = m_worker.Run(function, [&](CppSQLite3DB& db) {
                                             DbHelper::ReadRows(db, query, read, result.rows);
                                         });
                                     });
}

// The rows are moved into the job, which then owns them, so the caller's list need not outlive the
// call.
template <class Row>
void EmoticonStorage::Write(const char16_t* function, const char16_t* statement,
                            void (*bind)(CppSQLite3Statement&, const Row&), std::vector<Row> rows, Done done,
                            AsyContext* context) {
    DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, done, context,
                            [this, function, statement, bind, rows = std::move(rows)](Result& result) {
                                result.code = m_worker.Run(function, [&](CppSQLite3DB& db) {
                                    DbHelper::WriteRows(db, statement, rows, bind);
                                });
                            });
}

void EmoticonStorage::Delete(const char16_t* function, const char16_t* table, std::vector<CString> ids, Done done,
                             AsyContext* context) {
    DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, done, context,
                            [this, function, table, ids = std::move(ids)](Result& result) {
                                result.code = m_worker.Run(function, [&](CppSQLite3DB& db) {
                                    // With no ids there is nothing to match, so the job ends
                                    // before a transaction is started.
                                    if (ids.empty()) return;
                                    DbHelper::Transaction transaction(db);
                                    DbHelper::DeleteIn(db, table, u"Id", ids);
                                    // Reached only when DeleteIn has not thrown.
                                    transaction.Commit();
                                });
                            });
}

void EmoticonStorage::GetVersions(Callback<VersionsResult> done, AsyContext* context) {
    Read<EmoticonVersionEntry>(u"EmoticonStorage::GetVersions", u"SELECT * FROM EmoticonVersion", &ReadVersion, done,
                               context);
}

// Merges rather than replaces the table: with "Package" at 5 and "Collection" at 7 stored, writing
// only "Package" at 6 leaves "Collection" at 7. If a list repeats an Id, the later row wins.
void EmoticonStorage::SetVersions(std::vector<EmoticonVersionEntry> rows, Done done, AsyContext* context) {
    Write<EmoticonVersionEntry>(u"EmoticonStorage::SetVersions", u"REPLACE INTO EmoticonVersion VALUES(?, ?)",
                                &BindVersion, std::move(rows), done, context);
}

void EmoticonStorage::DelVersions(std::vector<CString> ids, Done done, AsyContext* context) {
    Delete(u"EmoticonStorage::DelVersions", u"EmoticonVersion", std::move(ids), done, context);
}

void EmoticonStorage::GetPackages(Callback<PackagesResult> done, AsyContext* context) {
    Read<EmoticonPackageInfo>(u"EmoticonStorage::GetPackages", u"SELECT * FROM EmoticonPackage", &ReadPackage, done,
                              context);
}

void EmoticonStorage::SetPackages(std::vector<EmoticonPackageInfo> rows, Done done, AsyContext* context) {
    Write<EmoticonPackageInfo>(u"EmoticonStorage::SetPackages", u"REPLACE INTO EmoticonPackage VALUES(?, ?, ?, ?, ?)",
                               &BindPackage, std::move(rows), done, context);
}

void EmoticonStorage::DelPackages(std::vector<CString> ids, Done done, AsyContext* context) {
    Delete(u"EmoticonStorage::DelPackages", u"EmoticonPackage", std::move(ids), done, context);
}

void EmoticonStorage::GetCollections(Callback<CollectionsResult> done, AsyContext* context) {
    Read<EmoticonCollection>(u"EmoticonStorage::GetCollections", u"SELECT * FROM EmoticonCollection", &ReadCollection,
                             done, context);
}

// Rows missing from the list stay stored, so replacing the whole set also takes DelCollections for
// the ids that are gone. The matching version text lives in another table and is written by a
// separate SetVersions request, not in the same transaction.
void EmoticonStorage::SetCollections(std::vector<EmoticonCollection> rows, Done done, AsyContext* context) {
    Write<EmoticonCollection>(u"EmoticonStorage::SetCollections",
                              u"REPLACE INTO EmoticonCollection VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)", &BindCollection,
                              std::move(rows), done, context);
}

void EmoticonStorage::DelCollections(std::vector<CString> ids, Done done, AsyContext* context) {
    Delete(u"EmoticonStorage::DelCollections", u"EmoticonCollection", std::move(ids), done, context);
}
