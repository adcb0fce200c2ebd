/*
 * Looks companies and departments up in the organisation controller and public accounts in the
 * account controller, and turns what it finds into names, flags, copies and trees for windows. The
 * small helpers at the top fetch the controller on each call and treat a missing one like an
 * unknown id, so the public functions need a single fallback path. Company and department lookups
 * read the controller's nodes in place, while account lookups work on local copies. Display names
 * ask the language pack before the record, and nothing is cached here between calls.
 */
#include "Presenter/Base/Companies.h"

#include <algorithm>

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/LangTexts.h"
#include "base/Format.h"
#include "common/Utility/VizHelper.h"

namespace {

// Null both without a controller and for an unknown id, so callers test one pointer. The node
// stays the controller's and must not be deleted here.
TenementNode* FindTenement(const CString& id) {
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    return org ? org->FindTenement(id) : nullptr;
}

// An id that cannot be found counts as not main, so it is never moved to the front.
bool IsMain(const CString& id) {
    const TenementNode* tenement = FindTenement(id);
    return tenement && tenement->MainTenement;
}

// The reference into `to` stays valid during the recursion because deeper calls append only to
// `node.children`, never to `to` itself. Pushing another sibling before the loop ends could
// reallocate the vector and leave `node` dangling.
void AddNode(const ::DepartmentNode& department, std::vector<CommonCall::DepartmentNode>& to) {
    to.push_back({department.Id, department.Name, {}});
    CommonCall::DepartmentNode& node = to.back();
    for (const auto& child : department.Children) AddNode(*child, node.children);
}

// The account of the JID; false (and `out` empty) when none is known.
bool Account(const CString& jid, PublicAccountInfo& out) {
    // Without a controller the call is skipped and `out` keeps the state the caller gave it, so
    // callers pass a freshly constructed record.
    ICtrl_PublicAccount* accounts = GetModule<ICtrl_PublicAccount>();
    return accounts && accounts->GetAccount(jid, out);
}

// `field` is a pointer to a member such as &PublicAccountInfo::icon, so one lookup serves all the
// text getters. The text is returned by value because the record is local.
template <class Field>
CString AccountText(const CString& jid, Field field) {
    PublicAccountInfo account;
    return Account(jid, account) ? account.*field : CString();
}

// A copy of one of the controller's lists (`list` a member function filling a vector).
template <class List>
std::vector<PublicAccountInfo> Accounts(List list) {
    // The vector is new on each call, which is why callers may move records out of it without
    // touching the controller's list.
    std::vector<PublicAccountInfo> out;
    if (ICtrl_PublicAccount* accounts = GetModule<ICtrl_PublicAccount>()) (accounts->*list)(out);
    return out;
}

bool ListHolds(const std::vector<PublicAccountInfo>& list, const CString& jid) {
    return std::any_of(list.begin(), list.end(), [&](const PublicAccountInfo& a) { return a.jid == jid; });
}

}  // namespace

