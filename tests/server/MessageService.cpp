/*
 * Plays the message archive service of the test XMPP server, keeping all archives in memory in
 * m_archives. Entries come from the fixtures in Attach, from copies of sent messages in OnMessage
 * and from AddArchive; queries, recalls, deletions and read receipts then read or flag them, and
 * none is removed. Attach connects the service to the TestComponent, so nothing is answered before
 * it. m_mutex guards the entries, switches and records; methods that push to clients collect what
 * to tell under the lock and send after releasing it. An entry without a sender is a fixture,
 * which each user sees, while others belong to their two parties.
 */
#include "tests/server/MessageService.h"

#include <gloox/tag.h>
#include <gloox/util.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "tests/server/Fixtures.h"
#include "tests/server/GroupService.h"

namespace kxtest {
namespace {

constexpr const char* kReceiptsNs = "urn:xmpp:receipts";
constexpr const char* kCopyNs = "urn:kx:test:sent";
// Starts the key that a client sends back for its next page: "page-20" for the history, "page-20@"
// and a start time in milliseconds for the recent archive.
constexpr const char* kPagePrefix = "page-";

// Quotes are escaped as well, so the result also fits the single-quoted attributes built below.
std::string Escape(const std::string& text) { return gloox::util::escape(text); }

int ChildInt(const gloox::Tag* tag, const std::string& name, int fallback) {
    const std::string text = ChildText(tag, name);
    // The fallback is for a missing or empty child only; text that is no number gives 0.
    return text.empty() ? fallback : std::atoi(text.c_str());
}

// The index a key stands for; 0 for none or a key of another kind.
std::size_t PageStart(const std::string& key) {
    // rfind with position 0 looks at the start of the key only, so this is a "starts with" test.
    if (key.rfind(kPagePrefix, 0) != 0) return 0;
    // Reading stops at the first character that is no digit, so "page-20@1700000000000" gives 20.
    return static_cast<std::size_t>(std::strtoul(key.c_str() + std::char_traits<char>::length(kPagePrefix), nullptr, 10));
}

// Shared by the delArchive and cancelArchive pushes; only the first asks for the delLocalFile
// attribute.
std::string ArchiveRefXml(const MessageService::ArchiveRef& a, bool withDelLocalFile) {
    return "<archive id='" + Escape(a.id) + "' type='" + Escape(a.type) + "'" +
           (withDelLocalFile ? std::string(" delLocalFile='") + (a.delLocalFile ? "ture" : "false") + "'" : "") +
           " with='" + Escape(a.with) + "'/>";
}

// The first element named `name` in the tree under `tag` (itself included), depth first.
const gloox::Tag* FirstTag(const gloox::Tag* tag, const std::string& name) {
    // `tag` must not be null. An element is tested before its children, so the first in document
    // order wins.
    if (tag->name() == name) return tag;
    for (const gloox::Tag* child : tag->children())
        if (const gloox::Tag* found = FirstTag(child, name)) return found;
    return nullptr;
}

}  // namespace

MessageService::MessageService(TestComponent& component, std::string domain, std::string nsBase)
    : m_component(component), m_domain(std::move(domain)), m_nsBase(std::move(nsBase)) {}

// Stores the fixtures first and registers the handlers after that, so no request is answered from
// a half-filled list. An archive that is no XML ends it before any handler is registered. The
// handlers keep `this`, so the service must live as long as the component can call them.
bool MessageService::Attach(const Json::Value& archives, const std::map<std::string, std::string>& vars,
                            std::string* error) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& a : archives) {
            Entry e;
            // No sender or recipient is set for a fixture; the empty sender is how the other
            // methods recognize it.
            e.with = Substitute(a["with"].asString(), vars);
            e.stamp = a["stamp"].asInt64();
            e.xml = Substitute(a["archive"].asString(), vars);
            if (!ParseXml(e.xml)) {
                if (error) *error = "an archive of the fixtures is no XML: " + e.xml;
                return false;
            }
            // The parsed tree is a temporary that lives to the end of this statement, long enough
            // for ChildText to copy the id out.
            e.id = ChildText(ParseXml(e.xml).get(), "messageId");
            m_archives.push_back(std::move(e));
        }
    }
    m_component.SetMessageHandler(kService, [this](const TestComponent::Message& m) { OnMessage(m); });
    for (const char* op : {"queryArchive", "queryRecentArchive", "queryHistoryArchive", "queryArchivesById"}) {
        m_component.SetResponder(kService, op, [this](const TestComponent::Request& r) { return Answer(r); });
    }
    // With empty text this registers the normal recall, so a refusal meant for a test has to be
    // set after Attach.
    RefuseRecalls("");
    m_component.SetResponder(kService, "delArchive", [this](const TestComponent::Request& r) { return Delete(r); });
    // Needs no state: each URL gets the same title, description and picture, with the URL itself
    // echoed.
    m_component.SetResponder("xqutils", "getUrlInfo", [](const TestComponent::Request& request) {
        std::unique_ptr<gloox::Tag> iq;
        const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
        const std::string url = op ? op->findAttribute("url") : std::string();
        return "<getUrlInfo><title>Kestrix test page</title><desc>A page of the test server</desc><url>" + Escape(url) +
               "</url><picUrl>https://localhost/kx-test.png</picUrl></getUrlInfo>";
    });
    return true;
}

