/*
 * Reads semicolon-separated text one record at a time: ReadRecord fills the field list and returns
 * how many characters it consumed, line end included, so the next record starts at that offset.
 */
#include "base/CsvHelper.h"

#include <gtest/gtest.h>

namespace {

TEST(CsvHelperTest, QuotedFieldsKeepSeparatorsAndRecordsEndAtLineEnds) {
    std::vector<CString> f;
    CString text(u"a;\"b;c\";d\r\nnext;line");
    int end = CsvHelper::ReadRecord(f, text);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1], CString(u"b;c"));
    EXPECT_EQ(text.Mid(end), CString(u"next;line"));
    // No line end follows, so the full length of "next;line" comes back: 4 + 1 + 4.
    EXPECT_EQ(CsvHelper::ReadRecord(f, text.Mid(end)), 9);
    // Two fields rather than five, as each call replaces the list.
    EXPECT_EQ(f.size(), 2u);

    CsvHelper::ReadRecord(f, u"\"say \"\"hi\"\"\nstill\"tail;x");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], CString(u"say \"hi\"\nstilltail"));  // text after the closing quote stays in the field

    EXPECT_EQ(CsvHelper::ReadRecord(f, u""), 0);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].IsEmpty());

    EXPECT_EQ(CsvHelper::ReadRecord(f, u"x\ny"), 2);  // a lone LF
}

}  // namespace