namespace CommonCall {

CString GetTenementName(const CString& tenementId) {
    // The pack is asked before the tree, so a company missing from the tree still gets its name
    // when the pack has one.
    CString name = TrTenementName(tenementId);
    if (!name.IsEmpty()) return name;
    const TenementNode* tenement = FindTenement(tenementId);
    return tenement ? tenement->Name : CString(u"未知公司");
}

CString GetTenementShortName(const CString& tenementId) {
    if (tenementId.IsEmpty()) return CString();
    CString name = TrTenementShortName(tenementId);
    if (!name.IsEmpty()) return name;
    const TenementNode* tenement = FindTenement(tenementId);
    // This test comes before the fallback to GetTenementName; otherwise an unknown company would
    // show that function's placeholder instead of an empty text.
    if (!tenement) return CString();
    return tenement->ShortName.IsEmpty() ? GetTenementName(tenementId) : tenement->ShortName;
}

CString GetTenementIcon(const CString& tenementId) {
    const TenementNode* tenement = FindTenement(tenementId);
    return tenement ? tenement->Icon : CString();
}

bool IsTenementSuperAdmin(const CString& tenementId, const CString& userId) {
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    const OrgTree* tree = org ? org->GetTenements() : nullptr;
    if (!tree) return false;
    // The search goes on after a company whose id matches but whose list lacks the user, so one
    // matching entry with the user is enough.
    for (const auto& tenement : *tree)
        if (tenement->Id == tenementId &&
            std::find(tenement->SuperAdmins.begin(), tenement->SuperAdmins.end(), userId) != tenement->SuperAdmins.end())
            return true;
    return false;
}

void MoveMainTenementIdFirst(std::vector<CString>& tenementIds) {
    auto main = std::find_if(tenementIds.begin(), tenementIds.end(), IsMain);
    // Rotating the range up to and including the main entry shifts only those before it: A, B, M,
    // C becomes M, A, B, C. With M already first nothing changes.
    if (main != tenementIds.end()) std::rotate(tenementIds.begin(), main, main + 1);
}

void MoveMainTenementFirst(std::vector<TenementRecord>& tenements) {
    auto main = std::find_if(tenements.begin(), tenements.end(), [](const TenementRecord& t) { return t.MainTenement != 0; });
    if (main != tenements.end()) std::rotate(tenements.begin(), main, main + 1);
}

bool GetDepartmentTree(const CString& tenementId, DepartmentTree& tree) {
    // The outputs are reset before the lookup, so a reused tree never keeps nodes of the company
    // shown before.
    tree.showTopDepartment = 1;
    tree.nodes.clear();
    const TenementNode* tenement = FindTenement(tenementId);
    if (!tenement) return false;
    tree.showTopDepartment = tenement->ShowTopDepartment;
    for (const auto& department : tenement->Departments) AddNode(*department, tree.nodes);
    return true;
}

void CollectDepartmentMembers(std::vector<CString>& members, const CString& departmentId, std::set<CString>& seen) {
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    const ::DepartmentNode* start = org ? org->FindDepartment(departmentId) : nullptr;
    // For an unknown department `members` and `seen` stay as they were.
    if (!start) return;
    // depth first without recursion; each department once, however often the tree names it
    std::vector<const ::DepartmentNode*> pending{start};
    // `visited` lasts for one call, while `seen` belongs to the caller. Passing the same `seen`
    // for several departments therefore lists a shared member once, although an overlapping
    // department is walked again.
    std::set<CString> visited;
    while (!pending.empty()) {
        const ::DepartmentNode* department = pending.back();
        pending.pop_back();
        // Marking on removal rather than on pushing lets a department wait on the stack twice; the
        // second removal ends here. This also stops a cycle from looping forever.
        if (!visited.insert(department->Id).second) continue;
        for (const CString& id : department->MemberIds)
            if (seen.insert(id).second) members.push_back(id);
        // The department's own members are already added here; only the descent depends on the
        // company's flag, and a department without a company is not descended into.
        if (!department->Tenement || !department->Tenement->FetchChild) continue;
        // Children are pushed last to first because the stack hands back the latest: for children
        // A, B the stack gets B, then A, so A and everything below it come before B.
        for (auto child = department->Children.rbegin(); child != department->Children.rend(); ++child)
            pending.push_back(child->get());
    }
}

CString GetPublicAccountName(const CString& jid) {
    PublicAccountInfo account;
    // The pack is consulted only once the account is known, so an unknown JID gives the fallback
    // even if the pack has a name for it.
    return Account(jid, account) ? GetPublicAccountDisplayName(account) : CString(u"未知名称");
}

CString GetPublicAccountDisplayName(const PublicAccountInfo& account) {
    CString name = TrPublicAccountName(account.jid);
    return name.IsEmpty() ? account.name : name;
}

CString GetPublicAccountIcon(const CString& jid) { return AccountText(jid, &PublicAccountInfo::icon); }
CString GetPublicAccountDescription(const CString& jid) { return AccountText(jid, &PublicAccountInfo::description); }
CString GetPublicAccountTenementId(const CString& jid) { return AccountText(jid, &PublicAccountInfo::tenementId); }
CString GetPublicAccountCallNum(const CString& jid) { return AccountText(jid, &PublicAccountInfo::callNum); }

bool IsPublicAccountInteractive(const CString& jid) {
    PublicAccountInfo account;
    return Account(jid, account) && account.isInteractive != 0;
}

bool HasPublicAccount(const CString& jid) {
    PublicAccountInfo account;
    return Account(jid, account);
}

bool IsPublicAccountAdmin(const CString& jid, const CString& userId) {
    PublicAccountInfo account;
    return Account(jid, account) && account.IsAdmin(userId);
}

bool IsSupportAssociate(const CString& jid, const CString& userId) {
    PublicAccountInfo account;
    return Account(jid, account) && account.IsSupportAssociate(userId);
}

bool IsFollowedPublicAccount(const CString& jid) {
    return ListHolds(Accounts(&ICtrl_PublicAccount::GetSubscribedAccounts), jid);
}

bool IsInAccounts2(const CString& jid) { return ListHolds(Accounts(&ICtrl_PublicAccount::GetAccounts2), jid); }

// Searches GetAllAccounts, whereas IsFollowedPublicAccount looks only in GetSubscribedAccounts;
// the two can differ for the same JID.
bool IsSubscribedPublicAccount(const CString& jid) { return ListHolds(Accounts(&ICtrl_PublicAccount::GetAllAccounts), jid); }

// Appends without clearing `out`, and adds each record with that JID, not just the first. No match
// leaves `out` unchanged, so the caller compares sizes or starts empty.
void FindSubscribedAccount(const CString& jid, std::vector<PublicAccountInfo>& out) {
    for (PublicAccountInfo& account : Accounts(&ICtrl_PublicAccount::GetSubscribedAccounts))
        if (account.jid == jid) out.push_back(std::move(account));
}

void CopyAccounts2(std::vector<PublicAccountInfo>& out) {
    for (PublicAccountInfo& account : Accounts(&ICtrl_PublicAccount::GetAccounts2)) out.push_back(std::move(account));
}

void CopyVisibleAccounts(std::vector<PublicAccountInfo>& out) {
    for (PublicAccountInfo& account : Accounts(&ICtrl_PublicAccount::GetVisibleAccounts))
        out.push_back(std::move(account));
}

// Filters the full list rather than the subscribed one, keeps its order and appends to what `out`
// already holds.
void CopyInteractiveAccounts(std::vector<PublicAccountInfo>& out) {
    for (PublicAccountInfo& account : Accounts(&ICtrl_PublicAccount::GetAllAccounts))
        if (account.isInteractive) out.push_back(std::move(account));
}

CString FindPublicAccountByCallNum(const CString& number) {
    if (number.IsEmpty()) return CString();  // not the first account that has no number
    // The order of the lists is the priority: a number found in both gives the subscribed account,
    // and the second list is fetched only when the first has no match.
    for (auto list : {&ICtrl_PublicAccount::GetSubscribedAccounts, &ICtrl_PublicAccount::GetAccounts2})
        for (const PublicAccountInfo& account : Accounts(list))
            if (account.callNum == number) return account.jid;
    return CString();
}

CString GetCustomerServiceJid() {
    // The domain is read from the current user at each call, so the result follows a change of
    // user and should not be kept across sign-ins.
    return FormatW(u"customerservice@dururodi.%s", VizHelper::JidDomain(CurrentUserOrEmpty().bareJid));
}

// A plain substring test: the JID may stand anywhere in a longer text.
bool ContainsCustomerServiceJid(const CString& text) { return text.Find(GetCustomerServiceJid()) >= 0; }

bool HasPublicAccountMarker(const CString& text) { return text.Find(u"_PublicAccount") >= 0; }

CString GetBroadcastTitle() { return u"公告广播"; }

}  // namespace CommonCall
