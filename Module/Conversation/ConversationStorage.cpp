/*
 * Keeps the signed-in user's conversation list in SQLite through two connections. Open prepares
 * the table on the main connection and fills an empty one from the earlier list; after that the
 * requests post closures that run against m_worker on the stores' thread and hand back a code. Set
 * without callback or context gathers entries in m_batch, which the calling thread and the stores'
 * thread share under the batch's mutex. The other requests end that batch before they post, so a
 * later write cannot slip into a task queued ahead of them.
 */
#include "Module/Conversation/ConversationStorage.h"

#include <algorithm>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/DbHelper.h"

namespace {

constexpr const char* kConversationStorageTag = "conversation";

// UNIQUE on Id is what makes REPLACE overwrite a conversation's row instead of adding a second
// one. ReplaceRows binds by position, so a change to the columns or their order here must be made
// there as well.
constexpr const char16_t* kCreateTable =
    u"CREATE TABLE ConversationInfo(Id TEXT UNIQUE, InnerId TEXT, Type INT, Content TEXT, IsTop INT, Time INT)";

// An IN list is sent in slices of this many bound ids, well below SQLite's limit on parameters.
constexpr std::size_t kIdsPerStatement = 500;

// Writes the entries in list order, each replacing the row of its id. Throws CppSQLite3Exception.
void ReplaceRows(CppSQLite3DB& db, const std::vector<ConversationInfo>& entries) {
    // An empty list returns before a statement is compiled, so callers need not test for it.
    if (entries.empty()) return;
    CppSQLite3Statement replace = db.compileStatement(u"REPLACE INTO ConversationInfo VALUES(?, ?, ?, ?, ?, ?)");
    for (const ConversationInfo& entry : entries) {
        replace.bind(1, entry.Id);
        replace.bind(2, entry.InnerId);
        replace.bind(3, entry.Type);
        replace.bind(4, entry.Content);
        replace.bind(5, entry.IsTop ? 1 : 0);
        replace.bind(6, TimeHelper::ToTimestamp(entry.Time));
        replace.execDML();
    }
}

// The list of earlier versions, pinned first, then the latest, as entries of the current list.
std::vector<ConversationInfo> ReadEarlierList(CppSQLite3DB& db) {
    std::vector<ConversationInfo> entries;
    // Fields are read by name, so the column order of the old table does not matter. Its time
    // column is Date, not Time, and each entry is given the ordinary type.
    CppSQLite3Statement select =
        db.compileStatement(u"SELECT * FROM LastConvV2 ORDER BY IsTop DESC, Date DESC LIMIT ?");
    select.bind(1, ConversationStorage::kImportLimit);
    for (CppSQLite3Query row = select.execQuery(); !row.eof(); row.nextRow()) {
        ConversationInfo entry;
        entry.Id = row.getStringField(u"Id");
        entry.InnerId = row.getStringField(u"InnerId");
        entry.Content = row.getStringField(u"Content");
        entry.Type = ConversationInfo::kOrdinary;
        entry.IsTop = row.getIntField(u"IsTop") != 0;
        entry.Time = TimeHelper::ToTime(row.getInt64Field(u"Date"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Once, into an empty list: the earlier list's rows are copied and its table emptied together, so that
// a failure leaves both tables as they were. Throws CppSQLite3Exception.
void ImportEarlierList(CppSQLite3DB& db) {
    // A list that already has rows is never mixed with the earlier one. After an import the old
    // table is empty, so a user who clears the list does not get the old conversations back at the
    // next open.
    if (db.execScalar(u"SELECT COUNT(*) FROM ConversationInfo") != 0) return;
    if (!DbHelper::TableExists(db, u"LastConvV2")) return;
    DbHelper::Transaction transaction(db);
    const std::vector<ConversationInfo> entries = ReadEarlierList(db);
    ReplaceRows(db, entries);
    // Empties the whole old table, including rows beyond the import limit: of 130 conversations
    // 100 are copied and all 130 are deleted.
    DbHelper::Exec(db, u"DELETE FROM LastConvV2");
    transaction.Commit();
    if (!entries.empty())
        KLOG_INFO(kConversationStorageTag, u"imported %d conversations of the earlier list",
                  static_cast<int>(entries.size()));
}

}  // namespace

// Undoes the registration made in Load, since the manager was given a plain pointer to this
// object.
ConversationStorage::~ConversationStorage() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void ConversationStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    m_dispatcher = GetModule<ITrdDispatch>();
}

int ConversationStorage::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    // The flag records whether the main connection may be used; ClearAll does nothing without it.
    // The callback runs on the main connection, where the table must exist before
    // ImportEarlierList counts its rows.
    m_mainOpen = m_worker.OpenWithMain(m_main, m_dispatcher, user.userFolder + u"Conv.db", user.dbKey,
                                       u"ConversationStorage::Open", [](CppSQLite3DB& db) {
                                           if (!DbHelper::TableExists(db, u"ConversationInfo"))
                                               DbHelper::Exec(db, kCreateTable);
                                           ImportEarlierList(db);
                                       });
    return m_mainOpen ? 1 : 0;
}

void ConversationStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_mainOpen = false;
    // Ended before the worker's close is posted, so that a write made after Close starts a new
    // task instead of joining one queued ahead of the close. Entries already in the batch stay
    // with their task.
    CloseBatch();
    m_main.close();
    m_worker.PostClose(m_dispatcher);
}

void ConversationStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    // An SQLite error is logged and goes no further; the caller is not told of it.
    try {
        DbHelper::Exec(m_main, u"DELETE FROM ConversationInfo");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"ConversationStorage::Clear", e);
    }
}

