/*
 * Evaluates an XPath expression against a TinyXML node whose parent serves as the root. Simple
 * name paths are walked directly over the tree; other texts are decoded into a list of actions,
 * shared through a cache, which execute() runs from the last action back to the first. Operand
 * values pass through m_stack, m_cursor marks the next action to take, and m_context holds the
 * node, position and size that predicates see. Location paths are run by position instead of by
 * cursor: evaluate_relative_path calls evaluate_step, which visits an axis, tests the nodes and
 * filters them by predicates. Failures are thrown as exceptions, and value() turns those it
 * catches into an error code and text.
 */
#include "xpath/xpath_processor.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>

#include "xpath/xpath_expression_cache.h"
#include "xpath/xpath_operators.h"

// If either argument is null, m_base stays null, and value() then reports an execution error
// instead of walking a tree.
xpath_processor::xpath_processor(const TiXmlNode* base, const char* expression)
    : xpath_stream(expression), m_base(base && expression ? base : nullptr) {
    m_stack.set_base_node(m_base);
}

xpath_processor::~xpath_processor() = default;

xpath_value xpath_processor::evaluate() { return value(); }

// Evaluates on the first call and returns the stored result afterwards. The flag is set before the
// work starts, so a failed evaluation is not repeated: later calls return the same empty value and
// leave the error as it was.
const xpath_value& xpath_processor::value() {
    if (m_evaluated) return m_result;
    m_evaluated = true;
    try {
        // The parent of the base is the root of everything that follows: absolute paths start
        // there and climbing stops there. It need not be the document, since the base may lie
        // deeper in the tree.
        if (!m_base || !m_base->Parent()) throw execution_error(xpath_exec_no_root);
        m_root = m_base->Parent();
        // Only an element base becomes the context node here, with position 1 of 1; the plain walk
        // below likewise starts relative paths from an element only.
        if (m_base->Type() == TiXmlNode::TINYXML_ELEMENT) {
            m_context.node = xpath_node{m_base, nullptr};
            m_context.has_node = true;
            m_context.position = 1;
            m_context.size = 1;
        }
        xpath_node_list walked;
        // A path the walker accepts needs neither tokens nor the cache. False means only that the
        // text is not that simple or the base does not allow it; an accepted path that selects
        // nothing still returns here with an empty set.
        if (xpath_walk_plain_path(m_base, expression().c_str(), walked)) {
            m_result = xpath_value::from_node_set(std::move(walked));
            m_result.set_base_node(m_base);
            return m_result;
        }
        // The decoded form of a text already seen is taken as it is; a new text is decoded here.
        std::shared_ptr<const xpath_action_list> decoded = xpath_expression_cache::instance().find(expression());
        // A text with a syntax error throws before store() is reached, so only lists that decoded
        // completely are cached.
        if (!decoded) {
            tokenize();
            decode();
            // The chains must be indexed before the list is stored, because it is shared as const
            // from then on.
            index_chains(m_actions);
            decoded = xpath_expression_cache::instance().store(expression(), std::move(m_actions));
            // The list was moved from, so the member is put back into a known empty state.
            m_actions = xpath_action_list();
        }
        // m_list is a plain pointer used throughout the evaluation; the shared pointer in
        // m_decoded keeps the list alive behind it.
        m_decoded = std::move(decoded);
        m_list = m_decoded.get();
        // Parts are recorded before the whole they belong to, so the action for the entire
        // expression is the last one and evaluation begins there.
        m_cursor = m_list->count() - 1;
        execute(14);
        // A complete evaluation leaves exactly one value and has consumed the list down to its
        // first action, which puts the cursor at -1. Anything else means that actions and values
        // do not match.
        if (m_stack.count() == 1 && m_cursor == -1) {
            m_result = m_stack.pop();
            m_error = xpath_error_none;
        } else {
            m_error = xpath_error_stack;
            m_error_text = "evaluation left no single value";
        }
    } catch (const syntax_error& e) {
        m_error = xpath_error_syntax;
        m_error_text = "syntax error: " + e.text();
    } catch (const syntax_overflow&) {
        m_error = xpath_error_overflow;
        m_error_text = "expression too long or too deeply nested";
    } catch (const execution_error& e) {
        m_error = xpath_error_execution;
        m_error_text = "evaluation failed (" + std::to_string(e.code()) + ")";
    } catch (const std::exception& e) {
        m_error = xpath_error_execution;
        m_error_text = std::string("evaluation failed: ") + e.what();
    }
    // Drops whatever was computed before a failure, so callers get an empty value together with
    // the error.
    if (m_error != xpath_error_none) m_result = xpath_value();
    return m_result;
}

