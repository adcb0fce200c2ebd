#pragma once
// The pages of a long list of the main page (search results by 20, organisation members by 100): the ids
// in pages of a fixed size and the page shown last. The view sends one page at a time and the next when
// the page asks for more at its end.
#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/CString.h"

class ListPages {
public:
    explicit ListPages(std::size_t pageSize) : m_pageSize(pageSize ? pageSize : 1) {}

    // The ids of every group in order, as one list; with `unique` an id already listed is passed over.
    template <class Groups, class IdsOf>
    static std::vector<CString> Collect(const Groups& groups, IdsOf idsOf, bool unique = false);

    // The ids in pages, the first page current (an empty one when there is no id).
    void Reset(std::vector<CString> ids);
    // No pages: asking for more changes nothing.
    void Clear();
    const std::vector<CString>& Current() const;
    int CurrentIndex() const { return m_current; }
    // The pages that received an id.
    int PageCount() const { return static_cast<int>(m_pages.size()) - (m_empty ? 1 : 0); }
    // The current page is the last one (false with no id at all).
    bool CurrentIsLast() const { return m_current + 1 == PageCount(); }
    // Advances to the next page; false, and nothing changes, when there is none.
    bool Next();

private:
    std::size_t m_pageSize;
    std::vector<std::vector<CString>> m_pages;
    bool m_empty = false;  // the one page is the empty page of a list without ids
    int m_current = 0;
};

template <class Groups, class IdsOf>
std::vector<CString> ListPages::Collect(const Groups& groups, IdsOf idsOf, bool unique) {
    std::vector<CString> out;
    std::size_t size = 0;
    for (const auto& group : groups) size += idsOf(group).size();
    out.reserve(size);
    std::unordered_set<std::u16string_view> seen;
    for (const auto& group : groups)
        for (const CString& id : idsOf(group))
            if (!unique || seen.insert(id.View()).second) out.push_back(id);
    return out;
}
