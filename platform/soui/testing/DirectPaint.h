#pragma once
// The reference of the painting benchmarks: the same boxes (a fill, a one-pixel border, a centred text)
// drawn straight with cairo and pango into an image of the same size, their texts shaped once up front,
// with no tree, layout or skins in between.
#include <memory>
#include <vector>

#include "platform/soui/Render.h"

namespace SOUI {

class DirectPainter {
public:
    DirectPainter(int width, int height);
    ~DirectPainter();
    DirectPainter(const DirectPainter&) = delete;
    DirectPainter& operator=(const DirectPainter&) = delete;

    void Add(const RECT& rc, SColor fill, SColor border, const SStringW& text, const SFontDesc& font, SColor color);
    // The background, then every box.
    void PaintAll();
    // The same within `clip`, skipping the boxes outside it.
    void PaintClipped(const RECT& clip);
    // The pixel at (x, y), BGRA premultiplied.
    std::uint32_t PixelAt(int x, int y);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace SOUI
