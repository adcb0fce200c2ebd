#include "Module/Org/VCardCache.h"

#include "common/Constants.h"

const VCard* VCardCache::Find(const CString& jid) const {
    auto it = m_cards.find(jid);
    return it == m_cards.end() ? nullptr : it->second.get();
}

std::vector<std::pair<CString, CString>> VCardCache::Apply(std::vector<VCard> cards, bool addMissing,
                                                           const Changed& changed) {
    std::vector<std::pair<CString, CString>> avatars;
    for (VCard& card : cards) {
        auto it = m_cards.find(card.Id);
        if (it == m_cards.end() && !addMissing) continue;
        auto fresh = std::make_unique<VCard>(std::move(card));
        const VCard* now = fresh.get();
        if (it == m_cards.end()) {
            m_cards.emplace(now->Id, std::move(fresh));
            avatars.emplace_back(now->Id, now->GetAttr(VCardField::kAvatar));
            if (changed) changed(nullptr, now);
            continue;
        }
        std::unique_ptr<VCard> old = std::exchange(it->second, std::move(fresh));
        if (old->Version == now->Version && old->MainVersion == now->MainVersion) continue;
        avatars.emplace_back(now->Id, now->GetAttr(VCardField::kAvatar));
        if (changed) changed(old.get(), now);
    }
    return avatars;
}
