// kx-xpath: evaluates an XPath expression on an XML file with the client's XPath processor and prints
// the result, so that its answers can be compared with other XPath 1.0 engines.
//
//   kx-xpath [-t] FILE EXPRESSION
//
// The expression is evaluated on the document's root element, so absolute paths begin at the document
// and relative paths at the root element. Output follows `xmllint --xpath`: one line per node of a node
// set, serialized (attributes as ` name="value"`), or the string, number or boolean. With -t a first line
// names the result's kind. The file is held to the limits of the client's XML readers (XmlHelper's depth,
// size and attribute count, valid UTF-8) before it is parsed. Exit status: 0 evaluated, 1 bad arguments,
// unreadable XML or a file beyond those limits, 2 the expression failed (the reason goes to standard
// error).
#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "base/xml/XmlHelper.h"
#include "xpath/xpath_processor.h"

namespace {

std::string Escape(const std::string& text, bool attribute) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default: out += c;
        }
    }
    return out;
}

void Serialize(const TiXmlNode* node, std::string& out) {
    switch (node->Type()) {
    case TiXmlNode::TINYXML_ELEMENT: {
        const TiXmlElement* e = node->ToElement();
        out += "<" + e->ValueStr();
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
            out += " " + a->NameTStr() + "=\"" + Escape(a->ValueStr(), true) + "\"";
        }
        if (!e->FirstChild()) {
            out += "/>";
            return;
        }
        out += ">";
        for (const TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) Serialize(c, out);
        out += "</" + e->ValueStr() + ">";
        return;
    }
    case TiXmlNode::TINYXML_TEXT:
        if (node->ToText()->CDATA()) out += "<![CDATA[" + node->ValueStr() + "]]>";
        else out += Escape(node->ValueStr(), false);
        return;
    case TiXmlNode::TINYXML_COMMENT:
        out += "<!--" + node->ValueStr() + "-->";
        return;
    case TiXmlNode::TINYXML_UNKNOWN:
        if (xpath_is_processing_instruction(node)) out += "<" + node->ValueStr() + ">";
        return;
    case TiXmlNode::TINYXML_DOCUMENT:
        // As libxml2 writes a document: a declaration, then each top-level node on its own line.
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            if (c->Type() == TiXmlNode::TINYXML_DECLARATION || !xpath_is_node(c)) continue;
            Serialize(c, out);
            out += "\n";
        }
        return;
    default:
        return;
    }
}

const char* KindName(xpath_value_kind kind) {
    switch (kind) {
    case xpath_kind_bool: return "boolean";
    case xpath_kind_string: return "string";
    case xpath_kind_int: return "number (int)";
    case xpath_kind_double: return "number (double)";
    case xpath_kind_node_set: return "node-set";
    default: return "none";
    }
}

// The file's bytes, at most one past `maxBytes`; false when it cannot be read.
bool ReadAtMost(const char* file, std::size_t maxBytes, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(maxBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return false;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

// Line ends as TinyXML's LoadFile leaves them: CR LF and a lone CR become LF.
std::string NormalizeLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

int Usage() {
    std::fprintf(stderr, "usage: kx-xpath [-t] FILE EXPRESSION\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool typed = false;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "-t") == 0) {
        typed = true;
        ++arg;
    }
    if (argc - arg != 2) return Usage();
    const char* file = argv[arg];
    const char* expression = argv[arg + 1];

    // As the client does at start-up: parsed texts keep their white space.
    TiXmlBase::SetCondenseWhiteSpace(false);
    std::string text;
    if (!ReadAtMost(file, XmlHelper::kMaxBytes, text)) {
        std::fprintf(stderr, "kx-xpath: %s: cannot be read\n", file);
        return 1;
    }
    // TinyXML recurses once per level while it loads: a deep document must never reach it.
    if (!XmlHelper::WithinLimits(text)) {
        std::fprintf(stderr,
                     "kx-xpath: %s: beyond the limits of the client's XML readers (at most %zu bytes, %zu levels "
                     "of nesting and %zu attributes per element, valid UTF-8)\n",
                     file, XmlHelper::kMaxBytes, XmlHelper::kMaxDepth, XmlHelper::kMaxAttributes);
        return 1;
    }
    TiXmlDocument doc;
    doc.Parse(NormalizeLineEnds(text).c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        std::fprintf(stderr, "kx-xpath: %s: %s (line %d)\n", file, doc.ErrorDesc(), doc.ErrorRow());
        return 1;
    }
    if (!doc.RootElement()) {
        std::fprintf(stderr, "kx-xpath: %s: no root element\n", file);
        return 1;
    }

    xpath_processor processor(doc.RootElement(), expression);
    const xpath_value result = processor.evaluate();
    if (processor.error_state() != xpath_error_none) {
        std::fprintf(stderr, "kx-xpath: XPath error %d: %s\n", static_cast<int>(processor.error_state()),
                     processor.error_text().c_str());
        return 2;
    }

    if (typed) {
        std::cout << KindName(result.kind());
        if (result.kind() == xpath_kind_node_set) std::cout << " (" << result.nodes().count() << ")";
        std::cout << "\n";
    }
    if (result.kind() != xpath_kind_node_set) {
        std::cout << result.as_string() << "\n";
        return 0;
    }
    if (result.nodes().empty()) {
        std::fprintf(stderr, "XPath set is empty\n");
        return 0;
    }
    for (const auto& n : result.nodes().nodes()) {
        std::string line;
        if (n.attribute) line = " " + n.attribute->NameTStr() + "=\"" + Escape(n.attribute->ValueStr(), true) + "\"";
        else Serialize(n.node, line);
        std::cout << line << "\n";
    }
    return 0;
}
