/*
 * Checks the static text helpers that turn raw strings and byte counts into HTML or JSON-ready
 * text. Most tests walk a table of input and expected output and print the input when a row fails.
 * HighlightKeyword is the exception: it changes the string it is given, so its test compares the
 * variable afterwards.
 */
#include "common/Utility/HtmlHelper.h"

#include <gtest/gtest.h>

#include "tests/support/Text.h"

namespace {

TEST(HtmlHelper, EscapeHtmlAndJsonUnicode) {
    struct Case {
        const char16_t* in;
        const char16_t* html;
    } cases[] = {
        {u"", u""},
        {u"a\r\nb\rc\nd", u"a<br/>b<br/>c<br/>d"},  // CR LF is one break
        {u"a\tb", u"ab"},
        {u"&lt;", u"&amp;lt;"},
        {u"'\"\\<x>", u"&apos;&quot;&#92;&lt;x&gt;"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlHelper::EscapeHtml(c.in), CString(c.html)) << U(c.in);

    EXPECT_EQ(HtmlHelper::EscapeJsonUnicode(u"abc"), CString(u"\\u0061\\u0062\\u0063"));
    EXPECT_EQ(HtmlHelper::EscapeJsonUnicode(u"<"), CString(u"\\u0026\\u006c\\u0074\\u003b"));
    EXPECT_EQ(HtmlHelper::EscapeJsonUnicode(u""), CString());
    // Beyond the basic plane: its two surrogate units; U+2028 escaped like any other unit.
    EXPECT_EQ(HtmlHelper::EscapeJsonUnicode(u"\U0001F600\u2028"), CString(u"\\ud83d\\ude00\\u2028"));
}

TEST(HtmlHelper, LineBreaksBecomeHtmlBreaksOneEach) {
    struct Case {
        const char16_t* in;
        const char16_t* html;
    } cases[] = {
        {u"", u""},
        {u"no breaks <b>", u"no breaks <b>"},
        {u"a\r\nb\rc\nd", u"a<br/>b<br/>c<br/>d"},  // CR LF is one break
        {u"\n\r\r\n\r\n", u"<br/><br/><br/><br/>"},  // LF CR is two
        {u"\r\nfirst and last\r", u"<br/>first and last<br/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlHelper::LineBreaksToHtml(c.in), CString(c.html)) << U(c.in);
}

// A unit is left only when the value exceeds 1024, so 1024 stays "1024.00 B" and 1025 becomes
// "1.00 KB". The largest 64-bit value rounds up to 16.00 EB.
TEST(HtmlHelper, FormatFileSize) {
    struct Case {
        std::uint64_t bytes;
        const char16_t* text;
    } cases[] = {
        {0, u"0.00 B"},
        {1024, u"1024.00 B"},
        {1025, u"1.00 KB"},
        {1536, u"1.50 KB"},
        {1048576, u"1024.00 KB"},
        {5ull * 1024 * 1024 * 1024, u"5.00 GB"},
        {~0ull, u"16.00 EB"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlHelper::FormatFileSize(c.bytes), CString(c.text)) << c.bytes;
}

// Matching is case-sensitive: "pdf" has a class, "PDF" falls back to "unknown", as does an empty
// extension.
TEST(HtmlHelper, FileIconClassKeepsCase) {
    struct Case {
        const char16_t* ext;
        const char16_t* cls;
    } cases[] = {{u"folder", u"folder"}, {u"mp4", u"avi_mp4"},   {u"docx", u"doc_docx"}, {u"pptx", u"ppt_pptx"},
                 {u"zip", u"rar_zip"},   {u"xls", u"xls_xlsx"},  {u"exe", u"exe"},       {u"mp3", u"mp3"},
                 {u"pdf", u"pdf"},       {u"PDF", u"unknown"},   {u"txt", u"txt"},       {u"jpeg", u"bmp_jpg_png"},
                 {u"gif", u"bmp_jpg_png"}, {u"", u"unknown"},    {u"tar", u"unknown"}};
    for (const Case& c : cases) EXPECT_EQ(HtmlHelper::GetFileIconClass(c.ext), CString(c.cls)) << U(c.ext);
}

TEST(HtmlHelper, HighlightKeywordMarksTheFirstMatchOnly) {
    CString text = u"Hello World, world";
    HtmlHelper::HighlightKeyword(text, u"world");
    EXPECT_EQ(text, CString(u"Hello <span style=\"color:red\">World</span>, world"));

    CString greek = u"ΑΒΓ abc";  // lower-cased letter by letter: the positions stay those of the text
    HtmlHelper::HighlightKeyword(greek, u"βγ");
    EXPECT_EQ(greek, CString(u"Α<span style=\"color:red\">ΒΓ</span> abc"));

    CString none = u"abc";
    // An absent keyword and an empty one both leave the text unchanged.
    HtmlHelper::HighlightKeyword(none, u"x");
    HtmlHelper::HighlightKeyword(none, u"");
    EXPECT_EQ(none, CString(u"abc"));
}

}  // namespace
