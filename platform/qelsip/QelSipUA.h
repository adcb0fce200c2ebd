#pragma once
// QelSipUA, the SIP audio and video user agent that the call controller drives: one account (0), calls
// on numbered lines, media devices and video windows. The Linux backend runs liblinphone 5.1; a scripted
// double (testing/ScriptedSipUA.h) stands in for it in tests.
//
// Threads: the stack is not thread-safe. One library thread of the user agent owns it and runs its loop;
// every operation called on another thread runs on the library thread and returns its status there
// (waiting at most kOperationTimeoutMs, else UA_TIMEOUT). Listener slots are called on the library
// thread only, never under a lock of the layer, so a slot may call operations (they run inline).
//
// Decided once for every backend:
//  - Lines are numbered from 1 in the order calls are made or arrive, never reused within a run of the
//    program and never 1000 (the controller's line while it dials).
//  - Registration (slot 1): one result per ActiveAccount and one per failed refresh: 200 registered;
//    otherwise the final SIP status, 408 (no answer) or 503 (the transport failed); 499 when a registered
//    account's refresh lost its transport. The stack's own retries report nothing more.
//  - Connection: one slot per call, 16 (OnCallConnectedEx) when the remote INVITE or answer carried the
//    extension text, else 6 (OnCallConnected).
//  - End: one slot per call, 17 (OnCallDisconnectedEx) with the cause of the remote Reason header (SIP or
//    Q.850) or the final status of a refused call, else 8 (OnCallDisconnected). Slot 5 is not used.
//  - The extension text travels in the header kExtensionHeader, at most kMaxExtensionBytes of UTF-8
//    without control characters; a longer or malformed one counts as absent.
//  - Status 2 (UA_AUDIO_DEVICE) = the audio device could not be opened. Device name "forbidden" = none.
//  - 5.1 has no second video stream. LocalSlidesSend sends the screen, a window or a region on the call's
//    one video stream in place of the camera (slot 14 says when that starts and ends; the camera comes
//    back at the end if it was on); the peer gets it as the call's video. Receiving slides and conference
//    stream selection (RemoteSlidesShow, RemoteVideoShow2 with a stream key other than 0,
//    ConfVideoConnect) answer kVideoNotSupported (-101).
//  - The desktop window (GetDesktopWindow) as the window to send stands for the whole screen.
//
// Texts are narrow UTF-8; device names are wide (UTF-16).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/SanitizerSlowdown.h"
#include "platform/win32/Win32Types.h"

