/*
 * Evaluates XPath comparisons, arithmetic and negation on xpath_value operands. xpath_compare
 * branches on the kinds of its operands: two node sets go to CompareNodeSets, two plain values to
 * CompareAtoms, and a mixed pair is tested node by node unless the other side is a boolean or of
 * kind none. xpath_arithmetic and xpath_negate compute in 64-bit integers when Integral accepts
 * their operands and in doubles otherwise. The functions keep no state between calls.
 */
#include "xpath/xpath_operators.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

namespace {

// NaN fails the range tests and an infinity fails one of them, so a later cast to std::int64_t is
// defined whenever this returned true.
bool IsExactInt(double d) { return d >= INT_MIN && d <= INT_MAX && std::trunc(d) == d; }

// An operand counts as an integer when it is not a double and its number is an exact int.
bool Integral(const xpath_value& v, double number) { return v.kind() != xpath_kind_double && IsExactInt(number); }

bool CompareNumbers(xpath_comparison op, double a, double b) {
    switch (op) {
    case xpath_eq: return a == b;
    case xpath_ne: return a != b;
    case xpath_lt: return a < b;
    case xpath_gt: return a > b;
    case xpath_le: return a <= b;
    case xpath_ge: return a >= b;
    }
    return false;
}

// Two values none of which is a node set.
bool CompareAtoms(xpath_comparison op, const xpath_value& a, const xpath_value& b) {
    // The order of these tests decides the conversion: a boolean outranks a number, and a number
    // outranks a string. So 1 = "1.0" compares numbers and holds, while "1" = "1.0" compares texts
    // and does not.
    if (op == xpath_eq || op == xpath_ne) {
        bool equal;
        if (a.kind() == xpath_kind_bool || b.kind() == xpath_kind_bool) {
            equal = a.as_bool() == b.as_bool();
        } else if (a.is_number() || b.is_number()) {
            return CompareNumbers(op, a.as_double(), b.as_double());  // NaN is unequal to everything
        } else if (a.kind() == xpath_kind_string && b.kind() == xpath_kind_string) {
            equal = a.text() == b.text();
        } else {
            equal = a.as_string() == b.as_string();
        }
        return op == xpath_eq ? equal : !equal;
    }
    // Order comparisons go through numbers even for two strings: "10" < "9" tests 10 < 9 and
    // fails, though as texts it would hold.
    return CompareNumbers(op, a.as_double(), b.as_double());
}

std::vector<std::string> StringValues(const xpath_node_list& nodes) {
    std::vector<std::string> values;
    values.reserve(nodes.nodes().size());
    for (const auto& n : nodes.nodes()) values.push_back(xpath_string_value(n));
    return values;
}

// Two node sets, in linear time: equality by a hash of one side, inequality by the number of distinct
// values, order by the extreme numbers.
bool CompareNodeSets(xpath_comparison op, const xpath_node_list& left, const xpath_node_list& right) {
    // Without a pair to test even != is false, and l.front() below needs a left side that is not
    // empty.
    if (left.empty() || right.empty()) return false;
    const std::vector<std::string> l = StringValues(left);
    const std::vector<std::string> r = StringValues(right);
    if (op == xpath_eq) {
        std::unordered_set<std::string> rs(r.begin(), r.end());
        return std::any_of(l.begin(), l.end(), [&](const std::string& s) { return rs.count(s) > 0; });
    }
    if (op == xpath_ne) {
        // Some pair differs exactly when the texts of both sides are not all the same. For {a, b}
        // != {b}, first is "a" and the left b differs from it, so no right-hand text can equal
        // both. {a, a} != {a} finds no difference.
        const std::string& first = l.front();
        auto differs = [&](const std::string& s) { return s != first; };
        return std::any_of(l.begin(), l.end(), differs) || std::any_of(r.begin(), r.end(), differs);
    }
    const double inf = std::numeric_limits<double>::infinity();
    // Both ranges start inverted, so the first number replaces both ends and a side that gives no
    // number stays at min > max.
    double lmin = inf, lmax = -inf, rmin = inf, rmax = -inf;
    for (const auto& s : l) {
        const double d = xpath_string_to_number(s);
        // NaN satisfies no order comparison, so leaving it out loses no pair.
        if (std::isnan(d)) continue;
        lmin = std::min(lmin, d);
        lmax = std::max(lmax, d);
    }
    for (const auto& s : r) {
        const double d = xpath_string_to_number(s);
        if (std::isnan(d)) continue;
        rmin = std::min(rmin, d);
        rmax = std::max(rmax, d);
    }
    if (lmin > lmax || rmin > rmax) return false;  // a side without any number
    // Some pair is in order exactly when the most favourable one is: {1, 5} < {3} tests 1 < 3 and
    // {1, 5} > {3} tests 5 > 3, so both hold.
    switch (op) {
    case xpath_lt: return lmin < rmax;
    case xpath_le: return lmin <= rmax;
    case xpath_gt: return lmax > rmin;
    case xpath_ge: return lmax >= rmin;
    default: return false;
    }
}

}  // namespace

