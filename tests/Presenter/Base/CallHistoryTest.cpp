// The call history as the call list and the call windows read it, over a call controller whose records
// the test lists; durations; the call-assistant setting reaching the SIP account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Presenter/Base/CallHistory.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Folds scripted call records into the call list and into the records of one party, and checks
// which records count, in what order, and what the caller's container keeps. Each test overwrites
// the controller's records and calls the CommonCall helpers, which read them through the
// registered call module. Records built here connect one second after their start and last 7, so a
// copied ConnectTime or TimeLen can be told from StartTime. The last test covers duration texts
// and the call-assistant switch.
CallRecord CallRec(const CString& id, const CString& userId, const CString& number, std::int64_t start, int type) {
    CallRecord r;
    r.Id = id;
    r.UserId = userId;
    r.Number = number;
    r.StartTime = start;
    r.ConnectTime = start + 1;
    r.TimeLen = 7;
    r.Type = type;
    return r;
}

std::vector<std::string> RecordIds(const std::vector<CallRecord>& records) {
    std::vector<std::string> ids;
    for (const CallRecord& r : records) ids.push_back(StringHelper::CStringToUtf8(r.Id));
    return ids;
}

class CallHistoryTest : public CommonCallFixture {
protected:
    void SetUp() override {
        // Registered before the base set-up runs, so the scripted controller is already in place
        // for whatever that set-up loads.
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        CommonCallFixture::SetUp();
    }
    // Dereferences the module instance unchecked, so it may be called only once that instance
    // exists, as in a test body after SetUp.
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
};

constexpr int kCallMissed = kRecordIncomingMissed;
constexpr int kCallAnswered = kRecordIncomingConnected;

TEST_F(CallHistoryTest, MissedRunCountsOnlyTheNewestUnbrokenMisses) {
    // listed out of order: the helpers sort newest first
    Calls().records = {CallRec(u"a1", u"bob", u"100", 60, kCallAnswered), CallRec(u"m1", u"bob", u"100", 90, kCallMissed),
                       CallRec(u"m0", u"bob", u"100", 50, kCallMissed),   CallRec(u"m2", u"bob", u"100", 80, kCallMissed),
                       CallRec(u"m3", u"bob", u"100", 70, kCallMissed),   CallRec(u"c1", u"carol", u"200", 40, kCallAnswered),
                       CallRec(u"c0", u"carol", u"200", 30, kCallMissed)};
    // Sorted, bob's records run 90, 80, 70 missed, 60 answered, 50 missed: the run is 3, and m0
    // lies behind the answered call. Carol's newest call was answered, so her older miss gives 0.
    CallList list;
    list[u"zed"].missedRun = 9;  // the caller's entries stay
    ASSERT_TRUE(CommonCall::GetCallRecord(list, 100));
    // bob and carol from the records, plus the zed entry put in beforehand.
    ASSERT_EQ(list.size(), 3u);
    const CallListEntry& bob = list.at(u"bob");
    EXPECT_EQ(bob.missedRun, 3);
    EXPECT_EQ(bob.counting, 0);
    EXPECT_EQ(bob.Id, CString(u"m1"));  // the newest record's members
    EXPECT_EQ(bob.StartTime, 90);
    EXPECT_EQ(bob.ConnectTime, 91);
    EXPECT_EQ(bob.TimeLen, 7);
    EXPECT_EQ(bob.Type, kCallMissed);
    EXPECT_EQ(list.at(u"carol").missedRun, 0);
    EXPECT_EQ(list.at(u"zed").missedRun, 9);
}

