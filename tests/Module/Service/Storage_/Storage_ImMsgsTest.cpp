// The message rows: writes, batches, pages, reads by id, deletion, per-day counts, pruning; and
// conversation and message ids chosen by a sender.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "base/Format.h"
#include "tests/Module/Service/Storage_/ImStoreFixture.h"
#include "tests/support/LogCapture.h"

namespace imstore {
namespace {

// Checks how messages are written, paged, counted, deleted and pruned when each conversation has a
// table named by its id. Tests write through the store and verify twice: through its own reads,
// and through Raw, which looks at the tables themselves. Direct calls run on the test's thread,
// OnStoreThread moves a step to the store's thread, and requests with a callback are answered once
// RunRequests has run. Two fixtures, one for pages and one for pruning, fill the store with a
// fixed set of messages whose ids tell what was returned or left.
constexpr const char16_t* kBob = u"bob@kx.test";

TEST_F(ImStoreTest, SavingANewConversationCreatesItsTableThenRewritesTheMessageInPlace) {
    OpenStore();
    ImMsg msg = ItemMsg(kBob, u"m1", kT0, ImType::kImage, u"look");
    ASSERT_TRUE(store().Set(msg));
    EXPECT_EQ(Names(u"table").count("bob@kx.test"), 1u);
    EXPECT_EQ(TimeIndexes(), (std::set<std::string>{"time_index_bob@kx.test"}));
    {
        // The braces destroy the query before the next Set, so no read stays open across the
        // write.
        CppSQLite3Query row = Raw()->execQuery(u"SELECT TextOnly, ItemType, MsgType FROM 'bob@kx.test'");
        EXPECT_EQ(U(row.getStringField(0)), "look");
        EXPECT_EQ(U(row.getStringField(1)), "(Image)(Text)");
        EXPECT_EQ(row.getIntField(2), 0);
    }
    // The last item is the text, as the stored type (Image)(Text) shows; the same message id then
    // has to rewrite the row, leaving the count at 1.
    msg.CItems.back().TextRef() = u"changed";
    ASSERT_TRUE(store().Set(msg));
    EXPECT_EQ(RowCount(kBob), 1);
    ImMsg back;
    ASSERT_TRUE(store().GetMsgById(kBob, u"m1", back));
    EXPECT_EQ(back.CItems.back().GetText(), CString(u"changed"));
    EXPECT_EQ(TimeHelper::ToTimestamp(back.DateTime), kT0);

    ImMsg news = TextMsg(kBob, u"n1", kT0, u"");
    // Clearing the items leaves the news group as the sole content. Its two titles are joined by a
    // line break into the text column, while the type (News) is written once for both.
    news.CItems.clear();
    news.NewsItems.push_back({u"g", u"t", {ImItem{{u"Type", u"News"}, {u"Title", u"One"}}, ImItem{{u"Type", u"News"}, {u"Title", u"Two"}}}});
    ASSERT_TRUE(store().Set(news));
    CppSQLite3Query row = Raw()->execQuery(u"SELECT TextOnly, ItemType FROM 'bob@kx.test' WHERE Id='n1'");
    EXPECT_EQ(U(row.getStringField(0)), "One\nTwo");
    EXPECT_EQ(U(row.getStringField(1)), "(News)");
}

TEST_F(ImStoreTest, ABatchRewritesStoredMessagesOnlyWhenAskedTo) {
    OpenStore();
    ASSERT_TRUE(store().SetMsgs({TextMsg(kBob, u"m1", kT0, u"first")}, false));
    // Without the rewrite flag a stored id is skipped, not treated as an error: m1 keeps its first
    // text, and m2 from the same batch is still added.
    ASSERT_TRUE(store().SetMsgs({TextMsg(kBob, u"m1", kT0, u"second"), TextMsg(kBob, u"m2", kT0 + 1, u"new")}, false));
    ImMsg back;
    ASSERT_TRUE(store().GetMsgById(kBob, u"m1", back));
    EXPECT_EQ(back.CItems[0].GetText(), CString(u"first"));
    EXPECT_EQ(RowCount(kBob), 2);

    ASSERT_TRUE(store().SetMsgs({TextMsg(kBob, u"m1", kT0, u"third")}, true));
    ASSERT_TRUE(store().GetMsgById(kBob, u"m1", back));
    EXPECT_EQ(back.CItems[0].GetText(), CString(u"third"));
}

// A statement failing in the middle of a batch (here a table of the same name in another shape) takes
// every row of the batch with it, and the store's thread forgets the table the batch had created.
// The senders of many ids in one read: only stored ones answer, past one statement's bound of ids, and
// an id is data, never SQL.
TEST_F(ImStoreTest, SendersOfManyIdsAreReadTogetherAndOnlyStoredOnesAnswer) {
    OpenStore();
    std::vector<ImMsg> msgs;
    std::vector<CString> ids;
    // Messages with an odd number get another sender, so the answer must pair each id with its own
    // row. Every stored id is followed by one that is not stored, which makes 1400 ids for 700
    // messages.
    for (int i = 0; i < 700; ++i) {
        msgs.push_back(TextMsg(kBob, FormatW(u"m%d", i), kT0 + i, u"x"));
        if (i % 2) msgs.back().From = u"me@kx.test";
        ids.push_back(FormatW(u"m%d", i));
        ids.push_back(FormatW(u"absent%d", i));
    }
    ASSERT_TRUE(store().SetMsgs(msgs, false));
    ids.push_back(u"x' OR '1'='1");
    const std::map<CString, CString> senders = store().GetSenders(kBob, ids);
    ASSERT_EQ(senders.size(), 700u);
    EXPECT_EQ(U(senders.at(u"m0")), "bob@kx.test");
    EXPECT_EQ(U(senders.at(u"m699")), "me@kx.test");
    // An id that is not stored has no entry at all, rather than an entry with an empty sender.
    EXPECT_EQ(senders.count(u"absent0"), 0u);
    EXPECT_TRUE(store().GetSenders(u"nobody@kx.test", ids).empty()) << "a conversation without its table";
    EXPECT_TRUE(store().GetSenders(kBob, {}).empty());
}

TEST_F(ImStoreTest, ABatchWithOneFailingStatementLeavesNoRowAndNoTable) {
    OpenStore();
    // This table takes the conversation's name but has an Id column alone, so inserting a full
    // message row into it fails.
    Raw()->execDML(u"CREATE TABLE 'broken@kx.test'(Id TEXT)");
    // Both start with values the test does not expect, so a step that never ran cannot pass.
    bool saved = true;
    int exists = -1;
    OnStoreThread([&] {
        // The conversation that fails stands between two good ones, so alice's rows have to be
        // undone and carol's must not be written afterwards.
        saved = store().SetMsgs({TextMsg(u"alice@kx.test", u"a1", kT0, u"x"), TextMsg(u"broken@kx.test", u"b1", kT0, u"y"),
                                 TextMsg(u"carol@kx.test", u"c1", kT0, u"z")},
                                false);
        // Asked on the same thread as the write, because it is this thread's knowledge of the
        // existing tables that has to follow the rollback.
        exists = store().IsMsgExist(u"alice@kx.test", u"a1");
    });
    EXPECT_FALSE(saved);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(Names(u"table").count("alice@kx.test"), 0u) << "the table made by the batch went with it";
    EXPECT_EQ(RowCount(u"broken@kx.test"), 0);

    // The same message is written again on the same thread. If the thread still counted alice's
    // table as present, it would skip creating it and the insert would fail.
    OnStoreThread([&] {
        saved = store().SetMsgs({TextMsg(u"alice@kx.test", u"a1", kT0, u"x")}, false);
        exists = store().IsMsgExist(u"alice@kx.test", u"a1");
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(exists, 1);
}

// Several writes in one transaction: a failing one is undone alone (with the table it made), and a
// write without an answer asked meanwhile on the store's thread runs inside.
TEST_F(ImStoreTest, WritesInOneTransactionFailAloneAndTakeInTheAsynchronousOnes) {
    OpenStore();
    Raw()->execDML(u"CREATE TABLE 'broken@kx.test'(Id TEXT)");
    bool together = false, broken = true;
    int pendingInside = -1, answeredInside = -1;
    // Receives the callback and keeps the code; -1 means that no answer has come yet.
    struct Answer {
        int code = -1;
        void On(AsyContext*, ImStoreResult* r) { code = r->Code; }
    } answer;
    OnStoreThread([&] {
        together = store().InOneTransaction([&] {
            EXPECT_TRUE(store().Set(TextMsg(u"alice@kx.test", u"a1", kT0, u"x")));
            // carol comes first, so her table has been asked for by the time the broken one fails.
            // This write alone must be undone, while alice's a1 stays in the surrounding
            // transaction.
            broken = store().SetMsgs({TextMsg(u"carol@kx.test", u"c1", kT0, u"z"), TextMsg(u"broken@kx.test", u"b1", kT0, u"y")},
                                     false);
            store().SetImStates({{u"a1", u"alice@kx.test", 2}}, IStorage_Im::Callback<ImStoreResult>(), nullptr);
            store().DelImStates({u"a0"}, IStorage_Im::Callback<ImStoreResult>(&answer, &Answer::On), nullptr);
            // Copied while the transaction is still open; after OnStoreThread returns, an answer
            // that came late would look the same.
            answeredInside = answer.code;
            pendingInside = static_cast<int>(dispatcher().Pending(LogicalThread::Store));
            // A write after the failed one shows that the transaction is still usable: a1 and a2
            // make the two rows counted below.
            EXPECT_TRUE(store().Set(TextMsg(u"alice@kx.test", u"a2", kT0 + kMinute, u"x")));
        });
    });
    EXPECT_TRUE(together);
    EXPECT_FALSE(broken);
    EXPECT_EQ(pendingInside, 0) << "the send state was written at once";
    EXPECT_EQ(answeredInside, 0) << "a write with a callback is answered at once";
    EXPECT_EQ(RowCount(u"alice@kx.test"), 2);
    EXPECT_EQ(Names(u"table").count("carol@kx.test"), 0u) << "the failing write's table went with it";
    // Read back through a normal request after the commit. Deleting a0 matched no row, so the
    // state of a1 is the one left.
    auto states = NewAnswer<ImSendStatesResult>();
    store().GetImStates(states.Callback(), nullptr);
    RunRequests();
    ASSERT_EQ(states.result.States.size(), 1u);
    EXPECT_EQ(U(states.result.States[0].MsgId), "a1");
    // The work connection's table names were refilled: carol's conversation can be written later.
    bool saved = false;
    OnStoreThread([&] { saved = store().SetMsgs({TextMsg(u"carol@kx.test", u"c1", kT0, u"z")}, false); });
    EXPECT_TRUE(saved);
    EXPECT_EQ(RowCount(u"carol@kx.test"), 1);
}

// Thirty messages m0 to m29, one minute apart, so the number in an id is also its minute after
// kT0. Numbers ending in 3 are images, those ending in 5 are files, and the rest are text.
class ImStorePageTest : public ImStoreTest {
protected:
    void SetUp() override {
        ImStoreTest::SetUp();
        OpenStore();
        std::vector<ImMsg> msgs;
        for (int i = 0; i < 30; ++i) {
            const CString id = W("m" + std::to_string(i));
            const std::int64_t stamp = kT0 + i * kMinute;
            if (i % 10 == 3) {
                msgs.push_back(ItemMsg(kBob, id, stamp, ImType::kImage));
            } else if (i % 10 == 5) {
                // m5 and m15 are of one file type and m25 of the other, so a filter on File has to
                // find both.
                msgs.push_back(ItemMsg(kBob, id, stamp, i < 20 ? ImType::kFile : ImType::kMsgFile));
            } else {
                msgs.push_back(TextMsg(kBob, id, stamp, u"text"));
            }
        }
        ASSERT_TRUE(store().SetMsgs(msgs, false));
    }
    // The time is given in minutes after kT0, and the ids come back in the order in which the
    // store returned the messages.
    std::vector<std::string> Page(int at, const char16_t* itemType, int offset, int count, bool older) {
        std::vector<ImMsg> msgs;
        store().GetMsgs(kBob, TimeHelper::ToTime(kT0 + at * kMinute), msgs, itemType, offset, count, older);
        return IdsOf(msgs);
    }
};

TEST_F(ImStorePageTest, PagesBeforeATimeComeNewestFirstAndFromATimeOnOldestFirst) {
    std::vector<std::string> older, newer;
    // Going back from minute 20 starts at m19: the message at exactly that time is left out here
    // but included when going forward, so two pages that meet at one time neither repeat nor lose
    // a message.
    for (int i = 19; i >= 0; --i) older.push_back("m" + std::to_string(i));
    for (int i = 10; i < 30; ++i) newer.push_back("m" + std::to_string(i));
    EXPECT_EQ(Page(20, u"", 0, 20, true), older);
    EXPECT_EQ(Page(10, u"", 0, 20, false), newer) << "includes the message at exactly that time";
    // An offset of 5 skips m19 to m15, and the next three are m14, m13 and m12.
    EXPECT_EQ(Page(20, u"", 5, 3, true), (std::vector<std::string>{"m14", "m13", "m12"}));
    EXPECT_EQ(Page(30, u"File", 0, 20, true), (std::vector<std::string>{"m25", "m15", "m5"})) << "MsgFile counts as File";
    EXPECT_EQ(Page(0, u"Image", 0, 20, false), (std::vector<std::string>{"m3", "m13", "m23"}));
    // As a LIKE pattern, Im% would match the three images; taken as plain text it matches no type.
    EXPECT_EQ(Page(0, u"Im%", 0, 20, false), std::vector<std::string>{}) << "a filter is taken literally";
    EXPECT_TRUE(Page(20, u"", 0, 20, true).size() == 20);
    std::vector<ImMsg> none;
    store().GetMsgs(u"nobody@kx.test", TimeHelper::ToTime(kT0), none, u"", 0, 20, false);
    EXPECT_TRUE(none.empty());

    std::vector<ImMsg> files;
    // The read by type has no time or page and returns oldest first.
    store().GetMsgsByType(kBob, u"File", files);
    EXPECT_EQ(IdsOf(files), (std::vector<std::string>{"m5", "m15", "m25"}));
}

TEST_F(ImStorePageTest, DeletingOneMessageOrTheWholeConversation) {
    ASSERT_TRUE(store().DelMsg(kBob, u"m0"));
    EXPECT_EQ(store().IsMsgExist(kBob, u"m0"), 0);
    EXPECT_EQ(store().IsMsgExist(kBob, u"m1"), 1);

    // An empty message id means the whole conversation: its table goes, and reads of it then find
    // nothing instead of failing.
    ASSERT_TRUE(store().DelMsg(kBob, u""));
    EXPECT_EQ(Names(u"table").count("bob@kx.test"), 0u);
    EXPECT_TRUE(Page(30, u"", 0, 20, true).empty());
    ImMsg back;
    EXPECT_FALSE(store().GetMsgById(kBob, u"m1", back));
    // Writing to the dropped conversation creates its table again, with the new message as its one
    // row.
    ASSERT_TRUE(store().Set(TextMsg(kBob, u"again", kT0, u"x")));
    EXPECT_EQ(RowCount(kBob), 1);
}

// Dropped on thread 2, written again on thread 3: thread 3 learns of the drop before its next step.
TEST_F(ImStorePageTest, AConversationDroppedOnTheMainThreadIsWrittenAgainOnTheStoreThread) {
    int exists = -1;
    OnStoreThread([&] { exists = store().IsMsgExist(kBob, u"m1"); });  // thread 3 knows the table
    ASSERT_EQ(exists, 1);
    ASSERT_TRUE(store().DelMsg(kBob, u""));
    bool saved = false;
    // Set has to create the table again here. Had this thread gone on believing in the table it
    // saw above, the insert would have met a missing table.
    OnStoreThread([&] {
        saved = store().Set(TextMsg(kBob, u"later", kT0, u"x"));
        exists = store().IsMsgExist(kBob, u"later");
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(exists, 1);
}

TEST_F(ImStoreTest, ExistenceOfAMessageInAConversationWithoutTableIsZeroAndLogged) {
    OpenStore();
    // Must exist before the call to catch its line. The answer 0 is the same as for a missing
    // message in an existing conversation, so the log is what tells the two apart.
    LogCapture log;
    EXPECT_EQ(store().IsMsgExist(u"nobody@kx.test", u"m1"), 0);
    EXPECT_NE(log.Text().find("Session table not exist:nobody@kx.test"), std::string::npos);
}

// Ids come from the sender's stanza: they are stored and read back as they are and never run as SQL.
TEST_F(ImStoreTest, HostileConversationAndMessageIdsAreStoredAndReadBackAsData) {
    OpenStore();
    // Between them these ids hold the characters that can end an SQL literal or a quoted name, two
    // complete statements aimed at the store's own tables, and letters outside ASCII.
    const std::vector<CString> ids = {
        u"o'brien@kx.test", u"say \"hi\"@kx.test", u"a]b[c@kx.test", u"x;y@kx.test",
        u"x'); DROP TABLE ImState; --", u"z\"; DELETE FROM UnReadCount; --", u"\u4e2d\u6587@kx.test"};
    auto done = NewAnswer<ImStoreResult>();
    // A row for the DELETE inside one of the ids to destroy; it is counted again after the loop.
    store().SetUnReadCounts({{u"keep", kBob, 1, TimeHelper::ToTime(kT0)}}, done.Callback(), nullptr);
    RunRequests();
    for (const CString& id : ids) {
        SCOPED_TRACE(U(id));
        // The id serves as conversation, message id and text at once, so it passes through the
        // table name, the key and the search. The plain message beside it shows that later steps
        // touch the intended row alone.
        ASSERT_TRUE(store().SetMsgs({TextMsg(id, id, kT0, id), TextMsg(id, u"plain", kT0 + 1, u"p")}, false));
        ImMsg back;
        ASSERT_TRUE(store().GetMsgById(id, id, back));
        EXPECT_EQ(back.Id, id);
        EXPECT_EQ(back.SessionId, id);
        EXPECT_EQ(store().IsMsgExist(id, id), 1);
        std::vector<ImMsg> page;
        store().GetMsgs(id, TimeHelper::ToTime(kT0 + 2), page, u"", 0, 20, true);
        // Newest first: plain was stored one unit later than the message named by the id.
        EXPECT_EQ(IdsOf(page), (std::vector<std::string>{"plain", U(id)}));
        std::vector<ImMsg> found;
        store().SearchInSession(id, found, id, 0, 5);
        EXPECT_EQ(IdsOf(found), (std::vector<std::string>{U(id)}));
        // Deletes one message, not the conversation, so the table remains and is counted below.
        ASSERT_TRUE(store().DelMsg(id, id));
        EXPECT_EQ(store().IsMsgExist(id, id), 0);
        EXPECT_EQ(store().IsMsgExist(id, u"plain"), 1);
    }
    std::set<std::string> tables = Names(u"table");
    // The store's own nine tables and one for each of the seven ids, 16 in all: none dropped and
    // none added by an id.
    EXPECT_EQ(tables.size(), 9u + ids.size());
    EXPECT_EQ(RowCount(u"UnReadCount"), 1);

    auto gone = NewAnswer<ImStoreResult>();
    // Pasted into a statement, either id would make the condition true for the row keep. Bound as
    // data they equal no stored id, so the request succeeds and deletes nothing.
    store().DelUnReadCounts({u"x') OR 1=1 --", u"keep' OR '1'='1"}, gone.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(gone.result.Code, 0);
    EXPECT_EQ(RowCount(u"UnReadCount"), 1);
}

// Texts are stored whole: a NUL inside an id or a text stays part of it (two ids that differ after it
// are two messages), and a lone surrogate (which SQLite's conversion to the UTF-8 file would join with
// what follows) becomes U+FFFD, leaving the message readable, searchable and otherwise exact.
TEST_F(ImStoreTest, TextsWithANulOrALoneSurrogateAreStoredWholeAndReadable) {
    OpenStore();
    // The length is passed because a plain literal would be cut at the NUL. Both ids agree up to
    // that point and differ after it, so a store that cut them would see one message.
    const CString nulA(u"a\0b", 3), nulB(u"a\0c", 3);
    const CString nulText(u"before\0after", 12);
    // 0xD83D is the first half of a surrogate pair, and the quote after it is no second half. The
    // quote has to survive the replacement.
    const CString lone = CString(u"he said ") + CString(std::u16string{0xD83D}) + u"\"hi\"";
    const CString loneSession = CString(u"carol") + CString(std::u16string{0xD800}) + u"\"@kx.test";
    ASSERT_TRUE(store().SetMsgs({TextMsg(kBob, nulA, kT0, nulText), TextMsg(kBob, nulB, kT0 + 1, u"second"),
                                 TextMsg(kBob, u"lone", kT0 + 2, lone), TextMsg(loneSession, u"s1", kT0, u"in a lone one")},
                                false));

    ImMsg back;
    ASSERT_TRUE(store().GetMsgById(kBob, nulA, back));
    EXPECT_EQ(back.Id, nulA);
    ASSERT_EQ(back.CItems.size(), 1u);
    EXPECT_EQ(back.CItems[0].GetText(), nulText);
    // nulB must return its own text; with ids cut at the NUL this read would give the text of
    // nulA.
    ASSERT_TRUE(store().GetMsgById(kBob, nulB, back));
    EXPECT_EQ(back.CItems[0].GetText(), CString(u"second"));

    const CString replaced = CString(u"he said \uFFFD\"hi\"");
    ASSERT_TRUE(store().GetMsgById(kBob, u"lone", back));
    ASSERT_EQ(back.CItems.size(), 1u);
    EXPECT_EQ(back.CItems[0].GetText(), replaced);
    std::vector<ImMsg> page;
    store().GetMsgs(kBob, TimeHelper::ToTime(kT0 + 3), page, u"", 0, 20, true);
    EXPECT_EQ(page.size(), 3u);
    // One hit for each text: the quoted part after the replaced character, the original text with
    // its lone surrogate, which therefore has to be replaced in the search text as well, and the
    // part before the NUL.
    for (const CString& text : {CString(u"\"hi\""), lone, CString(u"before")}) {
        SCOPED_TRACE(U(text));
        std::vector<ImMsg> found;
        store().SearchInSession(text, found, kBob, 0, 5);
        EXPECT_EQ(found.size(), 1u);
    }

    page.clear();
    // The conversation id holds a lone surrogate and is passed as it was when writing, so reading
    // has to arrive at the same table name as the write did.
    store().GetMsgs(loneSession, TimeHelper::ToTime(kT0 + 1), page, u"", 0, 20, true);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].Id, CString(u"s1"));
    EXPECT_EQ(store().IsMsgExist(loneSession, u"s1"), 1);
}

// A conversation id that names one of the store's own tables or indexes, or a name SQLite keeps for
// itself, can never become a conversation: its messages are left out, the rest of the batch is kept.
TEST_F(ImStoreTest, ConversationIdsThatNameTheStoresOwnTablesAreLeftOut) {
    OpenStore();
    auto done = NewAnswer<ImStoreResult>();
    store().SetUnReadCounts({{u"keep", kBob, 1, TimeHelper::ToTime(kT0)}}, done.Callback(), nullptr);
    RunRequests();
    LogCapture log;
    // The list covers names in another case, an index, the prefix SQLite reserves in both cases,
    // and the name that the time index of bob's conversation has.
    const std::vector<CString> reserved = {u"UnReadCount", u"unreadcount", u"ImState", u"LocalInfo_Idx_MsgId",
                                           u"sqlite_master", u"SQLITE_x", u"time_index_bob@kx.test"};
    std::vector<ImMsg> batch{TextMsg(kBob, u"good", kT0, u"ok")};
    for (const CString& id : reserved) batch.push_back(TextMsg(id, u"bad", kT0, u"no"));
    // Succeeds although seven of the eight messages are left out; a reserved id does not undo the
    // batch.
    EXPECT_TRUE(store().SetMsgs(batch, true));
    EXPECT_EQ(store().IsMsgExist(kBob, u"good"), 1);
    for (const CString& id : reserved) {
        SCOPED_TRACE(U(id));
        // On a real conversation this would drop the table, and the next call would delete the row
        // with the id keep. UnReadCount has such a row, so the counts after the loop show whether
        // either call got through.
        store().DelMsg(id, u"");
        store().DelMsg(id, u"keep");
        std::vector<ImMsg> page;
        store().GetMsgs(id, TimeHelper::ToTime(kT0 + 1), page, u"", 0, 20, true);
        EXPECT_TRUE(page.empty());
    }
    EXPECT_EQ(Names(u"table").count("UnReadCount"), 1u);
    EXPECT_EQ(Names(u"table").count("ImState"), 1u);
    EXPECT_EQ(RowCount(u"UnReadCount"), 1);
    // The store's nine own tables and bob's.
    EXPECT_EQ(Names(u"table").size(), 10u);
    EXPECT_NE(log.Text().find("left out: UnReadCount"), std::string::npos);

    // Names that differ only in ASCII case are one table for SQLite: both write into it.
    EXPECT_TRUE(store().SetMsgs({TextMsg(u"Carol@kx.test", u"c1", kT0, u"a"), TextMsg(u"carol@kx.test", u"c2", kT0, u"b")},
                                false));
    // c1 and c2 were written under two spellings, and both are in the table read here.
    EXPECT_EQ(RowCount(u"carol@kx.test"), 2);
}

TEST_F(ImStoreTest, LastMessagesOfListedConversationsAndTheTotalCount) {
    OpenStore();
    ASSERT_TRUE(store().SetMsgs({TextMsg(kBob, u"b1", kT0, u"a"), TextMsg(kBob, u"b2", kT0 + kHour, u"b"),
                                 TextMsg(u"carol@kx.test", u"c1", kT0 + 2 * kHour, u"c")},
                                false));
    auto last = NewAnswer<ImMsgsResult>();
    // A listed conversation without a table adds nothing and does not fail the request; the other
    // two give their newest message, c1 and b2.
    store().GetLastImInSessions({u"carol@kx.test", u"nobody@kx.test", kBob}, last.Callback(), nullptr);
    auto count = NewAnswer<ImCountResult>();
    store().GetMsgCount(count.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(last.result.Code, 0);
    EXPECT_EQ(IdsOf(*last.result.Msgs), (std::vector<std::string>{"c1", "b2"}));
    EXPECT_EQ(count.result.Code, 0);
    EXPECT_EQ(count.result.Total, 3);
}

// Local days under a zone without daylight saving (UTC+8): 23:30 and 00:30 local fall on two days
// that are one day in UTC.
TEST_F(ImStoreTest, CountsPerDayFollowTheLocalCalendar) {
    const char* oldTz = std::getenv("TZ");
    // Copied, because the text getenv points to may change once setenv is called.
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    OpenStore();
    const std::int64_t day1Late = kT0 + 15 * kHour + 30 * kMinute;  // 2024-03-01 23:30 local
    const std::int64_t day2Early = kT0 + 16 * kHour + 30 * kMinute;  // 2024-03-02 00:30 local
    const std::int64_t day2Noon = kT0 + 28 * kHour;                  // 2024-03-02 12:00 local
    // The three messages differ in type as well as time: an image late on the first day, then a
    // text and a file on the second.
    ASSERT_TRUE(store().SetMsgs({ItemMsg(kBob, u"a", day1Late, ImType::kImage), TextMsg(kBob, u"b", day2Early, u"x"),
                                 ItemMsg(kBob, u"c", day2Noon, ImType::kFile)},
                                false));
    std::vector<MsgDayCount> all, images, files, none;
    // The second argument picks the type: 0 counts all messages, 1 images and 2 files, as the
    // results below show.
    store().CountMsgsByDate(kBob, 0, all);
    store().CountMsgsByDate(kBob, 1, images);
    store().CountMsgsByDate(kBob, 2, files);
    store().CountMsgsByDate(u"nobody@kx.test", 0, none);
    // The zone is put back before the first ASSERT, since a failing one leaves the test at once
    // and later tests would run under the changed zone.
    if (oldTz) {
        ::setenv("TZ", savedTz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();

    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Count, 2);
    // The newest day comes first, with two messages. Its time may be that of either message, so
    // both are accepted.
    const std::int64_t newest = TimeHelper::ToTimestamp(all[0].Time);
    EXPECT_TRUE(newest == day2Early || newest == day2Noon);
    EXPECT_EQ(all[1].Count, 1);
    EXPECT_EQ(TimeHelper::ToTimestamp(all[1].Time), day1Late);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(TimeHelper::ToTimestamp(images[0].Time), day1Late);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(TimeHelper::ToTimestamp(files[0].Time), day2Noon);
    EXPECT_TRUE(none.empty());
}

// Two conversations with the same four messages each, so a pruning test can see that the request
// reaches across conversations.
class ImStorePruneTest : public ImStoreTest {
protected:
    // Per conversation: o1..o3 older than kT0 + kHour, n1 newer.
    void SetUp() override {
        ImStoreTest::SetUp();
        OpenStore();
        for (const char16_t* session : {kBob, u"carol@kx.test"}) {
            // The first letter of the conversation is put before each id, giving bo1 and co1, so
            // the ids stay distinct when Left gathers both tables into one set.
            const CString p = CString(session).Left(1);
            ASSERT_TRUE(store().SetMsgs({TextMsg(session, p + u"o1", kT0, u"x"), TextMsg(session, p + u"o2", kT0 + 1, u"x"),
                                         TextMsg(session, p + u"o3", kT0 + 2, u"x"),
                                         TextMsg(session, p + u"n1", kT0 + 2 * kHour, u"x")},
                                        false));
        }
    }
    // Reads the ids from the tables directly, so the result does not depend on the store's own
    // reads.
    std::set<std::string> Left() {
        std::set<std::string> ids;
        auto db = Raw();
        for (const char16_t* table : {u"'bob@kx.test'", u"'carol@kx.test'"})
            for (CppSQLite3Query q = db->execQuery(CString(u"SELECT Id FROM ") + table); !q.eof(); q.nextRow())
                ids.insert(U(q.getStringField(0)));
        return ids;
    }
};

TEST_F(ImStorePruneTest, PruningDeletesOldMessagesWithinIdsAndSparesExceptIds) {
    struct Case {
        const char* name;
        std::vector<CString> ids, exceptIds;
        std::set<std::string> left;
    };
    // An empty list of ids sets no limit, and the spared ids win over the listed ones: bo1 and bo2
    // listed with bo2 spared deletes bo1 alone. cn1 is listed once but is newer than the limit, so
    // it stays.
    const std::vector<Case> cases = {
        {"all old ones", {}, {}, {"bn1", "cn1"}},
        {"all but the spared", {}, {u"bo2", u"co3"}, {"bo2", "co3", "bn1", "cn1"}},
        {"only the listed", {u"bo1", u"cn1", u"co2"}, {}, {"bo2", "bo3", "co1", "co3", "bn1", "cn1"}},
        {"listed less spared", {u"bo1", u"bo2"}, {u"bo2"}, {"bo2", "bo3", "co1", "co2", "co3", "bn1", "cn1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new file. The store is closed before the file is removed, and
        // the SetUp that follows is matched by the next TearDown, the last of which the test
        // framework runs.
        TearDown();
        std::filesystem::remove(dbFile());
        SetUp();
        auto answer = NewAnswer<ImStoreResult>();
        // The limit is one hour after kT0: the o messages lie within two units of kT0, and n1 is
        // two hours after it.
        store().DelOldIms({TimeHelper::ToTime(kT0 + kHour), c.ids, c.exceptIds}, answer.Callback(), nullptr);
        RunRequests();
        EXPECT_EQ(answer.result.Code, 0);
        EXPECT_EQ(Left(), c.left);
        EXPECT_EQ(Names(u"table").size(), 11u) << "emptied conversations stay";
    }
}

TEST_F(ImStoreTest, PruningSparesLongListsOfIds) {
    OpenStore();
    std::vector<ImMsg> msgs;
    std::vector<CString> spared;
    for (int i = 0; i < 1300; ++i) {
        msgs.push_back(TextMsg(kBob, W("m" + std::to_string(i)), kT0 + i, u"x"));
        // Every second message is spared, 650 ids in all. If the list were split over several
        // deletes, each sparing its own part, one delete would remove what another spares.
        if (i % 2) spared.push_back(msgs.back().Id);
    }
    ASSERT_TRUE(store().SetMsgs(msgs, false));
    auto answer = NewAnswer<ImStoreResult>();
    store().DelOldIms({TimeHelper::ToTime(kT0 + kHour), {}, spared}, answer.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(answer.result.Code, 0);
    EXPECT_EQ(RowCount(kBob), 650);
    // The ends of the list are checked as well: m1299 is odd and spared, m1298 is even and
    // deleted.
    EXPECT_EQ(store().IsMsgExist(kBob, u"m1299"), 1);
    EXPECT_EQ(store().IsMsgExist(kBob, u"m1298"), 0);
}

}  // namespace
}  // namespace imstore
