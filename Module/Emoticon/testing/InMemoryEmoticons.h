/*
 * Stands in for the emoticon controller with plain public containers. A test fills them, runs the
 * code that looks emoticons up or collects them, then reads back the recorded requests and the
 * sync count.
 */
#pragma once
// Installed emoticons the test lists (`items`, found by id in order; `packages`), collected ones
// (`collections`); Collect and SyncCollections are counted, nothing reaches a server.
// User-interface thread.
#include <vector>

#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Module/Service/IModule.h"

class InMemoryEmoticons : public IEmoticonCtrl, public ModuleImpl<InMemoryEmoticons> {
public:
    std::vector<EmoticonItem> items;
    std::vector<LocalEmoticonPackage> packages;
    std::vector<EmoticonCollection> collections;
    std::vector<EmoticonCollectRequest> collects;
    int syncs = 0;

    // The pointer leads into `items`, so changing that vector while a caller still holds the
    // pointer can leave it dangling.
    const EmoticonItem* FindEmoticon(const CString& id) override {
        for (const EmoticonItem& item : items)
            if (item.Id == id) return &item;
        return nullptr;
    }
    void GetPackages(std::vector<LocalEmoticonPackage>& out) override { out = packages; }
    void UpdatePackages() override {}
    void GetCollections(std::vector<EmoticonCollection>& out) override { out = collections; }
    const EmoticonCollection* FindCollection(const CString& id) override {
        for (const EmoticonCollection& c : collections)
            if (c.Id == id) return &c;
        return nullptr;
    }
    // The reply function is never run, so a caller waiting for an answer gets none; the context is
    // owned here and deleted at once.
    void Collect(const EmoticonCollectRequest& request, ReplyFn, AsyContext* context) override {
        collects.push_back(request);
        delete context;
    }
    void SyncCollections() override { ++syncs; }
    const EmoticonCollectSettings* GetCollectSettings() override { return &settings; }

    EmoticonCollectSettings settings;
};