// Returns the action under the cursor and moves the cursor one back. A cursor outside the list or
// an action of another rule throws, so a list that does not fit the expected structure stops the
// evaluation instead of being misread.
inline const xpath_action& xpath_processor::take(int rule) {
    const int c = m_cursor;
    if (c < 0 || c >= m_list->count()) throw execution_error(xpath_exec_unexpected_action);
    const xpath_action& a = m_list->items()[static_cast<std::size_t>(c)];
    if (a.rule != rule) throw execution_error(xpath_exec_unexpected_action);
    m_cursor = c - 1;
    return a;
}

// Evaluates both operands, then applies the operator of the action. Both run even for "or" and
// "and", so an error in the right operand fails the expression although the left one might have
// settled it.
void xpath_processor::binary(const xpath_action& a, int right_rule, int left_rule) {
    // The right operand was recorded last, so it comes first walking backwards.
    execute(right_rule);
    execute(left_rule);
    // The left operand was pushed last and is therefore on top; swapping these two pops would turn
    // 5 - 3 into 3 - 5.
    const xpath_value left = m_stack.pop();
    const xpath_value right = m_stack.pop();
    switch (a.rule) {
    case 21: m_stack.push_bool(left.as_bool() || right.as_bool()); return;
    case 22: m_stack.push_bool(left.as_bool() && right.as_bool()); return;
    case 23: m_stack.push_bool(xpath_compare(a.variant == 33 ? xpath_eq : xpath_ne, left, right)); return;
    case 24: {
        // Indexed by variant 49 to 52, a range execute() has checked before the call: variant 51
        // gives index 2, "<=".
        static const xpath_comparison kOps[] = {xpath_lt, xpath_gt, xpath_le, xpath_ge};
        m_stack.push_bool(xpath_compare(kOps[a.variant - 49], left, right));
        return;
    }
    case 25: {
        // Two variants stand for plus because the variant also records whether the left operand is
        // a single term or a sum itself; execute() picks the left rule from the same number.
        const bool plus = a.variant == 39 || a.variant == 41;
        m_stack.push(xpath_arithmetic(plus ? xpath_plus : xpath_minus, left, right));
        return;
    }
    case 26: {
        const xpath_arithmetic_op op = a.variant == 56 ? xpath_multiply : a.variant == 57 ? xpath_div : xpath_mod;
        m_stack.push(xpath_arithmetic(op, left, right));
        return;
    }
    default: throw execution_error(xpath_exec_unexpected_action);
    }
}

namespace {

// Digits that fit an int stay an int, which keeps later arithmetic in integers. A decimal point or
// an overflow gives a double: "5" is an int, while "5.0" and "2147483648" are doubles.
xpath_value NumberLiteral(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find('.') == std::string::npos) {
        int value = 0;
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && ptr == last) return xpath_value::from_int(value);
    }
    return xpath_value::from_double(xpath_string_to_number(text));
}

// visit_axis delivers these axes nearest node first, so evaluate_step has to turn their results
// round. The parent axis is not listed because it yields at most one node.
bool IsReverseAxis(int axis) {
    return axis == xtk_ancestor || axis == xtk_ancestor_or_self || axis == xtk_preceding ||
           axis == xtk_preceding_sibling;
}

// The rule of the one part whose value the action passes on unchanged (an expression that is a bare
// path, a path that is a bare step ...), 0 when the action computes its own.
int PassedOn(const xpath_action& a) {
    // Rules 21 to 27 are the precedence levels from "or" down to unary minus, followed by union
    // (18), path (19), filter (20) and primary (15). An expression that is just "5" passes through
    // all of them unchanged: 14, 21 to 27, 18, 19, 20, and ends at 15, which computes the value.
    switch (a.rule) {
    case 14: return 21;
    case 8: return 9;
    case 9:
    case 17: return 14;
    case 21: return a.variant == 43 ? 22 : 0;
    case 22: return a.variant == 46 ? 23 : 0;
    case 23: return a.variant == 35 ? 24 : 0;
    case 24: return a.variant == 48 ? 25 : 0;
    case 25: return a.variant == 38 ? 26 : 0;
    case 26: return a.variant == 55 ? 27 : 0;
    case 27: return a.variant == 53 ? 18 : 0;
    case 18: return a.variant == 36 ? 19 : 0;
    case 19: return a.variant == 21 ? 1 : a.variant == 22 ? 20 : 0;
    case 20: return a.variant == 25 ? 15 : 0;
    case 15: return a.variant == 9 ? 14 : a.variant == 12 ? 16 : 0;
    case 1: return a.variant == 27 ? 0 : 2;
    default: return 0;
    }
}

}  // namespace

