#pragma once
// Internet connectivity and its changes, in the shape of the network list manager: a sink advised on a
// thread gets ConnectivityChanged on that thread, from its message loop, each time the connectivity
// differs from the one reported before (the one at the manager's creation, at first). The facts come from GIO's
// network monitor (watched from a thread of its own), or from a test's monitor while one is installed.
#include <functional>
#include <map>

#include "platform/win32/Shell.h"
#include "platform/win32/WindowImpl.h"

constexpr DWORD NLM_CONNECTIVITY_DISCONNECTED = 0;
constexpr DWORD NLM_CONNECTIVITY_IPV4_INTERNET = 0x40;
constexpr DWORD NLM_CONNECTIVITY_IPV6_INTERNET = 0x400;
constexpr DWORD CONNECT_E_NOCONNECTION = 0x80040200;

class INetworkListManagerEvents {
public:
    virtual ~INetworkListManagerEvents() = default;
    virtual HRESULT ConnectivityChanged(DWORD connectivity) = 0;
};

class NetworkListManager : private win32::WindowImpl {
public:
    // Made on the thread whose loop delivers the events.
    NetworkListManager();
    ~NetworkListManager() override;

    HRESULT GetConnectivity(DWORD* connectivity);
    // E_POINTER for a null sink or cookie.
    HRESULT Advise(INetworkListManagerEvents* sink, DWORD* cookie);
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    HRESULT Unadvise(DWORD cookie);

private:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    std::map<DWORD, INetworkListManagerEvents*> m_sinks;
    DWORD m_nextCookie = 1;
    int m_listener = 0;
    DWORD m_last = 0;
};

namespace win32 {

// Where connectivity comes from. The listener may be called on any thread.
class INetworkMonitor {
public:
    virtual ~INetworkMonitor() = default;
    // NLM_CONNECTIVITY_ flags.
    virtual DWORD Connectivity() = 0;
    // Returns an id for RemoveListener.
    virtual int AddListener(std::function<void(DWORD connectivity)> listener) = 0;
    virtual void RemoveListener(int id) = 0;
};

// Not owned; null puts GIO's back. Install it before the managers are made.
void SetNetworkMonitorForTesting(INetworkMonitor* monitor);

}  // namespace win32
