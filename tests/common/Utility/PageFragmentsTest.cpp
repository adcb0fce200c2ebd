// The fragments of the other windows' pages against the texts the pages expect: keys that survive ids
// holding the separators, the split id lists, every empty list's block, the member picker, the card,
// the conference members, the call lists, and outside texts escaped wherever they stand.
#include "common/Utility/PageFragments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

using namespace HtmlListBuilder;
// Short name for the escaper. The expected strings call it too, so these tests show where a text
// is escaped and not what the escaper turns it into.
const auto E = HtmlHelper::EscapeJsonUnicode;

// The fixed texts as "[context/key]"; the texts used as formats as the English table has them.
class PageFragmentsTest : public ::testing::Test {
protected:
    // Puts a translator in place for the length of one test. Its markers show both the context and
    // the key that the code asked for, so a text fetched from the wrong context fails the
    // comparison.
    void SetUp() override {
        SetTranslator([](const CString& key, const CString& context) -> CString {
            // This text is used as a format, so a marker without a placeholder would lose the
            // number. In "%ss" the placeholder is %s and the second s is plain text: 12 gives
            // "Rang 12s".
            if (key == u"missedCall") return u"Rang %ss";
            return u"[" + context + u"/" + key + u"]";
        });
    }
    // Takes the test's translator out again so that it does not outlive the fixture.
    void TearDown() override { SetTranslator(nullptr); }
};

// Builds each key from its parts and parses the same key back, which ties both directions to one
// text. The kind picks the prefix: 0 gives ALLMSG, 1 FILE, 2 IMAGE and 3 SEARCH. Only kind 2
// carries a second id; for the others the whole rest of the key is the first id, so "FILE---f---1"
// gives "f---1".
TEST_F(PageFragmentsTest, HistoryKeysRoundTripWithIdsHoldingTheSeparators) {
    struct Case {
        int kind;
        CString first, second, key;
    } cases[] = {
        {0, u"m1", u"", u"ALLMSG---m1"},
        {1, u"f---1", u"", u"FILE---f---1"},
        {2, u"a", u"b", u"IMAGE---a---b"},
        {2, u"a", u"b---c", u"IMAGE---a---b---c"},  // split at the first separator after the prefix
        {3, u"s", u"", u"SEARCH---s"},
        {1, u"x-ALLMSG---y", u"", u"FILE---x-ALLMSG---y"},  // another kind's prefix inside an id
        {0, u"", u"", u"ALLMSG---"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeHistoryTabKey(c.kind, c.first, c.second), c.key);
        // Starts at a value that is no kind, so a parse that reports success without setting it is
        // noticed.
        int kind = -1;
        CString first, second;
        ASSERT_TRUE(ParseHistoryTabKey(c.key, kind, first, second)) << U(c.key);
        EXPECT_EQ(kind, c.kind) << U(c.key);
        EXPECT_EQ(first, c.first) << U(c.key);
        EXPECT_EQ(second, c.second) << U(c.key);
    }
    // Kind 4 has no prefix, so the result is an empty key and not one that would fail to parse
    // later.
    EXPECT_EQ(MakeHistoryTabKey(4, u"a", u"b"), CString());
    // A refused key must leave all three outputs as they were. These values would show a parser
    // that writes the kind or the first id before it knows that the key is good.
    int kind = 7;
    CString first = u"keep", second = u"keep";
    // The refusals are an empty text, a prefix in the wrong case, IMAGE followed by two dashes
    // instead of three, and a text with no prefix at all.
    for (const char16_t* key : {u"", u"allmsg---a", u"IMAGE--a", u"x"}) {
        EXPECT_FALSE(ParseHistoryTabKey(key, kind, first, second)) << U(key);
        EXPECT_EQ(kind, 7);
        EXPECT_EQ(first, u"keep");
        EXPECT_EQ(second, u"keep");
    }
}

TEST_F(PageFragmentsTest, DaysIconPathsAndSplitLists) {
    // Months and days are written without leading zeros and the time of day is dropped: 5 March
    // 2024, 23:59 becomes "2024-3-5". The dates keep their order and are joined by a comma with no
    // blank.
    EXPECT_EQ(MakeHistoryDateList({Poco::LocalDateTime(2024, 3, 5, 23, 59), Poco::LocalDateTime(2024, 12, 31)}),
              CString(u"2024-3-5,2024-12-31"));
    EXPECT_EQ(MakeHistoryDateList({}), CString());
    EXPECT_EQ(FormatDate(Poco::LocalDateTime(2025, 1, 9)), CString(u"2025-1-9"));

    // The lookup is case-sensitive: "pdf" has its own picture while "PDF" gets the unknown one, as
    // does an empty word. Some types share a picture, as jpeg does. Naming std::pair in the first
    // entry fixes the element type, so the others can be plain braces.
    for (auto [word, path] : {std::pair{u"pdf", u"img/file/pdf.png"}, {u"PDF", u"img/file/unknown.png"},
                              {u"jpeg", u"img/file/bmp_jpg_png.png"}, {u"folder", u"img/file/folder.png"},
                              {u"docx", u"img/file/doc_docx.png"}, {u"", u"img/file/unknown.png"}})
        EXPECT_EQ(GetFileIconPath(word), CString(path)) << U(word);

    // Empty parts before or between separators are dropped, but a separator at the very end leaves
    // one empty part: "a*b**c*" gives a, b, c and an empty text, and "*" alone gives one empty
    // text. An empty input gives no part.
    struct Case {
        CString text;
        std::vector<CString> parts;
    } cases[] = {
        {u"a*b**c*", {u"a", u"b", u"c", u""}},
        {u"", {}},
        {u"abc", {u"abc"}},
        {u"**a", {u"a"}},
        {u"*", {u""}},
    };
    for (const Case& c : cases) {
        std::vector<CString> parts;
        SplitString(c.text, u"*", parts);
        EXPECT_EQ(parts, c.parts) << U(c.text);
    }
    // SplitString appends and does not clear, so a caller that wants only the new parts has to
    // pass an empty vector.
    std::vector<CString> kept{u"old"};
    SplitString(u"x*y", u"*", kept);
    EXPECT_EQ(kept, (std::vector<CString>{u"old", u"x", u"y"}));
}

