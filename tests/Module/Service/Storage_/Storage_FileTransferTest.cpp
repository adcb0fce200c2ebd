/*
 * Exercises the store behind FileTransfer.db: transfer tasks, chat files with their image or voice
 * part, running transfers and id relations. A test calls Load, then Open, works through the store,
 * and often checks the file through a separate Fixture connection. Two result conventions meet
 * here: the task calls and Open answer 1 for success and 0 for failure, while the file, transfer
 * and relation calls answer 0 and -1. The synchronous calls work on the calling thread; the Async
 * ones are queued to the store thread and answered on the user interface thread.
 */
#include "Module/Service/Storage_/Storage_FileTransfer.h"

#include <gtest/gtest.h>

#include <vector>

#include "Module/FileTransfer/ChatImageFile.h"
#include "Module/FileTransfer/ChatMsgFile.h"
#include "base/TimeHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using FTRAN::BaseFile;
using FTRAN::ChatFileTransfer;
using FTRAN::ChatImageFile;
using Threads = AppEnvironment::Threads;

// A connection of the test's own to FileTransfer.db, with the account's key.
struct Fixture {
    // The length is given in bytes, so the number of UTF-16 units is doubled.
    explicit Fixture(const CString& path) {
        const CString key = StoreEnvironment::kKey;
        EXPECT_TRUE(db.doOpen(path, key.GetString(), key.GetLength() * 2));
    }
    std::vector<CString> Columns(const char16_t* table) {
        std::vector<CString> names;
        for (CppSQLite3Query row = db.execQuery((CString(u"PRAGMA table_info(") + table + u")").GetString());
             !row.eof(); row.nextRow())
            names.push_back(row.getStringField(u"name"));
        return names;
    }
    // Sorted by name, so the result can be compared with a fixed list whatever order the tables
    // were created in.
    std::vector<CString> Tables() {
        std::vector<CString> names;
        for (CppSQLite3Query row = db.execQuery(u"SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
             !row.eof(); row.nextRow())
            names.push_back(row.getStringField(0));
        return names;
    }
    CppSQLite3DB db;
};

// The order counts: a new table and a migrated one must both match it. The last four names are the
// ones that older tables may lack, 17 + 4 = 21.
const std::vector<CString> kTaskColumns = {
    u"Id",         u"Name",         u"Sender",        u"Receiver", u"Url",   u"FilePath",   u"GroupId",
    u"XmppId",     u"Type",         u"State",         u"Stage",    u"Result", u"UIState",   u"CompleteSize",
    u"DownloadCount", u"Size",      u"CreateDate",    u"Direction", u"UserData", u"FromAs", u"ToAs"};

// Adds one to the caller's counter when it is deleted, which shows that a request takes over its
// context and releases it once. The counter must outlive the context.
struct Counted : AsyContext {
    explicit Counted(int* deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    int* deleted;
};

class Storage_FileTransferTest : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp, because the thread mode is a template argument.
    // With Manual, posted work waits until the test runs it; Real uses actual threads.
    template <Threads threads = Threads::Manual>
    void Load() {
        RegisterModuleOf<IStorage_FileTransfer, CStorage_FileTransfer>();
        m_env.Load<threads>();
        m_store = ModuleSingleton<CStorage_FileTransfer>::s_instance;
    }
    CString DbPath() const { return m_env.WPath("FileTransfer.db"); }

