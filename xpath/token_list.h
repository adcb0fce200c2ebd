#pragma once
// The tokens of one expression, in order, with the decoder's current-token cursor.
#include <cstddef>
#include <vector>

#include "xpath/xpath_token.h"

class token_list {
public:
    token_list() = default;
    virtual ~token_list() = default;

    void append(xpath_token_kind kind, const char* bytes, std::size_t length);

    // The post-pass run before decoding: drops blanks, joins the two-character operators ("//", "..",
    // "::", "!=", "<=", ">=") and settles what each name is by where it stands, as XPath's lexical rules
    // say: "and", "or", "mod" and "div" are operators only after an operand, an axis name only before
    // "::", a node type name only before "(" (blanks allowed); anywhere else a name is a plain NCName,
    // so elements called "child", "node" or "div" can be selected ("*" after an operand counts as the
    // multiplication operator for that rule).
    void merge_tokens();

    const std::vector<xpath_token>& tokens() const { return m_tokens; }

protected:
    std::vector<xpath_token> m_tokens;
    std::size_t m_current = 0;  // index into m_tokens; m_tokens.size() when there is no current token
    int m_calls = 0;            // rule calls made by the decoder so far
};
