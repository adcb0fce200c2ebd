/*
 * Stores file transfer records in an SQLite database, one row per file id, and reads chat files
 * from an older store. Two connections are open on the same database: the main one creates,
 * upgrades and clears the table, while the worker one serves the asynchronous requests on the
 * FileDb thread. Open prepares the table first and then queues the opening of the worker. Each
 * request is dispatched to that thread with its own copies of the arguments, and fills a result
 * for its completion. SQLite exceptions are caught and logged here, so callers see codes instead.
 */
#include "Module/File/FileStorage.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "common/Utility/DbHelper.h"
#include "platform/win32/Files.h"

namespace {

constexpr const char* kFileStorageTag = "file";

// The UNIQUE Id is what lets SetFile's REPLACE overwrite a file's earlier row. The 19 columns are
// mirrored in kColumns, in the bind numbers and placeholder count of SetFile and in the column
// counts of PrepareTable, so a new column means changing all of them.
constexpr const char16_t* kCreateTable =
    u"CREATE TABLE FileInfo(Id TEXT UNIQUE, Type INT, Url TEXT, Digest TEXT, Path TEXT, "
    u"\t\t\t\t\t\t\tIsOnline INT, IsRemote INT, Addr TEXT, Process INT, TempPath TEXT, "
    u"\t\t\t\t\t\t\tTransferSize INT, TotalSize INT, IsSuccess INT, FailureReason INT, LastProcess INT, "
    u"\t\t\t\t\t\t\tSession TEXT, Name TEXT, Size INT, FileId TEXT)";
// The same table made again when an old layout is rebuilt.
constexpr const char16_t* kCreateTableAgain =
    u"CREATE TABLE FileInfo(Id TEXT UNIQUE, Type INT, Url TEXT, Digest TEXT, Path TEXT, "
    u"\t\t\t\t\t\t\t\tIsOnline INT, IsRemote INT, Addr TEXT, Process INT, TempPath TEXT, "
    u"\t\t\t\t\t\t\t\tTransferSize INT, TotalSize INT, IsSuccess INT, FailureReason INT, LastProcess INT, "
    u"\t\t\t\t\t\t\t\tSession TEXT, Name TEXT, Size INT, FileId TEXT)";

// The columns in table order.
const char16_t* const kColumns[] = {u"Id",           u"Type",         u"Url",          u"Digest",
                                    u"Path",         u"IsOnline",     u"IsRemote",     u"Addr",
                                    u"Process",      u"TempPath",     u"TransferSize", u"TotalSize",
                                    u"IsSuccess",    u"FailureReason", u"LastProcess", u"Session",
                                    u"Name",         u"Size",         u"FileId"};

// An IN list is sent in slices of this many bound ids, well below SQLite's limit on parameters.
constexpr std::size_t kIdsPerStatement = 500;

// The columns joined with ", ".
CString ColumnList(const std::vector<CString>& columns) {
    CString text;
    for (const CString& column : columns) text += (text.IsEmpty() ? CString() : CString(u", ")) + column;
    return text;
}

// Reads the rows of one query into records; the columns are looked up by name once per query, so that
// any table layout with those names reads alike.
class FileInfoReader {
public:
    using Record = FileInfo;

