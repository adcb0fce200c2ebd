// The user agent over liblinphone 5.1 (its C++ API). The only file that includes liblinphone.
#include <belle-sip/belle-sip.h>
#include <dlfcn.h>
#include <linphone++/linphone.hh>
#include <linphone/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"
#include "platform/qelsip/LibraryThread.h"
#include "platform/qelsip/QelSipUA.h"
#include "platform/qelsip/X11Video.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace XQ {
namespace {

// The stack's step (the calls' own work, its bookkeeping) runs every 20 ms while a call is there, every
// 5 ms while a call is being set up or ended or a registration awaits its answer, and once a second with
// no call. Between steps the thread waits in the stack's loop, which reads the sockets as messages
// arrive and runs the stack's timers (a registration's refresh among them) when they are due
// (WaitInStack); news of a call or a registration ends the wait, so that a step follows at once. Without
// that loop the sockets and the timers too are served only at a step, so it steps every 20 ms even then.
constexpr int kStepMs = 20;
constexpr int kBusyStepMs = 5;
constexpr int kIdleStepMs = 1000;
// Creating the stack loads its plug-ins and opens its databases: allow more than for an operation (and, as
// for an operation, longer in sanitized builds).
constexpr int kStartTimeoutMs = 30000 * static_cast<int>(win32::kSanitizerSlowdown);
constexpr const char* kLinphoneTag = "Linphone";
constexpr const char* kStaticCameraDriver = "StaticImage";
// The picture the static-picture camera sends when none is set: the media stack's own. The stack's
// default names a file of liblinphone's share folder that Debian does not ship (it sent black frames).
constexpr const char* kStackPicture = "/usr/share/mediastreamer2/images/nowebcamCIF.jpg";
void* const kNoWindow = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

std::string DefaultDataFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
    else base = "/tmp";
    return base + "/Kestrix/sip";
}

bool PrepareFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The stack's lines that may reach the log: never a credential, a digest, an SRTP key or a DTMF digit.
bool Loggable(const std::string& line) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* secret : {"authorization", "response=", "nonce", "passw", "ha1", "dtmf", "digest", "inline:"}) {
        if (lower.find(secret) != std::string::npos) return false;
    }
    return true;
}

// The stack's warnings and errors, in our log.
class LogBridge : public linphone::LoggingServiceListener {
public:
    void onLogMessageWritten(const std::shared_ptr<linphone::LoggingService>&, const std::string& domain,
                             linphone::LogLevel level, const std::string& message) override {
        if (level != linphone::LogLevel::Warning && level != linphone::LogLevel::Error &&
            level != linphone::LogLevel::Fatal)
            return;
        if (!Loggable(message)) return;
        KLOG_WARN(kLinphoneTag, u"%s: %s", StringHelper::Utf8ToWide(domain).c_str(),
                  StringHelper::Utf8ToWide(CleanPartyText(message, 512)).c_str());
    }
};

void BridgeStackLogOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept for the process's life: the stack's threads each log through this one wrapper, made here,
        // rather than wrapping the service again (and racing on the wrapper it caches) for every line.
        static auto service = linphone::LoggingService::get();
        service->setLogLevel(linphone::LogLevel::Warning);
        static auto bridge = std::make_shared<LogBridge>();
        service->addListener(bridge);
    });
}

// liblinphone exports the way to its SIP stack (belle-sip) for its own testers only (no header): looked
// up at run time; null when the library has no such entry points.
belle_sip_stack_t* StackOf(const std::shared_ptr<linphone::Core>& core) {
    using GetSal = void* (*)(LinphoneCore*);
    using GetStack = belle_sip_stack_t* (*)(void*);
    auto getSal = reinterpret_cast<GetSal>(::dlsym(RTLD_DEFAULT, "linphone_core_get_sal"));
    auto getStack = reinterpret_cast<GetStack>(::dlsym(RTLD_DEFAULT, "sal_get_stack_impl"));
    void* sal = getSal ? getSal(core->cPtr()) : nullptr;
    return sal && getStack ? getStack(sal) : nullptr;
}

// liblinphone 5.1 has no setting for the SIP timers; its stack has. Without the stack, its default
// time-out (64 x 500 ms) stays.
bool ApplyTransactionTimeout(belle_sip_stack_t* stack, int timeoutMs) {
    if (!stack) return false;
    belle_sip_timer_config_t timers = *belle_sip_stack_get_timer_config(stack);
    timers.T1 = std::max(1, timeoutMs / 64);
    timers.T2 = std::max(timers.T2, timers.T1);
    belle_sip_stack_set_timer_config(stack, &timers);
    return true;
}

// The source watching the library thread's wake descriptor: posted work ends the stack's wait.
int EndStackWait(void* loop, unsigned int) {
    belle_sip_main_loop_quit(static_cast<belle_sip_main_loop_t*>(loop));
    return BELLE_SIP_CONTINUE;
}

std::uint32_t WindowOf(HWND handle) {
    std::uint64_t id = 0;
    return handle && win32::IsForeignWindow(handle, &id) ? static_cast<std::uint32_t>(id) : 0;
}

// A window to send: the desktop window (what the window chooser offers as the whole screen) stands for the
// whole screen, kWholeScreen, never an X window's id (those have 29 bits).
constexpr std::uint32_t kWholeScreen = 0xFFFFFFFFu;
std::uint32_t SourceOf(HWND handle) { return handle && handle == GetDesktopWindow() ? kWholeScreen : WindowOf(handle); }

int HandleInt(std::uint32_t window) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(win32::ForeignWindow(window)));
}

void* NativeId(std::uint32_t window) {
    return window ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)) : kNoWindow;
}

// The result of a call that ended: the remote cause (Reason header) or the final status of a refusal.
int EndCause(const std::shared_ptr<linphone::Call>& call) {
    auto info = call->getErrorInfo();
    if (!info) return 0;
    const std::string protocol = info->getProtocol();
    const int code = info->getProtocolCode();
    if ((protocol == "SIP" || protocol == "Q.850") && code > 0 && code < 1000) return code;
    return 0;
}

struct Line {
    int number = 0;
    std::shared_ptr<linphone::Call> call;
    std::string remote;
    bool ended = false;     // its end slot was called: operations are refused
    bool localEnd = false;  // EndCall asked for the end
    bool outgoingReported = false, earlyReported = false, connectedReported = false;
    bool heldReported = false;
    bool muted = false;
    bool silenced = false;
    double volume = 1.0;
    // video
    bool videoWanted = false;  // we asked for video; a refusal is reported
    bool remoteVideoOn = false;
    bool sendsVideo = false;
    // the screen, a window or a region goes on the call's video stream in place of the camera; the camera
    // comes back when that ends if it was on (or switched on meanwhile)
    bool sharing = false;
    bool cameraAfterShare = false;
    bool updatePending = false;  // a video change waits for the negotiation under way
    // held: the next check of the peer, and the one under way (since when)
    std::chrono::steady_clock::time_point nextHeldCheck{};
    std::chrono::steady_clock::time_point heldCheckSent{};
    bool heldCheckPending = false;
    linphone::Call::State lastState = linphone::Call::State::Idle;
    std::uint32_t remoteWindow = 0;
};

class LinphoneSipUA;

// The stack's listeners are shared from themselves: one object each (a class deriving from both would
// give two such bases).
class CoreEvents : public linphone::CoreListener {
public:
    explicit CoreEvents(LinphoneSipUA& ua) : m_ua(ua) {}
    void onCallStateChanged(const std::shared_ptr<linphone::Core>&, const std::shared_ptr<linphone::Call>& call,
                            linphone::Call::State state, const std::string&) override;
    void onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core>&,
                                           const std::shared_ptr<linphone::Account>& account,
                                           linphone::RegistrationState state, const std::string&) override;
    void onDtmfReceived(const std::shared_ptr<linphone::Core>&, const std::shared_ptr<linphone::Call>&,
                        int dtmf) override;

private:
    LinphoneSipUA& m_ua;
};

