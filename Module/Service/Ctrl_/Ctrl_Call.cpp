// The call controller as a module, the SIP registration and the call service's requests.
#include "Module/Service/Ctrl_/Ctrl_Call.h"

#include "Module/Service/Ctrl_/Ctrl_CallShared.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ISound.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/IProto_Call.h"
#include "Module/Service/Storage_/IStorage_Call.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

using namespace ctrl_call;

namespace {

// The member pointer chooses which of the settings objects is read. Null without a config module;
// ReadInt then gives its fallback and ReadText an empty text.
IniSettings* Settings(IniSettings* (IConfig::*which)()) {
    IConfig* config = GetModule<IConfig>();
    return config ? (config->*which)() : nullptr;
}

int ReadInt(IniSettings* (IConfig::*which)(), const char16_t* key, int fallback) {
    IniSettings* settings = Settings(which);
    return settings ? settings->GetInt(key, fallback) : fallback;
}

CString ReadText(IniSettings* (IConfig::*which)(), const char16_t* key) {
    IniSettings* settings = Settings(which);
    return settings ? settings->GetString(key, CString()) : CString();
}

// Leading decimal digits as a number (0 without any), as atoi reads them.
int LeadingInt(const CString& text) {
    int value = 0;
    // The bound is tested before each multiplication and keeps the value within int: at most
    // 99999999 * 10 + 9 = 999999999, after which further digits are ignored. "12a" gives 12.
    for (int i = 0; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9' && value < 100000000; ++i)
        value = value * 10 + (text[i] - u'0');
    return value;
}

}  // namespace

// Callbacks hold m_life weakly or through a LifeContext, so that a late reply can tell whether
// this object still exists.
Ctrl_Call::Ctrl_Call() : m_life(std::make_shared<Ctrl_Call*>(this)) {}

Ctrl_Call::~Ctrl_Call() {
    // Goes first, so that a reply arriving during the teardown already finds the object gone.
    m_life.reset();
    // The agent is a shared instance that does not end with this object, so it must not keep a
    // pointer to it.
    if (m_ua) m_ua->RegisterListener(nullptr);
    // The devices are closed only through a sound module that is still registered; the same test
    // guards each disconnect below.
    if (m_sound && GetExistingModule<ISound>() == m_sound) {
        if (m_ringDevice) m_sound->Close(m_ringDevice);
        if (m_tipDevice) m_sound->Close(m_tipDevice);
    }
    if (ICtrl_UserSession* session = GetExistingModule<ICtrl_UserSession>(); session && session == m_session) {
        session->ConnectSignal.Disconnect(this, &Ctrl_Call::OnSessionConnected);
        session->Disconnected.Disconnect(this, &Ctrl_Call::OnSessionDisconnected);
        session->LogoutSignal.Disconnect(this, &Ctrl_Call::OnSessionLogout);
    }
    if (IApp* app = GetExistingModule<IApp>(); app && app == m_app) app->ExitSignal.Disconnect(this, &Ctrl_Call::OnAppExit);
    if (IProto_Call* proto = GetExistingModule<IProto_Call>(); proto && proto == m_proto)
        proto->SipAccountPushed.Disconnect(this, &Ctrl_Call::OnPrivacySipConfigUpdate);
}

void Ctrl_Call::Load() {
    m_app = GetModule<IApp>();
    if (m_app) {
        m_ringPath = m_app->GetAppPaths().rootFolder + u"res/voice/ring1.wav";
        m_tipPath = m_app->GetAppPaths().rootFolder + u"res/voice/tip.wav";
    }
    // The slots post through the dispatcher: it is there before the first slot can run.
    m_dispatcher = GetModule<ITrdDispatch>();
    m_ua = &XQ::QelSipUA::Instance();
    m_ua->RegisterListener(this);
    m_storage = GetModule<IStorage_Call>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) {
        m_session->ConnectSignal.Connect(this, &Ctrl_Call::OnSessionConnected);
        m_session->Disconnected.Connect(this, &Ctrl_Call::OnSessionDisconnected);
        m_session->LogoutSignal.Connect(this, &Ctrl_Call::OnSessionLogout);
    }
    if (m_app) m_app->ExitSignal.Connect(this, &Ctrl_Call::OnAppExit);
    m_proto = GetModule<IProto_Call>();
    if (m_proto) m_proto->SipAccountPushed.Connect(this, &Ctrl_Call::OnPrivacySipConfigUpdate);
    m_sound = GetModule<ISound>();
    m_configCtrl = GetModule<IConfigCtrl>();
    // Registered last, when the other modules have been fetched.
    if (m_session)
        m_loginTaskId = m_session->RegTask(kLoginTaskLevel, ICtrl_UserSession::TaskFn(this, &Ctrl_Call::LoadRecordsTask), 0);
}

