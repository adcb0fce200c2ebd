/*
 * Turns GIO's network signal into ConnectivityChanged calls on the thread that made a manager. A
 * single monitor runs a GLib loop in its own thread and calls its listeners there; each manager's
 * listener only posts a message to that manager's hidden window. The window's thread then drops
 * repeats and calls the sinks, so the sink map and the last value are used without a lock. Only
 * the monitor's listener map and the choice of monitor are shared between threads, each under its
 * own mutex.
 */
#include "platform/win32/desktop/NetworkList.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace win32 {
namespace {

constexpr UINT kChanged = WM_USER + 1;

// GIO's monitor, living in a thread of its own so that its changes arrive whatever loop the client runs.
class GioNetworkMonitor : public INetworkMonitor {
public:
    GioNetworkMonitor() {
        std::promise<void> ready;
        // The context becomes the thread's default before the monitor is asked for, so that what
        // the monitor attaches to the default context is run by this loop.
        m_thread = StartThread([this, &ready] {
            g_main_context_push_thread_default(m_context);
            m_monitor = g_network_monitor_get_default();
            g_signal_connect(m_monitor, "network-changed", G_CALLBACK(&GioNetworkMonitor::OnChanged), this);
            ready.set_value();
            g_main_loop_run(m_loop);
        });
        // Connectivity() reads m_monitor without a lock, so the constructor may not return before
        // the thread has set it.
        ready.get_future().wait();
    }
    // Lives as long as the process (the monitor is GIO's singleton).

    DWORD Connectivity() override {
        // Only full connectivity counts: a captive portal or a limited network is reported as
        // disconnected.
        return g_network_monitor_get_connectivity(m_monitor) == G_NETWORK_CONNECTIVITY_FULL
                   ? NLM_CONNECTIVITY_IPV4_INTERNET
                   : NLM_CONNECTIVITY_DISCONNECTED;
    }
    int AddListener(std::function<void(DWORD)> listener) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners[++m_next] = std::move(listener);
        return m_next;
    }
    // OnChanged holds the same mutex while it calls, so once this returns the listener is neither
    // running nor called again. For the same reason a listener must not add or remove listeners:
    // it would lock the mutex twice.
    void RemoveListener(int id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.erase(id);
    }

private:
    static void OnChanged(GNetworkMonitor*, gboolean, gpointer self) {
        auto* m = static_cast<GioNetworkMonitor*>(self);
        DWORD now = m->Connectivity();
        std::lock_guard<std::mutex> lock(m->m_mutex);
        for (auto& [id, listener] : m->m_listeners) listener(now);
    }

    GMainContext* m_context = g_main_context_new();
    GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
    GNetworkMonitor* m_monitor = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<int, std::function<void(DWORD)>> m_listeners;
    int m_next = 0;
};

std::mutex g_monitorMutex;
INetworkMonitor* g_testMonitor = nullptr;

INetworkMonitor& Monitor() {
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    if (g_testMonitor) return *g_testMonitor;
    // Made at the first use without a test's monitor, and left undestroyed because its thread
    // keeps running.
    static GioNetworkMonitor* gio = new GioNetworkMonitor;
    return *gio;
}

}  // namespace

void SetNetworkMonitorForTesting(INetworkMonitor* monitor) {
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    g_testMonitor = monitor;
}

}  // namespace win32

NetworkListManager::NetworkListManager() {
    Create(nullptr, u"network list", WS_POPUP);
    HWND window = m_hWnd;
    m_last = win32::Monitor().Connectivity();
    // The listener captures the window's handle and not the manager, so the monitor's thread
    // touches none of the manager's members.
    m_listener = win32::Monitor().AddListener(
        [window](DWORD connectivity) { PostMessageW(window, win32::kChanged, connectivity, 0); });
}

NetworkListManager::~NetworkListManager() {
    // The listener goes first, so that nothing is posted to a destroyed window.
    win32::Monitor().RemoveListener(m_listener);
    DestroyWindow();
}

HRESULT NetworkListManager::GetConnectivity(DWORD* connectivity) {
    if (!connectivity) return E_FAIL;
    *connectivity = win32::Monitor().Connectivity();
    return S_OK;
}

HRESULT NetworkListManager::Advise(INetworkListManagerEvents* sink, DWORD* cookie) {
    if (!sink || !cookie) return static_cast<HRESULT>(0x80004003);  // E_POINTER
    *cookie = m_nextCookie++;
    // The sink is not owned: it has to live until its Unadvise. It is not told the present state,
    // only later changes.
    m_sinks[*cookie] = sink;
    return S_OK;
}

HRESULT NetworkListManager::Unadvise(DWORD cookie) {
    return m_sinks.erase(cookie) ? S_OK : static_cast<HRESULT>(CONNECT_E_NOCONNECTION);
}

bool NetworkListManager::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    if (msg != win32::kChanged) return false;
    result = 0;
    // GIO reports every change of the routes; the sinks hear of changes of the connectivity only
    if (static_cast<DWORD>(wParam) == m_last) return true;
    // Stored before the sinks are called, so a handler that runs a message loop compares against
    // the new value.
    m_last = static_cast<DWORD>(wParam);
    auto sinks = m_sinks;  // a sink may unadvise from its handler
    // The copy keeps the iteration valid and the lookup skips a sink removed by an earlier one; a
    // sink added meanwhile waits for the next change.
    for (auto& [cookie, sink] : sinks)
        if (m_sinks.count(cookie)) sink->ConnectivityChanged(static_cast<DWORD>(wParam));
    result = 0;
    return true;
}
