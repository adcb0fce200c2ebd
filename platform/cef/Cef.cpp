/*
 * Holds the process-wide browser state and a queue of work for the UI thread, and chooses between
 * the WebKit engine and the headless browser at start-up. Posted tasks wait in the queue until the
 * work step takes them out and runs them. CefInitialize belongs on the thread that runs the loop,
 * because the thread id it stores is where wake-up messages go. The mutex is not held while tasks
 * or engine calls run.
 */
#include "platform/cef/Cef.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/text/Encoding.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/cef/PageTrust.h"
#include "platform/cef/WebKitEngine.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace {
std::mutex g_mutex;
std::deque<std::function<void()>> g_tasks;
bool g_initialized = false;
bool g_onScreen = false;
CefSettings g_settings;
DWORD g_uiThread = 0;
}  // namespace

int CefExecuteProcess(const CefMainArgs&, CefApp*) { return -1; }

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefApp*) {
    bool onScreen = settings.on_screen && cef::webkit::Start(settings);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
    // A headless start always succeeds. On screen there is no fallback: if the engine does not
    // start, this is false and CreateBrowser returns null.
    g_initialized = !settings.on_screen || onScreen;
    g_onScreen = onScreen;
    g_uiThread = GetCurrentThreadId();
    return g_initialized;
}

bool CefIsOnScreen() { return g_onScreen; }

namespace cef {

std::unique_ptr<Browser> CreateBrowser(BrowserClient* client, const BrowserParams& params) {
    if (!CefIsInitialized()) return nullptr;
    if (g_onScreen) return webkit::CreateBrowser(client, params);
    return std::make_unique<HeadlessBrowser>(client, params, g_settings.web_folder, false);
}

void SetSaveDialogForTesting(SaveDialog dialog) { webkit::SetSaveDialog(std::move(dialog)); }

void UseMockCaptureDevicesForTesting(bool on) { webkit::UseMockCaptureDevices(on); }

int HeldClosedViewsForTesting() { return webkit::HeldClosedViews(); }

}  // namespace cef

bool CefIsInitialized() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_initialized;
}

const CefSettings& CefCurrentSettings() { return g_settings; }

bool CefAllowLocalFolder(const std::u16string& folder) {
    if (cef::LocalFiles({encoding::Utf16ToUtf8(folder)}).Empty()) return false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto& folders = g_settings.picture_folders;
        // A folder already listed returns here, without another call to the engine.
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return true;
        folders.push_back(folder);
    }
    if (g_onScreen) cef::webkit::AllowFolder(folder);
    return true;
}

void CefPostUiTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_tasks.push_back(std::move(task));
    }
    DWORD ui;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ui = g_uiThread;
    }
    // wake whichever loop runs on the UI thread
    if (ui) PostThreadMessageW(ui, WM_NULL, 0, 0);
}

void cef_do_message_loop_work() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The swap empties the queue under the lock; the tasks then run without it, so they may
        // post more. With A and B queued, a C posted by A waits for the next pass.
        ready.swap(g_tasks);
    }
    for (auto& t : ready) t();
}

void cef_run_message_loop() {
    MSG msg;
    for (;;) {
        // Runs before GetMessageW blocks, so tasks queued before the loop began are not left
        // waiting for a message.
        cef_do_message_loop_work();
        BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        // 0 means WM_QUIT was taken from the queue, -1 that the call failed.
        if (r == 0 || r == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void cef_quit_message_loop() {
    // a quit request ends whichever loop runs the thread: the UI library's (GLib's on screen) or ours
    PostQuitMessage(0);
}

void cef_shutdown() {
    if (g_onScreen) cef::webkit::Stop();
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tasks that have not run by now are dropped.
    g_tasks.clear();
    g_initialized = false;
    g_onScreen = false;
}
