/*
 * Keeps entries in registration order and searches from the front, so an interface's first
 * registration wins.
 */
#include "Module/Service/ViewRegistry.h"

ViewRegistry& ViewRegistry::Instance() {
    static ViewRegistry registry;
    return registry;
}

void ViewRegistry::Register(const std::type_info& viewInterface, Factory factory) {
    if (m_count >= kMaxEntries) return;
    m_entries[m_count++] = Entry{&viewInterface, factory};
}

void* ViewRegistry::Create(const std::type_info& viewInterface) const {
    // Compares the type_info objects, since their addresses may differ for one type.
    for (int i = 0; i < m_count; ++i)
        if (*m_entries[i].type == viewInterface) return m_entries[i].factory();
    return nullptr;
}