// Records for each action where its chain of passed-on values ends. The part of an action sits
// directly before it, so one forward pass is enough: with rules 15, 20 and 19 at positions 0, 1
// and 2 for a literal, all three ends are 0. Where the preceding action is not the expected part
// the end stays -1, and execute() then walks that chain with checks.
void xpath_processor::index_chains(xpath_action_list& list) {
    std::vector<int> ends(static_cast<std::size_t>(list.count()), -1);
    for (int p = 0; p < list.count(); ++p) {
        const int part = PassedOn(list.at(p));
        if (part == 0) ends[static_cast<std::size_t>(p)] = p;
        else if (p > 0 && list.at(p - 1).rule == part) ends[static_cast<std::size_t>(p)] = ends[static_cast<std::size_t>(p - 1)];
    }
    list.set_chains(std::move(ends));
}

// Evaluates the part that ends at the cursor, which must be of the given rule, and leaves the
// cursor just before that part's first action. With skip set it only moves the cursor and pushes
// nothing.
void xpath_processor::execute(int rule, bool skip) {
    int position = m_cursor;
    const xpath_action* taken = &take(rule);
    if (skip) {
        m_cursor = taken->begin - 1;
        return;
    }
    // A chain of actions that pass their part's value on is walked down here instead of a call each:
    // their parts end where they end, so the first one's begin is where the whole ends. A list that
    // knows where its chains end is jumped through.
    const int begin = taken->begin;
    // The jump needs no rule checks, since index_chains followed the same links when it set the
    // end. A negative end takes the slower walk, where take() throws at a link that does not fit.
    if (const int end = m_list->chain_end(position); end >= 0) {
        if (end != position) {
            position = end;
            taken = &m_list->items()[static_cast<std::size_t>(end)];
            m_cursor = end - 1;
        }
    } else {
        for (int part; (part = PassedOn(*taken)) != 0;) {
            position = m_cursor;
            taken = &take(part);
        }
    }
    const xpath_action& a = *taken;
    switch (a.rule) {
    // For these operators the count or variant tells whether the left operand is a single part of
    // the next level or a further expression of the same level. That makes them group to the left:
    // 1 - 2 - 3 has 3 as its right operand and 1 - 2 as its left.
    case 21: binary(a, 22, a.variant == 44 ? 22 : 21); break;
    case 22: binary(a, 23, a.count ? 22 : 23); break;
    case 23: binary(a, 24, a.count ? 23 : 24); break;
    case 24:
        if (a.variant >= 49 && a.variant <= 52) binary(a, 25, a.count ? 24 : 25);
        else throw execution_error(xpath_exec_unexpected_action);
        break;
    case 25: binary(a, 26, a.variant == 39 || a.variant == 40 ? 26 : 25); break;
    case 26: binary(a, 27, a.count ? 26 : 27); break;
    case 27:
        execute(27);
        m_stack.push(xpath_negate(m_stack.pop()));
        break;
    case 18: {
        // A union nests to the right, so the right side is again a union (18) and the left a
        // single path (19).
        execute(18);
        xpath_value right = m_stack.pop();
        execute(19);
        xpath_value left = m_stack.pop();
        if (left.kind() != xpath_kind_node_set || right.kind() != xpath_kind_node_set)
            throw execution_error(xpath_exec_not_a_node_set);
        xpath_node_list both = left.nodes();
        // Appending does not look for duplicates; the sort on the next line removes them, so a
        // node selected by both sides appears once.
        both.append(right.nodes());
        both.sort_document_order(m_root);
        m_stack.push_node_set(std::move(both));
        break;
    }
    case 19: {
        // A filter followed by a path: the filter's node set is the path's start.
        const int path = position - 1;
        if (path < 0 || m_list->at(path).rule != 3) throw execution_error(xpath_exec_unexpected_action);
        m_cursor = m_list->at(path).begin - 1;
        execute(20);
        xpath_value start = m_stack.pop();
        if (start.kind() != xpath_kind_node_set) throw execution_error(xpath_exec_not_a_node_set);
        xpath_node_list nodes = start.nodes();
        // Variant 24 is "//" between filter and path, which widens the start to all descendants.
        if (a.variant == 24) nodes = descendants_or_self(nodes);
        m_stack.push_node_set(evaluate_relative_path(path, nodes));
        break;
    }
    case 20: {
        // A predicate on a filter expression counts positions in document order.
        const int predicate = position - 1;
        if (predicate < 0 || m_list->at(predicate).rule != 8) throw execution_error(xpath_exec_unexpected_action);
        // As with a path after a filter, the predicate is stepped over first and run afterwards,
        // once for each node of the set.
        m_cursor = m_list->at(predicate).begin - 1;
        execute(20);
        xpath_value set = m_stack.pop();
        if (set.kind() != xpath_kind_node_set) throw execution_error(xpath_exec_not_a_node_set);
        xpath_node_list kept;
        for (const auto& n : filter(set.nodes().nodes(), predicate)) kept.append(n);
        m_stack.push_node_set(std::move(kept));
        break;
    }
    case 15:
        switch (a.variant) {
        case 8: throw execution_error(xpath_exec_unbound_variable);
        case 10: m_stack.push_string(a.text); break;
        case 11: m_stack.push(NumberLiteral(a.text)); break;
        default: throw execution_error(xpath_exec_unexpected_action);
        }
        break;
    case 16: {
        const int count = a.variant == 1 ? a.count : 0;
        // Arguments were recorded from left to right and are therefore evaluated from the last to
        // the first. For f(a, b) the stack gets b, then a, and the pops below deliver a, then b.
        for (int i = 0; i < count; ++i) execute(17);
        // Reading the name does not move the cursor; the skipping call after it steps over the
        // name's actions.
        const std::string name = function_name(m_cursor);
        execute(206, true);
        std::vector<xpath_value> arguments;
        arguments.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) arguments.push_back(m_stack.pop());  // the first argument is on top
        call_function(name, arguments);
        break;
    }
    case 1: {  // a relative location path
        xpath_node_list start;
        // Without a context node the path starts from an empty list and selects nothing, which is
        // not an error.
        if (m_context.has_node) start.append(m_context.node);
        m_stack.push_node_set(evaluate_relative_path(position - 1, start));
        break;
    }
    case 2:
        // Variant 1 is "/" alone and selects the root itself; otherwise a path follows, and
        // variant 2 marks one that begins with "//".
        if (a.variant == 1) {
            xpath_node_list root;
            root.append(xpath_node{m_root, nullptr});
            m_stack.push_node_set(std::move(root));
        } else {
            m_stack.push_node_set(evaluate_absolute_path(position, a.variant == 2));
        }
        break;
    default:
        throw execution_error(xpath_exec_unexpected_action);
    }
    // Paths and predicates are run by position and leave the cursor anywhere, so it is set here to
    // the place where the caller expects the preceding part to end.
    m_cursor = begin - 1;
}