class CallEvents : public linphone::CallListener {
public:
    explicit CallEvents(LinphoneSipUA& ua) : m_ua(ua) {}
    void onNextVideoFrameDecoded(const std::shared_ptr<linphone::Call>& call) override;

private:
    LinphoneSipUA& m_ua;
};

class LinphoneSipUA final : public QelSipUA {
public:
    LinphoneSipUA()
        : m_events(std::make_shared<CoreEvents>(*this)),
          m_callEvents(std::make_shared<CallEvents>(*this)),
          m_screen(std::make_shared<ScreenSource>()) {}
    ~LinphoneSipUA() override { Stop(); }

    void RegisterListener(QelSipUaListener* listener) override {
        if (m_thread.IsCurrent() || !m_thread.Invoke([this, listener] { return m_listener.store(listener), 0; },
                                                     kOperationTimeoutMs))
            m_listener.store(listener);
    }
    QelUaCfg& Config() override { return m_config; }
    int Start() override;
    int Stop() override;

    int AddAccount(int account, const char* server, const char* user, const char* authUser,
                   const char* password) override;
    int DelAccount(int account) override;
    int ActiveAccount(int account) override;
    std::shared_ptr<QelSipAcc> Account(int account) override;

    int MakeCall(int account, const char* number, int* line, const char* extension) override;
    int AnswerCall(int line) override;
    int EndCall(int line) override;
    int HoldCall(int line) override;
    int UnholdCall(int line) override;
    int SendDtmf(int line, const char* digits) override;
    int Mute(int line, bool mute) override;
    int Silence(int line, bool silence) override;
    int VolumeSet(int line, double volume) override;

    int LocalVideoSend2(int line, bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) override;
    int LocalSlidesSend(int line, bool on, bool reserved, HWND* window, int kind, HWND handle, int x, int y, int w,
                        int h) override;
    int LocalVideoSourceSet2(int line, int kind, HWND handle, int x, int y, int w, int h) override;
    int RemoteVideoShow(int line, unsigned index, bool show) override;
    int RemoteVideoShow2(int line, unsigned index, bool show, HWND* window) override;
    int RemoteSlidesShow(int, unsigned, bool, HWND*) override { return kVideoNotSupported; }
    int ConfVideoConnect(int, bool) override { return kVideoNotSupported; }

    int SetAudioDevice(int input, const char16_t* name) override;
    int SetVideoCamDevice(const char16_t* name) override;
    std::vector<std::u16string> AudioDevices(int input) override;
    std::vector<std::u16string> VideoCamDevices() override;
    int SetVideoWinBackgroundColor(int r, int g, int b) override;
    int SetCurrentServerVer(int major, int minor) override;

    std::string RemotePhoneCode(int line) override;
    bool MediaEncrypted(int line) override;

    // Events of the stack, on the library thread.
    void OnCallState(const std::shared_ptr<linphone::Call>& call, linphone::Call::State state);
    void OnRegistration(const std::shared_ptr<linphone::Account>& account, linphone::RegistrationState state);
    void OnDtmf(int dtmf) {
        if (dtmf > 0 && dtmf < 128 && ValidDtmf(std::string(1, static_cast<char>(dtmf)).c_str()))
            Fire([&](QelSipUaListener& l) { l.OnDtmfReceived(dtmf); });
    }
    void OnVideoFrame(const std::shared_ptr<linphone::Call>& call);

private:
    struct Account0 {
        std::string server, user, authUser, password;
        std::shared_ptr<QelSipAcc> settings = std::make_shared<QelSipAcc>();
        std::shared_ptr<linphone::Account> account;
        std::shared_ptr<linphone::AuthInfo> auth;
        std::string appliedServer, appliedIdentity;
        int appliedExpires = 0;
        bool tls = false;
        enum class Phase { Idle, Awaiting, Registered, Reported } phase = Phase::Idle;
    };
    // What a video operation answers and the window it hands back.
    struct VideoResult {
        int status = kVideoFailed;
        std::uint32_t window = 0;
    };

    // Runs `work` on the library thread; UA_NOT_STARTED or UA_TIMEOUT when it could not.
    template <class F>
    int Run(F work) {
        auto result = m_thread.Invoke(std::move(work), kOperationTimeoutMs);
        if (result) return *result;
        return m_thread.Running() ? UA_TIMEOUT : UA_NOT_STARTED;
    }
    template <class F>
    void Fire(F slot) {
        if (QelSipUaListener* l = m_listener.load()) slot(*l);
    }

    int CreateCore();
    void DestroyCore();
    // The thread waits between steps in the stack's loop, which handles a message as it arrives (a step
    // only every kStepMs would hold each SIP hop up to that long); posted work and the stack's news (a
    // call or registration changing state) end the wait, so that the step follows at once.
    bool WaitInStack(belle_sip_stack_t* stack);
    void StopWaitingInStack();
    void EndWait() {
        if (m_waiting) belle_sip_main_loop_quit(m_loop);
    }
    void Step() {
        if (!m_core) return;
        m_core->iterate();
        CheckHeldCalls();
        m_thread.SetPeriod(Busy() ? kBusyStepMs : Idle() ? kIdleStepMs : kStepMs);
    }
    // No call at all, and the thread waits in the stack's loop, which serves the sockets and timers.
    bool Idle() const { return m_loop && m_lines.empty() && m_core->getCallsNb() == 0; }
    // Held calls: their peers asked in turn; one gone ends its call.
    void CheckHeldCalls();
    // A held line's check came back: the peer is there, or the request failed.
    void HeldCheckAnswered(Line& l);
    void EndGoneCall(Line& l);
    // A call between states or a registration awaiting its answer.
    bool Busy() const {
        if (m_account && m_account->phase == Account0::Phase::Awaiting) return true;
        for (const auto& [number, l] : m_lines) {
            if (!l.call || l.heldCheckPending) continue;  // a held call's check waits seconds for its answer
            switch (l.call->getState()) {
                case linphone::Call::State::StreamsRunning:
                case linphone::Call::State::Paused:
                case linphone::Call::State::PausedByRemote:
                case linphone::Call::State::IncomingReceived:  // ringing: waits for the user
                    break;
                default:
                    return true;
            }
        }
        return false;
    }
    int NextLine() {
        if (++m_lastLine == kDiallingLine) ++m_lastLine;
        return m_lastLine;
    }
    Line* FindLine(int line) {
        auto it = m_lines.find(line);
        return it == m_lines.end() ? nullptr : &it->second;
    }
    // A line whose call still runs.
    Line* LiveLine(int line) {
        Line* l = FindLine(line);
        return l && !l->ended && l->call ? l : nullptr;
    }
    Line* LineOf(const std::shared_ptr<linphone::Call>& call) {
        auto it = m_lineOfCall.find(call->cPtr());
        return it == m_lineOfCall.end() ? nullptr : FindLine(it->second);
    }
    Line& Bind(const std::shared_ptr<linphone::Call>& call, int number);
    void EndLine(Line& l);
    void ApplyMediaSettings(Line& l);
    bool AudioUsable() const { return m_filesForAudio || (!m_inputMissing && !m_outputMissing); }
    std::string ChosenCamera() const;
    // Runs operation(line, preview window, source window) on the library thread for a line whose call
    // runs, and hands a window the layer made back through `window`; a video operation's status.
    template <class Operation>
    int OnLiveLine(int line, HWND* window, HWND handle, Operation operation);
    // `report`: slot 11 tells the camera's start or stop (a share has slot 14 instead).
    VideoResult StartVideo(Line& l, int kind, std::uint32_t preview, std::uint32_t source, int x, int y, int w, int h,
                           bool report = true);
    int StopVideo(Line& l, bool report = true);
    VideoResult StartShare(Line& l, int kind, std::uint32_t preview, std::uint32_t source, int x, int y, int w, int h);
    int StopShare(Line& l);
    // The camera switched on or off while the stream carries a share: what comes back when it ends.
    VideoResult CameraWhileSharing(Line& l, bool on);
    bool SendVideoUpdate(Line& l);
    int SelectSource(int kind, std::uint32_t source, int x, int y, int w, int h);
    void FollowVideo(Line& l, bool ownOfferAnswered);
    // SRTP keys (SDES) travel in SDP: offered and accepted only while the signalling runs over TLS, and
    // then as a potential configuration (RFC 5939), so that a plain peer still connects.
    void ApplyEncryption(const std::shared_ptr<linphone::CallParams>& params) const {
        const bool tls = m_account && m_account->tls;
        params->setMediaEncryption(linphone::MediaEncryption::None);
        params->enableCapabilityNegotiations(tls);
        bctbx_list_t* supported = nullptr;
        if (tls) supported = bctbx_list_append(supported, reinterpret_cast<void*>(LinphoneMediaEncryptionSRTP));
        linphone_call_params_set_supported_encryptions(params->cPtr(), supported);
        bctbx_list_free(supported);
    }

