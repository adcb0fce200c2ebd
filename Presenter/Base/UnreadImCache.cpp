#include "Presenter/Base/UnreadImCache.h"

#include <algorithm>
#include <utility>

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
        Added.Emit({Group{msg.SessionId, {msg}}}, quiet);
        return 1;
    }
    Replay();
    return 1;
}

std::vector<UnreadImCache::Group> UnreadImCache::Grouped(std::vector<ImMsg> msgs) {
    std::vector<Group> groups;
    std::map<CString, std::size_t> seen;
    for (ImMsg& msg : msgs) {
        const auto [at, fresh] = seen.try_emplace(msg.SessionId, groups.size());
        if (fresh) groups.push_back({msg.SessionId, {}});
        groups[at->second].msgs.push_back(std::move(msg));
    }
    return groups;
}

int UnreadImCache::AddBatch(std::vector<ImMsg> msgs) {
    const std::vector<Group> groups = Grouped(std::move(msgs));
    for (const Group& group : groups) {
        Entry& entry = FindOrAdd(group.sessionId);
        entry.all.insert(entry.all.end(), group.msgs.begin(), group.msgs.end());
        entry.unread.insert(entry.unread.end(), group.msgs.begin(), group.msgs.end());
    }
    if (m_replay) Replay();
    else if (!groups.empty()) Added.Emit(groups, false);
    return 1;
}

int UnreadImCache::Remove(const CString& sessionId, const std::vector<CString>& msgIds) {
    Entry* entry = Find(sessionId);
    if (!entry) return 0;
    for (const CString& id : msgIds) {
        std::erase_if(entry->all, [&](const ImMsg& m) { return m.Id == id; });
        std::erase_if(entry->unread, [&](const ImMsg& m) { return m.Id == id; });
    }
    int result = 1;
    if (entry->unread.empty()) {
        Erase(sessionId);
        result = 0;
    }
    Removed.Emit(sessionId, msgIds);
    return result;
}

void UnreadImCache::RemoveSession(const CString& sessionId) {
    const Entry* entry = Find(sessionId);
    if (!entry) return;
    std::vector<CString> ids;
    for (const ImMsg& msg : entry->unread) ids.push_back(msg.Id);
    Erase(sessionId);
    Removed.Emit(sessionId, ids);
}

void UnreadImCache::Clear() {
    m_index.clear();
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

const std::vector<ImMsg>& UnreadImCache::GetIms(const CString& sessionId) const {
    static const std::vector<ImMsg> kNone;
    const Entry* entry = Find(sessionId);
    return entry ? entry->unread : kNone;
}

Poco::LocalDateTime UnreadImCache::GetOldestTime(const CString& sessionId) const {
    Poco::LocalDateTime oldest = VizHelper::GetServerTime();
    if (const Entry* entry = Find(sessionId)) {
        for (const ImMsg& msg : entry->unread)
            if (msg.DateTime < oldest) oldest = msg.DateTime;
    }
    return oldest;
}

Poco::LocalDateTime UnreadImCache::GetLastTime(const CString& sessionId) const {
    Poco::LocalDateTime last = VizHelper::GetServerTime();
    if (const Entry* entry = Find(sessionId)) {
        for (const ImMsg& msg : entry->all)
            if (last < msg.DateTime) last = msg.DateTime;
    }
    return last;
}

UnreadImCache::Entry* UnreadImCache::Find(const CString& sessionId) {
    auto it = m_index.find(sessionId);
    return it == m_index.end() ? nullptr : it->second;
}

const UnreadImCache::Entry* UnreadImCache::Find(const CString& sessionId) const {
    return const_cast<UnreadImCache*>(this)->Find(sessionId);
}

UnreadImCache::Entry& UnreadImCache::FindOrAdd(const CString& sessionId) {
    if (Entry* entry = Find(sessionId)) return *entry;
    m_entries.push_back(std::make_unique<Entry>());
    m_entries.back()->sessionId = sessionId;
    m_index[sessionId] = m_entries.back().get();
    return *m_entries.back();
}

void UnreadImCache::Erase(const CString& sessionId) {
    m_index.erase(sessionId);
    std::erase_if(m_entries, [&](const auto& e) { return e->sessionId == sessionId; });
}

// Every conversation with unread messages announced again, in creation order.
void UnreadImCache::Replay() {
    m_replay = false;
    std::vector<Group> groups;
    for (const auto& entry : m_entries)
        if (!entry->unread.empty()) groups.push_back({entry->sessionId, entry->unread});
    if (!groups.empty()) Added.Emit(groups, false);
}
