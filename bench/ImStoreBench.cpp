// The message store on an encrypted file: N messages in C conversations written in batches of 100 of
// one conversation (the conversations taking turns), one page of 20 messages, and searches over every
// message; against SQLCipher's C API doing the same statements on the same rows in the same run (the
// reference gets each row's columns ready-made: id, time, text, type, item kinds and JSON; it reads a
// page's rows into messages with the store's parser, as the store does), rounds of
// both sides taking turns. Each benchmark's counter "ratio" is the store's time over the C API's; the
// file sizes are printed at the end. The store runs on its own thread's connection, as in
// the client. Data lives in a temp folder removed at the end.
//
//   kx_imstore_bench [--messages=N] [--conversations=C] [benchmark flags]   (default 100000 in 100)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Component/ImJsonParser.h"
#include "base/Format.h"
#include "bench/ImStoreSides.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "tests/support/TempDir.h"

namespace {

int g_messages = 100000;
int g_conversations = 100;
constexpr int kBatch = 100;
constexpr std::int64_t kT0 = 1704067200000000LL;  // 2024-01-01 UTC
constexpr const char16_t* kRare = u"zebracorn";  // in one message of 100000
constexpr const char16_t* kCjkWord = u"\u9879\u76ee\u7ec4";  // 项目组, in one message of 997
const CString kKey = u"bench-im-store-key";

// Deterministic message k of conversation c (k counts that conversation's messages).
ImMsg MakeMsg(int c, int k) {
    static const char16_t* kWords[] = {u"meeting", u"report",   u"tomorrow", u"please", u"check",  u"the",
                                       u"budget",  u"\u4f1a\u8bae", u"ok",   u"thanks", u"review", u"draft",
                                       u"server",  u"release",  u"today",    u"call",   u"me",     u"later"};
    std::uint32_t seed = static_cast<std::uint32_t>(c) * 2654435761u ^ static_cast<std::uint32_t>(k) * 40503u;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    ImMsg msg;
    msg.Id = FormatW(u"%08X-%04X-%04X-%04X-%08X%04X", next(), next() & 0xffff, c, k & 0xffff, next(), k >> 16);
    msg.SessionId = FormatW(u"user%04d@kx.test", c);
    const bool mine = next() % 3 == 0;
    msg.From = mine ? CString(u"me@kx.test") : msg.SessionId;
    msg.To = mine ? msg.SessionId : CString(u"me@kx.test");
    msg.FromRs = u"kx";
    msg.DateTime = TimeHelper::ToTime(kT0 + static_cast<std::int64_t>(k) * 60000000LL + c);
    CString text;
    const int words = 3 + static_cast<int>(next() % 10);
    for (int w = 0; w < words; ++w) {
        if (w) text += u' ';
        text += kWords[(next() >> 8) % std::size(kWords)];
    }
    const int serial = k * g_conversations + c;
    if (serial % 100000 == 4242) text += CString(u" ") + kRare;
    if (serial % 997 == 77) text += CString(u" ") + kCjkWord;
    const std::uint32_t kind = next() % 50;
    if (kind < 2) {
        ImItem file{{u"Type", u"File"}, {u"Name", u"plan.xlsx"}, {u"Size", u"48213"}, {u"FileId", msg.Id + u"-f"}};
        file.IdRef() = msg.Id + u"-f";
        msg.CItems.push_back(file);
    } else if (kind < 5) {
        ImItem image{{u"Type", u"Image"}, {u"Width", u"640"}, {u"Height", u"480"}, {u"FileId", msg.Id + u"-i"}};
        image.IdRef() = msg.Id + u"-i";
        msg.CItems.push_back(image);
    }
    msg.CItems.push_back(ImItem{{u"Type", u"Text"}, {u"Text", text}});
    return msg;
}

// Batch b: kBatch messages of conversation b % C.
std::vector<ImMsg> MakeBatch(int b) {
    const int c = b % g_conversations, first = (b / g_conversations) * kBatch;
    std::vector<ImMsg> msgs;
    for (int k = first; k < first + kBatch; ++k) msgs.push_back(MakeMsg(c, k));
    return msgs;
}
int Batches() { return g_messages / kBatch; }

using kxbench::BindText16;
using kxbench::ImRawWriter;
using kxbench::ImRow;

// The folder, made, as the store's user folder ("/" at the end).
std::string MadeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path + "/";
}