    LibraryThread m_thread;
    std::mutex m_lifecycle;  // Start and Stop one at a time
    QelUaCfg m_config;
    std::atomic<QelSipUaListener*> m_listener{nullptr};
    std::shared_ptr<CoreEvents> m_events;
    std::shared_ptr<CallEvents> m_callEvents;
    std::shared_ptr<ScreenSource> m_screen;
    int m_lastLine = 0;  // lines are never reused, across restarts too

    // Library thread only.
    std::shared_ptr<linphone::Core> m_core;
    belle_sip_main_loop_t* m_loop = nullptr;
    belle_sip_source_t* m_wakeSource = nullptr;
    bool m_waiting = false;  // in the stack's loop between two steps
    std::unique_ptr<Account0> m_account;
    std::map<int, Line> m_lines;
    std::map<const void*, int> m_lineOfCall;
    int m_pendingLine = 0;  // the line MakeCall is giving the call it makes
    VideoWindows m_windows;
    std::uint32_t m_previewWindow = 0;
    bool m_filesForAudio = false;
    bool m_inputMissing = false, m_outputMissing = false;
    bool m_outputForbidden = false;
    std::string m_cameraName;
    std::chrono::milliseconds m_heldCheck{kDefaultHeldCallCheckMs};
    std::chrono::milliseconds m_heldCheckLimit{2 * kDefaultTransactionTimeoutMs};  // no answer by then: gone
};

// --- events

void CoreEvents::onCallStateChanged(const std::shared_ptr<linphone::Core>&, const std::shared_ptr<linphone::Call>& call,
                                    linphone::Call::State state, const std::string&) {
    m_ua.OnCallState(call, state);
}

void CoreEvents::onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core>&,
                                                   const std::shared_ptr<linphone::Account>& account,
                                                   linphone::RegistrationState state, const std::string&) {
    m_ua.OnRegistration(account, state);
}

void CoreEvents::onDtmfReceived(const std::shared_ptr<linphone::Core>&, const std::shared_ptr<linphone::Call>&,
                                int dtmf) {
    m_ua.OnDtmf(dtmf);
}

void CallEvents::onNextVideoFrameDecoded(const std::shared_ptr<linphone::Call>& call) { m_ua.OnVideoFrame(call); }

// --- life

int LinphoneSipUA::Start() {
    std::lock_guard<std::mutex> lock(m_lifecycle);
    if (m_thread.IsCurrent()) return UA_INVALID_STATE;
    if (m_thread.Running()) return UA_SUCCESS;
    BridgeStackLogOnce();
    m_thread.Start([this] { Step(); }, kStepMs);
    auto status = m_thread.Invoke([this] { return CreateCore(); }, kStartTimeoutMs);
    if (status && *status == UA_SUCCESS) return UA_SUCCESS;
    m_thread.Invoke([this] { return DestroyCore(), 0; }, kStartTimeoutMs);
    m_thread.Stop();
    return status ? *status : UA_TIMEOUT;
}

int LinphoneSipUA::Stop() {
    std::lock_guard<std::mutex> lock(m_lifecycle);
    if (m_thread.IsCurrent()) return UA_INVALID_STATE;
    if (!m_thread.Running()) return UA_SUCCESS;
    m_thread.Invoke([this] { return DestroyCore(), 0; }, kStartTimeoutMs);
    m_thread.Stop();
    return UA_SUCCESS;
}

int LinphoneSipUA::CreateCore() {
    const QelUaCfg::Values cfg = m_config.Get();
    const std::string folder = cfg.dataFolder.empty() ? DefaultDataFolder() : cfg.dataFolder;
    if (!PrepareFolder(folder)) {
        KLOG_ERROR(kQelSipTag, u"no writable data folder: %s", StringHelper::Utf8ToWide(folder).c_str());
        return UA_FAILED;
    }
    auto factory = linphone::Factory::get();
    auto config = factory->createConfig("");  // no file: what is set here
    config->setString("storage", "uri", folder + "/linphone.db");
    config->setString("storage", "call_logs_db_uri", folder + "/call-history.db");
    if (!cfg.bindAddress.empty()) {
        config->setString("sip", "bind_address", cfg.bindAddress);
        config->setString("rtp", "bind_address", cfg.bindAddress);
    }
    config->setInt("rtp", "rtcp_enabled", cfg.rtcp ? 1 : 0);
    // The controller plays the call tones through the program's sound module: the stack's own (a tone
    // at each call's end, its stream torn down when the next call comes) would be a second set.
    config->setInt("sound", "tone_indications", 0);
    m_core = factory->createCoreWithConfig(config, nullptr);
    if (!m_core) return UA_FAILED;
    m_core->addListener(m_events);
    // The stack's own files go to the data folder too. By default they go to ~/.local/share/linphone,
    // which the stack does not create (and where it failed to keep, for instance, a DTLS identity).
    m_core->setUserCertificatesPath(folder);
    m_core->setZrtpSecretsFile(folder + "/zrtp-secrets.db");
    m_heldCheck = std::chrono::milliseconds(cfg.heldCallCheckMs);
    m_heldCheckLimit = std::chrono::milliseconds(2 * cfg.transactionTimeoutMs);
    belle_sip_stack_t* stack = StackOf(m_core);
    if (!ApplyTransactionTimeout(stack, cfg.transactionTimeoutMs))
        KLOG_WARN(kQelSipTag, u"no access to the SIP timers: transactions time out after 32 s");
    m_core->setUserAgent("Kestrix", "1");
    m_core->enableIpv6(false);
    auto transports = m_core->getTransports();
    transports->setUdpPort(-1);  // random ports: several agents may run on one machine
    transports->setTcpPort(-1);
    transports->setTlsPort(-1);
    m_core->setTransports(transports);
    m_core->setAudioPort(-1);
    m_core->setVideoPort(-1);
    m_core->setUseRfc2833ForDtmf(true);
    m_core->setUseInfoForDtmf(false);

    // TLS peers are checked against the client's one trust setting, host name included.
    const TlsTrust trust = GetTlsTrust();
    m_core->setRootCa(trust.caFile);
    m_core->verifyServerCertificates(trust.verify);
    m_core->verifyServerCn(trust.verify);
    if (!trust.verify) KLOG_WARN(kQelSipTag, u"TLS certificate verification is switched off");
    // SRTP (SDES) is offered per call, only when the signalling runs over TLS, and never required.
    m_core->setMediaEncryption(linphone::MediaEncryption::None);
    m_core->setMediaEncryptionMandatory(false);
    // Negotiated per call (ApplyEncryption): on by default it would prepare every incoming call, before
    // it rings, for each kind of encryption the stack knows (a DTLS context with its identity, made at
    // the first call, and a ZRTP engine), whatever the call's transport.
    m_core->enableCapabilityNegociation(false);

    auto nat = m_core->createNatPolicy();
    // The stack's ICE candidates name the machine's addresses, never the bound one: with a bind address
    // they would lead nowhere, so ICE stays off then.
    nat->enableIce(cfg.ice && cfg.bindAddress.empty());
    if (!cfg.stunServers.empty()) {
        nat->setStunServer(cfg.stunServers.front());
        nat->enableStun(true);
    }
    m_core->setNatPolicy(nat);

    // The controller rings through the program's sound module: the stack's own ring would be a second one
    // (and it opens the ring device while it takes the incoming call).
    m_core->setRing("");
    m_filesForAudio = !cfg.playWav.empty();
    if (m_filesForAudio) {
        m_core->enableEchoCancellation(false);  // nothing to cancel between two files
        m_core->setUseFiles(true);
        m_core->setPlayFile(cfg.playWav);
        m_core->setRecordFile(cfg.recordWav);
    }

    m_core->enableVideoCapture(true);
    m_core->enableVideoDisplay(true);
    auto policy = factory->createVideoActivationPolicy();
    policy->setAutomaticallyAccept(true);
    policy->setAutomaticallyInitiate(false);
    m_core->setVideoActivationPolicy(policy);
    MSFactory* media = linphone_core_get_ms_factory(m_core->cPtr());
    // One thread per video encoder and decoder: libvpx's threads wait for each other's rows by spinning,
    // and on a busy machine a thread whose partner lost its processor spins through its own time slice,
    // row after row; the decoder runs on the media ticker, which then fell further behind every second
    // (seconds of delay, then no new picture at all). One thread keeps up with the sizes a call uses.
    ms_factory_set_cpu_count(media, 1);
    // Our own display filter draws into the windows the layer hands out: no GL or XVideo needed.
    RegisterWindowDisplay(media);
    m_core->setVideoDisplayFilter(kWindowDisplayName);
    m_core->usePreviewWindow(true);
    m_core->setNativeVideoWindowId(kNoWindow);  // the stack opens no window of its own
    m_core->setNativePreviewWindowId(kNoWindow);
    std::error_code noError;
    const std::string picture =
        !cfg.staticPicture.empty() ? cfg.staticPicture
                                   : (std::filesystem::exists(kStackPicture, noError) ? kStackPicture : std::string());
    if (!picture.empty()) {
        m_core->setStaticPicture(picture);
        m_core->setStaticPictureFps(cfg.staticPictureFps);
    }
    RegisterScreenCamera(media, m_screen);
    m_core->reloadVideoDevices();

    if (m_core->start() != 0) {
        KLOG_ERROR(kQelSipTag, u"the stack did not start");
        return UA_FAILED;
    }
    if (!WaitInStack(stack))
        KLOG_WARN(kQelSipTag, u"no access to the SIP stack's loop: messages wait for the next step");
    KLOG_INFO(kQelSipTag, u"started; data folder %s", StringHelper::Utf8ToWide(folder).c_str());
    return UA_SUCCESS;
}

