#pragma once
// The received XMPP stream on its way to the library's parser, which builds a tree of every stanza and
// walks it recursively: only whole top-level elements within the limits get through.
//
// A stanza is held until its last byte has come and then passed on whole. One nested deeper than
// maxDepth (the stanza element is at depth 1), longer than maxBytes or with more than maxAttributes
// attributes on one element is left out: its bytes are skipped until it ends, so the stream goes on
// behind it. The XML declaration, stream headers and the stream's end pass at once; whitespace between
// stanzas is left out. One linear pass keeps at most one stanza and no recursion.
//
// A stream that is not XML where a stanza's end must be found is refused for good (Feed returns false
// and nothing passes from then on): an '&' that starts no reference, a '<' that starts no markup, text
// between stanzas, comments, declarations, and processing instructions inside a stanza.
#include <cstddef>
#include <string>
#include <vector>

namespace parvim {

class StanzaFilter {
public:
    StanzaFilter(std::size_t maxDepth, std::size_t maxBytes, std::size_t maxAttributes);

    // Appends to `out` what of the stream so far may reach the parser. False once the stream is refused.
    bool Feed(const char* data, std::size_t size, std::string& out);
    bool Feed(const std::string& data, std::string& out) { return Feed(data.data(), data.size(), out); }

    bool Refused() const { return m_state == State::Refused; }
    // Why the stream was refused.
    const std::string& Problem() const { return m_problem; }
    // Stanzas left out so far, and why the last one was.
    std::size_t Dropped() const { return m_dropped; }
    const std::string& LastDrop() const { return m_lastDrop; }
    // A stanza left out: what its start tag said of it, its name and its attributes "type", "id" and
    // "from" (as written, at most 256 bytes each; empty when absent or when it was left out before its
    // start tag ended), and why. Those left out since the last call, oldest first.
    struct Head {
        std::string name, type, id, from, why;
    };
    std::vector<Head> TakeDropped();
    // Elements passed on so far: stanzas and stream headers.
    std::size_t Passed() const { return m_passed; }

private:
    enum class State {
        Text,        // character data, inside a stanza or between stanzas
        Reference,   // after '&'
        Open,        // after '<'
        Name,        // a start tag's name
        Tag,         // a start tag after its name: attributes
        Value,       // a quoted attribute value
        ValueReference,
        Slash,       // '/' in a start tag: '>' must follow
        End,         // an end tag, up to its '>'
        Pi,          // a processing instruction between stanzas (the XML declaration)
        Bang,        // after "<!" inside a stanza: "[CDATA[" must follow
        CData,
        Refused,
    };

    void Step(unsigned char c, std::string& out);
    void StartReference(State reference, State back);
    void StartTagDone(bool empty, std::string& out);
    void EndTagDone(std::string& out);
    // The stanza goes no further than the parser: its bytes are skipped until it ends.
    void Drop(const std::string& why);
    // Passes what is held (a whole stanza or a stream-level item) on.
    void Release(std::string& out);
    void Refuse(const std::string& why);

    const std::size_t m_maxDepth, m_maxBytes, m_maxAttributes;
    State m_state = State::Text;
    State m_afterReference = State::Text;
    std::size_t m_depth = 0;       // open elements of the current stanza
    bool m_skipping = false;       // the current stanza is being left out
    std::string m_held;            // the current stanza (or stream-level item) so far
    std::size_t m_bytes = 0;       // its length, also while skipping
    std::string m_name;            // the current start tag's name (its first bytes)
    std::size_t m_attributes = 0;  // of the current start tag
    std::size_t m_run = 0;         // progress through a reference, "[CDATA[", "]]>" or "?>"
    char m_quote = 0;
    std::size_t m_dropped = 0, m_passed = 0;
    std::string m_problem, m_lastDrop;
    // The current stanza's start tag: the attribute being read, and what is kept of it.
    Head m_head;
    bool m_headDone = false;
    std::string m_attribute;
    std::string* m_kept = nullptr;  // m_head.type, .id or .from while their value is read
    std::vector<Head> m_droppedHeads;
};

}  // namespace parvim
