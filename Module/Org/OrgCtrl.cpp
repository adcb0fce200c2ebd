/*
 * Keeps the signed-in user's organisation tree and vCard cache, and answers queries from them.
 * Tree updates pass one at a time through a queue: Enqueue adds, StartNext hands the front request
 * to the updater, DoneUpdateOrg takes the result, and Install swaps the tree, writes the rows,
 * tells the listeners and starts the next. Cards from the store, the server and the vCard updater
 * meet in ApplyVCards, where request numbers keep a late answer from replacing a newer card.
 * Logout raises m_generation, so a run begun before it installs nothing. Load must come first: it
 * obtains the services and creates both updaters.
 */
#include "Module/Org/OrgCtrl.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/FileTransfer/IFileTokenService.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/Org/Component/OrgBuilder.h"
#include "Module/Org/IOrgStorage.h"
#include "Module/Org/OrgUiConfig.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IBGTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "common/Constants.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kOrgCtrlTag = "Org";

// Looks only for a session module that already exists, so a call near the program's end creates
// nothing; without one the JID is empty.
CString OwnBareJid() {
    IData_UserSession* session = GetExistingModule<IData_UserSession>();
    return session ? session->GetUserFolders().bareJid : CString();
}
CString OwnDomain() {
    IData_UserSession* session = GetExistingModule<IData_UserSession>();
    return session ? session->GetUserFolders().domain : CString();
}

}  // namespace

namespace {

// A vCard request's number, with the JIDs whose lookups wait for it.
class VCardRequestContext : public AsyContext {
public:
    VCardRequestContext(std::vector<CString> pending, std::uint64_t request)
        : m_pending(std::move(pending)), m_request(request) {}
    // Empty for requests no GetVCard lookup waits for, such as the department and time updates and
    // plain refreshes.
    std::vector<CString> m_pending;
    std::uint64_t m_request;
};

// A null context or one of another type gives 0, the lowest number there is, so such cards never
// displace a card that a higher number has set.
std::uint64_t RequestOf(AsyContext* context) {
    const auto* c = dynamic_cast<VCardRequestContext*>(context);
    return c ? c->m_request : 0;
}

}  // namespace

// A request of a caller: its completion and its context (deleted with this one).
class OrgCtrl::CallerContext : public AsyContext {
public:
    CallerContext(ReplyFn done, AsyContext* caller) : m_done(done), m_caller(caller) {}
    // Runs after the completion, so the caller's context is still alive inside Reply. After
    // Release the pointer is null and nothing is deleted here.
    ~CallerContext() override { delete m_caller; }
    void Reply(void* result) {
        if (!m_done.empty()) m_done(m_caller, result);
    }
    // Hands the caller's completion and context on (to a request that answers the caller itself).
    std::pair<ReplyFn, AsyContext*> Release() { return {m_done, std::exchange(m_caller, nullptr)}; }

    bool isUpdate = false;
    OrgCtrl::Request request;  // updates
    // The value of m_generation when the run started; DoneUpdateOrg compares it to recognise a run
    // whose session has ended.
    std::uint64_t generation = 0;

private:
    ReplyFn m_done;
    AsyContext* m_caller;
};

OrgCtrl::OrgCtrl() = default;

OrgCtrl::~OrgCtrl() {
    // The signals are touched only when the module still exists and is the object Load connected
    // to. The stored pointer is merely compared, never followed, because the module may have been
    // destroyed earlier.
    if (IOrgProto* proto = GetExistingModule<IOrgProto>(); proto && proto == m_proto) {
        proto->TenementUpdated.Disconnect(this, &OrgCtrl::OnTenementUpdated);
        proto->TenementCreated.Disconnect(this, &OrgCtrl::OnTenementCreated);
        proto->InviteAccepted.Disconnect(this, &OrgCtrl::OnInviteAccepted);
        proto->TenementExited.Disconnect(this, &OrgCtrl::OnTenementExited);
        proto->TenementDeleted.Disconnect(this, &OrgCtrl::OnTenementDeleted);
        proto->MemberRemoved.Disconnect(this, &OrgCtrl::OnMemberRemoved);
        proto->AdminGranted.Disconnect(this, &OrgCtrl::OnTenementUpdated);
        proto->AdminRevoked.Disconnect(this, &OrgCtrl::OnTenementUpdated);
        proto->VCardUpdated.Disconnect(this, &OrgCtrl::OnVCardUpdatedEvent);
        proto->VCardChanged.Disconnect(this, &OrgCtrl::OnDoUpdateVCardEvent);
        proto->MainCorpSet.Disconnect(this, &OrgCtrl::OnMainCorpSet);
    }
    if (ICtrl_UserSession* session = GetExistingModule<ICtrl_UserSession>(); session && session == m_session) {
        session->LogoutSignal.Disconnect(this, &OrgCtrl::OnLoggedOut);
        session->Disconnected.Disconnect(this, &OrgCtrl::OnDisconnected);
    }
    if (IConfigCtrl* config = GetExistingModule<IConfigCtrl>(); config && config == m_config)
        config->PropertiesUpdated.Disconnect(this, &OrgCtrl::OnGeneralConfigChanged);
    if (IDbManager* manager = GetExistingModule<IDbManager>(); manager && manager == m_dbManager)
        manager->StoreOpened.Disconnect(this, &OrgCtrl::OnStoreOpened);
    // Runs still on their way end without reaching this object; a copy of the tree that one of them
    // makes on the updater's thread ends before the tree is freed there.
    m_updater.reset();
    m_vcardUpdater.reset();
    // The map holds plain pointers into the tree, so it is emptied before the tree is given away.
    m_departmentMap.clear();
    Retire(std::move(m_tree), std::exchange(m_memberIds, {}));
    // Requests that never started end without their completions; only their contexts, which the
    // queue owns, are deleted.
    for (Request& r : m_waiting) delete r.context;
}