    // The number fields differ from one another, so two swapped columns would show up in a
    // comparison. Url carries a token that must not be stored, and Extra a text that has no
    // column.
    static TransferTask Task(const CString& id) {
        TransferTask task;
        task.Id = id;
        task.Name = u"setup.exe";
        task.Sender = u"bob@kx.test/kx";
        task.Receiver = u"me@kx.test/KX_Mobile";
        task.Url = u"https://fs/kx/setup.exe?token=SECRET&thumbnail=large";
        task.FilePath = u"/home/me/Downloads/";
        task.GroupId = u"r@xqconference.kx.test";
        task.XmppId = u"srv-9";
        task.Extra = u"not stored";
        task.UserData = u"{\"x\":1}";
        task.Direction = TransferTask::kDownload;
        task.Type = 4;
        task.State = 5;
        task.Stage = 6;
        task.Result = -3;
        task.UIState = 8;
        // Both sizes exceed 32 bits, here 5368709121. The small addend makes a loss in the low
        // digits visible too.
        task.CompleteSize = (5LL << 30) + 1;
        task.DownloadCount = 2;
        task.Size = (6LL << 30) + 7;
        // From and To repeat Sender and Receiver split at the slash. They have to agree, because
        // loading rebuilds them from those two columns; FromAs and ToAs have columns of their own.
        task.Session.From = FullJid(u"bob@kx.test", u"kx");
        task.Session.FromAs = FullJid(u"r@xqconference.kx.test", u"");
        task.Session.To = FullJid(u"me@kx.test", u"KX_Mobile");
        task.Session.ToAs = FullJid(u"p@dururodi.kx.test", u"res");
        return task;
    }

    StoreEnvironment m_env;
    CStorage_FileTransfer* m_store = nullptr;
};

TEST_F(Storage_FileTransferTest, OpenCreatesEveryTableAndDoesNothingWhileClosed) {
    Load();
    std::vector<TransferTask> tasks(1);
    EXPECT_EQ(m_store->InsertFileInfo(Task(u"t1")), 0);
    EXPECT_EQ(m_store->LoadFileInfos(tasks), 0);
    // On a closed store the list is left as it was, so callers must look at the result before
    // using the content.
    EXPECT_EQ(tasks.size(), 1u);
    std::unique_ptr<BaseFile> file;
    EXPECT_EQ(m_store->GetFile(u"f", file), -1);

    ASSERT_EQ(m_store->Open(), 1);
    EXPECT_EQ(m_store->GetName(), u"CStorage_FileTransfer");
    Fixture fixture(DbPath());
    // Opening an empty database creates all six tables at once, not when they are first written.
    EXPECT_EQ(fixture.Tables(), (std::vector<CString>{u"ChatImageFile", u"ChatMsgFile", u"FileTransfer",
                                                      u"IdRelationship", u"Transfer", u"VoiceFile"}));
    EXPECT_EQ(fixture.Columns(u"FileTransfer"), kTaskColumns);

    m_store->Close();
    // After Close the calls fail just as they did before the first Open.
    EXPECT_EQ(m_store->InsertFileInfo(Task(u"t1")), 0);
    EXPECT_EQ(m_store->SetIdRelationship({u"a", u"b", u"c"}), -1);
}

TEST_F(Storage_FileTransferTest, OlderTaskTablesGainTheMissingColumnsInOrderAndKeepTheirRows) {
    // The 17 columns shared by all the older forms. Each case appends its extra ones at the end,
    // the same place where the migration adds the rest.
    const char16_t* const kOldColumns =
        u"Id TEXT PRIMARY KEY, Name TEXT, Sender TEXT, Receiver TEXT, Url TEXT, FilePath TEXT, GroupId TEXT, "
        u"XmppId TEXT, Type INT, State INT, Stage INT, Result INT, UIState INT, CompleteSize INT, "
        u"DownloadCount INT, Size INT, CreateDate INT";
    const struct {
        int columns;
        const char16_t* extra;
    } cases[] = {
        {17, u""},
        {18, u", Direction INT"},
        {19, u", Direction INT, UserData TEXT"},
        {21, u", Direction INT, UserData TEXT, FromAs TEXT, ToAs TEXT"},
    };
    Load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        // No connection is open at this point: the store was closed at the end of the previous
        // round, and both fixtures were local to their blocks.
        std::filesystem::remove(m_env.Path("FileTransfer.db"));
        {
            Fixture fixture(DbPath());
            // The inserts below name their columns, so they fit each table width. Direction stays
            // NULL even where the column exists.
            fixture.db.execDML((CString(u"CREATE TABLE FileTransfer(") + kOldColumns + c.extra + u")").GetString());
            // A download to this account written before the direction was stored, and an upload.
            fixture.db.execDML(u"INSERT INTO FileTransfer(Id, Name, Sender, Receiver, Size) "
                               u"VALUES('down', 'a.txt', 'bob@kx.test/kx', 'me@kx.test/kx', 3221225472)");
            fixture.db.execDML(u"INSERT INTO FileTransfer(Id, Sender, Receiver) "
                               u"VALUES('up', 'me@kx.test/kx', 'bob@kx.test')");
        }
        ASSERT_EQ(m_store->Open(), 1);
        std::vector<TransferTask> tasks;
        ASSERT_EQ(m_store->LoadFileInfos(tasks), 1);
        ASSERT_EQ(tasks.size(), 2u);
        EXPECT_EQ(tasks[0].Id, u"down");
        // 3221225472 is 3 << 30, above the largest signed 32-bit value of 2147483647, so reading
        // it as a plain int would give a wrong number.
        EXPECT_EQ(tasks[0].Size, 3221225472LL);
        EXPECT_EQ(tasks[0].Direction, TransferTask::kDownload);
        EXPECT_EQ(tasks[1].Direction, TransferTask::kUpload);
        // A full task needs all 21 columns, so this insert shows that the migrated table can be
        // written as well as read.
        EXPECT_EQ(m_store->InsertFileInfo(Task(u"new")), 1);
        m_store->Close();
        Fixture after(DbPath());
        EXPECT_EQ(after.Columns(u"FileTransfer"), kTaskColumns);
    }
}

