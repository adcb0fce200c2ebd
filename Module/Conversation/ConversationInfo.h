#pragma once
// One entry of the recent-conversation list, and the change the list announces.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "base/CString.h"
#include "base/TimeHelper.h"

struct ConversationInfo {
    static constexpr int kOrdinary = 0;
    static constexpr int kNotice = 10;  // a recalled message or a red packet

    CString Id;       // the partner's session address; unique within the list
    CString InnerId;  // the sender of the last message; empty for a red packet
    int Type = kOrdinary;
    CString Content;  // the one-line preview
    bool IsTop = false;
    Poco::LocalDateTime Time = TimeHelper::Now();  // of the last message; now, at construction

    // Display order: pinned entries first, then the later instant first. Entries that compare equal keep
    // their order under a stable sort.
    static bool Before(const ConversationInfo& a, const ConversationInfo& b) {
        if (a.IsTop != b.IsTop) return a.IsTop;
        return a.Time.utcTime() > b.Time.utcTime();
    }
};

struct ConversationChange {
    static constexpr int kUpdated = 0;  // entries added or updated
    static constexpr int kRemoved = 1;
    static constexpr int kPinned = 2;   // the pinned flag changed

    int Kind = kUpdated;
    std::vector<CString> Ids;
};
