#pragma once
// Tenement invitations: the invitation records merged from the older organisation protocol's pushes and
// notifications, the user's own invitation requests, and the acknowledgement of dealt-with notifications.
// Records live in memory only; the time of the newest notification is kept in the user's config.ini.
// User-interface thread only.
#include <vector>

#include "Module/Service/Proto_/IProto_Org.h"
#include "base/Signal.h"

class ICtrl_Tene {
public:
    // kind 1 and a one-record batch for each pushed record that was merged.
    Signal<int, const std::vector<TeneRecord>&> RecordsReceived;
    // The ids of records that became processed (the message ids when the merge acknowledged them).
    Signal<const std::vector<CString>&> RecordsProcessed;

    // Pointers stay valid until the record is replaced or cleared.
    virtual void GetRecords(int start, int count, std::vector<const TeneRecord*>& out) = 0;
    virtual const TeneRecord* FindRecord(const CString& id) = 0;
    virtual void ClearRecords() = 0;
    virtual int CountUnprocessed() = 0;
    virtual void Invite(const CString& tenementId, const std::vector<CString>& userJids) = 0;
    virtual void CancelInvite(const CString& tenementId, const CString& userJid) = 0;
    virtual void AcceptInvite(const CString& tenementId, const CString& adminJid) = 0;
    virtual void RefuseInvite(const CString& tenementId, const CString& adminJid) = 0;
    virtual void MarkProcessed(const CString& id) = 0;
    virtual void MarkAllProcessed() = 0;

protected:
    virtual ~ICtrl_Tene() = default;
};
