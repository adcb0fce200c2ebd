// The older organisation store: closed as the client leaves it, every read answers its "closed" result and
// every write does nothing; attached to a file, its statements keep hostile texts as plain values.
#include <gtest/gtest.h>

#include "Module/Service/Storage_/Storage_Org.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

const CString kKey = u"k3y";

TEST(Storage_OrgTest, TheClosedStoreAnswersClosedAndWritesNothing) {
    CStorage_Org store;
    // Open answers 1 although the store stays closed, so its result does not tell whether the
    // store can be used; IsOpen does.
    EXPECT_EQ(store.Open(), 1);
    EXPECT_FALSE(store.IsOpen());
    // The lists start with an entry each, so finding them empty later proves that a failed read
    // clears its output and leaves no old rows behind.
    std::vector<OrgDepartRow> departs{{u"d"}};
    std::vector<OrgVCardRow> cards{{u"c"}};
    std::vector<CString> members{u"m"};
    std::map<CString, std::vector<CString>> relations{{u"d", {u"m"}}};
    std::map<CString, VCard> loaded;
    CString version = u"v", content = u"c";
    // A closed store answers -1, which a caller can tell from the 0 of a successful read that
    // found nothing.
    EXPECT_EQ(store.GetDeparts(departs), -1);
    EXPECT_EQ(store.GetVCardRows(cards), -1);
    EXPECT_EQ(store.GetMembers(u"d", members), -1);
    EXPECT_EQ(store.GetRelations(relations), -1);
    EXPECT_EQ(store.LoadVCards(loaded), -1);
    EXPECT_EQ(store.GetVCardContent(u"c", version, content), -1);
    EXPECT_FALSE(store.HasDeparts());
    EXPECT_FALSE(store.AddRelation(u"d", u"m"));
    EXPECT_TRUE(departs.empty() && cards.empty() && members.empty() && relations.empty() && loaded.empty());
    std::vector<CString> changed;
    // Closed, the store reports no id as changed, even one it has never seen. An attached store
    // reports such an id, as the next test shows.
    store.GetChangedIds({{u"c", u"1"}}, changed);
    EXPECT_TRUE(changed.empty());
    store.SetDeparts({{u"d"}});  // nothing to write to: no crash, nothing kept
    store.SaveVCard(u"c", u"1", u"{}", u"1", u"n");
    // Beginning succeeds on a closed store too, so callers can keep one path around their writes.
    EXPECT_TRUE(store.BeginTransaction());
    store.CommitTransaction();
    store.ClearAll();
}

TEST(Storage_OrgTest, AttachedStatementsKeepValuesAsValues) {
    TempDir dir;
    CStorage_Org store;
    // Attach opens the given file directly with the key, where Open would leave the store closed.
    ASSERT_TRUE(store.Attach(W(dir / "Org.db"), kKey));
    const CString hostile = u"x'); DROP TABLE VCard; --";

    EXPECT_TRUE(store.BeginTransaction());
    // Transactions do not nest: a second begin succeeds inside the first, and the first commit
    // ends the whole. An inner caller's commit would therefore also end the outer one's
    // transaction.
    EXPECT_TRUE(store.BeginTransaction());  // the second runs nothing
    // The second department uses the hostile text as both id and name and has empty fields, which
    // have to come back as empty texts.
    store.SetDeparts({{u"d1", u"Sales", u"t1", u"3", u"t1", 4, 2}, {hostile, hostile, u"", u"", u"t1", 0, 0}});
    store.SetMembers(u"d1", {u"a@kx.test", hostile});
    store.SaveVCard(hostile, u"1", u"{\"Ext\":[]}", u"1", u"first");
    store.SaveVCard(hostile, u"2", u"{\"Ext\":[]}", u"2", u"second");  // a known id is updated in place
    store.CommitTransaction();
    store.CommitTransaction();  // none open: nothing

    std::vector<OrgDepartRow> departs;
    EXPECT_EQ(store.GetDeparts(departs), 0);
    EXPECT_EQ(departs, (std::vector<OrgDepartRow>{{u"d1", u"Sales", u"t1", u"3", u"t1", 4, 2},
                                                  {hostile, hostile, u"", u"", u"t1", 0, 0}}));
    EXPECT_TRUE(store.HasDeparts());
    std::vector<CString> members;
    EXPECT_EQ(store.GetMembers(u"d1", members), 0);
    EXPECT_EQ(members.size(), 2u);
    std::vector<OrgVCardRow> cards;
    EXPECT_EQ(store.GetVCardRows(cards), 0);
    // Two saves under one id leave one row, holding the values of the second in every field.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0], (OrgVCardRow{hostile, u"2", u"{\"Ext\":[]}", u"2", u"second"}));
    std::vector<CString> changed;
    // The stored version of the first id is "2", equal to the one given, so it counts as
    // unchanged. The new address has no row and is reported.
    store.GetChangedIds({{hostile, u"2"}, {u"new@kx.test", u"1"}}, changed);
    EXPECT_EQ(changed, (std::vector<CString>{u"new@kx.test"}));

    // Setting members replaces the department's whole list, so an empty one removes both
    // relations, and "d1" then has no entry in the map at all.
    store.SetMembers(u"d1", {});
    // Deleting a relation that does not exist is harmless.
    store.DelRelation(u"none", hostile);
    std::map<CString, std::vector<CString>> relations;
    EXPECT_EQ(store.GetRelations(relations), 0);
    EXPECT_TRUE(relations.empty());
    store.SetDeparts({});  // an empty list empties the table
    EXPECT_FALSE(store.HasDeparts());
    // The same hostile text now selects the row to delete, and again it has to act as a plain
    // value.
    store.DeleteVCard(hostile);
    EXPECT_EQ(store.GetVCardRows(cards), 0);
    EXPECT_TRUE(cards.empty());
}

}  // namespace
