// The trigram tokenizer of the message search index: every input is a message text as SQLite hands it
// over (any bytes; one that begins with the query marker gets a blank first, as the store does). Besides crashes it stops on a broken contract: one token per character, in order,
// within the text, each the character and the next two; a query phrase of any piece of the text gives
// exactly the text's tokens there; and wherever SQLite's LIKE finds a piece in the text, the index's
// MATCH finds the text too (so the index never loses a hit of LIKE).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SQLite/CppSQLite3DB.h"
#include "SQLite/TrigramTokenizer.h"

namespace {

struct Token {
    std::string bytes;
    int start, end, position;
};

std::vector<Token> Tokens(const std::string& text) {
    std::vector<Token> tokens;
    TrigramTokenizer::Tokenize(text.data(), static_cast<int>(text.size()),
                               [&](const std::string& token, int start, int end, int position) {
                                   tokens.push_back({token, start, end, position});
                               });
    return tokens;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

CppSQLite3DB& Db() {
    static CppSQLite3DB* db = [] {
        auto* d = new CppSQLite3DB;
        d->open(u":memory:");
        TrigramTokenizer::Register(*d);
        d->execDML(u"CREATE VIRTUAL TABLE t USING fts4(x, tokenize=kxtrigram)");
        return d;
    }();
    return *db;
}

// The LIKE pattern (escape "/") that finds the bytes anywhere.
std::string Contains(const std::string& piece) {
    std::string pattern = "%";
    for (char c : piece) {
        if (c == '%' || c == '_' || c == '/') pattern += '/';
        pattern += c;
    }
    return pattern + "%";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    Tokens(text);  // as it stands (a query when it begins with the marker): only no crash
    // The store indexes a text that begins with the query marker with a blank before it.
    if (text.rfind(TrigramTokenizer::kQueryMarker, 0) == 0) text.insert(text.begin(), ' ');
    size = text.size();
    const std::vector<std::string> chars = TrigramTokenizer::TokenChars(text.data(), static_cast<int>(text.size()));
    const std::vector<Token> tokens = Tokens(text);

    Check(tokens.size() == chars.size());
    std::vector<int> starts;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        Check(t.position == static_cast<int>(i));
        Check(t.start >= 0 && t.start < t.end && t.end <= static_cast<int>(size));
        Check(i == 0 || t.start > tokens[i - 1].start);
        std::string expected;
        for (std::size_t k = i; k < chars.size() && k < i + 3; ++k) expected += chars[k];
        Check(t.bytes == expected && t.bytes.size() <= 12);
        starts.push_back(t.start);
    }
    starts.push_back(static_cast<int>(size));

    // Query phrases of pieces of the text: the text's own tokens, in query mode.
    for (std::size_t from = 0; from < chars.size() && from < 8; ++from)
        for (std::size_t count = 1; from + count <= chars.size() && count <= 7; ++count) {
            const std::string phrase = TrigramTokenizer::Phrase(chars, from, count);
            const std::vector<Token> query = Tokens(phrase);
            if (count < 3) {
                Check(query.size() == 1 && tokens[from].bytes.rfind(query[0].bytes, 0) == 0);
                Check(phrase.back() == '*' && query[0].end == static_cast<int>(phrase.size()) - 1);
            } else {
                Check(query.size() == count - 2);
                for (std::size_t j = 0; j < query.size(); ++j) Check(query[j].bytes == tokens[from + j].bytes);
            }
        }

    // Against SQLite: a piece that LIKE finds, the index finds.
    CppSQLite3DB& db = Db();
    db.execDML(u"DELETE FROM t");
    CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO t(docid, x) VALUES(1, CAST(?1 AS TEXT))");
    insert.bindBlob(1, text.data(), static_cast<int>(text.size()));
    insert.execDML();
    CppSQLite3Statement like = db.compileStatement(u"SELECT count(*) FROM t WHERE x LIKE CAST(?1 AS TEXT) ESCAPE '/'");
    CppSQLite3Statement match = db.compileStatement(u"SELECT count(*) FROM t WHERE t MATCH ?1");
    for (std::size_t from = 0; from < chars.size() && from < 6; ++from)
        for (std::size_t count = 1; from + count <= chars.size() && count <= 8; ++count) {
            const std::string piece = text.substr(static_cast<std::size_t>(starts[from]),
                                                  static_cast<std::size_t>(starts[from + count] - starts[from]));
            if (piece.find('\0') != std::string::npos) continue;
            const std::string pattern = Contains(piece);
            like.bindBlob(1, pattern.data(), static_cast<int>(pattern.size()));
            if (like.execQuery().getIntField(0) != 1) continue;
            const std::string expression = '"' + TrigramTokenizer::Phrase(chars, from, count) + '"';
            match.bindBlob(1, expression.data(), static_cast<int>(expression.size()));
            Check(match.execQuery().getIntField(0) == 1);
        }
    return 0;
}
