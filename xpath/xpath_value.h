#pragma once
// The typed value every evaluation produces. Numbers are kept as int while they are exact 32-bit
// integers and as double otherwise; both are XPath numbers.
#include <string>
#include <string_view>

#include "xpath/xpath_node_list.h"

class TiXmlNode;

enum xpath_value_kind {
    xpath_kind_bool = 0,
    xpath_kind_string = 1,
    xpath_kind_int = 2,
    xpath_kind_double = 3,
    xpath_kind_node_set = 4,
    xpath_kind_none = 5,
};

class xpath_value {
public:
    xpath_value() = default;  // kind none

    static xpath_value from_bool(bool value);
    static xpath_value from_int(int value);
    static xpath_value from_double(double value);
    // An int when the number is an exact 32-bit integer (not -0) and `integral` is set, else a double.
    static xpath_value from_number(double value, bool integral);
    static xpath_value from_string(std::string value);
    // A node set; the list is in document order.
    static xpath_value from_node_set(xpath_node_list nodes);

    xpath_value_kind kind() const { return m_kind; }
    bool is_number() const { return m_kind == xpath_kind_int || m_kind == xpath_kind_double; }
    const xpath_node_list& nodes() const { return m_nodes; }
    // The text of a string value (empty for the other kinds).
    const std::string& text() const { return m_string; }
    const TiXmlNode* base_node() const { return m_base; }
    void set_base_node(const TiXmlNode* base) { m_base = base; }

    // Conversions. as_bool, as_double and as_string follow XPath's boolean(), number() and string();
    // as_int is the int form callers read: a number truncated toward zero (0 for NaN, saturated at the
    // int range), and for texts and node sets the leading decimal number as C atoi reads it (saturated).
    bool as_bool() const;
    int as_int() const;
    double as_double() const;
    std::string as_string() const;

private:
    std::string m_string;
    bool m_bool = false;
    int m_int = 0;
    double m_double = 0.0;
    xpath_node_list m_nodes;
    const TiXmlNode* m_base = nullptr;
    xpath_value_kind m_kind = xpath_kind_none;
};

// A number as text: "%f", then trailing zeros and a final point removed (2.5, 3, -0.25; 0.0000001 gives
// 0); "NaN", "Infinity" and "-Infinity" for the special values; negative zero gives 0.
std::string xpath_number_text(double value);

// XPath's number() of a text: optional blanks, an optional minus, digits with an optional point (or a
// point and digits), optional blanks; anything else is NaN.
double xpath_string_to_number(std::string_view text);

// C atoi, saturated at the int range instead of overflowing.
int xpath_atoi(const char* text);

// The int of a double as as_int takes it.
int xpath_double_to_int(double value);