namespace XQ {

enum UAStatus : int {
    UA_SUCCESS = 0,
    UA_FAILED = 1,           // the stack refused or failed
    UA_AUDIO_DEVICE = 2,     // the audio device could not be opened
    UA_NOT_STARTED = 3,      // Start has not succeeded (or Stop ran)
    UA_NO_ACCOUNT = 4,       // account 0 was not added
    UA_UNKNOWN_LINE = 5,     // no such line, or its call is over
    UA_INVALID_ARGUMENT = 6, // a text or number the layer refuses
    UA_INVALID_STATE = 7,    // the call is not in a state for this (answering an outgoing call, ...)
    UA_MEDIA_NOT_READY = 8,  // the call's audio stream does not run (DTMF)
    UA_TIMEOUT = 9,          // the library thread did not answer within kOperationTimeoutMs
};

// Transport of an outbound proxy: 1 TCP, 2 TLS, anything else UDP.
enum TransportType : int { TRANSPORT_UDP = 0, TRANSPORT_TCP = 1, TRANSPORT_TLS = 2 };

// Results of the video operations: >= 0 success (0 the camera, 1 a window or screen region), negative
// failure.
constexpr int kVideoFailed = -1;
constexpr int kVideoNoCamera = -100;
constexpr int kVideoNotSupported = -101;

// Video source kinds.
constexpr int kSourceCamera = 0;
constexpr int kSourceWindow = 2;
constexpr int kSourceRegion = 3;
constexpr int kSourceStopVideo = -1;
constexpr int kSourceStopSlides = 1;

constexpr const char* kExtensionHeader = "X-Kx-Extension";
constexpr std::size_t kMaxExtensionBytes = 1024;
// Remote party texts (RemotePhoneCode) are cut to this many bytes.
constexpr std::size_t kMaxPartyTextBytes = 256;
// The engine's operation limit, longer in sanitized builds (they run the engine several times slower).
constexpr int kOperationTimeoutMs = 5000 * static_cast<int>(win32::kSanitizerSlowdown);
// The line number the controller uses while it dials; never one of ours.
constexpr int kDiallingLine = 1000;

// The 19 slots, called on the library thread. Window handles travel as the int value of their HWND.
class QelSipUaListener {
public:
    virtual ~QelSipUaListener() = default;  // slot 0
    // 1: registration result of account 0 (see the header comment).
    virtual void OnRegState(int code) {}
    // 2: not called by this layer.
    virtual void OnUnused2(int value) {}
    // 3: an outgoing call left (INVITE sent).
    virtual void OnCallOutgoing(int line) {}
    // 4: an outgoing call rings (180/183).
    virtual void OnCallEarly(int line) {}
    // 5: not called by this layer (every end is slot 8 or 17).
    virtual void OnCallFailed(int line) {}
    // 6: connected, no extension text.
    virtual void OnCallConnected(int line) {}
    // 7: the call was put on hold (true) by either side, or resumed (false).
    virtual void OnCallHoldState(int line, bool held) {}
    // 8: ended without a remote Reason or final status.
    virtual void OnCallDisconnected(int line) {}
    // 9: a DTMF event (RFC 4733) arrived: the digit's character ('0'-'9', '*', '#').
    virtual void OnDtmfReceived(int digit) {}
    // 10: the remote video started (on, with the window it is drawn into and its size) or stopped.
    virtual void OnMediaEvent13(int line, int stream, int window, bool on, int width, int height) {}
    // 11: the local video started (on, with the preview window) or stopped.
    virtual void OnMediaEvent14(int line, int window, bool on) {}
    // 12: video failed: -1 the remote party refused video, -2 no room for another video stream.
    virtual void OnMediaEvent15(int line, int code) {}
    // 13: the remote party's shared screen came or went (never in 5.1).
    virtual void OnMediaEvent18(int line, bool on, int unused1, int unused2) {}
    // 14: the own shared screen (LocalSlidesSend) started or stopped.
    virtual void OnMediaEvent17(int line, bool on, int unused) {}
    // 15: an incoming call; `extension` is null when the INVITE carried none.
    virtual void OnIncomingCallEx(int line, const char* extension, int length) {}
    // 16: connected; the extension text of the remote INVITE or answer.
    virtual void OnCallConnectedEx(int line, const char* extension, int length) {}
    // 17: ended with a cause: the remote Reason header's, or the final status of the refused call.
    virtual void OnCallDisconnectedEx(int line, int reason) {}
    // 18: not called by this layer.
    virtual void OnUnused18(int value) {}
};

// The layer's SIP transaction time-out: 8 s (T1 125 ms) against the stack's own 32 s (T1 500 ms), so that
// a silent SBC entry costs 8 s before the next one is tried.
constexpr int kDefaultTransactionTimeoutMs = 8000;
constexpr int kMinTransactionTimeoutMs = 640;
constexpr int kMaxTransactionTimeoutMs = 64000;
// A held call carries no media, so no media time-out ends it when its peer is gone: every this often
// the layer asks the peer in the call (a re-INVITE keeping the hold); a request that fails, or finds no
// answer within two transaction time-outs, ends the call (slot 8). A running call ends on the stack's
// media time-out (30 s).
constexpr int kDefaultHeldCallCheckMs = 15000;
constexpr int kMinHeldCallCheckMs = 500;

// Settings read by Start; change them before Start (a running agent keeps what it started with).
class QelUaCfg {
public:
    // ICE for the media paths (see SetBindAddress), and whether RTCP reports are sent.
    void EnableICE(bool ice, bool rtcp);
    // The first server added is used ("host[:port]").
    void AddStunServer(const char* server);