void LinphoneSipUA::DestroyCore() {
    if (!m_core) return;
    StopWaitingInStack();
    m_core->terminateAllCalls();
    m_core->stop();  // unregisters and ends the calls' media
    for (auto& [number, l] : m_lines) {
        if (l.call) l.call->removeListener(m_callEvents);
        m_windows.Destroy(l.remoteWindow);
    }
    m_lines.clear();
    m_lineOfCall.clear();
    m_windows.Destroy(m_previewWindow);
    m_previewWindow = 0;
    m_account.reset();
    m_core->removeListener(m_events);
    ForgetScreenCamera(linphone_core_get_ms_factory(m_core->cPtr()));
    m_core.reset();
}

bool LinphoneSipUA::WaitInStack(belle_sip_stack_t* stack) {
    belle_sip_main_loop_t* loop = stack ? belle_sip_stack_get_main_loop(stack) : nullptr;
    if (!loop || m_thread.WakeHandle() < 0) return false;
    m_loop = loop;
    m_wakeSource = belle_sip_socket_source_new(&EndStackWait, loop, m_thread.WakeHandle(), BELLE_SIP_EVENT_READ, -1);
    belle_sip_main_loop_add_source(loop, m_wakeSource);
    m_thread.SetWait([this](int ms) {
        m_waiting = true;
        belle_sip_main_loop_sleep(m_loop, ms);
        m_waiting = false;
    });
    return true;
}

void LinphoneSipUA::StopWaitingInStack() {
    m_thread.SetWait(nullptr);
    if (m_wakeSource) {
        belle_sip_main_loop_remove_source(m_loop, m_wakeSource);
        belle_sip_object_unref(m_wakeSource);
        m_wakeSource = nullptr;
    }
    m_loop = nullptr;
}

// --- account 0

int LinphoneSipUA::AddAccount(int account, const char* server, const char* user, const char* authUser,
                              const char* password) {
    if (account != 0 || !server || !user || !ValidNumber(user) || (authUser && *authUser && !ValidNumber(authUser)))
        return UA_INVALID_ARGUMENT;
    QelSipAcc check;  // the server is a host name, as an outbound proxy's
    if (check.AddOutboundProxyWithType(server, TRANSPORT_UDP) != UA_SUCCESS || std::strchr(server, ':'))
        return UA_INVALID_ARGUMENT;
    std::string s(server), u(user), a(authUser && *authUser ? authUser : user), p(password ? password : "");
    return Run([this, s, u, a, p] {
        if (!m_core) return static_cast<int>(UA_NOT_STARTED);
        if (m_account) {
            if (m_account->account) m_core->removeAccount(m_account->account);
            if (m_account->auth) m_core->removeAuthInfo(m_account->auth);
        }
        m_account = std::make_unique<Account0>();
        m_account->server = s;
        m_account->user = u;
        m_account->authUser = a;
        m_account->auth = linphone::Factory::get()->createAuthInfo(u, a, p, "", "", "");
        m_core->addAuthInfo(m_account->auth);
        KLOG_INFO(kQelSipTag, u"account 0 added: %s@%s", StringHelper::Utf8ToWide(u).c_str(),
                  StringHelper::Utf8ToWide(s).c_str());
        return static_cast<int>(UA_SUCCESS);
    });
}

int LinphoneSipUA::DelAccount(int account) {
    if (account != 0) return UA_INVALID_ARGUMENT;
    return Run([this] {
        if (!m_core) return static_cast<int>(UA_NOT_STARTED);
        if (!m_account) return static_cast<int>(UA_NO_ACCOUNT);
        if (m_account->account) m_core->removeAccount(m_account->account);  // unregisters
        if (m_account->auth) m_core->removeAuthInfo(m_account->auth);
        m_account.reset();
        return static_cast<int>(UA_SUCCESS);
    });
}

std::shared_ptr<QelSipAcc> LinphoneSipUA::Account(int account) {
    if (account != 0) return nullptr;
    auto result = m_thread.Invoke(
        [this] { return m_account ? m_account->settings : std::shared_ptr<QelSipAcc>(); }, kOperationTimeoutMs);
    return result ? *result : nullptr;
}

int LinphoneSipUA::ActiveAccount(int account) {
    if (account != 0) return UA_INVALID_ARGUMENT;
    return Run([this] {
        if (!m_core) return static_cast<int>(UA_NOT_STARTED);
        if (!m_account) return static_cast<int>(UA_NO_ACCOUNT);
        Account0& acc = *m_account;
        auto factory = linphone::Factory::get();
        const std::vector<QelSipAcc::Proxy> proxies = acc.settings->OutboundProxies();
        std::string server = "sip:" + acc.server;
        acc.tls = false;
        if (!proxies.empty()) {
            const QelSipAcc::Proxy& p = proxies.front();
            static const char* names[] = {"udp", "tcp", "tls"};
            server = "sip:" + p.host + (p.port ? ":" + std::to_string(p.port) : std::string()) +
                     ";transport=" + names[p.transport];
            acc.tls = p.transport == TRANSPORT_TLS;
        }
        const std::string identity = "sip:" + acc.user + "@" + acc.server;
        auto serverAddress = factory->createAddress(server);
        auto identityAddress = factory->createAddress(identity);
        if (!serverAddress || !identityAddress) return static_cast<int>(UA_INVALID_ARGUMENT);
        const int expires = acc.settings->RegExpires();
        auto params = acc.account ? acc.account->getParams()->clone() : m_core->createAccountParams();
        params->setIdentityAddress(identityAddress);
        // 5.1 sends REGISTER to the server address, not through the routes: the proxy is the server.
        params->setServerAddress(serverAddress);
        params->enableOutboundProxy(!proxies.empty());
        params->setExpires(expires);
        params->enableRegister(true);
        acc.phase = Account0::Phase::Awaiting;
        if (!acc.account) {
            acc.account = m_core->createAccount(params);
            if (!acc.account || m_core->addAccount(acc.account) != 0) return static_cast<int>(UA_FAILED);
            m_core->setDefaultAccount(acc.account);
        } else if (server != acc.appliedServer || identity != acc.appliedIdentity || expires != acc.appliedExpires) {
            acc.account->setParams(params);  // registers anew with what changed
        } else {
            acc.account->refreshRegister();
        }
        acc.appliedServer = server;
        acc.appliedIdentity = identity;
        acc.appliedExpires = expires;
        KLOG_INFO(kQelSipTag, u"registering through %s", StringHelper::Utf8ToWide(server).c_str());
        return static_cast<int>(UA_SUCCESS);
    });
}

