#pragma once
// One friend application or friend event of the signed-in account, as the friend service reports it and
// BFrd.db keeps it.
#include <Poco/LocalDateTime.h>

#include "Module/Service/VizRecords.h"
#include "base/CString.h"
#include "base/TimeHelper.h"

struct BFrdRecord {
    // State: what happened last between the user and the other party.
    enum State {
        kUnknown = 0,
        kDoApply = 1,          // the user applied (told to the user's devices)
        kApply = 2,            // someone applies to the user (pending)
        kDoAcceptApply = 3,    // the user accepted an application
        kAcceptApply = 4,      // the other party accepted the user's application
        kDoCancelApply = 5,
        kCancelApply = 6,
        kDoRefuseApply = 7,
        kRefuseApply = 8,
        kDoDelFriends = 9,     // the user deleted friends
        kDelFriend = 10,       // the other party deleted the user
    };

    CString Id;     // the other party's JID
    CString MsgId;  // the message that carried the event (not stored)
    CString Peer;   // the other party's JID (the same value as Id)
    int State = kUnknown;
    int IsRead = 1;  // 0 unread, 1 read
    FullJid Op;      // who performed the last operation
    Poco::LocalDateTime Time = TimeHelper::ToTime(0);
};

// The state an event element's name stands for (exact names; anything else 0).
int BFrdStateOfEvent(const CString& name);
// The state of an application-list "applyStatus" value: "applying" 2, "refuse" 7, "accept" 3, else 0.
int BFrdStateOfStatus(const CString& status);
