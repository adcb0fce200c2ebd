#pragma once
// The call controller (see ICtrl_Call): the one module that drives the SIP user agent (XQ::QelSipUA).
//
// Registration: after each login the level-2 task loads the history, then asks for the SIP account
// information; the first good reply starts the user agent (once per process), adds account 0 and
// registers it through SBC entry 1 as outbound proxy. A failed registration tries the next entry; after
// every entry failed once the controller waits kSbcPauseMs and starts over. A 499 while registered (the
// refresh lost its transport) re-registers quietly. At logout the calls end and account 0 goes; at exit
// the user agent stops and exit task 11 is reported kExitDelayMs later.
//
// Threads: the listener slots run on the library's thread and only copy what they were given (and the
// line's remote number) into a context posted to thread 2; the call-info table, the active line, the
// registration state and every signal belong to thread 2. The history store runs on thread 3.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Call.h"
#include "Module/Service/IModule.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/UserSessionRecords.h"
#include "platform/qelsip/QelSipUA.h"

class AsyContext;
class IApp;
class ICtrl_UserSession;
class IConfigCtrl;
class IProto_Call;
class ISound;
class IStorage_Call;
class ITrdDispatch;
struct TimerTick;

class Ctrl_Call : public ICtrl_Call, public XQ::QelSipUaListener, public ModuleImpl<Ctrl_Call> {
public:
    static constexpr int kAccount = 0;
    static constexpr int kLoginTaskLevel = 2;
    static constexpr int kRetrySipInfoMs = 30000;
    static constexpr int kSbcPauseMs = 10000;
    static constexpr int kExitDelayMs = 100;
    static constexpr int kRegExpires = 3600;
    static constexpr int kReregisterCode = 499;
    // The registration result of an SBC entry that gives no usable TLS proxy (no host, or one the agent
    // refuses): a transport failure, as the agent reports one.
    static constexpr int kNoTlsEntryCode = 503;

    Ctrl_Call();
    ~Ctrl_Call() override;

    // IModule: the sound paths, the user agent's listener, the session's, the application's and the
    // protocol's signals, and the level-2 login task.
    void Load() override;

    // ---- ICtrl_Call
    int CallOut(const CString& number) override;
    CString ReportedNumber(const CString& number) override;
    int CallAccept() override;
    void CallEnd() override;
    void CallHold(bool hold) override;
    void UnRegisterSip() override;
    int GetConfLineByNumber(const CString& text) override;
    void SendDtmf(const CString& digit) override;
    void CallMute(bool mute) override;
    void CallSilence(bool silence) override;
    void VolumeSet(double volume) override;
    bool IsInCall() override { return m_activeLine != -1; }
    void EndAllCalls() override;
    int FindLineRecord(int line, CallRecord& out) override;
    int LocalVideoSend(bool on, HWND* window) override;
    int LocalScreenVideoSend(bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) override;
    int LocalShareVideoSend(bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) override;
    void RemoteVideoShow(unsigned index, bool show) override;
    int RemoteVideoShow2(unsigned index, bool show, HWND* window) override;
    int RemoteSlidesShow(unsigned index, bool show, HWND* window) override;
    void ConfVideoRecvCtrl(bool on) override;
    int VideoSourceSet(int kind, HWND handle, int x, int y, int w, int h) override;
    std::vector<CallRecord> GetAllCallRecords() override { return m_records; }
    std::vector<CallRecord> GetCallRecordsByUserInitial(const CString& key) override;
    std::vector<CallRecord> GetCallRecordsByNumberInitial(const CString& key) override;
    void DelCallRecord(const CString& key, int byNumber, ReplyFn done, AsyContext* context) override;
    void AddCallRecord(const CallRecord& record) override;
    void RemoveCallRecords(const CString& id) override;
    void GetPrivacyConfig(ReplyFn done, AsyContext* context) override;
    void StartCallRecord(ReplyFn done, AsyContext* context) override;
    void StopCallRecord(ReplyFn done, AsyContext* context) override;
    void StartCallRecordById(const CString& serialNumber, ReplyFn done, AsyContext* context) override;
    void StopCallRecordById(const CString& serialNumber, ReplyFn done, AsyContext* context) override;
    int IsConfVideoEnabled() override { return m_confVideoEnabled; }
    int IsVideoEnabled() override { return m_videoEnabled; }
    void MakeServerCall(const CString& number, ReplyFn done, AsyContext* context) override;
    int IsSipRegistered() override { return m_registered; }
    void SetSipEnabled(int enable) override;
    int GetActiveLine() override { return m_activeLine; }
    int GetLocalVideoState() override { return m_localVideoState; }
    bool GetActiveCallInfo(CallInfo& out) override;
    void ApplyMediaDevices() override;
    MediaDeviceLists GetMediaDevices() override;

    // ---- rules (pure; shared with the tests)
    // "+86" at the start becomes "0" and the number ends before its first '-'; numbers holding "met" stay.
    static CString NormalizeDialNumber(const CString& number);
    // "meet=" and "cid=" of a comma-separated extension text.
    static void ParseExtensionParam(const CString& text, CString& meet, CString& cid);
    // The user part of "sip:user@host"; any other text as it is.
    static CString SipUserPart(const CString& remote);
    // "major.minor[.more]" of "version.viz": true and the two numbers; false without a second dot.
    static bool ParseServerVersion(const CString& text, int& major, int& minor);
    // The transport's name for "Qel.SipTransportType": 1 TCP, 2 TLS, anything else UDP.
    static const char16_t* TransportName(int type);
    // "Qel.SipTransportType" (TLS when unset).
    static int SipTransport();