TEST_F(PageFragmentsTest, TranslationsUsedAsFormatsAreFilledAsText) {
    // Only the %s is replaced; the s behind it stays as the unit of the ring time.
    EXPECT_EQ(FillText(u"Rang %ss", {u"12"}), CString(u"Rang 12s"));
    // Arguments go in as text and are not scanned again: the %s inside "a%s" stays and takes no
    // argument of its own. The %d in the format takes the second argument, which happens to read
    // "%d", and "%%" becomes one percent sign.
    EXPECT_EQ(FillText(u"%s of %d = 100%%", {u"a%s", u"%d"}), CString(u"a%s of %d = 100%"));
    // Traced from the left: the first %s takes "1", the second finds no argument and vanishes, %x
    // is not a known placeholder and stays, and so does the single % at the end.
    EXPECT_EQ(FillText(u"%s-%s-%x-%", {u"1"}), CString(u"1--%x-%"));  // missing arguments give nothing
}

// Expected picker row of one member. Organisation members, friends and rows made from a bare id
// all have this shape, so one helper serves every comparison in the picker test. Texts pass
// through E, while the picture path passes through ImageUrl because the src needs a file URL.
CString Member(const SelectMemberItem& m) {
    return u"<li onclick=\"MemberItemClick(this)\" class=\"" + E(m.id) + u"\" mobile=\"" + E(m.mobile) +
           u"\"><img src=\"" + ImageUrl(m.avatar.avatar.path) + u"\" onclick=\"HeadClick(this)\" /><div class=\"div_name\">" +
           E(m.name) + u"</div><div class=\"div_position\">" + E(m.position) +
           u"</div><div class=\"div_member_unselect\"></div></li>";
}

// The id is part of the avatar path, so a row that shows another member's picture fails the
// comparison. The department holds an ampersand, which HTML reserves; of the rows built here only
// the search row shows it.
SelectMemberItem Person(const CString& id, const CString& name) {
    SelectMemberItem m;
    m.id = id;
    m.name = name;
    m.avatar.avatar.path = u"/p/" + id + u".png";
    m.position = u"Engineer";
    m.mobile = u"138";
    m.department = u"R&D";
    m.positionTip = u"Senior engineer";
    return m;
}

