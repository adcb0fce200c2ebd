/*
 * Stores file transfer tasks, chat file records, their running transfers and id relations in one
 * keyed SQLite file. Two connections are open on it, one for the UI thread and one for all other
 * threads, each with its own lock. The data operations go through Run, which turns them away while
 * the store is closed, picks and locks the connection, and changes SQLite exceptions into a
 * failure code. The Async forms copy what they need on the calling thread and do the database work
 * on the store thread. Open has to succeed before any of this works.
 */
#include "Module/Service/Storage_/Storage_FileTransfer.h"

#include <utility>

#include "Module/ChatSession/Codec/ChatSessionCodec.h"
#include "Module/FileTransfer/ChatImageFile.h"
#include "Module/FileTransfer/ChatMsgFile.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/DbHelper.h"

using FTRAN::BaseFile;
using FTRAN::ChatFileTransfer;
using FTRAN::ChatImageFile;
using FTRAN::ChatMsgFile;

namespace {

constexpr const char* kStorageFileTransferTag = "FileTransfer.Storage";

// The tables in the order Open creates them, with their statements.
const struct {
    const char16_t* name;
    // Runs only when the table is absent, so an edit here does not reach files that already exist;
    // those need a migration step such as MigrateTaskTable. The replace statements below without a
    // column list also depend on the column order given here.
    const char16_t* create;
} kTables[] = {
    {u"ChatMsgFile",
     u"create table ChatMsgFile(Id text primary key, FileId text, Type int, Name text, Addr text,"
     u"\t\t\t\t\t\t\tDigest text, Size int, CreateTime int, IsExistOnServer int, PathBase int, PathRelate text,"
     u"\t\t\t\t\t\t\tHasResult int, IsSuccess int, IsOnline int, Direct int, FailReason int, MsgId text, ChatRoute text)"},
    {u"ChatImageFile",
     u"create table ChatImageFile(Id text primary key, IsHighQuality int, Width int, Height int,"
     u"\t\t\t\t\t\t\tPathBase int, PathRelate text,"
     u"\t\t\t\t\t\t\tHasResult int, IsSuccess int, IsOnline int, Direct int, FailReason int)"},
    {u"VoiceFile", u"create table VoiceFile(Id text primary key, VoiceLength int, IsPlayed int)"},
    {u"Transfer",
     u"create table Transfer(Id text primary key, FileId text, Direction int, Url text, Path text,"
     u"\t\t\t\t\t\t\tTransferedSize int, Progress int, IsOnline int)"},
    {u"FileTransfer",
     u"CREATE TABLE FileTransfer(Id TEXT PRIMARY KEY, Name TEXT, Sender TEXT,"
     u"\t\t\t\tReceiver TEXT, Url TEXT, FilePath TEXT, GroupId TEXT, XmppId TEXT, Type INT,"
     u"\t\t\t\tState INT, Stage INT, Result INT, UIState INT, CompleteSize INT,"
     u"\t\t\t\tDownloadCount INT, Size INT, CreateDate INT, Direction INT, UserData TEXT, FromAs TEXT, ToAs TEXT)"},
    {u"IdRelationship", u"create table IdRelationship(FileId text primary key, Id text, MsgId text)"},
};
// Position of Transfer in kTables, counted from 0. WriteTransfer uses it to create the table
// again, so it must follow any change in the order above.
constexpr int kTransferTableIndex = 3;

// Tokens of the file service are asked for again when needed; they are never kept on disk.
CString WithoutToken(CString url) {
    // url is the function's own copy, so the task or transfer in memory keeps its token and only
    // the stored text loses it.
    UrlHelper::RemoveQueryParam(url, u"token");
    return url;
}

// SQLite has no boolean type; flags are stored as 1 or 0 and read back with a comparison against
// 0.
void BindBool(CppSQLite3Statement& statement, int index, bool value) { statement.bind(index, value ? 1 : 0); }

// ---- transfer tasks

void BindTask(CppSQLite3Statement& insert, const TransferTask& task) {
    // The indexes follow the column list in InsertFileInfo, not the layout of the table, so a
    // change to one has to be made in the other.
    insert.bind(1, task.Id);
    insert.bind(2, task.Name);
    insert.bind(3, task.Sender);
    insert.bind(4, task.Receiver);
    insert.bind(5, WithoutToken(task.Url));
    insert.bind(6, task.FilePath);
    insert.bind(7, task.GroupId);
    insert.bind(8, task.XmppId);
    insert.bind(9, task.Type);
    insert.bind(10, task.State);
    insert.bind(11, task.Stage);
    insert.bind(12, task.Result);
    insert.bind(13, task.UIState);
    insert.bind(14, task.CompleteSize);
    insert.bind(15, task.DownloadCount);
    insert.bind(16, task.Size);
    // Stored in the full resolution of ToTimestamp, without the division to seconds that the
    // conference store makes; ReadTask reverses it with ToTime.
    insert.bind(17, TimeHelper::ToTimestamp(task.CreateDate));
    insert.bind(18, task.Direction);
    insert.bind(19, task.UserData);
    insert.bind(20, task.Session.FromAs.ToText());
    insert.bind(21, task.Session.ToAs.ToText());
}

// Reads by column name, so it does not matter where a migrated table has its columns. The four
// addresses are stored as text and parsed back into the Session. ownBareJid is needed only for
// rows that carry no direction.
TransferTask ReadTask(const CppSQLite3Query& row, const CString& ownBareJid) {
    TransferTask task;
    task.Id = row.getStringField(u"Id");
    task.Name = row.getStringField(u"Name");
    task.Url = row.getStringField(u"Url");
    task.FilePath = row.getStringField(u"FilePath");
    task.GroupId = row.getStringField(u"GroupId");
    task.XmppId = row.getStringField(u"XmppId");
    task.Type = row.getIntField(u"Type");
    task.State = row.getIntField(u"State");
    task.Stage = row.getIntField(u"Stage");
    task.Result = row.getIntField(u"Result");
    task.UIState = row.getIntField(u"UIState");
    task.CompleteSize = row.getInt64Field(u"CompleteSize");
    task.DownloadCount = row.getIntField(u"DownloadCount");
    task.Size = row.getInt64Field(u"Size");
    task.CreateDate = TimeHelper::ToTime(row.getInt64Field(u"CreateDate"));
    // A row older than this column holds NULL, because the ALTER statement sets no default. NULL
    // reads as 0, the value that the test at the end of this function looks for.
    task.Direction = row.getIntField(u"Direction");
    task.UserData = row.getStringField(u"UserData");
    task.Session.From = FullJid::Parse(row.getStringField(u"Sender"));
    task.Session.FromAs = FullJid::Parse(row.getStringField(u"FromAs"));
    task.Session.To = FullJid::Parse(row.getStringField(u"Receiver"));
    task.Session.ToAs = FullJid::Parse(row.getStringField(u"ToAs"));
    // Sender and Receiver are written back from the parsed addresses, so the text fields and the
    // Session agree.
    task.Sender = task.Session.From.ToText();
    task.Receiver = task.Session.To.ToText();
    // Rows written before the direction was stored: a file received by this account is a download.
    if (task.Direction == 0)
        task.Direction = task.Session.To.bare == ownBareJid ? TransferTask::kDownload : TransferTask::kUpload;
    return task;
}

// Brings a FileTransfer table of an older layout up to the current 21 columns.
void MigrateTaskTable(CppSQLite3DB& db) {
    // An SQLite error is logged here and not passed on, so Open continues with the table as it
    // was.
    try {
        // The condition need not match a row: what counts is the number of columns in the result.
        const int columns = DbHelper::ResultColumns(db, u"SELECT * FROM FileTransfer WHERE Id=' '");
        static const char16_t* const kAdded[] = {
            u"ALTER TABLE FileTransfer ADD Direction INT", u"ALTER TABLE FileTransfer ADD UserData TEXT",
            u"ALTER TABLE FileTransfer ADD FromAs TEXT", u"ALTER TABLE FileTransfer ADD ToAs TEXT"};
        // Any other count, the current 21 among them, leaves the table alone.
        if (columns < 17 || columns > 19) return;
        DbHelper::Transaction transaction(db);
        // Entry i takes the table from 17 + i columns to 18 + i. With 17 columns the loop starts
        // at 0 and adds all four; with 19 it starts at 2 and adds only FromAs and ToAs. New
        // entries can therefore go only at the end, together with the limits above.
        for (int i = columns - 17; i < 4; ++i) DbHelper::Exec(db, kAdded[i]);
        transaction.Commit();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_FileTransfer::Open", e);
    }
}

// ---- chat files

// The path and result fields that both records of an image pair have.
struct PathAndResult {
    // Of and Read fill these fields by position in a braced list. Swapping two of the same type,
    // such as hasResult and isSuccess, would still compile and mix up their values.
    int pathBase = 0;
    CString pathRelate;
    bool hasResult = false;
    bool isSuccess = false;
    bool isOnline = false;
    int direct = 0;
    int failReason = 0;

