#pragma once
// A conference controller whose requests the test answers. The tables (`confs`, `records`) and the
// server properties are the test's; the readers answer from them. Every request to the server is kept
// in `requests` (its name, arguments, completion and context) until the test answers it with a reply
// record; one on an Id that is not in `confs` completes at once with status kConfOther, as the
// controller's does. History changes apply to `records` at once, complete, and emit RecordsChanged.
// The signals are emitted by the test. User-interface thread.
#include <deque>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/IModule.h"

class ScriptedConfCtrl : public ICtrl_Conf, public ModuleImpl<ScriptedConfCtrl> {
public:
    struct Request {
        CString op;          // the operation's name: u"CreateConf", u"AddMember", ...
        CString id;          // the conference's Id (empty for the requests by serial number)
        int serialNumber = 0;
        int memberId = 0;    // HungUpMember, ModifyParticipator, SetMainVideo, CreateVideoConf (participator)
        int number = 0;      // role, set, mute (1/0), or the monitored id of CreateVideoConf
        int controlVideo = 0;
        CString text;        // ModifyMember: the old call number; ModifyParticipator: the name
        ConfInfo conf;       // CreateConf
        ConfMember member;   // AddMember, ModifyMember, DelParticipator
        ReplyFn done;
        AsyContext* context = nullptr;
    };

    ~ScriptedConfCtrl() override {
        for (Request& r : requests) delete r.context;
    }

    ConfTable confs;
    std::vector<ConfRecord> records;
    std::deque<Request> requests;
    bool defaultCallNotMobile = true;
    int memberMinCount = 3;
    int memberMaxCount = 120;
    bool confVideoEnabled = false;
    bool videoEnabled = false;

    // Answers the oldest waiting request with `reply` (the record its operation answers with); false when
    // none waits.
    bool Answer(void* reply) {
        if (requests.empty()) return false;
        Request r = requests.front();
        requests.pop_front();
        if (r.done) r.done(r.context, reply);
        delete r.context;
        return true;
    }
    bool AnswerStatus(int status) {
        IqStatusReply reply;
        reply.status = status;
        return Answer(&reply);
    }

    void CreateConf(const ConfInfo& conf, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"CreateConf", CString(), done, context);
        r.conf = conf;
        requests.push_back(r);
    }
    void AddMember(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"AddMember", id, done, context);
        r.member = member;
        Keep(r);
    }
    void HungUpMember(const CString& id, int memberId, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"HungUpMember", id, done, context);
        r.memberId = memberId;
        Keep(r);
    }
    void ModifyMember(const CString& id, const CString& oldCallNumber, const ConfMember& member, ReplyFn done,
                      AsyContext* context) override {
        Request r = Make(u"ModifyMember", id, done, context);
        r.text = oldCallNumber;
        r.member = member;
        Keep(r);
    }
    ConfInfo* FindConf(const CString& id) override {
        auto it = confs.find(id);
        return it == confs.end() ? nullptr : &it->second;
    }
    ConfRecord GetConfRecord(const CString& id) override {
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (it->Id == id) return *it;
        return ConfRecord();
    }
    void GetAllConfRecords(std::vector<ConfRecord>& out) override { out = records; }
    void DelConfRecord(const CString& id, ReplyFn done, AsyContext* context) override {
        std::erase_if(records, [&](const ConfRecord& r) { return r.Id == id; });
        if (done) done(context, nullptr);
        delete context;
        RecordsChanged.Emit(id);
    }
    void ModifyParticipator(const CString& id, int memberId, int role, const CString& name, ReplyFn done,
                            AsyContext* context) override {
        Request r = Make(u"ModifyParticipator", id, done, context);
        r.memberId = memberId;
        r.number = role;
        r.text = name;
        Keep(r);
    }
    void DelParticipator(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"DelParticipator", id, done, context);
        r.member = member;
        Keep(r);
    }
    void DelConf(const CString& id, ReplyFn done, AsyContext* context) override {
        Keep(Make(u"DelConf", id, done, context));
    }
    void ConfMute(const CString& id, bool mute, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"ConfMute", id, done, context);
        r.number = mute ? 1 : 0;
        Keep(r);
    }
    void GetConfList(ConfTable& out) override { out = confs; }
    int GetConfInfo(const CString& id, ConfInfo* out) override {
        const ConfInfo* conf = FindConf(id);
        if (!conf) return 0;
        if (out) *out = *conf;
        return 1;
    }
    bool FindActiveConf(const CString& jid) override {
        for (const auto& [key, conf] : confs) {
            const ConfMember* m = conf.FindMemberByJid(jid);
            if (m && m->IsTakingPart()) return true;
        }
        return false;
    }
    bool IsDefaultCallNotMobile() override { return defaultCallNotMobile; }
    int GetMemberMinCount() override { return memberMinCount; }
    int GetMemberMaxCount() override { return memberMaxCount; }
    void SetConfRecordTop(const CString& id) override { Pin(id, 1); }
    void UnsetConfRecordTop(const CString& id) override { Pin(id, 0); }
    void QueryConfExt(int serialNumber, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"QueryConfExt", CString(), done, context);
        r.serialNumber = serialNumber;
        requests.push_back(r);
    }
    void BindChatRoom(int serialNumber, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"BindChatRoom", CString(), done, context);
        r.serialNumber = serialNumber;
        requests.push_back(r);
    }
    void CreateVideoConf(int controlVideo, int serialNumber, int participatorId, int monitoredId, ReplyFn done,
                         AsyContext* context) override {
        Request r = Make(u"CreateVideoConf", CString(), done, context);
        r.controlVideo = controlVideo;
        r.serialNumber = serialNumber;
        r.memberId = participatorId;
        r.number = monitoredId;
        requests.push_back(r);
    }
    void SetMainVideo(const CString& id, int memberId, int set, ReplyFn done, AsyContext* context) override {
        Request r = Make(u"SetMainVideo", id, done, context);
        r.memberId = memberId;
        r.number = set;
        Keep(r);
    }
    bool IsConfVideoEnabled() override { return confVideoEnabled; }
    bool IsVideoEnabled() override { return videoEnabled; }

private:
    static Request Make(const char16_t* op, const CString& id, ReplyFn done, AsyContext* context) {
        Request r;
        r.op = CString(op);
        r.id = id;
        r.done = done;
        r.context = context;
        return r;
    }
    // A request on a conference of the table waits for the test; any other completes with kConfOther.
    void Keep(Request r) {
        if (auto it = confs.find(r.id); it != confs.end()) {
            r.serialNumber = it->second.serialNumber;
            requests.push_back(r);
            return;
        }
        IqStatusReply reply;
        if (r.done) r.done(r.context, &reply);
        delete r.context;
    }
    void Pin(const CString& id, int top) {
        for (ConfRecord& r : records)
            if (r.Id == id) {
                r.IsTop = top;
                break;
            }
        RecordsChanged.Emit(id);
    }
};
