/*
 * Decodes XPath expressions and checks what is recorded: a flat list of actions in which a part
 * follows the parts it is made of. Decode() runs an expression through a RecordingStream and hands
 * back its list, A() builds expected entries, and Contains() looks for them as a run, so a test
 * can pin just the actions it is about. The last two tests expect exceptions: syntax_error for
 * malformed text, syntax_overflow for well-formed text that is too long or too deep.
 */
#include "xpath/token_syntax_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/xpath/RecordingStream.h"
#include "xpath/xpath_error.h"

namespace {

// The tokens have to be there before decode() works on them. Exceptions from either call pass
// through to the test, and the list is returned by value because the stream holding it ends here.
std::vector<xpath_action> Decode(const char* expression) {
    RecordingStream s(expression);
    s.tokenize();
    s.decode();
    return s.actions.items();
}

// begin is not set here, so the expected lists say nothing about positions, which have a test of
// their own.
xpath_action A(int rule, int variant, int count = 0, const char* text = "") {
    xpath_action a;
    a.rule = rule;
    a.variant = variant;
    a.count = count;
    a.text = text;
    return a;
}

// Whether `actions` holds `wanted` as a contiguous run.
bool Contains(const std::vector<xpath_action>& actions, const std::vector<xpath_action>& wanted) {
    return std::search(actions.begin(), actions.end(), wanted.begin(), wanted.end()) != actions.end();
}

TEST(TokenSyntaxDecoderTest, IqExtensionPathRecordsTheExactActionList) {
    const std::vector<xpath_action> expected = {
        A(13, 1), A(5, 20), A(208, 0, 0, "iq"), A(206, 17), A(37, 15), A(7, 32), A(4, 7, 0),
        A(13, 1), A(5, 20), A(208, 0, 0, "xqExtension"), A(206, 17), A(37, 15), A(7, 32), A(4, 7, 0),
        A(3, 5, 7), A(3, 3, 0), A(2, 0, 0), A(1, 28), A(19, 21), A(18, 36), A(27, 53), A(26, 55),
        A(25, 38), A(24, 48), A(23, 35), A(22, 46), A(21, 43), A(14, 0),
    };
    EXPECT_EQ(Decode("/iq/xqExtension"), expected);
}

TEST(TokenSyntaxDecoderTest, EveryActionKnowsWhereItsPartBegins) {
    const auto actions = Decode("/iq/xqExtension");
    EXPECT_EQ(actions.back().begin, 0);         // Expr spans the whole list
    // Each of the two steps takes seven actions, so the second covers 7 to 13, and its closing
    // action at 13 points back to 7.
    EXPECT_EQ(actions[13].begin, 7);            // the second step
    EXPECT_EQ(actions[14].begin, 7);            // (3, 5, 7)
    for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_LE(actions[i].begin, static_cast<int>(i));
}

TEST(TokenSyntaxDecoderTest, RecordsTheAlternativesOfRules) {
    EXPECT_TRUE(Contains(Decode("/"), {A(2, 1, 0), A(1, 28)}));
    EXPECT_TRUE(Contains(Decode("count(a, b)"), {A(17, 0), A(16, 1, 2)}));
    EXPECT_TRUE(Contains(Decode("true()"), {A(208, 0, 0, "true"), A(206, 17), A(16, 0)}));
    EXPECT_TRUE(Contains(Decode("p:f(1)"), {A(207, 0, 0, "p"), A(208, 0, 0, "f"), A(206, 16)}));
    EXPECT_TRUE(Contains(Decode("p:*"), {A(37, 14, 0, "p"), A(7, 32)}));
    EXPECT_TRUE(Contains(Decode("a[1][2]"), {A(8, 0), A(4, 7, 2)}));
    EXPECT_TRUE(Contains(Decode("ancestor::a"), {A(6, 0, 41), A(5, 19)}));
    EXPECT_TRUE(Contains(Decode("comment()"), {A(5, 20), A(7, 29, 55)}));
    EXPECT_TRUE(Contains(Decode("processing-instruction('x')"), {A(7, 31, 54, "x")}));
    EXPECT_TRUE(Contains(Decode("a//b"), {A(3, 5, 7), A(3, 4, 0)}));
    EXPECT_TRUE(Contains(Decode(".."), {A(12, 1), A(4, 6)}));
    // Two predicates give two A(20, 26), one each; counting finds them although other actions lie
    // between.
    const auto filter = Decode("(a)[1][2]");
    EXPECT_EQ(std::count(filter.begin(), filter.end(), A(20, 25)), 3);  // the filter and the two numbers
    EXPECT_EQ(std::count(filter.begin(), filter.end(), A(20, 26)), 2);
}

TEST(TokenSyntaxDecoderTest, OperatorLevelsTakeChainsLeftToRight) {
    // "or" and the additive level have variants for the chain; the other levels mark it with count 1.
    EXPECT_TRUE(Contains(Decode("a or b or c"), {A(21, 44)}));
    EXPECT_TRUE(Contains(Decode("a or b or c"), {A(21, 45)}));
    EXPECT_TRUE(Contains(Decode("1 - 2 + 3"), {A(25, 40)}));
    EXPECT_TRUE(Contains(Decode("1 - 2 + 3"), {A(25, 41)}));
    EXPECT_TRUE(Contains(Decode("a and b and c"), {A(22, 47, 0)}));
    // The count of 1 sits on the second "and", and A(21, 43) follows it directly: the chain has
    // closed as (a and b) and c.
    EXPECT_TRUE(Contains(Decode("a and b and c"), {A(22, 47, 1), A(21, 43)}));
    EXPECT_TRUE(Contains(Decode("8 div 4 mod 3"), {A(26, 58, 1), A(25, 38)}));
    EXPECT_TRUE(Contains(Decode("1 < 2 >= 3"), {A(24, 52, 1), A(23, 35)}));
}

TEST(TokenSyntaxDecoderTest, MalformedExpressionsAreSyntaxErrors) {
    // Grammatical text that only the evaluator rejects, such as a call of an unknown function,
    // does not belong here: it decodes and fails later.
    const char* cases[] = {
        "", " ", "-", "a:", ")", "]", "(", "/a/", "/a[", "/a[1", "a b", "1 2", "f(1,)", "f(1", "@", "::a",
        "a | ", "child::", "1.2.3", "1e5", "'open", "!", "a ! = b", "$", "//", "a[]", "node(1)",
        "processing-instruction(1)", "a::b", "p:", "$1",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_THROW(Decode(c), syntax_error);
    }
}

TEST(TokenSyntaxDecoderTest, HostileLengthAndNestingOverflow) {
    std::string deep(2000, '(');
    deep += "1" + std::string(2000, ')');
    EXPECT_THROW(Decode(deep.c_str()), syntax_overflow);

    // Nothing is nested here: 5000 additions in a row show that length is bounded as well as
    // depth.
    std::string chain = "1";
    for (int i = 0; i < 5000; ++i) chain += "+1";
    EXPECT_THROW(Decode(chain.c_str()), syntax_overflow);

    std::string negations(1000, '-');
    negations += "1";
    EXPECT_THROW(Decode(negations.c_str()), syntax_overflow);

    std::string predicates = "a";
    for (int i = 0; i < 300; ++i) predicates += "[a";
    predicates += std::string(300, ']');
    EXPECT_THROW(Decode(predicates.c_str()), syntax_overflow);

    // Moderate nesting is fine.
    std::string nested(20, '(');
    nested += "1" + std::string(20, ')');
    EXPECT_NO_THROW(Decode(nested.c_str()));
}

}  // namespace