// ---- switches and records

void MessageService::SetReceipts(Receipts receipts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receipts = receipts;
}

void MessageService::SetUnread(int unread) {
    // A negative number leaves the unRead attribute out of the receipts; 0 is sent as a real
    // count.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unread = unread;
}

void MessageService::SetPageSize(std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // At least 1, because an empty page would hand out the key it was asked with and the client
    // would never get on.
    m_pageSize = std::max<std::size_t>(size, 1);
}

// Empty text registers Recall for cancelArchive; any other text registers a fixed "not-allowed"
// error that carries it for the client to show. No field of this class changes, so m_mutex is not
// taken.
void MessageService::RefuseRecalls(const std::string& text) {
    if (text.empty()) {
        m_component.SetResponder(kService, "cancelArchive", [this](const TestComponent::Request& r) { return Recall(r); });
    } else {
        m_component.SetErrorReply(kService, "cancelArchive",
                                  "<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                  "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>" +
                                      Escape(text) + "</text></error>");
    }
}

std::vector<std::string> MessageService::Acknowledged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acknowledged;
}

std::vector<std::string> MessageService::ReadReceipts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The ids of the receipt stanzas themselves, not of the messages they report as read.
    return m_readReceipts;
}

std::optional<MessageService::Delivery> MessageService::DeliveryOf(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Fixtures have no recipient and are passed over, so asking for one gives nullopt, as an
    // unknown id does.
    for (const Entry& e : m_archives)
        if (e.id == id && !e.b.empty()) return Delivery{e.a, e.b, e.read};
    return std::nullopt;
}

std::vector<MessageService::Found> MessageService::Search(const std::string& user, const std::string& key,
                                                        std::size_t max) const {
    std::vector<Found> found;
    // An empty key finds nothing instead of listing the whole archive.
    if (key.empty()) return found;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<const Entry*> all = Visible(user, std::string());
    // Visible sorts oldest first, so going backwards gives the newest hits, and `max` cuts off the
    // older ones.
    for (auto e = all.rbegin(); e != all.rend() && found.size() < max; ++e) {
        // Recalled and deleted messages are hidden from the search, although Answer still lists
        // them with their flags.
        if ((*e)->canceled || (*e)->deleted) continue;
        const std::unique_ptr<gloox::Tag> xml = ParseXml((*e)->xml);
        // The body lies at different depths, inside archive and content for a fixture and directly
        // in the message otherwise, hence the search through the tree.
        const gloox::Tag* body = xml ? FirstTag(xml.get(), "body") : nullptr;
        const std::string text = body ? body->cdata() : std::string();
        if (!ContainsFolded(text, key)) continue;
        const bool fixture = (*e)->a.empty();
        // Names the other side as `user` sees it: a message from alice to bob is found under bob
        // for alice and under alice for bob.
        found.push_back({fixture ? (*e)->with : ((*e)->a == user ? (*e)->b : (*e)->a), text, (*e)->stamp});
    }
    return found;
}

bool MessageService::WaitForAcknowledged(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // `count` is a total since the service was made, not a number of new ones; if it has been
    // reached already, this returns true at once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_acknowledged.size() >= count; });
}

