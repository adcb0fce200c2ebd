#pragma once
// The organisation controller's cards by JID, and the rule by which new cards replace them. The cache
// owns its cards: a replaced card is destroyed. User-interface thread only.
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Module/VCardCodec.h"

class VCardCache {
public:
    // (old card or null, new card), emitted before the old card is destroyed.
    using Changed = std::function<void(const VCard*, const VCard*)>;

    const VCard* Find(const CString& jid) const;
    // Takes the cards, in order. A cached card of the same JID is replaced: with `changed` when Version
    // or MainVersion differs, silently when both are equal. A card not cached yet is added (with
    // `changed`, old null) when `addMissing`, else dropped. Returns {JID, "avatar"} of every card that
    // came with `changed`.
    // A main card (the organisation packages': no Version, only the main fields) over a full cached one
    // replaces only what it carries: the full card's other fields (its e-mail, signature, company names
    // and attributes...) stay, with its Version, for the companies the main card still names.
    std::vector<std::pair<CString, CString>> Apply(std::vector<VCard> cards, bool addMissing, const Changed& changed);
    void Clear() { m_cards.clear(); }
    std::size_t Size() const { return m_cards.size(); }

private:
    std::map<CString, std::unique_ptr<VCard>> m_cards;
};
