#pragma once
// Parvim, the XMPP client library, as the client uses it: a flat interface of 20 functions.
//
// A caller registers a listener under an integer handle with its callbacks and the IQ namespaces it
// serves, then signs in. Each sign-in runs one network thread of the library's own, which:
//  - calls the thread-started callback first and the thread-ended callback last, both on itself;
//  - runs a message loop (GetMessage/DispatchMessage of platform/win32) beside its socket, so windows
//    created on it (a dispatcher's dispatch window, for one) get their messages;
//  - makes every other callback, always with the listener handle first, and returns to its loop at once.
// The library does TLS (certificates checked against GetTlsTrust()), SASL and resource binding itself.
// Texts crossing the interface are UTF-8. Every function may be called from any thread; sends asked for
// on another thread than the network thread go out on it later, in the order asked.
//
// Incoming IQ replies are matched to the integer id given to SendIq and come back with it; a reply from
// another address than the request was sent to is not a reply. IQ requests of other clients reach the
// listener only in the namespaces it registered; the library answers the others, and those the
// listener leaves unhandled, with service-unavailable.
#include <cstddef>
#include <string>

namespace parvim {

// Limits on what a session receives and sends, and its keepalive. One process-wide setting, read by
// each session when it starts.
struct StreamSettings {
    // A received stanza beyond these is dropped (and logged) before it is parsed; a text to send beyond
    // them is refused. Depth counts the stanza element as 1. A dropped reply to SendIq comes back at once
    // as an error reply of condition resource-constraint, whose text says why.
    std::size_t maxDepth = 256;
    // The largest reply the client asks for comes whole in one stanza: the chat-room service's list of
    // all the user's rooms, which it cannot send in pages (about 1.1 KB a room, so 1 MiB ended at about
    // 950 rooms). 8 MiB holds some 7,000 such rooms, or 2,000 with four times the members, and still
    // bounds what one stanza can make the client hold (the text, then the parsers' trees).
    std::size_t maxBytes = std::size_t{8} << 20;
    std::size_t maxAttributes = 256;  // on one element
    // After this long without a received stanza the session pings the server (XMPP ping); without an
    // answer within pingTimeoutMs the connection counts as lost (kReasonIoError). A sign-in whose
    // server stays silent for pingTimeoutMs ends the same way. A time of 0 or less switches that off.
    int pingIntervalMs = 60000;
    int pingTimeoutMs = 30000;
};
StreamSettings GetStreamSettings();
void SetStreamSettings(const StreamSettings& settings);

// What a session tells other entities that ask who it is (service discovery and software version): a
// desktop client (category "client", type "pc") of this name and version. Read by each session when it
// starts.
struct ClientIdentity {
    std::string name = "Kestrix";
    std::string version;
};
ClientIdentity GetClientIdentity();
void SetClientIdentity(const ClientIdentity& identity);

// Why a session ended: the disconnected callback's reason.
enum Reason : int {
    kReasonNone = 0,
    kReasonStreamError = 1,  // the server ended the stream with a stream error (GetStreamError)
    kReasonStreamVersion = 2,
    kReasonStreamClosed = 3,  // the server closed the stream in order
    kReasonProxyAuthRequired = 4,
    kReasonProxyAuthFailed = 5,
    kReasonProxyNoSupportedAuth = 6,
    kReasonIoError = 7,  // the connection broke (also a server that vanished without closing its stream, or
                         // that stopped answering: see StreamSettings)
    kReasonParseError = 8,  // the server sent what is not XML
    kReasonConnectionRefused = 9,
    kReasonDnsError = 10,
    kReasonOutOfMemory = 11,
    kReasonNoSupportedAuth = 12,
    kReasonTlsFailed = 13,  // handshake failed or the server's certificate was refused
    kReasonTlsNotAvailable = 14,
    kReasonCompressionFailed = 15,
    kReasonAuthenticationFailed = 16,
    kReasonUserDisconnected = 17,  // Logout, or the network thread was told to quit
    kReasonNotConnected = 18,
};

// The condition of the stream error that ended the last session (GetStreamError).
enum StreamErrorCode : int {
    kStreamErrorBadFormat = 0,
    kStreamErrorBadNamespacePrefix = 1,
    kStreamErrorConflict = 2,
    kStreamErrorConnectionTimeout = 3,
    kStreamErrorHostGone = 4,
    kStreamErrorHostUnknown = 5,
    kStreamErrorImproperAddressing = 6,
    kStreamErrorInternalServerError = 7,
    kStreamErrorInvalidFrom = 8,
    kStreamErrorInvalidId = 9,
    kStreamErrorInvalidNamespace = 10,
    kStreamErrorInvalidXml = 11,
    kStreamErrorNotAuthorized = 12,
    kStreamErrorPolicyViolation = 13,
    kStreamErrorRemoteConnectionFailed = 14,
    kStreamErrorResourceConstraint = 15,
    kStreamErrorRestrictedXml = 16,
    kStreamErrorSeeOtherHost = 17,
    kStreamErrorSystemShutdown = 18,
    kStreamErrorUndefinedCondition = 19,
    kStreamErrorUnsupportedEncoding = 20,
    kStreamErrorUnsupportedStanzaType = 21,
    kStreamErrorUnsupportedVersion = 22,
    kStreamErrorXmlNotWellFormed = 23,
    kStreamErrorNone = 24,  // the last session did not end with a stream error
};

// The presence callback's code.
constexpr unsigned char kPresenceUnknown = 0;  // subscriptions, probes, errors
constexpr unsigned char kPresenceAvailable = 1;
constexpr unsigned char kPresenceAway = 2;
constexpr unsigned char kPresenceChat = 3;
constexpr unsigned char kPresenceDnd = 4;
constexpr unsigned char kPresenceUnavailable = 5;
constexpr unsigned char kPresenceXa = 6;

// The bound full JID of the session.
using ConnectedCallback = void (*)(int handle, const char* boundJid);
using DisconnectedCallback = void (*)(int handle, int reason);
// Progress of stream negotiation: the stage (connecting 0, encryption 1, compression 2, authentication 3,
// session 4, resource binding 5, ... finished 13) and a detail word (0).
using StreamEventCallback = void (*)(int handle, int stage, int detail);
using ThreadCallback = void (*)(int handle);
// Every received message stanza: the sender's full JID and the stanza text.
using MessageCallback = void (*)(int handle, const char* from, const char* stanza);
// The reply (type result or error) to the IQ sent with `id`.
using IqResultCallback = void (*)(int handle, const char* reply, int id);
// An IQ request in a registered namespace. Set *handled to 1 to answer it yourself; left at 0, the
// library answers service-unavailable.
using IqRequestCallback = void (*)(int handle, const char* ns, const char* stanza, unsigned char* handled);
// The sender's bare JID and resource, the presence code and the stanza text.
using PresenceCallback = void (*)(int handle, const char* jid, const char* resource, unsigned char code,
                                  const char* stanza);

// The callbacks one listener registered (the library's bookkeeping, shared by its implementations).
struct ListenerCallbacks {
    ConnectedCallback connected = nullptr;
    DisconnectedCallback disconnected = nullptr;
    StreamEventCallback streamEvent = nullptr;
    ThreadCallback threadStarted = nullptr;
    ThreadCallback threadEnded = nullptr;
    MessageCallback message = nullptr;
    IqResultCallback iqResult = nullptr;
    IqRequestCallback getRequest = nullptr;
    IqRequestCallback setRequest = nullptr;
    PresenceCallback others = nullptr;
    PresenceCallback ownResources = nullptr;
};

class IParvim {
public:
    virtual ~IParvim() = default;

