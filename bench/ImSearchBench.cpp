// The message searches on a realistic history (tests/support/ImSearchCorpus.h: Chinese by character
// frequency, English from a large word list, mixed text; conversations of Zipf-like sizes), by query
// class: one to six Chinese characters, English words, parts of words, mixed text, text found nowhere
// and very common text. For each class the quick search (one hit per conversation, 20 at most) and the
// first page of the search of every conversation (20 hits), each against LIKE through SQLCipher's C API
// on the same file in the same run; the answers must be LIKE's. Counters: the store's p50, p95 and
// max in milliseconds over the class's queries, their hit counts (min, max) and the ratio of the sums.
// Then every hit of the most common character through the paged search against the scan without the
// index (with its peak memory above the store's), and the writing of the history against the C API.
// Times are the benchmark thread's CPU time (the store's thread is run on it): on a machine shared with
// other jobs the wall time measures them too, and the files are in the page cache.
//
// The history is written once into a folder beside the program (imsearch-<N>-<C>) and used again by
// later runs; --fresh writes it again (the writing is a benchmark of its own).
//
//   kx_imsearch_bench [--messages=N] [--conversations=C] [--queries=Q] [--fresh] [benchmark flags]
//   (default 1000000 messages in 1000 conversations, 10 queries a class)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include "Module/Component/ImJsonParser.h"
#include "Module/Service/Storage_/ImSearchHits.h"
#include "bench/ImStoreSides.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "common/Utility/DbHelper.h"
#include "tests/support/ImSearchCorpus.h"
#include "tests/support/PeakMemory.h"

namespace {

int g_messages = 1000000;
int g_conversations = 1000;
int g_queries = 10;
bool g_fresh = false;
constexpr int kBatch = 100;
constexpr int kPage = 20;
const CString kKey = u"bench-im-search-key";

std::string g_folder;  // the history's folder

// The seconds of this thread's CPU time `work` takes.
template <class Work>
double Seconds(Work&& work) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}
imcorpus::Vocab g_vocab;

std::string StoreFolder() { return g_folder + "/store/"; }
std::string RawFile() { return g_folder + "/raw.db"; }
std::string DoneMark() { return g_folder + "/written"; }

imcorpus::Corpus& History() {
    static imcorpus::Corpus corpus(g_vocab, g_messages, g_conversations);
    return corpus;
}

kxbench::ImStoreModules& Modules() {
    static kxbench::ImStoreModules modules(StoreFolder(), kKey);
    return modules;
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// The batches of the history in writing order: kBatch messages of one conversation, the conversations
// taking turns while they have messages left (so the tables are made in the conversations' order).
std::vector<std::pair<int, int>> Batches() {
    std::vector<std::pair<int, int>> batches;  // (conversation, first message)
    const imcorpus::Corpus& corpus = History();
    for (int round = 0;; ++round) {
        bool any = false;
        for (int c = 0; c < corpus.Conversations(); ++c) {
            if (round * kBatch >= corpus.Size(c)) continue;
            batches.emplace_back(c, round * kBatch);
            any = true;
        }
        if (!any) break;
    }
    return batches;
}
std::vector<ImMsg> BatchMsgs(std::pair<int, int> batch) {
    std::vector<ImMsg> msgs;
    const int end = std::min(History().Size(batch.first), batch.second + kBatch);
    for (int k = batch.second; k < end; ++k) msgs.push_back(History().Message(batch.first, k));
    return msgs;
}

// The store against the C API, a batch each in turn, into fresh files.
void BM_Insert(benchmark::State& state) {
    kxbench::ImStoreModules& m = Modules();
    m.Store().Close();
    m.Dispatcher().RunAll(LogicalThread::Store);
    std::filesystem::remove(StoreFolder() + "ImMsg.db");
    std::filesystem::remove(RawFile());
    std::filesystem::remove(DoneMark());
    m.Reopen();
    const std::vector<std::pair<int, int>> batches = Batches();
    kxbench::ImRawWriter raw(RawFile(), kKey);
    std::size_t ours = 0, theirs = 0;
    bool ok = true;
    m.OnStoreThread([&] {
        kxbench::SideBySide(
            state, kBatch,
            [&] {
                const std::vector<ImMsg> msgs = BatchMsgs(batches[ours++]);
                return Seconds([&] { ok = m.Store().SetMsgs(msgs, false) && ok; });
            },
            [&] {
                const std::pair<int, int> batch = batches[theirs++];
                const std::vector<kxbench::ImRow> rows = kxbench::ImRowsOf(BatchMsgs(batch));
                return Seconds([&] { ok = raw.Write(History().ConversationId(batch.first), rows) && ok; });
            });
    });
    if (!ok || ours != batches.size()) {
        state.SkipWithError("a batch failed");
        return;
    }
    std::ofstream(DoneMark()) << "written\n";
}

// ---- the queries

using Query = imcorpus::Query;

std::vector<Query>& Queries() {
    static std::vector<Query> queries = imcorpus::Queries(History(), g_vocab, g_queries);
    return queries;
}

// ---- LIKE through the C API

// A hit as LIKE finds it: where it is (the defined order of equal times: the tables' order in the file,
// then the later row first) and its message id.
struct Hit {
    std::int64_t time;
    int table;
    std::int64_t rowid;
    CString id;
    int rank = 0;  // the chat-history search's, of the keyword order
};
bool Before(const Hit& a, const Hit& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.table != b.table) return a.table < b.table;
    return a.rowid > b.rowid;
}

