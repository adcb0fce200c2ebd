/*
 * Cuts UTF-8 text into overlapping three-character tokens for a full-text index and writes the
 * phrases that search it. FTS works through kModule: Create once, then for each input Open, Next
 * until kDone, and Close. Open checks for the query marker; Next then either slides a window over
 * the characters or decodes the hex words written by Phrase. Text and query characters both pass
 * through ReadChar and Encode, so their tokens agree byte for byte. Tokenize drives the same
 * cursor without FTS.
 */
#include "SQLite/TrigramTokenizer.h"

#include <cstring>
#include <new>

#include "SQLite/CppSQLite3DB.h"

namespace {

// The tokenizer interface of FTS3 (SQLite's fts3_tokenizer.h, version 0).
struct Tokenizer;
struct Cursor;
// FTS calls through these slots by their place in the struct, so their order and signatures must
// not change.
struct TokenizerModule {
    int iVersion;
    int (*xCreate)(int argc, const char* const* argv, Tokenizer** tokenizer);
    int (*xDestroy)(Tokenizer* tokenizer);
    int (*xOpen)(Tokenizer* tokenizer, const char* input, int bytes, Cursor** cursor);
    int (*xClose)(Cursor* cursor);
    int (*xNext)(Cursor* cursor, const char** token, int* bytes, int* start, int* end, int* position);
};
// FTS finds the function table through this first field.
struct Tokenizer {
    const TokenizerModule* module;
};
// FTS writes the tokenizer pointer through its own view of the struct, so that field must stay
// first.
struct Cursor {
    Tokenizer* tokenizer;  // set by FTS
    const unsigned char* input;
    int length;
    int offset;    // byte offset of the next token's first character
    int position;  // number of that character
    bool query;    // the input is a query: hex tokens after the marker
    // Room for three characters of up to four bytes, 12 in all. Each Next overwrites it, so a
    // returned token lasts only until the following call.
    char token[TrigramTokenizer::kGram * 4];
};

// The values of SQLITE_OK, SQLITE_DONE and SQLITE_NOMEM, which FTS expects back.
constexpr int kOk = 0, kDone = 101, kNoMem = 7;

// SQLite's table of the value bits of a UTF-8 lead byte from 0xc0 on.
const unsigned char kLeadBits[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// One character as token bytes: ASCII folded, values outside Unicode as U+FFFD.
int Encode(std::uint32_t c, char* out) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    // Also caps the result at four bytes, the size the callers' buffers count on.
    if (c > 0x10ffff) c = 0xfffd;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xc0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3f));
        return 2;
    }
    // For example, 0x20ac becomes e2 82 ac.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (c & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (c & 0x3f));
    return 4;
}

// Declared ahead because kModule needs its address while its body needs kModule's.
int Create(int, const char* const*, Tokenizer** tokenizer);
int Destroy(Tokenizer* tokenizer) {
    delete tokenizer;
    return kOk;
}
// The cursor points into the input without copying it, so the input must outlive the cursor. A
// negative byte count means the text runs to its NUL. The tokenizer argument is unused, which lets
// Tokenize pass null.
int Open(Tokenizer*, const char* input, int bytes, Cursor** cursor) {
    auto* c = new (std::nothrow) Cursor{};
    if (!c) return kNoMem;
    c->input = reinterpret_cast<const unsigned char*>(input ? input : "");
    c->length = input ? (bytes < 0 ? static_cast<int>(std::strlen(input)) : bytes) : 0;
    const std::size_t marker = std::strlen(TrigramTokenizer::kQueryMarker);
    // The length is tested first so that a shorter input is not read past its end.
    if (static_cast<std::size_t>(c->length) >= marker && std::memcmp(c->input, TrigramTokenizer::kQueryMarker, marker) == 0) {
        c->query = true;
        c->offset = static_cast<int>(marker);
    }
    *cursor = c;
    return kOk;
}
int Close(Cursor* cursor) {
    delete cursor;
    return kOk;
}
// Accepts just the lower-case digits Phrase writes; an upper-case letter counts as a separator.
int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A query: words of hex digit pairs, each one token of those bytes; anything else separates words.
int NextQueryToken(Cursor* c, const char** token, int* bytes, int* start, int* end, int* position) {
    while (c->offset < c->length && HexDigit(c->input[c->offset]) < 0) ++c->offset;
    if (c->offset >= c->length) return kDone;
    // After the two marker bytes and a space, the word "616263" starts at offset 3, ends at 9 and
    // yields the token "abc".
    const int first = c->offset;
    int size = 0;
    while (c->offset + 1 < c->length && HexDigit(c->input[c->offset]) >= 0 && HexDigit(c->input[c->offset + 1]) >= 0) {
        // Bytes beyond the buffer are dropped but their digits are still consumed, so an overlong
        // word remains one token.
        if (size < static_cast<int>(sizeof c->token))
            c->token[size++] = static_cast<char>(HexDigit(c->input[c->offset]) * 16 + HexDigit(c->input[c->offset + 1]));
        c->offset += 2;
    }
    // Without this step the offset would stay put and the caller would get the same empty token
    // forever.
    if (c->offset == first) ++c->offset;  // a lone digit
    *token = c->token;
    *bytes = size;
    *start = first;
    *end = c->offset;
    *position = c->position++;
    return kOk;
}

