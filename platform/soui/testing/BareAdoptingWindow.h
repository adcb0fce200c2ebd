#pragma once
// The reference of the video window's benchmark: a bare GTK toplevel that adopts X windows as its children
// (reparented once) and, whenever GTK tells it its new size, places each at the rectangle `layout` gives
// for that size, straight through Xlib. Needs the on-screen window system; UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace SOUI {

class BareAdoptingWindow {
public:
    using Layout = std::function<std::vector<RECT>(int width, int height)>;
    BareAdoptingWindow(const RECT& screenRect, std::vector<std::uint64_t> children, Layout layout);
    ~BareAdoptingWindow();
    BareAdoptingWindow(const BareAdoptingWindow&) = delete;
    BareAdoptingWindow& operator=(const BareAdoptingWindow&) = delete;

    // Asks GTK for the size; the children are placed when the window has it.
    void Resize(int width, int height);
    // How many sizes it placed its children for.
    int Placements() const;
    // Gives the children back to the root window, unmapped.
    void Release();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace SOUI
