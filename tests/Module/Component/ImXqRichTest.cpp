/*
 * Checks the rich message form: the exact text the serializer writes for each kind of item, the
 * record the parser makes of such text, and both in a round trip. Content items become item
 * elements; the style lives in a single Font item of the record, is written into the text elements
 * and is collected from them again on reading. The serializer tests need only a record, while the
 * parser tests run with a signed-in user. Several tests pin down what a call leaves behind when it
 * declines, which differs between the two classes.
 */
#include <gtest/gtest.h>

#include "Module/Component/ImXqRichParser.h"
#include "Module/Component/ImXqRichSerializer.h"
#include "tests/Module/Component/ImTestSupport.h"
#include "tests/support/SignedInUser.h"

namespace {

// The head repeats the id and addresses of OutgoingMessage, and the tail holds the receipt request
// that goes out unless NeedAck is 0. A change to that helper has to be followed here.
const char16_t kHead[] = u"<message type='chat' id='m1' from='me@kx.test/kx' to='b@kx.test'><x xmlns='xq:x:richMsg'>";
const char16_t kTail[] = u"</x><request xmlns='urn:xmpp:receipts'/></message>";

TEST(ImXqRichSerializerTest, EveryItemKindInItsExactFormWithEveryValueEscaped) {
    ImMsg msg = OutgoingMessage();
    // Two traps for the style lookup: the second Font item must be ignored, so 12pt is expected
    // and not 99pt, and field names are case-sensitive. The text item takes FontSize (12pt), but
    // the red packet and the item without a type take fontSize (9).
    msg.SItems = {ImItem{{u"Type", u"Layout"}},
                  ImItem{{u"Type", u"Font"}, {u"FontSize", u"12pt"}, {u"FontColor", u"255"}, {u"FontFace", u"Sim&Sun"},
                         {u"FontBold", u"1"}, {u"FontUnderline", u"0"}, {u"FontItalic", u"1"}, {u"fontSize", u"9"}},
                  ImItem{{u"Type", u"Font"}, {u"FontSize", u"99pt"}}};
    // One item of each kind, plus the doubtful ones. MsgFile and File share the sessionFile form,
    // and a File with only a name still gets its other elements, empty. The short video reads
    // lower-case names, so its Size must not show up. The last item has no type and falls back to
    // a plain text form.
    msg.CItems = {
        ImItem{{u"Type", u"Text"}, {u"Text", u"a<b & 'c'>"}},
        ImItem{{u"Type", u"Image"}, {u"FileId", u"F1"}, {u"Id", u"2"}, {u"Name", u"p&q.png"}, {u"Size", u"10"},
               {u"Width", u"3"}, {u"Height", u"4"}, {u"Url", u"http://x/?a=1&b=2"}, {u"Digest", u"d"},
               {u"IsHighQuality", u"True"}},
        ImItem{{u"Type", u"shortvideo"}, {u"id", u"v"}, {u"size", u"1"}, {u"downloadURL", u"u<"}, {u"length", u"2"},
               {u"digest", u"g"}, {u"thumbnailId", u"t"}, {u"thumbnailWidth", u"3"}, {u"thumbnailHeight", u"4"},
               {u"thumbnailURL", u"tu"}, {u"thumbnailSize", u"5"}, {u"Size", u"unused"}},
        ImItem{{u"Type", u"Emoticon"}, {u"Id", u"e1"}, {u"PackageId", u"p1"}, {u"Content", u"s>"}},
        ImItem{{u"Type", u"Voice"}, {u"FileId", u"V"}, {u"Id", u"4"}, {u"Size", u"7"}, {u"Digest", u"dv"},
               {u"Url", u"uv"}, {u"VoiceLength", u"5000"}},
        ImItem{{u"Type", u"MsgFile"}, {u"FileId", u"FF"}, {u"Id", u"5"}, {u"Name", u"n"}, {u"Size", u"9"},
               {u"Url", u"u2"}, {u"Digest", u"df"}},
        ImItem{{u"Type", u"File"}, {u"Name", u"only a name"}},
        ImItem{{u"Type", u"Function"}, {u"Name", u"f"}, {u"Title", u"t&t"}, {u"Desc", u"d"}, {u"Url", u"fu"},
               {u"PicUrl", u"fp"}},
        ImItem{{u"Type", u"RedPacket"}, {u"Text", u"red & packet"}},
        ImItem{{u"Text", u"no type"}},
    };
    // Starting with old text shows that the serializer replaces the output and doesn't append to
    // it.
    CString out = u"stale";
    ASSERT_TRUE(ImXqRichSerializer().SerializeContent(msg, out));
    // The tabs and spaces between elements are part of the comparison and differ by kind: voice,
    // for instance, has two spaces after its tabs where image has three. Lengths change unit on
    // the way, so a VoiceLength of 5000 ms is written as 5. The image is expected with
    // isHighQuality false although its item says True.
    const CString expected =
        CString(kHead) +
        u"<item type='text'>\t\t\t\t\t\t\t   <content>a&lt;b &amp; &apos;c&apos;&gt;</content>\t\t\t\t\t\t\t   "
        u"<fontSize>12pt</fontSize>                               <fontColor>255</fontColor>"
        u"                               <face>Sim&amp;Sun</face>                               <bold>1</bold>"
        u"                               <underline>0</underline>                               <italic>1</italic>"
        u"\t\t\t\t\t\t\t   </item>"
        u"<item type='image'>\t\t\t\t\t\t\t   <id>F1</id>\t\t\t\t\t\t\t   <winId>2</winId>\t\t\t\t\t\t\t   "
        u"<name>p&amp;q.png</name>\t\t\t\t\t\t\t   <size>10</size>\t\t\t\t\t\t\t   <width>3</width>\t\t\t\t\t\t\t   "
        u"<height>4</height>\t\t\t\t\t\t\t   <downloadURL>http://x/?a=1&amp;b=2</downloadURL>\t\t\t\t\t\t\t   "
        u"<digest>d</digest>\t\t\t\t\t\t\t   <isHighQuality>false</isHighQuality></item>"
        u"<item type='shortvideo'>\t\t\t\t\t\t\t   <id>v</id>\t\t\t\t\t\t\t   <size>1</size>\t\t\t\t\t\t\t   "
        u"<downloadURL>u&lt;</downloadURL>\t\t\t\t\t\t\t   <length>2</length>\t\t\t\t\t\t\t   <digest>g</digest>"
        u"\t\t\t\t\t\t\t   <thumbnailId>t</thumbnailId>\t\t\t\t\t\t\t   <thumbnailWidth>3</thumbnailWidth>"
        u"\t\t\t\t\t\t\t   <thumbnailHeight>4</thumbnailHeight>\t\t\t\t\t\t\t   <thumbnailURL>tu</thumbnailURL>"
        u"\t\t\t\t\t\t\t   <thumbnailSize>5</thumbnailSize></item>"
        u"<item type='emoticon'>                               <id>e1</id>                               "
        u"<pId>p1</pId>                               <content>s&gt;</content>                               </item>"
        u"<item type='voice'>\t\t\t\t\t\t\t  <id>V</id>\t\t\t\t\t\t\t  <winId>4</winId>\t\t\t\t\t\t\t  "
        u"<size>7</size>\t\t\t\t\t\t\t  <digest>dv</digest>\t\t\t\t\t\t\t  <downloadURL>uv</downloadURL>"
        u"\t\t\t\t\t\t\t  <length>5</length></item>"
        u"<item type='sessionFile'>\t\t\t\t\t\t\t   <id>FF</id>\t\t\t\t\t\t\t   <winId>5</winId>\t\t\t\t\t\t\t   "
        u"<name>n</name>\t\t\t\t\t\t\t   <size>9</size>\t\t\t\t\t\t\t   <downloadURL>u2</downloadURL>"
        u"\t\t\t\t\t\t\t   <digest>df</digest>\t\t\t\t\t\t\t   </item>"
        u"<item type='sessionFile'>\t\t\t\t\t\t\t   <id></id>\t\t\t\t\t\t\t   <winId></winId>\t\t\t\t\t\t\t   "
        u"<name>only a name</name>\t\t\t\t\t\t\t   <size></size>\t\t\t\t\t\t\t   <downloadURL></downloadURL>"
        u"\t\t\t\t\t\t\t   <digest></digest>\t\t\t\t\t\t\t   </item>"
        u"<item type='function'>\t\t\t\t\t\t\t    <name>f</name>\t\t\t\t\t\t\t\t<title>t&amp;t</title>"
        u"\t\t\t\t\t\t\t   \t<desc>d</desc>\t\t\t\t\t\t\t\t<url>fu</url>\t\t\t\t\t\t\t\t<picUrl>fp</picUrl>"
        u"\t\t\t\t\t\t\t\t</item>"
        u"<item type='text'>\t\t\t\t\t\t\t   <content>red &amp; packet</content>\t\t\t\t\t\t\t   "
        u"<fontSize>9</fontSize>\t\t\t\t\t\t\t   </item>"
        u"<item type='text'>\t\t\t\t\t\t\t   <content>no type</content>\t\t\t\t\t\t\t   "
        u"<fontSize>9</fontSize>\t\t\t\t\t\t\t   </item>" +
        kTail;
    EXPECT_EQ(out, expected) << U(out);
}

TEST(ImXqRichSerializerTest, StyleDefaultsOnlyWithoutAFontItem) {
    ImMsg msg = OutgoingMessage();
    // With no acknowledgement wanted, the receipt request must be gone; the check of the last 14
    // characters below sees to that, as they are exactly the two closing tags.
    msg.NeedAck = 0;
    // News has no form of its own here and takes the same fallback as an item without a type.
    msg.CItems = {ImItem{{u"Type", u"Text"}, {u"Text", u"x"}}, ImItem{{u"Type", u"News"}, {u"Text", u"n"}},
                  ImItem{{u"Type", u"Voice"}, {u"VoiceLength", u"800"}}};
    CString out;
    ASSERT_TRUE(ImXqRichSerializer().SerializeContent(msg, out));
    // With no Font item in the record, the text item gets a full set of defaults: 10pt, colour 0,
    // a face name, and 0 for the three flags.
    EXPECT_NE(out.Find(u"<fontSize>10pt</fontSize>                               <fontColor>0</fontColor>"
                       u"                               <face>\u5fae\u8f6f\u96c5\u9ed1</face>                               "
                       u"<bold>0</bold>                               <underline>0</underline>"
                       u"                               <italic>0</italic>"),
              -1)
        << U(out);
    // The fallback form doesn't share those defaults: without a Font item its size stays empty.
    EXPECT_NE(out.Find(u"<content>n</content>\t\t\t\t\t\t\t   <fontSize></fontSize>"), -1);
    EXPECT_NE(out.Find(u"<length></length>"), -1) << "800 ms is no whole second";
    EXPECT_EQ(out.Right(14), u"</x></message>");

    // One Font item turns all defaults off, even for the fields it lacks: the size is 8pt, but
    // colour and face are empty and not 0 and the default name.
    msg.SItems = {ImItem{{u"Type", u"Font"}, {u"FontSize", u"8pt"}}};
    ASSERT_TRUE(ImXqRichSerializer().SerializeContent(msg, out));
    EXPECT_NE(out.Find(u"<fontSize>8pt</fontSize>                               <fontColor></fontColor>"
                       u"                               <face></face>"),
              -1)
        << "a Font item's missing fields are written empty";
}

TEST(ImXqRichSerializerTest, DeclinesWithoutContentItems) {
    ImMsg msg = OutgoingMessage();
    // News entries alone are not enough: the serializer looks for content items, declines without
    // them and leaves the output alone.
    msg.NewsItems = {ImNews{u"1", u"News", {ImItem{{u"Title", u"t"}}}}};
    CString out = u"stale";
    EXPECT_FALSE(ImXqRichSerializer().SerializeContent(msg, out));
    EXPECT_EQ(out, u"stale");
    EXPECT_EQ(ImXqRichSerializer().Serialize(msg, out), 0);
}

// GoogleTest builds a new fixture object for each test, so the signed-in user exists before a test
// body starts and goes away after it.
class ImXqRichParserTest : public ::testing::Test {
protected:
    SignedInUser m_user;
};

TEST_F(ImXqRichParserTest, WrittenMessagesReadBackWithTheirStyle) {
    ImMsg msg = OutgoingMessage();
    msg.SItems = {ImItem{{u"Type", u"Font"}, {u"FontSize", u"12pt"}, {u"FontColor", u"255"}, {u"FontFace", u"Sim<Sun>"},
                         {u"FontBold", u"1"}, {u"FontUnderline", u"0"}, {u"FontItalic", u"1"}}};
    // The values are chosen to survive the trip. A voice length must be whole seconds (5000 ms is
    // written as 5 and read as 5000), and the file item is of type File because sessionFile is
    // read back as File; a MsgFile item would change its type.
    msg.CItems = {
        ImItem{{u"Type", u"Text"}, {u"Text", u"1 < 2 & 'x'"}},
        ImItem{{u"Type", u"Image"}, {u"FileId", u"F1"}, {u"Id", u"1"}, {u"Name", u"a&b.png"}, {u"Size", u"10"},
               {u"Width", u"3"}, {u"Height", u"4"}, {u"Url", u"http://x/?a=1&b=2"}, {u"Digest", u"d"}},
        ImItem{{u"Type", u"Voice"}, {u"FileId", u"V"}, {u"Id", u"2"}, {u"Size", u"7"}, {u"Digest", u"dv"},
               {u"Url", u"uv"}, {u"VoiceLength", u"5000"}},
        ImItem{{u"Type", u"File"}, {u"FileId", u"FF"}, {u"Id", u"3"}, {u"Name", u"n"}, {u"Size", u"9"},
               {u"Url", u"u2"}, {u"Digest", u"df"}},
        ImItem{{u"Type", u"Emoticon"}, {u"Id", u"e1"}, {u"PackageId", u"p1"}, {u"Content", u"smile"}},
    };
    CString out;
    ASSERT_TRUE(ImXqRichSerializer().SerializeContent(msg, out));
    TestStanza stanza(U(out));
    ASSERT_TRUE(stanza.element) << U(out);
    // The record starts empty, so everything checked below was read from the x element and nothing
    // is left over from the one that was written.
    ImMsg back;
    ASSERT_EQ(ImXqRichParser().Parse(back, stanza.element), 1);
    ASSERT_EQ(back.CItems.size(), 5u);
    EXPECT_EQ(back.CItems[0].GetText(), u"1 < 2 & 'x'");
    // The text item was written without an id, so the parser gives it its index in the list.
    EXPECT_EQ(back.CItems[0].GetId(), u"0");
    EXPECT_EQ(back.CItems[1].GetField(u"Name"), u"a&b.png");
    EXPECT_EQ(back.CItems[1].GetUrl(), u"http://x/?a=1&b=2");
    // The written image had no such field; it appears because the serializer writes the element
    // regardless and the parser turns it into False.
    EXPECT_EQ(back.CItems[1].GetField(u"IsHighQuality"), u"False");
    EXPECT_EQ(back.CItems[2].GetField(u"VoiceLength"), u"5000");
    EXPECT_EQ(back.CItems[3].GetType(), u"File");
    // The parser also fills the text of some items that had none: a file shows its name, and an
    // emoticon its content in square brackets.
    EXPECT_EQ(back.CItems[3].GetText(), u"n");
    EXPECT_EQ(back.CItems[4].GetText(), u"[smile]");
    // Only items 1 to 3 (image, voice, file) carry these five fields under the same names.
    for (int i = 1; i < 4; ++i) {
        for (const char16_t* field : {u"FileId", u"Id", u"Size", u"Url", u"Digest"}) {
            EXPECT_EQ(back.CItems[i].GetField(field), msg.CItems[i].GetField(field)) << i << " " << U(field);
        }
    }
    ASSERT_EQ(back.SItems.size(), 1u);
    // Whole items are compared, so an extra style field picked up on reading would fail here as
    // well as a lost one.
    EXPECT_EQ(back.SItems[0], msg.SItems[0]) << "the face comes back as FontFace";
}

TEST_F(ImXqRichParserTest, ContentLanguageFollowsTheInterfaceAndRedPacketsAreTranslated) {
    TestStanza stanza(
        "<message type='chat'><x xmlns='xq:x:richMsg'><item type='text'><content lang='en-US'>English</content>"
        "<content lang='zh-TW'>Traditional</content><content>Neutral</content></item>"
        "<item type='text'><content>one</content><content>two</content><fontFace>Old</fontFace><face>New</face></item>"
        "<item type='redPacket'><content>c</content></item></x></message>");
    // All three languages expect the same text because the content without a lang attribute comes
    // last and qualifies for each of them. The second stanza, with that content first, is the one
    // that tells the languages apart.
    const struct {
        int language;
        const char16_t* text;
    } cases[] = {{0, u"Neutral"}, {1, u"Neutral"}, {2, u"Neutral"}};
    for (const auto& c : cases) {
        // Stays -1 if the translator isn't called, becomes 0 for a wrong key or context and 1 for
        // the right ones, so one check covers both the call and its arguments.
        int asked = -1;
        ImLocale locale{[&c] { return c.language; },
                        [&asked](const CString& key, const CString& context) {
                            asked = key == u"redPacketMsgPreview" && context == u"ModuleCtx";
                            return CString(u"[red packet]");
                        }};
        ImMsg msg;
        ASSERT_EQ(ImXqRichParser(locale).Parse(msg, stanza.element), 1);
        EXPECT_EQ(msg.CItems[0].GetText(), c.text) << "the last qualifying content wins";
        EXPECT_EQ(msg.CItems[1].GetText(), u"two");
        // The translated text replaces the packet's own content, the c in the stanza.
        EXPECT_EQ(msg.CItems[2].GetText(), u"[red packet]");
        EXPECT_EQ(msg.CItems[2].GetId(), u"2");
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(msg.SItems[0].GetField(u"FontFace"), u"New") << "both spellings read; the later wins";
    }
    TestStanza marked("<message type='chat'><x xmlns='xq:x:richMsg'><item type='text'><content>Neutral</content>"
                      "<content lang='en-US'>English</content><content lang='zh-TW'>Traditional</content>"
                      "</item></x></message>");
    // Indexed by language number. The content without a lang attribute comes first here, so a
    // later one that matches overrides it: 1 picks zh-TW, 2 picks en-US, and 0 matches neither and
    // keeps Neutral.
    const char16_t* expected[] = {u"Neutral", u"Traditional", u"English"};
    for (int language = 0; language < 3; ++language) {
        ImMsg msg;
        // The translator is left empty, as there is no red packet in this stanza to ask it about.
        ImXqRichParser(ImLocale{[language] { return language; }, {}}).Parse(msg, marked.element);
        EXPECT_EQ(msg.CItems[0].GetText(), expected[language]) << language;
    }
}

TEST_F(ImXqRichParserTest, DeclinesWithoutRichItemsButKeepsTheFontItem) {
    ImMsg msg;
    msg.CItems = {ImItem{{u"Type", u"Text"}}};
    msg.SItems = {ImItem{{u"Type", u"Layout"}}};
    msg.NewsItems = {ImNews{}};
    // The rich x is second, behind a foreign one. The parser then declines before it touches the
    // record, so the text item set above must still be there.
    TestStanza foreign("<message><x xmlns='jabber:x:oob'/><x xmlns='xq:x:richMsg'><item type='text'/></x></message>");
    EXPECT_EQ(ImXqRichParser().Parse(msg, foreign.element), 0);
    EXPECT_EQ(msg.CItems.size(), 1u) << "untouched";

    TestStanza empty("<message><x xmlns='xq:x:richMsg'><item/></x></message>");
    // An item without a type is read by the generic reader: it counts.
    EXPECT_EQ(ImXqRichParser().Parse(msg, empty.element), 1);

    TestStanza none("<message><x xmlns='xq:x:richMsg'><items/></x></message>");
    // The parse before this one also worked on the style items, so the list is set anew to make
    // the count below exact.
    msg.SItems = {ImItem{{u"Type", u"Layout"}}};
    // An x of the right namespace without any item element is declined too, but later than the
    // foreign one: content and news are empty by now and a Font item has been added. A caller that
    // goes on to another parser hands it this changed record.
    EXPECT_EQ(ImXqRichParser().Parse(msg, none.element), 0);
    EXPECT_TRUE(msg.CItems.empty());
    EXPECT_TRUE(msg.NewsItems.empty());
    ASSERT_EQ(msg.SItems.size(), 2u);
    // The added item holds nothing but its type, since no style was read; the Layout item before
    // it is kept.
    EXPECT_EQ(msg.SItems[1], (ImItem{{u"Type", u"Font"}}));
}

TEST_F(ImXqRichParserTest, NumbersAndIdsOfAwkwardItems) {
    TestStanza stanza(
        "<message><x xmlns='xq:x:richMsg'>"
        "<item type='voice'><length>99999999999</length><size>-12abc</size></item>"
        "<item type='sessionFile'><size>18446744073709551616</size></item>"
        "<item type='image'><width> 7</width><height>-3</height><isHighQuality>maybe</isHighQuality></item>"
        "<item type='text'><id></id><Type>Image</Type></item>"
        "</x></message>");
    ImMsg msg;
    ASSERT_EQ(ImXqRichParser().Parse(msg, stanza.element), 1);
    // The length is first limited to 2147483647, the largest 32-bit value, and then multiplied by
    // 1000, which needs a 64-bit product.
    EXPECT_EQ(msg.CItems[0].GetField(u"VoiceLength"), u"2147483647000") << "clamped seconds, no overflow";
    // Reading stops at the first character that isn't part of the number, so -12abc gives -12; the
    // sign is kept.
    EXPECT_EQ(msg.CItems[0].GetField(u"Size"), u"-12");
    EXPECT_EQ(msg.CItems[0].GetId(), u"0") << "no winId and no id: the index";
    // The input is 2 to the power of 64, one more than even an unsigned 64-bit value holds; the
    // result stops at the largest signed one.
    EXPECT_EQ(msg.CItems[1].GetField(u"Size"), u"9223372036854775807");
    EXPECT_EQ(msg.CItems[1].GetId(), u"1");
    // Leading white space is skipped, and the field holds the number without it.
    EXPECT_EQ(msg.CItems[2].GetField(u"Width"), u"7");
    EXPECT_EQ(msg.CItems[2].GetField(u"Height"), u"-3");
    // A word that is neither true nor false counts as False.
    EXPECT_EQ(msg.CItems[2].GetField(u"IsHighQuality"), u"False");
    // An empty id element is treated like a missing one, so the index is used again.
    EXPECT_EQ(msg.CItems[3].GetId(), u"3");
    EXPECT_EQ(msg.CItems[3].GetType(), u"Image") << "a child sets the field named like it";
}

}  // namespace
