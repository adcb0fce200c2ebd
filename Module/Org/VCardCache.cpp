#include "Module/Org/VCardCache.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/Constants.h"

namespace {

// Entries of `old` and `main` merged in the order of `old`: an entry whose key `main` has (KeyOf) takes
// `main`'s entries of that key in its place; `old`'s entries without one stay when `keep` says; `main`'s
// other entries follow.
template <class Entry, class KeyOf, class Keep>
std::vector<Entry> Merge(const std::vector<Entry>& old, const std::vector<Entry>& main, KeyOf keyOf, Keep keep) {
    std::set<decltype(keyOf(main.front()))> inMain, placed;
    for (const Entry& e : main) inMain.insert(keyOf(e));
    std::vector<Entry> out;
    for (const Entry& e : old) {
        const auto key = keyOf(e);
        if (!inMain.count(key)) {
            if (keep(e)) out.push_back(e);
        } else if (placed.insert(key).second) {
            for (const Entry& m : main)
                if (keyOf(m) == key) out.push_back(m);
        }
    }
    for (const Entry& m : main)
        if (!placed.count(keyOf(m))) out.push_back(m);
    return out;
}

// The full card `old` with what the main card `main` carries put in place; the companies the main card
// no longer names go.
VCard MergeMain(const VCard& old, VCard main) {
    const std::vector<CString> tenements = main.GetTenementIds();
    const auto named = [&](const CString& qualifier) {
        return qualifier.IsEmpty() || std::find(tenements.begin(), tenements.end(), qualifier) != tenements.end();
    };
    VCard merged = std::move(main);
    merged.Version = old.Version;
    merged.Attrs() = Merge(
        old.Attrs(), merged.Attrs(), [](const VCardAttr& a) { return std::make_pair(a.key, a.qualifier); },
        [&](const VCardAttr& a) { return named(a.qualifier); });
    merged.Metas() = Merge(
        old.Metas(), merged.Metas(),
        [](const VCardMeta& m) { return std::make_pair(m.metaName, std::make_pair(m.attrKey, m.tenementId)); },
        [&](const VCardMeta& m) { return named(m.tenementId); });
    return merged;
}

}  // namespace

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
        if (it != m_cards.end() && card.Version.IsEmpty() && !it->second->Version.IsEmpty())
            card = MergeMain(*it->second, std::move(card));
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
