/*
 * Drives the store of file records through its requests and compares what comes back with the
 * database files themselves. With the manual dispatcher a request waits in a queue until the test
 * runs it, so a test can step in between posting, working and answering; one test uses real
 * threads instead. A second connection, opened with the same key, lays out older tables beforehand
 * and inspects the schema afterwards. Modules are loaded first, then the store is opened, and the
 * dispatcher has to run before the worker connection can serve requests. Answers gather in one
 * recorder that keeps each code but just the latest list.
 */
#include "Module/File/FileStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/win32/testing/RunLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using Threads = AppEnvironment::Threads;

// The order counts as well as the names: the vector is compared with the table's columns in their
// stored order, both for a new table and for one brought up from an older layout.
const std::vector<CString> kColumns = {u"Id",        u"Type",          u"Url",         u"Digest",    u"Path",
                                       u"IsOnline",  u"IsRemote",      u"Addr",        u"Process",   u"TempPath",
                                       u"TransferSize", u"TotalSize",  u"IsSuccess",   u"FailureReason",
                                       u"LastProcess", u"Session",     u"Name",        u"Size",      u"FileId"};

// A connection of the test's own to a database of the user's folder, with the account's key.
struct Fixture {
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns from its
    // function, which a constructor cannot do.
    explicit Fixture(const CString& path) {
        const CString key = StoreEnvironment::kKey;
        // The key length is given in bytes, two for each UTF-16 unit, so a key of 5 units would be
        // passed as 10.
        EXPECT_TRUE(db.doOpen(path, key.GetString(), key.GetLength() * 2));
    }
    std::vector<CString> Columns() {
        std::vector<CString> names;
        for (CppSQLite3Query row = db.execQuery(u"PRAGMA table_info(FileInfo)"); !row.eof(); row.nextRow())
            names.push_back(row.getStringField(u"name"));
        return names;
    }
    CppSQLite3DB db;
};

// The answers of the store, in the order they came.
struct Answers {
    std::vector<int> codes;
    // Each list answer replaces the list before it, while codes pile up. A test that wants an
    // earlier list has to look at it before the next answer arrives.
    std::vector<FileInfo> files;
    std::vector<OldFileInfo> oldFiles;
    void OnCode(AsyContext*, IFileStorage::Result* r) { codes.push_back(r->code); }
    void OnFiles(AsyContext*, IFileStorage::FileListResult* r) {
        codes.push_back(r->code);
        files = r->files;
    }
    void OnOldFiles(AsyContext*, IFileStorage::OldFileListResult* r) {
        codes.push_back(r->code);
        oldFiles = r->files;
    }
    IFileStorage::Callback Code() { return IFileStorage::Callback(this, &Answers::OnCode); }
    IFileStorage::FileListCallback Files() { return IFileStorage::FileListCallback(this, &Answers::OnFiles); }
    IFileStorage::OldFileListCallback OldFiles() {
        return IFileStorage::OldFileListCallback(this, &Answers::OnOldFiles);
    }
    // 99 stands for no answer yet. It differs from the 0 and -1 the tests expect, so a request
    // that was never answered fails the check instead of passing as a result.
    int Last() const { return codes.empty() ? 99 : codes.back(); }
};

