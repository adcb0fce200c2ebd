// Companies, departments and public accounts as windows show them, over an in-memory directory, language
// packs and public accounts: the name fallbacks, the department tree and its members collected once, the
// main company first, the accounts found by number and compared exactly.
#include "Presenter/Base/Companies.h"

#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Adds just a builder for accounts to the shared fixture. Each test first fills the in-memory
// stores through Org(), Langs() or PublicAccounts() as it needs, and then asks CommonCall, so the
// order is data first and question second.
class CompaniesTest : public CommonCallFixture {
protected:
    // The subscribeEnabled value decides the list an account is found in: in the tests below 0
    // makes it a followed account and 1 places it in the second list. Without callNum the account
    // has an empty number.
    static PublicAccountInfo Account(const char16_t* jid, const char16_t* name, int subscribeEnabled,
                                     const char16_t* callNum = u"") {
        PublicAccountInfo a;
        a.jid = jid;
        a.name = name;
        a.subscribeEnabled = subscribeEnabled;
        a.callNum = callNum;
        return a;
    }
};

// A pack text wins over the record, so t-packs never shows "Record name". The fallbacks differ by
// field: a missing short name becomes the record's full name, but an id unknown to both sources
// gets the fallback text for its name and an empty short name and icon.
TEST_F(CompaniesTest, CompanyNamesComeFromThePacksThenTheRecordsThenTheFallback) {
    TenementNode& full = Org().AddTenement(u"t-full");
    full.Name = u"凯斯翠克斯科技有限公司";
    full.ShortName = u"凯斯";
    full.Icon = u"eimfs://file_id=icon-1";
    TenementNode& bare = Org().AddTenement(u"t-bare");
    bare.Name = u"Bare Ltd";
    Org().AddTenement(u"t-packs").Name = u"Record name";
    // The key ends in the company id, and the full and the short name have separate keys. That is
    // how t-unknown gets a name from the pack without having a directory record, while its short
    // name, which no pack sets, stays empty.
    Langs().Set(u"org.tenement.name.t-packs", u"zh-CN", u"语言包名称");
    Langs().Set(u"org.tenement.shortName.t-packs", u"zh-CN", u"简称");
    Langs().Set(u"org.tenement.name.t-unknown", u"zh-CN", u"未登记");
    struct Case {
        const char16_t* id;
        const char16_t* name;
        const char16_t* shortName;
        const char16_t* icon;
    } cases[] = {
        {u"t-full", u"凯斯翠克斯科技有限公司", u"凯斯", u"eimfs://file_id=icon-1"},
        {u"t-bare", u"Bare Ltd", u"Bare Ltd", u""},  // no short name: the full one
        {u"t-packs", u"语言包名称", u"简称", u""},
        {u"t-unknown", u"未登记", u"", u""},         // the pack knows it, the directory does not
        {u"t-none", u"未知公司", u"", u""},
        {u"", u"未知公司", u"", u""},
    };
    // All three getters run for each id, which shows that a fallback for the name does not spill
    // over into the short name or the icon.
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.id));
        EXPECT_EQ(CommonCall::GetTenementName(c.id), CString(c.name));
        EXPECT_EQ(CommonCall::GetTenementShortName(c.id), CString(c.shortName));
        EXPECT_EQ(CommonCall::GetTenementIcon(c.id), CString(c.icon));
    }
}

