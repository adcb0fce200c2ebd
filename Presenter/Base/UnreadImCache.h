#pragma once
// The incoming messages the user has not seen yet, per conversation, for the new-message popup, the
// recent list and the tray. Dismissing the popup tells listeners everything is cleared; the next
// ordinary add then announces every conversation's unread messages again. One instance, made on first
// use. Signals are emitted after the cache changed, so handlers may read it; a batch is announced in one
// emission, so a listener updates its view once for all its conversations. User-interface thread.
#include <Poco/LocalDateTime.h>

#include <map>
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "base/CString.h"
#include "base/Signal.h"

class UnreadImCache {
public:
    struct Entry {
        CString sessionId;
        std::vector<ImMsg> all;     // arrival order
        std::vector<ImMsg> unread;  // arrival order
    };
    // Messages added to one conversation, in arrival order.
    struct Group {
        CString sessionId;
        std::vector<ImMsg> msgs;
    };

    // The messages by conversation, in the order the conversations are first seen (moved there).
    static std::vector<Group> Grouped(std::vector<ImMsg> msgs);

    static UnreadImCache* Instance();
    // Deletes the instance (clearing it first); the next use makes a fresh one.
    static void DestroyInstance();
    ~UnreadImCache();

    // The conversations with the messages added to each, in the order they were first seen, and whether
    // they were added quietly (they do not count).
    Signal<const std::vector<Group>&, bool> Added;
    Signal<const CString&, const std::vector<CString>&> Removed;
    Signal<> Cleared;

    // A quiet add keeps the message without counting it as unread. Returns 1.
    int Add(const ImMsg& msg, bool quiet);
    // A batch handed over (moved in) is copied only into the cache: its groups are announced from it.
    int AddBatch(std::vector<ImMsg> msgs);
    // 1 when the conversation keeps unread messages, else 0.
    int Remove(const CString& sessionId, const std::vector<CString>& msgIds);
    void RemoveSession(const CString& sessionId);
    void Clear();
    void Dismiss();
    int GetCount(const CString& sessionId) const;
    // Some conversation holds a message that counts (added without the quiet flag).
    bool HasUnread() const;
    // Valid until the cache next changes.
    const std::vector<ImMsg>& GetIms(const CString& sessionId) const;
    // The earliest unread message's time, never later than now.
    Poco::LocalDateTime GetOldestTime(const CString& sessionId) const;
    // The newest cached message's time, never earlier than now.
    Poco::LocalDateTime GetLastTime(const CString& sessionId) const;

private:
    UnreadImCache() = default;
    Entry* Find(const CString& sessionId);
    const Entry* Find(const CString& sessionId) const;
    Entry& FindOrAdd(const CString& sessionId);
    void Erase(const CString& sessionId);
    void Replay();

    std::vector<std::unique_ptr<Entry>> m_entries;  // creation order
    std::map<CString, Entry*> m_index;              // the entries by conversation
    bool m_replay = false;
};
