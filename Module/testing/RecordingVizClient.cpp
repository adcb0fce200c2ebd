/*
 * Stands in for the network client in tests: what the code under test sends becomes rows in one
 * table, and the test supplies the replies and the server's pushes. A request takes its id from
 * RequestCounter and is entered in the reply map, the list of waiting ids and, when it has a
 * prepare function, a map of those; Answer and Fail take it out again. AnswerResult and
 * AnswerError look up the recorded request to address their reply, so the sent table must still
 * hold that row. Events are emitted directly, so the listeners have run when an injecting call
 * returns.
 */
#include "Module/testing/RecordingVizClient.h"

#include <tinyxml.h>

#include <algorithm>
#include <thread>

#include "base/StringHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

// The first recorded send returns 10001, because m_nextTask starts at 1. What SendIq returns is
// this task number, not the request id; a test must take the id from the row.
constexpr int kFirstTask = 10000;

std::string U(const CString& text) { return StringHelper::CStringToUtf8(text); }

// A null text, such as an absent attribute, becomes an empty string. Escaping is needed because
// parsing has already decoded the entities and the result goes into a single-quoted attribute,
// which a bare quote would end.
std::string Escaped(const char* text) {
    std::string out;
    TiXmlBase::EncodeString(text ? text : "", &out);
    return out;
}

const char* KindName(RecordingVizClient::Kind kind) {
    switch (kind) {
        case RecordingVizClient::Kind::Iq: return "Iq";
        case RecordingVizClient::Kind::IqNoReply: return "IqNoReply";
        case RecordingVizClient::Kind::Xml: return "Xml";
        case RecordingVizClient::Kind::Presence: return "Presence";
        case RecordingVizClient::Kind::Chat: return "Chat";
    }
    return "?";
}

}  // namespace

void PrintTo(const RecordingVizClient::Sent& row, std::ostream* out) {
    *out << "{" << KindName(row.kind) << " id " << row.id << " \"" << row.text << "\"";
    if (row.kind == RecordingVizClient::Kind::Iq) *out << " " << row.timeoutMs << " ms x" << row.sends;
    if (row.prepared) *out << " prepared";
    if (!row.to.empty()) *out << " to " << row.to;
    *out << "}";
}

// ---- what was sent

int RecordingVizClient::Record(Sent row) {
    m_sent.push_back(std::move(row));
    return kFirstTask + m_nextTask++;
}

std::vector<RecordingVizClient::Sent> RecordingVizClient::SentOfKind(Kind kind) const {
    std::vector<Sent> rows;
    for (const Sent& row : m_sent)
        if (row.kind == kind) rows.push_back(row);
    return rows;
}

// Searches from the end, so the newest request wins. The reference points into the sent table: a
// later send or ClearSent may invalidate it, so copy the id before going on.
const RecordingVizClient::Sent& RecordingVizClient::LastIq() const {
    static const Sent kNone;
    for (auto it = m_sent.rbegin(); it != m_sent.rend(); ++it)
        if (it->kind == Kind::Iq) return *it;
    return kNone;
}

std::vector<int> RecordingVizClient::PendingIds() const {
    std::vector<int> ids = m_pending;
    std::sort(ids.begin(), ids.end());
    return ids;
}

