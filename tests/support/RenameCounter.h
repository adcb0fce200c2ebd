#pragma once
// Counts, from its creation on, the times a file named `name` was renamed into `folder` (a profile
// write replaces its file by one rename, so this counts the file's rewrites).
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

class RenameCounter {
public:
    RenameCounter(const std::string& folder, std::string name)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(std::move(name)) {
        // Creations are watched too: the kernel merges an event into an identical one still unread, and
        // each rewrite creates its temporary file between two renames.
        ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~RenameCounter() { ::close(m_fd); }
    RenameCounter(const RenameCounter&) = delete;
    RenameCounter& operator=(const RenameCounter&) = delete;

    int Count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buffer + at);
                if ((e->mask & IN_MOVED_TO) && e->len && m_name == e->name) ++m_count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return m_count;
    }

private:
    int m_fd;
    std::string m_name;
    int m_count = 0;
};
