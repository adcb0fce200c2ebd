/*
 * Reads the call controller's records afresh for each request and shapes them for the list or for
 * one party. The list and both party queries start from the same filtered, sorted and cut copy, so
 * a limit counts the records of all parties together, and a party's older calls can fall outside
 * it. Folding relies on the newest-first order. The other functions format a duration and read or
 * switch a setting that also drives the SIP state.
 */
#include "Presenter/Base/CallHistory.h"

#include <algorithm>

#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

namespace {

constexpr const char* kTag = "CommonCall";
constexpr const char16_t* kCallAssistant = u"AppInfo.CallAssistant";

// The records the lists show, newest first (equal start times keep the controller's order), at most
// `limit`. `operation` names the caller in the log.
std::vector<CallRecord> NewestRecords(unsigned limit, const char* operation) {
    std::vector<CallRecord> records;
    ICtrl_Call* calls = GetModule<ICtrl_Call>();
    if (!calls) return records;
    records = calls->GetAllCallRecords();
    std::erase_if(records, [operation](const CallRecord& r) {
        if (r.Number.Find(u"met") >= 0) return true;
        if (r.Id.IsEmpty()) {
            KLOG_ERROR(kTag, u"%s: GetCalls=>Call Record Id is NULL!", StringHelper::Utf8ToCString(operation));
            return true;
        }
        return false;
    });
    std::stable_sort(records.begin(), records.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.StartTime > b.StartTime; });
    // The cut comes after filtering and sorting, so left-out records use up none of the limit.
    if (records.size() > limit) records.resize(limit);
    return records;
}

}  // namespace

namespace CommonCall {

bool GetCallRecord(CallList& list, unsigned limit) {
    for (const CallRecord& r : NewestRecords(limit, "GetCallRecord")) {
        const CString& key = r.UserId.IsEmpty() ? r.Number : r.UserId;
        if (key.IsEmpty()) continue;
        const bool missed = r.Type == kRecordIncomingMissed;
        // The first record met for a new key is the party's newest and fills the entry; later ones
        // touch just the run. Newest first, missed, missed, answered, missed gives missedRun 2,
        // because the answered call sets counting to 0 and no later record sets it back.
        auto [it, added] = list.try_emplace(key);
        CallListEntry& e = it->second;
        if (added) {
            e.Id = r.Id;
            e.UserId = r.UserId;
            e.Number = r.Number;
            e.StartTime = r.StartTime;
            e.ConnectTime = r.ConnectTime;
            e.TimeLen = r.TimeLen;
            e.Type = r.Type;
            e.missedRun = e.counting = missed ? 1 : 0;
        } else if (e.counting == 1 && missed) {
            ++e.missedRun;
        } else {
            e.counting = 0;
        }
    }
    return true;
}

bool GetCallRecordById(const CString& userId, std::vector<CallRecord>& records, unsigned limit) {
    for (CallRecord& r : NewestRecords(limit, "GetCallRecordById"))
        if (r.UserId == userId) records.push_back(std::move(r));
    return true;
}

bool GetCallRecordByNumber(const CString& number, std::vector<CallRecord>& records, unsigned limit) {
    for (CallRecord& r : NewestRecords(limit, "GetCallRecordByNumber"))
        if (r.UserId.IsEmpty() && r.Number == number) records.push_back(std::move(r));
    return true;
}

CString FormatDuration(int seconds) {
    CString text;
    // For 3725 seconds: 3725 / 3600 = 1, 125 / 60 = 2, 5 left, so 01:02:05.
    text.Format(u"%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return text;
}

bool IsCallAssistantOff() {
    IConfig* config = GetModule<IConfig>();
    // Without the configuration module the assistant counts as off, as it does when the value is
    // missing.
    return !config || config->GetPublicConfig()->GetInt(kCallAssistant, 0) != 1;
}

void SetCallAssistant(bool on) {
    if (IConfig* config = GetModule<IConfig>()) config->GetPublicConfig()->SetInt(kCallAssistant, on ? 1 : 0);
    // The SIP state is the reverse of the setting.
    if (ICtrl_Call* calls = GetModule<ICtrl_Call>()) calls->SetSipEnabled(on ? 0 : 1);
}

}  // namespace CommonCall