    // Upgraded tables may hold their columns in another order. A column is first tried at its
    // expected place, with a bounds check for narrower tables, and searched for by name if it is
    // not there.
    explicit FileInfoReader(const CppSQLite3Query& row) {
        // A table's column names are unique: one found at its place in the current layout is the one.
        for (int i = 0; i < kColumnCount; ++i)
            m_index[i] = i < row.numFields() && std::u16string_view(row.fieldName(i)) == kColumns[i]
                             ? i
                             : row.fieldIndex(kColumns[i]);
    }
    FileInfo Read(const CppSQLite3Query& row) const {
        // The numbers are positions in kColumns, not in the table; m_index translates them. Some
        // fields have names unlike their columns: Extra is stored in IsRemote, TransferUrl in
        // Addr, Step in Process and Receiver in Session. SetFile binds the same pairs.
        FileInfo file;
        file.Id = Text(row, 0);
        file.Type = row.getIntField(m_index[1]);
        file.Url = Text(row, 2);
        file.Digest = Text(row, 3);
        file.Path = Text(row, 4);
        file.Online = row.getIntField(m_index[5]) != 0;
        file.Extra = row.getIntField(m_index[6]) != 0;
        file.Process.TransferUrl = Text(row, 7);
        file.Process.Step = row.getIntField(m_index[8]);
        file.Process.TempPath = Text(row, 9);
        // SQLite integers are signed, so the unsigned counters are cast here and cast the opposite
        // way in SetFile; a value survives the round trip unchanged.
        file.Process.Transferred = static_cast<std::uint64_t>(row.getInt64Field(m_index[10]));
        file.Process.Total = static_cast<std::uint64_t>(row.getInt64Field(m_index[11]));
        file.Process.Finished = row.getIntField(m_index[12]) != 0;
        file.Process.Error = row.getIntField(m_index[13]);
        file.Process.LastStep = row.getIntField(m_index[14]);
        file.Receiver = Text(row, 15);
        file.Name = Text(row, 16);
        file.Size = row.getInt64Field(m_index[17]);
        file.Process.ServerFileId = Text(row, 18);
        return file;
    }

private:
    static constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
    CString Text(const CppSQLite3Query& row, int column) const { return row.getStringField(m_index[column]); }
    int m_index[kColumnCount];
};

// The rows of a statement whose parameters are bound, appended in row order.
template <class Reader>
void AppendRows(CppSQLite3Statement& statement, std::vector<typename Reader::Record>& out) {
    CppSQLite3Query row = statement.execQuery();
    // Leaves before the reader is built, so the column lookup is not done for an empty result.
    if (row.eof()) return;
    const Reader reader(row);
    for (; !row.eof(); row.nextRow()) out.push_back(reader.Read(row));
}

// "<select> WHERE Id IN (?, ...)" over the ids, slice by slice, appending the rows read.
template <class Reader>
void SelectByIds(CppSQLite3DB& db, const char16_t* select, const std::vector<CString>& ids,
                 std::vector<typename Reader::Record>& out) {
    // With 1200 ids this runs three statements of 500, 500 and 200 placeholders; with none it runs
    // no statement, which avoids an empty IN list. Rows come back in the database's order, not
    // that of the ids, and an id without a row is simply absent. An id repeated within one slice
    // gives its row once, but repeated in different slices it gives the row again.
    for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
        const std::size_t count = std::min(kIdsPerStatement, ids.size() - first);
        CppSQLite3Statement statement = db.compileStatement(
            (CString(select) + u" WHERE Id IN (" + DbHelper::Placeholders(static_cast<int>(count)) + u")")
                .GetString());
        // Bind positions count from 1 in each statement, while `first` moves through the whole
        // list: in the second slice, i = 0 binds ids[500] to parameter 1.
        for (std::size_t i = 0; i < count; ++i) statement.bind(static_cast<int>(i) + 1, ids[first + i]);
        AppendRows<Reader>(statement, out);
    }
}

// The old store's chat file kinds in the kinds of FileInfo.
int NewKindOf(int oldType) {
    // The old kinds 1 and 6 both become kChatImage, so the mapping cannot be reversed. Unlisted
    // numbers become kNoKind.
    switch (oldType) {
        case 1: return FileInfo::kChatImage;
        case 2: return FileInfo::kAvatar;
        case 3: return FileInfo::kVoice;
        case 4: return FileInfo::kChatFile;
        case 5: return FileInfo::kFolder;
        case 6: return FileInfo::kChatImage;
        default: return FileInfo::kNoKind;
    }
}

// The chat files of the older store; read rarely, by name.
struct OldFileReader {
    using Record = OldFileInfo;
    // Takes the query because AppendRows constructs its reader that way, but has nothing to
    // prepare: Read looks up each column by name for every row.
    explicit OldFileReader(const CppSQLite3Query&) {}
    OldFileInfo Read(const CppSQLite3Query& row) const;
};

OldFileInfo OldFileReader::Read(const CppSQLite3Query& row) const {
    OldFileInfo file;
    file.Id = row.getStringField(u"Id");
    file.FileId = row.getStringField(u"FileId");
    file.Type = NewKindOf(row.getIntField(u"Type"));
    file.Name = row.getStringField(u"Name");
    file.Size = row.getInt64Field(u"Size");
    file.Digest = row.getStringField(u"Digest");
    file.Addr = row.getStringField(u"Addr");
    const int direct = row.getIntField(u"Direct");
    // A row with both HasResult and IsOnline set is online. Any other row is online just when
    // Direct is 0 and the file is not on the server. With HasResult 0, IsOnline 1, Direct 0 and
    // IsExistOnServer 0 the answer is true; changing Direct to 2 makes it false and marks the file
    // as sent.
    if (row.getIntField(u"HasResult") != 0 && row.getIntField(u"IsOnline") != 0)
        file.IsOnline = true;
    else
        file.IsOnline = direct == 0 && row.getIntField(u"IsExistOnServer") == 0;
    file.IsSend = direct == 2;
    return file;
}

