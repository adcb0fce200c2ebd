#pragma once
// Builds the organisation tree from stored rows, copies and searches it, and merges the server's
// tenement lists and packages into it, recording what changed (OrgChanges) for the controller to store
// and announce. Stateless; no error reaches the caller: inconsistent rows are logged and left out.
// Ids and versions compare exactly (code unit by code unit); where ids are indexed, the first node of
// an id is the one found.
//
// Rows come from outside (the server's packages), so placing a department also checks that its chain
// of parents reaches its tenement: a department in a cycle of parents or nested deeper than
// kMaxDepartmentDepth is logged and not placed, like one whose parent is missing.
#include <set>
#include <vector>

#include "Module/Org/Component/OrgTree.h"
#include "base/InputLimits.h"

namespace OrgBuilder {

constexpr int kMaxDepartmentDepth = InputLimits::kMaxDepth;

// Appends one node per row, in row order, without departments.
void LoadTenements(const std::vector<TenementRecord>& rows, OrgTree& tree);
// Places one node per row (rows by OrderId; a parent may come after its children). A top department
// needs its tenement; a department with a parent is placed under it when the parent is found.
// The rows are taken (their texts move into the nodes).
void Load(std::vector<DepartmentInfo> rows, OrgTree& tree);
// Appends each member to its department (rows by OrderId); the rows are taken.
void Load(std::vector<MemberInfo> rows, OrgTree& tree);

// A deep copy in the same order; the copied departments point to the copied tenements.
OrgTree CopyTree(const OrgTree& tree);

TenementNode* FindTenement(const CString& id, const OrgTree& tree);
// The tenements, then departments, of the ids that exist, in the ids' order.
std::vector<TenementNode*> FindTenements(const std::vector<CString>& ids, const OrgTree& tree);
std::vector<DepartmentNode*> FindDepartments(const std::vector<CString>& ids, const OrgTree& tree);
// Depth first, parent before children; true when the list is not empty.
bool CollectDepartments(const TenementNode& tenement, std::vector<DepartmentNode*>& out);
bool CollectMemberIds(const OrgTree& tree, std::set<CString>& out);

// The name a tenement's top departments show and are stored under: its ShortName, or its Name when
// that is empty.
const CString& TopDepartmentName(const TenementNode& tenement);
// The store's rows of `changes`, whose nodes are in `tree`. Twenty thousand memberships take tens of
// milliseconds: the updater builds them on its own thread.
OrgStoreRows StoreRows(const OrgTree& tree, const OrgChanges& changes);

// The user's full tenement list from the server: the tree ends up with exactly these tenements, in this
// order. Changed ones (Version or MainTenement) take the server's fields and keep their departments;
// tenements no longer listed are freed with their departments (ids in ascending order).
void CompareTenements(OrgTree& tree, const std::vector<TenementRecord>& server, OrgChanges& changes);
// One tenement from the server: a listed one that is not "active" is removed; a changed one is updated;
// an unknown one is appended.
void CompareTenement(const TenementRecord& server, OrgTree& tree, OrgChanges& changes);
// One department file: `rows` (by OrderId) become the departments of `tenements`. Unchanged versions
// keep their old fields but take their new place; departments the file no longer lists are freed. The
// children of a freed department that the file still places under it move to their tenement's top level
// (ParentId emptied, reported Updated) instead of dropping out of the tree.
void Compare(OrgChangeSet<DepartmentNode>& changes, const std::vector<TenementNode*>& tenements,
             const std::vector<DepartmentInfo>& rows);
// One member file: the member lists of `departments` become the rows' (by OrderId). Records nothing.
void Compare(const std::vector<DepartmentNode*>& departments, const std::vector<MemberInfo>& rows);

}  // namespace OrgBuilder
