// Stanzas a peer or a broken server may send: every one gives a defined record or a refusal.
#include <gtest/gtest.h>

#include "Module/Component/ImEnvelope.h"
#include "Module/Component/ImHtmlParser.h"
#include "Module/Component/ImPubAccBroadcastParser.h"
#include "Module/Component/ImStdParser.h"
#include "Module/Component/ImXNodeParser.h"
#include "Module/Component/ImXqCustomParser.h"
#include "Module/Component/ImXqRichParser.h"
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "tests/Module/Component/ImTestSupport.h"
#include "tests/support/SignedInUser.h"

namespace {

// Sends whole stanzas through the envelope and the content parsers in sequence, so a test sees
// both the record and which parser took the stanza.
class ImHostileStanzaTest : public ::testing::Test {
protected:
    // Envelope, then the first parser of the chain that takes the stanza; its name, or "none"/"refused".
    std::string Take(const std::string& xml, ImMsg& msg) {
        TestStanza stanza(xml);
        EXPECT_TRUE(stanza.element) << xml.substr(0, 200);
        // Checked by hand after the EXPECT because the ASSERT macros return without a value and
        // cannot be used in a function that returns a string.
        if (!stanza.element) return "not XML";
        if (!ImEnvelope::Parse(stanza.head, stanza.element, msg)) return "refused";
        // The order matters: the plain parser comes last, so a stanza with both a special part and
        // a plain body goes to the special parser, and the plain body serves as the fallback when
        // that one declines.
        const std::pair<const char*, ImContentParser*> chain[] = {
            {"html", &m_html},           {"xnode", &m_xnode},   {"rich", &m_rich},
            {"broadcast", &m_broadcast}, {"custom", &m_custom}, {"plain", &m_plain},
        };
        for (const auto& [name, parser] : chain) {
            if (parser->Parse(msg, stanza.element)) return name;
        }
        return "none";
    }

