/*
 * Runs expressions through the tokenizer and compares the whole token list, flattened to one
 * string, with the expected text. The tests share one helper that stops after the raw scan or goes
 * on to the merge, so a failure can be placed in one of the two stages. Order, kind and text of
 * the tokens are thus checked together.
 */
#include "xpath/xpath_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/xpath/RecordingStream.h"
#include "xpath/token_syntax_decoder.h"
#include "xpath/xpath_action_list.h"

namespace {

// The tokens as "kind:text" joined by blanks (kind by its name).
std::string Tokens(const char* expression, bool merged) {
    RecordingStream s(expression);
    s.tokenize();
    // Merging works on the list that tokenize() has filled, so it has to come second.
    if (merged) s.tokens().merge_tokens();
    std::string out;
    for (const auto& t : s.tokens().tokens()) {
        // The blank goes only between tokens, so an empty list stays "".
        if (!out.empty()) out += ' ';
        out += std::string(xpath_token_kind_name(t.kind)) + ":" + t.text;
    }
    return out;
}

struct TokenCase {
    const char* expression;
    // The first colon after a kind name is the separator: "colon::" is kind "colon" with text ":",
    // and ":::::" is kind "::" with text "::".
    const char* tokens;
};

TEST(XPathStreamTest, MergedTokensFollowXPathLexicalRules) {
    const TokenCase cases[] = {
        {"/iq/xqExtension", "slash:/ NCName:iq slash:/ NCName:xqExtension"},
        {"/a/@id", "slash:/ NCName:a slash:/ at:@ NCName:id"},
        {"count(//a)", "NCName:count opening parenthesis:( //:// NCName:a closing parenthesis:)"},
        {"text()", "text:text opening parenthesis:( closing parenthesis:)"},
        {"text ()", "text:text opening parenthesis:( closing parenthesis:)"},
        {"text", "NCName:text"},
        {".5 + 1.5", "Number:.5 plus:+ Number:1.5"},
        {"1.2.3", "Number:1.2 Number:.3"},
        {"a.b-c_d", "NCName:a.b-c_d"},
        {"a:b", "NCName:a colon:: NCName:b"},
        {"a::b", "NCName:a ::::: NCName:b"},
        {"child::b", "child:child ::::: NCName:b"},
        {"'it''s'", "literal:it literal:s"},
        {"\"it's\"", "literal:it's"},
        {"a != b", "NCName:a !=:!= NCName:b"},
        {"a ! = b", "NCName:a exclamation (!):! equal:= NCName:b"},
        {"///", "//:// slash:/"},
        {"a<=b>=c", "NCName:a <=:<= NCName:b >=:>= NCName:c"},
        {"../..", "..:.. slash:/ ..:.."},
        // Operator names are operators only after an operand; elsewhere they are names.
        {"div div div", "NCName:div div:div NCName:div"},
        {"/and/or", "slash:/ NCName:and slash:/ NCName:or"},
        {"@mod mod 2", "at:@ NCName:mod mod:mod Number:2"},
        {"* * *", "star:* star:* star:*"},
        {"/node/comment", "slash:/ NCName:node slash:/ NCName:comment"},
        {"node()", "node:node opening parenthesis:( closing parenthesis:)"},
        // A name continues through UTF-8 sequences.
        {"/\xe5\x90\x8d\xe5\xad\x97", "slash:/ NCName:\xe5\x90\x8d\xe5\xad\x97"},
        {" a ", "NCName:a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(Tokens(c.expression, true), c.tokens);
    }
}

TEST(XPathStreamTest, RawTokensKeepBlanksAndSingleCharacters) {
    // The double blank is the text of the space token followed by the separator.
    EXPECT_EQ(Tokens("a / /b", false), "NCName:a space:  slash:/ space:  slash:/ NCName:b");
    // Before merging, "text" is a keyword only right before "(".
    EXPECT_EQ(Tokens("text()", false), "text:text opening parenthesis:( closing parenthesis:)");
    // The blank hides the parenthesis from the raw scan; the merged form of the same input gives
    // "text:text".
    EXPECT_EQ(Tokens("text ()", false), "NCName:text space:  opening parenthesis:( closing parenthesis:)");
}

TEST(XPathStreamTest, UnterminatedLiteralBecomesOneUnacceptableToken) {
    // The token keeps its opening quote and runs to the end of the input, whereas a closed literal
    // loses its quotes.
    EXPECT_EQ(Tokens("/a/b = 'x", true), "slash:/ NCName:a slash:/ NCName:b equal:= none:'x");
}

TEST(XPathStreamTest, NullExpressionIsEmpty) {
    EXPECT_EQ(Tokens(nullptr, true), "");
    EXPECT_EQ(Tokens("", true), "");
}

}  // namespace