    // For tests.
    const std::map<int, CallInfo>& CallInfos() const { return m_callInfos; }
    int SbcIndex() const { return m_sbcIndex; }
    int SbcCount() const { return m_sbcCount; }
    const CString& CurrentCallId() const { return m_callId; }

private:
    struct Posted;
    class LifeContext;

    // Session, application and protocol signals.
    void OnSessionConnected();
    void OnSessionDisconnected(int reason);
    void OnSessionLogout(int reason);
    void OnAppExit();
    void OnPrivacySipConfigUpdate(const SipAccountInfo& push);

    // Registration (thread 2).
    void LoadRecordsTask(std::intptr_t argument, int* reserved);
    void RequestSipInfo();
    void OnGetSipInfo(AsyContext* context, void* reply);
    void RetryGetSipInfo(AsyContext* data, TimerTick* tick);
    void RegisterSip();
    void StartUa();
    void OnUaStarted(int result);
    void StopUaAndEndExit();
    void AddSipSbcAddr(int index);
    int NextSbcIndex() const;
    void OnSipRegEvent(int code);
    void RetrySbc(AsyContext* data, TimerTick* tick);
    void QueryServerVersion();
    void OnServerVersion(AsyContext* context, void* reply);
    void OnExitTimer(AsyContext* data, TimerTick* tick);
    // Ends the lines, the calls and account 0; the flags of a registration go.
    void DropRegistration();

    // Listener slots (the library's thread): copy and post.
    void OnRegState(int code) override;
    void OnCallOutgoing(int line) override;
    void OnCallEarly(int line) override;
    void OnCallFailed(int line) override;
    void OnCallConnected(int line) override;
    void OnCallHoldState(int line, bool held) override;
    void OnCallDisconnected(int line) override;
    void OnMediaEvent13(int line, int stream, int window, bool on, int width, int height) override;
    void OnMediaEvent14(int line, int window, bool on) override;
    void OnMediaEvent15(int line, int code) override;
    void OnMediaEvent18(int line, bool on, int unused1, int unused2) override;
    void OnMediaEvent17(int line, bool on, int unused) override;
    void OnIncomingCallEx(int line, const char* extension, int length) override;
    void OnCallConnectedEx(int line, const char* extension, int length) override;
    void OnCallDisconnectedEx(int line, int reason) override;
    CString GetRemoteNumber(int line);
    // An event of the line with its remote number; `activeOnly`: reported only for the active line.
    std::unique_ptr<Posted> NewEvent(int line, int event, bool activeOnly = false);
    // Hands `posted` to thread 2.
    void Post(std::unique_ptr<Posted> posted);
    void OnPosted(Posted& posted);

    // Calls (thread 2).
    void OnCallEvent(CallInfo info);
    void UpdateCallInfo(CallInfo& info);
    void PlayCallSound(const CallInfo& info);
    void PlayTip();
    void StopRing();
    void EndAllLines();
    static CString StripNumberPrefix(const CString& number);
    // Whether `line` is a call into conference `meet`: dialled to that conference's number, or the
    // conference service's call for it.
    bool IsAwaitedConference(int line, const CString& meet) const;
    // The active line's check of the operations: false (and the error logged) without one.
    bool CheckActive(const char16_t* error) const;

    // Records (thread 2, store work on thread 3).
    void UpdateCallRecord(const CallInfo& info);
    void SaveCallRecord(const CallInfo& info);
    void CompleteCti(ReplyFn done, AsyContext* context, int status);

    int StartLocalVideo(int status);
    int StopLocalVideo(int status);

    XQ::QelSipUA* m_ua = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IApp* m_app = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    ISound* m_sound = nullptr;
    IConfigCtrl* m_configCtrl = nullptr;
    IStorage_Call* m_storage = nullptr;
    IProto_Call* m_proto = nullptr;
    std::shared_ptr<Ctrl_Call*> m_life;  // completions and posts find the module only while it lives

    // Registration.
    int m_uaStarted = 0;
    // The agent's start runs off thread 2 (it waits for the stack, seconds on a slow machine); meanwhile
    // a registration asked for waits for it, and an exit waits to stop the agent.
    bool m_uaStarting = false;
    bool m_registerAfterStart = false;
    bool m_exiting = false;
    int m_registered = 0;
    bool m_accountAdded = false;
    int m_sbcIndex = -1;
    int m_sbcCount = 1;
    int m_sbcTries = 0;
    bool m_proxyReady = false;  // account 0 has the outbound proxy of the current entry
    int m_sipRun = 0;           // counts the times calls were turned off: an answer asked before is dropped
    int m_loginTaskPending = 0;
    int m_loginTaskId = 0;
    int m_confVideoEnabled = 0;
    int m_videoEnabled = 0;
    OwnedTimer m_retryInfoTimer, m_sbcTimer, m_exitTimer;

    // Calls.
    std::map<int, CallInfo> m_callInfos;
    int m_activeLine = -1;
    std::set<int> m_ringingLines;
    int m_ringDevice = 0;
    int m_tipDevice = 0;
    CString m_callId;
    CString m_ringPath, m_tipPath;
    int m_localVideoState = 0;

    // Records.
    std::map<int, CallRecord> m_lineRecords;
    std::vector<CallRecord> m_records;
};