// One call turns a list of tabs into two strings, the heads and the panes, which must come out in
// the same order for a head to belong to its pane. The organisation tab of kind 0 has a department
// tree beside its members, the friends tab of kind 3 just a list.
TEST_F(PageFragmentsTest, PickerTabsTreesAndMembers) {
    SelectTab org;
    org.kind = 0;
    org.image.avatar.path = u"/i/org.png";
    org.tenementId = u"t1";
    org.title = u"Org";
    org.treeFlag = 0;
    // Covers both shapes of a department: d1 holds d2, which holds d3, so the tree is three layers
    // deep, and d4 stands at the top with nothing below it.
    org.departments = {{u"d1", u"Top", {{u"d2", u"Mid", {{u"d3", u"Leaf", {}}}}}}, {u"d4", u"Solo", {}}};
    org.members = {Person(u"u1", u"Ann")};
    SelectTab friends;
    friends.kind = 3;
    friends.image.avatar.path = u"/i/f.png";
    friends.title = u"Friends";
    friends.members = {Person(u"u2", u"Bob")};

    CString heads, panes;
    MakeSelectLeftTabs({org, friends}, heads, panes);
    EXPECT_EQ(heads, u"<li class=\"cur\" title=\"" + E(u"Org") + u"\"><img src=\"file:///i/org.png\"></li><li title=\"" +
                         E(u"Friends") + u"\"><img src=\"file:///i/f.png\"></li>");

    const CString t1 = E(u"t1");
    // Expected markup of a department that has children. Their ul follows the li as a sibling and
    // does not sit inside it, so the children's markup must be finished first and the tree is put
    // together from the leaves up. extra takes the style of a hidden department. The runs of tabs
    // belong to the text, since the comparison is exact.
    auto branch = [&](int layer, const char16_t* id, const char16_t* name, const char16_t* extra, const char16_t* show,
                      const CString& children) {
        CString out;
        out.Format(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"TreeItemClick(this)\" %s>\t\t\t\t\t\t\t\t\t\t"
                   u"<img src=\"img/st_black.png\"/><a href=\"javascript:void(0)\">%s</a><button class=\"button_add\" "
                   u"onclick=\"OnBtnAddDept(this)\"/>\t\t\t\t\t\t\t\t\t</li>\t\t\t\t\t\t\t\t\t<ul show=\"%s\">%s</ul>",
                   layer, E(id), t1, extra, E(name), show, children);
        return out;
    };
    // A department without children has no ul, and its tabs stand behind the picture instead of
    // before it, so it can't use the format of the branch with an empty list.
    auto leaf = [&](int layer, const char16_t* id, const char16_t* name) {
        CString out;
        out.Format(u"<li class=\"layer_%d\" org_id=\"%s\" tene_id=\"%s\" onclick=\"TreeItemClick(this)\"><img "
                   u"src=\"img/st_black.png\"/>\t\t\t\t\t\t\t\t\t\t<a href=\"javascript:void(0)\">%s</a><button "
                   u"class=\"button_add\" onclick=\"OnBtnAddDept(this)\"/>\t\t\t\t\t\t\t\t\t</li>",
                   layer, E(id), t1, E(name));
        return out;
    };
    // The top department with sub-departments starts hidden under flag 0; a layer-2 one shows "false".
    const CString tree = branch(1, u"d1", u"Top", u"style=\"display:none;\"", u"true",
                                branch(2, u"d2", u"Mid", u"", u"false", leaf(3, u"d3", u"Leaf"))) +
                         leaf(1, u"d4", u"Solo");
    EXPECT_EQ(panes,
              u"<div class=\"div_tab_member\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_org\"><div class=\"st_tree\"><ul>" + tree +
                  u"</ul></div></div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_split\" onmousedown=\"OnSplitMouseDown(this)\">"
                  u"</div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_member\" id=\"" + t1 +
                  u"\" onscroll=\"onOrgMemberScroll(this)\">" + Member(org.members[0]) +
                  u"</div>\t\t\t\t\t\t\t\t\t</div><div class=\"div_tab_member\"><div class=\"div_member_normal\"><ul "
                  u"class=\"ul_friend_content\">" + Member(friends.members[0]) + u"</ul></div></div>");
    CString flagged;
    // The same departments with 1 for the flag: now no department starts hidden, d1 included.
    MakeSelectOrgTree(u"t1", org.departments, 1, 1, flagged);
    EXPECT_EQ(flagged.Find(u"display:none"), -1);

    // Personal contacts show numbers; external departments list their departments, the first current.
    SelectTab local;
    local.kind = 5;
    local.members = {Person(u"c1", u"Cy"), Person(u"c2", u"Di")};
    SelectTab ext;
    ext.kind = 6;
    ext.tenementId = u"t9";
    ext.externalDepartments = {{u"e1", u"East"}, {u"e2", u"West"}};
    // Emptied so that nothing of the first two tabs can reach the searches below.
    heads.Empty();
    panes.Empty();
    MakeSelectLeftTabs({local, ext}, heads, panes);
    EXPECT_EQ(heads.Find(u"<li class=\"cur\""), 0);  // each call's first tab is current, the others not
    // The first "cur" sits at index 11 of the heads, so a search that starts at 20 can only find a
    // second one.
    EXPECT_EQ(heads.Find(u"cur", 20), -1);
    // A tab character right after this div opens a pane with several columns; the contacts' pane
    // has none there. The match therefore marks where the second pane begins, and it must lie past
    // 0 because the contacts come first.
    const int extAt = panes.Find(u"<div class=\"div_tab_member\">\t");
    ASSERT_GT(extAt, 0);
    CString localPane = panes.Left(extAt);
    EXPECT_NE(localPane.Find(u"<ul class=\"ul_local_contacts_content\">"), -1);
    // Replace returns how many places it changed and serves as a counter here: one div_number for
    // each of the two contacts. It alters localPane, but not the class that the next check looks
    // for.
    EXPECT_EQ(localPane.Replace(u"class=\"div_number\"", u""), 2);
    EXPECT_EQ(localPane.Find(u"div_position"), -1);
    // The searched text runs on into the start of the second row, whose class attribute closes
    // without "cur", so the check also shows that only the first department is marked. Both the
    // row and its button carry the department id and the tenement id.
    EXPECT_NE(panes.Find((u"<li class=\"li_ext_dept cur\" onclick=\"ExtDeptItemClick(this)\" ext_dept_id=\"" + E(u"e1") +
                          u"\" ext_tenement_id=\"" + E(u"t9") + u"\"><div class=\"div_name\">" + E(u"East") +
                          u"</div><button class=\"button_add\" onclick=\"OnBtnAddExtDept(this)\" ext_dept_id=\"" +
                          E(u"e1") + u"\" ext_tenement_id=\"" + E(u"t9") + u"\"/></li><li class=\"li_ext_dept\" ")
                             .GetString()),
              -1);

    // The rows made on their own must equal those inside the pane, or a page that mixes the two
    // would show different markup for the same member.
    EXPECT_EQ(MakeOrgMemberList(org.members), Member(org.members[0]));
    // A bare id gives the row of a member that has nothing else: every part is there, with its
    // text empty.
    SelectMemberItem skeleton;
    skeleton.id = u"u7";
    EXPECT_EQ(MakeSelectMemberList({u"u7"}), Member(skeleton));
    EXPECT_EQ(MakeNoResultsText(), CString(u"<div style=\"width:100%; text-align:center;\">[SelectorCtx/noResults]</div>"));
}

