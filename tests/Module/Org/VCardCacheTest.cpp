// The organisation controller's vCard cache: which cards replace which, when the change is announced,
// and the contact-panel and main-tab configurations read from the server's JSON.
#include "Module/Org/VCardCache.h"

#include <gtest/gtest.h>

#include "Module/Org/OrgUiConfig.h"
#include "common/Constants.h"
#include "tests/support/Text.h"

namespace {

VCard Card(const char* jid, const char* version, const char* mainVersion, const char* avatar = "") {
    VCard c;
    c.Id = W(jid);
    c.Version = W(version);
    c.MainVersion = W(mainVersion);
    c.SetAvatar(W(avatar));
    return c;
}

TEST(VCardCacheTest, OnlyANewCardOrAChangedVersionIsAnnounced) {
    VCardCache cache;
    std::vector<std::string> signals;
    auto changed = [&](const VCard* old, const VCard* now) {
        signals.push_back((old ? U(old->Version) + U(old->MainVersion) : "null") + ">" + U(now->Version) +
                          U(now->MainVersion));
    };
    // Missing cards are dropped unless asked for.
    EXPECT_TRUE(cache.Apply({Card("a@x", "1", "1")}, false, changed).empty());
    EXPECT_EQ(cache.Size(), 0u);
    auto avatars = cache.Apply({Card("a@x", "1", "1", "pa"), Card("b@x", "1", "1")}, true, changed);
    EXPECT_EQ(avatars, (std::vector<std::pair<CString, CString>>{{u"a@x", u"pa"}, {u"b@x", u""}}));
    const VCard* a = cache.Find(u"a@x");
    // Equal versions: replaced without a signal; the new object is the one found.
    EXPECT_TRUE(cache.Apply({Card("a@x", "1", "1", "other")}, false, changed).empty());
    EXPECT_NE(cache.Find(u"a@x"), a);
    EXPECT_EQ(cache.Find(u"a@x")->GetAvatar(), u"other");
    // A different Version, or an equal Version with a different MainVersion, is announced.
    cache.Apply({Card("a@x", "2", "1"), Card("b@x", "1", "2")}, false, changed);
    EXPECT_EQ(signals, (std::vector<std::string>{"null>11", "null>11", "11>21", "11>12"}));
    cache.Clear();
    EXPECT_EQ(cache.Find(u"a@x"), nullptr);
}

TEST(OrgUiConfigTest, PanelItemsGoToTheirListsWithNamesFilledByLanguage) {
    OrgUiConfig config;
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
    ASSERT_EQ(config.FriendItems.size(), 1u);
    const ContactPanelItem& f = config.FriendItems[0];
    EXPECT_EQ((std::vector<CString>{f.Name, f.NameTw, f.NameEn, f.Type, f.RelativeId}),
              (std::vector<CString>{u"Friends", u"Friends", u"Friends", u"friend", u"friend"}));
    EXPECT_TRUE(f.Visible);
    EXPECT_EQ(f.Order, 2);
    ASSERT_EQ(config.TopItems.size(), 1u);
    EXPECT_EQ(config.TopItems[0].RelativeId, u"r");
    EXPECT_FALSE(config.TopItems[0].Visible);
    EXPECT_EQ(icons, std::vector<CString>{u"x"});
    EXPECT_EQ(config.RoomItem.Name, u"群");
    EXPECT_TRUE(config.OrgItem.Id.IsEmpty());
    EXPECT_FALSE(OrgUiConfigReader::ParseUiConfig(u"{not json", 0, config, nullptr));
    EXPECT_EQ(config.Version, u"7");
}

TEST(OrgUiConfigTest, MainTabsReadAvailabilityAndAppJids) {
    MainTabConfig config;
    config.Tabs = {MainTab{u"kept"}};
    ASSERT_TRUE(OrgUiConfigReader::ParseMainTabs(u"{\"other\":1}", 0, u"kx.test", config, nullptr));
    EXPECT_EQ(config.Tabs.size(), 1u);  // no "tabs": unchanged
    const CString text =
        u"{\"tabs\":{\"version\":\"3\",\"items\":["
        u"{\"id\":\"t1\",\"name\":\"应用\",\"appId\":\"app9\",\"available\":\"mac,windows\",\"order\":4},"
        u"{\"id\":\"t2\",\"available\":\"mac\",\"order\":\"x\"},{\"id\":\"t3\"}]}}";
    ASSERT_TRUE(OrgUiConfigReader::ParseMainTabs(text, 0, u"kx.test", config, nullptr));
    EXPECT_EQ(config.Version, u"3");
    ASSERT_EQ(config.Tabs.size(), 3u);
    EXPECT_EQ(config.Tabs[0].AppJid, u"app9@raroz.kx.test");
    EXPECT_EQ(config.Tabs[0].NameEn, u"应用");
    EXPECT_TRUE(config.Tabs[0].Available);
    EXPECT_EQ(config.Tabs[0].Order, 4);
    EXPECT_FALSE(config.Tabs[1].Available);
    EXPECT_EQ(config.Tabs[1].Order, 0);
    EXPECT_TRUE(config.Tabs[2].Available);
    EXPECT_TRUE(config.Tabs[2].AppJid.IsEmpty());
}

}  // namespace
