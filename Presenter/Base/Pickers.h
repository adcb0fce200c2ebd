#pragma once
// Picker requests of the client's own windows, the server's time stamp and the friend lookups the
// pickers and the friends manager need. User-interface thread, no state.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "base/CString.h"
#include "base/TimeHelper.h"

// An entry of the friends manager's request list.
struct FriendApplyItem {
    CString id;
    int kind = 1;
    int state = 0;
    CString text;
    Poco::LocalDateTime time = TimeHelper::ToTime(0);
    int flag = 1;
};

namespace CommonCall {

// The conference member picker on the desktop: people and personal contacts, at most 60, the signed-in
// user chosen and fixed, the user's name as the subject.
void OpenConferencePicker();
// The server-corrected time as "yyyyMMdd00HHmm" (14 digits, no seconds).
CString GetServerTimeStamp();
bool IsFriend(const CString& userId);
// The first 50 friend requests, newest first.
void GetFriendApplyItems(std::vector<FriendApplyItem>& items);

}  // namespace CommonCall
