// The directory search's match filters and the search module over its candidates: the filter table's
// edge cases (keyword normalisation, spellings, keypad digits, numbers shown, masked or hidden, the
// tenement prefix), the filter order by flags, the sort by matched-text length and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Org/OrgStorage.h"
#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Search/Search.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/VCardCodec.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

VCard Card(const char16_t* id, const char16_t* name, const char16_t* fullPy, const char16_t* shortPy,
           std::vector<std::pair<const char16_t*, const char16_t*>> numbers = {}) {
    VCard c;
    c.Id = id;
    c.AddAttr(u"name", u"", name);
    c.AddAttr(u"full_py", u"", fullPy);
    c.AddAttr(u"short_py", u"", shortPy);
    for (const auto& [key, value] : numbers) c.AddAttr(key, u"", value);
    return c;
}

void Show(VCard& c, const char16_t* key, const char16_t* mode) { c.Metas().push_back({u"showMode", u"", key, mode}); }

template <class F, class R>
std::string Matched(F filter, const R& record, const char16_t* keyword) {
    filter.SetKeyword(SearchText::NormaliseKeyword(keyword));
    CString text;
    return filter.Match(record, text) ? "+" + U(text) : "-";
}

TEST(SearchFilters, VCardFiltersFollowTheTable) {
    const VCard zhang = Card(u"z@kx.test", u"张三", u"zhangsan,zhangshan", u"ZS,zs");
    const VCard trad = Card(u"t@kx.test", u"張三", u"zhangsan", u"zs");
    struct Row {
        std::string filter;
        const VCard* card;
        const char16_t* keyword;
        std::string expected;
    } rows[] = {
        {"name", &zhang, u"张", "+张三"},
        {"name", &zhang, u"張", "-"},  // simplified and traditional are different characters
        {"name", &trad, u"張", "+張三"},
        {"pyf", &zhang, u"SHAN", "+zhangshan"},
        {"pyf", &zhang, u"zh s", "-"},  // "ZHS" in neither spelling
        {"pyf", &zhang, u"zhang s", "+zhangsan"},
        {"head", &zhang, u"z s", "+ZS"},
        {"t9", &zhang, u"9426", "+zhangsan,zhangshan"},  // the start of an alternative
        {"t9", &zhang, u"2647", "-"},                    // inside an alternative only
        {"t9", &zhang, u"97", "+ZS,zs"},                 // the initials ZS
        {"t9", &zhang, u"9426474", "+zhangsan,zhangshan"},  // "zhangsh": only the second alternative
    };
    for (const Row& r : rows) {
        std::string got = r.filter == "name"   ? Matched(FuzzyVCardNameFilter(), *r.card, r.keyword)
                          : r.filter == "pyf"  ? Matched(FuzzyVCardPYFFilter(), *r.card, r.keyword)
                          : r.filter == "head" ? Matched(FuzzyVCardPYHeadFilter(), *r.card, r.keyword)
                                               : Matched(FuzzyVCardT9Filter(), *r.card, r.keyword);
        EXPECT_EQ(got, r.expected) << r.filter << " " << U(r.keyword);
    }
}

TEST(SearchFilters, NumberFiltersSkipMaskedAndHiddenNumbers) {
    VCard c = Card(u"n@kx.test", u"N", u"", u"",
                   {{u"mobile", u"13800138000"}, {u"telephone", u"010-5555"}, {u"extTelephone", u"8001"},
                    {u"sipAccount", u"70018001"}});
    EXPECT_EQ(Matched(FuzzyVCardNumFilter(), c, u"800"), "+13800138000");
    EXPECT_EQ(Matched(FullVCardNumFilter(), c, u"70018001"), "+70018001");
    EXPECT_EQ(Matched(FullVCardNumFilter(), c, u"7001"), "-");
    Show(c, u"mobile", u"mask");
    Show(c, u"extTelephone", u"hide");
    EXPECT_EQ(Matched(FuzzyVCardNumFilter(), c, u"800"), "-");
    EXPECT_EQ(Matched(FuzzyVCardNumFilter(), c, u"5555"), "+010-5555");
    EXPECT_EQ(Matched(FullVCardNumFilter(), c, u"8001"), "-");

    // Members made from the card keep only the shown numbers; the exact filter takes the tenement prefix.
    SignedInUser user;
    GetTenementInfo().SipCode = u"7001";
    const SearchMember m = CSearch::MemberOf(c);
    EXPECT_TRUE(m.Number.IsEmpty());
    FullMemberNumFilter exact;
    exact.SetKeyword(u"8001");
    exact.SetPrefix(u"7001");
    CString text;
    ASSERT_TRUE(exact.Match(m, text));
    EXPECT_EQ(text, u"8001");
    FuzzyMemberNumFilter fuzzy;
    fuzzy.SetPrefix(u"7001");
    EXPECT_EQ(Matched(fuzzy, m, u"18001"), "-");  // the prefix is stripped first
    EXPECT_EQ(Matched(fuzzy, m, u"8001"), "+8001");
}

class SearchModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleOf<ISearch, CSearch>();
        env.Load<AppEnvironment::Threads::Manual>();
        search = ModuleSingleton<CSearch>::s_instance;
        search->SetOrgCards({Card(u"a@kx.test", u"张三丰", u"zhangsanfeng", u"zsf"),
                             Card(u"b@kx.test", u"张三", u"zhangsan", u"zs", {{u"mobile", u"13900001111"}}),
                             Card(u"c@kx.test", u"Zhao Si", u"zhaosi", u"zs"),
                             Card(u"d@kx.test", u"李四", u"lisi", u"ls", {{u"sipAccount", u"13900001111"}})});
    }
    Strings Members(const char16_t* keyword, int limit, int flags) {
        std::vector<FilterMatch> out;
        search->SearchMembers(keyword, out, limit, flags, ISearch::kSourceOrg, CString());
        Strings lines;
        for (const FilterMatch& m : out) lines.push_back(U(m.As<SearchMember>()->Id).substr(0, 1) + " " + U(m.MatchText));
        return lines;
    }
    Strings Cards(const char16_t* keyword, int limit, int flags) {
        std::vector<FilterMatch> out{{u"old", nullptr}};
        search->SearchVCards(keyword, out, limit, flags, ISearch::kSourceOrg, CString());
        Strings lines;
        for (const FilterMatch& m : out) lines.push_back(U(m.As<VCard>()->Id).substr(0, 1) + " " + U(m.MatchText));
        return lines;
    }

    StoreEnvironment env;
    CSearch* search = nullptr;
};

TEST_F(SearchModuleTest, FlagsPickTheFiltersInOrderAndLimitsCut) {
    // The first filter of the flags that accepts decides; members come in candidate order up to the limit.
    EXPECT_EQ(Members(u"zs", 10, 0x3F), (Strings{"a zsf", "b zs", "c zs"}));
    EXPECT_EQ(Members(u"zs", 2, 0x3F), (Strings{"a zsf", "b zs"}));
    EXPECT_EQ(Members(u"zs", 0, 0x3F), Strings{});  // a limit of 0 asks for nothing
    EXPECT_EQ(Members(u"zs", 10, 0), Strings{});
    EXPECT_EQ(Members(u"zh s", 10, 0x02 | 0x40 | 0x100), Strings{});  // bits above 0x20 are ignored
    EXPECT_EQ(Members(u"942", 10, 0x08), (Strings{"a zhangsanfeng", "b zhangsan", "c zhaosi"}));
    EXPECT_EQ(Members(u"97", 10, 0x08), (Strings{"a zsf", "b zs", "c zs"}));
    EXPECT_EQ(Members(u"", 3, 0x01), (Strings{"a 张三丰", "b 张三", "c Zhao Si"}));

    // Cards: shortest matched text first, then the limit.
    EXPECT_EQ(Cards(u"zhang", 10, 0x02), (Strings{"b zhangsan", "a zhangsanfeng"}));
    EXPECT_EQ(Cards(u"zhang", 1, 0x02), (Strings{"b zhangsan"}));
    EXPECT_EQ(Cards(u"zhang", 0, 0x02), Strings{});
    EXPECT_EQ(Cards(u"zs", 10, 0x02), Strings{});

    // Number look-ups: the exact number of the card or the member.
    const VCard* byNumber = search->FindVCardByNumber(u"13900001111");
    ASSERT_NE(byNumber, nullptr);
    EXPECT_EQ(byNumber->Id, u"b@kx.test");
    EXPECT_EQ(search->FindVCardByNumber(u"1390000"), nullptr);
    const SearchMember* member = search->FindMemberByNumber(u"13900001111");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->Id, u"b@kx.test");
}

