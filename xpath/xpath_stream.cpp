/*
 * Splits an expression into tokens with a small state machine driven by byte classes. tokenize()
 * looks up the class of the current byte to start, extend or end a name, number or literal, and a
 * finished name goes through xpath_keyword_kind to separate keywords from NCNames. The tokens
 * collect in one token_redef made on first use; decode() works on that same list, so tokenize()
 * has to run before it.
 */
#include "xpath/xpath_stream.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "xpath/token_syntax_decoder.h"

namespace {

// Indexed by xpath_token_kind, so the order must follow the enum. The entries from "or" to "text"
// are also what xpath_keyword_kind compares names with: changing one changes the language
// accepted.
const char* const kKindNames[xpath_token_kind_count] = {
    "null", "none", "space", "digit", "base char", "extender", "slash", "at", "dot", "minus",
    "under", "colon", "semi colon", "double quote", "simple quote", "dollar", "opening parenthesis",
    "closing parenthesis", "star", "plus", "comma", "less than", "greater than", "equal",
    "opening bracket", "closing bracket", "or character (|)", "exclamation (!)", "NCName", "Number",
    "literal", "::", "//", "..", "!=", "<=", ">=", "or", "and", "mod", "div", "ancestor",
    "ancestor-or-self", "attribute", "child", "descendant", "descendant-or-self", "following",
    "following-sibling", "namespace", "parent", "preceding", "preceding-sibling", "self",
    "processing-instruction", "comment", "node", "text",
};

// Made at compile time, so that readers in other files' static initialisation find it ready.
constexpr std::array<unsigned char, 256> MakeByteClasses() {
    std::array<unsigned char, 256> cls{};
    // The array starts zeroed, and zero is xtk_null, which ends tokenizing; without this fill a
    // byte such as '#' would cut the expression short.
    for (int b = 0; b < 256; ++b) cls[b] = xtk_none;
    cls[0] = xtk_null;
    for (int b : {0x09, 0x0A, 0x0D, 0x20}) cls[b] = xtk_space;
    for (int b = '0'; b <= '9'; ++b) cls[b] = xtk_digit;
    for (int b = 'A'; b <= 'Z'; ++b) cls[b] = xtk_base_char;
    for (int b = 'a'; b <= 'z'; ++b) cls[b] = xtk_base_char;
    for (int b = 0x80; b <= 0xBF; ++b) cls[b] = xtk_extender;  // UTF-8 continuation bytes
    for (int b = 0xC2; b <= 0xF4; ++b) cls[b] = xtk_base_char;  // UTF-8 lead bytes
    const std::pair<char, int> kSingles[] = {
        {'/', xtk_slash},           {'@', xtk_at},
        {'.', xtk_dot},             {'-', xtk_minus},
        {'_', xtk_under},           {':', xtk_colon},
        {';', xtk_semi_colon},      {'"', xtk_double_quote},
        {'\'', xtk_simple_quote},   {'$', xtk_dollar},
        {'(', xtk_opening_parenthesis}, {')', xtk_closing_parenthesis},
        {'*', xtk_star},            {'+', xtk_plus},
        {',', xtk_comma},           {'<', xtk_less_than},
        {'>', xtk_greater_than},    {'=', xtk_equal},
        {'[', xtk_opening_bracket}, {']', xtk_closing_bracket},
        {'|', xtk_or_character},    {'!', xtk_exclamation},
    };
    for (const auto& [c, kind] : kSingles) cls[static_cast<unsigned char>(c)] = static_cast<unsigned char>(kind);
    return cls;
}

}  // namespace

const std::array<unsigned char, 256> xpath_byte_classes = MakeByteClasses();

const char* xpath_token_kind_name(int kind) {
    return kind >= 0 && kind < xpath_token_kind_count ? kKindNames[kind] : "?";
}

