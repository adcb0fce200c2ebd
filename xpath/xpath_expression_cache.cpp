/*
 * Pairs a list of entries, kept in order of use, with an index from text to list position; one
 * mutex guards both. A lookup moves its entry to the front, so the entry at the back is the one to
 * drop when room is needed. Callers share ownership of an immutable action list, so dropping or
 * clearing an entry leaves a list still in use intact.
 */
#include "xpath/xpath_expression_cache.h"

xpath_expression_cache& xpath_expression_cache::instance() {
    static xpath_expression_cache* cache = new xpath_expression_cache;  // never destroyed: used until exit
    return *cache;
}

std::shared_ptr<const xpath_action_list> xpath_expression_cache::find(std::string_view expression) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(expression);
    if (it == m_index.end()) return nullptr;
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    return it->second->actions;
}

std::shared_ptr<const xpath_action_list> xpath_expression_cache::store(const std::string& expression,
                                                                       xpath_action_list actions) {
    auto decoded = std::make_shared<const xpath_action_list>(std::move(actions));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto it = m_index.find(expression); it != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->actions;
    }
    if (m_capacity == 0 || expression.size() > kMaxLength) return decoded;
    if (m_entries.size() >= m_capacity) {
        // The index key is a view of this entry's text, so it must go before the entry does.
        m_index.erase(m_entries.back().expression);
        m_entries.pop_back();
    }
    m_entries.push_front(Entry{expression, decoded});
    m_index.emplace(m_entries.front().expression, m_entries.begin());
    return decoded;
}

std::size_t xpath_expression_cache::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void xpath_expression_cache::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_entries.clear();
}
