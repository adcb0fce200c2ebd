#pragma once
// The emoticon feature as the windows see it: the installed packages and the user's collected
// emoticons in memory, kept current at sign-in, on request and from the server's pushes.
//
// User-interface thread only. Pointers handed out stay valid until the list they point into is replaced.
#include <vector>

#include "Module/Emoticon/EmoticonRecords.h"
#include "Module/Emoticon/IEmoticonProto.h"
#include "base/Signal.h"

class IEmoticonCtrl {
public:
    using ReplyFn = IEmoticonProto::ReplyFn;

    // The installed packages were read at sign-in.
    Signal<> PackagesLoadedSignal;
    // A package update ended (whether or not it changed anything).
    Signal<> PackagesUpdatedSignal;
    // The server says its package list changed: the picker calls UpdatePackages when it is ready.
    Signal<> PackageStateSignal;
    // The stored collections were read at sign-in.
    Signal<> CollectionsLoadedSignal;
    // The collections were synchronised or changed by a push.
    Signal<> CollectionsChangedSignal;

    virtual void GetPackages(std::vector<LocalEmoticonPackage>& out) = 0;
    // The first item of that id, packages and items in order; null when none.
    virtual const EmoticonItem* FindEmoticon(const CString& id) = 0;
    virtual void UpdatePackages() = 0;
    virtual void GetCollections(std::vector<EmoticonCollection>& out) = 0;
    virtual const EmoticonCollection* FindCollection(const CString& id) = 0;
    // Asks the server to add or remove a collected emoticon; reply EmoticonCollectResult. The list changes
    // when the server's push or the next synchronisation comes.
    virtual void Collect(const EmoticonCollectRequest& request, ReplyFn completion, AsyContext* context) = 0;
    virtual const EmoticonCollectSettings* GetCollectSettings() = 0;
    // Asks the server for the collections changed since the version held; CollectionsChangedSignal
    // follows the answer.
    virtual void SyncCollections() = 0;

protected:
    virtual ~IEmoticonCtrl() = default;
};