long long MessageService::StampOf(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searched from the end, so of several entries with one id the one added last counts; 0 means
    // there is none.
    for (auto e = m_archives.rbegin(); e != m_archives.rend(); ++e)
        if (e->id == id) return e->stamp;
    return 0;
}

bool MessageService::Deleted(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_archives)
        if (e.id == id && e.deleted) return true;
    return false;
}

// Puts a message into the archive without sending anything: no receipt goes out and Acknowledged()
// does not grow. A stanza that cannot be parsed is still stored, with an empty id.
void MessageService::AddArchive(const std::string& from, const std::string& to, const std::string& stanza,
                                long long stamp, bool read) {
    Entry e;
    e.read = read;
    if (std::unique_ptr<gloox::Tag> message = ParseXml(stanza)) e.id = message->findAttribute("id");
    e.a = from;
    e.b = to;
    e.stamp = stamp;
    e.xml = stanza;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_archives.push_back(std::move(e));
}

// ---- received stanzas

void MessageService::OnMessage(const TestComponent::Message& message) {
    // Two kinds of stanza matter here: a "kx-sent" copy of a chat message, which is archived, and
    // a receipt request addressed to the service, which reports reading. The copy is tested first,
    // and anything else is ignored without an answer.
    std::unique_ptr<gloox::Tag> stanza = ParseXml(message.stanza);
    if (!stanza) return;
    if (const gloox::Tag* copy = stanza->findChild("kx-sent", "xmlns", kCopyNs)) {
        const gloox::Tag* original = copy->findChild("message");
        if (!original) return;
        Entry e;
        e.id = original->findAttribute("id");
        // The sender is taken from the outer stanza and the recipient from the message inside it.
        // Bare addresses are stored because later lookups compare users, not devices.
        e.a = BareJid(message.from);
        e.b = BareJid(original->findAttribute("to"));
        e.stamp = NowMs();
        e.xml = original->xml();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored and counted under one lock, so a test woken by WaitForAcknowledged finds the
            // entry with DeliveryOf or StampOf.
            m_archives.push_back(e);
            m_acknowledged.push_back(e.id);
            m_changed.notify_all();
        }
        // Called after the lock is released, since Acknowledge takes the same mutex. The id counts
        // as acknowledged even when Receipts::None keeps the receipt from going out.
        Acknowledge(message.from, e.id, true);
        return;
    }
    if (stanza->findChild("request", "xmlns", kReceiptsNs)) {  // a read receipt, sent to the service itself
        std::map<std::string, std::vector<ReadState>> senders;  // the read messages' senders
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readReceipts.push_back(message.id);
            m_changed.notify_all();
            // Marking happens under the lock and returns the news grouped by sender, so that each
            // sender gets one push below for all his messages.
            senders = MarkReadLocked(BareJid(message.from), stanza.get());
        }
        Acknowledge(message.from, message.id, false);
        for (const auto& [sender, states] : senders) PushMarkRead(sender, states);
    }
}

// The chat messages to `reader` that a read receipt names (by ids, or a conversation up to now) are read
// by their one recipient: their senders learn it.
std::map<std::string, std::vector<MessageService::ReadState>> MessageService::MarkReadLocked(const std::string& reader,
                                                                                            const gloox::Tag* stanza) {
    // The caller holds m_mutex. Without a "processed" element nothing is marked and the result is
    // empty.
    std::map<std::string, std::vector<ReadState>> senders;
    const gloox::Tag* event = stanza->findChild("xqEvent");
    const gloox::Tag* processed = event ? event->findChild("processed") : nullptr;
    if (!processed) return senders;
    std::vector<std::string> ids;
    for (const gloox::Tag* id : processed->findChildren("messageId")) ids.push_back(id->cdata());
    const std::string with = processed->findAttribute("with");
    for (Entry& e : m_archives) {
        // Passes over fixtures, messages to others and those read before, so a repeated receipt
        // tells the senders nothing new.
        if (e.a.empty() || e.b != reader || e.read) continue;
        const bool named = std::find(ids.begin(), ids.end(), e.id) != ids.end();
        // Either way of naming is enough. With the id m1 and `with` alice, m1 is marked whoever
        // sent it, and so is each unread message from alice to the reader.
        if (!named && (with.empty() || e.a != with)) continue;
        e.read = true;
        // 0 are left unread, as a chat message has a single recipient. The sender's push carries
        // that number, because PushMarkRead omits only negative ones.
        senders[e.a].push_back(ReadState{e.id, reader, UtcText(NowMs()), 0});
    }
    return senders;
}

