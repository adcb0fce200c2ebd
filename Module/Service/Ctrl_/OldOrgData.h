#pragma once
// The in-memory directory of the older organisation stack: tenements with their root departments,
// departments linked to their parents, members, vCards and display rules. One object per completed
// update, which owns every record it points to.
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Module/Service/IData_UserSession.h"
#include "Module/VCardCodec.h"
#include "base/CString.h"

struct TeneInfo;

struct Depart2 {
    CString Id;
    CString Name;
    CString ParentId;  // a department without parent gets its tenement's id
    CString Version;
    int MemberCount = 0;
    int Order = 0;
    TeneInfo* Tenement = nullptr;
    Depart2* Parent = nullptr;
    std::vector<Depart2*> Children;
    std::vector<CString> Members;
};

struct TeneInfo {
    TenementInfo Info;
    Depart2* Root = nullptr;     // "Holder" + the tenement's id
    std::set<CString> Members;   // every member of its departments
};

// The display rules of one vCard field in one tenement.
struct OldOrgMeta {
    CString First;   // the attribute key
    CString Second;  // the tenement id
    std::vector<std::pair<CString, CString>> Props;  // name, value
};

struct OldOrgData {
    std::vector<std::unique_ptr<TeneInfo>> Tenements;
    std::vector<std::unique_ptr<Depart2>> Departs;  // owns the departments, roots included
    std::map<CString, Depart2*> Departments;         // by id
    std::map<CString, std::shared_ptr<const VCard>> VCards;
    std::vector<OldOrgMeta> Metas;
};
