// The vCard record: its accessors, its store JSON and the reading of reply XML.
#include "Module/VCardCodec.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/Text.h"

namespace {

// The card of the reply example: name, a hidden mobile, and a position in tenement T1.
constexpr const char* kExample =
    "<vCard><name>N1</name><mobile showMode='hide'>139</mobile>"
    "<tenement id='T1' name='Company A'><ext><position editable='true'>Engineer</position></ext></tenement></vCard>";

// The document is destroyed on return, so the card has to hold its own copies of the texts it
// read.
VCard FromXml(const std::string& xml) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    VCard card;
    VCardCodec::FromXml(card, doc.RootElement());
    return card;
}

std::string StoreJson(const VCard& card) {
    CString json;
    VCardCodec::ToStoreJson(card, json);
    return U(json);
}

// Writes a row as key, qualifier and value. An empty middle part, as in name||N1, marks an entry
// of the person and not of a tenement. Rows keep the card's order, so comparisons check order too.
std::vector<std::string> Attrs(const VCard& card) {
    std::vector<std::string> rows;
    for (const VCardAttr& a : card.Attrs()) rows.push_back(U(a.key) + "|" + U(a.qualifier) + "|" + U(a.value));
    return rows;
}

// Rows read metaName, tenementId, attrKey, value. The store JSON uses another order, with the
// tenement last, so expected texts cannot be copied from one form to the other.
std::vector<std::string> Metas(const VCard& card) {
    std::vector<std::string> rows;
    for (const VCardMeta& m : card.Metas())
        rows.push_back(U(m.metaName) + "|" + U(m.tenementId) + "|" + U(m.attrKey) + "|" + U(m.value));
    return rows;
}

// Follows one card from reply XML to store JSON and back, and fixes which parts of it the JSON
// carries.
TEST(VCardCodecTest, TheReplyExampleDecodesToItsAttributesAndMetasAndRoundTripsThroughStoreJson) {
    VCard card = FromXml(kExample);
    // Elements directly under vCard get an empty qualifier; those in a tenement's ext element get
    // the tenement's id, here T1.
    EXPECT_EQ(Attrs(card), (std::vector<std::string>{"name||N1", "mobile||139", "position|T1|Engineer"}));
    // An XML attribute becomes a meta of its element: showMode='hide' on mobile is stored for the
    // key mobile, and editable on position also takes the tenement T1.
    EXPECT_EQ(Metas(card), (std::vector<std::string>{"showMode||mobile|hide", "editable|T1|position|true"}));
    // The tenement T1 yields no tag, because it has no tag element inside it.
    EXPECT_TRUE(card.Tags().empty());

    // These fields and the tag are filled in so that the comparison below shows them missing from
    // the JSON.
    card.Id = u"p@kx.test";
    card.Version = u"3";
    card.MainVersion = u"2";
    card.UserData = 7;
    card.Tags().push_back(VCardTag{u"tag", CString(), u"g1", u"Group"});
    const std::string json = StoreJson(card);
    // Attributes come first as three strings: key, qualifier, value. Metas follow as four: meta
    // name, attribute key, value, tenement. The tenement is written even when empty, as for
    // showMode.
    EXPECT_EQ(json,
              "{\"Ext\":[[\"name\",\"\",\"N1\"],[\"mobile\",\"\",\"139\"],[\"position\",\"T1\",\"Engineer\"],"
              "[\"showMode\",\"mobile\",\"hide\",\"\"],[\"editable\",\"position\",\"true\",\"T1\"]]}");

    VCard back;
    ASSERT_TRUE(VCardCodec::FromStoreJson(back, W(json)));
    EXPECT_EQ(back.Attrs(), card.Attrs());
    EXPECT_EQ(back.Metas(), card.Metas());
    // Id, the versions and the tags are not in the JSON, so whoever loads a card from the store
    // must set them separately.
    EXPECT_TRUE(back.Id.IsEmpty());
    EXPECT_TRUE(back.Version.IsEmpty());
    EXPECT_TRUE(back.MainVersion.IsEmpty());
    EXPECT_TRUE(back.Tags().empty());
    EXPECT_EQ(StoreJson(back), json) << "a second round changes nothing";
}

TEST(VCardCodecTest, ChineseTextsAndEscapesSurviveTheStoreJson) {
    VCard card;
    // Quote, backslash and newline need escaping inside a JSON string, and the Chinese text must
    // survive the conversions between UTF-16 and UTF-8 in both directions.
    card.SetName(u"王伟 \"Wei\" \\ O'Neil\n");
    card.AddAttr(u"orgunit", u"kx-t1", u"研发中心/平台组");
    VCard back;
    ASSERT_TRUE(VCardCodec::FromStoreJson(back, W(StoreJson(card))));
    EXPECT_EQ(back.Attrs(), card.Attrs());
}

