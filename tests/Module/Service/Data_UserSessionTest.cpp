/*
 * Pins down the observable rules of the session records: which server addresses are kept, how a
 * JID is classified, how a number prefix is cut and how the favorites folder is named. The records
 * are process-wide, so a value written through a free function such as GetUserFolders is what the
 * session module reads back. The last test stands apart from the fixture and drives a stopwatch
 * from a hand-moved clock.
 */
#include "Module/Service/Data_UserSession.h"

#include <gtest/gtest.h>

#include "Module/Service/Config.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/StringHelper.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"

namespace {

class Data_UserSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        env.LoadModules<AppEnvironment::Threads::None>();
    }
    AppEnvironment env;
};

// An entry is a duplicate only when host and port both match, and hosts compare with case:
// hostA:80 and hostA:443 both stay, as do hostA and HOSTA. An entry with an empty host is dropped
// before the choice, so hostB:8080 becomes the chosen one in the third case.
TEST_F(Data_UserSessionTest, ServerAddressesKeepHostsOnceAndChooseTheFirst) {
    const struct {
        std::vector<ServerAddr> given;
        std::vector<ServerAddr> listed;
    } cases[] = {
        {{{u"hostA", 80}, {u"hostA", 80}}, {{u"hostA", 80}}},
        {{{u"hostA", 80}, {u"hostA", 443}}, {{u"hostA", 80}, {u"hostA", 443}}},
        {{{u"", 80}, {u"hostB", 8080}}, {{u"hostB", 8080}}},
        {{{u"hostA", 80}, {u"HOSTA", 80}}, {{u"hostA", 80}, {u"HOSTA", 80}}},
    };
    for (const auto& c : cases) {
        UserAccountInfo account;
        // Leftover values make the loop also show that SetServerAddrs replaces the earlier list
        // and choice instead of adding to them.
        account.chosenAddr = {u"old", 1};
        account.serverAddrs = {{u"stale", 2}};
        account.SetServerAddrs(c.given);
        EXPECT_EQ(account.serverAddrs, c.listed);
        EXPECT_EQ(account.chosenAddr, c.listed.front());
    }
    UserAccountInfo account;
    account.SetServerAddrs({{u"", 80}});
    EXPECT_TRUE(account.serverAddrs.empty());
    EXPECT_EQ(account.chosenAddr, ServerAddr{}) << "no address: nothing chosen";
    account.runAddr = {u"run", 5222};
    EXPECT_EQ(account.GetRunAddr(), (ServerAddr{u"run", 5222}));
}

TEST_F(Data_UserSessionTest, TheModuleHandsOutTheSameRecordsToEveryone) {
    GetUserFolders().bareJid = u"alice@kx.test";
    GetAccountInfo().httpPort = 9090;
    IData_UserSession* session = GetModule<IData_UserSession>();
    EXPECT_EQ(session->GetUserFolders().bareJid, u"alice@kx.test");
    EXPECT_EQ(session->GetAccountInfo().httpPort, 9090);
    // Comparing addresses proves one shared object; equal field values could also come from a
    // copy.
    EXPECT_EQ(&session->GetTenementInfo(), &GetTenementInfo());
}

// Kind 0 means no match. The words are matched with case, NtyId must be the whole text, and a
// conference word wins over dururodi when both occur.
TEST_F(Data_UserSessionTest, JidKindsByTheirWords) {
    const struct {
        const char16_t* jid;
        int kind;
    } cases[] = {
        {u"room@xqconference.kx.test", 1},
        {u"room@xqconference.dururodi.kx.test", 1},
        {u"pa@dururodi.kx.test", 2},
        {u"pa~1@dururodi.kx.test", 3},
        {u"NtyId", 4},
        {u"xNtyId", 0},
        {u"c@xqcorp.kx.test", 5},
        {u"app@raroz.kx.test", 6},
        {u"v@xqvisitor.kx.test", 7},
        {u"w@wxpublicaccount.kx.test", 8},
        {u"l@localContcats", 9},
        {u"l@LOCALCONTCATS", 0},
        {u"alice@kx.test", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Utility::GetJidKind(c.jid), c.kind) << StringHelper::CStringToUtf8(c.jid);
}

// With the prefix 880, 8801234 becomes 1234, while 1880 holds it too late and 88 is too short;
// both are refused, and 1880 is checked to be unchanged.
TEST_F(Data_UserSessionTest, TenementPrefixIsStrippedOnlyFromTheStart) {
    CString number = u"8801234";
    EXPECT_TRUE(Utility::StripTenementPrefix(number)) << "an empty prefix";
    EXPECT_EQ(number, u"8801234");
    GetTenementInfo().SipCode = u"880";
    EXPECT_TRUE(Utility::StripTenementPrefix(number));
    EXPECT_EQ(number, u"1234");
    CString other = u"1880";
    EXPECT_FALSE(Utility::StripTenementPrefix(other));
    EXPECT_EQ(other, u"1880");
    CString shorter = u"88";
    EXPECT_FALSE(Utility::StripTenementPrefix(shorter));
}

TEST_F(Data_UserSessionTest, FavoritesFolderNamesTheCompanyCodeInBase64) {
    GetUserFolders().userFolder = u"/data/alice#kx.test/";
    EXPECT_EQ(GetModule<IData_UserSession>()->GetFavoritesFolder(), u"/data/alice#kx.test/_favorites/");
    ASSERT_TRUE(GetPublicConfig()->SetString(u"CompanyInfo.CompanyCode", u"kx01"));
    // The bytes 6B 78 30 31 of kx01 encode to a3gwMQ==; without a code the name starts at the
    // underscore.
    EXPECT_EQ(GetModule<IData_UserSession>()->GetFavoritesFolder(), u"/data/alice#kx.test/a3gwMQ==_favorites/");
    ASSERT_TRUE(GetPublicConfig()->SetString(u"CompanyInfo.CompanyCode", u"中"));  // its ANSI bytes D6 D0
    EXPECT_EQ(GetModule<IData_UserSession>()->GetFavoritesFolder(), u"/data/alice#kx.test/1tA=_favorites/");
}

// Stop returns 0 unless the watch is running, and a new Start discards the earlier total, so the
// second run gives 40, not 290.
TEST(TickStopwatchTest, MeasuresTicksBetweenStartAndStop) {
    win32::ManualTickSource clock;
    TickStopwatch watch;
    EXPECT_EQ(watch.Stop(), 0u) << "not running";
    watch.Start();
    clock.Advance(250);
    EXPECT_EQ(watch.Stop(), 250u);
    EXPECT_EQ(watch.Accumulated(), 250u);
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.Stop(), 0u);
    watch.Start();  // starts from 0 again
    clock.Advance(40);
    EXPECT_EQ(watch.Stop(), 40u);
    EXPECT_EQ(watch.Accumulated(), 40u);
}

}  // namespace
