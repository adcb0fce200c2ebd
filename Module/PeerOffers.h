#pragma once
// The peer of every recent file offer between clients, sent or received: requests about an offer are
// taken only from its peer, and no other peer can offer the same id. The oldest are forgotten first.
// Peers compare as full JIDs: the bare part without regard to letter case, the resource exactly.
// One thread only.
#include <cstddef>
#include <deque>
#include <map>

#include "base/CString.h"

class PeerOffers {
public:
    static constexpr std::size_t kMaxRemembered = 1024;

    // Remembers `peer` for the id; false (nothing changes) when the id is remembered with another peer.
    bool Remember(const CString& id, const CString& peer);
    bool IsPeerOf(const CString& id, const CString& sender) const;
    bool Knows(const CString& id) const { return m_peers.count(id) != 0; }

private:
    std::map<CString, CString> m_peers;  // offer id → full JID of the peer
    std::deque<CString> m_order;         // ids of m_peers, oldest first
};
