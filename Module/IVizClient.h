#pragma once
// The client's one door to the XMPP server. Protocol modules send requests and stanzas through it and
// follow its signals; the bridge behind it (GlooxApi) talks to the XMPP library.
//
// Threads: every signal is emitted on the user-interface thread (logical thread 2), and every reply
// function runs there. SendIq keeps unlocked bookkeeping, so call it on thread 2 only (debug builds check
// it). Presence, XML and IQ texts are sent later on the library's network thread (logical thread 6), in
// the order given.
#include <functional>
#include <memory>
#include <string>

#include "Module/Service/VizRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class TiXmlElement;

// The one process-wide request number (first value 1000, never reused in a run): SendIq takes one for
// each IQ, and protocol modules take one for each key of their own reply maps. Thread 2 only.
namespace RequestCounter {
int Next();
}

class IVizClient {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller's context, IqResult*)
    // Reads a reply that arrived, before thread 2 sees it, on a thread other than thread 2 (the bridge:
    // the library's network thread): the reading of a large reply stays out of the UI thread's turns.
    // Gets the reply's IqResult with its element; touches nothing that lives on thread 2. What it returns
    // reaches the reply function in IqResult::prepared. Not run for time-outs and lost connections.
    using PrepareFn = std::function<std::shared_ptr<void>(const IqResult&)>;

    static constexpr int kDefaultTimeoutMs = 20000;
    static constexpr int kDefaultSends = 3;

    // The full JID the server bound for the session.
    Signal<const CString&> Connected;
    // The library's reason code (parvim::Reason), after every pending request has failed.
    Signal<int> Disconnected;
    // Every IQ reply (reply text, request id), known id or not, after its reply function ran.
    Signal<const std::string&, int> IqResultReceived;
    // Every message stanza with an element: head, the stanza's element (valid during the emission),
    // the stanza text.
    Signal<StanzaHead*, TiXmlElement*, const CString&> MessageReceived;
    // JID, resource, the library's presence code (0 to 255), the presence stanza.
    Signal<const CString&, const CString&, int, const CString&> PresenceReceived;
    // An IQ request of a claimed namespace, its stanza text (UTF-8) and a handled flag (0 on entry).
    // The listener that answers the request sets the flag to 1; requests left at 0 are refused with
    // service-unavailable.
    Signal<IqRequest*, const std::string&, int*> IqRequestReceived;

    // Signs in as userId@host/kx at host:port; the library's result (1 started, 0 refused). The outcome
    // follows as Connected or Disconnected.
    virtual int Login(const CString& userId, const CString& password, const CString& host, int port) = 0;
    virtual int Logout() = 0;
    // The dispatcher's task id, 0 when the text could not be handed to the network thread.
    virtual int SendPresence(const CString& stanza) = 0;
    virtual void SendMessageSession(const CString& to, const CString& body, const CString& subject,
                                    const CString& thread, const CString& xmlLang) = 0;
    virtual void CloseMessageSession(const CString& to) = 0;
    virtual int CloseAllMessageSession() = 0;
    // Sends a request that waits for its reply. `reply` runs exactly once on thread 2 with `context`
    // and an IqResult (the reply, a time-out after `sends` sends of `timeoutMs` each, or a lost
    // connection); the context is owned from here on and deleted after the reply function. Returns the
    // dispatcher's task id; 0 means nothing went out yet, and the request then ends by resend or time-out.
    virtual int SendIq(const CString& text, ReplyFn reply, AsyContext* context, int timeoutMs = kDefaultTimeoutMs,
                       int sends = kDefaultSends) = 0;
    // SendIq whose reply is read by `prepare` first, off thread 2.
    virtual int SendIqPrepared(const CString& text, PrepareFn prepare, ReplyFn reply, AsyContext* context,
                               int timeoutMs = kDefaultTimeoutMs, int sends = kDefaultSends) = 0;
    // Hands the text to the library at once under `id` (0: nothing waits for an answer); no bookkeeping
    // and no reply. The library's result.
    virtual int SendIqNoReply(const CString& text, int id) = 0;
    virtual int SendXml(const CString& stanza) = 0;
    // The stream error that ended the last session (parvim::StreamErrorCode) and its texts.
    virtual int GetStreamError() = 0;
    virtual CString GetStreamErrorText() = 0;
    virtual CString GetStreamErrorTextEn() = 0;
    virtual CString GetStreamErrorTextTw() = 0;
    virtual CString GetStreamErrorAppCondition() = 0;
    // 1 between Connected and Disconnected. Any thread.
    virtual int IsConnected() = 0;

protected:
    virtual ~IVizClient() = default;
};
