#pragma once
// The XPath 1.0 processor over TinyXML trees.
//
// A processor is built on a node and an expression and evaluated once. Absolute paths start from the
// node's parent, which plays the part of XPath's root node: callers hand in an element and write paths
// that begin with that element's own name ("/iq/xqExtension" on the iq element, "/removeChatRoom/..."
// on a payload element whose parent is xqExtension). A node without a parent (a document) cannot be
// evaluated on. Relative paths start from the node itself.
//
// Names are compared as written, without namespace resolution: the name test a:b matches an element
// whose tag is a:b, and xqExtension matches whatever its xmlns says.
//
// The processor only reads the tree; the tree must outlive it and any node taken from its result.
// Processors on different trees may run on different threads at once: what they share, the decoded
// expressions kept by text (xpath_expression_cache), is never changed once kept.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xpath/xpath_action_list.h"
#include "xpath/xpath_error.h"
#include "xpath/xpath_stream.h"
#include "xpath/xpath_value.h"
#include "xpath/xpath_value_stack.h"

class TiXmlNode;

class xpath_processor : public xpath_stream {
public:
    // Copies the expression. The base node is kept only when both arguments are given.
    xpath_processor(const TiXmlNode* base, const char* expression);
    ~xpath_processor() override;

    // Evaluates (the first call only; later calls return the same result) and sets the error state.
    // Never throws: on failure the result is of kind none.
    xpath_value evaluate();
    // The same result, without a copy; it lives as long as the processor.
    const xpath_value& value();
    std::string evaluate_string() { return value().as_string(); }
    int evaluate_int() { return value().as_int(); }

    xpath_error_state error_state() const { return m_error; }
    // A short description of the failure for tools and logs; empty in state 0.
    const std::string& error_text() const { return m_error_text; }

    void record_action(xpath_action action) override { m_actions.add(std::move(action)); }
    int action_count() const override { return m_actions.count(); }
    // What the expression decoded to (empty before evaluate, when it did not decode, or when it was a
    // plain path walked without decoding: see xpath_walk_plain_path).
    const xpath_action_list& actions() const { return m_list ? *m_list : m_actions; }

private:
    struct context {
        xpath_node node;
        bool has_node = false;
        int position = 0;
        int size = 0;
    };

    struct node_test {
        int type = 0;           // 0 a name, 13 "*", 14 prefix:*, or the node type kind (54 to 57)
        std::string_view name;  // the name, "prefix:", or the target of processing-instruction('...')
        std::string joined;     // what `name` views when it is made of two actions' texts
        bool has_target = false;
    };

    // Records in the list where each chain of pass-through actions ends (see chain_end).
    static void index_chains(xpath_action_list& list);
    // Executes the rule whose last action is at the cursor, which must be of that rule, and leaves the
    // cursor before the rule's first action. With skip set, only moves the cursor.
    void execute(int rule, bool skip = false);
    const xpath_action& take(int rule);
    void binary(const xpath_action& a, int right_rule, int left_rule);

    xpath_node_list evaluate_absolute_path(int position, bool descendants);
    xpath_node_list evaluate_relative_path(int position, const xpath_node_list& start);
    xpath_node_list evaluate_step(int position, const xpath_node_list& start);
    // Calls visit(node) for each node of the axis from `node`, in the axis' own order (nearest first on
    // the reverse axes).
    template <class Visit>
    void visit_axis(const xpath_node& node, int axis, Visit&& visit) const;
    void axis_nodes(const xpath_node& node, int axis, std::vector<xpath_node>& out) const;
    bool test_node(const xpath_node& node, int axis, const node_test& test) const;
    // Keeps the nodes of `nodes` (in the order positions count) for which the predicate whose last
    // action is at `position` holds.
    std::vector<xpath_node> filter(std::span<const xpath_node> nodes, int position);
    bool test_predicate(const xpath_node& node, int position, int size, int predicate);
    xpath_node_list descendants_or_self(const xpath_node_list& nodes) const;
    xpath_node parent_of(const xpath_node& node) const;
    std::string function_name(int position) const;

    void call_function(const std::string& name, std::vector<xpath_value>& arguments);

    xpath_action_list m_actions;  // what the decoder records
    // The list evaluated: decoded here or earlier for the same text (shared, never changed).
    std::shared_ptr<const xpath_action_list> m_decoded;
    const xpath_action_list* m_list = nullptr;
    int m_cursor = -1;  // the action executed next; -1 when every action was consumed
    xpath_value_stack m_stack;
    context m_context;
    const TiXmlNode* m_root = nullptr;
    const TiXmlNode* m_base = nullptr;
    xpath_value m_result;
    xpath_error_state m_error = xpath_error_none;
    std::string m_error_text;
    bool m_evaluated = false;
};

// A plain path (child steps by name, the last one may be an attribute: "/iq/xqExtension",
// "/removeChatRoom/operator/@jid", "item/@id"), the form the protocol modules use nearly always, walked
// from `base` directly, without decoding: true with the node set of the path in `nodes` (what the
// processor's evaluation gives), false when `expression` is no plain path or `base` gives no root (the
// processor then decodes and evaluates it, or reports the error). Names that are also keywords of the
// language ("div", "node", "child" ...) are left to the processor.
bool xpath_walk_plain_path(const TiXmlNode* base, const char* expression, xpath_node_list& nodes);

// The string form of `expression` evaluated on `node`; empty on any failure.
std::string xpath_to_string(const TiXmlNode* node, const char* expression);

// The first node of the node set that `expression` selects on `node`, in document order; null when the
// result is not a node set, is empty, its first node is an attribute, or the evaluation failed.
const TiXmlNode* xpath_first_node(const TiXmlNode* node, const char* expression);
TiXmlNode* xpath_first_node(TiXmlNode* node, const char* expression);
