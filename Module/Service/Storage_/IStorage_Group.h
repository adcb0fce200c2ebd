#pragma once
// The store of the older chat-room stack: rooms (table ChatRoomV3) and their members (ChatRoomMember).
// Every operation answers 1 on success and 0 when the store is closed (which the client leaves it) or
// SQLite failed; the operations run on the calling thread.
#include <vector>

#include "Module/Group/ChatRoomInfo.h"
#include "base/CString.h"

class IStorage_Group {
public:
    // The room and its members; 0 (the record otherwise untouched) without a row.
    virtual int Get(const CString& roomJid, ChatRoomInfo& room) = 0;
    // Empties the vector first, also when it answers 0.
    virtual int GetAll(std::vector<ChatRoomInfo>& rooms) = 0;
    // The room and its member list, replacing what was stored.
    virtual int Set(const ChatRoomInfo& room) = 0;
    virtual int Del(const CString& roomJid) = 0;
    virtual int DelMember(const CString& roomJid, const std::vector<CString>& members) = 0;
    virtual int AddMember(const CString& roomJid, const std::vector<CString>& members) = 0;
    // The room's row alone; its members untouched.
    virtual int SetChatRoomInfo(const ChatRoomInfo& room) = 0;

protected:
    virtual ~IStorage_Group() = default;
};
