#pragma once
// Waits for a file that another process writes: true when `name` was written and closed in `folder`
// (or is there already) within 10 s. Watches the folder (inotify); nothing sleeps.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline bool WaitForFile(const std::string& folder, const std::string& name) {
    int fd = ::inotify_init1(IN_CLOEXEC);
    bool seen = ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0 &&
                std::filesystem::exists(folder + "/" + name);
    alignas(inotify_event) char buffer[4096];
    for (int rounds = 0; !seen && rounds < 100; ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; n > 0 && at < n;) {
            auto* e = reinterpret_cast<inotify_event*>(buffer + at);
            if (e->len && name == e->name) seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(fd);
    return seen;
}
