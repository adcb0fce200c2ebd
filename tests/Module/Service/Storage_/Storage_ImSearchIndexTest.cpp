// The full-text index of the message store: every search gives through the index exactly the hits, in
// the order, that LIKE gives, on a corpus of Latin, CJK, emoji, mixed text and LIKE's special
// characters, before and after deletions, recalls, rewrites and pruning; rows written behind the
// store's back (a build without the index) are found again; a file written without the index is
// indexed in steps that survive a close.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Module/Component/ImJsonSerializer.h"
#include "Module/Service/Storage_/ImSearchIndex.h"
#include "SQLite/TrigramTokenizer.h"
#include "tests/Module/Service/Storage_/ImStoreFixture.h"

namespace imstore {
namespace {

const std::vector<CString> kSessions = {u"alice@kx.test", u"bob@kx.test", u"room@xqconference.kx.test", u"carol@kx.test"};

// Texts of the corpus: each message takes one, conversations and times take turns.
const std::vector<CString> kTexts = {
    u"Meeting at 10am about the Budget",
    u"meeting moved; budget review tomorrow",
    u"\u4f1a\u8bae\u5ba4\u5728\u4e09\u697c",           // 会议室在三楼
    u"\u660e\u5929\u5f00\u4f1a\u8ba8\u8bba\u9884\u7b97",  // 明天开会讨论预算
    u"\u9879\u76ee\u7ec4 weekly sync \u9879\u76ee",      // 项目组 weekly sync 项目
    u"party \U0001F389\U0001F389 tonight \U0001F37A",
    u"\U0001F389",
    u"100% sure",
    u"100 percent sure",
    u"a_b and axb",
    u"it's done, its fine",
    u"path/to/file and [x]&(y)",
    u"quote \"inside\" here",
    u"ab",
    u"A",
    u"",
    u"mixed \u4e2d\u6587and English\u6df7\u5408 text",
    u"\u00c4rger \u00e4rger STRASSE stra\u00dfe",
    u"tab\there\nnewline",
    u"ends with budget",
    u"budgetbudget budge",
    u"%_%_%",
    u"\u30ab\u30bf\u30ab\u30ca and \uff21\uff22\uff23 fullwidth",
};

const std::vector<CString> kQueries = {
    u"budget", u"BUDGET", u"Budget", u"meet", u"m", u"e", u"ee", u"get", u"budge", u"budgetb", u"udget review",
    u"\u4f1a", u"\u4f1a\u8bae", u"\u4f1a\u8bae\u5ba4", u"\u9879\u76ee", u"\u9879\u76ee\u7ec4", u"\u5f00\u4f1a\u8ba8\u8bba",
    u"\U0001F389", u"\U0001F389\U0001F389", u"\U0001F389 t", u"%", u"_", u"%_", u"0%", u"a_b", u"'", u"t's", u"/",
    u"d/o", u"[x]&(", u"\"", u"\"inside\"", u"ab", u"a", u"A", u"\u00e4rger", u"\u00c4RGER", u"strasse", u"STRA\u00dfE",
    u"\u4e2d\u6587and", u"English\u6df7", u"\t", u"\n", u"here\nnew", u" ", u"zzz", u"\u30ab\u30bf", u"\uff41\uff42",
    u"\uff21\uff22", u"sure", u"e s", u"budget budge", u"with budget", u"1", u"100 "};

class ImSearchIndexTest : public ImStoreTest {
protected:
    void SetUp() override {
        ImStoreTest::SetUp();
        OpenStore();
    }

    // The corpus: `count` messages, some with an image or a file item, times all different (and
    // different from those of a corpus with another `shift`).
    static std::vector<ImMsg> Corpus(int count, const std::string& prefix = "m", int shift = 0) {
        std::vector<ImMsg> msgs;
        for (int i = 0; i < count; ++i) {
            const CString& session = kSessions[static_cast<std::size_t>(i) % kSessions.size()];
            const CString id = W(prefix + std::to_string(i));
            const CString& text = kTexts[static_cast<std::size_t>(i * 7) % kTexts.size()];
            const std::int64_t time = kT0 + (i * 37 % count) * kMinute + i + shift;
            msgs.push_back(i % 5 == 1   ? ItemMsg(session, id, time, ImType::kImage, text)
                           : i % 5 == 3 ? ItemMsg(session, id, time, ImType::kFile, text)
                                        : TextMsg(session, id, time, text));
        }
        return msgs;
    }

    // The index's state row decides whether the searches read it (and nothing runs the steps here).
    void UseIndex(bool on) { Raw()->execDML(on ? u"UPDATE kx_search_state SET Built=1" : u"UPDATE kx_search_state SET Built=0"); }

