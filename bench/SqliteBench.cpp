// The SQLite wrapper on an encrypted database: 100k rows inserted in one transaction through a bound
// statement, then read back, against the same statements on SQLCipher's C API in the same run, rounds
// of both sides taking turns. Each benchmark's counter "ratio" is the wrapper's time over the C API's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SQLite/CppSQLite3DB.h"
#include "base/Format.h"
#include "base/StringHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kRows = 100000;
const CString kKey = u"bench-database-key";

// The names are formatted once, when the fixture is built, so the timed insert loops read ready
// strings and spend nothing on formatting.
struct Fixture {
    TempDir dir;
    std::vector<std::u16string> names;
    Fixture() {
        names.reserve(kRows);
        for (int i = 0; i < kRows; ++i) names.push_back(FormatW(u"member %d of the organisation \u4e2d\u6587", i));
    }
    CString Path(const char* name) const { return StringHelper::Utf8ToCString((dir / name).c_str()); }
};

// Built on the first call and kept until the process exits, so both benchmarks share the same
// names and the same temporary directory.
Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

constexpr const char16_t* kCreate = u"CREATE TABLE t(id INTEGER, time INTEGER, name TEXT)";
// Parameters count from 1 when bound here, while the columns of the SELECT below count from 0 when
// read.
constexpr const char16_t* kInsert = u"INSERT INTO t VALUES(?, ?, ?)";
constexpr const char16_t* kSelect = u"SELECT id, time, name FROM t";

// One round: a fresh file, the table made (not timed), then the rows in one transaction; the seconds
// of the transaction.
double InsertWithWrapper(const CString& path, benchmark::State& state) {
    CppSQLite3DB db;
    // The key goes in as raw UTF-16 bytes: 18 characters times 2 is 36 bytes. Both sides must pass
    // the same form.
    if (!db.doOpen(path, kKey.GetString(), kKey.GetLength() * 2)) {
        state.SkipWithError("open failed");
        return 0;
    }
    db.execDML(kCreate);
    // Opening the file and creating the table stay outside the clock; compiling the insert and
    // committing are inside it, as on the C API side.
    return kxbench::Seconds([&] {
        db.execDML(u"BEGIN TRANSACTION");
        CppSQLite3Statement insert = db.compileStatement(kInsert);
        for (int i = 0; i < kRows; ++i) {
            insert.bind(1, i);
            // The value runs to 1700000000099999, far beyond 32 bits, so the sum has to be made in
            // 64 bits.
            insert.bind(2, std::int64_t{1700000000000000} + i);
            insert.bind(3, Data().names[i].c_str());
            insert.execDML();
        }
        db.execDML(u"END TRANSACTION");
    });
}

double InsertWithCApi(const CString& path, benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open16(path.GetString(), &db);
    // SQLCipher needs the key before the first statement touches the file.
    sqlite3_key(db, kKey.GetString(), kKey.GetLength() * 2);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare16_v2(db, kCreate, -1, &statement, nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    const double seconds = kxbench::Seconds([&] {
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        sqlite3_prepare16_v2(db, kInsert, -1, &statement, nullptr);
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(statement, 1, i);
            sqlite3_bind_int64(statement, 2, std::int64_t{1700000000000000} + i);
            // With -1 the text ends at its terminator; SQLITE_TRANSIENT makes SQLite take its own
            // copy during the call.
            sqlite3_bind_text16(statement, 3, Data().names[i].c_str(), -1, SQLITE_TRANSIENT);
            // SkipWithError only marks the run as failed; the loop still goes on through the
            // remaining rows.
            if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("insert failed");
            // A stepped statement must be reset before it can be bound again. Old bindings survive
            // the reset, but all three are overwritten for each row.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(db, "END TRANSACTION", nullptr, nullptr, nullptr);
    });
    sqlite3_close(db);
    return seconds;
}

void BM_Insert(benchmark::State& state) {
    // Both sides draw from this one counter, so no file name comes up twice in a run; CREATE TABLE
    // would fail on a file that already had the table.
    int run = 0;
    kxbench::SideBySide(
        state, kRows, [&] { return InsertWithWrapper(Data().Path(FormatA("wrapper-%d.db", run++).c_str()), state); },
        [&] { return InsertWithCApi(Data().Path(FormatA("capi-%d.db", run++).c_str()), state); });
}

// The database both readers read, written once.
const CString& ReadDatabase() {
    // The initialiser runs once, on the first call, and its connection is gone before the path is
    // returned to a reader.
    static const CString path = [] {
        CString p = Data().Path("read.db");
        CppSQLite3DB db;
        db.doOpen(p, kKey.GetString(), kKey.GetLength() * 2);
        db.execDML(kCreate);
        db.execDML(u"BEGIN TRANSACTION");
        CppSQLite3Statement insert = db.compileStatement(kInsert);
        for (int i = 0; i < kRows; ++i) {
            insert.bind(1, i);
            insert.bind(2, std::int64_t{i});
            insert.bind(3, Data().names[i].c_str());
            insert.execDML();
        }
        db.execDML(u"END TRANSACTION");
        return p;
    }();
    return path;
}

void BM_Read(benchmark::State& state) {
    // Both connections are opened before the rounds and stay open across them, so a round covers
    // the query and not the opening.
    CppSQLite3DB wrapper;
    wrapper.doOpen(ReadDatabase(), kKey.GetString(), kKey.GetLength() * 2);
    sqlite3* db = nullptr;
    sqlite3_open16(ReadDatabase().GetString(), &db);
    sqlite3_key(db, kKey.GetString(), kKey.GetLength() * 2);
    kxbench::SideBySide(
        state, kRows,
        [&] {
            std::int64_t sum = 0;
            int rows = 0;
            for (CppSQLite3Query query = wrapper.execQuery(kSelect); !query.eof(); query.nextRow(), ++rows) {
                // Row 5 adds 5 + 5 + 31, the last being its name's length. The ids and times alone
                // total 9999900000, hence the 64-bit sum.
                sum += query.getIntField(0) + query.getInt64Field(1);
                CString name = query.getStringField(2);
                sum += name.GetLength();
            }
            if (rows != kRows) state.SkipWithError("rows missing");
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            std::int64_t sum = 0;
            int rows = 0;
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare16_v2(db, kSelect, -1, &statement, nullptr);
            for (; sqlite3_step(statement) == SQLITE_ROW; ++rows) {
                sum += sqlite3_column_int(statement, 0) + sqlite3_column_int64(statement, 1);
                // Kept as an own string, as the wrapper's callers get it.
                const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement, 2));
                // The size comes in bytes without the terminator, so 62 bytes make 31 characters.
                // It is asked for after the text has been fetched as UTF-16, and the copy is
                // needed because the next step invalidates the pointer.
                std::u16string name(text, static_cast<std::size_t>(sqlite3_column_bytes16(statement, 2)) / 2);
                sum += static_cast<std::int64_t>(name.size());
            }
            // Each round prepares its own statement, and sqlite3_close refuses to close a
            // connection that still has one open.
            sqlite3_finalize(statement);
            if (rows != kRows) state.SkipWithError("rows missing");
            benchmark::DoNotOptimize(sum);
        });
    sqlite3_close(db);
}

BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return kxbench::RunBenchmarks(argc, argv); }
