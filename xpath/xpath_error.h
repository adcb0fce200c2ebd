#pragma once
// The outcome of an evaluation and the exceptions that carry failures inside the processor. None of
// these exceptions leaves xpath_processor: its evaluate operations turn them into an error state.
#include <string>

enum xpath_error_state {
    xpath_error_none = 0,       // the result is the value the expression computed
    xpath_error_syntax = 1,     // the expression does not parse
    xpath_error_overflow = 2,   // the expression is too long or too deeply nested for the recognizer
    xpath_error_execution = 3,  // evaluation failed
    xpath_error_stack = 4,      // evaluation ended without exactly one value
};

class syntax_error {
public:
    explicit syntax_error(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

class syntax_overflow {};

class execution_error {
public:
    explicit execution_error(int code) : m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A feature the grammar knows but the evaluator does not compute (the namespace axis).
class error_not_yet : public execution_error {
public:
    error_not_yet() : execution_error(-2) {}
};

// The places that raise an execution_error, told apart by code.
enum xpath_execution_code {
    xpath_exec_no_root = 1,
    xpath_exec_unexpected_action = 2,
    xpath_exec_empty_stack = 3,
    xpath_exec_not_a_node_set = 4,
    xpath_exec_unknown_function = 5,
    xpath_exec_argument_count = 6,
    xpath_exec_no_context = 7,
    xpath_exec_unbound_variable = 8,
};