// A request context that reports its own deletion, which lets a test see when the store lets go of
// it. The counter belongs to the test and must outlive the context.
struct Counted : AsyContext {
    explicit Counted(int* deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    int* deleted;
};

// A record whose stored fields carry recognisable values, so that a column lost or swapped on the
// way shows in a comparison. The sizes do not fit in 32 bits: (5 << 30) + 3 is 5368709123 and 3 <<
// 31 is 6442450944, while an unsigned 32-bit number ends at 4294967295.
FileInfo Record(const CString& id) {
    FileInfo file;
    file.Id = id;
    file.Type = FileInfo::kChatFile;
    file.Url = u"eimfs://file_id=srv-1";
    file.Digest = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    file.Path = u"/home/me/FileRecv/big.iso";
    file.Name = u"big.iso";
    file.Size = (5LL << 30) + 3;
    file.Online = true;
    file.Extra = true;
    file.Receiver = u"bob@kx.test/kx";
    file.Process.TransferUrl = u"https://fs/d?id=srv-1&token=SECRET";
    file.Process.Step = 4;
    file.Process.TempPath = u"/home/me/FileRecv/GUID";
    file.Process.Transferred = 3ULL << 31;
    file.Process.Total = (5ULL << 30) + 3;
    file.Process.Finished = true;
    file.Process.Error = 8;
    file.Process.LastStep = 3;
    file.Process.ServerFileId = u"srv-1";
    file.Process.Speed = 1000;  // not stored
    file.Process.NeedUpload = false;
    file.Process.SmallSize = 77;
    return file;
}

class FileStorageTest : public ::testing::Test {
protected:
    template <Threads threads = Threads::Manual>
    void Load() {
        // Registration has to come before the modules are loaded, and the instance pointer is read
        // only after that. The store is not opened here, so a test can still prepare or replace
        // the database file.
        RegisterModuleOf<IFileStorage, FileStorage>();
        m_env.Load<threads>();
        m_store = ModuleSingleton<FileStorage>::s_instance;
    }
    ManualDispatcher& Dispatcher() { return m_env.app.Dispatcher(); }
    // Opens the store and lets the store's thread open its connection.
    void OpenAll() {
        // A fatal failure here leaves just this helper, not the test that called it; the test goes
        // on with a store that is not open.
        ASSERT_EQ(m_store->Open(), 1);
        Dispatcher().RunUntilIdle();
    }
    void Run() { Dispatcher().RunUntilIdle(); }

    StoreEnvironment m_env;
    FileStorage* m_store = nullptr;
    Answers m_answers;
};

// Follows a request through the three states of the store: before Open and after Close it is
// answered with -1, in between with 0. In each state an answer does come, so a caller is not left
// waiting.
TEST_F(FileStorageTest, RequestsBeforeTheWorkerConnectionOpenedAnswerFailure) {
    Load();
    m_store->SetFile(Record(u"a"), m_answers.Code(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), -1);

    ASSERT_EQ(m_store->Open(), 1);
    EXPECT_EQ(m_store->GetName(), u"FileStorage");
    {
        // The dispatcher has not run since Open, so finding the table and its index here shows
        // that Open itself creates them, ahead of the worker connection.
        Fixture fixture(m_env.WPath("File.db"));
        EXPECT_EQ(fixture.Columns(), kColumns);
        EXPECT_EQ(fixture.db.execScalar(u"SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                                        u"name='FileInfo_Digest' AND tbl_name='FileInfo'"),
                  1);
    }
    // Posted after Open, the request finds the worker connection open.
    m_store->SetFile(Record(u"a"), m_answers.Code(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), 0);

    // The request is posted after Close, so by the time it runs there is no connection to serve
    // it.
    m_store->Close();
    m_store->GetFile({u"a"}, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), -1);
}

// Open can succeed while the worker connection later fails, because the two are opened at
// different moments. The failure then shows in the log and in the -1 given to requests, not in the
// result of Open.
TEST_F(FileStorageTest, AWorkerConnectionThatFailsToOpenLeavesTheStoreFailingRequests) {
    LogCapture log;
    Load();
    ASSERT_EQ(m_store->Open(), 1);
    // Before the store's thread opens its connection, the file is replaced by one under another key.
    std::filesystem::remove(m_env.Path("File.db"));
    {
        CppSQLite3DB other;
        ASSERT_TRUE(other.doOpen(m_env.WPath("File.db"), u"other", 10));
        // SQLite writes nothing to a new file until the first change, so a table is created to
        // give the file real content under the other key. Without it the worker might find an
        // empty file and open it happily.
        other.execDML(u"CREATE TABLE x(a)");
    }
    Run();
    m_store->GetFilesByDigest(u"d", m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), -1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("open work thread database fail"), std::string::npos);
    EXPECT_EQ(text.find("open work thread database success"), std::string::npos);
}

