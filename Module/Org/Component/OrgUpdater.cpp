/*
 * Runs one update of the organisation directory as a chain of asynchronous steps: read the store
 * or copy the caller's tree, compare tenements, then merge department packages and after them
 * membership packages. Control alternates between the user-interface thread, which sends requests
 * and takes replies, and the updater's thread, which does the heavy work on the run's own tree.
 * Each stage is asked for from what the previous one recorded in the change set, so the order is
 * fixed and a stage with nothing to ask ends the run early. Every outcome goes through Succeed or
 * Fail into Finish, which answers the caller once.
 */
#include "Module/Org/Component/OrgUpdater.h"

#include <unordered_set>

#include "Module/Org/Component/OrgBuilder.h"
#include "Module/Org/Component/OrgCodec.h"
#include "Module/Org/Component/OrgPackages.h"
#include "Module/Org/IOrgProto.h"
#include "Module/Org/IOrgStorage.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kOrgUpdaterTag = "Org";

using win32::ElapsedMs;

// Keeps the departments that are still in the tree (a later file of the run may have freed one that an
// earlier file reported), each once.
void KeepLive(const OrgTree& tree, std::vector<DepartmentNode*>& list) {
    // The pointers in the list may refer to freed nodes, so they are compared as addresses and not
    // dereferenced. Example: with the list {A, B, A} and a tree that holds A but no longer B, the
    // first A stays, B goes as not live, and the second A goes because its insert into `seen`
    // fails.
    std::vector<DepartmentNode*> all;
    for (const auto& t : tree) OrgBuilder::CollectDepartments(*t, all);
    const std::unordered_set<DepartmentNode*> live(all.begin(), all.end());
    std::unordered_set<DepartmentNode*> seen;
    std::erase_if(list, [&](DepartmentNode* d) { return !live.count(d) || !seen.insert(d).second; });
}

}  // namespace

// One Load or Update, from its start to its completion. It lives as long as a request or step of it
// waits (each holds it, see OrgPackages::Hold); between steps it is touched by one thread at a time.
class OrgUpdater::Run : public std::enable_shared_from_this<OrgUpdater::Run> {
public:
    Run(OrgUpdater* owner, Done done, AsyContext* context, bool isLoad, const CString& tenementId,
        bool storedOnly = false)
        : m_owner(owner), m_done(done), m_context(context), m_domain(OrgPackages::AccountDomain()),
          m_storedOnly(storedOnly) {
        m_result.IsLoad = isLoad;
        m_result.TenementId = tenementId;
        // The owner keeps a plain pointer, not a share: it is there so that the owner's destructor
        // can reach the run, and it is taken out again by Finish or by the destructor below.
        m_owner->m_runs.insert(this);
    }
    // A run that ended unfinished (a request of it was dropped) leaves its caller unanswered, as a reply
    // map does, and nothing in the temporary folder.
    ~Run() {
        // Finish has already left the owner's set and given up the context, so a finished run has
        // nothing to release here.
        if (m_finished) return;
        OrgPackages::Remove(m_archives);
        if (m_owner) m_owner->m_runs.erase(this);
        delete m_context;
    }

    // Called by the owner's destructor. With a null owner, Finish deletes the context instead of
    // calling the completion, and nothing touches the owner's set any more.
    void Orphan() { m_owner = nullptr; }

    // The three reads are posted together: the store answers them in order, without waiting here
    // between them.
    void ReadStore() {
        m_tree = std::make_unique<OrgTree>();
        // The callbacks hold a bare pointer to the run; the context from Held() is what keeps it
        // alive. Each read needs a context of its own, because each is deleted when its request
        // ends.
        m_services.store->GetTenements(IOrgStorage::Callback<IOrgStorage::TenementsResult>(this, &Run::OnStoredTenements),
                              Held());
        m_services.store->GetDepartments(IOrgStorage::Callback<IOrgStorage::DepartmentsResult>(this, &Run::OnStoredDepartments),
                                Held());
        m_services.store->GetMembers(IOrgStorage::Callback<IOrgStorage::MembersResult>(this, &Run::OnStoredMembers), Held());
    }