// Rebuilds a table of the 13-column layout in the current one, keeping the columns both have.
void RebuildTable(CppSQLite3DB& db) {
    // A leftover FileInfo_old would make the rename below fail. The rename in turn must come
    // before the new table is created, as both use the name FileInfo.
    DbHelper::Exec(db, u"DROP TABLE IF EXISTS FileInfo_old");
    DbHelper::Exec(db, u"ALTER TABLE FileInfo RENAME TO FileInfo_old");
    DbHelper::Exec(db, kCreateTableAgain);
    std::vector<CString> kept;
    // The query lives in the loop header, so it is finished before the copy and the final DROP;
    // SQLite refuses to drop a table while a statement is still reading from the database.
    for (CppSQLite3Query column = db.execQuery(u"PRAGMA table_info(FileInfo_old)"); !column.eof(); column.nextRow()) {
        const CString name = column.getStringField(u"name");
        // Only our own column names reach the SQL text below.
        for (const char16_t* known : kColumns)
            if (name == known && std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(known);
    }
    // Without an Id column the old rows have no key to be found by, so nothing is copied and the
    // new table starts empty.
    if (std::find(kept.begin(), kept.end(), CString(u"Id")) != kept.end()) {
        const CString list = ColumnList(kept);
        // The same list names the targets and the sources, so values land in their columns
        // whatever order the old table had. Where old rows share an Id, the one copied last stays,
        // instead of the UNIQUE rule failing the whole copy.
        DbHelper::Exec(db, (u"INSERT OR REPLACE INTO FileInfo(" + list + u") SELECT " + list + u" FROM FileInfo_old")
                               .GetString());
    }
    DbHelper::Exec(db, u"DROP TABLE FileInfo_old");
}

}  // namespace

FileStorage::~FileStorage() {
    // Asks for the manager only if it still exists, as it may be gone before this object.
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void FileStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    // Open and every request dispatch through this pointer, so Load has to come before them.
    m_dispatcher = GetModule<ITrdDispatch>();
}

// Returns 1 once the main connection is open and the worker's opening has been queued, and 0 on
// failure. A 1 does not yet say that the worker opened; if that fails, later requests report it
// with -1.
int FileStorage::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    // The paths and the key are gathered into one value that the worker task copies, so the task
    // does not depend on the user record still being the same when it runs.
    const Account account{user.userFolder + u"File.db", user.userFolder + u"FileTransfer.db", user.dbKey};
    m_mainOpen = false;
    try {
        m_main.close();
        // The key is passed as raw bytes, and a UTF-16 character takes two: a key of 16 characters
        // gives a length of 32.
        if (!m_main.doOpen(account.fileDb, account.key.GetString(), account.key.GetLength() * 2)) {
            KLOG_ERROR(kFileStorageTag, u"open main thread database fail");
            return 0;
        }
        m_mainOpen = true;
        if (!DbHelper::TableExists(m_main, u"FileInfo")) DbHelper::Exec(m_main, kCreateTable);
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"FileStorage::Open", e);
        KLOG_ERROR(kFileStorageTag, u"open main thread database fail");
        // The flag was already set when creating the table threw, so it is taken back before the
        // connection is closed.
        m_mainOpen = false;
        m_main.close();
        return 0;
    }
    // Runs before the worker is dispatched, so that the worker's first statement meets a table
    // already brought up to date.
    PrepareTable();
    if (!DispatchTask(m_dispatcher, LogicalThread::FileDb, [this, account] { OpenWorker(account); })) {
        KLOG_ERROR(kFileStorageTag, u"open work thread database fail");
        return 0;
    }
    KLOG_INFO(kFileStorageTag, u"open main thread database success");
    return 1;
}

