#pragma once
// The conference requests of the service "cti" and its five conference pushes. A conference is
// addressed by its serial number. User-interface thread only; every completion runs once, there, with
// the reply record its operation names, and its context is deleted after it.
#include <utility>
#include <vector>

#include "Module/Service/ConfRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class IProto_Conf {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)
    using Attributes = std::vector<std::pair<CString, CString>>;  // (name, value)
    // One participant of DelParticipator.
    struct ParticipatorRef {
        int id = 0;
        CString sipAccount, callNumber;
    };

    // ---- pushes, only from the call service of the account's domain
    Signal<const ConfStateEvent&> ConfStateNotify;
    Signal<const MemberStateEvent&> MemberStateNotify;
    Signal<const ConfRecord&> ConfOverNotify;
    // A conference property changed (the controller asks for the values again).
    Signal<> PropertyChanged;
    Signal<const VolumeStateEvent&> VolumeStateNotify;

    // ---- requests
    // Reply: CreateConfReply.
    virtual void CreateConference(const ConfInfo& conf, ReplyFn completion, AsyContext* context) = 0;
    // Reply: ConfQueryReply.
    virtual void QueryConferenceBySerial(const CString& serialNumber, ReplyFn completion, AsyContext* context) = 0;
    virtual void QueryConferenceBySip(const CString& sipNumber, ReplyFn completion, AsyContext* context) = 0;
    // Replies of 3 to 9 and 14: IqStatusReply.
    virtual void ControlConference(int serialNumber, const Attributes& attributes, ReplyFn completion,
                                   AsyContext* context) = 0;
    virtual void DelConference(int serialNumber, ReplyFn completion, AsyContext* context) = 0;
    virtual void AddParticipator(int serialNumber, const ConfMember& member, ReplyFn completion,
                                 AsyContext* context) = 0;
    virtual void RemoveParticipator(int serialNumber, int memberId, ReplyFn completion, AsyContext* context) = 0;
    virtual void UpdateParticipator(int serialNumber, int memberId, const CString& oldCallNumber,
                                    const ConfMember& member, ReplyFn completion, AsyContext* context) = 0;
    virtual void DelParticipator(int serialNumber, const std::vector<ParticipatorRef>& members, ReplyFn completion,
                                 AsyContext* context) = 0;
    virtual void ModifyParticipator(int serialNumber, int memberId, int role, const CString& name,
                                    ReplyFn completion, AsyContext* context) = 0;
    // Reply: OwnConfsReply.
    virtual void QueryOwn(ReplyFn completion, AsyContext* context) = 0;
    // Reply: ConfExtReply.
    virtual void QueryConfExt(int serialNumber, ReplyFn completion, AsyContext* context) = 0;
    // Reply: BindChatRoomReply.
    virtual void BindChatRoom(int serialNumber, ReplyFn completion, AsyContext* context) = 0;
    // Reply: VideoConfReply.
    virtual void CreateVideoConference(int controlVideo, int serialNumber, int participatorId, int monitoredId,
                                       ReplyFn completion, AsyContext* context) = 0;
    // set != 0: the participant becomes the main video; 0: the main video is cancelled.
    virtual void SetMainVideo(int serialNumber, int memberId, int set, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~IProto_Conf() = default;
};