// Uses two tasks: t1 is compared field by field, and t2 is written twice to show that the second
// insert takes the place of the first.
TEST_F(Storage_FileTransferTest, TasksRoundTripWithLargeSizesAndOnlyTheStoredFields) {
    Load();
    ASSERT_EQ(m_store->Open(), 1);
    const TransferTask task = Task(u"t1");
    ASSERT_EQ(m_store->InsertFileInfo(task), 1);
    TransferTask replaced = Task(u"t2");
    replaced.Name = u"first";
    ASSERT_EQ(m_store->InsertFileInfo(replaced), 1);
    replaced.Name = u"second";
    ASSERT_EQ(m_store->InsertFileInfo(replaced), 1);  // the same id replaces the row

    std::vector<TransferTask> tasks;
    ASSERT_EQ(m_store->LoadFileInfos(tasks), 1);
    ASSERT_EQ(tasks.size(), 2u);
    const TransferTask& back = tasks[0];
    EXPECT_EQ(back.Id, u"t1");
    EXPECT_EQ(back.Name, task.Name);
    EXPECT_EQ(back.Sender, task.Sender);
    EXPECT_EQ(back.Receiver, task.Receiver);
    // When the first parameter is removed, the next one moves up behind the question mark, so the
    // address remains well formed.
    EXPECT_EQ(back.Url, u"https://fs/kx/setup.exe?thumbnail=large");  // the token is not kept
    EXPECT_EQ(back.FilePath, task.FilePath);
    EXPECT_EQ(back.GroupId, task.GroupId);
    EXPECT_EQ(back.XmppId, task.XmppId);
    EXPECT_EQ(back.UserData, task.UserData);
    EXPECT_EQ(back.Direction, task.Direction);
    EXPECT_EQ(back.Type, 4);
    EXPECT_EQ(back.State, 5);
    EXPECT_EQ(back.Stage, 6);
    EXPECT_EQ(back.Result, -3);
    EXPECT_EQ(back.UIState, 8);
    EXPECT_EQ(back.CompleteSize, task.CompleteSize);
    EXPECT_EQ(back.DownloadCount, 2);
    EXPECT_EQ(back.Size, task.Size);
    EXPECT_EQ(TimeHelper::ToTimestamp(back.CreateDate), TimeHelper::ToTimestamp(task.CreateDate));
    // The session keeps the two addresses stored in their own columns; sender and receiver come back
    // from theirs; the unstored texts are lost.
    EXPECT_EQ(back.Session, task.Session);
    EXPECT_TRUE(back.Extra.IsEmpty());
    EXPECT_EQ(tasks[1].Name, u"second");

    // Neither call has its result checked here; the reload below shows their effect. The quote and
    // the DROP must arrive as plain text.
    m_store->UpdateUserData(u"t2", u"data'); DROP TABLE FileTransfer; --");
    m_store->DeleteFileInfo(u"t1");
    // The vector still holds two tasks from the first load. A size of 1 proves that loading
    // replaces the list.
    ASSERT_EQ(m_store->LoadFileInfos(tasks), 1);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].UserData, u"data'); DROP TABLE FileTransfer; --");
}

