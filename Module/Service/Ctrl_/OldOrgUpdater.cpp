/*
 * Compares the server's tenements and departments with what is already known, fetches what is
 * missing and turns the result into a fresh tree. Control runs as a chain of replies: Start,
 * OnGotTenements, OnGotMemberList, OnGotVCards, then Build and Store in one dispatched task, then
 * Finish. Each step leaves its findings in member lists that the later steps read, so the order is
 * fixed. A failed or abandoned step goes straight to Finish, which can delete the updater, so
 * nothing may touch members after calling it.
 */
#include "Module/Service/Ctrl_/OldOrgUpdater.h"

#include <algorithm>
#include <map>
#include <set>

#include "Module/Service/Ctrl_/ICtrl_Org.h"
#include "Module/Service/DispatchTask.h"
#include "base/Logger.h"

namespace ORG {

namespace {

constexpr const char* kOldOrgUpdaterTag = "OrgLoader";

// A department's parent as the tree keeps it: its tenement's id when it has none.
CString ParentOf(const CString& parentId, const CString& tenementId) { return parentId.IsEmpty() ? tenementId : parentId; }

}  // namespace

// Carries the updater through the dispatched task. The raw pointer stays valid because Abandon
// does not delete a running updater, and m_running is cleared only in Finish, which is the task's
// last step.
class OldOrgUpdater::BuildContext : public AsyContext {
public:
    explicit BuildContext(OldOrgUpdater* updater) : updater(updater) {}
    OldOrgUpdater* updater;
    // Set after Build and Store have both returned, so the final step reports -1 unless the whole
    // work was done.
    bool ok = false;
};

void OldOrgUpdater::Abandon(OldOrgUpdater* updater) {
    if (!updater) return;
    if (updater->m_running) {
        // The replies still to come hold a pointer to this object, so it has to outlive them. The
        // flag is read at the next reply or in Finish, which then deletes.
        updater->m_abandoned = true;
    } else {
        delete updater;
    }
}

// Start calls this rather than Finish, so the lists of the last run stay readable through Added,
// Removed and the like until the next one. It must not be called in the middle of a run: Build and
// Store dereference m_tenements.
void OldOrgUpdater::Reset() {
    m_added.clear();
    m_removed.clear();
    m_nameChanged.clear();
    m_unchanged.clear();
    m_requested.clear();
    m_memberLists.clear();
    m_newMembers.clear();
    m_vcards.clear();
    m_tenements.reset();
}

void OldOrgUpdater::Start(const OldOrgData* current, Completion completion) {
    Reset();
    m_running = true;
    m_changed = 0;
    m_parentChanged = false;
    // Borrowed, not copied: the replies read it, and so does Build on the stores' thread.
    m_old = current;
    m_completion = std::move(completion);
    m_new = std::make_unique<OldOrgData>();
    // No request of this run brings display rules, so the new tree takes them over from the
    // current one.
    if (m_old) m_new->Metas = m_old->Metas;
    m_ctrl->GetTenementsRequest(1, IProto_Org::ReplyFn(this, &OldOrgUpdater::OnGotTenements), nullptr);
}

void OldOrgUpdater::OnGotTenements(AsyContext*, void* reply) {
    if (m_abandoned) return Finish(-1);
    auto& r = *static_cast<TenementListResult*>(reply);
    if (r.Code != 0) return Finish(-1);
    m_tenements = r.Tenements;

    // The departments as they stand: the store's rows, or the current tree's while the store cannot answer.
    struct Known {
        CString name, parent;
    };
    std::map<CString, Known> known;
    std::vector<OrgDepartRow> rows;
    if (m_ctrl->GetDeparts(rows) != -1) {
        // Rows keep the parent id as the server sent it, possibly empty, while the tree keeps the
        // filled-in one. Passing both sides through ParentOf makes them comparable: an empty
        // parent in tenement "7" counts as "7" in either source.
        for (const OrgDepartRow& row : rows) known[row.Id] = {row.Name, ParentOf(row.ParentId, row.TeneId)};
    } else if (m_old) {
        // Roots are made by Build and never appear in an answer. Without this test each of them
        // would be counted as removed.
        for (const auto& [id, d] : m_old->Departments)
            if (d->Tenement && d != d->Tenement->Root) known[id] = {d->Name, d->ParentId};
    }

    std::set<CString> answered;
    for (const TenementEntry& t : *m_tenements) {
        for (const DepartmentInfo& d : t.Departments) {
            answered.insert(d.Id);
            const auto it = known.find(d.Id);
            if (it == known.end()) {
                m_added.push_back(d.Id);
                continue;
            }
            (it->second.name != d.Name ? m_nameChanged : m_unchanged).push_back(d.Id);
            // A moved department may also be renamed or unchanged, so this is tested apart from
            // the name. A move alone marks the run as changed but asks for no members.
            if (it->second.parent != ParentOf(d.ParentId, t.Tenement.Id)) m_parentChanged = true;
        }
    }
    for (const auto& [id, k] : known)
        if (!answered.count(id)) m_removed.push_back(id);

    // Renamed departments come first, then the added ones. For known departments a differing name
    // is what triggers a new member list; unchanged ones keep their members from the old tree.
    m_requested = m_nameChanged;
    m_requested.insert(m_requested.end(), m_added.begin(), m_added.end());
    m_changed = !m_requested.empty() || !m_removed.empty() || m_parentChanged ? 1 : 0;
    if (m_requested.empty()) {
        // Nothing to ask: the members stay as they are.
        DepartmentUsersResult none;
        none.Code = 0;
        // The handler is called directly with an empty success, so a run without member requests
        // still passes through the card step, Build and Store.
        return OnGotMemberList(nullptr, &none);
    }
    KLOG_INFO(kOldOrgUpdaterTag, u"Get Depart Member  list");
    m_ctrl->GetUsersByDepartment(m_requested, IProto_Org::ReplyFn(this, &OldOrgUpdater::OnGotMemberList), nullptr);
}

void OldOrgUpdater::OnGotMemberList(AsyContext*, void* reply) {
    if (m_abandoned) return Finish(-1);
    auto& r = *static_cast<DepartmentUsersResult*>(reply);
    if (r.Code != 0) return Finish(-1);
    m_memberLists = std::move(r.Departments);
    // A set, because one person can be in several of the requested departments and should be asked
    // for once.
    std::set<CString> fresh;
    for (const DepartmentUsers& list : m_memberLists) {
        std::set<CString> stored;
        if (m_old) {
            const auto it = m_old->Departments.find(list.DepartmentId);
            if (it != m_old->Departments.end()) stored.insert(it->second->Members.begin(), it->second->Members.end());
        }
        // Members of departments new to the tree are new members too: their cards are needed as well.
        for (const DepartmentUsers::User& u : list.Users)
            if (!stored.count(u.Jid)) fresh.insert(u.Jid);
    }
    // Of the people new to their department, only those without a card are asked for. If the old
    // list was a, b, the answer is b, c, d, and d already has a card, then c alone is requested.
    for (const CString& id : fresh)
        if (!m_old || !m_old->VCards.count(id)) m_newMembers.push_back(id);
    KLOG_INFO(kOldOrgUpdaterTag, u"OrgUpdater::OnGotMemberList VCardNew");
    m_ctrl->GetVCardRequest(m_newMembers, IProto_Org::ReplyFn(this, &OldOrgUpdater::OnGotVCards), nullptr);
}

void OldOrgUpdater::OnGotVCards(AsyContext*, void* reply) {
    if (m_abandoned) return Finish(-1);
    auto& r = *static_cast<VCardsResult*>(reply);
    if (r.Code != 0) return Finish(-1);
    m_vcards = r.VCards;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<BuildContext>(this),
        [](BuildContext& c) {
            OldOrgUpdater& u = *c.updater;
            u.Build(*u.m_new);
            u.Store(*u.m_new);
            c.ok = true;
        },
        LogicalThread::UI, [](BuildContext& c) { c.updater->Finish(c.ok ? 0 : -1); });
    // Task 0 means that nothing was queued and the final step will not run, so the run has to be
    // ended here.
    if (task == 0) Finish(-1);
}

