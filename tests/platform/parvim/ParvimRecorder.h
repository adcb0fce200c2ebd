#pragma once
// Records what an XMPP library reports through the flat callbacks, with the thread of each call, so
// that tests can wait (bounded, see win32::kTestWaitScale) for events and check where they ran.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/parvim/Parvim.h"
#include "platform/win32/Thread.h"
#include "platform/win32/testing/TestWaitScale.h"

namespace parvimtest {

struct Event {
    enum Kind { Started, Connected, Disconnected, Ended, Message, Presence, Result, Request, Stage };
    Event(Kind kind = Started, int handle = 0, std::string a = {}, std::string b = {}, std::string c = {}, int n = 0)
        : kind(kind), handle(handle), a(std::move(a)), b(std::move(b)), c(std::move(c)), n(n) {}

    Kind kind;
    int handle;
    std::string a, b, c;  // connected: jid; message: from, stanza; presence: jid, stanza, resource;
                          // result: reply; request: ns, stanza
    int n;                // disconnected: reason; presence: code; result: id; request: 1 for set; stage
    DWORD thread = 0;
};

class Recorder {
public:
    Recorder() { s_current = this; }
    ~Recorder() { s_current = nullptr; }

    // Registers the recorder's callbacks under `handle`.
    void Listen(parvim::IParvim& lib, int handle) {
        lib.InitListener(handle);
        lib.RegLoginListener(handle, &OnConnected, &OnDisconnected, &OnStage, &OnStarted, &OnEnded);
        lib.RegSessionListener(handle, &OnMessage);
        lib.RegIqRequestListener(handle, &OnResult, &OnGet, &OnSet);
        lib.RegFriendListListener(handle, &OnPresence, &OnOwnPresence);
    }

    // Waits (real time, bounded) for the first event at index `from` or later that matches.
    bool WaitFor(const std::function<bool(const Event&)>& match, Event* found = nullptr, std::size_t from = 0,
                 int timeoutMs = 15000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs) * win32::kTestWaitScale, [&] {
            for (std::size_t i = from; i < m_events.size(); ++i) {
                if (match(m_events[i])) {
                    if (found) *found = m_events[i];
                    return true;
                }
            }
            return false;
        });
    }
    bool WaitFor(int handle, Event::Kind kind, Event* found = nullptr, std::size_t from = 0) {
        return WaitFor([&](const Event& e) { return e.handle == handle && e.kind == kind; }, found, from);
    }
    bool WaitForCount(int handle, Event::Kind kind, int count, int timeoutMs = 15000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs) * win32::kTestWaitScale,
                                  [&] { return CountLocked(handle, kind) >= count; });
    }
    // The number of events so far: pass it as `from` to wait for later ones only.
    std::size_t Mark() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    int Count(int handle, Event::Kind kind) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(handle, kind);
    }

    // What the IQ-request callbacks do with the handled byte.
    unsigned char handleRequests = 0;
    // Runs on the network thread inside thread-started / thread-ended (a dispatcher registers there).
    std::function<void(int)> onStarted, onEnded;

private:
    int CountLocked(int handle, Event::Kind kind) const {
        int n = 0;
        for (const auto& e : m_events) n += e.handle == handle && e.kind == kind;
        return n;
    }
    void Add(Event e) {
        e.thread = GetCurrentThreadId();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
        m_changed.notify_all();
    }
    static void OnConnected(int h, const char* jid) { s_current->Add({Event::Connected, h, jid}); }
    static void OnDisconnected(int h, int reason) { s_current->Add({Event::Disconnected, h, {}, {}, {}, reason}); }
    static void OnStage(int h, int stage, int) { s_current->Add({Event::Stage, h, {}, {}, {}, stage}); }
    static void OnStarted(int h) {
        if (s_current->onStarted) s_current->onStarted(h);
        s_current->Add({Event::Started, h});
    }
    static void OnEnded(int h) {
        if (s_current->onEnded) s_current->onEnded(h);
        s_current->Add({Event::Ended, h});
    }
    static void OnMessage(int h, const char* from, const char* stanza) {
        s_current->Add({Event::Message, h, from, stanza});
    }
    static void OnResult(int h, const char* reply, int id) { s_current->Add({Event::Result, h, reply, {}, {}, id}); }
    static void OnGet(int h, const char* ns, const char* stanza, unsigned char* handled) {
        *handled = s_current->handleRequests;
        s_current->Add({Event::Request, h, ns, stanza, {}, 0});
    }
    static void OnSet(int h, const char* ns, const char* stanza, unsigned char* handled) {
        *handled = s_current->handleRequests;
        s_current->Add({Event::Request, h, ns, stanza, {}, 1});
    }
    static void OnPresence(int h, const char* jid, const char* resource, unsigned char code, const char* stanza) {
        s_current->Add({Event::Presence, h, jid, stanza, resource, code});
    }
    static void OnOwnPresence(int h, const char* jid, const char* resource, unsigned char code, const char* stanza) {
        s_current->Add({Event::Presence, h, jid, stanza, std::string("own:") + resource, code});
    }

    static inline Recorder* s_current = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

}  // namespace parvimtest