    // 1 when the handle is new (it then has no callbacks and no namespaces), else 0.
    virtual int InitListener(int handle) = 0;
    // Ends the handle's session, if any, waiting for its network thread (unless called on it), and
    // forgets the handle. 1 when it was known.
    virtual int ReleaseListener(int handle) = 0;
    // Presences from other users go to `others`; those of the account's own other resources (another
    // device of the same user) to `ownResources`, or to `others` when that is null.
    virtual int RegFriendListListener(int handle, PresenceCallback others, PresenceCallback ownResources) = 0;
    // Replies to SendIq; requests of type get go to `getRequest`, of type set to `setRequest`.
    virtual int RegIqRequestListener(int handle, IqResultCallback result, IqRequestCallback getRequest,
                                     IqRequestCallback setRequest) = 0;
    virtual int RegLoginListener(int handle, ConnectedCallback connected, DisconnectedCallback disconnected,
                                 StreamEventCallback streamEvent, ThreadCallback threadStarted,
                                 ThreadCallback threadEnded) = 0;
    virtual int RegSessionListener(int handle, MessageCallback message) = 0;
    // Claims IQ requests whose payload (the iq's first child element) is in namespace `ns`.
    virtual int RegIqRequest(int handle, const char* ns) = 0;

    // Starts a session: the network thread starts (thread-started has run when this returns 1), connects
    // to host:port and signs in as `fullJid`; the outcome arrives as connected or disconnected. 0 when the
    // handle is unknown, a session of it is still running, or an argument is unusable. The library sends
    // no presence of its own: the caller announces itself with SendPresence.
    virtual int Login(int handle, const char* fullJid, const char* host, const char* password, int port) = 0;
    // Closes the stream; disconnected follows with kReasonUserDisconnected. 0 when no session runs.
    virtual int Logout(int handle) = 0;

