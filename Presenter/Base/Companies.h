#pragma once
// Companies (tenements), their department trees and the public accounts as windows show them: names
// through the server's language packs first, then the records' own, then a fixed fallback; read from
// the organisation controller's tree and the public-account controller's cache. User-interface thread;
// nothing fails: an unknown company, department or account gives the fallback named.
#include <set>
#include <vector>

#include "Module/Org/Component/OrgTree.h"
#include "Module/Service/PublicAccountInfo.h"
#include "base/CString.h"

namespace CommonCall {

// ---- companies
// The pack's name, else the record's Name; "未知公司" for an unknown company.
CString GetTenementName(const CString& tenementId);
// Empty for an empty id; the pack's short name, else the record's ShortName, else GetTenementName;
// empty for an unknown company.
CString GetTenementShortName(const CString& tenementId);
CString GetTenementIcon(const CString& tenementId);
// Exact comparisons of the company id and the user id.
bool IsTenementSuperAdmin(const CString& tenementId, const CString& userId);
// The first main company to the front; the others keep their order.
void MoveMainTenementIdFirst(std::vector<CString>& tenementIds);
void MoveMainTenementFirst(std::vector<TenementRecord>& tenements);

// ---- departments
struct DepartmentNode {
    CString Id;
    CString Name;
    std::vector<DepartmentNode> children;
};

struct DepartmentTree {
    int showTopDepartment = 1;
    std::vector<DepartmentNode> nodes;
};

// The company's departments, depth first in list order; false (flag 1, no nodes) for an unknown company.
bool GetDepartmentTree(const CString& tenementId, DepartmentTree& tree);
// Appends the department's members that `seen` does not hold yet, then, when its company fetches
// children, those of its sub-departments (each department's members before its children), and adds
// them to `seen`. A department met twice is visited once.
void CollectDepartmentMembers(std::vector<CString>& members, const CString& departmentId,
                              std::set<CString>& seen);

// ---- public accounts (by JID; exact comparisons)
// GetPublicAccountDisplayName of the account; "未知名称" for an unknown one.
CString GetPublicAccountName(const CString& jid);
// The pack's name, else the record's.
CString GetPublicAccountDisplayName(const PublicAccountInfo& account);
CString GetPublicAccountIcon(const CString& jid);
CString GetPublicAccountDescription(const CString& jid);
CString GetPublicAccountTenementId(const CString& jid);
CString GetPublicAccountCallNum(const CString& jid);
bool IsPublicAccountInteractive(const CString& jid);
bool HasPublicAccount(const CString& jid);
bool IsPublicAccountAdmin(const CString& jid, const CString& userId);
bool IsSupportAssociate(const CString& jid, const CString& userId);
bool IsFollowedPublicAccount(const CString& jid);  // among the subscribed accounts
// In the user's own list of accounts (those subscribed, and those every user has), not only found by a search.
bool IsSubscribedPublicAccount(const CString& jid);
bool IsInAccounts2(const CString& jid);
void FindSubscribedAccount(const CString& jid, std::vector<PublicAccountInfo>& out);
void CopyAccounts2(std::vector<PublicAccountInfo>& out);
void CopyVisibleAccounts(std::vector<PublicAccountInfo>& out);
void CopyInteractiveAccounts(std::vector<PublicAccountInfo>& out);
// The first subscribed account with exactly that call number, else the first of the second list; empty
// when none has it or the number is empty.
CString FindPublicAccountByCallNum(const CString& number);
// "customerservice@dururodi.<the signed-in user's domain>".
CString GetCustomerServiceJid();
bool ContainsCustomerServiceJid(const CString& text);
bool HasPublicAccountMarker(const CString& text);  // holds "_PublicAccount"
CString GetBroadcastTitle();                         // "公告广播"

}  // namespace CommonCall
