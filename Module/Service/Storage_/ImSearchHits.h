#pragma once
// Every hit of a search of every conversation (SearchAllQuery), each by its place alone: its
// conversation, row, time and order key, 24 bytes, never its message. Found once, through the search
// index (its candidates read back a conversation at a time in row order, each checked with LIKE on its
// own row) or by reading every conversation with LIKE, whichever the index's estimate of the matches'
// share says costs less; then the messages of a page are read, also a conversation at a time in row
// order, the next ones ahead while the pages come in turn.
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
    // the index is asked only when `indexed` (its tokenizer registered). Throws CppSQLite3Exception on
    // an SQLite failure.
    static std::shared_ptr<ImSearchHits> Find(CppSQLite3DB& db, bool indexed, const Search& search,
                                              std::vector<CString> tables);

    int Total() const { return static_cast<int>(m_places.size()); }
    // Whether the index found them.
    bool Indexed() const { return m_indexed; }
    // Appends the messages of hits [offset, offset + limit), all from offset on when limit <= 0.
    void Read(CppSQLite3DB& db, int offset, int limit, std::vector<ImMsg>& msgs) const;

    // The share of messages matching (by the index's estimate) above which reading every conversation
    // costs less than the index's candidates.
    static constexpr double kScanShare = 0.05;
    // Hits read ahead of a page.
    static constexpr std::size_t kReadAhead = 256;

private:
    struct Place {
        std::int64_t time = 0;
        std::int64_t rowid = 0;
        int table = 0;
        int rank = 0;
    };
    ImSearchHits(const Search& search, std::vector<CString> tables) : m_search(search), m_tables(std::move(tables)) {}
    void FromIndex(CppSQLite3DB& db);
    void FromScan(CppSQLite3DB& db);
    // The rank of a row's text (`news`: it has news groups), for the keyword order.
    int Rank(const CString& text, bool news) const;
    // The messages of places [from, to), in order (none where the row does not answer).
    std::vector<std::optional<ImMsg>> Load(CppSQLite3DB& db, std::size_t from, std::size_t to) const;

    Search m_search;
    std::vector<CString> m_tables;
    std::vector<Place> m_places;
    bool m_indexed = false;
    // The pages read ahead: places [m_aheadFrom, m_aheadFrom + m_ahead.size()).
    mutable std::size_t m_aheadFrom = 0;
    mutable std::vector<std::optional<ImMsg>> m_ahead;
};