void FileStorage::PrepareTable() {
    try {
        static const char16_t* const kAdded[] = {
            u"ALTER TABLE FileInfo ADD Session TEXT", u"ALTER TABLE FileInfo ADD Name TEXT",
            u"ALTER TABLE FileInfo ADD Size INT DEFAULT 0", u"ALTER TABLE FileInfo ADD FileId TEXT"};
        // No row is wanted, just the width of the result, which tells which layout the table has.
        const int columns = DbHelper::ResultColumns(m_main, u"SELECT * FROM FileInfo WHERE Id=' '");
        // A table of 19 columns is current and matches none of these counts. The transaction
        // covers the whole change, with the commit as its last step, so a table is not left with
        // half of its new columns.
        if (columns == 13 || columns == 15 || columns == 16 || columns == 18) {
            DbHelper::Transaction transaction(m_main);
            if (columns == 13) {
                RebuildTable(m_main);
            } else {
                // The start index skips the columns a table already has. With 15 columns it begins
                // at 0 and adds all four; with 16 it begins at 1 and adds Name, Size and FileId;
                // with 18 it begins at 3 and adds FileId. Each case ends at 19, so the order of
                // kAdded matters.
                for (int i = columns - 15; i < 4; ++i) DbHelper::Exec(m_main, kAdded[i]);
            }
            transaction.Commit();
        }
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"FileStorage::Open", e);
    }
    // A separate try block, so that an upgrade that failed above does not stop the index from
    // being made.
    try {
        // After the layout is brought up to date: a rebuilt table starts without indexes. Lookups by
        // digest would otherwise read the whole table each time.
        DbHelper::Exec(m_main, u"CREATE INDEX IF NOT EXISTS FileInfo_Digest ON FileInfo(Digest)");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"FileStorage::Open", e);
    }
}

void FileStorage::OpenWorker(const Account& account) {
    KX_DCHECK_ON_THREAD(LogicalThread::FileDb);
    // Cleared first, so that if opening fails or throws, OnWorker keeps answering -1 rather than
    // using a closed connection.
    m_workerOpen = false;
    try {
        m_worker.close();
        if (m_worker.doOpen(account.fileDb, account.key.GetString(), account.key.GetLength() * 2)) {
            // Kept for GetOldFile, which needs the older store's path and the key later, on this
            // same thread.
            m_workerAccount = account;
            m_workerOpen = true;
            KLOG_INFO(kFileStorageTag, u"open work thread database success");
            return;
        }
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"FileStorage::DoOpenWorkDb", e);
    }
    KLOG_ERROR(kFileStorageTag, u"open work thread database fail");
}

void FileStorage::CloseWorker() {
    m_workerOpen = false;
    m_worker.close();
}

void FileStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_mainOpen = false;
    // The main connection is closed at once, while the worker's is closed by a task on the FileDb
    // thread, where its statements run.
    m_main.close();
    // With the store's thread gone nothing else uses the worker connection.
    DispatchTaskOrRunHere(m_dispatcher, LogicalThread::FileDb, [this] { CloseWorker(); });
}

void FileStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Works directly on the main connection and reports nothing to the caller; ClearFile empties
    // the same table through the worker and gives its completion a code.
    if (!m_mainOpen) return;
    try {
        DbHelper::Exec(m_main, u"DELETE FROM FileInfo");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"FileStorage::Clear", e);
    }
}

template <class Work>
int FileStorage::OnWorker(const char16_t* function, Work&& work) {
    KX_DCHECK_ON_THREAD(LogicalThread::FileDb);
    // Reached when opening the worker failed or it has been closed. The caller gets the same -1 as
    // for an SQLite error, so the two can be told apart just by the log.
    if (!m_workerOpen) return -1;
    try {
        work(m_worker);
        return 0;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(function, e);
        return -1;
    }
}

int FileStorage::GetFile(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) {
    // The ids are captured by value because the work runs later on another thread, after the
    // caller's vector may be gone. The inner lambda may capture by reference, since OnWorker calls
    // it before returning.
    return DispatchRequest<FileListResult>(
        m_dispatcher, LogicalThread::FileDb, completion, context, [this, ids](FileListResult& result) {
            result.code = OnWorker(u"FileStorage::GetFile", [&](CppSQLite3DB& db) {
                SelectByIds<FileInfoReader>(db, u"SELECT * FROM FileInfo", ids, result.files);
            });
        });
}

