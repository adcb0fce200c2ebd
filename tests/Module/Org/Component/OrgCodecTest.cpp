// The organisation package files: the fixture files of fuzz/org-package-seeds (also the fuzz target's
// seeds) decoded into departments, memberships and vCards, with the order, "ce" and "t" rules.
#include "Module/Org/Component/OrgCodec.h"

#include <gtest/gtest.h>

#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "common/Constants.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Text.h"

namespace {

const CString kDomain = u"kx.test";

// A missing or empty file fails an expectation that names it, but the test goes on with an empty
// text, so later failures in the same test may only follow from that one.
CString Fixture(const char* name) {
    const std::string bytes = FileHelper::ReadFileToString(W(std::string(KX_SOURCE_DIR) + "/fuzz/org-package-seeds/" + name));
    EXPECT_FALSE(bytes.empty()) << name;
    return StringHelper::Utf8ToCString(bytes.c_str());
}

TEST(OrgCodecTest, DepartmentsSortByOrderStablyWithAbsentOrderFirst) {
    // The vector is not empty at the start, so the parse has to append: "kept" stays in front, and
    // only the new rows are sorted, or d2 with its -1 would come before it.
    std::vector<DepartmentInfo> departments{DepartmentInfo{u"kept"}};
    std::vector<CString> tenements;
    ASSERT_TRUE(OrgCodec::ParseDepartment(Fixture("departments.json"), departments, tenements));
    std::vector<std::string> ids;
    for (const auto& d : departments) ids.push_back(U(d.Id) + "@" + std::to_string(d.OrderId));
    // An order of -1 sorts before 0. The pairs d1 and d5 with 0, and d3 and d4 with 1, are where
    // the sort has to be stable.
    EXPECT_EQ(ids, (std::vector<std::string>{"kept@0", "d2@-1", "d1@0", "d5@0", "d3@1", "d4@1"}));
    EXPECT_EQ(tenements, std::vector<CString>{u"kx-t1"});
    const DepartmentInfo& d5 = departments[3];
    EXPECT_EQ(d5, (DepartmentInfo{u"d5", u"研发", u"d1", u"2", u"kx-t1", 5, 0}));
    EXPECT_EQ(departments[1].MemberCount, -1);
    EXPECT_EQ(departments[1].TenementId, u"kx-t1");
}

TEST(OrgCodecTest, EmptyDepartmentFileStillNamesItsTenement) {
    std::vector<DepartmentInfo> departments;
    std::vector<CString> tenements;
    ASSERT_TRUE(OrgCodec::ParseDepartment(u"{\"tenementId\":\"t9\",\"departments\":[]}", departments, tenements));
    EXPECT_TRUE(departments.empty());
    // A merge needs this id: an empty list deletes the departments of the tenement it is merged
    // for, so the file has to say which one that is.
    EXPECT_EQ(tenements, std::vector<CString>{u"t9"});
}

TEST(OrgCodecTest, MembersSortAcrossDepartmentsAndEveryDepartmentIsListed) {
    std::vector<MemberInfo> members;
    std::vector<CString> departments;
    ASSERT_TRUE(OrgCodec::ParseMember(Fixture("members.json"), kDomain, members, departments));
    // The sort runs over the whole file and not within a department, so d5 and d3 alternate here.
    EXPECT_EQ(members, (std::vector<MemberInfo>{{u"dave@kx.test", u"d5", -1},
                                                {u"alice@kx.test", u"d3", 0},
                                                {u"bob@kx.test", u"d5", 1},
                                                {u"carol@kx.test", u"d3", 2}}));
    // No member above belongs to d4 or d6, yet both are listed; the merge empties the list of a
    // department that is named without rows.
    EXPECT_EQ(departments, (std::vector<CString>{u"d3", u"d5", u"d4", u"d6"}));
}

TEST(OrgCodecTest, MainVCardsReadEveryFieldWithTheCeAndTenementRules) {
    using namespace VCardField;
    std::vector<VCard> cards;
    std::vector<CString> departments;
    ASSERT_TRUE(OrgCodec::ParseMainVCard(Fixture("main-vcards.json"), kDomain, cards, departments));
    EXPECT_EQ(departments, (std::vector<CString>{u"d3", u"d5"}));
    ASSERT_EQ(cards.size(), 4u);
    const VCard& alice = cards[0];
    EXPECT_EQ(alice.Id, u"alice@kx.test");
    EXPECT_EQ(alice.MainVersion, u"3");
    EXPECT_EQ(alice.GetAttr(kName), u"爱丽丝");
    EXPECT_EQ(alice.GetAttr(kEnglishName), u"Alice");
    EXPECT_EQ(alice.GetAttr(kShortPy), u"als");
    EXPECT_EQ(alice.GetAttr(kSipAccount), u"8001");
    EXPECT_EQ(alice.GetAttr(kClientEnabled), u"true");
    EXPECT_EQ(alice.GetShowMode(kMobile, CString()), VCard::kMask);
    // Two entries for kx-t1: the last values stay, both show modes are kept.
    EXPECT_EQ(alice.GetAttrValues(kOrgUnit, u"kx-t1"), std::vector<CString>{u"Sales EU"});
    EXPECT_EQ(alice.GetAttrValues(kPosition, u"kx-t1"), std::vector<CString>{u"Head"});
    EXPECT_EQ(alice.GetAttrValues(kExtTelephone, u"kx-t1"), std::vector<CString>{u"102"});
    // The values alone hide the second entry, as they show a single "Head", so the show modes are
    // counted in the metas.
    int positionModes = 0;
    for (const VCardMeta& m : alice.Metas())
        if (m.attrKey == kPosition && m.tenementId == u"kx-t1") ++positionModes;
    EXPECT_EQ(positionModes, 2);
    // Absent members of an entry still give their (empty) entries.
    EXPECT_EQ(alice.GetAttrValues(kPosition, u"kx-t2"), std::vector<CString>{u""});
    EXPECT_EQ(cards[1].GetAttr(kClientEnabled), u"false");
    EXPECT_EQ(cards[2].GetAttr(kClientEnabled), u"false");  // a string, not JSON true
    EXPECT_EQ(cards[3].GetAttr(kClientEnabled), u"false");
    // The part before the domain is empty, and the card is still read, not dropped.
    EXPECT_EQ(cards[3].Id, u"@kx.test");
}

TEST(OrgCodecTest, ChangedVCardsReadOnlyUsersAndAbsentCeIsTrue) {
    std::vector<VCard> cards;
    // This file yields cards only, with no list of departments to fill as for the main vCards.
    ASSERT_TRUE(OrgCodec::ParseChangedVCard(Fixture("changed-vcards.json"), kDomain, cards));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].Id, u"dave@kx.test");
    EXPECT_EQ(cards[0].MainVersion, u"9");
    EXPECT_EQ(cards[0].GetAttr(VCardField::kClientEnabled), u"true");
}

