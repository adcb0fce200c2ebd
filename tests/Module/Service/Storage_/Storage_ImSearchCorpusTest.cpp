// The searches on a realistic history (tests/support/ImSearchCorpus.h: 6,000 messages in 40
// conversations, some of one time within and across conversations), for three queries of every class:
// through the index every search answers LIKE's hits in LIKE's order (equal times: the tables' order,
// then the later row first); a paged search's pages put together are the search of every hit, in
// either order, also when pages are asked out of turn; and every hit is the same found through the full-text matches, through every index row
// or without the index.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Storage_/ImSearchHits.h"
#include "Module/Service/Storage_/ImSearchIndex.h"
#include "SQLite/TrigramTokenizer.h"
#include "common/Utility/DbHelper.h"
#include "tests/Module/Service/Storage_/ImStoreFixture.h"
#include "tests/support/ImSearchCorpus.h"

namespace imstore {
namespace {

using Answers = std::map<std::string, std::vector<std::string>>;

class ImSearchCorpusTest : public ImStoreTest {
protected:
    void SetUp() override {
        ImStoreTest::SetUp();
        ASSERT_TRUE(imcorpus::LoadVocab(KX_SEARCH_VOCAB, vocab));
        OpenStore();
    }

    // Written as the client writes a history: batches of one conversation.
    void Write(const imcorpus::Corpus& corpus) {
        for (int c = 0; c < corpus.Conversations(); ++c)
            for (int first = 0; first < corpus.Size(c); first += 100) {
                std::vector<ImMsg> batch;
                for (int k = first; k < std::min(corpus.Size(c), first + 100); ++k) batch.push_back(corpus.Message(c, k));
                ASSERT_TRUE(store().SetMsgs(batch, false));
            }
    }

    void UseIndex(bool on) { Raw()->execDML(on ? u"UPDATE kx_search_state SET Built=1" : u"UPDATE kx_search_state SET Built=0"); }

    std::vector<std::string> All(const SearchAllQuery& query, int* total = nullptr) {
        auto answer = NewAnswer<ImMsgsResult>();
        store().SearchAll(query, answer.Callback(), nullptr);
        RunRequests();
        EXPECT_EQ(answer.result.Code, 0);
        if (total) *total = answer.result.Total;
        lastHits = answer.result.Hits;
        return IdsOf(*answer.result.Msgs);
    }
    // Every page of a paged search, put together; the total must be the number of hits.
    std::vector<std::string> Pages(const CString& text, int order) {
        SearchAllQuery query{text, 0, 0, 19, true, order, nullptr};
        auto answer = NewAnswer<ImMsgsResult>();
        std::vector<std::string> ids;
        int total = -1;
        do {
            store().SearchAll(query, answer.Callback(), nullptr);
            RunRequests();
            const std::vector<std::string> page = IdsOf(*answer.result.Msgs);
            ids.insert(ids.end(), page.begin(), page.end());
            total = answer.result.Total;
            query.Hits = answer.result.Hits;
            query.Offset += 19;
        } while (query.Offset < total && query.Hits);
        EXPECT_EQ(static_cast<int>(ids.size()), total);
        return ids;
    }
    // Pages of 20 asked out of turn on the hits of one search (a page again, back, far ahead, across
    // the read-ahead): each must be its slice of every hit `all`.
    void PagesOutOfTurn(const CString& text, const std::vector<std::string>& all) {
        SearchAllQuery query{text, 0, 0, 20, true, SearchAllQuery::kNewestFirst, nullptr};
        const int last = static_cast<int>(all.size()) - 1;
        for (int offset : {0, 20, 20, 0, last - 5, 250, 270, 240, 260, 280, 300, 0}) {
            SCOPED_TRACE(offset);
            query.Offset = offset;
            const std::vector<std::string> page = All(query);
            EXPECT_EQ(page, std::vector<std::string>(all.begin() + std::min(offset, last + 1),
                                                     all.begin() + std::min(offset + 20, last + 1)));
            if (!query.Hits) query.Hits = lastHits;
        }
    }
    Answers Search(const CString& text) {
        Answers out;
        for (int limit : {1, 20}) {
            auto answer = NewAnswer<ImMsgsResult>();
            store().Search2(text, limit, answer.Callback(), nullptr);
            RunRequests();
            out["quick " + std::to_string(limit)] = IdsOf(*answer.result.Msgs);
        }
        out["all"] = All({text, 0, 0, 0});
        out["first page"] = All({text, 0, 0, 20});
        out["third page"] = All({text, 0, 40, 20});
        out["images"] = All({text, 1, 0, 20});
        out["paged newest"] = Pages(text, SearchAllQuery::kNewestFirst);
        out["paged keyword"] = Pages(text, SearchAllQuery::kKeywordFirst);
        for (auto [offset, limit] : {std::pair{0, 20}, {5, 10}, {0, -1}}) {
            auto answer = NewAnswer<ImMsgsResult>();
            store().SearchSession({text, TimeHelper::ToTime(imcorpus::Corpus::kStart + imcorpus::Corpus::kSpan / 3 * 2),
                                   TimeHelper::ToTime(imcorpus::Corpus::kStart + imcorpus::Corpus::kSpan / 3), 0,
                                   biggest, limit, offset},
                                  answer.Callback(), nullptr);
            RunRequests();
            out["session " + std::to_string(offset) + " " + std::to_string(limit)] = IdsOf(*answer.result.Msgs);
        }
        return out;
    }

