#pragma once
// The full-text tokenizer "kxtrigram" for SQLite's FTS3/FTS4 tables: every character of the text starts
// one token made of it and the next two (the last two characters start shorter ones), so that any
// substring of three or more characters is a phrase of consecutive tokens, and one or two characters
// are the prefix of a token. Characters are read from UTF-8 the way SQLite's LIKE reads them (bytes that
// are no character stand for themselves or U+FFFD) and ASCII letters are folded to lower case, as LIKE
// compares them; nothing else is folded. A token holds its characters as UTF-8 (values SQLite can never
// compare with a typed character become U+FFFD).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CppSQLite3DB;

namespace TrigramTokenizer {

constexpr const char* kName = "kxtrigram";
constexpr int kGram = 3;

// The next character of [*text, end) as SQLite's LIKE reads it; advances *text by at least one byte.
std::uint32_t ReadChar(const unsigned char** text, const unsigned char* end);

// Calls token(bytes, startOffset, endOffset, position) for every token of the UTF-8 text, in order.
void Tokenize(const char* text, int length,
              const std::function<void(const std::string& token, int start, int end, int position)>& token);

// A text that begins with this marker is a query phrase written by Phrase, never a message text (the
// bytes are no UTF-8 and SQLite never stores them from UTF-16); the store keeps message texts that
// begin so out of the index's input.
constexpr const char* kQueryMarker = "\xff\xfe";

// The characters of a UTF-8 text, each as the bytes a token holds for it.
std::vector<std::string> TokenChars(const char* text, int length);
// The phrase (the text between the quotes of an FTS query, marker included) that finds chars[from,
// from + count): its consecutive three-character tokens, or for one or two characters the tokens that
// begin with them (a prefix phrase, the closing quote must follow the "*").
std::string Phrase(const std::vector<std::string>& chars, std::size_t from, std::size_t count);

// Registers the tokenizer on the connection (the two-argument fts3_tokenizer() is enabled for the
// registration only). Throws CppSQLite3Exception when SQLite refuses.
void Register(CppSQLite3DB& db);

}  // namespace TrigramTokenizer