// Works in two passes per tenement: all departments are created first and linked afterwards, since
// a child may come before its parent in the answer. Members are filled in once every tenement is
// in place.
void OldOrgUpdater::Build(OldOrgData& tree) {
    for (const TenementEntry& t : *m_tenements) {
        auto tenement = std::make_unique<TeneInfo>();
        tenement->Info = t.Tenement;
        TeneInfo* owner = tenement.get();
        std::vector<Depart2*> made;
        for (const DepartmentInfo& d : t.Departments) {
            auto depart = std::make_unique<Depart2>();
            depart->Id = d.Id;
            depart->Name = d.Name;
            depart->ParentId = ParentOf(d.ParentId, t.Tenement.Id);
            depart->Version = d.Version;
            depart->MemberCount = d.MemberCount;
            depart->Order = d.OrderId;
            depart->Tenement = owner;
            tree.Departments[d.Id] = depart.get();
            made.push_back(depart.get());
            tree.Departs.push_back(std::move(depart));
        }
        auto root = std::make_unique<Depart2>();
        // The prefix keeps the root's key apart from the bare tenement id: tenement "7" gets the
        // root "Holder7". Top-level departments carry "7" as ParentId, which is why the linking
        // below compares with the tenement id and not with the root's.
        root->Id = u"Holder" + t.Tenement.Id;
        root->Name = t.Tenement.Name;
        root->Tenement = owner;
        owner->Root = root.get();
        tree.Departments[root->Id] = root.get();
        tree.Departs.push_back(std::move(root));
        for (Depart2* d : made) {
            Depart2* parent = nullptr;
            if (d->ParentId == t.Tenement.Id) {
                parent = owner->Root;
            } else {
                const auto it = tree.Departments.find(d->ParentId);
                // A parent is accepted only within the same tenement, so the tenements' trees
                // never get linked to each other.
                if (it != tree.Departments.end() && it->second->Tenement == owner) parent = it->second;
            }
            // A department with an unknown parent, or named as its own parent, stays in the tree's
            // lists and reachable by id, but hangs under no parent.
            if (!parent || parent == d) {
                KLOG_INFO(kOldOrgUpdaterTag, u"ParseTenement not found parent dep.depid:%s,name:%s", d->Id, d->Name);
                continue;
            }
            d->Parent = parent;
            parent->Children.push_back(d);
        }
        tree.Tenements.push_back(std::move(tenement));
    }

    if (m_old) tree.VCards = m_old->VCards;
    // Runs after the old cards were copied, so a newly fetched card replaces the old one with the
    // same id.
    for (const auto& card : m_vcards) tree.VCards[card->Id] = card;

    if (m_old) {
        for (const CString& id : m_unchanged) {
            const auto from = m_old->Departments.find(id);
            const auto to = tree.Departments.find(id);
            if (from != m_old->Departments.end() && to != tree.Departments.end()) to->second->Members = from->second->Members;
        }
    }
    for (const DepartmentUsers& list : m_memberLists) {
        const auto it = tree.Departments.find(list.DepartmentId);
        if (it == tree.Departments.end()) continue;
        // The answer is the complete list, so it replaces the members instead of adding to them.
        it->second->Members.clear();
        for (const DepartmentUsers::User& u : list.Users) it->second->Members.push_back(u.Jid);
    }
    // Has to come last, when the members of each department are final. The tenement's set holds a
    // person once, however many departments list them.
    for (const auto& d : tree.Departs)
        if (d->Tenement) d->Tenement->Members.insert(d->Members.begin(), d->Members.end());
}

