#pragma once
// Rendering: the renderer and image-decoder plug-ins, bitmaps, fonts, text layouts and the render target,
// drawn with cairo and pango. A render target is a 32-bit image in memory; the host windows keep one as
// their back buffer and copy what changed to the screen. Callers never see a cairo or pango type.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

struct _cairo;
struct _cairo_surface;
struct _PangoLayout;
struct _PangoContext;

namespace SOUI {

// Rectangle helpers (Windows semantics: right and bottom are outside).
inline int RectWidth(const RECT& r) { return r.right - r.left; }
inline int RectHeight(const RECT& r) { return r.bottom - r.top; }
inline bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool PtInRect(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
inline RECT MakeRect(int l, int t, int r, int b) {
    RECT rc;
    rc.left = l, rc.top = t, rc.right = r, rc.bottom = b;
    return rc;
}
RECT IntersectRects(const RECT& a, const RECT& b);  // empty (all 0) when they do not meet
RECT UnionRects(const RECT& a, const RECT& b);      // an empty one is ignored
bool RectsEqual(const RECT& a, const RECT& b);

// Colours are 0xAARRGGBB; alpha 0 stands for "none".
using SColor = std::uint32_t;
constexpr SColor kColorNone = 0;
constexpr SColor RGBA(BYTE r, BYTE g, BYTE b, BYTE a = 255) {
    return (SColor(a) << 24) | (SColor(r) << 16) | (SColor(g) << 8) | SColor(b);
}
// "#RGB", "#RRGGBB", "#RRGGBBAA", "rgb(r,g,b)", "rgba(r,g,b,a)"; false (and `out` unchanged) otherwise.
bool ParseColor(const SStringW& text, SColor& out);

// Text drawing formats (the DT_ flags of Windows).
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

// A font: a face (empty for the default family), a size in pixels at the current scale, and styles.
struct SFontDesc {
    SStringW face;
    int size = 12;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool operator==(const SFontDesc&) const = default;

    // "face:Noto Sans,size:14dp,bold:1,italic:1,underline:1,strike:1" over `base`; dp sizes follow `scale`.
    static SFontDesc Parse(const SStringW& desc, int scale, const SFontDesc& base);
    static SFontDesc Parse(const SStringW& desc, int scale);
};

class IImgDecoderFactory : public IObjRef {
public:
    virtual SStringW GetDescription() const = 0;
};

// 32-bit BGRA pixels, premultiplied alpha, top row first.
class IBitmap : public IObjRef {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual std::uint32_t* Pixels() = 0;
};

class SBitmap : public TObjRefImpl<IBitmap> {
public:
    SBitmap(int width, int height) : m_w(width), m_h(height), m_pixels(static_cast<std::size_t>(width) * height) {}
    int Width() const override { return m_w; }
    int Height() const override { return m_h; }
    std::uint32_t* Pixels() override { return m_pixels.data(); }

private:
    int m_w, m_h;
    std::vector<std::uint32_t> m_pixels;
};

// Pictures through the image layer (PNG, JPEG, GIF, BMP, ICO): a new bitmap with one reference, or null.
IBitmap* DecodeBitmap(const void* data, std::size_t size);
// A new bitmap (one reference) of straight-alpha ARGB pixels, rows `stride` bytes apart; `opaque`
// ignores their fourth byte.
IBitmap* BitmapFromArgb(const std::uint32_t* pixels, int width, int height, int stride, bool opaque = false);
// PNG files of bitmaps (screenshots and their references).
bool SaveBitmapPng(IBitmap* bitmap, const std::string& path);
IBitmap* LoadBitmapPng(const std::string& path);

// A text shaped for one font, width and format. Controls keep one per text so that repainting does not
// shape again; Set only re-shapes what changed. Lives on the UI thread.
class STextLayout {
public:
    STextLayout();
    ~STextLayout();
    STextLayout(const STextLayout&) = delete;
    STextLayout& operator=(const STextLayout&) = delete;

    // `width` < 0: no limit. Returns the size of the shaped text.
    SIZE Set(const SStringW& text, const SFontDesc& font, int width, UINT format);
    SIZE Size() const { return m_size; }
    // The rectangle of the caret before UTF-16 position `pos`, relative to the layout's origin.
    RECT CaretRect(int pos) const;
    // The UTF-16 position nearest to a point relative to the layout's origin.
    int PosFromPoint(int x, int y) const;
    // A part of the text shown underlined (an input method's preedit), in UTF-16 positions; -1 for none.
    void SetUnderline(int from, int to);
    bool IsEmpty() const { return m_text.IsEmpty(); }

private:
    friend class SRenderTarget;
    int ByteIndex(int pos) const;
    _PangoLayout* m_layout = nullptr;
    SStringW m_text;
    std::string m_utf8;
    SFontDesc m_font;
    int m_width = -1;
    UINT m_format = 0;
    int m_underlineFrom = -1, m_underlineTo = -1;
    SIZE m_size;
};

// How a scaled bitmap is sampled: the renderer's usual filter, the nearest pixel (cheap, for very large
// pictures), or the best filter the renderer has.
enum class BitmapFilter { Good, Nearest, Best };

// A drawing surface with a clip region (a set of rectangles). Drawing calls are clipped to it and to the
// rectangles pushed with PushClipRect.
class SRenderTarget : public TObjRefImpl<IObjRef> {
public:
    // Makes the surface for a size: an ARGB32 image surface, or null for a plain one.
    using SurfaceMaker = std::function<_cairo_surface*(int width, int height)>;

    SRenderTarget(int width, int height, SurfaceMaker maker = {});
    ~SRenderTarget() override;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Direct pixel access (BGRA, premultiplied); drawing calls made afterwards see what was written.
    std::uint32_t* Pixels();
    std::uint32_t& Pixel(int x, int y) { return Pixels()[static_cast<std::size_t>(y) * m_width + x]; }
    // Keeps the pixels that still fit; new ones are transparent.
    void Resize(int width, int height);
    void SetClip(std::vector<RECT> rects);
    // Inside the clip region (the whole target when no clip is set).
    bool PtInClip(int x, int y) const;

    void PushClipRect(const RECT& rc);
    void PopClip();
    // The bounds of what the clip lets through now.
    RECT GetClipBox();
    void Clear(SColor color, const RECT& rc);  // replaces the pixels (no blending)
    void FillRect(const RECT& rc, SColor color);
    void FillRoundRect(const RECT& rc, int radius, SColor color);
    void DrawRectangle(const RECT& rc, SColor color, int width = 1);
    void DrawLine(POINT from, POINT to, SColor color, int width = 1);
    void FillGradient(const RECT& rc, SColor from, SColor to, bool vertical);
    // `src` of the bitmap scaled into `dst`, blended with `alpha`.
    void DrawBitmap(const RECT& dst, IBitmap* bitmap, const RECT& src, BYTE alpha = 255,
                    BitmapFilter filter = BitmapFilter::Good);
    // The nine-patch way: the corners of `src` (widths in `margin`) keep their size, the edges stretch
    // along, the middle both ways; or, with `tile`, the edges and the middle repeat at their size. `margin`
    // is in bitmap pixels, `scale` maps them to the target.
    void DrawBitmap9Patch(const RECT& dst, IBitmap* bitmap, const RECT& src, const RECT& margin, int scale,
                          BYTE alpha = 255, bool tile = false);
    // `src` of the bitmap repeated over `dst` from its top left corner, at `scale` percent.
    void DrawBitmapTiled(const RECT& dst, IBitmap* bitmap, const RECT& src, int scale, BYTE alpha = 255);
    // A shaped text placed in `rc` by the format's alignment.
    void DrawTextLayout(const STextLayout& layout, const RECT& rc, SColor color, UINT format);
    // One-off text (shapes each call).
    void DrawText(const SStringW& text, const RECT& rc, const SFontDesc& font, SColor color, UINT format);
    // One line of text in a coordinate system turned by `degrees` about the target's origin (positive
    // turns clockwise on the screen): its top edge at `at.y` there, centred on `at.x` with DT_CENTER,
    // else starting at it. Clipped like every drawing call.
    void DrawTextRotated(const SStringW& text, const SFontDesc& font, SColor color, double degrees, POINT at,
                         UINT format);
    // Copies a part of another target at the same place (source over).
    void BitBlt(const RECT& rc, SRenderTarget* src);

    // For the window backends of this layer.
    _cairo* Cairo();
    _cairo_surface* Surface() const { return m_surface; }

private:
    _cairo_surface* MakeSurface(int width, int height) const;

    SurfaceMaker m_maker;
    int m_width, m_height;
    _cairo_surface* m_surface = nullptr;
    _cairo* m_cr = nullptr;
    bool m_pixelsTouched = false;
    std::vector<RECT> m_clip;
    int m_pushed = 0;
};

SIZE MeasureText(const SStringW& text, const SFontDesc& font, int width = -1, UINT format = DT_SINGLELINE);

// The pango context the UI thread's texts are shaped with (fixed font options, 96 dots per inch), for the
// other text layouts of this layer.
_PangoContext* UiPangoContext();

class IRenderFactory : public IObjRef {
public:
    virtual void SetImgDecoderFactory(IImgDecoderFactory* decoder) = 0;
    virtual IImgDecoderFactory* GetImgDecoderFactory() = 0;
    virtual SRenderTarget* CreateRenderTarget(int width, int height) = 0;
};

}  // namespace SOUI