// Rejects by length first, then compares bytes only with keywords of the same length, so the name
// needs no terminating null. For "iq" the bit for 2 is set by "or", so the loop runs, finds no
// match and gives xtk_ncname.
int xpath_keyword_kind(const char* name, std::size_t length, int ending_class) {
    // The keywords' lengths, read once: most names are no keyword and differ in length from all.
    struct Lengths {
        std::array<std::size_t, xpath_token_kind_count> of{};
        std::uint32_t any = 0;  // bit n: a keyword of n bytes
        Lengths() {
            for (int k = xtk_or; k <= xtk_text; ++k) {
                of[static_cast<std::size_t>(k)] = std::strlen(kKindNames[k]);
                any |= 1u << of[static_cast<std::size_t>(k)];
            }
        }
    };
    static const Lengths kLengths;
    // The length is tested first because shifting a 32-bit value by 32 or more is undefined; the
    // longest keyword has 22 bytes.
    if (length >= 32 || !(kLengths.any & (1u << length))) return xtk_ncname;
    for (int k = xtk_or; k <= xtk_text; ++k) {
        if (kLengths.of[static_cast<std::size_t>(k)] == length && std::memcmp(kKindNames[k], name, length) == 0) {
            // The class is that of the byte right after the name: "text(" gives xtk_text, "text ("
            // gives xtk_ncname here.
            if (k == xtk_text && ending_class != xtk_opening_parenthesis) break;
            return k;
        }
    }
    return xtk_ncname;
}

xpath_stream::xpath_stream(const char* expression)
    : byte_stream(expression) {}

token_redef& xpath_stream::ensure_tokens() const {
    if (!m_tokens) m_tokens = std::make_unique<token_redef>(const_cast<xpath_stream&>(*this));
    return *m_tokens;
}

// Defined here because deleting through the unique_ptr needs the complete token_redef, which the
// header only declares.
xpath_stream::~xpath_stream() = default;

// A byte that ends a name or number is not consumed but seen again from kStart. So "a/1.5" gives
// the name "a", a slash and the number "1.5", and the null after it first closes the number, then
// ends the loop.
void xpath_stream::tokenize() {
    enum State { kStart, kName, kNumber, kApostrophe, kQuotation };
    State state = kStart;
    std::size_t start = 0;
    bool pointSeen = false;
    const char* bytes = expression().c_str();
    token_redef& tokens = ensure_tokens();

    for (;;) {
        const int cls = xpath_byte_class(current());
        switch (state) {
        case kStart:
            start = cursor();
            if (cls == xtk_null) return;
            if (cls == xtk_digit) {
                pointSeen = false;
                state = kNumber;
            } else if (cls == xtk_base_char || cls == xtk_under) {
                state = kName;
            } else if (cls == xtk_dot && xpath_byte_class(peek(1)) == xtk_digit) {
                // A point starts a number only before a digit: ".5" is one number, while ".."
                // gives two one-byte tokens here.
                pointSeen = true;
                state = kNumber;
            } else if (cls == xtk_double_quote) {
                state = kQuotation;
            } else if (cls == xtk_simple_quote) {
                state = kApostrophe;
            } else {
                tokens.append(static_cast<xpath_token_kind>(cls), bytes + start, 1);
            }
            advance();
            continue;
        case kName:
            // Points and minuses continue a name, so "a-b" is one name; a subtraction needs a
            // blank before the minus.
            if (cls == xtk_digit || cls == xtk_base_char || cls == xtk_extender || cls == xtk_dot ||
                cls == xtk_minus || cls == xtk_under) {
                advance();
                continue;
            }
            tokens.append(
                static_cast<xpath_token_kind>(xpath_keyword_kind(bytes + start, cursor() - start, cls)),
                bytes + start, cursor() - start);
            state = kStart;
            continue;  // the ending byte is examined again
        case kNumber:
            // A second point ends the number: "1.5.2" gives "1.5" and then ".2".
            if (cls == xtk_digit || (cls == xtk_dot && !pointSeen)) {
                pointSeen = pointSeen || cls == xtk_dot;
                advance();
                continue;
            }
            tokens.append(xtk_number, bytes + start, cursor() - start);
            state = kStart;
            continue;
        case kApostrophe:
        case kQuotation:
            if (cls == xtk_null) {
                // An unterminated literal: keep it as one token no rule accepts, so it is a syntax error
                // instead of a silently shorter expression.
                tokens.append(xtk_none, bytes + start, cursor() - start);
                return;
            }
            if (cls == (state == kApostrophe ? xtk_simple_quote : xtk_double_quote)) {
                // The quotes are left out: for 'ab' start is 0 and the cursor 3, so 2 bytes from
                // offset 1 are kept.
                tokens.append(xtk_literal, bytes + start + 1, cursor() - start - 1);
                state = kStart;
            }
            advance();
            continue;
        }
    }
}

void xpath_stream::decode() { ensure_tokens().decode(); }
