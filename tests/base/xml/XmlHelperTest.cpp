/*
 * Covers three jobs of XmlHelper: reading typed values out of TinyXML elements, escaping or
 * removing characters before text goes into XML, and bounding a text before it is parsed. The
 * reader tests get their element from the fixture, which owns the tree; the others work on plain
 * strings and need no fixture. Input is written as UTF-8 byte escapes and read back as UTF-16
 * CString, so the two spellings of a character differ.
 */
#include "base/xml/XmlHelper.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {

// Owns the document behind the elements that Parse returns. gtest builds a new fixture for each
// test, so no tree passes from one test to the next.
class XmlHelperTest : public ::testing::Test {
protected:
    // The returned root belongs to m_doc: it is valid until the next Parse or the end of the test.
    // A parse error is reported but does not stop the test.
    const TiXmlElement* Parse(const char* xml) {
        // This setting is static in TinyXML and stays set after the call. With it off, runs of
        // blanks and line breaks in text are kept as written.
        TiXmlBase::SetCondenseWhiteSpace(false);
        // TinyXML's Parse appends to the nodes a document already has, so without this RootElement
        // would still return the root of an earlier text.
        m_doc.Clear();
        m_doc.Parse(xml);
        EXPECT_FALSE(m_doc.Error()) << m_doc.ErrorDesc();
        return m_doc.RootElement();
    }

private:
    TiXmlDocument m_doc;
};

TEST_F(XmlHelperTest, ChildTextIsTheFirstChildWhenItIsText) {
    // The three bytes e5 bc a0 carry the bits 0101 111100 100000, which is U+5F20, the first
    // character expected below.
    const TiXmlElement* e = Parse(
        "<r><name>\xe5\xbc\xa0\xe4\xb8\x89</name><code><!--c-->42</code><data><![CDATA[<x>]]></data>"
        "<empty/><n>12abc</n></r>");
    // A non-empty start value shows that a reader which finds nothing clears the output instead of
    // leaving it alone.
    CString out = u"stale";
    XmlHelper::GetChildText(e, "name", out);
    EXPECT_EQ(out, u"\u5f20\u4e09");
    XmlHelper::GetChildText(e, "code", out);  // a comment comes first
    EXPECT_EQ(out, u"");
    // TinyXML keeps CDATA as a text node, so it counts as text and its markup comes back
    // literally.
    XmlHelper::GetChildText(e, "data", out);
    EXPECT_EQ(out, u"<x>");
    XmlHelper::GetChildText(e, "empty", out);
    EXPECT_EQ(out, u"");
    XmlHelper::GetChildText(e, "missing", out);
    EXPECT_EQ(out, u"");
    out = u"stale";
    XmlHelper::GetChildText(nullptr, "name", out);
    EXPECT_EQ(out, u"");
    EXPECT_EQ(XmlHelper::ChildText(e, "name"), u"\u5f20\u4e09");
    EXPECT_EQ(XmlHelper::ChildText(nullptr, "name"), u"");

    // Leading digits are enough: "12abc" gives 12. Text that does not start with a number gives 0,
    // and so does "code", whose first child is a comment and not its 42.
    EXPECT_EQ(XmlHelper::GetChildInt(e, "n"), 12);
    EXPECT_EQ(XmlHelper::GetChildInt(e, "name"), 0);
    EXPECT_EQ(XmlHelper::GetChildInt(e, "code"), 0);
    EXPECT_EQ(XmlHelper::GetChildInt(nullptr, "n"), 0);
}

TEST_F(XmlHelperTest, BooleansIgnoreCaseAndFallBackToTheDefault) {
    const TiXmlElement* e = Parse("<r a='TRUE' b='1' c=''><t>TRUE</t><f>false</f><one>1</one><blank/></r>");
    // Each child is read with both defaults. Equal results mean that its text decided; different
    // ones mean that the default came through, as for "1", which is not taken as true.
    const struct {
        const char* child;
        bool withFalseDefault;
        bool withTrueDefault;
    } cases[] = {
        {"t", true, true}, {"f", false, false}, {"one", false, true}, {"blank", false, true}, {"missing", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.child);
        EXPECT_EQ(XmlHelper::GetChildBool(e, c.child, false), c.withFalseDefault);
        EXPECT_EQ(XmlHelper::GetChildBool(e, c.child, true), c.withTrueDefault);
    }
    // 7 can only come from the default, so it tells a fallback apart from the 1 and 0 that stand
    // for true and false.
    EXPECT_EQ(XmlHelper::GetChildBoolInt(e, "t", 7), 1);
    EXPECT_EQ(XmlHelper::GetChildBoolInt(e, "f", 7), 0);
    EXPECT_EQ(XmlHelper::GetChildBoolInt(e, "one", 7), 7);
    EXPECT_TRUE(XmlHelper::GetChildBool(nullptr, "t", true));

    EXPECT_TRUE(XmlHelper::GetAttributeBool(e, "a", false));
    EXPECT_FALSE(XmlHelper::GetAttributeBool(e, "b", false));
    EXPECT_TRUE(XmlHelper::GetAttributeBool(e, "c", true));
    EXPECT_TRUE(XmlHelper::GetAttributeBool(e, "missing", true));
    EXPECT_TRUE(XmlHelper::GetAttributeBool(nullptr, "a", true));
}

