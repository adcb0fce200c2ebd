#pragma once
// An IVizClient in which the test plays the server: it records what the code sends and lets the test
// answer each IQ by its id, time it out, drop the connection, and push messages, presences and IQ
// requests of other clients. Everything runs at once on the caller's thread (the user-interface thread
// of the test): no dispatcher, no clock, no library.
//
// A protocol-module test in a few lines:
//
//   RecordingVizClient viz;                      // or RegisterModuleOf<IVizClient, RecordingVizClient>()
//   proto.GetTime(...);                          // the module sends through viz
//   const auto& iq = viz.LastIq();
//   EXPECT_EQ(iq.text, "<iq type='get' ...>");
//   viz.AnswerResult(iq.id, "<getTime><UTC>2030-01-02T03:04:05.678Z</UTC></getTime>");
//
// As the bridge does, SendIq takes its ids from RequestCounter, keeps the reply functions in a
// CallbackMap (each runs exactly once, then its context is deleted), fills the IqResult from the reply
// text (code -1 and reason 2 for a reply whose type is not "result") and announces every reply with
// IqResultReceived after the reply function ran. A request's prepare function (SendIqPrepared) reads
// the reply first on a thread of its own, as the bridge's network thread would. Unlike the bridge it neither resends nor answers
// unclaimed IQ requests: the test says what happens.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Module/IVizClient.h"
#include "Module/Service/IModule.h"

class RecordingVizClient : public IVizClient, public ModuleImpl<RecordingVizClient> {
public:
    enum class Kind { Iq, IqNoReply, Xml, Presence, Chat };
    // One row of what was sent, in sending order. Texts are UTF-8.
    struct Sent {
        Kind kind = Kind::Iq;
        int id = 0;          // Iq: the request id; IqNoReply: the caller's id
        std::string text{};  // the stanza (Chat: the body)
        int timeoutMs = 0;   // Iq only
        int sends = 0;       // Iq only
        std::string to{};    // Chat only
        bool prepared = false;  // Iq only: sent with a prepare function (SendIqPrepared)
        bool operator==(const Sent&) const = default;
    };
    struct LoginRecord {
        std::string userId, password, host;
        int port = 0;
    };
    struct StreamError {
        int code = 24;  // parvim::kStreamErrorNone
        CString text, textEn, textTw, appCondition;
    };

    RecordingVizClient() = default;
    // Requests still waiting are dropped without running their reply functions, as the bridge does.
    ~RecordingVizClient() override = default;

    // What was sent, in order.
    const std::vector<Sent>& SentTable() const { return m_sent; }
    std::vector<Sent> SentOfKind(Kind kind) const;
    // The last IQ sent with SendIq; an empty row (id 0) when there is none.
    const Sent& LastIq() const;
    // Ids of the IQs waiting for an answer, lowest first.
    std::vector<int> PendingIds() const;
    void ClearSent() { m_sent.clear(); }
    const std::vector<LoginRecord>& Logins() const { return m_logins; }
    int LogoutCount() const { return m_logouts; }
    // Login returns 0 (the library refused to start the sign-in) while set; the calls are still recorded.
    void RefuseLogins(bool refuse) { m_refuseLogins = refuse; }

    // Answers a waiting IQ with a whole reply stanza; false when `id` is not waiting (the reply is still
    // announced with IqResultReceived, as the bridge announces late replies).
    bool Answer(int id, const std::string& replyStanza);
    // Answers with <iq type='result'> (from the request's "to", with its id) around an xqExtension in
    // the request's namespace holding `payload` (empty: no xqExtension).
    bool AnswerResult(int id, const std::string& payload);
    // Answers with <iq type='error'> holding `error` (an error element).
    bool AnswerError(int id, const std::string& error);
    // Fails a waiting IQ as its last time-out would (code -1, reason 0).
    bool TimeOut(int id);

    // The session: Connected with the bound JID; Disconnect fails every waiting IQ (reason 1, lowest id
    // first) and then emits Disconnected with `reason`.
    void Connect(const CString& boundJid = u"alice@kx.test/kx");
    void Disconnect(int reason);
    void Disconnect(int reason, const StreamError& error);
    // A pushed message stanza: parsed and emitted with its head, as the bridge does; false (nothing
    // emitted) when the text is not one well-formed element.
    bool InjectMessage(const std::string& stanza);
    void InjectPresence(const CString& jid, const CString& resource, int code, const CString& stanza);
    // Another client's IQ request in namespace `ns`: emitted as the bridge does; the handled flag that
    // the listeners left (-1 when the text is not one well-formed element).
    int InjectIqRequest(const CString& ns, const std::string& stanza);

    // IVizClient
    int Login(const CString& userId, const CString& password, const CString& host, int port) override;
    int Logout() override;
    int SendPresence(const CString& stanza) override;
    void SendMessageSession(const CString& to, const CString& body, const CString& subject, const CString& thread,
                            const CString& xmlLang) override;
    void CloseMessageSession(const CString& to) override {}
    int CloseAllMessageSession() override { return 1; }
    int SendIq(const CString& text, ReplyFn reply, AsyContext* context, int timeoutMs, int sends) override;
    int SendIqPrepared(const CString& text, PrepareFn prepare, ReplyFn reply, AsyContext* context, int timeoutMs,
                       int sends) override;
    int SendIqNoReply(const CString& text, int id) override;
    int SendXml(const CString& stanza) override;
    int GetStreamError() override { return m_streamError.code; }
    CString GetStreamErrorText() override { return m_streamError.text; }
    CString GetStreamErrorTextEn() override { return m_streamError.textEn; }
    CString GetStreamErrorTextTw() override { return m_streamError.textTw; }
    CString GetStreamErrorAppCondition() override { return m_streamError.appCondition; }
    int IsConnected() override { return m_connected; }

private:
    // The "to" attribute and the xqExtension namespace of the IQ sent under `id` (escaped for XML).
    void RequestAddress(int id, std::string& to, std::string& ns) const;
    bool Fail(int id, int reason);
    int Record(Sent row);

    std::vector<Sent> m_sent;
    std::vector<int> m_pending;  // ids of waiting IQs, in sending order
    std::vector<LoginRecord> m_logins;
    int m_logouts = 0;
    bool m_refuseLogins = false;
    int m_connected = 0;
    int m_nextTask = 1;
    StreamError m_streamError;
    CallbackMap m_replies;
    std::map<int, PrepareFn> m_prepare;  // of waiting IQs
};

// Readable rows in test failures.
void PrintTo(const RecordingVizClient::Sent& row, std::ostream* out);
