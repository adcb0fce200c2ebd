// libFuzzer target: any byte string as an XPath expression, evaluated on a few small documents. Beyond
// the sanitizers it checks what callers rely on: failures come back as an error state with an empty
// result, never as an exception, and every selected node lies below the evaluation's root; a plain path
// walked without decoding selects what the evaluator selects for the same path in parentheses.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "xpath/xpath_processor.h"

namespace {

const char* const kDocuments[] = {
    "<iq type='result' id='1001'><xqExtension xmlns='http://www.kestrix.net/viz/chatRoom'><removeChatRoom>"
    "<operator jid='u2@kestrix.test/kx'/><chatRoom jid='r1@xqconference.kestrix.test'/></removeChatRoom>"
    "</xqExtension></iq>",
    "<lib><!--top--><shelf id='s1' n='2'><book id='b1' year='1999' price='10'><title>Alpha</title>"
    "<author>Ann</author></book><book id='b2' year='2005' price='12.5'><title>Beta</title><author>Bob</author>"
    "<author>Cy</author></book></shelf><shelf id='s2'><?note keep?><book id='b3' year='2010'>"
    "<title>Gamma  delta</title></book>tail</shelf><x:item x:k='v'/><div>9</div><![CDATA[<c>]]></lib>",
};

struct Fixture {
    Fixture() {
        TiXmlBase::SetCondenseWhiteSpace(false);
        for (const char* xml : kDocuments) {
            auto& doc = docs.emplace_back(std::make_unique<TiXmlDocument>());
            doc->Parse(xml);
            if (doc->Error() || !doc->RootElement()) std::abort();
            bases.push_back(doc->RootElement());
            // A payload element, whose root is an element, and a text node, which gives no context node.
            if (const TiXmlElement* first = doc->RootElement()->FirstChildElement()) bases.push_back(first);
            for (const TiXmlNode* n = doc->RootElement()->LastChild(); n; n = n->LastChild()) {
                if (n->Type() == TiXmlNode::TINYXML_TEXT) {
                    bases.push_back(n);
                    break;
                }
            }
        }
    }
    std::vector<std::unique_ptr<TiXmlDocument>> docs;
    std::vector<const TiXmlNode*> bases;
};

bool Below(const TiXmlNode* node, const TiXmlNode* root) {
    for (const TiXmlNode* n = node; n; n = n->Parent()) {
        if (n == root) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fixture fixture;
    const std::string expression(reinterpret_cast<const char*>(data), size);
    for (const TiXmlNode* base : fixture.bases) {
        xpath_processor p(base, expression.c_str());
        const xpath_value v = p.evaluate();
        if (p.error_state() != xpath_error_none && v.kind() != xpath_kind_none) std::abort();
        if (p.error_state() == xpath_error_none && v.kind() == xpath_kind_none) std::abort();
        const std::string s = p.evaluate_string();
        if (s != v.as_string()) std::abort();
        (void)p.evaluate_int();
        if (v.kind() == xpath_kind_node_set) {
            for (const auto& n : v.nodes().nodes()) {
                if (!Below(n.node, base->Parent())) std::abort();
            }
        }
        (void)xpath_first_node(base, expression.c_str());
        xpath_node_list walked;
        if (xpath_walk_plain_path(base, expression.c_str(), walked)) {
            // the text as the processor reads it: up to its first NUL
            xpath_processor decoded(base, ("(" + std::string(expression.c_str()) + ")").c_str());
            const xpath_value& d = decoded.value();
            if (d.kind() != xpath_kind_node_set || d.nodes().count() != walked.count()) std::abort();
            for (int i = 0; i < walked.count(); ++i)
                if (!(d.nodes().at(i) == walked.at(i))) std::abort();
        }
    }
    return 0;
}
