#pragma once
// The company server's message service ("xqmessage.<domain>") as the test component plays it.
//
// It acknowledges every chat message that a client sends with a receipt request (prosody hands it a
// copy: prosody/mod_kx_message_copy.lua) and every read receipt sent to it, with a receipt carrying
// the server's time as a "delay" stamp and an "unRead" count; a read receipt (by ids, or by
// conversation: every message of that peer) turns the chat messages it names read and tells their
// senders ("markRead" with "unRead" 0); it keeps the chat messages it
// acknowledged as archives beside those of the fixtures ("archives" of fixtures/component.json, which
// every user sees) and answers the archive queries from them: by peer and time in pages by index
// ("queryArchive"), all conversations from a start time and one conversation in pages by a key
// ("queryRecentArchive", "queryHistoryArchive"), by id ("queryArchivesById"). It recalls ("cancelArchive",
// pushed to the recipient) and deletes
// ("delArchive") archives, answers link cards ("getUrlInfo" of the xqutils service) and pushes its
// events, urgent notices among them, to a client when the test asks.
//
// Requests and stanzas are handled on the component thread; switches and reads may come from any
// thread.
#include <json/json.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/TestComponent.h"

namespace gloox {
class Tag;
}

namespace kxtest {

class MessageService {
public:
    enum class Receipts { WithStamp, WithoutStamp, None };
    // An archive named in a deletion or recall push.
    struct ArchiveRef {
        std::string id, type, with;
        bool delLocalFile = false;
    };
    // A read state of the user's own message ("markRead"); empty texts and -1 are left out.
    struct ReadState {
        std::string id, with, timestamp;
        int unRead = -1;
    };
    // An urgent notice ("urgentNotice" in the notice namespace "xq:x:notice"); createTime is a server
    // time text ("2030-01-02T03:04:05.000Z").
    struct UrgentNotice {
        std::string id, title, alert, createTime;
    };

    static constexpr const char* kService = "xqmessage";

    MessageService(TestComponent& component, std::string domain, std::string nsBase);

    // Takes over the component's messages to the service and its requests; the fixture archives are
    // [{"with": bare JID, "stamp": ms, "archive": "<archive>…</archive>"}] with every "${NAME}" replaced.
    bool Attach(const Json::Value& archives, const std::map<std::string, std::string>& vars, std::string* error);

    // ---- switches
    void SetReceipts(Receipts receipts);  // WithStamp at first
    void SetUnread(int unread);           // "unRead" of the receipts of chat messages; -1 leaves it out (1 at first)
    void SetPageSize(std::size_t size);   // pages by key (20 at first)
    // Recalls are answered with an error carrying `text`; an empty text answers them with a result again.
    void RefuseRecalls(const std::string& text);

    // ---- what it received
    std::vector<std::string> Acknowledged() const;  // ids of chat messages, in arrival order
    std::vector<std::string> ReadReceipts() const;  // ids of read receipts, in arrival order
    // A chat message's sender and recipient (bare JIDs; a room's for a room message) and whether the
    // recipient read it; nothing for an id unknown.
    struct Delivery {
        std::string sender, recipient;
        bool read = false;
    };
    std::optional<Delivery> DeliveryOf(const std::string& id) const;
    bool WaitForAcknowledged(std::size_t count, int timeoutMs) const;
    // The archive time (ms since 1970) of the message with this id (the last archived), 0 when none.
    long long StampOf(const std::string& id) const;
    // Whether an archive with this id was deleted ("delArchive") by one of its two people.
    bool Deleted(const std::string& id) const;
    // The texts of the messages `user` can see (bare JID) that hold `key` (ASCII letters in any case),
    // newest first, at most `max`: each with its peer (bare JID) and its archive time.
    struct Found {
        std::string peer, text;
        long long stamp = 0;
    };
    std::vector<Found> Search(const std::string& user, const std::string& key, std::size_t max) const;

    // Archives a chat message `stanza` from `from` to `to` (bare JIDs) as though the service had taken it
    // at `stamp` (ms since 1970), unread unless `read`: for a run that needs a large archive without
    // sending it.
    void AddArchive(const std::string& from, const std::string& to, const std::string& stanza, long long stamp,
                    bool read = false);

    // ---- pushes to `to` (a full JID reaches its session at once)
    bool PushSynchronize(const std::string& to, const std::string& message);
    bool PushDelArchive(const std::string& to, const std::vector<ArchiveRef>& archives);
    bool PushCancelArchive(const std::string& to, const std::string& operatorJid, const std::vector<ArchiveRef>& archives);
    bool PushProcessed(const std::string& to, const std::vector<std::string>& messageIds, const std::string& with);
    bool PushMarkRead(const std::string& to, const std::vector<ReadState>& states);
    bool PushUrgentNotice(const std::string& to, const UrgentNotice& notice);
    bool PushUrgentNoticeConfirmed(const std::string& to, const std::string& noticeId);
    // The event element of PushUrgentNotice, for a test that forges it elsewhere.
    static std::string UrgentNoticeXml(const UrgentNotice& notice);

private:
    struct Entry {
        std::string id;
        std::string a, b;  // the two people (bare JIDs); empty for a fixture archive
        std::string with;  // a fixture archive's peer
        long long stamp = 0;
        std::string xml;  // a fixture archive as it stands; else the message stanza
        bool canceled = false, deleted = false;
        bool read = false;  // its recipient sent a read receipt for it
    };

    void OnMessage(const TestComponent::Message& message);
    void Acknowledge(const std::string& to, const std::string& id, bool chat);
    std::map<std::string, std::vector<ReadState>> MarkReadLocked(const std::string& reader, const gloox::Tag* stanza);
    // The archives `user` sees, with `with` (when not empty) as the peer, oldest first.
    std::vector<const Entry*> Visible(const std::string& user, const std::string& with) const;
    std::string ArchiveXml(const Entry& entry, const std::string& user) const;
    std::string Answer(const TestComponent::Request& request);
    std::string Recall(const TestComponent::Request& request);
    std::string Delete(const TestComponent::Request& request);
    std::string MessageNs() const { return m_nsBase + "/viz/xqmessage"; }

    TestComponent& m_component;
    std::string m_domain, m_nsBase;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Receipts m_receipts = Receipts::WithStamp;
    int m_unread = 1;
    std::size_t m_pageSize = 20;
    std::vector<Entry> m_archives;
    std::vector<std::string> m_acknowledged, m_readReceipts;
    int m_sent = 0;
};

}  // namespace kxtest
