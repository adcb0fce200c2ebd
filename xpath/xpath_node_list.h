#pragma once
// Node lists over TinyXML trees, and what XPath needs to know of a TinyXML node.
//
// A TinyXML attribute is not a node and does not know its element, so an entry holds the owner element
// beside the attribute. Documents keep no processing instructions: TinyXML reads "<?target data?>" as an
// unknown node whose value begins with "?", and such nodes are taken as processing instructions; other
// unknown nodes (a DOCTYPE) and the XML declaration are not XPath nodes and are never selected.
#include <span>
#include <string>
#include <vector>

class TiXmlAttribute;
class TiXmlNode;

struct xpath_node {
    const TiXmlNode* node = nullptr;            // the node, or the element that owns the attribute
    const TiXmlAttribute* attribute = nullptr;  // set for an attribute

    bool is_attribute() const { return attribute != nullptr; }
    bool operator==(const xpath_node& o) const { return node == o.node && attribute == o.attribute; }
};

// Lists of one or two nodes (a step from one node to one child or attribute: most of what the protocol
// modules evaluate) are kept inside the list; longer ones on the heap.
class xpath_node_list {
public:
    xpath_node_list() = default;
    xpath_node_list(const xpath_node_list& other);
    xpath_node_list(xpath_node_list&& other) noexcept
        : m_inline{other.m_inline[0], other.m_inline[1]}, m_heap(std::move(other.m_heap)), m_size(other.m_size) {
        other.m_heap.clear();
        other.m_size = 0;
    }
    xpath_node_list& operator=(const xpath_node_list& other);
    xpath_node_list& operator=(xpath_node_list&& other) noexcept {
        if (this != &other) {
            m_heap = std::move(other.m_heap);
            other.m_heap.clear();
            m_inline[0] = other.m_inline[0];
            m_inline[1] = other.m_inline[1];
            m_size = other.m_size;
            other.m_size = 0;
        }
        return *this;
    }

    int count() const { return static_cast<int>(m_size); }
    bool empty() const { return m_size == 0; }
    // Throws std::out_of_range outside 0..count()-1.
    const xpath_node& at(int index) const;
    std::span<const xpath_node> nodes() const { return {data(), m_size}; }

    // Adds a node unless it is present already (a linear search: for small lists).
    void add(const xpath_node& node);
    // Appends without the search; sort_document_order removes the duplicates this may leave.
    void append(const xpath_node& node);
    void append(const xpath_node_list& other);
    void reverse();

    // Sorts the entries into document order below `root` (a node, then its attributes in order, then
    // its children) and drops duplicates. Entries not found below the root keep their relative order
    // after the others.
    void sort_document_order(const TiXmlNode* root);

private:
    static constexpr std::size_t kInline = 2;  // the moves above copy both entries

    const xpath_node* data() const { return m_heap.empty() ? m_inline : m_heap.data(); }
    xpath_node* data() { return m_heap.empty() ? m_inline : m_heap.data(); }
    // Keeps the first `size` entries.
    void truncate(std::size_t size);

    xpath_node m_inline[kInline];
    std::vector<xpath_node> m_heap;  // every entry once there are more than kInline (never emptied after)
    std::size_t m_size = 0;
};

// The node as XPath sees it: element, text (CDATA included), comment, processing instruction or a
// document; false for declarations and other unknown nodes.
bool xpath_is_node(const TiXmlNode* node);
bool xpath_is_processing_instruction(const TiXmlNode* node);
// The target of a processing instruction, and its data (after the target and blanks, without "?").
std::string xpath_pi_target(const TiXmlNode* node);
std::string xpath_pi_data(const TiXmlNode* node);

// The next node after `node` in document order among the nodes below `root` (attributes not included);
// null after the last. Iterative, so deep trees cost no stack.
const TiXmlNode* xpath_next_in_subtree(const TiXmlNode* node, const TiXmlNode* root);

// XPath string-value: the value of an attribute, the text of a text node or comment, the data of a
// processing instruction, and for an element or a document the texts of all its descendant text nodes
// joined in document order.
std::string xpath_string_value(const xpath_node& node);