int FileStorage::SetFile(const FileInfo& file, Callback completion, AsyContext* context) {
    FileInfo copy = file;
    // Tokens are asked for again when needed and never kept on disk. A plain HTTP address is the
    // caller's own and stays whole.
    if (copy.Type != FileInfo::kPlainHttp) UrlHelper::RemoveQueryParam(copy.Process.TransferUrl, u"token");
    return DispatchRequest<Result>(
        m_dispatcher, LogicalThread::FileDb, completion, context, [this, file = std::move(copy)](Result& result) {
            result.code = OnWorker(u"FileStorage::SetFile", [&](CppSQLite3DB& db) {
                // REPLACE removes the row with the same Id and inserts a new one, so nothing of
                // the old row survives and every column has to be bound. The text is built on the
                // first call and reused.
                static const CString kReplace = u"REPLACE INTO FileInfo(" +
                                                ColumnList({std::begin(kColumns), std::end(kColumns)}) +
                                                u") VALUES(" + DbHelper::Placeholders(19) + u")";
                CppSQLite3Statement replace = db.compileStatement(kReplace.GetString());
                const FileProcess& process = file.Process;
                // Parameter n belongs to kColumns[n - 1]: number 16, for example, is kColumns[15],
                // the Session column, and takes the Receiver. A wrong number would put a value
                // into another column without an error.
                replace.bind(1, file.Id);
                replace.bind(2, file.Type);
                replace.bind(3, file.Url);
                replace.bind(4, file.Digest);
                replace.bind(5, file.Path);
                replace.bind(6, file.Online ? 1 : 0);
                replace.bind(7, file.Extra ? 1 : 0);
                replace.bind(8, process.TransferUrl);
                replace.bind(9, process.Step);
                replace.bind(10, process.TempPath);
                replace.bind(11, static_cast<std::int64_t>(process.Transferred));
                replace.bind(12, static_cast<std::int64_t>(process.Total));
                replace.bind(13, process.Finished ? 1 : 0);
                replace.bind(14, process.Error);
                replace.bind(15, process.LastStep);
                replace.bind(16, file.Receiver);
                replace.bind(17, file.Name);
                replace.bind(18, file.Size);
                replace.bind(19, process.ServerFileId);
                replace.execDML();
            });
        });
}

int FileStorage::DelFile(const CString& id, Callback completion, AsyContext* context) {
    return DispatchRequest<Result>(m_dispatcher, LogicalThread::FileDb, completion, context,
                                   [this, id](Result& result) {
                                       // Deleting an id that has no row is not an error and also
                                       // gives 0.
                                       result.code = OnWorker(u"FileStorage::DelFile", [&](CppSQLite3DB& db) {
                                           CppSQLite3Statement del =
                                               db.compileStatement(u"DELETE FROM FileInfo WHERE Id = ?");
                                           del.bind(1, id);
                                           del.execDML();
                                       });
                                   });
}

int FileStorage::ClearFile(Callback completion, AsyContext* context) {
    return DispatchRequest<Result>(m_dispatcher, LogicalThread::FileDb, completion, context, [this](Result& result) {
        result.code = OnWorker(u"FileStorage::ClearFile",
                               [](CppSQLite3DB& db) { DbHelper::Exec(db, u"DELETE FROM FileInfo"); });
    });
}

int FileStorage::GetFilesByDigest(const CString& digest, FileListCallback completion, AsyContext* context) {
    return DispatchRequest<FileListResult>(
        m_dispatcher, LogicalThread::FileDb, completion, context, [this, digest](FileListResult& result) {
            result.code = OnWorker(u"FileStorage::GetFilesByDigest", [&](CppSQLite3DB& db) {
                // Digest is not unique, so one digest may bring back several files. The index made
                // in PrepareTable serves this lookup.
                CppSQLite3Statement select = db.compileStatement(u"SELECT * FROM FileInfo WHERE Digest = ?");
                select.bind(1, digest);
                AppendRows<FileInfoReader>(select, result.files);
            });
        });
}

int FileStorage::GetOldFile(const std::vector<CString>& ids, OldFileListCallback completion, AsyContext* context) {
    return DispatchRequest<OldFileListResult>(
        m_dispatcher, LogicalThread::FileDb, completion, context, [this, ids](OldFileListResult& result) {
            KX_DCHECK_ON_THREAD(LogicalThread::FileDb);
            // Without an open worker there is no stored account to take the path from. The file is
            // tested first because SQLite by default creates a database that does not exist, and
            // looking for old files should not leave an empty one behind.
            if (!m_workerOpen || !PathFileExistsW(m_workerAccount.oldStore)) return;
            try {
                // Opened for this one request and closed when it goes out of scope, on an early
                // return or an exception too, so the older store is not held open between
                // requests.
                CppSQLite3DB old;
                const CString& key = m_workerAccount.key;
                if (!old.doOpen(m_workerAccount.oldStore, key.GetString(), key.GetLength() * 2)) return;
                SelectByIds<OldFileReader>(old, u"SELECT * FROM ChatMsgFile", ids, result.files);
                // Set last, so an early return or an exception leaves the code at its initial
                // value, even if some slices of ids had already added files.
                result.code = 0;
            } catch (const CppSQLite3Exception& e) {
                DbHelper::DumpSqliteError(u"FileStorage::GetOldFile", e);
            }
        });
}