// ---- rules

CString Ctrl_Call::NormalizeDialNumber(const CString& number) {
    // Conference numbers pass unchanged; the rules below would cut them at a dash.
    if (number.Find(kConferenceMark) >= 0) return number;
    CString n = number;
    // The country prefix becomes a 0 and the part from the first dash is dropped: "+8610555-12"
    // becomes "010555-12" and then "010555".
    if (n.Left(3) == u"+86") n = u"0" + n.Mid(3);
    if (const int dash = n.Find(u'-'); dash >= 0) n = n.Left(dash);
    return n;
}

void Ctrl_Call::ParseExtensionParam(const CString& text, CString& meet, CString& cid) {
    int start = 0;
    // The condition includes the length, so the item after the last comma is read even when empty;
    // start then passes the length and the loop ends.
    while (start <= text.GetLength()) {
        int comma = text.Find(u',', start);
        if (comma < 0) comma = text.GetLength();
        const CString item = text.Mid(start, comma - start);
        const int equals = item.Find(u'=');
        // "meet=5,cid=7" gives meet "5" and cid "7". The value is all that follows the first
        // equals sign of the item; a key that is missing leaves its output as it was.
        if (item.Find(u"meet=") >= 0) meet = item.Mid(equals + 1);
        if (item.Find(u"cid=") >= 0) cid = item.Mid(equals + 1);
        start = comma + 1;
    }
}

CString Ctrl_Call::SipUserPart(const CString& remote) {
    const int sip = remote.Find(u"sip:");
    if (sip < 0) return remote;
    const int at = remote.Find(u'@', sip + 4);
    // In "<sip:100@host>" sip is 1 and at is 8, so 3 characters from index 5 are taken: "100". A
    // text without "sip:" or without an @ after it comes back whole.
    return at < 0 ? remote : remote.Mid(sip + 4, at - sip - 4);
}

// Needs two dots: "5.12.3" gives 5 and 12, while "5.12" fails. On failure the outputs are not
// touched.
bool Ctrl_Call::ParseServerVersion(const CString& text, int& major, int& minor) {
    const int dot = text.Find(u'.');
    if (dot < 0) return false;
    const CString majorText = text.Left(dot);
    const CString rest = text.Mid(dot + 1);
    const int second = rest.Find(u'.');
    if (second < 0) return false;
    const CString minorText = rest.Left(second);
    if (majorText.IsEmpty() || minorText.IsEmpty()) return false;
    major = LeadingInt(majorText);
    minor = LeadingInt(minorText);
    return true;
}

// TLS applies unless the application's configuration names another transport.
int Ctrl_Call::SipTransport() { return ReadInt(&IConfig::GetAppConfig, u"Qel.SipTransportType", XQ::TRANSPORT_TLS); }

// Any value other than TCP and TLS is named UDP.
const char16_t* Ctrl_Call::TransportName(int type) {
    return type == XQ::TRANSPORT_TCP ? u"TCP" : type == XQ::TRANSPORT_TLS ? u"TLS" : u"UDP";
}

// ---- session and application

void Ctrl_Call::OnSessionConnected() { m_loginTaskPending = 1; }