TEST_F(XmlHelperTest, ChildAttributesOverChildrenOfTheName) {
    // The element between the items has the attribute but another name, so its 'o' must not turn
    // up in any result.
    const TiXmlElement* e = Parse("<r><item v=''/><other v='o'/><item v='x'/><item v='7'/></r>");
    CString out = u"stale";
    XmlHelper::GetChildAttribute(e, "item", "v", out);
    EXPECT_EQ(out, u"x");  // the first non-empty value
    XmlHelper::GetChildAttribute(e, "item", "w", out);
    EXPECT_EQ(out, u"");
    out = u"stale";
    XmlHelper::GetChildAttribute(nullptr, "item", "v", out);
    EXPECT_EQ(out, u"");

    // The first child that has the attribute decides, even when it is empty.
    EXPECT_EQ(XmlHelper::GetChildAttributeInt(e, "item", "v"), 0);
    // The text reader above passes over an empty value, but here it ends the search: the first
    // item's '' gives 0, and the later 7 is not reached.
    EXPECT_EQ(XmlHelper::FindChildAttributeInt(e, "item", "v"), 0);
    EXPECT_EQ(XmlHelper::GetChildAttributeInt(e, "item", "w"), 0);
    // -1 means that no child has the attribute, which the Get variant cannot tell from a value of
    // 0.
    EXPECT_EQ(XmlHelper::FindChildAttributeInt(e, "item", "w"), -1);
    EXPECT_EQ(XmlHelper::FindChildAttributeInt(nullptr, "item", "v"), -1);

    const TiXmlElement* n = Parse("<r><item/><item v='15px'/></r>");
    EXPECT_EQ(XmlHelper::GetChildAttributeInt(n, "item", "v"), 15);
    EXPECT_EQ(XmlHelper::FindChildAttributeInt(n, "item", "v"), 15);
}

TEST_F(XmlHelperTest, FileAttributes) {
    const TiXmlElement* e = Parse(
        "<r><file name='a'/><file size='5000000000' done='maybe'/><file size='3' done='TRUE'/>"
        "<file done='false'/></r>");
    // The first file has no size, so the second one supplies it. The value needs 64 bits: cut to
    // 32 it would be 705032704.
    EXPECT_EQ(XmlHelper::GetFileAttributeInt64(e, "size"), 5000000000LL);
    // 'maybe' on the second file does not settle the answer; the third file's TRUE does, and the
    // 'false' after it does not undo that.
    EXPECT_TRUE(XmlHelper::GetFileAttributeBool(e, "done"));
    EXPECT_EQ(XmlHelper::GetFileAttributeInt64(e, "name"), 0);  // not a number
    EXPECT_EQ(XmlHelper::GetFileAttributeInt64(e, "missing"), 0);
    EXPECT_FALSE(XmlHelper::GetFileAttributeBool(e, "missing"));
    EXPECT_EQ(XmlHelper::GetFileAttributeInt64(nullptr, "size"), 0);
    EXPECT_FALSE(XmlHelper::GetFileAttributeBool(nullptr, "done"));
    // Parsing again frees the tree that e points into, so this check has to come last.
    EXPECT_EQ(XmlHelper::GetFileAttributeInt64(Parse("<r><file size='-12 bytes'/></r>"), "size"), -12);
}