// Two ids that differ only after a NUL are two records: texts are stored whole.
TEST_F(Storage_FileTransferTest, QuotesAndNulsInIdsAndAddressesAreDataNotSql) {
    Load();
    ASSERT_EQ(m_store->Open(), 1);
    // The last two need the explicit length of 7. Built from the bare literal they would end at
    // the NUL, and both would become the same text, nul.
    const CString hostile[] = {u"x' OR '1'='1", u"a'); DROP TABLE FileTransfer; --", u"'", u"\u5f20'\"\\%_",
                               CString(u"nul\0one", 7), CString(u"nul\0two", 7)};
    for (const CString& id : hostile) {
        TransferTask task = Task(id);
        task.Sender = id + u"/kx";
        task.Session.FromAs = FullJid(id, u"");
        ASSERT_EQ(m_store->InsertFileInfo(task), 1);

        FTRAN::NormalFile file;
        file.Id = id;
        file.Digest = id;
        // The same id goes into the file and relation tables as well, so all three kinds of record
        // are tested with each text.
        ASSERT_EQ(m_store->SetFile(file), 0);
        ASSERT_EQ(m_store->SetIdRelationship({id, id, id}), 0);
    }
    std::vector<TransferTask> tasks;
    ASSERT_EQ(m_store->LoadFileInfos(tasks), 1);
    // All six must be there. If ids were cut at the NUL, the last one would replace the one before
    // it and leave five.
    ASSERT_EQ(tasks.size(), std::size(hostile));
    for (const TransferTask& task : tasks) EXPECT_EQ(task.Sender, task.Id + u"/kx");
    for (const CString& id : hostile) {
        std::unique_ptr<BaseFile> file;
        ASSERT_EQ(m_store->GetFile(id, file), 0);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->Digest, id);
        IdRelation relation;
        // The lookup must return the relation of exactly this id, including the part after the
        // NUL.
        ASSERT_EQ(m_store->GetIdRelationship(id, relation), 0);
        EXPECT_EQ(relation.MsgId, id);
        m_store->DeleteFileInfo(id);
    }
    ASSERT_EQ(m_store->LoadFileInfos(tasks), 1);
    EXPECT_TRUE(tasks.empty());
    Fixture fixture(DbPath());
    // The table count is still six, so none of the DROP texts was run as a statement.
    EXPECT_EQ(fixture.Tables().size(), 6u);
}