// The SIP account is left alone here; a lost session does not by itself end calls, as a logout
// does.
void Ctrl_Call::OnSessionDisconnected(int) {
    m_loginTaskPending = 0;
    m_confVideoEnabled = 0;
    m_videoEnabled = 0;
}

void Ctrl_Call::OnSessionLogout(int reason) {
    KLOG_INFO(kCallTag, u"Logout (%d): calls end, account 0 goes", reason);
    m_loginTaskPending = 0;
    UnRegisterSip();
}

void Ctrl_Call::DropRegistration() {
    m_registerAfterStart = false;
    m_proxyReady = false;
    m_sbcTimer.Disarm();
    m_sbcTries = 0;
    // Read before m_registered is cleared. An account that was added but is still trying counts
    // too, or it would go on registering.
    const bool hadAccount = m_registered || m_accountAdded;
    m_registered = 0;
    if (!hadAccount) return;
    // Lines and calls end while the account still exists; only then is it deleted.
    EndAllLines();
    EndAllCalls();
    if (m_uaStarted) m_ua->DelAccount(kAccount);
    // From here on OnSipRegEvent ignores late results of the deleted account.
    m_accountAdded = false;
}

void Ctrl_Call::OnAppExit() {
    // Tells OnUaStarted that a start finishing from now on is to be followed by the stop.
    m_exiting = true;
    m_retryInfoTimer.Disarm();
    DropRegistration();
    // a start under way ends first; its completion stops the agent
    if (!m_uaStarting) StopUaAndEndExit();
}

void Ctrl_Call::StopUaAndEndExit() {
    if (m_uaStarted) m_ua->Stop();
    // The exit task is reported as ended after a delay. If the timer cannot be started it is
    // reported at once, so that the application's exit does not wait for a tick that will not
    // come.
    const bool waiting = m_exitTimer.Restart(kExitDelayMs, TimerDelegate(this, &Ctrl_Call::OnExitTimer));
    if (!waiting && m_app) m_app->EndExitTask(IApp::kExitNumberCall);
}

void Ctrl_Call::OnExitTimer(AsyContext*, TimerTick*) {
    if (m_app) m_app->EndExitTask(IApp::kExitNumberCall);
}

// ---- registration

void Ctrl_Call::RequestSipInfo() {
    if (m_session)
        m_session->GetPrivacySipConfig(ReplyFn(this, &Ctrl_Call::OnGetSipInfo), new LifeContext(m_life, m_sipRun));
}

void Ctrl_Call::OnGetSipInfo(AsyContext* context, void* reply) {
    // Tested before any member is read, since the object may be gone by the time the reply comes.
    if (!LifeContext::Alive(context)) return;
    if (static_cast<LifeContext*>(context)->run != m_sipRun) return;  // asked before calls were turned off
    const PrivacySipConfig& info = *static_cast<PrivacySipConfig*>(reply);
    if (info.code != 0) {
        KLOG_WARN(kCallTag, u"GetSipInfo Failure");
        // Asked again later; RetryGetSipInfo does so only while the session is connected.
        m_retryInfoTimer.Restart(kRetrySipInfoMs, TimerDelegate(this, &Ctrl_Call::RetryGetSipInfo));
        return;
    }
    UserAccountInfo& account = GetAccountInfo();
    account.sipAccount = info.sipAccount;
    account.sipAuthAccount = info.authAccount;
    account.sipPassword = info.password;
    account.sipServer = info.sipServer;
    account.sbcHost = info.sbcHost;
    account.sbcPort = info.sbcPort;
    account.sipState = info.state;
    account.dtmfInner = info.dtmfInner;
    account.speechCodec = info.speechCodec;
    account.callPrefix = info.callPrefix;
    account.conferenceEnabled = info.conferenceEnabled;
    m_confVideoEnabled = info.conferenceVideoEnabled;
    m_videoEnabled = info.videoEnabled;
    // A filled sbcPort stands for a second entry to try; NextSbcIndex goes round this count.
    m_sbcCount = account.sbcPort.IsEmpty() ? 1 : 2;
    // With this setting at 1 the account data is kept, but nothing is registered from here.
    if (ReadInt(&IConfig::GetPublicConfig, u"AppInfo.CallAssistant", 0) == 1) return;
    // Read before RegisterSip, which may itself start the agent. In that case OnUaStarted applies
    // the devices, and doing it here as well would repeat it.
    const bool running = m_uaStarted;
    RegisterSip();
    QueryServerVersion();
    // an agent that starts now gets them once it runs
    if (running) ApplyMediaDevices();
}

