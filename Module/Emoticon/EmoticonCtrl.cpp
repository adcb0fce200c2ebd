/*
 * Keeps the account's emoticon packages and collected emoticons in memory, each list with its
 * version, and brings them into line with the server. Login tasks first fill lists and versions
 * from the emoticon folder and the database, then send the held versions out to learn what has
 * changed. Packages are replaced as one whole list when the updater succeeds. Collections change
 * entry by entry, through RemoveCollections and AddCollections, whether the news is an answer or a
 * push, and SetVersion then records the version reached. Handlers finish by emitting a signal, on
 * which listeners read the lists again.
 */
#include "Module/Emoticon/EmoticonCtrl.h"

#include <algorithm>
#include <utility>

#include "Module/File/IFileCtrl.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

namespace {

constexpr const char* kEmoticonCtrlTag = "emoticon";
constexpr const char16_t* kCollectEnabled = u"emoticon.collect.enabled";
constexpr const char16_t* kCollectMaxCount = u"emoticon.collect.maxCount";

}  // namespace

EmoticonCtrl::~EmoticonCtrl() {
    // The held pointer is compared with the module now registered before it is used, so a protocol
    // module that was destroyed earlier is not touched here.
    if (m_proto && GetExistingModule<IEmoticonProto>() == m_proto) {
        m_proto->PackageStateSignal.Disconnect(this, &EmoticonCtrl::OnPackageStatePush);
        m_proto->CollectSignal.Disconnect(this, &EmoticonCtrl::OnCollectPush);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &EmoticonCtrl::OnLoggedOut);
}

void EmoticonCtrl::Load() {
    m_updater = std::make_unique<EmoticonUpdater>(GetModule<IEmoticonStorage>(), GetModule<IEmoticonProto>(),
                                                  GetModule<ITrdDispatch>(), GetModule<IFileCtrl>());
    m_proto = GetModule<IEmoticonProto>();
    if (m_proto) {
        m_proto->PackageStateSignal.Connect(this, &EmoticonCtrl::OnPackageStatePush);
        m_proto->CollectSignal.Connect(this, &EmoticonCtrl::OnCollectPush);
    }
    m_store = GetModule<IEmoticonStorage>();
    m_session = GetModule<ICtrl_UserSession>();
    m_config = GetModule<IConfigCtrl>();
    // Without a session there are no login tasks, but the updater and the protocol signals above
    // are already in place, so requests made by hand still work.
    if (!m_session) return;
    m_session->LogoutSignal.Connect(this, &EmoticonCtrl::OnLoggedOut);
    using TaskFn = ICtrl_UserSession::TaskFn;
    m_settingsTask = m_session->RegTask(0, TaskFn(this, &EmoticonCtrl::OnSettingsTask), 0);
    // The level 2 tasks fill the versions and lists that the level 3 tasks below read: an update
    // started before them would send an empty version and an empty package list.
    m_versionsTask = m_session->RegTask(2, TaskFn(this, &EmoticonCtrl::OnVersionsTask), 0);
    m_packagesTask = m_session->RegTask(2, TaskFn(this, &EmoticonCtrl::OnPackagesTask), 0);
    m_collectionsTask = m_session->RegTask(2, TaskFn(this, &EmoticonCtrl::OnCollectionsTask), 0);
    m_updateTask = m_session->RegTask(3, TaskFn(this, &EmoticonCtrl::OnUpdateTask), 0);
    m_syncTask = m_session->RegTask(3, TaskFn(this, &EmoticonCtrl::OnSyncTask), 0);
}

// Each id is set to zero once unregistered. A second call then unregisters nothing, and an answer
// that arrives later finds a zero id, which EndTask ignores.
void EmoticonCtrl::Clear() {
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        for (int* task : {&m_settingsTask, &m_versionsTask, &m_packagesTask, &m_collectionsTask, &m_updateTask,
                          &m_syncTask}) {
            if (*task) m_session->UnregTask(*task);
            *task = 0;
        }
    }
}

void EmoticonCtrl::EndTask(int task) {
    if (m_session && task) m_session->EndTask(task);
}

// ---- lookups and requests

const EmoticonItem* EmoticonCtrl::FindEmoticon(const CString& id) {
    // A linear scan in package order: if two packages hold the same item id, the one in the
    // earlier package is found.
    for (const LocalEmoticonPackage& package : m_packages)
        for (const EmoticonItem& item : package.Items)
            if (item.Id == id) return &item;
    return nullptr;
}

const EmoticonCollection* EmoticonCtrl::FindCollection(const CString& id) {
    for (const EmoticonCollection& c : m_collections)
        if (c.Id == id) return &c;
    return nullptr;
}

// Passes the request on and leaves m_collections alone. The list follows when the server reports
// the change, through OnCollectPush or a later synchronisation.
void EmoticonCtrl::Collect(const EmoticonCollectRequest& request, ReplyFn completion, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_proto) return m_proto->Collect(request, completion, context);
    // With no protocol module the caller still gets its answer, a default-constructed result. The
    // context was handed over with the call, so it is deleted here after the completion has used
    // it.
    EmoticonCollectResult failed;
    if (completion) completion(context, &failed);
    delete context;
}

