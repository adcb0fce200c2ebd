#pragma once
// A clock that moves only when the test says so. Installs itself for its lifetime.
#include <atomic>

#include "platform/win32/Clock.h"

namespace win32 {

class ManualTickSource : public ITickSource {
public:
    explicit ManualTickSource(std::uint64_t startMs = 1000000);
    ~ManualTickSource() override;

    std::uint64_t NowMs() override { return m_now.load(); }
    bool IsManual() const override { return true; }
    // Moves time on and wakes every message loop.
    void Advance(std::uint64_t ms);

private:
    std::atomic<std::uint64_t> m_now;
};

}  // namespace win32
