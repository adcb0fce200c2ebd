/*
 * Looks modules up by interface type and runs their start and end by walking one array in the
 * order of registration. Loading creates modules, while shutdown reaches just those that exist.
 */
#include "Module/Service/ModuleRegistry.h"

ModuleRegistry& ModuleRegistry::Instance() {
    static ModuleRegistry registry;
    return registry;
}

void ModuleRegistry::Register(const Entry& entry) {
    if (m_count >= kMaxEntries) return;
    m_entries[m_count++] = entry;
}

void* ModuleRegistry::Find(const std::type_info& type) const {
    for (int i = 0; i < m_count; ++i)
        if (*m_entries[i].type == type) return m_entries[i].getInstance();
    return nullptr;
}

void* ModuleRegistry::FindExisting(const std::type_info& type) const {
    for (int i = 0; i < m_count; ++i)
        if (*m_entries[i].type == type) return m_entries[i].exists() ? m_entries[i].getInstance() : nullptr;
    return nullptr;
}

void ModuleRegistry::LoadAll() {
    for (int i = 0; i < m_count; ++i)
        if (IModule* m = m_entries[i].getModule()) m->Load();
}

void ModuleRegistry::ShutdownAll() {
    // The exists test comes first because getModule would create a missing module. Clearing all
    // before releasing lets a Clear still use other modules.
    for (int i = 0; i < m_count; ++i)
        if (m_entries[i].exists())
            if (IModule* m = m_entries[i].getModule()) m->Clear();
    for (int i = 0; i < m_count; ++i)
        if (m_entries[i].exists())
            if (IModule* m = m_entries[i].getModule()) m->Release();
}
