/*
 * Runs expressions against small TinyXML documents and compares the results, from whole
 * evaluations down to the path walker and the expression cache beneath them. Eval() turns an
 * outcome, failures included, into one short string, with DescribeNode() writing the nodes of a
 * set, so many tests are tables of expression and expected string run by RunTable(). An absolute
 * path starts at the parent of the base node, which is why the tables are run from the root
 * element and not from the document. The processor's expression cache is shared by the whole
 * process, so tests that depend on its content clear it first.
 */
#include "xpath/xpath_processor.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "xpath/xpath_expression_cache.h"

namespace {

// The default namespace on xqExtension plays no part in matching; the tests reach the element by
// its plain name.
const char kIqReply[] =
    "<iq type='result' id='1001' from='xqconference.kestrix.test' to='u1@kestrix.test/kx'>"
    "<xqExtension xmlns='http://www.kestrix.net/viz/chatRoom'>"
    "<removeChatRoom><operator jid='u2@kestrix.test/kx'/><chatRoom jid='r1@xqconference.kestrix.test'/>"
    "</removeChatRoom></xqExtension></iq>";

const char kShared[] =
    "<iq type='result'><xqExtension><downloadedChatRoomShared>"
    "<chatRoomShared id='f1' downloadCount='12'/><chatRoomShared id='f2' downloadCount='12.5'/>"
    "</downloadedChatRoomShared></xqExtension></iq>";

// Many expected values hang on details here: there is no blank text between elements, book b3 has
// no price and no author, shelf s2 has no n, Gamma and delta are two spaces apart, and two
// elements bear the keywords node and div. A change shifts results in several tables.
const char kLibrary[] =
    "<lib><!--top--><shelf id='s1' n='2'>"
    "<book id='b1' year='1999' price='10'><title>Alpha</title><author>Ann</author></book>"
    "<book id='b2' year='2005' price='12.5'><title>Beta</title><author>Bob</author><author>Cy</author></book>"
    "</shelf><shelf id='s2'><?note keep?><book id='b3' year='2010'><title>Gamma  delta</title></book>tail</shelf>"
    "<x:item x:k='v'/><node/><div>9</div></lib>";

class Doc {
public:
    // TinyXML keeps this setting globally and condenses white space by default, so it is switched
    // off before Parse(); otherwise "Gamma  delta" would lose a space. The nodes belong to m_doc,
    // so a Doc must outlive the pointers taken from it.
    explicit Doc(const char* xml) {
        TiXmlBase::SetCondenseWhiteSpace(false);
        m_doc.Parse(xml);
        EXPECT_FALSE(m_doc.Error()) << m_doc.ErrorDesc();
    }
    const TiXmlElement* Root() const { return m_doc.RootElement(); }
    const TiXmlDocument& Document() const { return m_doc; }

private:
    TiXmlDocument m_doc;
};

// A node as the tables write it: element tag (with #id, or =text of its first child), @name=value,
// 'text', !comment, ?pi target, / for the root.
std::string DescribeNode(const xpath_node& n, const TiXmlNode* root) {
    if (n.attribute) return "@" + n.attribute->NameTStr() + "=" + n.attribute->ValueStr();
    // The root is the parent of the base and need not be a document: with shelf s1 as base it is
    // the lib element, still written as "/".
    if (n.node == root) return "/";
    switch (n.node->Type()) {
    case TiXmlNode::TINYXML_ELEMENT: {
        std::string d = n.node->ValueStr();
        // The id wins over the text: a book gives book#b1, an author without id gives author=Ann,
        // and x:item, having neither, just its tag.
        if (const char* id = n.node->ToElement()->Attribute("id")) return d + "#" + id;
        const TiXmlNode* first = n.node->FirstChild();
        if (first && first->Type() == TiXmlNode::TINYXML_TEXT) d += "=" + first->ValueStr();
        return d;
    }
    case TiXmlNode::TINYXML_TEXT: return "'" + n.node->ValueStr() + "'";
    case TiXmlNode::TINYXML_COMMENT: return "!" + n.node->ValueStr();
    // TinyXML has no node type for processing instructions and reads the note instruction in
    // kLibrary as an unknown node; xpath_pi_target() takes the target out of it, giving ?note.
    default: return "?" + xpath_pi_target(n.node);
    }
}

// The result as "kind:value"; failures as "error N".
std::string Eval(const TiXmlNode* base, const char* expression) {
    xpath_processor p(base, expression);
    const xpath_value v = p.evaluate();
    // 1 stands for a syntax error, 2 for an expression beyond the decoder's limits and 3 for a
    // failed evaluation. The state is read after evaluate(), since it tells how that call went.
    if (p.error_state() != xpath_error_none) return "error " + std::to_string(p.error_state());
    switch (v.kind()) {
    case xpath_kind_bool: return "bool:" + v.as_string();
    case xpath_kind_string: return "string:" + v.as_string();
    case xpath_kind_int: return "int:" + v.as_string();
    case xpath_kind_double: return "double:" + v.as_string();
    case xpath_kind_node_set: {
        // An empty set gives a bare "nodes:", which keeps it apart from "none". Only this branch
        // dereferences base, to find the root for DescribeNode().
        std::string out = "nodes:";
        for (int i = 0; i < v.nodes().count(); ++i) {
            if (i) out += ' ';
            out += DescribeNode(v.nodes().at(i), base->Parent());
        }
        return out;
    }
    default: return "none";
    }
}

struct Case {
    const char* expression;
    const char* expected;
};

// Each expression twice: decoded by the first evaluation, taken from the cache by the second.
void RunTable(const Doc& doc, const Case* cases, std::size_t count) {
    // Each round goes through the whole table, so other expressions are evaluated between the two
    // turns of one. Equal answers show that evaluating leaves a kept action list usable.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(cases[i].expression);
            EXPECT_EQ(Eval(doc.Root(), cases[i].expression), cases[i].expected);
        }
    }
}

