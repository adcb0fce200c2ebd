// The order of sort keys: letters and digits only, letters before digits, prefixes first.
#include <gtest/gtest.h>

#include "base/SortKey.h"
#include "tests/support/Text.h"

TEST(SortKeyLess, OrdersByLettersAndDigitsOnly) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool less;
    };
    const Case cases[] = {
        {u"AB", u"A1", true},    {u"A1", u"AB", false},  // a letter before a digit
        {u"A", u"AB", true},     {u"AB", u"A", false},   // a prefix first
        {u"ab", u"AC", true},    {u"zs", u"ZS", false},  // case ignored; equal is not less
        {u"", u"", false},       {u"", u"A", true},      {u"1", u"9", true},
        {u"Z", u"0", true},      {u"a-b", u"AB", false}, {u"张A", u"B", true},  // others dropped
        {u"A_C", u"AB", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SortKeyLess(c.a, c.b), c.less) << U(c.a) << " < " << U(c.b);
}
