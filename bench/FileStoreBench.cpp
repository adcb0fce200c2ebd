// The file store on 100,000 file records: every record saved by its own request (as the file
// controller saves a record at each step), then lookups by digest; against the same statements on
// SQLCipher's C API, each prepared once, in the same run, rounds of both sides taking turns. The store
// works as in the client: requests posted to its thread, answers back on this thread. Each
// benchmark's counter "ratio" is the store's time over the C API's.
//
// The databases live on /dev/shm when there is one, so that the disk's flushes after every commit do
// not hide what the store itself costs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/File/FileStorage.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/StoreEnvironment.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kInsertsPerRound = 10000;
constexpr int kLookups = 10000;  // a round
constexpr int kInFlight = 1000;
constexpr DWORD kWaitMs = 30 * 60 * 1000;

constexpr const char16_t* kCreate =
    u"CREATE TABLE FileInfo(Id TEXT UNIQUE, Type INT, Url TEXT, Digest TEXT, Path TEXT, "
    u"IsOnline INT, IsRemote INT, Addr TEXT, Process INT, TempPath TEXT, "
    u"TransferSize INT, TotalSize INT, IsSuccess INT, FailureReason INT, LastProcess INT, "
    u"Session TEXT, Name TEXT, Size INT, FileId TEXT)";
constexpr const char16_t* kIndex = u"CREATE INDEX IF NOT EXISTS FileInfo_Digest ON FileInfo(Digest)";
constexpr const char16_t* kReplace =
    u"REPLACE INTO FileInfo(Id, Type, Url, Digest, Path, IsOnline, IsRemote, Addr, Process, TempPath, "
    u"TransferSize, TotalSize, IsSuccess, FailureReason, LastProcess, Session, Name, Size, FileId) "
    u"VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char16_t* kByDigest = u"SELECT * FROM FileInfo WHERE Digest = ?";

CString Digest(int i) { return FormatW(u"%08x%08x%08x%08x%08x%08x%08x%08x", i, i, i, i, i, i, i, i); }

FileInfo Record(int i) {
    FileInfo file;
    file.Id = FormatW(u"file-%d-0F8C2D7A-1B3E-4C5D-9E6F-7A8B9C0D1E2F", i);
    file.Type = FileInfo::kChatImage;
    file.Url = FormatW(u"eimfs://file_id=%d", i);
    file.Digest = Digest(i);
    file.Path = FormatW(u"/home/me/Documents/Kestrix/accounts/me#kx.test/temp/Imgtemp/%d.png", i);
    file.Name = FormatW(u"%d.png", i);
    file.Size = 3LL << 31;
    file.Receiver = u"bob@kx.test/kx";
    file.Process.TransferUrl = FormatW(u"https://fs.kx.test/download?id=%d", i);
    file.Process.Step = 6;
    file.Process.TempPath = FormatW(u"/tmp/%d.part", i);
    file.Process.Transferred = file.Process.Total = 3ULL << 31;
    file.Process.Finished = true;
    file.Process.ServerFileId = FormatW(u"srv-%d", i);
    return file;
}

const std::vector<FileInfo>& Records() {
    static const std::vector<FileInfo> records = [] {
        std::vector<FileInfo> all;
        all.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) all.push_back(Record(i));
        return all;
    }();
    return records;
}

// The digests looked up: spread over the records.
std::vector<CString> LookedUp() {
    std::vector<CString> digests;
    for (int i = 0; i < kLookups; ++i) digests.push_back(Digest(i * (kRecords / kLookups) + 7));
    return digests;
}