void OrgCtrl::Load() {
    m_proto = GetModule<IOrgProto>();
    if (m_proto) {
        m_proto->TenementUpdated.Connect(this, &OrgCtrl::OnTenementUpdated);
        m_proto->TenementCreated.Connect(this, &OrgCtrl::OnTenementCreated);
        m_proto->InviteAccepted.Connect(this, &OrgCtrl::OnInviteAccepted);
        m_proto->TenementExited.Connect(this, &OrgCtrl::OnTenementExited);
        m_proto->TenementDeleted.Connect(this, &OrgCtrl::OnTenementDeleted);
        m_proto->MemberRemoved.Connect(this, &OrgCtrl::OnMemberRemoved);
        // Gaining or losing administrator rights carries just a tenement id, as an update does, so
        // the same handler refreshes that tenement.
        m_proto->AdminGranted.Connect(this, &OrgCtrl::OnTenementUpdated);
        m_proto->AdminRevoked.Connect(this, &OrgCtrl::OnTenementUpdated);
        m_proto->VCardUpdated.Connect(this, &OrgCtrl::OnVCardUpdatedEvent);
        m_proto->VCardChanged.Connect(this, &OrgCtrl::OnDoUpdateVCardEvent);
        m_proto->MainCorpSet.Connect(this, &OrgCtrl::OnMainCorpSet);
    }
    m_store = GetModule<IOrgStorage>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->LogoutSignal.Connect(this, &OrgCtrl::OnLoggedOut);
        m_session->Disconnected.Connect(this, &OrgCtrl::OnDisconnected);
    }
    m_config = GetModule<IConfigCtrl>();
    if (m_config) m_config->PropertiesUpdated.Connect(this, &OrgCtrl::OnGeneralConfigChanged);
    m_avatars = GetModule<IAvatarCtrl>();
    m_dbManager = GetModule<IDbManager>();
    if (m_dbManager) m_dbManager->StoreOpened.Connect(this, &OrgCtrl::OnStoreOpened);
    ITrdDispatch* dispatcher = m_dispatcher = GetModule<ITrdDispatch>();
    auto* tokens = GetModule<FTRAN::IFileTokenService>();
    auto* transfer = GetModule<IFileTransfer>();
    // Both updaters keep the services they are given here, so this comes after the store, the
    // protocol and the dispatcher have been obtained.
    m_updater = std::make_unique<OrgUpdater>(m_store, m_proto, dispatcher, tokens, transfer);
    m_vcardUpdater = std::make_unique<VCardUpdater>(m_store, m_proto, dispatcher, tokens, transfer);
    if (m_session) {
        // Each task stays open until EndTask is called with its id: the load's from OnLoadDone, or
        // from OnLoginTask when there is nothing to load, the synchronisation's from OnSyncDone.
        m_loginTaskId = m_session->RegTask(kLoadLevel, ICtrl_UserSession::TaskFn(this, &OrgCtrl::OnLoginTask), 0);
        m_syncTaskId = m_session->RegTask(kSyncLevel, ICtrl_UserSession::TaskFn(this, &OrgCtrl::OnSyncTask), 0);
    }
}

void OrgCtrl::Clear() {
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        if (m_loginTaskId) m_session->UnregTask(m_loginTaskId);
        if (m_syncTaskId) m_session->UnregTask(m_syncTaskId);
    }
    // 0 stands for "not registered", so a second Clear does nothing.
    m_loginTaskId = m_syncTaskId = 0;
}

// ---- login tasks

void OrgCtrl::OnLoginTask(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    AskCorpControl();
    if (m_config)
        m_config->RequestGeneralConfig({u"platform.default.lang"}, ReplyFn(this, &OrgCtrl::OnPlatformLang), nullptr);
    // The tabs saved by an earlier run are read first: they can be shown before the server
    // answers, and AskMainTabs then sends the version held in m_mainTabs. They are not saved
    // again, since they come from the setting itself.
    if (IniSettings* settings = GetUserConfig()) {
        const CString tabs = settings->GetWholeString(kMainTabsSetting);
        if (!tabs.IsEmpty()) ParseMainTabs(tabs, false);
    }
    AskMainTabs();
    // The built-in panel comes before the request, so there are entries to show while the answer
    // is on its way or when it fails.
    SetDefaultUiConfig();
    if (m_config)
        m_config->RequestGeneralConfig({u"client.ui.dynamic.config", u"platform.default.lang"},
                                       ReplyFn(this, &OrgCtrl::OnUiConfig), nullptr);
    if (m_session && m_session->IsLoginTaskRun()) {
        KLOG_INFO(kOrgCtrlTag, u"load Organization");
        // The early read has already ended and its result waits, so it is installed now and no
        // second read is started.
        if (m_stored == StoredRead::Held) return InstallStored();
        if (m_stored == StoredRead::Reading) {
            m_storedAwaited = true;  // its end installs it
            return;
        }
        // Shared between this object and the request: OnDisconnected sets the flag through
        // m_loadCancel, and OnLoadDone sees it through the request.
        m_loadCancel = std::make_shared<CancelContext>();
        Enqueue(Request{true, CString(), {}, nullptr, m_loadCancel});
    } else if (m_session) {
        m_session->EndTask(m_loginTaskId);
    }
}

void OrgCtrl::OnStoreOpened(IDb* store) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // StoreOpened also reports other stores; the cast compares the opened one with Org.db's. If
    // m_store is null the cast gives null, which differs from the non-null argument, so nothing
    // starts.
    if (!store || store != dynamic_cast<IDb*>(m_store) || !m_session || !m_session->IsLoginTaskRun()) return;
    // A read that is running or held is enough, so a repeated signal starts no second one.
    if (m_stored != StoredRead::None) return;
    KLOG_INFO(kOrgCtrlTag, u"read the stored Organization beside the other stores");
    m_stored = StoredRead::Reading;
    m_storedAwaited = false;
    m_loadCancel = std::make_shared<CancelContext>();
    Request read{true, CString(), {}, nullptr, m_loadCancel};
    // Together with isLoad this makes StartNext choose LoadStored, and DoneUpdateOrg hold the
    // result instead of installing it.
    read.isStored = true;
    Enqueue(std::move(read));
}

void OrgCtrl::InstallStored() {
    m_stored = StoredRead::None;
    m_storedAwaited = false;
    // The held members are emptied before anything else runs, because Install emits signals and
    // starts the next request, and those must find no held result.
    Request request = std::exchange(m_heldRequest, {});
    OrgUpdateResult result = std::exchange(m_heldResult, {});
    OrgChanges changes = std::exchange(m_heldChanges, {});
    // The result still points at m_heldChanges, which was just emptied; it must point at the local
    // copy that Install reads.
    result.Changes = &changes;
    // From here on the request is an ordinary load, so if it is queued again below StartNext runs
    // Load and not LoadStored.
    request.isStored = false;
    if (result.Result == 0 && result.Tree && !result.Tree->empty()) return Install(request, &result);
    // Nothing stored (or the read failed): the load asks the server, before the updates asked meanwhile.
    if (result.Tree) Retire(std::move(result.Tree), std::exchange(result.MemberIds, {}));
    // The flag stayed set while the result was held, to keep other requests waiting. With U1 and
    // U2 in the queue, the order becomes load, U1, U2, and StartNext takes the load at once.
    m_updating = false;
    m_waiting.push_front(std::move(request));
    StartNext();
}

void OrgCtrl::DropStored() {
    // Only a held result owns a tree to give away. While the read is still running just the state
    // is reset; DoneUpdateOrg then no longer finds Reading and retires the tree itself.
    if (m_stored == StoredRead::Held) {
        Retire(std::move(m_heldResult.Tree), std::exchange(m_heldResult.MemberIds, {}));
        m_heldResult = {};
        m_heldChanges = {};
        m_heldRequest = {};
        m_updating = false;  // a read still running clears it when it ends
    }
    m_stored = StoredRead::None;
    m_storedAwaited = false;
}

void OrgCtrl::OnSyncTask(std::intptr_t, int*) { UpdateOrganization(ReplyFn(this, &OrgCtrl::OnSyncDone), nullptr); }