TEST_F(FileStorageTest, RecordsRoundTripWithSizesBeyondTwoGigabytesAndWithoutTokens) {
    Load();
    OpenAll();
    FileInfo plain = Record(u"pkg");
    plain.Type = FileInfo::kPlainHttp;
    plain.Process.TransferUrl = u"https://cdn/pack.zip?token=theirs";
    FileInfo changed = Record(u"a");
    changed.Name = u"first";
    // The list holds copies that are destroyed when the loop ends, before Run starts the queued
    // work. The store therefore cannot be reading the caller's records when it writes. Ids run a,
    // pkg, a, so the third request meets a row that is already there.
    for (const FileInfo& file : {Record(u"a"), plain, changed}) m_store->SetFile(file, m_answers.Code(), nullptr);
    changed.Name = u"second";  // the store wrote its own copy
    Run();
    EXPECT_EQ(m_answers.codes, (std::vector<int>{0, 0, 0}));

    // An id without a row is left out of the answer and is no error: three ids are asked for, two
    // records return and the code is still 0.
    m_store->GetFile({u"a", u"pkg", u"absent"}, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), 0);
    ASSERT_EQ(m_answers.files.size(), 2u);
    const FileInfo expected = Record(u"a");
    const FileInfo& back = m_answers.files[0];
    EXPECT_EQ(back.Id, u"a");
    EXPECT_EQ(back.Name, u"first");  // the same id replaced its row
    EXPECT_EQ(back.Type, expected.Type);
    EXPECT_EQ(back.Url, expected.Url);
    EXPECT_EQ(back.Digest, expected.Digest);
    EXPECT_EQ(back.Path, expected.Path);
    EXPECT_EQ(back.Size, expected.Size);
    EXPECT_TRUE(back.Online);
    EXPECT_TRUE(back.Extra);
    EXPECT_EQ(back.Receiver, expected.Receiver);
    // The token was cut from the address of a chat file before it reached the disk. The plain HTTP
    // record below keeps its token, since there it is part of an address that somebody else handed
    // out.
    EXPECT_EQ(back.Process.TransferUrl, u"https://fs/d?id=srv-1");
    EXPECT_EQ(back.Process.Step, 4);
    EXPECT_EQ(back.Process.TempPath, expected.Process.TempPath);
    EXPECT_EQ(back.Process.Transferred, 3ULL << 31);
    EXPECT_EQ(back.Process.Total, (5ULL << 30) + 3);
    EXPECT_TRUE(back.Process.Finished);
    EXPECT_EQ(back.Process.Error, 8);
    EXPECT_EQ(back.Process.LastStep, 3);
    EXPECT_EQ(back.Process.ServerFileId, u"srv-1");
    // What is not stored comes back as a new record has it.
    EXPECT_EQ(back.Process.Speed, 0u);
    EXPECT_TRUE(back.Process.NeedUpload);
    EXPECT_EQ(back.Process.SmallSize, -1);
    EXPECT_EQ(m_answers.files[1].Process.TransferUrl, u"https://cdn/pack.zip?token=theirs");

    m_store->GetFilesByDigest(expected.Digest, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.files.size(), 2u);
    // Both requests are queued before either runs. The lookup must see the deletion, so this also
    // holds the store to working in the order of posting.
    m_store->DelFile(u"a", m_answers.Code(), nullptr);
    m_store->GetFilesByDigest(expected.Digest, m_answers.Files(), nullptr);
    Run();
    ASSERT_EQ(m_answers.files.size(), 1u);
    EXPECT_EQ(m_answers.files[0].Id, u"pkg");

    // An empty id list is a valid request that gives success and no files; it must neither fail
    // nor be taken as a wish for all records.
    m_store->GetFile({}, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), 0);
    EXPECT_TRUE(m_answers.files.empty());
    m_store->ClearFile(m_answers.Code(), nullptr);
    m_store->GetFile({u"pkg"}, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), 0);
    EXPECT_TRUE(m_answers.files.empty());
}