    std::vector<std::string> All(const CString& text, int kind, int offset, int limit) {
        auto answer = NewAnswer<ImMsgsResult>();
        SearchAllQuery query{text, kind, offset, limit};
        store().SearchAll(query, answer.Callback(), nullptr);
        RunRequests();
        std::vector<std::string> ids = IdsOf(*answer.result.Msgs);
        ids.push_back("code " + std::to_string(answer.result.Code));
        return ids;
    }
    std::vector<std::string> Session(const SessionSearchQuery& query) {
        auto answer = NewAnswer<ImMsgsResult>();
        store().SearchSession(query, answer.Callback(), nullptr);
        RunRequests();
        std::vector<std::string> ids = IdsOf(*answer.result.Msgs);
        ids.push_back("code " + std::to_string(answer.result.Code));
        return ids;
    }
    std::vector<std::string> Quick(const CString& text, int limit) {
        auto answer = NewAnswer<ImMsgsResult>();
        store().Search2(text, limit, answer.Callback(), nullptr);
        RunRequests();
        return IdsOf(*answer.result.Msgs);
    }

    // Every search slot (and page) for one text, as one list of labelled answers.
    std::map<std::string, std::vector<std::string>> EverySlot(const CString& text) {
        std::map<std::string, std::vector<std::string>> out;
        for (int kind : {0, 1, 2}) {
            out["all " + std::to_string(kind)] = All(text, kind, 0, 0);
            out["all page " + std::to_string(kind)] = All(text, kind, 2, 3);
        }
        for (const CString& session : kSessions) {
            const std::string s = U(session);
            for (int kind : {0, 1})
                for (auto [offset, limit] : {std::pair{0, 100}, {1, 2}, {0, -1}}) {
                    SessionSearchQuery query{text, TimeHelper::ToTime(kT0 + 40 * kMinute), TimeHelper::ToTime(kT0 + 5 * kMinute),
                                             kind, session, limit, offset};
                    out["session " + s + std::to_string(kind) + std::to_string(offset) + std::to_string(limit)] = Session(query);
                }
            for (auto [offset, count] : {std::pair{0, 100}, {2, 3}}) {
                std::vector<ImMsg> msgs;
                store().SearchInSession(text, msgs, session, offset, count);
                out["in " + s + std::to_string(offset)] = IdsOf(msgs);
            }
        }
        for (int limit : {1, 2, 3, 100}) {
            std::vector<ImMsg> msgs;
            store().SearchInAllSessions(text, msgs, limit);
            out["each " + std::to_string(limit)] = IdsOf(msgs);
        }
        out["quick"] = Quick(text, 2);
        return out;
    }

