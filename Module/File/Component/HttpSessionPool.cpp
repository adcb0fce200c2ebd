/*
 * Keeps idle connections in one queue shared by all services, oldest first, behind one mutex. Give
 * appends with the current tick count, and Take first drops what is too old for its service, then
 * hands out the newest match. Sessions to be closed are moved into locals declared before the
 * lock, so they are destroyed after it.
 */
#include "Module/File/Component/HttpSessionPool.h"

#include <Poco/String.h>

#include <iterator>
#include <utility>

#include "platform/win32/Clock.h"

std::string HttpSessionPool::KeyOf(const Poco::URI& uri) {
    return Poco::toLower(uri.getScheme()) + "://" + Poco::toLower(uri.getHost()) + ":" + std::to_string(uri.getPort());
}

std::unique_ptr<HttpStreamSession> HttpSessionPool::Take(const Poco::URI& uri) {
    const std::string key = KeyOf(uri);
    const std::uint32_t now = GetTickCount();
    std::unique_ptr<HttpStreamSession> found;
    std::deque<Idle> stale;  // closed once the lock is let go
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        // The unsigned difference survives the tick count's wrap: stored at 4294967000 and taken
        // at 100, a connection is 396 ms old and stays.
        if (it->key == key && now - it->since > kMaxIdleMs) {
            stale.push_back(std::move(*it));
            it = m_idle.erase(it);
        } else {
            ++it;
        }
    }
    // the newest of the service's connections: the likeliest to be open still
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if (it->key != key) continue;
        found = std::move(it->session);
        // A reverse iterator's base is one element further on, so the next one's base is the
        // element itself.
        m_idle.erase(std::next(it).base());
        break;
    }
    return found;
}

void HttpSessionPool::Give(const Poco::URI& uri, std::unique_ptr<HttpStreamSession> session) {
    if (!session) return;
    std::unique_ptr<HttpStreamSession> oldest;  // closed once the lock is let go
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.size() >= kMaxIdle) {
        oldest = std::move(m_idle.front().session);
        m_idle.pop_front();
    }
    m_idle.push_back(Idle{KeyOf(uri), std::move(session), GetTickCount()});
}

std::size_t HttpSessionPool::IdleCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.size();
}