template <std::size_t N>
void RunTable(const Doc& doc, const Case (&cases)[N]) {
    RunTable(doc, cases, N);
}

TEST(XPathProcessorTest, ProtocolPathsOnReplies) {
    Doc iq(kIqReply);
    const TiXmlElement* root = iq.Root();
    const TiXmlNode* ext = xpath_first_node(root, "/iq/xqExtension");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->ValueStr(), "xqExtension");
    EXPECT_EQ(xpath_first_node(root, "/iq"), root);

    // Payload paths start at the payload element, whose parent (xqExtension) is their root.
    const TiXmlNode* payload = xpath_first_node(root, "/iq/xqExtension/removeChatRoom");
    ASSERT_NE(payload, nullptr);
    // The path names the payload itself first, because the search starts one level up:
    // removeChatRoom is found among the children of xqExtension, then operator, then the
    // attribute.
    EXPECT_EQ(xpath_to_string(payload, "/removeChatRoom/operator/@jid"), "u2@kestrix.test/kx");
    EXPECT_EQ(xpath_to_string(payload, "/removeChatRoom/chatRoom/@jid"), "r1@xqconference.kestrix.test");

    Doc shared(kShared);
    const TiXmlNode* sp = xpath_first_node(shared.Root(), "/iq/xqExtension/downloadedChatRoomShared");
    ASSERT_NE(sp, nullptr);
    xpath_processor count(sp, "/downloadedChatRoomShared/chatRoomShared/@downloadCount");
    EXPECT_EQ(count.evaluate_int(), 12);
    EXPECT_EQ(count.evaluate_string(), "12");  // evaluated once, read twice
    EXPECT_EQ(xpath_to_string(sp, "/downloadedChatRoomShared/chatRoomShared/@id"), "f1");
    // The first entry is an attribute, so there is no first node.
    EXPECT_EQ(xpath_first_node(sp, "/downloadedChatRoomShared/chatRoomShared/@downloadCount"), nullptr);
}

TEST(XPathProcessorTest, MissingChildGivesEmptyResultsWithoutError) {
    Doc doc("<iq type='error'><error code='404'/></iq>");
    xpath_processor p(doc.Root(), "/iq/xqExtension");
    const xpath_value v = p.evaluate();
    EXPECT_EQ(p.error_state(), xpath_error_none);
    EXPECT_EQ(v.kind(), xpath_kind_node_set);
    EXPECT_TRUE(v.nodes().empty());
    // A missing child and a failed expression both read as "" and 0. The error state and the kind
    // of the value tell them apart.
    EXPECT_EQ(p.evaluate_string(), "");
    EXPECT_EQ(p.evaluate_int(), 0);
    EXPECT_EQ(xpath_first_node(doc.Root(), "/iq/xqExtension"), nullptr);
    EXPECT_NE(xpath_first_node(doc.Root(), "/iq/error"), nullptr);
}

