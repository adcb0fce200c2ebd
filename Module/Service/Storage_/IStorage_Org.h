#pragma once
// The store of the older organisation stack: departments, memberships and vCards, with synchronous
// statements on the calling thread (the user-interface thread has its own connection, every other thread
// shares the work connection). The client never opens it: while it is closed reads answer -1 (false for
// the boolean ones) with their output emptied, and writes do nothing.
#include <map>
#include <vector>

#include "Module/VCardCodec.h"
#include "base/CString.h"

struct OrgDepartRow {
    CString Id;
    CString Name;
    CString ParentId;
    CString Version;
    CString TeneId;  // the tenement the department belongs to
    int MemberCount = 0;
    int Order = 0;
    bool operator==(const OrgDepartRow&) const = default;
};

struct OrgVCardRow {
    CString Id;
    CString Version;
    CString Content;  // the vCard's store JSON
    CString MainVersion;
    CString Name;
    bool operator==(const OrgVCardRow&) const = default;
};

struct OrgRelationRow {
    CString DepartId;
    CString MemberId;
};

class IStorage_Org {
public:
    // One transaction per connection: a second Begin on the same thread runs nothing, as does a Commit
    // without one.
    virtual bool BeginTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual int GetDeparts(std::vector<OrgDepartRow>& rows) = 0;
    // Replaces every department row.
    virtual void SetDeparts(const std::vector<OrgDepartRow>& rows) = 0;
    // 1 whether or not a row was found.
    virtual int GetVCardContent(const CString& id, CString& version, CString& content) = 0;
    virtual void SaveVCard(const CString& id, const CString& version, const CString& content,
                           const CString& mainVersion, const CString& name) = 0;
    // Keeps rows for a later write (no operation writes them).
    virtual void QueueVCards(const std::vector<OrgVCardRow>& rows) = 0;
    virtual int GetVCardRows(std::vector<OrgVCardRow>& rows) = 0;
    virtual int LoadVCards(std::map<CString, VCard>& cards) = 0;
    // The ids whose stored version differs from the given one (a missing row has an empty version).
    virtual void GetChangedIds(const std::map<CString, CString>& versions, std::vector<CString>& ids) = 0;
    virtual void DeleteVCard(const CString& id) = 0;
    virtual void AddRelations(const std::vector<OrgRelationRow>& rows) = 0;
    virtual bool AddRelation(const CString& departId, const CString& memberId) = 0;
    virtual void DelRelations(const std::vector<OrgRelationRow>& rows) = 0;
    virtual void DelRelation(const CString& departId, const CString& memberId) = 0;
    virtual int GetMembers(const CString& departId, std::vector<CString>& members) = 0;
    // Replaces the department's members.
    virtual void SetMembers(const CString& departId, const std::vector<CString>& members) = 0;
    virtual int GetRelations(std::map<CString, std::vector<CString>>& relations) = 0;
    virtual bool HasDeparts() = 0;

protected:
    virtual ~IStorage_Org() = default;
};
