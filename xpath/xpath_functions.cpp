// The core function library of the processor.
#include <tinyxml.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "xpath/xpath_processor.h"

namespace {

// UTF-8 characters of a text: each piece starts at a byte that is not a continuation byte.
std::vector<std::string_view> Characters(std::string_view text) {
    // The loop runs one step past the last byte so that the final piece is pushed too; empty text
    // gives no pieces. The bytes 61 C3 A9 give two: one cut at index 1, and the two-byte character
    // cut at 3. The pieces are views, valid only while the text behind them lives.
    std::vector<std::string_view> chars;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            chars.push_back(text.substr(start, i - start));
            start = i;
        }
    }
    return chars;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A run of white space is only remembered, and written as one blank once another character
// follows. Leading runs vanish because the output is still empty, trailing ones because nothing
// follows them: "  a \t b " becomes "a b".
std::string NormalizeSpace(const std::string& text) {
    std::string out;
    bool pending = false;
    for (char c : text) {
        if (IsXmlSpace(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

// XPath's round(): the closest integer, halves toward positive infinity.
double Round(double d) {
    // NaN and the infinities come back unchanged. Otherwise 2.5 gives 3 and -2.5 gives -2, where
    // std::round would give -3.
    if (std::isnan(d) || std::isinf(d)) return d;
    return std::floor(d + 0.5);
}

// Positions count characters from 1, and start and length are rounded separately before they are
// added: start 1.5 and length 2.6 on "12345" give first 2 and end 5, hence "234". If either bound
// is NaN, its comparison is false at every position and the result is empty.
std::string Substring(const std::string& text, double start, double length) {
    const double first = Round(start);
    const double end = first + Round(length);
    std::string out;
    double position = 1;
    for (std::string_view c : Characters(text)) {
        if (position >= first && position < end) out.append(c);
        ++position;
    }
    return out;
}

// The search stops at the first match, so a character repeated in `from` keeps its first mapping.
// A character with no counterpart in `to` is dropped: "-abc-" with "ab-" and "AB" gives "ABc".
std::string Translate(const std::string& text, const std::string& from, const std::string& to) {
    const auto f = Characters(from);
    const auto t = Characters(to);
    std::string out;
    for (std::string_view c : Characters(text)) {
        std::size_t i = 0;
        while (i < f.size() && f[i] != c) ++i;
        if (i == f.size()) out.append(c);
        else if (i < t.size()) out.append(t[i]);
    }
    return out;
}

std::string NodeName(const xpath_node& node, const TiXmlNode* root) {
    // An entry with an attribute stands for that attribute, so this test must come before those on
    // the node.
    if (node.attribute) return node.attribute->NameTStr();
    if (node.node == root) return std::string();
    if (node.node->Type() == TiXmlNode::TINYXML_ELEMENT) return node.node->ValueStr();
    if (xpath_is_processing_instruction(node.node)) return xpath_pi_target(node.node);
    return std::string();
}

}  // namespace

// Picks the function by its exact name and checks the number of arguments before reading one of
// them. Each branch then either leaves exactly one value on m_stack or throws execution_error, so
// a new function must do the same.
void xpath_processor::call_function(const std::string& name, std::vector<xpath_value>& args) {
    const std::size_t n = args.size();
    auto arity = [&](std::size_t low, std::size_t high) {
        if (n < low || n > high) throw execution_error(xpath_exec_argument_count);
    };
    // position() and last() have no answer without a context node and fail here, whereas
    // text_argument falls back to an empty string.
    auto need_context = [&]() -> const context& {
        if (!m_context.has_node) throw execution_error(xpath_exec_no_context);
        return m_context;
    };
    // The string-value of the context node, or of the one argument.
    auto text_argument = [&]() {
        if (n == 1) return args[0].as_string();
        return m_context.has_node ? xpath_string_value(m_context.node) : std::string();
    };
    constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

    if (name == "ceiling" || name == "floor") {
        arity(1, 1);
        const double d = args[0].as_double();
        m_stack.push(xpath_value::from_number(name == "ceiling" ? std::ceil(d) : std::floor(d), true));
    } else if (name == "concat") {
        arity(1, kAny);
        std::string out;
        for (const auto& a : args) out += a.as_string();
        m_stack.push_string(std::move(out));
    } else if (name == "contains") {
        arity(2, 2);
        // An empty second argument is found at index 0, so the result is then true.
        m_stack.push_bool(args[0].as_string().find(args[1].as_string()) != std::string::npos);
    } else if (name == "count") {
        arity(1, kAny);
        m_stack.push_int(args[0].kind() == xpath_kind_node_set ? args[0].nodes().count() : 0);
    } else if (name == "false") {
        arity(0, 0);
        m_stack.push_bool(false);
    } else if (name == "last") {
        arity(0, 0);
        m_stack.push_int(need_context().size);
    } else if (name == "name") {
        arity(0, 1);
        if (n == 0) {
            // Without a context node there is nothing to name.
            m_stack.push_string(m_context.has_node ? NodeName(m_context.node, m_root) : std::string());
        } else if (args[0].kind() == xpath_kind_node_set && !args[0].nodes().empty()) {
            m_stack.push_string(NodeName(args[0].nodes().at(0), m_root));
        } else {
            m_stack.push_string(std::string());
        }
    } else if (name == "normalize-space") {
        arity(0, 1);
        m_stack.push_string(NormalizeSpace(text_argument()));
    } else if (name == "not") {
        arity(1, 1);
        m_stack.push_bool(!args[0].as_bool());
    } else if (name == "position") {
        arity(0, 0);
        m_stack.push_int(need_context().position);
    } else if (name == "starts-with") {
        arity(2, 2);
        const std::string s = args[0].as_string();
        const std::string prefix = args[1].as_string();
        // compare stops at the end of the text, so a text shorter than the prefix is simply
        // unequal, and an empty prefix matches every text.
        m_stack.push_bool(s.compare(0, prefix.size(), prefix) == 0);
    } else if (name == "string-length") {
        arity(0, 1);
        m_stack.push_int(static_cast<int>(Characters(text_argument()).size()));
    } else if (name == "substring") {
        arity(2, 3);
        // Without a third argument the end becomes infinite, so everything from the start position
        // on is taken.
        const double length = n == 3 ? args[2].as_double() : std::numeric_limits<double>::infinity();
        m_stack.push_string(Substring(args[0].as_string(), args[1].as_double(), length));
    } else if (name == "sum") {
        arity(1, 1);
        if (args[0].kind() != xpath_kind_node_set) throw execution_error(xpath_exec_not_a_node_set);
        double total = 0;
        bool integral = true;
        for (const auto& node : args[0].nodes().nodes()) {
            const double d = xpath_string_to_number(xpath_string_value(node));
            // One fractional value, such as 1.5, clears the flag for the whole sum. NaN never
            // equals itself, so it clears the flag as well, and it makes the total NaN. An empty
            // set leaves 0 with the flag set.
            integral = integral && std::trunc(d) == d;
            total += d;
        }
        m_stack.push(xpath_value::from_number(total, integral));
    } else if (name == "translate") {
        arity(3, 3);
        m_stack.push_string(Translate(args[0].as_string(), args[1].as_string(), args[2].as_string()));
    } else if (name == "true") {
        arity(0, 0);
        m_stack.push_bool(true);
    } else {
        throw execution_error(xpath_exec_unknown_function);
    }
}