    // The copy is made on the updater's thread (twenty thousand members take milliseconds to copy);
    // the caller keeps its tree as it is meanwhile (see Update).
    void Start(const OrgTree& tree) {
        // The lambda takes the caller's tree by address, not by value, which is why that tree has
        // to stay unchanged until the copy is made.
        OnWorker([source = &tree](Run& run) { run.m_tree = std::make_unique<OrgTree>(OrgBuilder::CopyTree(*source)); },
                 [](Run& run) { run.AskTenements(); });
    }

private:
    // ---- the store
    void OnStoredTenements(AsyContext*, IOrgStorage::TenementsResult* r) {
        m_tenementRows = std::move(r->tenements);
        OnStored();
    }
    void OnStoredDepartments(AsyContext*, IOrgStorage::DepartmentsResult* r) {
        m_departmentRows = std::move(r->departments);
        OnStored();
    }
    void OnStoredMembers(AsyContext*, IOrgStorage::MembersResult* r) {
        m_memberRows = std::move(r->members);
        OnStored();
    }
    void OnStored() {
        // The first two answers only park their rows; the third starts the build, when all three
        // row sets are present.
        if (++m_storeReads < 3) return;
        OnWorker(
            [](Run& run) {
                const std::uint64_t start = GetTickCount64();
                // The order matters: departments are placed under tenements and members under
                // departments, so each level must exist before the next is loaded.
                OrgBuilder::LoadTenements(run.m_tenementRows, *run.m_tree);
                OrgBuilder::Load(std::move(run.m_departmentRows), *run.m_tree);
                OrgBuilder::Load(std::move(run.m_memberRows), *run.m_tree);
                run.m_tenementRows = {};
                KLOG_INFO(kOrgUpdaterTag, u"load data time : time = %d", ElapsedMs(start));

            },
            [](Run& run) {
                // A load ends here if the store gave at least one tenement, or if just the store
                // was wanted. An Update without a caller's tree also comes through here, but
                // IsLoad is false for it, so it goes on to the server whatever the store held.
                if (run.m_result.IsLoad && (!run.m_tree->empty() || run.m_storedOnly)) return run.Succeed();
                run.AskTenements();
            });
    }

    // ---- tenements
    void AskTenements() {
        if (m_result.TenementId.IsEmpty())
            m_services.proto->GetTenements(false, IOrgProto::ReplyFn(this, &Run::OnTenements), Held());
        else
            m_services.proto->GetTenement(m_result.TenementId, false, IOrgProto::ReplyFn(this, &Run::OnTenement), Held());
    }
    void OnTenements(AsyContext*, void* reply) {
        auto* r = static_cast<OrgTenementsResult*>(reply);
        if (r->code != 0) return Fail(u"get tenements fail");
        m_serverTenements.reserve(r->tenements.size());
        for (OrgTenementEntry& e : r->tenements) m_serverTenements.push_back(std::move(e.Tenement));
        // The records are kept in a member rather than passed along, since the reply is not relied
        // on after this handler and the comparison runs later on the other thread.
        OnWorker([](Run& run) { OrgBuilder::CompareTenements(*run.m_tree, run.m_serverTenements, run.m_changes); },
             [](Run& run) { run.AskDepartments(); });
    }
    void OnTenement(AsyContext*, void* reply) {
        auto* r = static_cast<OrgTenementResult*>(reply);
        // A reply without its tenement carries nothing to compare.
        if (r->code != 0 || r->tenement.Tenement.Id.IsEmpty()) return Fail(u"get tenement fail");
        m_serverTenements.push_back(std::move(r->tenement.Tenement));
        // One record says nothing about the user's other tenements, so this uses the one-tenement
        // comparison instead of the list one. Index 0 is valid because a run asks for either the
        // list or a single tenement, and the record was pushed just above.
        OnWorker([](Run& run) { OrgBuilder::CompareTenement(run.m_serverTenements[0], *run.m_tree, run.m_changes); },
             [](Run& run) { run.AskDepartments(); });
    }

