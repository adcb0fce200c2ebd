/*
 * Holds one XPath result and converts it to the boolean, number or string a caller asks for. Each
 * factory sets the kind and the one field that belongs to it, and the conversions switch on that
 * kind, so the other fields keep their defaults and are not consulted. A node set becomes a number
 * by way of its string form, which comes from its first node, so the order of the list matters.
 * The free functions at the end do the work between texts and numbers.
 */
#include "xpath/xpath_value.h"

#include <tinyxml.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

xpath_value xpath_value::from_bool(bool value) {
    xpath_value v;
    v.m_kind = xpath_kind_bool;
    v.m_bool = value;
    return v;
}

xpath_value xpath_value::from_int(int value) {
    xpath_value v;
    v.m_kind = xpath_kind_int;
    v.m_int = value;
    return v;
}

xpath_value xpath_value::from_double(double value) {
    xpath_value v;
    v.m_kind = xpath_kind_double;
    v.m_double = value;
    return v;
}

// The range is checked before the cast, and NaN fails that check. With `integral` set, 3.0 becomes
// the int 3 and 2.5 stays a double. Negative zero stays a double because an int would lose its
// sign, which decides the sign of an infinity when dividing by it.
xpath_value xpath_value::from_number(double value, bool integral) {
    if (integral && value >= INT_MIN && value <= INT_MAX && std::trunc(value) == value &&
        !(value == 0 && std::signbit(value))) {
        return from_int(static_cast<int>(value));
    }
    return from_double(value);
}

xpath_value xpath_value::from_string(std::string value) {
    xpath_value v;
    v.m_kind = xpath_kind_string;
    v.m_string = std::move(value);
    return v;
}

xpath_value xpath_value::from_node_set(xpath_node_list nodes) {
    xpath_value v;
    v.m_kind = xpath_kind_node_set;
    v.m_nodes = std::move(nodes);
    return v;
}

bool xpath_value::as_bool() const {
    switch (m_kind) {
    case xpath_kind_bool: return m_bool;
    // Only emptiness counts: the text "false" is true, and a node set is true even when its first
    // node has no text.
    case xpath_kind_string: return !m_string.empty();
    case xpath_kind_int: return m_int != 0;
    case xpath_kind_double: return m_double != 0 && !std::isnan(m_double);
    case xpath_kind_node_set: return !m_nodes.empty();
    default: return false;
    }
}

int xpath_value::as_int() const {
    switch (m_kind) {
    case xpath_kind_bool: return m_bool ? 1 : 0;
    // Trailing text is tolerated here but not in as_double: "12abc" gives 12 as an int and NaN as
    // a double.
    case xpath_kind_string: return xpath_atoi(m_string.c_str());
    case xpath_kind_int: return m_int;
    case xpath_kind_double: return xpath_double_to_int(m_double);
    case xpath_kind_node_set: return xpath_atoi(as_string().c_str());
    default: return 0;
    }
}

double xpath_value::as_double() const {
    switch (m_kind) {
    case xpath_kind_bool: return m_bool ? 1.0 : 0.0;
    case xpath_kind_string: return xpath_string_to_number(m_string);
    case xpath_kind_int: return m_int;
    case xpath_kind_double: return m_double;
    case xpath_kind_node_set: return xpath_string_to_number(as_string());
    default: return 0.0;
    }
}

std::string xpath_value::as_string() const {
    switch (m_kind) {
    case xpath_kind_bool: return m_bool ? "true" : "false";
    case xpath_kind_string: return m_string;
    case xpath_kind_int: return std::to_string(m_int);
    case xpath_kind_double: return xpath_number_text(m_double);
    case xpath_kind_node_set: return m_nodes.empty() ? std::string() : xpath_string_value(m_nodes.at(0));
    default: return std::string();
    }
}

std::string xpath_number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buffer[400];  // "%f" of the largest double takes 317 bytes
    std::snprintf(buffer, sizeof buffer, "%f", value);
    std::string text(buffer);
    while (!text.empty() && text.back() == '0') text.pop_back();
    // The point stops the stripping of zeros, so 100 goes from "100.000000" over "100." to "100".
    if (!text.empty() && text.back() == '.') text.pop_back();
    // Reached by small negatives too: -0.0000001 prints as "-0.000000".
    if (text == "-0") text = "0";
    return text;
}

double xpath_string_to_number(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    const bool negative = !t.empty() && t[0] == '-';
    // One minus is taken off here; a second one, or a blank after the first, meets the loop below
    // and gives NaN.
    if (negative) t.remove_prefix(1);
    // Digits ('.' Digits?)? | '.' Digits; from_chars alone would also take exponents and "inf".
    std::size_t digits = 0, point = 0;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && point == 0) {
            ++point;
        } else {
            return std::numeric_limits<double>::quiet_NaN();
        }
    }
    // Catches the empty text, "-" and ".", which hold no digit.
    if (digits == 0) return std::numeric_limits<double>::quiet_NaN();
    double value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
    else if (ec != std::errc() || ptr != t.data() + t.size()) return std::numeric_limits<double>::quiet_NaN();
    return negative ? -value : value;
}

int xpath_atoi(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Stops at 2147483648, one above INT_MAX, so long runs of digits cannot overflow and the
        // negated value is exactly INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

int xpath_double_to_int(double value) {
    if (std::isnan(value)) return 0;
    // Casting a double outside the int range is undefined, so both bounds are settled first.
    // Between them the cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}
