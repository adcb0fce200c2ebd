#include "Presenter/Base/UnreadImCache.h"

#include <algorithm>

#include "common/Utility/VizHelper.h"

namespace {

UnreadImCache* g_unreadImCache = nullptr;

}  // namespace

UnreadImCache* UnreadImCache::Instance() {
    if (!g_unreadImCache) g_unreadImCache = new UnreadImCache;
    return g_unreadImCache;
}

void UnreadImCache::DestroyInstance() {
    delete g_unreadImCache;
    g_unreadImCache = nullptr;
}

UnreadImCache::~UnreadImCache() { Clear(); }

int UnreadImCache::Add(const ImMsg& msg, bool quiet) {
    Entry& entry = FindOrAdd(msg.SessionId);
    entry.all.push_back(msg);
    if (!quiet) entry.unread.push_back(msg);
    if (quiet || !m_replay) {
        Added.Emit(msg.SessionId, std::vector<ImMsg>{msg}, quiet);
        return 1;
    }
    Replay();
    return 1;
}

int UnreadImCache::AddBatch(const std::vector<ImMsg>& msgs) {
    // groups in first-seen order, each keeping the messages' order
    std::vector<std::pair<CString, std::vector<ImMsg>>> groups;
    for (const ImMsg& msg : msgs) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == msg.SessionId; });
        if (group == groups.end()) groups.push_back({msg.SessionId, {msg}});
        else group->second.push_back(msg);
    }
    for (const auto& [sessionId, group] : groups) {
        Entry& entry = FindOrAdd(sessionId);
        entry.all.insert(entry.all.end(), group.begin(), group.end());
        entry.unread.insert(entry.unread.end(), group.begin(), group.end());
        if (!m_replay) Added.Emit(sessionId, group, false);
    }
    if (m_replay) Replay();
    return 1;
}

int UnreadImCache::Remove(const CString& sessionId, const std::vector<CString>& msgIds) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->sessionId == sessionId; });
    if (it == m_entries.end()) return 0;
    Entry& entry = **it;
    for (const CString& id : msgIds) {
        std::erase_if(entry.all, [&](const ImMsg& m) { return m.Id == id; });
        std::erase_if(entry.unread, [&](const ImMsg& m) { return m.Id == id; });
    }
    int result = 1;
    if (entry.unread.empty()) {
        m_entries.erase(it);
        result = 0;
    }
    Removed.Emit(sessionId, msgIds);
    return result;
}

void UnreadImCache::RemoveSession(const CString& sessionId) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->sessionId == sessionId; });
    if (it == m_entries.end()) return;
    std::vector<CString> ids;
    for (const ImMsg& msg : (*it)->unread) ids.push_back(msg.Id);
    m_entries.erase(it);
    Removed.Emit(sessionId, ids);
}

void UnreadImCache::Clear() {
    m_entries.clear();
    Cleared.Emit();
}

void UnreadImCache::Dismiss() {
    if (m_replay) return;
    Cleared.Emit();
    m_replay = true;
}

int UnreadImCache::GetCount(const CString& sessionId) const {
    const Entry* entry = Find(sessionId);
    return entry ? static_cast<int>(entry->unread.size()) : 0;
}

bool UnreadImCache::HasUnread() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const auto& e) { return !e->unread.empty(); });
}

std::vector<ImMsg> UnreadImCache::GetIms(const CString& sessionId) const {
    const Entry* entry = Find(sessionId);
    return entry ? entry->unread : std::vector<ImMsg>();
}

Poco::LocalDateTime UnreadImCache::GetOldestTime(const CString& sessionId) const {
    Poco::LocalDateTime oldest = VizHelper::GetServerTime();
    if (const Entry* entry = Find(sessionId)) {
        for (const ImMsg& msg : entry->unread)
            if (msg.DateTime < oldest) oldest = msg.DateTime;
    }
    return oldest;
}

UnreadImCache::Entry* UnreadImCache::Find(const CString& sessionId) {
    for (auto& entry : m_entries)
        if (entry->sessionId == sessionId) return entry.get();
    return nullptr;
}

const UnreadImCache::Entry* UnreadImCache::Find(const CString& sessionId) const {
    return const_cast<UnreadImCache*>(this)->Find(sessionId);
}

UnreadImCache::Entry& UnreadImCache::FindOrAdd(const CString& sessionId) {
    if (Entry* entry = Find(sessionId)) return *entry;
    m_entries.push_back(std::make_unique<Entry>());
    m_entries.back()->sessionId = sessionId;
    return *m_entries.back();
}

// Every conversation with unread messages announced again, in creation order.
void UnreadImCache::Replay() {
    for (const auto& entry : m_entries)
        if (!entry->unread.empty()) Added.Emit(entry->sessionId, entry->unread, false);
    m_replay = false;
}
