#pragma once
// The JSON files of the organisation packages (tar.gz archives from the server): department files,
// member files, full vCard files and changed vCard files, decoded into the directory's records. The
// text is the file's UTF-8 converted to UTF-16; it is read with the outside-input limits of
// base/Json16.h. Stateless; any thread.
//
// Each operation appends to the caller's lists and returns true when the text parsed; on a parse error
// it logs "json parse fail" and appends nothing. Absent strings read as empty, absent integers as -1,
// absent or non-array arrays as empty; elements that are not objects are skipped. Members and vCards
// get their JIDs from the user part "u", "@" and `domain` (the signed-in account's XMPP domain).
#include <vector>

#include "Module/Org/OrgRecords.h"
#include "Module/VCardCodec.h"
#include "base/CString.h"

namespace OrgCodec {

// {"tenementId", "departments": [{"id", "parentId", "name", "order", "version", "memberCount"}]}: the
// departments, sorted by order (stable, -1 first), each with the file's tenement id; tenementIds gets
// that id once.
bool ParseDepartment(const CString& text, std::vector<DepartmentInfo>& departments, std::vector<CString>& tenementIds);
// {"departments": [{"id", "members": [{"u", "o"}]}]}: every member of the file, sorted together by "o"
// (stable); departmentIds gets every department's id in file order, also of those without members.
bool ParseMember(const CString& text, const CString& domain, std::vector<MemberInfo>& members,
                 std::vector<CString>& departmentIds);
// {"departmentIds": [...], "users": [...]}: the cards in file order and the department ids.
bool ParseMainVCard(const CString& text, const CString& domain, std::vector<VCard>& vcards,
                    std::vector<CString>& departmentIds);
// {"users": [...]}.
bool ParseChangedVCard(const CString& text, const CString& domain, std::vector<VCard>& vcards);

}  // namespace OrgCodec
