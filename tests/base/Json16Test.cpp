/*
 * Pins down three stages of JSON handling in UTF-16: a scan that limits nesting and length, a
 * parse that answers with a rapidjson error code, and a writer whose buffer becomes a CString.
 * Zero means a parsed document; one Document is reused for successive parses, so values are read
 * before the next one.
 */
#include "base/Json16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts the openers first and then as many closers, so depth 2 with brackets gives "[[]]". The
// object form has no innermost value, so it suits the scan, not a parse.
std::u16string Nested(int depth, const char16_t* open, const char16_t* close) {
    std::u16string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(Json16Test, DepthCountsArraysAndObjectsOutsideStrings) {
    // The default limit is inclusive: 256 levels pass and 257 fail.
    EXPECT_TRUE(Json16::WithinLimits(Nested(256, u"[", u"]")));
    EXPECT_FALSE(Json16::WithinLimits(Nested(257, u"[", u"]")));
    EXPECT_FALSE(Json16::WithinLimits(Nested(257, u"{\"a\":", u"}")));
    // Brackets inside strings, behind escaped quotes too, are text.
    EXPECT_TRUE(Json16::WithinLimits(u"[\"" + std::u16string(1000, u'[') + u"\"]"));
    // The text begins ["\" so the second quote is escaped and the brackets stay inside the string.
    EXPECT_TRUE(Json16::WithinLimits(u"[\"\\\"" + std::u16string(1000, u'[') + u"\"]"));
    // Here the backslash itself is escaped, so the next quote ends the string and the 1000
    // brackets count as depth.
    EXPECT_FALSE(Json16::WithinLimits(u"[\"\\\\\"" + std::u16string(1000, u'[')));
    // Stray closers do not buy depth.
    EXPECT_FALSE(Json16::WithinLimits(std::u16string(10, u']') + Nested(3, u"[", u"]"), 2));
    // The last argument limits the length in units, inclusively: five units pass, and a trailing
    // blank makes six.
    EXPECT_TRUE(Json16::WithinLimits(u"[1,2]", 256, 5));
    EXPECT_FALSE(Json16::WithinLimits(u"[1,2] ", 256, 5));
}

TEST(Json16Test, ParseReportsErrorsByCode) {
    Json16::Document doc;
    EXPECT_EQ(Json16::Parse(doc, u"{\"a\":[1,\"\u5f20\\u0000x\"]}"), 0);
    ASSERT_TRUE(doc.IsObject());
    // The length 3 is given because the string holds a NUL, which would otherwise end it after one
    // character.
    EXPECT_EQ(Json16::GetString(doc[u"a"][1]), CString(std::u16string(u"\u5f20\0x", 3)));
    EXPECT_EQ(Json16::GetString(doc[u"a"][0]), u"") << "not a string";

    // Too much depth comes back as the termination code, not as a syntax error.
    EXPECT_EQ(Json16::Parse(doc, CString(Nested(257, u"[", u"]"))), rapidjson::kParseErrorTermination);
    EXPECT_EQ(Json16::Parse(doc, CString(std::u16string(u"[1]\0[", 5))), rapidjson::kParseErrorUnspecificSyntaxError);
    EXPECT_EQ(Json16::Parse(doc, u"[1] [2]"), rapidjson::kParseErrorDocumentRootNotSingular);
    EXPECT_EQ(Json16::Parse(doc, u"[1e999]"), rapidjson::kParseErrorNumberTooBig);
    EXPECT_EQ(Json16::Parse(doc, u""), rapidjson::kParseErrorDocumentEmpty);

    // Surrogates: escaped pairs and raw units pass; a lone escaped low surrogate is refused.
    EXPECT_EQ(Json16::Parse(doc, u"[\"\\uD83D\\uDE00\", \"\\\\uDE00\", \"\\u0041\\uDE00x\"]"),
              rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
    // The low surrogate is appended as a raw unit, not as an escape, which is why this text
    // parses.
    const std::u16string rawLow = std::u16string(u"[\"\\uD83D\\uDE00\", \"\\\\uDE00\", \"") + char16_t(0xDC00) + u"\"]";
    EXPECT_EQ(Json16::Parse(doc, CString(rawLow)), 0);
    EXPECT_EQ(Json16::GetString(doc[0]), u"\U0001F600");
    // An escaped backslash followed by uDE00 is six plain characters, not a surrogate escape.
    EXPECT_EQ(Json16::GetString(doc[1]), u"\\uDE00");
    EXPECT_EQ(Json16::Parse(doc, u"[\"\\uDE00\"]"), rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
    EXPECT_EQ(Json16::Parse(doc, u"[\"\\uD800\"]"), rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
    // The surrogate error wins over the stray text after the root value.
    EXPECT_EQ(Json16::Parse(doc, u"\"\\uDE00\":1"), rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
}

TEST(Json16Test, WriterOutputBecomesText) {
    Json16::Buffer buffer;
    Json16::Writer writer(buffer);
    // Five units: a, the quote, NUL and the two halves of the emoji.
    const CString text(std::u16string(u"a\"\0\U0001F600", 5));
    writer.StartArray();
    writer.String(text.GetString(), static_cast<rapidjson::SizeType>(text.GetLength()));
    writer.EndArray();
    EXPECT_EQ(Json16::ToCString(buffer), u"[\"a\\\"\\u0000\U0001F600\"]");
}

}  // namespace
