/*
 * Runs the plug-in's text stack through TestStack, whose HeapNodes counter tells whether every
 * popped node was given back. NsisStack works on the caller's top pointer, so a test can also link
 * a node it filled by hand into s.top and pop that.
 */
#include <gtest/gtest.h>

#include <climits>

#include "installer-plugin/NsisStack.h"
#include "installer-plugin/PluginText.h"
#include "tests/installer-plugin/SetupDoubles.h"

using instreltest::TestStack;

TEST(NsisStackTest, PopsWhatWasPushedLastFirstAndFreesEveryNode) {
    TestStack s;
    s.Push({u"first", u"second"});
    EXPECT_EQ(s.nodes.live, 2);
    EXPECT_EQ(s.stack.PopText(), u"second");
    EXPECT_EQ(s.stack.PopText(), u"first");
    EXPECT_EQ(s.top, nullptr);
    EXPECT_EQ(s.nodes.live, 0);
}

TEST(NsisStackTest, AnEmptyStackGivesEmptyTextAndZero) {
    TestStack s;
    EXPECT_EQ(s.stack.PopText(), u"");
    EXPECT_EQ(s.stack.PopNumber(), 0);
    EXPECT_EQ(s.nodes.live, 0);
    // Without a top pointer there is no stack to work on: a pop gives empty text and a push
    // reports false.
    instrel::NsisStack none(nullptr, 1024, s.nodes);
    EXPECT_EQ(none.PopText(), u"");
    EXPECT_FALSE(none.PushText(u"x"));
}

TEST(NsisStackTest, APushIsCutToOneLessThanTheStringSizeInANodeOfThatSize) {
    TestStack s(8);
    // Ten characters are cut to seven, which with the terminating zero fill the eight asked for
    // beside the node itself.
    ASSERT_TRUE(s.stack.PushText(u"abcdefghij"));
    EXPECT_EQ(s.nodes.lastBytes, sizeof(instrel::StackNode) + 8 * sizeof(char16_t));
    EXPECT_EQ(s.stack.PopText(), u"abcdefg");
}

// The installer's own nodes hold up to the string size characters: a text that long comes whole, one
// without its terminating zero stops at the string size.
TEST(NsisStackTest, APoppedTextIsKeptWholeUpToTheStringSize) {
    for (int size : {1024, 8192}) {
        SCOPED_TRACE(size);
        TestStack s(size);
        auto* node = s.nodes.Allocate(sizeof(instrel::StackNode) + (size + 8) * sizeof(char16_t));
        std::fill_n(node->text, size + 8, u'x');
        node->text[size] = 0;
        s.top = node;
        EXPECT_EQ(s.stack.PopText(), std::u16string(size, u'x'));

        node = s.nodes.Allocate(sizeof(instrel::StackNode) + (size + 8) * sizeof(char16_t));
        // No zero is written this time. The eight characters past the string size belong to the
        // allocation, so a pop that missed the limit would return a longer text and fail the
        // comparison.
        std::fill_n(node->text, size + 8, u'y');
        s.top = node;
        EXPECT_EQ(s.stack.PopText(), std::u16string(size, u'y'));
        EXPECT_EQ(s.nodes.live, 0);
    }
    // 5000 characters lie above the default size of 1024 but below 8192, so the limit must come
    // from the size given to the stack.
    TestStack big(8192);
    big.stack.PushText(std::u16string(5000, u'z'));
    EXPECT_EQ(big.stack.PopText().size(), 5000u);
}

TEST(NsisStackTest, NumbersAreReadAsDecimalWithTheirSign) {
    const struct {
        const char16_t* text;
        int number;
    } cases[] = {
        {u"12", 12},
        {u"-3", -3},
        {u"x", 0},
        {u"", 0},
        {u"+7", 7},
        {u"42abc", 42},
        {u" 5", 5},
        {u"0x10", 0},
        {u"2147483647", INT_MAX},
        {u"99999999999", INT_MAX},
        {u"-99999999999", INT_MIN},
    };
    // Reading stops at the first character that is no digit, so "0x10" gives 0 and "42abc" 42;
    // numbers out of range end at the limits of int.
    for (const auto& c : cases) {
        SCOPED_TRACE(instrel::Narrow(c.text));
        TestStack s;
        s.Push({c.text});
        EXPECT_EQ(s.stack.PopNumber(), c.number);
        EXPECT_EQ(s.nodes.live, 0);
    }
}
