/*
 * Checks how values get into page script: Escape keeps a text inside its quoted literal, and Call
 * puts each escaped argument in single quotes and joins them with commas.
 */
#include "common/Utility/ScriptText.h"

#include <gtest/gtest.h>

#include "tests/support/Text.h"

namespace {

// What may not stay as it is inside a quoted script literal, and what stays.
TEST(ScriptTextTest, EscapesWhatCouldEndTheLiteralOrTheScript) {
    // An HTML parser ends a script block at "</script>" even inside a string, hence \x3C for every
    // "<". U+2028 and U+2029 are line terminators in JavaScript.
    struct Case {
        const char16_t* text;
        const char16_t* escaped;
    } cases[] = {
        {u"", u""},
        {u"plain 中文 😀", u"plain 中文 😀"},
        {u"it's", u"it\\'s"},
        {u"say \"hi\"", u"say \\\"hi\\\""},
        {u"a\\b", u"a\\\\b"},
        {u"\\'", u"\\\\\\'"},
        {u"line1\r\nline2\nline3", u"line1\\r\\nline2\\nline3"},
        {u"tab\there", u"tab\\there"},
        {u"\u2028\u2029", u"\\u2028\\u2029"},
        {u"</script><img src=x onerror=alert(1)>", u"\\x3C/script>\\x3Cimg src=x onerror=alert(1)>"},
        {u"<!--", u"\\x3C!--"},
        {u"\x01\x1F\x7F", u"\\x01\\x1F\\x7F"},
    };
    for (const Case& c : cases) EXPECT_EQ(ScriptText::Escape(c.text), CString(c.escaped)) << U(c.text);
}

TEST(ScriptTextTest, CallQuotesEachArgument) {
    EXPECT_EQ(ScriptText::Call(u"resizeOrg", {}), CString(u"resizeOrg()"));
    // The 7 is quoted too: every argument reaches the function as a string.
    EXPECT_EQ(ScriptText::Call(u"exeCallback", {u"{\"a\":\"it's\"}", u"7"}),
              CString(u"exeCallback('{\\\"a\\\":\\\"it\\'s\\\"}', '7')"));
}

}  // namespace
