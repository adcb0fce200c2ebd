// The organisation controller's vCard cache: which cards replace which, when the change is announced,
// and the contact-panel and main-tab configurations read from the server's JSON.
#include "Module/Org/VCardCache.h"

#include <gtest/gtest.h>

#include "Module/Org/OrgUiConfig.h"
#include "common/Constants.h"
#include "tests/support/Text.h"

namespace {

// Builds a card with just the fields that the cache compares or reports. An empty `version` makes
// a main card, as the second test uses it; without `avatar` the avatar is the empty string.
VCard Card(const char* jid, const char* version, const char* mainVersion, const char* avatar = "") {
    VCard c;
    c.Id = W(jid);
    c.Version = W(version);
    c.MainVersion = W(mainVersion);
    c.SetAvatar(W(avatar));
    return c;
}

// The signals are written as old>new, each side being Version followed by MainVersion, so "11>21"
// means that Version went from 1 to 2 while MainVersion stayed 1. "null" on the left marks a card
// the cache did not hold before.
TEST(VCardCacheTest, OnlyANewCardOrAChangedVersionIsAnnounced) {
    VCardCache cache;
    std::vector<std::string> signals;
    auto changed = [&](const VCard* old, const VCard* now) {
        signals.push_back((old ? U(old->Version) + U(old->MainVersion) : "null") + ">" + U(now->Version) +
                          U(now->MainVersion));
    };
    // Missing cards are dropped unless asked for.
    EXPECT_TRUE(cache.Apply({Card("a@x", "1", "1")}, false, changed).empty());
    // With false as the second argument Apply only updates cards already held, so the unknown a@x
    // is neither stored nor announced.
    EXPECT_EQ(cache.Size(), 0u);
    auto avatars = cache.Apply({Card("a@x", "1", "1", "pa"), Card("b@x", "1", "1")}, true, changed);
    // Apply returns id and avatar for the cards it took in, and an empty avatar is listed too, as
    // b@x shows.
    EXPECT_EQ(avatars, (std::vector<std::pair<CString, CString>>{{u"a@x", u"pa"}, {u"b@x", u""}}));
    const VCard* a = cache.Find(u"a@x");
    // Equal versions: replaced without a signal; the new object is the one found.
    EXPECT_TRUE(cache.Apply({Card("a@x", "1", "1", "other")}, false, changed).empty());
    // The old pointer `a` is compared but not read, since Apply has put another object in its
    // place. The avatar did change here, from "pa" to "other", yet the returned list was empty:
    // equal versions keep it out just as they keep the signal out.
    EXPECT_NE(cache.Find(u"a@x"), a);
    EXPECT_EQ(cache.Find(u"a@x")->GetAvatar(), u"other");
    // A different Version, or an equal Version with a different MainVersion, is announced.
    cache.Apply({Card("a@x", "2", "1"), Card("b@x", "1", "2")}, false, changed);
    // Two entries come from adding a@x and b@x, then one for a@x (Version 1 to 2) and one for b@x
    // (MainVersion 1 to 2). The dropped card and the equal-version replacement left no trace.
    EXPECT_EQ(signals, (std::vector<std::string>{"null>11", "null>11", "11>21", "11>12"}));
    cache.Clear();
    EXPECT_EQ(cache.Find(u"a@x"), nullptr);
}

// The organisation packages bring main cards (no Version, the main fields only): over a full card they
// change what they carry and leave the rest, the e-mail and the company names among it.
TEST(VCardCacheTest, AMainCardOverAFullOneKeepsTheFieldsItDoesNotCarry) {
    // Three steps on one card: a main card with a known main version, a main card with a newer
    // one, then a full card. The order matters, as each step starts from what the one before left
    // in the cache.
    VCardCache cache;
    std::vector<std::string> signals;
    auto changed = [&](const VCard* old, const VCard* now) {
        signals.push_back((old ? U(old->Version) + U(old->MainVersion) : "null") + ">" + U(now->Version) + U(now->MainVersion));
    };
    // Version 3 with main version 2, hence "32" in the signals below.
    VCard full = Card("a@x", "3", "2", "pa");
    full.SetName(u"Alice");
    // The second argument is the tenement an attribute belongs to. The e-mail has none, so it must
    // outlast a change in the list of tenements.
    full.AddAttr(u"email", u"", u"a@x.test");
    full.AddAttr(u"org", u"t1", u"Acme");
    full.AddAttr(u"position", u"t1", u"Chief");
    full.AddAttr(u"org", u"t2", u"Beta");
    // Two metas for t1: the newer main card below brings its own showMode but no dn, so one must
    // be replaced and the other kept.
    full.Metas().push_back({u"showMode", u"t1", u"position", u"mask"});
    full.Metas().push_back({u"dn", u"t1", u"orgunit", u"Acme/R&D"});
    cache.Apply({full}, true, changed);
    // the same main version: nothing new
    VCard main = Card("a@x", "", "2", "pa");
    main.SetName(u"Alice");
    main.AddAttr(u"position", u"t1", u"Chief");
    cache.Apply({main}, false, changed);
    const VCard* now = cache.Find(u"a@x");
    // The main card carried neither e-mail nor company, and its empty Version must not overwrite
    // the stored "3".
    EXPECT_EQ(U(now->GetAttr(u"email")), "a@x.test");
    EXPECT_EQ(U(now->GetAttr(u"org", u"t1")), "Acme");
    EXPECT_EQ(U(now->Version), "3");
    // a newer main card: its fields change; t2, which it no longer names, goes
    main = Card("a@x", "", "3", "pb");
    main.SetName(u"Alice L.");
    main.AddAttr(u"position", u"t1", u"Owner");
    // The same key as the stored "mask" entry, with another value, to show that the newer one
    // wins.
    main.Metas().push_back({u"showMode", u"t1", u"position", u"show"});
    cache.Apply({main}, false, changed);
    // Looked up again because Apply may have put a new object in the cache; the earlier pointer
    // must not be used after it.
    now = cache.Find(u"a@x");
    EXPECT_EQ(U(now->GetName()), "Alice L.");
    EXPECT_EQ(U(now->GetAvatar()), "pb");
    EXPECT_EQ(U(now->GetAttr(u"email")), "a@x.test");
    // The main card has no org attribute, but its position names t1, so t1 counts as still there
    // and its company name is kept.
    EXPECT_EQ(U(now->GetAttr(u"org", u"t1")), "Acme");
    EXPECT_EQ(U(now->GetAttr(u"position", u"t1")), "Owner");
    EXPECT_EQ(now->GetShowMode(u"position", u"t1"), VCard::kShow);
    EXPECT_EQ(U(now->GetDn(u"orgunit", u"t1")), "Acme/R&D");
    // t2 was known only through its org attribute, and the newer main card does not mention it, so
    // it goes with everything under it.
    EXPECT_EQ(now->GetTenementIds(), std::vector<CString>{u"t1"});
    // The first main card is silent because its main version 2 equals the stored one. The second
    // gives "32>33": Version 3 is kept and the main version moves from 2 to 3.
    EXPECT_EQ(signals, (std::vector<std::string>{"null>32", "32>33"}));
    // a full card replaces it whole
    cache.Apply({Card("a@x", "4", "3")}, false, changed);
    // A card with a Version of its own is not merged: the new one has no e-mail, so the old
    // address is gone.
    EXPECT_TRUE(cache.Find(u"a@x")->GetAttr(u"email").IsEmpty());
}

TEST(OrgUiConfigTest, PanelItemsGoToTheirListsWithNamesFilledByLanguage) {
    OrgUiConfig config;
    // An entry from an earlier configuration, which the parse must replace and not extend.
    config.FriendItems = {ContactPanelItem{u"old"}};
    std::vector<CString> icons;
    const CString text =
        u"{\"contactItems\":{\"version\":\"7\",\"personalItems\":["
        u"{\"id\":\"friend\",\"name_en-US\":\"Friends\",\"visible\":true,\"order\":2},"
        u"{\"id\":\"x\",\"type\":\"top\",\"relativeId\":\"r\",\"name\":\"置顶\",\"icon\":\"i.png\"},"
        u"{\"id\":\"org\",\"name\":\"dropped\"}],"
        u"\"corpItems\":[{\"id\":\"room\",\"name\":\"群\"},{\"id\":\"f\",\"type\":\"friend\"}]}}";
    ASSERT_TRUE(OrgUiConfigReader::ParseUiConfig(text, 1, config,
                                                 [&](const CString& id, const CString&) { icons.push_back(id); }));
    EXPECT_EQ(config.Version, u"7");
    // One entry, so "old" was replaced; the item of type friend under corpItems was not added
    // either, since that list does not feed FriendItems.
    ASSERT_EQ(config.FriendItems.size(), 1u);
    const ContactPanelItem& f = config.FriendItems[0];
    // The item gives only an English name, which fills the other two languages, and only an id,
    // which serves as both type and relative id.
    EXPECT_EQ((std::vector<CString>{f.Name, f.NameTw, f.NameEn, f.Type, f.RelativeId}),
              (std::vector<CString>{u"Friends", u"Friends", u"Friends", u"friend", u"friend"}));
    EXPECT_TRUE(f.Visible);
    EXPECT_EQ(f.Order, 2);
    ASSERT_EQ(config.TopItems.size(), 1u);
    EXPECT_EQ(config.TopItems[0].RelativeId, u"r");
    // The item has no "visible" key, and a missing one reads as false.
    EXPECT_FALSE(config.TopItems[0].Visible);
    // The callback runs for items that have an icon; here "x" is the only one.
    EXPECT_EQ(icons, std::vector<CString>{u"x"});
    EXPECT_EQ(config.RoomItem.Name, u"群");
    // "org" stood among the personal items, where it is dropped, so OrgItem stays as constructed.
    EXPECT_TRUE(config.OrgItem.Id.IsEmpty());
    // Text that is not JSON gives false and leaves the configuration as it was, with version 7
    // still in place below. No icon callback is needed.
    EXPECT_FALSE(OrgUiConfigReader::ParseUiConfig(u"{not json", 0, config, nullptr));
    EXPECT_EQ(config.Version, u"7");
}

TEST(OrgUiConfigTest, MainTabsReadAvailabilityAndAppJids) {
    MainTabConfig config;
    config.Tabs = {MainTab{u"kept"}};
    // Valid JSON without a "tabs" key still counts as success, so the return value alone does not
    // tell whether anything was read.
    ASSERT_TRUE(OrgUiConfigReader::ParseMainTabs(u"{\"other\":1}", 0, u"kx.test", config, nullptr));
    EXPECT_EQ(config.Tabs.size(), 1u);  // no "tabs": unchanged
    const CString text =
        u"{\"tabs\":{\"version\":\"3\",\"items\":["
        u"{\"id\":\"t1\",\"name\":\"应用\",\"appId\":\"app9\",\"available\":\"mac,windows\",\"order\":4},"
        u"{\"id\":\"t2\",\"available\":\"mac\",\"order\":\"x\"},{\"id\":\"t3\"}]}}";
    ASSERT_TRUE(OrgUiConfigReader::ParseMainTabs(text, 0, u"kx.test", config, nullptr));
    EXPECT_EQ(config.Version, u"3");
    // The three tabs of the text take the place of "kept".
    ASSERT_EQ(config.Tabs.size(), 3u);
    EXPECT_EQ(config.Tabs[0].AppJid, u"app9@raroz.kx.test");
    EXPECT_EQ(config.Tabs[0].NameEn, u"应用");
    // Availability is a comma-separated list in which windows must appear: "mac,windows" is
    // available, "mac" alone is not, and a tab without the key, like t3, is available.
    EXPECT_TRUE(config.Tabs[0].Available);
    EXPECT_EQ(config.Tabs[0].Order, 4);
    EXPECT_FALSE(config.Tabs[1].Available);
    // An order that is not a number, here the string "x", reads as 0 and does not fail the parse.
    EXPECT_EQ(config.Tabs[1].Order, 0);
    EXPECT_TRUE(config.Tabs[2].Available);
    EXPECT_TRUE(config.Tabs[2].AppJid.IsEmpty());
}

}  // namespace
