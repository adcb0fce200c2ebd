#pragma once
// For tray tests: a window that keeps the callbacks of its tray icons (wParam the icon's id, lParam the
// event) and counts the "TaskbarCreated" messages it gets; and plain icons to show.
#include <utility>
#include <vector>

#include "platform/win32/WindowImpl.h"
#include "platform/win32/gdi/Icon.h"

namespace traytest {

constexpr UINT kTrayMessage = WM_USER + 241;

class TrayWindow : public win32::WindowImpl {
public:
    std::vector<std::pair<WPARAM, LPARAM>> callbacks;
    int taskbarCreated = 0;

    std::vector<LPARAM> Events() const {
        std::vector<LPARAM> out;
        for (const auto& c : callbacks) out.push_back(c.second);
        return out;
    }
    // The events without the pointer's hovering, which comes whenever the pointer rests on an icon.
    std::vector<LPARAM> Buttons() const {
        std::vector<LPARAM> out;
        for (const auto& c : callbacks)
            if (c.second != WM_MOUSEMOVE) out.push_back(c.second);
        return out;
    }

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT&) override {
        if (msg == kTrayMessage) callbacks.emplace_back(wParam, lParam);
        else if (msg == RegisterWindowMessageW(u"TaskbarCreated")) ++taskbarCreated;
        else return false;
        return true;
    }
};

// A 16 x 16 icon of one colour (premultiplied BGRA).
inline HICON SolidIcon(std::uint32_t bgra) {
    win32::IconPixels p;
    p.width = p.height = 16;
    p.bgra.assign(256, bgra);
    return win32::CreateIconFromPixels(p);
}

}  // namespace traytest
