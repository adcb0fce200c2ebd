// Texts from outside as JavaScript string literals: the characters that could end the literal, the line
// or the script element are escaped, and every text reads back as itself.
#include "common/Utility/JsString.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/Text.h"

namespace {

// The text a JavaScript engine reads from the inside of a literal with the escapes Escape writes.
std::u16string Unescape(std::u16string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != u'\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char16_t e = s[++i];
        if (e == u'n') out += u'\n';
        else if (e == u'r') out += u'\r';
        else if (e == u't') out += u'\t';
        else if (e == u'u') {
            out += static_cast<char16_t>(std::stoi(std::string(s.begin() + i + 1, s.begin() + i + 5), nullptr, 16));
            i += 4;
        } else out += e;
    }
    return out;
}

TEST(JsStringTest, WhatCouldEndTheLiteralTheLineOrTheScriptIsEscaped) {
    struct Case {
        const char16_t* text;
        const char16_t* escaped;
    } cases[] = {
        {u"", u""},
        {u"plain 文字 😀", u"plain 文字 😀"},
        {u"it's \"quoted\"", u"it\\'s \\\"quoted\\\""},
        {u"back\\slash\\'", u"back\\\\slash\\\\\\'"},
        {u"a\nb\rc\td", u"a\\nb\\rc\\td"},
        {u"\u2028\u2029", u"\\u2028\\u2029"},
        {u"</script><script>", u"<\\/script><script>"},
        {u"</script><img src=x onerror=alert(1)>", u"<\\/script><img src=x onerror=alert(1)>"},
        {u"a/b </ /", u"a/b <\\/ /"},
        {u"\x01\x1f\x7f", u"\\u0001\\u001f\\u007f"},
        {u"');alert(1);('", u"\\');alert(1);(\\'"},
        {u"\\'", u"\\\\\\'"},
        {u"line1\r\nline2", u"line1\\r\\nline2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.text));
        EXPECT_EQ(JsString::Escape(c.text), CString(c.escaped));
    }
    EXPECT_EQ(JsString::Quote(u"O'Neil"), CString(u"'O\\'Neil'"));
}

TEST(JsStringTest, CallQuotesEachArgument) {
    EXPECT_EQ(JsString::Call(u"resizeOrg", {}), CString(u"resizeOrg()"));
    EXPECT_EQ(JsString::Call(u"exeCallback", {u"{\"a\":\"it's\"}", u"7"}),
              CString(u"exeCallback('{\\\"a\\\":\\\"it\\'s\\\"}', '7')"));
}

// A fragment is already a literal's inside (its texts as \uXXXX): it goes in once, the other arguments quoted.
TEST(JsStringTest, AFragmentGoesInAsItStandsAfterTheQuotedArguments) {
    EXPECT_EQ(JsString::CallWithFragment(u"initSearchList", {}, u"<li>\\u0042o</li>"),
              CString(u"initSearchList('<li>\\u0042o</li>')"));
    EXPECT_EQ(JsString::CallWithFragment(u"updateCallRecord", {u"it's"}, u"\\u0042"),
              CString(u"updateCallRecord('it\\'s', '\\u0042')"));
}

TEST(JsStringTest, AnyTextReadsBackAsItselfAndLeavesNothingRaw) {
    const char16_t alphabet[] = u"ab'\"\\/<>\n\r\t\u2028\u2029\x01\x7f文😀";
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 2);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        for (int n = round % 24; n > 0; --n) text += alphabet[pick(random)];
        const std::u16string escaped = JsString::Escape(CString(text)).Str();
        SCOPED_TRACE(U(text));
        ASSERT_EQ(Unescape(escaped), text);
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            const char16_t c = escaped[i];
            ASSERT_TRUE(c >= 0x20 && c != 0x7F && c != 0x2028 && c != 0x2029) << i;
            if (c == u'\\') {
                ++i;  // an escape and what it escapes
                continue;
            }
            ASSERT_TRUE(c != u'\'' && c != u'"') << i;
            ASSERT_FALSE(c == u'/' && i > 0 && escaped[i - 1] == u'<') << i;
        }
    }
}

}  // namespace