    // ---- department packages
    void AskDepartments() {
        std::vector<CString> ids;
        for (const TenementNode* t : m_changes.Tenements.Added) ids.push_back(t->Id);
        for (const TenementNode* t : m_changes.Tenements.Updated) ids.push_back(t->Id);
        // Deleted tenements need no package. If deletions are all that changed, the run succeeds
        // here and they still reach the caller through the change set and the rows.
        if (ids.empty()) return Succeed();
        m_services.proto->LoadDepartments(ids, IOrgProto::ReplyFn(this, &Run::OnDepartmentUrls), Held());
    }
    void OnDepartmentUrls(AsyContext*, void* reply) {
        auto* r = static_cast<OrgTextsResult*>(reply);
        if (r->code != 0) return Fail(u"load departments fail");
        Download(std::move(r->texts), [](Run& run) {
            for (const CString& archive : run.m_archives) {
                OrgPackages::ReadFiles(archive, [&](const CString& text) {
                    std::vector<DepartmentInfo> rows;
                    std::vector<CString> tenementIds;
                    OrgCodec::ParseDepartment(text, rows, tenementIds);
                    // Each file brings its rows together with the ids of the tenements it speaks
                    // for, and is compared with just those tenements in the tree. The results of
                    // all files gather in the same change set.
                    OrgBuilder::Compare(run.m_changes.Departments, OrgBuilder::FindTenements(tenementIds, *run.m_tree),
                                        rows);
                });
            }
            // ReadFiles has already removed the archives, so the names are dropped to keep Fail
            // and the destructor from removing them again.
            run.m_archives.clear();
            // This has to come before AskMembers and StoreRows, which read through these pointers.
            KeepLive(*run.m_tree, run.m_changes.Departments.Added);
            KeepLive(*run.m_tree, run.m_changes.Departments.Updated);
        }, [](Run& run) { run.AskMembers(); });
    }

    // ---- membership packages
    void AskMembers() {
        std::vector<CString> tenementIds;
        std::vector<OrgDepartmentRef> departments;
        // With an updated tenement, members are asked for by department, so that its unchanged
        // departments are left out; Departments.Added then also covers those created under new
        // tenements. With new tenements alone, whole tenements are asked for. Example: T1 added
        // and T2 updated with one changed department D7 sends T1's departments and D7 with their
        // versions, and no tenement ids; T1 added alone sends just T1's id.
        if (!m_changes.Tenements.Updated.empty()) {
            for (const DepartmentNode* d : m_changes.Departments.Added) departments.push_back({d->Id, d->Version});
            for (const DepartmentNode* d : m_changes.Departments.Updated) departments.push_back({d->Id, d->Version});
        } else {
            for (const TenementNode* t : m_changes.Tenements.Added) tenementIds.push_back(t->Id);
        }
        // Reached with both lists empty when, for instance, an updated tenement merely lost
        // departments; there are no memberships to fetch then.
        if (tenementIds.empty() && departments.empty()) return Succeed();
        m_services.proto->LoadDepartmentMembers(tenementIds, departments, IOrgProto::ReplyFn(this, &Run::OnMemberUrls), Held());
    }
    void OnMemberUrls(AsyContext*, void* reply) {
        auto* r = static_cast<OrgTextsResult*>(reply);
        if (r->code != 0) return Fail(u"load department members fail");
        Download(std::move(r->texts), [](Run& run) {
            for (const CString& archive : run.m_archives) {
                OrgPackages::ReadFiles(archive, [&](const CString& text) {
                    const std::uint64_t start = GetTickCount64();
                    std::vector<MemberInfo> rows;
                    std::vector<CString> departmentIds;
                    OrgCodec::ParseMember(text, run.m_domain, rows, departmentIds);
                    // Membership changes are not recorded separately: the rows replace or fill the
                    // departments named in the file, and the store's member rows are later taken
                    // from the changed departments.
                    OrgBuilder::Compare(OrgBuilder::FindDepartments(departmentIds, *run.m_tree), rows);
                    KLOG_INFO(kOrgUpdaterTag, u"compare members time : time = %d", ElapsedMs(start));
                });
            }
            run.m_archives.clear();
        }, [](Run& run) { run.Succeed(); });
    }

    // ---- steps
    // work(run) on the updater's thread, then then(run) here.
    template <class Work, class Then>
    void OnWorker(Work work, Then then) {
        // A refused step means that neither part will run, so the run has to be ended here or its
        // caller would get no answer.
        if (!OrgPackages::Post(m_services.dispatcher, shared_from_this(), work, then)) Fail(u"dispatch fail");
    }