void OrgCtrl::OnSyncDone(AsyContext*, void*) {
    // The outcome is not looked at: a failed update, or one refused at logout, ends the task too,
    // so a synchronisation error does not hold up the login.
    if (m_session) m_session->EndTask(m_syncTaskId);
}

// ---- updates

void OrgCtrl::UpdateOrganization(ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kOrgCtrlTag, u"update Organization");
    // An empty tenement id means the whole organisation, here and in the results that come back.
    Enqueue(Request{false, CString(), done, context, nullptr});
}

void OrgCtrl::UpdateTenement(const CString& tenementId, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kOrgCtrlTag, u"update tenement : teneId = %s", tenementId);
    // So that TenementRefreshed tells when this refresh has ended.
    if (!tenementId.IsEmpty()) m_pendingTenementIds.insert(tenementId);
    Enqueue(Request{false, tenementId, done, context, nullptr});
}

void OrgCtrl::Enqueue(Request request) {
    m_waiting.push_back(std::move(request));
    // m_updating is the only gate. Of three requests made in a row the first starts at once and
    // the other two wait; Install or DoneUpdateOrg takes them up later.
    if (!m_updating) StartNext();
}

void OrgCtrl::StartNext() {
    // Deletions need no server and finish within the call, so those at the front are applied one
    // after another until a real run is found or the queue is empty.
    while (!m_waiting.empty() && m_waiting.front().isDeletion) {
        // Copied because pop_front destroys the element that holds it.
        const CString tenementId = m_waiting.front().tenementId;
        m_waiting.pop_front();
        ApplyDeletion(tenementId);
    }
    if (m_waiting.empty() || !m_updater) return;
    m_updating = true;
    Request request = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_updateStartTick = GetTickCount64();
    // The completion left empty here is the updater run's wrapper only; the requester's completion
    // and context travel inside the request.
    auto* context = new CallerContext({}, nullptr);
    context->isUpdate = true;
    context->generation = m_generation;
    // Read before the request is moved into the context, after which its fields can no longer be
    // relied on.
    const bool isLoad = request.isLoad, isStored = request.isStored;
    const CString tenementId = request.tenementId;
    context->request = std::move(request);
    // isStored is tested before isLoad because a stored read has both set. An update hands over
    // the current tree, which must stay unchanged while the run copies it; this is why deletions
    // wait in the queue.
    if (isStored) m_updater->LoadStored(OrgUpdater::Done(this, &OrgCtrl::DoneUpdateOrg), context);
    else if (isLoad) m_updater->Load(OrgUpdater::Done(this, &OrgCtrl::DoneUpdateOrg), context);
    else m_updater->Update(m_tree.get(), tenementId, OrgUpdater::Done(this, &OrgCtrl::DoneUpdateOrg), context);
}

void OrgCtrl::DoneUpdateOrg(AsyContext* context, OrgUpdateResult* r) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto* c = static_cast<CallerContext*>(context);
    // Taken out because the context is deleted after this call, while a held request has to
    // outlive it.
    Request request = std::move(c->request);
    if (c->generation != m_generation) {
        // A run of a session that has ended installs nothing, and the logout has let the queue go: a run
        // that waits for an answer the lost connection never brings holds no later session's load.
        KLOG_INFO(kOrgCtrlTag, u"load and update organization : result = -1, the session ended");
        // Cleared only when it is still this run's flag; a new login may have put its own there
        // already.
        if (request.cancel && request.cancel == m_loadCancel) m_loadCancel.reset();
        // Loads carry no completion, so only updates have somebody to tell.
        if (!request.isLoad) {
            OrgCodeResult failed{-1};
            CompleteRequest(request.done, request.context, &failed);
        }
        return;
    }
    if (request.isStored) {
        // The flag is checked as well as the state: after a lost connection a new read may have
        // set Reading again, and this older result must not be taken for it.
        if (m_stored == StoredRead::Reading && !(request.cancel && request.cancel->m_cancel)) {
            // Held for level 1; the updates asked meanwhile wait for it.
            m_heldRequest = std::move(request);
            // The changes are moved out first, since they lie outside the result and are not kept
            // by moving it; the pointer is then set to the kept copy. m_updating stays set, so the
            // queue stands still until InstallStored or DropStored.
            m_heldChanges = r->Changes ? std::move(*r->Changes) : OrgChanges{};
            m_heldResult = std::move(*r);
            m_heldResult.Changes = &m_heldChanges;
            m_stored = StoredRead::Held;
            if (m_storedAwaited) InstallStored();
            return;
        }
        // Read for a connection that has been lost: nothing to install or report.
        if (r->Tree) Retire(std::move(r->Tree), std::exchange(r->MemberIds, {}));
        m_updating = false;
        // Leaving without this would strand the requests queued during the read, because Enqueue
        // starts nothing while a run is under way.
        return StartNext();
    }
    Install(request, r);
}

void OrgCtrl::Install(const Request& request, OrgUpdateResult* r) {
    const int code = r->Result;
    if (code == 0) {
        // Only for the update of a single tenement. With the tree A, B, C and a result A', B', C'
        // for B, the old A and C are swapped into the new tree, while A' and C' leave with the old
        // B.
        if (m_tree && !r->TenementId.IsEmpty()) {
            // Keep the node objects of the other tenements, which callers may hold.
            for (auto& old : *m_tree) {
                if (old->Id == r->TenementId) continue;
                for (auto& fresh : *r->Tree)
                    if (fresh->Id == old->Id) {
                        std::swap(fresh, old);
                        break;
                    }
            }
        }
        // The old tree goes to another thread, but the department map still points into it until
        // RebuildIndexes below, so no lookup may come in between.
        Retire(std::exchange(m_tree, std::move(r->Tree)), std::exchange(m_memberIds, {}));
        // The run's copies and packages were freed on the updater's thread.
        if (auto* tasks = GetModule<IBGTask>()) tasks->TrimSoon();
        // The kept nodes hold what the run's copies held, so the run's member set is the tree's.
        RebuildIndexes(&r->MemberIds);
        WriteChanges(std::move(r->Rows));
    }
    KLOG_INFO(kOrgCtrlTag, u"load and update organization time : result = %d, time = %d", code,
              static_cast<int>(GetTickCount64() - m_updateStartTick));
    // The requester is answered after the tree and the indexes have been replaced but before
    // OrgChanged, so its completion already sees the new nodes.
    if (request.isLoad) {
        OnLoadDone(request, code);
    } else {
        OrgCodeResult result{code};
        CompleteRequest(request.done, request.context, &result);
    }
    if (code == 0) {
        KLOG_INFO(kOrgCtrlTag, u"start update org's other data");
        // A result for the whole organisation has an empty id and thereby answers each tenement
        // still waiting; a single one answers only itself.
        RefreshPending(r->TenementId);
        OrgChangedArgs args{r->Changes->Tenements.Added, r->Changes->Tenements.Updated,
                            r->Changes->Tenements.DeletedIds};
        OrgChanged.Emit(&args);
        // Follows WriteChanges, which hands the store the newly added departments that this update
        // will ask cards for. It runs after a load too, so departments left from an earlier
        // session are taken up again.
        m_vcardUpdater->UpdateByDepartment(VCardUpdater::Done(this, &OrgCtrl::DoneUpdateByDepartment),
                                           new VCardRequestContext({}, StartVCardRequest()));
        // A load skips the cards changed by time; a later update, such as the one OnSyncTask asks
        // for, fetches them.
        if (!r->IsLoad)
            m_vcardUpdater->UpdateByTime(VCardUpdater::Done(this, &OrgCtrl::OnUpdateVCardsDone),
                                         new VCardRequestContext({}, StartVCardRequest()));
        if (m_avatars && m_tree)
            for (const auto& t : *m_tree) m_avatars->SetAvatar(t->Id, t->Icon);
    } else if (!r->TenementId.IsEmpty()) {
        // A failed refresh has ended as well, so TenementRefreshed is still emitted for whoever
        // waits on it.
        RefreshPending(r->TenementId);
    }
    // Cleared only after the signals: an update asked for by a listener above joins the queue
    // instead of starting in the middle of this installation.
    m_updating = false;
    StartNext();
}

