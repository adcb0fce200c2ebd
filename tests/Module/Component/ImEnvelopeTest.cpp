/*
 * Checks both directions of ImEnvelope. Write turns a record into a head, the opening message tag,
 * and a tail, the elements that follow the content; Parse reads the envelope of a received stanza
 * into a record. Each writing case edits the same basic outgoing message, so the difference in its
 * expected text comes from that edit alone. Parse returns 1 for a stanza it takes and 0 for one it
 * refuses.
 */
#include "Module/Component/ImEnvelope.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/Module/Component/ImTestSupport.h"
#include "tests/support/SignedInUser.h"

namespace {



TEST(ImEnvelopeTest, HeadAndTailOfEachKindOfOutgoingMessage) {
    const struct {
        const char* name;
        // A lambda without captures converts to a plain function pointer, which lets each case
        // carry its own edit in a constant table.
        void (*edit)(ImMsg&);
        const char16_t *head, *tail;
    } cases[] = {
        {"receipt requested", [](ImMsg&) {}, u"<message type='chat' id='m1' from='me@kx.test/kx' to='b@kx.test'>",
         u"<request xmlns='urn:xmpp:receipts'/>"},
        {"nothing after the content",
         [](ImMsg& m) {
             m.NeedAck = 0;
             m.ToRs = u"KX_Mobile";
         },
         u"<message type='chat' id='m1' from='me@kx.test/kx' to='b@kx.test/KX_Mobile'>", u""},
        {"resent",
         [](ImMsg& m) { m.Resend = 1; },
         u"<message type='chat' id='m1' from='me@kx.test/kx' to='b@kx.test'>",
         u"<request xmlns='urn:xmpp:receipts'/><xqEvent xmlns='http://www.kestrix.net/viz/xqmessage/state'>"
         u"<request/><resend>true</resend></xqEvent>"},
        {"a question through a public account",
         [](ImMsg& m) {
             // NeedAck is cleared so that the receipt request does not appear in the tail next to
             // the part under test.
             m.NeedAck = 0;
             // The account takes the place of the sender in the from attribute, so the full own
             // address has to travel in askerJID.
             m.ToAs = u"p@dururodi.kx.test";
         },
         u"<message type='chat' id='m1' from='p@dururodi.kx.test' to='b@kx.test'>",
         u"<xqEvent xmlns='http://www.kestrix.net/viz/public'><consult askerJID='me@kx.test/kx' /></xqEvent>"},
        {"an agent's answer",
         [](ImMsg& m) {
             m.NeedAck = 0;
             m.FromAs = u"p@dururodi.kx.test";
             m.ToRs = u"m";
         },
         u"<message type='chat' id='m1' from='me@kx.test/kx' to='p@dururodi.kx.test'>",
         u"<xqEvent xmlns='http://www.kestrix.net/viz/public'><consultResp askerJID='b@kx.test/m' /></xqEvent>"},
        {"both: only the answer, from ToAs to FromAs",
         [](ImMsg& m) {
             m.NeedAck = 0;
             m.ToAs = u"q@dururodi.kx.test";
             m.FromAs = u"p@dururodi.kx.test";
         },
         u"<message type='chat' id='m1' from='q@dururodi.kx.test' to='p@dururodi.kx.test'>",
         u"<xqEvent xmlns='http://www.kestrix.net/viz/public'><consultResp askerJID='b@kx.test' /></xqEvent>"},
        {"every value escaped",
         [](ImMsg& m) {
             // Attributes are written in single quotes, so an unescaped apostrophe in the id would
             // end the attribute and the rest of a'><x/> would become markup. The values inside
             // the tail need the same treatment as those in the head.
             m.NeedAck = 0;
             m.Id = u"a'><x/>";
             m.FromRs = u"k\"x";
             m.ToAs = u"p&q";
             m.To = u"<b>";
         },
         u"<message type='chat' id='a&apos;&gt;&lt;x/&gt;' from='p&amp;q' to='&lt;b&gt;'>",
         u"<xqEvent xmlns='http://www.kestrix.net/viz/public'><consult askerJID='me@kx.test/k&quot;x' /></xqEvent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImMsg msg = OutgoingMessage();
        c.edit(msg);
        // Both outputs start with old text to prove that Write replaces them rather than
        // appending, including when the tail comes out empty.
        CString head = u"stale", tail = u"stale";
        ImEnvelope::Write(msg, head, tail);
        EXPECT_EQ(head, c.head);
        EXPECT_EQ(tail, c.tail);
    }

}

// The generated id goes only into the text and the record keeps its empty one. Writing the same
// record twice therefore gives two different ids, and code that needs to know the id must set it
// before writing.
TEST(ImEnvelopeTest, AnEmptyIdIsWrittenAsAFreshGuidEachTime) {
    ImMsg msg = OutgoingMessage();
    msg.Id.Empty();
    CString first, second, tail;
    ImEnvelope::Write(msg, first, tail);
    ImEnvelope::Write(msg, second, tail);
    // The pattern fixes the form as well: upper-case hex digits in groups of 8, 4, 4, 4 and 12,
    // without braces.
    const std::regex head("<message type='chat' id='[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}' "
                          "from='me@kx.test/kx' to='b@kx.test'>");
    EXPECT_TRUE(std::regex_match(U(first), head)) << U(first);
    EXPECT_TRUE(std::regex_match(U(second), head)) << U(second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(msg.Id.IsEmpty());
}

TEST(ImEnvelopeTest, ReceiptRequestsSetNeedAckAndRefusedStanzasChangeNothing) {
    SignedInUser user;
    TestStanza asks("<message type='headline' id='1' from='b@kx.test' to='me@kx.test'>"
                    "<request xmlns='urn:xmpp:receipts'/></message>");
    ImMsg msg;
    // A new record starts with NeedAck at 1, so it has to be cleared for the parse to show an
    // effect.
    msg.NeedAck = 0;
    ASSERT_EQ(ImEnvelope::Parse(asks.head, asks.element, msg), 1);
    EXPECT_EQ(msg.NeedAck, 1);

    TestStanza silent("<message type='chat' id='2' from='b@kx.test' to='me@kx.test'><request xmlns='other'/>"
                      "<request xmlns='urn:xmpp:receipts'/></message>");
    // Cleared again because the previous stanza left it at 1.
    msg.NeedAck = 0;
    ASSERT_EQ(ImEnvelope::Parse(silent.head, silent.element, msg), 1);
    EXPECT_EQ(msg.NeedAck, 0) << "the first request with a namespace decides";

    // Only the type decides here, since the rest of the stanza matches the accepted ones. The
    // refusal must come before the first field is written: Id keeps its old value and From stays
    // empty although the stanza has a sender.
    for (const char* type : {"groupchat", "normal", "error", ""}) {
        TestStanza other(std::string("<message type='") + type + "' id='3' from='b@kx.test' to='me@kx.test'/>");
        ImMsg untouched;
        untouched.Id = u"keep";
        EXPECT_EQ(ImEnvelope::Parse(other.head, other.element, untouched), 0) << type;
        EXPECT_EQ(untouched.Id, u"keep");
        EXPECT_TRUE(untouched.From.IsEmpty());
    }
}

}  // namespace
