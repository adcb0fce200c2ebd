#pragma once
// The embedded browser's process-level calls: start-up, the UI thread's message loop and its
// per-idle work step, shutdown. Browsers themselves are in Browser.h. The engine is WebKitGTK when
// started on screen, else the headless double (HeadlessBrowser.h).
#include <functional>
#include <string>
#include <vector>

#include "base/CString.h"

struct CefMainArgs {
    int argc = 0;
    char** argv = nullptr;
};

struct CefSettings {
    bool multi_threaded_message_loop = false;
    bool windowless_rendering_enabled = true;
    bool no_sandbox = true;
    bool persist_session_cookies = true;
    std::u16string product_version;
    std::u16string user_agent;
    // Added to the engine's own browser identification when user_agent is empty.
    std::u16string user_agent_suffix;
    std::u16string locale;
    std::u16string cache_path;
    std::u16string log_file;
    int remote_debugging_port = 0;
    // Our own settings: the real engine (needs a display; false keeps the headless double), the folder
    // of the program's pages, the user's folder for cookies and caches (empty: kept in memory), and
    // the developer tools with the remote inspector on remote_debugging_port (127.0.0.1 only).
    bool on_screen = false;
    std::u16string web_folder;
    // Folders of users' pictures, which local pages may read besides the web folder (LocalFiles: a
    // segment "*" stands for any one folder name).
    std::vector<std::u16string> picture_folders;
    std::u16string data_path;
    bool devtools = false;
};

// The browser-process application object.
class CefApp {
public:
    virtual ~CefApp() = default;
};

// Sub-process check: -1 in the browser process, else the exit code of the sub-process that ran.
int CefExecuteProcess(const CefMainArgs& args, CefApp* app);
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefApp* app);
bool CefIsInitialized();
// True while the real engine runs (on screen).
bool CefIsOnScreen();
const CefSettings& CefCurrentSettings();
// Local pages may read the files below `folder` (a plain path, as a picture folder) from now on: the
// pages of running web processes and of later ones. False (nothing allowed) for a path that is not
// absolute or holds an empty, "." or ".." segment; true for a folder allowed already. UI thread.
bool CefAllowLocalFolder(const std::u16string& folder);

// Runs the UI thread's message loop until cef_quit_message_loop (from the UI thread), which ends the UI
// library's loop as well.
void cef_run_message_loop();
void cef_quit_message_loop();
// Does the browser's pending work on the UI thread and returns; called at every idle moment of the
// UI library's loops so pages keep running inside modal loops.
void cef_do_message_loop_work();
// Closes the engine; with the real engine, waits (a few seconds at most) for its helper processes to end.
void cef_shutdown();

// Work for the UI thread, run by cef_do_message_loop_work (or by cef_run_message_loop when idle).
void CefPostUiTask(std::function<void()> task);