void Ctrl_Call::RetryGetSipInfo(AsyContext*, TimerTick*) {
    if (m_session && m_session->IsConnected()) RequestSipInfo();
}

void Ctrl_Call::RegisterSip() {
    KLOG_INFO(kCallTag, u"Register Sip");
    // An account that is already registered is only activated again, not added a second time.
    if (m_uaStarted && m_registered) {
        m_ua->ActiveAccount(kAccount);
        return;
    }
    if (!m_uaStarted) {
        // registered once the agent runs
        m_registerAfterStart = true;
        // A start under way is not repeated; m_registerAfterStart makes OnUaStarted come back to
        // RegisterSip.
        if (!m_uaStarting) StartUa();
        return;
    }
    const UserAccountInfo& account = GetAccountInfo();
    // The layer takes UTF-8 texts.
    const int result = m_ua->AddAccount(kAccount, StringHelper::CStringToUtf8(account.sipServer).c_str(),
                                        StringHelper::CStringToUtf8(account.sipAccount).c_str(),
                                        StringHelper::CStringToUtf8(account.sipAuthAccount).c_str(),
                                        StringHelper::CStringToUtf8(account.sipPassword).c_str());
    if (result != 0) {
        KLOG_WARN(kCallTag, u"AddSipAccount Failure: Result = %d", result);
        return;
    }
    KLOG_INFO(kCallTag, u"AddSipAccount Success");
    m_accountAdded = true;
    // A new account starts a new round of SBC entries (an old pause ends).
    m_sbcTimer.Disarm();
    // The first entry then counts as try 1, which OnSipRegEvent compares with m_sbcCount.
    m_sbcTries = 0;
    AddSipSbcAddr(0);
}

void Ctrl_Call::StartUa() {
    const int ice = ReadInt(&IConfig::GetAppConfig, u"Qel.EnableICE", 1);
    const int rtcp = ReadInt(&IConfig::GetAppConfig, u"Qel.EnableRTCP", 1);
    // The configuration is filled in before Start is called.
    XQ::QelUaCfg& config = m_ua->Config();
    config.EnableICE(ice != 0, rtcp != 0);
    const CString stun = ReadText(&IConfig::GetUserConfig, u"QEL_Profile.StunServer");
    if (!stun.IsEmpty()) config.AddStunServer(StringHelper::CStringToUtf8(stun).c_str());
    // A machine without a routable address or sound devices (the test company's demo, tests) names the
    // address SIP and media bind to and the files that stand in for microphone and speaker.
    const CString bind = ReadText(&IConfig::GetAppConfig, u"Qel.SipBindAddress");
    if (!bind.IsEmpty()) config.SetBindAddress(StringHelper::CStringToUtf8(bind));
    const CString play = ReadText(&IConfig::GetAppConfig, u"Qel.SipPlayWav");
    const CString record = ReadText(&IConfig::GetAppConfig, u"Qel.SipRecordWav");
    // One of the two names is enough; the other is passed on empty.
    if (!play.IsEmpty() || !record.IsEmpty())
        config.SetAudioFiles(StringHelper::CStringToUtf8(play), StringHelper::CStringToUtf8(record));
    KLOG_INFO(kCallTag, u"Start QelSipUA");
    struct StartContext {
        int result = -1;
    };
    // Set before the dispatch, because the fallback below runs OnUaStarted within this call and
    // that clears it.
    m_uaStarting = true;
    // The stack starts on a thread of its own: thread 2 keeps handling the windows meanwhile.
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Temporary, std::make_unique<StartContext>(),
        [ua = m_ua](StartContext& c) { c.result = ua->Start(); }, LogicalThread::UI,
        [life = std::weak_ptr<Ctrl_Call*>(m_life)](StartContext& c) {
            // If the object was destroyed while the stack was starting, the result is dropped.
            if (auto self = life.lock()) (*self)->OnUaStarted(c.result);
        });
    // Without a task the agent starts on the calling thread, which waits for it.
    if (!task) OnUaStarted(m_ua->Start());
}

