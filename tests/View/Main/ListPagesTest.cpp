#include "View/Main/ListPages.h"

#include <gtest/gtest.h>

#include "tests/support/Text.h"

namespace {

std::vector<CString> Ids(int count, const char16_t* prefix = u"id") {
    std::vector<CString> ids;
    for (int i = 0; i < count; ++i) {
        CString id;
        id.Format(u"%s%d", prefix, i);
        ids.push_back(id);
    }
    return ids;
}

// Page sizes shown, one per page, and the last-page flag of each.
struct Walk {
    std::vector<std::size_t> sizes;
    std::vector<bool> last;
};

Walk WalkAll(ListPages& pages) {
    Walk walk;
    do {
        walk.sizes.push_back(pages.Current().size());
        walk.last.push_back(pages.CurrentIsLast());
    } while (pages.Next());
    return walk;
}

TEST(ListPages, PagesBySizeAndTheirEnd) {
    struct Case {
        std::size_t pageSize;
        int ids;
        std::vector<std::size_t> sizes;
        std::vector<bool> last;
    } cases[] = {
        {20, 45, {20, 20, 5}, {false, false, true}},
        {20, 20, {20}, {true}},
        {20, 0, {0}, {false}},  // an empty first page, not marked last
        {100, 250, {100, 100, 50}, {false, false, true}},
    };
    for (const Case& c : cases) {
        ListPages pages(c.pageSize);
        pages.Reset(Ids(c.ids));
        const Walk walk = WalkAll(pages);
        EXPECT_EQ(walk.sizes, c.sizes) << c.ids;
        EXPECT_EQ(walk.last, c.last) << c.ids;
        // Past the last page, asking again changes nothing.
        const int at = pages.CurrentIndex();
        EXPECT_FALSE(pages.Next());
        EXPECT_EQ(pages.CurrentIndex(), at);
    }
}

TEST(ListPages, PagesKeepOrderAndAResetOrClearReplacesThem) {
    ListPages pages(20);
    pages.Reset(Ids(45));
    ASSERT_TRUE(pages.Next());
    EXPECT_EQ(pages.Current().front(), CString(u"id20"));
    EXPECT_EQ(pages.Current().back(), CString(u"id39"));

    pages.Reset(Ids(3, u"b"));
    EXPECT_EQ(pages.CurrentIndex(), 0);
    EXPECT_EQ(pages.Current(), Ids(3, u"b"));

    pages.Clear();  // the search closed
    EXPECT_TRUE(pages.Current().empty());
    EXPECT_FALSE(pages.Next());
}

TEST(ListPages, CollectGroups) {
    const std::vector<std::vector<CString>> groups = {{u"a", u"b"}, {}, {u"b", u"c"}};
    auto idsOf = [](const std::vector<CString>& g) -> const std::vector<CString>& { return g; };
    EXPECT_EQ(ListPages::Collect(groups, idsOf), (std::vector<CString>{u"a", u"b", u"b", u"c"}));
    // A friend in two groups is listed once.
    EXPECT_EQ(ListPages::Collect(groups, idsOf, true), (std::vector<CString>{u"a", u"b", u"c"}));
}

}  // namespace
