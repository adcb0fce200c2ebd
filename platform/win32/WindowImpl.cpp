/*
 * Ties a window to a C++ object through the window's user data. Create passes the object as the
 * creation parameter, WindowProc stores it at WM_NCCREATE and then hands messages to
 * ProcessWindowMessage. The tie ends at WM_NCDESTROY, or earlier in the destructor, and a window
 * without one gets default processing.
 */
#include "platform/win32/WindowImpl.h"

#include <mutex>

#include "platform/win32/Thread.h"

namespace win32 {
namespace {
const char16_t kClassName[] = u"KxWindowImpl";
}  // namespace

WindowImpl::~WindowImpl() {
    if (!m_hWnd) return;
    // The derived part is gone already: cut the window off from the object before anything reaches it.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    // From another thread the window is left standing, detached from the object.
    if (GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId()) ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

HWND WindowImpl::Create(HWND parent, const char16_t* title, DWORD style, DWORD exStyle) {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = &WindowImpl::WindowProc;
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);
    });
    return CreateWindowExW(exStyle, kClassName, title, style, 0, 0, 0, 0, parent, nullptr, nullptr, this);
}

BOOL WindowImpl::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

LRESULT WindowImpl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* created = static_cast<WindowImpl*>(cs->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        created->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    LRESULT result = 0;
    bool handled = self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->m_hWnd = nullptr;
        // The object is not touched after this call, so an override may delete it; the destructor
        // then finds m_hWnd null and returns at once.
        self->OnFinalMessage(hwnd);
        return 0;
    }
    return handled ? result : DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace win32