void Ctrl_Call::OnUaStarted(int result) {
    m_uaStarting = false;
    if (result != 0) {
        KLOG_WARN(kCallTag, u"QelSipUA Start Failure: Result = %d", result);
    } else {
        KLOG_INFO(kCallTag, u"QelSipUA Start Success");
        m_uaStarted = 1;
        m_ua->SetVideoWinBackgroundColor(0, 27, 46);
    }
    // OnAppExit left the stop to this point. It also runs after a failed start, so the exit task
    // still ends.
    if (m_exiting) return StopUaAndEndExit();
    if (!m_uaStarted) return;
    // DropRegistration clears this flag, so calls turned off during the start do not register
    // afterwards.
    if (m_registerAfterStart) RegisterSip();
    ApplyMediaDevices();
}

void Ctrl_Call::AddSipSbcAddr(int index) {
    // Counted before anything can fail, so an entry that cannot be used takes up a try as well.
    m_sbcTries += 1;
    m_sbcIndex = index;
    m_proxyReady = false;
    std::shared_ptr<XQ::QelSipAcc> account = m_ua->Account(kAccount);
    if (!account) return;
    // The account goes through one entry at a time, so the previous proxy is removed first.
    account->RemoveAllOutboundProxy();
    const int transport = SipTransport();
    const CString proxy = u"Sip:" + GetAccountInfo().GetSbcAddress(index, TransportName(transport));
    m_proxyReady = account->AddOutboundProxyWithType(StringHelper::CStringToUtf8(proxy).c_str(),
                                                     static_cast<XQ::TransportType>(transport)) == XQ::UA_SUCCESS;
    account->SetRegExpires(kRegExpires);
    KLOG_INFO(kCallTag, u"AddSipSbcAddr: Addr = %s, TransportType=%d", proxy, transport);
    if (!m_proxyReady && transport == XQ::TRANSPORT_TLS) {
        // Without the entry the agent would register straight to the SIP server over UDP, the password's
        // digest in the clear: with TLS set nothing goes but over TLS. The entry failed as a registration
        // through it would (reported as the agent reports a transport failure, then the next entry).
        KLOG_WARN(kCallTag, u"AddSipSbcAddr: no usable entry %d for TLS: no registration through it", index);
        // Posted rather than handled here: OnSipRegEvent may call this method for the next entry,
        // and a direct call would nest.
        auto failed = std::make_unique<Posted>();
        failed->kind = Posted::kRegState;
        failed->code = kNoTlsEntryCode;
        Post(std::move(failed));
        return;
    }
    m_ua->ActiveAccount(kAccount);
}

// With two entries the index goes 0, 1, 0; with one it stays 0.
int Ctrl_Call::NextSbcIndex() const { return m_sbcIndex + 1 < m_sbcCount ? m_sbcIndex + 1 : 0; }

void Ctrl_Call::OnSipRegEvent(int code) {
    KLOG_INFO(kCallTag, u"Ctrl_Call::OnSipRegEvent Code = %d", code);
    // A result of an account deleted since (logout, unregistration) is stale.
    if (!m_accountAdded) return;
    // The registration is renewed and still counts as valid, so RegState is not emitted.
    if (m_registered && code == kReregisterCode) {
        m_ua->ActiveAccount(kAccount);
        return;
    }
    if (code == 200) {
        m_registered = 1;
        m_sbcTries = 0;
    } else {
        m_registered = 0;
        // With two entries, the first failure finds m_sbcTries at 1 and moves on to entry 1. The
        // second finds it at 2, so a pause begins and the count returns to 0; after the pause
        // RetrySbc goes on with entry 0.
        if (m_sbcTries < m_sbcCount) {
            AddSipSbcAddr(NextSbcIndex());
        } else {
            m_sbcTimer.Restart(kSbcPauseMs, TimerDelegate(this, &Ctrl_Call::RetrySbc));
            m_sbcTries = 0;
        }
    }
    // Failures are reported too, after the next try or the pause has been set up.
    RegState.Emit(code);
}

