#pragma once
// The user's personal contacts (people with phone numbers kept on the server, outside the organisation
// directory): one record per phone number.
#include "base/CString.h"

struct LocalContact {
    CString Id;  // "<n>@localContcats", numbered from 1 in parsing order each synchronisation
    CString Name;
    CString ShortPy;  // initials and full pinyin of the name, as the server sends them
    CString FullPy;
    CString Number;  // only 0-9, "#", "*" and "+"
    bool operator==(const LocalContact&) const = default;
};

struct LocalContactsQuery {
    static constexpr int kName = 0x1;
    static constexpr int kShortPy = 0x2;
    static constexpr int kFullPy = 0x4;
    static constexpr int kNumber = 0x8;

    CString Text;
    int Flags = 0;
};

// The pushed "sync": the server has a new archive of the contacts.
struct LocalContactsSyncEvent {
    CString Version, Id, DownloadURL;
};

// ApplySync: status 0 success, 1 time-out, 2 disconnected, 3 other failure, 4 error reply.
struct LocalContactsSyncResult {
    int status = 3;
    int errorCode = 0;
    CString ErrorText;
};