struct Fixture {
    TempDir dir;
    std::string storeFolder = dir / "store";
    std::string rawFile = dir / "raw.db";
    bool storeFilled = false;
    kxbench::ImStoreModules modules{MadeFolder(storeFolder), kKey};

    CStorage_Im& Store() { return modules.Store(); }
    ManualDispatcher& Dispatcher() { return modules.Dispatcher(); }
    template <class Step>
    void OnStoreThread(Step step) {
        modules.OnStoreThread(std::move(step));
    }
    void Reopen() { modules.Reopen(); }
};

Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

sqlite3* OpenRaw(const std::string& file) { return kxbench::OpenImFile(file, kKey); }

CString TableOf(int conversation) { return FormatW(u"user%04d@kx.test", conversation); }

// A round is one batch on each side (a batch of the next conversation in turn), so that the disk's
// moods fall on both alike; the store's time includes making the rows' JSON and digests, the
// reference's does not. Both write fresh files.
void BM_Insert(benchmark::State& state) {
    Fixture& f = Data();
    std::filesystem::remove(f.storeFolder + "/ImMsg.db");
    std::filesystem::remove(f.rawFile);
    f.Reopen();
    ImRawWriter raw(f.rawFile, kKey);
    int ours = 0, theirs = 0;
    bool ok = true;
    f.OnStoreThread([&] {
        kxbench::SideBySide(
            state, kBatch,
            [&] {
                const std::vector<ImMsg> batch = MakeBatch(ours++);
                return kxbench::Seconds([&] { ok = f.Store().SetMsgs(batch, false) && ok; });
            },
            [&] {
                const int b = theirs++;
                const std::vector<ImRow> rows = kxbench::ImRowsOf(MakeBatch(b));
                return kxbench::Seconds([&] { ok = raw.Write(TableOf(b % g_conversations), rows) && ok; });
            });
    });
    if (!ok) state.SkipWithError("a batch failed");
    f.storeFilled = ok && ours == Batches();
}

void EnsureStoreFilled(benchmark::State& state) {
    Fixture& f = Data();
    if (f.storeFilled) return;
    f.Reopen();
    f.OnStoreThread([&] {
        for (int b = 0; b < Batches(); ++b) f.Store().SetMsgs(MakeBatch(b), false);
    });
    f.storeFilled = true;
}

// Pages of 20 before a time in the middle of a conversation's history, conversations taking turns.
std::int64_t PageTime(int n) { return kT0 + static_cast<std::int64_t>(g_messages / g_conversations / 2 + n % 50) * 60000000LL; }

constexpr long kPagesPerRound = 100;

void BM_Page(benchmark::State& state) {
    EnsureStoreFilled(state);
    Fixture& f = Data();
    sqlite3* db = OpenRaw(Data().storeFolder + "/ImMsg.db");
    int ours = 0, theirs = 0;
    f.OnStoreThread([&] {
        std::vector<ImMsg> msgs;
        kxbench::SideBySide(
            state, kPagesPerRound,
            [&] {
                for (long i = 0; i < kPagesPerRound; ++i, ++ours) {
                    f.Store().GetMsgs(FormatW(u"user%04d@kx.test", ours % g_conversations),
                                      TimeHelper::ToTime(PageTime(ours)), msgs, u"", 0, 20, true);
                    if (msgs.size() != 20) state.SkipWithError("short page");
                }
            },
            [&] {
                for (long i = 0; i < kPagesPerRound; ++i, ++theirs) {
                    const CString sql = FormatW(
                        u"SELECT Data FROM \"user%04d@kx.test\" WHERE DateTime < ?1 ORDER BY DateTime DESC LIMIT ?2, ?3",
                        theirs % g_conversations);
                    sqlite3_stmt* statement = nullptr;
                    sqlite3_prepare16_v2(db, sql.GetString(), -1, &statement, nullptr);
                    sqlite3_bind_int64(statement, 1, PageTime(theirs));
                    sqlite3_bind_int(statement, 2, 0);
                    sqlite3_bind_int(statement, 3, 20);
                    // each row read into its message, as the store hands them out
                    std::vector<ImMsg> page;
                    page.reserve(20);
                    while (sqlite3_step(statement) == SQLITE_ROW) {
                        ImMsg msg;
                        if (ImJsonParser::Parse(
                                msg, CString(static_cast<const char16_t*>(sqlite3_column_text16(statement, 0)))))
                            page.push_back(std::move(msg));
                    }
                    sqlite3_finalize(statement);
                    if (page.size() != 20) state.SkipWithError("short page");
                }
            });
    });
    sqlite3_close(db);
}

