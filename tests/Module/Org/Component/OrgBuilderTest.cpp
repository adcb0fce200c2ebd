// The organisation tree: loading stored rows, copying, and merging the server's tenement lists, department
// files and member files, with what each merge reports.
#include "Module/Org/Component/OrgBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/Text.h"

namespace {

// Checks how OrgBuilder loads stored rows into a tree of tenements, departments and member ids,
// and how it merges the server's lists into that tree while noting what was added, updated and
// deleted. The tests make their rows with small helpers, run a load or a merge, and compare the
// tree and the change sets as short strings written by the Dump overloads. A change set points to
// added and updated nodes inside the tree, so the tree has to outlive it; deleted nodes are noted
// by id alone.
TenementRecord Tenement(const char* id, const char* version = "1", int main = 0, const char* name = "") {
    TenementRecord t;
    t.Id = W(id);
    t.Version = W(version);
    t.MainTenement = main;
    t.Name = W(name);
    t.Status = u"active";
    return t;
}

// "id" or "id<parent" with version and name; order by position.
DepartmentInfo Department(const char* id, const char* parent, const char* version = "1", const char* name = nullptr,
                          const char* tenement = "t1") {
    DepartmentInfo d;
    d.Id = W(id);
    d.ParentId = W(parent);
    d.Version = W(version);
    // Without a name the id is used, and Dump then leaves the name out, which keeps the expected
    // strings short.
    d.Name = W(name ? name : id);
    d.TenementId = W(tenement);
    return d;
}

// Writes one level of departments depth first: the id, the name if it differs from the id, the
// members in angle brackets and the children in square brackets. The same tenement is passed down
// to each level, and a department pointing to another one is marked "!tenement", so comparing two
// trees as text also checks these back pointers.
void Dump(const std::vector<std::unique_ptr<DepartmentNode>>& list, const TenementNode* tenement, std::string& out) {
    for (const auto& d : list) {
        out += " " + U(d->Id);
        if (d->Name != d->Id) out += ":" + U(d->Name);
        if (d->Tenement != tenement) out += "!tenement";
        if (!d->MemberIds.empty()) {
            out += "<";
            // The last member is recognised by its address, not its value, so the commas stay
            // right even if an id is in the list twice.
            for (const CString& m : d->MemberIds) out += U(m) + (&m == &d->MemberIds.back() ? "" : ",");
            out += ">";
        }
        if (!d->Children.empty()) {
            out += "[";
            Dump(d->Children, tenement, out);
            out += " ]";
        }
    }
}

// "t1{ d1[ d2 ] d3<u1,u2> } t2{ }"
std::string Dump(const OrgTree& tree) {
    std::string out;
    for (const auto& t : tree) {
        if (!out.empty()) out += " ";
        out += U(t->Id);
        // A tenement's name is shown whenever it has one, because Tenement() leaves it empty by
        // default, while a department's name defaults to its id.
        if (!t->Name.IsEmpty()) out += ":" + U(t->Name);
        out += "{";
        Dump(t->Departments, t.get(), out);
        out += " }";
    }
    return out;
}

// Writes a change set as up to three parts, leaving out the empty ones: "U:d3 D:d2" means one
// updated and one deleted node, and an empty string means that nothing was reported. The ids keep
// the order they have in the set, so an expected string fixes the order of the reports too.
template <class Node>
std::string Dump(const OrgChangeSet<Node>& set) {
    std::string out;
    auto list = [&](const char* label, const auto& items, auto id) {
        if (items.empty()) return;
        if (!out.empty()) out += " ";
        out += label;
        for (const auto& item : items) out += (&item == &items.front() ? "" : ",") + U(id(item));
    };
    list("A:", set.Added, [](const Node* n) { return n->Id; });
    list("U:", set.Updated, [](const Node* n) { return n->Id; });
    list("D:", set.DeletedIds, [](const CString& id) { return id; });
    return out;
}

// A tree of tenements t1 and t2 built from stored rows.
OrgTree Stored(const std::vector<DepartmentInfo>& departments, const std::vector<MemberInfo>& members = {}) {
    OrgTree tree;
    // The order of the three calls matters: departments are attached to tenements that are already
    // in the tree, and members to departments. A row whose target is not there is left out.
    OrgBuilder::LoadTenements({Tenement("t1"), Tenement("t2")}, tree);
    OrgBuilder::Load(departments, tree);
    OrgBuilder::Load(members, tree);
    return tree;
}

TEST(OrgBuilderTest, LoadPlacesChildrenBeforeTheirParentsAndLeavesOutOrphans) {
    // The capture has to start before the tree is built, because the loading itself writes the
    // messages checked below.
    LogCapture log;
    // The row x names an unknown tenement, y an unknown parent, and c1 and c2 name each other, so
    // neither of these two is ever reached from a top department. The row d2 comes before its
    // parent d1 and still ends up below it.
    OrgTree tree = Stored({Department("d2", "d1"), Department("d1", ""), Department("d3", "d1"),
                           Department("x", "", "1", nullptr, "gone"), Department("y", "nowhere"),
                           Department("c1", "c2"), Department("c2", "c1"),
                           Department("e1", "", "1", nullptr, "t2")},
                          {{u"u2", u"d2", 0}, {u"u1", u"d2", 1}, {u"lost", u"nowhere", 0}});
    EXPECT_EQ(Dump(tree), "t1{ d1[ d2<u2,u1> d3 ] } t2{ e1 }");
    const std::string text = log.Text();
    EXPECT_NE(text.find("department is not in tenement : id = x"), std::string::npos);
    EXPECT_NE(text.find("department has not parent department : id = y"), std::string::npos);
    EXPECT_NE(text.find("department has not parent department : id = c1"), std::string::npos);
    EXPECT_NE(text.find("member has not parent department : id = lost"), std::string::npos);
}

TEST(OrgBuilderTest, CopyIsDeepAndPointsToItsOwnTenements) {
    OrgTree tree = Stored({Department("d1", ""), Department("d2", "d1")}, {{u"u1", u"d2", 0}});
    OrgTree copy = OrgBuilder::CopyTree(tree);
    EXPECT_EQ(Dump(copy), Dump(tree));  // Dump checks each department's Tenement
    // Changes a member list deep in the copy; the original must not show u9 afterwards.
    copy[0]->Departments[0]->Children[0]->MemberIds.push_back(u"u9");
    EXPECT_EQ(Dump(tree), "t1{ d1[ d2<u1> ] } t2{ }");
    EXPECT_EQ(OrgBuilder::FindTenement(u"t2", copy), copy[1].get());
    // Three ids are asked for and two are found: an unknown id is skipped and leaves no null entry
    // in the result.
    EXPECT_EQ(OrgBuilder::FindDepartments({u"d2", u"none", u"d1"}, copy).size(), 2u);
}

// One merge: the rows stored before it, the file merged in, and the Dump of the tree and of the
// department changes expected after it. The name becomes part of the test's name, so it must be
// unique and may hold only letters, digits and underscores.
struct DepartmentCase {
    const char* name;
    std::vector<DepartmentInfo> stored;  // t1 and t2, members u1 in d2 and u2 in d1
    std::vector<DepartmentInfo> file;    // t1's department file, in "order" order
    const char* tree;
    const char* changes;
};

class DepartmentCompare : public ::testing::TestWithParam<DepartmentCase> {};

TEST_P(DepartmentCompare, MergesOneFile) {
    const DepartmentCase& c = GetParam();
    // The same two members are loaded for each case, so the expected trees also show what becomes
    // of them: they stay with a department that moves and vanish with one that is deleted.
    OrgTree tree = Stored(c.stored, {{u"u1", u"d2", 0}, {u"u2", u"d1", 0}});
    OrgChanges changes;
    // Only t1 is handed over as covered by the file, so e1 in t2 has to survive even an empty
    // file.
    OrgBuilder::Compare(changes.Departments, OrgBuilder::FindTenements({u"t1"}, tree), c.file);
    EXPECT_EQ(Dump(tree), c.tree);
    // Added ids follow the rows of the file, so a child can be reported before its parent, as in
    // "A:n2,n1".
    EXPECT_EQ(Dump(changes.Departments), c.changes);
}

// In t1 a chain of d1, d2 and d3 with d4 as a second top department, and in t2 the lone e1. All
// have version 1, so a row with version 2 is a changed one.
const std::vector<DepartmentInfo> kStored = {Department("d1", ""), Department("d2", "d1"), Department("d3", "d2"),
                                             Department("d4", ""), Department("e1", "", "1", nullptr, "t2")};

// With d2 missing from the file, d3 still names it as parent, so d3 goes behind the file's own top
// departments and is reported as updated although its version is the same. A move below a parent
// that the file does hold is not reported: d2 goes from d1 to d4 and the changes stay empty. In
// the cycle case d1 and d2 were stored before and count as deleted, while n1, new and without a
// known parent, is not reported at all.
INSTANTIATE_TEST_SUITE_P(
    OrgBuilderTest, DepartmentCompare,
    ::testing::Values(
        DepartmentCase{"EmptyFileDeletesEveryDepartmentOfItsTenement", kStored, {}, "t1{ } t2{ e1 }", "D:d1,d2,d3,d4"},
        DepartmentCase{"UnchangedVersionKeepsOldFields",
                       kStored,
                       {Department("d1", "", "1", "renamed"), Department("d2", "d1"), Department("d3", "d2"),
                        Department("d4", "", "2", "new name")},
                       "t1{ d1<u2>[ d2<u1>[ d3 ] ] d4:new name } t2{ e1 }",
                       "U:d4"},
        DepartmentCase{"MovedDepartmentKeepsNodeMembersAndFields",
                       kStored,
                       {Department("d1", ""), Department("d4", ""), Department("d2", "d4", "1", "ignored"),
                        Department("d3", "d2")},
                       "t1{ d1<u2> d4[ d2<u1>[ d3 ] ] } t2{ e1 }",
                       ""},
        DepartmentCase{"NewDepartmentsAreInTheTreeAndReported",
                       kStored,
                       {Department("n2", "n1"), Department("d1", ""), Department("n1", "d1"), Department("d2", "d1"),
                        Department("d3", "d2"), Department("d4", "")},
                       "t1{ d1<u2>[ n1[ n2 ] d2<u1>[ d3 ] ] d4 } t2{ e1 }",
                       "A:n2,n1"},
        DepartmentCase{"ChildrenOfADeletedDepartmentMoveToTheTop",
                       kStored,
                       {Department("d1", ""), Department("d3", "d2"), Department("d4", "")},
                       "t1{ d1<u2> d4 d3 } t2{ e1 }",
                       "U:d3 D:d2"},
        DepartmentCase{"ParentOrderFollowsTheRows",
                       kStored,
                       {Department("d4", ""), Department("d1", ""), Department("d3", "d1"), Department("d2", "d1")},
                       "t1{ d4 d1<u2>[ d3 d2<u1> ] } t2{ e1 }",
                       ""},
        DepartmentCase{"CyclesAndMissingParentsAreLeftOutAndReported",
                       kStored,
                       {Department("d1", "d2"), Department("d2", "d1"), Department("n1", "none"), Department("d4", ""),
                        Department("d3", "d4")},
                       "t1{ d4[ d3 ] } t2{ e1 }",
                       "D:d1,d2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrgBuilderTest, MemberFileReplacesTheListsOfTheDepartmentsItNames) {
    LogCapture log;
    OrgTree tree = Stored({Department("d1", ""), Department("d2", "d1"), Department("d3", "")},
                          {{u"u1", u"d1", 0}, {u"u2", u"d2", 0}, {u"u3", u"d3", 0}});
    // The departments passed first are the ones the file speaks for. So d1 takes u5 and u4 in
    // place of u1, d2 has no row and loses u2, and the row for d3 is dropped with a message,
    // although d3 is in the tree, because it is not among them.
    OrgBuilder::Compare(OrgBuilder::FindDepartments({u"d1", u"d2"}, tree),
                        {{u"u5", u"d1", 0}, {u"u4", u"d1", 1}, {u"x", u"d3", 2}});
    EXPECT_EQ(Dump(tree), "t1{ d1<u5,u4>[ d2 ] d3<u3> } t2{ }");
    EXPECT_NE(log.Text().find("member has not parent department : id = x"), std::string::npos);
    std::set<CString> ids;
    // The ids are collected from the merged tree: the replaced u1 and u2 are gone, and x never got
    // in.
    EXPECT_TRUE(OrgBuilder::CollectMemberIds(tree, ids));
    EXPECT_EQ(ids, (std::set<CString>{u"u3", u"u4", u"u5"}));
}

TEST(OrgBuilderTest, FullTenementListKeepsUnchangedNodesAndDeletesMissingInIdOrder) {
    OrgTree tree;
    OrgBuilder::LoadTenements({Tenement("t3"), Tenement("t1", "1", 0, "old"), Tenement("t2"), Tenement("t0")}, tree);
    OrgBuilder::Load({Department("c1", "", "1", nullptr, "t3"), Department("c2", "c1", "1", nullptr, "t3"),
                      Department("a1", "", "1", nullptr, "t0")},
                     tree);
    // Remembers the node itself, third in the stored order: the merge has to move this very node
    // to the front, not build a new one.
    TenementNode* t2 = tree[2].get();
    OrgChanges changes;
    // All versions are 1. For t2 the main flag goes from 0 to 1, which counts as a change and
    // brings the new name along; t1 differs in its name alone and keeps the old one. The tree
    // takes the order of this list.
    OrgBuilder::CompareTenements(tree,
                                 {Tenement("t2", "1", 1, "main now"), Tenement("t5"), Tenement("t1", "1", 0, "new")},
                                 changes);
    EXPECT_EQ(Dump(tree), "t2:main now{ } t5{ } t1:old{ }");
    EXPECT_EQ(tree[0].get(), t2);
    EXPECT_EQ(Dump(changes.Tenements), "A:t5 U:t2 D:t0,t3");
    // Departments go with their tenement and are reported as deleted too, nested ones included: c2
    // sits below c1 in t3.
    EXPECT_EQ(Dump(changes.Departments), "D:a1,c1,c2");
}

TEST(OrgBuilderTest, SingleTenementIsUpdatedAddedOrDeletedByItsStatus) {
    OrgTree tree = Stored({Department("d1", ""), Department("d2", "d1"), Department("e1", "", "1", nullptr, "t2")});
    // One change set gathers the results of all three calls, which add to it and do not clear it.
    OrgChanges changes;
    // The version goes from 1 to 2, so t2 is updated, and its department e1 stays.
    OrgBuilder::CompareTenement(Tenement("t2", "2"), tree, changes);
    TenementRecord inactive = Tenement("t1");
    inactive.Status = u"deleted";
    OrgBuilder::CompareTenement(inactive, tree, changes);
    TenementRecord unknown = Tenement("t9");
    unknown.Status = u"deleted";
    // The status is the same as for t1 above, but t9 is not in the tree yet: it is added and
    // reported as added.
    OrgBuilder::CompareTenement(unknown, tree, changes);
    EXPECT_EQ(Dump(tree), "t2{ e1 } t9{ }");
    EXPECT_EQ(Dump(changes.Tenements), "A:t9 U:t2 D:t1");
    EXPECT_EQ(Dump(changes.Departments), "D:d1,d2");
}

// The rows the controller writes: tenements and departments Added then Updated, memberships of the
// Updated then the Added departments with their places; a top department's row carries its tenement's
// short name (or name), while the tree keeps the department's own.
TEST(OrgBuilderTest, StoreRowsFollowTheStoresOrderAndNameTopDepartmentsAfterTheirTenement) {
    OrgTree tree;
    TenementRecord first = Tenement("t1", "1", 0, "First Company");
    // Only t1 has a short name, so the two top departments show both sources: d1 is written as
    // "First", and e1 as "Second Company", the full name of t2.
    first.ShortName = u"First";
    OrgBuilder::LoadTenements({first, Tenement("t2", "1", 0, "Second Company")}, tree);
    OrgBuilder::Load({Department("d1", ""), Department("d2", "d1"), Department("e1", "", "1", nullptr, "t2"),
                      Department("e2", "e1", "1", nullptr, "t2")},
                     tree);
    OrgBuilder::Load(
        std::vector<MemberInfo>{{u"u1", u"d1", 0}, {u"u2", u"d2", 0}, {u"u3", u"d2", 1}, {u"u4", u"e1", 0}}, tree);
    // With at(), a mistyped id throws instead of reading past the end of an empty list.
    auto department = [&](const char* id) { return OrgBuilder::FindDepartments({W(id)}, tree).at(0); };
    OrgChanges changes;
    // The sets are filled by hand in the order Added, Updated, DeletedIds. The deleted t9 and x1
    // are not in the tree and need not be, as a deletion is only an id.
    changes.Tenements = {{tree[1].get()}, {tree[0].get()}, {u"t9"}};
    changes.Departments = {{department("e1"), department("e2")}, {department("d2"), department("d1")}, {u"x1"}};

    const OrgStoreRows rows = OrgBuilder::StoreRows(tree, changes);
    auto ids = [](const std::vector<CString>& list) {
        std::string out;
        for (const CString& id : list) out += U(id) + " ";
        return out;
    };
    auto named = [](const auto& list) {
        std::string out;
        for (const auto& row : list) out += U(row.Id) + ":" + U(row.Name) + " ";
        return out;
    };
    std::string members;
    for (const MemberInfo& m : rows.members)
        members += U(m.DepartmentId) + ":" + U(m.Id) + "@" + std::to_string(m.OrderId) + " ";
    EXPECT_EQ(ids(rows.deletedTenementIds), "t9 ");
    EXPECT_EQ(named(rows.tenements), "t2:Second Company t1:First Company ");
    EXPECT_EQ(ids(rows.deletedDepartmentIds), "x1 ");
    EXPECT_EQ(named(rows.departments), "e1:Second Company e2:e2 d2:d2 d1:First ");
    EXPECT_EQ(ids(rows.updatedDepartmentIds), "d2 d1 ");
    // Places start at 0 within each department: d2 has u2 at 0 and u3 at 1, then d1 begins at 0
    // again.
    EXPECT_EQ(members, "d2:u2@0 d2:u3@1 d1:u1@0 e1:u4@0 ");
    EXPECT_EQ(ids(rows.addedDepartmentIds), "e1 e2 ");
    EXPECT_EQ(department("d1")->Name, u"d1");
}

}  // namespace