TEST(XPathProcessorTest, ErrorStatesAndTheirResults) {
    Doc doc(kLibrary);
    // The base node varies here, which Case has no room for. A syntax error means that the text
    // does not decode; $var, unknown() and the namespace axis decode well and fail in evaluation,
    // as do wrong argument counts and node-set operations on a number.
    const struct {
        const TiXmlNode* base;
        const char* expression;
        xpath_error_state state;
    } cases[] = {
        {doc.Root(), "/lib", xpath_error_none},
        {&doc.Document(), "/lib", xpath_error_execution},  // a document has no parent to be the root
        {nullptr, "/lib", xpath_error_execution},
        {doc.Root(), nullptr, xpath_error_execution},  // no expression: no base node is kept
        {doc.Root(), "", xpath_error_syntax},
        {doc.Root(), "lib:", xpath_error_syntax},
        {doc.Root(), ")", xpath_error_syntax},
        {doc.Root(), "/lib/", xpath_error_syntax},
        {doc.Root(), "/lib/shelf 'tail'", xpath_error_syntax},
        {doc.Root(), "/lib/namespace::*", xpath_error_execution},
        {doc.Root(), "$var", xpath_error_execution},
        {doc.Root(), "unknown()", xpath_error_execution},
        {doc.Root(), "string(1)", xpath_error_execution},
        {doc.Root(), "concat()", xpath_error_execution},
        {doc.Root(), "contains('a')", xpath_error_execution},
        {doc.Root(), "position(1)", xpath_error_execution},
        {doc.Root(), "sum(1)", xpath_error_execution},
        {doc.Root(), "/lib | 1", xpath_error_execution},
        {doc.Root(), "(1)[1]", xpath_error_execution},
        {doc.Root(), "(1)/a", xpath_error_execution},
    };
    for (int round = 0; round < 2; ++round) {  // the second with what the first left in the cache
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression ? c.expression : "(null)");
        xpath_processor p(c.base, c.expression);
        const xpath_value v = p.evaluate();
        EXPECT_EQ(p.error_state(), c.state);
        if (c.state != xpath_error_none) {
            EXPECT_EQ(v.kind(), xpath_kind_none);
            EXPECT_EQ(v.base_node(), nullptr);
            // Reading after a failure does not throw; it gives the neutral values, and
            // error_text() holds a message.
            EXPECT_EQ(p.evaluate_string(), "");
            EXPECT_EQ(p.evaluate_int(), 0);
            EXPECT_FALSE(p.error_text().empty());
        }
    }
    }
}

TEST(XPathProcessorTest, AxesSelectInDocumentOrder) {
    Doc doc(kLibrary);
    const Case cases[] = {
        {"/lib/shelf", "nodes:shelf#s1 shelf#s2"},
        {"shelf/book", "nodes:book#b1 book#b2 book#b3"},
        {"/lib/child::shelf/child::*", "nodes:book#b1 book#b2 book#b3"},
        {"/lib/node()", "nodes:!top shelf#s1 shelf#s2 x:item node div=9"},
        {"/lib/comment()", "nodes:!top"},
        {"/lib/shelf/text()", "nodes:'tail'"},
        {"/lib/shelf[2]/node()", "nodes:?note book#b3 'tail'"},
        {"/lib/shelf/processing-instruction()", "nodes:?note"},
        {"/lib/shelf/processing-instruction('note')", "nodes:?note"},
        {"/lib/shelf/processing-instruction('other')", "nodes:"},
        {"/lib/shelf[1]/@*", "nodes:@id=s1 @n=2"},
        {"/lib/shelf/attribute::id", "nodes:@id=s1 @id=s2"},
        {"/lib/descendant::author", "nodes:author=Ann author=Bob author=Cy"},
        {"/lib/shelf[2]/descendant-or-self::*", "nodes:shelf#s2 book#b3 title=Gamma  delta"},
        {"//title[.='Beta']/parent::*", "nodes:book#b2"},
        {"/lib/parent::node()", "nodes:/"},
        {"/parent::node()", "nodes:"},
        {"//author[.='Cy']/ancestor::*", "nodes:lib shelf#s1 book#b2"},
        {"//author[.='Cy']/ancestor::node()", "nodes:/ lib shelf#s1 book#b2"},
        {"//author[.='Cy']/ancestor-or-self::*", "nodes:lib shelf#s1 book#b2 author=Cy"},
        {"/lib/shelf[1]/book[1]/following-sibling::*", "nodes:book#b2"},
        {"//author[.='Cy']/preceding-sibling::*", "nodes:title=Beta author=Bob"},
        {"//author[.='Cy']/following::*", "nodes:shelf#s2 book#b3 title=Gamma  delta x:item node div=9"},
        {"//book[@id='b3']/preceding::title", "nodes:title=Alpha title=Beta"},
        {"/lib/shelf/self::shelf[@n]", "nodes:shelf#s1"},
        {"//@year/self::node()", "nodes:@year=1999 @year=2005 @year=2010"},
        {"//@year/parent::book", "nodes:book#b1 book#b2 book#b3"},
        // The content of an element follows its attributes.
        {"(//@year)[1]/following::title[1]", "nodes:title=Alpha"},
        {"/lib/shelf[1]/.", "nodes:shelf#s1"},
        {"//title/..", "nodes:book#b1 book#b2 book#b3"},
        {"/lib/shelf/book/../@id", "nodes:@id=s1 @id=s2"},
        {"/", "nodes:/"},
        // Inner and leading "//".
        {"/lib//title", "nodes:title=Alpha title=Beta title=Gamma  delta"},
        {"/lib/shelf//author[2]", "nodes:author=Cy"},
        {"//shelf[.//author='Cy']/@id", "nodes:@id=s1"},
        {"/lib/*[2]//text()", "nodes:'Gamma  delta' 'tail'"},
        // Names as written: prefixes are part of the name, and keywords are names where names stand.
        {"/lib/x:item/@x:k", "nodes:@x:k=v"},
        {"/lib/x:*", "nodes:x:item"},
        {"/lib/node", "nodes:node"},
        {"/lib/div", "nodes:div=9"},
        {"/lib/div div 3", "double:3"},
        {"/lib/child::node", "nodes:node"},
    };
    RunTable(doc, cases);
}

