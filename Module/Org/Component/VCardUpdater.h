#pragma once
// Brings the members' vCards into Org.db after the organisation tree changed, and fetches single cards:
// - UpdateByDepartment: the departments awaiting vCards (LoadDepartment) are asked for, 100 a request;
//   their main vCard packages are downloaded and read (OrgPackages), the cards stored and the departments
//   taken off the list. Only one runs: a new one cancels the one before, which ends -1 at its next step.
// - UpdateByTime: the cards changed since "User_Profile.LastUpdateVCardTime", in pages of 1000; the time
//   moves only when every page came. The first run of a user only sets the two settings and ends -1.
// - GetVCards: the cards of some JIDs by IQ.
// Each job hands its completion {Result, the cards it obtained and stored}; cards stored before a
// failure stay stored and are handed over too. User-interface thread; packages are read on thread 5.
#include <memory>
#include <unordered_set>
#include <vector>

#include "Module/VCardCodec.h"
#include "Module/Org/Component/OrgPackages.h"
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class IOrgStorage;
class IOrgProto;
class ITrdDispatch;
class IFileTransfer;
namespace FTRAN {
class IFileTokenService;
}

struct VCardUpdateResult {
    int Result = -1;  // 0 success, -1 failure
    std::vector<VCard> VCards;  // the completion may move them out
};

class VCardUpdater {
public:
    using Done = fastdelegate::FastDelegate<void(AsyContext*, VCardUpdateResult*)>;

    static constexpr const char16_t* kLastUpdateTime = u"User_Profile.LastUpdateVCardTime";
    static constexpr const char16_t* kForceUpdated = u"User_Profile.ForceUpdatedVCard";
    static constexpr std::size_t kDepartmentsPerRequest = 100;
    static constexpr int kPageSize = 1000;

    VCardUpdater(IOrgStorage* store, IOrgProto* proto, ITrdDispatch* dispatcher, FTRAN::IFileTokenService* tokens,
                 IFileTransfer* transfer);
    // Jobs still on their way finish without calling their completions.
    virtual ~VCardUpdater();
    VCardUpdater(const VCardUpdater&) = delete;
    VCardUpdater& operator=(const VCardUpdater&) = delete;

    virtual void UpdateByDepartment(Done done, AsyContext* context = nullptr);
    virtual void UpdateByTime(Done done, AsyContext* context = nullptr);
    virtual void GetVCards(const std::vector<CString>& jids, Done done, AsyContext* context);
    // Cancels the running department update.
    virtual void Cancel();

private:
    class Job;
    friend class Job;

    const OrgPackages::Services m_services;
    std::shared_ptr<CancelContext> m_pending;  // the running department update's
    std::unordered_set<Job*> m_jobs;
};
