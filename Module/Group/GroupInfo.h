#pragma once
// A chat room (group) as the group module keeps it: read from the chat-room service's replies and
// pushes, cached by the group controller (one record per room), stored in Group.db. A plain value.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "base/CString.h"

struct GroupInfo {
    CString Id;                    // the room's JID
    CString Subject;               // its name
    std::vector<CString> FullPy;   // full-pinyin spellings of Subject, one per combination of readings
    std::vector<CString> ShortPy;  // their initials
    CString Icon;
    CString Description;
    Poco::LocalDateTime CreationDate;      // now until read
    Poco::LocalDateTime ModificationDate;  // now until read
    bool IsMemberInviteEnabled = true;     // members may invite
    bool IsMemberExitEnabled = true;       // members may leave
    bool IsCreateConfEnabled = true;       // members may start a conference
    std::vector<CString> Users;            // member JIDs
    CString Admin;                         // the owner's JID; empty when none
    CString TenementId;                    // the company the room belongs to; empty when none
    bool IsCertified = false;
    CString AgentId;
    CString AgentUrl;

    bool operator==(const GroupInfo&) const = default;
};
