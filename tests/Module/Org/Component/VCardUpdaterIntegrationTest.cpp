// The vCard updater against the test company server: department batches of 100 with their main vCard
// packages, changed cards in pages of 1000 with the per-user time settings, single cards by IQ; the
// cards land in Org.db and in the job's result.
#include "Module/Org/Component/VCardUpdater.h"

#include <gtest/gtest.h>

#include <regex>

#include "Module/Service/IConfig.h"
#include "base/IniSettings.h"
#include "common/Utility/VizHelper.h"
#include "tests/Module/Org/OrgReplies.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

// Runs VCardUpdater in its three ways, by waiting department, by change time and by single id, and
// checks the requests sent, the cards delivered and what the store and the user's settings hold
// afterwards. Each run reports into a VCardOutcome, which must outlive the run because its
// callback keeps the address. The requests are judged by the text of the recorded stanzas, through
// Count and StartIndex. Store reads use Stored and the second form of Wait, so both kinds of
// answer are awaited in the same way.
struct VCardOutcome {
    int calls = 0;
    int result = -2;
    std::vector<VCard> cards;
    void On(AsyContext*, VCardUpdateResult* r) {
        ++calls;
        result = r->Result;
        cards = std::move(r->VCards);
    }
    VCardUpdater::Done Fn() { return VCardUpdater::Done(this, &VCardOutcome::On); }
};


// How many "<department" a request names, and its <startIndex>.
int Count(const std::string& stanza, const std::string& what) {
    int n = 0;
    // Matches plain text, so a longer tag with the same beginning would count too: "<department"
    // also fits "<departmentWithMember".
    for (std::size_t at = stanza.find(what); at != std::string::npos; at = stanza.find(what, at + 1)) ++n;
    return n;
}
// Gives "1000" for <startIndex>1000</startIndex> and "?" when the tag is absent, so a malformed
// request shows up in the compared list.
std::string StartIndex(const std::string& stanza) {
    std::smatch m;
    return std::regex_search(stanza, m, std::regex("<startIndex>([0-9]+)</startIndex>")) ? m[1].str() : "?";
}

class VCardUpdaterIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start());
        ASSERT_TRUE(road.SignIn());
        updater = std::make_unique<VCardUpdater>(road.store, road.proto, GetModule<ITrdDispatch>(),
                                                 GetModule<FTRAN::IFileTokenService>(), GetModule<IFileTransfer>());
        // These are the settings of the signed-in user, so they are fetched after the sign-in; the
        // test does not own the pointer.
        settings = GetUserConfig();
        ASSERT_NE(settings, nullptr);
    }
    void TearDown() override { updater.reset(); }

    void Wait(const VCardOutcome& o) { ASSERT_TRUE(road.Until([&] { return o.calls > 0; })); }
    template <class R>
    void Wait(const Stored<R>& s) { ASSERT_TRUE(road.Until([&] { return s.done; })); }

    OrgRoad road;
    std::unique_ptr<VCardUpdater> updater;
    IniSettings* settings = nullptr;
};

TEST_F(VCardUpdaterIntegrationTest, WaitingDepartmentsGoInBatchesOf100AndLeaveTheList) {
    VCardOutcome none;
    // Nothing is waiting yet: an empty list is a success without cards, not a failure.
    updater->UpdateByDepartment(none.Fn());
    Wait(none);
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(none.cards.empty());

    const kxtest::OrgFixture org = road.server->Org().Snapshot();
    std::vector<CString> ids;
    std::set<std::string> members;
    // 250 departments make two full batches and a rest: 100 + 100 + 50.
    for (std::size_t i = 0; i < 250; ++i) {
        ids.push_back(W(org.departments[i].id));
        // A set, because one person may belong to several of these departments.
        for (std::size_t m : org.MembersOf(org.departments[i].id)) members.insert(org.members[m].user);
    }
    // Sent without a completion: the run reads the list through the same store, after this write.
    road.store->SetLoadDepartments(ids, {}, nullptr);
    VCardOutcome all;
    updater->UpdateByDepartment(all.Fn());
    Wait(all);
    EXPECT_EQ(all.result, 0);
    std::vector<int> batches;
    for (const std::string& s : road.OrgStanzas("loadOrg")) batches.push_back(Count(s, "<department"));
    EXPECT_EQ(batches, (std::vector<int>{100, 100, 50}));
    std::set<std::string> got;
    // Cuts the id at the "@", so "bob@localhost" compares with the fixture's user name "bob".
    for (const VCard& c : all.cards) got.insert(U(c.Id.Left(c.Id.Find(u'@'))));
    EXPECT_EQ(got, members);

    Stored<IOrgStorage::IdsResult> waiting;
    road.store->GetLoadDepartments(waiting.Fn(), nullptr);
    Wait(waiting);
    // The finished departments have left the list, so a later run would not fetch them again.
    EXPECT_TRUE(waiting.result.ids.empty());
    Stored<IOrgStorage::VCardsResult> stored;
    road.store->GetVCard(all.cards.back().Id, stored.Fn(), nullptr);
    Wait(stored);
    ASSERT_EQ(stored.result.vcards.size(), 1u);
    EXPECT_EQ(stored.result.vcards[0].GetName(), all.cards.back().GetName());
    EXPECT_EQ(road.TempLeft(), std::vector<std::string>());
}

