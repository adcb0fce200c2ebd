#pragma once
// The full-text index of the message store, kept in "ImMsg.db" beside the conversation tables: an FTS4
// table "kx_search" over the trigram tokenizer (SQLite/TrigramTokenizer.h) whose content lives in the
// table "kx_search_rows" (one row per indexed message: docid, conversation number, the message row's
// rowid, message id, text, item kinds; an index of files written before the kinds is made again). The docid is the message time in microseconds times 1024 plus a free slot,
// so the index's order is the order of the messages in time; an index row is found from its message by
// the conversation and rowid, which grow with the writes (a message id is random: its pages would not).
// The searches use the index only to find candidates: every hit is checked with the same LIKE as
// without the index, on the conversation's own row, so the hits are exactly LIKE's.
//
// Keeping in step: the store's writes change the index in the same transaction as the messages (between
// a Writer's construction and EndWrite). Triggers on every conversation table log, into "kx_search_log",
// the rows that anyone else changes (a build without the index, a tool); the log is replayed before the index is
// used again. A conversation table without its triggers, or a conversation known to the index whose
// table is gone, makes Check start a rebuild. A rebuild (and the first indexing of an existing file)
// runs in steps of one transaction each, resumes where it stopped after a crash or a close, and the
// searches fall back to LIKE until it is done.
//
// Why so: SQLite's own tokenizers keep a run of CJK characters as one token and find no part of it,
// while trigrams find any piece of three characters or more (shorter ones as a prefix); an FTS4 table
// without content refuses DELETE, so deletions, recalls and pruning need the texts beside it.
// What the index adds to a batch of 100 messages (one conversation of 1,000 taking its turn), in 1 KB
// pages encrypted: about 680 for the content rows (docids in time order fall among every other
// conversation's) and 360 for FTS4 (a segment per commit, its merges). Rows without the text save
// about 12 % of these pages; no rows at all (contentless, never deleting) about 67 %, yet FTS4 alone
// still more than doubles the store's time per batch. Indexing later in larger steps costs the
// same in all, and a tokenizer that drops repeated trigrams shrinks the index by 3-5 % and gains no time.
//
// Every function throws CppSQLite3Exception on an SQLite failure; the caller owns the transaction.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "SQLite/CppSQLite3DB.h"
#include "base/CString.h"

namespace ImSearchIndex {

// The names the index uses; no conversation table may begin with the prefix.
constexpr const char16_t* kPrefix = u"kx_search";
bool IsIndexName(const CString& name);

// Registers the tokenizer on a connection that opened the file; every connection that writes messages
// needs it (the triggers log the writes of connections without it).
void Register(CppSQLite3DB& db);
// Creates the index's tables when missing and starts a rebuild when the index is behind the
// conversation tables (`tables`: the file's tables). Cheap: no message is read.
void Check(CppSQLite3DB& db, const std::vector<CString>& tables);

// How far the index is: complete, or conversations indexed of all.
struct Progress {
    bool complete = false;
    int done = 0;
    int total = 0;
};
Progress GetProgress(CppSQLite3DB& db);
// One step of catching up (the log, then the rebuild) of at most about `budget` messages, in one
// transaction of its own; false when there was nothing left to do.
bool Step(CppSQLite3DB& db, int budget);
// Whether the searches may use the index now.
bool Ready(CppSQLite3DB& db);

// The store's own changes, inside its transaction: construct before the first, EndWrite before commit.
class Writer {
public:
    explicit Writer(CppSQLite3DB& db);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A conversation table the store just made sure of (`created`: it did not exist before).
    void TableReady(const CString& sessionId, bool created);
    // Indexes the stored row of message `id` (time `time`), replacing what was indexed for it
    // (`rewrite`: the message was stored before, so indexed).
    void Put(const CString& sessionId, const CString& id, std::int64_t time, bool rewrite);
    // Takes message `id` out of the index; before its row is deleted.
    void Remove(const CString& sessionId, const CString& id);
    // The conversation's table is being dropped.
    void RemoveSession(const CString& sessionId);
    // Every conversation is being dropped.
    void Clear();
    void EndWrite();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The searches, answered from the index when Ready. `pattern` is the LIKE pattern (escape "/") of the
// text; `kind` the clause on ItemType (" AND …") or empty. A text the index cannot look for (empty, or
// holding a NUL or a lone surrogate) answers false: the caller searches with LIKE. `tables` are the
// file's tables in its order (that of equal times and of the one-hit-per-conversation search).
//
// The order of hits: newest first; of one time, the conversations in the order of `tables`, then the
// later row (rowid) first, as "ORDER BY DateTime DESC, rowid DESC" orders one conversation.
struct Query {
    CString text;
    CString pattern;
    CString kind;
};
// Matches of every conversation after `offset`, at most `limit` (> 0); rows whose Data does not parse
// are left out and not counted.
bool SearchAll(CppSQLite3DB& db, const Query& query, const std::vector<CString>& tables, int offset, int limit,
               std::vector<ImMsg>& msgs);
// Matches of one conversation between `start` and `end` (microseconds), after `offset`, at most `limit`
// (no bound when negative); unparsed rows count as SQL's LIMIT counts them.
bool SearchSession(CppSQLite3DB& db, const Query& query, const CString& sessionId, std::int64_t start,
                   std::int64_t end, int offset, int limit, std::vector<ImMsg>& msgs);
// For the conversations in `tables` order, the newest match of each, until `limit` conversations gave
// one. `fallback(table, wanted)` answers a conversation as LIKE would (the rare row that does not
// parse). Its cost does not grow with the number of matches: each conversation in turn is read newest
// first with LIKE (a text found often is met at once) while the index's matches are walked newest
// first beside it (a text found rarely is decided by them), whichever decides first.
bool SearchEach(CppSQLite3DB& db, const Query& query, const std::vector<CString>& tables, int limit,
                std::vector<ImMsg>& msgs, const std::function<void(const CString&, int)>& fallback);

// For a search of every hit (ImSearchHits): the share of the indexed messages whose indexed text
// matches, from a sample of rows spread over time. False when the index cannot answer (not ready, or a
// text it cannot look for).
bool Estimate(CppSQLite3DB& db, const Query& query, double& share);
// Every row of the index whose text (the index's copy) matches and whose item kinds pass the kind
// clause, in no order: its conversation's place in `tables`, the rowid it was indexed at, its time and
// docid, a digest of its message id (IdDigest), whether it has news groups and (`withText`) its text.
// Found through the full-text matches, or (`everyRow`) by reading every index row, which costs less
// for a text found often (the index's rows hold no message data). False as Estimate.
struct Candidate {
    std::int64_t rid = 0;
    std::int64_t time = 0;
    std::int64_t docid = 0;
    std::uint64_t idDigest = 0;
    int table = 0;
    bool news = false;
    CString text;
};
bool Candidates(CppSQLite3DB& db, const Query& query, const std::vector<CString>& tables, bool everyRow, bool withText,
                const std::function<void(const Candidate&)>& visit);
std::uint64_t IdDigest(const CString& id);
// The message id indexed under a docid (empty when none).
CString IdAt(CppSQLite3DB& db, std::int64_t docid);

}  // namespace ImSearchIndex
