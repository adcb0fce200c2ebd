#pragma once
// The older chat-room protocol: ten room requests and the chat-room pushes as group events. Requests with
// a completion answer exactly once on the user-interface thread (code 0 for a "result" holding the
// expected element, -1 otherwise, with empty collections); the others wait for no answer. Values put into
// requests are XML-escaped. User-interface thread only.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Group/ChatRoomInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

struct GroupEvent {
    enum Type { kCreate = 0, kUpdate, kRemove, kExit, kDelete, kAdminApplied, kAdminGivenUp, kAdminTransferred };
    int type = kCreate;
    CString messageId;
    CString roomJid;
    CString operatorJid, operatorResource;
    Poco::LocalDateTime date;
    Poco::LocalDateTime delayStamp;
    ChatRoomInfo room;  // create
    CString subject, description, icon;  // update
    std::vector<CString> invitedUsers, removedUsers;  // update
    int canInvite = 1, canExit = 1, canConf = 1;  // update, admin applied, admin given up
    CString roomSubject;  // delete
    CString userJid;      // admin transferred: the new admin
};

struct ChatRoomModifyRequest {
    CString roomJid, subject, description;
    std::vector<CString> invitedUsers, removedUsers;
    int canInvite = 1, canExit = 1, canConf = 1;
};

struct GroupTimestamp {
    CString roomJid;
    Poco::LocalDateTime time;
};

struct ChatRoomsById {  // GetById
    int code = -1;
    std::vector<CString> unknownIds;  // asked for, absent from the reply (request order)
    std::vector<CString> bareIds;     // returned without details
    std::vector<ChatRoomInfo> rooms;
};

struct ChatRoomEvents {  // PullNotification
    int code = -1;
    std::vector<GroupEvent> events;
};

struct ChatRoomList {  // GetChatRooms
    int code = -1;
    CString returnType;
    std::vector<ChatRoomInfo> allRooms, refreshedRooms, updatedRooms;
    std::vector<CString> unchangedIds, deletedIds;
};

class IProto_Group {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, result*)
    static constexpr int kTimeoutMs = 20000;
    static constexpr int kSends = 3;

    Signal<const GroupEvent&> GroupEventReceived;

    virtual void CreateChatRoom(const CString& subject, const CString& description,
                                const std::vector<CString>& invited, bool applyAdmin) = 0;
    virtual void ModifyChatRoom(const ChatRoomModifyRequest& request) = 0;
    virtual void ExitChatRoom(const CString& roomJid) = 0;
    virtual void DelChatRoom(const CString& roomJid) = 0;
    virtual void ApplyAdmin(const CString& roomJid) = 0;
    virtual void GiveUpAdmin(const CString& roomJid) = 0;
    virtual void TransferAdmin(const CString& roomJid, const CString& userJid) = 0;
    virtual void GetById(const std::vector<GroupTimestamp>& rooms, ReplyFn done, AsyContext* context) = 0;
    virtual void PullNotification(const Poco::LocalDateTime& startTime, ReplyFn done, AsyContext* context) = 0;
    virtual void GetChatRooms(const CString& returnType, const Poco::LocalDateTime& lastTime, ReplyFn done,
                              AsyContext* context) = 0;

protected:
    virtual ~IProto_Group() = default;
};
