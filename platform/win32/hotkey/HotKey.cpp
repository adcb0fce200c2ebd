/*
 * Keeps the process's list of hot-key registrations and turns a backend's key presses into posted
 * WM_HOTKEY messages. RegisterHotKey checks its arguments, grabs the combination and only then
 * records it; UnregisterHotKey drops the record and then ungrabs. One mutex guards the list and
 * stays held across Grab and Ungrab, so the list and the grabs change together.
 */
#include "platform/win32/hotkey/HotKey.h"

#include <mutex>
#include <vector>

#include "platform/BackendSlot.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace win32 {
namespace {
platform::BackendSlot<IHotKeyBackend> g_backend(&CreateX11HotKeyBackend);

struct Registration {
    HWND hwnd;
    int id;
    UINT modifiers;  // without MOD_NOREPEAT
    UINT key;
};

std::mutex g_mutex;
std::vector<Registration> g_registrations;

constexpr UINT kModifierMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
}  // namespace

IHotKeyBackend& HotKeyBackend() { return g_backend.Get(); }
void PrepareHotKeys() { g_backend.Get().Prepare(); }
void SetHotKeyBackendForTesting(IHotKeyBackend* backend) { g_backend.SetForTesting(backend); }

void HotKeyPressed(UINT modifiers, UINT virtualKey) {
    std::vector<Registration> targets;
    {
        // A backend must not call this while holding a lock that its Grab or Ungrab takes: those
        // run under this mutex, so the two threads could deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Registration& r : g_registrations)
            if (r.key == virtualKey && r.modifiers == (modifiers & kModifierMask)) targets.push_back(r);
    }
    // Works on copies, with the mutex released. Control (2) with key 0x41 gives an lParam of
    // 0x00410002.
    for (const Registration& r : targets)
        PostMessageW(r.hwnd, WM_HOTKEY, static_cast<WPARAM>(r.id),
                     static_cast<LPARAM>((r.key << 16) | (r.modifiers & 0xFFFF)));
}

}  // namespace win32

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey) {
    if ((modifiers & ~(win32::kModifierMask | MOD_NOREPEAT)) || virtualKey > 0xFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const UINT mods = modifiers & win32::kModifierMask;
    std::lock_guard<std::mutex> lock(win32::g_mutex);
    // Only the combination has to be unique, not the window and id; key 0 skips the check, so
    // modifier-only registrations can repeat.
    for (const win32::Registration& r : win32::g_registrations)
        if (virtualKey != 0 && r.key == virtualKey && r.modifiers == mods) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    if (virtualKey != 0 && !win32::HotKeyBackend().Grab(mods, virtualKey)) {
        SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return FALSE;
    }
    win32::g_registrations.push_back({hwnd, id, mods, virtualKey});
    return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    std::vector<win32::Registration> removed;
    {
        std::lock_guard<std::mutex> lock(win32::g_mutex);
        auto& list = win32::g_registrations;
        // One window and id may hold several combinations, so the scan goes on after a match.
        for (auto it = list.begin(); it != list.end();) {
            if (it->hwnd == hwnd && it->id == id) {
                removed.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        for (const win32::Registration& r : removed)
            if (r.key != 0) win32::HotKeyBackend().Ungrab(r.modifiers, r.key);
    }
    if (removed.empty()) {
        SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
        return FALSE;
    }
    return TRUE;
}
