#pragma once
// Installed emoticons the test lists (`items`, found by id in order); no collections, no server.
// User-interface thread.
#include <vector>

#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Module/Service/IModule.h"

class InMemoryEmoticons : public IEmoticonCtrl, public ModuleImpl<InMemoryEmoticons> {
public:
    std::vector<EmoticonItem> items;

    const EmoticonItem* FindEmoticon(const CString& id) override {
        for (const EmoticonItem& item : items)
            if (item.Id == id) return &item;
        return nullptr;
    }
    void GetPackages(std::vector<LocalEmoticonPackage>& out) override { out.clear(); }
    void UpdatePackages() override {}
    void GetCollections(std::vector<EmoticonCollection>& out) override { out.clear(); }
    const EmoticonCollection* FindCollection(const CString&) override { return nullptr; }
    void Collect(const EmoticonCollectRequest&, ReplyFn, AsyContext* context) override { delete context; }
    const EmoticonCollectSettings* GetCollectSettings() override { return &settings; }

    EmoticonCollectSettings settings;
};
