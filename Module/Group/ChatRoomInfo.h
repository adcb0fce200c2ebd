#pragma once
// A chat room as the older chat-room stack keeps it (its table ChatRoomV3). A plain value.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "base/CString.h"

struct ChatRoomInfo {
    CString Id;  // the room's JID
    CString Subject;
    CString Desc;
    CString AdminId;  // JID of the member whose role is "admin"
    CString AvatarAddr;
    Poco::LocalDateTime CreateDate;  // now until set
    Poco::LocalDateTime ModifyDate;  // now until set
    int CanInvite = 0;               // 0 or 1, set by whoever fills the record
    int CanExit = 0;
    int CanConf = 0;
    int IsExist = 1;  // the room still exists
    std::vector<CString> PyFull;
    std::vector<CString> PyHead;
    std::vector<CString> Members;  // member JIDs

    // Erases the first member equal to `jid` (case-sensitive); whether there was one.
    bool RemoveMember(const CString& jid);

    bool operator==(const ChatRoomInfo&) const = default;
};
