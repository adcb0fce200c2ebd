/*
 * Keeps the contacts in a per-user SQLite table through two connections. Open and Close run the
 * pair's life cycle, and ClearAll empties the table directly on the main connection. Get, Set and
 * Clear are queued to the stores' thread, run on the work connection, and report their outcome in
 * result.code through the caller's completion. Load must come before Open, because it supplies the
 * dispatcher that the work connection and the requests use.
 */
#include "Module/LocalContacts/LocalContactsStorage.h"

#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "common/Utility/DbHelper.h"

namespace {

void PrepareTables(CppSQLite3DB& db) {
    // Creates the table only when it is absent, so existing contacts survive reopening. The UNIQUE
    // on Id is what lets REPLACE in Set overwrite a contact instead of adding a second row.
    if (!DbHelper::TableExists(db, u"Contacts"))
        DbHelper::Exec(db, u"CREATE TABLE Contacts(Id TEXT UNIQUE, Name TEXT, ShortPy TEXT, FullPy TEXT, Number TEXT)");
}

}  // namespace

LocalContactsStorage::~LocalContactsStorage() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void LocalContactsStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    m_dispatcher = GetModule<ITrdDispatch>();
}

int LocalContactsStorage::Open() {
    KX_DCHECK_STORE_OPENING();
    // The path and key come from the current user's folders, so they must already be set when Open
    // runs.
    const CurrentUserInfo& user = GetUserFolders();
    m_mainOpen = m_worker.OpenWithMain(m_main, m_dispatcher, user.userFolder + u"LocalContacts.db", user.dbKey,
                                       u"LocalContactsStorage::Open", PrepareTables);
    return m_mainOpen ? 1 : 0;
}

void LocalContactsStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The flag drops first, which turns a later ClearAll into a no-op instead of a statement on a
    // closed connection.
    m_mainOpen = false;
    m_main.close();
    m_worker.PostClose(m_dispatcher);
}

void LocalContactsStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    try {
        // A database error is logged and goes no further, so the caller does not learn of it.
        DbHelper::Exec(m_main, u"DELETE FROM Contacts");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"LocalContactsStorage::ClearAll", e);
    }
}

int LocalContactsStorage::Get(Callback<ContactsResult> done, AsyContext* context) {
    return DispatchRequest<ContactsResult>(
        m_dispatcher, LogicalThread::Store, done, context, [this](ContactsResult& result) {
            result.code = m_worker.Run(u"LocalContactsStorage::DoGet", [&](CppSQLite3DB& db) {
                // Fields are read by position, so the column order of CREATE TABLE must match the
                // member order of LocalContact.
                for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM Contacts"); !row.eof(); row.nextRow())
                    result.contacts.push_back({row.getStringField(0), row.getStringField(1), row.getStringField(2),
                                               row.getStringField(3), row.getStringField(4)});
            });
        });
}

int LocalContactsStorage::Set(std::vector<LocalContact> contacts, Callback<Result> done, AsyContext* context) {
    // The task owns the list by move, so the data is still there when the stores' thread gets to
    // it.
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::Store, done, context, [this, contacts = std::move(contacts)](Result& result) {
            result.code = m_worker.Run(u"LocalContactsStorage::DoSet", [&](CppSQLite3DB& db) {
                // One transaction covers the whole list: an exception on any row leaves before
                // Commit is reached.
                DbHelper::Transaction transaction(db);
                CppSQLite3Statement replace = db.compileStatement(u"REPLACE INTO Contacts VALUES(?, ?, ?, ?, ?)");
                // Rows are overwritten by Id and the others stay: with A and B stored, setting B
                // and C leaves A, the new B, and C. If an Id repeats in the list, the later entry
                // wins.
                for (const LocalContact& c : contacts) {
                    replace.bind(1, c.Id);
                    replace.bind(2, c.Name);
                    replace.bind(3, c.ShortPy);
                    replace.bind(4, c.FullPy);
                    replace.bind(5, c.Number);
                    replace.execDML();
                }
                transaction.Commit();
            });
        });
}

int LocalContactsStorage::Clear(Callback<Result> done, AsyContext* context) {
    return DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, done, context, [this](Result& result) {
        result.code = m_worker.Run(u"LocalContactsStorage::DoClear",
                                   [&](CppSQLite3DB& db) { DbHelper::Exec(db, u"DELETE FROM Contacts"); });
    });
}