void EmoticonCtrl::UpdatePackages() { StartUpdate(0); }

// The origin travels in the context's m_user: 1 from the login task, 0 from UpdatePackages.
// OnPackagesUpdated reads it back, so an update asked for by hand does not end the login task.
void EmoticonCtrl::StartUpdate(std::intptr_t fromTask) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto* context = new AsyContext;
    context->m_user = fromTask;
    m_updater->GetPackages({m_packageVersion, m_packages}, EmoticonUpdater::Done(this, &EmoticonCtrl::OnPackagesUpdated),
                           context);
}

// ---- login tasks

void EmoticonCtrl::OnSettingsTask(std::intptr_t, int*) {
    if (m_config)
        m_config->RequestGeneralConfig({kCollectEnabled, kCollectMaxCount},
                                       IConfigCtrl::ReplyFn(this, &EmoticonCtrl::OnCollectSettings), nullptr);
    // Ended without waiting for the configuration, so a slow or failed answer does not hold up the
    // sign-in. OnCollectSettings fills the settings whenever the answer comes.
    EndTask(m_settingsTask);
}

void EmoticonCtrl::OnVersionsTask(std::intptr_t, int*) {
    // Each way out has to end the task: here when there is nothing to read, otherwise in
    // OnVersions. When this is not a login run, the versions already in memory are kept.
    if (!m_session->IsLoginTaskRun() || !m_store) return EndTask(m_versionsTask);
    m_store->GetVersions(IEmoticonStorage::Callback<IEmoticonStorage::VersionsResult>(this, &EmoticonCtrl::OnVersions),
                         nullptr);
}

void EmoticonCtrl::OnPackagesTask(std::intptr_t, int*) {
    if (!m_session->IsLoginTaskRun()) return EndTask(m_packagesTask);
    m_updater->LoadPackages(EmoticonUpdater::Done(this, &EmoticonCtrl::OnPackagesLoaded));
}

void EmoticonCtrl::OnCollectionsTask(std::intptr_t, int*) {
    if (!m_session->IsLoginTaskRun() || !m_store) return EndTask(m_collectionsTask);
    m_store->GetCollections(
        IEmoticonStorage::Callback<IEmoticonStorage::CollectionsResult>(this, &EmoticonCtrl::OnCollectionsLoaded),
        nullptr);
}

void EmoticonCtrl::OnUpdateTask(std::intptr_t, int*) { StartUpdate(1); }

void EmoticonCtrl::OnSyncTask(std::intptr_t, int*) {
    // The task ends here only if no request can be sent, otherwise OnCollectionsReply ends it, for
    // failed answers too.
    if (!m_proto) return EndTask(m_syncTask);
    m_proto->GetCollections(m_collectionVersion, IEmoticonProto::ReplyFn(this, &EmoticonCtrl::OnCollectionsReply),
                            nullptr);
}

// ---- answers

void EmoticonCtrl::OnCollectSettings(AsyContext*, void* reply) {
    const auto* properties = static_cast<const PropertyListReply*>(reply);
    if (!properties || properties->code != 0) return;
    // Starts again from the defaults, so a property absent from this answer goes back to its
    // default instead of keeping an earlier value. A failed answer has returned above and changes
    // nothing.
    m_settings = EmoticonCollectSettings();
    for (const auto& [name, value] : properties->properties) {
        if (name == kCollectEnabled) m_settings.enabled = StringHelper::CStringToBool(value.GetString()) ? 1 : 0;
        else if (name == kCollectMaxCount) m_settings.maxCount = static_cast<int>(StringHelper::CStringToInt64(value.GetString()));
    }
}

void EmoticonCtrl::OnVersions(AsyContext*, IEmoticonStorage::VersionsResult* result) {
    // Rows with other ids are ignored, and a version without a row stays as it was.
    for (const EmoticonVersionEntry& row : result->rows) {
        if (row.Id == kPackageVersion) m_packageVersion = row.Version;
        else if (row.Id == kCollectionVersion) m_collectionVersion = row.Version;
    }
    EndTask(m_versionsTask);
}

void EmoticonCtrl::OnPackagesLoaded(AsyContext*, EmoticonUpdateResult* result) {
    m_packages = std::move(result->Packages);
    PackagesLoadedSignal.Emit();
    EndTask(m_packagesTask);
}

void EmoticonCtrl::OnCollectionsLoaded(AsyContext*, IEmoticonStorage::CollectionsResult* result) {
    m_collections = std::move(result->rows);
    CollectionsLoadedSignal.Emit();
    EndTask(m_collectionsTask);
}