// Joins the name recorded before a rule-206 action: variant 16 has the prefix two places back and
// the local part one place back, giving "prefix:local"; otherwise the single name lies one place
// back.
std::string xpath_processor::function_name(int position) const {
    if (position < 0 || m_list->at(position).rule != 206) throw execution_error(xpath_exec_unexpected_action);
    const xpath_action& q = m_list->at(position);
    if (q.variant == 16) return m_list->at(position - 2).text + ":" + m_list->at(position - 1).text;
    return m_list->at(position - 1).text;
}

xpath_node_list xpath_processor::evaluate_absolute_path(int position, bool descendants) {
    xpath_node_list start;
    start.append(xpath_node{m_root, nullptr});
    int path = position - 1;
    if (descendants) {
        start = descendants_or_self(start);  // "//" is /descendant-or-self::node()/
        // For "//" a rule-10 action was recorded after the relative path, so the path itself ends
        // one place earlier.
        if (path < 0 || m_list->at(path).rule != 10) throw execution_error(xpath_exec_unexpected_action);
        --path;
    }
    return evaluate_relative_path(path, start);
}

// A relative path is recorded step by step from the right: each rule-3 action holds the position where
// its own part begins, so the step before the rest of the path ends just before it.
xpath_node_list xpath_processor::evaluate_relative_path(int position, const xpath_node_list& start) {
    // For a/b/c the action at position covers the whole path and the one before it covers b/c. The
    // step a ends just before b/c begins, so a is evaluated first and the loop goes on with b/c,
    // then c, whose variant 5 marks the last step.
    xpath_node_list nodes;
    const xpath_node_list* from = &start;  // the nodes the next step starts from
    for (;;) {
        if (position < 0 || m_list->at(position).rule != 3) throw execution_error(xpath_exec_unexpected_action);
        const xpath_action& path = m_list->at(position);
        if (path.variant == 5) return evaluate_step(position - 1, *from);
        const int rest = position - 1;
        if (rest < 0 || m_list->at(rest).rule != 3) throw execution_error(xpath_exec_unexpected_action);
        // The result goes into next first because from may point at nodes, which must stay intact
        // while the step reads it.
        xpath_node_list next = evaluate_step(m_list->at(rest).begin - 1, *from);
        nodes = path.variant == 4 ? descendants_or_self(next) : std::move(next);
        from = &nodes;
        position = rest;
    }
}