    // The layer's own settings.
    // A writable folder of the user for the stack's files; created when missing. Default:
    // $XDG_DATA_HOME (or ~/.local/share) + "/Kestrix/sip".
    void SetDataFolder(const std::string& folder);
    // The address SIP and RTP bind to and announce (127.0.0.1 in tests); empty: the stack's choice.
    // With an address set ICE stays off: the stack's candidates would name the machine's addresses.
    void SetBindAddress(const std::string& address);
    // Headless calls: the microphone plays `playWav` (looped) and what is heard goes to `recordWav`.
    // Empty: the sound devices (calls still connect when there are none).
    void SetAudioFiles(const std::string& playWav, const std::string& recordWav);
    // The picture the stack's static-picture camera sends (JPEG), and its frame rate; none set: the media
    // stack's own picture ("no webcam"). The stack keeps one picture for the process: the agent started
    // last sets it.
    void SetStaticPicture(const std::string& jpeg, float fps = 5.0f);
    // How long a SIP transaction waits for its final answer (RFC 3261 timers B and F, 64 x T1; the
    // retransmissions start at T1 = ms / 64). A REGISTER to an SBC entry that drops UDP silently fails
    // after this (503: the stack reports the unanswered transaction as a failed transport), and the
    // controller moves to the next entry. Kept within
    // [kMinTransactionTimeoutMs, kMaxTransactionTimeoutMs].
    void SetTransactionTimeout(int ms);
    // How often a held call's peer is asked whether it is still there (at least kMinHeldCallCheckMs).
    void SetHeldCallCheck(int ms);

    struct Values {
        bool ice = true, rtcp = true;
        std::vector<std::string> stunServers;
        std::string dataFolder, bindAddress, playWav, recordWav, staticPicture;
        float staticPictureFps = 5.0f;
        int transactionTimeoutMs = kDefaultTransactionTimeoutMs;
        int heldCallCheckMs = kDefaultHeldCallCheckMs;
    };
    Values Get() const;

private:
    mutable std::mutex m_mutex;
    Values m_values;
};

// Account 0's outbound proxy and expiry, applied by the next ActiveAccount.
class QelSipAcc {
public:
    void RemoveAllOutboundProxy();
    // "Sip:host:port" (the "Sip:" is optional, an empty port takes the transport's default). UA_SUCCESS,
    // or UA_INVALID_ARGUMENT for a text that names no host.
    int AddOutboundProxyWithType(const char* proxy, TransportType type);
    void SetRegExpires(int seconds);

    struct Proxy {
        std::string host;
        int port = 0;  // 0: the transport's default
        TransportType transport = TRANSPORT_UDP;
    };
    std::vector<Proxy> OutboundProxies() const;
    int RegExpires() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Proxy> m_proxies;
    int m_expires = 3600;
};

class QelSipUA {
public:
    virtual ~QelSipUA() = default;

    // The program's user agent: the real one, made on first use, or the double a test put in place.
    static QelSipUA& Instance();
    static void SetInstanceForTesting(QelSipUA* ua);
    // A further real user agent (tests run two in one process).
    static std::unique_ptr<QelSipUA> Create();

    // Slots go to `listener` (null: nowhere) from the next notification on.
    virtual void RegisterListener(QelSipUaListener* listener) = 0;
    virtual QelUaCfg& Config() = 0;
    // Starts the library thread and the stack: UA_SUCCESS, also when it runs already.
    virtual int Start() = 0;
    // Ends every call and the stack; no slot is called once it returned.
    virtual int Stop() = 0;

    // Account 0: identity user@server, digest with the auth user and password. Adding replaces it.
    virtual int AddAccount(int account, const char* server, const char* user, const char* authUser,
                           const char* password) = 0;
    virtual int DelAccount(int account) = 0;
    // (Re)registers through the first outbound proxy (else `server`); the result comes through slot 1.
    virtual int ActiveAccount(int account) = 0;
    // Null when the account was not added.
    virtual std::shared_ptr<QelSipAcc> Account(int account) = 0;

    // Calls number@server of the account; *line gets the call's line. `extension` (optional) travels in
    // the INVITE's extension header.
    virtual int MakeCall(int account, const char* number, int* line, const char* extension = nullptr) = 0;
    virtual int AnswerCall(int line) = 0;
    // Hangs up, cancels a call that is being dialled, or declines one that rings.
    virtual int EndCall(int line) = 0;
    virtual int HoldCall(int line) = 0;
    virtual int UnholdCall(int line) = 0;
    // RFC 4733 events for each character of `digits` ('0'-'9', '*', '#'), at most 32; only while the
    // call's audio stream runs.
    virtual int SendDtmf(int line, const char* digits) = 0;
    // The stack's microphone mute, which acts on the sound card: with audio files (SetAudioFiles) 5.1
    // keeps sending the file.
    virtual int Mute(int line, bool mute) = 0;
    virtual int Silence(int line, bool silence) = 0;
    // A linear factor of what is heard (1 unchanged, above 1 taken as 1); 0 or less silences.
    virtual int VolumeSet(int line, double volume) = 0;

