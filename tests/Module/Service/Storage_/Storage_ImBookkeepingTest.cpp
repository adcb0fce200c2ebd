// The controller's bookkeeping tables: read details, id lists, send states, unread messages and the
// failed read reports.
#include <gtest/gtest.h>

#include <functional>

#include "tests/Module/Service/Storage_/ImStoreFixture.h"

namespace imstore {
namespace {

// Puts the store's bookkeeping requests through a full round trip: write, read back, delete by ids
// or clear. Done and Ids hand a request a callback, let the queue run with RunRequests and then
// look at the recorded answer, so a test body reads as a plain sequence of steps. What an answer
// cannot show, such as rows whose message is gone, is counted directly in the tables with
// RowCount. The failed read reports at the end are called directly and need no queue run.
class ImStoreBookkeepingTest : public ImStoreTest {
protected:
    void SetUp() override {
        ImStoreTest::SetUp();
        OpenStore();
    }
    // Runs the request and returns its code.
    int Done(const std::function<void(IStorage_Im::Callback<ImStoreResult>)>& request) {
        auto answer = NewAnswer<ImStoreResult>();
        request(answer.Callback());
        RunRequests();
        // A request that never answers, or answers twice, is caught here; the returned code alone
        // could still look right.
        EXPECT_EQ(answer.calls, 1);
        return answer.result.Code;
    }
    // Taking the getter as a member pointer lets one helper serve the three id lists. The ids are
    // sorted because the order of the answer is not part of the test, and kept in a vector rather
    // than a set so that a repeated id would show.
    std::vector<std::string> Ids(void (IStorage_Im::*get)(IStorage_Im::Callback<ImIdsResult>, AsyContext*)) {
        auto answer = NewAnswer<ImIdsResult>();
        (store().*get)(answer.Callback(), nullptr);
        RunRequests();
        EXPECT_EQ(answer.result.Code, 0);
        std::vector<std::string> ids;
        for (const CString& id : answer.result.Ids) ids.push_back(U(id));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(ImStoreBookkeepingTest, ReadDetailsAreReplacedByIdDeletedByIdsAndCleared) {
    IStorage_Im& s = store();
    EXPECT_EQ(Done([&](auto cb) {
                  s.SetUnReadCounts({{u"m1", u"a@kx.test", 3, TimeHelper::ToTime(kT0)},
                                     {u"m2", u"b@kx.test", -1, TimeHelper::ToTime(kT0 + 1)},
                                     {u"m1", u"c@kx.test", -2, TimeHelper::ToTime(kT0 + 2)}},
                                    cb, nullptr);
              }),
              0);
    auto got = NewAnswer<ImReadDetailsResult>();
    s.GetUnReadCounts(got.Callback(), nullptr);
    RunRequests();
    ASSERT_EQ(got.result.Details.size(), 2u);
    // Keyed by id, since the checks below must not depend on the order in which the two rows are
    // returned.
    std::map<std::string, MsgReadDetail> byId;
    for (const MsgReadDetail& d : got.result.Details) byId[U(d.Id)] = d;
    EXPECT_EQ(U(byId["m1"].SessionId), "c@kx.test") << "the later row of one id wins";
    EXPECT_EQ(byId["m1"].UnreadCount, -2);
    EXPECT_EQ(TimeHelper::ToTimestamp(byId["m1"].DateTime), kT0 + 2);
    EXPECT_EQ(byId["m2"].UnreadCount, -1);

    // An empty id list deletes nothing and still succeeds: both rows remain. Removing the whole
    // table content takes ClearUnReadCounts.
    EXPECT_EQ(Done([&](auto cb) { s.DelUnReadCounts({}, cb, nullptr); }), 0);
    EXPECT_EQ(RowCount(u"UnReadCount"), 2);
    // An id without a row is no failure; m2 goes and m1 stays.
    EXPECT_EQ(Done([&](auto cb) { s.DelUnReadCounts({u"m2", u"absent"}, cb, nullptr); }), 0);
    EXPECT_EQ(RowCount(u"UnReadCount"), 1);
    EXPECT_EQ(Done([&](auto cb) { s.ClearUnReadCounts(cb, nullptr); }), 0);
    EXPECT_EQ(RowCount(u"UnReadCount"), 0);
}

TEST_F(ImStoreBookkeepingTest, IdListsKeepEachIdOnceAndForgetThemByIdsOrAll) {
    IStorage_Im& s = store();
    using Get = void (IStorage_Im::*)(IStorage_Im::Callback<ImIdsResult>, AsyContext*);
    struct Family {
        const char* table;
        Get get;
        std::function<void(std::vector<CString>, IStorage_Im::Callback<ImStoreResult>)> set;
        std::function<void(IStorage_Im::Callback<ImStoreResult>)> forget;  // by the ids "a", "b" or all
        // The ids expected after forget, in the sorted order that Ids returns.
        std::vector<std::string> left;
    };
    // DelayRead comes twice, once forgotten by ids and once cleared. The first round leaves c' in
    // the table, so the second round's set meets an id already stored and must still end with
    // three ids, not four.
    const std::vector<Family> families = {
        {"DelayRead", &IStorage_Im::GetDelayReadIms, [&](auto ids, auto cb) { s.SetDelayReadIms(ids, cb, nullptr); },
         [&](auto cb) { s.DelDelayReadIms({u"a", u"b"}, cb, nullptr); }, {"c'"}},
        {"DelayRead", &IStorage_Im::GetDelayReadIms, [&](auto ids, auto cb) { s.SetDelayReadIms(ids, cb, nullptr); },
         [&](auto cb) { s.ClearDelayReadIms(cb, nullptr); }, {}},
        {"UnfinishedIm", &IStorage_Im::GetUnfinishedIms, [&](auto ids, auto cb) { s.SetUnfinishedIms(ids, cb, nullptr); },
         [&](auto cb) { s.DelUnfinishedIms({u"a", u"b"}, cb, nullptr); }, {"c'"}},
        {"ReadFailingIm", &IStorage_Im::GetReadFailingIms, [&](auto ids, auto cb) { s.SetReadFailingIms(ids, cb, nullptr); },
         [&](auto cb) { s.ClearReadFailingIms(cb, nullptr); }, {}},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.table);
        // Four ids with a repeated give three rows. The quote in c' would end an SQL literal if
        // the id were pasted into the statement.
        EXPECT_EQ(Done([&](auto cb) { f.set({u"a", u"b", u"a", u"c'"}, cb); }), 0);
        EXPECT_EQ(Ids(f.get), (std::vector<std::string>{"a", "b", "c'"}));
        EXPECT_EQ(Done(f.forget), 0);
        EXPECT_EQ(Ids(f.get), f.left);
        EXPECT_EQ(Done([&](auto cb) { f.set({}, cb); }), 0) << "an empty list is an empty transaction";
    }
}

TEST_F(ImStoreBookkeepingTest, SendStatesAreReplacedAndDeletedByIds) {
    IStorage_Im& s = store();
    EXPECT_EQ(Done([&](auto cb) { s.SetImStates({{u"m1", u"a@kx.test", 2}, {u"m2", u"b@kx.test", 2}}, cb, nullptr); }), 0);
    // m2 is written again with state 1 in place of 2, and the row keeps its id; with m1 deleted
    // next, a single state is left.
    EXPECT_EQ(Done([&](auto cb) { s.SetImStates({{u"m2", u"b@kx.test", 1}}, cb, nullptr); }), 0);
    EXPECT_EQ(Done([&](auto cb) { s.DelImStates({u"m1"}, cb, nullptr); }), 0);
    auto got = NewAnswer<ImSendStatesResult>();
    s.GetImStates(got.Callback(), nullptr);
    RunRequests();
    ASSERT_EQ(got.result.States.size(), 1u);
    EXPECT_EQ(U(got.result.States[0].MsgId), "m2");
    EXPECT_EQ(U(got.result.States[0].SessionId), "b@kx.test");
    EXPECT_EQ(got.result.States[0].State, 1);
}

TEST_F(ImStoreBookkeepingTest, UnreadMessagesAreReadFromTheirConversationsAndRowsOfDroppedOnesStay) {
    std::vector<ImMsg> msgs;
    std::vector<UnreadImRecord> unread;
    for (int i = 0; i < 600; ++i) {  // more ids than one statement binds
        msgs.push_back(TextMsg(u"bob@kx.test", W("b" + std::to_string(i)), kT0 + i, u"x"));
        unread.push_back({msgs.back().Id, u"bob@kx.test", TimeHelper::ToTime(kT0)});
    }
    msgs.push_back(TextMsg(u"carol@kx.test", u"c1", kT0, u"x"));
    ASSERT_TRUE(store().SetMsgs(msgs, false));
    // Three more unread rows: c1 has a stored message, gone never gets one, and d1 loses its
    // message below when the conversation is dropped. That makes 603 rows but 601 readable
    // messages.
    unread.push_back({u"c1", u"carol@kx.test", TimeHelper::ToTime(kT0)});
    unread.push_back({u"gone", u"carol@kx.test", TimeHelper::ToTime(kT0)});
    unread.push_back({u"d1", u"dave@kx.test", TimeHelper::ToTime(kT0)});
    IStorage_Im& s = store();
    EXPECT_EQ(Done([&](auto cb) { s.SetUnreadIms(unread, cb, nullptr); }), 0);
    ASSERT_TRUE(s.SetMsgs({TextMsg(u"dave@kx.test", u"d1", kT0, u"x")}, false));
    // An empty message id drops the whole conversation, so the read below has to pass over d1
    // without failing.
    ASSERT_TRUE(s.DelMsg(u"dave@kx.test", u""));

    auto got = NewAnswer<ImMsgsResult>();
    s.GetUnreadIms(got.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(got.result.Code, 0);
    EXPECT_EQ(got.result.Msgs->size(), 601u);
    EXPECT_EQ(U(got.result.Msgs->back().Id), "c1") << "conversations in order of their ids";
    EXPECT_EQ(RowCount(u"UnreadIm"), 603);

    EXPECT_EQ(Done([&](auto cb) { s.DelUnreadIms({u"c1", u"d1"}, cb, nullptr); }), 0);
    // 603 less c1 and d1: the row of gone is still there beside bob's 600.
    EXPECT_EQ(RowCount(u"UnreadIm"), 601);
}

TEST_F(ImStoreBookkeepingTest, FailedReadReportsKeepRepeatedRows) {
    const std::vector<FailReadRecord> records = {{u"m1", 1}, {u"m'2", 0}};
    ASSERT_TRUE(store().AddFailReadMsgs(records));
    // The first record is added a second time, giving m1, m'2, m1 in order of insertion; got[2] is
    // the repeat with type 1.
    ASSERT_TRUE(store().AddFailReadMsgs({records[0]}));
    ASSERT_TRUE(store().AddFailReadMsgs({}));
    std::vector<FailReadRecord> got;
    store().GetFailReadMsgs(got);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(U(got[1].MsgId), "m'2");
    EXPECT_EQ(got[2].Type, 1);
    ASSERT_TRUE(store().ClearFailReadMsgs());
    // got still holds three records here, so the check for empty also requires the read to discard
    // what the vector held before.
    store().GetFailReadMsgs(got);
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace imstore
