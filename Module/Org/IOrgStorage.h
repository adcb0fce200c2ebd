#pragma once
// Org.db: the signed-in account's organisation directory: tenements, departments, memberships, the
// departments whose members have been loaded, and the people's vCards.
//
// Every operation returns at once; its work runs on the stores' thread (3) and answers once on the
// calling thread: completion(context, result) when the completion is set, then `context` is deleted.
// The result (valid during the call; its lists may be moved out) begins with its code: 0 success, -1
// failure (store not open yet or any more, SQLite error, a refused task). Inputs are copied before the
// call returns (lists handed over by value may be moved in). Every id, JID and search text reaches SQL as a bound parameter.
#include <vector>

#include "Module/Org/OrgRecords.h"
#include "Module/VCardCodec.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class IOrgStorage {
public:
    struct Result {
        int code = -1;
    };
    struct TenementsResult {
        int code = -1;
        std::vector<OrgTenementInfo> tenements;  // in row order
    };
    struct DepartmentsResult {
        int code = -1;
        std::vector<DepartmentInfo> departments;  // by OrderId
    };
    struct MembersResult {
        int code = -1;
        std::vector<MemberInfo> members;  // by OrderId
    };
    struct IdsResult {
        int code = -1;
        std::vector<CString> ids;
    };
    // GetVCards and SearchVCard; on a failed search the cards read before the failure.
    struct VCardsResult {
        int code = -1;
        std::vector<VCard> vcards;
    };

    template <class R>
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, R*)>;
    using Done = Callback<Result>;

    virtual void GetTenements(Callback<TenementsResult> done, AsyContext* context) = 0;
    // REPLACE per tenement, without a transaction: on an error the tenements before it stay written.
    virtual void SetTenements(std::vector<OrgTenementInfo> tenements, Done done, AsyContext* context) = 0;
    virtual void DelTenements(const std::vector<CString>& ids, Done done, AsyContext* context) = 0;
    virtual void GetDepartments(Callback<DepartmentsResult> done, AsyContext* context) = 0;
    // The several-row writes are one transaction: on an error none of the call's rows stays.
    virtual void SetDepartments(std::vector<DepartmentInfo> departments, Done done, AsyContext* context) = 0;
    virtual void DelDepartments(const std::vector<CString>& ids, Done done, AsyContext* context) = 0;
    virtual void GetMembers(Callback<MembersResult> done, AsyContext* context) = 0;
    virtual void SetMembers(std::vector<MemberInfo> members, Done done, AsyContext* context) = 0;
    // Every membership of those departments.
    virtual void DelMembers(const std::vector<CString>& departmentIds, Done done, AsyContext* context) = 0;
    virtual void GetLoadDepartments(Callback<IdsResult> done, AsyContext* context) = 0;
    virtual void SetLoadDepartments(std::vector<CString> departmentIds, Done done, AsyContext* context) = 0;
    virtual void DelLoadDepartments(const std::vector<CString>& departmentIds, Done done, AsyContext* context) = 0;
    // The stored cards of those JIDs (JIDs without one are missing from the list); a Content that does
    // not decode gives a card with only its JID and versions.
    virtual void GetVCards(const std::vector<CString>& jids, Callback<VCardsResult> done, AsyContext* context) = 0;
    virtual void GetVCard(const CString& jid, Callback<VCardsResult> done, AsyContext* context) = 0;
    virtual void SetVCards(std::vector<VCard> vcards, Done done, AsyContext* context) = 0;
    virtual void SetVCard(const VCard& vcard, Done done, AsyContext* context) = 0;
    virtual void DelVCards(const std::vector<CString>& jids, Done done, AsyContext* context) = 0;
    virtual void DelVCard(const CString& jid, Done done, AsyContext* context) = 0;
    // The matching cards in row order, after Offset, at most Limit of them (VCardSearchRequest).
    virtual void SearchVCard(const VCardSearchRequest& request, Callback<VCardsResult> done, AsyContext* context) = 0;

protected:
    virtual ~IOrgStorage() = default;
};
