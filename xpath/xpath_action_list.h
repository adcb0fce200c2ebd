#pragma once
// The flat record of what the grammar decoder recognized: one action per completed rule, every rule's
// own action after the actions of its parts, so the evaluator walks the list backwards from its end.
#include <string>
#include <vector>

struct xpath_action {
    int rule = 0;     // production number of XPath 1.0 (206 to 208: QName, Prefix, LocalPart)
    int variant = 0;  // which alternative of the rule was recognized
    int count = 0;    // what the alternative needs: a list position, a number of parts, a token kind
    std::string text; // the name, literal or number the alternative needs
    // Index of the first action of this rule's part of the list (its own index when it has no parts):
    // lets the evaluator step over a part without walking it.
    int begin = 0;

    bool operator==(const xpath_action& o) const {
        return rule == o.rule && variant == o.variant && count == o.count && text == o.text;
    }
};

class xpath_action_list {
public:
    // Grows by 100 entries at a time: an expression rarely needs more than the first 100.
    void add(xpath_action action) {
        if (m_items.size() == m_items.capacity()) m_items.reserve(m_items.capacity() + 100);
        m_items.push_back(std::move(action));
    }
    int count() const { return static_cast<int>(m_items.size()); }
    const xpath_action& at(int index) const { return m_items.at(static_cast<std::size_t>(index)); }
    const std::vector<xpath_action>& items() const { return m_items; }

    // Where the evaluator lands from the action at `index` after the actions that merely pass their
    // one part's value on (an expression that is a bare path, a path that is a bare step ...): the
    // index of the first action below it that computes its own value; -1 when not known (set_chains
    // was not called, or the chain is not well formed).
    int chain_end(int index) const {
        return static_cast<std::size_t>(index) < m_chain_ends.size() ? m_chain_ends[static_cast<std::size_t>(index)] : -1;
    }
    void set_chains(std::vector<int> ends) { m_chain_ends = std::move(ends); }

private:
    std::vector<xpath_action> m_items;
    std::vector<int> m_chain_ends;
};
