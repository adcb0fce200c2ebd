#pragma once
// The protocol module of the chat rooms (see IGroupProto): request texts, the reading of replies and
// pushes. Keeps its pending completions in a reply map; used on the user-interface thread.
#include "Module/Group/IGroupProto.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class IHz2Py;
class IVizClient;
class TiXmlElement;

class GroupProto : public IGroupProto, public ModuleImpl<GroupProto> {
public:
    GroupProto() = default;
    ~GroupProto() override;

    // IModule: finds IVizClient and listens to its messages (the chat-room service's pushes), and the
    // pinyin module for the spellings of room names.
    void Load() override;

    // IGroupProto
    void GetChatRooms(const Poco::LocalDateTime& lastSync, ReplyFn done, AsyContext* context) override;
    void CreateChatRoom(const ChatRoomCreateRequest& request, ReplyFn done, AsyContext* context) override;
    void UpdateChatRoom(const ChatRoomUpdateRequest& request, ReplyFn done, AsyContext* context) override;
    void ExitChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) override;
    void DelChatRoom(const CString& roomJid, ReplyFn done, AsyContext* context) override;
    void TransferAdmin(const CString& roomJid, const CString& newAdminJid, ReplyFn done, AsyContext* context) override;

    // A chatRoom element as a room, its name spelled by `pinyin` (none without it). Missing children give
    // empty texts, absent privilege flags true and an absent certified flag false.
    static GroupInfo ReadRoom(const TiXmlElement* chatRoom, IHz2Py* pinyin);

private:
    class ReplyContext;

    void Send(const char16_t* type, const CString& body, bool sync, int timeoutMs, int sends, ReplyFn done,
              AsyContext* context);
    void OnReply(AsyContext* context, void* argument);
    void CompleteSync(int id, const IqResult& reply);
    void CompleteOperation(int id, const IqResult& reply);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    IHz2Py* m_pinyin = nullptr;
    CallbackMap m_replies;
};