void LinphoneSipUA::OnRegistration(const std::shared_ptr<linphone::Account>& account,
                                   linphone::RegistrationState state) {
    EndWait();
    if (!m_account || account != m_account->account) return;
    using Phase = Account0::Phase;
    Phase& phase = m_account->phase;
    if (state == linphone::RegistrationState::Ok) {
        const bool report = phase == Phase::Awaiting;
        phase = Phase::Registered;
        if (report) Fire([](QelSipUaListener& l) { l.OnRegState(200); });
        return;
    }
    if (state != linphone::RegistrationState::Failed) return;
    const linphone::Reason reason = account->getError();
    const bool transport = reason == linphone::Reason::IOError || reason == linphone::Reason::NoResponse;
    int code = reason == linphone::Reason::NoResponse ? 408 : 503;
    if (!transport) {
        auto info = account->getErrorInfo();
        if (info && info->getProtocolCode() >= 300 && info->getProtocolCode() < 700) code = info->getProtocolCode();
    }
    if (phase == Phase::Registered && transport) code = 499;
    const bool report = phase == Phase::Awaiting || phase == Phase::Registered;
    phase = Phase::Reported;
    if (report) {
        KLOG_WARN(kQelSipTag, u"registration failed: %d", code);
        Fire([code](QelSipUaListener& l) { l.OnRegState(code); });
    }
}

// --- calls

Line& LinphoneSipUA::Bind(const std::shared_ptr<linphone::Call>& call, int number) {
    Line& l = m_lines[number];
    l.number = number;
    l.call = call;
    if (auto remote = call->getRemoteAddress()) l.remote = CleanPartyText(remote->asStringUriOnly(), kMaxPartyTextBytes);
    m_lineOfCall[call->cPtr()] = number;
    call->addListener(m_callEvents);
    return l;
}

int LinphoneSipUA::MakeCall(int account, const char* number, int* line, const char* extension) {
    if (account != 0 || !ValidNumber(number) || !line) return UA_INVALID_ARGUMENT;
    const std::string ext = extension ? extension : "";
    if (!ext.empty() && ValidExtension(ext).empty()) return UA_INVALID_ARGUMENT;
    const std::string n(number);
    struct Made {
        int status = UA_FAILED;
        int line = 0;
    };
    auto made = m_thread.Invoke(
        [this, n, ext] {
            Made m;
            if (!m_core) return m.status = UA_NOT_STARTED, m;
            if (!m_account) return m.status = UA_NO_ACCOUNT, m;
            if (!AudioUsable()) return m.status = UA_AUDIO_DEVICE, m;
            auto address = linphone::Factory::get()->createAddress("sip:" + m_account->server);
            if (!address) return m.status = UA_INVALID_ARGUMENT, m;
            address->setUsername(n);
            auto params = m_core->createCallParams(nullptr);
            params->enableVideo(false);
            ApplyEncryption(params);
            if (!ext.empty()) params->addCustomHeader(kExtensionHeader, ext);
            m.line = NextLine();
            m_pendingLine = m.line;  // the stack reports the first states from inside the invite
            auto call = m_core->inviteAddressWithParams(address, params);
            m_pendingLine = 0;
            if (!call) {
                if (Line* l = FindLine(m.line); l && !l->ended) EndLine(*l);
                return m.status = UA_FAILED, m;
            }
            if (!LineOf(call)) Bind(call, m.line);
            KLOG_INFO(kQelSipTag, u"line %d: calling", m.line);
            return m.status = UA_SUCCESS, m;
        },
        kOperationTimeoutMs);
    if (!made) return m_thread.Running() ? UA_TIMEOUT : UA_NOT_STARTED;
    if (made->status == UA_SUCCESS) *line = made->line;
    return made->status;
}

int LinphoneSipUA::AnswerCall(int line) {
    return Run([this, line] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        const auto state = l->call->getState();
        if (state != linphone::Call::State::IncomingReceived && state != linphone::Call::State::IncomingEarlyMedia)
            return static_cast<int>(UA_INVALID_STATE);
        if (!AudioUsable()) return static_cast<int>(UA_AUDIO_DEVICE);
        auto params = m_core->createCallParams(l->call);
        ApplyEncryption(params);
        return l->call->acceptWithParams(params) == 0 ? static_cast<int>(UA_SUCCESS) : static_cast<int>(UA_FAILED);
    });
}

int LinphoneSipUA::EndCall(int line) {
    return Run([this, line] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        l->localEnd = true;
        KLOG_INFO(kQelSipTag, u"line %d: ending", line);
        return l->call->terminate() == 0 ? static_cast<int>(UA_SUCCESS) : static_cast<int>(UA_FAILED);
    });
}

int LinphoneSipUA::HoldCall(int line) {
    return Run([this, line] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        const auto state = l->call->getState();
        if (state != linphone::Call::State::StreamsRunning && state != linphone::Call::State::PausedByRemote)
            return static_cast<int>(UA_INVALID_STATE);
        return l->call->pause() == 0 ? static_cast<int>(UA_SUCCESS) : static_cast<int>(UA_FAILED);
    });
}

int LinphoneSipUA::UnholdCall(int line) {
    return Run([this, line] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        if (l->call->getState() != linphone::Call::State::Paused) return static_cast<int>(UA_INVALID_STATE);
        return l->call->resume() == 0 ? static_cast<int>(UA_SUCCESS) : static_cast<int>(UA_FAILED);
    });
}

int LinphoneSipUA::SendDtmf(int line, const char* digits) {
    if (!ValidDtmf(digits)) return UA_INVALID_ARGUMENT;
    const std::string d(digits);
    return Run([this, line, d] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        // 5.1 crashes on DTMF without a running audio stream: only while the streams run.
        if (l->call->getState() != linphone::Call::State::StreamsRunning) return static_cast<int>(UA_MEDIA_NOT_READY);
        auto params = l->call->getCurrentParams();
        if (!params || !params->audioEnabled() || params->getAudioDirection() == linphone::MediaDirection::Inactive)
            return static_cast<int>(UA_MEDIA_NOT_READY);
        // While ICE still checks its paths, events would go nowhere.
        auto stats = l->call->getAudioStats();
        if (!stats || stats->getIceState() == linphone::IceState::InProgress) return static_cast<int>(UA_MEDIA_NOT_READY);
        const int rc = d.size() == 1 ? static_cast<int>(l->call->sendDtmf(d[0])) : static_cast<int>(l->call->sendDtmfs(d));
        return rc == 0 ? static_cast<int>(UA_SUCCESS) : static_cast<int>(UA_FAILED);
    });
}

int LinphoneSipUA::Mute(int line, bool mute) {
    return Run([this, line, mute] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        l->muted = mute;
        ApplyMediaSettings(*l);
        return static_cast<int>(UA_SUCCESS);
    });
}

// The line's microphone and speaker settings, kept across the stream restarts of each negotiation.
void LinphoneSipUA::ApplyMediaSettings(Line& l) {
    l.call->setMicrophoneMuted(l.muted);
    // Headless calls play their file through the call's player, mixed into what is sent after the
    // microphone's gain, which the stack's mute sets: muting pauses the player.
    if (m_filesForAudio) {
        if (LinphonePlayer* player = linphone_call_get_player(l.call->cPtr())) {
            const LinphonePlayerState state = linphone_player_get_state(player);
            if (l.muted && state == LinphonePlayerPlaying) linphone_player_pause(player);
            else if (!l.muted && state == LinphonePlayerPaused) linphone_player_start(player);
        }
    }
    const bool silent = l.silenced || l.volume <= 0.0 || m_outputForbidden;
    l.call->setSpeakerMuted(silent);
    if (!silent) l.call->setSpeakerVolumeGain(static_cast<float>(std::min(l.volume, 1.0)));
}