    void Reopen() {
        store().Close();
        dispatcher().RunAll(LogicalThread::Store);
        OpenStore();
    }
    // A row written as a build without the index writes it.
    void RawInsert(const ImMsg& msg) {
        ImJsonSerializer serializer;
        CString data;
        serializer.Serialize(msg, data);
        CString table = msg.SessionId;
        table.Replace(u"\"", u"\"\"");
        CppSQLite3Statement insert =
            Raw()->compileStatement(u"INSERT INTO \"" + table + u"\" VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        insert.bind(1, msg.Id.GetString());
        insert.bind(2, TimeHelper::ToTimestamp(msg.DateTime));
        insert.bind(3, msg.GetSummaryText().GetString());
        insert.bind(4, msg.MsgType);
        insert.bind(5, msg.GetItemTypeTags().GetString());
        insert.bind(6, data.GetString());
        insert.execDML();
    }

    // Every query through the index and through LIKE; returns how many answers held hits.
    int ExpectIndexAnswersAsLike(bool complete = true) {
        EXPECT_EQ(ImSearchIndex::Ready(*Raw()), complete);
        int nonEmpty = 0;
        for (const CString& query : kQueries) {
            SCOPED_TRACE(U(query));
            const auto indexed = EverySlot(query);
            if (complete) UseIndex(false);
            const auto like = EverySlot(query);
            if (complete) UseIndex(true);
            for (const auto& [slot, ids] : like) {
                EXPECT_EQ(indexed.at(slot), ids) << slot;
                if (ids.size() > 1) ++nonEmpty;
            }
        }
        return nonEmpty;
    }
};

TEST_F(ImSearchIndexTest, EverySearchGivesTheHitsOfLikeBeforeAndAfterEveryKindOfChange) {
    std::vector<ImMsg> corpus = Corpus(92);
    ASSERT_TRUE(store().SetMsgs(corpus, false));
    EXPECT_GT(ExpectIndexAnswersAsLike(), 500);
    EXPECT_EQ(IndexMismatch(*Raw(), true), "");

    // Deletions: one message, a whole conversation.
    ASSERT_TRUE(store().DelMsg(kSessions[0], u"m4"));
    ASSERT_TRUE(store().DelMsg(kSessions[0], u"m8"));
    ASSERT_TRUE(store().DelMsg(kSessions[3], u""));
    ExpectIndexAnswersAsLike();

    // A recall (the text goes), a rewrite with a new text and time, a batch rewrite.
    ImMsg recalled = corpus[1];
    recalled.MsgType = ImMsg::kMsgRecalled;
    ASSERT_TRUE(store().Set(recalled));
    ImMsg edited = corpus[2];
    edited.CItems.back().TextRef() = u"budget \u4f1a\u8bae now";
    edited.DateTime = TimeHelper::ToTime(kT0 + 30 * kMinute + 5);
    ASSERT_TRUE(store().Set(edited));
    std::vector<ImMsg> rewrites = {corpus[5], corpus[6]};
    rewrites[0].CItems.back().TextRef() = u"\U0001F389 rewritten";
    rewrites[1].CItems.back().TextRef() = u"a_b rewritten";
    ASSERT_TRUE(store().SetMsgs(rewrites, true));
    rewrites[0].CItems.back().TextRef() = u"not taken";
    ASSERT_TRUE(store().SetMsgs(rewrites, false));
    ExpectIndexAnswersAsLike();

    // Pruning: listed ids, spared ids, then everything older than a time.
    auto pruned = NewAnswer<ImStoreResult>();
    store().DelOldIms({TimeHelper::ToTime(kT0 + 60 * kMinute), {u"m9", u"m10", u"m13"}, {u"m10"}}, pruned.Callback(), nullptr);
    RunRequests();
    ASSERT_EQ(pruned.result.Code, 0);
    store().DelOldIms({TimeHelper::ToTime(kT0 + 20 * kMinute), {}, {u"m0", u"m21"}}, pruned.Callback(), nullptr);
    RunRequests();
    ASSERT_EQ(pruned.result.Code, 0);
    ExpectIndexAnswersAsLike();
    store().DelOldIms({TimeHelper::ToTime(kT0 + 15 * kMinute), {}, {}}, pruned.Callback(), nullptr);
    RunRequests();
    ExpectIndexAnswersAsLike();
    EXPECT_EQ(IndexMismatch(*Raw(), true), "");

    // Clearing everything, then writing again.
    store().ClearAll();
    EXPECT_EQ(RowCount(u"kx_search_rows"), 0);
    ASSERT_TRUE(store().SetMsgs(Corpus(40, "n"), false));
    EXPECT_GT(ExpectIndexAnswersAsLike(), 100);
}

TEST_F(ImSearchIndexTest, TheSearchesReadTheIndex) {
    // The hits older than 3000 newer messages of the first conversation (the quick search reads fewer of
    // them with LIKE before the index decides).
    std::vector<ImMsg> msgs = Corpus(30);
    for (int i = 0; i < 3000; ++i)
        msgs.push_back(TextMsg(kSessions[0], W("f" + std::to_string(i)), kT0 + 100 * kMinute + i, u"filler"));
    ASSERT_TRUE(store().SetMsgs(msgs, false));
    ASSERT_FALSE(All(u"budget", 0, 0, 0).size() == 1);
    store().SearchInAllSessions(u"budget", msgs, 5);
    ASSERT_FALSE(msgs.empty());
    // Emptied behind the store's back (the index alone, the messages stay): no candidate, no hit.
    TrigramTokenizer::Register(*Raw());
    Raw()->execDML(u"DELETE FROM kx_search_rows");
    Raw()->execDML(u"INSERT INTO kx_search(kx_search) VALUES('rebuild')");
    EXPECT_EQ(All(u"budget", 0, 0, 0), std::vector<std::string>{"code 0"});
    store().SearchInAllSessions(u"budget", msgs, 5);
    EXPECT_TRUE(msgs.empty());
}

// What a build without the index does to the file: rows written, rewritten and deleted in a known
// conversation (the triggers log them), a conversation made and one dropped (no triggers there).
TEST_F(ImSearchIndexTest, ChangesMadeWithoutTheIndexAreCaughtUpAndLikeAnswersMeanwhile) {
    ASSERT_TRUE(store().SetMsgs(Corpus(60), false));
    auto raw = Raw();
    RawInsert(TextMsg(u"alice@kx.test", u"old1", kT0 + 7, u"budget from an old build"));
    raw->execDML(u"UPDATE \"bob@kx.test\" SET TextOnly='\u4f1a\u8bae edited elsewhere' WHERE Id='m1'");
    raw->execDML(u"DELETE FROM \"bob@kx.test\" WHERE Id='m5'");
    EXPECT_GT(RowCount(u"kx_search_log"), 0);
    EXPECT_FALSE(ImSearchIndex::Ready(*raw));
    ExpectIndexAnswersAsLike(false);

    // The next open catches up.
    Reopen();
    EXPECT_EQ(RowCount(u"kx_search_log"), 0);
    ExpectIndexAnswersAsLike();

    raw->execDML(u"CREATE TABLE \"dave@kx.test\"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, MsgType INT, "
                 u"ItemType TEXT, Data TEXT)");
    RawInsert(TextMsg(u"dave@kx.test", u"d1", kT0 + 9, u"budget of dave"));
    raw->execDML(u"DROP TABLE \"carol@kx.test\"");
    Reopen();
    EXPECT_TRUE(ImSearchIndex::Ready(*raw));
    EXPECT_EQ(IndexMismatch(*raw, true), "");
    ExpectIndexAnswersAsLike();
    std::vector<ImMsg> msgs;
    store().SearchInSession(u"budget", msgs, u"dave@kx.test", 0, 10);
    EXPECT_EQ(IdsOf(msgs), std::vector<std::string>{"d1"});
}

// Rows renumbered behind the index, unseen by the triggers (as a VACUUM by a tool may do): the searches
// stay LIKE's, and the first write that meets a renumbered row has the index rebuilt.
TEST_F(ImSearchIndexTest, RowsRenumberedBehindTheIndexHaveItRebuilt) {
    std::vector<ImMsg> corpus = Corpus(60);
    ASSERT_TRUE(store().SetMsgs(corpus, false));
    for (const char16_t* id : {u"m0", u"m4", u"m8", u"m12"}) ASSERT_TRUE(store().DelMsg(kSessions[0], id));
    Raw()->execDML(u"UPDATE kx_search_state SET Writing=1");
    Raw()->execDML(u"UPDATE \"alice@kx.test\" SET rowid=rowid+100");
    Raw()->execDML(u"UPDATE kx_search_state SET Writing=0");
    ExpectIndexAnswersAsLike();
    ASSERT_TRUE(store().DelMsg(kSessions[0], u"m16"));
    ImMsg edited = corpus[20];
    edited.CItems.back().TextRef() = u"budget after the vacuum";
    ASSERT_TRUE(store().Set(edited));
    EXPECT_FALSE(ImSearchIndex::Ready(*Raw()));
    ExpectIndexAnswersAsLike(false);
    Reopen();
    EXPECT_EQ(IndexMismatch(*Raw(), true), "");
    ExpectIndexAnswersAsLike();
}

// A file written before the index: indexed one step at a time on the store's thread, LIKE answering
// meanwhile; a close in the middle loses nothing and the next open goes on from there.
TEST_F(ImSearchIndexTest, AFileWithoutIndexIsIndexedInStepsThatResumeAfterAClose) {
    std::vector<ImMsg> corpus = Corpus(92);
    store().Close();
    dispatcher().RunAll(LogicalThread::Store);
    // The file as a build without the index leaves it: its tables, rows, no index.
    TrigramTokenizer::Register(*Raw());
    for (const char16_t* name : {u"kx_search", u"kx_search_rows", u"kx_search_sessions", u"kx_search_log", u"kx_search_state"})
        Raw()->execDML(CString(u"DROP TABLE ") + name);
    for (const CString& session : kSessions)
        Raw()->execDML(u"CREATE TABLE \"" + session +
                       u"\"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, MsgType INT, ItemType TEXT, Data TEXT)");
    for (const ImMsg& msg : corpus) RawInsert(msg);

    ASSERT_EQ(store().Open(), 1);
    ASSERT_TRUE(dispatcher().RunNext(LogicalThread::Store));  // the work connection opens
    ASSERT_TRUE(dispatcher().RunNext(LogicalThread::Store));  // the index starts: conversations listed
    ASSERT_TRUE(dispatcher().RunNext(LogicalThread::Store));  // the first conversation is indexed
    const SearchIndexProgress early = store().GetSearchIndexProgress();
    EXPECT_FALSE(early.Complete);
    EXPECT_EQ(early.Total, 4);
    EXPECT_EQ(early.Done, 1);
    EXPECT_EQ(IndexMismatch(*Raw(), false), "");
    ExpectIndexAnswersAsLike(false);
    ASSERT_TRUE(store().SetMsgs(Corpus(12, "new", 1000), false));  // written while the index is built

    Reopen();  // runs every step there is
    const SearchIndexProgress done = store().GetSearchIndexProgress();
    EXPECT_TRUE(done.Complete);
    EXPECT_EQ(done.Done, 4);
    EXPECT_EQ(IndexMismatch(*Raw(), true), "");
    EXPECT_GT(ExpectIndexAnswersAsLike(), 500);
}

// An index written before its rows kept the item kinds: made again in the rebuild's steps on the
// store's thread, LIKE answering meanwhile.
TEST_F(ImSearchIndexTest, AnIndexWithoutTheItemKindsIsMadeAgainInSteps) {
    ASSERT_TRUE(store().SetMsgs(Corpus(92), false));
    store().Close();
    dispatcher().RunAll(LogicalThread::Store);
    TrigramTokenizer::Register(*Raw());
    // The older rows' table (this SQLite has no DROP COLUMN).
    for (const char16_t* sql :
         {u"CREATE TABLE kx_search_rows_v1(docid INTEGER PRIMARY KEY, sid INT, rid INT, Id TEXT, TextOnly TEXT)",
          u"INSERT INTO kx_search_rows_v1 SELECT docid, sid, rid, Id, TextOnly FROM kx_search_rows",
          u"DROP TABLE kx_search_rows", u"ALTER TABLE kx_search_rows_v1 RENAME TO kx_search_rows",
          u"CREATE INDEX kx_search_rows_rid ON kx_search_rows(sid, rid)"})
        Raw()->execDML(sql);

    ASSERT_EQ(store().Open(), 1);
    ASSERT_TRUE(dispatcher().RunNext(LogicalThread::Store));  // the work connection opens
    ASSERT_TRUE(dispatcher().RunNext(LogicalThread::Store));  // the rebuild starts
    EXPECT_FALSE(store().GetSearchIndexProgress().Complete);
    ExpectIndexAnswersAsLike(false);
    dispatcher().RunAll(LogicalThread::Store);  // every step
    EXPECT_TRUE(store().GetSearchIndexProgress().Complete);
    EXPECT_EQ(IndexMismatch(*Raw(), true), "");
    EXPECT_GT(ExpectIndexAnswersAsLike(), 500);
}

// The quick search past the rows it reads newest first with LIKE: each conversation's newest match (of
// two of one time, the later row) in the conversations' order, its own row deciding; a conversation
// whose newest index entries no longer match their rows (changed behind the index) is answered by LIKE.
TEST_F(ImSearchIndexTest, TheQuickSearchOverALongIndexGivesTheNewestHitOfEachConversationAsLike) {
    std::vector<ImMsg> msgs;
    for (int i = 0; i < 6; ++i) msgs.push_back(TextMsg(kSessions[0], W("a" + std::to_string(i)), kT0 + i, u"old zebra"));
    msgs.push_back(TextMsg(kSessions[2], u"r0", kT0 + 10, u"\u9879\u76ee\u7ec4 zebra"));
    msgs.push_back(TextMsg(kSessions[2], u"r1", kT0 + 10, u"zebra of the same time, written later"));
    msgs.push_back(TextMsg(kSessions[3], u"c0", kT0 + 11, u"zebra"));
    for (int i = 0; i < 4200; ++i)
        msgs.push_back(TextMsg(kSessions[static_cast<std::size_t>(i) % kSessions.size()], W("f" + std::to_string(i)),
                               kT0 + kMinute + i, u"filler"));
    ASSERT_TRUE(store().SetMsgs(msgs, false));
    // The five newest of alice's matches lose the word behind the index.
    Raw()->execDML(u"UPDATE kx_search_state SET Writing=1");
    Raw()->execDML(u"UPDATE \"alice@kx.test\" SET TextOnly='old' WHERE Id IN ('a1', 'a2', 'a3', 'a4', 'a5')");
    Raw()->execDML(u"UPDATE kx_search_state SET Writing=0");
    ASSERT_TRUE(ImSearchIndex::Ready(*Raw()));
    for (int limit : {1, 2, 3}) {
        SCOPED_TRACE(limit);
        std::vector<ImMsg> indexed, like;
        store().SearchInAllSessions(u"zebra", indexed, limit);
        UseIndex(false);
        store().SearchInAllSessions(u"zebra", like, limit);
        UseIndex(true);
        EXPECT_EQ(IdsOf(indexed), IdsOf(like));
        EXPECT_EQ(IdsOf(indexed).size(), static_cast<std::size_t>(limit));
        EXPECT_EQ(IdsOf(indexed)[0], "a0");
    }
}

}  // namespace
}  // namespace imstore
