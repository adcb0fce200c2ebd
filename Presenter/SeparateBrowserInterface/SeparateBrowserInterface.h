#pragma once
// The link to one window of the browser host: the view object of a browser presenter. Each operation
// writes one message to the host (docs/browser-host-pipes.md) under the link's serviceId, the page key;
// what the host sends for that serviceId comes back as the event signal's (code, argument). Around it,
// process-wide: the host's start and watchdog, the maps from serviceId to link and to the host's window
// handle, and the dispatch of every message received. User-interface thread only.
#include <map>
#include <string>
#include <utility>

#include "base/CString.h"
#include "base/Signal.h"

// The argument of a page request with a reply: the two texts in the order the dispatch table gives.
using BrowserHostPair = std::pair<CString, CString>;

class ISeparateBrowserInterface {
public:
    // In the places of a view's signals; this link never raises these two.
    Signal<> ReadySignal;
    Signal<> SecondSignal;
    // (event code, argument): a CString*, or a BrowserHostPair* for the requests with a reply; alive
    // only during the emission.
    Signal<int, void*> EventSignal;

    // languageIndex: 0 Simplified Chinese, 1 Traditional Chinese, 2 English.
    virtual void CreateView(int languageIndex, const CString& pageKey) = 0;
    virtual void CloseView() = 0;
    virtual ~ISeparateBrowserInterface() = default;
    virtual void InitBrowserInfo(const CString& title, const CString& startUrl, int maximised, int topMost) = 0;
    // Whether the window's pages get the page bridge (by default they do): off for a page of a site the
    // client did not open itself, which another page asked for. Before InitBrowserInfo.
    virtual void SetPageBridge(bool on) { (void)on; }
    virtual void ActiveWindow() = 0;
    virtual void UpdateToUrl(const CString& url) = 0;
    virtual void ShowResultTips(int kind) = 0;
    // The host's window handle for this serviceId; 0 until the host has reported one.
    virtual int GetWindowHandle() = 0;
    virtual void ExeCallbackList(const CString& replyJson, const CString& callbackId) = 0;
    virtual void SetLoginState(const int& state) = 0;
    virtual void SetWatermarkText(const CString& text) = 0;
    virtual void ShowTotastTips(int code) = 0;
};

class CSeparateBrowserInterface : public ISeparateBrowserInterface {
public:
    // Leaves the maps where they still point at this link.
    ~CSeparateBrowserInterface() override;

    void CreateView(int languageIndex, const CString& pageKey) override;
    void CloseView() override;
    void InitBrowserInfo(const CString& title, const CString& startUrl, int maximised, int topMost) override;
    void SetPageBridge(bool on) override { m_pageBridge = on; }
    void ActiveWindow() override;
    void UpdateToUrl(const CString& url) override;
    void ShowResultTips(int kind) override;
    int GetWindowHandle() override;
    void ExeCallbackList(const CString& replyJson, const CString& callbackId) override;
    void SetLoginState(const int& state) override;
    void SetWatermarkText(const CString& text) override;
    void ShowTotastTips(int code) override;
    virtual void SetWatermarkVisible(const int& visible);

    // The page key in UTF-8; empty until CreateView.
    const std::string& ServiceId() const { return m_serviceId; }

private:
    std::string m_serviceId;
    CString m_language;  // "zh-CN", "zh-TW" or "en-US" from CreateView
    bool m_pageBridge = true;
};

// serviceId → link (not owned): CreateView adds (a serviceId already there keeps its link), CloseView and
// ClearBrowserHostMaps remove.
std::map<std::string, ISeparateBrowserInterface*>& BrowserViewMap();
// serviceId → the host's window handle, set by each "WindowHandle" message.
std::map<std::string, int>& BrowserWindowHandleMap();

// Restarts the pipes and starts the host program "Tessiv" beside the client's program with "/pid=<pid>"
// and "/version=<Version of the string resources>". A program that cannot be started is logged once (until
// a start succeeds) and tried again by the next CheckBrowserHost.
void StartBrowserHost();
// 1 while the host last started runs; otherwise reaps it, clears the maps, starts a new host and returns 0.
int CheckBrowserHost();
void ClearBrowserHostMaps();

// The translated tip of a result kind of a browser window (0 no number ... 6 the call assistant); empty
// for an unknown kind.
CString BrowserResultTipText(int kind);
// One message from the host: 1 when it was a JSON object with the string members "type" and "serviceId",
// else 0 (dropped). The caller frees the buffer.
int DispatchBrowserHostMessage(const char* buffer, std::size_t size);
// The process id of the host last started; 0 when none runs from this client's view.
unsigned long BrowserHostProcessId();
