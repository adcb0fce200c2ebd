#pragma once
// The main window's share of the browser-host link, played by a plain window of the win32 layer: its
// initialisation starts the host and becomes the receiver of the pipe's messages ("namepipe data
// comming"), which it hands to DispatchBrowserHostMessage and frees; with `watchdog` its timer 50000
// calls CheckBrowserHost every second; its destruction stops the link.
#include <string>
#include <vector>

#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "platform/win32/WindowImpl.h"

class MainWindowStandIn : public win32::WindowImpl {
public:
    static constexpr UINT_PTR kWatchdogTimer = 50000;

    explicit MainWindowStandIn(bool watchdog = false) {
        Create(nullptr, u"main", WS_POPUP);
        StartBrowserHost();
        if (watchdog) ::SetTimer(m_hWnd, kWatchdogTimer, 1000, nullptr);
        m_message = RegisterWindowMessageW(u"namepipe data comming");
        CNamePipeServer::Instance().SetReceiver(m_hWnd, m_message);
    }
    ~MainWindowStandIn() override {
        CNamePipeServer::Instance().Stop();
        DestroyWindow();
    }

    // DispatchBrowserHostMessage's result for each message received, the messages themselves, and the
    // watchdog's restarts.
    std::vector<int> results;
    std::vector<std::string> messages;
    int restarts = 0;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        result = 0;
        if (msg == m_message && m_message) {
            messages.emplace_back(reinterpret_cast<const char*>(wParam), static_cast<std::size_t>(lParam));
            results.push_back(DispatchBrowserHostMessage(reinterpret_cast<const char*>(wParam),
                                                         static_cast<std::size_t>(lParam)));
            CNamePipeServer::FreeBuffer(wParam);
            return true;
        }
        if (msg == WM_TIMER && wParam == kWatchdogTimer) {
            if (CheckBrowserHost() == 0) ++restarts;
            return true;
        }
        return false;
    }

private:
    UINT m_message = 0;
};