    // Declared before the parsers, so the user is signed in before they are constructed and until
    // after they are destroyed.
    SignedInUser m_user;
    ImHtmlParser m_html;
    ImXNodeParser m_xnode;
    ImXqRichParser m_rich;
    ImPubAccBroadcastParser m_broadcast;
    ImXqCustomParser m_custom;
    ImStdParser m_plain;
};

// Absent attributes give empty strings, not a refusal, and an address that ends in a slash has an
// empty resource.
TEST_F(ImHostileStanzaTest, MissingAndEmptyAttributes) {
    ImMsg msg;
    EXPECT_EQ(Take("<message type='chat'><body>x</body></message>", msg), "plain");
    EXPECT_TRUE(msg.Id.IsEmpty() && msg.From.IsEmpty() && msg.To.IsEmpty() && msg.SessionId.IsEmpty());

    ImMsg odd;
    EXPECT_EQ(Take("<message type='chat' id='' from='/' to='r@xqconference.kx.test/'>"
                   "<x xmlns='non-textmessage-temp:x:non-textmessage'><mimeType>2</mimeType></x></message>",
                   odd),
              "xnode");
    // The item is complete even though the stanza supplies only the mimeType: Name, Url and
    // VoiceLength are present with empty values rather than left out.
    EXPECT_EQ(odd.CItems[0], (ImItem{{u"Id", u"1"}, {u"Type", u"Voice"}, {u"Text", u"[\u8bed\u97f3]"}, {u"Name", u""},
                                     {u"Url", u""}, {u"VoiceLength", u""}, {u"IsRead", u"False"}}));

    // The consult elements carry no usable asker, so they must not replace the sender. No parser
    // finds content, but the envelope has already been read and its fields stay filled.
    ImMsg room;
    EXPECT_EQ(Take("<message type='chat' from='r@xqconference.kx.test/'><xqEvent xmlns='http://www.kestrix.net/viz/public'>"
                   "<consult/><consultResp askerJID=''/></xqEvent><xqEvent/></message>",
                   room),
              "none");
    EXPECT_EQ(room.From, u"r@xqconference.kx.test");
    EXPECT_EQ(room.SessionId, u"r@xqconference.kx.test");
}

TEST_F(ImHostileStanzaTest, InvalidUtf8AndBadTimesGiveDefinedValues) {
    const std::string xml =
        "<message type='chat' from='b\xff@kx.test/k\xc3x' to='me@kx.test'><body>a\xed\xa0\x80z\xf4\x90\x80\x80</body>"
        "<delay stamp='9999999999-99-99T99:99:99Z'/></message>";
    EXPECT_FALSE(XmlHelper::WithinLimits(xml)) << "the stream refuses it before parsing";
    // Parsed anyway, the readers substitute what is not UTF-8.
    ImMsg msg;
    // A time other than the epoch, so that the check below proves the parser wrote the value.
    msg.DateTime = TimeHelper::ToTime(5);
    EXPECT_EQ(Take(xml, msg), "plain");
    EXPECT_EQ(msg.From, u"b\ufffd@kx.test");
    EXPECT_EQ(msg.FromRs, u"k\ufffdx");
    // One replacement character stands for each bad byte: three for the encoded surrogate ED A0 80
    // and four for F4 90 80 80, which lies above U+10FFFF. Valid neighbours such as a and z
    // survive.
    EXPECT_EQ(msg.CItems[0].GetText(), u"a\ufffd\ufffd\ufffdz\ufffd\ufffd\ufffd\ufffd");
    EXPECT_EQ(msg.DateTime, TimeHelper::kEpoch) << "an unreadable stamp gives the epoch";
}

TEST_F(ImHostileStanzaTest, LargeAndDeepContentStaysBounded) {
    // Many items, many fields in one item, long texts: all read.
    std::string items;
    for (int i = 0; i < 5000; ++i) items += "<item type='x" + std::to_string(i % 7) + "'><a>1</a></item>";
    std::string fields;
    for (int i = 0; i < 5000; ++i) fields += "<f" + std::to_string(i) + ">v</f" + std::to_string(i) + ">";
    ImMsg msg;
    EXPECT_EQ(Take("<message type='chat'><x xmlns='xq:x:richMsg'>" + items + "<item type='poll'>" + fields +
                       "</item></x></message>",
                   msg),
              "rich");
    // The 5000 small items plus the poll item.
    EXPECT_EQ(msg.CItems.size(), 5001u);
    // 5000 differently named child elements give 5000 fields; the other two do not come from the
    // children.
    EXPECT_EQ(msg.CItems.back().GetFields().size(), 5002u);

    // Nested elements inside an item are read one level deep; the rest is ignored.
    std::string nested;
    // Opened and closed 200 times, so the stanza is well formed and only its depth is unusual.
    for (int i = 0; i < 200; ++i) nested += "<n>";
    for (int i = 0; i < 200; ++i) nested += "</n>";
    ImMsg deep;
    EXPECT_EQ(Take("<message type='chat'><x xmlns='xq:x:customMsg'><data>" + nested + "</data></x></message>", deep),
              "custom");
    // The outermost n element holds no text of its own, so nothing from the nest reaches the item
    // and only its type remains.
    EXPECT_EQ(deep.CItems[0], (ImItem{{u"Type", u"CustomMsgType"}}));

    // An HTML body beyond the limits is declined before parsing, and the plain body is taken instead.
    std::string longText(XmlHelper::kMaxBytes, 'a');
    ImMsg big;
    EXPECT_EQ(Take("<message type='chat'><xqEvent xmlns='http://www.kestrix.net/viz/xqim'><body>&lt;DIV&gt;" + longText +
                       "&lt;/DIV&gt;</body></xqEvent><body>short</body></message>",
                   big),
              "plain");
    // Here the text is short and the 300 attributes on one element are what goes beyond the
    // limits. This stanza has no plain body to fall back on, so the result is "none".
    std::string wide = "<DIV";
    for (int i = 0; i < 300; ++i) wide += " a" + std::to_string(i) + "=''";
    ImMsg attributes;
    EXPECT_EQ(Take("<message type='chat'><xqEvent xmlns='http://www.kestrix.net/viz/xqim'><body>" +
                       XmlHelper::EscapeXmlUtf8(wide + ">x</DIV>") + "</body></xqEvent></message>",
                   attributes),
              "none");
}

}  // namespace
