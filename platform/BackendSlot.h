#pragma once
// The backend a platform layer uses: the real one, made on first use, or a double a test put in place
// (not owned) until the test takes it away again. Safe to read from any thread.
#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

template <class Interface>
class BackendSlot {
public:
    using Factory = std::unique_ptr<Interface> (*)();
    constexpr explicit BackendSlot(Factory makeReal) : m_makeReal(makeReal) {}

    Interface& Get() {
        if (Interface* testing = m_testing.load()) return *testing;
        std::call_once(m_once, [this] { m_real = m_makeReal(); });
        return *m_real;
    }
    // nullptr puts the real backend back.
    void SetForTesting(Interface* backend) { m_testing.store(backend); }

private:
    Factory m_makeReal;
    std::atomic<Interface*> m_testing{nullptr};
    std::once_flag m_once;
    std::unique_ptr<Interface> m_real;
};

}  // namespace platform
