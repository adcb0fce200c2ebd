#pragma once
// The bridge between the client and the XMPP library (parvim::Library()). The library calls back on
// its network thread; each callback only copies its arguments into a context (an IQ result is read into
// its XML there too, and by its request's prepare function if it has one) and posts it to thread 2, where
// the bridge keeps its tables and emits its signals. The network thread registers itself as logical
// thread 6 while it runs, and outgoing texts are dispatched to it.
//
// Pending requests, the reply map and the connected state's changes live on thread 2 without a lock.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Module/IVizClient.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/ITrdDispatch.h"

class TiXmlDocument;

class GlooxApi : public IVizClient, public ModuleImpl<GlooxApi> {
public:
    static constexpr int kScanIntervalMs = 1000;

    // Contexts posted from the library's thread to thread 2 (DispatchTask owns and deletes them).
    class OnConnectContext : public AsyContext {
    public:
        CString jid;
    };
    class OnDisConnectContext : public AsyContext {
    public:
        int reason = 0;
    };
    class OnMsgContext : public AsyContext {
    public:
        CString from, stanza;
    };
    class OnIqResultContext : public AsyContext {
    public:
        int id = 0;
        std::string reply;
        // Read on the library's thread (a page of a hundred messages is milliseconds of XML): the
        // reply's attributes, and its element in `doc`.
        IqResult result;
        std::shared_ptr<TiXmlDocument> doc;
    };
    class OnIqRequestContext : public AsyContext {
    public:
        std::string ns, stanza;
    };
    class OnPresenceContext : public AsyContext {
    public:
        CString jid, resource;
        unsigned char code = 0;
        CString stanza;
    };

    GlooxApi() = default;
    // Drops pending requests without calling their reply functions.
    ~GlooxApi() override;

    // IVizClient
    int Login(const CString& userId, const CString& password, const CString& host, int port) override;
    int Logout() override;
    int SendPresence(const CString& stanza) override;
    void SendMessageSession(const CString& to, const CString& body, const CString& subject, const CString& thread,
                            const CString& xmlLang) override;
    void CloseMessageSession(const CString& to) override;
    int CloseAllMessageSession() override;
    int SendIq(const CString& text, ReplyFn reply, AsyContext* context, int timeoutMs, int sends) override;
    int SendIqPrepared(const CString& text, PrepareFn prepare, ReplyFn reply, AsyContext* context, int timeoutMs,
                       int sends) override;
    int SendIqNoReply(const CString& text, int id) override;
    int SendXml(const CString& stanza) override;
    int GetStreamError() override;
    CString GetStreamErrorText() override;
    CString GetStreamErrorTextEn() override;
    CString GetStreamErrorTextTw() override;
    CString GetStreamErrorAppCondition() override;
    int IsConnected() override { return m_connected.load(); }

    // IModule: takes the next listener handle, registers the callbacks, claims the peer-file and
    // remote-assistance namespaces and gives the library this program's version ("Version" of the string
    // resources) to answer with. The time-out scan runs, from IApp::Started on, while an IQ waits for its
    // reply: an idle client arms no timer.
    void Load() override;
    // Releases the listener: its session ends and no callback follows.
    void Clear() override;

    int Handle() const { return m_handle.load(); }

private:
    struct PendingIq {
        int id;
        CString text;
        std::uint32_t sent;  // GetTickCount of the last send
        int timeout;
        int tries;           // sends still allowed, counting the one under way
    };

    void OnAppStarted();
    void OnIqTimeOut(AsyContext* data, TimerTick* tick);
    void ArmScan();
    void DisarmScanWhenIdle();
    // Thread 6: the sends.
    void SendPresenceWork(StrContext& context);
    void SendXmlWork(StrContext& context);
    void SendIqWork(StrContext& context);
    // Dispatches a text to thread 6 for `work`; an IQ carries its id in the user word.
    int DispatchSend(void (GlooxApi::*work)(StrContext&), const CString& text, int id = 0);
    // Thread 2: what the callbacks posted.
    void OnConnect(OnConnectContext& context);
    void OnDisConnect(OnDisConnectContext& context);
    void OnMessage(OnMsgContext& context);
    void OnIqResult(OnIqResultContext& context);
    void OnIqRequest(OnIqRequestContext& context);
    void OnPresence(OnPresenceContext& context);
    void IqResultDeal(const PendingIq& request, IqResult& result);
    // Forgets the prepare function of a request that ended without its reply.
    void DropPrepare(int id);
    // The callbacks of the library (network thread).
    static GlooxApi* Target(int handle);
    template <class Context>
    void Post(void (GlooxApi::*handler)(Context&), std::unique_ptr<Context> context);
    static void ConnectedCb(int handle, const char* boundJid);
    static void DisconnectedCb(int handle, int reason);
    static void StreamEventCb(int handle, int stage, int detail);
    static void ThreadStartedCb(int handle);
    static void ThreadEndedCb(int handle);
    static void MessageCb(int handle, const char* from, const char* stanza);
    static void IqResultCb(int handle, const char* reply, int id);
    static void IqRequestCb(int handle, const char* ns, const char* stanza, unsigned char* handled);
    static void PresenceCb(int handle, const char* jid, const char* resource, unsigned char code, const char* stanza);

    static std::atomic<GlooxApi*> s_bridge;  // the loaded bridge the callbacks serve

    ITrdDispatch* m_dispatcher = nullptr;
    OwnedTimer m_scanTimer;  // the time-out scan
    bool m_started = false;  // the application has started
    std::atomic<int> m_handle{0};
    std::atomic<int> m_connected{0};
    CallbackMap m_replies;
    std::map<int, PendingIq> m_pending;
    // The prepare functions of waiting requests: added on thread 2, taken by the network thread with
    // the reply (or dropped on thread 2 when the request ends without one).
    std::mutex m_prepareLock;
    std::map<int, PrepareFn> m_prepare;
};