// Covers the two kinds of file that have a table of their own beside ChatMsgFile: an image stored
// as a pair of records, and a voice message.
TEST_F(Storage_FileTransferTest, ChatFilesRoundTripWithTheirImageOrVoicePart) {
    Load();
    ASSERT_EQ(m_store->Open(), 1);
    ChatImageFile image;
    image.Id = u"img";
    image.FileId = u"srv-img";
    image.Name = u"p.png";
    image.Addr = u"eimfs://file_id=srv-img";
    image.Digest = u"d1";
    image.Size = 3LL << 31;
    image.IsExistOnServer = false;
    image.PathBase = BaseFile::kImageTemp;
    image.PathRelate = u"small.png";
    image.HasResult = true;
    image.IsSuccess = true;
    image.MsgId = u"m1";
    image.Route = std::make_unique<GroupRoute>(FullJid(u"u1@kx.test", u"kx"), u"r@xqconference.kx.test");
    image.IsHighQuality = true;
    image.Width = 640;
    image.Height = 480;
    // The partner stands for the second picture of the pair. It gets its own path and result here,
    // while the message id was set on the main image beforehand.
    ChatImageFile* partner = image.AddPartner();
    partner->PathRelate = u"large.png";
    partner->IsSuccess = false;
    partner->FailReason = 3;
    ASSERT_EQ(m_store->SetFile(*partner), 0);  // either record writes the pair

    std::unique_ptr<BaseFile> back;
    // Reading by the main id brings back both halves, with the partner attached to the main
    // record.
    ASSERT_EQ(m_store->GetFile(u"img", back), 0);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetType(), BaseFile::kChatImageFile);
    // The cast relies on the type check just above, which ends the test if the class is a
    // different one.
    auto& main = static_cast<ChatImageFile&>(*back);
    EXPECT_TRUE(main.IsMain());
    EXPECT_EQ(main.FileId, u"srv-img");
    EXPECT_EQ(main.Size, 3LL << 31);
    EXPECT_FALSE(main.IsExistOnServer);
    EXPECT_EQ(main.PathRelate, u"small.png");
    EXPECT_TRUE(main.IsSuccess);
    EXPECT_EQ(TimeHelper::ToTimestamp(main.CreateTime), TimeHelper::ToTimestamp(image.CreateTime));
    EXPECT_EQ(main.MsgId, u"m1");
    ASSERT_TRUE(main.Route);
    EXPECT_EQ(main.Route->GetSession().GetId(), u"r@xqconference.kx.test");
    EXPECT_TRUE(main.IsHighQuality);
    EXPECT_EQ(main.Width, 640);
    ASSERT_TRUE(main.Partner());
    EXPECT_EQ(main.Partner()->PathRelate, u"large.png");
    EXPECT_FALSE(main.Partner()->IsSuccess);
    EXPECT_EQ(main.Partner()->FailReason, 3);
    // This was set on the main image alone, so the partner shares it.
    EXPECT_EQ(main.Partner()->MsgId, u"m1");

    FTRAN::VoiceFile voice;
    voice.Id = u"v";
    voice.VoiceLength = 17;
    voice.IsPlayed = true;
    ASSERT_EQ(m_store->SetFile(voice), 0);
    // This replaces the object in back, so the reference main from above must not be used from
    // here on.
    ASSERT_EQ(m_store->GetFile(u"v", back), 0);
    ASSERT_EQ(back->GetType(), BaseFile::kVoiceFile);
    EXPECT_EQ(static_cast<FTRAN::VoiceFile&>(*back).VoiceLength, 17);
    EXPECT_TRUE(static_cast<FTRAN::VoiceFile&>(*back).IsPlayed);
    // No route was set before saving, and a missing route comes back as null, not as an empty
    // object.
    EXPECT_EQ(static_cast<FTRAN::VoiceFile&>(*back).Route, nullptr);

    // An unknown id is not an error: the result is 0 and the pointer is null. Callers have to test
    // both.
    EXPECT_EQ(m_store->GetFile(u"absent", back), 0);
    EXPECT_EQ(back, nullptr);
    // Changes the stored type behind the store's back. The temporary connection closes at the end
    // of this statement, before the store reads the row again.
    Fixture(DbPath()).db.execDML(u"UPDATE ChatMsgFile SET Type=2 WHERE Id='v'");
    EXPECT_EQ(m_store->GetFile(u"v", back), -1);  // no class for that type
}

