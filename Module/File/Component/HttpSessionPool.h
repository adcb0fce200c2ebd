#pragma once
// Idle kept-alive connections of small downloads, by scheme, host and port: a download that read its
// answer to the end gives its connection back, and the next one to the same service takes it instead of
// opening one (and, over TLS, shaking hands again). At most kMaxIdle are kept; one left idle longer than
// kMaxIdleMs is closed instead of taken, before the service would close it. Any thread.
#include <Poco/URI.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Module/File/Component/HttpStreamSession.h"

class HttpSessionPool {
public:
    static constexpr std::size_t kMaxIdle = 6;
    static constexpr std::uint32_t kMaxIdleMs = 4000;

    // An idle connection to the URI's service, or null.
    std::unique_ptr<HttpStreamSession> Take(const Poco::URI& uri);
    // Keeps a connection whose last answer was read whole; the oldest idle one goes when full.
    void Give(const Poco::URI& uri, std::unique_ptr<HttpStreamSession> session);
    std::size_t IdleCount();

private:
    struct Idle {
        std::string key;
        std::unique_ptr<HttpStreamSession> session;
        std::uint32_t since;
    };
    static std::string KeyOf(const Poco::URI& uri);
    std::mutex m_mutex;
    std::deque<Idle> m_idle;  // oldest first
};