TEST(XPathProcessorTest, PredicatesCountPositionsAlongTheAxis) {
    Doc doc(kLibrary);
    // Positions count anew for each node the step starts from. //book[3] is empty, as no shelf has
    // three books, while /lib/descendant::book[3] counts along one axis from lib and reaches b3.
    // Reverse axes count away from the start, so ancestor::*[1] of Cy is book#b2. In
    // //book[@year>2000][1] shelf s1 keeps b2 and s2 keeps b3, each first in its shelf; in
    // parentheses b2 and b3 are counted as one set and b2 alone is left.
    const Case cases[] = {
        {"/lib/shelf/book[2]", "nodes:book#b2"},
        {"/lib/shelf/book[last()]", "nodes:book#b2 book#b3"},
        {"/lib/shelf/book[position()=1]", "nodes:book#b1 book#b3"},
        {"/lib/*[2]", "nodes:shelf#s2"},
        {"/lib/descendant::book[3]", "nodes:book#b3"},
        {"//book[3]", "nodes:"},
        {"//author[.='Cy']/ancestor::*[1]", "nodes:book#b2"},
        {"//author[.='Cy']/preceding-sibling::*[2]", "nodes:title=Beta"},
        {"//book[@id='b3']/preceding::*[1]", "nodes:author=Cy"},
        {"/lib/shelf/book[1.5]", "nodes:"},
        // Several predicates apply in turn, each counting within what the one before kept.
        {"//book[@year>2000][1]", "nodes:book#b2 book#b3"},
        {"//book[1][@year>2000]", "nodes:book#b3"},
        {"/lib/shelf/book[@price][@year<2003][1]", "nodes:book#b1"},
        {"/lib/shelf/book[@price][last()]", "nodes:book#b2"},
        {"/lib/shelf/book[position()>1][1]", "nodes:book#b2"},
        // Filter expressions count in document order.
        {"(//book[@year>2000])[1]", "nodes:book#b2"},
        {"(//book)[last()]", "nodes:book#b3"},
        {"(//book)[2][@id='b2']/title", "nodes:title=Beta"},
        {"(/lib/shelf | //book)/@id", "nodes:@id=s1 @id=b1 @id=b2 @id=s2 @id=b3"},
        // Boolean predicates.
        {"//book[author]", "nodes:book#b1 book#b2"},
        {"//book[not(author)]", "nodes:book#b3"},
        {"//book[count(author)=2]", "nodes:book#b2"},
        {"//title[text()='Beta']", "nodes:title=Beta"},
        {"/lib/shelf[1]/@*[2]", "nodes:@n=2"},
        {"//@*[.='2005']", "nodes:@year=2005"},
        {"//book[author='Bob']/@id", "nodes:@id=b2"},
        {"/lib/shelf[book[title='Gamma  delta']]", "nodes:shelf#s2"},
    };
    RunTable(doc, cases);
}

TEST(XPathProcessorTest, UnionsAreSetsInDocumentOrder) {
    Doc doc(kLibrary);
    // A node found by both sides counts once: //book | //book gives 3 and not 6. The attributes of
    // an element come before its content, so @year=1999 precedes title=Alpha.
    const Case cases[] = {
        {"//book[@id='b3'] | /lib/shelf[1]", "nodes:shelf#s1 book#b3"},
        {"count(//book | //book)", "int:3"},
        {"//title | //author | //@year", "nodes:@year=1999 title=Alpha author=Ann @year=2005 title=Beta "
                                         "author=Bob author=Cy @year=2010 title=Gamma  delta"},
    };
    RunTable(doc, cases);
}

