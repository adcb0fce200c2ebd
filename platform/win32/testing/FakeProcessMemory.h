#pragma once
// Process memory figures the test sets, and a count of the trims asked for. Installs itself for its
// lifetime.
#include <atomic>
#include <cstdint>

#include "platform/win32/ProcessMemory.h"

namespace win32 {

class FakeProcessMemory : public IProcessMemory {
public:
    FakeProcessMemory() { SetProcessMemory(this); }
    ~FakeProcessMemory() override { SetProcessMemory(nullptr); }

    // What WorkingSetBytes reports; `readable` false makes it fail.
    void SetWorkingSet(std::uint64_t bytes, bool readable = true) {
        m_bytes = bytes;
        m_readable = readable;
    }
    int Trims() const { return m_trims; }

    bool WorkingSetBytes(std::uint64_t& bytes) override {
        if (!m_readable) return false;
        bytes = m_bytes;
        return true;
    }
    bool TrimWorkingSet() override {
        ++m_trims;
        return true;
    }

private:
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<bool> m_readable{true};
    std::atomic<int> m_trims{0};
};

}  // namespace win32
