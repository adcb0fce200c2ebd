// Application lookups over in-memory applications and language packs: the name's fallbacks, the
// records' texts and flags, news only of applications available here, and each company's applications
// in order.
#include "Presenter/Base/CommonApply.h"

#include <string>

#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Each test fills the fixture's in-memory application store and then reads it back through the
// static CommonApply functions, which receive no store argument. The store therefore has to be
// filled, or emptied, before the call under test.
class CommonApplyTest : public CommonCallFixture {
protected:
    // Returns the stored record, not the local one, so a test can set further fields after the
    // add. The tests finish with one record before adding the next.
    AppInfo& App(const char16_t* jid, const char16_t* tenement, const char16_t* order, int available = 1) {
        AppInfo app;
        app.jid = jid;
        app.tenementId = tenement;
        app.order = order;
        app.availableOnWindows = available;
        Applications().Add(app);
        return Applications().lists.apps[jid];
    }
    // Joins the ids with single spaces, so one string comparison covers both which applications
    // came back and their order.
    static std::string Ids(const std::vector<AppInfo>& apps) {
        std::string ids;
        for (const AppInfo& a : apps) ids += (ids.empty() ? "" : " ") + U(a.jid);
        return ids;
    }
};

// A language-pack name wins over the record's own name, and a record without either gets the same
// text as an unknown id.
TEST_F(CommonApplyTest, NamesTextsAndFlags) {
    AppInfo& oa = App(u"oa@raroz.kx.test", u"t1", u"1");
    oa.name = u"审批";
    oa.icon = u"icon-oa";
    oa.url = u"https://apps/oa";
    oa.showMode = u"outer";
    oa.isChatStyle = 0;
    AppInfo& saas = App(u"crm@raroz.kx.test", u"t1", u"2");
    saas.name = u"CRM";
    saas.saasAppId = u"crm-saas";
    App(u"nameless@raroz.kx.test", u"", u"3");
    App(u"packed@raroz.kx.test", u"", u"4").name = u"Own name";
    App(u"outerish@raroz.kx.test", u"", u"5").showMode = u"Outer";
    // The pack key ends in the part of the id before "@", or in the SaaS id where the record has
    // one. No text is set for app.name.crm, so the CRM case passes only through crm-saas.
    Langs().Set(u"app.name.packed", u"zh-CN", u"语言包名");
    Langs().Set(u"app.name.crm-saas", u"zh-CN", u"客户管理");
    struct Case {
        const char16_t* id;
        const char16_t* name;
    } cases[] = {
        {u"oa@raroz.kx.test", u"审批"},
        {u"crm@raroz.kx.test", u"客户管理"},  // through its SaaS id
        {u"packed@raroz.kx.test", u"语言包名"},
        {u"nameless@raroz.kx.test", u"未知应用"},
        {u"unknown@raroz.kx.test", u"未知应用"},
    };
    for (const Case& c : cases) EXPECT_EQ(CommonApply::GetAppName(c.id), CString(c.name)) << U(c.id);

    EXPECT_EQ(CommonApply::GetAppIcon(u"oa@raroz.kx.test"), CString(u"icon-oa"));
    EXPECT_EQ(CommonApply::GetAppUrl(u"oa@raroz.kx.test"), CString(u"https://apps/oa"));
    EXPECT_EQ(CommonApply::GetAppUrl(u"unknown@raroz.kx.test"), CString());
    EXPECT_TRUE(CommonApply::IsOuterApp(u"oa@raroz.kx.test"));
    // The mode is compared with its case: "Outer" is not "outer".
    EXPECT_FALSE(CommonApply::IsOuterApp(u"outerish@raroz.kx.test"));
    EXPECT_FALSE(CommonApply::IsOuterApp(u"unknown@raroz.kx.test"));
    EXPECT_EQ(CommonApply::IsAppChatStyle(u"oa@raroz.kx.test"), 0);
    // An unknown application counts as chat style, while a stored 0 is returned as it is.
    EXPECT_EQ(CommonApply::IsAppChatStyle(u"unknown@raroz.kx.test"), 1);
    EXPECT_EQ(CommonApply::GetAppTenementId(u"crm@raroz.kx.test"), CString(u"t1"));
    AppInfo info;
    EXPECT_TRUE(CommonApply::GetAppInfo(u"crm@raroz.kx.test", info));
    EXPECT_EQ(info.saasAppId, CString(u"crm-saas"));
    EXPECT_FALSE(CommonApply::GetAppInfo(u"unknown@raroz.kx.test", info));
}

