/*
 * Pins down how XPath values turn into text, numbers and booleans, and how text is read back as a
 * number. Two readings of text are kept apart: the strict XPath one, which yields NaN for
 * malformed input, and the atoi-like one, which takes leading digits and saturates. The edge cases
 * are NaN, infinities, negative zero and the limits of int.
 */
#include "xpath/xpath_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// A value that rounds to zero at six decimals also loses its sign, so -0.0000001 gives "0" and not
// "-0".
TEST(XPathValueTest, NumberTextKeepsSixDecimalsWithoutTrailingZeros) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},       {3.0, "3"},         {0.0, "0"},
        {-0.25, "-0.25"},   {0.0000001, "0"},   {-0.0000001, "0"},
        {-0.0, "0"},        {7.5, "7.5"},       {1.0 / 3, "0.333333"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xpath_number_text(c.value), c.text);
    }
    // The largest magnitudes print in full.
    EXPECT_EQ(xpath_number_text(1.7976931348623157e308).size(), 309u);
}

TEST(XPathValueTest, ConversionsByKind) {
    const xpath_value none;
    EXPECT_EQ(none.kind(), xpath_kind_none);
    EXPECT_FALSE(none.as_bool());
    EXPECT_EQ(none.as_int(), 0);
    EXPECT_EQ(none.as_string(), "");

    const xpath_value t = xpath_value::from_bool(true);
    EXPECT_EQ(t.as_int(), 1);
    EXPECT_EQ(t.as_double(), 1.0);
    EXPECT_EQ(t.as_string(), "true");
    EXPECT_EQ(xpath_value::from_bool(false).as_string(), "false");

    const xpath_value i = xpath_value::from_int(-7);
    EXPECT_TRUE(i.as_bool());
    EXPECT_EQ(i.as_string(), "-7");

    const xpath_value d = xpath_value::from_double(-2.75);
    EXPECT_EQ(d.as_int(), -2);  // toward zero
    EXPECT_EQ(d.as_string(), "-2.75");
    // NaN counts as false and becomes 0 as an int.
    EXPECT_FALSE(xpath_value::from_double(std::nan("")).as_bool());
    EXPECT_EQ(xpath_value::from_double(std::nan("")).as_int(), 0);
    // Converting an out-of-range double to int is undefined in C++, so the result has to be
    // clamped to the int limits.
    EXPECT_EQ(xpath_value::from_double(1e300).as_int(), INT_MAX);
    EXPECT_EQ(xpath_value::from_double(-1e300).as_int(), INT_MIN);

    // Texts: number() for arithmetic, C atoi for the int callers read.
    const xpath_value s = xpath_value::from_string(" 12abc");
    // The trailing letters make the strict reading fail, while the int reading of the same text
    // stops at them and gives 12.
    EXPECT_TRUE(std::isnan(s.as_double()));
    EXPECT_EQ(s.as_int(), 12);
    EXPECT_EQ(xpath_value::from_string(" -1.5 ").as_double(), -1.5);
    EXPECT_FALSE(xpath_value::from_string("").as_bool());
    // Only emptiness decides the truth of a text, not what it says.
    EXPECT_TRUE(xpath_value::from_string("false").as_bool());
}

TEST(XPathValueTest, FromNumberKeepsExactIntsAsInt) {
    // The second argument permits an int but does not force one: 6 becomes an int with true and
    // stays a double with false.
    EXPECT_EQ(xpath_value::from_number(6, true).kind(), xpath_kind_int);
    EXPECT_EQ(xpath_value::from_number(6, false).kind(), xpath_kind_double);
    EXPECT_EQ(xpath_value::from_number(2.5, true).kind(), xpath_kind_double);
    // 2147483648 is one above INT_MAX, so it has to stay a double.
    EXPECT_EQ(xpath_value::from_number(2147483648.0, true).kind(), xpath_kind_double);
    // An int has no negative zero, so converting would drop the sign, which division can reveal.
    EXPECT_EQ(xpath_value::from_number(-0.0, true).kind(), xpath_kind_double);
}

TEST(XPathValueTest, StringToNumberAcceptsOnlyXPathNumbers) {
    const struct {
        const char* text;
        double value;  // NaN for "not a number"
    } cases[] = {
        {"12", 12},     {" 12 ", 12},  {"-3.5", -3.5}, {".5", 0.5},  {"5.", 5},
        {"1e3", NAN},   {"+1", NAN},   {"0x10", NAN},  {"", NAN},    {".", NAN},
        {"- 1", NAN},   {"1 2", NAN},  {"inf", NAN},   {"NaN", NAN}, {"1.2.3", NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const double d = xpath_string_to_number(c.text);
        // NaN is unequal even to itself, so these rows need isnan instead of EXPECT_EQ.
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(d));
        else EXPECT_EQ(d, c.value);
    }
    // A number of 400 digits exceeds the largest double, about 1.8e308, and becomes infinity
    // rather than NaN.
    EXPECT_TRUE(std::isinf(xpath_string_to_number(std::string(400, '9'))));
}

TEST(XPathValueTest, AtoiSaturatesInsteadOfOverflowing) {
    EXPECT_EQ(xpath_atoi("12abc"), 12);
    EXPECT_EQ(xpath_atoi("  -42"), -42);
    EXPECT_EQ(xpath_atoi("abc"), 0);
    EXPECT_EQ(xpath_atoi("99999999999999999999"), INT_MAX);
    EXPECT_EQ(xpath_atoi("-99999999999999999999"), INT_MIN);
    // INT_MIN itself has to be reached exactly, though its magnitude does not fit in a positive
    // int.
    EXPECT_EQ(xpath_atoi("-2147483648"), INT_MIN);
}

}  // namespace
