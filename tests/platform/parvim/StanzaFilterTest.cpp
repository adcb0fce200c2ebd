/*
 * Feeds XMPP streams to StanzaFilter and compares what comes out. The constructor takes the
 * limits: nesting depth, bytes per stanza and attributes per element. A stanza beyond a limit is
 * dropped and the stream goes on, while malformed input stops the stream for good. Most inputs
 * stand between kHeader and kAfter, so kAfter in the output proves that the filter found the end
 * of what it dropped. A filter keeps its state between feeds, so whole and bytewise runs use
 * separate ones.
 */
#include "platform/parvim/StanzaFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using parvim::StanzaFilter;

// Counts as two passed pieces, the declaration and the stream's start tag. That tag has three
// attributes, no more than the tightest limit used here, and stays open while stanzas follow.
const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "version='1.0'>";
const std::string kAfter = "<message id='after'><body>still here</body></message>";

// The depth counts the message itself: Nested(4) is a message around three nested a elements.
std::string Nested(std::size_t depth) {
    std::string s = "<message>";
    for (std::size_t i = 1; i < depth; ++i) s += "<a>";
    for (std::size_t i = 1; i < depth; ++i) s += "</a>";
    return s + "</message>";
}

// A message of exactly `size` bytes.
std::string Sized(std::size_t size) {
    // Head and tail take 15 + 17 = 32 bytes, so Sized(300) holds 268 x's. A size below 32 would
    // wrap the unsigned subtraction.
    const std::string head = "<message><body>", tail = "</body></message>";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The names are numbered, a0, a1 and so on, so no attribute is repeated on the element.
std::string Attributes(std::size_t count) {
    std::string s = "<message";
    for (std::size_t i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=''";
    return s + "/>";
}

// What passes when the stream comes whole, and when it comes one byte at a time (both must agree).
std::string Pass(StanzaFilter& filter, const std::string& stream, bool* ok = nullptr) {
    std::string out;
    bool fed = filter.Feed(stream, out);
    if (ok) *ok = fed;
    return out;
}
std::string PassBytewise(StanzaFilter& filter, const std::string& stream) {
    std::string out;
    // Every token is split across feeds here, so the filter must carry its parsing state from one
    // call to the next. Feed appends to out.
    for (char c : stream) filter.Feed(&c, 1, out);
    return out;
}

TEST(StanzaFilterTest, PassesTheHeaderAndWholeStanzasWithoutTheWhitespaceBetween) {
    // Holds characters that could be taken for markup: "/>" and a quote of the other kind inside
    // attribute values, a bare '>' in text, and tags and '&' inside CDATA. None of them may end
    // the stanza early.
    const std::string stanzas =
        "<message to='a@b' x='/>' y=\"'&gt;'\"><body>1 &lt; 2 &amp;&#x4e2d;&#20013; ></body>"
        "<data><![CDATA[<not><markup>&]]]></data></message>"
        "<iq type='result' id='1'/>";
    const std::string stream = kHeader + "\n  " + stanzas + " \r\n\t</stream:stream>";
    StanzaFilter whole(4, 1000, 8);
    StanzaFilter bytewise(4, 1000, 8);
    const std::string expected = kHeader + stanzas + "</stream:stream>";
    EXPECT_EQ(Pass(whole, stream), expected);
    EXPECT_EQ(PassBytewise(bytewise, stream), expected);
    EXPECT_EQ(whole.Passed(), 5u);  // declaration, header, two stanzas, end
    EXPECT_EQ(whole.Dropped(), 0u);

    // a stanza is held back until its last byte has come
    StanzaFilter partial(4, 1000, 8);
    EXPECT_EQ(Pass(partial, kHeader + "<message><body>hal"), kHeader);
    // The second feed releases the message in one piece, including the part held back before; the
    // unfinished presence is held in turn.
    EXPECT_EQ(Pass(partial, "f</body></message><presence"), "<message><body>half</body></message>");

    // the stream restarts after TLS and after authentication with a new declaration and header
    StanzaFilter restart(4, 1000, 8);
    EXPECT_EQ(Pass(restart, kHeader + "<proceed/>" + kHeader + kAfter), kHeader + "<proceed/>" + kHeader + kAfter);
}

TEST(StanzaFilterTest, StanzasBeyondTheLimitsAreLeftOutAndTheStreamGoesOn) {
    // The limits are inclusive: 4 levels, 300 bytes and 3 attributes pass, one more of each drops
    // the stanza. An empty element counts as a level, and xmlns counts as an attribute.
    const struct {
        const char* what;
        std::string stanza;
        bool dropped;  // depth 4, 300 bytes, 3 attributes
    } cases[] = {
        {"four levels", Nested(4), false},
        {"five levels", Nested(5), true},
        {"five levels, the last one empty", "<message><a><b><c><d/></c></b></a></message>", true},
        {"three attributes", Attributes(3), false},
        {"four attributes", Attributes(4), true},
        {"four attributes, one of them xmlns", "<message xmlns='jabber:client' a='' b='' c=''/>", true},
        {"'=' in values is not an attribute", "<message a='=' b='==' c='x=y'/>", false},
        {"300 bytes", Sized(300), false},
        {"301 bytes", Sized(301), true},
        {"deep inside a large one", "<message>" + std::string(400, 'x') + Nested(6) + "</message>", true},
        {"hostile depth", Nested(45000), true},
        {"hostile attributes", Attributes(100000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StanzaFilter whole(4, 300, 3);
        std::string out = Pass(whole, kHeader + c.stanza + kAfter);
        EXPECT_EQ(out, kHeader + (c.dropped ? "" : c.stanza) + kAfter);
        // A stanza that breaks two limits still counts once, such as the one with 400 x's followed
        // by six more levels.
        EXPECT_EQ(whole.Dropped(), c.dropped ? 1u : 0u) << whole.LastDrop();
        // The two hostile cases are far above 5000 bytes and run whole only.
        if (c.stanza.size() < 5000) {
            StanzaFilter bytewise(4, 300, 3);
            EXPECT_EQ(PassBytewise(bytewise, kHeader + c.stanza + kAfter), out);
        }
    }
}

// What the start tag of a stanza left out said, so that a reply left out can fail its request.
TEST(StanzaFilterTest, StanzasLeftOutAreToldByTheirStartTags) {
    StanzaFilter filter(4, 300, 3);
    // The start tag is within the limits and the 300 x's push the stanza over its size, so the tag
    // has been read in full when the drop comes. Its attributes use both kinds of quotes.
    const std::string big = "<iq type=\"result\" from='svc.localhost' id='q&amp;1'><q>" + std::string(300, 'x') + "</q></iq>";
    // Five levels deep, so it breaks the depth limit, and it has no from.
    const std::string late = "<iq type='error' id='r2'><a><b><c><d/></c></b></a></iq>";
    EXPECT_EQ(Pass(filter, kHeader + big + Attributes(4) + kAfter), kHeader + kAfter);
    std::vector<StanzaFilter::Head> heads = filter.TakeDropped();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].name, "iq");
    EXPECT_EQ(heads[0].type, "result");
    EXPECT_EQ(heads[0].id, "q&amp;1") << "as written";
    EXPECT_EQ(heads[0].from, "svc.localhost");
    EXPECT_EQ(heads[0].why, "larger than 300 bytes");
    // The fourth attribute breaks the limit before the start tag is complete, so the head carries
    // the reason but no name.
    EXPECT_EQ(heads[1].name, "") << "left out inside its start tag";
    EXPECT_EQ(heads[1].why, "more than 3 attributes on one element");
    // TakeDropped hands the heads over and empties the list, so the next call tells of later drops
    // only.
    EXPECT_TRUE(filter.TakeDropped().empty());

    std::string out;
    // The same filter goes on after its earlier drops, now byte by byte, and must still gather the
    // start tag.
    for (char c : late) filter.Feed(&c, 1, out);
    heads = filter.TakeDropped();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].type, "error");
    EXPECT_EQ(heads[0].id, "r2");
    EXPECT_EQ(heads[0].from, "");
}