// Where a string is wanted, a node set gives that of its first node: concat(//title, ...) starts
// with Alpha. sum() takes all nodes: 1999 + 2005 + 2010 = 6014 stays an int, 10 + 12.5 is a
// double. count(1) is 0, although sum(1) is an error.
TEST(XPathProcessorTest, CoreFunctions) {
    Doc doc(kLibrary);
    // The text of shelf[2] is "Gamma  delta" and "tail", 12 + 4 = 16; the processing instruction
    // adds nothing. Lengths and positions count characters, so a two-byte letter is one. In
    // translate('abc', 'ab', 'x') a becomes x and b, without a partner, is dropped.
    // substring('12345', 1.5, 2.6) rounds to start 2 and length 3, giving positions 2 to 4. From 0
    // with length 3 it covers 0, 1 and 2, of which 1 and 2 exist. Minus infinity plus infinity
    // makes the end NaN, so nothing is selected.
    const Case cases[] = {
        {"count(//author)", "int:3"},
        {"count(1)", "int:0"},
        {"position()", "int:1"},
        {"last()", "int:1"},
        {"name()", "string:lib"},
        {"name(//@year)", "string:year"},
        {"name(/lib/shelf[2]/processing-instruction())", "string:note"},
        {"name(//text())", "string:"},
        {"name(/nothing)", "string:"},
        {"name(/)", "string:"},
        {"true()", "bool:true"},
        {"false()", "bool:false"},
        {"not(/nothing)", "bool:true"},
        {"concat('a')", "string:a"},
        {"concat(//title, '-', count(//book), '-', true())", "string:Alpha-3-true"},
        {"contains(//book[2]/title, 'et')", "bool:true"},
        {"contains('abc', '')", "bool:true"},
        {"starts-with('abc', 'ab')", "bool:true"},
        {"starts-with('abc', 'b')", "bool:false"},
        {"string-length('h\xc3\xa9llo')", "int:5"},
        {"string-length(/lib/shelf[2])", "int:16"},
        {"normalize-space('\t a  b \n c ')", "string:a b c"},
        {"normalize-space(/lib/shelf[2]/book/title)", "string:Gamma delta"},
        {"translate('abc', 'ab', 'x')", "string:xc"},
        {"translate('bar', 'abc', 'ABC')", "string:BAr"},
        {"translate('h\xc3\xa9', '\xc3\xa9', 'e')", "string:he"},
        {"substring('abcdef', 2, 3)", "string:bcd"},
        {"substring('abcdef', 4)", "string:def"},
        {"substring('abcdef', 0)", "string:abcdef"},
        {"substring('abc', 10)", "string:"},
        {"substring('12345', 1.5, 2.6)", "string:234"},
        {"substring('12345', 0, 3)", "string:12"},
        {"substring('12345', -42, 1 div 0)", "string:12345"},
        {"substring('12345', -1 div 0, 1 div 0)", "string:"},
        {"substring('12345', 2, -1)", "string:"},
        {"substring('h\xc3\xa9llo', 2, 2)", "string:\xc3\xa9l"},
        {"sum(//@year)", "int:6014"},
        {"sum(//@price)", "double:22.5"},
        {"sum(//title)", "double:NaN"},
        {"sum(/nothing)", "int:0"},
        {"floor(2.5)", "int:2"},
        {"floor('7.9')", "int:7"},
        {"ceiling(2.1)", "int:3"},
        {"ceiling(-0.5)", "double:0"},
        {"ceiling(1 div 0)", "double:Infinity"},
        {"floor('x')", "double:NaN"},
        {"text()", "nodes:"},
        {"/lib/shelf[2]/book/title/text()", "nodes:'Gamma  delta'"},
    };
    RunTable(doc, cases);
}