TEST(OrgCodecTest, TextThatIsNotJsonAppendsNothing) {
    LogCapture log;
    std::vector<DepartmentInfo> departments;
    std::vector<CString> ids;
    std::vector<MemberInfo> members;
    std::vector<VCard> cards;
    // An empty text, an object cut short and a run of unclosed arrays each go through three
    // parsers. The vectors are shared by all these calls, so one check after the loop is enough to
    // show that none of them left anything behind.
    for (const char16_t* text : {u"", u"{\"departments\":[", u"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
        EXPECT_FALSE(OrgCodec::ParseDepartment(text, departments, ids));
        EXPECT_FALSE(OrgCodec::ParseMember(text, kDomain, members, ids));
        EXPECT_FALSE(OrgCodec::ParseMainVCard(text, kDomain, cards, ids));
    }
    EXPECT_TRUE(departments.empty() && ids.empty() && members.empty() && cards.empty());
    EXPECT_NE(log.Text().find("json parse fail"), std::string::npos);
    // A root that is not an object parses and yields nothing, but the department file still names its
    // (empty) tenement.
    EXPECT_TRUE(OrgCodec::ParseDepartment(u"[1,2]", departments, ids));
    // The list was still empty before this call, so its one entry comes from the array just
    // parsed.
    EXPECT_EQ(ids, std::vector<CString>{CString()});
}

}  // namespace
