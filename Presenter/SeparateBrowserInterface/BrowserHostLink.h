#pragma once
// The main window's share of the link to the browser host program: it starts the host when it
// initialises, asks every second whether the host still runs (a host that ended is started again and
// the window tells its presenter), hands the host's messages, which the link's reader posts to the
// window with BrowserHostMessage, to DispatchBrowserHostMessage, and stops the link when it goes.
// Until the link is part of the client no host is started: the host counts as running and no message
// comes. User-interface thread only.
#include <memory>

#include "platform/win32/Win32Types.h"

// (Re)starts the link's threads and the host program.
void StartBrowserHost();
// 1 while the host runs; otherwise the link forgets its windows, starts the host again and answers 0.
int CheckBrowserHost();
// Ends the link's threads (the main window's destructor).
void StopBrowserHost();
// The registered message that carries a received buffer (wParam) and its length (lParam) to the main
// window; the window frees the buffer with FreeBrowserHostBuffer after the call.
UINT BrowserHostMessage();
// The window whose BrowserHostMessage the link posts (null: none).
void SetBrowserHostWindow(HWND window);
void DispatchBrowserHostMessage(const char* buffer, int length);
void FreeBrowserHostBuffer(char* buffer);

// What tests put in place of the link (not owned; null puts the stand-in back).
class IBrowserHostLink {
public:
    virtual ~IBrowserHostLink() = default;
    virtual void Start() = 0;
    virtual int Check() = 0;
    virtual void Stop() = 0;
    virtual void Dispatch(const char* buffer, int length) = 0;
};
void SetBrowserHostLinkForTesting(IBrowserHostLink* link);