    // Sends a stanza text as it is, after checking that it is one well-formed element. 1 when it was
    // handed to the session (or queued for its network thread), 0 when not connected or malformed.
    virtual int SendPresence(int handle, const char* stanza) = 0;
    virtual int SendXml(int handle, const char* stanza) = 0;
    // An IQ get or set; with id != 0 the library gives it a stanza id (unless it has one) and delivers
    // the reply through the IQ-result callback with `id`. A resend under the same id keeps the same
    // stanza id. With id 0 the text is sent like SendXml and nothing waits for a reply.
    virtual int SendIq(int handle, const char* stanza, int id) = 0;

    // A chat message in the conversation with `to`: the session remembers a thread id per peer (the one
    // given, else the last one used, else a new one). The texts are escaped by the library, and the
    // characters XML cannot carry are left out.
    virtual void SendMessageSession(int handle, const char* to, const char* body, const char* subject,
                                    const char* thread, const char* xmlLang) = 0;
    // Forgets the conversation with `to`; the next message starts a new thread.
    virtual void CloseMessageSession(int handle, const char* to) = 0;
    // Forgets every conversation; the number forgotten.
    virtual int CloseAllMessageSession(int handle) = 0;

    // The stream error of the session that ended last (kStreamErrorNone when it ended otherwise). It
    // stays readable until the next Login.
    virtual int GetStreamError(int handle) = 0;
    // Its text (Simplified Chinese: xml:lang zh-CN, zh or zh-Hans, else the text without xml:lang), English
    // text (en...), Traditional Chinese text (zh-TW, zh-Hant, zh-HK), each falling back to the text
    // without xml:lang, and the application-specific condition element as XML. Each writes at most
    // size - 1 bytes (whole UTF-8 characters) and a terminating zero, and returns the bytes written.
    virtual int GetStreamErrorText(int handle, char* buffer, int size) = 0;
    virtual int GetStreamErrorTextEn(int handle, char* buffer, int size) = 0;
    virtual int GetStreamErrorTextTw(int handle, char* buffer, int size) = 0;
    virtual int GetStreamErrorAppCondition(int handle, char* buffer, int size) = 0;
};

// The library in use: the one set for testing, else the real one (created on first use).
IParvim& Library();
// Tests put a double in place (not owned); nullptr restores the real library.
void SetLibraryForTesting(IParvim* library);

// Shared by the real library and its doubles:
// the check of every Send function: `text` is one well-formed iq, message or presence element within the
// depth and size of StreamSettings, with no character that XML does not allow (which would end the
// stream) (presence only for SendPresence; an iq get or set when a reply is awaited, id != 0). Refusals
// are logged.
bool IsSendable(const std::string& text, int id, bool presenceOnly);
// copies `text` into buffer as GetStreamErrorText does.
int CopyOut(const std::string& text, char* buffer, int size);

}  // namespace parvim
