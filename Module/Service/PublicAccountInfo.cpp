/*
 * Membership tests, removals and the sort order of public accounts, built on linear searches
 * through short lists.
 */
#include "Module/Service/PublicAccountInfo.h"

#include <algorithm>

#include "base/SortKey.h"

namespace {

bool Holds(const std::vector<CString>& jids, const CString& jid) {
    return std::find(jids.begin(), jids.end(), jid) != jids.end();
}

void EraseFirst(std::vector<CString>& jids, const CString& jid) {
    auto it = std::find(jids.begin(), jids.end(), jid);
    // Later duplicates stay: erasing x from x, y, x leaves y, x, and Holds still finds it.
    if (it != jids.end()) jids.erase(it);
}

// front() on an empty vector is undefined, hence the test.
CString FirstOf(const std::vector<CString>& texts) { return texts.empty() ? CString() : texts.front(); }

}  // namespace

bool PublicAccountInfo::IsAdmin(const CString& jid) const { return Holds(admins, jid); }
bool PublicAccountInfo::IsSupportAssociate(const CString& jid) const { return Holds(supportAssociates, jid); }
void PublicAccountInfo::RemoveAdmin(const CString& jid) { EraseFirst(admins, jid); }
void PublicAccountInfo::RemoveSupportAssociate(const CString& jid) { EraseFirst(supportAssociates, jid); }

bool PublicAccountInfoLess(const PublicAccountInfo& a, const PublicAccountInfo& b) {
    return SortKeyLess(FirstOf(a.nameInitials), FirstOf(b.nameInitials));
}