void RecordingVizClient::RequestAddress(int id, std::string& to, std::string& ns) const {
    for (const Sent& row : m_sent) {
        // After ClearSent no row matches and the caller's strings stay as they were: AnswerResult
        // then writes an empty "from" and an empty namespace.
        if (row.kind != Kind::Iq || row.id != id) continue;
        TiXmlDocument doc;
        doc.Parse(row.text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        if (const TiXmlElement* iq = doc.RootElement()) {
            to = Escaped(iq->Attribute("to"));
            if (const TiXmlElement* extension = iq->FirstChildElement("xqExtension"))
                ns = Escaped(extension->Attribute("xmlns"));
        }
        return;
    }
}

// ---- IVizClient

int RecordingVizClient::Login(const CString& userId, const CString& password, const CString& host, int port) {
    m_logins.push_back(LoginRecord{U(userId), U(password), U(host), port});
    return m_refuseLogins ? 0 : 1;
}

int RecordingVizClient::Logout() {
    ++m_logouts;
    return 1;
}

int RecordingVizClient::SendPresence(const CString& stanza) {
    return Record(Sent{.kind = Kind::Presence, .text = U(stanza)});
}

int RecordingVizClient::SendXml(const CString& stanza) { return Record(Sent{.kind = Kind::Xml, .text = U(stanza)}); }

void RecordingVizClient::SendMessageSession(const CString& to, const CString& body, const CString&, const CString&,
                                            const CString&) {
    Record(Sent{.kind = Kind::Chat, .text = U(body), .to = U(to)});
}

int RecordingVizClient::SendIq(const CString& text, ReplyFn reply, AsyContext* context, int timeoutMs, int sends) {
    return SendIqPrepared(text, PrepareFn(), reply, context, timeoutMs, sends);
}

int RecordingVizClient::SendIqPrepared(const CString& text, PrepareFn prepare, ReplyFn reply, AsyContext* context,
                                       int timeoutMs, int sends) {
    int id = RequestCounter::Next();
    m_replies.Add(id, context, reply);
    // Taken before the move below, which leaves prepare in an unspecified state.
    const bool prepared = static_cast<bool>(prepare);
    if (prepared) m_prepare[id] = std::move(prepare);
    m_pending.push_back(id);
    return Record(
        Sent{.kind = Kind::Iq, .id = id, .text = U(text), .timeoutMs = timeoutMs, .sends = sends, .prepared = prepared});
}

int RecordingVizClient::SendIqNoReply(const CString& text, int id) {
    Record(Sent{.kind = Kind::IqNoReply, .id = id, .text = U(text)});
    return 1;
}

// ---- the test plays the server

bool RecordingVizClient::Answer(int id, const std::string& replyStanza) {
    auto waiting = std::find(m_pending.begin(), m_pending.end(), id);
    bool known = waiting != m_pending.end();
    if (known) {
        // Removed before the reply function runs, so that a reply function looking at the waiting
        // ids finds this one already settled.
        m_pending.erase(waiting);
        IqResult result;
        result.text = replyStanza;
        TiXmlDocument doc;  // lives until the reply function has returned
        VizHelper::ReadIqReply(doc, result);
        auto prepare = m_prepare.find(id);
        if (prepare != m_prepare.end()) {
            // Joined at once, so the captured references stay valid and the reply function starts
            // with result.prepared already set; only the thread differs, not the order.
            std::thread([&] { result.prepared = prepare->second(result); }).join();
            m_prepare.erase(prepare);
        }
        m_replies.Take(id, &result);
    }
    IqResultReceived.Emit(replyStanza, id);
    return known;
}

bool RecordingVizClient::AnswerResult(int id, const std::string& payload) {
    std::string from, ns;
    RequestAddress(id, from, ns);
    std::string reply = "<iq type='result' id='kx" + std::to_string(id) + "' from='" + from + "'>";
    if (!payload.empty()) reply += "<xqExtension xmlns='" + ns + "'>" + payload + "</xqExtension>";
    return Answer(id, reply + "</iq>");
}

bool RecordingVizClient::AnswerError(int id, const std::string& error) {
    std::string from, ns;
    RequestAddress(id, from, ns);
    return Answer(id, "<iq type='error' id='kx" + std::to_string(id) + "' from='" + from + "'>" + error + "</iq>");
}

bool RecordingVizClient::Fail(int id, int reason) {
    auto waiting = std::find(m_pending.begin(), m_pending.end(), id);
    if (waiting == m_pending.end()) return false;
    m_pending.erase(waiting);
    // The prepare function is dropped without running, as there is no reply text to read, and
    // unlike Answer nothing is emitted through IqResultReceived.
    m_prepare.erase(id);
    IqResult result;
    result.code = -1;
    result.reason = reason;
    m_replies.Take(id, &result);
    return true;
}

bool RecordingVizClient::TimeOut(int id) { return Fail(id, IqResult::kReasonTimeOut); }

void RecordingVizClient::Connect(const CString& boundJid) {
    m_connected = 1;
    Connected.Emit(boundJid);
}

void RecordingVizClient::Disconnect(int reason) { Disconnect(reason, StreamError()); }

void RecordingVizClient::Disconnect(int reason, const StreamError& error) {
    m_connected = 0;
    m_streamError = error;
    // PendingIds returns a copy, which the loop needs because Fail erases from m_pending. A
    // request that a reply function sends meanwhile is not in the copy and stays waiting. The
    // reply functions already see IsConnected as 0.
    for (int id : PendingIds()) Fail(id, IqResult::kReasonDisconnected);
    Disconnected.Emit(reason);
}

bool RecordingVizClient::InjectMessage(const std::string& stanza) {
    TiXmlDocument doc;
    StanzaHead head;
    TiXmlElement* root = VizHelper::ReadStanza(doc, stanza, head);
    if (!root) return false;
    MessageReceived.Emit(&head, root, StringHelper::Utf8ToCString(stanza.c_str()));
    return true;
}

void RecordingVizClient::InjectPresence(const CString& jid, const CString& resource, int code, const CString& stanza) {
    PresenceReceived.Emit(jid, resource, code, stanza);
}

int RecordingVizClient::InjectIqRequest(const CString& ns, const std::string& stanza) {
    TiXmlDocument doc;
    IqRequest request;
    if (!VizHelper::ReadIqRequest(doc, stanza, ns, request)) return -1;
    // Stays 0 unless a listener sets it through the pointer, so 0 means that nobody claimed the
    // request.
    int handled = 0;
    IqRequestReceived.Emit(&request, stanza, &handled);
    return handled;
}