    // The packages of `urls`, then read(run) on the updater's thread and then(run) here.
    template <class Read, class Then>
    void Download(std::vector<CString> urls, Read read, Then then) {
        OrgPackages::Download(m_services.tokens, m_services.transfer, std::move(urls),
                              [run = shared_from_this(), read, then](OrgPackages::Downloaded& d) {
                                  // The archives that did arrive were removed before this call, so
                                  // there is nothing to take over on failure.
                                  if (d.code != 0) return run->Fail(u"download packages fail");
                                  // Kept in the run before the step is posted, so that Fail can
                                  // remove the files if the step is refused, and the destructor if
                                  // it is dropped.
                                  run->m_archives = std::move(d.archives);
                                  run->OnWorker(read, then);
                              });
    }

    // The members' JIDs and the store's rows are made here too: twenty thousand of each take tens of
    // milliseconds.
    void Succeed() {
        OnWorker(
            [](Run& run) {
                OrgBuilder::CollectMemberIds(*run.m_tree, run.m_result.MemberIds);
                run.m_result.Rows = OrgBuilder::StoreRows(*run.m_tree, run.m_changes);
            },
            [](Run& run) {
                run.m_result.Result = 0;
                // Moving the pointer leaves the nodes where they are, so the change set's pointers
                // stay valid in the tree the caller receives.
                run.m_result.Tree = std::move(run.m_tree);
                run.Finish();
            });
    }
    // The result carries no tree on this path, as m_tree is not moved into it.
    void Fail(const char16_t* what) {
        KLOG_ERROR(kOrgUpdaterTag, u"%s : teneId = %s", what, m_result.TenementId);
        OrgPackages::Remove(m_archives);
        m_result.Result = -1;
        Finish();
        m_tree.reset();  // only now: the changes handed to the caller point into it
    }
    void Finish() {
        KX_DCHECK_ON_THREAD(LogicalThread::UI);
        // Set first, so that the destructor leaves the owner and the context alone from here on.
        m_finished = true;
        m_result.Changes = &m_changes;
        if (m_owner) {
            // The run leaves the set before the completion is called, and the owner is not used
            // after it, so the completion may start another run or destroy the updater.
            m_owner->m_runs.erase(this);
            CompleteRequest(m_done, m_context, &m_result);
        } else {
            delete m_context;
        }
        m_context = nullptr;
    }
    // A new context per request, each holding a share in the run; the run is freed when the last
    // of them and the last posted step are gone.
    AsyContext* Held() { return new OrgPackages::Hold<Run>(shared_from_this()); }

    OrgUpdater* m_owner;
    // A copy, so that an orphaned run can still reach the services. It is initialised from
    // m_owner, which therefore must stay declared before it.
    const OrgPackages::Services m_services = m_owner->m_services;
    Done m_done;
    AsyContext* m_context;
    // Read once at the start, on the user-interface thread, and used later on the updater's
    // thread.
    const CString m_domain;
    const bool m_storedOnly;  // LoadStored's: ends with the store's tree
    OrgUpdateResult m_result;
    std::unique_ptr<OrgTree> m_tree;
    OrgChanges m_changes;
    std::vector<TenementRecord> m_tenementRows;
    std::vector<DepartmentInfo> m_departmentRows;
    std::vector<MemberInfo> m_memberRows;
    int m_storeReads = 0;
    std::vector<TenementRecord> m_serverTenements;
    // Holds names just from the end of a download until its files have been read.
    std::vector<CString> m_archives;
    bool m_finished = false;
};

OrgUpdater::OrgUpdater(IOrgStorage* store, IOrgProto* proto, ITrdDispatch* dispatcher,
                       FTRAN::IFileTokenService* tokens, IFileTransfer* transfer)
    : m_services{store, proto, dispatcher, tokens, transfer} {}

OrgUpdater::~OrgUpdater() {
    // Orphan does not change the set, so it can be walked directly. The runs go on with their own
    // copy of the services.
    for (Run* run : m_runs) run->Orphan();
}

void OrgUpdater::Load(Done done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The temporary pointer may go at the end of this line: by then the store's requests hold the
    // run. It must be made as a shared pointer, since Held() calls shared_from_this.
    std::make_shared<Run>(this, done, context, true, CString())->ReadStore();
}

void OrgUpdater::LoadStored(Done done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    std::make_shared<Run>(this, done, context, true, CString(), true)->ReadStore();
}

void OrgUpdater::Update(const OrgTree* tree, const CString& tenementId, Done done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto run = std::make_shared<Run>(this, done, context, false, tenementId);
    // Without a tree the store is read first and the update then continues from OnStored as it
    // would from the copy.
    if (tree) run->Start(*tree);
    else run->ReadStore();
}