TEST_F(Storage_FileTransferTest, TransfersAreStoredUnderTheirFileWithoutTheToken) {
    Load();
    ASSERT_EQ(m_store->Open(), 1);
    FTRAN::NormalFile file;
    file.Id = u"f1";
    // The transfer is tied to the file it was started for, which is where the stored FileId f1
    // comes from.
    ChatFileTransfer& transfer = ChatFileTransfer::StartFor(file);
    transfer.Direction = ChatFileTransfer::kDownload;
    transfer.Url = u"http://fs/f?token=SECRET&thumbnail=small";
    transfer.Path = u"/tmp/f.part";
    transfer.TransferedSize = 5LL << 30;
    transfer.Progress = 70;
    transfer.IsOnline = true;
    ASSERT_EQ(m_store->SetTransfer(transfer), 0);

    std::vector<StoredTransfer> transfers;
    ASSERT_EQ(m_store->GetTransfers(transfers), 0);
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].FileId, u"f1");
    const ChatFileTransfer& back = *transfers[0].Transfer;
    EXPECT_EQ(back.Id, transfer.Id);
    EXPECT_EQ(back.Url, u"http://fs/f?thumbnail=small");
    EXPECT_EQ(back.Path, u"/tmp/f.part");
    EXPECT_EQ(back.TransferedSize, 5LL << 30);
    EXPECT_EQ(back.Progress, 70);
    EXPECT_TRUE(back.IsOnline);
    // A loaded transfer has no link to a file object; FileId beside it is the key for finding the
    // file.
    EXPECT_EQ(back.File, nullptr);

    // Deletion goes by the id of the transfer itself, not by that of its file.
    ASSERT_EQ(m_store->DelTransfer(transfer.Id), 0);
    ASSERT_EQ(m_store->GetTransfers(transfers), 0);
    EXPECT_TRUE(transfers.empty());
}

TEST_F(Storage_FileTransferTest, ClearDropsEveryTableUntilTheNextOpenButTransfersRecreateTheirs) {
    Load();
    ASSERT_EQ(m_store->Open(), 1);
    ASSERT_EQ(m_store->InsertFileInfo(Task(u"t1")), 1);
    m_store->ClearAll();
    EXPECT_TRUE(Fixture(DbPath()).Tables().empty());
    std::vector<TransferTask> tasks;
    // The store is still open, but the table is gone, so loading reports a failure instead of an
    // empty list.
    EXPECT_EQ(m_store->LoadFileInfos(tasks), 0);

    FTRAN::NormalFile file;
    // Saving a transfer creates its table when needed. The check below shows that the other five
    // stay absent.
    ASSERT_EQ(m_store->SetTransfer(ChatFileTransfer::StartFor(file)), 0);
    EXPECT_EQ(Fixture(DbPath()).Tables(), std::vector<CString>{u"Transfer"});

    m_store->Close();
    ASSERT_EQ(m_store->Open(), 1);
    // Opening adds the five missing tables and copes with the Transfer table that already exists.
    EXPECT_EQ(Fixture(DbPath()).Tables().size(), 6u);
    ASSERT_EQ(m_store->LoadFileInfos(tasks), 1);
    EXPECT_TRUE(tasks.empty());
}

TEST_F(Storage_FileTransferTest, AFileUnderAnotherKeyDoesNotOpen) {
    LogCapture log;
    Load();
    {
        CppSQLite3DB other;
        // Five UTF-16 units make the 10 bytes of this key.
        ASSERT_TRUE(other.doOpen(DbPath(), u"other", 10));
        // SQLite writes nothing to a new file until something is stored. Without this table the
        // file would be empty and would not be bound to the other key.
        other.execDML(u"CREATE TABLE x(a)");
    }
    EXPECT_EQ(m_store->Open(), 0);
    // After the failed Open the store behaves like a closed one.
    EXPECT_EQ(m_store->InsertFileInfo(Task(u"t1")), 0);
    EXPECT_NE(log.Text().find("Db key error: FileTransfer.db"), std::string::npos);
}