TEST_F(CompaniesTest, SuperAdminsAndTheMainCompanyFirst) {
    Org().AddTenement(u"t1").SuperAdmins = {u"boss@kx.test"};
    Org().AddTenement(u"t2", true);
    Org().AddTenement(u"t3", true);
    EXPECT_TRUE(CommonCall::IsTenementSuperAdmin(u"t1", u"boss@kx.test"));
    // The company id and the user id are both compared with their case: "Boss" fails against
    // "boss", and "T1" fails against "t1".
    EXPECT_FALSE(CommonCall::IsTenementSuperAdmin(u"t1", u"Boss@kx.test"));
    EXPECT_FALSE(CommonCall::IsTenementSuperAdmin(u"T1", u"boss@kx.test"));
    EXPECT_FALSE(CommonCall::IsTenementSuperAdmin(u"t2", u"boss@kx.test"));

    // Both t2 and t3 are main companies. The one that comes first in the given list moves to the
    // front, not the one added first to the directory: t1, x, t3, t2 becomes t3, t1, x, t2. The
    // others keep their order, and the unknown id x is kept.
    std::vector<CString> ids = {u"t1", u"x", u"t3", u"t2"};
    CommonCall::MoveMainTenementIdFirst(ids);
    EXPECT_EQ(ids, (std::vector<CString>{u"t3", u"t1", u"x", u"t2"}));
    // Without a main company in the list the order must stay as it was, whether an id is known,
    // like t1, or not, like x and y.
    std::vector<CString> noMain = {u"x", u"t1", u"y"};
    CommonCall::MoveMainTenementIdFirst(noMain);
    EXPECT_EQ(noMain, (std::vector<CString>{u"x", u"t1", u"y"}));

    std::vector<TenementRecord> records(4);
    // Gives the records the ids a to d. None of them is in the directory, so the move has to rely
    // on the MainTenement flag of the records themselves.
    for (int i = 0; i < 4; ++i) records[i].Id = CString(std::u16string(1, u'a' + i));
    records[2].MainTenement = 1;
    records[3].MainTenement = 1;
    // With c and d both flagged, the first flagged record moves: a, b, c, d becomes c, a, b, d.
    // The second flagged one stays at its place.
    CommonCall::MoveMainTenementFirst(records);
    EXPECT_EQ(records[0].Id, CString(u"c"));
    EXPECT_EQ(records[1].Id, CString(u"a"));
    EXPECT_EQ(records[3].Id, CString(u"d"));
}

TEST_F(CompaniesTest, TheDepartmentTreeAndItsMembersCollectedOnceInFirstSeenOrder) {
    TenementNode& t = Org().AddTenement(u"t1");
    // Zero differs from the 1 that a failed lookup leaves in the tree, so the check below proves
    // that the value was read from the company.
    t.ShowTopDepartment = 0;
    t.FetchChild = 1;
    // User a is in d1 and d1-1, and c is in d1-1 and in d1-2 under d1, so collecting has
    // duplicates to drop. The returned references serve as parents in later calls and must still
    // be valid there.
    DepartmentNode& sales = Org().AddDepartment(t, nullptr, u"d1", u"销售部", {u"a", u"b"});
    DepartmentNode& east = Org().AddDepartment(t, &sales, u"d1-1", u"华东", {u"c", u"a"});
    Org().AddDepartment(t, &east, u"d1-1-1", u"上海", {u"d"});
    Org().AddDepartment(t, &sales, u"d1-2", u"华南", {u"e", u"c"});
    Org().AddDepartment(t, nullptr, u"d2", u"研发部", {u"f"});
    // the same department reached a second time, as a broken tree could name it
    Org().AddDepartment(t, &east, u"d1-2", u"华南", {u"g"});

    CommonCall::DepartmentTree tree;
    ASSERT_TRUE(CommonCall::GetDepartmentTree(u"t1", tree));
    EXPECT_EQ(tree.showTopDepartment, 0);
    ASSERT_EQ(tree.nodes.size(), 2u);
    EXPECT_EQ(tree.nodes[0].Name, CString(u"销售部"));
    ASSERT_EQ(tree.nodes[0].children.size(), 2u);
    EXPECT_EQ(tree.nodes[0].children[0].Id, CString(u"d1-1"));
    EXPECT_EQ(tree.nodes[0].children[0].children[0].Name, CString(u"上海"));
    EXPECT_EQ(tree.nodes[1].Id, CString(u"d2"));
    // The 5 and the nodes of the first call are left in place on purpose: a failed lookup has to
    // reset the tree to 1 and no nodes instead of leaving the old company's data.
    tree.showTopDepartment = 5;
    EXPECT_FALSE(CommonCall::GetDepartmentTree(u"unknown", tree));
    EXPECT_EQ(tree.showTopDepartment, 1);
    EXPECT_TRUE(tree.nodes.empty());

    std::vector<CString> members;
    std::set<CString> seen{u"b"};  // already listed by the caller
    // The walk goes down into a child before it turns to the next sibling. In d1 it takes a and
    // skips b, in d1-1 it takes c and skips a, then d from d1-1-1 and g from the nested d1-2. As
    // d1-2 is then done, e from the other d1-2 does not appear.
    CommonCall::CollectDepartmentMembers(members, u"d1", seen);
    // d1 (a), d1-1 (c), d1-1-1 (d), d1-2 under d1-1 (g), and d1-2 under d1 not again
    EXPECT_EQ(members, (std::vector<CString>{u"a", u"c", u"d", u"g"}));
    // The set grows with the members taken: b from the caller plus a, c, d and g make 5.
    // Department ids are not put into it.
    EXPECT_EQ(seen.size(), 5u);

    // With FetchChild at 0 the walk stops at the department itself, so d1 gives its own a and b.
    // The set has to be cleared too, or both would be skipped as already listed.
    t.FetchChild = 0;
    members.clear();
    seen.clear();
    CommonCall::CollectDepartmentMembers(members, u"d1", seen);
    EXPECT_EQ(members, (std::vector<CString>{u"a", u"b"}));
    // An unknown department adds nothing and leaves the members collected before.
    CommonCall::CollectDepartmentMembers(members, u"nowhere", seen);
    EXPECT_EQ(members.size(), 2u);
}

