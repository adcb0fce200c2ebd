#pragma once
// Sessions of the XMPP library layer alone (parvim over gloox), the reference of the message
// benchmarks: a sender whose receipts from the message service are counted and a receiver whose chat
// messages are counted. The library's callbacks run on its network threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/parvim/GlooxParvim.h"

class LibrarySessions {
public:
    static constexpr int kSender = 1;
    static constexpr int kReceiver = 2;

    explicit LibrarySessions(int waitMs) : m_waitMs(waitMs) {
        s_self = this;
        lib = parvim::CreateGlooxParvim();
    }
    ~LibrarySessions() {
        lib.reset();
        s_self = nullptr;
    }

    // Signs the session in and makes it available with `presence`; false after the wait.
    bool SignIn(int handle, const char* fullJid, const char* password, int port, const char* presence = "<presence/>") {
        lib->InitListener(handle);
        lib->RegLoginListener(handle, &OnConnected, nullptr, nullptr, nullptr, nullptr);
        lib->RegSessionListener(handle, &OnMessage);
        lib->RegFriendListListener(handle, &OnPresence, &OnPresence);
        return lib->Login(handle, fullJid, "localhost", password, port) == 1 &&
               WaitFor([&] { return connected[handle]; }) && lib->SendPresence(handle, presence) == 1 &&
               WaitFor([&] { return available[handle]; });
    }
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(m_waitMs), pred);
    }
    long Receipts() {
        std::lock_guard<std::mutex> lock(mutex);
        return receipts;
    }

    std::unique_ptr<parvim::IParvim> lib;
    std::mutex mutex;
    std::condition_variable changed;
    bool connected[3] = {false, false, false};
    bool available[3] = {false, false, false};  // the server echoed the session's presence
    long receipts = 0;                          // at the sender
    std::atomic<long> received{0};              // chat messages at the receiver (its network thread counts)
    bool notifyReceived = false;                // wake waiters for each chat message at the receiver too

private:
    static void OnConnected(int handle, const char*) {
        std::lock_guard<std::mutex> lock(s_self->mutex);
        s_self->connected[handle] = true;
        s_self->changed.notify_all();
    }
    static void OnPresence(int handle, const char*, const char*, unsigned char, const char*) {
        std::lock_guard<std::mutex> lock(s_self->mutex);
        s_self->available[handle] = true;
        s_self->changed.notify_all();
    }
    // Only the sender's receipts wake the waiting thread, unless notifyReceived asks for the receiver's
    // messages too.
    static void OnMessage(int handle, const char*, const char* stanza) {
        const std::string text(stanza);
        if (handle == kReceiver) {
            if (text.find("type='chat'") == std::string::npos) return;
            ++s_self->received;
            if (!s_self->notifyReceived) return;
            std::lock_guard<std::mutex> lock(s_self->mutex);
            s_self->changed.notify_all();
            return;
        }
        if (handle != kSender || text.find("<received") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(s_self->mutex);
        ++s_self->receipts;
        s_self->changed.notify_all();
    }

    static inline LibrarySessions* s_self = nullptr;
    int m_waitMs;
};