TEST_F(XmlHelperTest, AttributeAndXPathReaders) {
    const TiXmlElement* e = Parse("<r jid='\xe6\x9d\x8e@kestrix'/>");
    CString out = u"stale";
    XmlHelper::GetAttribute(e, "jid", out);
    EXPECT_EQ(out, u"\u674e@kestrix");
    XmlHelper::GetAttribute(e, "missing", out);
    EXPECT_EQ(out, u"");
    // With a null element this reader leaves the output as it was, unlike GetChildText and
    // GetChildAttribute, which clear it.
    out = u"kept";
    XmlHelper::GetAttribute(nullptr, "jid", out);
    EXPECT_EQ(out, u"kept");
    EXPECT_EQ(XmlHelper::Attribute(e, "jid"), u"\u674e@kestrix");
    EXPECT_EQ(XmlHelper::Attribute(e, "missing"), u"");
    EXPECT_EQ(XmlHelper::Attribute(nullptr, "jid"), u"");

    // The payload is the child of the root, and the path below starts with the payload's own name:
    // it is resolved from that element, not from the document's root.
    const TiXmlElement* payload = Parse(
        "<xqExtension><downloadedChatRoomShared><chatRoomShared id='\xe6\x96\x87' downloadCount='12'/>"
        "</downloadedChatRoomShared></xqExtension>")->FirstChildElement();
    XmlHelper::XPathString(payload, "/downloadedChatRoomShared/chatRoomShared/@id", out);
    EXPECT_EQ(out, u"\u6587");
    EXPECT_EQ(XmlHelper::GetChildDownloadCount(payload), 12);
    EXPECT_EQ(XmlHelper::GetChildDownloadCount(nullptr), 0);
    XmlHelper::XPathString(nullptr, "/a", out);
    EXPECT_EQ(out, u"");
}

TEST(XmlHelperEscapeTest, EscapesTheFiveCharactersOnce) {
    EXPECT_EQ(XmlHelper::EscapeXml(u"a<b & \"c\""), u"a&lt;b &amp; &quot;c&quot;");
    // Text that is already escaped is not recognised: & becomes &amp; and then &amp;amp;. Callers
    // must escape exactly once.
    EXPECT_EQ(XmlHelper::EscapeXml(XmlHelper::EscapeXml(u"&")), u"&amp;amp;");
    EXPECT_EQ(XmlHelper::EscapeXml(u"it's > \u4e2d"), u"it&apos;s &gt; \u4e2d");
    EXPECT_EQ(XmlHelper::EscapeXmlUtf8("<\xe4\xb8\xad>"), "&lt;\xe4\xb8\xad&gt;");
    EXPECT_EQ(XmlHelper::EscapeXml(u""), u"");
}

TEST(XmlHelperEscapeTest, CharactersXmlCannotCarryAreRemovedAndLineBreaksAndTabsStay) {
    CString out;
    // The literal is split after \x0c because the c that follows is a hex digit and would become
    // part of the escape.
    XmlHelper::StripControlChars(
        u"a\nb\x0c"
        u"c\x07\td\r\x1f\u4e2d&<\ufffe\uffff\ufffd\U0001F600",
        out);
    // U+FFFE and U+FFFF go, while U+FFFD and the surrogate pair of U+1F600 stay. The & and < are
    // left alone, since stripping does not escape.
    EXPECT_EQ(out, u"a\nbc\td\r\u4e2d&<\ufffd\U0001F600");
    // Pasted text with a control character reaches the stream escaped and without it.
    EXPECT_EQ(XmlHelper::EscapeXml(u"x\x01<y>\x1b[0m\uffff\n"), u"x&lt;y&gt;[0m\n");
    // The length is passed because of the NUL inside: four single bytes and two sequences of three
    // make 10.
    EXPECT_EQ(XmlHelper::EscapeXmlUtf8(std::string("a\0b\x01\xef\xbf\xbe\xef\xbf\xbd", 10)), "ab\xef\xbf\xbd");
    const std::string utf8 = "\x02tab\tend\xef\xbf\xbf\xe4\xb8\xad";
    EXPECT_EQ(XmlHelper::StripControlCharsUtf8(utf8), "tab\tend\xe4\xb8\xad");
}