class Like {
public:
    Like() : m_db(kxbench::OpenImFile(RawFile(), kKey)), m_tables(kxbench::ImTables(m_db)) {}
    ~Like() {
        for (auto& [sql, statement] : m_statements) sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    // The newest hit of each conversation in the tables' order, `limit` at most (the store's quick search
    // without the index).
    std::vector<std::string> Quick(const CString& text, int limit) {
        std::vector<std::string> ids;
        const CString pattern = DbHelper::LikeContains(text);
        for (const CString& table : m_tables) {
            if (static_cast<int>(ids.size()) >= limit) break;
            sqlite3_stmt* s = Statement(u"SELECT Data FROM " + Quoted(table) +
                                        u" WHERE TextOnly LIKE ?1 ESCAPE '/' ORDER BY DateTime DESC, rowid DESC LIMIT ?2");
            kxbench::BindText16(s, 1, pattern);
            sqlite3_bind_int(s, 2, limit - static_cast<int>(ids.size()));
            while (sqlite3_step(s) == SQLITE_ROW) {
                ImMsg msg;
                if (ImJsonParser::Parse(msg, CString(static_cast<const char16_t*>(sqlite3_column_text16(s, 0))))) {
                    ids.push_back(StringHelper::CStringToUtf8(msg.Id));
                    break;
                }
            }
            sqlite3_reset(s);
        }
        return ids;
    }

    // Every hit (kind 0: text, file, news and function messages) in the order of the searches, newest
    // first or (`ranked`) the keyword order (each hit ranked by its row's text); with `parse` each
    // hit's message is read from its JSON as a search without the index does.
    std::vector<Hit> All(const CString& text, bool parse, bool ranked = false) {
        std::vector<Hit> hits;
        const CString pattern = DbHelper::LikeContains(text);
        for (std::size_t t = 0; t < m_tables.size(); ++t) {
            sqlite3_stmt* s = Statement(u"SELECT DateTime, rowid, Id, Data" +
                                        CString(ranked ? u", TextOnly, instr(ItemType, '(News)')" : u"") + u" FROM " +
                                        Quoted(m_tables[t]) +
                                        u" WHERE TextOnly LIKE ?1 ESCAPE '/' AND (ItemType LIKE '%Text%' OR ItemType LIKE "
                                        u"'%File%' OR ItemType LIKE '%News%' OR ItemType LIKE '%Function%')");
            kxbench::BindText16(s, 1, pattern);
            while (sqlite3_step(s) == SQLITE_ROW) {
                Hit hit{sqlite3_column_int64(s, 0), static_cast<int>(t), sqlite3_column_int64(s, 1),
                        CString(static_cast<const char16_t*>(sqlite3_column_text16(s, 2)))};
                if (parse) {
                    ImMsg msg;
                    if (!ImJsonParser::Parse(msg, CString(static_cast<const char16_t*>(sqlite3_column_text16(s, 3))))) continue;
                    hit.id = msg.Id;
                }
                if (ranked)
                    hit.rank = ImSearchRank(ImSearchMatchText(CString(static_cast<const char16_t*>(sqlite3_column_text16(s, 4))),
                                                              sqlite3_column_int(s, 5) > 0, text),
                                            text);
                hits.push_back(std::move(hit));
            }
            sqlite3_reset(s);
        }
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.rank != b.rank ? a.rank < b.rank : Before(a, b); });
        return hits;
    }

private:
    static CString Quoted(const CString& name) {
        CString quoted = name;
        quoted.Replace(u"\"", u"\"\"");
        return u"\"" + quoted + u"\"";
    }
    sqlite3_stmt* Statement(const CString& sql) {
        auto it = m_statements.find(sql);
        if (it != m_statements.end()) return it->second;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare16_v2(m_db, sql.GetString(), -1, &statement, nullptr);
        return m_statements[sql] = statement;
    }

    sqlite3* m_db;
    std::vector<CString> m_tables;
    std::map<CString, sqlite3_stmt*> m_statements;
};

