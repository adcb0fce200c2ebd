// Paths as file URLs and back: the escaped characters ("?" too) in their places, "%" kept literal, UNC-style and
// drive-letter paths, and every path coming back unchanged (also one holding the escapes' own texts).
#include "common/Utility/FileUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(FileUrlTest, PathsBecomeUrlsAndComeBack) {
    struct Case {
        const char16_t* path;
        const char16_t* url;
    } cases[] = {
        {u"/home/me/My Pictures/#1/a.png", u"file:///home/me/My%20Pictures/%231/a.png"},
        {u"/data/100%/x%20y.png", u"file:///data/100%25/x%2520y.png"},
        {u"/p/{a}`b^'c'.png", u"file:///p/%7Ba%7D%60b%5E%27c%27.png"},
        {u"/p/%7B%25%27.png", u"file:///p/%257B%2525%2527.png"},
        // "?" would start a query: the browser would look for "/p/a" alone
        {u"/p/a?b.png", u"file:///p/a%3Fb.png"},
        {u"/p/图片&a+c;d.png", u"file:///p/图片&a+c;d.png"},
        {u"/p/%3F.png", u"file:///p/%253F.png"},
        {u"//server/share/a b.png", u"file:////server/share/a%20b.png"},
        {u"C:/Users/me/a.png", u"file:///C:/Users/me/a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.path).size());
        EXPECT_EQ(FilePathToUrl(c.path), CString(c.url));
        EXPECT_EQ(UrlToFilePath(c.url), CString(c.path));
    }
    // backslashes are separators
    EXPECT_EQ(FilePathToUrl(u"\\\\server\\share\\a.png"), CString(u"file:////server/share/a.png"));
    EXPECT_EQ(FilePathToUrl(u"C:\\a b\\c.png"), CString(u"file:///C:/a%20b/c.png"));
    EXPECT_EQ(FilePathToUrl(CString()), CString());
    EXPECT_EQ(UrlToFilePath(CString()), CString());
    // escapes other than ours stay as they are
    EXPECT_EQ(UrlToFilePath(u"file:///a/%41%2U%"), CString(u"/a/%41%2U%"));
}

// A path beside a page as a relative URL: the same escapes, and a first segment that would read as a
// scheme made plain.
TEST(FileUrlTest, RelativePathsStayRelative) {
    EXPECT_EQ(RelativePathToUrl(u"week #1_files/a b?.png"), CString(u"week%20%231_files/a%20b%3F.png"));
    EXPECT_EQ(RelativePathToUrl(u"javascript:x_files/a.png"), CString(u"./javascript:x_files/a.png"));
    EXPECT_EQ(RelativePathToUrl(u"a_files/b:c.png"), CString(u"a_files/b:c.png"));
    EXPECT_EQ(RelativePathToUrl(u"a_files\\c.png"), CString(u"a_files/c.png"));
}

}  // namespace
