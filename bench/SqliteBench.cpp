// The SQLite wrapper on an encrypted database: 100k rows inserted in one transaction through a bound
// statement, then read back, against the same statements on SQLCipher's C API in the same run. After
// the runs, prints the ratio (wrapper time / C API time) of each operation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SQLite/CppSQLite3DB.h"
#include "base/Format.h"
#include "base/StringHelper.h"
#include "bench/RatioReporter.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kRows = 100000;
const CString kKey = u"bench-database-key";

struct Fixture {
    TempDir dir;
    std::vector<std::u16string> names;
    Fixture() {
        names.reserve(kRows);
        for (int i = 0; i < kRows; ++i) names.push_back(FormatW(u"member %d of the organisation \u4e2d\u6587", i));
    }
    CString Path(const char* name) const { return StringHelper::Utf8ToCString((dir / name).c_str()); }
};

Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

constexpr const char16_t* kCreate = u"CREATE TABLE t(id INTEGER, time INTEGER, name TEXT)";
constexpr const char16_t* kInsert = u"INSERT INTO t VALUES(?, ?, ?)";
constexpr const char16_t* kSelect = u"SELECT id, time, name FROM t";

void InsertWithWrapper(const CString& path, benchmark::State& state) {
    CppSQLite3DB db;
    if (!db.doOpen(path, kKey.GetString(), kKey.GetLength() * 2)) return state.SkipWithError("open failed");
    db.execDML(kCreate);
    state.ResumeTiming();
    db.execDML(u"BEGIN TRANSACTION");
    CppSQLite3Statement insert = db.compileStatement(kInsert);
    for (int i = 0; i < kRows; ++i) {
        insert.bind(1, i);
        insert.bind(2, std::int64_t{1700000000000000} + i);
        insert.bind(3, Data().names[i].c_str());
        insert.execDML();
    }
    db.execDML(u"END TRANSACTION");
    state.PauseTiming();
}

void InsertWithCApi(const CString& path, benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open16(path.GetString(), &db);
    sqlite3_key(db, kKey.GetString(), kKey.GetLength() * 2);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare16_v2(db, kCreate, -1, &statement, nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_prepare16_v2(db, kInsert, -1, &statement, nullptr);
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int(statement, 1, i);
        sqlite3_bind_int64(statement, 2, std::int64_t{1700000000000000} + i);
        sqlite3_bind_text16(statement, 3, Data().names[i].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "END TRANSACTION", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
}

template <void (*Insert)(const CString&, benchmark::State&)>
void BM_Insert(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Insert(Data().Path(FormatA("insert-%d.db", run++).c_str()), state);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The database both readers read, written once.
const CString& ReadDatabase() {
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

void BM_Read_Wrapper(benchmark::State& state) {
    CppSQLite3DB db;
    db.doOpen(ReadDatabase(), kKey.GetString(), kKey.GetLength() * 2);
    for (auto _ : state) {
        std::int64_t sum = 0;
        int rows = 0;
        for (CppSQLite3Query query = db.execQuery(kSelect); !query.eof(); query.nextRow(), ++rows) {
            sum += query.getIntField(0) + query.getInt64Field(1);
            CString name = query.getStringField(2);
            sum += name.GetLength();
        }
        if (rows != kRows) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Read_CApi(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open16(ReadDatabase().GetString(), &db);
    sqlite3_key(db, kKey.GetString(), kKey.GetLength() * 2);
    for (auto _ : state) {
        std::int64_t sum = 0;
        int rows = 0;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare16_v2(db, kSelect, -1, &statement, nullptr);
        for (; sqlite3_step(statement) == SQLITE_ROW; ++rows) {
            sum += sqlite3_column_int(statement, 0) + sqlite3_column_int64(statement, 1);
            // Kept as an own string, as the wrapper's callers get it.
            const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement, 2));
            std::u16string name(text, static_cast<std::size_t>(sqlite3_column_bytes16(statement, 2)) / 2);
            sum += static_cast<std::int64_t>(name.size());
        }
        sqlite3_finalize(statement);
        if (rows != kRows) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK_TEMPLATE(BM_Insert, InsertWithWrapper)
    ->Name("BM_Insert_Wrapper")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_Insert, InsertWithCApi)->Name("BM_Insert_CApi")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Read_Wrapper)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Read_CApi)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, "C API",
                                   {{"Insert", "BM_Insert_Wrapper/iterations:5", "BM_Insert_CApi/iterations:5"},
                                    {"Read", "BM_Read_Wrapper/iterations:10", "BM_Read_CApi/iterations:10"}});
}