// In a search row the id decides the class of the last text. An id that ends in "@localContcats"
// gets div_number, the other ids used here get div_position.
TEST_F(PageFragmentsTest, PickerSearchAndSelectedItems) {
    // Expected search row. It differs from the picker row by the department and by the title that
    // holds the longer positionTip. The id is passed apart from the member so that a row made from
    // a bare id can be compared using an empty member.
    auto search = [](const CString& id, const SelectMemberItem& m, const char16_t* positionClass) {
        return u"<li onclick=\"SearchMemberItemClick(this)\" class=\"" + E(id) + u"\" mobile=\"" + E(m.mobile) +
               u"\"><img src=\"" + ImageUrl(m.avatar.avatar.path) + u"\" onclick=\"HeadClick(this)\" /><div class=\"div_name\">" +
               E(m.name) + u"</div><div class=\"div_dept\">" + E(m.department) + u"<span></span></div><div class=\"" +
               positionClass + u"\" title=\"" + E(m.positionTip) + u"\">" + E(m.position) +
               u"<em></em></div><div class=\"div_member_unselect\"></div></li>";
    };
    const SelectMemberItem colleague = Person(u"u1@xqcorp", u"Ann");
    EXPECT_EQ(MakeSearchMemberItem(colleague), search(colleague.id, colleague, u"div_position"));
    // The suffix counts as it is spelled here; with another spelling the row would be expected to
    // carry div_position.
    const SelectMemberItem contact = Person(u"12@localContcats", u"Bo");
    EXPECT_EQ(MakeSearchMemberItem(contact), search(contact.id, contact, u"div_number"));
    // Bare ids have no suffix, so both rows use div_position, and their order is that of the
    // input.
    EXPECT_EQ(MakeSearchMemberList({u"a", u"b"}), search(u"a", {}, u"div_position") + search(u"b", {}, u"div_position"));

    const SelectMemberItem a = Person(u"a", u"A"), n = Person(u"n", u"N");
    // Expected row of the selected list. It ends in a delete button where the other two kinds of
    // row have the unselect mark.
    auto selected = [](const SelectMemberItem& m, const char16_t* positionClass) {
        return u"<li class=\"" + E(m.id) + u"\" mobile=\"" + E(m.mobile) + u"\"><img src=\"" +
               ImageUrl(m.avatar.avatar.path) + u"\" onclick=\"HeadClick(this)\" /><div class=\"div_name\">" + E(m.name) +
               u"</div><div class=\"" + positionClass + u"\">" + E(m.position) +
               u"</div><div class=\"div_delete\" onclick=\"DelSelItemClick(this)\"></div></li>";
    };
    // Here the argument decides the class and not the id: members of the first list get
    // div_position and those of the second div_number, although "n" has no suffix. The first list
    // is written before the second.
    EXPECT_EQ(MakeSelectedMemberList({a}, {n}), selected(a, u"div_position") + selected(n, u"div_number"));
}

// Derives two different texts from the label so that a mix-up shows: "Phone" gives "Phone content"
// for the visible text and "Phone value" for the val attribute. By default the line is shown and
// is not a position line.
InfoContactItem Line(int type, const CString& label, int shown = 1, int position = 0) {
    InfoContactItem f;
    f.type = type;
    f.label = label;
    f.value = label + u" content";
    f.rawValue = label + u" value";
    f.shown = shown;
    f.position = position;
    return f;
}