void Ctrl_Call::RetrySbc(AsyContext*, TimerTick*) {
    AddSipSbcAddr(NextSbcIndex());
}

// Off means off, registered or still trying: the retries end (an information request or an SBC pause
// under way included) and account 0 goes.
void Ctrl_Call::UnRegisterSip() {
    // Makes answers to earlier information requests stale, so that they cannot register again
    // after calls were turned off.
    ++m_sipRun;
    m_retryInfoTimer.Disarm();
    DropRegistration();
}

void Ctrl_Call::SetSipEnabled(int enable) {
    if (!enable) {
        UnRegisterSip();
    } else if (!m_registered) {
        // Registration follows once OnGetSipInfo has the account data; when already registered,
        // enabling does nothing.
        RequestSipInfo();
    }
}

void Ctrl_Call::OnPrivacySipConfigUpdate(const SipAccountInfo& push) {
    UserAccountInfo& account = GetAccountInfo();
    // An empty field in the push means unchanged, so the old value stays. Nothing is registered
    // anew here; the values take effect when an account or entry is next added.
    auto copy = [](const CString& value, CString& into) {
        if (!value.IsEmpty()) into = value;
    };
    copy(push.sipAccount, account.sipAccount);
    copy(push.authAccount, account.sipAuthAccount);
    copy(push.password, account.sipPassword);
    copy(push.sipServer, account.sipServer);
    if (!push.sbcServer.IsEmpty()) {
        const int semicolon = push.sbcServer.Find(u';');
        // "a;b" gives two entries, a in sbcHost and b in sbcPort. A text without a semicolon gives
        // one, and sbcPort is emptied so that the old second entry does not remain.
        if (semicolon >= 0) {
            m_sbcCount = 2;
            account.sbcHost = push.sbcServer.Left(semicolon);
            account.sbcPort = push.sbcServer.Mid(semicolon + 1);
        } else {
            m_sbcCount = 1;
            account.sbcHost = push.sbcServer;
            account.sbcPort.Empty();
        }
    }
    if (!push.state.IsEmpty()) account.sipState = LeadingInt(push.state);
    // This flag and the conference flag are on for any text but "false", whereas the two video
    // flags below are on only for "true". A value of "1" thus turns the first pair on and the
    // second off.
    if (!push.useDTMFInnerFlag.IsEmpty()) account.dtmfInner = push.useDTMFInnerFlag != u"false";
    if (!push.conferenceEnabled.IsEmpty()) account.conferenceEnabled = push.conferenceEnabled != u"false";
    copy(push.speechCodec, account.speechCodec);
    copy(push.callPrefix, account.callPrefix);
    if (!push.conferenceVideoEnabled.IsEmpty()) m_confVideoEnabled = push.conferenceVideoEnabled == u"true";
    if (!push.videoEnabled.IsEmpty()) m_videoEnabled = push.videoEnabled == u"true";
}

void Ctrl_Call::QueryServerVersion() {
    if (m_configCtrl)
        m_configCtrl->RequestGeneralConfig({u"version.viz"}, ReplyFn(this, &Ctrl_Call::OnServerVersion),
                                           new LifeContext(m_life, m_sipRun));
}

void Ctrl_Call::OnServerVersion(AsyContext* context, void* reply) {
    // Only the object's life is checked, not the run: the server's version does not depend on
    // whether calls are on.
    if (!LifeContext::Alive(context)) return;
    const PropertyListReply& list = *static_cast<PropertyListReply*>(reply);
    if (list.code != 0 || list.properties.empty()) return;
    int major = 0, minor = 0;
    // A text that cannot be parsed leaves the agent's version setting unchanged.
    if (ParseServerVersion(list.properties.front().second, major, minor)) m_ua->SetCurrentServerVer(major, minor);
}