TEST_F(FileStorageTest, QuotedIdsAndDigestsAreDataAndLongIdListsAreSliced) {
    Load();
    OpenAll();
    // Each id would change the meaning of a statement if it were pasted into the SQL text: the
    // first would match every row, the second would drop the table, and the last holds the
    // wildcards of LIKE.
    const CString hostile[] = {u"x' OR '1'='1", u"a'); DROP TABLE FileInfo; --", u"'", u"\"", u"\u5f20'%_"};
    std::vector<CString> ids;
    for (const CString& id : hostile) {
        FileInfo file = Record(id);
        file.Digest = id;
        m_store->SetFile(file, m_answers.Code(), nullptr);
        ids.push_back(id);
    }
    Run();
    {
        // More ids than one statement takes, written in one go.
        Fixture fixture(m_env.WPath("File.db"));
        // One transaction around the inserts spares a separate commit for each of the 1200 rows.
        fixture.db.execDML(u"BEGIN TRANSACTION");
        CppSQLite3Statement insert = fixture.db.compileStatement(u"INSERT INTO FileInfo(Id) VALUES(?)");
        for (int i = 0; i < 1200; ++i) {
            ids.push_back(FormatW(u"id-%d", i));
            // The bound pointer belongs to the string inside the vector. It stays valid through
            // the insert, because the next push_back, which may move the strings, comes only
            // afterwards.
            insert.bind(1, ids.back().GetString());
            insert.execDML();
        }
        fixture.db.execDML(u"COMMIT");
    }
    m_store->GetFile(ids, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), 0);
    // 5 quoted ids and 1200 plain ones make 1205 records. A slice that was dropped, or one that
    // overlapped its neighbour, would change the count.
    EXPECT_EQ(m_answers.files.size(), ids.size());

    // Exactly one match per digest shows that the text is compared as a whole. Each id is deleted
    // before the next lookup, so a deletion that reached too far would leave a later lookup empty.
    for (const CString& id : hostile) {
        m_store->GetFilesByDigest(id, m_answers.Files(), nullptr);
        Run();
        ASSERT_EQ(m_answers.files.size(), 1u);
        EXPECT_EQ(m_answers.files[0].Id, id);
        m_store->DelFile(id, m_answers.Code(), nullptr);
    }
    m_store->GetFile({u"id-7"}, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.files.size(), 1u);  // the table survived every id
}

