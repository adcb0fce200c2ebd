#pragma once
// A window of the calling thread that keeps the (wParam, lParam) of every message of one kind it
// receives: what a test needs to see notifications posted to an owner's window.
#include <utility>
#include <vector>

#include "platform/win32/WindowImpl.h"

class RecordingWindow : public win32::WindowImpl {
public:
    using Received = std::vector<std::pair<WPARAM, LPARAM>>;

    explicit RecordingWindow(UINT message) : m_message(message) { Create(nullptr, u"recorder", WS_POPUP); }
    ~RecordingWindow() override { DestroyWindow(); }

    // Handles what has been posted to this thread so far and hands over what arrived.
    Received Take() {
        win32::PumpPendingMessages();
        return std::exchange(received, {});
    }

    Received received;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (msg != m_message) return false;
        received.emplace_back(wParam, lParam);
        result = 0;
        return true;
    }

private:
    UINT m_message;
};
