#include "xpath/xpath_node_list.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace {

const void* Key(const xpath_node& n) {
    return n.attribute ? static_cast<const void*>(n.attribute) : static_cast<const void*>(n.node);
}

}  // namespace

void xpath_node_list::add(const xpath_node& node) {
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

void xpath_node_list::reverse() { std::reverse(m_nodes.begin(), m_nodes.end()); }

void xpath_node_list::sort_document_order(const TiXmlNode* root) {
    if (m_nodes.size() < 2) return;

    // One walk numbers the nodes in document order, stopping once every entry has its number.
    std::unordered_map<const void*, int> order;
    order.reserve(m_nodes.size() * 2);
    for (const auto& n : m_nodes) order.emplace(Key(n), INT_MAX);
    std::size_t pending = order.size();
    int next = 0;
    for (const TiXmlNode* n = root; n && pending; n = xpath_next_in_subtree(n, root)) {
        auto it = order.find(n);
        if (it != order.end() && it->second == INT_MAX) {
            it->second = next;
            --pending;
        }
        ++next;
        if (const TiXmlElement* e = n->ToElement()) {
            for (const TiXmlAttribute* a = e->FirstAttribute(); a && pending; a = a->Next()) {
                auto at = order.find(a);
                if (at != order.end() && at->second == INT_MAX) {
                    at->second = next;
                    --pending;
                }
                ++next;
            }
        }
    }
    std::stable_sort(m_nodes.begin(), m_nodes.end(), [&](const xpath_node& a, const xpath_node& b) {
        return order[Key(a)] < order[Key(b)];
    });
    m_nodes.erase(std::unique(m_nodes.begin(), m_nodes.end()), m_nodes.end());
    if (pending) {
        // Duplicates of nodes outside the root are not adjacent after the stable sort.
        std::vector<xpath_node> unique;
        unique.reserve(m_nodes.size());
        for (const auto& n : m_nodes) {
            if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
        }
        m_nodes = std::move(unique);
    }
}

bool xpath_is_processing_instruction(const TiXmlNode* node) {
    return node->Type() == TiXmlNode::TINYXML_UNKNOWN && node->ValueStr().size() >= 2 && node->ValueStr()[0] == '?';
}

bool xpath_is_node(const TiXmlNode* node) {
    switch (node->Type()) {
    case TiXmlNode::TINYXML_DOCUMENT:
    case TiXmlNode::TINYXML_ELEMENT:
    case TiXmlNode::TINYXML_COMMENT:
    case TiXmlNode::TINYXML_TEXT:
        return true;
    case TiXmlNode::TINYXML_UNKNOWN:
        return xpath_is_processing_instruction(node);
    default:
        return false;
    }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value between "?" and the closing "?" of a processing instruction.
std::string PiBody(const TiXmlNode* node) {
    std::string v = node->ValueStr().substr(1);
    if (!v.empty() && v.back() == '?') v.pop_back();
    return v;
}

}  // namespace

std::string xpath_pi_target(const TiXmlNode* node) {
    std::string body = PiBody(node);
    std::size_t end = 0;
    while (end < body.size() && !IsBlank(body[end])) ++end;
    return body.substr(0, end);
}

std::string xpath_pi_data(const TiXmlNode* node) {
    std::string body = PiBody(node);
    std::size_t p = 0;
    while (p < body.size() && !IsBlank(body[p])) ++p;
    while (p < body.size() && IsBlank(body[p])) ++p;
    return body.substr(p);
}

const TiXmlNode* xpath_next_in_subtree(const TiXmlNode* node, const TiXmlNode* root) {
    const TiXmlNode* n = node;
    if (const TiXmlNode* child = n->FirstChild()) {
        n = child;
    } else {
        for (;;) {
            if (n == root) return nullptr;
            if (const TiXmlNode* sibling = n->NextSibling()) {
                n = sibling;
                break;
            }
            n = n->Parent();
            if (!n) return nullptr;
        }
    }
    // Declarations and unknown nodes have no children, so skipping them is a step to their sibling.
    while (!xpath_is_node(n)) {
        for (;;) {
            if (n == root) return nullptr;
            if (const TiXmlNode* sibling = n->NextSibling()) {
                n = sibling;
                break;
            }
            n = n->Parent();
            if (!n) return nullptr;
        }
    }
    return n;
}

std::string xpath_string_value(const xpath_node& node) {
    if (node.attribute) return node.attribute->ValueStr();
    const TiXmlNode* n = node.node;
    switch (n->Type()) {
    case TiXmlNode::TINYXML_TEXT:
    case TiXmlNode::TINYXML_COMMENT:
        return n->ValueStr();
    case TiXmlNode::TINYXML_UNKNOWN:
        return xpath_is_processing_instruction(n) ? xpath_pi_data(n) : std::string();
    case TiXmlNode::TINYXML_ELEMENT:
    case TiXmlNode::TINYXML_DOCUMENT: {
        std::string text;
        for (const TiXmlNode* d = xpath_next_in_subtree(n, n); d; d = xpath_next_in_subtree(d, n)) {
            if (d->Type() == TiXmlNode::TINYXML_TEXT) text += d->ValueStr();
        }
        return text;
    }
    default:
        return std::string();
    }
}