xpath_node_list xpath_processor::evaluate_step(int position, const xpath_node_list& start) {
    if (position < 0 || m_list->at(position).rule != 4) throw execution_error(xpath_exec_unexpected_action);
    const xpath_action& step = m_list->at(position);
    xpath_node_list result;

    if (step.variant == 6) {  // "." or ".."
        // The action before the step tells the two forms apart: variant 1 is "..", anything else
        // is ".".
        const bool parent = m_list->at(position - 1).variant == 1;
        for (const auto& n : start.nodes()) {
            if (!parent) {
                result.append(n);
            } else if (xpath_node p = parent_of(n); p.node) {
                result.append(p);
            }
        }
        // Several siblings lead to the same parent, so ".." can collect duplicates, which the sort
        // removes. A single start node gives at most one entry.
        if (start.count() > 1) result.sort_document_order(m_root);
        return result;
    }

    // [axis][node test][predicate 1]...[predicate n](4, 7, n)
    std::vector<int> predicates(static_cast<std::size_t>(step.count));
    // Predicates are found from the last to the first, since only the end of the step is known;
    // each one's begin shows where the one before it ends. Filling the vector from the back keeps
    // them in written order, and p finally rests on the node test.
    int p = position - 1;
    for (int k = step.count - 1; k >= 0; --k) {
        if (p < 0 || m_list->at(p).rule != 8) throw execution_error(xpath_exec_unexpected_action);
        predicates[static_cast<std::size_t>(k)] = p;
        p = m_list->at(p).begin - 1;
    }
    if (p < 0 || m_list->at(p).rule != 7) throw execution_error(xpath_exec_unexpected_action);
    const xpath_action& nt = m_list->at(p);
    node_test test;
    switch (nt.variant) {
    case 29: test.type = nt.count; break;
    case 30: test.type = xtk_processing_instruction; break;
    case 31:
        test.type = xtk_processing_instruction;
        test.has_target = true;
        test.name = nt.text;
        break;
    case 32: {
        const xpath_action& name = m_list->at(p - 1);
        if (name.rule != 37) throw execution_error(xpath_exec_unexpected_action);
        // Type 0 stands for a full name. The wildcards keep their variant as the type: 13 for "*"
        // and 14 for "prefix:*", which test_node looks for.
        test.type = name.variant == 15 ? 0 : name.variant;
        if (name.variant == 14) {
            // The colon is part of the compared text, so "a:*" accepts "a:b" but not "ab:c".
            test.joined = name.text + ":";
            test.name = test.joined;
        } else if (name.variant == 15) {
            // A QName: its local part alone is the name unless it has a prefix.
            const int q = p - 2;
            if (q < 1 || m_list->at(q).rule != 206) throw execution_error(xpath_exec_unexpected_action);
            if (m_list->at(q).variant == 16) {
                test.joined = function_name(q);
                test.name = test.joined;
            } else {
                test.name = m_list->at(q - 1).text;
            }
        }
        break;
    }
    default: throw execution_error(xpath_exec_unexpected_action);
    }
    p = nt.begin - 1;
    if (p < 0 || m_list->at(p).rule != 5) throw execution_error(xpath_exec_unexpected_action);
    // Child is the default when no axis is written; variant 18 is "@", and variant 19 is a named
    // axis whose kind is in the count of the action before it.
    int axis = xtk_child;
    if (m_list->at(p).variant == 18) axis = xtk_attribute;
    else if (m_list->at(p).variant == 19) axis = m_list->at(p - 1).count;
    if (axis == xtk_namespace) throw error_not_yet();

    std::vector<xpath_node> selected;
    for (const auto& s : start.nodes()) {
        if (predicates.empty() && !IsReverseAxis(axis)) {  // the common step: nothing to filter or turn
            visit_axis(s, axis, [&](const xpath_node& c) {
                if (test_node(c, axis, test)) result.append(c);
            });
            continue;
        }
        // Candidates are gathered and filtered separately for each start node, so a/b[1] gives the
        // first b of each a and not one b overall.
        selected.clear();
        visit_axis(s, axis, [&](const xpath_node& c) {
            if (test_node(c, axis, test)) selected.push_back(c);
        });
        // Each predicate renumbers what the one before it kept: with five candidates, [3][1] first
        // keeps the third, which then has position 1 and stays.
        for (int predicate : predicates) selected = filter(selected, predicate);
        if (IsReverseAxis(axis)) {
            // Positions on a reverse axis count from the nearest node, so the filters had to run
            // first; now the survivors are put back into document order.
            for (auto it = selected.rbegin(); it != selected.rend(); ++it) result.append(*it);
        } else {
            for (const auto& n : selected) result.append(n);
        }
    }
    // Different start nodes can reach the same node or give interleaved results, so their joined
    // list is sorted; the result of a single start node is already in order.
    if (start.count() > 1) result.sort_document_order(m_root);
    return result;
}

