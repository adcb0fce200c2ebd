#pragma once
// The newest change time of a list the client synchronises incrementally, kept between runs in the
// user's config.ini under the owner's key as a 64-bit time value. While a synchronisation runs
// (Syncing, from the connection until the owner ends it) the owner queues pushed records in Pending and
// merges them behind the synchronised list. User-interface thread only.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "Module/Service/IConfig.h"
#include "base/CString.h"
#include "base/IniSettings.h"
#include "base/TimeHelper.h"

template <class Record>
class IncTimestamp {
public:
    explicit IncTimestamp(const CString& key = CString()) : Key(key) {}

    // The session connected: a synchronisation starts from the stored time (0 when none).
    void Load() {
        Syncing = 1;
        std::int64_t stored = 0;
        if (IniSettings* settings = GetUserConfig()) stored = settings->GetInt64(Key);
        LoadedTime = TimeHelper::ToTime(stored);
        NewestTime = LoadedTime;
    }
    // Moves NewestTime forward to `time`; an older or equal time changes nothing.
    void Update(const Poco::LocalDateTime& time) {
        if (time > NewestTime) {
            NewestTime = time;
            Saved = 0;
        }
    }
    void Save() {
        if (Saved) return;
        if (IniSettings* settings = GetUserConfig()) settings->SetInt64(Key, TimeHelper::ToTimestamp(NewestTime));
        Saved = 1;
    }
    // The session disconnected: queued records are dropped and the time saved.
    void OnDisconnected(int) {
        Pending.clear();
        Save();
    }

    unsigned char Syncing = 0;
    unsigned char Saved = 1;
    CString Key;
    Poco::LocalDateTime LoadedTime = TimeHelper::ToTime(0);
    Poco::LocalDateTime NewestTime = TimeHelper::ToTime(0);
    std::vector<Record> Pending;
};
