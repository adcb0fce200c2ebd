// The public-account record: its role lists and the order of accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module/Service/PublicAccountInfo.h"
#include "tests/support/Text.h"

namespace {

// Fills in just the two fields the sorting test needs: the initials to sort by and a jid to tell
// the accounts apart.
PublicAccountInfo InfoWithInitials(const char16_t* jid, std::vector<CString> initials) {
    PublicAccountInfo a;
    a.jid = jid;
    a.nameInitials = std::move(initials);
    return a;
}

}  // namespace

TEST(PublicAccountInfo, StartsEmptyAndComparesJidsExactly) {
    PublicAccountInfo a;
    EXPECT_EQ(a.isInteractive + a.isPresenceEnabled + a.subscribeEnabled, 0);
    EXPECT_TRUE(a.jid.IsEmpty() && a.admins.empty() && a.nameInitials.empty());
    a.admins = {u"alice@kx.test"};
    a.supportAssociates = {u"bob@kx.test", u"carol@kx.test", u"bob@kx.test"};
    EXPECT_TRUE(a.IsAdmin(u"alice@kx.test"));
    EXPECT_FALSE(a.IsAdmin(u"Alice@kx.test"));
    // Bob is listed twice and one call takes out the first entry only, which leaves carol, bob;
    // IsSupportAssociate therefore still answers true.
    a.RemoveSupportAssociate(u"bob@kx.test");
    EXPECT_EQ(a.supportAssociates, (std::vector<CString>{u"carol@kx.test", u"bob@kx.test"}));
    EXPECT_TRUE(a.IsSupportAssociate(u"bob@kx.test"));
    a.RemoveAdmin(u"nobody");
    a.RemoveAdmin(u"alice@kx.test");
    EXPECT_TRUE(a.admins.empty());

    PublicAccountInfo copy = a;
    // A copy has lists of its own, so emptying the original leaves its two entries.
    a.supportAssociates.clear();
    EXPECT_EQ(copy.supportAssociates.size(), 2u);
}

TEST(PublicAccountInfo, AccountsSortByFirstInitialsAndEqualOnesKeepTheirOrder) {
    std::vector<PublicAccountInfo> list = {InfoWithInitials(u"none1", {}),          InfoWithInitials(u"a1", {u"A1"}),
                                           InfoWithInitials(u"ab", {u"AB", u"A1"}), InfoWithInitials(u"none2", {}),
                                           InfoWithInitials(u"a", {u"a"})};
    // Only the first initials count: ab sorts by AB, and its A1 plays no part. Plain code-unit
    // order would give A1, AB, a, the reverse of what is expected here. none1 and none2 compare
    // equal, so their order holds only under a stable sort.
    std::stable_sort(list.begin(), list.end(), PublicAccountInfoLess);
    std::vector<std::string> order;
    for (const auto& a : list) order.push_back(U(a.jid));
    EXPECT_EQ(order, (std::vector<std::string>{"none1", "none2", "a", "ab", "a1"}));
}