int LinphoneSipUA::Silence(int line, bool silence) {
    return Run([this, line, silence] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        l->silenced = silence;
        ApplyMediaSettings(*l);
        return static_cast<int>(UA_SUCCESS);
    });
}

int LinphoneSipUA::VolumeSet(int line, double volume) {
    if (volume != volume) return UA_INVALID_ARGUMENT;  // NaN
    return Run([this, line, volume] {
        Line* l = LiveLine(line);
        if (!l) return static_cast<int>(UA_UNKNOWN_LINE);
        l->volume = volume;
        ApplyMediaSettings(*l);
        return static_cast<int>(UA_SUCCESS);
    });
}

void LinphoneSipUA::EndLine(Line& l) {
    if (l.ended) return;
    l.ended = true;
    const int cause = l.localEnd || !l.call ? 0 : EndCause(l.call);
    KLOG_INFO(kQelSipTag, u"line %d: ended (cause %d)", l.number, cause);
    const int line = l.number;
    if (cause) Fire([line, cause](QelSipUaListener& s) { s.OnCallDisconnectedEx(line, cause); });
    else Fire([line](QelSipUaListener& s) { s.OnCallDisconnected(line); });
}

void LinphoneSipUA::OnCallState(const std::shared_ptr<linphone::Call>& call, linphone::Call::State state) {
    EndWait();
    using State = linphone::Call::State;
    Line* l = LineOf(call);
    if (!l) {
        if (state == State::IncomingReceived) {
            Line& fresh = Bind(call, NextLine());
            std::string ext;
            if (auto remote = call->getRemoteParams()) ext = ValidExtension(remote->getCustomHeader(kExtensionHeader));
            const int line = fresh.number;
            KLOG_INFO(kQelSipTag, u"line %d: incoming call", line);
            Fire([&](QelSipUaListener& s) {
                s.OnIncomingCallEx(line, ext.empty() ? nullptr : ext.c_str(), static_cast<int>(ext.size()));
            });
            return;
        }
        if (!m_pendingLine || call->getDir() != linphone::Call::Dir::Outgoing) return;
        l = &Bind(call, m_pendingLine);
    }
    const int line = l->number;
    switch (state) {
        case State::OutgoingProgress:
        case State::OutgoingRinging:
        case State::OutgoingEarlyMedia:
            if (!l->outgoingReported) {
                l->outgoingReported = true;
                Fire([line](QelSipUaListener& s) { s.OnCallOutgoing(line); });
            }
            if (state != State::OutgoingProgress && !l->earlyReported) {
                l->earlyReported = true;
                Fire([line](QelSipUaListener& s) { s.OnCallEarly(line); });
            }
            break;
        case State::Connected:
            if (!l->connectedReported) {
                l->connectedReported = true;
                std::string ext;
                if (auto remote = call->getRemoteParams()) ext = ValidExtension(remote->getCustomHeader(kExtensionHeader));
                if (ext.empty()) Fire([line](QelSipUaListener& s) { s.OnCallConnected(line); });
                else Fire([&](QelSipUaListener& s) { s.OnCallConnectedEx(line, ext.c_str(), static_cast<int>(ext.size())); });
            }
            break;
        case State::StreamsRunning:
            l->heldCheckPending = false;  // a check's answer that found the call resumed
            if (l->heldReported) {
                l->heldReported = false;
                Fire([line](QelSipUaListener& s) { s.OnCallHoldState(line, false); });
            }
            ApplyMediaSettings(*l);
            if (l->updatePending) {
                l->updatePending = false;
                SendVideoUpdate(*l);  // its own answer brings the next StreamsRunning
            } else {
                FollowVideo(*l, l->lastState == State::Updating);
            }
            break;
        case State::Paused:
        case State::PausedByRemote:
            if (!l->heldReported) {
                l->heldReported = true;
                Fire([line](QelSipUaListener& s) { s.OnCallHoldState(line, true); });
            }
            if (l->heldCheckPending) {
                HeldCheckAnswered(*l);
            } else if (l->lastState != State::Paused && l->lastState != State::PausedByRemote) {
                l->nextHeldCheck = std::chrono::steady_clock::now() + m_heldCheck;
            }
            break;
        case State::Error:
        case State::End:
            EndLine(*l);
            break;
        case State::Released: {
            call->removeListener(m_callEvents);
            m_windows.Destroy(l->remoteWindow);
            if (l->sendsVideo && m_previewWindow) {
                m_core->setNativePreviewWindowId(kNoWindow);
                m_windows.Destroy(m_previewWindow);
                m_previewWindow = 0;
            }
            m_lineOfCall.erase(call->cPtr());
            m_lines.erase(line);
            break;
        }
        default:
            break;
    }
    if (state != State::Released) l->lastState = state;
}

// --- held calls

void LinphoneSipUA::CheckHeldCalls() {
    using State = linphone::Call::State;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [number, l] : m_lines) {
        if (l.ended || !l.call) continue;
        if (l.heldCheckPending) {
            if (now - l.heldCheckSent >= m_heldCheckLimit) {
                KLOG_WARN(kQelSipTag, u"line %d: the held call's peer did not answer", l.number);
                EndGoneCall(l);
            }
            continue;
        }
        const State state = l.call->getState();
        if ((state != State::Paused && state != State::PausedByRemote) || now < l.nextHeldCheck) continue;
        // The call's own parameters again: a re-INVITE that keeps the hold as it stands.
        if (l.call->update(m_core->createCallParams(l.call)) == 0) {
            l.heldCheckPending = true;
            l.heldCheckSent = now;
        } else {
            l.nextHeldCheck = now + m_heldCheck;
        }
    }
}

void LinphoneSipUA::HeldCheckAnswered(Line& l) {
    l.heldCheckPending = false;
    l.nextHeldCheck = std::chrono::steady_clock::now() + m_heldCheck;
    // A failed request puts the call back in its state with the failure (the stack keeps the call).
    auto info = l.call->getErrorInfo();
    const int code = info && info->getProtocol() == "SIP" ? info->getProtocolCode() : 0;
    const linphone::Reason reason = info ? info->getReason() : linphone::Reason::None;
    if (code == 408 || code == 481 || reason == linphone::Reason::NoResponse || reason == linphone::Reason::IOError ||
        reason == linphone::Reason::NoMatch) {
        KLOG_WARN(kQelSipTag, u"line %d: the held call's peer is gone (%d)", l.number, code);
        EndGoneCall(l);
        return;
    }
    KLOG_INFO(kQelSipTag, u"line %d: held, its peer answered", l.number);
}

void LinphoneSipUA::EndGoneCall(Line& l) {
    l.heldCheckPending = false;
    l.localEnd = true;
    const std::shared_ptr<linphone::Call> call = l.call;
    EndLine(l);  // at once: the BYE may find nobody either
    call->terminate();
}

// --- video

// The static picture and the screen capture are video devices of the stack, but no cameras.
bool IsCamera(const std::string& device) { return device.rfind(kStaticCameraDriver, 0) != 0 && device != kScreenCameraId; }

std::string LinphoneSipUA::ChosenCamera() const {
    const std::list<std::string> devices = m_core->getVideoDevicesList();
    if (!m_cameraName.empty()) {
        return std::find(devices.begin(), devices.end(), m_cameraName) != devices.end() ? m_cameraName : std::string();
    }
    // No choice: the first real camera.
    for (const std::string& d : devices) {
        if (IsCamera(d)) return d;
    }
    return std::string();
}