int ConversationStorage::Get(GetCallback callback, AsyContext* context) {
    // Without this, a write made after the read could join a batch queued before it, and the read
    // would return entries written later than it was asked.
    CloseBatch();
    return DispatchRequest<GetResult>(
        m_dispatcher, LogicalThread::Store, callback, context, [this](GetResult& result) {
            result.code = m_worker.Run(u"ConversationStorage::DoGet", [&](CppSQLite3DB& db) {
                // Orders by time alone. Pinned entries are not put first here; their flag travels
                // with them, and ConversationInfo::Before gives the display order.
                for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM ConversationInfo ORDER BY Time DESC");
                     !row.eof(); row.nextRow()) {
                    ConversationInfo entry;
                    entry.Id = row.getStringField(u"Id");
                    entry.InnerId = row.getStringField(u"InnerId");
                    entry.Type = row.getIntField(u"Type");
                    entry.Content = row.getStringField(u"Content");
                    entry.IsTop = row.getIntField(u"IsTop") != 0;
                    entry.Time = TimeHelper::ToTime(row.getInt64Field(u"Time"));
                    result.entries.push_back(std::move(entry));
                }
            });
        });
}

// Marks the batch closed under its mutex, because the stores' thread may be taking it at the same
// moment. Only this object's reference is dropped: the queued task holds its own, so the entries
// gathered so far are still written.
void ConversationStorage::CloseBatch() {
    if (m_batch) {
        std::lock_guard<std::mutex> lock(m_batch->mutex);
        m_batch->closed = true;
    }
    m_batch.reset();
}

int ConversationStorage::Set(const std::vector<ConversationInfo>& entries, Callback callback, AsyContext* context) {
    // Only a write that nobody waits for can be batched, since a joined write gets no answer of
    // its own.
    if (!callback && !context) {
        if (m_batch) {
            std::lock_guard<std::mutex> lock(m_batch->mutex);
            // The check and the insert share one lock. Once the task has set closed it has taken
            // the entries, and anything appended later would never be written; such a write falls
            // through and starts a new batch.
            if (!m_batch->closed) {
                m_batch->entries.insert(m_batch->entries.end(), entries.begin(), entries.end());
                return m_batch->task;
            }
        }
        auto batch = std::make_shared<SetBatch>();
        batch->entries = entries;
        // The task is posted with the first entries and collects whatever joins before it runs.
        // Three messages arriving while the thread is busy thus cost one transaction, not three.
        const int task = DispatchTask(m_dispatcher, LogicalThread::Store, [this, batch] {
            std::vector<ConversationInfo> rows;
            {
                std::lock_guard<std::mutex> lock(batch->mutex);
                batch->closed = true;
                // Swapped out under the lock and written after it is released, so that a Set on
                // the calling thread does not wait for SQLite.
                rows.swap(batch->entries);
            }
            m_worker.Run(u"ConversationStorage::DoSet", [&](CppSQLite3DB& db) {
                DbHelper::Transaction transaction(db);
                ReplaceRows(db, rows);
                transaction.Commit();
            });
        });
        // With no task to write them the entries are dropped. The old batch, already closed at
        // this point, is released too, so the next Set tries a fresh task.
        if (!task) {
            m_batch.reset();
            return 0;
        }
        // Set before the batch is published in m_batch, so every write that joins returns the same
        // id. The task itself does not read this field, so no lock is needed.
        batch->task = task;
        m_batch = std::move(batch);
        return task;
    }
    CloseBatch();
    // The closure holds its own copy of the entries, because it runs after the caller's vector may
    // be gone.
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::Store, callback, context, [this, entries](Result& result) {
            result.code = m_worker.Run(u"ConversationStorage::DoSet", [&](CppSQLite3DB& db) {
                DbHelper::Transaction transaction(db);
                ReplaceRows(db, entries);
                transaction.Commit();
            });
        });
}

int ConversationStorage::Del(const std::vector<CString>& ids, Callback callback, AsyContext* context) {
    CloseBatch();
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::Store, callback, context, [this, ids](Result& result) {
            result.code = m_worker.Run(u"ConversationStorage::DoDel", [&](CppSQLite3DB& db) {
                // Tested inside the worker's run, so an empty list still goes through the queue
                // and gets its answer like any other request.
                if (ids.empty()) return;
                DbHelper::Transaction transaction(db);
                for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
                    // For 1200 ids the slices start at 0, 500 and 1000 and hold 500, 500 and 200.
                    // The statement is compiled anew for each slice because the number of
                    // placeholders depends on it; bind positions count from 1. One transaction
                    // spans all slices, so a failure in the last undoes the first.
                    const std::size_t count = std::min(kIdsPerStatement, ids.size() - first);
                    CppSQLite3Statement del = db.compileStatement(
                        (u"DELETE FROM ConversationInfo WHERE Id IN (" +
                         DbHelper::Placeholders(static_cast<int>(count)) + u")")
                            .GetString());
                    for (std::size_t i = 0; i < count; ++i)
                        del.bind(static_cast<int>(i) + 1, ids[first + i]);
                    del.execDML();
                }
                transaction.Commit();
            });
        });
}

int ConversationStorage::Clr(Callback callback, AsyContext* context) {
    CloseBatch();
    return DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, callback, context, [this](Result& result) {
        // A single statement is atomic in SQLite by itself, so no transaction is opened around it.
        result.code = m_worker.Run(u"ConversationStorage::DoClr",
                                   [](CppSQLite3DB& db) { DbHelper::Exec(db, u"DELETE FROM ConversationInfo"); });
    });
}
