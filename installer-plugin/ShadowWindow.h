#pragma once
// The rounded frame of the setup dialog: before the dialog's background is drawn, the four corners of
// the frame drawn so far are softened in the 32-bit bitmap (blue, green, red, alpha bytes per pixel).
#include <cstdint>
#include <string>
#include <string_view>

namespace instrel {

// A view of a 32-bit top-down bitmap; `stride` is the bytes from one row to the next.
struct BgraBitmap {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class SShadowWindow {
public:
    static constexpr const char16_t* GetClassName() { return u"shadow"; }
    static bool IsClass(std::u16string_view name) { return name == GetClassName(); }

    // "rcRound" (in any case) as "left,top,right,bottom"; false for any other attribute, which is the
    // window's own.
    bool SetAttribute(std::u16string_view name, std::u16string_view value);
    // Rounds the frame's corners in `bitmap` over the client rectangle `client`. Returns the debug trace
    // line, empty when the bitmap is smaller than the frame's area and nothing changed.
    std::string OnEraseBkgnd(BgraBitmap& bitmap, const Rect& client) const;

    const Rect& Round() const { return m_round; }

private:
    Rect m_round;
};

}  // namespace instrel
