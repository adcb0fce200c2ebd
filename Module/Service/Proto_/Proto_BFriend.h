#pragma once
// The protocol module of friends (see IProto_BFriend): request texts, the reading of replies and pushes.
// Keeps only the completions of the requests in flight.
#include <vector>

#include "Module/Service/IModule.h"
#include "Module/Service/IProto_BFriend.h"
#include "Module/Service/VizRecords.h"

class IVizClient;
class TiXmlElement;

class CProto_BFriend : public IProto_BFriend, public ModuleImpl<CProto_BFriend> {
public:
    CProto_BFriend() = default;
    ~CProto_BFriend() override;

    // IModule: finds IVizClient and listens to its messages.
    void Load() override;

    // IProto_BFriend
    void Apply(const std::vector<CString>& jids, const std::vector<CString>& mobiles, ReplyFn done,
               AsyContext* context) override;
    void DelFriends(const std::vector<CString>& jids) override;
    void AcceptApply(const CString& jid) override;
    void RefuseApply(const CString& jid) override;
    void CancelApply(const CString& jid) override;
    void GetFriends(int startIndex, int rows, ReplyFn done, AsyContext* context) override;
    void GetApplyList(const Poco::LocalDateTime& start, ReplyFn done, AsyContext* context) override;
    void PullNotification(const Poco::LocalDateTime& start, int startIndex, int maxNumber, ReplyFn done,
                          AsyContext* context) override;
    void SendCheckFriendApply(const CString& applicant, const CString& ownBareJid) override;

    // The readers of outside input, also for the fuzz target. A message element carrying a friend event:
    // one record per "user" of the event (none without xqEvent, event or users), appended to `out`.
    static void ParseFriendEvent(const TiXmlElement* message, int isRead, std::vector<BFrdRecord>& out);
    // The children of a "getApplyList" answer, and of a "pullNotification/notifications" answer.
    static void ParseApplyList(const TiXmlElement* list, std::vector<BFrdRecord>& out);
    static void ParseNotifications(const TiXmlElement* notifications, std::vector<BFrdRecord>& out);

private:
    enum class Reply { Apply, Friends, ApplyList, Notifications };
    class ReplyContext;

    void Send(Reply kind, const CString& service, const CString& ns, const CString& body, ReplyFn done,
              AsyContext* context);
    void SendNoReply(const CString& body);
    void OnReply(AsyContext* context, void* argument);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);

    IVizClient* m_viz = nullptr;
    CallbackMap m_replies;
};
