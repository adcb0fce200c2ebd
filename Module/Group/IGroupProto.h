#pragma once
// The requests of the chat-room service ("xqconference" of the account's domain, namespace
// /viz/chatRoom) and its pushes.
//
// Every request takes its arguments, a completion (may be empty) and a caller context (or null; owned
// from the call on). The completion runs exactly once on the user-interface thread with that context
// and a pointer to the reply record named beside the request (valid only during the call; its lists may
// be moved out); the context is deleted right after. Every value placed in a request is XML-escaped.
// Call on the user-interface thread.
//
// Pushes become the signals below, emitted on the user-interface thread with records valid during the
// emission, only for events of the chat-room namespace sent by the chat-room service of the signed-in
// account's domain.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Group/GroupInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

// ---- requests

struct ChatRoomCreateRequest {
    CString Subject;
    CString Description;
    std::vector<CString> InviteUsers;  // JIDs
    bool ApplyAdmin = false;           // the creator asks to be the room's administrator
};

struct ChatRoomUpdateRequest {
    CString Jid;  // the room
    CString Subject;
    CString Description;
    CString TenementId;
    bool IsCertified = false;
    std::vector<CString> InviteUsers;
    std::vector<CString> RemoveUsers;
    bool IsMemberInviteEnabled = true;
    bool IsMemberExitEnabled = true;
    bool IsCreateConfEnabled = true;
    bool WithTenement = false;  // whether the tenement element is sent at all
};

// ---- replies

// Create, update, exit, delete and transfer.
struct ChatRoomOpResult {
    enum Status { kOk = 0, kTimeOut = 1, kNotConnected = 2, kFailed = 3, kErrorReply = 4 };
    int Status = kFailed;
    int Code = 0;  // with kErrorReply: the error's code and text
    CString Text;
};

// getChatRooms: Status 0 for a result holding the getChatRooms element, else -1 with empty lists.
struct ChatRoomSyncResult {
    int Status = -1;
    CString Type;                         // "all", "incremental" or "refresh" (as the reply says)
    std::vector<GroupInfo> Rooms;         // every room, for a type other than the two below
    std::vector<GroupInfo> RefreshRooms;  // "refresh": the rooms that changed
    std::vector<CString> UnchangedIds;    // "refresh": the rooms that did not
    std::vector<GroupInfo> UpdatedRooms;  // "incremental": new or changed rooms
    std::vector<CString> DeletedIds;      // "incremental": rooms gone
};

// ---- pushes

// createChatRoom, exitChatRoom, delChatRoom: the room as pushed (an empty Id when the push has none).
struct ChatRoomEvent {
    CString Operator;  // the JID of who acted, with resource
    GroupInfo Room;
};

// updateChatRoom.
struct ChatRoomUpdateEvent {
    CString Operator;
    CString Jid;  // the room
    CString Subject;
    std::vector<CString> FullPy;
    std::vector<CString> ShortPy;
    CString Icon;
    CString Description;
    CString TenementId;
    bool IsCertified = false;
    Poco::LocalDateTime ModificationDate;
    bool IsMemberInviteEnabled = true;
    bool IsMemberExitEnabled = true;
    bool IsCreateConfEnabled = true;
    std::vector<CString> InviteUsers;
    std::vector<CString> RemoveUsers;
    CString AgentId;
    CString AgentUrl;
};

// removeChatRoom.
struct ChatRoomRemoveEvent {
    CString Operator;
    CString Jid;
};

// transferAdmin.
struct ChatRoomTransferEvent {
    CString Operator;
    CString Jid;
    Poco::LocalDateTime ModificationDate;
    CString NewAdmin;
};

class IGroupProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)

    static constexpr int kSyncTimeoutMs = 180000;
    static constexpr int kSyncSends = 3;
    static constexpr int kChangeTimeoutMs = 30000;  // create, update
    static constexpr int kTimeoutMs = 20000;        // exit, delete, transfer
    static constexpr int kSends = 1;

    Signal<const ChatRoomEvent*> ChatRoomCreated;
    Signal<const ChatRoomUpdateEvent*> ChatRoomUpdated;
    Signal<const ChatRoomRemoveEvent*> ChatRoomRemoved;
    Signal<const ChatRoomEvent*> ChatRoomExited;
    Signal<const ChatRoomEvent*> ChatRoomDeleted;
    Signal<const ChatRoomTransferEvent*> ChatRoomAdminTransferred;

    // The rooms changed since `lastSync` ("incremental"), or all of them when it is the epoch ("all").
    virtual void GetChatRooms(const Poco::LocalDateTime& lastSync, ReplyFn done,
                              AsyContext* context) = 0;  // ChatRoomSyncResult
    virtual void CreateChatRoom(const ChatRoomCreateRequest& request, ReplyFn done,
                                AsyContext* context) = 0;  // ChatRoomOpResult (the room comes as a push)
    virtual void UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done,
                                AsyContext* context) = 0;                                      // ChatRoomOpResult
    virtual void ExitChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) = 0;  // ChatRoomOpResult
    virtual void DelChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) = 0;   // ChatRoomOpResult
    virtual void TransferAdmin(const CString& roomJid, const CString& newAdminJid, ReplyFn done,
                               AsyContext* context) = 0;  // ChatRoomOpResult

protected:
    virtual ~IGroupProto() = default;
};
