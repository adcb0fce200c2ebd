#pragma once
// The tenement-invitation controller (see ICtrl_Tene). After each connection it pulls the notifications
// since the stored time and then merges what was pushed meanwhile; records pushed while no pull is under
// way are merged at once.
#include <memory>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Tene.h"
#include "Module/Service/IModule.h"
#include "Module/Service/IncTimestamp.h"

class ICtrl_UserSession;

class CCtrl_Tene : public ICtrl_Tene, public ModuleImpl<CCtrl_Tene> {
public:
    static constexpr const char16_t* kRecordKey = u"IncTimestamp.TeneRecord";
    static constexpr const char16_t* kChangeKey = u"IncTimestamp.TeneRecord2";

    CCtrl_Tene() = default;
    ~CCtrl_Tene() override;

    // IModule: listens to the protocol's invitation and tenement pushes and to the session.
    void Load() override;

    // ICtrl_Tene
    void GetRecords(int start, int count, std::vector<const TeneRecord*>& out) override;
    const TeneRecord* FindRecord(const CString& id) override;
    void ClearRecords() override { m_records.clear(); }
    int CountUnprocessed() override;
    void Invite(const CString& tenementId, const std::vector<CString>& userJids) override;
    void CancelInvite(const CString& tenementId, const CString& userJid) override;
    void AcceptInvite(const CString& tenementId, const CString& adminJid) override;
    void RefuseInvite(const CString& tenementId, const CString& adminJid) override;
    void MarkProcessed(const CString& id) override;
    void MarkAllProcessed() override;

    bool IsSyncing() const { return m_recordTime.Syncing; }

private:
    void OnTenementRecord(const TeneRecord& record);
    void OnProcessed(const std::vector<CString>& messageIds);
    void OnTenementChange(const CString&) { Touch(); }
    void OnSelfExit(const ORG::SelfExitInfo&) { Touch(); }
    void OnMemberExit(const ORG::MemberExitInfo&) { Touch(); }
    void Touch();
    void OnConnected();
    void OnPulled(AsyContext*, void* result);
    void OnDisconnected(int reason);
    // Merges the batch by state; acknowledges what the user dealt with elsewhere.
    void Merge(std::vector<TeneRecord>& batch);
    // Ends the synchronisation: what was pushed meanwhile is merged.
    void EndSyncing();

    IProto_Org* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    bool m_dirty = false;
    IncTimestamp<TeneRecord> m_recordTime{kRecordKey};
    IncTimestamp<TeneRecord2> m_changeTime{kChangeKey};
    std::vector<std::unique_ptr<TeneRecord>> m_records;
};
