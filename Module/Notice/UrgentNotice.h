#pragma once
// An urgent notice: an announcement the organisation pushes and each user confirms, with its sender,
// texts, sound, creation time and an optional action (a button name per language and a URL).
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "base/CString.h"
#include "base/TimeHelper.h"

struct UrgentNotice {
    CString FromId;
    CString FromType;
    CString FromName;
    CString NoticeId;
    CString Title;
    CString Alert;
    CString Sound;
    Poco::LocalDateTime CreateTime = TimeHelper::kEpoch;  // the epoch: no time known
    CString ActionNameCn;
    CString ActionNameTw;
    CString ActionNameEn;
    CString ActionUrl;

    bool HasTime() const { return Millis(CreateTime) != Millis(TimeHelper::kEpoch); }
    // Whether this notice was created at a later instant than `other`. Times compare to the millisecond,
    // the precision of the server's texts: reading a text adds a running count of microseconds, which
    // would make the same notice read twice look newer.
    bool IsNewerThan(const UrgentNotice& other) const { return Millis(CreateTime) > Millis(other.CreateTime); }

private:
    static std::int64_t Millis(const Poco::LocalDateTime& time) { return TimeHelper::ToTimestamp(time) / 1000; }
};

// The answer to the query of unconfirmed notices.
struct UrgentNoticeList {
    int Code = -1;                      // 0 success, -1 failure
    std::vector<UrgentNotice> Notices;  // in answer order
};
