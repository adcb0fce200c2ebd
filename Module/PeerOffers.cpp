/*
 * Keeps a bounded map from id to peer, with a queue of the same ids that decides which entry is
 * dropped.
 */
#include "Module/PeerOffers.h"

#include "Module/Service/VizRecords.h"

namespace {

bool SameJid(const FullJid& a, const FullJid& b) { return a.bare.CompareNoCase(b.bare) == 0 && a.resource == b.resource; }

}  // namespace

bool PeerOffers::Remember(const CString& id, const CString& peer) {
    // A repeated id is not queued again, so its age stays that of the first call.
    if (Knows(id)) return IsPeerOf(id, peer);
    m_peers.emplace(id, peer);
    m_order.push_back(id);
    while (m_order.size() > kMaxRemembered) {
        m_peers.erase(m_order.front());
        m_order.pop_front();
    }
    return true;
}

bool PeerOffers::IsPeerOf(const CString& id, const CString& sender) const {
    auto it = m_peers.find(id);
    return it != m_peers.end() && SameJid(FullJid::Parse(it->second), FullJid::Parse(sender));
}
