#pragma once
// A C++ object behind a window, in the manner of the framework's window-implementation classes:
// the object lives on the thread that created its window and handles that window's messages.
#include "platform/win32/Window.h"

namespace win32 {

class WindowImpl {
public:
    WindowImpl() = default;
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;
    // The window is cut off from the object (its remaining messages get default processing) and, on
    // its own thread, destroyed. Destroy the window first when the object must see WM_DESTROY.
    virtual ~WindowImpl();

    HWND Create(HWND parent, const char16_t* title, DWORD style, DWORD exStyle = 0);
    BOOL DestroyWindow();
    HWND GetHwnd() const { return m_hWnd; }

    HWND m_hWnd = nullptr;

protected:
    // Return true when the message was handled, with its result in `result`.
    virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    // After WM_NCDESTROY; m_hWnd is already null.
    virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }

private:
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

}  // namespace win32