// Every conversation, the rare word, the default kind: a scan of all messages.
// How many messages a search answered (none when it failed).
struct PageHits {
    std::size_t count = 0;
    void On(AsyContext*, ImMsgsResult* r) { count = r->Code == 0 ? r->Msgs->size() : 0; }
};

void BM_SearchAll(benchmark::State& state) {
    EnsureStoreFilled(state);
    Fixture& f = Data();
    sqlite3* db = OpenRaw(Data().storeFolder + "/ImMsg.db");
    PageHits hits;
    std::size_t referenceHits = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            f.Store().SearchAll({kRare, 0}, IStorage_Im::Callback<ImMsgsResult>(&hits, &PageHits::On), nullptr);
            f.Dispatcher().RunAll(LogicalThread::Store);
            f.Dispatcher().RunAll(LogicalThread::UI);
        },
        [&] {
            referenceHits = 0;
            for (const CString& table : kxbench::ImTables(db)) {
                sqlite3_stmt* statement = nullptr;
                const CString sql = u"SELECT Data FROM \"" + table +
                                    u"\" WHERE TextOnly LIKE ?1 ESCAPE '/' AND (ItemType LIKE '%Text%' OR ItemType LIKE "
                                    u"'%File%' OR ItemType LIKE '%News%' OR ItemType LIKE '%Function%')";
                sqlite3_prepare16_v2(db, sql.GetString(), -1, &statement, nullptr);
                BindText16(statement, 1, CString(u"%") + kRare + u"%");
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    CString data(static_cast<const char16_t*>(sqlite3_column_text16(statement, 0)));
                    referenceHits += data.IsEmpty() ? 0 : 1;
                }
                sqlite3_finalize(statement);
            }
        });
    sqlite3_close(db);
    if (hits.count != referenceHits) state.SkipWithError("the two found different messages");
    state.counters["hits"] = static_cast<double>(hits.count);
}

// The newest hit of each conversation (the client's quick search): a common word (20 hits) and the
// rare one (every conversation scanned).
void BM_SearchEach_Store(benchmark::State& state, const char16_t* word, int hits) {
    EnsureStoreFilled(state);
    Fixture& f = Data();
    f.OnStoreThread([&] {
        std::vector<ImMsg> msgs;
        for (auto _ : state) {
            f.Store().SearchInAllSessions(word, msgs, 20);
            if (static_cast<int>(msgs.size()) != hits) state.SkipWithError("unexpected hits");
        }
    });
}

}  // namespace

// The first page (20 hits, newest first) of a search of every conversation, answered from the index,
// against LIKE over every conversation table through the C API (every hit, as a search without the
// index must find them all to sort them); one round of each, alternating.
struct Word {
    const char* label;
    const char16_t* text;
};
const Word kWords[] = {{"rare", kRare},
                       {"cjk3", kCjkWord},
                       {"cjk2", u"\u76ee\u7ec4"},        // 目组: two characters of the rare CJK word
                       {"cjk2common", u"\u4f1a\u8bae"},  // 会议: one of the corpus's words
                       {"common", u"budget"}};