// Either flag is enough for news, but it must read exactly "true" and its application must be
// known and available.
TEST_F(CommonApplyTest, NewsCountOnlyForApplicationsAvailableHere) {
    App(u"a", u"t1", u"1");
    App(u"ios-only", u"t1", u"2", 0);
    // Writes by id, so a second call for "a" replaces its notice and leaves the other two
    // standing.
    auto notice = [&](const char16_t* id, const char16_t* isNew, const char16_t* isNotify) {
        AppNotice& n = Applications().lists.notices[id];
        n.appId = id;
        n.isNew = isNew;
        n.isNotify = isNotify;
    };
    // Three ways to be no news: "TRUE" in capitals, an application that is not in the store, and
    // one whose availability is 0.
    notice(u"a", u"false", u"TRUE");
    notice(u"gone", u"true", u"true");
    notice(u"ios-only", u"true", u"true");
    EXPECT_FALSE(CommonApply::HasNewAppNotice());
    notice(u"a", u"false", u"true");
    EXPECT_TRUE(CommonApply::HasNewAppNotice());
    notice(u"a", u"true", u"false");
    EXPECT_TRUE(CommonApply::HasNewAppNotice());
}

// Orders are compared as numbers, so "2" comes before "10". The "k n m j" case shows "x" and the
// empty text ranking between -1 and 3, and a number too long for an integer still sorts after 1.
TEST_F(CommonApplyTest, EachCompanysAvailableApplicationsInOrder) {
    struct Case {
        std::vector<std::pair<const char16_t*, const char16_t*>> apps;  // {id, order} in stored order
        const char* ordered;
    } cases[] = {
        {{{u"b", u"10"}, {u"a", u"2"}}, "a b"},
        {{{u"z", u"5"}, {u"y", u"5"}, {u"x", u"5"}}, "x y z"},
        {{{u"z", u"05"}, {u"a", u"5"}}, "z a"},
        {{{u"a", u"5"}, {u"z", u"05"}}, "a z"},
        // texts that read as the same number keep their first appearance; equal texts go by id
        {{{u"z", u"05"}, {u"m", u"5"}, {u"a", u"05"}}, "a z m"},
        {{{u"n", u"x"}, {u"m", u""}, {u"k", u"-1"}, {u"j", u" 3"}}, "k n m j"},
        {{{u"big", u"99999999999999999999"}, {u"one", u"1"}}, "one big"},
        {{{u"hidden", u"1"}, {u"shown", u"2"}}, "shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordered);
        // Starts each case from empty lists, as records or first appearances left from the case
        // before would change the order.
        Applications().lists = AppLists();
        for (const auto& [id, order] : c.apps) App(id, u"t1", order, CString(id) == u"hidden" ? 0 : 1);
        std::vector<AppInfo> out(2);
        EXPECT_TRUE(CommonApply::GetAppsOfTenement(u"t1", out));
        EXPECT_EQ(Ids(out), c.ordered);
    }
    Applications().lists = AppLists();
    App(u"notes", u"", u"2");
    App(u"memo", u"", u"1");
    // Order 0 would put this one first if unavailable applications were not dropped.
    App(u"off", u"", u"0", 0);
    App(u"t2-only", u"t2", u"1", 0);
    std::vector<AppInfo> out;
    EXPECT_TRUE(CommonApply::GetAppsWithoutTenement(out));
    EXPECT_EQ(Ids(out), "memo notes");
    // The company's one application is unavailable, which gives the same false as the unknown
    // company t9. The list still holds memo and notes here, so finding it empty shows that a
    // failing call clears it.
    EXPECT_FALSE(CommonApply::GetAppsOfTenement(u"t2", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(CommonApply::GetAppsOfTenement(u"t9", out));
}

}  // namespace
