#pragma once
// The conference protocol module (see IProto_Conf). Keeps nothing but its pending completions.
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Conf.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_Conf : public IProto_Conf, public ModuleImpl<CProto_Conf> {
public:
    static constexpr int kCreateTimeoutMs = 30000;
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kQuerySends = 3;  // the queries and DelParticipator; every other request is sent once

    // One conference push (the first element of a message's xqEvent).
    struct Push {
        enum Kind { kNone, kState, kMember, kOver, kProperty, kVolume };
        Kind kind = kNone;
        ConfStateEvent state;
        MemberStateEvent member;
        ConfRecord over;
        VolumeStateEvent volume;
    };

    CProto_Conf() = default;
    // Pending completions are dropped without being called.
    ~CProto_Conf() override;

    // IModule: finds the XMPP door and follows its messages.
    void Load() override;

    void CreateConference(const ConfInfo& conf, ReplyFn completion, AsyContext* context) override;
    void QueryConferenceBySerial(const CString& serialNumber, ReplyFn completion, AsyContext* context) override;
    void QueryConferenceBySip(const CString& sipNumber, ReplyFn completion, AsyContext* context) override;
    void ControlConference(int serialNumber, const Attributes& attributes, ReplyFn completion,
                           AsyContext* context) override;
    void DelConference(int serialNumber, ReplyFn completion, AsyContext* context) override;
    void AddParticipator(int serialNumber, const ConfMember& member, ReplyFn completion, AsyContext* context) override;
    void RemoveParticipator(int serialNumber, int memberId, ReplyFn completion, AsyContext* context) override;
    void UpdateParticipator(int serialNumber, int memberId, const CString& oldCallNumber, const ConfMember& member,
                            ReplyFn completion, AsyContext* context) override;
    void DelParticipator(int serialNumber, const std::vector<ParticipatorRef>& members, ReplyFn completion,
                         AsyContext* context) override;
    void ModifyParticipator(int serialNumber, int memberId, int role, const CString& name, ReplyFn completion,
                            AsyContext* context) override;
    void QueryOwn(ReplyFn completion, AsyContext* context) override;
    void QueryConfExt(int serialNumber, ReplyFn completion, AsyContext* context) override;
    void BindChatRoom(int serialNumber, ReplyFn completion, AsyContext* context) override;
    void CreateVideoConference(int controlVideo, int serialNumber, int participatorId, int monitoredId,
                               ReplyFn completion, AsyContext* context) override;
    void SetMainVideo(int serialNumber, int memberId, int set, ReplyFn completion, AsyContext* context) override;

    // ---- texts and readers (pure; shared with the tests and the fuzz target). Every value is escaped.
    static CString CreateConferenceBody(const ConfInfo& conf);
    static IqStatusReply ReadStatus(const IqResult& result);
    static CreateConfReply ReadCreateConf(const IqResult& result);
    static BindChatRoomReply ReadBindChatRoom(const IqResult& result);
    static VideoConfReply ReadVideoConf(const IqResult& result);
    static ConfQueryReply ReadQuery(const IqResult& result);
    static OwnConfsReply ReadOwn(const IqResult& result);
    static ConfExtReply ReadConfExt(const IqResult& result);
    // A conference push from the call service of `domain`: true and the push; false (kind kNone) for any
    // other message.
    static bool ReadPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain, Push& push);
    // "%d|%d|%d|%d|%d|%d|" as a scanner reads it: the values from 0 to 15, in order.
    static std::vector<int> ReadSampling(const CString& text);

private:
    void Send(const char16_t* type, const CString& body, CallbackMap::Callback reply, int timeoutMs, int sends,
              ReplyFn completion, AsyContext* context);
    void OnStatus(AsyContext* context, void* result);
    void OnCreate(AsyContext* context, void* result);
    void OnBindChatRoom(AsyContext* context, void* result);
    void OnVideoConf(AsyContext* context, void* result);
    void OnQuery(AsyContext* context, void* result);
    void OnOwn(AsyContext* context, void* result);
    void OnConfExt(AsyContext* context, void* result);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