Like& Reference() {
    static Like like;
    return like;
}

// ---- the store

struct Answer {
    std::vector<std::string> ids;
    int code = -2;
    void On(AsyContext*, ImMsgsResult* r) {
        code = r->Code;
        ids.clear();
        for (const ImMsg& msg : *r->Msgs) ids.push_back(StringHelper::CStringToUtf8(msg.Id));
    }
};

std::vector<std::string> StoreQuick(const CString& text) {
    Answer answer;
    Modules().Store().Search2(text, kPage, IStorage_Im::Callback<ImMsgsResult>(&answer, &Answer::On), nullptr);
    Modules().RunRequests();
    return answer.ids;
}

std::vector<std::string> StoreFirstPage(const CString& text) {
    Answer answer;
    Modules().Store().SearchAll({text, 0, 0, kPage, false, SearchAllQuery::kNewestFirst, nullptr}, IStorage_Im::Callback<ImMsgsResult>(&answer, &Answer::On), nullptr);
    Modules().RunRequests();
    return answer.ids;
}

std::vector<std::string> IdsOf(const std::vector<Hit>& hits, std::size_t most) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < hits.size() && i < most; ++i) ids.push_back(StringHelper::CStringToUtf8(hits[i].id));
    return ids;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::max(0.0, std::ceil(p * static_cast<double>(values.size())) - 1));
    return values[std::min(at, values.size() - 1)];
}

// One class: each query once on each side, side by side; the answers compared.
template <class Ours, class Theirs>
void ByClass(benchmark::State& state, const std::string& cls, Ours ours, Theirs theirs) {
    std::vector<double> times;
    double oursTotal = 0, theirsTotal = 0;
    long fewest = -1, most = 0;
    for (auto _ : state) {
        for (const Query& q : Queries()) {
            if (q.cls != cls) continue;
            std::vector<std::string> mine, like;
            long hits = 0;
            const double a = Seconds([&] { mine = ours(q.text); });
            const double b = Seconds([&] { like = theirs(q.text, hits); });
            if (mine != like) {
                std::fprintf(stderr, "%s: %s: the store's answer is not LIKE's (%zu against %zu hits)\n", cls.c_str(),
                             StringHelper::CStringToUtf8(q.text).c_str(), mine.size(), like.size());
                state.SkipWithError("an answer differs from LIKE's");
            }
            times.push_back(a * 1000);
            oursTotal += a;
            theirsTotal += b;
            fewest = fewest < 0 ? hits : std::min(fewest, hits);
            most = std::max(most, hits);
        }
        state.SetIterationTime(oursTotal);
    }
    state.counters["p50_ms"] = Percentile(times, 0.5);
    state.counters["p95_ms"] = Percentile(times, 0.95);
    state.counters["max_ms"] = Percentile(times, 1.0);
    state.counters["hits_min"] = static_cast<double>(fewest);
    state.counters["hits_max"] = static_cast<double>(most);
    if (theirsTotal > 0) state.counters["ratio"] = oursTotal / theirsTotal;
}

void BM_Quick(benchmark::State& state, std::string cls) {
    ByClass(state, cls, StoreQuick, [](const CString& text, long& hits) {
        hits = static_cast<long>(Reference().All(text, false).size());
        return Reference().Quick(text, kPage);
    });
}

void BM_FirstPage(benchmark::State& state, std::string cls) {
    ByClass(state, cls, StoreFirstPage, [](const CString& text, long& hits) {
        const std::vector<Hit> all = Reference().All(text, true);
        hits = static_cast<long>(all.size());
        return IdsOf(all, kPage);
    });
}

// Every hit of the most common character through the paged search, page after page to the end (as a
// list scrolled through), against the scan without the index reading, parsing and sorting every hit
// (for the keyword order ranking each by its row's text too); the pages must hold LIKE's hits in
// LIKE's order (the keyword order: the chat-history search's, over LIKE's).
// Counters: the store's first page and its total in seconds, the peak memory above the store's
// before the search, and the ratio of the totals.
struct Paged {
    std::vector<std::string> ids;
    std::shared_ptr<const ImSearchHits> hits;
    int total = -1;
    void On(AsyContext*, ImMsgsResult* r) {
        for (const ImMsg& msg : *r->Msgs) ids.push_back(StringHelper::CStringToUtf8(msg.Id));
        hits = r->Hits;
        total = r->Total;
    }
};

