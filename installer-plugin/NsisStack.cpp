/*
 * Pops and pushes texts on the installer's linked list through a pointer to its top variable, so
 * each change is at once what the script sees.
 */
#include "installer-plugin/NsisStack.h"

#include <algorithm>

#include "installer-plugin/PluginText.h"

namespace instrel {

std::u16string NsisStack::PopText() {
    StackNode* node = m_top ? *m_top : nullptr;
    if (!node) return {};
    // A node has room for the string size characters and a zero; a text without its zero stops there.
    const std::size_t room = m_stringSize > 0 ? static_cast<std::size_t>(m_stringSize) : 0;
    std::size_t length = 0;
    while (length < room && node->text[length] != 0) ++length;
    std::u16string text(node->text, length);
    *m_top = node->next;
    // The text is copied and the link read before this, since the node's memory is gone
    // afterwards.
    m_allocator.Free(node);
    return text;
}

int NsisStack::PopNumber() { return ParseNumber(PopText()); }

bool NsisStack::PushText(std::u16string_view text) {
    if (!m_top || m_stringSize < 1) return false;
    const std::size_t room = static_cast<std::size_t>(m_stringSize);
    StackNode* node = m_allocator.Allocate(sizeof(StackNode) + room * sizeof(char16_t));
    if (!node) return false;
    // One character is kept for the zero: with string size 4, "abcdef" is stored as "abc".
    const std::size_t length = std::min(text.size(), room - 1);
    std::copy_n(text.data(), length, node->text);
    node->text[length] = 0;
    node->next = *m_top;
    *m_top = node;
    return true;
}

}  // namespace instrel
