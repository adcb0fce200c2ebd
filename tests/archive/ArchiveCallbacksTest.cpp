/*
 * Runs ResolveItemPath over a table of item names as an archive may store them, and expects either
 * a path below the destination or an empty optional for a refusal. Backslashes count as
 * separators, and empty and "." parts drop out.
 */
#include "archive/intl/ArchiveCallbacks.h"

#include <gtest/gtest.h>

#include "base/StringHelper.h"

namespace {

using SevenZip::intl::ResolveItemPath;

struct PathCase {
    const char16_t* item;
    const char16_t* expected;  // null: refused
};

TEST(ArchiveCallbacksTest, ItemPathsStayBelowTheDestination) {
    // A part that is exactly ".." is refused even where the path would not leave the destination,
    // as in "a/..", while "..a" and "b.." are ordinary names. A drive prefix is only cleaned: "C:"
    // becomes the folder "C_".
    const PathCase cases[] = {
        {u"a.txt", u"/d/a.txt"},
        {u"sub/a.txt", u"/d/sub/a.txt"},
        {u"sub\\a.txt", u"/d/sub/a.txt"},
        {u"./sub//a.txt", u"/d/sub/a.txt"},
        {u"./", u"/d"},
        {u"", u"/d/[Content]"},
        {u"a:b?c*d|e<f>g\"h\x01.txt", u"/d/a_b_c_d_e_f_g_h_.txt"},
        {u"C:\\x.txt", u"/d/C_/x.txt"},
        {u"..a/b..", u"/d/..a/b.."},
        {u"..", nullptr},
        {u"../x", nullptr},
        {u"a/../../x", nullptr},
        {u"a/..", nullptr},
        {u"..\\x", nullptr},
        {u"/etc/passwd", nullptr},
        {u"\\\\server\\share\\x", nullptr},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(StringHelper::CStringToUtf8(c.item)));
        std::optional<CString> got = ResolveItemPath(u"/d", c.item);
        if (c.expected) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.expected);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
    // A slash at the end of the destination is not doubled, and an empty destination gives a
    // relative path.
    EXPECT_EQ(ResolveItemPath(u"/d/", u"a").value(), u"/d/a");
    EXPECT_EQ(ResolveItemPath(u"", u"a").value(), u"a");
}

}  // namespace
