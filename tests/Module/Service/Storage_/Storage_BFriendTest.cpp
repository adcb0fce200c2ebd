// BFrd.db on an encrypted temporary file: saving updates the row of an id instead of adding one, reads come
// oldest first, ids are values whatever they hold, and the key guards the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Storage_/Storage_BFriend.h"
#include "base/TimeHelper.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

BFrdRecord Record(const char16_t* id, int state, int isRead, std::int64_t time) {
    BFrdRecord r;
    r.Id = id;
    r.Peer = id;
    // Set in each record although the store does not give it back: the expected lines below end in
    // empty brackets.
    r.MsgId = u"m1";
    r.State = state;
    r.IsRead = isRead;
    r.Op = FullJid(u"op@kx.test", u"pc");
    r.Time = TimeHelper::ToTime(time);
    return r;
}

std::vector<std::string> Lines(const std::vector<BFrdRecord>& records) {
    std::vector<std::string> lines;
    for (const BFrdRecord& r : records)
        lines.push_back(U(r.Id) + " " + std::to_string(r.State) + " " + std::to_string(r.IsRead) + " " +
                        U(r.Op.ToString()) + " " + std::to_string(TimeHelper::ToTimestamp(r.Time)) + " [" + U(r.MsgId) + "]");
    return lines;
}

class Storage_BFriendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration has to precede Load; the instance is fetched only afterwards.
        RegisterModuleOf<IStorage_BFriend, CStorage_BFriend>();
        env.Load<AppEnvironment::Threads::Manual>();
        store = ModuleSingleton<CStorage_BFriend>::s_instance;
    }
    std::vector<BFrdRecord> All() {
        // Starts with a record in the list to show that GetAll replaces what it finds, even when
        // the store is closed and there is nothing to read.
        std::vector<BFrdRecord> all{Record(u"left over", 0, 0, 0)};
        store->GetAll(all);
        return all;
    }
    int Rows() {
        CppSQLite3DB db;
        const CString key = StoreEnvironment::kKey;
        // A connection apart from the store's, so rows can be counted while the store is closed.
        // It uses the environment's fixed key, not the session's current one, and the length is in
        // bytes, two per UTF-16 unit.
        EXPECT_TRUE(db.doOpen(env.WPath("BFrd.db"), key.GetString(), key.GetLength() * 2));
        return db.execScalar(u"SELECT COUNT(*) FROM BFrdRecord");
    }

    StoreEnvironment env;
    CStorage_BFriend* store = nullptr;
};

TEST_F(Storage_BFriendTest, SavingTwiceUpdatesTheRowsAndReadsComeOldestFirst) {
    // Before opening every operation does nothing.
    store->Save({Record(u"a@kx.test", 2, 0, 5)});
    EXPECT_TRUE(All().empty());
    ASSERT_EQ(store->Open(), 1);

    store->Save({Record(u"b@kx.test", 2, 0, 2000), Record(u"a@kx.test", 2, 0, 1000)});
    BFrdRecord accepted = Record(u"b@kx.test", 3, 1, 3000);
    // Without a resource the jid prints with no slash, as the last expected line shows.
    accepted.Op = FullJid(u"me@kx.test", u"");
    store->Save({accepted, Record(u"a@kx.test", 2, 0, 1000), Record(u"x'); DROP TABLE BFrdRecord;--", 7, 1, 500)});
    // Five records were saved since opening, but under three ids. The times 500, 1000 and 3000
    // then give the reading order; b moved from 2000 to 3000 with its update.
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(Lines(All()), (std::vector<std::string>{"x'); DROP TABLE BFrdRecord;-- 7 1 op@kx.test/pc 500 []",
                                                      "a@kx.test 2 0 op@kx.test/pc 1000 []",
                                                      "b@kx.test 3 1 me@kx.test 3000 []"}));

    store->MarkRead(u"a@kx.test");
    store->MarkRead(u"' OR '1'='1");
    EXPECT_EQ(All()[1].IsRead, 1);
    store->DeleteAll();
    EXPECT_TRUE(All().empty());
}

TEST_F(Storage_BFriendTest, AWrongKeyLeavesEveryOperationANoOperation) {
    ASSERT_EQ(store->Open(), 1);
    store->Save({Record(u"a@kx.test", 2, 0, 1)});
    store->Close();
    GetUserFolders().dbKey = u"another key";
    EXPECT_EQ(store->Open(), 0);
    store->Save({Record(u"b@kx.test", 2, 0, 1)});
    EXPECT_TRUE(All().empty());
    // Counted with the right key: the failed opening left the first row in place, and the later
    // save added none.
    EXPECT_EQ(Rows(), 1);
}

}  // namespace