// Walks one InfoCard through its kinds by changing it in place: person, deleted person, group, own
// group. Each step starts from what the one before left in the data, so the order of the blocks
// matters.
TEST_F(PageFragmentsTest, InformationCardAndGroupMembers) {
    InfoCard data;
    // One of these four lines comes out. Types 4 and 9 lie outside the personal range, and
    // "Hidden" has a type in range but is not shown.
    data.person.contactItems = {Line(1, u"Phone"), Line(4, u"Dept"), Line(0, u"Hidden", 0), Line(9, u"Odd")};
    InfoCompanyBlock company;
    company.avatar.avatar.path = u"/l/logo.png";
    company.name = u"Acme";
    company.id = u"t1";
    // For a company, type 4 is shown although a personal line of that type is dropped. "Title" is
    // marked as a position and gets a block of its own, and "Mail" is left out because it is not
    // shown.
    company.items = {Line(0, u"Title", 1, 1), Line(4, u"Sales"), Line(2, u"Mail", 0)};
    data.person.companyBlocks = {company};

    // Stops after the val attribute with the tag still open, because the rest depends on the type:
    // a phone line adds a click handler, a department line adds an id and two mouse handlers.
    auto item = [](const InfoContactItem& f, const char16_t* icon) {
        return u"<li><div class=\"container\"><div class=\"left\"><div class=\"title\">" + E(f.label) +
               u"</div><div class=\"content\">" + E(f.value) + u"</div></div><i class=\"" + icon + u"\" val=\"" +
               E(f.rawValue) + u"\"";
    };
    // The position line has no icon and is followed by a 15px spacer item, which sets it apart
    // from the lines with icons.
    const CString companyBlock =
        u"<div class=\"company\"><h3><img src=\"file:///l/logo.png\" avatar_id=\"" + E(u"t1") +
        u"\"><div class=\"name\" oncontextmenu=\"ShowCompanyMenu(this)\">" + E(u"Acme") +
        u"</div><span onclick=\"OnBtnFunItem(this)\" class=\"companyFunction\"></span><img class=\"mainTenement\" "
        u"src=\"img/info/icon_major.png\" tene_id=\"" + E(u"t1") +
        u"\" /></h3><ul><li class=\"li_position\"><div class=\"container_position\"><div class=\"title\">" + E(u"Title") +
        u"</div><div class=\"content_position\">" + E(u"Title content") +
        u"</div></div></li><li><div class=\"container\" style=\"height:15px\"></div></li>" +
        item(company.items[1], u"dept") + u" id=\"" + E(u"t1") +
        u"\" onmouseover=\"ShowFullDept(this)\" onmouseout=\"HideFullDept(this)\"></i></div></li></ul></div>";
    // Personal lines of kinds 0 to 3 only, visible ones only.
    EXPECT_EQ(MakePersonDetailList(data), u"<ul class=\"firstUl\">" + item(data.person.contactItems[0], u"tel") +
                                      u" onclick=\"OnBtnPhone(this)\"></i></div></li></ul>" + companyBlock);
    // With no visible personal line the firstUl itself is left out, so the page gets no empty list
    // in front of the company.
    data.person.contactItems = {Line(2, u"Mail", 0)};
    EXPECT_EQ(MakePersonDetailList(data), companyBlock);
    // The text for a deleted person replaces everything, company blocks included, though they are
    // still in the data.
    data.kind = InfoCard::kDeletedPerson;
    EXPECT_EQ(MakePersonDetailList(data), CString(u"<div class=\"userDeleted\">[InfoViewCtx/addFriendFail]</div>"));

    data.kind = InfoCard::kGroup;
    data.group.members = {{u"m1", {}, u"Ann"}};
    data.group.members[0].avatar.avatar.path = u"/a/m1.png";
    // Expected link of one group member. The click handler sits on the picture and the menu
    // handler on the link around it.
    const CString member = u"<a href=\"javascript:void(0)\" id=\"" + E(u"m1") +
                           u"\" oncontextmenu=\"ShowGroupMemberMenu(this)\"><div class=\"headbox\"><img "
                           u"onclick=\"OnClickGroupMember(this)\" src=\"file:///a/m1.png\"></div><p class=\"textname\">" +
                           E(u"Ann") + u"</p></a>";
    const CString add = u"<a href=\"javascript:void(0)\" class=\"add\" onclick=\"OnBtnAddGroupMember()\"></a>";
    EXPECT_EQ(MakeGroupMemberList(data), member);
    // Two things bring the add button: the group's add value and the kind kOwnGroup. They are
    // tried one at a time, which is why add goes back to 0 before the kind changes.
    data.group.add = 1;
    EXPECT_EQ(MakeGroupMemberList(data), member + add);
    data.group.add = 0;
    data.kind = InfoCard::kOwnGroup;
    EXPECT_EQ(MakeGroupMemberList(data), member + add);
    // A member built alone has to match its place in the list, or replacing a single one would
    // change the markup.
    EXPECT_EQ(MakeGroupMemberItem({u"m1", data.group.members[0].avatar, u"Ann"}), member);

    ConfRecordListItem r{u"r1", {}, u"Cy", u"Host"};
    r.avatar.avatar.path = u"/a/r1.png";
    EXPECT_EQ(MakeConfRecordMemberList({r}),
              u"<li class=\"" + E(u"r1") + u"\"><img class=\"cla_head\" src=\"file:///a/r1.png\" "
                  u"onclick=\"OnBtnConfRecordMember(this)\"/>\t\t\t\t\t\t\t\t\t<div class=\"cla_name\">" + E(u"Cy") +
                  u"</div>\t\t\t\t\t\t\t\t\t<div class=\"cla_type\">" + E(u"Host") + u"</div></li>");
}

// A record in which only type and count vary, so any difference between two rows comes from these.
// The duration "12" doubles as the ring time of a missed call.
CallRecordListItem Call(int type, int count) {
    CallRecordListItem r;
    r.memberId = u"u1";
    r.classText = u"k1";
    r.avatarPath = u"/a/u1.png";
    r.name = u"Ann";
    r.time = u"09:30";
    r.duration = u"12";
    r.number = u"1380000";
    r.callType = type;
    r.count = count;
    return r;
}