TEST_F(CallHistoryTest, LimitKeysConferenceLinesAndRecordsWithoutId) {
    // Start times 0 to 49 spread over seven numbers, all missed, so the sum of the runs equals the
    // number of records the limit let through.
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        Calls().records.push_back(CallRec(StringHelper::Utf8ToCString(("r" + n).c_str()), CString(),
                                         StringHelper::Utf8ToCString(("n" + std::to_string(i % 7)).c_str()), i, kCallMissed));
    }
    CallList list;
    CommonCall::GetCallRecord(list, 10);
    int folded = 0;
    for (const auto& [key, entry] : list) folded += entry.missedRun;
    EXPECT_EQ(folded, 10);  // records 40..49 only
    // 49 % 7 is 0 and 48 % 7 is 6, so these two keys show the newest record of their number.
    EXPECT_EQ(list.at(u"n0").Id, CString(u"r49"));
    EXPECT_EQ(list.at(u"n6").Id, CString(u"r48"));

    Calls().records = {CallRec(u"u", u"bob", u"555", 10, kCallAnswered), CallRec(u"n", u"", u"555", 20, kCallAnswered),
                       CallRec(u"conf", u"", u"88met1", 30, kCallMissed),  CallRec(u"caps", u"", u"88MET1", 31, kCallMissed),
                       CallRec(u"", u"", u"555", 40, kCallMissed),         CallRec(u"none", u"", u"", 50, kCallMissed)};
    // Entries already in the list survive a call, so the first half's numbers must go before the
    // size is checked again.
    list.clear();
    CommonCall::GetCallRecord(list, 100);
    // A user id wins over the number as key, so u files under bob although it shares 555 with n.
    // The lower-case 88met1 gets no entry while 88MET1 does, and a record with neither user nor
    // number has no key.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at(u"bob").Id, CString(u"u"));
    EXPECT_EQ(list.at(u"555").Id, CString(u"n"));  // the record without an id is left out
    EXPECT_EQ(list.at(u"88MET1").Id, CString(u"caps"));
}

TEST_F(CallHistoryTest, RecordsOfOnePartyNewestFirstAmongTheNewest) {
    Calls().records = {CallRec(u"old", u"bob", u"555", 1, kCallAnswered), CallRec(u"b2", u"bob", u"555", 30, kCallMissed),
                       CallRec(u"b1", u"bob", u"555", 20, kCallAnswered),  CallRec(u"n1", u"", u"555", 25, kCallAnswered),
                       CallRec(u"n2", u"", u"555", 25, kCallMissed),       CallRec(u"m", u"", u"555met", 40, kCallMissed),
                       CallRec(u"x", u"", u"556", 35, kCallMissed)};
    std::vector<CallRecord> found{CallRec(u"kept", u"", u"", 0, 0)};
    // The conference line m is the newest of all but takes none of the five places; if it did, b1
    // would be sixth and drop out. The entry already in the vector stays in front, since results
    // are appended.
    ASSERT_TRUE(CommonCall::GetCallRecordById(u"bob", found, 5));  // the newest five: x b2 n1 n2 b1
    EXPECT_EQ(RecordIds(found), (std::vector<std::string>{"kept", "b2", "b1"}));
    found.clear();
    // Bob's records carry 555 too, but they belong to a user id and are not found by number.
    ASSERT_TRUE(CommonCall::GetCallRecordByNumber(u"555", found, 100));
    EXPECT_EQ(RecordIds(found), (std::vector<std::string>{"n1", "n2"}));  // equal start times keep their order
    found.clear();
    // The user id is matched with its case, and a conference number finds nothing even when asked
    // for exactly.
    CommonCall::GetCallRecordById(u"BOB", found, 100);
    CommonCall::GetCallRecordByNumber(u"555met", found, 100);
    EXPECT_TRUE(found.empty());
}

TEST_F(CallHistoryTest, DurationsAndTheCallAssistantSetting) {
    const std::vector<std::pair<int, const char16_t*>> durations{
        {0, u"00:00:00"}, {59, u"00:00:59"}, {3725, u"01:02:05"}, {360000, u"100:00:00"}};
    // 3725 is 3600 + 2 * 60 + 5. Hours neither wrap at a day nor stop at two digits, as 360000
    // shows.
    for (const auto& [seconds, text] : durations) EXPECT_EQ(CommonCall::FormatDuration(seconds), CString(text));

    EXPECT_TRUE(CommonCall::IsCallAssistantOff());
    CommonCall::SetCallAssistant(true);
    EXPECT_FALSE(CommonCall::IsCallAssistantOff());
    CommonCall::SetCallAssistant(false);
    EXPECT_TRUE(CommonCall::IsCallAssistantOff());
    // The account gets the opposite of the setting: switching the assistant on sends 0, switching
    // it off sends 1.
    EXPECT_EQ(Calls().sipEnabled, (std::vector<int>{0, 1}));
    // A value of 2 reads as off, so a nonzero number alone does not turn the assistant on.
    env.WritePublicConfig("[AppInfo]\r\nCallAssistant=2\r\n");
    EXPECT_TRUE(CommonCall::IsCallAssistantOff());
}

}  // namespace