// Sums and products of ints stay int while they fit 32 bits: 2147483647 + 1 turns into a double.
// div gives a double even for 8 div 4. In -2147483648 the literal is out of int range before the
// minus applies, so the lowest int is written as -2147483647 - 1. mod takes the sign of its left
// operand: -7 mod 3 is -1, 7 mod -3 is 1.
TEST(XPathProcessorTest, OperatorsWithPrecedenceAndTypes) {
    Doc doc(kLibrary);
    // The operators < and > compare numbers, so '10' < '9' is false, and chains go left to right:
    // 3 > 2 > 1 compares true, taken as 1, with 1. With node sets one fitting pair is enough,
    // which makes //title != //title true, as Alpha differs from Beta. An empty set has no pair,
    // so both = and != fail against a number; against a boolean the set itself counts as false.
    const Case cases[] = {
        {"1 + 2 * 3", "int:7"},
        {"(1 + 2) * 3", "int:9"},
        {"10 - 4 - 3", "int:3"},
        {"2 * 3 mod 4", "int:2"},
        {"8 div 4 div 2", "double:1"},
        {"3 * 2 * 1 div 4", "double:1.5"},
        {"7 div 2", "double:3.5"},
        {"7 mod 2", "int:1"},
        {"7.5 mod 2", "double:1.5"},
        {"-7 mod 3", "int:-1"},
        {"7 mod -3", "int:1"},
        {"2 * 1.5", "double:3"},
        {"1 + '2'", "int:3"},
        {"1 + '1.5'", "double:2.5"},
        {"1 + 'x'", "double:NaN"},
        {"-(3)", "int:-3"},
        {"-(2.5)", "double:-2.5"},
        {"- - 3", "int:3"},
        {"-true()", "int:-1"},
        {"2147483647 + 1", "double:2147483648"},
        {"-2147483648", "double:-2147483648"},
        {"-2147483647 - 1", "int:-2147483648"},
        {"65536 * 65536", "double:4294967296"},
        {"99999999999999999999 > 1", "bool:true"},
        {"1 = 1.0", "bool:true"},
        {"'abc' = 'abc'", "bool:true"},
        {"'a' = 'A'", "bool:false"},
        {"1 < 2 = true()", "bool:true"},
        {"3 > 2 > 1", "bool:false"},
        {"1 = 1 = 1", "bool:true"},
        {"1 = 2 or 2 = 2 and 3 = 4", "bool:false"},
        {"1 and 1 and 0", "bool:false"},
        {"0 or 0 or 'x'", "bool:true"},
        {"'10' < '9'", "bool:false"},
        {"true() > false()", "bool:true"},
        {"0 div 0 = 0 div 0", "bool:false"},
        {"0 div 0 != 0 div 0", "bool:true"},
        // Node sets compare through their nodes' string-values.
        {"//@year = 2005", "bool:true"},
        {"//@year = '2005'", "bool:true"},
        {"//@price = 12", "bool:false"},
        {"//@price = 12.5", "bool:true"},
        {"//@price > 12", "bool:true"},
        {"//@price < 10", "bool:false"},
        {"12.5 < //@price", "bool:false"},
        {"//title = //title", "bool:true"},
        {"//title != //title", "bool:true"},
        {"//book/@year = //shelf/@n", "bool:false"},
        {"//@year < //@price", "bool:false"},
        {"//@price <= //@year", "bool:true"},
        {"/lib/shelf[1]/@n != 2", "bool:false"},
        {"//author != 'Ann'", "bool:true"},
        {"/nothing = /nothing", "bool:false"},
        {"/nothing != 1", "bool:false"},
        {"/nothing = false()", "bool:true"},
        {"//book = true()", "bool:true"},
    };
    RunTable(doc, cases);
}

TEST(XPathProcessorTest, DivisionAndModByZeroAreNumbers) {
    Doc doc(kLibrary);
    // An int % with a zero divisor is undefined in C++, so these rows pin NaN, the XPath answer.
    // The last row is the other undefined case: the lowest int divided by -1 overflows, though the
    // remainder is 0.
    const Case cases[] = {
        {"1 div 0", "double:Infinity"},
        {"-1 div 0", "double:-Infinity"},
        {"0 div 0", "double:NaN"},
        {"1 div 0.0000001", "double:10000000"},
        {"5 mod 0", "double:NaN"},
        {"5.5 mod 0", "double:NaN"},
        {"(-2147483647 - 1) mod -1", "int:0"},
    };
    RunTable(doc, cases);
}

TEST(XPathProcessorTest, ContextFunctionsWithoutContextNode) {
    Doc doc(kLibrary);
    // A text node as base: it has a parent, so paths work, but it is not an element, so there is no
    // context node.
    const TiXmlNode* tail = doc.Root()->FirstChildElement("shelf")->NextSiblingElement("shelf")->LastChild();
    ASSERT_EQ(tail->Type(), TiXmlNode::TINYXML_TEXT);
    EXPECT_EQ(Eval(tail, "name()"), "string:");
    EXPECT_EQ(Eval(tail, "normalize-space()"), "string:");
    // Without a context node name() still gives an empty string, but there is no position to
    // report, so position() and last() fail.
    EXPECT_EQ(Eval(tail, "position()"), "error 3");
    EXPECT_EQ(Eval(tail, "last()"), "error 3");
    // The relative path has nowhere to start; the absolute one below starts at the text's parent,
    // shelf#s2, and finds its book.
    EXPECT_EQ(Eval(tail, "book"), "nodes:");
    EXPECT_EQ(Eval(tail, "/book/@id"), "nodes:@id=b3");
}

