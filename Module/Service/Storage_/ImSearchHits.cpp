/*
 * Finds the hits of a message search once, then hands out their messages page by page. Find
 * collects a small place for each hit (time, conversation table, row, rank), through the search
 * index or by scanning the tables, and sorts the places. Read turns an offset and a limit into
 * positions in that list and has Load fetch the rows behind them, partly ahead of need. The tables
 * may change between finding and reading, so Load checks each row again and leaves out what no
 * longer matches.
 */
#include "Module/Service/Storage_/ImSearchHits.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Module/Component/ImJsonParser.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/Storage_/ImSearchIndex.h"
#include "common/Utility/DbHelper.h"

namespace {

// A statement on one conversation table, or none when the table is gone.
std::optional<CppSQLite3Statement> OnTable(CppSQLite3DB& db, const CString& table, const CString& head,
                                           const CString& tail) {
    try {
        return db.compileStatement(head + DbHelper::QuoteName(table) + tail);
    } catch (const CppSQLite3Exception&) {
        // The table is looked up only after compiling has failed: if it still exists, the error
        // has another cause and goes on to the caller.
        if (DbHelper::TableExists(db, table)) throw;
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<ImSearchHits> ImSearchHits::Find(CppSQLite3DB& db, bool indexed, const Search& search,
                                                 std::vector<CString> tables, double everyRowShare) {
    std::shared_ptr<ImSearchHits> hits(new ImSearchHits(search, std::move(tables)));
    double share = 1;
    // When Estimate answers false, the tables are scanned even though an index exists. Otherwise
    // its share decides how the index is used: with an everyRowShare of 0.3, a share of 0.5 has
    // Candidates go through every row and a share of 0.1 does not.
    if (indexed && ImSearchIndex::Estimate(db, {search.text, search.pattern, search.kind}, share))
        hits->FromIndex(db, share > everyRowShare);
    else
        hits->FromScan(db);
    std::vector<Place>& places = hits->m_places;
    auto newer = [](const Place& a, const Place& b) {
        // Ties in time are settled by table and then by row, because std::sort keeps no order
        // among equals. The same hits thus come out in the same order whether the index or a scan
        // found them.
        if (a.time != b.time) return a.time > b.time;
        if (a.table != b.table) return a.table < b.table;
        return a.rowid > b.rowid;
    };
    if (search.order == SearchAllQuery::kKeywordFirst)
        std::sort(places.begin(), places.end(), [&](const Place& a, const Place& b) {
            return a.rank != b.rank ? a.rank < b.rank : newer(a, b);
        });
    else
        std::sort(places.begin(), places.end(), newer);
    return hits;
}

// Smaller ranks sort first. The rank is worked out while the hit's text is at hand, since a place
// does not keep the text.
int ImSearchHits::Rank(const CString& text, bool news) const {
    return ImSearchRank(ImSearchMatchText(text, news, m_search.text), m_search.text);
}

void ImSearchHits::FromScan(CppSQLite3DB& db) {
    m_source = Source::kScan;
    const bool ranked = m_search.order == SearchAllQuery::kKeywordFirst;
    for (std::size_t t = 0; t < m_tables.size(); ++t) {
        std::optional<CppSQLite3Statement> statement =
            OnTable(db, m_tables[t],
                    ranked ? u"SELECT rowid, DateTime, TextOnly, instr(ItemType, '(News)') FROM " : u"SELECT rowid, DateTime FROM ",
                    u" WHERE TextOnly LIKE ?1 ESCAPE '/'" + m_search.kind);
        if (!statement) continue;
        statement->bind(1, m_search.pattern);
        // The two zeros are docid and idDigest; a docid of 0 tells Load that the place came from a
        // scan. Columns 2 and 3 exist only in the ranked SELECT, so they are read only then.
        for (CppSQLite3Query row = statement->execQuery(); !row.eof(); row.nextRow())
            m_places.push_back({row.getInt64Field(1), row.getInt64Field(0), 0, 0, static_cast<int>(t),
                                ranked ? Rank(row.getStringField(2), row.getIntField(3) > 0) : 0});
    }
}

// The index's rows as they are: their own rows are read with the pages.
void ImSearchHits::FromIndex(CppSQLite3DB& db, bool everyRow) {
    m_source = everyRow ? Source::kEveryRow : Source::kFullText;
    const bool ranked = m_search.order == SearchAllQuery::kKeywordFirst;
    ImSearchIndex::Candidates(db, {m_search.text, m_search.pattern, m_search.kind}, m_tables, everyRow, ranked,
                              [&](const ImSearchIndex::Candidate& c) {
                                  m_places.push_back({c.time, c.rid, c.docid, c.idDigest, c.table,
                                                      ranked ? Rank(c.text, c.news) : 0});
                              });
    // A message indexed twice counts once.
    std::sort(m_places.begin(), m_places.end(), [](const Place& a, const Place& b) {
        // This order merely brings equal rows side by side, as std::unique needs; Find sorts the
        // places again afterwards.
        return a.table != b.table ? a.table < b.table : a.rowid < b.rowid;
    });
    m_places.erase(std::unique(m_places.begin(), m_places.end(),
                               [](const Place& a, const Place& b) { return a.table == b.table && a.rowid == b.rowid; }),
                   m_places.end());
}

// Slot i of the result belongs to place from + i and stays empty when that hit can no longer be
// read. The caller keeps from <= to <= the number of places.
std::vector<std::optional<CString>> ImSearchHits::Load(CppSQLite3DB& db, std::size_t from, std::size_t to) const {
    DbHelper::ReadLock lock(db);
    std::vector<std::optional<CString>> msgs(to - from);
    std::vector<std::size_t> order(to - from);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = from + i;
    // Rows are visited by table and rowid so that each table's statement is compiled once per
    // call. Results still land in hit order: for 40 to 60, place 47 fills slot 7 whenever it is
    // visited.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Place &x = m_places[a], &y = m_places[b];
        return x.table != y.table ? x.table < y.table : x.rowid < y.rowid;
    });
    // A hit of the index is its row when the message id is the one indexed (else the row moved and is
    // found by that id); one found without the index when it still has its time.
    const CString head = u"SELECT Id, DateTime, (TextOnly LIKE ?2 ESCAPE '/'" + m_search.kind + u"), Data FROM ";
    std::optional<CppSQLite3Statement> byRowid, byId;
    int table = -1;
    for (std::size_t at : order) {
        const Place& place = m_places[at];
        if (place.table != table) {
            table = place.table;
            byRowid = OnTable(db, m_tables[static_cast<std::size_t>(table)], head, u" WHERE rowid=?1");
            byId.reset();
        }
        if (!byRowid) continue;
        byRowid->bind(1, place.rowid);
        byRowid->bind(2, m_search.pattern);
        CppSQLite3Query row = byRowid->execQuery();
        const bool same = !row.eof() && (place.docid ? ImSearchIndex::IdDigest(row.getStringField(0)) == place.idDigest
                                                     : row.getInt64Field(1) == place.time);
        if (!same && place.docid) {
            row = CppSQLite3Query();
            if (!byId) byId = OnTable(db, m_tables[static_cast<std::size_t>(table)], head, u" WHERE Id=?1");
            if (!byId) continue;
            byId->bind(1, ImSearchIndex::IdAt(db, place.docid));
            byId->bind(2, m_search.pattern);
            row = byId->execQuery();
        } else if (!same) {
            continue;
        }
        // The row was found again, but its text or kind may have changed since the search, so it
        // must still match both.
        if (!row.eof() && row.getIntField(2) == 1) msgs[at - from] = row.getStringField(3);
    }
    return msgs;
}

// A hit's message, when its row answered and its data parses.
void ImSearchHits::Take(const std::optional<CString>& data, std::vector<ImMsg>& msgs) {
    ImMsg msg;
    // A hit that gives no message is not replaced by a later one: a page may hold fewer messages
    // than its limit, while offsets go on counting hits.
    if (data && ImJsonParser::Parse(msg, *data)) msgs.push_back(std::move(msg));
}

void ImSearchHits::Read(CppSQLite3DB& db, int offset, int limit, std::vector<ImMsg>& msgs) const {
    const std::size_t from = std::min(m_places.size(), static_cast<std::size_t>(std::max(offset, 0)));
    // Without a positive limit the whole rest is read at once, and the read-ahead window is left
    // as it was.
    if (limit <= 0) {
        for (const std::optional<CString>& data : Load(db, from, m_places.size())) Take(data, msgs);
        return;
    }
    const std::size_t to = std::min(m_places.size(), from + static_cast<std::size_t>(limit));
    // Pages asked in turn are read ahead, twice as many hits each time up to kReadAheadMost (each
    // conversation's statement is made once per read-ahead); a page asked out of turn starts again
    // from kReadAhead. What a page took is dropped.
    if (from < m_aheadNext || to > m_aheadFrom + m_ahead.size()) {
        const std::size_t most = m_search.order == SearchAllQuery::kKeywordFirst ? kReadAheadMostRanked : kReadAheadMost;
        // Say the span is 50 and pages take 20: hits 0 to 49 serve two pages, then the page from
        // 40 reaches past 50 and loads 100 hits from 40 on. The test for from > 0 keeps a first
        // page from counting as a continuation.
        m_aheadSpan = from == m_aheadNext && from > 0 ? std::min(m_aheadSpan * 2, most) : kReadAhead;
        m_aheadFrom = from;
        m_ahead.clear();
        // A page larger than the span is still loaded whole, so the loop below finds a slot for
        // each of its hits.
        m_ahead = Load(db, from, std::min(m_places.size(), from + std::max(m_aheadSpan, to - from)));
    }
    for (std::size_t i = from; i < to; ++i)
        Take(std::exchange(m_ahead[i - m_aheadFrom], std::nullopt), msgs);
    m_aheadNext = to;
}
