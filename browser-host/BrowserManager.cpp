/*
 * Turns the client's pipe messages into operations on browser windows, held in m_views by service
 * id, and passes the windows' own messages back to the pipe. Messages reach a message-only window
 * as a buffer address and length, are parsed, and go through Dispatch to the window of their id. A
 * closing window leaves m_views at once but waits in m_retired until a posted message destroys it,
 * because the close is often reported from inside that window's handlers. The end of the link or
 * of the client's process leads through OnClientGone and a posted WM_CLOSE to OnClose, which tears
 * down and quits.
 */
#include "browser-host/BrowserManager.h"

#include <json/json.h>

#include <algorithm>

#include "base/Logger.h"
#include "browser-host/BrowserDlg.h"
#include "browser-host/NamePipeClient.h"
#include "browser-host/PipeMessage.h"
#include "platform/win32/Display.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace tessiv {
namespace {

const char* const kManagerTag = "BrowserManager";
// Retired windows are destroyed from here, outside their own handlers.
constexpr UINT kMsgDestroyRetired = WM_USER + 1;

}  // namespace

// Takes over the process handle, which the destructor closes; the pipe is only referenced and must
// outlive the manager.
CBrowserManager::CBrowserManager(HANDLE clientProcess, NamePipeClient& pipe)
    : m_clientProcess(clientProcess), m_pipe(pipe), m_quit([](int code) { PostQuitMessage(code); }) {
    // The screen's density is read once, here, and the resulting scale is handed to the windows
    // made later.
    HDC screen = GetDC(nullptr);
    m_scale = ScaleOfPpi(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
}

CBrowserManager::~CBrowserManager() {
    for (auto& [id, view] : m_views) {
        // Unlinked first, so that a signal raised during destruction cannot erase from m_views
        // while this loop walks it.
        Connect(view, false);
        view->DestroyView();
    }
    m_views.clear();
    DestroyRetired();
    if (m_hWnd) {
        m_pipe.SetReceiver(nullptr, 0, 0);
        DestroyWindow();
    }
    if (m_clientProcess) CloseHandle(m_clientProcess);
}

// Rounds up to a supported scale: 96 ppi gives 100, 120 (ratio 1.25) gives 150, 168 (exactly 1.75)
// still gives 150, and 192 gives 200. Anything below 96 gives 100.
int CBrowserManager::ScaleOfPpi(int ppi) {
    const float ratio = static_cast<float>(ppi) / 96.0f;
    if (ratio > 1.0f && ratio <= 1.75f) return 150;
    if (ratio > 1.75f) return 200;
    return 100;
}

bool CBrowserManager::Create() {
    if (!win32::WindowImpl::Create(HWND_MESSAGE, u"BrowserManagerment", 0)) {
        KLOG_ERROR(kManagerTag, u"the manager's window could not be made");
        return false;
    }
    SetTimer(m_hWnd, kWatchTimer, kWatchPeriodMs, nullptr);
    m_pipeMessage = RegisterWindowMessageW(u"namepipe data comming");
    m_endMessage = RegisterWindowMessageW(u"namepipe link ended");
    // Comes last, since the pipe needs both the window and the two registered message ids.
    m_pipe.SetReceiver(m_hWnd, m_pipeMessage, m_endMessage);
    return true;
}

bool CBrowserManager::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    // A failed registration leaves the id 0, which is also WM_NULL; the second test keeps such a
    // message from being read as a buffer.
    if (msg == m_pipeMessage && m_pipeMessage) {
        OnPipeMessage(reinterpret_cast<const char*>(wParam), static_cast<std::size_t>(lParam));
        // The buffer is this handler's to free, even when the message was ignored or dropped;
        // OnPipeMessage works on a copy of the bytes.
        NamePipeClient::FreeBuffer(wParam);
        return true;
    }
    if (msg == m_endMessage && m_endMessage) {
        const int end = static_cast<int>(wParam);
        OnClientGone(end == NamePipeClient::kConnectFailed ? kExitConnectFailed
                     : end == NamePipeClient::kPeerRefused ? kExitPeerRefused
                                                            : 0);
        return true;
    }
    switch (msg) {
        case WM_TIMER:
            // the client's process, by a handle bound to it: a reused id keeps nothing alive
            if (wParam == kWatchTimer && m_clientProcess && WaitForSingleObject(m_clientProcess, 0) == WAIT_OBJECT_0) {
                KLOG_INFO(kManagerTag, u"the client's process has ended");
                OnClientGone(0);
            }
            return true;
        case WM_CLOSE: OnClose(); return true;
        case kMsgDestroyRetired: DestroyRetired(); return true;
        default: return false;
    }
}

int CBrowserManager::OnPipeMessage(const char* bytes, std::size_t length) {
    if (m_ending || !bytes) return 0;
    PipeMessage message;
    if (!message.Parse(std::string(bytes, length))) {
        KLOG_WARN(kManagerTag, u"dropped a message of %u bytes that is none", static_cast<unsigned>(length));
        return 0;
    }
    return Dispatch(message);
}