void OrgCtrl::OnLoadDone(const Request& request, int code) {
    // Compared first, because a newer login may already have stored a flag of its own.
    if (request.cancel == m_loadCancel) m_loadCancel.reset();
    // The connection this load was for is gone, so neither its success nor its failure is reported
    // to the session.
    if (request.cancel && request.cancel->m_cancel) return;
    if (!m_session) return;
    // Without a tree the login cannot go on, so the session is ended with the store failure as its
    // reason.
    if (code != 0) {
        m_session->Logout(ICtrl_UserSession::kLogoutStoreFailed, 0);
        return;
    }
    OrgLoaded.Emit();
    // The next level's tasks start in a turn of their own, after the load's listeners; a session ended
    // meanwhile ends nothing. Without the dispatcher at once.
    const std::weak_ptr<OrgCtrl*> life = m_life;
    const std::uint64_t generation = m_generation;
    if (!DispatchTask(m_dispatcher, LogicalThread::UI, [life, generation] {
            const auto self = life.lock();
            if (self && (*self)->m_session && (*self)->m_generation == generation)
                (*self)->m_session->EndTask((*self)->m_loginTaskId);
        }))
        m_session->EndTask(m_loginTaskId);
}

void OrgCtrl::RebuildIndexes(std::set<CString>* memberIds) {
    // Emptied first, because the entries may point to nodes of the tree just replaced; with no
    // tree both indexes stay empty.
    m_departmentMap.clear();
    m_memberIds.clear();
    if (!m_tree) return;
    if (memberIds) m_memberIds = std::move(*memberIds);
    for (const auto& t : *m_tree) {
        // The name of a tenement's top departments is derived from the tenement, so it is set
        // again each time the tree changes.
        for (const auto& d : t->Departments) d->Name = OrgBuilder::TopDepartmentName(*t);
        std::vector<DepartmentNode*> all;
        OrgBuilder::CollectDepartments(*t, all);
        // emplace keeps the first node when an id occurs twice.
        for (DepartmentNode* d : all) m_departmentMap.emplace(d->Id, d);
    }
    // Counted anew from the tree when no ready set is given, as after a deletion: a person may
    // still belong to another tenement, so JIDs cannot simply be taken out.
    if (!memberIds) OrgBuilder::CollectMemberIds(*m_tree, m_memberIds);
}

// The rows come built (an update's on the updater's thread): here they are only handed to the store.
void OrgCtrl::WriteChanges(OrgStoreRows rows) {
    if (!m_store) return;
    // The store calls here have no completion, so a failed write goes unnoticed by this object and
    // the tree in memory stays as installed.
    if (!rows.deletedTenementIds.empty()) m_store->DelTenements(rows.deletedTenementIds, {}, nullptr);
    if (!rows.tenements.empty()) m_store->SetTenements(std::move(rows.tenements), {}, nullptr);

    // A reference into rows; it stays valid because only the other lists are moved out below.
    const std::vector<CString>& deleted = rows.deletedDepartmentIds;
    if (!deleted.empty()) m_store->DelDepartments(deleted, {}, nullptr);
    if (!rows.departments.empty()) m_store->SetDepartments(std::move(rows.departments), {}, nullptr);

    // Memberships are replaced, not merged. With D1 deleted and D2 updated, the rows of both are
    // removed and then the new ones written, so somebody who left D2 does not remain in it. The
    // removal therefore has to come before SetMembers.
    std::vector<CString> memberOf = deleted;
    memberOf.insert(memberOf.end(), rows.updatedDepartmentIds.begin(), rows.updatedDepartmentIds.end());
    if (!memberOf.empty()) m_store->DelMembers(memberOf, {}, nullptr);
    if (!rows.members.empty()) m_store->SetMembers(std::move(rows.members), {}, nullptr);

    if (!deleted.empty()) m_store->DelLoadDepartments(deleted, {}, nullptr);
    // These departments now await the vCards of their members; UpdateByDepartment works through
    // the list and takes them off it.
    if (!rows.addedDepartmentIds.empty()) m_store->SetLoadDepartments(std::move(rows.addedDepartmentIds), {}, nullptr);
}

void OrgCtrl::Retire(std::unique_ptr<OrgTree> tree, std::set<CString> memberIds) {
    struct Retired {
        std::unique_ptr<OrgTree> tree;
        std::set<CString> memberIds;
    };
    // Without the dispatcher (the program's end) or refused, they are freed here, at once.
    auto retired = std::make_unique<Retired>(Retired{std::move(tree), std::move(memberIds)});
    // The tree is freed on the updater's thread, which spares the user interface the work and puts
    // it behind any copy of the same tree already running there.
    DispatchTask(GetExistingModule<ITrdDispatch>(), LogicalThread::OrgUpdater, std::move(retired),
                 [](Retired& r) { r = {}; });
}

void OrgCtrl::RefreshPending(const CString& tenementId) {
    auto emit = [this](const CString& id) {
        TenementRefreshedArgs args{id, 0};
        TenementRefreshed.Emit(&args);
    };
    if (tenementId.IsEmpty()) {
        // The set is taken out before the signals, so a listener that calls UpdateTenement adds to
        // a fresh set and does not disturb this loop.
        const std::set<CString> pending = std::exchange(m_pendingTenementIds, {});
        for (const CString& id : pending) emit(id);
    } else if (m_pendingTenementIds.erase(tenementId)) {
        // Reached only when the id was waiting; a tenement nobody asked to refresh emits nothing.
        emit(tenementId);
    }
}

void OrgCtrl::DoneUpdateByDepartment(AsyContext* context, VCardUpdateResult* r) {
    KLOG_INFO(kOrgCtrlTag, u"finish update vcard by department");
    OnUpdateVCardsDone(context, r);
}

// VCardsStored follows the slices of the cards the update brought.
void OrgCtrl::OnUpdateVCardsDone(AsyContext* context, VCardUpdateResult* r) {
    // Read before the list is moved away in the next line.
    const bool stored = !r->VCards.empty();
    // Cards not in the cache are left out: an update can bring thousands, and those not cached can
    // be read from the store when somebody asks for them.
    ApplyVCards(std::move(r->VCards), false, RequestOf(context));
    if (stored) m_vcardSlices.Then([this] { VCardsStored.Emit(); });
}