TEST(VCardCodecTest, TagsAndOtherTenementChildrenOfTheReply) {
    // The org element stands outside ext but still becomes an attribute of T2. The empty email and
    // the element named empty give nothing.
    const VCard card = FromXml(
        "<vCard><tag id='g7' name='Team'/><email></email>"
        "<tenement id='T2' name='Company B'><tag id='other' name='ignored'/><org dn='B'>Company B</org>"
        "<ext><extTelephone showMode='mask' order=''>802</extTelephone><empty/></ext></tenement></vCard>");
    ASSERT_EQ(card.Tags().size(), 2u);
    EXPECT_EQ(card.Tags()[0], (VCardTag{u"tag", CString(), u"g7", u"Team"}));
    // A tag made from a tenement carries the tenement's id twice, as its tenement and as its own
    // id. The inner tag's id other and name ignored are dropped.
    EXPECT_EQ(card.Tags()[1], (VCardTag{u"tenement", u"T2", u"T2", u"Company B"}))
        << "a tag inside a tenement names the tenement, whatever it carries";
    EXPECT_EQ(Attrs(card), (std::vector<std::string>{"org|T2|Company B", "extTelephone|T2|802"}))
        << "empty texts give no attribute";
    // The order='' attribute leaves no meta, whereas showMode='mask' on the same element does.
    EXPECT_EQ(Metas(card), (std::vector<std::string>{"dn|T2|org|B", "showMode|T2|extTelephone|mask"}))
        << "empty attribute values give no meta";
}

