#pragma once
// The presence controller. User-interface thread only.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Status/IStatusCtrl.h"

class IStatusProto;

class StatusCtrl : public IStatusCtrl, public ModuleImpl<StatusCtrl> {
public:
    static constexpr int kBatchDelayMs = 10000;
    // The own status before the user chose one and after each logout (the show value 2, "chat").
    static constexpr int kInitialStatus = 2;
    static constexpr unsigned kLoginTaskLevel = 2;

    StatusCtrl() = default;
    // Drops every record without emitting.
    ~StatusCtrl() override;

    // IStatusCtrl
    void SetPersonalStatus(int status) override;
    const UserPresence* GetStatus(const CString& jid, bool subscribe) override;
    void SubscribeUsers(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) override;
    void UnSubscribeUsers(const std::vector<CString>& jids, ReplyFn reply, AsyContext* context) override;
    void SubscribeUsersNow(const std::vector<CString>& jids) override;

    // IModule: follows the protocol's presences and the session's logout and disconnection; registers
    // the level-2 login task.
    void Load() override;

    // For tests.
    int OwnStatus() const { return m_ownStatus; }
    const std::set<CString>& Subscribed() const { return m_subscribed; }

private:
    struct SubscribeUsersContext;
    struct UnSubscribeUsersContext;

    void OnPresence(const PresenceItem& item);
    bool UpdatePresence(const PresenceItem& item);
    void OnSubscribeReply(AsyContext* context, void* reply);
    void OnUnSubscribeReply(AsyContext* context, void* reply);
    void OnBatchTimer(AsyContext* data, TimerTick* tick);
    void OnLoginTask(std::intptr_t argument, int* reserved);
    void OnDisconnected(int reason);
    void OnLoggedOut(int reason);
    std::vector<CString> ClearPresences();
    void StopBatch();
    void Subscribe(const std::vector<CString>& jids, AsyContext* context);

    IStatusProto* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    int m_loginTask = 0;
    std::set<CString> m_subscribed;
    std::map<CString, std::unique_ptr<UserPresence>> m_presences;
    OwnedTimer m_batchTimer;
    std::vector<CString> m_batch;
    int m_ownStatus = kInitialStatus;
};
