#pragma once
// The subscriptions controller over the subscription service's protocol. User-interface thread only.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Subscribe.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;
class IProto_Subscribe;

class CCtrl_Subscribe : public ICtrl_Subscribe, public ModuleImpl<CCtrl_Subscribe> {
public:
    // A batch holds at most this many JIDs.
    static constexpr std::size_t kMaxBatch = 151;

    CCtrl_Subscribe() = default;
    ~CCtrl_Subscribe() override;

    // ICtrl_Subscribe
    bool SubscribeUser(const CString& jid, SubscribedPresence& out) override;
    void SendInitialPresence(const CString& show) override;
    void GetRoomPresences(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) override;
    bool SubscribeUsers(const std::vector<CString>& users, const CString& key) override;
    bool SubscribeUsersWithReply(const CString& key, const std::vector<CString>& users, ReplyFn completion,
                                 AsyContext* context) override;
    bool UnSubscribeUsers(const std::vector<CString>& users, const CString& key) override;
    void SubscribeTopContacts(ReplyFn completion, AsyContext* context) override;
    void GetRoomPresencesRaw(const std::vector<CString>& rooms, ReplyFn completion, AsyContext* context) override;
    void GetUserPresences(const std::vector<CString>& users, ReplyFn completion, AsyContext* context) override;
    void GetTopContactPresences(ReplyFn completion, AsyContext* context) override;

    // IModule: follows the protocol's pushed presences (until Clear).
    void Load() override;
    void Clear() override;

    // The list cut into batches of at most kMaxBatch JIDs, in order; one empty batch for an empty list.
    static std::vector<std::vector<CString>> Batches(const std::vector<CString>& list);

    // For tests.
    const std::map<CString, SubscribedPresence>& Cache() const { return m_cache; }

private:
    struct CbContext;
    struct Gather;

    void OnPresences(AsyContext* context, void* reply);
    void OnPresencePushed(const CString& jid, const CString& resource, const CString& show, const CString& clientType,
                          const CString& clientVersion);
    // Stores the resource's presence; false when the user's record is full and the resource new.
    bool Store(const ClientPresenceItem& item);
    // The key was used before (and is marked used now when not).
    bool KeyUsed(const CString& key);

    IProto_Subscribe* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    // Presences that replies list are announced too, so a listener learns the state a subscription found.
    bool m_announce = true;
    int m_firstPresence = 1;
    std::set<CString> m_subscribedUsers;
    std::map<CString, SubscribedPresence> m_cache;
    std::set<CString> m_doneKeys;
};
