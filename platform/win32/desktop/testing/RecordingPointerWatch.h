#pragma once
// A pointer watch that records what it was asked (and what the test wants it to answer); the test posts
// the watch's messages itself. `onClose` runs inside Close, so a test can look at the moment it is closed.
// Puts itself in place for its lifetime.
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/desktop/PointerWatch.h"

namespace win32 {

class RecordingPointerWatch : public IPointerWatch {
public:
    RecordingPointerWatch() { SetPointerWatchForTesting(this); }
    ~RecordingPointerWatch() override { SetPointerWatchForTesting(nullptr); }
    RecordingPointerWatch(const RecordingPointerWatch&) = delete;
    RecordingPointerWatch& operator=(const RecordingPointerWatch&) = delete;

    bool opens = true;  // what Open answers
    std::vector<std::string> calls;
    HWND window = nullptr;
    UINT message = 0;
    std::function<void()> onClose;

    bool Open(HWND w, UINT m) override {
        calls.push_back("open");
        if (!opens) return false;
        window = w;
        message = m;
        return true;
    }
    void Close() override {
        calls.push_back("close");
        if (onClose) onClose();
        window = nullptr;
    }
};

}  // namespace win32
