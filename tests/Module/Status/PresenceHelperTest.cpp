// Show values and texts, the library's presence codes, which presences count, and one person's record.
#include "Module/Status/PresenceHelper.h"

#include <gtest/gtest.h>

#include "Module/Status/UserPresence.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using namespace PresenceHelper;

TEST(PresenceHelperTest, ShowValuesAndTextsAndLibraryCodesReadAsTheTablesSay) {
    const struct {
        int value;
        const char16_t* text;
    } shows[] = {{0, u"unavailable"}, {1, u"available"}, {2, u"chat"}, {3, u"away"}, {4, u"dnd"}, {5, u"xa"}};
    for (const auto& s : shows) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(ShowValueToText(s.value), s.text);
        EXPECT_EQ(ShowTextToValue(s.text), s.value);
    }
    EXPECT_EQ(ShowValueToText(6), u"available");
    EXPECT_EQ(ShowValueToText(-1), u"available");
    EXPECT_EQ(ShowTextToValue(u"Away"), 1);  // exact texts only
    EXPECT_EQ(ShowTextToValue(u""), 1);

    // library code → show value, show text
    const struct {
        int code, value;
        const char16_t* text;
    } codes[] = {{0, 1, u""},       {1, 1, u"available"},   {2, 3, u"away"}, {3, 2, u"chat"},
                 {4, 4, u"dnd"},    {5, 0, u"unavailable"}, {6, 5, u"xa"},   {7, 1, u""}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(LibraryCodeToShowValue(c.code), c.value);
        EXPECT_EQ(LibraryCodeToShowText(c.code), c.text);
    }
}

TEST(PresenceHelperTest, OnlyPresenceStatesOfUsersOfTheOwnServerCount) {
    SignedInUser me;  // domain kx.test
    const struct {
        const char16_t* jid;
        int code;
        bool counts;
    } cases[] = {
        {u"bob@kx.test", 1, true},           {u"bob@KX.TEST", 5, true},        {u"me@kx.test", 6, true},
        {u"bob@kx.test", 0, false},          // a subscription request, probe or error
        {u"bob@kx.test", 7, false},          {u"bob@evil.test", 1, false},     // another server's user
        {u"xqsubscribe.kx.test", 1, false},  // a service address
        {u"kx.test", 1, false},              {u"@kx.test", 1, false},          {u"", 1, false},
        {u"bob@kx.test.evil", 1, false},     {u"bob@kx.test/kx", 1, false},    // not a bare JID
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.jid) + " " + std::to_string(c.code));
        EXPECT_EQ(IsWatchedPresence(c.jid, c.code), c.counts);
    }
    GetUserFolders().domain.Empty();  // nobody signed in: nobody is watched
    EXPECT_FALSE(IsWatchedPresence(u"bob@kx.test", 1));
}

TEST(UserPresenceTest, DeviceQueriesFollowTheResourcesValues) {
    UserPresence bob(u"bob@kx.test");
    EXPECT_FALSE(bob.IsOnline());
    EXPECT_TRUE(bob.SetResource(u"kx", kShowAvailable));
    EXPECT_TRUE(bob.SetResource(u"KX_Mobile", kShowAvailable));
    EXPECT_FALSE(bob.SetResource(u"KX_Mobile", kShowAvailable));  // the same value changes nothing
    EXPECT_TRUE(bob.IsOnline() && bob.IsOnlineOnPc() && bob.IsOnlineOnMobile());
    EXPECT_FALSE(bob.IsPcAway());

    EXPECT_TRUE(bob.SetResource(u"kx", kShowOffline));  // offline on the desktop, still on the phone
    EXPECT_TRUE(bob.IsOnline());
    EXPECT_FALSE(bob.IsOnlineOnPc());
    EXPECT_TRUE(bob.IsOnlineOnMobile());
    EXPECT_EQ(bob.Resources().count(u"kx"), 1u);  // an offline resource stays with 0

    EXPECT_TRUE(bob.SetResource(u"KX_Mobile", kShowOffline));
    EXPECT_FALSE(bob.IsOnline());
    EXPECT_TRUE(bob.SetResource(u"tn_iOS", kShowDnd));
    EXPECT_TRUE(bob.IsOnlineOnMobile());
    EXPECT_TRUE(bob.SetResource(u"kx", kShowAway));
    EXPECT_TRUE(bob.IsPcAway());
}

TEST(UserPresenceTest, ARecordKeepsABoundedNumberOfResources) {
    UserPresence bob(u"bob@kx.test");
    for (std::size_t i = 0; i < kMaxResources; ++i) EXPECT_TRUE(bob.SetResource(W("r" + std::to_string(i)), 1));
    EXPECT_FALSE(bob.SetResource(u"one-too-many", 1));
    EXPECT_EQ(bob.Resources().size(), kMaxResources);
    EXPECT_TRUE(bob.SetResource(u"r0", 0));  // those kept still change
}

}  // namespace
