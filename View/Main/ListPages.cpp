#include "View/Main/ListPages.h"

#include <algorithm>
#include <utility>

void ListPages::Reset(std::vector<CString> ids) {
    m_pages.clear();
    m_current = 0;
    m_pages.reserve((ids.size() + m_pageSize - 1) / m_pageSize);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % m_pageSize == 0) {
            m_pages.emplace_back();
            m_pages.back().reserve(std::min(m_pageSize, ids.size() - i));
        }
        m_pages.back().push_back(std::move(ids[i]));
    }
    m_empty = m_pages.empty();
    if (m_empty) m_pages.emplace_back();
}

void ListPages::Clear() {
    m_pages.clear();
    m_empty = false;
    m_current = 0;
}

const std::vector<CString>& ListPages::Current() const {
    static const std::vector<CString> kNone;
    return m_current < static_cast<int>(m_pages.size()) ? m_pages[static_cast<std::size_t>(m_current)] : kNone;
}

bool ListPages::Next() {
    if (PageCount() < m_current + 2) return false;
    ++m_current;
    return true;
}
