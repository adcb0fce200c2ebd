#pragma once
// A network of the test's making: its connectivity is what the test sets, and Set tells the listeners
// (as GIO does, from the calling thread). Puts itself in place for its lifetime.
#include <map>

#include "platform/win32/desktop/NetworkList.h"

namespace win32 {

class FakeNetworkMonitor : public INetworkMonitor {
public:
    FakeNetworkMonitor() { SetNetworkMonitorForTesting(this); }
    ~FakeNetworkMonitor() override { SetNetworkMonitorForTesting(nullptr); }
    FakeNetworkMonitor(const FakeNetworkMonitor&) = delete;
    FakeNetworkMonitor& operator=(const FakeNetworkMonitor&) = delete;

    void Set(DWORD connectivity) {
        m_connectivity = connectivity;
        for (auto& [id, listener] : m_listeners) listener(connectivity);
    }

    DWORD Connectivity() override { return m_connectivity; }
    int AddListener(std::function<void(DWORD)> listener) override {
        m_listeners[++m_next] = std::move(listener);
        return m_next;
    }
    void RemoveListener(int id) override { m_listeners.erase(id); }

private:
    DWORD m_connectivity = NLM_CONNECTIVITY_IPV4_INTERNET;
    std::map<int, std::function<void(DWORD)>> m_listeners;
    int m_next = 0;
};

}  // namespace win32
