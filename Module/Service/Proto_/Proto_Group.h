#pragma once
// The older chat-room protocol module (see IProto_Group). Its push handling is live: every chat-room push
// of the account's chat-room service is parsed, logged and offered on its signal.
#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Group.h"
#include "Module/Service/VizRecords.h"

class IHz2Py;
class IVizClient;
class TiXmlElement;

class CProto_Group : public IProto_Group, public ModuleImpl<CProto_Group> {
public:
    CProto_Group() = default;
    ~CProto_Group() override;

    void Load() override;

    void CreateChatRoom(const CString& subject, const CString& description, const std::vector<CString>& invited,
                        bool applyAdmin) override;
    void ModifyChatRoom(const ChatRoomModifyRequest& request) override;
    void ExitChatRoom(const CString& roomJid) override;
    void DelChatRoom(const CString& roomJid) override;
    void ApplyAdmin(const CString& roomJid) override;
    void GiveUpAdmin(const CString& roomJid) override;
    void TransferAdmin(const CString& roomJid, const CString& userJid) override;
    void GetById(const std::vector<GroupTimestamp>& rooms, ReplyFn done, AsyContext* context) override;
    void PullNotification(const Poco::LocalDateTime& startTime, ReplyFn done, AsyContext* context) override;
    void GetChatRooms(const CString& returnType, const Poco::LocalDateTime& lastTime, ReplyFn done,
                      AsyContext* context) override;

    // A chatRoom element into `room`; false when it has no details (no users element).
    static bool ReadRoom(const TiXmlElement* chatRoom, IHz2Py* pinyin, ChatRoomInfo& room);
    // A message holding a chat-room event into `event`; false when the event is not one of the rooms'.
    static bool ReadEvent(const TiXmlElement* message, IHz2Py* pinyin, GroupEvent& event);

private:
    enum class Reply { ById, Pull, Rooms };
    class ReplyContext;

    void SendUnanswered(const CString& body);
    void Send(Reply kind, const CString& type, const CString& service, const CString& ns, const CString& body,
              ReplyFn done, AsyContext* context, std::vector<CString> asked = {});
    void OnReply(AsyContext* context, void* argument);
    void OnIgnoredReply(AsyContext*, void*) {}
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    IHz2Py* m_pinyin = nullptr;
    CallbackMap m_replies;
};
