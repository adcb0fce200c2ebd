#pragma once
// The newest change time of a list that is synchronised from the server, kept between runs in the user's
// config.ini under its owner's key, and the records pushed while a synchronisation is under way. The
// owner connects Load to the session's connection and OnDisconnected to its disconnection. User-interface
// thread only.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Service/IConfig.h"
#include "base/CString.h"
#include "base/IniSettings.h"
#include "base/TimeHelper.h"

template <class Record>
class IncTimestamp {
public:
    explicit IncTimestamp(CString key) : Key(std::move(key)) {}

    // Connected: the stored time (the epoch when there is none) becomes LoadedTime and NewestTime; from
    // now on pushed records wait in Pending until the owner ends the synchronisation.
    void Load() {
        Syncing = true;
        IniSettings* config = GetUserConfig();
        LoadedTime = NewestTime = TimeHelper::ToTime(config ? config->GetInt64(Key) : 0);
    }
    // A later time only.
    void Update(const Poco::LocalDateTime& time) {
        if (time <= NewestTime) return;
        NewestTime = time;
        Saved = false;
    }
    void Save() {
        if (Saved) return;
        if (IniSettings* config = GetUserConfig()) config->SetInt64(Key, TimeHelper::ToTimestamp(NewestTime));
        Saved = true;
    }
    // Disconnected: what waits is dropped (owners merge it first), the time is saved.
    void OnDisconnected(int) {
        Pending.clear();
        Save();
    }

    CString Key;
    bool Syncing = false;
    bool Saved = true;
    Poco::LocalDateTime LoadedTime = TimeHelper::kEpoch;
    Poco::LocalDateTime NewestTime = TimeHelper::kEpoch;
    std::vector<Record> Pending;
};