void OrgCtrl::DelTenement(const CString& tenementId) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    KLOG_INFO(kOrgCtrlTag, u"del tenement : teneId = %s", tenementId);
    // While a run is under way the updater may still be copying the tree, so the deletion is
    // queued; otherwise it takes effect within this call.
    if (!m_updating) return ApplyDeletion(tenementId);
    Request deletion;
    deletion.isDeletion = true;
    deletion.tenementId = tenementId;
    // Before the updates that wait: they may no longer hear of it from the server.
    auto at = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Request& r) { return !r.isDeletion; });
    // Goes behind the deletions already waiting, which keeps their order: D1, U1, U2 with D2 added
    // becomes D1, D2, U1, U2. StartNext then applies both deletions before U1 runs.
    m_waiting.insert(at, std::move(deletion));
}

void OrgCtrl::ApplyDeletion(const CString& tenementId) {
    // No tree or an unknown tenement is no error: a second deletion of the same id simply ends
    // here, without a signal.
    if (!m_tree) return;
    auto it = std::find_if(m_tree->begin(), m_tree->end(), [&](const auto& t) { return t->Id == tenementId; });
    if (it == m_tree->end()) return;
    OrgChanges changes;
    changes.Tenements.DeletedIds.push_back(tenementId);
    std::vector<DepartmentNode*> departments;
    OrgBuilder::CollectDepartments(**it, departments);
    // The ids are copied out before the erase, which destroys the nodes.
    for (const DepartmentNode* d : departments) changes.Departments.DeletedIds.push_back(d->Id);
    m_tree->erase(it);
    // Must follow at once, since the map still points to the departments just destroyed.
    RebuildIndexes();
    // The changes hold only deletions, so the tenement, its departments, their memberships and
    // their entries awaiting vCards are removed from the store.
    WriteChanges(OrgBuilder::StoreRows(*m_tree, changes));
    RefreshPending(tenementId);
    OrgChangedArgs args{{}, {}, {tenementId}};
    OrgChanged.Emit(&args);
}

// ---- queries

TenementNode* OrgCtrl::FindTenement(const CString& tenementId) {
    return m_tree ? OrgBuilder::FindTenement(tenementId, *m_tree) : nullptr;
}

DepartmentNode* OrgCtrl::FindDepartment(const CString& departmentId) {
    auto it = m_departmentMap.find(departmentId);
    return it == m_departmentMap.end() ? nullptr : it->second;
}

// Appends to the caller's list; the source is a set, so a person in several departments comes
// once, in ascending order.
void OrgCtrl::GetAllMemberIds(std::vector<CString>& ids) { ids.insert(ids.end(), m_memberIds.begin(), m_memberIds.end()); }

bool OrgCtrl::GetTenementMembers(const CString& tenementId, std::vector<CString>& ids) {
    TenementNode* tenement = FindTenement(tenementId);
    // Returns before touching the list, so the caller's earlier entries remain as they were.
    if (!tenement) return false;
    std::vector<DepartmentNode*> all;
    OrgBuilder::CollectDepartments(*tenement, all);
    for (const DepartmentNode* d : all) ids.insert(ids.end(), d->MemberIds.begin(), d->MemberIds.end());
    return true;
}

std::vector<DepartmentNode*>& OrgCtrl::GetDepartmentsOfMember(std::vector<DepartmentNode*>& out, const CString& jid) {
    // There is no index from person to department, so this walks through each department's member
    // list; the cost grows with the whole organisation. The map's order gives the ascending ids.
    for (const auto& [id, d] : m_departmentMap)
        for (const CString& member : d->MemberIds)
            if (member == jid) out.push_back(d);
    return out;
}

void OrgCtrl::GetPlatformLang(CString& out) {
    // The reverse of SetPlatformLang: 1 and 2 have their own names, any other value is the default
    // zh-CN.
    out = m_platformLang == 1 ? u"en-US" : m_platformLang == 2 ? u"zh-TW" : u"zh-CN";
}

// ---- session and configuration

void OrgCtrl::OnLoggedOut(int) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Raised first, so that runs and posted tasks begun before this moment are recognised as the
    // old session's whenever they end.
    ++m_generation;
    DropStored();
    m_updating = false;  // a run under way is the ended session's (see DoneUpdateOrg)
    m_departmentMap.clear();
    Retire(std::move(m_tree), std::exchange(m_memberIds, {}));
    // Slices still waiting would otherwise put the old account's cards into the cache after it is
    // cleared.
    m_vcardSlices.Drop();
    // These JIDs were collected but not read yet, and with the list empty ReadStoredVCards returns
    // early, so nothing else would release them. JIDs whose read or request has gone out are
    // released by its answer.
    for (const CString& jid : std::exchange(m_vcardReads, {})) m_pendingVCardJids.erase(jid);
    m_vcardCache.Clear();
    // Goes with the cache: request numbers remembered for cards no longer there would turn away
    // the next session's stored cards.
    m_vcardSetBy.clear();
    RefreshPending(CString());
    if (m_vcardUpdater) m_vcardUpdater->Cancel();
    // Updates waiting for the session's run will not run.
    std::deque<Request> waiting = std::exchange(m_waiting, {});
    // The queue was taken out beforehand, so a completion may ask for another update without
    // changing the list being walked.
    for (Request& r : waiting) {
        // Neither kind has anybody to answer.
        if (r.isLoad || r.isDeletion) {
            delete r.context;
            continue;
        }
        OrgCodeResult failed{-1};
        CompleteRequest(r.done, r.context, &failed);
    }
}

void OrgCtrl::OnDisconnected(int) {
    // The subscriptions ended with the connection; emptied, the set lets SubscribeVCard ask the
    // server for the same JIDs again.
    m_subscribedJids.clear();
    if (m_loadCancel) m_loadCancel->m_cancel = 1;
    // A read of the store not yet installed goes with the load it was for.
    if (m_stored != StoredRead::None) {
        DropStored();
        // Starts the queue only if a held result was dropped, which cleared m_updating. If the
        // read is still running, DoneUpdateOrg does this when it ends.
        if (!m_updating) StartNext();
    }
}

void OrgCtrl::OnGeneralConfigChanged(const PropertyList* pairs) {
    for (const auto& [name, value] : *pairs) {
        // The panel's new text is used straight from the push, whereas the tabs and the corp
        // control value are asked for again.
        if (name == u"client.ui.dynamic.config") ParseUiConfig(value);
        else if (name == u"client.ui.dynamic.mainTabConfig") AskMainTabs();
        else if (name == u"corp.control.enabled") AskCorpControl();
    }
}

void OrgCtrl::AskCorpControl() {
    if (m_config)
        m_config->RequestGeneralConfig({u"corp.control.enabled"}, ReplyFn(this, &OrgCtrl::OnCorpControl), nullptr);
}