// The reference: SQLCipher's C API on a file of its own, keyed like the store's; each statement is
// prepared on first use and kept.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path) {
        // Opened as the wrapper opens, so that both files keep their texts in UTF-16.
        const CString wide = StringHelper::Utf8ToCString(path.c_str());
        sqlite3_open16(wide.GetString(), &m_db);
        const CString key = StoreEnvironment::kKey;
        sqlite3_key(m_db, key.GetString(), key.GetLength() * 2);
        sqlite3_busy_timeout(m_db, 60000);
    }
    ~RawDatabase() {
        sqlite3_finalize(m_replace);
        sqlite3_finalize(m_byDigest);
        sqlite3_close(m_db);
    }
    void Exec(const char16_t* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare16_v2(m_db, sql, -1, &statement, nullptr);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    // Each record its own statement run, committed alone.
    bool Insert(const FileInfo* records, int count) {
        if (!m_replace && sqlite3_prepare16_v2(m_db, kReplace, -1, &m_replace, nullptr) != SQLITE_OK) return false;
        sqlite3_stmt* statement = m_replace;
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            const FileInfo& f = records[i];
            auto text = [&](int index, const CString& value) {
                sqlite3_bind_text16(statement, index, value.GetString(), value.GetLength() * 2, SQLITE_TRANSIENT);
            };
            text(1, f.Id);
            sqlite3_bind_int(statement, 2, f.Type);
            text(3, f.Url);
            text(4, f.Digest);
            text(5, f.Path);
            sqlite3_bind_int(statement, 6, f.Online);
            sqlite3_bind_int(statement, 7, f.Extra);
            text(8, f.Process.TransferUrl);
            sqlite3_bind_int(statement, 9, f.Process.Step);
            text(10, f.Process.TempPath);
            sqlite3_bind_int64(statement, 11, static_cast<sqlite3_int64>(f.Process.Transferred));
            sqlite3_bind_int64(statement, 12, static_cast<sqlite3_int64>(f.Process.Total));
            sqlite3_bind_int(statement, 13, f.Process.Finished);
            sqlite3_bind_int(statement, 14, f.Process.Error);
            sqlite3_bind_int(statement, 15, f.Process.LastStep);
            text(16, f.Receiver);
            text(17, f.Name);
            sqlite3_bind_int64(statement, 18, f.Size);
            text(19, f.Process.ServerFileId);
            ok = sqlite3_step(statement) == SQLITE_DONE && ok;
            sqlite3_reset(statement);
        }
        return ok;
    }
    // The rows of the digest, every column read as the store reads it; how many.
    int Lookup(const CString& digest) {
        if (!m_byDigest && sqlite3_prepare16_v2(m_db, kByDigest, -1, &m_byDigest, nullptr) != SQLITE_OK) return 0;
        sqlite3_stmt* statement = m_byDigest;
        sqlite3_bind_text16(statement, 1, digest.GetString(), digest.GetLength() * 2, SQLITE_TRANSIENT);
        int rows = 0;
        for (; sqlite3_step(statement) == SQLITE_ROW; ++rows) {
            std::int64_t sum = 0;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_TEXT) {
                    const auto* t = static_cast<const char16_t*>(sqlite3_column_text16(statement, c));
                    CString value(t, sqlite3_column_bytes16(statement, c) / 2);
                    sum += value.GetLength();
                } else {
                    sum += sqlite3_column_int64(statement, c);
                }
            }
            benchmark::DoNotOptimize(sum);
        }
        sqlite3_reset(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_replace = nullptr;
    sqlite3_stmt* m_byDigest = nullptr;
};

// The store of a fresh account, opened, its worker connection ready.
class OpenStore {
public:
    OpenStore() {
        RegisterModuleOf<IFileStorage, FileStorage>();
        m_env.Load<AppEnvironment::Threads::Real>();
        m_store = ModuleSingleton<FileStorage>::s_instance;
    }
    // The database file, to fill before Open.
    std::string Path() const { return m_env.Path("File.db"); }
    bool Open() {
        if (m_store->Open() != 1) return false;
        int code = 1;
        struct Waiter {
            int* code;
            void Done(AsyContext*, IFileStorage::FileListResult* r) { *code = r->code; }
        } waiter{&code};
        m_store->GetFile({u"none"}, IFileStorage::FileListCallback(&waiter, &Waiter::Done), nullptr);
        return win32::RunLoopUntil([&] { return code != 1; }, kWaitMs) && code == 0;
    }
    FileStorage& Store() { return *m_store; }

private:
    StoreEnvironment m_env;
    FileStorage* m_store = nullptr;
};