int LinphoneSipUA::SelectSource(int kind, std::uint32_t source, int x, int y, int w, int h) {
    if (kind == kSourceCamera) {
        const std::string camera = ChosenCamera();
        if (camera.empty()) return kVideoNoCamera;
        return m_core->setVideoDevice(camera) == 0 ? 0 : kVideoFailed;
    }
    ScreenSource::Area area;
    if (kind == kSourceWindow) {
        if (!source) return kVideoFailed;
        if (source == kWholeScreen) area.wholeScreen = true;
        else area.window = source;
    } else if (kind == kSourceRegion) {
        if (w <= 0 || h <= 0) return kVideoFailed;
        area.x = x;
        area.y = y;
        area.width = w;
        area.height = h;
    } else {
        return kVideoFailed;
    }
    m_screen->Set(area);
    if (m_core->getVideoDevice() == kScreenCameraId) return 1;  // the running camera reads the new area
    return m_core->setVideoDevice(kScreenCameraId) == 0 ? 1 : kVideoFailed;
}

// Whether the line's media can be renegotiated now, or once the negotiation under way has ended.
enum class Renegotiation { Now, Later, Never };
Renegotiation WhenRenegotiable(linphone::Call::State state) {
    using State = linphone::Call::State;
    if (state == State::StreamsRunning) return Renegotiation::Now;
    if (state == State::Updating || state == State::UpdatedByRemote || state == State::Resuming) return Renegotiation::Later;
    return Renegotiation::Never;
}

// Offers what the line's video should be now: sent (and received), only received, or none.
bool LinphoneSipUA::SendVideoUpdate(Line& l) {
    auto params = m_core->createCallParams(l.call);
    if (l.sendsVideo) {
        params->enableVideo(true);
        params->setVideoDirection(linphone::MediaDirection::SendRecv);
    } else if (l.remoteVideoOn) {
        params->setVideoDirection(linphone::MediaDirection::RecvOnly);
    } else {
        params->enableVideo(false);
    }
    return l.call->update(params) == 0;
}

LinphoneSipUA::VideoResult LinphoneSipUA::StartVideo(Line& l, int kind, std::uint32_t preview, std::uint32_t source,
                                                     int x, int y, int w, int h, bool report) {
    VideoResult r;
    const Renegotiation when = WhenRenegotiable(l.call->getState());
    if (when == Renegotiation::Never) return r;
    r.status = SelectSource(kind, source, x, y, w, h);
    if (r.status < 0) return r;
    if (!preview) {
        if (!m_previewWindow) m_previewWindow = m_windows.Create(320, 240);
        preview = m_previewWindow;
    }
    m_core->setNativePreviewWindowId(NativeId(preview));
    l.videoWanted = true;
    l.sendsVideo = true;
    if (when == Renegotiation::Later) {
        l.updatePending = true;  // offered when the negotiation under way has ended
    } else if (!SendVideoUpdate(l)) {
        l.videoWanted = l.sendsVideo = false;
        return r.status = kVideoFailed, r;
    }
    r.window = preview;
    const int line = l.number, handle = preview ? HandleInt(preview) : 0;
    if (report) Fire([line, handle](QelSipUaListener& s) { s.OnMediaEvent14(line, handle, true); });
    return r;
}

int LinphoneSipUA::StopVideo(Line& l, bool report) {
    const Renegotiation when = WhenRenegotiable(l.call->getState());
    if (when == Renegotiation::Never) return kVideoFailed;
    l.videoWanted = false;
    l.sendsVideo = false;
    if (when == Renegotiation::Later) l.updatePending = true;
    else if (!SendVideoUpdate(l)) return kVideoFailed;
    const int line = l.number;
    if (report) Fire([line](QelSipUaListener& s) { s.OnMediaEvent14(line, 0, false); });
    return 0;
}

// The share takes the call's one video stream: the running camera's stream carries the chosen area from
// now on, or a video stream starts for it.
LinphoneSipUA::VideoResult LinphoneSipUA::StartShare(Line& l, int kind, std::uint32_t preview, std::uint32_t source,
                                                     int x, int y, int w, int h) {
    VideoResult r;
    if (kind != kSourceWindow && kind != kSourceRegion) return r;
    if (l.sharing || l.sendsVideo) {
        r.status = SelectSource(kind, source, x, y, w, h);
        if (r.status < 0) return r;
        if (!l.sharing) l.cameraAfterShare = true;
        r.window = m_previewWindow;
    } else {
        r = StartVideo(l, kind, preview, source, x, y, w, h, false);
        if (r.status < 0) return r;
        l.cameraAfterShare = false;
    }
    if (!l.sharing) {
        l.sharing = true;
        const int line = l.number;
        Fire([line](QelSipUaListener& s) { s.OnMediaEvent17(line, true, 0); });
    }
    return r;
}

LinphoneSipUA::VideoResult LinphoneSipUA::CameraWhileSharing(Line& l, bool on) {
    VideoResult r;
    if (on && ChosenCamera().empty()) return r.status = kVideoNoCamera, r;
    l.cameraAfterShare = on;
    r.status = 0;
    r.window = on ? m_previewWindow : 0;
    const int line = l.number, handle = r.window ? HandleInt(r.window) : 0;
    Fire([line, handle, on](QelSipUaListener& s) { s.OnMediaEvent14(line, handle, on); });
    return r;
}

// The camera back on the stream when it was on, else the stream's end. Nothing shared: nothing to do.
int LinphoneSipUA::StopShare(Line& l) {
    if (!l.sharing) return 0;
    const int camera = l.cameraAfterShare ? SelectSource(kSourceCamera, 0, 0, 0, 0, 0) : kVideoFailed;
    // the camera cannot come back: it is off too; a stream that cannot end now (a negotiation that will
    // not end, a held call) goes on dark, nothing of the screen in it
    if (camera < 0 && StopVideo(l, l.cameraAfterShare) < 0) m_screen->Set(ScreenSource::Area{});
    l.sharing = l.cameraAfterShare = false;
    const int line = l.number;
    Fire([line](QelSipUaListener& s) { s.OnMediaEvent17(line, false, 0); });
    return 0;
}

template <class Operation>
int LinphoneSipUA::OnLiveLine(int line, HWND* window, HWND handle, Operation operation) {
    const std::uint32_t preview = window ? WindowOf(*window) : 0;
    const std::uint32_t source = SourceOf(handle);
    auto result = m_thread.Invoke(
        [=, this] {
            Line* l = LiveLine(line);
            return l ? operation(*l, preview, source) : VideoResult{};
        },
        kOperationTimeoutMs);
    if (!result) return kVideoFailed;
    if (result->status >= 0 && window && !*window && result->window) *window = win32::ForeignWindow(result->window);
    return result->status;
}

int LinphoneSipUA::LocalSlidesSend(int line, bool on, bool, HWND* window, int kind, HWND handle, int x, int y, int w,
                                   int h) {
    return OnLiveLine(line, window, handle, [=, this](Line& l, std::uint32_t preview, std::uint32_t source) {
        VideoResult r;
        if (!on || kind == kSourceStopSlides) return r.status = StopShare(l), r;
        return StartShare(l, kind, preview, source, x, y, w, h);
    });
}

int LinphoneSipUA::LocalVideoSend2(int line, bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) {
    return OnLiveLine(line, window, handle, [=, this](Line& l, std::uint32_t preview, std::uint32_t source) {
        VideoResult r;
        if (l.sharing) return CameraWhileSharing(l, on && kind != kSourceStopVideo);
        if (!on || kind == kSourceStopVideo) return r.status = StopVideo(l), r;
        return StartVideo(l, kind, preview, source, x, y, w, h);
    });
}

int LinphoneSipUA::LocalVideoSourceSet2(int line, int kind, HWND handle, int x, int y, int w, int h) {
    const std::uint32_t source = SourceOf(handle);
    auto result = m_thread.Invoke(
        [=, this] {
            Line* l = LiveLine(line);
            if (!l || !l->sendsVideo) return kVideoFailed;
            return SelectSource(kind, source, x, y, w, h);
        },
        kOperationTimeoutMs);
    return result ? *result : kVideoFailed;
}

int LinphoneSipUA::RemoteVideoShow(int line, unsigned index, bool show) {
    HWND window = nullptr;
    return RemoteVideoShow2(line, index, show, &window);
}