// CreateView is handled before the lookup because it needs no existing window. For the other
// types, 0 means no window has the id or a toast had no code; otherwise the result is 1, also for
// a type no branch matches.
int CBrowserManager::Dispatch(const PipeMessage& message) {
    const std::string& type = message.Type();
    if (type == "CreateView") return CreateView(message);
    auto it = m_views.find(message.ServiceId());
    if (it == m_views.end()) return 0;
    CBrowserDlg* view = it->second;
    if (type == "CloseView") {
        // Without this, WM_CLOSE would run the page's exit callback instead of closing the window.
        view->ClearExitCallback();
        SendMessageW(view->GetHwnd(), WM_CLOSE, 0, 0);
    } else if (type == "InitBrowserInfo") {
        if (message.Bool("bNoBridge")) view->WithoutBridge();
        view->InitBrowserInfo(message.Text("title"), message.Text("defaultUrl"), message.Bool("bIsMax"),
                              message.Bool("bIsTopMost"));
    } else if (type == "ActiveWindow") {
        view->ActiveWindow();
    } else if (type == "UpdateToUrl") {
        view->UpdateToUrl(message.Text("url"));
    } else if (type == "ShowResultTips") {
        view->ShowResultTips(message.Text("json"));
    } else if (type == "ExeCallbackList") {
        view->ExeCallbackList(message.Text("json"));
    } else if (type == "SetLoginState") {
        view->SetLoginState(message.Bool("state"));
    } else if (type == "SetWatermarkText") {
        view->SetWatermarkText(message.Text("text"));
    } else if (type == "SetWatermarkVisible") {
        view->SetWatermarkVisible(message.Bool("visible"));
    } else if (type == "ShowTotastTips") {
        int code = 0;
        if (!message.Int("code", code)) return 0;
        view->ShowToast(code);
    }
    return 1;
}

int CBrowserManager::CreateView(const PipeMessage& message) {
    int language = 0;
    if (!message.Int("language", language)) return 0;
    const std::string& serviceId = message.ServiceId();
    // the earlier window of the id goes without a word to the client: the new one takes its place
    if (auto it = m_views.find(serviceId); it != m_views.end()) {
        CBrowserDlg* earlier = it->second;
        m_views.erase(it);
        Retire(earlier);
    }
    auto* view = new CBrowserDlg(serviceId);
    view->CreateView(language, m_scale);
    if (!view->GetHwnd()) {
        // Not yet linked or in m_views, so this call alone disposes of the object.
        view->DestroyView();
        return 0;
    }
    Connect(view, true);
    m_views[serviceId] = view;
    Json::Value handle(Json::objectValue);
    handle["type"] = "WindowHandle";
    handle["serviceId"] = serviceId;
    handle["value"] = view->DesktopHandle();
    SendPipeMessage(WritePipeMessage(handle));
    return 1;
}

void CBrowserManager::Connect(CBrowserDlg* view, bool connect) {
    view->CloseSignal.Link(connect, this, &CBrowserManager::CloseBrowserView);
    view->SendSignal.Link(connect, this, &CBrowserManager::SendPipeMessage);
}

// Runs while the window is still raising its signal, so the object must survive this call: it is
// only retired here.
void CBrowserManager::CloseBrowserView(const std::string& serviceId) {
    auto it = m_views.find(serviceId);
    if (it == m_views.end()) return;
    CBrowserDlg* view = it->second;
    m_views.erase(it);
    Retire(view);
}

// The caller has already taken the window out of m_views. Only the first window in an empty list
// posts the message; those added before it arrives are destroyed by the same one.
void CBrowserManager::Retire(CBrowserDlg* view) {
    Connect(view, false);
    view->ShowWindow(SW_HIDE);
    m_retired.push_back(view);
    if (m_retired.size() == 1 && m_hWnd) PostMessageW(m_hWnd, kMsgDestroyRetired, 0, 0);
}

void CBrowserManager::DestroyRetired() {
    std::vector<CBrowserDlg*> retired;
    // Swapping empties the member first, so a window retired during the loop starts a new list and
    // posts its own message.
    retired.swap(m_retired);
    for (CBrowserDlg* view : retired) view->DestroyView();
}

void CBrowserManager::SendPipeMessage(const std::string& json) { m_pipe.PushMessage(json.data(), json.size()); }

void CBrowserManager::CloseAllViews() {
    while (!m_views.empty()) {
        // A copy, because closing the window erases the map entry that holds the key.
        const std::string serviceId = m_views.begin()->first;
        CBrowserDlg* view = m_views.begin()->second;
        view->ClearExitCallback();
        SendMessageW(view->GetHwnd(), WM_CLOSE, 0, 0);
        // a window that did not take the close goes all the same
        if (auto it = m_views.find(serviceId); it != m_views.end() && it->second == view) {
            m_views.erase(it);
            Retire(view);
        }
    }
}

// The first report wins and fixes the exit code; a later one, such as the process ending after the
// link did, is ignored. From here on, incoming pipe messages are ignored too.
void CBrowserManager::OnClientGone(int exitCode) {
    if (m_ending) return;
    m_ending = true;
    m_exitCode = exitCode;
    KillTimer(m_hWnd, kWatchTimer);
    CloseAllViews();
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CBrowserManager::OnClose() {
    if (m_ended) return;
    m_ending = true;
    KillTimer(m_hWnd, kWatchTimer);
    m_pipe.Stop();
    CloseAllViews();
    // Called directly, since the message posted by Retire would be lost with the window destroyed
    // below.
    DestroyRetired();
    // Detached before the window goes, so the pipe no longer has its handle as a receiver.
    m_pipe.SetReceiver(nullptr, 0, 0);
    DestroyWindow();
    m_ended = true;
    KLOG_INFO(kManagerTag, u"every window closed; ending with %d", m_exitCode);
    if (m_quit) m_quit(m_exitCode);
}

// Null when the id has no window; the pointer is good only until that window is retired and
// destroyed.
CBrowserDlg* CBrowserManager::View(const std::string& serviceId) const {
    auto it = m_views.find(serviceId);
    return it == m_views.end() ? nullptr : it->second;
}

}  // namespace tessiv