// Keeps the nodes for which the predicate holds. The size is taken once from the incoming list, so
// it stays the same for all nodes while some are dropped.
std::vector<xpath_node> xpath_processor::filter(std::span<const xpath_node> nodes, int predicate) {
    std::vector<xpath_node> kept;
    const int size = static_cast<int>(nodes.size());
    for (int i = 0; i < size; ++i) {
        if (test_predicate(nodes[static_cast<std::size_t>(i)], i + 1, size, predicate)) {
            kept.push_back(nodes[static_cast<std::size_t>(i)]);
        }
    }
    return kept;
}

// Runs the predicate's actions with the node as context. The outer context is put back afterwards,
// since a predicate may contain paths with predicates of their own. The cursor needs no saving
// here: execute() resets it once the surrounding part is done.
bool xpath_processor::test_predicate(const xpath_node& node, int position, int size, int predicate) {
    const context outer = m_context;
    m_context.node = node;
    m_context.has_node = true;
    m_context.position = position;
    m_context.size = size;
    m_cursor = predicate;
    execute(8);
    const xpath_value v = m_stack.pop();
    m_context = outer;
    // A number selects by position, anything else by its truth.
    return v.is_number() ? v.as_double() == position : v.as_bool();
}

// Returns an empty entry when there is no parent. The root counts as having none even if TinyXML
// has nodes above it, which keeps upward axes inside the tree being evaluated.
xpath_node xpath_processor::parent_of(const xpath_node& node) const {
    if (node.attribute) return xpath_node{node.node, nullptr};
    if (node.node == m_root) return xpath_node{};
    return xpath_node{node.node->Parent(), nullptr};
}

xpath_node_list xpath_processor::descendants_or_self(const xpath_node_list& nodes) const {
    xpath_node_list out;
    for (const auto& n : nodes.nodes()) {
        out.append(n);
        // An attribute has no descendants; going on would add the content of its owner element.
        if (n.attribute) continue;
        for (const TiXmlNode* d = xpath_next_in_subtree(n.node, n.node); d; d = xpath_next_in_subtree(d, n.node)) {
            out.append(xpath_node{d, nullptr});
        }
    }
    // If one start node lies inside another, its subtree was added twice and out of order; the
    // sort repairs both.
    if (nodes.count() > 1) out.sort_document_order(m_root);
    return out;
}

// Calls visit for the nodes of an axis without building a list, except for the preceding axis.
// Forward axes come in document order and reverse axes nearest first, an order that evaluate_step
// relies on for positions.
template <class Visit>
void xpath_processor::visit_axis(const xpath_node& node, int axis, Visit&& visit) const {
    auto subtree = [&](const TiXmlNode* top) {
        for (const TiXmlNode* d = xpath_next_in_subtree(top, top); d; d = xpath_next_in_subtree(d, top)) {
            visit(xpath_node{d, nullptr});
        }
    };
    const TiXmlNode* n = node.node;
    switch (axis) {
    case xtk_child:
        if (node.attribute) return;
        for (const TiXmlNode* c = n->FirstChild(); c; c = c->NextSibling()) {
            if (xpath_is_node(c)) visit(xpath_node{c, nullptr});
        }
        return;
    case xtk_attribute:
        // The root stands for the document and so has no attributes here, even where it is an
        // element because the base lies deeper in the tree.
        if (node.attribute || n == m_root || !n->ToElement()) return;
        for (const TiXmlAttribute* at = n->ToElement()->FirstAttribute(); at; at = at->Next()) {
            visit(xpath_node{n, at});
        }
        return;
    case xtk_descendant_or_self:
        // The node itself comes before its descendants, as document order requires; on the
        // ancestor-or-self axis below it also comes first, being the nearest.
        visit(node);
        [[fallthrough]];
    case xtk_descendant:
        if (!node.attribute) subtree(n);
        return;
    case xtk_self:
        visit(node);
        return;
    case xtk_parent:
        if (xpath_node p = parent_of(node); p.node) visit(p);
        return;
    case xtk_ancestor_or_self:
        visit(node);
        [[fallthrough]];
    case xtk_ancestor:
        for (xpath_node p = parent_of(node); p.node; p = parent_of(p)) visit(p);
        return;
    case xtk_following_sibling:
        // Attributes and the root have no siblings; without the test, an attribute would take
        // those of its owner element.
        if (node.attribute || n == m_root) return;
        for (const TiXmlNode* s = n->NextSibling(); s; s = s->NextSibling()) {
            if (xpath_is_node(s)) visit(xpath_node{s, nullptr});
        }
        return;
    case xtk_preceding_sibling:
        if (node.attribute || n == m_root) return;
        for (const TiXmlNode* s = n->PreviousSibling(); s; s = s->PreviousSibling()) {
            if (xpath_is_node(s)) visit(xpath_node{s, nullptr});
        }
        return;
    case xtk_following:
        // What follows an attribute starts with its element's content.
        if (node.attribute) subtree(n);
        // At each level on the way up, the later siblings and their subtrees follow the node.
        // Ancestors themselves are not visited, and the climb ends at the root.
        for (const TiXmlNode* cur = n; cur && cur != m_root; cur = cur->Parent()) {
            for (const TiXmlNode* s = cur->NextSibling(); s; s = s->NextSibling()) {
                if (!xpath_is_node(s)) continue;
                visit(xpath_node{s, nullptr});
                subtree(s);
            }
        }
        return;
    case xtk_preceding: {
        // Nearest first: each earlier sibling's subtree in reverse document order, then up a level.
        std::vector<xpath_node> out;
        // This call does not come back here, because axis_nodes handles the preceding axis itself
        // and uses visit_axis only for the others.
        axis_nodes(node, axis, out);
        for (const auto& p : out) visit(p);
        return;
    }
    default:
        return;
    }
}

