#pragma once
// Every hit of a search of every conversation (SearchAllQuery), each by its place alone: its
// conversation, row, time, message-id digest and order key, 40 bytes, never its message. Found once:
// from the search index's rows, which hold each message's text and item kinds but no message data
// (through its full-text matches, or, for a text the index's estimate finds often, by reading every
// index row), or without the index by reading every conversation with LIKE. Then the messages of a page
// are read, a conversation at a time in row order, each checked with LIKE on its own row; the next ones
// are read ahead while the pages come in turn.
//
// Made and read on the store's thread (3); other threads only hold it and read Total. A hit whose row
// is gone when its page is read, no longer matches or does not parse is left out of its page.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "SQLite/CppSQLite3DB.h"
#include "base/CString.h"

class ImSearchHits {
public:
    struct Search {
        CString text;
        CString pattern;  // LIKE's, escape "/"
        CString kind;     // the clause on ItemType (" AND …") or empty
        int order = 0;    // SearchAllQuery::Order
    };
    // Every hit among the conversation tables `tables` (in the file's order, the order of equal times);
    // the index is asked only when `indexed` (its tokenizer registered). Above `everyRowShare` (the
    // estimated share of messages that match) every index row is read instead of the full-text
    // matches. Throws CppSQLite3Exception on an SQLite failure.
    static std::shared_ptr<ImSearchHits> Find(CppSQLite3DB& db, bool indexed, const Search& search,
                                              std::vector<CString> tables, double everyRowShare = kEveryRowShare);

    int Total() const { return static_cast<int>(m_places.size()); }
    // How they were found.
    enum class Source { kScan, kFullText, kEveryRow };
    Source FoundBy() const { return m_source; }
    // Appends the messages of hits [offset, offset + limit), all from offset on when limit <= 0.
    void Read(CppSQLite3DB& db, int offset, int limit, std::vector<ImMsg>& msgs) const;

    // The share of messages matching (by the index's estimate) above which reading every index row
    // costs less than the full-text matches.
    static constexpr double kEveryRowShare = 0.05;
    // Hits read ahead of a page: at first, and at most when pages are asked in turn.
    static constexpr std::size_t kReadAhead = 256;
    static constexpr std::size_t kReadAheadMost = 16384;
    // In the keyword order a read-ahead's hits lie all over each conversation (the same rows' pages are
    // read again by later read-aheads): twice as far, in the memory the newest-first order takes.
    static constexpr std::size_t kReadAheadMostRanked = 32768;

private:
    struct Place {
        std::int64_t time = 0;
        std::int64_t rowid = 0;
        std::int64_t docid = 0;        // the index's (0: found without it)
        std::uint64_t idDigest = 0;   // the index's
        int table = 0;
        int rank = 0;
    };
    ImSearchHits(const Search& search, std::vector<CString> tables) : m_search(search), m_tables(std::move(tables)) {}
    void FromIndex(CppSQLite3DB& db, bool everyRow);
    void FromScan(CppSQLite3DB& db);
    // The rank of a row's text (`news`: it has news groups), for the keyword order.
    int Rank(const CString& text, bool news) const;
    static void Take(const std::optional<CString>& data, std::vector<ImMsg>& msgs);
    // The data of places [from, to), in order (none where the row does not answer); parsed as the
    // pages are taken, the parsed messages being several times larger.
    std::vector<std::optional<CString>> Load(CppSQLite3DB& db, std::size_t from, std::size_t to) const;

    Search m_search;
    std::vector<CString> m_tables;
    std::vector<Place> m_places;
    Source m_source = Source::kScan;
    // The pages read ahead: places [m_aheadFrom, m_aheadFrom + m_ahead.size()), those before
    // m_aheadNext taken; m_aheadSpan hits were asked for.
    mutable std::size_t m_aheadFrom = 0;
    mutable std::size_t m_aheadNext = 0;
    mutable std::size_t m_aheadSpan = kReadAhead;
    mutable std::vector<std::optional<CString>> m_ahead;
};
