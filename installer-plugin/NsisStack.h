#pragma once
// The installer's stack as its plug-in calls see it: a singly linked list of nodes, the top being what
// the script pushed last. Nodes come from the installer's allocator (GlobalAlloc on Windows), which the
// caller injects, so the same code runs in the tests over the C heap.
#include <cstddef>
#include <string>
#include <string_view>

namespace instrel {

// One node: the link, then a text of up to the string size characters with its terminating zero.
struct StackNode {
    StackNode* next;
    char16_t text[1];
};

class INodeAllocator {
public:
    virtual ~INodeAllocator() = default;
    // `bytes` zero-filled bytes, or null.
    virtual StackNode* Allocate(std::size_t bytes) = 0;
    virtual void Free(StackNode* node) = 0;
};

class NsisStack {
public:
    // `top`: the installer's stack top; `stringSize`: the call's string size in characters.
    NsisStack(StackNode** top, int stringSize, INodeAllocator& allocator)
        : m_top(top), m_stringSize(stringSize), m_allocator(allocator) {}

    // The top text, whole up to the string size, and the node unlinked and freed; empty on an empty stack.
    std::u16string PopText();
    // The top text read by ParseNumber; 0 on an empty stack.
    int PopNumber();
    // A new node on top holding `text` cut to string size - 1 characters; false when none could be made.
    bool PushText(std::u16string_view text);

private:
    StackNode** m_top;
    int m_stringSize;
    INodeAllocator& m_allocator;
};

}  // namespace instrel