TEST_F(PageFragmentsTest, DialPadHistoryAndSearch) {
    // The picture stands for a list without any day. A day without records still gets its heading,
    // as "Yesterday" does further down.
    EXPECT_EQ(MakeCallRecordList({}), CString(u"<img class=\"call_search_empty\" src=\"img/call/tips_nocall.png\"/>"));
    // Takes the description ready-made, since it is the part that depends on the call type and may
    // hold markup; the record's own texts are escaped here.
    auto item = [](const CallRecordListItem& r, const CString& desc) {
        return u"<li class=\"" + E(r.classText) + u"\" member_id=\"" + E(r.memberId) + u"\" call_number=\"" + E(r.number) +
               u"\" oncontextmenu=\"showCallRecordMenu(this)\" ondblclick=\"onDBClickCallRecordList(this)\" "
               u"onclick=\"onClickCallRecordList(this)\">\t\t\t\t\t\t\t\t\t<img src=\"" + ImageUrl(r.avatarPath) +
               u"\" class=\"headIcon\" onclick=\"onClickRecordHead(this)\">\t\t\t\t\t\t\t\t\t<div class=\"name\">" +
               E(r.name) + u"</div>\t\t\t\t\t\t\t\t\t<div class=\"time\">" + E(r.time) +
               u"</div>\t\t\t\t\t\t\t\t\t<div class=\"desc\">" + desc + u"</div>\t\t\t\t\t\t\t\t\t</li>";
    };
    // The label comes from the translator and is used as it is; the number comes from the record
    // and is escaped.
    const CString duration = u"[CallListWindowCtx/duration] " + E(u"12");
    // The type picks both the icon class and the text: 0 and 2 show a duration, 1 the ring time in
    // red, 3 to 5 a fixed text, and 6 nothing, not even an icon. For type 1 a count of 3 adds
    // "(3)", while a count of 1 leaves just the blank that stands before it.
    struct Case {
        int type, count;
        CString desc;
    } cases[] = {
        {0, 1, u"<em class=\"call_in\"></em>" + duration},
        // the ring time filled in; the folded count in the red span
        {1, 3, u"<em class=\"call_in_miss\"></em><span style=\"color:red;\">Rang " + E(u"12") + u"s (3)</span>"},
        {1, 1, u"<em class=\"call_in_miss\"></em><span style=\"color:red;\">Rang " + E(u"12") + u"s </span>"},
        {2, 0, u"<em class=\"call_out\"></em>" + duration},
        {3, 0, u"<em class=\"call_out_miss\"></em>[CallListWindowCtx/canceled]"},
        {4, 0, u"<em class=\"call_in\"></em>[CallListWindowCtx/AnswerInOtherTerminal]"},
        {5, 0, u"<em class=\"call_in\"></em>[CallListWindowCtx/qrn_call_reject]"},
        {6, 0, u""},
    };
    // The loop does two jobs: it checks each item alone, and it gathers the records together with
    // their expected markup for the list check that follows.
    CallRecordDay day{u"Today", {}};
    CString items;
    for (const Case& c : cases) {
        const CallRecordListItem r = Call(c.type, c.count);
        EXPECT_EQ(MakeCallRecordItem(r), item(r, c.desc)) << c.type << " " << c.count;
        day.records.push_back(r);
        items += item(r, c.desc);
    }
    // The item rebuilt for one update is the list's own.
    EXPECT_EQ(MakeCallRecordList({day, {u"Yesterday", {}}}),
              u"<div class=\"list_time\"><div class=\"list_line\"></div><span class=\"list_content\">" + E(u"Today") +
                  u"</span></div>" + items +
                  u"<div class=\"list_time\"><div class=\"list_line\"></div><span class=\"list_content\">" +
                  E(u"Yesterday") + u"</span></div>");

    // Unlike the empty call list, an empty search result has a text in front of its picture.
    EXPECT_EQ(MakeCallSearchList({}), CString(u"<div class=\"div_search_empty\">[DialWindowCtx/NoSearchItem]</div><img "
                                              u"class=\"call_search_empty\" src=\"img/call/tips_nosearch.png\"/>"));
    const CallSearchListItem s{u"k2", u"/a/k2.png", u"Bo", u"Mobile", u"139"};
    // The runs of spaces in the top block are as much part of the expected text as the tabs are.
    // The comparison is exact, so tidying these literals breaks the test.
    EXPECT_EQ(MakeCallSearchList({s}),
              u"<li class=\"" + E(u"k2") + u"\" oncontextmenu=\"showCallSearchMenu(this)\" "
                  u"ondblclick=\"onDBClickCallSearchList(this)\" onclick=\"onClickCallSearchList(this)\">\t\t\t\t\t\t\t\t\t"
                  u"<img src=\"file:///a/k2.png\" class=\"headIcon\" onclick=\"onClickSearchHead(this)\">\t\t\t\t\t\t\t\t\t"
                  u"<div class=\"top\">                                    <div class=\"name\">" + E(u"Bo") +
                  u"</div>\t\t\t\t\t\t\t\t\t<div class=\"type\">&nbsp;" + E(u"Mobile") +
                  u"</div>                                    </div>\t\t\t\t\t\t\t\t\t<div class=\"desc\">" + E(u"139") +
                  u"</div>\t\t\t\t\t\t\t\t\t</li>");
}