TEST(XPathProcessorTest, HostileExpressionsFailCleanly) {
    Doc doc(kLibrary);
    std::string deep(3000, '(');
    deep += "1" + std::string(3000, ')');
    // The text is well formed and fails by its depth alone; the overflow arrives as a state, not
    // as an exception.
    EXPECT_EQ(Eval(doc.Root(), deep.c_str()), "error 2");

    std::string predicates = "/lib";
    for (int i = 0; i < 200; ++i) predicates += "[*";
    predicates += std::string(200, ']');
    EXPECT_EQ(Eval(doc.Root(), predicates.c_str()), "error 2");

    // A flat chain: 3000 unions nest nothing and still go beyond the limit.
    std::string unions = "/lib";
    for (int i = 0; i < 3000; ++i) unions += "|/lib";
    EXPECT_EQ(Eval(doc.Root(), unions.c_str()), "error 2");

    std::string literal(100000, 'x');
    literal = "string-length('" + literal + "')";
    // Length of text alone is no reason to fail: one literal of 100000 characters evaluates.
    EXPECT_EQ(Eval(doc.Root(), literal.c_str()), "int:100000");

    EXPECT_EQ(Eval(doc.Root(), "'unterminated"), "error 1");
    EXPECT_EQ(Eval(doc.Root(), "\x01\x02\xff\xfe"), "error 1");
    EXPECT_EQ(Eval(doc.Root(), "/lib/\x80"), "error 1");
    // XPath numbers have no exponent, so this is 1 followed by the name e400. The 400 digits below
    // are a number, but too large for a double, whose largest value is about 1.8e308.
    EXPECT_EQ(Eval(doc.Root(), "1e400"), "error 1");
    EXPECT_EQ(Eval(doc.Root(), std::string(400, '9').c_str()), "double:Infinity");

    // Moderately nested predicates still evaluate.
    EXPECT_EQ(Eval(doc.Root(), "/lib[shelf[book[author[.='Cy']]]]/shelf[2]/@id"), "nodes:@id=s2");
}

TEST(XPathProcessorTest, DeepDocumentsCostNoStack) {
    // A chain of 20000 nested elements, built without the (recursive) parser.
    auto doc = std::make_unique<TiXmlDocument>();
    // The first e is the base and the document above it the root, so //e counts 1 + 20000
    // elements. Recursing once per level would take as many stack frames.
    TiXmlNode* parent = doc->LinkEndChild(new TiXmlElement("e"));
    const TiXmlNode* base = parent;
    for (int i = 0; i < 20000; ++i) parent = parent->LinkEndChild(new TiXmlElement("e"));
    parent->LinkEndChild(new TiXmlText("leaf"));
    EXPECT_EQ(Eval(base, "count(//e)"), "int:20001");
    EXPECT_EQ(Eval(base, "count(//text()/ancestor::e)"), "int:20001");
    EXPECT_EQ(Eval(base, "string-length(/e)"), "int:4");
    // In a single chain nothing stands beside anything: nodes below are descendants and nodes
    // above are ancestors, and neither following nor preceding includes those.
    EXPECT_EQ(Eval(base, "count(/e/e/following::node())"), "int:0");
    EXPECT_EQ(Eval(base, "count(//text()/preceding::node())"), "int:0");

    // TinyXML frees nested nodes recursively; unlink the chain from the bottom first.
    for (TiXmlNode* n = parent; n && n->Parent() && n->Parent() != doc.get();) {
        // RemoveChild() deletes n, so the parent is read first. The loop ends at the topmost
        // element, which has no children by then and is freed with doc.
        TiXmlNode* up = n->Parent();
        up->RemoveChild(n);
        n = up;
    }
}