void OrgCtrl::OnCorpControl(AsyContext*, void* reply) {
    const auto* r = static_cast<const PropertyListReply*>(reply);
    // Any value other than "true" counts as off; a failed or empty reply leaves the previous value
    // standing.
    if (r->code == 0 && !r->properties.empty()) m_corpControlEnabled = r->properties[0].second == u"true" ? 1 : 0;
}

void OrgCtrl::OnPlatformLang(AsyContext*, void* reply) {
    const auto* r = static_cast<const PropertyListReply*>(reply);
    if (r->code == 0 && !r->properties.empty()) SetPlatformLang(r->properties[0].second);
}

void OrgCtrl::SetPlatformLang(const CString& value) {
    // An unknown or empty language falls to 0, which GetPlatformLang gives as zh-CN.
    m_platformLang = value == u"zh-TW" ? 2 : value == u"en-US" ? 1 : 0;
}

void OrgCtrl::SetDefaultUiConfig() {
    // A version already present means that a configuration was set before, by the server or by an
    // earlier login, and the defaults must not overwrite it.
    if (!m_uiConfig.Version.IsEmpty()) return;
    m_uiConfig.Version = u"0";
    // The names are the UI's translation keys (context "MainWindowCtx"); the panel translates them.
    auto item = [](const char16_t* id, const char16_t* key, int order) {
        ContactPanelItem i;
        i.Id = id;
        i.Type = id;  // the page's click names the entry by its type
        i.Name = i.NameTw = i.NameEn = key;
        i.Order = order;
        return i;
    };
    m_uiConfig.CustomServiceItems = {item(u"customservice", u"OrgCustomService", 1)};
    m_uiConfig.FriendItems = {item(u"friend", u"OrgMyFriend", 2)};
    m_uiConfig.TopItems = {item(u"top", u"OrgMyGroup", 3)};
    m_uiConfig.SubscriptionItems = {item(u"subscription", u"subscription", 4)};
    m_uiConfig.LocalContactItems = {item(u"localContact", u"localContact", 5)};
    // These three are numbered 1 to 3 in a sequence of their own, beside the 1 to 5 of the lists
    // above.
    m_uiConfig.OrgItem = item(u"org", u"OrgMyOrg", 1);
    m_uiConfig.RoomItem = item(u"room", u"OrgMyInterpriseGroup", 2);
    m_uiConfig.PublicAccountItem = item(u"publicAccount", u"OrgMyPublicAccount", 3);
}

void OrgCtrl::OnUiConfig(AsyContext*, void* reply) {
    const auto* r = static_cast<const PropertyListReply*>(reply);
    if (r->code != 0) return;
    // Two passes on purpose: the panel is parsed with m_platformLang, so the language must be set
    // first, whatever order the properties arrive in.
    for (const auto& [name, value] : r->properties)
        if (name == u"platform.default.lang") SetPlatformLang(value);
    for (const auto& [name, value] : r->properties)
        if (name == u"client.ui.dynamic.config" && !value.IsEmpty()) ParseUiConfig(value);
}

void OrgCtrl::SetIcon(const CString& id, const CString& url) {
    if (m_avatars) m_avatars->SetAvatar(id, url);
}

void OrgCtrl::ParseUiConfig(const CString& text) {
    if (OrgUiConfigReader::ParseUiConfig(text, m_platformLang, m_uiConfig,
                                         [this](const CString& id, const CString& icon) { SetIcon(id, icon); }))
        UiConfigChanged.Emit();
}

void OrgCtrl::AskMainTabs() {
    // Sends the version held now, so the server can answer that no update is needed; OnMainTabs
    // then keeps the tabs as they are.
    if (m_config) m_config->GetMainTabs(m_mainTabs.Version, ReplyFn(this, &OrgCtrl::OnMainTabs), nullptr);
}

void OrgCtrl::OnMainTabs(AsyContext*, void* reply) {
    const auto* r = static_cast<const MainTabsReply*>(reply);
    if (r->code == 0) {
        if (r->isNeedUpdate) ParseMainTabs(r->value, true);
    } else if (r->notImplemented && m_config) {
        // When the dedicated request is not implemented, the same configuration is sought as a
        // general property. Other failures keep the current tabs.
        m_config->RequestGeneralConfig({u"client.ui.dynamic.mainTabConfig"}, ReplyFn(this, &OrgCtrl::OnMainTabsConfig),
                                       nullptr);
    }
}

void OrgCtrl::OnMainTabsConfig(AsyContext*, void* reply) {
    const auto* r = static_cast<const PropertyListReply*>(reply);
    if (r->code != 0) return;
    for (const auto& [name, value] : r->properties)
        if (name == u"client.ui.dynamic.mainTabConfig" && !value.IsEmpty()) ParseMainTabs(value, true);
}

bool OrgCtrl::ParseMainTabs(const CString& text, bool save) {
    // A text the reader refuses is neither saved nor announced, so the setting keeps the last one
    // that could be read.
    if (!OrgUiConfigReader::ParseMainTabs(text, m_platformLang, OwnDomain(), m_mainTabs,
                                          [this](const CString& id, const CString& icon) { SetIcon(id, icon); }))
        return false;
    if (save)
        if (IniSettings* settings = GetUserConfig()) settings->SetString(kMainTabsSetting, text);
    MainTabsChanged.Emit();
    return true;
}

// ---- pushes

void OrgCtrl::OnTenementUpdated(const CString* tenementId) { UpdateTenement(*tenementId, {}, nullptr); }
void OrgCtrl::OnTenementCreated(const OrgTenementEvent* e) { UpdateTenement(e->TenementId, {}, nullptr); }
void OrgCtrl::OnInviteAccepted(const OrgInviteEvent* e) { UpdateTenement(e->TenementId, {}, nullptr); }
void OrgCtrl::OnTenementExited(const OrgExitEvent* e) { DelTenement(e->TenementId); }
void OrgCtrl::OnTenementDeleted(const OrgTenementEvent* e) { DelTenement(e->TenementId); }
void OrgCtrl::OnMemberRemoved(const OrgMemberRemovedEvent* e) {
    // If the removed person is the user, the whole tenement disappears from the tree; for anybody
    // else it stays and is only refreshed.
    if (e->UserJid == OwnBareJid()) DelTenement(e->TenementId);
    else UpdateTenement(e->TenementId, {}, nullptr);
}
// The main company may differ from the one before, so more than one tenement can change and the
// whole organisation is asked for.
void OrgCtrl::OnMainCorpSet(const OrgTenementEvent*) { UpdateOrganization({}, nullptr); }
void OrgCtrl::OnVCardUpdatedEvent(const VCardVersion* e) { Fetch({e->Jid}); }
void OrgCtrl::OnDoUpdateVCardEvent(const VCardVersion*) { Fetch({OwnBareJid()}); }

// ---- vCards