// Advances by one character per call, not by one token: "abcd" gives "abc", "bcd", "cd" and "d" at
// positions 0 to 3, with start offsets 0 to 3 and end offsets 3, 4, 4 and 4.
int Next(Cursor* c, const char** token, int* bytes, int* start, int* end, int* position) {
    if (c->query) return NextQueryToken(c, token, bytes, start, end, position);
    if (c->offset >= c->length) return kDone;
    const unsigned char* const stop = c->input + c->length;
    const unsigned char* p = c->input + c->offset;
    int size = 0;
    const unsigned char* second = nullptr;
    for (int i = 0; i < TrigramTokenizer::kGram && p < stop; ++i) {
        size += Encode(TrigramTokenizer::ReadChar(&p, stop), c->token + size);
        // Remembers where the second character begins, which is where the next token starts. The
        // offset check above guarantees at least one pass, so it is set by the time it is used.
        if (i == 0) second = p;
    }
    *token = c->token;
    *bytes = size;
    *start = c->offset;
    *end = static_cast<int>(p - c->input);
    *position = c->position++;
    c->offset = static_cast<int>(second - c->input);
    return kOk;
}

// Has static storage because every tokenizer, and the registration, refers to it by address.
const TokenizerModule kModule = {0, &Create, &Destroy, &Open, &Close, &Next};

int Create(int, const char* const*, Tokenizer** tokenizer) {
    auto* t = new (std::nothrow) Tokenizer{&kModule};
    if (!t) return kNoMem;
    *tokenizer = t;
    return kOk;
}

}  // namespace

namespace TrigramTokenizer {

// Requires *text < end, as the first byte is read unchecked. For c3 a9 the lead gives 3, and (3 <<
// 6) + 0x29 is 0xe9. Bytes below 0xc0, stray continuation bytes included, are returned as they
// are.
std::uint32_t ReadChar(const unsigned char** text, const unsigned char* end) {
    std::uint32_t c = *(*text)++;
    if (c >= 0xc0) {
        c = kLeadBits[c - 0xc0];
        while (*text < end && (**text & 0xc0) == 0x80) c = (c << 6) + (0x3f & *(*text)++);
        // Catches overlong forms of ASCII, surrogates, and the values 0xfffe and 0xffff; a lead
        // byte with no continuation also lands here, its value being below 0x80.
        if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe) c = 0xfffd;
    }
    return c;
}

// Each token is handed over as its own string, since the cursor reuses its buffer. If the cursor
// cannot be allocated, the callback is not called at all.
void Tokenize(const char* text, int length,
              const std::function<void(const std::string& token, int start, int end, int position)>& token) {
    Cursor* cursor = nullptr;
    if (Open(nullptr, text, length, &cursor) != kOk) return;
    const char* bytes = nullptr;
    int size = 0, start = 0, stop = 0, position = 0;
    while (Next(cursor, &bytes, &size, &start, &stop, &position) == kOk)
        token(std::string(bytes, static_cast<std::size_t>(size)), start, stop, position);
    Close(cursor);
}

std::vector<std::string> TokenChars(const char* text, int length) {
    std::vector<std::string> chars;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // A negative length means empty here, unlike in Open, where it means up to the NUL.
    const unsigned char* const end = p + (length > 0 ? length : 0);
    char bytes[4];
    while (p < end) chars.emplace_back(bytes, static_cast<std::size_t>(Encode(ReadChar(&p, end), bytes)));
    return chars;
}

// The caller must keep from + count within chars.size(); the range is not checked. Hex keeps
// quotes and other query syntax in the characters from being read as part of the FTS query.
std::string Phrase(const std::vector<std::string>& chars, std::size_t from, std::size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string phrase = kQueryMarker;
    auto hex = [&](const std::string& bytes) {
        for (unsigned char b : bytes) {
            phrase += kHex[b >> 4];
            phrase += kHex[b & 15];
        }
    };
    // Too short for a whole token: "ab" becomes the marker followed by " 6162*", matching tokens
    // that begin with "ab".
    if (count < static_cast<std::size_t>(kGram)) {
        phrase += ' ';
        for (std::size_t i = from; i < from + count; ++i) hex(chars[i]);
        phrase += '*';
        return phrase;
    }
    // "abcd" becomes " 616263 626364" after the marker. The words get consecutive positions, just
    // as the overlapping tokens of the indexed text do, so the phrase matches only adjoining
    // characters.
    for (std::size_t i = from; i + kGram <= from + count; ++i) {
        phrase += ' ';
        for (int k = 0; k < kGram; ++k) hex(chars[i + static_cast<std::size_t>(k)]);
    }
    return phrase;
}

void Register(CppSQLite3DB& db) { db.registerFts3Tokenizer(kName, &kModule); }

}  // namespace TrigramTokenizer
