#pragma once
// The organisation directory in memory: the tenements (companies) the user belongs to, under each its
// departments nested by parent, under each department the ids of its members; and the record of what a
// comparison with the server changed. A tree is used by one thread at a time.
#include <memory>
#include <utility>
#include <vector>

#include "Module/Org/OrgRecords.h"
#include "base/CString.h"

// A tenement as the server and the store describe it.
using TenementRecord = OrgTenementInfo;

struct TenementNode;

struct DepartmentNode : DepartmentInfo {
    DepartmentNode() = default;
    explicit DepartmentNode(const DepartmentInfo& info) : DepartmentInfo(info) {}
    explicit DepartmentNode(DepartmentInfo&& info) : DepartmentInfo(std::move(info)) {}

    TenementNode* Tenement = nullptr;  // not owned; null while unknown
    std::vector<std::unique_ptr<DepartmentNode>> Children;  // by OrderId
    std::vector<CString> MemberIds;                         // by OrderId
};

struct TenementNode : TenementRecord {
    TenementNode() = default;
    explicit TenementNode(const TenementRecord& record) : TenementRecord(record) {}

    std::vector<std::unique_ptr<DepartmentNode>> Departments;  // the top departments, by OrderId
};

// The whole directory: the stored rows' order after a load, the server's after a full comparison.
using OrgTree = std::vector<std::unique_ptr<TenementNode>>;

// What one comparison did to one kind of node. The pointers are into the tree; the set owns nothing.
template <class Node>
struct OrgChangeSet {
    std::vector<Node*> Added;       // created by the comparison
    std::vector<Node*> Updated;     // fields overwritten by the comparison
    std::vector<CString> DeletedIds;  // removed from the tree and freed
};

struct OrgChanges {
    OrgChangeSet<TenementNode> Tenements;
    OrgChangeSet<DepartmentNode> Departments;
};

// What changed, as the rows the organisation store is written with: values, so that they can be built
// on another thread than the one that writes them.
struct OrgStoreRows {
    std::vector<CString> deletedTenementIds;
    std::vector<TenementRecord> tenements;  // the Added, then the Updated
    std::vector<CString> deletedDepartmentIds;
    std::vector<DepartmentInfo> departments;    // the Added, then the Updated; a top one named after its tenement
    std::vector<CString> updatedDepartmentIds;  // whose memberships are replaced (as the deleted ones' go)
    std::vector<MemberInfo> members;            // of the Updated, then the Added; OrderId the place in MemberIds
    std::vector<CString> addedDepartmentIds;    // whose members' vCards are to be loaded
};