void BM_EveryHit(benchmark::State& state, int order) {
    const CString text = g_vocab.han[0];
    double firstPage = 0, ours = 0, theirs = 0;
    long peakKiB = 0, hits = 0;
    for (auto _ : state) {
        Paged paged;
        malloc_trim(0);
        ResetPeak();
        const long before = ResidentKiB();
        ours += Seconds([&] {
            SearchAllQuery query{text, 0, 0, kPage, true, order, nullptr};
            firstPage += Seconds([&] {
                Modules().Store().SearchAll(query, IStorage_Im::Callback<ImMsgsResult>(&paged, &Paged::On), nullptr);
                Modules().RunRequests();
            });
            while (static_cast<int>(paged.ids.size()) < paged.total && paged.hits) {
                query.Hits = paged.hits;
                query.Offset += kPage;
                const std::size_t had = paged.ids.size();
                Modules().Store().SearchAll(query, IStorage_Im::Callback<ImMsgsResult>(&paged, &Paged::On), nullptr);
                Modules().RunRequests();
                if (paged.ids.size() == had && query.Offset >= paged.total) break;
            }
        });
        peakKiB = std::max(peakKiB, PeakKiB() - before);
        std::vector<Hit> like;
        theirs += Seconds([&] { like = Reference().All(text, true, order == SearchAllQuery::kKeywordFirst); });
        const std::vector<std::string> expected = IdsOf(like, like.size());
        if (paged.ids != expected) {
            std::fprintf(stderr, "every hit: the pages hold %zu hits, LIKE %zu, or in another order\n", paged.ids.size(),
                         expected.size());
            state.SkipWithError("the pages are not LIKE's hits");
        }
        hits = static_cast<long>(expected.size());
        state.SetIterationTime(ours);
    }
    state.counters["first_page_s"] = firstPage / static_cast<double>(state.iterations());
    state.counters["total_s"] = ours / static_cast<double>(state.iterations());
    state.counters["scan_s"] = theirs / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / theirs;
    state.counters["peak_MB"] = static_cast<double>(peakKiB) / 1024;
    state.counters["hits"] = static_cast<double>(hits);
}

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--messages=", 11) == 0) {
            g_messages = std::max(kBatch, std::atoi(argv[i] + 11));
        } else if (std::strncmp(argv[i], "--conversations=", 16) == 0) {
            g_conversations = std::max(1, std::atoi(argv[i] + 16));
        } else if (std::strncmp(argv[i], "--queries=", 10) == 0) {
            g_queries = std::max(1, std::atoi(argv[i] + 10));
        } else if (std::strcmp(argv[i], "--fresh") == 0) {
            g_fresh = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (!imcorpus::LoadVocab(KX_SEARCH_VOCAB, g_vocab)) {
        std::fprintf(stderr, "no vocabulary at %s\n", KX_SEARCH_VOCAB);
        return 1;
    }
    g_folder = ProgramFolder() + "/imsearch-" + std::to_string(g_messages) + "-" + std::to_string(g_conversations);
    std::filesystem::create_directories(StoreFolder());
    const bool written = !g_fresh && std::filesystem::exists(DoneMark());
    std::printf("%d messages in %d conversations, %s %s\n", g_messages, g_conversations, written ? "read from" : "written to",
                g_folder.c_str());
    if (!written)
        benchmark::RegisterBenchmark("BM_Insert", BM_Insert)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(static_cast<benchmark::IterationCount>(Batches().size()));
    else
        Modules().Reopen();
    std::vector<std::string> classes;
    for (const Query& q : Queries())
        if (std::find(classes.begin(), classes.end(), q.cls) == classes.end()) classes.push_back(q.cls);
    for (const std::string& cls : classes)
        benchmark::RegisterBenchmark(("BM_Quick/" + cls).c_str(), BM_Quick, cls)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    for (const std::string& cls : classes)
        benchmark::RegisterBenchmark(("BM_FirstPage/" + cls).c_str(), BM_FirstPage, cls)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    for (int order : {SearchAllQuery::kNewestFirst, SearchAllQuery::kKeywordFirst})
        benchmark::RegisterBenchmark(order ? "BM_EveryHit/keyword_first" : "BM_EveryHit/newest_first", BM_EveryHit, order)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    const int rc = kxbench::RunBenchmarks(static_cast<int>(rest.size()), rest.data());
    std::printf("File size: store (with index) %.1f MB, C API (without) %.1f MB\n",
                static_cast<double>(FileSize(StoreFolder() + "ImMsg.db")) / 1e6, static_cast<double>(FileSize(RawFile())) / 1e6);
    return rc;
}