void BM_FirstPage(benchmark::State& state) {
    EnsureStoreFilled(state);
    Fixture& f = Data();
    sqlite3* db = OpenRaw(Data().storeFolder + "/ImMsg.db");
    const Word& word = kWords[state.range(0)];
    const std::vector<CString> tables = kxbench::ImTables(db);
    PageHits hits;
    std::size_t likeHits = 0;
    kxbench::SideBySide(
        state, 1,
        [&] {
            f.Store().SearchAll({word.text, 0, 0, 20}, IStorage_Im::Callback<ImMsgsResult>(&hits, &PageHits::On),
                                nullptr);
            f.Dispatcher().RunAll(LogicalThread::Store);
            f.Dispatcher().RunAll(LogicalThread::UI);
        },
        [&] {
            likeHits = 0;
            for (const CString& table : tables) {
                sqlite3_stmt* statement = nullptr;
                const CString sql = u"SELECT Data FROM \"" + table + u"\" WHERE TextOnly LIKE ?1 ESCAPE '/'";
                sqlite3_prepare16_v2(db, sql.GetString(), -1, &statement, nullptr);
                BindText16(statement, 1, CString(u"%") + word.text + u"%");
                while (sqlite3_step(statement) == SQLITE_ROW) ++likeHits;
                sqlite3_finalize(statement);
            }
        });
    sqlite3_close(db);
    state.counters["hits"] = static_cast<double>(hits.count);
    state.counters["like_hits"] = static_cast<double>(likeHits);
    state.SetLabel(word.label);
}

// One conversation's first page (SearchSession over all time), from the index.
void BM_SessionPage_Store(benchmark::State& state) {
    EnsureStoreFilled(state);
    Fixture& f = Data();
    PageHits hits;
    const Word& word = kWords[state.range(0)];
    int n = 0;
    for (auto _ : state) {
        SessionSearchQuery query{word.text, TimeHelper::kFarFuture, TimeHelper::ToTime(0), 0,
                                 FormatW(u"user%04d@kx.test", n++ % g_conversations), 20, 0};
        f.Store().SearchSession(query, IStorage_Im::Callback<ImMsgsResult>(&hits, &PageHits::On), nullptr);
        f.Dispatcher().RunAll(LogicalThread::Store);
        f.Dispatcher().RunAll(LogicalThread::UI);
    }
    state.SetLabel(word.label);
}

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--messages=", 11) == 0) {
            g_messages = std::max(kBatch, std::atoi(argv[i] + 11));
        } else if (std::strncmp(argv[i], "--conversations=", 16) == 0) {
            g_conversations = std::max(1, std::atoi(argv[i] + 16));
        } else {
            rest.push_back(argv[i]);
        }
    }
    std::printf("%d messages in %d conversations\n", g_messages, g_conversations);
    // Insert first: the others read what it wrote.
    benchmark::RegisterBenchmark("BM_Insert", BM_Insert)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(Batches());
    benchmark::RegisterBenchmark("BM_Page", BM_Page)->Unit(benchmark::kMicrosecond)->UseManualTime();
    benchmark::RegisterBenchmark("BM_SearchAll", BM_SearchAll)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(4);
    benchmark::RegisterBenchmark("BM_SearchEach_Store/common", BM_SearchEach_Store, u"budget", 20)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SearchEach_Store/rare", BM_SearchEach_Store, kRare, 1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_SearchEach_Store/cjk3", BM_SearchEach_Store, kCjkWord, 20)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_FirstPage", BM_FirstPage)
        ->DenseRange(0, static_cast<int>(std::size(kWords)) - 1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(2);
    benchmark::RegisterBenchmark("BM_SessionPage_Store", BM_SessionPage_Store)
        ->DenseRange(0, static_cast<int>(std::size(kWords)) - 1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    const int rc = kxbench::RunBenchmarks(static_cast<int>(rest.size()), rest.data());
    std::printf("File size: store (with index) %.1f MB, C API (without) %.1f MB\n",
                static_cast<double>(FileSize(Data().storeFolder + "/ImMsg.db")) / 1e6,
                static_cast<double>(FileSize(Data().rawFile)) / 1e6);
    return rc;
}