TEST_F(PageFragmentsTest, CallListOfOneContact) {
    // The number is written twice, on the row for the double click and on the button for the
    // single click, because both handlers sit on elements that carry their own number attribute.
    // Title and content arrive finished, as they may hold markup.
    auto entry = [](const CString& number, const CString& title, const CString& content) {
        return u"<div class=\"class_list\" number=\"" + E(number) +
               u"\" ondblclick=\"OnBtnCallListNumber(this)\"><div class=\"class_title\">" + title +
               u"</div><div class=\"class_content\">" + content + u"</div><div class=\"class_function\" number=\"" +
               E(number) + u"\" onclick=\"OnBtnCallListNumber(this)\"></div><span class=\"class_seperate\"></span></div>";
    };
    const CString t = E(u"10:00"), ip = u"[CallListWindowCtx/netCall]";
    // The title has fallbacks: call 1 shows the name, call 2 has no name and shows its number, and
    // call 3 shows the net call text although it has a name, because its last value is 0.
    struct Case {
        // After the time comes the text of the type: a duration for 0 and 2, a fixed text for 3
        // and 5, nothing for 4. For type 1 the time is inside the red span as well. The unknown
        // type 9 keeps its row but leaves title and content empty, the time included.
        CallNumberListItem call;
        CString title, content;
    } cases[] = {
        {{u"1", u"10:00", u"30", u"Ann", 0, 1}, u"<em class=\"call_in\"></em>" + E(u"Ann"),
         t + u" [CallListWindowCtx/duration] " + E(u"30")},
        {{u"2", u"10:00", u"8", u"", 1, 1}, u"<em class=\"call_in\"></em>" + E(u"2"),
         u"<span style=\"color:red;\">" + t + u" Rang " + E(u"8") + u"s</span>"},
        {{u"3", u"10:00", u"5", u"Ann", 2, 0}, u"<em class=\"call_out\"></em>" + ip,
         t + u" [CallListWindowCtx/duration] " + E(u"5")},
        {{u"4", u"10:00", u"", u"Ann", 3, 1}, u"<em class=\"call_out\"></em>" + E(u"Ann"),
         t + u" [CallListWindowCtx/canceled]"},
        {{u"5", u"10:00", u"", u"Ann", 4, 1}, u"<em class=\"call_in\"></em>" + E(u"Ann"), t},
        {{u"6", u"10:00", u"", u"Ann", 5, 1}, u"<em class=\"call_in\"></em>" + E(u"Ann"),
         t + u" [CallListWindowCtx/qrn_call_reject]"},
        {{u"7", u"10:00", u"", u"Ann", 9, 1}, u"", u""},
    };
    // Each call is listed alone, so a failure names the call type it belongs to.
    for (const Case& c : cases)
        EXPECT_EQ(MakeCallNumberList({u"", u"", {c.call}}), entry(c.call.number, c.title, c.content)) << c.call.callType;
    // This list has no block for the empty case; the result is an empty string.
    EXPECT_EQ(MakeCallNumberList({}), CString());
}

TEST_F(PageFragmentsTest, SubscriptionAndCompanyFields) {
    EXPECT_EQ(MakeSubscribeList({}), CString(u"<div class=\"class_empty\"><img src=\"img/empty.png\"><div "
                                             u"class=\"class_content\">[SearchSubscribeViewCtx/emptyContent]</div></div>"));
    const SessionItem account{u"pa1", u"/a/pa1.png", u"News"};
    const CString item = u"<li class=\"" + E(u"pa1") + u"\" ondblclick=\"OnDbClickSubscribe(this)\">\t\t\t\t\t\t\t\t\t\t"
                         u"<img src=\"file:///a/pa1.png\" class=\"headIcon\">\t\t\t\t\t\t\t\t\t\t<div class=\"name\">" +
                         E(u"News") + u"</div>\t\t\t\t\t\t\t\t\t</li>";
    // The single item and a list of one must be the same text, with nothing wrapped around the
    // list.
    EXPECT_EQ(MakeSubscribeItem(account), item);
    EXPECT_EQ(MakeSubscribeList({account}), item);

    // The last two numbers of a field tell whether it is shown and whether it is required. The
    // company "hidden" has no shown field, so even its title is left out. The company a loses
    // "Skip" but keeps its title, because "Name" is still shown.
    CompanyEditInfo hidden{u"/l/h.png", u"Hidden", u"t0", {{u"L", u"1", u"v", 0, 1}}};
    CompanyEditInfo a{u"/l/a.png", u"A", u"ta", {{u"Name", u"2", u"Ann", 1, 1}, {u"Skip", u"2", u"x", 0, 0}}};
    CompanyEditInfo b{u"/l/b.png", u"B", u"tb", {{u"Title", u"3", u"Dev", 1, 0}}};
    auto title = [](const CompanyEditInfo& c) {
        return u"<div class=\"class_company_title\"><img src=\"" + ImageUrl(c.logoPath) + u"\"><span>" + E(c.name) +
               u"</span></div>";
    };
    // The required mark is passed as a word because the page gets "true" or "false" and not the 1
    // or 0 of the field.
    auto field = [](const CompanyEditInfo& c, const CompanyField& f, const char16_t* required) {
        return u"<div class=\"class_company_item\" tenementId=\"" + E(c.tenementId) + u"\" modifyType=\"" +
               E(f.modifyType) + u"\" isRequired=\"" + required + u"\"><label>" + E(f.label) +
               u"</label><input class=\"class_input\" type=\"text\" value=\"" + E(f.value) + u"\"></div>";
    };
    EXPECT_EQ(MakeCompanyItems({hidden, a, b}),
              title(a) + field(a, a.fields[0], u"true") + title(b) + field(b, b.fields[0], u"false"));
}

