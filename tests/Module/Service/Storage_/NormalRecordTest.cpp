/*
 * Checks a record's one-line text form, tagged fields joined by ^, by writing a filled record,
 * reading it into a fresh one and then reading deliberately odd input.
 */
#include "Module/Service/Storage_/NormalRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(NormalRecordTest, TextFormRoundTripsButNotTheRecordId) {
    NormalRecord r;
    r.RecordId = 7;
    r.Type = NormalRecord::kChatGroup;
    r.Id = u"G1";
    r.EndTime = 5;
    r.Name = u"N";
    CString text = r.ToText();
    EXPECT_EQ(text, CString(u"<recordId>:7^<idType>:CHATGROUP_ID^<id>:G1^<endTime>:5^<originalName>:N"));

    NormalRecord back;
    // The text carries 7, but a record keeps the number it got when it was built.
    int ownId = back.RecordId;
    back.FromText(text);
    EXPECT_EQ(back.Type, NormalRecord::kChatGroup);
    EXPECT_EQ(back.Id, CString(u"G1"));
    EXPECT_EQ(back.EndTime, 5);
    EXPECT_EQ(back.Name, CString(u"N"));
    EXPECT_EQ(back.RecordId, ownId);
}

TEST(NormalRecordTest, ReadingIgnoresCaseUnknownTagsAndEmptyPieces) {
    NormalRecord r;
    r.Type = NormalRecord::kPrivateContact;
    // Only the first colon after a tag separates, so the name a:b survives whole.
    r.FromText(u"^^<IDTYPE>:bogus^<ID>:u@x^<unknown>:v^<endtime>^<originalname>:a:b");
    EXPECT_EQ(r.Type, NormalRecord::kPrivateContact);  // an unknown kind leaves it
    EXPECT_EQ(r.Id, CString(u"u@x"));
    EXPECT_EQ(r.EndTime, 0);
    EXPECT_EQ(r.Name, CString(u"a:b"));
    r.Type = 9;
    EXPECT_NE(r.ToText().Find(u"<idType>:MEMBER_ID"), -1);  // any other type is written as a member
    NormalRecord a, b;
    // New records count up by one; a copy takes its source's number instead of a new one.
    EXPECT_EQ(b.RecordId, a.RecordId + 1);
    NormalRecord copy = a;
    EXPECT_EQ(copy.RecordId, a.RecordId);
}

}  // namespace
