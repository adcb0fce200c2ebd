#pragma once
// One incremental update of the older organisation directory by IQ requests: the tenements with their
// departments, compared with the stored departments (or, while the store cannot answer, with the current
// tree); the members of new and renamed departments; the vCards of members not known yet. The new tree is
// built and the changes written to the store in one transaction on the stores' thread; the completion
// returns to the user-interface thread. Runs must not overlap.
#include <functional>
#include <memory>
#include <vector>

#include "Module/Service/Ctrl_/OldOrgData.h"
#include "Module/Service/Proto_/IProto_Org.h"

class ICtrl_Org;
class ITrdDispatch;

namespace ORG {

class OldOrgUpdater {
public:
    struct Result {
        int Code = -1;
        int Changed = 0;
        std::unique_ptr<OldOrgData> NewTree;  // the receiver's after a success
    };
    using Completion = std::function<void(Result&)>;

    OldOrgUpdater(ICtrl_Org* ctrl, ITrdDispatch* dispatcher) : m_ctrl(ctrl), m_dispatcher(dispatcher) {}
    OldOrgUpdater(const OldOrgUpdater&) = delete;
    OldOrgUpdater& operator=(const OldOrgUpdater&) = delete;

    // `current` (may be null) must stay unchanged until the completion ran.
    void Start(const OldOrgData* current, Completion completion);
    // Empties the working lists.
    void Reset();
    bool IsRunning() const { return m_running; }
    // The owner lets go: an idle updater is deleted at once, a running one when its run ends, without
    // calling its completion.
    static void Abandon(OldOrgUpdater* updater);

    // What the last run compared (for the owner's log and the tests).
    const std::vector<CString>& Added() const { return m_added; }
    const std::vector<CString>& Removed() const { return m_removed; }
    const std::vector<CString>& NameChanged() const { return m_nameChanged; }
    const std::vector<CString>& Requested() const { return m_requested; }

private:
    class BuildContext;

    void OnGotTenements(AsyContext*, void* reply);
    void OnGotMemberList(AsyContext*, void* reply);
    void OnGotVCards(AsyContext*, void* reply);
    void Build(OldOrgData& tree);  // stores' thread
    void Store(const OldOrgData& tree);  // stores' thread
    void Finish(int code);

    ICtrl_Org* m_ctrl;
    ITrdDispatch* m_dispatcher;
    bool m_running = false;
    bool m_abandoned = false;
    int m_changed = 0;
    bool m_parentChanged = false;
    const OldOrgData* m_old = nullptr;
    std::unique_ptr<OldOrgData> m_new;
    Completion m_completion;
    std::shared_ptr<std::vector<TenementEntry>> m_tenements;
    std::vector<CString> m_added, m_removed, m_nameChanged, m_unchanged, m_requested;
    std::vector<DepartmentUsers> m_memberLists;
    std::vector<CString> m_newMembers;
    std::vector<std::shared_ptr<const VCard>> m_vcards;
};

}  // namespace ORG
