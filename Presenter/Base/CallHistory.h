#pragma once
// The call history as the call list and the call windows show it: newest first, cut to a number of
// records, folded into one entry per party or filtered to one party; call durations; the call-assistant
// setting. User-interface thread, no state.
#include <cstdint>
#include <map>
#include <vector>

#include "Module/Service/CallRecords.h"
#include "base/CString.h"

// One line of the call list: the party's newest record and its run of missed calls.
struct CallListEntry {
    int missedRun = 0;  // missed incoming calls in a row, counted from the newest
    CString Id;
    CString UserId;
    CString Number;
    std::int64_t StartTime = 0;
    std::int64_t ConnectTime = 0;
    int TimeLen = 0;
    int Type = 0;
    int counting = 0;  // 1 while every record of the party seen so far was a missed incoming call
};

// Party key (the user id, else the number; ordinal order) to its entry.
using CallList = std::map<CString, CallListEntry>;

namespace CommonCall {

// Folds the newest `limit` records into `list` (not emptied first). Records whose number holds "met"
// (conference lines) or that have no id are left out. True.
bool GetCallRecord(CallList& list, unsigned limit);
// Appends, newest first, those of the newest `limit` records whose UserId is `userId`. True.
bool GetCallRecordById(const CString& userId, std::vector<CallRecord>& records, unsigned limit);
// Appends, newest first, those of the newest `limit` records without a UserId whose Number is `number`.
bool GetCallRecordByNumber(const CString& number, std::vector<CallRecord>& records, unsigned limit);

// "hh:mm:ss"; hours above 99 take more digits.
CString FormatDuration(int seconds);

// "AppInfo.CallAssistant" of the public settings is not 1.
bool IsCallAssistantOff();
// Stores the setting; calls then go through the server (on) or the client's SIP account (off).
void SetCallAssistant(bool on);

}  // namespace CommonCall
