#pragma once
// The grammar decoder: checks the token list against the XPath 1.0 grammar and records, for each rule
// it completes, one action (rule number, alternative, what the alternative needs). It builds no tree;
// the evaluator walks the recorded actions backwards.
//
// Alternatives are told apart by the tokens at hand (no trial parses), and the decoder stops with
// syntax_overflow after 10000 rule calls or when rules nest deeper than kMaxDepth, which bounds both
// the work on hostile input and the recursion depth of decoding and evaluation.
#include <string>

#include "xpath/token_list.h"
#include "xpath/xpath_action_list.h"

class xpath_stream;

class token_syntax_decoder : public token_list {
public:
    static constexpr int kCallBudget = 10000;
    static constexpr int kMaxDepth = 400;

    // Merges tokens, then recognizes rule 14 (Expr), which must take every token. Throws syntax_error
    // when it does not, syntax_overflow when a limit is reached.
    void decode();

    // Recognizes one rule at the current token, moving past what it took and recording its actions.
    bool recognize(int rule);

protected:
    virtual void record_action(xpath_action action) = 0;
    virtual int action_count() const = 0;

private:
    int kind(std::size_t ahead = 0) const;
    const std::string& text(std::size_t ahead = 0) const;
    void next() { ++m_current; }
    bool expect(int kind);  // takes a token of that kind, or fails
    void record(int rule, int variant, int begin, int count = 0, std::string text = {});
    bool starts_step() const;
    bool starts_filter() const;
    bool recognize_rule(int rule);

    int m_depth = 0;
};

// The decoder bound to its stream: recorded actions go to the stream (for an xpath_processor, into its
// action list).
class token_redef : public token_syntax_decoder {
public:
    explicit token_redef(xpath_stream& stream) : m_stream(stream) {}

protected:
    void record_action(xpath_action action) override;
    int action_count() const override;

private:
    xpath_stream& m_stream;
};
