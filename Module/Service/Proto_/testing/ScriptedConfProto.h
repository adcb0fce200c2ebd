/*
 * Replaces the conference protocol in tests: nothing is sent, and each call becomes a Request at
 * the back of one deque. The overrides take the common fields from Make and add the arguments of
 * their operation. A test looks at the queue through Count and Find, then ends a request with
 * Answer, which runs the completion before it returns. The queue owns each context from the call
 * until Answer or the destructor deletes it.
 */
#pragma once
// A conference protocol whose requests the test answers: each request is kept (its operation's name,
// arguments, completion and context) until the test answers it with a reply record; the pushes are the
// test's to emit. User-interface thread.
#include <deque>
#include <string>

#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Conf.h"

class ScriptedConfProto : public IProto_Conf, public ModuleImpl<ScriptedConfProto> {
public:
    // One record serves all operations, so fields an operation does not use keep their defaults. A
    // copy shares the context pointer and nothing is freed with the record, so exactly one holder
    // may delete the context: the deque's entry or Answer's local copy.
    struct Request {
        std::string op;      // "CreateConference", "QueryConferenceBySerial", ...
        int serialNumber = 0;
        CString text;        // the serial-number text or SIP number of the queries; the name of ModifyParticipator
        int memberId = 0;
        int number = 0;      // role, set, or the monitored id
        ConfInfo conf;
        ConfMember member;
        CString oldCallNumber;
        Attributes attributes;
        std::vector<ParticipatorRef> refs;
        ReplyFn completion;
        AsyContext* context = nullptr;
    };

    ~ScriptedConfProto() override {
        // Requests left unanswered still own their contexts. Their completions are not called.
        for (Request& r : requests) delete r.context;
    }

    std::deque<Request> requests;

    // How many requests of that operation wait.
    int Count(const std::string& op) const {
        int n = 0;
        // Each comparison adds 0 or 1: with CreateConference, QueryOwn and QueryOwn waiting, the
        // count for "QueryOwn" is 2.
        for (const Request& r : requests) n += r.op == op;
        return n;
    }
    // The oldest waiting request of that operation; null when none.
    const Request* Find(const std::string& op) const {
        for (const Request& r : requests)
            if (r.op == op) return &r;
        return nullptr;
    }
    // Answers the oldest waiting request of that operation with `reply` (its record); false when none waits.
    bool Answer(const std::string& op, void* reply) {
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            if (it->op != op) continue;
            // Copied and erased before the completion runs, because the completion may issue a new
            // request, and that push_back would invalidate the iterator. The completion also finds
            // a queue in which this request no longer waits.
            Request r = *it;
            requests.erase(it);
            // The reply is untyped, so it must point to the record this operation's completion
            // casts it to. A request without a completion still counts as answered.
            if (r.completion) r.completion(r.context, reply);
            // The completion merely borrows the context: it must neither delete it nor keep the
            // pointer.
            delete r.context;
            return true;
        }
        return false;
    }

    void CreateConference(const ConfInfo& conf, ReplyFn completion, AsyContext* context) override {
        Request r = Make("CreateConference", completion, context);
        // Arguments are stored by value, since the caller's references may be gone by the time the
        // test answers.
        r.conf = conf;
        requests.push_back(r);
    }
    void QueryConferenceBySerial(const CString& serialNumber, ReplyFn completion, AsyContext* context) override {
        Request r = Make("QueryConferenceBySerial", completion, context);
        // The serial number arrives as text here, so it is kept in text and serialNumber stays 0.
        r.text = serialNumber;
        requests.push_back(r);
    }
    void QueryConferenceBySip(const CString& sipNumber, ReplyFn completion, AsyContext* context) override {
        Request r = Make("QueryConferenceBySip", completion, context);
        r.text = sipNumber;
        requests.push_back(r);
    }
    void ControlConference(int serialNumber, const Attributes& attributes, ReplyFn completion,
                           AsyContext* context) override {
        Request r = Make("ControlConference", completion, context, serialNumber);
        r.attributes = attributes;
        requests.push_back(r);
    }
    void DelConference(int serialNumber, ReplyFn completion, AsyContext* context) override {
        requests.push_back(Make("DelConference", completion, context, serialNumber));
    }
    void AddParticipator(int serialNumber, const ConfMember& member, ReplyFn completion, AsyContext* context) override {
        Request r = Make("AddParticipator", completion, context, serialNumber);
        r.member = member;
        requests.push_back(r);
    }
    void RemoveParticipator(int serialNumber, int memberId, ReplyFn completion, AsyContext* context) override {
        Request r = Make("RemoveParticipator", completion, context, serialNumber);
        r.memberId = memberId;
        requests.push_back(r);
    }
    void UpdateParticipator(int serialNumber, int memberId, const CString& oldCallNumber, const ConfMember& member,
                            ReplyFn completion, AsyContext* context) override {
        Request r = Make("UpdateParticipator", completion, context, serialNumber);
        r.memberId = memberId;
        r.oldCallNumber = oldCallNumber;
        r.member = member;
        requests.push_back(r);
    }
    void DelParticipator(int serialNumber, const std::vector<ParticipatorRef>& members, ReplyFn completion,
                         AsyContext* context) override {
        Request r = Make("DelParticipator", completion, context, serialNumber);
        r.refs = members;
        requests.push_back(r);
    }
    void ModifyParticipator(int serialNumber, int memberId, int role, const CString& name, ReplyFn completion,
                            AsyContext* context) override {
        Request r = Make("ModifyParticipator", completion, context, serialNumber);
        r.memberId = memberId;
        r.number = role;
        r.text = name;
        requests.push_back(r);
    }
    void QueryOwn(ReplyFn completion, AsyContext* context) override {
        requests.push_back(Make("QueryOwn", completion, context));
    }
    void QueryConfExt(int serialNumber, ReplyFn completion, AsyContext* context) override {
        requests.push_back(Make("QueryConfExt", completion, context, serialNumber));
    }
    void BindChatRoom(int serialNumber, ReplyFn completion, AsyContext* context) override {
        requests.push_back(Make("BindChatRoom", completion, context, serialNumber));
    }
    void CreateVideoConference(int controlVideo, int serialNumber, int participatorId, int monitoredId,
                               ReplyFn completion, AsyContext* context) override {
        Request r = Make("CreateVideoConference", completion, context, serialNumber);
        // The general fields are reused: controlVideo 1, serialNumber 12, participatorId 3 and
        // monitoredId 5 are recorded as text "1", serialNumber 12, memberId 3 and number 5. Any
        // nonzero controlVideo becomes "1".
        r.memberId = participatorId;
        r.number = monitoredId;
        r.text = controlVideo ? u"1" : u"0";
        requests.push_back(r);
    }
    void SetMainVideo(int serialNumber, int memberId, int set, ReplyFn completion, AsyContext* context) override {
        Request r = Make("SetMainVideo", completion, context, serialNumber);
        r.memberId = memberId;
        r.number = set;
        requests.push_back(r);
    }

private:
    // The operation's name is the key for Count, Find and Answer, which compare it exactly; a
    // misspelt one yields 0, null or false there. Operations without a numeric serial leave it at
    // 0.
    static Request Make(const char* op, ReplyFn completion, AsyContext* context, int serialNumber = 0) {
        Request r;
        r.op = op;
        r.serialNumber = serialNumber;
        r.completion = completion;
        r.context = context;
        return r;
    }
};
