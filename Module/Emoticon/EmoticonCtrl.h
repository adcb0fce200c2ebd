/*
 * Declares the controller that joins the server protocol, the local store and the package updater
 * behind one interface. Load must run before requests, since it creates the updater and fetches
 * the modules; Clear gives the login tasks back. In between, task handlers start the work and
 * answer handlers store its result in the shared lists and versions, which the getters copy out.
 */
#pragma once
// The emoticon controller (see IEmoticonCtrl) over the emoticon protocol module, emoticon.db and the
// package updater. Login tasks: level 0 the collection settings of the general configuration; level 2
// (after a login only) the stored versions, the installed packages and the stored collections; level 3
// (every sign-in and reconnection) the package update and the collection synchronisation.
#include <memory>
#include <vector>

#include "Module/Emoticon/Component/EmoticonUpdater.h"
#include "Module/Emoticon/IEmoticonCtrl.h"
#include "Module/Emoticon/IEmoticonStorage.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;
class IConfigCtrl;

class EmoticonCtrl : public IEmoticonCtrl, public ModuleImpl<EmoticonCtrl> {
public:
    // The ids of the two version rows in the store. SetVersion and OnVersions tell the rows apart
    // by them, so changing one orphans the versions already saved.
    static constexpr const char16_t* kPackageVersion = u"Package";
    static constexpr const char16_t* kCollectionVersion = u"Collection";

    EmoticonCtrl() = default;
    ~EmoticonCtrl() override;

    void Load() override;
    void Clear() override;

    // IEmoticonCtrl
    void GetPackages(std::vector<LocalEmoticonPackage>& out) override { out = m_packages; }
    // The result points into m_packages and is valid only until the list is next replaced or
    // cleared, by a load, an update or a logout. Null if not found.
    const EmoticonItem* FindEmoticon(const CString& id) override;
    void UpdatePackages() override;
    void GetCollections(std::vector<EmoticonCollection>& out) override { out = m_collections; }
    // As above for m_collections, where each added or removed entry can also move the others.
    const EmoticonCollection* FindCollection(const CString& id) override;
    void Collect(const EmoticonCollectRequest& request, ReplyFn completion, AsyContext* context) override;
    const EmoticonCollectSettings* GetCollectSettings() override { return &m_settings; }
    void SyncCollections() override;

    const CString& PackageVersion() const { return m_packageVersion; }
    const CString& CollectionVersion() const { return m_collectionVersion; }

private:
    void OnSettingsTask(std::intptr_t, int*);
    void OnVersionsTask(std::intptr_t, int*);
    void OnPackagesTask(std::intptr_t, int*);
    void OnCollectionsTask(std::intptr_t, int*);
    void OnUpdateTask(std::intptr_t, int*);
    void OnSyncTask(std::intptr_t, int*);

    // The untyped reply is cast to the type that belongs to the request, so a handler must only be
    // bound to its own request.
    void OnCollectSettings(AsyContext* context, void* reply);
    void OnVersions(AsyContext* context, IEmoticonStorage::VersionsResult* result);
    void OnPackagesLoaded(AsyContext* context, EmoticonUpdateResult* result);
    void OnCollectionsLoaded(AsyContext* context, IEmoticonStorage::CollectionsResult* result);
    void OnPackagesUpdated(AsyContext* context, EmoticonUpdateResult* result);
    void OnCollectionsReply(AsyContext* context, void* reply);
    void OnSyncReply(AsyContext* context, void* reply);
    void ApplyCollections(EmoticonCollectionsReply& collections);
    void OnPackageStatePush(const CString* version);
    void OnCollectPush(const EmoticonCollectEvent* event);
    void OnLoggedOut(int reason);

    void StartUpdate(std::intptr_t fromTask);
    void SetVersion(const CString& id, const CString& version);
    void RemoveCollections(const std::vector<CString>& ids);
    void AddCollections(const std::vector<EmoticonCollection>& list);
    void EndTask(int task);

    // Borrowed from the module registry, not owned. They are tested for null before use.
    IEmoticonProto* m_proto = nullptr;
    IEmoticonStorage* m_store = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IConfigCtrl* m_config = nullptr;
    std::unique_ptr<EmoticonUpdater> m_updater;
    // Zero means not registered.
    int m_settingsTask = 0, m_versionsTask = 0, m_packagesTask = 0, m_collectionsTask = 0, m_updateTask = 0,
        m_syncTask = 0;

    CString m_packageVersion;
    CString m_collectionVersion;
    std::vector<LocalEmoticonPackage> m_packages;   // by order
    std::vector<EmoticonCollection> m_collections;  // by OrderId
    EmoticonCollectSettings m_settings;
};
