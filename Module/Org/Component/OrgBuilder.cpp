/*
 * Brings a tree of tenements, departments and member ids in line with stored or server rows.
 * Department nodes are first made or detached into a Pool and indexed by id, then moved under
 * their parents, so raw pointers stay usable while ownership travels. Comparing tenements or
 * departments appends to the change lists, whose pointers refer to nodes of the tree, and
 * StoreRows later turns those lists into rows. Tenements must therefore be in the tree before
 * departments, and departments before members.
 */
#include "Module/Org/Component/OrgBuilder.h"

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/Logger.h"

namespace OrgBuilder {

namespace {

constexpr const char* kOrgBuilderTag = "Org";

using DepartmentList = std::vector<std::unique_ptr<DepartmentNode>>;

// The recursion goes as deep as the departments are nested, which ChainEnds bounds when they are
// placed.
void Collect(const DepartmentList& list, std::vector<DepartmentNode*>& out) {
    for (const auto& d : list) {
        out.push_back(d.get());
        Collect(d->Children, out);
    }
}

// Moves every department of the list and, below them, their children into `pool`, parents first.
void Detach(DepartmentList& list, DepartmentList& pool) {
    for (auto& d : list) {
        // The children are taken out before the node moves into the pool, so each node ends there
        // childless and separately owned, ready to be placed anew.
        DepartmentList children = std::move(d->Children);
        d->Children.clear();
        pool.push_back(std::move(d));
        Detach(children, pool);
    }
    list.clear();
}

// Copies only the DepartmentInfo part through the cast, because a node owns its children and
// cannot be copied whole. The tenement is passed down rather than read from `from`, whose pointer
// leads into the source tree.
std::unique_ptr<DepartmentNode> CopyDepartment(const DepartmentNode& from, TenementNode* tenement) {
    auto copy = std::make_unique<DepartmentNode>(static_cast<const DepartmentInfo&>(from));
    copy->Tenement = tenement;
    copy->MemberIds = from.MemberIds;
    copy->Children.reserve(from.Children.size());
    for (const auto& child : from.Children) copy->Children.push_back(CopyDepartment(*child, tenement));
    return copy;
}

// Whether following the parents from `parentId` ends well: at a top department (`isRoot` says so of an
// id) or at an id outside the map; false on a cycle back to `self` or a chain deeper than the limit.
template <class ParentOf, class IsRoot>
bool ChainEnds(const CString& self, CString parentId, ParentOf&& parentOf, IsRoot&& isRoot) {
    // Each pass looks at one ancestor, so a department at level n needs n - 1 passes and level
    // kMaxDepartmentDepth is the last that succeeds. With A under B and B under A, starting from A
    // sees B, then A itself, and fails. A department that merely hangs below such a cycle does not
    // meet its own id and fails when the passes run out.
    for (int depth = 1; depth < kMaxDepartmentDepth; ++depth) {
        if (parentId == self) return false;
        if (isRoot(parentId)) return true;
        const CString* next = parentOf(parentId);
        if (!next) return true;
        if (next->IsEmpty()) return true;
        parentId = *next;
    }
    return false;
}

// Nodes taken out of the tree (or just made), each owned by its slot until it is placed.
class Pool {
public:
    // Returns the raw address, which stays the same when the vector grows or the owning pointer
    // moves into the tree. A node added again after Take keeps its first, now empty slot in the
    // map: it stays in Nodes() for a final cleanup, but another Take yields null.
    DepartmentNode* Add(std::unique_ptr<DepartmentNode> node) {
        DepartmentNode* raw = node.get();
        m_slot.emplace(raw, m_nodes.size());
        m_nodes.push_back(std::move(node));
        return raw;
    }
    // Ownership of the node, or null when it was taken already.
    std::unique_ptr<DepartmentNode> Take(DepartmentNode* node) {
        auto it = m_slot.find(node);
        return it == m_slot.end() ? nullptr : std::move(m_nodes[it->second]);
    }
    // The nodes never placed.
    DepartmentList& Nodes() { return m_nodes; }

private:
    DepartmentList m_nodes;
    std::unordered_map<DepartmentNode*, std::size_t> m_slot;
};

}  // namespace

void LoadTenements(const std::vector<TenementRecord>& rows, OrgTree& tree) {
    tree.reserve(tree.size() + rows.size());
    for (const TenementRecord& row : rows) tree.push_back(std::make_unique<TenementNode>(row));
}

// Works in two passes: every row becomes an indexed node before the first is placed, which lets a
// child precede its parent. Nodes not placed die with the pool, along with everything placed below
// them.
void Load(std::vector<DepartmentInfo> rows, OrgTree& tree) {
    Pool pool;
    std::map<CString, DepartmentNode*> index;
    std::vector<DepartmentNode*> nodes;
    nodes.reserve(rows.size());
    for (DepartmentInfo& row : rows) {
        DepartmentNode* node = pool.Add(std::make_unique<DepartmentNode>(std::move(row)));
        index.emplace(node->Id, node);
        nodes.push_back(node);
    }
    auto parentOf = [&](const CString& id) -> const CString* {
        auto it = index.find(id);
        return it == index.end() ? nullptr : &it->second->ParentId;
    };
    auto noRoot = [](const CString&) { return false; };
    for (DepartmentNode* node : nodes) {
        node->Tenement = FindTenement(node->TenementId, tree);
        if (!node->Tenement) KLOG_ERROR(kOrgBuilderTag, u"department is not in tenement : id = %s", node->Id);
        if (node->ParentId.IsEmpty()) {
            if (node->Tenement) node->Tenement->Departments.push_back(pool.Take(node));
            continue;
        }
        auto parent = index.find(node->ParentId);
        // Only the chain of ids is checked, not whether the parent itself was placed: when a
        // grandparent is missing, the child still goes under its parent, and both are freed with
        // the pool.
        if (parent == index.end() || !ChainEnds(node->Id, node->ParentId, parentOf, noRoot)) {
            KLOG_ERROR(kOrgBuilderTag, u"department has not parent department : id = %s", node->Id);
            continue;
        }
        parent->second->Children.push_back(pool.Take(node));
    }
}

void Load(std::vector<MemberInfo> rows, OrgTree& tree) {
    std::map<CString, DepartmentNode*> index;
    std::vector<DepartmentNode*> all;
    for (const auto& t : tree) CollectDepartments(*t, all);
    for (DepartmentNode* d : all) index.emplace(d->Id, d);
    DepartmentNode* last = nullptr;  // rows of one department mostly follow each other
    for (MemberInfo& row : rows) {
        if (!last || last->Id != row.DepartmentId) {
            auto it = index.find(row.DepartmentId);
            if (it == index.end()) {
                KLOG_ERROR(kOrgBuilderTag, u"member has not parent department : id = %s", row.Id);
                continue;
            }
            last = it->second;
        }
        last->MemberIds.push_back(std::move(row.Id));
    }
}

OrgTree CopyTree(const OrgTree& tree) {
    OrgTree copy;
    copy.reserve(tree.size());
    for (const auto& t : tree) {
        auto node = std::make_unique<TenementNode>(static_cast<const TenementRecord&>(*t));
        node->Departments.reserve(t->Departments.size());
        for (const auto& d : t->Departments) node->Departments.push_back(CopyDepartment(*d, node.get()));
        copy.push_back(std::move(node));
    }
    return copy;
}

TenementNode* FindTenement(const CString& id, const OrgTree& tree) {
    for (const auto& t : tree)
        if (t->Id == id) return t.get();
    return nullptr;
}

std::vector<TenementNode*> FindTenements(const std::vector<CString>& ids, const OrgTree& tree) {
    std::vector<TenementNode*> found;
    for (const CString& id : ids)
        if (TenementNode* t = FindTenement(id, tree)) found.push_back(t);
    return found;
}

std::vector<DepartmentNode*> FindDepartments(const std::vector<CString>& ids, const OrgTree& tree) {
    std::vector<DepartmentNode*> all;
    for (const auto& t : tree) CollectDepartments(*t, all);
    std::map<CString, DepartmentNode*> index;
    for (DepartmentNode* d : all) index.emplace(d->Id, d);
    std::vector<DepartmentNode*> found;
    for (const CString& id : ids) {
        auto it = index.find(id);
        if (it != index.end()) found.push_back(it->second);
    }
    return found;
}

bool CollectDepartments(const TenementNode& tenement, std::vector<DepartmentNode*>& out) {
    Collect(tenement.Departments, out);
    // Reports on the whole list: entries that an earlier call left in `out` make it true even when
    // this tenement has no departments.
    return !out.empty();
}

bool CollectMemberIds(const OrgTree& tree, std::set<CString>& out) {
    std::vector<DepartmentNode*> all;
    for (const auto& t : tree) CollectDepartments(*t, all);
    for (const DepartmentNode* d : all) out.insert(d->MemberIds.begin(), d->MemberIds.end());
    return !out.empty();
}

const CString& TopDepartmentName(const TenementNode& tenement) {
    return tenement.ShortName.IsEmpty() ? tenement.Name : tenement.ShortName;
}

// The node pointers in `changes` must still point into `tree`, so this has to run before any of
// those nodes is freed. Tenements and departments are cut down to their record part; members
// become rows of their own.
OrgStoreRows StoreRows(const OrgTree& tree, const OrgChanges& changes) {
    OrgStoreRows rows;
    const auto& t = changes.Tenements;
    rows.deletedTenementIds = t.DeletedIds;
    rows.tenements.reserve(t.Added.size() + t.Updated.size());
    for (const auto* list : {&t.Added, &t.Updated})
        for (const TenementNode* node : *list) rows.tenements.push_back(*node);

    const auto& d = changes.Departments;
    std::unordered_map<const DepartmentNode*, const CString*> topNames;
    for (const auto& tenement : tree)
        for (const auto& top : tenement->Departments) topNames.emplace(top.get(), &TopDepartmentName(*tenement));
    rows.deletedDepartmentIds = d.DeletedIds;
    rows.departments.reserve(d.Added.size() + d.Updated.size());
    std::size_t memberships = 0;
    for (const auto* list : {&d.Added, &d.Updated})
        for (const DepartmentNode* node : *list) {
            rows.departments.push_back(*node);
            // A nested department is not in the map and keeps its own Name. A top one is stored
            // under its tenement's name: with ShortName "HQ" and a department called "Root", the
            // row says "HQ" while the node keeps "Root".
            if (auto it = topNames.find(node); it != topNames.end()) rows.departments.back().Name = *it->second;
            memberships += node->MemberIds.size();
        }
    for (const DepartmentNode* node : d.Updated) rows.updatedDepartmentIds.push_back(node->Id);
    rows.members.reserve(memberships);
    // The stored order is the position in MemberIds, so members {a, b, c} get 0, 1 and 2 whatever
    // order values the server sent.
    for (const auto* list : {&d.Updated, &d.Added})
        for (const DepartmentNode* node : *list)
            for (std::size_t i = 0; i < node->MemberIds.size(); ++i)
                rows.members.push_back({node->MemberIds[i], node->Id, static_cast<int>(i)});
    for (const DepartmentNode* node : d.Added) rows.addedDepartmentIds.push_back(node->Id);
    return rows;
}

namespace {

// Any difference counts, also a lower version, while other fields that differ under the same
// Version and MainTenement leave the node as it is.
bool Changed(const TenementRecord& node, const TenementRecord& server) {
    return node.Version != server.Version || node.MainTenement != server.MainTenement;
}

// Reports the tenement and its departments deleted; the caller frees the node.
void ReportDeleted(const TenementNode& tenement, OrgChanges& changes) {
    changes.Tenements.DeletedIds.push_back(tenement.Id);
    std::vector<DepartmentNode*> departments;
    CollectDepartments(tenement, departments);
    for (const DepartmentNode* d : departments) changes.Departments.DeletedIds.push_back(d->Id);
}

}  // namespace

void CompareTenements(OrgTree& tree, const std::vector<TenementRecord>& server, OrgChanges& changes) {
    std::map<CString, std::unique_ptr<TenementNode>> index;
    for (auto& t : tree) {
        const CString id = t->Id;
        index.try_emplace(id, std::move(t));  // a second node of an id is freed with `tree`'s old entries
    }
    OrgTree old = std::move(tree);
    tree.clear();
    for (const TenementRecord& record : server) {
        auto it = index.find(record.Id);
        if (it != index.end()) {
            std::unique_ptr<TenementNode> node = std::move(it->second);
            // Found nodes leave the index, so what remains after the loop is what the server no
            // longer lists.
            index.erase(it);
            if (Changed(*node, record)) {
                static_cast<TenementRecord&>(*node) = record;
                changes.Tenements.Updated.push_back(node.get());
            }
            tree.push_back(std::move(node));
        } else {
            auto node = std::make_unique<TenementNode>(record);
            changes.Tenements.Added.push_back(node.get());
            tree.push_back(std::move(node));
        }
    }
    for (auto& [id, node] : index) ReportDeleted(*node, changes);
}

void CompareTenement(const TenementRecord& server, OrgTree& tree, OrgChanges& changes) {
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        TenementNode& node = **it;
        if (node.Id != server.Id) continue;
        // Status is tested before the version, so a tenement that stops being active goes even
        // when its Version is unchanged. Its ids are recorded first, because the erase frees the
        // node and ends the use of both `node` and `it`.
        if (server.Status != u"active") {
            ReportDeleted(node, changes);
            tree.erase(it);
        } else if (Changed(node, server)) {
            static_cast<TenementRecord&>(node) = server;
            changes.Tenements.Updated.push_back(&node);
        }
        return;
    }
    auto node = std::make_unique<TenementNode>(server);
    changes.Tenements.Added.push_back(node.get());
    tree.push_back(std::move(node));
}

