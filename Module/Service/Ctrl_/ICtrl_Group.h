#pragma once
// The controller of the older chat-room stack: room requests forwarded to the older chat-room protocol,
// and a cache of rooms read from the older store or fetched from the server. User-interface thread only.
#include <vector>

#include "Module/Service/Proto_/IProto_Group.h"
#include "base/Signal.h"

class ICtrl_Group {
public:
    // (found: 1 when the server answered with the room or without its details; the room's JID)
    Signal<int, const CString&> RoomFetched;
    Signal<const CString&> RoomLoaded;

    virtual void CreateChatRoom(const CString& subject, const CString& description,
                                const std::vector<CString>& invited, bool applyAdmin) = 0;
    virtual void ModifyChatRoom(const ChatRoomModifyRequest& request) = 0;
    virtual void ExitChatRoom(const CString& roomJid) = 0;
    virtual void DelChatRoom(const CString& roomJid) = 0;
    virtual void ApplyAdmin(const CString& roomJid) = 0;
    virtual void GiveUpAdmin(const CString& roomJid) = 0;
    virtual void TransferAdmin(const CString& roomJid, const CString& userJid) = 0;
    // True with the cached room; else false after starting a store read (RoomLoaded) that falls back on a
    // server fetch (RoomFetched).
    virtual bool GetGroup(const CString& roomJid, ChatRoomInfo& room) = 0;
    virtual int GetMembers(const CString& roomJid, ChatRoomInfo& room) = 0;
    virtual int LoadAll(std::vector<ChatRoomInfo>& rooms) = 0;
    // A copy of every cached room, in JID order.
    virtual void GetGroups(std::vector<ChatRoomInfo>& rooms) = 0;

protected:
    virtual ~ICtrl_Group() = default;
};