// Plain paths are walked without decoding; in parentheses the same path goes through the decoder and
// the evaluator, and both must select the same nodes. Paths that are not plain, or whose names are
// keywords, are left to the decoder.
TEST(XPathProcessorTest, PlainPathsWalkedDirectlySelectWhatTheEvaluatorSelects) {
    Doc doc(kLibrary);
    const TiXmlNode* shelf = xpath_first_node(doc.Root(), "/lib/shelf");
    ASSERT_NE(shelf, nullptr);
    // plain says whether the walker takes the path. That depends on the form of the path and not
    // on matches: /lib/@missing is plain and selects nothing.
    const struct {
        const TiXmlNode* base;
        const char* path;
        bool plain;
    } cases[] = {
        {doc.Root(), "/lib", true},
        {doc.Root(), "/lib/shelf", true},                // two nodes, document order
        {doc.Root(), "/lib/shelf/book", true},           // from two nodes
        {doc.Root(), "/lib/shelf/book/@year", true},
        {doc.Root(), "/lib/@missing", true},
        {doc.Root(), "shelf/book/title", true},          // relative: from the base
        {doc.Root(), "@id", true},                       // the base element's own attribute: none
        {shelf, "book/@id", true},
        {shelf, "/shelf/book", true},                    // the root is the base's parent
        {shelf, "/@id", true},                           // the root's attributes are not selected
        {doc.Root(), "/lib/x", true},
        {doc.Root(), "/lib/div", false},                 // an operator name
        {doc.Root(), "/lib/node", false},                // a node type name
        {doc.Root(), "/lib//book", false},
        {doc.Root(), "/lib/shelf[1]", false},
        {doc.Root(), "/lib/x:item", false},
        {doc.Root(), "/lib/shelf/@id/x", false},         // below an attribute
        {doc.Root(), "/lib/ shelf", false},
        {doc.Root(), "/lib/", false},
        {doc.Root(), "/", false},
        {doc.Root(), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        xpath_node_list walked;
        EXPECT_EQ(xpath_walk_plain_path(c.base, c.path, walked), c.plain);
        if (!c.plain) continue;
        const std::string direct = Eval(c.base, c.path);
        // The parentheses keep the walker from taking the path without changing what it selects.
        EXPECT_EQ(direct, Eval(c.base, ("(" + std::string(c.path) + ")").c_str()));
        std::string described = "nodes:";
        for (int i = 0; i < walked.count(); ++i)
            described += (i ? " " : "") + DescribeNode(walked.at(i), c.base->Parent());
        EXPECT_EQ(direct, described);
    }
    // A text node gives no context node; a node without a parent no root.
    const TiXmlNode* text = xpath_first_node(doc.Root(), "/lib/shelf/book/title")->FirstChild();
    xpath_node_list none;
    EXPECT_TRUE(xpath_walk_plain_path(text, "title", none));
    EXPECT_TRUE(none.empty());
    // A return of false leaves the path to the evaluator, which reports the missing root as error
    // 3.
    EXPECT_FALSE(xpath_walk_plain_path(&doc.Document(), "/lib", none));
    EXPECT_EQ(Eval(&doc.Document(), "/lib"), "error 3");
}

// The decoded expressions are kept by text, at most a bounded number, the least recently used going
// first; expressions that do not decode are not kept.
TEST(XPathProcessorTest, DecodedExpressionsAreKeptByTextWithinABound) {
    Doc doc(kLibrary);
    auto decoded = [](const char* expression) {
        // Decoding needs no base node, so nullptr will do. The actions are copied because p, which
        // holds them, ends with the lambda.
        xpath_processor p(nullptr, expression);
        p.tokenize();
        p.decode();
        xpath_action_list list;
        for (const auto& a : p.actions().items()) list.add(a);
        return list;
    };
    // With room for two, the find() below decides which goes: it makes /lib the more recent, so
    // storing count(/lib) drops /lib/shelf.
    xpath_expression_cache cache(2);
    auto a = cache.store("/lib", decoded("/lib"));
    cache.store("/lib/shelf", decoded("/lib/shelf"));
    EXPECT_EQ(cache.find("/lib"), a);  // now the most recently used
    cache.store("count(/lib)", decoded("count(/lib)"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find("/lib"), a);
    EXPECT_EQ(cache.find("/lib/shelf"), nullptr);
    EXPECT_NE(cache.find("count(/lib)"), nullptr);
    // a second store of a kept text hands out the kept list
    EXPECT_EQ(cache.store("/lib", decoded("/lib")), a);
    // a text longer than any fixed expression is decoded for its evaluation only
    const std::string longText = "/lib" + std::string(xpath_expression_cache::kMaxLength, ' ');
    // The text is four characters over the limit; trailing blanks are legal and just add length.
    // store() still hands out a list, but find() shows that it was not kept.
    EXPECT_NE(cache.store(longText, decoded(longText.c_str())), nullptr);
    EXPECT_EQ(cache.find(longText), nullptr);

    // the processor's own cache
    xpath_expression_cache& shared = xpath_expression_cache::instance();
    // Other tests may have filled this cache, and the sizes checked below need it empty.
    shared.clear();
    EXPECT_EQ(Eval(doc.Root(), "lib:"), "error 1");
    EXPECT_EQ(shared.size(), 0u);
    // Each quoted number is a text of its own, so ten more are stored than fit, and the size stays
    // at the capacity.
    for (int i = 0; i < static_cast<int>(xpath_expression_cache::kCapacity) + 10; ++i)
        EXPECT_EQ(Eval(doc.Root(), ("'" + std::to_string(i) + "'").c_str()), "string:" + std::to_string(i));
    EXPECT_EQ(shared.size(), xpath_expression_cache::kCapacity);
}

// Threads evaluating the same texts at once share their decoded forms and get the same answers.
TEST(XPathProcessorTest, ThreadsShareDecodedExpressions) {
    // Starting empty makes the threads decode the same texts while others look for them.
    xpath_expression_cache::instance().clear();
    Doc iq(kIqReply);
    const TiXmlNode* payload = xpath_first_node(iq.Root(), "/iq/xqExtension/removeChatRoom");
    ASSERT_NE(payload, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, so the threads must be joined before iq and wrong go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (xpath_first_node(iq.Root(), "/iq/xqExtension") == nullptr) ++wrong;
                if (xpath_to_string(payload, "/removeChatRoom/operator/@jid") != "u2@kestrix.test/kx") ++wrong;
                // texts that come and go, so that the cache also changes under the readers
                std::string e = "'" + std::to_string((t * 2000 + i) % 600) + "'";
                // Thread t starts at t * 2000 % 600, that is 0, 200, 400 and 0: threads 0 and 3
                // run through the same texts, while 1 and 2 start elsewhere in the cycle.
                if (xpath_to_string(payload, e.c_str()) != std::to_string((t * 2000 + i) % 600)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
