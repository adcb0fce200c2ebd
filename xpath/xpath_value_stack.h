#pragma once
// The evaluator's operand stack. Every pushed value is stamped with the processor's base node.
#include <string>
#include <vector>

#include "xpath/xpath_value.h"

class xpath_value_stack {
public:
    explicit xpath_value_stack(const TiXmlNode* base = nullptr) : m_base(base) {}

    void set_base_node(const TiXmlNode* base) { m_base = base; }

    void push(xpath_value value);
    void push_bool(bool value) { push(xpath_value::from_bool(value)); }
    void push_int(int value) { push(xpath_value::from_int(value)); }
    void push_double(double value) { push(xpath_value::from_double(value)); }
    void push_string(std::string value) { push(xpath_value::from_string(std::move(value))); }
    void push_node_set(xpath_node_list nodes) { push(xpath_value::from_node_set(std::move(nodes))); }

    // Each pop raises execution_error on an empty stack.
    xpath_value pop();
    std::string pop_string() { return pop().as_string(); }
    int pop_int() { return pop().as_int(); }
    // The node list of the top value; an empty list when it is not a node set.
    xpath_node_list pop_node_list();
    const xpath_value& top() const;

    int count() const { return static_cast<int>(m_cells.size()); }

private:
    std::vector<xpath_value> m_cells;
    const TiXmlNode* m_base;
};
