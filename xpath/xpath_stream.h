#pragma once
// The expression as a stream of tokens: tokenizes the bytes of byte_stream and hands the token list to
// the grammar decoder, which records what it recognized back through record_action.
#include <array>
#include <memory>
#include <string>

#include "xpath/byte_stream.h"
#include "xpath/xpath_token.h"

class token_redef;
struct xpath_action;

class xpath_stream : public byte_stream {
public:
    explicit xpath_stream(const char* expression);
    ~xpath_stream() override;

    // Runs the tokenizer from the cursor to the end, appending to the token list.
    void tokenize();
    // Merges the tokens and decodes them into actions; throws syntax_error or syntax_overflow.
    void decode();

    // What the decoder recognized, in completion order (every rule after its parts).
    virtual void record_action(xpath_action action) = 0;
    virtual int action_count() const = 0;

    // Made on first use: an expression whose decoded form is known already is never tokenized.
    const token_redef& tokens() const { return ensure_tokens(); }
    token_redef& tokens() { return ensure_tokens(); }

private:
    token_redef& ensure_tokens() const;

    mutable std::unique_ptr<token_redef> m_tokens;
};

// The byte class (token kinds 0 to 27) of a byte. Bytes 80 to FF are read as UTF-8: lead bytes start
// names, continuation bytes continue them, bytes that cannot occur in UTF-8 are of class none.
extern const std::array<unsigned char, 256> xpath_byte_classes;
inline int xpath_byte_class(unsigned char byte) { return xpath_byte_classes[byte]; }

// The kind of a name: the keyword kind (37 to 57) when the name is one, "text" only when the byte that
// ended the name opens a parenthesis; otherwise NCName. token_list::merge_tokens settles the final kind
// by the name's place in the expression.
int xpath_keyword_kind(const char* name, std::size_t length, int ending_class);