void OrgCtrl::ApplyVCards(std::vector<VCard> cards, bool addMissing, std::uint64_t request) {
    // A refresh of cached cards (an update's thousands) drops the others here when no slice waits:
    // none could be cached before its own slice.
    if (!addMissing && !m_vcardSlices.Waiting())
        std::erase_if(cards, [&](const VCard& card) { return !m_vcardCache.Find(card.Id); });
    // Large batches are cut up so that one turn does not carry them whole. With a slice size of n,
    // 2n + 1 cards give slices of n, n and 1.
    for (std::size_t first = 0; first < cards.size(); first += kSliceVCards) {
        const auto begin = cards.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = cards.begin() + static_cast<std::ptrdiff_t>(std::min(cards.size(), first + kSliceVCards));
        // Each step owns its cards, as the vector they come from ends with this call; mutable lets
        // the step move them on when it runs.
        auto step = [this, slice = std::vector<VCard>(std::make_move_iterator(begin), std::make_move_iterator(end)),
                     addMissing, request]() mutable { ApplyVCardSlice(std::move(slice), addMissing, request); };
        if (first == 0) m_vcardSlices.Then(std::move(step));
        else m_vcardSlices.Add(std::move(step));
    }
}

void OrgCtrl::ApplyVCardSlice(std::vector<VCard> cards, bool addMissing, std::uint64_t request) {
    std::erase_if(cards, [&](const VCard& card) {
        if (!addMissing && !m_vcardCache.Find(card.Id)) return false;  // the cache leaves it out anyway
        // Remembers which request last set each card. If request 7 is answered before request 5,
        // the entry holds 7, and the card from 5 is then dropped because 7 > 5. An equal number is
        // accepted.
        auto [setBy, added] = m_vcardSetBy.try_emplace(card.Id, request);
        if (added) return false;
        if (setBy->second > request) return true;
        setBy->second = request;
        return false;
    });
    // VCardChanged is emitted from within Apply, while the old card still exists for the listeners
    // to compare.
    auto avatars = m_vcardCache.Apply(std::move(cards), addMissing,
                                      [this](const VCard* old, const VCard* now) { VCardChanged.Emit(old, now); });
    if (!avatars.empty() && m_avatars) m_avatars->SetAvatars(avatars);
}

void OrgCtrl::Fetch(const std::vector<CString>& jids, std::vector<CString> pending) {
    // The number is drawn when the request is sent, so cards are ranked by the order of asking,
    // not by the order of the answers.
    m_vcardUpdater->GetVCards(jids, VCardUpdater::Done(this, &OrgCtrl::OnFetchedVCards),
                              new VCardRequestContext(std::move(pending), StartVCardRequest()));
}

const VCard* OrgCtrl::GetVCard(const CString& jid, bool refresh) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Asked even when the card is cached; the caller gets the cached one at once and the newer one
    // through VCardChanged.
    if (refresh) Fetch({jid});
    if (const VCard* card = m_vcardCache.Find(jid)) return card;
    // A lookup for this JID is already on its way, so repeated calls, as from a list being
    // redrawn, start no second one.
    if (m_pendingVCardJids.count(jid) || !m_store) return nullptr;
    m_pendingVCardJids.insert(jid);
    m_vcardReads.push_back(jid);
    // Only the first JID of a batch posts the read. Three different uncached JIDs asked for in one
    // turn therefore give one task and one store read with all three.
    if (m_vcardReads.size() > 1) return nullptr;
    // The read follows the turn; without the dispatcher it goes at once.
    const std::weak_ptr<OrgCtrl*> life = m_life;
    if (!DispatchTask(m_dispatcher, LogicalThread::UI, [life] {
            if (auto self = life.lock()) (*self)->ReadStoredVCards();
        }))
        ReadStoredVCards();
    return nullptr;
}

void OrgCtrl::ReadStoredVCards() {
    // The list can be empty by now, because a logout may come between posting this read and its
    // turn.
    if (m_vcardReads.empty() || !m_store) return;
    // The context keeps the JIDs until the answer, which lists only the cards found;
    // OnStoredVCards needs them to tell which are missing.
    auto* context = new VCardRequestContext(std::exchange(m_vcardReads, {}), kStoredCards);
    m_store->GetVCards(context->m_pending,
                       IOrgStorage::Callback<IOrgStorage::VCardsResult>(this, &OrgCtrl::OnStoredVCards), context);
}

// The cards found go to the cache in the order they were asked; the JIDs without one are fetched.
void OrgCtrl::OnStoredVCards(AsyContext* context, IOrgStorage::VCardsResult* r) {
    const std::vector<CString>& asked = static_cast<VCardRequestContext*>(context)->m_pending;
    std::map<CString, VCard*> found;
    // Points into the result's own list, from which the cards are moved out below.
    for (VCard& card : r->vcards) found.emplace(card.Id, &card);
    std::vector<VCard> cards;
    std::vector<CString> missing;
    for (const CString& jid : asked) {
        auto it = found.find(jid);
        if (it == found.end()) {
            // Stays marked as pending, since the lookup goes on with the server; OnFetchedVCards
            // releases it. After a failed read the list is empty, so each JID asked takes this
            // way.
            missing.push_back(jid);
            continue;
        }
        m_pendingVCardJids.erase(jid);
        cards.push_back(std::move(*it->second));
        found.erase(it);
    }
    if (!cards.empty()) ApplyVCards(std::move(cards), true, kStoredCards);
    for (std::size_t first = 0; first < missing.size(); first += kFetchVCardsPerRequest) {
        std::vector<CString> part(missing.begin() + static_cast<std::ptrdiff_t>(first),
                                  missing.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(missing.size(), first + kFetchVCardsPerRequest)));
        // The same JIDs are passed twice: once as those to ask for, once as the lookups to release
        // when the answer comes.
        Fetch(part, part);
    }
}

void OrgCtrl::OnFetchedVCards(AsyContext* context, VCardUpdateResult* r) {
    // Released whatever the result, so after a failure the next GetVCard may try again.
    if (const auto* c = static_cast<VCardRequestContext*>(context))
        for (const CString& jid : c->m_pending) m_pendingVCardJids.erase(jid);
    ApplyVCards(std::move(r->VCards), true, RequestOf(context));
}

void OrgCtrl::SearchVCard(const VCardSearchRequest& request, ReplyFn done, AsyContext* context) {
    m_store->SearchVCard(request, IOrgStorage::Callback<IOrgStorage::VCardsResult>(this, &OrgCtrl::OnSearchVCard),
                         new CallerContext(done, context));
}

void OrgCtrl::OnSearchVCard(AsyContext* context, IOrgStorage::VCardsResult* r) {
    // A search does not fill the cache (a broad keyword finds thousands): the cards cached already are
    // refreshed, the others are the caller's for the time of its completion.
    const std::vector<VCard> cards = std::move(r->vcards);
    std::vector<std::pair<CString, CString>> avatars;
    // Collected before ApplyVCards, for the cards that are not cached; the avatars of cached ones
    // are set with their slices.
    for (const VCard& c : cards)
        if (!m_vcardCache.Find(c.Id)) avatars.emplace_back(c.Id, c.GetAttr(VCardField::kAvatar));
    // A copy is handed over, because the caller receives pointers into this list below.
    ApplyVCards(cards, false, kStoredCards);
    if (!avatars.empty() && m_avatars) m_avatars->SetAvatars(avatars);
    OrgVCardsResult found{r->code, {}};
    for (const VCard& c : cards) {
        // The cached card is preferred: it may be newer than the stored one, since ApplyVCardSlice
        // drops cards of a lower request number.
        const VCard* cached = m_vcardCache.Find(c.Id);
        found.vcards.push_back(cached ? cached : &c);
    }
    // Must run within this function, because the pointers refer to the local list.
    static_cast<CallerContext*>(context)->Reply(&found);
}