TEST(XmlHelperEscapeTest, OnlyCharactersXmlAllowsPassTheCheckWrittenOutOrAsReferences) {
    // References are judged by the number they stand for: 1114111 is 0x10FFFF, the last code
    // point, and 0x110000 is one too many. The twenty-digit one does not fit in 64 bits and must
    // not wrap round to an allowed value.
    const struct {
        std::string text;
        bool allowed;
    } cases[] = {
        {"<m>plain \xe4\xb8\xad\t\r\n</m>", true},
        {"<m>&amp;&#x9;&#10;&#13;&#32;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#1114111;</m>", true},
        {"<m>&#; &#x; &#12a; &#x1</m>", true},  // no references: not judged here
        {"<m>\x01</m>", false},
        {std::string("<m>\0</m>", 8), false},
        {"<m a='\x1f'/>", false},
        {"<m>\xef\xbf\xbe</m>", false},
        {"<m>\xef\xbf\xbf</m>", false},
        {"<m>&#1;</m>", false},
        {"<m>&#x1;</m>", false},
        {"<m>&#X41;</m>", true},  // an uppercase X is no reference
        {"<m>&#0;</m>", false},
        {"<m>&#xfffe;</m>", false},
        {"<m>&#xD800;</m>", false},
        {"<m>&#x110000;</m>", false},
        {"<m>&#99999999999999999999;</m>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmlHelper::HasOnlyXmlChars(c.text), c.allowed);
    }
}

// Gives `depth` elements inside each other, so Nested("a", 2) is "<a><a></a></a>", with seven
// bytes to a level for a one-letter name.
std::string Nested(const std::string& name, std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<" + name + ">";
    for (std::size_t i = 0; i < depth; ++i) s += "</" + name + ">";
    return s;
}

TEST(XmlHelperLimitsTest, DepthAndSizeAreCheckedWithoutBeingFooledByQuotesOrComments) {
    // Both limits are inclusive, and only they are judged, so malformed text can pass. In the
    // processing instruction row the node ends at the '>' of <b>; <c> and <d> then count as two
    // open levels and <a/> as the third, which just fits.
    const struct {
        const char* what;
        std::string text;
        bool within;  // depth 3, 64 bytes
    } cases[] = {
        {"three levels", "<a><b><c/></b></a>", true},
        {"four levels", "<a><b><c><d></d></c></b></a>", false},
        {"four levels, the last one self-closed", "<a><b><c><d/></c></b></a>", false},
        {"siblings do not add up", "<a><b/><b/><b><c/></b><b/></a>", true},
        {"'>' and '/' in attribute values", "<a x='/>' y=\"/\"><b z='>'><c/></b></a>", true},
        {"a '/' in a value does not close the tag", "<a x='/'><b x='/'><c x='/'><d/></c></b></a>", false},
        {"markup in a comment", "<a><!-- <b><c><d> --></a>", true},
        {"markup in CDATA", "<a><![CDATA[<b><c><d>]]></a>", true},
        {"markup in a processing instruction", "<?pi <b><c><d>?><a/>", true},
        {"a declaration with an internal subset", "<!DOCTYPE a [<!ENTITY e '<b><c><d>'>]><a/>", true},
        {"text and entities", "<a>1 &lt; 2 &amp; 3 &gt; 2</a>", true},
        {"malformed but shallow", "<a><b>", true},
        {"unterminated comment", "<a><!-- <b><c><d>", true},
        // TinyXML ends an unknown "<?" or "<!" node at its first '>', so what follows is counted
        {"'<?>' ends at its '>' as TinyXML reads it", "<?><a><b><c><d/></c></b></a>?><e/>", false},
        {"'<!-->' does not end itself", "<!--><a><b><c><d/></c></b></a>--><e/>", true},
        {"65 bytes", "<a>" + std::string(58, 'x') + "</a>", false},
        {"64 bytes", "<a>" + std::string(57, 'x') + "</a>", true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XmlHelper::WithinLimits(c.text, 3, 64), c.within) << c.what;
    }
}

TEST(XmlHelperLimitsTest, HostileNestingIsRefusedInOnePass) {
    // deep enough to overflow a recursive parser's stack; the check itself does not recurse
    const std::string deep = Nested("a", 45000);
    // 45000 levels take 315000 bytes, well below the 1048576 allowed, so depth alone causes the
    // refusal.
    EXPECT_FALSE(XmlHelper::WithinLimits(deep, 256, 1u << 20));
    EXPECT_TRUE(XmlHelper::WithinLimits(Nested("a", 256), 256, 1u << 20));
    EXPECT_FALSE(XmlHelper::WithinLimits(Nested("a", 257), 256, 1u << 20));
    EXPECT_TRUE(XmlHelper::WithinLimits(deep, 45000, 1u << 20));
    // The depth fits here, and the text is one byte over the size limit.
    EXPECT_FALSE(XmlHelper::WithinLimits(deep, 45000, deep.size() - 1));
}

}  // namespace
