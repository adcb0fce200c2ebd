#pragma once
// Waits, without sleeping, for another process to write a file: true when `name` exists in `folder`
// or appears there (written and closed, or renamed into place) within `timeoutMs`.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

inline bool WaitForFile(const std::string& folder, const std::string& name, int timeoutMs = 10000) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    bool seen = ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0 &&
                std::filesystem::exists(folder + "/" + name);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    alignas(inotify_event) char buffer[4096];
    while (!seen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; n > 0 && at < n;) {
            auto* e = reinterpret_cast<inotify_event*>(buffer + at);
            if (e->len && name == e->name) seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(fd);
    return seen;
}