bool xpath_compare(xpath_comparison op, const xpath_value& left, const xpath_value& right) {
    const bool lset = left.kind() == xpath_kind_node_set;
    const bool rset = right.kind() == xpath_kind_node_set;
    if (lset && rset) return CompareNodeSets(op, left.nodes(), right.nodes());
    if (!lset && !rset) return CompareAtoms(op, left, right);

    const xpath_value& set = lset ? left : right;
    const xpath_value& other = lset ? right : left;
    if (other.kind() == xpath_kind_none) return false;
    if (other.kind() == xpath_kind_bool) {
        // The operands are passed on in their written order, because < and > are not symmetric.
        const xpath_value b = xpath_value::from_bool(set.as_bool());
        return lset ? CompareAtoms(op, b, other) : CompareAtoms(op, other, b);
    }
    if (other.kind() == xpath_kind_string && (op == xpath_eq || op == xpath_ne)) {
        // A text against each node's text, without making a value of each (nor a copy of the text of
        // an attribute or a text node, which hold theirs whole).
        for (const auto& n : set.nodes().nodes()) {
            // An attribute's entry keeps its owner element in node, so the attribute is tested
            // first; the type given here for it is a filler that its case does not read.
            const int type = n.attribute ? TiXmlNode::TINYXML_UNKNOWN : n.node->Type();
            const bool equal = n.attribute                          ? n.attribute->ValueStr() == other.text()
                               : type == TiXmlNode::TINYXML_TEXT || type == TiXmlNode::TINYXML_COMMENT
                                   ? n.node->ValueStr() == other.text()
                                   : xpath_string_value(n) == other.text();
            // One fitting node is enough for either operator: {a, b} satisfies both = "a" and !=
            // "a", and an empty set satisfies neither.
            if (equal == (op == xpath_eq)) return true;
        }
        return false;
    }
    for (const auto& n : set.nodes().nodes()) {
        const xpath_value s = xpath_value::from_string(xpath_string_value(n));
        if (lset ? CompareAtoms(op, s, other) : CompareAtoms(op, other, s)) return true;
    }
    return false;
}

xpath_value xpath_arithmetic(xpath_arithmetic_op op, const xpath_value& left, const xpath_value& right) {
    const double a = left.as_double();
    const double b = right.as_double();
    // Division stays with doubles because 7 div 2 is 3.5.
    if (op != xpath_div && Integral(left, a) && Integral(right, b)) {
        // Both operands fit in 32 bits, so the 64-bit results cannot overflow: the largest
        // product, INT_MIN times INT_MIN, is 2^62.
        const std::int64_t x = static_cast<std::int64_t>(a);
        const std::int64_t y = static_cast<std::int64_t>(b);
        switch (op) {
        case xpath_plus: return xpath_value::from_number(static_cast<double>(x + y), true);
        case xpath_minus: return xpath_value::from_number(static_cast<double>(x - y), true);
        case xpath_multiply: return xpath_value::from_number(static_cast<double>(x * y), true);
        case xpath_mod:
            // The remainder takes the sign of the dividend, as std::fmod does: -5 mod 2 is -1. An
            // integer remainder by zero is undefined, so that case leaves the switch and reaches
            // fmod, which gives NaN.
            if (y != 0) return xpath_value::from_number(static_cast<double>(x % y), true);
            break;
        default: break;
        }
    }
    switch (op) {
    case xpath_plus: return xpath_value::from_double(a + b);
    case xpath_minus: return xpath_value::from_double(a - b);
    case xpath_multiply: return xpath_value::from_double(a * b);
    case xpath_div: return xpath_value::from_double(a / b);
    case xpath_mod: return xpath_value::from_double(std::fmod(a, b));
    }
    return xpath_value();
}

xpath_value xpath_negate(const xpath_value& value) {
    const double d = value.as_double();
    // Widening before the negation matters for INT_MIN, whose negative, 2147483648, does not fit
    // in an int.
    if (Integral(value, d)) return xpath_value::from_number(static_cast<double>(-static_cast<std::int64_t>(d)), true);
    return xpath_value::from_double(-d);
}
