/*
 * Tests WithinLimits as the check to pass before TinyXML gets a text: depth, size, attributes in a
 * tag and valid UTF-8. Tables of small texts fix what counts as a level, and the last test parses
 * what passed and measures the real tree with ParsedDepth. The check may count more levels than
 * the parser builds, but not fewer.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "base/xml/XmlHelper.h"

namespace {

std::string Nested(int depth, const std::string& open = "<a>", const std::string& close = "</a>") {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

// The deepest element of what TinyXML built, found without recursion.
std::size_t ParsedDepth(const TiXmlDocument& doc) {
    std::size_t deepest = 0;
    // Each entry is a node with its depth. The document starts at 0, which makes the root element
    // level 1.
    std::vector<std::pair<const TiXmlNode*, std::size_t>> stack{{&doc, 0}};
    while (!stack.empty()) {
        // Copied rather than bound by reference, because pop_back ends the entry's life and
        // emplace_back may move the rest.
        auto [node, depth] = stack.back();
        stack.pop_back();
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            if (!c->ToElement()) continue;
            deepest = std::max(deepest, depth + 1);
            stack.emplace_back(c, depth + 1);
        }
    }
    return deepest;
}

TEST(XmlLimitsTest, DepthSizeAndAttributeCountAreBounded) {
    // The default depth limit is 256 and inclusive.
    EXPECT_TRUE(XmlHelper::WithinLimits(Nested(256)));
    EXPECT_FALSE(XmlHelper::WithinLimits(Nested(257)));
    EXPECT_TRUE(XmlHelper::WithinLimits(Nested(3), 3));
    EXPECT_FALSE(XmlHelper::WithinLimits(Nested(4), 3));
    // 10000 elements lie side by side in about 85 kB, yet the depth is only 2: closed siblings
    // must not add up.
    std::string siblings = "<r>";
    for (int i = 0; i < 5000; ++i) siblings += "<a x='1'/><b></b>";
    EXPECT_TRUE(XmlHelper::WithinLimits(siblings + "</r>"));

    EXPECT_TRUE(XmlHelper::WithinLimits("<a/>", 1, 4));
    // The trailing blank is the fifth byte; size counts the whole text, not just the markup.
    EXPECT_FALSE(XmlHelper::WithinLimits("<a/> ", 1, 4));

    // Tag a gets 256 attributes, the most allowed. Each value is itself a '=', so counting those
    // signs instead of attributes would give 512.
    std::string attributes = "<a";
    for (int i = 0; i < 256; ++i) attributes += " a" + std::to_string(i) + "='='";
    EXPECT_TRUE(XmlHelper::WithinLimits(attributes + "/>"));
    EXPECT_FALSE(XmlHelper::WithinLimits(attributes + " z='1'/>"));
}

// TinyXML would read past the end of "<a>x\xf0": only valid UTF-8 is let through.
TEST(XmlLimitsTest, TextsMustBeValidUtf8) {
    // Besides sequences that are cut short, the rows hold overlong forms (c0 80 for NUL), a
    // surrogate (ed a0 80 is U+D800) and a value past the last code point (f4 90 80 80 is
    // U+110000).
    const struct {
        const char* text;
        bool within;
    } cases[] = {
        {"<a>\xe5\xbc\xa0 \xf0\x9f\x98\x80 \xc3\xa9 \xef\xbf\xbd</a>", true},
        {"<a>x\xf0", false},
        {"<a>x\xe5\xbc", false},
        {"<a b='\xc3'/>", false},
        {"<a>\xc0\x80</a>", false},
        {"<a>\xe0\x80\x80</a>", false},
        {"<a>\xed\xa0\x80</a>", false},
        {"<a>\xf4\x90\x80\x80</a>", false},
        {"<a>\xf5\x80\x80\x80</a>", false},
        {"<a>\x80</a>", false},
        {"<a>\xff</a>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlHelper::WithinLimits(c.text), c.within) << c.text;
}

TEST(XmlLimitsTest, MarkupThatOpensNoElementIsSkippedTheWayTheParserSkipsIt) {
    // The enclosing r is a level too, so Nested(3) inside it fits and Nested(4) does not.
    // insert(12) puts <b/> after four tags of three bytes, at level 5. Stray end tags must not
    // take the count below zero, or four of them would hide four of the five levels that follow.
    const struct {
        const char* name;
        std::string text;
        bool within;  // with depth 4
    } cases[] = {
        {"tags in a comment", "<r><!--" + Nested(10) + "--></r>", true},
        {"tags in CDATA", "<r><![CDATA[" + Nested(10) + "]]></r>", true},
        {"unterminated comment", "<r><!--" + std::string(10, '<') + "<a><a><a><a>", true},
        {"tags in a quoted attribute", "<r a='" + Nested(10) + "' b=\"<c><c><c><c><c>\"/>", true},
        {"'>' and '/>' in quotes", "<r a='>' b=\"/>\">" + Nested(3) + "</r>", true},
        {"quoted '>' does not hide what follows", "<r a='>'>" + Nested(4) + "</r>", false},
        {"'>' in a processing instruction ends it", "<r><?pi a='>'" + Nested(4) + "?></r>", false},
        {"declaration", "<?xml version='1.0'?><r>" + Nested(3) + "</r>", true},
        {"doctype ends at its first '>'", "<!DOCTYPE r [<!ENTITY e 'x'>]>" + Nested(5), false},
        {"'<' before a digit or space opens nothing", "<r>< a>< a><1><1><1><1></r>", true},
        {"empty elements do not nest", "<r><a/><a/><a/><a/><a/></r>", true},
        {"an unterminated start tag is a level too", "<a><a><a><a><b c='>'", false},
        {"an empty element is a level of its own", Nested(4, "<a>", "</a>").insert(12, "<b/>"), false},
        {"stray end tags buy no depth", "</a></a></a></a>" + Nested(5), false},
        {"names from byte 127 up open elements", Nested(5, "<\xe5\xbc\xa0>", "</\xe5\xbc\xa0>"), false},
        {"an underscore opens one", Nested(5, "<_>", "</_>"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XmlHelper::WithinLimits(c.text, 4), c.within) << c.name;
    }
}

// What passes the check never nests deeper in TinyXML's tree, however odd the markup.
TEST(XmlLimitsTest, PassingTextsStayWithinTheDepthTinyXmlBuilds) {
    const std::string samples[] = {
        Nested(4),
        "<r a='x>'><b/><c d=\"'\">" + Nested(2) + "</c></r>",
        "<r><!-- <a><a> --><a><a><a></a></a></a></r>",
        "<r><?pi <a><a> ?><a></a></r>",
        "<r><!x <a><a>><a><a></a></a></r>",
        "<r b=c/><r><a><a><a></a></a></a></r>",
        "<r><![CDATA[<a><a><a><a><a>]]><a/></r>",
        "<a><a><a>x<b",
    };
    for (const std::string& text : samples) {
        // Trying each limit from 1 up includes the smallest one a sample passes, where an
        // undercounted level would show.
        for (std::size_t limit = 1; limit <= 6; ++limit) {
            // A refusal is no failure here; only texts let through are compared with the parser.
            if (!XmlHelper::WithinLimits(text, limit)) continue;
            TiXmlDocument doc;
            doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
            // Parse errors are not looked at: a broken text such as the last sample still leaves a
            // partial tree, and its depth is bound by the same limit.
            EXPECT_LE(ParsedDepth(doc), limit) << text;
        }
    }
}

}  // namespace
