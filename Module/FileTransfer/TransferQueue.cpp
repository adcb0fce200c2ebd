/*
 * Admits ids until m_limit are running and keeps the rest in arrival order; a release, not
 * SetLimit, moves the line forward.
 */
#include "Module/FileTransfer/TransferQueue.h"

#include <algorithm>

bool TransferQueue::TryAcquire(const CString& id) {
    if (m_running.count(id)) return true;
    if (static_cast<int>(m_running.size()) < m_limit) {
        m_running.insert(id);
        return true;
    }
    if (!IsWaiting(id)) m_waiting.push_back(id);
    return false;
}

void TransferQueue::Release(const CString& id) {
    if (m_running.erase(id) == 0) return;
    // With five running and the limit raised to 7, one release leaves four and admits up to three.
    while (static_cast<int>(m_running.size()) < m_limit && !m_waiting.empty()) {
        const CString next = m_waiting.front();
        m_waiting.pop_front();
        // The slot is taken before the signal, so a listener's TryAcquire for this id returns
        // true.
        m_running.insert(next);
        Admitted.Emit(&next);
    }
}

void TransferQueue::RemoveWaiting(const CString& id) {
    auto it = std::find(m_waiting.begin(), m_waiting.end(), id);
    if (it != m_waiting.end()) m_waiting.erase(it);
}

bool TransferQueue::IsWaiting(const CString& id) const {
    return std::find(m_waiting.begin(), m_waiting.end(), id) != m_waiting.end();
}