void Ctrl_Call::ApplyMediaDevices() {
    // The setting's word "disabled" is "forbidden" for the agent. Only the audio devices are
    // translated; the camera's name goes through as it is.
    auto device = [](const CString& value) -> CString {
        if (value == u"disabled") return u"forbidden";
        return value;
    };
    const CString input = ReadText(&IConfig::GetUserConfig, u"User_Profile.AudioInputDevice");
    const CString output = ReadText(&IConfig::GetUserConfig, u"User_Profile.AudioOutputDevice");
    const CString video = ReadText(&IConfig::GetUserConfig, u"User_Profile.VideoDevice");
    // An empty setting makes no call, so the agent keeps its current device. The first argument is
    // 1 for input and 0 for output, as in GetMediaDevices.
    if (!input.IsEmpty()) m_ua->SetAudioDevice(1, device(input).GetString());
    if (!output.IsEmpty()) m_ua->SetAudioDevice(0, device(output).GetString());
    if (!video.IsEmpty()) m_ua->SetVideoCamDevice(video.GetString());
}

ICtrl_Call::MediaDeviceLists Ctrl_Call::GetMediaDevices() {
    MediaDeviceLists lists;
    auto copy = [](const std::vector<std::u16string>& names, std::vector<CString>& into) {
        for (const std::u16string& name : names) into.emplace_back(name.c_str());
    };
    copy(m_ua->AudioDevices(1), lists.inputs);
    copy(m_ua->AudioDevices(0), lists.outputs);
    copy(m_ua->VideoCamDevices(), lists.cameras);
    return lists;
}

// ---- the call service

void Ctrl_Call::CompleteCti(ReplyFn done, AsyContext* context, int status) {
    CtiResult result;
    result.status = status;
    CompleteRequest(done, context, &result);
}

void Ctrl_Call::GetPrivacyConfig(ReplyFn done, AsyContext* context) {
    if (!m_proto) {
        // The caller gets a default PrivacyConfig as the reply when there is no protocol module.
        PrivacyConfig failed;
        CompleteRequest(done, context, &failed);
        return;
    }
    m_proto->GetPrivacyConfig(done, context);
}

void Ctrl_Call::StartCallRecord(ReplyFn done, AsyContext* context) {
    // Recording by call needs a known call id; without one the request is answered here and
    // nothing is sent.
    if (m_callId.IsEmpty() || !m_proto) return CompleteCti(done, context, CtiResult::kOther);
    m_proto->StartCallRecord(m_callId, CString(), done, context);
}

void Ctrl_Call::StopCallRecord(ReplyFn done, AsyContext* context) {
    if (m_callId.IsEmpty() || !m_proto) return CompleteCti(done, context, CtiResult::kOther);
    m_proto->StopCallRecord(m_callId, CString(), done, context);
}

void Ctrl_Call::StartCallRecordById(const CString& serialNumber, ReplyFn done, AsyContext* context) {
    if (!m_proto) return CompleteCti(done, context, CtiResult::kOther);
    // The call id is left empty and the serial number names the call, so this works even when
    // m_callId is empty.
    m_proto->StartCallRecord(CString(), serialNumber, done, context);
}

void Ctrl_Call::StopCallRecordById(const CString& serialNumber, ReplyFn done, AsyContext* context) {
    if (!m_proto) return CompleteCti(done, context, CtiResult::kOther);
    m_proto->StopCallRecord(CString(), serialNumber, done, context);
}

void Ctrl_Call::MakeServerCall(const CString& number, ReplyFn done, AsyContext* context) {
    if (!m_proto) {
        ServerCallResult failed;
        // Set explicitly, so that the reply reads as not successful whatever the default of the
        // field is.
        failed.flag = 0;
        CompleteRequest(done, context, &failed);
        return;
    }
    m_proto->MakeServerCall(number, done, context);
}
