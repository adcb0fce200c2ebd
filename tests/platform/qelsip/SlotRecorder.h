/*
 * Each listener override turns its callback into a Slot and ends in Push, which notes the calling
 * thread, appends under the mutex and wakes the waiters. The readers copy out under the same
 * mutex, so a test may look while another thread still reports. Slots stay in order of arrival
 * until Clear, so a wait is also met by a slot recorded before it began; to wait for a new one,
 * take Size() before the action and pass it as `from`.
 */
#pragma once
// A listener of the SIP user agent that records every slot call (number, arguments, thread) and lets a
// test wait for the ones it expects.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/qelsip/QelSipUA.h"
#include "platform/win32/testing/TestWaitScale.h"

namespace qelsiptest {

struct Slot {
    int slot = 0;
    int line = 0;                 // slot 1: the code; slot 9: the digit
    std::vector<long long> args;  // the further integer and flag arguments, in order
    bool hasText = false;         // slots 15 and 16: whether an extension text came (not null)
    // Empty for a null text as well as for one of length 0; hasText tells them apart.
    std::string text;
    std::thread::id thread;
};

class SlotRecorder : public XQ::QelSipUaListener {
public:
    std::vector<Slot> Slots() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_slots;
    }
    std::vector<Slot> SlotsNumbered(int slot) const {
        std::vector<Slot> out;
        for (const Slot& s : Slots()) {
            if (s.slot == slot) out.push_back(s);
        }
        return out;
    }
    // The first recorded slot (at or after position `from`) that `match` accepts, waiting up to timeoutMs.
    std::optional<Slot> WaitFor(const std::function<bool(const Slot&)>& match, int timeoutMs = 20000,
                                std::size_t from = 0) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<Slot> found;
        // The predicate runs with m_mutex held, so `match` must not call back into the recorder:
        // the mutex is not recursive. It is tried once before any sleep and again from `from`
        // after each wake-up; on a time-out `found` stays empty.
        m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs) * win32::kTestWaitScale, [&] {
            for (std::size_t i = from; i < m_slots.size(); ++i) {
                if (match(m_slots[i])) return found = m_slots[i], true;
            }
            return false;
        });
        return found;
    }
    std::optional<Slot> WaitForSlot(int slot, int timeoutMs = 20000, std::size_t from = 0) const {
        return WaitFor([slot](const Slot& s) { return s.slot == slot; }, timeoutMs, from);
    }
    // Searches from the first slot, so an earlier call on the same line can satisfy it unless
    // Clear came between.
    std::optional<Slot> WaitForSlotOfLine(int slot, int line, int timeoutMs = 20000) const {
        return WaitFor([=](const Slot& s) { return s.slot == slot && s.line == line; }, timeoutMs);
    }
    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_slots.size();
    }
    // Positions taken from Size() earlier no longer fit: with `from` 5, the next five slots would
    // be passed over.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots.clear();
    }

    void OnRegState(int code) override { Add(1, code); }
    void OnUnused2(int value) override { Add(2, value); }
    void OnCallOutgoing(int line) override { Add(3, line); }
    void OnCallEarly(int line) override { Add(4, line); }
    void OnCallFailed(int line) override { Add(5, line); }
    void OnCallConnected(int line) override { Add(6, line); }
    void OnCallHoldState(int line, bool held) override { Add(7, line, {held}); }
    void OnCallDisconnected(int line) override { Add(8, line); }
    void OnDtmfReceived(int digit) override { Add(9, digit); }
    void OnMediaEvent13(int line, int stream, int window, bool on, int width, int height) override {
        Add(10, line, {stream, window, on, width, height});
    }
    void OnMediaEvent14(int line, int window, bool on) override { Add(11, line, {window, on}); }
    void OnMediaEvent15(int line, int code) override { Add(12, line, {code}); }
    void OnMediaEvent18(int line, bool on, int a, int b) override { Add(13, line, {on, a, b}); }
    void OnMediaEvent17(int line, bool on, int a) override { Add(14, line, {on, a}); }
    void OnIncomingCallEx(int line, const char* extension, int length) override { AddText(15, line, extension, length); }
    void OnCallConnectedEx(int line, const char* extension, int length) override { AddText(16, line, extension, length); }
    void OnCallDisconnectedEx(int line, int reason) override { Add(17, line, {reason}); }
    void OnUnused18(int value) override { Add(18, value); }

private:
    void Add(int slot, int line, std::vector<long long> args = {}) { Push({slot, line, std::move(args), false, {}, {}}); }
    void AddText(int slot, int line, const char* text, int length) {
        // The text is cut by `length`, not by a terminator, and the length is kept in args even
        // when the text is null.
        Slot s{slot, line, {length}, text != nullptr, text ? std::string(text, static_cast<std::size_t>(length)) : "", {}};
        Push(std::move(s));
    }
    void Push(Slot s) {
        s.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots.push_back(std::move(s));
        // All are woken because waiters may be looking for different slots.
        m_arrived.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Slot> m_slots;
};

}  // namespace qelsiptest
