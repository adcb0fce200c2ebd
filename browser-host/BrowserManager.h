#pragma once
// Tessiv's hidden control window (a message-only window): every message of the client arrives here from
// the pipe (NamePipeClient), opens, addresses and closes the browser windows (CBrowserDlg) by the service
// id the client gives each, and what the windows tell the client goes to the pipe's queue. Tessiv ends
// here: when the client is gone (its pipe closed, or its process ended, looked at every second) every
// window closes, the pipe stops and the loop quits. User-interface thread only.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/WindowImpl.h"

namespace tessiv {

class CBrowserDlg;
class NamePipeClient;
class PipeMessage;

class CBrowserManager : public win32::WindowImpl {
public:
    static constexpr UINT_PTR kWatchTimer = 2001;
    static constexpr UINT kWatchPeriodMs = 1000;
    // Exit codes of an end other than the client's: no pipe within 10 s, a pipe of another process.
    static constexpr int kExitConnectFailed = 3;
    static constexpr int kExitPeerRefused = 4;

    // `clientProcess`: a waitable handle of the client's process, owned (null: the pipe alone tells the
    // client's end). The display scale comes from the screen's density now.
    CBrowserManager(HANDLE clientProcess, NamePipeClient& pipe);
    ~CBrowserManager() override;

    // The window, its timer, and the pipe's messages directed here. False when it cannot be made.
    bool Create();

    // One message of the client: 1 when it reached a window or made one, else 0.
    int OnPipeMessage(const char* bytes, std::size_t length);
    // A window's close signal: its entry goes, and the window after the current message.
    void CloseBrowserView(const std::string& serviceId);
    // A window's send signal: the text goes to the pipe's queue.
    void SendPipeMessage(const std::string& json);
    // Every window closed as the client's "CloseView" closes one (the page is not asked).
    void CloseAllViews();
    // The client is gone: every window closed, then the end (the pipe stopped, the loop quit with the
    // code). Once.
    void OnClientGone(int exitCode);

    // 100, 150 or 200 for the screen's pixels per inch.
    static int ScaleOfPpi(int ppi);
    int DisplayScale() const { return m_scale; }
    int ExitCode() const { return m_exitCode; }
    bool Ended() const { return m_ended; }
    // The window of a service id; null when none.
    CBrowserDlg* View(const std::string& serviceId) const;
    std::size_t ViewCount() const { return m_views.size(); }
    // Windows closed and not yet destroyed.
    bool HasRetired() const { return !m_retired.empty(); }

    // What the end does last: quits the loop with the code by default.
    void SetQuit(std::function<void(int)> quit) { m_quit = std::move(quit); }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    int Dispatch(const PipeMessage& message);
    int CreateView(const PipeMessage& message);
    // Out of the map and out of sight at once; destroyed once the handlers on the stack are done.
    void Retire(CBrowserDlg* view);
    void Connect(CBrowserDlg* view, bool connect);
    void DestroyRetired();
    void OnClose();

    HANDLE m_clientProcess;
    NamePipeClient& m_pipe;
    int m_scale = 100;
    UINT m_pipeMessage = 0;
    UINT m_endMessage = 0;
    std::map<std::string, CBrowserDlg*> m_views;  // by service id, bytewise
    std::vector<CBrowserDlg*> m_retired;
    bool m_ending = false;
    bool m_ended = false;
    int m_exitCode = 0;
    std::function<void(int)> m_quit;
};

}  // namespace tessiv