// `chat` is true for a sent message and false for a read receipt; only the first kind can carry
// the unRead count. The switches are copied under the lock, so one receipt is built from one
// consistent set.
void MessageService::Acknowledge(const std::string& to, const std::string& id, bool chat) {
    Receipts receipts;
    int unread, n;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        receipts = m_receipts;
        unread = m_unread;
        // Gives each receipt stanza its own id, such as receipt-5 and then receipt-6; the number
        // goes up even when no receipt is sent.
        n = ++m_sent;
    }
    if (receipts == Receipts::None) return;
    std::string receipt = "<message from='" + std::string(kService) + "." + Escape(m_domain) + "' to='" + Escape(to) +
                          "' id='receipt-" + std::to_string(n) + "'><received xmlns='" + kReceiptsNs + "' id='" +
                          Escape(id) + "'" + (chat && unread >= 0 ? " unRead='" + std::to_string(unread) + "'" : "") +
                          "/>";
    if (receipts == Receipts::WithStamp) receipt += "<delay xmlns='urn:xmpp:delay' stamp='" + UtcText(NowMs()) + "'/>";
    m_component.SendRaw(kService, receipt + "</message>");
}

// ---- requests

std::vector<const MessageService::Entry*> MessageService::Visible(const std::string& user, const std::string& with) const {
    std::vector<const Entry*> out;
    for (const Entry& e : m_archives) {
        const bool fixture = e.a.empty();
        if (!fixture && e.a != user && e.b != user) continue;
        const std::string peer = fixture ? e.with : (e.a == user ? e.b : e.a);
        if (!with.empty() && peer != with) continue;
        out.push_back(&e);
    }
    // Stable, so messages with the same millisecond stamp keep the order in which they were added,
    // and pages do not change between requests.
    std::stable_sort(out.begin(), out.end(), [](const Entry* x, const Entry* y) { return x->stamp < y->stamp; });
    return out;
}

// A fixture is returned as it was written, so flags set later do not show in it. Other entries are
// wrapped for the user who asks: `with` is the other party, and his own messages count as
// processed whether or not they were read.
std::string MessageService::ArchiveXml(const Entry& e, const std::string& user) const {
    if (e.a.empty()) return e.xml;
    return "<archive><messageId>" + Escape(e.id) + "</messageId><type>message</type><with>" +
           Escape(e.a == user ? e.b : e.a) + "</with><stamp>" + std::to_string(e.stamp) +
           "</stamp><isProcessed>" + (e.a == user || e.read ? "true" : "false") + "</isProcessed><isDeleted>" + (e.deleted ? "true" : "false") +
           "</isDeleted><isCanceled>" + (e.canceled ? "true" : "false") + "</isCanceled><content>" + e.xml +
           "</content></archive>";
}

