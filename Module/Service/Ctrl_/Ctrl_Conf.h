#pragma once
// The conference controller (see ICtrl_Conf).
//
// Login: the level-2 task asks for the five conference properties, loads the history from Conf.db and
// then refreshes the own-conference list (one request at a time); the task ends with the list's reply.
// The table of active conferences follows the list, the per-conference queries and the pushes; the
// history follows the end pushes (one record per Id, in memory and in Conf.db).
//
// Calls: a SIP call whose remote number contains "met" or "*93" belongs to a conference. Its conference
// is fetched by SIP number and remembered with the call's line and number; its incoming call is answered
// without asking when this client just created the conference as chairman (type 0) or moved the user's
// own number back to his SIP account; its other events go to the windows as ConfCallEvent.
//
// Versions: every participant push carries the next version of the conference's participant data; a gap
// (or an older number) has the whole conference fetched again kVersionCheckDelayMs after the last gap.
//
// Threads: everything on thread 2; the store's work runs on thread 3 on copies and answers on thread 2.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_Conf.h"

class ICtrl_Call;
class ICtrl_UserSession;
class IConfigCtrl;
class IStorage_Conf;
class ITimer;
class ITrdDispatch;
struct TimerTick;

class CCtrl_Conf : public ICtrl_Conf, public ModuleImpl<CCtrl_Conf> {
public:
    static constexpr int kLoginTaskLevel = 2;
    static constexpr int kVersionCheckDelayMs = 500;

    CCtrl_Conf();
    ~CCtrl_Conf() override;

    // IModule: the modules below, their signals and the level-2 login task.
    void Load() override;

    // ---- ICtrl_Conf
    void CreateConf(const ConfInfo& conf, ReplyFn done, AsyContext* context) override;
    void AddMember(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) override;
    void HungUpMember(const CString& id, int memberId, ReplyFn done, AsyContext* context) override;
    void ModifyMember(const CString& id, const CString& oldCallNumber, const ConfMember& member, ReplyFn done,
                      AsyContext* context) override;
    ConfInfo* FindConf(const CString& id) override;
    ConfRecord GetConfRecord(const CString& id) override;
    void GetAllConfRecords(std::vector<ConfRecord>& out) override { out = m_records; }
    void DelConfRecord(const CString& id, ReplyFn done, AsyContext* context) override;
    void ModifyParticipator(const CString& id, int memberId, int role, const CString& name, ReplyFn done,
                            AsyContext* context) override;
    void DelParticipator(const CString& id, const ConfMember& member, ReplyFn done, AsyContext* context) override;
    void DelConf(const CString& id, ReplyFn done, AsyContext* context) override;
    void ConfMute(const CString& id, bool mute, ReplyFn done, AsyContext* context) override;
    void GetConfList(ConfTable& out) override { out = m_confs; }
    int GetConfInfo(const CString& id, ConfInfo* out) override;
    bool FindActiveConf(const CString& jid) override;
    bool IsDefaultCallNotMobile() override { return m_defaultCallNotMobile; }
    int GetMemberMinCount() override { return m_memberMinCount; }
    int GetMemberMaxCount() override { return m_memberMaxCount; }
    void SetConfRecordTop(const CString& id) override { SetTop(id, 1); }
    void UnsetConfRecordTop(const CString& id) override { SetTop(id, 0); }
    void QueryConfExt(int serialNumber, ReplyFn done, AsyContext* context) override;
    void BindChatRoom(int serialNumber, ReplyFn done, AsyContext* context) override;
    void CreateVideoConf(int controlVideo, int serialNumber, int participatorId, int monitoredId, ReplyFn done,
                         AsyContext* context) override;
    void SetMainVideo(const CString& id, int memberId, int set, ReplyFn done, AsyContext* context) override;
    bool IsConfVideoEnabled() override { return m_confVideoEnabled; }
    bool IsVideoEnabled() override { return m_videoEnabled; }

    // A remote number that belongs to a conference: it contains "met" or "*93".
    static bool IsConferenceNumber(const CString& number);
    // The version check: b equal to a or a + 1 takes b; anything else fetches the conference again later.
    void CheckConfVersion(const CString& id, int oldVersion, int newVersion);

    // For tests.
    const std::set<int>& AutoAnswerSerials() const { return m_autoAnswerSerials; }
    const std::set<CString>& OpenWhenReady() const { return m_openWhenReady; }
    bool QueryOwnInFlight() const { return m_queryOwnInFlight; }

private:
    class Ctx;

    // Connects to (or disconnects from) the signals of the modules given; a null module is skipped.
    void Link(bool on, ICtrl_Call* call, IProto_Conf* proto, ICtrl_UserSession* session);

    // Session and properties.
    void OnSessionDisconnected(int reason);
    void OnSessionLogout(int reason);
    void LoginTask(std::intptr_t argument, int* reserved);
    void RequestProperties();
    void OnProperties(AsyContext* context, void* reply);
    void EndLoginTask();

    // The own-conference list.
    void RefreshOwnList();
    void OnOwnList(AsyContext* context, void* reply);
    void OnRefreshQuery(AsyContext* context, void* reply);
    // Stores `conf` under its Id, keeping the call of the entry it replaces.
    void StoreKeepingCall(const ConfInfo& conf);

    // Pushes.
    void OnConfState(const ConfStateEvent& event);
    void OnMemberState(const MemberStateEvent& event);
    void OnConfOver(const ConfRecord& record);
    void OnPropertyChanged();
    void OnVolumeState(const VolumeStateEvent& event);

    // History.
    void SaveRecord(const ConfRecord& record);
    void SetTop(const CString& id, int top);

    // Creation and calls.
    void OnCreateConf(AsyContext* context, void* reply);
    void OnCallEvent(const CallInfo& info);
    void OnConfCallConnected(const CallInfo& info);
    void QueryBySip(const CallInfo& info);
    void CbQueryConfOnCallEvent(AsyContext* context, void* reply);
    void AnswerConfCall();
    // Fetches after a version gap and after a state-20 push.
    void OnVersionTimer(AsyContext* data, TimerTick* tick);
    void CbQueryConf(AsyContext* context, void* reply);

    // The table entry of a request on a conference; null (and the request completed with kConfOther, the
    // error logged) when absent.
    const ConfInfo* ConfForRequest(const CString& id, const char16_t* error, ReplyFn done, AsyContext* context);
    Ctx* NewCtx();

    IStorage_Conf* m_storage = nullptr;
    IProto_Conf* m_proto = nullptr;
    ICtrl_Call* m_call = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    IConfigCtrl* m_configCtrl = nullptr;
    ITimer* m_timer = nullptr;
    std::shared_ptr<CCtrl_Conf*> m_life;  // completions find the module only while it lives

    CallbackMap m_requests;  // the callers of CreateConf
    ConfTable m_confs;
    std::set<int> m_autoAnswerSerials;
    std::set<CString> m_openWhenReady;
    bool m_loginTaskPending = false;
    bool m_queryOwnInFlight = false;
    bool m_defaultCallNotMobile = true;
    bool m_confVideoEnabled = false;
    bool m_videoEnabled = false;
    int m_memberMinCount = 3;
    int m_memberMaxCount = 120;
    bool m_lastCreateType0 = false;
    std::vector<ConfRecord> m_records;
    int m_loginTaskId = 0;
    std::map<CString, int> m_versionTimers;
};