TEST_F(PageFragmentsTest, EmoticonsThemesAndWindowList) {
    // Real files are needed because the tab bar and the panel leave out a picture whose file does
    // not exist. One byte is enough: the tests never need them to be valid images.
    TempDir dir;
    // The blank in "face 1.png" sends a path with a space through ImageUrl.
    const CString icon = W(dir.path() + "/tab.png"), face = W(dir.path() + "/face 1.png");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the fragments look for them.
    std::ofstream(dir.path() + "/tab.png") << "x";
    std::ofstream(dir.path() + "/face 1.png") << "x";
    // 48 and 40 become the width and height of every cell and the upper limits of the picture
    // inside it. The second emoticon points to a file that does not exist.
    EmoticonTabItem tab{u"t1", 48, 40, false, true, icon, {{u"e1", face, u"Smile"}, {u"e2", u"/missing.png", u"Gone"}}};
    // A copy that differs only in its id and its missing icon. Its li stays in the bar without a
    // picture, so the tabs behind it would keep their places.
    EmoticonTabItem absent = tab;
    absent.tabId = u"t2";
    absent.iconPath = W(dir.path() + "/none.png");
    EXPECT_EQ(MakeEmoticonTabBar({tab, absent}),
              u"<li><img src=\"" + ImageUrl(icon) + u"\" tabid=\"" + E(u"t1") + u"\"></li><li></li>");

    // A missing file costs the cell its img and nothing else: e2 keeps its id, size and both
    // handlers.
    const CString cells =
        u"<div imgid=\"" + E(u"e1") + u"\" onclick=\"OnClickEmoticonItem(this)\" oncontextmenu=\"ShowEmoticonMenu(this)\" "
        u"style=\"width:48px;height:40px;\"><img src=\"" + ImageUrl(face) +
        u"\" style=\"max-width:48px;max-height:40px;\" title=\"" + E(u"Smile") + u"\"></div><div imgid=\"" + E(u"e2") +
        u"\" onclick=\"OnClickEmoticonItem(this)\" oncontextmenu=\"ShowEmoticonMenu(this)\" "
        u"style=\"width:48px;height:40px;\"></div>";
    const CString panel = u"<div class=\"class_tab_item\" enabledelete=\"true\" tabid=\"" + E(u"t1") + u"\">" + cells + u"</div>";
    EXPECT_EQ(MakeEmoticonPanel(tab), panel);
    // The emoticons stay in the tab, yet the loading mark is shown in their place, so loading wins
    // over a filled list.
    tab.loading = true;
    tab.deletable = false;
    const CString loading = u"<div class=\"class_tab_item\" enabledelete=\"false\" tabid=\"" + E(u"t1") +
                            u"\"><div class=\"class_loading\"></div></div>";
    EXPECT_EQ(MakeEmoticonPanel(tab), loading);
    tab.loading = false;
    tab.deletable = true;
    // Several panels are simply written one after the other, with nothing between them.
    EXPECT_EQ(MakeEmoticonPanels({tab, tab}), panel + panel);

    const CString add = u"<img src=\"img/set/theme_add.png\" onclick=\"OnBtnAddImgTheme()\">";
    // The add button is there even without a theme and otherwise comes last.
    EXPECT_EQ(MakeThemeList({}), add);
    const CString themes = MakeThemeList({{u"th1", u"Blue", u"res/theme/blue.png"}});
    // The absolute folder put in front of the relative path depends on where the test runs, so
    // only the start and the end of the markup are compared.
    EXPECT_EQ(themes.Find((u"<img theme_id=\"" + E(u"th1") + u"\" src=\"file://").GetString()), 0);
    EXPECT_NE(themes.Find(u"res/theme/blue.png\" onclick=\"OnBtnSetImgTheme(this)\" >" + add), -1);

    // iconPart is a whole img element or nothing, since a window without an icon gets no img at
    // all.
    auto window = [](int order, const char16_t* preview, const char16_t* name, const CString& iconPart) {
        CString out;
        out.Format(u"<div class=\"class_item\" order=\"%d\" onclick=\"OnClickListItem(this)\">\t\t\t\t\t\t\t\t\t\t<div "
                   u"class=\"class_image\"><img src=\"%s\"></div>\t\t\t\t\t\t\t\t\t\t<div class=\"class_name\">%s</div>%s"
                   u"\t\t\t\t\t\t\t\t\t  </div>",
                   order, ImageUrl(preview), E(name), iconPart);
        return out;
    };
    // The order attribute follows the position in the list: all three items have 0 as their first
    // value but come out as 0, 1 and 2.
    EXPECT_EQ(MakeTaskbarList({{0, u"Chat", u"/s/0.png", u"/s/i.png"}, {0, u"Files", u"/s/1.png", u""},
                               {0, u"Call", u"/s/2.png", u""}}),
              window(0, u"/s/0.png", u"Chat", u"<img class=\"class_icon\" src=\"file:///s/i.png\">") +
                  window(1, u"/s/1.png", u"Files", u"") + window(2, u"/s/2.png", u"Call", u""));
}

}  // namespace