struct Answers {
    int done = 0;
    int failed = 0;
    std::size_t rows = 0;
    void OnSet(AsyContext*, IFileStorage::Result* r) {
        ++done;
        failed += r->code != 0;
    }
    void OnFiles(AsyContext*, IFileStorage::FileListResult* r) {
        ++done;
        failed += r->code != 0;
        rows += r->files.size();
    }
};

// Posts count requests through post(i), keeping a window of them in flight (a thread's message queue
// holds a bounded number), and waits for every answer; false when they did not come.
template <class Post>
bool PostAll(int count, const Answers& answers, Post post) {
    for (int posted = 0; posted < count; ++posted) {
        if (posted - answers.done >= kInFlight &&
            !win32::RunLoopUntil([&] { return posted - answers.done < kInFlight / 2; }, kWaitMs))
            return false;
        post(posted);
    }
    return win32::RunLoopUntil([&] { return answers.done == count; }, kWaitMs);
}

// Rounds of 10,000 new records on each side, until both hold all of them.
void BM_Insert(benchmark::State& state) {
    const std::vector<FileInfo>& records = Records();
    OpenStore store;
    if (!store.Open()) return state.SkipWithError("open failed");
    RawDatabase raw(store.Path() + ".raw");
    raw.Exec(kCreate);
    raw.Exec(kIndex);
    int storeNext = 0, rawNext = 0;
    kxbench::SideBySide(
        state, kInsertsPerRound,
        [&] {
            Answers answers;
            const bool done = PostAll(kInsertsPerRound, answers, [&](int i) {
                store.Store().SetFile(records[storeNext + i], IFileStorage::Callback(&answers, &Answers::OnSet),
                                      nullptr);
            });
            storeNext += kInsertsPerRound;
            if (!done || answers.failed) {
                std::fprintf(stderr, "answered %d, failed %d\n", answers.done, answers.failed);
                state.SkipWithError("inserts failed");
            }
        },
        [&] {
            if (!raw.Insert(records.data() + rawNext, kInsertsPerRound)) state.SkipWithError("inserts failed");
            rawNext += kInsertsPerRound;
        });
}

// Fills the file with every record in one transaction.
void Fill(const std::string& path) {
    RawDatabase db(path);
    db.Exec(kCreate);
    db.Exec(kIndex);
    db.Exec(u"BEGIN TRANSACTION");
    db.Insert(Records().data(), kRecords);
    db.Exec(u"COMMIT");
}

void BM_LookupByDigest(benchmark::State& state) {
    OpenStore store;
    Fill(store.Path());
    if (!store.Open()) return state.SkipWithError("open failed");
    const std::string rawPath = store.Path() + ".raw";
    Fill(rawPath);
    RawDatabase raw(rawPath);
    const std::vector<CString> digests = LookedUp();
    kxbench::SideBySide(
        state, kLookups,
        [&] {
            Answers answers;
            if (!PostAll(kLookups, answers,
                         [&](int i) {
                             store.Store().GetFilesByDigest(
                                 digests[i], IFileStorage::FileListCallback(&answers, &Answers::OnFiles), nullptr);
                         }) ||
                answers.failed || answers.rows != digests.size())
                state.SkipWithError("lookups failed");
        },
        [&] {
            std::size_t rows = 0;
            for (const CString& digest : digests) rows += static_cast<std::size_t>(raw.Lookup(digest));
            if (rows != digests.size()) state.SkipWithError("lookups failed");
        });
}

BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->Iterations(kRecords / kInsertsPerRound)->UseManualTime();
BENCHMARK(BM_LookupByDigest)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    return kxbench::RunBenchmarks(argc, argv);
}