std::string MessageService::Answer(const TestComponent::Request& request) {
    std::unique_ptr<gloox::Tag> iq;
    const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
    const std::string user = BareJid(request.from);
    // Held to the end, because `page` points into m_archives until the answer is written.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<const Entry*> page;
    std::string extra;  // count and key, before the archives
    if (request.op == "queryArchive") {
        std::vector<const Entry*> all = Visible(user, ChildText(op, "with"));
        // Newest first unless the client asks for ascending order; startIndex counts in the order
        // chosen here.
        if (ChildText(op, "isASC") != "true") std::reverse(all.begin(), all.end());
        // Negative numbers become 0 before the cast, which would otherwise turn -1 into a huge
        // index. With 45 archives, startIndex 40 and maxNumber 20, the page holds the last 5.
        const std::size_t start = static_cast<std::size_t>(std::max(0, ChildInt(op, "startIndex", 0)));
        const std::size_t max = static_cast<std::size_t>(std::max(0, ChildInt(op, "maxNumber", 20)));
        for (std::size_t i = start; i < all.size() && page.size() < max; ++i) page.push_back(all[i]);
        // Counts all matching archives, not those on the page, so the client can tell how many
        // remain.
        extra = "<count>" + std::to_string(all.size()) + "</count>";
    } else if (request.op == "queryArchivesById") {
        std::vector<std::string> ids;
        if (op) {
            for (const gloox::Tag* id : op->findChildren("messageId")) ids.push_back(id->cdata());
        }
        // The answer is sorted by time, not in the order of the ids asked for. Ids that are
        // unknown or belong to other users are simply missing from it.
        for (const Entry* e : Visible(user, std::string())) {
            if (std::find(ids.begin(), ids.end(), e->id) != ids.end()) page.push_back(e);
        }
    } else {
        // The two remaining queries share the paging: the history is one conversation, newest
        // first, and the recent archive is all conversations from a start time on, oldest first.
        const bool history = request.op == "queryHistoryArchive";
        std::vector<const Entry*> all = Visible(user, history ? ChildText(op, "with") : std::string());
        if (history) std::reverse(all.begin(), all.end());  // newest first
        const std::string key = ChildText(op, "queryContext");
        // The recent archive starts at its start time; later pages carry it in their key ("page-N@ms").
        std::string since;
        if (!history) {
            const std::size_t at = key.find('@');
            // A first request has no "@" in its key and takes startTime; later ones reuse the time
            // in the key, so the index still refers to the same filtered list.
            since = at != std::string::npos ? key.substr(at + 1) : std::to_string(ParseUtc(ChildText(op, "startTime")));
            const long long from = std::atoll(since.c_str());
            // Done before the page is cut, as the index counts only what is left. An archive
            // stamped exactly at the start time stays in.
            all.erase(std::remove_if(all.begin(), all.end(), [&](const Entry* e) { return e->stamp < from; }), all.end());
        }
        const std::size_t start = PageStart(key);
        for (std::size_t i = start; i < all.size() && page.size() < m_pageSize; ++i) page.push_back(all[i]);
        const std::size_t next = start + page.size();
        // With a page size of 20 and 45 archives the keys are page-20 and page-40; the third page
        // ends at 45 and returns an empty queryContext, which tells the client to stop.
        extra = "<queryContext>" +
                (next < all.size() ? kPagePrefix + std::to_string(next) + (history ? "" : "@" + since) : std::string()) +
                "</queryContext>";
        if (history && ChildText(op, "isQueryCount") == "true") extra += "<count>" + std::to_string(all.size()) + "</count>";
    }
    std::string archives;
    for (const Entry* e : page) archives += ArchiveXml(*e, user);
    return "<" + request.op + ">" + extra + "<archives>" + archives + "</archives></" + request.op + ">";
}

std::string MessageService::Recall(const TestComponent::Request& request) {
    std::unique_ptr<gloox::Tag> iq;
    const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
    const gloox::Tag* archive = op ? op->findChild("archive") : nullptr;
    std::vector<std::pair<std::string, ArchiveRef>> told;  // recipient, what to tell
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry& e : m_archives) {
            // Only the sender can recall his message. An id that is unknown or someone else's
            // changes nothing, and the client still gets the same empty reply.
            if (archive && e.id == archive->findAttribute("id") && e.a == BareJid(request.from)) {
                // The entry stays in the archive with its flag, so a client that was away learns
                // of the recall from a later query.
                e.canceled = true;
                told.push_back({e.b, ArchiveRef{e.id, "message", e.a}});
                // Goes to the full address that asked, while the recipient is told at his bare
                // one. In each case `with` names the other party as the receiver of the push sees
                // it.
                told.push_back({request.from, ArchiveRef{e.id, "message", e.b}});
            }
        }
    }
    // The recipient learns of it at once, and so does the device that recalled it (its stored copy goes).
    for (const auto& [to, ref] : told) PushCancelArchive(to, request.from, {ref});
    return "<cancelArchive/>";
}

