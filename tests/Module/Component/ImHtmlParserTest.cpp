/*
 * Checks how ImHtmlParser turns the HTML fragment in an IM event into content items (CItems) and
 * style items (SItems). The fragment travels as escaped text inside the event's body, so it is
 * parsed as XML a second time. Content comes out as texts and images, while the DIV's style
 * becomes a font item followed by a layout item. Stanzas without a usable fragment are declined
 * and leave the record as it was.
 */
#include "Module/Component/ImHtmlParser.h"

#include <gtest/gtest.h>

#include "base/xml/XmlHelper.h"
#include "tests/Module/Component/ImTestSupport.h"

namespace {

// A stanza carrying the fragment (escaped here) in the IM event's body.
std::string Stanza(const std::string& fragment) {
    // Escaping makes the fragment arrive as the body's text. A DIV placed there as a real element
    // is a different case, which the parser declines.
    return "<message type='chat'><xqEvent xmlns='http://www.kestrix.net/viz/xqim'><body>" +
           XmlHelper::EscapeXmlUtf8(fragment) + "</body></xqEvent></message>";
}

// "Type:Id:Text" of each content item.
std::string Items(const ImMsg& msg) {
    // The separator appears only between items, so an empty list gives an empty string.
    std::string out;
    for (const ImItem& item : msg.CItems) {
        if (!out.empty()) out += " | ";
        out += U(item.GetType()) + ":" + U(item.GetId()) + ":" + U(item.GetText());
    }
    return out;
}

// A text's Id is its node's position in the DIV: in a, IMG, b the b is at position 2. A text made
// only of breaks takes the position after the last one, so an image and one BR give 2. Image Ids
// come from the file_id in src, up to the next &, and are empty when it is missing; the id
// attribute is not used. Tag names are case-sensitive, so img and br give nothing.
TEST(ImHtmlParserTest, LineBreaksFoldIntoTheNeighbouringText) {
    const struct {
        // An IMG with a name but no src gives text instead of an image, and the extension is
        // dropped: x.gif joins the text before it as ax, while y stands as an item of its own.
        const char* fragment;
        const char* items;
    } cases[] = {
        {"<DIV>one<BR/><BR/>two</DIV>", "Text:0:one\n\ntwo"},
        {"<DIV><IMG id='1' src='s?file_id=A'/><BR/></DIV>", "Image:A:[\xe5\x9b\xbe\xe7\x89\x87] | Text:2:\n"},
        {"<DIV>one<BR/></DIV>", "Text:0:one\n"},
        {"<DIV><BR/><IMG id='1' src='s'/></DIV>", "Text:1:\n | Image::[\xe5\x9b\xbe\xe7\x89\x87]"},
        {"<DIV>a<IMG name='x.gif'/>b<IMG name='y'/></DIV>", "Text:0:ax | Text:2:b | Text:3:y"},
        {"<DIV><BR/><BR/></DIV>", "Text:2:\n\n"},
        {"<DIV/>", ""},
        {"<DIV><img id='1'/><br/><P>p</P><!--c--></DIV>", ""},
        {"<DIV><IMG id='9' src='a?x=1&amp;file_id=F&amp;y=2'/><IMG id='8' src='a?file_id='/></DIV>",
         "Image:F:[\xe5\x9b\xbe\xe7\x89\x87] | Image::[\xe5\x9b\xbe\xe7\x89\x87]"},
    };
    for (const auto& c : cases) {
        TestStanza stanza(Stanza(c.fragment));
        ImMsg msg;
        ASSERT_EQ(ImHtmlParser().Parse(msg, stanza.element), 1) << c.fragment;
        EXPECT_EQ(Items(msg), c.items) << c.fragment;
        const CString count = StringHelper::IntToCString(static_cast<int>(msg.CItems.size()));
        // The style items continue the numbering after the content. With two content items the
        // font item has Id 2 and the layout item Id 3; an empty DIV gives 0 and 1.
        ASSERT_EQ(msg.SItems.size(), 2u);
        EXPECT_EQ(msg.SItems[0].GetId(), count);
        EXPECT_EQ(msg.SItems[1], (ImItem{{u"Id", StringHelper::IntToCString(static_cast<int>(msg.CItems.size()) + 1)},
                                         {u"Type", u"Layout"},
                                         {u"LayoutType", u"Warp"}}));
    }
}

// The style is split at semicolons and each part at its colon, with surrounding spaces removed.
// Empty parts are skipped and a part without a value still gives a field with an empty one:
// ";;A::B;; C : D ;" ends as A=B and C=D. The Id is 1 because each fragment has one content item.
TEST(ImHtmlParserTest, StyleBecomesTheFontItem) {
    const struct {
        const char* style;
        ImItem font;
    } cases[] = {
        {"FontSize: 10pt; FontColor: 0", {{u"Id", u"1"}, {u"Type", u"Font"}, {u"FontSize", u"10pt"}, {u"FontColor", u"0"}}},
        {"", {{u"Id", u"1"}, {u"Type", u"Font"}}},
        {";;A::B;; C : D ;", {{u"Id", u"1"}, {u"Type", u"Font"}, {u"A", u"B"}, {u"C", u"D"}}},
        {"Lonely", {{u"Id", u"1"}, {u"Type", u"Font"}, {u"Lonely", u""}}},
        {"K:", {{u"Id", u"1"}, {u"Type", u"Font"}, {u"K", u""}}},
    };
    for (const auto& c : cases) {
        TestStanza stanza(Stanza(std::string("<DIV style='") + c.style + "'>t</DIV>"));
        ImMsg msg;
        ASSERT_EQ(ImHtmlParser().Parse(msg, stanza.element), 1);
        EXPECT_EQ(msg.SItems[0], c.font) << c.style;
    }
}

// Each condition is tested on its own: no event, another namespace, no body, a real element
// instead of escaped text, an empty body, and fragments that are not well-formed XML. The parser
// has to find all of this out before it touches the record.
TEST(ImHtmlParserTest, DeclinesWithoutAFragmentAndLeavesTheRecord) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<DIV>";
    const std::string cases[] = {
        "<message><body>x</body></message>",
        "<message><xqEvent xmlns='other'><body>&lt;DIV/&gt;</body></xqEvent></message>",
        "<message><xqEvent xmlns='http://www.kestrix.net/viz/xqim'/></message>",
        "<message><xqEvent xmlns='http://www.kestrix.net/viz/xqim'><body><DIV/></body></xqEvent></message>",
        "<message><xqEvent xmlns='http://www.kestrix.net/viz/xqim'><body/></xqEvent></message>",
        Stanza("<DIV>unclosed"),
        Stanza("just text"),
        Stanza(deep),
    };
    // One parser serves all the cases, so state left behind by a refusal would affect the next
    // stanza.
    ImHtmlParser parser;
    for (const std::string& xml : cases) {
        TestStanza stanza(xml);
        ImMsg msg;
        // An item that was there before shows whether a refusal clears the list.
        msg.CItems = {ImItem{{u"Type", u"Text"}}};
        EXPECT_EQ(parser.Parse(msg, stanza.element), 0) << xml;
        EXPECT_EQ(msg.CItems.size(), 1u);
        EXPECT_TRUE(msg.SItems.empty());
    }
    // The same parser goes on working after refusals.
    TestStanza good(Stanza("<DIV>ok</DIV>"));
    ImMsg msg;
    ASSERT_EQ(parser.Parse(msg, good.element), 1);
    EXPECT_EQ(Items(msg), "Text:0:ok");
}

}  // namespace
