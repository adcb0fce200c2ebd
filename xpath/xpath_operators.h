#pragma once
// The XPath 1.0 operators over xpath_value. Numbers stay ints while both operands are exact 32-bit
// integers (not doubles) and the result is one; otherwise they are doubles with IEEE results, so
// division by zero gives Infinity or NaN and "mod" by zero gives NaN.
#include "xpath/xpath_value.h"

enum xpath_comparison { xpath_eq, xpath_ne, xpath_lt, xpath_gt, xpath_le, xpath_ge };

// "=", "!=", "<", ">", "<=", ">=" with XPath's rules for node sets: a comparison with a node set holds
// when it holds for some node's string-value (for two node sets, for some pair); a node set compared
// with a boolean is first taken as a boolean.
bool xpath_compare(xpath_comparison op, const xpath_value& left, const xpath_value& right);

enum xpath_arithmetic_op { xpath_plus, xpath_minus, xpath_multiply, xpath_div, xpath_mod };

xpath_value xpath_arithmetic(xpath_arithmetic_op op, const xpath_value& left, const xpath_value& right);
xpath_value xpath_negate(const xpath_value& value);