std::string MessageService::Delete(const TestComponent::Request& request) {
    std::unique_ptr<gloox::Tag> iq;
    const gloox::Tag* op = RequestOperation(request.stanza, request.op, iq);
    const std::string user = BareJid(request.from);
    std::vector<ArchiveRef> deleted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const gloox::Tag* archive : op ? op->findChildren("archive") : gloox::TagList()) {
            bool found = false;
            for (Entry& e : m_archives) {
                // Either party may delete. There is one flag for the entry, so Search then hides
                // the message from both.
                if (e.id == archive->findAttribute("id") && (e.a == user || e.b == user)) e.deleted = found = true;
            }
            // a room's message leaves the user's own conversation only (the rooms' history is the room
            // service's, not kept here)
            found = found || archive->findAttribute("with").find("@" + std::string(GroupService::kService) + ".") !=
                                 std::string::npos;
            // Ids that match nothing are left out of the push, and the client still gets the
            // normal reply. The reference repeats the attributes of the request, so the client
            // recognizes its own conversation.
            if (found)
                deleted.push_back(ArchiveRef{archive->findAttribute("id"), archive->findAttribute("type"),
                                             archive->findAttribute("with"),
                                             archive->findAttribute("delLocalFile") == "true"});
        }
    }
    // the device that asked takes what was deleted out of its conversations as the service tells it
    if (!deleted.empty()) PushDelArchive(request.from, deleted);
    return "<delArchive/>";
}

// ---- pushes

bool MessageService::PushSynchronize(const std::string& to, const std::string& message) {
    // `message` is XML and goes in unescaped, so it has to be well formed.
    return m_component.Push(kService, to, MessageNs(), "<userSendMsgSynchronize>" + message + "</userSendMsgSynchronize>");
}

bool MessageService::PushDelArchive(const std::string& to, const std::vector<ArchiveRef>& archives) {
    std::string event = "<delArchive>";
    for (const auto& a : archives) event += ArchiveRefXml(a, true);
    return m_component.Push(kService, to, MessageNs(), event + "</delArchive>");
}

bool MessageService::PushCancelArchive(const std::string& to, const std::string& operatorJid,
                                       const std::vector<ArchiveRef>& archives) {
    // The operator is the one who recalled; Recall passes the full address of the device that
    // asked.
    std::string event = "<cancelArchive><operator jid='" + Escape(operatorJid) + "'/>";
    for (const auto& a : archives) event += ArchiveRefXml(a, false);
    return m_component.Push(kService, to, MessageNs(), event + "</cancelArchive>");
}

bool MessageService::PushProcessed(const std::string& to, const std::vector<std::string>& messageIds,
                                   const std::string& with) {
    std::string event = "<processed>";
    for (const auto& id : messageIds) event += "<messageId>" + Escape(id) + "</messageId>";
    // Ids and `with` can be sent together or alone; an empty `with` leaves its element out.
    if (!with.empty()) event += "<with>" + Escape(with) + "</with>";
    return m_component.Push(kService, to, MessageNs() + "/state", event + "</processed>");
}

bool MessageService::PushMarkRead(const std::string& to, const std::vector<ReadState>& states) {
    std::string event = "<markRead>";
    for (const auto& s : states) {
        event += "<message id='" + Escape(s.id) + "'";
        // Zero is written and a negative number is not, so "none unread" and "not known" stay
        // apart for the client.
        if (s.unRead >= 0) event += " unRead='" + std::to_string(s.unRead) + "'";
        if (!s.with.empty()) event += " with='" + Escape(s.with) + "'";
        if (!s.timestamp.empty()) event += " timestamp='" + Escape(s.timestamp) + "'";
        event += "/>";
    }
    return m_component.Push(kService, to, MessageNs() + "/state", event + "</markRead>");
}

// Builds the notice apart from its push, so the same XML can be used elsewhere; the fields are
// plain text and are escaped here.
std::string MessageService::UrgentNoticeXml(const UrgentNotice& notice) {
    return "<urgentNotice><noticeId>" + Escape(notice.id) + "</noticeId><title>" + Escape(notice.title) +
           "</title><alert>" + Escape(notice.alert) + "</alert><createTime>" + Escape(notice.createTime) +
           "</createTime></urgentNotice>";
}

bool MessageService::PushUrgentNotice(const std::string& to, const UrgentNotice& notice) {
    // Notices use a namespace of their own instead of MessageNs(), though they come from the same
    // service; the confirmation below does the same.
    return m_component.Push(kService, to, "xq:x:notice", UrgentNoticeXml(notice));
}

bool MessageService::PushUrgentNoticeConfirmed(const std::string& to, const std::string& noticeId) {
    return m_component.Push(kService, to, "xq:x:notice",
                            "<urgentNoticeConfirmed><noticeId>" + Escape(noticeId) + "</noticeId></urgentNoticeConfirmed>");
}

}  // namespace kxtest
