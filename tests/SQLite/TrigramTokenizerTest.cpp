// The search index's trigram tokenizer: characters read as SQLite's LIKE reads them, ASCII folded,
// one token per character; query phrases; and in SQLite, MATCH finds what LIKE finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLite/CppSQLite3DB.h"
#include "SQLite/TrigramTokenizer.h"
#include "tests/support/Text.h"

namespace {

std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    TrigramTokenizer::Tokenize(text.data(), static_cast<int>(text.size()),
                               [&](const std::string& token, int, int, int) { tokens.push_back(token); });
    return tokens;
}

TEST(TrigramTokenizerTest, EveryCharacterStartsATokenOfItAndTheNextTwo) {
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"A", {"a"}},
        {"AbCd", {"abc", "bcd", "cd", "d"}},
        {"\xc3\x84rg", {"\xc3\x84rg", "rg", "g"}},  // only ASCII is folded, as LIKE folds
        {"\xe4\xbc\x9a\xe8\xae\xae!", {"\xe4\xbc\x9a\xe8\xae\xae!", "\xe8\xae\xae!", "!"}},
        {"\xf0\x9f\x8e\x89x", {"\xf0\x9f\x8e\x89x", "x"}},
        // Broken UTF-8 as LIKE reads it: a lead byte takes the continuation bytes after it, a stray
        // continuation byte stands for itself, a surrogate is U+FFFD.
        {"\xc3(\x80\xed\xa0\x80",
         {"\xef\xbf\xbd(\xc2\x80", "(\xc2\x80\xef\xbf\xbd", "\xc2\x80\xef\xbf\xbd", "\xef\xbf\xbd"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(TrigramTokenizerTest, PhrasesAreTheTextsTokensOrAPrefix) {
    const std::vector<std::string> chars = TrigramTokenizer::TokenChars("xBudget", 7);
    EXPECT_EQ(Tokens(TrigramTokenizer::Phrase(chars, 1, 6)), (std::vector<std::string>{"bud", "udg", "dge", "get"}));
    const std::string prefix = TrigramTokenizer::Phrase(chars, 1, 2);
    EXPECT_EQ(prefix.back(), '*');
    EXPECT_EQ(Tokens(prefix), std::vector<std::string>{"bu"});
}

TEST(TrigramTokenizerTest, MatchFindsWhatLikeFindsInSqlite) {
    CppSQLite3DB db;
    db.open(u":memory:");
    TrigramTokenizer::Register(db);
    db.execDML(u"CREATE VIRTUAL TABLE t USING fts4(x, tokenize=kxtrigram)");
    db.execDML(u"INSERT INTO t(docid, x) VALUES(1, 'Meeting about the BUDGET, \u4f1a\u8bae\u5ba4 \U0001F389 100%')");
    db.execDML(u"INSERT INTO t(docid, x) VALUES(2, 'budge it \u4f1a')");
    CppSQLite3Statement match = db.compileStatement(u"SELECT group_concat(docid) FROM t WHERE t MATCH ?1");
    auto find = [&](const std::string& text) {
        const std::vector<std::string> chars = TrigramTokenizer::TokenChars(text.data(), static_cast<int>(text.size()));
        const std::string expression = '"' + TrigramTokenizer::Phrase(chars, 0, chars.size()) + '"';
        match.bindBlob(1, expression.data(), static_cast<int>(expression.size()));
        return U(match.execQuery().getStringField(0));
    };
    EXPECT_EQ(find("budget"), "1");
    EXPECT_EQ(find("BUDGE"), "1,2");
    EXPECT_EQ(find("\xe4\xbc\x9a\xe8\xae\xae"), "1");
    EXPECT_EQ(find("\xe4\xbc\x9a"), "1,2");
    EXPECT_EQ(find("\xf0\x9f\x8e\x89"), "1");
    EXPECT_EQ(find("0%"), "1");
    EXPECT_EQ(find("zebra"), "");
}

}  // namespace