    // Video. `window` points to a handle slot: when it holds 0 the layer creates a native window (an X11
    // window, unmapped) and writes its handle there; otherwise it draws into the window given.
    // Sends the camera (kind 0), a window (2: `handle`) or a screen region (3: x, y, w, h); kind -1 stops.
    virtual int LocalVideoSend2(int line, bool on, HWND* window, int kind, HWND handle, int x, int y, int w,
                                int h) = 0;
    // Sends a window (2) or a screen region (3) in place of the camera while it lasts; kind 1 (or on
    // false) stops that. The window slot gets the preview, which shows what is sent. Switching the camera
    // on or off meanwhile (LocalVideoSend2) decides whether it comes back at the end.
    virtual int LocalSlidesSend(int line, bool on, bool reserved, HWND* window, int kind, HWND handle, int x,
                                int y, int w, int h) = 0;
    // Switches what the running video sends (kinds 0, 2, 3).
    virtual int LocalVideoSourceSet2(int line, int kind, HWND handle, int x, int y, int w, int h) = 0;
    // Shows or hides the remote video of the line (its window is mapped or unmapped).
    virtual int RemoteVideoShow(int line, unsigned index, bool show) = 0;
    virtual int RemoteVideoShow2(int line, unsigned index, bool show, HWND* window) = 0;
    virtual int RemoteSlidesShow(int line, unsigned index, bool show, HWND* window) = 0;
    virtual int ConfVideoConnect(int line, bool on) = 0;

    // Devices by name: input (1) or output (0); "default" the system's, "forbidden" none.
    virtual int SetAudioDevice(int input, const char16_t* name) = 0;
    virtual int SetVideoCamDevice(const char16_t* name) = 0;
    // The names those two take: the stack's ids of the sound devices that record (input 1) or play (0),
    // and of the cameras (the static picture and the screen capture are none); empty before Start. While
    // no call runs the stack looks for its devices again first (one plugged in since shows).
    virtual std::vector<std::u16string> AudioDevices(int input) = 0;
    virtual std::vector<std::u16string> VideoCamDevices() = 0;
    virtual int SetVideoWinBackgroundColor(int r, int g, int b) = 0;
    virtual int SetCurrentServerVer(int major, int minor) = 0;

    // What QelSipDlg reads: the remote party of a line as "sip:user@host" (empty for an unknown line),
    // and whether its media is encrypted (SRTP).
    virtual std::string RemotePhoneCode(int line) = 0;
    virtual bool MediaEncrypted(int line) = 0;
};

// One call of the program's user agent (or of `ua`).
class QelSipDlg {
public:
    explicit QelSipDlg(int line) : QelSipDlg(QelSipUA::Instance(), line) {}
    QelSipDlg(QelSipUA& ua, int line) : m_ua(ua), m_line(line) {}

    std::string RemotePhoneCode() const { return m_ua.RemotePhoneCode(m_line); }
    bool MediaEncrypted() const { return m_ua.MediaEncrypted(m_line); }

private:
    QelSipUA& m_ua;
    int m_line;
};

// Shared by the backends: a text from outside that may be shown or handed on: valid UTF-8 (a broken
// sequence becomes U+FFFD), control characters dropped, cut to `maxBytes` at a character boundary.
std::string CleanPartyText(const std::string& text, std::size_t maxBytes);
// The extension text as the layer hands it on: `text` when it is UTF-8 without control characters and at
// most kMaxExtensionBytes long, else empty.
std::string ValidExtension(const std::string& text);
// A number MakeCall accepts: 1 to 64 bytes of letters, digits and "*#+-._~!".
bool ValidNumber(const char* number);
// DTMF digits SendDtmf accepts.
bool ValidDtmf(const char* digits);
// The log tag of the layer.
constexpr const char* kQelSipTag = "QelSip";

}  // namespace XQ
