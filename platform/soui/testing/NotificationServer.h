#pragma once
// For tests of desktop notifications: the notification service ("org.freedesktop.Notifications") on the
// session bus at `busAddress`, served from a thread of its own. It keeps what it is asked to show and
// plays the user: a click on a notification's default action, or its closing.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SOUI {

class NotificationServer {
public:
    struct Shown {
        unsigned id = 0;
        std::string summary, body, icon;
        std::vector<std::string> actions;  // key, label, key, label ...
    };

    explicit NotificationServer(const std::string& busAddress);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // True once it holds its name on the bus.
    bool Ok() const { return m_ok; }
    std::vector<Shown> Notifications() const;
    std::vector<unsigned> Closed() const;
    void Click(unsigned id, const std::string& action = "default");
    void Expire(unsigned id);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    bool m_ok = false;
};

}  // namespace SOUI