    // Every hit found by ImSearchHits on the test's own connection, as `source` says.
    std::vector<std::string> Hits(const CString& text, int order, ImSearchHits::Source source) {
        std::vector<CString> tables;
        for (CppSQLite3Query q = Raw()->execQuery(u"SELECT name FROM sqlite_master WHERE type='table'"); !q.eof(); q.nextRow())
            if (CStorage_Im::IsSessionTableName(q.getStringField(0))) tables.push_back(q.getStringField(0));
        const ImSearchHits::Search search{text, DbHelper::LikeContains(text), CString(), order};
        const double everyRow = source == ImSearchHits::Source::kEveryRow ? -1 : 2;
        auto hits = ImSearchHits::Find(*Raw(), source != ImSearchHits::Source::kScan, search, tables, everyRow);
        EXPECT_EQ(hits->FoundBy(), source);
        std::vector<ImMsg> msgs;
        hits->Read(*Raw(), 0, -1, msgs);
        return IdsOf(msgs);
    }

    imcorpus::Vocab vocab;
    std::shared_ptr<const ImSearchHits> lastHits;  // of the last search of every conversation
    CString biggest;  // the conversation of the most messages
};

TEST_F(ImSearchCorpusTest, EverySearchOfEveryQueryClassAnswersAsLike) {
    const imcorpus::Corpus corpus(vocab, 6000, 40);
    Write(corpus);
    for (int c = 0, most = 0; c < corpus.Conversations(); ++c)
        if (corpus.Size(c) > most) most = corpus.Size(c), biggest = corpus.ConversationId(c);
    TrigramTokenizer::Register(*Raw());
    std::map<std::string, int> found;  // queries of a class that found something
    for (const imcorpus::Query& query : imcorpus::Queries(corpus, vocab, 3)) {
        SCOPED_TRACE(query.cls + " " + U(query.text));
        const Answers indexed = Search(query.text);
        UseIndex(false);
        const Answers like = Search(query.text);
        UseIndex(true);
        for (const auto& [slot, ids] : like) EXPECT_EQ(indexed.at(slot), ids) << slot;
        EXPECT_EQ(like.at("paged newest"), like.at("all"));
        if (!like.at("all").empty()) ++found[query.cls];
        if (like.at("all").size() > 320) PagesOutOfTurn(query.text, like.at("all"));

        for (int order : {SearchAllQuery::kNewestFirst, SearchAllQuery::kKeywordFirst}) {
            const std::vector<std::string> scan = Hits(query.text, order, ImSearchHits::Source::kScan);
            EXPECT_EQ(Hits(query.text, order, ImSearchHits::Source::kFullText), scan);
            EXPECT_EQ(Hits(query.text, order, ImSearchHits::Source::kEveryRow), scan);
            EXPECT_EQ(scan, like.at(order ? "paged keyword" : "paged newest"));
        }
    }
    for (const char* cls : {"cjk1", "cjk2", "cjk3", "cjk6", "word", "part", "mixed", "common"}) EXPECT_EQ(found[cls], 3) << cls;
    EXPECT_EQ(found["none"], 0);
}

}  // namespace
}  // namespace imstore
