/*
 * Takes one member out of a room's list and keeps the others' order.
 */
#include "Module/Group/ChatRoomInfo.h"

#include <algorithm>

bool ChatRoomInfo::RemoveMember(const CString& jid) {
    auto it = std::find(Members.begin(), Members.end(), jid);
    if (it == Members.end()) return false;
    Members.erase(it);
    return true;
}