void xpath_processor::axis_nodes(const xpath_node& node, int axis, std::vector<xpath_node>& out) const {
    if (axis != xtk_preceding) {
        visit_axis(node, axis, [&](const xpath_node& n) { out.push_back(n); });
        return;
    }
    const TiXmlNode* n = node.node;
    for (const TiXmlNode* cur = n; cur && cur != m_root; cur = cur->Parent()) {
        for (const TiXmlNode* s = cur->PreviousSibling(); s; s = s->PreviousSibling()) {
            if (!xpath_is_node(s)) continue;
            // Marks where this sibling's subtree begins in out, so that the reversal leaves the
            // nearer siblings added before it alone. A sibling s with children x and y goes in as
            // s, x, y and is turned into y, x, s.
            const std::size_t first = out.size();
            out.push_back(xpath_node{s, nullptr});
            for (const TiXmlNode* d = xpath_next_in_subtree(s, s); d; d = xpath_next_in_subtree(d, s)) {
                out.push_back(xpath_node{d, nullptr});
            }
            std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        }
    }
}

bool xpath_processor::test_node(const xpath_node& node, int axis, const node_test& test) const {
    const TiXmlNode* n = node.node;
    switch (test.type) {
    // node() accepts whatever the axis delivers, attributes included.
    case xtk_node: return true;
    case xtk_text: return !node.attribute && n->Type() == TiXmlNode::TINYXML_TEXT;
    case xtk_comment: return !node.attribute && n->Type() == TiXmlNode::TINYXML_COMMENT;
    case xtk_processing_instruction:
        return !node.attribute && xpath_is_processing_instruction(n) && (!test.has_target || xpath_pi_target(n) == test.name);
    default: break;
    }
    // Name tests select the axis' principal node type: attributes on the attribute axis, else elements.
    const std::string* name = nullptr;
    if (axis == xtk_attribute) {
        if (!node.attribute) return false;
        name = &node.attribute->NameTStr();
    } else {
        // The root is refused even if it is an element, so ancestor::* does not select it.
        if (node.attribute || n == m_root || n->Type() != TiXmlNode::TINYXML_ELEMENT) return false;
        name = &n->ValueStr();
    }
    if (test.type == 13) return true;                                   // *
    if (test.type == 14) return std::string_view(*name).substr(0, test.name.size()) == test.name;  // prefix:*
    // Names are compared as written, prefix included; no prefix is resolved to a namespace.
    return std::string_view(*name) == test.name;
}

