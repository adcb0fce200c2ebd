/*
 * Runs the stream through a state machine one byte at a time, so the input may be split anywhere
 * between Feed calls. Step collects the bytes of the current top-level item, while StartTagDone
 * and EndTagDone keep the depth and call Release when the item is complete. Drop turns on skipping
 * for the rest of the item: states and depth go on advancing to find its end, but its bytes are no
 * longer held. Refuse is final, as nothing leaves State::Refused.
 */
#include "platform/parvim/StanzaFilter.h"

namespace parvim {
namespace {

constexpr std::size_t kMaxReference = 10;  // "&#x10FFFF;" is the longest the parser takes
constexpr std::size_t kNameKept = 32;      // enough to tell "stream:stream"
constexpr std::size_t kHeldKept = 64 * 1024;  // a larger buffer is given back after use
constexpr char kCData[] = "[CDATA[";
constexpr std::size_t kHeadKept = 256;  // of a stanza's name, type and id

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameStart(unsigned char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are let through undecoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

StanzaFilter::StanzaFilter(std::size_t maxDepth, std::size_t maxBytes, std::size_t maxAttributes)
    : m_maxDepth(maxDepth), m_maxBytes(maxBytes), m_maxAttributes(maxAttributes) {}

bool StanzaFilter::Feed(const char* data, std::size_t size, std::string& out) {
    // What was released before a refused byte stays in `out`, even though the call returns false.
    for (std::size_t i = 0; i < size && m_state != State::Refused; ++i) {
        Step(static_cast<unsigned char>(data[i]), out);
    }
    return m_state != State::Refused;
}

void StanzaFilter::Step(unsigned char c, std::string& out) {
    if (m_depth == 0 && m_state == State::Text) {
        // between stanzas
        if (IsSpace(c)) return;
        if (c != '<') return Refuse("text between stanzas");
        // A new item begins at its '<', so what was kept of the last one is reset here; m_held is
        // already empty after Release or Drop.
        m_bytes = 0;
        m_skipping = false;
        m_head = Head();
        m_headDone = false;
        m_attribute.clear();
        m_kept = nullptr;
    }
    ++m_bytes;
    if (!m_skipping) {
        m_held.push_back(static_cast<char>(c));
        // With a limit of 100 a stanza of 100 bytes passes and the 101st byte drops it. That byte
        // still goes through the switch, or the states would lose their place.
        if (m_bytes > m_maxBytes) {
            if (m_state == State::Pi) return Refuse("a processing instruction longer than the stanza limit");
            Drop("larger than " + std::to_string(m_maxBytes) + " bytes");
        }
    }

    // Runs before the switch, so m_kept is still null at the opening quote, and the test leaves
    // out the closing one. References are kept raw, "&amp;" as its five characters.
    if (m_kept && m_kept->size() < kHeadKept &&
        (m_state == State::ValueReference || (m_state == State::Value && c != static_cast<unsigned char>(m_quote)))) {
        m_kept->push_back(static_cast<char>(c));
    }
    switch (m_state) {
        case State::Text:
            if (c == '<') {
                m_state = State::Open;
            } else if (c == '&') {
                StartReference(State::Reference, State::Text);
            }
            break;
        case State::Reference:
        case State::ValueReference:
            // m_run counts what stands between '&' and ';', 3 for "&amp;"; with nothing there, as
            // in "&;", the stream is refused.
            if (c == ';' && m_run > 0) {
                m_state = m_afterReference;
            } else if ((IsNameChar(c) || c == '#') && c < 0x80 && ++m_run <= kMaxReference) {
                // still inside the reference
            } else {
                Refuse("an '&' that starts no reference");
            }
            break;
        case State::Open:
            if (c == '/') {
                m_state = State::End;
            } else if (c == '?') {
                if (m_depth > 0) return Refuse("a processing instruction inside a stanza");
                m_run = 0;
                m_state = State::Pi;
            } else if (c == '!') {
                if (m_depth == 0) return Refuse("a comment or declaration between stanzas");
                m_run = 0;
                m_state = State::Bang;
            } else if (IsNameStart(c)) {
                m_name.assign(1, static_cast<char>(c));
                m_attributes = 0;
                m_state = State::Name;
            } else {
                Refuse("a '<' that starts no markup");
            }
            break;
        case State::Name:
            if (IsSpace(c)) {
                m_state = State::Tag;
            } else if (c == '/') {
                m_state = State::Slash;
            } else if (c == '>') {
                StartTagDone(false, out);
            } else if (IsNameChar(c)) {
                // Bytes past 32 are ignored; a cut name cannot equal the 13 bytes of
                // "stream:stream".
                if (m_name.size() < kNameKept) m_name.push_back(static_cast<char>(c));
            } else {
                Refuse("a malformed element name");
            }
            break;
        case State::Tag:
            if (c == '>') {
                StartTagDone(false, out);
            } else if (c == '/') {
                m_state = State::Slash;
            } else if (c == '\'' || c == '"') {
                m_quote = static_cast<char>(c);
                m_state = State::Value;
                // Only the top-level element's attributes are kept; m_depth is still 0 because
                // StartTagDone raises it at the '>'.
                if (m_depth == 0) {
                    if (m_attribute == "type") m_kept = &m_head.type;
                    if (m_attribute == "id") m_kept = &m_head.id;
                    if (m_attribute == "from") m_kept = &m_head.from;
                }
                m_attribute.clear();
            } else if (IsNameChar(c)) {
                if (m_depth == 0 && m_attribute.size() < kNameKept) m_attribute.push_back(static_cast<char>(c));
            } else if (c == '=') {
                // Counted at the '=', so a limit of 2 drops the stanza at the third. The
                // m_skipping test keeps one stanza from being counted as dropped twice.
                if (++m_attributes > m_maxAttributes && !m_skipping) {
                    Drop("more than " + std::to_string(m_maxAttributes) + " attributes on one element");
                }
            } else if (c == '<' || c == '&') {
                Refuse("a malformed start tag");
            }
            break;
        case State::Value:
            if (c == static_cast<unsigned char>(m_quote)) {
                m_state = State::Tag;
                m_kept = nullptr;
            } else if (c == '<') {
                Refuse("a '<' in an attribute value");
            } else if (c == '&') {
                StartReference(State::ValueReference, State::Value);
            }
            break;
        case State::Slash:
            if (c == '>') {
                StartTagDone(true, out);
            } else {
                Refuse("a '/' inside a start tag");
            }
            break;
        case State::End:
            if (c == '>') {
                EndTagDone(out);
            } else if (c == '<' || c == '&') {
                Refuse("a malformed end tag");
            }
            break;
        case State::Pi:
            // m_run is 1 just after a '?', so "?>" ends the instruction while a lone '>' does not.
            if (c == '>' && m_run == 1) {
                Release(out);
                m_state = State::Text;
            } else {
                m_run = c == '?' ? 1 : 0;
            }
            break;
        case State::Bang:
            if (c != static_cast<unsigned char>(kCData[m_run])) return Refuse("a comment or declaration inside a stanza");
            // sizeof counts the terminating zero, so the match is complete after 7 characters.
            if (++m_run == sizeof kCData - 1) {
                m_run = 0;
                m_state = State::CData;
            }
            break;
        case State::CData:
            // Testing for at least two lets "]]]>" end the section as well: m_run is 3 there.
            if (c == '>' && m_run >= 2) {
                m_state = State::Text;
            } else {
                m_run = c == ']' ? m_run + 1 : 0;
            }
            break;
        case State::Refused:
            break;
    }
}

void StanzaFilter::StartReference(State reference, State back) {
    m_afterReference = back;
    m_run = 0;
    m_state = reference;
}

void StanzaFilter::StartTagDone(bool empty, std::string& out) {
    m_state = State::Text;
    if (m_depth == 0) {
        m_head.name = m_name;
        m_headDone = true;
    }
    if (m_depth == 0 && !empty && m_name == "stream:stream") {
        // a stream header: the stream (re)starts and the next element is a stanza again
        if (m_skipping) return Refuse("a stream header beyond the limits");
        Release(out);
        return;
    }
    // The element being opened counts too, even an empty one: with a limit of 2, a stanza's child
    // passes and a grandchild drops the stanza.
    if (m_depth + 1 > m_maxDepth && !m_skipping) {
        Drop("nested deeper than " + std::to_string(m_maxDepth) + " levels");
    }
    if (!empty) {
        ++m_depth;
    } else if (m_depth == 0) {
        Release(out);  // a stanza of one empty element
    }
}

void StanzaFilter::EndTagDone(std::string& out) {
    m_state = State::Text;
    if (m_depth == 0) {
        Release(out);  // the stream's end
        return;
    }
    if (--m_depth == 0) Release(out);
}

// Callers test m_skipping first, so a stanza is counted and reported once, for the first limit it
// breaks.
void StanzaFilter::Drop(const std::string& why) {
    m_skipping = true;
    ++m_dropped;
    m_lastDrop = why;
    std::string().swap(m_held);
    m_droppedHeads.push_back(m_headDone ? m_head : Head());
    m_droppedHeads.back().why = why;
}

std::vector<StanzaFilter::Head> StanzaFilter::TakeDropped() {
    std::vector<Head> heads;
    heads.swap(m_droppedHeads);
    return heads;
}

void StanzaFilter::Release(std::string& out) {
    if (m_skipping) {
        m_skipping = false;  // the dropped stanza has ended
    } else {
        out += m_held;
        ++m_passed;
    }
    // An ordinary buffer is kept for the next stanza to save allocations; swapping with a
    // temporary frees one grown past 64 KB, where clear() may keep the capacity.
    if (m_held.capacity() > kHeldKept) {
        std::string().swap(m_held);
    } else {
        m_held.clear();
    }
}

void StanzaFilter::Refuse(const std::string& why) {
    m_state = State::Refused;
    m_problem = why;
    std::string().swap(m_held);
}

}  // namespace parvim