TEST_F(CompaniesTest, PublicAccountsByJidNumberAndListWithExactComparisons) {
    PublicAccountInfo news = Account(u"news@dururodi.kx.test", u"公司新闻", 0, u"8001");
    news.icon = u"icon";
    news.description = u"desc";
    news.tenementId = u"t1";
    news.admins = {u"alice@kx.test"};
    news.supportAssociates = {u"bob@kx.test"};
    PublicAccountInfo help = Account(u"help@dururodi.kx.test", u"Helpdesk", 1, u"8002");
    help.isInteractive = 1;
    // Shares number 8001 with the news account but has subscribeEnabled 1, so the lookup by number
    // has to choose between the two lists.
    PublicAccountInfo second = Account(u"second@dururodi.kx.test", u"Second", 1, u"8001");
    PublicAccountInfo later = Account(u"later@dururodi.kx.test", u"Later", 0, u"8003");
    PublicAccounts().accounts = {news, help, second, later, Account(u"nonumber@dururodi.kx.test", u"N", 0)};
    // The pack key uses the part of the address before the "@". This text replaces "Helpdesk",
    // while the news account has no pack entry and keeps its own name.
    Langs().Set(u"publicAccount.name.help", u"zh-CN", u"帮助台");

    EXPECT_EQ(CommonCall::GetPublicAccountName(u"news@dururodi.kx.test"), CString(u"公司新闻"));
    EXPECT_EQ(CommonCall::GetPublicAccountName(u"help@dururodi.kx.test"), CString(u"帮助台"));
    EXPECT_EQ(CommonCall::GetPublicAccountName(u"gone@dururodi.kx.test"), CString(u"未知名称"));
    EXPECT_EQ(CommonCall::GetPublicAccountIcon(u"news@dururodi.kx.test"), CString(u"icon"));
    EXPECT_EQ(CommonCall::GetPublicAccountDescription(u"news@dururodi.kx.test"), CString(u"desc"));
    EXPECT_EQ(CommonCall::GetPublicAccountTenementId(u"news@dururodi.kx.test"), CString(u"t1"));
    EXPECT_EQ(CommonCall::GetPublicAccountCallNum(u"help@dururodi.kx.test"), CString(u"8002"));
    // For an unknown account just the name has a fallback text; the icon comes back empty and the
    // yes-or-no questions below give false.
    EXPECT_EQ(CommonCall::GetPublicAccountIcon(u"gone@dururodi.kx.test"), CString());
    EXPECT_TRUE(CommonCall::IsPublicAccountInteractive(u"help@dururodi.kx.test"));
    EXPECT_FALSE(CommonCall::IsPublicAccountInteractive(u"gone@dururodi.kx.test"));
    EXPECT_TRUE(CommonCall::HasPublicAccount(u"news@dururodi.kx.test"));
    EXPECT_FALSE(CommonCall::HasPublicAccount(u"NEWS@dururodi.kx.test"));
    EXPECT_TRUE(CommonCall::IsPublicAccountAdmin(u"news@dururodi.kx.test", u"alice@kx.test"));
    EXPECT_FALSE(CommonCall::IsPublicAccountAdmin(u"news@dururodi.kx.test", u"Alice@kx.test"));
    EXPECT_TRUE(CommonCall::IsSupportAssociate(u"news@dururodi.kx.test", u"bob@kx.test"));
    EXPECT_FALSE(CommonCall::IsSupportAssociate(u"news@dururodi.kx.test", u"BOB@kx.test"));
    EXPECT_FALSE(CommonCall::IsSupportAssociate(u"gone@dururodi.kx.test", u"bob@kx.test"));
    EXPECT_TRUE(CommonCall::IsFollowedPublicAccount(u"news@dururodi.kx.test"));
    EXPECT_FALSE(CommonCall::IsFollowedPublicAccount(u"help@dururodi.kx.test"));
    EXPECT_TRUE(CommonCall::IsInAccounts2(u"help@dururodi.kx.test"));
    EXPECT_FALSE(CommonCall::IsInAccounts2(u"news@dururodi.kx.test"));

    // by call number: the subscribed list first, then the second list; an empty number finds nobody
    EXPECT_EQ(CommonCall::FindPublicAccountByCallNum(u"8001"), CString(u"news@dururodi.kx.test"));
    EXPECT_EQ(CommonCall::FindPublicAccountByCallNum(u"8002"), CString(u"help@dururodi.kx.test"));
    EXPECT_EQ(CommonCall::FindPublicAccountByCallNum(u"8003"), CString(u"later@dururodi.kx.test"));
    // The whole number has to match: "800" is the beginning of three numbers here and still finds
    // nobody.
    EXPECT_EQ(CommonCall::FindPublicAccountByCallNum(u"800"), CString());
    EXPECT_EQ(CommonCall::FindPublicAccountByCallNum(u""), CString());

    // Starts with one blank entry, so a size of 2 afterwards proves that the account was added
    // behind it and the list was not replaced.
    std::vector<PublicAccountInfo> out(1);
    CommonCall::FindSubscribedAccount(u"news@dururodi.kx.test", out);
    ASSERT_EQ(out.size(), 2u);  // appended
    EXPECT_EQ(out[1].jid, CString(u"news@dururodi.kx.test"));
    out.clear();
    // The choice follows isInteractive, which is set on the help account alone.
    CommonCall::CopyInteractiveAccounts(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].jid, CString(u"help@dururodi.kx.test"));
    out.clear();
    // The two are help and second, the accounts with subscribeEnabled 1. The list is cleared
    // before each copy so that its size comes from this call.
    CommonCall::CopyAccounts2(out);
    EXPECT_EQ(out.size(), 2u);
    out.clear();
    CommonCall::CopyVisibleAccounts(out);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(CompaniesTest, CustomerServiceAndMarkers) {
    EXPECT_EQ(CommonCall::GetCustomerServiceJid(), CString(u"customerservice@dururodi.kx.test"));
    // The address may stand anywhere in the text, so one with a resource such as "/visitor" behind
    // it still counts. Upper and lower case must match.
    EXPECT_TRUE(CommonCall::ContainsCustomerServiceJid(u"customerservice@dururodi.kx.test/visitor"));
    EXPECT_FALSE(CommonCall::ContainsCustomerServiceJid(u"CustomerService@dururodi.kx.test"));
    // The marker is found in the middle of an id, and its capitals are part of it.
    EXPECT_TRUE(CommonCall::HasPublicAccountMarker(u"x_PublicAccount_y"));
    EXPECT_FALSE(CommonCall::HasPublicAccountMarker(u"x_publicaccount"));
    EXPECT_EQ(CommonCall::GetBroadcastTitle(), CString(u"公告广播"));
}

}  // namespace
