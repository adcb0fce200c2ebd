/*
 * Collects tokens and, in merge_tokens, rewrites them in two passes. The first drops blanks and
 * joins operator pairs; the second looks ahead for the joined "::" and so has to come after it.
 * The result replaces m_tokens.
 */
#include "xpath/token_list.h"

#include <cstring>

namespace {

// This range test and KeywordIn need the keyword kinds to stay contiguous in the enum.
bool IsNameKind(int kind) { return kind == xtk_ncname || (kind >= xtk_or && kind <= xtk_text); }

// The kind of a keyword text among [first, last], or 0.
int KeywordIn(const std::string& text, int first, int last) {
    for (int k = first; k <= last; ++k) {
        if (text == xpath_token_kind_name(k)) return k;
    }
    return 0;
}

// Tokens after which a name is a name and "*" a name test (XPath 1.0, section 3.7).
bool OpensOperand(int kind, bool starIsOperator) {
    switch (kind) {
    case xtk_at:
    case xtk_double_colon:
    case xtk_opening_parenthesis:
    case xtk_opening_bracket:
    case xtk_comma:
    case xtk_or:
    case xtk_and:
    case xtk_mod:
    case xtk_div:
    case xtk_slash:
    case xtk_double_slash:
    case xtk_or_character:
    case xtk_plus:
    case xtk_minus:
    case xtk_equal:
    case xtk_not_equal:
    case xtk_less_than:
    case xtk_less_equal:
    case xtk_greater_than:
    case xtk_greater_equal:
        return true;
    case xtk_star:
        // A star after an operand multiplies and needs another operand; as a name test it is an
        // operand itself.
        return starIsOperator;
    default:
        return false;
    }
}

int MergedKind(int first, int second) {
    if (first == xtk_slash && second == xtk_slash) return xtk_double_slash;
    if (first == xtk_dot && second == xtk_dot) return xtk_double_dot;
    if (first == xtk_colon && second == xtk_colon) return xtk_double_colon;
    if (first == xtk_less_than && second == xtk_equal) return xtk_less_equal;
    if (first == xtk_greater_than && second == xtk_equal) return xtk_greater_equal;
    if (first == xtk_exclamation && second == xtk_equal) return xtk_not_equal;
    return 0;
}

}  // namespace

void token_list::append(xpath_token_kind kind, const char* bytes, std::size_t length) {
    if (m_tokens.empty()) m_tokens.reserve(16);
    xpath_token& t = m_tokens.emplace_back();
    t.kind = kind;
    t.text.assign(bytes, length);
}

void token_list::merge_tokens() {
    std::vector<xpath_token> merged;
    merged.reserve(m_tokens.size());
    // It also guards merged.back(): it is true only after a push. "<=" is joined, while "< ="
    // stays two tokens.
    bool adjacent = false;  // the last kept token was directly before this one, without a blank between
    for (auto& t : m_tokens) {
        if (t.kind == xtk_space) {
            adjacent = false;
            continue;
        }
        if (adjacent) {
            xpath_token& last = merged.back();
            if (int k = MergedKind(last.kind, t.kind)) {
                last.kind = static_cast<xpath_token_kind>(k);
                last.text = xpath_token_kind_name(k);
                continue;  // the merged token stays last, so "///" gives "//" then "/"
            }
        }
        merged.push_back(std::move(t));
        adjacent = true;
    }

    // False at the start, so a leading "or" or "div" is a name.
    bool afterOperand = false;  // there is a preceding token and it ends an operand
    for (std::size_t i = 0; i < merged.size(); ++i) {
        xpath_token& t = merged[i];
        if (IsNameKind(t.kind)) {
            const int next = i + 1 < merged.size() ? merged[i + 1].kind : xtk_null;
            int kind = 0;
            // In "div div div" the first is a name, the second follows an operand and becomes the
            // operator, and the third follows an operator and is a name again.
            if (afterOperand) kind = KeywordIn(t.text, xtk_or, xtk_div);
            if (!kind && next == xtk_double_colon) kind = KeywordIn(t.text, xtk_ancestor, xtk_self);
            if (!kind && next == xtk_opening_parenthesis) kind = KeywordIn(t.text, xtk_processing_instruction, xtk_text);
            t.kind = kind ? static_cast<xpath_token_kind>(kind) : xtk_ncname;
        }
        // Uses the kind just settled, so the next name is judged by what this one turned out to
        // be.
        afterOperand = !OpensOperand(t.kind, afterOperand);
    }
    m_tokens = std::move(merged);
    m_current = 0;
}