void OrgCtrl::SubscribeVCard(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    std::vector<CString> ask;
    // insert tells whether the JID is new and records it in the same step. With a subscribed
    // already, asking for a, b, b sends only b.
    for (const CString& jid : jids)
        if (m_subscribedJids.insert(jid).second) ask.push_back(jid);
    // Nothing is left to ask, so the caller is answered at once with success and an empty list.
    if (ask.empty()) {
        VCardVersionsResult none{0, {}};
        CompleteRequest(done, context, &none);
        return;
    }
    m_proto->SubscribeVCard(ask, ReplyFn(this, &OrgCtrl::OnSubscribeVCard), new CallerContext(done, context));
}

void OrgCtrl::OnSubscribeVCard(AsyContext* context, void* result) {
    auto* r = static_cast<VCardVersionsResult*>(result);
    std::vector<CString> refresh;
    for (const VCardVersion& v : r->versions) {
        const VCard* cached = m_vcardCache.Find(v.Jid);
        // Fetched when no card is cached or either version differs. A failed reply has no versions
        // and so fetches nothing.
        if (!cached || cached->Version != v.Version || cached->MainVersion != v.MainVersion) refresh.push_back(v.Jid);
    }
    if (!refresh.empty()) Fetch(refresh);
    static_cast<CallerContext*>(context)->Reply(r);
}

void OrgCtrl::GetVCardByKey(const CString& key, ReplyFn done, AsyContext* context) {
    m_proto->GetVCardByKey(key, ReplyFn(this, &OrgCtrl::OnVCardByKey), new CallerContext(done, context));
}

void OrgCtrl::OnVCardByKey(AsyContext* context, void* result) {
    auto* r = static_cast<VCardByKeyResult*>(result);
    std::vector<VCard> cards;
    // Copied, not moved, because the caller still receives the same reply below. The cards go to
    // the store but not to the cache.
    for (const auto& e : r->entries) cards.push_back(e.card);
    if (!cards.empty() && m_store) m_store->SetVCards(std::move(cards), {}, nullptr);
    static_cast<CallerContext*>(context)->Reply(r);
}

void OrgCtrl::GetSelfVCardMetas(ReplyFn done, AsyContext* context) {
    m_proto->GetVCardMetas(ReplyFn(this, &OrgCtrl::OnSelfVCardMetas), new CallerContext(done, context));
}

void OrgCtrl::OnSelfVCardMetas(AsyContext* context, void* result) {
    auto* r = static_cast<VCardMetasResult*>(result);
    auto* c = static_cast<CallerContext*>(context);
    if (r->code != 0) {
        SelfVCardMetasResult failed{r->code, nullptr};
        return c->Reply(&failed);
    }
    // Null while the card is not cached, but the call also starts its lookup, so a later request
    // can succeed.
    const VCard* own = GetVCard(OwnBareJid(), false);
    if (!own) {
        SelfVCardMetasResult failed{-1, nullptr};
        return c->Reply(&failed);
    }
    // The metas are put on a copy; the cached card is shared with other readers and stays
    // unchanged.
    VCard copy = *own;
    copy.Metas().clear();
    for (const VCardMetaDef& m : r->metas) {
        copy.Metas().push_back(VCardMeta{m.MetaName, m.TenementId, m.AttrKey, m.Value});
        // A field that has a rule but no value gets an empty one. A rule for key K in tenement T
        // without a value adds K, T and an empty text, so the caller finds an entry for each rule.
        if (copy.GetAttrValues(m.AttrKey, m.TenementId).empty()) copy.AddAttr(m.AttrKey, m.TenementId, CString());
    }
    SelfVCardMetasResult found{0, &copy};
    c->Reply(&found);
}

void OrgCtrl::SetSelfVCardAttr(const CString& key, const CString& tenementId, const CString& value, ReplyFn done,
                               AsyContext* context) {
    if (key != VCardField::kAvatar) {
        // Completion and context go directly to the request, which owns the context from then on,
        // so no wrapper is needed.
        m_proto->UpdateVCard(key, tenementId, value, done, context);
        return;
    }
    if (!m_avatars) {
        OrgCodeResult failed{-1};
        CompleteRequest(done, context, &failed);
        return;
    }
    m_avatars->SendAvatar(value, IAvatarCtrl::SendCallback(this, &OrgCtrl::OnAvatarUploaded),
                          new CallerContext(done, context));
}

void OrgCtrl::OnAvatarUploaded(AsyContext* context, const CodeAndPath* result) {
    auto* c = static_cast<CallerContext*>(context);
    if (!result || result->code != 0) {
        OrgCodeResult failed{-1};
        return c->Reply(&failed);
    }
    // The caller's context changes hands here: the wrapper is deleted after this call, and without
    // Release it would delete a context that the next request still uses.
    auto [done, caller] = c->Release();
    // Sends the path the upload returned in place of the local picture, with no tenement given.
    m_proto->UpdateVCard(VCardField::kAvatar, CString(), result->path, done, caller);
}

void OrgCtrl::ExitTenement(const CString& tenementId, ReplyFn done, AsyContext* context) {
    m_proto->ExitTenement(tenementId, ReplyFn(this, &OrgCtrl::OnProtoResult), new CallerContext(done, context));
}

void OrgCtrl::SetMainCorp(const CString& tenementId, ReplyFn done, AsyContext* context) {
    m_proto->SetMainCorp(tenementId, ReplyFn(this, &OrgCtrl::OnProtoResult), new CallerContext(done, context));
}

void OrgCtrl::OnProtoResult(AsyContext* context, void* result) {
    // The caller is promised an OrgCodeResult, a type of its own, so the code is copied over
    // instead of passing the reply's pointer on.
    OrgCodeResult code{static_cast<OrgPlainResult*>(result)->code};
    static_cast<CallerContext*>(context)->Reply(&code);
}

void OrgCtrl::IsChatAvailable(const CString& jid, ReplyFn done, AsyContext* context) {
    // Nothing is kept or changed here, so the caller's completion gets the protocol's reply
    // directly; the next two requests work the same way.
    m_proto->IsChatAvailable(jid, done, context);
}

void OrgCtrl::GetFullDepartment(const CString& jid, const CString& tenementId, ReplyFn done, AsyContext* context) {
    m_proto->GetFullDepartment(jid, tenementId, done, context);
}

void OrgCtrl::CheckPrivilege(const CString& jid, const CString& tenementId, int privilege, ReplyFn done,
                             AsyContext* context) {
    m_proto->CheckPrivilege(jid, tenementId, privilege, done, context);
}