TEST_F(SearchModuleTest, TheAsynchronousSearchMatchesOnTheStoresThreadAndHonoursItsCancelFlag) {
    struct Got {
        std::vector<std::pair<int, std::size_t>> results;
        void On(CancelContext*, VCardSearchResult* r) { results.emplace_back(r->Code, r->Results.size()); }
    } got;
    CancelContext cancel;
    search->SearchVCardsAsync(u"zhang", ISearch::VCardSearchFn(&got, &Got::On), 10, 0x02, ISearch::kSourceOrg, CString(),
                              &cancel);
    search->SearchVCardsAsync(u"zhang", ISearch::VCardSearchFn(&got, &Got::On), 10, 0x02, ISearch::kSourceOrg, CString(),
                              nullptr);
    // A reload replaces the candidates: the searches under way keep theirs.
    search->SetOrgCards({});
    env.app.Dispatcher().RunAll(LogicalThread::Store);
    cancel.m_cancel = 1;  // after the matching: Code -1 with the results found
    env.app.Dispatcher().RunUntilIdle();
    EXPECT_EQ(got.results, (std::vector<std::pair<int, std::size_t>>{{-1, 2}, {0, 2}}));
}

// A reload over the organisation store: the user-interface turn that receives the cards only hands them on
// (a large organisation's trimming stalled it for most of a second); the candidates change on that thread
// once the stores' thread has built them. Reloads asked while one is under way make one more after it (the
// sign-in asks one per company and one per stored batch of cards: each a read of the whole store).
TEST(SearchReload, TheCandidatesAreBuiltOnTheStoresThreadAndALaterReloadWins) {
    StoreEnvironment env;
    RegisterModuleOf<IOrgStorage, OrgStorage>();
    RegisterModuleOf<ISearch, CSearch>();
    RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
    env.Load<AppEnvironment::Threads::Manual>();
    ManualDispatcher& d = env.app.Dispatcher();
    OrgStorage* store = ModuleSingleton<OrgStorage>::s_instance;
    CSearch* search = ModuleSingleton<CSearch>::s_instance;
    ASSERT_EQ(store->Open(), 1);
    d.RunUntilIdle();
    const auto stored = [&](std::vector<VCard> cards) {
        store->SetVCards(std::move(cards), IOrgStorage::Done(), nullptr);
        d.RunUntilIdle();
    };
    stored({Card(u"a@kx.test", u"张三", u"zhangsan", u"zs"), Card(u"b@kx.test", u"李四", u"lisi", u"ls")});

    search->ReloadOrgCards();
    d.RunAll(LogicalThread::OrgDb);  // the cards read
    ASSERT_EQ(d.Pending(LogicalThread::UI), 1u);
    d.RunAll(LogicalThread::UI);  // they arrive: handed on, nothing built here
    EXPECT_EQ(search->OrgCandidates(), 0u);
    EXPECT_EQ(d.Pending(LogicalThread::Store), 1u);
    d.RunAll(LogicalThread::Store);  // built
    EXPECT_EQ(search->OrgCandidates(), 0u);  // not yet installed: the UI thread reads m_index unlocked
    d.RunAll(LogicalThread::UI);
    EXPECT_EQ(search->OrgCandidates(), 2u);
    std::vector<FilterMatch> found;
    search->SearchMembers(u"lisi", found, 10, SearchFlags::kFullPinyin, ISearch::kSourceOrg, CString());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].As<SearchMember>()->Id, u"b@kx.test");

    // Asked twice while one is under way: it is installed, then one more read brings what came meanwhile.
    stored({Card(u"c@kx.test", u"王五", u"wangwu", u"ww")});
    search->ReloadOrgCards();
    d.RunAll(LogicalThread::OrgDb);
    d.RunAll(LogicalThread::UI);  // the first's three cards handed on to be built
    store->SetVCards({Card(u"d@kx.test", u"赵六", u"zhaoliu", u"zl")}, IOrgStorage::Done(), nullptr);
    search->ReloadOrgCards();
    search->ReloadOrgCards();
    d.RunAll(LogicalThread::Store);  // the first's build
    d.RunAll(LogicalThread::OrgDb);  // the write; no second read yet
    ASSERT_TRUE(d.RunNext(LogicalThread::UI));  // the first's index arrives
    EXPECT_EQ(search->OrgCandidates(), 3u);
    EXPECT_EQ(d.Pending(LogicalThread::Store), 1u);  // the replaced index freed there
    EXPECT_EQ(d.Pending(LogicalThread::OrgDb), 1u);  // and the one more read
    d.RunUntilIdle();
    EXPECT_EQ(search->OrgCandidates(), 4u);
    EXPECT_EQ(d.PendingTotal(), 0u);

    // A reload under way when the user signs out installs nothing, and its index is freed on the stores'
    // thread; the next session's reload does not wait for it.
    search->ReloadOrgCards();
    d.RunAll(LogicalThread::OrgDb);
    d.RunAll(LogicalThread::UI);  // handed on to be built
    ModuleSingleton<ScriptedUserSession>::s_instance->SignOut(0);
    search->ReloadOrgCards();
    d.RunAll(LogicalThread::Store);  // the old build
    d.RunAll(LogicalThread::OrgDb);  // and the new read
    ASSERT_TRUE(d.RunNext(LogicalThread::UI));  // the old index
    EXPECT_EQ(search->OrgCandidates(), 0u);
    EXPECT_EQ(d.Pending(LogicalThread::Store), 1u);
    d.RunUntilIdle();
    EXPECT_EQ(search->OrgCandidates(), 4u);

    // Signing out frees the installed index there too (a large organisation's took long on this thread).
    ModuleSingleton<ScriptedUserSession>::s_instance->SignOut(0);
    EXPECT_EQ(search->OrgCandidates(), 0u);
    EXPECT_EQ(d.Pending(LogicalThread::Store), 1u);
    d.RunUntilIdle();
}

