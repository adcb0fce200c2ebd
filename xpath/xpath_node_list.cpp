/*
 * Implements the node-set container and the tree walk it is sorted by. Entries sit in an inline
 * array until it is full, then all of them move to a heap vector; whether m_heap is empty tells
 * which one is in use, and m_size counts the entries in both cases. xpath_next_in_subtree supplies
 * document order, both to the sort and to the string-value of elements and documents. That walk
 * does not visit attributes, so the sort numbers them itself.
 */
#include "xpath/xpath_node_list.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <unordered_map>

namespace {

// The address that identifies an entry: the attribute's own when there is one, so two attributes
// of one element get different keys.
const void* Key(const xpath_node& n) {
    return n.attribute ? static_cast<const void*>(n.attribute) : static_cast<const void*>(n.node);
}

}  // namespace

xpath_node_list::xpath_node_list(const xpath_node_list& other) { append(other); }

xpath_node_list& xpath_node_list::operator=(const xpath_node_list& other) {
    if (this != &other) {
        // This empties m_heap too, which puts the list back on its inline array, so the copy fills
        // that first.
        truncate(0);
        append(other);
    }
    return *this;
}

const xpath_node& xpath_node_list::at(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_size) throw std::out_of_range("xpath_node_list::at");
    return data()[index];
}

// Keeps repeats out at the price of a scan over the whole list. append does no such scan, so its
// callers must rule repeats out or remove them later.
void xpath_node_list::add(const xpath_node& node) {
    const auto all = nodes();
    if (std::find(all.begin(), all.end(), node) == all.end()) append(node);
}

void xpath_node_list::append(const xpath_node& node) {
    if (m_heap.empty() && m_size < kInline) {
        m_inline[m_size++] = node;
        return;
    }
    if (m_heap.empty()) {
        m_heap.reserve(16);  // a list that outgrows the inline room is often a whole set of siblings
        m_heap.assign(m_inline, m_inline + m_size);
    }
    m_heap.push_back(node);
    ++m_size;
}

void xpath_node_list::append(const xpath_node_list& other) {
    for (const xpath_node& n : other.nodes()) append(n);
}

void xpath_node_list::truncate(std::size_t size) {
    // Both sizes must change together, since append relies on m_heap holding either all m_size
    // entries or none. The new size must not exceed the present one: on the inline array it would
    // turn stale slots into entries.
    if (!m_heap.empty()) m_heap.resize(size);
    m_size = size;
}

void xpath_node_list::reverse() { std::reverse(data(), data() + m_size); }

// Sorts the entries by their place in the tree under root and drops duplicates. An element is
// numbered before its attributes, and these before its children: for an element a with attribute x
// and child b the numbers are 0, 1 and 2, so {b, x, a, b} becomes {a, x, b}. Entries the walk does
// not reach keep INT_MAX and end up last, in their former order.
void xpath_node_list::sort_document_order(const TiXmlNode* root) {
    if (m_size < 2) return;
    xpath_node* first = data();
    xpath_node* last = first + m_size;

    // One walk numbers the nodes in document order, stopping once every entry has its number.
    std::unordered_map<const void*, int> order;
    order.reserve(m_size * 2);
    for (const xpath_node* n = first; n != last; ++n) order.emplace(Key(*n), INT_MAX);
    // Counts distinct keys, as emplace ignores a repeated one; counting entries instead would keep
    // the walk from stopping early when there are duplicates.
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
    std::stable_sort(first, last, [&](const xpath_node& a, const xpath_node& b) { return order[Key(a)] < order[Key(b)]; });
    last = std::unique(first, last);
    if (pending) {
        // Duplicates of nodes outside the root are not adjacent after the stable sort.
        xpath_node* kept = first;
        for (xpath_node* n = first; n != last; ++n) {
            // Compacts in place: the range from first to kept holds each entry met so far once,
            // and kept never passes n, so no unread entry is overwritten.
            if (std::find(first, kept, *n) == kept) *kept++ = *n;
        }
        last = kept;
    }
    truncate(static_cast<std::size_t>(last - first));
}

bool xpath_is_processing_instruction(const TiXmlNode* node) {
    // TinyXML stores both processing instructions and a DOCTYPE as unknown nodes; the leading "?"
    // of the value tells them apart.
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
    // Needs a non-empty value, which xpath_is_processing_instruction ensures; substr(1) throws on
    // an empty one.
    std::string v = node->ValueStr().substr(1);
    if (!v.empty() && v.back() == '?') v.pop_back();
    return v;
}

}  // namespace

// For the value "?go now?" the body is "go now", so the target is "go" and xpath_pi_data returns
// "now".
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

// Goes to the first child, else to the next sibling, else climbs until an ancestor has one. Root
// is compared before its siblings are looked at, so the walk cannot leave the subtree; null means
// it is finished. To visit a whole subtree, start with root itself and pass each result back in.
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
        // Comments and processing instructions are walked over but add nothing: text "x", a child
        // element holding "y", a comment and text "z" give "xyz".
        for (const TiXmlNode* d = xpath_next_in_subtree(n, n); d; d = xpath_next_in_subtree(d, n)) {
            if (d->Type() == TiXmlNode::TINYXML_TEXT) text += d->ValueStr();
        }
        return text;
    }
    default:
        return std::string();
    }
}