namespace {

// One step of a plain path: its name, and whether it is on the attribute axis.
struct PlainStep {
    std::string_view name;
    bool attribute = false;
};

// The steps of a plain path, at most kMaxPlainSteps (a longer path goes to the processor); false when
// the text is none.
constexpr int kMaxPlainSteps = 16;

// Splits the text into names and returns false as soon as it meets anything else, which leaves
// that text to the processor. The step names are views into the text, so it must outlive them.
bool ParsePlainPath(const char* text, bool& absolute, PlainStep (&steps)[kMaxPlainSteps], int& count) {
    const char* p = text;
    absolute = *p == '/';
    if (absolute) ++p;
    count = 0;
    for (;;) {
        if (count == kMaxPlainSteps) return false;
        PlainStep& step = steps[count++];
        step.attribute = *p == '@';
        if (step.attribute) ++p;
        const char* name = p;
        int cls = xpath_byte_class(static_cast<unsigned char>(*p));
        if (cls != xtk_base_char && cls != xtk_under) return false;
        // The loop leaves in cls the class of the byte just after the name, and the keyword check
        // below uses it to judge the name together with what follows.
        do {
            cls = xpath_byte_class(static_cast<unsigned char>(*++p));
        } while (cls == xtk_base_char || cls == xtk_digit || cls == xtk_extender || cls == xtk_dot || cls == xtk_minus ||
                 cls == xtk_under);
        step.name = std::string_view(name, static_cast<std::size_t>(p - name));
        if (xpath_keyword_kind(name, step.name.size(), cls) != xtk_ncname) return false;
        if (*p == 0) return true;
        // Another step follows ("//" and steps below an attribute are the processor's).
        if (*p != '/' || step.attribute) return false;
        ++p;
    }
}

}  // namespace

// Returns false, leaving nodes untouched, when the expression is not a plain path or the base has
// no parent. True with an empty list means that the path was walked and selected nothing.
bool xpath_walk_plain_path(const TiXmlNode* base, const char* expression, xpath_node_list& nodes) {
    bool absolute = false;
    PlainStep steps[kMaxPlainSteps];
    int count = 0;
    if (!base || !expression || !base->Parent() || !ParsePlainPath(expression, absolute, steps, count)) return false;
    const TiXmlNode* root = base->Parent();
    xpath_node_list current;
    // The start matches that of the processor, so both ways select from the same place: the root
    // for an absolute path, the base for a relative one if it is an element, otherwise nothing.
    if (absolute) current.append(xpath_node{root, nullptr});
    else if (base->Type() == TiXmlNode::TINYXML_ELEMENT) current.append(xpath_node{base, nullptr});
    for (int i = 0; i < count; ++i) {
        const PlainStep& step = steps[i];
        xpath_node_list next;
        for (const xpath_node& n : current.nodes()) {
            if (n.attribute) continue;  // attributes have neither
            if (step.attribute) {
                // The root is treated as a document and gives no attributes, as in visit_axis.
                const TiXmlElement* e = n.node == root ? nullptr : n.node->ToElement();
                for (const TiXmlAttribute* a = e ? e->FirstAttribute() : nullptr; a; a = a->Next())
                    if (std::string_view(a->NameTStr()) == step.name) next.append(xpath_node{n.node, a});
            } else {
                for (const TiXmlNode* c = n.node->FirstChild(); c; c = c->NextSibling())
                    if (c->Type() == TiXmlNode::TINYXML_ELEMENT && std::string_view(c->ValueStr()) == step.name)
                        next.append(xpath_node{c, nullptr});
            }
        }
        if (current.count() > 1) next.sort_document_order(root);
        current = std::move(next);
    }
    nodes = std::move(current);
    return true;
}

// A plain path gives the text of its first node in document order, or an empty string if it
// selected nothing; other expressions take their text from the processor.
std::string xpath_to_string(const TiXmlNode* node, const char* expression) {
    xpath_node_list nodes;
    if (xpath_walk_plain_path(node, expression, nodes))
        return nodes.empty() ? std::string() : xpath_string_value(nodes.at(0));
    xpath_processor processor(node, expression);
    return processor.evaluate_string();
}

const TiXmlNode* xpath_first_node(const TiXmlNode* node, const char* expression) {
    xpath_node_list walked;
    const xpath_node* first = nullptr;
    // Declared outside the branch because first may point into the processor's stored result,
    // which has to live until the return statement has read it.
    std::unique_ptr<xpath_processor> processor;
    if (xpath_walk_plain_path(node, expression, walked)) {
        if (!walked.empty()) first = &walked.at(0);
    } else {
        processor = std::make_unique<xpath_processor>(node, expression);
        const xpath_value& v = processor->value();
        if (v.kind() == xpath_kind_node_set && !v.nodes().empty()) first = &v.nodes().at(0);
    }
    // An attribute gives null and not its owner element, as does a result that is no node set or
    // an empty one.
    return first && !first->is_attribute() ? first->node : nullptr;
}

// The cast to const selects the other overload; without it this function would call itself.
// Casting the result back is legitimate because the caller passed in a tree it may modify.
TiXmlNode* xpath_first_node(TiXmlNode* node, const char* expression) {
    return const_cast<TiXmlNode*>(xpath_first_node(static_cast<const TiXmlNode*>(node), expression));
}