// The candidates are read at the session's first search of the organisation, then again for a load and
// for a change that names a company; a change that names none (an update that found nothing new, a
// load's end in the load's turn) reads nothing more. Nothing is read in a session that searches none.
TEST(SearchReload, TheFirstOrganisationSearchReadsTheCardsThenALoadOrAChangeNamingACompany) {
    StoreEnvironment env;
    RegisterModuleOf<IOrgStorage, OrgStorage>();
    RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
    RegisterModuleOf<ISearch, CSearch>();
    RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
    env.Load<AppEnvironment::Threads::Manual>();
    ManualDispatcher& d = env.app.Dispatcher();
    OrgStorage* store = ModuleSingleton<OrgStorage>::s_instance;
    InMemoryOrgCtrl* org = ModuleSingleton<InMemoryOrgCtrl>::s_instance;
    CSearch* search = ModuleSingleton<CSearch>::s_instance;
    ASSERT_EQ(store->Open(), 1);
    d.RunUntilIdle();
    store->SetVCards({Card(u"a@kx.test", u"张三", u"zhangsan", u"zs")}, IOrgStorage::Done(), nullptr);
    d.RunUntilIdle();
    TenementNode& t1 = org->AddTenement(u"kx-t1");
    const OrgChangedArgs none, updated{{}, {&t1}, {}};
    // The organisation's own events read nothing until it is searched; nor does a search of other sources.
    auto members = [&](int sourceMask) {
        std::vector<FilterMatch> found;
        search->SearchMembers(u"zs", found, 10, SearchFlags::kInitials, sourceMask, CString());
        return found.size();
    };
    auto untouched = [&] {
        org->OrgLoaded.Emit();
        org->OrgChanged.Emit(&updated);
        org->VCardsStored.Emit();
        EXPECT_EQ(members(ISearch::kSourceAccounts), 0u);
        EXPECT_EQ(d.RunUntilIdle(), 0);
        EXPECT_EQ(search->OrgCandidates(), 0u);
    };
    untouched();

    EXPECT_EQ(members(ISearch::kSourceOrg), 0u) << "the first search finds what was read before it";
    const int oneReload = d.RunUntilIdle();
    ASSERT_GT(oneReload, 0);
    EXPECT_EQ(members(ISearch::kSourceOrg), 1u);
    std::vector<FilterMatch> cards;
    search->SearchVCards(u"zs", cards, 10, SearchFlags::kInitials, ISearch::kSourceOrg, CString());
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(d.RunUntilIdle(), 0) << "read once";

    const struct {
        const char* name;
        OrgChangedArgs args;
        int reloads;
    } cases[] = {
        {"names none", {}, 0},
        {"a company updated", {{}, {&t1}, {}}, 1},
        {"a company added", {{&t1}, {}, {}}, 1},
        {"a company deleted", {{}, {}, {u"kx-t2"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        org->OrgLoaded.Emit();  // the load's end and its change in one turn
        org->OrgChanged.Emit(&c.args);
        EXPECT_EQ(d.RunUntilIdle(), (1 + c.reloads) * oneReload);
    }
    org->OrgChanged.Emit(&none);
    EXPECT_EQ(d.RunUntilIdle(), 0);

    // The next session starts unread again: its asynchronous search reads.
    ModuleSingleton<ScriptedUserSession>::s_instance->SignOut(0);
    d.RunUntilIdle();
    untouched();
    struct Got {
        std::vector<std::size_t> found;
        void On(CancelContext*, VCardSearchResult* r) { found.push_back(r->Results.size()); }
    } got;
    search->SearchVCardsAsync(u"zs", ISearch::VCardSearchFn(&got, &Got::On), 10, SearchFlags::kInitials,
                              ISearch::kSourceOrg, CString(), nullptr);
    d.RunUntilIdle();
    EXPECT_EQ(got.found, std::vector<std::size_t>{0});
    EXPECT_EQ(search->OrgCandidates(), 1u);
}

}  // namespace