TEST(VCardCodecTest, StoreJsonEntriesAreTakenByTheirFirstTextAndSize) {
    // Must exist before the first parse, because the log text checked at the end is written during
    // the loop.
    LogCapture log;
    // The first text decides how an entry is read. A meta name such as showMode or order makes it
    // a meta, with the tenement as an optional fourth string. Other entries need exactly three
    // strings, so ["name","","N","x"] is skipped and its neighbour is still read. Unusable entries
    // do not fail the read; a missing Ext, an Ext that is no array, or text that does not parse
    // does.
    const struct {
        const char* name;
        std::string json;
        bool ok;
        // Expected additions to the card, without the gender entry it starts with.
        std::vector<std::string> attrs, metas;
    } cases[] = {
        {"a three-element meta entry", R"({"Ext":[["showMode","mobile","hide"]]})", true, {}, {"showMode||mobile|hide"}},
        {"a meta with its tenement", R"({"Ext":[["order","position","3","T1"]]})", true, {}, {"order|T1|position|3"}},
        {"four strings that are no meta", R"({"Ext":[["name","","N","x"],["gender","","1"]]})", true, {"gender||1"}, {}},
        {"entries that are no arrays of strings",
         R"({"Ext":[["name",""],"x",["name",1,"N"],{"a":1},["mobile","","139"]]})", true, {"mobile||139"}, {}},
        {"other members", R"({"Other":1,"Ext":[]})", true, {}, {}},
        {"no Ext", R"({"ext":[["name","","N"]]})", false, {}, {}},
        {"Ext not an array", R"({"Ext":{"name":"N"}})", false, {}, {}},
        {"not an object", R"([["name","","N"]])", false, {}, {}},
        {"not JSON", R"({"Ext":[["name","","N"])", false, {}, {}},
        {"nested beyond the limits", std::string(300, '[') + std::string(300, ']'), false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VCard card;
        // The card is not empty at the start, which shows two things: a failed read leaves it
        // unchanged, and a successful one appends. Reading ["gender","","1"] therefore gives
        // gender||keep followed by gender||1.
        card.SetGender(u"keep");
        EXPECT_EQ(VCardCodec::FromStoreJson(card, W(c.json)), c.ok);
        std::vector<std::string> attrs = {"gender||keep"};
        attrs.insert(attrs.end(), c.attrs.begin(), c.attrs.end());
        EXPECT_EQ(Attrs(card), attrs);
        EXPECT_EQ(Metas(card), c.metas);
    }
    EXPECT_NE(log.Text().find("Json parse error : "), std::string::npos);
}

TEST(VCardCodecTest, StoreJsonReadWithKeysKeepsTheirAttributesAndMetasInRoomOfTheirSize) {
    // Nine entries: five attributes, three metas, and a four-string name entry that is skipped
    // because name is no meta name.
    const std::string json =
        R"({"Ext":[["name","","N1"],["email","","n@x"],["mobile","","139"],["position","T1","Engineer"],)"
        R"(["mobile","T1","138"],["showMode","mobile","hide",""],["editable","position","true","T1"],)"
        R"(["showMode","mobile","show","T1"],["name","","N","x"]]})";
    // Keys select attributes by their key and metas by the attribute they describe. With mobile
    // and name, the three matching attributes and both showMode metas stay, and editable goes
    // because it describes position. The result keeps the order of the JSON, not that of the keys.
    const struct {
        const char* name;
        std::vector<CString> keys;
        std::vector<std::string> attrs, metas;
    } cases[] = {
        {"no keys: everything",
         {},
         {"name||N1", "email||n@x", "mobile||139", "position|T1|Engineer", "mobile|T1|138"},
         {"showMode||mobile|hide", "editable|T1|position|true", "showMode|T1|mobile|show"}},
        {"mobile and name", {u"mobile", u"name"}, {"name||N1", "mobile||139", "mobile|T1|138"},
         {"showMode||mobile|hide", "showMode|T1|mobile|show"}},
        {"a key no entry has", {u"gender"}, {}, {}},
        {"a meta name is no attribute key", {u"showMode"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VCard card;
        // The read succeeds even when no entry matches the keys; the card is then simply empty.
        ASSERT_TRUE(VCardCodec::FromStoreJson(card, W(json), c.keys));
        EXPECT_EQ(Attrs(card), c.attrs);
        EXPECT_EQ(Metas(card), c.metas);
        // Capacity must equal the count exactly, for example 5 for 5 attributes and 0 when nothing
        // matches. A vector grown by push_back alone usually ends up with spare room, so the
        // reader has to size it.
        EXPECT_EQ(card.Attrs().capacity(), c.attrs.size()) << "a card lives long: no room beyond its fields";
        EXPECT_EQ(card.Metas().capacity(), c.metas.size());
    }
}

TEST(VCardCodecTest, AnAttributeNamedLikeAMetaComesBackAsAMeta) {
    VCard card;
    // Written as ["order","","5"], which the reader takes for a meta because of its first text:
    // empty attribute key, value 5, no tenement. A key equal to a meta name does not survive the
    // store as an attribute.
    card.AddAttr(u"order", CString(), u"5");
    VCard back;
    ASSERT_TRUE(VCardCodec::FromStoreJson(back, W(StoreJson(card))));
    EXPECT_TRUE(back.Attrs().empty());
    EXPECT_EQ(Metas(back), (std::vector<std::string>{"order|||5"}));
}

TEST(VCardCodecTest, AttributesAreFoundByKeyAndQualifier) {
    VCard card;
    card.AddAttr(u"org", u"T1", u"Company A");
    card.AddAttr(u"org", u"T2", u"Company B");
    card.AddAttr(u"mobile", u"T1", u"801");
    card.AddAttr(u"mobile", CString(), u"139");
    card.AddAttr(u"mobile", CString(), u"138");
    card.AddAttr(u"hobby", u"T2", u"chess");
    card.AddAttr(u"position", u"T2", u"Boss");

    // Leaving the qualifier out differs from passing an empty one: here entries of tenements
    // match, while the empty qualifier below selects the person's own entries.
    EXPECT_EQ(card.GetAttr(u"org"), u"Company A") << "without a qualifier the first of any tenement";
    EXPECT_EQ(card.GetAttr(u"org", u"T2"), u"Company B");
    EXPECT_TRUE(card.GetAttr(u"org", u"T3").IsEmpty());
    // Both personal numbers are returned in the order they were added; 801 belongs to T1 and is
    // left out.
    EXPECT_EQ(card.GetAttrValues(u"mobile", CString()), (std::vector<CString>{u"139", u"138"}));
    // Each tenement is listed once although it has several attributes, and the entries without a
    // qualifier add no empty id.
    EXPECT_EQ(card.GetTenementIds(), (std::vector<CString>{u"T1", u"T2"}));
    // T2 has org, hobby and position; org and position count as company fields, which leaves
    // hobby.
    ASSERT_EQ(card.GetTenementExtAttrs(u"T2").size(), 1u) << "the company fields are left out";
    EXPECT_EQ(card.GetTenementExtAttrs(u"T2")[0].key, u"hobby");

    // Removes both personal numbers, 139 and 138, in one call. GetMobile then finds the T1 entry,
    // as it is not limited to personal ones.
    card.RemoveAttr(u"mobile", CString());
    EXPECT_EQ(card.GetMobile(), u"801") << "the tenement's entry stays";
    card.SetName(u"N1");
    card.SetMobile(u"137");
    // Replaces N1 instead of adding a second name. The old entry is removed and the new one
    // appended, so it lands behind the mobile set in between.
    card.SetName(u"N2");
    EXPECT_EQ(Attrs(card).back(), "name||N2") << "a setter moves the person's entry to the end";
    EXPECT_EQ(card.GetAttrValues(u"name", CString()).size(), 1u);
    EXPECT_EQ(card.GetAttr(u"mobile", u"T1"), u"801");
    EXPECT_EQ(card.GetAttrValues(u"mobile", CString()), (std::vector<CString>{u"137"}));
}

TEST(VCardCodecTest, MetasGiveShowModeFlagsAndOrder) {
    VCard card;
    const struct {
        const char* value;  // null: no meta
        // Expected mode: mask gives 2, hide gives 3, and everything else in the table gives 1,
        // including a missing meta and the upper-case MASK.
        int mode;
    } modes[] = {{nullptr, 1}, {"", 1}, {"show", 1}, {"mask", 2}, {"hide", 3}, {"MASK", 1}, {"other", 1}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.value ? m.value : "(none)");
        VCard c;
        if (m.value) c.Metas().push_back(VCardMeta{u"showMode", u"T1", u"mobile", W(m.value)});
        EXPECT_EQ(c.GetShowMode(u"mobile", u"T1"), m.mode);
        // The meta was stored for T1, so a lookup with an empty tenement misses it and falls back
        // to 1, even when the value is hide.
        EXPECT_EQ(c.GetShowMode(u"mobile", CString()), 1) << "an empty tenement matches only empty";
    }
    card.Metas().push_back(VCardMeta{u"editable", CString(), u"name", u"true"});
    // Flags compare the exact text, so TRUE does not set required.
    card.Metas().push_back(VCardMeta{u"required", CString(), u"name", u"TRUE"});
    card.Metas().push_back(VCardMeta{u"order", u"T1", u"name", u"12"});
    card.Metas().push_back(VCardMeta{u"order", u"T2", u"name", u""});
    card.Metas().push_back(VCardMeta{u"dn", u"T1", u"orgunit", u"A/B"});
    EXPECT_TRUE(card.IsEditable(u"name", CString()));
    EXPECT_FALSE(card.IsRequired(u"name", CString()));
    EXPECT_EQ(card.GetOrder(u"name", u"T1"), 12);
    // An empty order and a missing one both read as 0, so a caller cannot tell them apart.
    EXPECT_EQ(card.GetOrder(u"name", u"T2"), 0);
    EXPECT_EQ(card.GetOrder(u"name", u"T3"), 0);
    EXPECT_EQ(card.GetDn(u"orgunit", u"T1"), u"A/B");
}

TEST(VCardCodecTest, ExtensionNumbersAreTheShownOnesInAttributeOrder) {
    VCard card;
    card.AddAttr(u"extTelephone", u"T1", u"801");
    card.AddAttr(u"extTelephone", u"T2", u"802");
    // The empty number is skipped, so the joined text has no trailing comma.
    card.AddAttr(u"extTelephone", u"T3", u"");
    EXPECT_EQ(card.GetExtTelephone(), u"801,802");
    // The meta hides the number of T2 alone, because it is matched by tenement as well as by key;
    // 801 of T1 stays visible.
    card.Metas().push_back(VCardMeta{u"showMode", u"T2", u"extTelephone", u"hide"});
    EXPECT_EQ(card.GetExtTelephone(), u"801");
}

TEST(VCardCodecTest, CloneLeavesOutTheUserValueAndTheTagsWhichACopyKeeps) {
    VCard card = FromXml(kExample);
    card.Id = u"p@kx.test";
    card.Version = u"3";
    card.UserData = 9;
    card.Tags().push_back(VCardTag{u"tag", CString(), u"g1", u"G"});
    // Clone returns a new card through a pointer and starts with UserData 0 and no tags. Code that
    // needs those two has to use a plain copy, as below.
    const auto clone = card.Clone();
    EXPECT_EQ(clone->Id, card.Id);
    EXPECT_EQ(clone->Version, card.Version);
    EXPECT_EQ(clone->Attrs(), card.Attrs());
    EXPECT_EQ(clone->Metas(), card.Metas());
    EXPECT_EQ(clone->UserData, 0);
    EXPECT_TRUE(clone->Tags().empty());
    const VCard copy = card;
    EXPECT_EQ(copy.UserData, 9);
    EXPECT_EQ(copy.Tags(), card.Tags());
}

}  // namespace
