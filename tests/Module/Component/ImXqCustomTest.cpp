/*
 * Checks the custom message form in both directions: the serializer must write type and data
 * escaped into an x element, and the parser must read them back as one content item. The records
 * come from one helper on top of OutgoingMessage, which supplies the id and addresses seen in the
 * expected text. Declining is checked too: the return value is then 0 or false, and the output or
 * the content list keeps what it had.
 */
#include <gtest/gtest.h>

#include "Module/Component/ImXqCustomParser.h"
#include "Module/Component/ImXqCustomSerializer.h"
#include "tests/Module/Component/ImTestSupport.h"

namespace {

// A null argument leaves its field out, while an empty string sets it to empty; the cases below
// need both.
ImMsg Custom(const char16_t* type, const char16_t* data) {
    ImMsg msg = OutgoingMessage();
    ImItem item{{ImField::kType, ImType::kCustomMsgType}};
    if (type) item[ImField::kCustomType] = type;
    if (data) item[ImField::kCustomData] = data;
    msg.CItems.push_back(item);
    return msg;
}

TEST(ImXqCustomTest, WrittenExactlyAndEscaped) {
    const struct {
        const char16_t *type, *data, *x;
    } cases[] = {
        {u"card", u"{\"a\":\"<b> & 'c'\"}",
         u"<x xmlns='xq:x:customMsg'><type>card</type><data>{&quot;a&quot;:&quot;&lt;b&gt; &amp; &apos;c&apos;&quot;}"
         u"</data></x>"},
        {u"", u"", u"<x xmlns='xq:x:customMsg'><data></data></x>"},
        {nullptr, nullptr, u"<x xmlns='xq:x:customMsg'><data></data></x>"},
        {u"t<", nullptr, u"<x xmlns='xq:x:customMsg'><type>t&lt;</type><data></data></x>"},
    };
    // An empty type gives the same text as a missing one, no type element at all, but the data
    // element is written even when empty.
    for (const auto& c : cases) {
        CString out;
        ASSERT_TRUE(ImXqCustomSerializer().SerializeContent(Custom(c.type, c.data), out));
        EXPECT_EQ(out, u"<message type='chat' id='m1' from='me@kx.test/kx' to='b@kx.test'>" + CString(c.x) +
                           u"<request xmlns='urn:xmpp:receipts'/></message>");
    }
}

TEST(ImXqCustomTest, PayloadsReadBackUnchanged) {
    const char16_t* payloads[] = {u"<a>&amp;</a>", u"x & y < z > 'q' \"r\"", u"\u5f20\u4e09"};
    for (const char16_t* payload : payloads) {
        CString out;
        ASSERT_TRUE(ImXqCustomSerializer().SerializeContent(Custom(u"k&d", payload), out));
        TestStanza stanza(U(out));
        ImMsg back;
        back.SItems = {ImItem{{u"Type", u"Layout"}}};
        ASSERT_EQ(ImXqCustomParser().Parse(back, stanza.element), 1);
        ASSERT_EQ(back.CItems.size(), 1u);
        EXPECT_EQ(back.CItems[0].GetField(ImField::kCustomData), payload);
        EXPECT_EQ(back.CItems[0].GetField(ImField::kCustomType), u"k&d");
        EXPECT_EQ(back.SItems.size(), 1u) << "style items stay";
    }
}

TEST(ImXqCustomTest, DeclinesOtherRecordsAndStanzas) {
    ImMsg text = Custom(u"t", u"d");
    // The custom item is now second, behind a text item, and that is enough for the serializer to
    // decline.
    text.CItems.insert(text.CItems.begin(), ImItem{{ImField::kType, ImType::kText}});
    CString out = u"stale";
    EXPECT_FALSE(ImXqCustomSerializer().SerializeContent(text, out));
    EXPECT_FALSE(ImXqCustomSerializer().SerializeContent(ImMsg(), out));
    EXPECT_EQ(ImXqCustomSerializer().Serialize(Custom(u"t", u"d"), out), 0);
    EXPECT_EQ(out, u"stale");

    ImMsg msg;
    msg.CItems = {ImItem{}};
    // In the last stanza the custom x comes second, after a foreign one, and is not searched for.
    for (const char* xml : {"<message/>", "<message><x/></message>", "<message><x xmlns='xq:x:richMsg'/></message>",
                            "<message><x xmlns='other'/><x xmlns='xq:x:customMsg'/></message>"}) {
        TestStanza stanza(xml);
        EXPECT_EQ(ImXqCustomParser().Parse(msg, stanza.element), 0) << xml;
        EXPECT_EQ(msg.CItems.size(), 1u);
    }
    // Without children the x is still accepted; the item then has its type and no data field.
    TestStanza bare("<message><x xmlns='xq:x:customMsg'/></message>");
    ASSERT_EQ(ImXqCustomParser().Parse(msg, bare.element), 1);
    EXPECT_EQ(msg.CItems[0], (ImItem{{u"Type", u"CustomMsgType"}}));
}

}  // namespace