TEST_F(VCardUpdaterIntegrationTest, ANewDepartmentUpdateCancelsTheRunningOne) {
    road.store->SetLoadDepartments({u"kx-t1-d1", u"kx-t1-d2"}, {}, nullptr);
    // Replies are held back so that the first run is certainly still waiting when the second
    // starts.
    road.server->Components().Hold("xqorganization", "loadOrg");
    VCardOutcome first, second;
    updater->UpdateByDepartment(first.Fn());
    // Both departments fit in one batch, so each run sends a single request and the count tells
    // which run has got that far.
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("loadOrg") == 1; }));
    updater->UpdateByDepartment(second.Fn());
    ASSERT_TRUE(road.Until([&] { return road.OrgRequests("loadOrg") == 2; }));
    road.server->Components().Release("xqorganization", "loadOrg");
    Wait(first);
    Wait(second);
    // The replaced run still reports, with -1, even though its reply is released as well; a caller
    // is not left waiting.
    EXPECT_EQ(first.result, -1);
    EXPECT_EQ(second.result, 0);
}

TEST_F(VCardUpdaterIntegrationTest, TimeRunsPageTheChangedCardsAndMoveTheTimeOnlyAtTheEnd) {
    // The first run of the user only sets the settings.
    VCardOutcome first;
    updater->UpdateByTime(first.Fn());
    Wait(first);
    EXPECT_EQ(first.result, -1);
    EXPECT_EQ(road.OrgRequests("getVCards"), 0);
    // written on the directory store's thread
    ASSERT_TRUE(road.Until([&] { return settings->GetInt64(VCardUpdater::kLastUpdateTime) != 0; }));
    const std::int64_t firstTime = settings->GetInt64(VCardUpdater::kLastUpdateTime);
    // The stored time is the server's clock, with a tolerance of 5 for the time the run itself
    // takes.
    EXPECT_NEAR(static_cast<double>(firstTime), static_cast<double>(VizHelper::GetServerCTime()), 5);
    EXPECT_EQ(settings->GetInt(VCardUpdater::kForceUpdated, 0), 1);

    // 2,500 cards changed since a day ago.
    const kxtest::OrgFixture org = road.server->Org().Snapshot();
    std::set<CString> changed;
    for (int i = 0; i < 2500; ++i) {
        // Every seventh member is changed: the last index is 2499 * 7 = 17493, inside the 20,000
        // members, and no user is taken twice.
        const std::string& user = org.members[static_cast<std::size_t>(i) * 7].user;
        ASSERT_TRUE(road.server->Org().SetCardField(user, "signature", "", "busy"));
        changed.insert(W(user + "@localhost"));
    }
    // Moves the start back by 86400 seconds, one day, so that the changes just made fall after it.
    settings->SetInt64(VCardUpdater::kLastUpdateTime, firstTime - 86400);
    VCardOutcome paged;
    updater->UpdateByTime(paged.Fn());
    Wait(paged);
    EXPECT_EQ(paged.result, 0);
    std::vector<std::string> starts;
    for (const std::string& s : road.OrgStanzas("getVCards")) starts.push_back(StartIndex(s));
    // 2,500 cards in pages of 1000: the third page starts at 2000 and brings the last 500.
    EXPECT_EQ(starts, (std::vector<std::string>{"0", "1000", "2000"}));
    std::set<CString> got;
    for (const VCard& c : paged.cards) got.insert(c.Id);
    // Together with the comparison of the sets this shows that no card came twice over the page
    // borders.
    EXPECT_EQ(paged.cards.size(), 2500u);
    EXPECT_EQ(got, changed);
    // The setting was put a day back above, so reaching firstTime shows that the finished run
    // moved it forward.
    EXPECT_TRUE(road.Until([&] { return settings->GetInt64(VCardUpdater::kLastUpdateTime) >= firstTime; }));

    // Without the forced flag the run starts at time 0; a failed page leaves the time where it was.
    settings->SetInt(VCardUpdater::kForceUpdated, 0);
    settings->SetInt64(VCardUpdater::kLastUpdateTime, 1234);
    road.server->Components().SetErrorReply("xqorganization", "getVCards", "<error type='cancel'/>");
    VCardOutcome failed;
    updater->UpdateByTime(failed.Fn());
    Wait(failed);
    EXPECT_EQ(failed.result, -1);
    EXPECT_NE(road.OrgStanzas("getVCards").back().find("<startTime>1970"), std::string::npos)
        << road.OrgStanzas("getVCards").back();
    // Still the value set before the run: moving it after a failure would skip the changes that
    // were not fetched.
    EXPECT_EQ(settings->GetInt64(VCardUpdater::kLastUpdateTime), 1234);
    EXPECT_EQ(road.TempLeft(), std::vector<std::string>());
}

TEST_F(VCardUpdaterIntegrationTest, SingleCardsComeByIqAndAreStored) {
    VCardOutcome got;
    updater->GetVCards({u"bob@localhost", u"nobody@localhost"}, got.Fn(), nullptr);
    Wait(got);
    EXPECT_EQ(got.result, 0);
    // An unknown user is left out of the cards and does not turn the result into a failure.
    ASSERT_EQ(got.cards.size(), 1u);
    EXPECT_EQ(got.cards[0].Id, u"bob@localhost");
    Stored<IOrgStorage::VCardsResult> stored;
    road.store->GetVCard(u"bob@localhost", stored.Fn(), nullptr);
    Wait(stored);
    EXPECT_EQ(stored.result.vcards.size(), 1u);
}

}  // namespace