// Builds a table in each older layout, opens the store on it and checks what became of columns,
// index and rows. The layouts of 13, 15, 16 and 18 columns end up with the current columns; the
// one of 17 keeps its own, though Open succeeds and the digest index is still created.
TEST_F(FileStorageTest, OlderLayoutsAreBroughtUpToDateAndKeepTheirRows) {
    const char16_t* const kFirst13 =
        u"Id TEXT, Type INT, Url TEXT, Digest TEXT, Path TEXT, IsOnline INT, IsRemote INT, Addr TEXT, "
        u"Process INT, TempPath TEXT, TransferSize INT, TotalSize INT, IsSuccess INT";
    const struct {
        int columns;
        const char16_t* more;
        bool readable;  // the current layout reads the row afterwards
    } cases[] = {
        {13, u"", true},
        {15, u", FailureReason INT, LastProcess INT", true},
        {16, u", FailureReason INT, LastProcess INT, Session TEXT", true},
        {18, u", FailureReason INT, LastProcess INT, Session TEXT, Name TEXT, Size INT", true},
        {17, u", FailureReason INT, LastProcess INT, Session TEXT, Name TEXT", false},
    };
    Load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        std::filesystem::remove(m_env.Path("File.db"));
        {
            Fixture fixture(m_env.WPath("File.db"));
            fixture.db.execDML((CString(u"CREATE TABLE FileInfo(") + kFirst13 + c.more + u")").GetString());
            fixture.db.execDML(u"INSERT INTO FileInfo(Id, Type, Digest, TransferSize, IsSuccess) "
                               u"VALUES('old', 4, 'dg', 6442450944, 1)");
            // The second row has the same id but no digest, which makes it possible to tell from a
            // digest lookup which of the two survived.
            fixture.db.execDML(u"INSERT INTO FileInfo(Id, Type) VALUES('old', 5)");  // no UNIQUE before
        }
        OpenAll();
        const std::vector<CString> columns = Fixture(m_env.WPath("File.db")).Columns();
        EXPECT_EQ(Fixture(m_env.WPath("File.db"))
                      .db.execScalar(u"SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                                     u"name='FileInfo_Digest' AND tbl_name='FileInfo'"),
                  1)
            << "lookups by digest keep their index";
        if (!c.readable) {
            EXPECT_EQ(static_cast<int>(columns.size()), 17);
            // The store is closed and the queue drained before the next case removes the database
            // file, so that no connection or queued work of this case carries over.
            m_store->Close();
            Run();
            continue;
        }
        EXPECT_EQ(columns, kColumns);
        m_store->GetFilesByDigest(u"dg", m_answers.Files(), nullptr);
        Run();
        ASSERT_EQ(m_answers.Last(), 0);
        // With 13 columns only the second row remains, and it has no digest, so looking up dg
        // finds nothing. In the other layouts both rows stay and the first one is found.
        ASSERT_EQ(m_answers.files.size(), c.columns == 13 ? 0u : 1u);  // the rebuild keeps the last of a pair
        m_store->GetFile({u"old"}, m_answers.Files(), nullptr);
        Run();
        ASSERT_GE(m_answers.files.size(), 1u);
        EXPECT_EQ(m_answers.files.back().Id, u"old");
        // Where both rows were kept, the first carries the transferred size and the finished flag;
        // after a rebuild it is gone, so there is nothing to compare.
        if (c.columns != 13) {
            EXPECT_EQ(m_answers.files.front().Process.Transferred, 6442450944ULL);
            EXPECT_TRUE(m_answers.files.front().Process.Finished);
        }
        // Reading old rows is not enough: the upgraded table must also accept a record with all
        // the current columns.
        m_store->SetFile(Record(u"new"), m_answers.Code(), nullptr);
        Run();
        EXPECT_EQ(m_answers.Last(), 0);
        m_store->Close();
        Run();
    }
}

TEST_F(FileStorageTest, TheRebuildOfThe13ColumnLayoutKeepsEveryReadableRecord) {
    Load();
    {
        Fixture fixture(m_env.WPath("File.db"));
        fixture.db.execDML(u"CREATE TABLE FileInfo(Id TEXT, Type INT, Url TEXT, Digest TEXT, Path TEXT, "
                           u"IsOnline INT, IsRemote INT, Addr TEXT, Process INT, TempPath TEXT, TransferSize INT, "
                           u"TotalSize INT, IsSuccess INT)");
        // 4294967296 is 2 to the power of 32, so a copy through a 32-bit number would turn the two
        // sizes into 0 and 1.
        fixture.db.execDML(u"INSERT INTO FileInfo VALUES('a', 1, 'u', 'd1', '/p', 1, 0, 'http://a', 6, '/t', "
                           u"4294967296, 4294967297, 1)");
        // The second row leaves most columns NULL and has a quote in its id, so the rebuild has to
        // carry over both.
        fixture.db.execDML(u"INSERT INTO FileInfo(Id, Digest) VALUES('b''q', 'd2')");
    }
    OpenAll();
    m_store->GetFile({u"a", u"b'q"}, m_answers.Files(), nullptr);
    Run();
    ASSERT_EQ(m_answers.Last(), 0);
    ASSERT_EQ(m_answers.files.size(), 2u);
    const FileInfo& a = m_answers.files[0];
    EXPECT_EQ(a.Type, 1);
    EXPECT_EQ(a.Url, u"u");
    EXPECT_EQ(a.Path, u"/p");
    EXPECT_TRUE(a.Online);
    EXPECT_EQ(a.Process.TransferUrl, u"http://a");
    EXPECT_EQ(a.Process.Step, 6);
    EXPECT_EQ(a.Process.Transferred, 4294967296ULL);
    EXPECT_EQ(a.Process.Total, 4294967297ULL);
    EXPECT_TRUE(a.Process.Finished);
    EXPECT_TRUE(a.Name.IsEmpty());
    EXPECT_EQ(m_answers.files[1].Digest, u"d2");
    Fixture fixture(m_env.WPath("File.db"));
    // No table called FileInfo_old may remain once the rebuild is done.
    EXPECT_EQ(fixture.db.execScalar(u"SELECT count(*) FROM sqlite_master WHERE name='FileInfo_old'"), 0);
}