void EmoticonCtrl::OnPackagesUpdated(AsyContext* context, EmoticonUpdateResult* result) {
    // On failure both the list and the version stay, so the next update asks from the same
    // starting point. The signal below is emitted either way and does not by itself mean that
    // something changed.
    if (result->code == 0) {
        m_packages = std::move(result->Packages);
        SetVersion(kPackageVersion, result->Version);
    }
    PackagesUpdatedSignal.Emit();
    if (context && context->m_user != 0) EndTask(m_updateTask);
}

void EmoticonCtrl::OnCollectionsReply(AsyContext*, void* reply) {
    ApplyCollections(*static_cast<EmoticonCollectionsReply*>(reply));
    EndTask(m_syncTask);
}

// A synchronisation the picker asked for: the same answer, outside the sign-in's task.
void EmoticonCtrl::OnSyncReply(AsyContext*, void* reply) { ApplyCollections(*static_cast<EmoticonCollectionsReply*>(reply)); }

void EmoticonCtrl::SyncCollections() {
    if (m_proto)
        m_proto->GetCollections(m_collectionVersion, IEmoticonProto::ReplyFn(this, &EmoticonCtrl::OnSyncReply), nullptr);
}

// Applies a collection answer to memory and database. A failed one changes neither list nor
// version but still emits the signal, so a listener waiting for the end of a synchronisation hears
// of it.
void EmoticonCtrl::ApplyCollections(EmoticonCollectionsReply& collections) {
    if (collections.code != 0) {
        CollectionsChangedSignal.Emit();
        return;
    }
    std::vector<EmoticonCollection> toAdd;
    std::vector<CString> toRemove;
    if (collections.Type == u"incr") {
        toAdd = std::move(collections.Added);
        toRemove = std::move(collections.RemovedIds);
    } else if (collections.Type == u"all") {
        toAdd = std::move(collections.All);
        // A full list replaces what is held: with a and b in memory and an answer of b and c, a
        // and b are removed, then b and c added.
        for (const EmoticonCollection& held : m_collections) toRemove.push_back(held.Id);
    }
    // Removal has to come first, because AddCollections skips ids that are still held: in a full
    // answer the new record of a kept id would otherwise be dropped from memory.
    RemoveCollections(toRemove);
    AddCollections(toAdd);
    SetVersion(kCollectionVersion, collections.Version);
    CollectionsChangedSignal.Emit();
}

// Only relays the news. The pushed version is not stored and no update starts here, so
// m_packageVersion still names the installed state.
void EmoticonCtrl::OnPackageStatePush(const CString*) { PackageStateSignal.Emit(); }

// Applies one pushed change without asking the server. For a removal only the ids of the files are
// used. The pushed version is recorded, so the next synchronisation starts after this change.
void EmoticonCtrl::OnCollectPush(const EmoticonCollectEvent* event) {
    if (event->isAdd) {
        AddCollections(event->Files);
    } else {
        std::vector<CString> ids;
        for (const EmoticonCollection& file : event->Files) ids.push_back(file.Id);
        RemoveCollections(ids);
    }
    SetVersion(kCollectionVersion, event->Version);
    CollectionsChangedSignal.Emit();
}

// Empties memory only, nothing is deleted from the database or the emoticon folder. The next login
// reads both again.
void EmoticonCtrl::OnLoggedOut(int) {
    m_packageVersion.Empty();
    m_collectionVersion.Empty();
    m_packages.clear();
    m_collections.clear();
}

// ---- helpers

void EmoticonCtrl::SetVersion(const CString& id, const CString& version) {
    if (id == kPackageVersion) m_packageVersion = version;
    else if (id == kCollectionVersion) m_collectionVersion = version;
    // Memory is set first and does not depend on the store. Without a store the version lasts only
    // until logout.
    if (m_store) m_store->SetVersions({{id, version}}, {}, nullptr);
}

// Ids not held in memory are skipped in the loop but still passed to the store, which may have
// rows for them.
void EmoticonCtrl::RemoveCollections(const std::vector<CString>& ids) {
    if (ids.empty()) return;
    for (const CString& id : ids) {
        auto held = std::find_if(m_collections.begin(), m_collections.end(),
                                 [&](const EmoticonCollection& c) { return c.Id == id; });
        if (held != m_collections.end()) m_collections.erase(held);
    }
    if (m_store) m_store->DelCollections(ids, {}, nullptr);
}

void EmoticonCtrl::AddCollections(const std::vector<EmoticonCollection>& list) {
    if (list.empty()) return;
    std::vector<EmoticonCollection> added;
    for (const EmoticonCollection& c : list)
        if (!FindCollection(c.Id)) added.push_back(c);
    // New entries go in front and the sort is stable, so among equal OrderIds the new ones come
    // first: adding B with order 5 to a list holding A with order 5 gives B, A.
    m_collections.insert(m_collections.begin(), added.begin(), added.end());
    std::stable_sort(m_collections.begin(), m_collections.end(),
                     [](const EmoticonCollection& a, const EmoticonCollection& b) { return a.OrderId < b.OrderId; });
    if (m_store) m_store->SetCollections(list, {}, nullptr);
}