// Rebuilds the departments from nothing instead of patching them: all are detached, matched by id
// and placed again by the rows, and the rest is freed. `changes` may already hold entries from
// earlier calls, so results are appended and only the new ones are filtered at the end.
void Compare(OrgChangeSet<DepartmentNode>& changes, const std::vector<TenementNode*>& tenements,
             const std::vector<DepartmentInfo>& rows) {
    // 1. Detach every department of these tenements; members stay with their nodes.
    Pool pool;
    std::map<CString, DepartmentNode*> index;
    // Starts with every id these tenements have and loses those the rows name; what is left after
    // step 2 is to be deleted.
    std::set<CString> unmatched;
    std::unordered_set<const DepartmentNode*> existing;
    std::map<CString, TenementNode*> tenementIndex;
    for (TenementNode* t : tenements) {
        DepartmentList detached;
        Detach(t->Departments, detached);
        for (auto& d : detached) {
            DepartmentNode* node = pool.Add(std::move(d));
            existing.insert(node);
            index.emplace(node->Id, node);
            unmatched.insert(node->Id);
        }
        tenementIndex.emplace(t->Id, t);
    }
    const std::size_t addedBefore = changes.Added.size();
    const std::size_t updatedBefore = changes.Updated.size();
    // Keeps a node from being listed twice, in Added and Updated or in Updated alone. A new id
    // whose second row has another version takes that row's fields but stays in Added only.
    std::unordered_set<const DepartmentNode*> reported;

    // 2. New departments and changed versions.
    for (const DepartmentInfo& row : rows) {
        auto it = index.find(row.Id);
        if (it == index.end()) {
            auto node = std::make_unique<DepartmentNode>(row);
            auto t = tenementIndex.find(row.TenementId);
            if (t != tenementIndex.end()) node->Tenement = t->second;
            else
                KLOG_ERROR(kOrgBuilderTag, u"add department has not tenement : id = %s", row.Id);
            DepartmentNode* raw = pool.Add(std::move(node));
            index.emplace(row.Id, raw);
            changes.Added.push_back(raw);
            reported.insert(raw);
            continue;
        }
        DepartmentNode* node = it->second;
        if (node->Version != row.Version) {
            static_cast<DepartmentInfo&>(*node) = row;
            if (reported.insert(node).second) changes.Updated.push_back(node);
        }
        unmatched.erase(row.Id);
    }

    // 3. Place the file's departments in row order, by the rows' parents.
    std::map<CString, const CString*> rowParent;
    for (const DepartmentInfo& row : rows) rowParent.emplace(row.Id, &row.ParentId);
    auto parentOf = [&](const CString& id) -> const CString* {
        auto it = rowParent.find(id);
        return it == rowParent.end() ? nullptr : it->second;
    };
    auto isDeleted = [&](const CString& id) { return unmatched.count(id) != 0; };
    for (const DepartmentInfo& row : rows) {
        auto it = index.find(row.Id);
        if (it == index.end()) {
            KLOG_ERROR(kOrgBuilderTag, u"department has not finded in deparmnets : id = %s", row.Id);
            continue;
        }
        DepartmentNode* node = it->second;
        std::unique_ptr<DepartmentNode> owned = pool.Take(node);
        if (!owned) continue;  // a second row of the id
        if (row.ParentId.IsEmpty()) {
            // Without a tenement there is no top level to go to; back in the pool, the node is
            // found by the cleanup at the end.
            if (node->Tenement) node->Tenement->Departments.push_back(std::move(owned));
            else pool.Add(std::move(owned));
            continue;
        }
        auto parent = index.find(row.ParentId);
        if (parent == index.end() || !ChainEnds(row.Id, row.ParentId, parentOf, isDeleted)) {
            KLOG_ERROR(kOrgBuilderTag, u"modify department has not parent department : id = %s", row.Id);
            pool.Add(std::move(owned));
            continue;
        }
        parent->second->Children.push_back(std::move(owned));
    }

    // 4. Departments the file no longer lists. Children the file still puts under one of them move up to
    // their tenement's top level, so that they stay in the tree (and in the store, through Updated).
    for (const CString& id : unmatched) {
        DepartmentNode* node = index.at(id);
        if (!node->Children.empty()) {
            KLOG_ERROR(kOrgBuilderTag, u"del department has wrong sub department : id = %s", id);
            for (auto& child : node->Children) {
                child->ParentId.Empty();
                if (reported.insert(child.get()).second) changes.Updated.push_back(child.get());
                if (TenementNode* t = child->Tenement) t->Departments.push_back(std::move(child));
                else pool.Add(std::move(child));
            }
            node->Children.clear();
        }
        // Freed only after its children have moved out, since a node destroys the children it
        // owns. From here on the pointer kept in `index` must not be used.
        pool.Take(node).reset();
        changes.DeletedIds.push_back(id);
    }

    // Whatever is left unplaced goes, and with it the reports on it; a department that was in the tree
    // before is reported deleted unless another node of its id stayed.
    std::vector<DepartmentNode*> placed;
    for (TenementNode* t : tenements) CollectDepartments(*t, placed);
    // `live` works by address and `liveIds` by id: an old node that was dropped while a second
    // node of its id found a place is not reported deleted.
    std::unordered_set<const DepartmentNode*> live(placed.begin(), placed.end());
    std::set<CString> liveIds;
    for (const DepartmentNode* d : placed) liveIds.insert(d->Id);
    std::set<CString> dropped;
    for (auto& left : pool.Nodes()) {
        if (!left) continue;
        std::vector<DepartmentNode*> gone{left.get()};
        Collect(left->Children, gone);
        for (const DepartmentNode* d : gone)
            if (existing.count(d) && !liveIds.count(d->Id) && !unmatched.count(d->Id)) dropped.insert(d->Id);
    }
    for (const CString& id : dropped) changes.DeletedIds.push_back(id);
    // Compacts the list in place from `from` on. With from = 1 and [X, A, B, C] where B is not
    // live, C takes the place of B and the list shrinks to [X, A, C]; X is not examined.
    auto keepLive = [&](std::vector<DepartmentNode*>& list, std::size_t from) {
        std::size_t kept = from;
        for (std::size_t i = from; i < list.size(); ++i)
            if (live.count(list[i])) list[kept++] = list[i];
        list.resize(kept);
    };
    // Removes the pointers to nodes that the pool frees on return.
    keepLive(changes.Added, addedBefore);
    keepLive(changes.Updated, updatedBefore);
}

// All lists are emptied before the first row is read, so a department without rows ends up without
// members.
void Compare(const std::vector<DepartmentNode*>& departments, const std::vector<MemberInfo>& rows) {
    std::map<CString, DepartmentNode*> index;
    for (DepartmentNode* d : departments) {
        d->MemberIds.clear();
        index.emplace(d->Id, d);
    }
    for (const MemberInfo& row : rows) {
        auto it = index.find(row.DepartmentId);
        if (it == index.end()) {
            KLOG_ERROR(kOrgBuilderTag, u"member has not parent department : id = %s", row.Id);
            continue;
        }
        it->second->MemberIds.push_back(row.Id);
    }
}

}  // namespace OrgBuilder