TEST_F(Storage_FileTransferTest, PostedRequestsWorkOnTheStoreThreadAndAnswerOnTheCaller) {
    Load();
    ManualDispatcher& dispatcher = m_env.app.Dispatcher();
    ASSERT_EQ(m_store->Open(), 1);

    // Collects the answers in the order they arrive. The file is held by a unique_ptr, so it has
    // to be moved out of the result to remain available after the callback.
    struct Answers {
        std::vector<int> codes;
        std::unique_ptr<BaseFile> file;
        void OnCode(AsyContext*, IStorage_FileTransfer::CodeResult* r) { codes.push_back(r->code); }
        void OnFile(AsyContext*, IStorage_FileTransfer::FileResult* r) {
            codes.push_back(r->code);
            file = std::move(r->file);
        }
    } answers;
    int deleted = 0;
    FTRAN::NewsFile news;
    news.Id = u"n1";
    news.Name = u"before";
    // A nonzero return means that the request was queued. The callback refers to answers, which
    // must therefore live until the answer has been delivered.
    ASSERT_NE(m_store->SetFileAsync(news, IStorage_FileTransfer::CodeCallback(&answers, &Answers::OnCode),
                                    new Counted(&deleted)),
              0);
    news.Name = u"changed after the call";  // the request holds its own copy
    ASSERT_NE(m_store->GetFileAsync(u"n1", IStorage_FileTransfer::FileCallback(&answers, &Answers::OnFile),
                                    new Counted(&deleted)),
              0);
    EXPECT_EQ(dispatcher.Pending(LogicalThread::Store), 2u);
    // Runs both requests in the order they were posted, so the read finds the file just written.
    // Their answers are merely queued for the other thread, hence the empty list below.
    dispatcher.RunAll(LogicalThread::Store);
    EXPECT_TRUE(answers.codes.empty());
    dispatcher.RunAll(LogicalThread::UI);
    EXPECT_EQ(answers.codes, (std::vector<int>{0, 0}));
    ASSERT_TRUE(answers.file);
    EXPECT_EQ(answers.file->Name, u"before");
    // Each request has deleted its context once its answer was delivered.
    EXPECT_EQ(deleted, 2);

    // A refused request is answered at once with a failure.
    dispatcher.Refuse(LogicalThread::Store);
    // The callback has run before the call returns, without a turn of either queue, and the
    // context is deleted in this case too.
    EXPECT_EQ(m_store->DelTransferAsync(u"x", IStorage_FileTransfer::CodeCallback(&answers, &Answers::OnCode),
                                        new Counted(&deleted)),
              0);
    EXPECT_EQ(answers.codes.back(), -1);
    EXPECT_EQ(deleted, 3);
}

TEST_F(Storage_FileTransferTest, TheStoreThreadAndTheUserInterfaceThreadUseTheirOwnConnections) {
    Load<Threads::Real>();
    ASSERT_EQ(m_store->Open(), 1);
    constexpr int kFiles = 60;
    // Plain counters are enough, because the answers arrive on this same thread while the loop
    // below runs.
    struct Answers {
        int ok = 0;
        int failed = 0;
        void OnCode(AsyContext*, IStorage_FileTransfer::CodeResult* r) { ++(r->code == 0 ? ok : failed); }
    } answers;
    for (int i = 0; i < kFiles; ++i) {
        FTRAN::NormalFile file;
        file.Id = FormatW(u"f%d", i);
        // The context may be null. The file is local to this round, which works because the
        // request carries its own copy.
        m_store->SetFileAsync(file, IStorage_FileTransfer::CodeCallback(&answers, &Answers::OnCode), nullptr);
        // Meanwhile this thread writes and reads on its own connection.
        ASSERT_EQ(m_store->InsertFileInfo(Task(FormatW(u"t%d", i))), 1);
        std::unique_ptr<BaseFile> back;
        // Reads a file posted earlier, for instance f5 when i is 10. It may not have been written
        // yet, but an absent file also answers 0, so the check is about errors between the two
        // connections.
        ASSERT_EQ(m_store->GetFile(FormatW(u"f%d", i / 2), back), 0);
    }
    // Waits for all 60 answers, so no callback is outstanding when the local counters go out of
    // scope.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return answers.ok + answers.failed == kFiles; }));
    EXPECT_EQ(answers.failed, 0);
    std::vector<TransferTask> tasks;
    ASSERT_EQ(m_store->LoadFileInfos(tasks), 1);
    EXPECT_EQ(tasks.size(), static_cast<size_t>(kFiles));
}

}  // namespace
