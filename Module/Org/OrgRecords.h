#pragma once
// The records of the organisation directory that its store (Org.db) keeps and its protocol reads from
// the organisation service: tenements (companies), departments, memberships, and the vCard search
// request. Plain values.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "base/CString.h"
#include "base/TimeHelper.h"

// A tenement of the directory.
struct OrgTenementInfo {
    CString Id;
    CString Version;  // compared as text
    CString SipCode;
    CString Name;
    CString ShortName;
    int IsVoiceGatawayEnabled = 0;  // 0 or 1; spelled so in the store and on the wire
    Poco::LocalDateTime CreationDate = TimeHelper::kEpoch;
    int UserCount = 0;
    CString Status;  // "active" while the tenement exists
    CString Icon;
    int ShowTopDepartment = 0;  // 0 or 1
    int FetchChild = 0;         // 0 or 1
    int MainTenement = 0;       // 1 for the user's main tenement
    std::vector<CString> SuperAdmins;  // JIDs
    std::vector<CString> Admins;       // JIDs
    bool operator==(const OrgTenementInfo&) const = default;
};

struct DepartmentInfo {
    CString Id;
    CString Name;
    CString ParentId;  // empty: directly under the tenement
    CString Version;
    CString TenementId;
    int MemberCount = 0;
    int OrderId = 0;  // position among its siblings, ascending
    bool operator==(const DepartmentInfo&) const = default;
};

// One membership of a person in a department.
struct MemberInfo {
    CString Id;  // the person's JID
    CString DepartmentId;
    int OrderId = 0;
    bool operator==(const MemberInfo&) const = default;
};

// A search over the stored vCards (also read by the chat-room search).
struct VCardSearchRequest {
    // Column bits, each adding its columns, in this order, to the alternatives of the search.
    enum Column {
        kName = 0x01,  // Name and EnglishName
        kFullPy = 0x02,
        kShortPy = 0x04,
        kT9 = 0x08,
        kSipAccount = 0x10,
        kMobile = 0x20,
        kExtTelephone = 0x40,
    };

    CString Text;
    bool IsFuzzy = false;  // true: the columns contain Text; false: equal it
    int Columns = 0;       // no column: the search fails
    std::vector<CString> Ids;  // JIDs the search is restricted to; empty: all
    int Limit = -1;        // at most this many cards; -1: no limit
    int Offset = 0;        // matching cards skipped before the first returned
    // The attribute keys each card keeps, with their metas; empty: all. A reader that needs a few fields
    // of many cards keeps them without the rest.
    std::vector<CString> Keys;
};