TEST_F(FileStorageTest, OldChatFilesAreReadFromTheOlderStoreWithTheirKindsAndDirections) {
    Load();
    OpenAll();
    // Opening a missing SQLite file normally creates it. The request has to fail without doing so,
    // or an empty older store would appear in the user's folder.
    m_store->GetOldFile({u"a"}, m_answers.OldFiles(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), -1);  // no FileTransfer.db yet
    EXPECT_FALSE(std::filesystem::exists(m_env.Path("FileTransfer.db")));

    {
        // The older store appears while the FileStorage is already open, and the next request must
        // find it without another Open.
        Fixture old(m_env.WPath("FileTransfer.db"));
        old.db.execDML(u"create table ChatMsgFile(Id text primary key, FileId text, Type int, Name text, "
                       u"Addr text, Digest text, Size int, CreateTime int, IsExistOnServer int, PathBase int, "
                       u"PathRelate text, HasResult int, IsSuccess int, IsOnline int, Direct int, FailReason int, "
                       u"MsgId text, ChatRoute text)");
        // id, type, has result, online, direct, exists on server
        old.db.execDML(u"INSERT INTO ChatMsgFile(Id, FileId, Type, Name, Addr, Digest, Size, HasResult, IsOnline, "
                       u"Direct, IsExistOnServer) VALUES"
                       u"('t1', 'f1', 1, 'n', 'ad', 'dg', 8589934592, 0, 0, 0, 1),"
                       u"('t2', 'f2', 2, 'n', 'ad', 'dg', 1, 1, 1, 0, 1),"
                       u"('t3', 'f3', 3, 'n', 'ad', 'dg', 1, 0, 1, 2, 0),"
                       u"('t4', 'f4', 4, 'n', 'ad', 'dg', 1, 0, 0, 0, 0),"
                       u"('t5', 'f5', 5, 'n', 'ad', 'dg', 1, 0, 0, 1, 1),"
                       u"('t6', 'f6', 6, 'n', 'ad', 'dg', 1, 1, 0, 0, NULL),"
                       u"('t'' 7', 'f7', NULL, 'n', 'ad', 'dg', 1, 0, 0, 2, 1)");
    }
    m_store->GetOldFile({u"t1", u"t2", u"t3", u"t4", u"t5", u"t6", u"t' 7", u"absent"}, m_answers.OldFiles(),
                        nullptr);
    Run();
    ASSERT_EQ(m_answers.Last(), 0);
    ASSERT_EQ(m_answers.oldFiles.size(), 7u);
    // Kinds 2 and 3 change places, 6 becomes 1 and NULL becomes 0, while 1, 4 and 5 stay. Direct 2
    // means sent; 0 and 1 do not. The online flag is not a copy of its column: t3 has 1 there and
    // comes back false, t4 has 0 and comes back true.
    const struct {
        const char16_t* id;
        int type;
        bool online;
        bool send;
    } expected[] = {{u"t1", 1, false, false}, {u"t2", 3, true, false}, {u"t3", 2, false, true},
                    {u"t4", 4, true, false},  {u"t5", 5, false, false}, {u"t6", 1, true, false},
                    {u"t' 7", 0, false, true}};
    for (const auto& e : expected) {
        SCOPED_TRACE(U(e.id));
        // Records are looked up by id, so the test does not depend on the order in which they are
        // returned.
        auto file = std::find_if(m_answers.oldFiles.begin(), m_answers.oldFiles.end(),
                                 [&](const OldFileInfo& f) { return f.Id == e.id; });
        ASSERT_NE(file, m_answers.oldFiles.end());
        EXPECT_EQ(file->Type, e.type);
        EXPECT_EQ(file->IsOnline, e.online);
        EXPECT_EQ(file->IsSend, e.send);
        EXPECT_EQ(file->Name, u"n");
        EXPECT_EQ(file->Addr, u"ad");
        EXPECT_EQ(file->Digest, u"dg");
        if (file->Id == u"t1") {
            EXPECT_EQ(file->FileId, u"f1");
            EXPECT_EQ(file->Size, 8589934592LL);
        }
    }
}