    static PathAndResult Of(const BaseFile& file) {
        return {file.PathBase, file.PathRelate, file.HasResult, file.IsSuccess,
                file.IsOnline, file.Direct,     file.FailReason};
    }
    void ApplyTo(BaseFile& file) const {
        file.PathBase = pathBase;
        file.PathRelate = pathRelate;
        file.HasResult = hasResult;
        file.IsSuccess = isSuccess;
        file.IsOnline = isOnline;
        file.Direct = direct;
        file.FailReason = failReason;
    }
    // Serves rows of both ChatMsgFile and ChatImageFile, which name these seven columns alike.
    static PathAndResult Read(const CppSQLite3Query& row) {
        return {row.getIntField(u"PathBase"),       row.getStringField(u"PathRelate"),
                row.getIntField(u"HasResult") != 0, row.getIntField(u"IsSuccess") != 0,
                row.getIntField(u"IsOnline") != 0,  row.getIntField(u"Direct"),
                row.getIntField(u"FailReason")};
    }
};

// What SetFile writes, copied from the file on the caller's thread.
struct ChatFileRows {
    // Values only, with no pointer back to the file, so a queued write does not depend on what
    // happens to the file afterwards. id is the key shared by the rows in ChatMsgFile,
    // ChatImageFile and VoiceFile.
    CString id, fileId, name, addr, digest, msgId, route;
    // Stored as a number; on reading, NewFileOfType picks the class from it.
    int type = 0;
    std::int64_t size = 0;
    std::int64_t createTime = 0;
    bool isExistOnServer = true;
    PathAndResult main;
    // Set when WriteFile has to add a row to ChatImageFile. RowsOf sets at most one of hasImage
    // and hasVoice.
    bool hasImage = false;
    bool isHighQuality = false;
    int width = 0;
    int height = 0;
    PathAndResult large;  // the partner's
    bool hasVoice = false;
    int voiceLength = 0;
    bool isPlayed = false;
};

ChatFileRows RowsOf(const BaseFile& given) {
    // Either record of an image pair writes the pair, from its main record.
    const BaseFile* file = &given;
    // Stays null for other types, and so also tells the later part whether there is an image row
    // to fill.
    const ChatImageFile* image = nullptr;
    if (given.GetType() == BaseFile::kChatImageFile) {
        image = static_cast<const ChatImageFile*>(&given);
        // Moves from the second record to the main one, so both halves of a pair give the same id
        // and the same rows. A second record without a partner is written as it is.
        if (!image->IsMain() && image->Partner()) image = image->Partner();
        file = image;
    }
    ChatFileRows rows;
    rows.id = file->Id;
    rows.fileId = file->FileId;
    rows.type = file->GetType();
    rows.name = file->Name;
    rows.addr = file->Addr;
    rows.digest = file->Digest;
    rows.size = file->Size;
    rows.createTime = TimeHelper::ToTimestamp(file->CreateTime);
    rows.isExistOnServer = file->IsExistOnServer;
    rows.main = PathAndResult::Of(*file);
    if (file->IsChatMsgFile()) {
        const auto& message = static_cast<const ChatMsgFile&>(*file);
        rows.msgId = message.MsgId;
        // A missing route leaves the text empty, which ReadFile takes as no route.
        if (message.Route) rows.route = ChatSessionCodec::EncodeRouteToJson(*message.Route);
    }
    if (image) {
        rows.hasImage = true;
        rows.isHighQuality = image->IsHighQuality;
        rows.width = image->Width;
        rows.height = image->Height;
        // An image without a partner puts its own path and result in both rows, so the image row
        // is always complete.
        rows.large = PathAndResult::Of(image->Partner() ? *image->Partner() : *image);
    } else if (file->GetType() == BaseFile::kVoiceFile) {
        const auto& voice = static_cast<const FTRAN::VoiceFile&>(*file);
        rows.hasVoice = true;
        rows.voiceLength = voice.VoiceLength;
        rows.isPlayed = voice.IsPlayed;
    }
    return rows;
}

// The main row and its image or voice row go in under one transaction, so Commit is reached only
// when both were written. An SQLite exception passes through to Run.
void WriteFile(CppSQLite3DB& db, const ChatFileRows& rows) {
    DbHelper::Transaction transaction(db);
    // Replaces the whole row of the same Id: values that the given file lacks are overwritten too,
    // not kept from the earlier row.
    CppSQLite3Statement file = db.compileStatement(
        u"replace into ChatMsgFile values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    file.bind(1, rows.id);
    file.bind(2, rows.fileId);
    file.bind(3, rows.type);
    file.bind(4, rows.name);
    file.bind(5, rows.addr);
    file.bind(6, rows.digest);
    file.bind(7, rows.size);
    file.bind(8, rows.createTime);
    BindBool(file, 9, rows.isExistOnServer);
    file.bind(10, rows.main.pathBase);
    file.bind(11, rows.main.pathRelate);
    BindBool(file, 12, rows.main.hasResult);
    BindBool(file, 13, rows.main.isSuccess);
    BindBool(file, 14, rows.main.isOnline);
    file.bind(15, rows.main.direct);
    file.bind(16, rows.main.failReason);
    file.bind(17, rows.msgId);
    file.bind(18, rows.route);
    file.execDML();
    if (rows.hasImage) {
        CppSQLite3Statement image =
            db.compileStatement(u"replace into ChatImageFile values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        image.bind(1, rows.id);
        BindBool(image, 2, rows.isHighQuality);
        image.bind(3, rows.width);
        image.bind(4, rows.height);
        // From here on the values are the partner's; those of the main record are already in the
        // ChatMsgFile row.
        image.bind(5, rows.large.pathBase);
        image.bind(6, rows.large.pathRelate);
        BindBool(image, 7, rows.large.hasResult);
        BindBool(image, 8, rows.large.isSuccess);
        BindBool(image, 9, rows.large.isOnline);
        image.bind(10, rows.large.direct);
        image.bind(11, rows.large.failReason);
        image.execDML();
    } else if (rows.hasVoice) {
        CppSQLite3Statement voice = db.compileStatement(u"replace into VoiceFile values(?, ?, ?)");
        voice.bind(1, rows.id);
        voice.bind(2, rows.voiceLength);
        BindBool(voice, 3, rows.isPlayed);
        voice.execDML();
    }
    transaction.Commit();
}

// The casts in ReadFile rely on this mapping: a kChatImageFile row must give a ChatImageFile and a
// kVoiceFile row a VoiceFile. A new stored type needs a case here, otherwise its rows are read as
// -1.
std::unique_ptr<BaseFile> NewFileOfType(int type) {
    switch (type) {
        case BaseFile::kBaseFile: return std::make_unique<BaseFile>();
        case BaseFile::kChatImageFile: return std::make_unique<ChatImageFile>();
        case BaseFile::kVoiceFile: return std::make_unique<FTRAN::VoiceFile>();
        case BaseFile::kNormalFile: return std::make_unique<FTRAN::NormalFile>();
        case BaseFile::kFolderFile: return std::make_unique<FTRAN::FolderFile>();
        case BaseFile::kNewsFile: return std::make_unique<FTRAN::NewsFile>();
        default: return nullptr;
    }
}

// The row of the id and its image or voice part; 0 with null when there is no such row, -1 for a type
// no class stands for.
int ReadFile(CppSQLite3DB& db, const CString& id, std::unique_ptr<BaseFile>& out) {
    // out is filled only by the last step. Whether the type is unknown or SQLite throws halfway,
    // the caller finds null and not a half-read file.
    out.reset();
    CppSQLite3Statement select = db.compileStatement(u"select * from ChatMsgFile where Id = ?");
    select.bind(1, id);
    CppSQLite3Query row = select.execQuery();
    if (row.eof()) return 0;
    const int type = row.getIntField(u"Type");
    std::unique_ptr<BaseFile> file = NewFileOfType(type);
    if (!file) {
        KLOG_ERROR(kStorageFileTransferTag, u"unknown chat file type %d of %s", type, id);
        return -1;
    }
    file->Id = row.getStringField(u"Id");
    file->FileId = row.getStringField(u"FileId");
    file->Name = row.getStringField(u"Name");
    file->Addr = row.getStringField(u"Addr");
    file->Digest = row.getStringField(u"Digest");
    file->Size = row.getInt64Field(u"Size");
    file->CreateTime = TimeHelper::ToTime(row.getInt64Field(u"CreateTime"));
    file->IsExistOnServer = row.getIntField(u"IsExistOnServer") != 0;
    // For an image these are the main record's values; the partner gets its own from the image row
    // further down.
    PathAndResult::Read(row).ApplyTo(*file);
    if (file->IsChatMsgFile()) {
        auto& message = static_cast<ChatMsgFile&>(*file);
        message.MsgId = row.getStringField(u"MsgId");
        const CString route = row.getStringField(u"ChatRoute");
        if (!route.IsEmpty()) message.Route = ChatSessionCodec::DecodeRouteFromJson(route);
    }
    // Ends the first select before the next one starts. row must not be read after this.
    row.finalize();

    if (type == BaseFile::kChatImageFile) {
        auto& image = static_cast<ChatImageFile&>(*file);
        CppSQLite3Statement part = db.compileStatement(u"select * from ChatImageFile where Id = ?");
        part.bind(1, id);
        CppSQLite3Query imageRow = part.execQuery();
        if (!imageRow.eof()) {
            image.IsHighQuality = imageRow.getIntField(u"IsHighQuality") != 0;
            image.Width = imageRow.getIntField(u"Width");
            image.Height = imageRow.getIntField(u"Height");
        }
        // The partner is made even without an image row, so an image that was read has both
        // records. In that case the partner keeps what AddPartner gave it, and the size and
        // quality keep their defaults.
        ChatImageFile* partner = image.AddPartner();
        if (!imageRow.eof()) PathAndResult::Read(imageRow).ApplyTo(*partner);
    } else if (type == BaseFile::kVoiceFile) {
        auto& voice = static_cast<FTRAN::VoiceFile&>(*file);
        CppSQLite3Statement part = db.compileStatement(u"select * from VoiceFile where Id = ?");
        part.bind(1, id);
        CppSQLite3Query voiceRow = part.execQuery();
        // Without a voice row the file is still returned, with the length and played flag of a new
        // VoiceFile.
        if (!voiceRow.eof()) {
            voice.VoiceLength = voiceRow.getIntField(u"VoiceLength");
            voice.IsPlayed = voiceRow.getIntField(u"IsPlayed") != 0;
        }
    }
    out = std::move(file);
    return 0;
}

// ---- transfers of chat files

struct TransferRow {
    // fileId holds the Id of the chat file's record, not the FileId member of that file. It
    // matches ChatMsgFile.Id and is the value to pass to GetFile. A transfer without a file stores
    // it empty.
    CString id, fileId, url, path;
    int direction = 0;
    std::int64_t transferedSize = 0;
    int progress = 0;
    bool isOnline = false;

    // Another braced list filled by position, so it must keep the order of the fields above. The
    // URL loses its token here, before the row is handed to another thread.
    static TransferRow Of(const ChatFileTransfer& transfer) {
        return {transfer.Id,
                transfer.File ? transfer.File->Id : CString(),
                WithoutToken(transfer.Url),
                transfer.Path,
                transfer.Direction,
                transfer.TransferedSize,
                transfer.Progress,
                transfer.IsOnline};
    }
};

void WriteTransfer(CppSQLite3DB& db, const TransferRow& row) {
    // ClearAll drops the tables while the store stays open. This check lets a transfer be stored
    // even then, without waiting for the next Open.
    if (!DbHelper::TableExists(db, kTables[kTransferTableIndex].name))
        DbHelper::Exec(db, kTables[kTransferTableIndex].create);
    CppSQLite3Statement replace = db.compileStatement(u"replace into Transfer values(?, ?, ?, ?, ?, ?, ?, ?)");
    replace.bind(1, row.id);
    replace.bind(2, row.fileId);
    replace.bind(3, row.direction);
    replace.bind(4, row.url);
    replace.bind(5, row.path);
    replace.bind(6, row.transferedSize);
    replace.bind(7, row.progress);
    BindBool(replace, 8, row.isOnline);
    replace.execDML();
}

// An id without a row deletes nothing and is not an error.
void DeleteTransferRow(CppSQLite3DB& db, const CString& id) {
    CppSQLite3Statement del = db.compileStatement(u"delete from Transfer where Id=?");
    del.bind(1, id);
    del.execDML();
}

// Runs a statement with one bound text.
void ExecWithText(CppSQLite3DB& db, const char16_t* sql, const CString& text) {
    // sql must have exactly one placeholder. The text is bound and not joined into the statement,
    // so quotes in an id do no harm.
    CppSQLite3Statement statement = db.compileStatement(sql);
    statement.bind(1, text);
    statement.execDML();
}

}  // namespace

CStorage_FileTransfer::~CStorage_FileTransfer() {
    // Load gave the manager a plain pointer to this object, which has to be withdrawn before the
    // object goes.
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void CStorage_FileTransfer::Load() {
    // Both modules are fetched before registering, so m_dispatcher is already set when the manager
    // comes to call Open.
    m_dispatcher = GetModule<ITrdDispatch>();
    m_session = GetModule<ICtrl_UserSession>();
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
}

int CStorage_FileTransfer::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    const CString path = user.userFolder + u"FileTransfer.db";
    const CString key = user.dbKey;
    // Takes both locks together, which avoids a deadlock over their order, and waits for work
    // still running on either connection.
    std::scoped_lock lock(m_main.lock, m_worker.lock);
    // Stays 0 on every early return below, so a failed Open leaves a store that turns calls away.
    m_open = 0;
    // Kept for LoadFileInfos, which needs the account's own address to work out the direction of
    // old rows.
    m_ownBareJid = user.jid.bare;
    try {
        m_main.db.close();
        m_worker.db.close();
        if (!m_main.db.doOpen(path, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(kStorageFileTransferTag, u"Db key error: %s", u"FileTransfer.db");
            return 0;
        }
        // Tables are created and migrated through the main connection alone, before the worker
        // connection opens, so the second one starts on a finished layout.
        for (const auto& table : kTables)
            if (!DbHelper::TableExists(m_main.db, table.name)) DbHelper::Exec(m_main.db, table.create);
        MigrateTaskTable(m_main.db);
        if (!m_worker.db.doOpen(path, key.GetString(), key.GetLength() * 2)) {
            KLOG_ERROR(kStorageFileTransferTag, u"Db key error: %s", u"FileTransfer.db");
            // Both connections are open or neither is: Run checks one flag for the two.
            m_main.db.close();
            return 0;
        }
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_FileTransfer::Open", e);
        m_main.db.close();
        m_worker.db.close();
        return 0;
    }
    m_open = 1;
    KLOG_INFO(kStorageFileTransferTag, u"database file transfer opened");
    return 1;
}

void CStorage_FileTransfer::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Cleared before the locks are taken, so new calls return at once. A call already waiting for
    // a lock is caught by the second check in Run.
    m_open = 0;
    std::scoped_lock lock(m_main.lock, m_worker.lock);
    m_main.db.close();
    m_worker.db.close();
}

// Takes the table names from the file, so tables that kTables does not list go as well. The store
// stays open, but apart from Transfer the tables return only at the next Open; until then work on
// them fails and gives its failure code.
void CStorage_FileTransfer::ClearAll() {
    Run(u"CStorage_FileTransfer::Clear", 0, [](CppSQLite3DB& db) {
        // The names are collected first because SQLite refuses to drop a table while a select on
        // the same connection is still running.
        std::vector<CString> tables;
        for (CppSQLite3Query row = db.execQuery(u"SELECT name FROM sqlite_master WHERE type='table'"); !row.eof();
             row.nextRow())
            tables.push_back(row.getStringField(0));
        for (const CString& table : tables) {
            // A name read from the file itself, quoted as an identifier.
            DbHelper::Exec(db, (u"DROP TABLE " + DbHelper::QuoteName(table)).GetString());
        }
        return 1;
    });
}

CStorage_FileTransfer::Connection& CStorage_FileTransfer::ForCallingThread() {
    // Without a dispatcher the thread cannot be told, and every caller shares the worker
    // connection.
    return m_dispatcher && m_dispatcher->GetCurrentTrdId() == LogicalThread::UI ? m_main : m_worker;
}

// Runs work on the calling thread's connection with its lock held, and returns what work returns.
// failure stands for both a closed store and an SQLite exception; only the exception is logged.
// The transfer task methods use 1 for success and 0 for failure, the chat file methods 0 and -1.
// Exceptions of other kinds pass through.
template <class Work>
int CStorage_FileTransfer::Run(const char16_t* function, int failure, Work&& work) {
    // A quick way out that does not wait for the lock; the check that counts is the one made under
    // it.
    if (!m_open) return failure;
    Connection& connection = ForCallingThread();
    std::lock_guard lock(connection.lock);
    if (!m_open) return failure;  // closed while this thread waited
    try {
        return work(connection.db);
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(function, e);
        return failure;
    }
}

// ---- transfer tasks

int CStorage_FileTransfer::InsertFileInfo(const TransferTask& task) {
    return Run(u"CStorage_FileTransfer::InsertFileInfo", 0, [&](CppSQLite3DB& db) {
        DbHelper::Transaction transaction(db);
        // Deleting first makes this an insert or replace: a second call with the same Id leaves
        // one row with the new values.
        ExecWithText(db, u"DELETE FROM FileTransfer WHERE Id = ?", task.Id);
        CppSQLite3Statement insert = db.compileStatement(
            u"INSERT INTO FileTransfer(Id, Name, Sender, Receiver, Url, FilePath, GroupId, XmppId, Type, State, "
            u"Stage, Result, UIState, CompleteSize, DownloadCount, Size, CreateDate, Direction, UserData, FromAs, "
            u"ToAs) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        BindTask(insert, task);
        insert.execDML();
        transaction.Commit();
        return 1;
    });
}

// Touches the one column and leaves the rest of the row alone. An unknown id changes nothing, and
// a failure shows only in the log.
void CStorage_FileTransfer::UpdateUserData(const CString& id, const CString& data) {
    Run(u"CStorage_FileTransfer::UpdateUserData", 0, [&](CppSQLite3DB& db) {
        CppSQLite3Statement update = db.compileStatement(u"UPDATE FileTransfer SET UserData = ? WHERE ID = ?");
        update.bind(1, data);
        update.bind(2, id);
        update.execDML();
        return 1;
    });
}

int CStorage_FileTransfer::LoadFileInfos(std::vector<TransferTask>& tasks) {
    return Run(u"CStorage_FileTransfer::LoadFileInfos", 0, [&](CppSQLite3DB& db) {
        // Rows gather in a local list and are swapped in at the end, so a read that fails halfway
        // leaves the caller's tasks as they were.
        std::vector<TransferTask> loaded;
        for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM FileTransfer"); !row.eof(); row.nextRow())
            loaded.push_back(ReadTask(row, m_ownBareJid));
        tasks.swap(loaded);
        return 1;
    });
}

void CStorage_FileTransfer::DeleteFileInfo(const CString& id) {
    Run(u"CStorage_FileTransfer::DeleteFileInfo", 0, [&](CppSQLite3DB& db) {
        ExecWithText(db, u"DELETE FROM FileTransfer WHERE Id = ?", id);
        return 1;
    });
}

// ---- chat files

int CStorage_FileTransfer::GetFile(const CString& id, std::unique_ptr<BaseFile>& file) {
    // Needed besides the reset in ReadFile, because Run does not get that far when the store is
    // closed. A result of 0 with a null file means that there is no such row; -1 means that the
    // read failed.
    file.reset();
    return Run(u"CStorage_FileTransfer::GetFile", -1, [&](CppSQLite3DB& db) { return ReadFile(db, id, file); });
}

// The id is copied into the request. GetFile then runs on the store thread and therefore uses the
// worker connection.
int CStorage_FileTransfer::GetFileAsync(const CString& id, FileCallback completion, AsyContext* context) {
    return DispatchRequest<FileResult>(m_dispatcher, LogicalThread::Store, completion, context,
                                       [this, id](FileResult& result) { result.code = GetFile(id, result.file); });
}

int CStorage_FileTransfer::SetFile(const BaseFile& file) {
    // Copied before Run, so the route is encoded without holding the connection's lock.
    const ChatFileRows rows = RowsOf(file);
    return Run(u"CStorage_FileTransfer::SetFile", -1, [&](CppSQLite3DB& db) {
        WriteFile(db, rows);
        return 0;
    });
}

int CStorage_FileTransfer::SetFileAsync(const BaseFile& file, CodeCallback completion, AsyContext* context) {
    // RowsOf runs in the capture, on the calling thread, so the caller may change or release the
    // file once this returns. SetFile cannot be used inside the request, since it would read the
    // file on the store thread.
    return DispatchRequest<CodeResult>(
        m_dispatcher, LogicalThread::Store, completion, context, [this, rows = RowsOf(file)](CodeResult& result) {
            result.code = Run(u"CStorage_FileTransfer::SetFile", -1, [&](CppSQLite3DB& db) {
                WriteFile(db, rows);
                return 0;
            });
        });
}

int CStorage_FileTransfer::GetTransfers(std::vector<StoredTransfer>& transfers) {
    return Run(u"CStorage_FileTransfer::GetTransfers", -1, [&](CppSQLite3DB& db) {
        // Swapped in only after the last row, so a failure leaves the caller's list unchanged.
        std::vector<StoredTransfer> loaded;
        for (CppSQLite3Query row = db.execQuery(u"select * from Transfer"); !row.eof(); row.nextRow()) {
            StoredTransfer stored;
            stored.FileId = row.getStringField(u"FileId");
            // The transfer comes back without its File. Its FileId is handed over beside it, so
            // the caller can look the file up and attach it.
            stored.Transfer = std::make_unique<ChatFileTransfer>();
            ChatFileTransfer& transfer = *stored.Transfer;
            transfer.Id = row.getStringField(u"Id");
            transfer.Direction = row.getIntField(u"Direction");
            // Has no token, as it was removed when the row was written.
            transfer.Url = row.getStringField(u"Url");
            transfer.Path = row.getStringField(u"Path");
            transfer.TransferedSize = row.getInt64Field(u"TransferedSize");
            transfer.Progress = row.getIntField(u"Progress");
            transfer.IsOnline = row.getIntField(u"IsOnline") != 0;
            loaded.push_back(std::move(stored));
        }
        transfers.swap(loaded);
        return 0;
    });
}

int CStorage_FileTransfer::SetTransfer(const ChatFileTransfer& transfer) {
    const TransferRow row = TransferRow::Of(transfer);
    return Run(u"CStorage_FileTransfer::SetTransfer", -1, [&](CppSQLite3DB& db) {
        WriteTransfer(db, row);
        return 0;
    });
}

int CStorage_FileTransfer::SetTransferAsync(const ChatFileTransfer& transfer, CodeCallback completion,
                                            AsyContext* context) {
    // Same pattern as SetFileAsync: the row is built on the calling thread, and the request no
    // longer needs the transfer.
    return DispatchRequest<CodeResult>(m_dispatcher, LogicalThread::Store, completion, context,
                                       [this, row = TransferRow::Of(transfer)](CodeResult& result) {
                                           result.code = Run(u"CStorage_FileTransfer::SetTransfer", -1,
                                                             [&](CppSQLite3DB& db) {
                                                                 WriteTransfer(db, row);
                                                                 return 0;
                                                             });
                                       });
}

// Gives 0 whether or not a row had this id; -1 means a closed store or an SQLite error.
int CStorage_FileTransfer::DelTransfer(const CString& transferId) {
    return Run(u"CStorage_FileTransfer::DelTransfer", -1, [&](CppSQLite3DB& db) {
        DeleteTransferRow(db, transferId);
        return 0;
    });
}

int CStorage_FileTransfer::DelTransferAsync(const CString& transferId, CodeCallback completion, AsyContext* context) {
    return DispatchRequest<CodeResult>(
        m_dispatcher, LogicalThread::Store, completion, context,
        [this, transferId](CodeResult& result) { result.code = DelTransfer(transferId); });
}

int CStorage_FileTransfer::SetIdRelationship(const IdRelation& relation) {
    return Run(u"CStorage_FileTransfer::SetIdRelationship", -1, [&](CppSQLite3DB& db) {
        // FileId is the key, so a file has at most one relation and a later call replaces it.
        CppSQLite3Statement replace = db.compileStatement(u"replace into IdRelationship values(?, ?, ?)");
        replace.bind(1, relation.FileId);
        replace.bind(2, relation.Id);
        replace.bind(3, relation.MsgId);
        replace.execDML();
        return 0;
    });
}

int CStorage_FileTransfer::GetIdRelationship(const CString& fileId, IdRelation& relation) {
    return Run(u"CStorage_FileTransfer::GetIdRelationship", -1, [&](CppSQLite3DB& db) {
        CppSQLite3Statement select = db.compileStatement(u"SELECT * FROM IdRelationship WHERE FileId = ?");
        select.bind(1, fileId);
        CppSQLite3Query row = select.execQuery();
        // A missing relation gives -1, the same as a failure, where GetFile gives 0 with null.
        // relation is left untouched.
        if (row.eof()) return -1;
        relation.FileId = row.getStringField(u"FileId");
        relation.Id = row.getStringField(u"Id");
        relation.MsgId = row.getStringField(u"MsgId");
        return 0;
    });
}

// Deleting a relation that does not exist also counts as success.
int CStorage_FileTransfer::DelIdRelationship(const CString& fileId) {
    return Run(u"CStorage_FileTransfer::DelIdRelationship", -1, [&](CppSQLite3DB& db) {
        ExecWithText(db, u"DELETE FROM IdRelationship WHERE FileId = ?", fileId);
        return 0;
    });
}
