#pragma once
// The urgent notices' protocol module (see INoticeProto): the query of unconfirmed notices and the
// confirmation, both IQs to the message service, and the service's two pushes, "urgentNotice" and
// "urgentNoticeConfirmed". Pushes count only from the message service of the account's domain. Keeps
// nothing but its pending completions; user-interface thread only.
#include "Module/Notice/INoticeProto.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class NoticeProto : public ModuleImpl<NoticeProto>, public INoticeProto {
public:
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;

    // What a received message stanza is to this module.
    enum class Push { kNone, kNotice, kConfirmed };

    NoticeProto() = default;
    // Pending completions are dropped without being called; their contexts are deleted.
    ~NoticeProto() override;

    // IModule: finds the XMPP door and follows its messages.
    void Load() override;

    // INoticeProto
    void GetUrgentNotices(ReplyFn completion, AsyContext* context) override;
    void CheckUrgentNotice(const CString& noticeId, ReplyFn completion, AsyContext* context) override;

    // ---- texts and readers (pure; shared with the tests and the fuzz target)
    static CString GetUrgentNoticesBody();
    // The id goes in escaped.
    static CString CheckUrgentNoticeBody(const CString& noticeId);
    // The fields of one notice element ("item" of a reply, or the "urgentNotice" push).
    static void ParseNotice(const TiXmlElement* element, UrgentNotice& out);
    static UrgentNoticeList ReadNotices(const IqResult& result);
    // 0 for a reply of type "result", -1 for anything else.
    static int ReadCheck(const IqResult& result);
    // A notice push from the message service of `domain`: kNotice with the notice, or kConfirmed with the
    // confirmed id; kNone for any other stanza, a push from anybody else included.
    static Push ReadPush(const StanzaHead& head, TiXmlElement* stanza, const CString& domain, UrgentNotice& notice,
                         CString& confirmedId);

private:
    // The IQ to the message service; `reply` reads its answer for the completion kept under the request id.
    void Send(const CString& body, ReplyFn reply, ReplyFn completion, AsyContext* context);
    void OnNoticesReply(AsyContext* context, void* result);
    void OnCheckReply(AsyContext* context, void* result);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
