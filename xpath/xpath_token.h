#pragma once
// Token kinds of the XPath tokenizer. Kinds 0 to 27 are the byte classes themselves (a one-byte token
// takes its class as kind); 28 to 57 are the composed tokens, the operator names, the axis names and the
// node type names.
#include <string>

enum xpath_token_kind {
    xtk_null = 0,
    xtk_none = 1,
    xtk_space = 2,
    xtk_digit = 3,
    xtk_base_char = 4,
    xtk_extender = 5,
    xtk_slash = 6,
    xtk_at = 7,
    xtk_dot = 8,
    xtk_minus = 9,
    xtk_under = 10,
    xtk_colon = 11,
    xtk_semi_colon = 12,
    xtk_double_quote = 13,
    xtk_simple_quote = 14,
    xtk_dollar = 15,
    xtk_opening_parenthesis = 16,
    xtk_closing_parenthesis = 17,
    xtk_star = 18,
    xtk_plus = 19,
    xtk_comma = 20,
    xtk_less_than = 21,
    xtk_greater_than = 22,
    xtk_equal = 23,
    xtk_opening_bracket = 24,
    xtk_closing_bracket = 25,
    xtk_or_character = 26,
    xtk_exclamation = 27,
    xtk_ncname = 28,
    xtk_number = 29,
    xtk_literal = 30,
    xtk_double_colon = 31,
    xtk_double_slash = 32,
    xtk_double_dot = 33,
    xtk_not_equal = 34,
    xtk_less_equal = 35,
    xtk_greater_equal = 36,
    xtk_or = 37,
    xtk_and = 38,
    xtk_mod = 39,
    xtk_div = 40,
    xtk_ancestor = 41,
    xtk_ancestor_or_self = 42,
    xtk_attribute = 43,
    xtk_child = 44,
    xtk_descendant = 45,
    xtk_descendant_or_self = 46,
    xtk_following = 47,
    xtk_following_sibling = 48,
    xtk_namespace = 49,
    xtk_parent = 50,
    xtk_preceding = 51,
    xtk_preceding_sibling = 52,
    xtk_self = 53,
    xtk_processing_instruction = 54,
    xtk_comment = 55,
    xtk_node = 56,
    xtk_text = 57,
};

constexpr int xpath_token_kind_count = 58;

// The readable name of a kind ("NCName", "//", "ancestor", ...); the texts of kinds 37 to 57 are the
// keywords themselves.
const char* xpath_token_kind_name(int kind);

inline bool xpath_is_axis_kind(int kind) { return kind >= xtk_ancestor && kind <= xtk_self; }
inline bool xpath_is_node_type_kind(int kind) { return kind >= xtk_processing_instruction && kind <= xtk_text; }

struct xpath_token {
    std::string text;
    xpath_token_kind kind = xtk_null;
};
