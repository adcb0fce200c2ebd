#pragma once
// Language packs the test fills: text id -> language tag -> text. User-interface thread.
#include <map>

#include "Module/Lang/ILangCtrl.h"
#include "Module/Service/IModule.h"

class InMemoryLangCtrl : public ILangCtrl, public ModuleImpl<InMemoryLangCtrl> {
public:
    void Set(const CString& id, const CString& tag, const CString& text) {
        LangEntry& entry = entries[id];
        entry.Id = id;
        entry.Langs[tag] = text;
    }

    const LangEntry* GetText(const CString& id) override {
        auto it = entries.find(id);
        return it == entries.end() ? nullptr : &it->second;
    }

    std::map<CString, LangEntry> entries;
};
