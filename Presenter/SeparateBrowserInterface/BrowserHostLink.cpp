/*
 * Forwards the main window's calls to the link installed through one unowned pointer. With none
 * installed, starting, stopping and dispatching do nothing and the check answers 1, so a polling
 * caller sees a running host.
 */
#include "Presenter/SeparateBrowserInterface/BrowserHostLink.h"

#include "platform/win32/Window.h"

namespace {
IBrowserHostLink* g_link = nullptr;
HWND g_window = nullptr;
}  // namespace

void StartBrowserHost() {
    if (g_link) g_link->Start();
}

int CheckBrowserHost() { return g_link ? g_link->Check() : 1; }

void StopBrowserHost() {
    if (g_link) g_link->Stop();
}

UINT BrowserHostMessage() {
    static const UINT message = RegisterWindowMessageW(u"namepipe data comming");
    return message;
}

void SetBrowserHostWindow(HWND window) { g_window = window; }

void DispatchBrowserHostMessage(const char* buffer, int length) {
    if (g_link) g_link->Dispatch(buffer, length);
}

void FreeBrowserHostBuffer(char* buffer) { delete[] buffer; }

void SetBrowserHostLinkForTesting(IBrowserHostLink* link) { g_link = link; }