TEST(StanzaFilterTest, TheDefaultLimitsDropHostileStanzasOfTheServerPath) {
    StanzaFilter filter(256, 1u << 20, 256);
    // Nested(45000) is about 315 kB and Attributes(100000) about 989 kB, both below the size limit
    // of 1048576 bytes. Depth and attribute count must therefore catch them by themselves.
    EXPECT_EQ(Pass(filter, kHeader + Nested(256) + Nested(257) + Nested(45000) + Sized((1u << 20) + 1) +
                               Attributes(100000) + Sized(1u << 20) + kAfter),
              kHeader + Nested(256) + Sized(1u << 20) + kAfter);
    // The four are depths 257 and 45000, the message one byte too large, and the 100000
    // attributes.
    EXPECT_EQ(filter.Dropped(), 4u);
}

TEST(StanzaFilterTest, AStreamThatIsNotXmlIsRefusedForGood) {
    // Each input is small and within the limits, so a refusal can come only from its form.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unescaped '&' and '<'", "<message><body>a & b < c</body></message>"},
        {"'<' followed by a space", "<message><body>b < c</body></message>"},
        {"unterminated reference", "<message><body>&amp</body></message>"},
        {"overlong reference", "<message><body>&abcdefghijklmnop;</body></message>"},
        {"'&' in an attribute value", "<message a='x & y'/>"},
        {"'<' in an attribute value", "<message a='<'/>"},
        {"text between stanzas", "hello<message/>"},
        {"a comment between stanzas", "<!-- hi --><message/>"},
        {"a comment inside a stanza", "<message><!-- hi --></message>"},
        {"a declaration", "<!DOCTYPE x [<!ENTITY a 'b'>]><message/>"},
        {"a processing instruction inside a stanza", "<message><?pi x?></message>"},
        {"'/' inside a start tag", "<message / a=''></message>"},
        {"a malformed element name", "<mess\"age/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StanzaFilter filter(256, 1u << 20, 256);
        // Starts as true, so that false can come only from Feed.
        bool ok = true;
        std::string out = Pass(filter, kHeader + c.bytes + kAfter, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(filter.Refused());
        EXPECT_FALSE(filter.Problem().empty());
        // Nothing after the header passes: no part of the bad input, no valid <message/> behind
        // it, and not kAfter.
        EXPECT_EQ(out, kHeader);
        // The refusal lasts: even a well-formed stanza in a later call returns false and adds
        // nothing to out.
        EXPECT_FALSE(filter.Feed(kAfter, out));
        EXPECT_EQ(out, kHeader) << "nothing passes once refused";
    }
}

}  // namespace