int LinphoneSipUA::RemoteVideoShow2(int line, unsigned index, bool show, HWND* window) {
    if (index != 0) return kVideoNotSupported;  // stream keys of a conference: no second stream in 5.1
    const std::uint32_t given = window ? WindowOf(*window) : 0;
    auto result = m_thread.Invoke(
        [=, this] {
            VideoResult r;
            Line* l = LiveLine(line);
            if (!l) return r;
            if (given && given != l->remoteWindow) {
                l->remoteWindow = given;
                l->call->setNativeVideoWindowId(NativeId(given));
            }
            if (show && !l->remoteWindow) {
                l->remoteWindow = m_windows.Create(352, 288);
                l->call->setNativeVideoWindowId(NativeId(l->remoteWindow));
            }
            m_windows.Show(l->remoteWindow, show);
            r.status = 0;
            r.window = l->remoteWindow;
            return r;
        },
        kOperationTimeoutMs);
    if (!result) return kVideoFailed;
    if (result->status >= 0 && show && window && !*window && result->window) *window = win32::ForeignWindow(result->window);
    return result->status;
}

// After each (re)negotiation: remote video coming or going; our video refused (judged on the answer to
// our own offer only).
void LinphoneSipUA::FollowVideo(Line& l, bool ownOfferAnswered) {
    auto params = l.call->getCurrentParams();
    const bool video = params && params->videoEnabled();
    const auto dir = video ? params->getVideoDirection() : linphone::MediaDirection::Inactive;
    const bool remoteSends = dir == linphone::MediaDirection::SendRecv || dir == linphone::MediaDirection::RecvOnly;
    const int line = l.number;
    // Refused: the answer to our offer carries no video (the local streams may still be starting).
    auto answer = ownOfferAnswered ? l.call->getRemoteParams() : nullptr;
    if (ownOfferAnswered && l.videoWanted && !video && !(answer && answer->videoEnabled())) {
        l.videoWanted = false;
        l.sendsVideo = false;
        Fire([line](QelSipUaListener& s) { s.OnMediaEvent15(line, -1); });
        Fire([line](QelSipUaListener& s) { s.OnMediaEvent14(line, 0, false); });
        if (l.sharing) {
            l.sharing = l.cameraAfterShare = false;
            Fire([line](QelSipUaListener& s) { s.OnMediaEvent17(line, false, 0); });
        }
    }
    if (remoteSends && !l.remoteVideoOn) {
        // Drawn into the line's window from the first frame on; slot 10 comes with that frame.
        if (!l.remoteWindow) l.remoteWindow = m_windows.Create(352, 288);
        l.call->setNativeVideoWindowId(NativeId(l.remoteWindow));
        l.call->requestNotifyNextVideoFrameDecoded();
    } else if (!remoteSends && l.remoteVideoOn) {
        l.remoteVideoOn = false;
        Fire([line](QelSipUaListener& s) { s.OnMediaEvent13(line, 0, 0, false, 0, 0); });
    }
}

void LinphoneSipUA::OnVideoFrame(const std::shared_ptr<linphone::Call>& call) {
    if (!m_thread.IsCurrent()) {  // the decoder's notice: onto the library thread
        m_thread.Post([this, call] { OnVideoFrame(call); });
        return;
    }
    Line* l = LineOf(call);
    if (!l || l->ended || l->remoteVideoOn) return;
    l->remoteVideoOn = true;
    int width = 0, height = 0;
    if (auto params = call->getCurrentParams()) {
        if (auto size = params->getReceivedVideoDefinition()) {
            width = static_cast<int>(size->getWidth());
            height = static_cast<int>(size->getHeight());
        }
    }
    const int line = l->number, handle = l->remoteWindow ? HandleInt(l->remoteWindow) : 0;
    Fire([=](QelSipUaListener& s) { s.OnMediaEvent13(line, 0, handle, true, width, height); });
}

// --- devices and settings

int LinphoneSipUA::SetAudioDevice(int input, const char16_t* name) {
    const std::string wanted = name ? StringHelper::WideToUtf8(name) : std::string();
    return Run([this, input, wanted] {
        if (!m_core) return static_cast<int>(UA_NOT_STARTED);
        bool& missing = input ? m_inputMissing : m_outputMissing;
        missing = false;
        if (!input) m_outputForbidden = wanted == "forbidden";
        if (input) m_core->enableMic(wanted != "forbidden");
        if (wanted.empty() || wanted == "default" || wanted == "forbidden" || m_filesForAudio)
            return static_cast<int>(UA_SUCCESS);
        for (const auto& device : m_core->getExtendedAudioDevices()) {
            if (device->getDeviceName() != wanted && device->getId() != wanted) continue;
            if (input) m_core->setDefaultInputAudioDevice(device);
            else m_core->setDefaultOutputAudioDevice(device);
            return static_cast<int>(UA_SUCCESS);
        }
        missing = true;  // calls answer UA_AUDIO_DEVICE until another choice
        KLOG_WARN(kQelSipTag, u"no audio device %s", StringHelper::Utf8ToWide(wanted).c_str());
        return static_cast<int>(UA_AUDIO_DEVICE);
    });
}

int LinphoneSipUA::SetVideoCamDevice(const char16_t* name) {
    const std::string wanted = name ? StringHelper::WideToUtf8(name) : std::string();
    return Run([this, wanted] {
        m_cameraName = wanted == "default" ? std::string() : wanted;
        return static_cast<int>(UA_SUCCESS);
    });
}

std::vector<std::u16string> LinphoneSipUA::AudioDevices(int input) {
    const auto capability =
        input ? linphone::AudioDevice::Capabilities::CapabilityRecord : linphone::AudioDevice::Capabilities::CapabilityPlay;
    auto result = m_thread.Invoke(
        [this, capability] {
            std::vector<std::u16string> names;
            if (!m_core) return names;
            if (m_lines.empty() && m_core->getCallsNb() == 0) m_core->reloadSoundDevices();
            for (const auto& device : m_core->getExtendedAudioDevices())
                if (device->hasCapability(capability)) names.push_back(StringHelper::Utf8ToWide(device->getId()));
            return names;
        },
        kOperationTimeoutMs);
    return result ? std::move(*result) : std::vector<std::u16string>();
}

std::vector<std::u16string> LinphoneSipUA::VideoCamDevices() {
    auto result = m_thread.Invoke(
        [this] {
            std::vector<std::u16string> names;
            if (!m_core) return names;
            if (m_lines.empty() && m_core->getCallsNb() == 0) m_core->reloadVideoDevices();
            for (const std::string& d : m_core->getVideoDevicesList())
                if (IsCamera(d)) names.push_back(StringHelper::Utf8ToWide(d));
            return names;
        },
        kOperationTimeoutMs);
    return result ? std::move(*result) : std::vector<std::u16string>();
}

int LinphoneSipUA::SetVideoWinBackgroundColor(int r, int g, int b) {
    return Run([this, r, g, b] {
        m_windows.SetBackground(r, g, b);
        return static_cast<int>(UA_SUCCESS);
    });
}

int LinphoneSipUA::SetCurrentServerVer(int major, int minor) {
    KLOG_INFO(kQelSipTag, u"server version %d.%d", major, minor);
    return UA_SUCCESS;
}

std::string LinphoneSipUA::RemotePhoneCode(int line) {
    auto result = m_thread.Invoke(
        [this, line] {
            Line* l = FindLine(line);
            return l ? l->remote : std::string();
        },
        kOperationTimeoutMs);
    return result ? *result : std::string();
}

bool LinphoneSipUA::MediaEncrypted(int line) {
    auto result = m_thread.Invoke(
        [this, line] {
            Line* l = LiveLine(line);
            auto params = l ? l->call->getCurrentParams() : nullptr;
            return params && params->getMediaEncryption() != linphone::MediaEncryption::None;
        },
        kOperationTimeoutMs);
    return result && *result;
}

}  // namespace

std::unique_ptr<QelSipUA> CreateLinphoneSipUA() { return std::make_unique<LinphoneSipUA>(); }

}  // namespace XQ
