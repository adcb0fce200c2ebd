/*
 * Loads translated texts from XML and looks them up through a stack of installed translators. Load
 * fills a translator's map of contexts, each a map from source text to translation. The manager
 * holds one reference per installed translator, tells them apart by guid, and tr asks each in turn
 * until one has the text.
 */
#include "platform/soui/Translator.h"

#include <algorithm>

#include "base/StringHelper.h"

namespace SOUI {
namespace {

SStringW FromUtf8(const char* s) { return StringHelper::Utf8ToCString(s); }

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": 32 hex digits, separators ignored.
bool ParseGuid(const char* text, SGuid& out) {
    int nibbles = 0;
    for (const char* p = text; *p && nibbles < 32; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else continue;
        // Two digits fill a byte, the high half first: "1A" stores 1, then (1 << 4) | 10 = 0x1A.
        out.bytes[nibbles / 2] = static_cast<std::uint8_t>((out.bytes[nibbles / 2] << 4) | v);
        ++nibbles;
    }
    return nibbles == 32;
}

}  // namespace

bool STranslator::Load(pugi::xml_node language) {
    if (!language || std::string(language.name()) != "language") return false;
    m_name = FromUtf8(language.attribute("name").value());
    m_guid = SGuid();
    if (!ParseGuid(language.attribute("guid").value(), m_guid)) {
        // Without a guid the name identifies the translator.
        std::string name = language.attribute("name").value();
        // Only the first 16 UTF-8 bytes of the name count, and a shorter name leaves the remaining
        // bytes as they are.
        for (std::size_t i = 0; i < name.size() && i < 16; ++i) m_guid.bytes[i] = static_cast<std::uint8_t>(name[i]);
    }
    m_contexts.clear();
    for (pugi::xml_node ctx : language.children("context")) {
        auto& strings = m_contexts[FromUtf8(ctx.attribute("name").value())];
        for (pugi::xml_node s : ctx.children("string"))
            strings[FromUtf8(s.attribute("src").value())] = FromUtf8(s.child_value());
    }
    return true;
}

bool STranslator::Translate(const SStringW& key, const SStringW& context, SStringW& out) const {
    auto c = m_contexts.find(context);
    if (c == m_contexts.end()) return false;
    auto k = c->second.find(key);
    if (k == c->second.end()) return false;
    out = k->second;
    return true;
}

STranslatorMgr::~STranslatorMgr() {
    for (ITranslator* t : m_installed) t->Release();
}

// The new object starts with one reference, which belongs to the caller; InstallTranslator adds
// its own, so the caller still has to release this one.
bool STranslatorMgr::CreateTranslator(ITranslator** out) {
    if (!out) return false;
    *out = new STranslator;
    return true;
}

bool STranslatorMgr::InstallTranslator(ITranslator* translator) {
    if (!translator) return false;
    for (ITranslator* t : m_installed)
        if (t->GetGuid() == translator->GetGuid()) return false;
    translator->AddRef();
    m_installed.push_back(translator);
    return true;
}

bool STranslatorMgr::UninstallTranslator(const SGuid& id) {
    auto it = std::find_if(m_installed.begin(), m_installed.end(), [&](ITranslator* t) { return t->GetGuid() == id; });
    if (it == m_installed.end()) return false;
    (*it)->Release();
    m_installed.erase(it);
    return true;
}

// Searches from the newest installed translator to the oldest, so a later one overrides earlier
// ones key by key. An empty translation counts as found.
SStringW STranslatorMgr::tr(const SStringW& key, const SStringW& context) const {
    SStringW out;
    for (auto it = m_installed.rbegin(); it != m_installed.rend(); ++it)
        if ((*it)->Translate(key, context, out)) return out;
    return key;
}

}  // namespace SOUI
