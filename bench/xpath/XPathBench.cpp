// The XPath processor as the protocol modules call it (expression text in, node or text out) against
// libxml2 evaluating the same expression on the same reply, side by side. libxml2 compiles each
// expression once (xmlXPathCompile) and evaluates the compiled form every time (xmlXPathCompiledEval).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <tinyxml.h>

#include <cstring>
#include <string>

#include "bench/SideBySide.h"
#include "xpath/xpath_processor.h"

namespace {

constexpr long kEvaluationsPerRound = 1000;

std::string RemoveChatRoom() {
    std::string xml = "<removeChatRoom><operator jid='u2@kestrix.test/kx' name='Operator'/>";
    for (int i = 0; i < 20; ++i) xml += "<member jid='m" + std::to_string(i) + "@kestrix.test' role='member'/>";
    return xml + "<chatRoom jid='r1@xqconference.kestrix.test'/></removeChatRoom>";
}

const std::string kSharedPayload =
    "<downloadedChatRoomShared><chatRoomShared id='f1' downloadCount='12'/></downloadedChatRoomShared>";

std::string Iq(const std::string& type, const std::string& payload) {
    return "<iq type='" + type + "' id='1001' from='xqconference.kestrix.test' to='u1@kestrix.test/kx'>" +
           "<xqExtension xmlns='http://www.kestrix.net/viz/chatRoom'>" + payload + "</xqExtension></iq>";
}

const std::string kErrorReply =
    "<iq type='error' id='1002'><query xmlns='x'/><error code='404' type='cancel'>"
    "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";

// Without namespace declarations, so that libxml2's name tests select what ours do (ours compare
// names as written).
std::string WithoutXmlns(std::string xml) {
    for (std::size_t at; (at = xml.find(" xmlns='")) != std::string::npos;)
        xml.erase(at, xml.find('\'', at + 8) + 1 - at);
    return xml;
}

// One reply in both libraries. `base` is where the protocol modules evaluate: the root element, or the
// payload element under xqExtension; for libxml2 the payload is a document of its own.
struct Reply {
    Reply(const std::string& xml, bool payload, const std::string& payloadXml = {}) {
        TiXmlBase::SetCondenseWhiteSpace(false);
        tiny.Parse(xml.c_str());
        base = tiny.RootElement();
        if (payload) base = base->FirstChildElement("xqExtension")->FirstChildElement();
        const std::string forLibxml = WithoutXmlns(payload ? payloadXml : xml);
        doc = xmlReadMemory(forLibxml.data(), static_cast<int>(forLibxml.size()), nullptr, nullptr, 0);
        context = xmlXPathNewContext(doc);
    }
    ~Reply() {
        xmlXPathFreeContext(context);
        xmlFreeDoc(doc);
    }
    TiXmlDocument tiny;
    TiXmlElement* base = nullptr;
    xmlDocPtr doc = nullptr;
    xmlXPathContextPtr context = nullptr;
};

// An expression compiled once by libxml2.
struct Compiled {
    explicit Compiled(const char* expression) : expr(xmlXPathCompile(reinterpret_cast<const xmlChar*>(expression))) {}
    ~Compiled() { xmlXPathFreeCompExpr(expr); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    xmlXPathCompExprPtr expr;
};

// libxml2's answers in the forms the client reads: first node name, string, int.
std::string LibxmlFirstNodeName(Reply& r, const Compiled& expression) {
    xmlXPathObjectPtr result = xmlXPathCompiledEval(expression.expr, r.context);
    std::string name;
    if (result && result->nodesetval && result->nodesetval->nodeNr > 0 &&
        result->nodesetval->nodeTab[0]->type == XML_ELEMENT_NODE)
        name = reinterpret_cast<const char*>(result->nodesetval->nodeTab[0]->name);
    xmlXPathFreeObject(result);
    return name;
}

std::string LibxmlString(Reply& r, const Compiled& expression) {
    xmlXPathObjectPtr result = xmlXPathCompiledEval(expression.expr, r.context);
    xmlChar* text = result ? xmlXPathCastToString(result) : nullptr;
    std::string value = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    xmlXPathFreeObject(result);
    return value;
}

int LibxmlInt(Reply& r, const Compiled& expression) {
    xmlXPathObjectPtr result = xmlXPathCompiledEval(expression.expr, r.context);
    int value = result ? static_cast<int>(xmlXPathCastToNumber(result)) : 0;
    xmlXPathFreeObject(result);
    return value;
}

std::string FirstNodeName(Reply& r, const char* expression) {
    const TiXmlNode* n = xpath_first_node(static_cast<const TiXmlNode*>(r.base), expression);
    return n ? n->Value() : "";
}

template <class Ours, class Theirs>
void Compare(benchmark::State& state, Ours ours, Theirs theirs) {
    if (ours() != theirs()) {
        state.SkipWithError("the two libraries disagree");
        return;
    }
    kxbench::SideBySide(
        state, kEvaluationsPerRound,
        [&] {
            for (long i = 0; i < kEvaluationsPerRound; ++i) benchmark::DoNotOptimize(ours());
        },
        [&] {
            for (long i = 0; i < kEvaluationsPerRound; ++i) benchmark::DoNotOptimize(theirs());
        });
}

// The three forms the protocol modules read, each against libxml2's compiled expression.
void CompareFirstNode(benchmark::State& state, Reply& r, const char* e) {
    const Compiled c(e);
    Compare(state, [&] { return FirstNodeName(r, e); }, [&] { return LibxmlFirstNodeName(r, c); });
}

void CompareText(benchmark::State& state, Reply& r, const char* e) {
    const Compiled c(e);
    Compare(state, [&] { return xpath_to_string(r.base, e); }, [&] { return LibxmlString(r, c); });
}

void CompareInt(benchmark::State& state, Reply& r, const char* e) {
    const Compiled c(e);
    Compare(
        state,
        [&] {
            xpath_processor p(r.base, e);
            return p.evaluate_int();
        },
        [&] { return LibxmlInt(r, c); });
}

void BM_XPath_IqExtension(benchmark::State& state) {
    Reply r(Iq("result", RemoveChatRoom()), false);
    CompareFirstNode(state, r, "/iq/xqExtension");
}

void BM_XPath_IqError(benchmark::State& state) {
    Reply r(kErrorReply, false);
    CompareFirstNode(state, r, "/iq/error");
}

void BM_XPath_OperatorJid(benchmark::State& state) {
    const std::string payload = RemoveChatRoom();
    Reply r(Iq("result", payload), true, payload);
    CompareText(state, r, "/removeChatRoom/operator/@jid");
}

void BM_XPath_DownloadCount(benchmark::State& state) {
    Reply r(Iq("result", kSharedPayload), true, kSharedPayload);
    CompareInt(state, r, "/downloadedChatRoomShared/chatRoomShared/@downloadCount");
}

// Beyond plain paths: a function of a node set, and a step with a predicate.
void BM_XPath_MemberCount(benchmark::State& state) {
    const std::string payload = RemoveChatRoom();
    Reply r(Iq("result", payload), true, payload);
    CompareInt(state, r, "count(/removeChatRoom/member)");
}

void BM_XPath_MemberRole(benchmark::State& state) {
    const std::string payload = RemoveChatRoom();
    Reply r(Iq("result", payload), true, payload);
    CompareText(state, r, "/removeChatRoom/member[@jid='m7@kestrix.test']/@role");
}

BENCHMARK(BM_XPath_IqExtension)->UseManualTime();
BENCHMARK(BM_XPath_IqError)->UseManualTime();
BENCHMARK(BM_XPath_OperatorJid)->UseManualTime();
BENCHMARK(BM_XPath_DownloadCount)->UseManualTime();
BENCHMARK(BM_XPath_MemberCount)->UseManualTime();
BENCHMARK(BM_XPath_MemberRole)->UseManualTime();

}  // namespace
