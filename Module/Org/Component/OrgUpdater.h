#pragma once
// Brings the organisation directory up to date: builds the tree from the store (Org.db), asks the server
// for the user's tenements (all, or one), compares them with the tree, and for every new or changed
// tenement fetches the department packages and then the membership packages (OrgPackages), merging each
// file into the tree (OrgBuilder). The caller receives the new tree, its members' JIDs and what changed,
// also as the store's rows; the updater never writes the store. Copying the caller's tree, unpacking,
// decoding, comparing and making those lists run on the updater's thread (5); every other step and the completion on the
// user-interface thread, from which Load and Update are called.
//
// A run has no time-out of its own: it ends with the store's, the protocol's and the file stack's
// completions. Runs are independent; a caller that must not install an older run's tree after a newer
// one's starts the next run after the last has completed (OrgCtrl does).
#include <memory>
#include <set>
#include <unordered_set>

#include "Module/Org/Component/OrgTree.h"
#include "Module/Org/Component/OrgPackages.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class IOrgStorage;
class IOrgProto;
class ITrdDispatch;
class IFileTransfer;
namespace FTRAN {
class IFileTokenService;
}

// What a run's completion receives, valid during the call.
struct OrgUpdateResult {
    int Result = -1;      // 0 success, -1 failure
    bool IsLoad = false;  // started by Load (also when the load went on to the server)
    CString TenementId;   // the tenement Update asked for; empty for all and for Load
    std::unique_ptr<OrgTree> Tree;  // the new tree on success (the completion may take it), else null
    std::set<CString> MemberIds;    // on success, the JIDs of Tree's members (collected on the updater's thread)
    OrgChanges* Changes = nullptr;  // what the run added, updated and deleted; freed after the completion
    OrgStoreRows Rows;  // on success, Changes as the store's rows (built on the updater's thread); may be taken
};

class OrgUpdater {
public:
    using Done = fastdelegate::FastDelegate<void(AsyContext*, OrgUpdateResult*)>;

    OrgUpdater(IOrgStorage* store, IOrgProto* proto, ITrdDispatch* dispatcher, FTRAN::IFileTokenService* tokens,
               IFileTransfer* transfer);
    // Runs still on their way finish without calling their completions (their contexts are deleted).
    virtual ~OrgUpdater();
    OrgUpdater(const OrgUpdater&) = delete;
    OrgUpdater& operator=(const OrgUpdater&) = delete;

    // The tree from the store; when the store holds no tenement, an update of all tenements follows.
    virtual void Load(Done done, AsyContext* context);
    // The tree from the store alone (empty when it holds no tenement): the server is not asked.
    virtual void LoadStored(Done done, AsyContext* context);
    // Works on a copy of `tree` (null: the tree from the store); an empty tenement id updates all
    // tenements. The caller's tree is never touched; it is copied on the updater's thread, so until the
    // completion the caller leaves it unchanged and frees it, if at all, on that thread (behind the copy).
    virtual void Update(const OrgTree* tree, const CString& tenementId, Done done, AsyContext* context);

private:
    class Run;
    friend class Run;

    const OrgPackages::Services m_services;
    std::unordered_set<Run*> m_runs;  // user-interface thread
};
