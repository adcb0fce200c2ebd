/*
 * Looks resources up in a module's table by a linear scan, so the first entry that matches both
 * type and name wins. A null module, name or type finds nothing, and the bytes of a hit are copied
 * into the caller's vector.
 */
#include "platform/soui/ResProvider.h"

namespace SOUI {

const EmbeddedResource* SResProviderPE::Find(const char16_t* name, const char16_t* type) const {
    if (!m_module || !name || !type) return nullptr;
    for (std::size_t i = 0; i < m_module->count; ++i) {
        const EmbeddedResource& r = m_module->resources[i];
        if (CString(r.type).CompareNoCase(type) == 0 && CString(r.name).CompareNoCase(name) == 0) return &r;
    }
    return nullptr;
}

bool SResProviderPE::HasResource(const char16_t* name, const char16_t* type) const { return Find(name, type); }

bool SResProviderPE::GetRawBuffer(const char16_t* name, const char16_t* type, std::vector<unsigned char>& out) const {
    const EmbeddedResource* r = Find(name, type);
    // A miss leaves `out` as it was.
    if (!r) return false;
    out.assign(r->data, r->data + r->size);
    return true;
}

}  // namespace SOUI
