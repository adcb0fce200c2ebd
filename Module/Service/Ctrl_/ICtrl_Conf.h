#pragma once
// The conference controller: the user's active conferences (keyed by Id, the serial number as decimal
// text) and the conference history, the requests that create, end and control conferences and their
// members, the conference service's pushes turned into table updates and signals, the matching of the
// server's SIP calls to their conferences, and the server properties that limit conferences.
//
// User-interface thread (thread 2) only: every operation is called there, every completion runs there
// once with its reply record and its context is deleted after it, and every signal is emitted there.
// An operation on an Id that is not in the table sends nothing and completes at once with status
// kConfOther.
#include <map>
#include <vector>

#include "Module/Service/CallRecords.h"
#include "Module/Service/ConfRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class ICtrl_Conf {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)
    using ConfTable = std::map<CString, ConfInfo>;

    // ---- signals
    // The history was read from the store by the login task.
    Signal<> RecordsLoaded;
    // The server's own-conference list replaced the table.
    Signal<> ConfListRefreshed;
    // The full information of one conference arrived and is in the table.
    Signal<const ConfInfo&> ConfUpdated;
    // A SIP call event belongs to a conference.
    Signal<const ConfInfo&, const CallInfo&> ConfCallEvent;
    Signal<const ConfStateEvent&> ConfStateChanged;
    // A participant of a known conference changed (event, member, the member's state).
    Signal<const MemberStateEvent&, const ConfMember&, int> MemberStateChanged;
    // A history record was saved, deleted, pinned or unpinned in the store (its Id).
    Signal<const CString&> RecordsChanged;
    // The first full information of a conference this client created with type 0.
    Signal<const ConfInfo&> CreatedConfReady;
    // The conference's incoming call was answered without asking (ICtrl_Call::CallAccept's result).
    Signal<int> ConfCallAccepted;
    // A conference ended; its record is in the history.
    Signal<const ConfRecord&> ConfOver;
    // A conference of the table is missing from the server's own-conference list (its Id).
    Signal<const CString&> ConfRemoved;
    Signal<const VolumeStateEvent&> VolumeChanged;

    // ---- operations
    // Reply: CreateConfReply.
    virtual void CreateConf(const ConfInfo& conf, ReplyFn done, AsyContext* context) = 0;
    // Replies of 1-3, 8-11 and 23: IqStatusReply.
    virtual void AddMember(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) = 0;
    virtual void HungUpMember(const CString& id, int memberId, ReplyFn done, AsyContext* context) = 0;
    // `member` carries the new data; a change of the user's own number back to his SIP account has the
    // conference's next incoming call answered without asking.
    virtual void ModifyMember(const CString& id, const CString& oldCallNumber, const ConfMember& member, ReplyFn done,
                              AsyContext* context) = 0;
    // Into the table; null when absent. Valid until the table next changes.
    virtual ConfInfo* FindConf(const CString& id) = 0;
    // The last history record with that Id; an empty record when none.
    virtual ConfRecord GetConfRecord(const CString& id) = 0;
    virtual void GetAllConfRecords(std::vector<ConfRecord>& out) = 0;
    // Removes every history record with that Id at once and from the store; then done(context, null)
    // when set, and RecordsChanged.
    virtual void DelConfRecord(const CString& id, ReplyFn done, AsyContext* context) = 0;
    virtual void ModifyParticipator(const CString& id, int memberId, int role, const CString& name, ReplyFn done,
                                    AsyContext* context) = 0;
    virtual void DelParticipator(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) = 0;
    virtual void DelConf(const CString& id, ReplyFn done, AsyContext* context) = 0;
    virtual void ConfMute(const CString& id, bool mute, ReplyFn done, AsyContext* context) = 0;
    virtual void GetConfList(ConfTable& out) = 0;
    // 1 and a copy when present, else 0.
    virtual int GetConfInfo(const CString& id, ConfInfo* out) = 0;
    // Some conference has a participant with exactly that JID who takes part (state 3 or 31).
    virtual bool FindActiveConf(const CString& jid) = 0;
    // Server properties.
    virtual bool IsDefaultCallNotMobile() = 0;
    virtual int GetMemberMinCount() = 0;
    virtual int GetMemberMaxCount() = 0;
    // Pin and unpin a history record; RecordsChanged when the store is done.
    virtual void SetConfRecordTop(const CString& id) = 0;
    virtual void UnsetConfRecordTop(const CString& id) = 0;
    // Addressed by serial number, whether or not the conference is in the table.
    // Reply: ConfExtReply.
    virtual void QueryConfExt(int serialNumber, ReplyFn done, AsyContext* context) = 0;
    // Reply: BindChatRoomReply.
    virtual void BindChatRoom(int serialNumber, ReplyFn done, AsyContext* context) = 0;
    // Reply: VideoConfReply.
    virtual void CreateVideoConf(int controlVideo, int serialNumber, int participatorId, int monitoredId,
                                 ReplyFn done, AsyContext* context) = 0;
    // set 1: the member becomes the main video; set 0: the main video is cancelled.
    virtual void SetMainVideo(const CString& id, int memberId, int set, ReplyFn done, AsyContext* context) = 0;
    virtual bool IsConfVideoEnabled() = 0;
    virtual bool IsVideoEnabled() = 0;

protected:
    virtual ~ICtrl_Conf() = default;
};
