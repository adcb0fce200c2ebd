/*
 * Operands live in a vector whose back is the stack top, and values are moved in and out.
 */
#include "xpath/xpath_value_stack.h"

#include "xpath/xpath_error.h"

void xpath_value_stack::push(xpath_value value) {
    // Uses the base current at push time; a later set_base_node doesn't restamp stacked values.
    value.set_base_node(m_base);
    m_cells.push_back(std::move(value));
}

xpath_value xpath_value_stack::pop() {
    if (m_cells.empty()) throw execution_error(xpath_exec_empty_stack);
    xpath_value v = std::move(m_cells.back());
    m_cells.pop_back();
    return v;
}

xpath_node_list xpath_value_stack::pop_node_list() {
    xpath_value v = pop();
    // A value of another kind is already consumed here.
    return v.kind() == xpath_kind_node_set ? v.nodes() : xpath_node_list();
}

// The reference may dangle after the next push or pop.
const xpath_value& xpath_value_stack::top() const {
    if (m_cells.empty()) throw execution_error(xpath_exec_empty_stack);
    return m_cells.back();
}