void OldOrgUpdater::Store(const OldOrgData& tree) {
    m_ctrl->BeginTransaction();
    std::vector<OrgDepartRow> rows;
    // Rows are made from the server's answer and not from the tree, so the roots are not stored
    // and parent ids keep their original form.
    for (const TenementEntry& t : *m_tenements)
        for (const DepartmentInfo& d : t.Departments)
            rows.push_back({d.Id, d.Name, d.ParentId, d.Version, t.Tenement.Id, d.MemberCount, d.OrderId});
    m_ctrl->SetDeparts(rows);
    // An empty list clears the members stored for a department that is gone.
    for (const CString& id : m_removed) m_ctrl->SetMembers(id, {});
    for (const DepartmentUsers& list : m_memberLists) {
        const auto it = tree.Departments.find(list.DepartmentId);
        if (it != tree.Departments.end()) m_ctrl->SetMembers(list.DepartmentId, it->second->Members);
    }
    for (const auto& card : m_vcards) {
        CString json;
        VCardCodec::ToStoreJson(*card, json);
        m_ctrl->SaveVCard(card->Id, card->Version, json, card->MainVersion, card->GetName());
    }
    m_ctrl->CommitTransaction();
}

void OldOrgUpdater::Finish(int code) {
    // Cleared before the completion is called, so that the completion may start the next run or
    // abandon the updater, which then deletes it at once.
    m_running = false;
    if (m_abandoned) {
        delete this;
        return;
    }
    Result result;
    result.Code = code;
    if (code == 0) {
        result.Changed = m_changed;
        result.NewTree = std::move(m_new);
    }
    m_new.reset();
    // Moved into a local because the completion may delete this object or set a new completion
    // through Start. No member is used after the call.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) completion(result);
}

}  // namespace ORG