TEST_F(FileStorageTest, WorkRunsOnTheFileStoreThreadAndARefusedRequestIsAnsweredAtOnce) {
    Load();
    OpenAll();
    int deleted = 0;
    // One request is followed by hand across two threads. It queues one job for the store's
    // thread; running that job gives no answer yet, and only the UI thread's turn delivers the
    // code and deletes the context.
    m_store->SetFile(Record(u"a"), m_answers.Code(), new Counted(&deleted));
    EXPECT_EQ(Dispatcher().Pending(LogicalThread::FileDb), 1u);
    Dispatcher().RunAll(LogicalThread::FileDb);
    EXPECT_TRUE(m_answers.codes.empty());
    EXPECT_EQ(deleted, 0);
    Dispatcher().RunAll(LogicalThread::UI);
    EXPECT_EQ(m_answers.codes, std::vector<int>{0});
    EXPECT_EQ(deleted, 1);

    // When the store's thread takes no work, the request returns 0 and the callback has run with
    // -1 before the call is over. The context is deleted in that case too, so the caller must not
    // delete it or use it afterwards.
    Dispatcher().Refuse(LogicalThread::FileDb);
    EXPECT_EQ(m_store->DelFile(u"a", m_answers.Code(), new Counted(&deleted)), 0);
    EXPECT_EQ(m_answers.Last(), -1);
    EXPECT_EQ(deleted, 2);
    // Without a completion the context still goes.
    EXPECT_EQ(m_store->ClearFile(IFileStorage::Callback(), new Counted(&deleted)), 0);
    EXPECT_EQ(deleted, 3);
}

TEST_F(FileStorageTest, ClearAllEmptiesTheTableThroughTheMainConnection) {
    Load();
    OpenAll();
    m_store->SetFile(Record(u"a"), m_answers.Code(), nullptr);
    Run();
    m_store->ClearAll();
    // The read goes through the worker connection, so it also shows that this connection sees what
    // was cleared outside it.
    m_store->GetFile({u"a"}, m_answers.Files(), nullptr);
    Run();
    EXPECT_EQ(m_answers.Last(), 0);
    EXPECT_TRUE(m_answers.files.empty());
}

// Two connections work on one database at the same moment here. A clash between them must not
// reach the caller, so every request has to be answered with 0.
TEST_F(FileStorageTest, WithRealThreadsTheWorkerConnectionServesWhileTheMainOneClears) {
    Load<Threads::Real>();
    ASSERT_EQ(m_store->Open(), 1);
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        FileInfo file = Record(FormatW(u"f%d", i));
        file.Digest = i % 2 ? u"odd" : u"even";
        m_store->SetFile(file, m_answers.Code(), nullptr);
        // The clearing falls at an unknown point of the writing: some of the files f0 to f30 may
        // be written before it and vanish, others after it and stay. Files posted later are sure
        // to survive.
        if (i == kFiles / 2) m_store->ClearAll();  // the main connection, on this thread, meanwhile
    }
    m_store->GetFilesByDigest(u"odd", m_answers.Files(), nullptr);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return m_answers.codes.size() == kFiles + 1; }));
    for (int code : m_answers.codes) EXPECT_EQ(code, 0);
    // The odd files from f31 to f59 are posted after the clearing, which makes 15, or 60 / 4, that
    // must be found. If the clearing came before the first write, all 30 odd files remain, which
    // is 60 / 2.
    EXPECT_GE(m_answers.files.size(), static_cast<size_t>(kFiles / 4));
    EXPECT_LE(m_answers.files.size(), static_cast<size_t>(kFiles / 2));
    m_store->Close();
}

}  // namespace
