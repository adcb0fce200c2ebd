/*
 * Draws the UI with cairo and pango: colour and font parsing, bitmap conversion, text layouts and
 * the render target. Pixels are 32-bit ARGB with premultiplied alpha, the form cairo works on, so
 * decoded images are converted on the way in and then wrapped without copying when drawn.
 * SRenderTarget owns a surface and its context; drawing goes through Cairo(), which first takes in
 * pixels written directly. Text is laid out by STextLayout::Set, which keeps its result until an
 * input changes, and is then placed by DrawTextLayout.
 */
#include "platform/soui/Render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/StringHelper.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace SOUI {

// Rectangles that do not meet give an inverted result, which is replaced by a plain RECT(): spans
// 0..10 and 20..30 would give left 20 and right 10.
RECT IntersectRects(const RECT& a, const RECT& b) {
    RECT r = MakeRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom));
    return RectEmpty(r) ? RECT() : r;
}

// An empty operand is left out, so that an unset rectangle at the origin does not stretch the
// union to (0,0).
RECT UnionRects(const RECT& a, const RECT& b) {
    if (RectEmpty(a)) return b;
    if (RectEmpty(b)) return a;
    return MakeRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom));
}

bool RectsEqual(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

// Up to `max` comma-separated integers 0..255 between the parentheses of "rgb(...)".
bool ParseComponents(const std::string& text, int max, int* out, int& count) {
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::string inner = text.substr(open + 1, close - open - 1);
    count = 0;
    std::size_t start = 0;
    // The test is <= so that an empty part after a last comma is still looked at and refused: in
    // "1,2," the third part starts at the very end.
    while (start <= inner.size() && count < max) {
        std::size_t comma = inner.find(',', start);
        std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        long v = std::strtol(part.c_str(), &end, 10);
        // strtol skips leading blanks, so "1, 2, 3" works; a part without any digits leaves `end`
        // at its start and is refused.
        if (end == part.c_str() || v < 0 || v > 255) return false;
        out[count++] = static_cast<int>(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// Alpha sits in the top byte, then red, green and blue: 0x80FF0000 becomes red 1.0 with alpha
// 128/255, about 0.5. The colour is passed with straight alpha; cairo premultiplies it itself.
void SetColor(cairo_t* cr, SColor c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          (c >> 24) / 255.0);
}

// One pango context for the UI thread, with fixed font options so that text looks the same run after run.
PangoContext* TextContext() {
    // Made on the thread's first use and kept from then on. The layouts made from it share its
    // font options and resolution.
    thread_local PangoContext* context = [] {
        PangoFontMap* map = pango_cairo_font_map_get_default();
        PangoContext* c = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(c, options);
        // The context keeps its own copy of the options.
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(c, 96);
        return c;
    }();
    return context;
}

// The absolute size makes font.size a height in pixels, independent of the resolution: 12 becomes
// 12 * PANGO_SCALE units. Sizes below 1 are raised to 1. The caller frees the description.
PangoFontDescription* MakeFont(const SFontDesc& font) {
    PangoFontDescription* d = pango_font_description_new();
    std::string face = font.face.IsEmpty() ? std::string("sans-serif") : StringHelper::CStringToUtf8(font.face);
    pango_font_description_set_family(d, face.c_str());
    pango_font_description_set_absolute_size(d, std::max(1, font.size) * PANGO_SCALE);
    pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// The surface borrows the bitmap's pixels, with rows packed at 4 bytes a pixel, so the bitmap has
// to outlive it. The caller destroys the surface.
cairo_surface_t* WrapBitmap(IBitmap* bitmap) {
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap->Pixels()), CAIRO_FORMAT_ARGB32,
                                               bitmap->Width(), bitmap->Height(), bitmap->Width() * 4);
}

// `src` of the bitmap as a surface of its own (one reference), so that scaling or repeating it takes in
// nothing of its neighbours. It borrows the bitmap's pixels.
cairo_surface_t* WrapBitmapPart(IBitmap* bitmap, const RECT& src) {
    cairo_surface_t* whole = WrapBitmap(bitmap);
    if (src.left == 0 && src.top == 0 && src.right == bitmap->Width() && src.bottom == bitmap->Height()) return whole;
    cairo_surface_t* part = cairo_surface_create_for_rectangle(whole, src.left, src.top, RectWidth(src), RectHeight(src));
    cairo_surface_destroy(whole);  // the part holds it
    return part;
}

}  // namespace

// Accepts #RGB, #RRGGBB, #RRGGBBAA, rgb(r,g,b) and rgba(r,g,b,a), with surrounding blanks. Alpha
// comes last in the text: "#3C78D880" has alpha 8 * 16 + 0 = 128. `out` is written only on
// success.
bool ParseColor(const SStringW& text, SColor& out) {
    CString t = text;
    t.Trim();
    if (t.IsEmpty()) return false;
    if (t[0] == u'#') {
        int n = t.GetLength() - 1;
        int v[8];
        for (int i = 0; i < n && i < 8; ++i)
            if ((v[i] = StringHelper::HexDigitValue(t[i + 1])) < 0) return false;
        if (n == 3) {
            // One digit stands for two equal ones, and 17 is that factor: F gives 15 * 17 = 255
            // and 8 gives 136, the same as 88.
            out = RGBA(v[0] * 17, v[1] * 17, v[2] * 17);
        } else if (n == 6 || n == 8) {
            BYTE a = n == 8 ? static_cast<BYTE>(v[6] * 16 + v[7]) : 255;
            out = RGBA(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5], a);
        } else {
            return false;
        }
        return true;
    }
    std::string s = StringHelper::CStringToUtf8(t);
    int c[4] = {0, 0, 0, 255}, count = 0;
    // The longer name is tested first, because "rgb" is a prefix of "rgba" as well.
    if (s.rfind("rgba", 0) == 0) {
        if (!ParseComponents(s, 4, c, count) || count != 4) return false;
    } else if (s.rfind("rgb", 0) == 0) {
        if (!ParseComponents(s, 3, c, count) || count != 3) return false;
        c[3] = 255;
    } else {
        return false;
    }
    out = RGBA(c[0], c[1], c[2], c[3]);
    return true;
}

SFontDesc SFontDesc::Parse(const SStringW& desc, int scale) { return Parse(desc, scale, SFontDesc()); }

// Starts from `base` and overrides what the description names, so keys left out keep the base's
// value. Parts without a colon and unknown keys are skipped. "size:12dp,bold:1" at scale 150 gives
// size (12 * 150 + 50) / 100 = 18 and bold, with the base's face.
SFontDesc SFontDesc::Parse(const SStringW& desc, int scale, const SFontDesc& base) {
    SFontDesc f = base;
    std::vector<CString> parts;
    StringHelper::Split(u",", desc, parts);
    for (CString& part : parts) {
        int colon = part.Find(u':');
        if (colon < 0) continue;
        CString key = part.Left(colon), value = part.Mid(colon + 1);
        key.Trim();
        value.Trim();
        key.MakeLower();
        if (key == u"face") {
            f.face = value;
        } else if (key == u"size") {
            bool dp = value.Right(2).CompareNoCase(u"dp") == 0;
            int n = static_cast<int>(StringHelper::CStringToInt64(value));
            // A size outside 1..999 is ignored and the earlier one stays. Adding 50 rounds the
            // scaled size to the nearest pixel; a size without "dp" is not scaled.
            if (n > 0 && n < 1000) f.size = dp ? (n * scale + 50) / 100 : n;
        } else if (key == u"bold" || key == u"italic" || key == u"underline" || key == u"strike") {
            bool on = StringHelper::CStringToInt64(value) != 0;
            (key == u"bold" ? f.bold : key == u"italic" ? f.italic : key == u"underline" ? f.underline : f.strike) = on;
        }
    }
    return f;
}

// Copies straight-alpha pixels into a new bitmap with premultiplied alpha. `stride` is in bytes
// and may be larger than a row of pixels. `opaque` is for sources whose top byte carries no alpha:
// it is set to 255. Missing pixels or an empty size give null.
IBitmap* BitmapFromArgb(const std::uint32_t* pixels, int width, int height, int stride, bool opaque) {
    if (!pixels || width <= 0 || height <= 0) return nullptr;
    auto* out = new SBitmap(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const BYTE*>(pixels) + std::size_t(y) * stride);
        std::uint32_t* dst = out->Pixels() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = opaque ? (row[x] | 0xFF000000u) : row[x];
            std::uint32_t a = p >> 24;
            if (a == 255) {
                dst[x] = p;
            } else {
                // Scales a channel by alpha, rounded to nearest: 200 at alpha 128 gives (25600 +
                // 127) / 255 = 100. No channel can come out above alpha, as premultiplied pixels
                // require.
                auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                dst[x] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
            }
        }
    }
    return out;
}

// Returns null when the data does not decode, has no size or cannot be locked. Otherwise the
// caller gets a new bitmap independent of the decoder's image, which goes when this returns.
IBitmap* DecodeBitmap(const void* data, std::size_t size) {
    std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromBytes(data, size));
    if (image->GetLastStatus() != Gdiplus::Ok) return nullptr;
    auto* bitmap = static_cast<Gdiplus::Bitmap*>(image.get());
    int w = static_cast<int>(bitmap->GetWidth()), h = static_cast<int>(bitmap->GetHeight());
    Gdiplus::BitmapData locked;
    if (w <= 0 || h <= 0 || bitmap->LockBits(nullptr, Gdiplus::ImageLockModeRead, bitmap->GetPixelFormat(), &locked) !=
                                Gdiplus::Ok)
        return nullptr;
    // The 32bppRGB format has no alpha, so its pixels are taken as opaque. The copy has to be
    // finished before UnlockBits, since Scan0 is valid while the bits are locked.
    IBitmap* out = BitmapFromArgb(static_cast<const std::uint32_t*>(locked.Scan0), w, h, locked.Stride,
                                  locked.PixelFormat == Gdiplus::PixelFormat32bppRGB);
    bitmap->UnlockBits(&locked);
    return out;
}

bool SaveBitmapPng(IBitmap* bitmap, const std::string& path) {
    if (!bitmap) return false;
    cairo_surface_t* s = WrapBitmap(bitmap);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

IBitmap* LoadBitmapPng(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // On failure cairo returns an error surface rather than null, so the status is what tells, and
    // that surface is destroyed too.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_t* argb = s;
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // A PNG without alpha comes in another format; painting it onto an ARGB32 surface gives its
    // pixels alpha 255 and the layout that the row copy below expects.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
        argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    // Completes pending drawing before the pixels are read directly.
    cairo_surface_flush(argb);
    auto* out = new SBitmap(w, h);
    int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int y = 0; y < h; ++y) std::memcpy(out->Pixels() + static_cast<std::size_t>(y) * w, data + y * stride, w * 4u);
    // Without a conversion `argb` is `s` itself, which must be destroyed once only.
    if (argb != s) cairo_surface_destroy(argb);
    cairo_surface_destroy(s);
    return out;
}

// --- text layouts

STextLayout::STextLayout() = default;

STextLayout::~STextLayout() {
    if (m_layout) g_object_unref(m_layout);
}

// Lays the text out and returns its size in pixels, doing just the work that the changed inputs
// call for; the same call repeated returns the stored size. A negative width means no limit.
SIZE STextLayout::Set(const SStringW& text, const SFontDesc& font, int width, UINT format) {
    // Worked out before the layout is made: a new layout counts as changed even when the text
    // equals the initial m_text, so it gets its text and font.
    bool textChanged = !m_layout || !(text == m_text);
    if (!m_layout) m_layout = pango_layout_new(TextContext());
    if (!textChanged && font == m_font && width == m_width && format == m_format) return m_size;
    if (textChanged) {
        m_text = text;
        m_utf8 = StringHelper::CStringToUtf8(text);
        pango_layout_set_text(m_layout, m_utf8.c_str(), static_cast<int>(m_utf8.size()));
        // The stored range is forgotten along with the attributes, so that SetUnderline applies
        // the same range again instead of taking it for unchanged. The same holds after a font
        // change below.
        m_underlineFrom = m_underlineTo = -1;
        pango_layout_set_attributes(m_layout, nullptr);
    }
    // A new text comes here as well, since its attributes were cleared above and the font's
    // underline and strike-out have to be put back.
    if (textChanged || !(font == m_font)) {
        PangoFontDescription* d = MakeFont(font);
        pango_layout_set_font_description(m_layout, d);
        pango_font_description_free(d);
        PangoAttrList* attrs = pango_attr_list_new();
        if (font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (font.strike) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(m_layout, attrs);
        pango_attr_list_unref(attrs);
        m_underlineFrom = m_underlineTo = -1;
    }
    m_font = font;
    m_width = width;
    m_format = format;
    bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
    bool ellipsis = (format & DT_END_ELLIPSIS) != 0;
    // A limit is set when the text may wrap or be cut with an ellipsis; otherwise -1 leaves it at
    // its natural width. DrawTextLayout reads this width back to decide who aligns the text.
    pango_layout_set_width(m_layout, width >= 0 && (wrap || ellipsis) ? width * PANGO_SCALE : -1);
    pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_single_paragraph_mode(m_layout, (format & DT_SINGLELINE) != 0);
    pango_layout_set_ellipsize(m_layout, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    // A negative height counts lines per paragraph: with -1, a paragraph is cut after its first
    // line.
    if (ellipsis && wrap) pango_layout_set_height(m_layout, -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(m_layout, &w, &h);
    m_size.cx = w;
    m_size.cy = h;
    return m_size;
}

// Turns a position in the UTF-16 text into an offset in the UTF-8 copy that pango works on. With
// "aéb", position 2 is offset 3, as the é takes two bytes. Positions outside the text are clamped
// to its ends.
int STextLayout::ByteIndex(int pos) const {
    pos = std::clamp(pos, 0, m_text.GetLength());
    return static_cast<int>(StringHelper::CStringToUtf8(m_text.Left(pos)).size());
}

// The caret is made one pixel wide, at the edge before the character at `pos`, in coordinates of
// the layout. Before the first Set there is no layout and the result is RECT().
RECT STextLayout::CaretRect(int pos) const {
    if (!m_layout) return RECT();
    PangoRectangle strong;
    pango_layout_get_cursor_pos(m_layout, ByteIndex(pos), &strong, nullptr);
    return MakeRect(PANGO_PIXELS(strong.x), PANGO_PIXELS(strong.y), PANGO_PIXELS(strong.x) + 1,
                    PANGO_PIXELS(strong.y + strong.height));
}

// The way back from ByteIndex: pango gives the byte offset of the character hit, and the UTF-8
// text before it is converted to count its UTF-16 units.
int STextLayout::PosFromPoint(int x, int y) const {
    if (!m_layout) return 0;
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(m_layout, x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing);
    const char* base = m_utf8.c_str();
    const char* at = base + std::min<std::size_t>(index, m_utf8.size());
    // `trailing` is above 0 when the point lies in the far half of what was hit; stepping over
    // that many characters puts the position after it. The closing zero stops the walk.
    for (; trailing > 0 && *at; --trailing) at = g_utf8_next_char(at);
    std::string prefix(base, at);
    return static_cast<int>(StringHelper::Utf8ToWide(prefix.c_str()).size());
}

// Underlines the text positions from `from` up to, not including, `to`; a negative `from` or an
// empty range takes that underline away. It needs an earlier Set, and a later Set with another
// text or font drops the range.
void STextLayout::SetUnderline(int from, int to) {
    if (!m_layout || (from == m_underlineFrom && to == m_underlineTo)) return;
    m_underlineFrom = from;
    m_underlineTo = to;
    PangoAttrList* attrs = pango_attr_list_new();
    if (m_font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (from >= 0 && to > from) {
        PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        // Attribute ranges are in bytes of the UTF-8 text, not in text positions.
        u->start_index = ByteIndex(from);
        u->end_index = ByteIndex(to);
        pango_attr_list_insert(attrs, u);
    }
    pango_layout_set_attributes(m_layout, attrs);
    pango_attr_list_unref(attrs);
}

// The calling thread's shared context, lent without a reference: the caller must not unref it.
PangoContext* UiPangoContext() { return TextContext(); }

SIZE MeasureText(const SStringW& text, const SFontDesc& font, int width, UINT format) {
    STextLayout layout;
    return layout.Set(text, font, width, format);
}

// --- render target

SRenderTarget::SRenderTarget(int width, int height, SurfaceMaker maker)
    : m_maker(std::move(maker)), m_width(std::max(width, 0)), m_height(std::max(height, 0)) {
    // Negative sizes were raised to 0 above. A size of 0 still gets a surface, so there is a
    // context to call in any case.
    m_surface = MakeSurface(m_width, m_height);
    m_cr = cairo_create(m_surface);
}

// Tries the caller's maker first and falls back to a plain cairo image when there is none, when
// the size is empty or when what it made does not fit. The result is one reference for the caller
// to destroy.
cairo_surface_t* SRenderTarget::MakeSurface(int width, int height) const {
    if (m_maker && width > 0 && height > 0) {
        cairo_surface_t* s = m_maker(width, height);
        // only an image of the asked size and format will do: the pixels are written directly
        if (s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE &&
            cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32 && cairo_image_surface_get_width(s) == width &&
            cairo_image_surface_get_height(s) == height && cairo_image_surface_get_stride(s) == width * 4) {
            // such memory may be reused: clear it, as a new image is
            cairo_t* cr = cairo_create(s);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_destroy(cr);
            return s;
        }
        // The refused surface is given back before the plain image takes its place.
        if (s) cairo_surface_destroy(s);
    }
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

SRenderTarget::~SRenderTarget() {
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
}

// Flushes cairo's drawing so that the memory is current, and notes that it may be written. The
// pointer holds until Resize replaces the surface. After further drawing, call this again before
// writing, or cairo is not told of the new writes.
std::uint32_t* SRenderTarget::Pixels() {
    cairo_surface_flush(m_surface);
    m_pixelsTouched = true;
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(m_surface));
}

// Drawing methods get the context here rather than from m_cr, because cairo has to be told of
// direct pixel writes before it uses the surface again.
cairo_t* SRenderTarget::Cairo() {
    if (m_pixelsTouched) {
        cairo_surface_mark_dirty(m_surface);
        m_pixelsTouched = false;
    }
    return m_cr;
}

// Keeps what was drawn, anchored at the top left: growing adds transparent pixels at the right and
// bottom, shrinking cuts them off. Pointers from Pixels() and contexts from Cairo() are no longer
// valid afterwards.
void SRenderTarget::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height) return;
    cairo_surface_t* s = MakeSurface(width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_surface(cr, m_surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
    m_surface = s;
    m_cr = cr;
    // The copy above used the SOURCE operator; the drawing methods count on OVER, which blends.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_OVER);
    m_width = width;
    m_height = height;
    // The saved states went with the old context. With the count at 0, a PopClip left over from an
    // earlier push does nothing.
    m_pushed = 0;
    m_pixelsTouched = false;
    // The new context starts unclipped, so the stored clip is applied again.
    SetClip(m_clip);
}

// Limits drawing to the union of the rectangles; an empty list lifts the limit. It is meant for
// when no pushed clip is open: the reset drops a pushed clip too, and its PopClip would bring back
// the clip saved at the push instead of this one.
void SRenderTarget::SetClip(std::vector<RECT> rects) {
    m_clip = std::move(rects);
    cairo_t* cr = Cairo();
    cairo_reset_clip(cr);
    if (m_clip.empty()) return;
    for (const RECT& r : m_clip) cairo_rectangle(cr, r.left, r.top, RectWidth(r), RectHeight(r));
    cairo_clip(cr);
}

// The right and bottom edges lie outside, as for pixels: a rectangle 0..10 holds x = 9 but not 10.
// This tests the list given to SetClip, not the rectangles pushed on top of it.
bool SRenderTarget::PtInClip(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
    if (m_clip.empty()) return true;
    for (const RECT& r : m_clip)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

// Narrows the current clip to its intersection with `rc` until the matching PopClip.
void SRenderTarget::PushClipRect(const RECT& rc) {
    cairo_t* cr = Cairo();
    cairo_save(cr);
    // Cairo would take a negative width as a rectangle reaching to the left: from 10 to 4 it would
    // let 4..10 through. Clamped to 0, an inverted rectangle lets nothing through.
    cairo_rectangle(cr, rc.left, rc.top, std::max(0, RectWidth(rc)), std::max(0, RectHeight(rc)));
    cairo_clip(cr);
    ++m_pushed;
}

// Rounded outwards so that partly covered pixels are included: 2.3..7.1 becomes 2..8.
RECT SRenderTarget::GetClipBox() {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(Cairo(), &x1, &y1, &x2, &y2);
    return MakeRect(static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)), static_cast<int>(std::ceil(x2)),
                    static_cast<int>(std::ceil(y2)));
}

void SRenderTarget::PopClip() {
    // A restore without a matching save would put the context into a lasting error state, so a
    // surplus call is ignored.
    if (m_pushed == 0) return;
    cairo_restore(Cairo());
    --m_pushed;
}

// Replaces the pixels, alpha included, where FillRect blends over them: clearing with a
// transparent colour erases. The clip still applies.
void SRenderTarget::Clear(SColor color, const RECT& rc) {
    cairo_t* cr = Cairo();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetColor(cr, color);
    cairo_rectangle(cr, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    cairo_fill(cr);
    cairo_restore(cr);
}

void SRenderTarget::FillRect(const RECT& rc, SColor color) {
    if ((color >> 24) == 0 || RectEmpty(rc)) return;
    cairo_t* cr = Cairo();
    SetColor(cr, color);
    cairo_rectangle(cr, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    cairo_fill(cr);
}

void SRenderTarget::FillRoundRect(const RECT& rc, int radius, SColor color) {
    if ((color >> 24) == 0 || RectEmpty(rc)) return;
    // The radius is limited to half the shorter side, so that the corners do not overlap: 8
    // becomes 5 in a rectangle of 20 by 10.
    double r = std::min<double>(radius, std::min(RectWidth(rc), RectHeight(rc)) / 2.0);
    cairo_t* cr = Cairo();
    SetColor(cr, color);
    // Starts afresh, so that no line runs from a current point left by an earlier call to the
    // first arc.
    cairo_new_sub_path(cr);
    // The arcs go clockwise from the top right corner, and cairo joins the end of one to the start
    // of the next with a straight line, which makes the sides.
    cairo_arc(cr, rc.right - r, rc.top + r, r, -M_PI / 2, 0);
    cairo_arc(cr, rc.right - r, rc.bottom - r, r, 0, M_PI / 2);
    cairo_arc(cr, rc.left + r, rc.bottom - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, rc.left + r, rc.top + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void SRenderTarget::DrawRectangle(const RECT& rc, SColor color, int width) {
    if ((color >> 24) == 0 || RectEmpty(rc) || width <= 0) return;
    cairo_t* cr = Cairo();
    SetColor(cr, color);
    // the border lies inside the rectangle
    cairo_rectangle(cr, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    // The second rectangle is the hole: with 10 by 10 and width 1 it is 8 by 8, leaving a ring of
    // one pixel. When the border is too thick for a hole, the size becomes 0 and the whole
    // rectangle is filled.
    cairo_rectangle(cr, rc.left + width, rc.top + width, std::max(0, RectWidth(rc) - 2 * width),
                    std::max(0, RectHeight(rc) - 2 * width));
    // Both rectangles run the same way round, so the winding rule would fill the hole as well.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    // There is no save and restore here, so the rule is put back by hand for the calls that
    // follow.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void SRenderTarget::DrawLine(POINT from, POINT to, SColor color, int width) {
    if ((color >> 24) == 0 || width <= 0) return;
    cairo_t* cr = Cairo();
    SetColor(cr, color);
    cairo_set_line_width(cr, width);
    // centred on pixel rows and columns so that a 1-pixel line covers whole pixels
    double off = (width % 2) ? 0.5 : 0.0;
    // A 1-pixel line at y = 5 would cover 4.5..5.5, half of two rows; moved to 5.5 it covers row 5
    // exactly. Slanting lines get no shift.
    if (from.y == to.y) {
        cairo_move_to(cr, from.x, from.y + off);
        cairo_line_to(cr, to.x, to.y + off);
    } else if (from.x == to.x) {
        cairo_move_to(cr, from.x + off, from.y);
        cairo_line_to(cr, to.x + off, to.y);
    } else {
        cairo_move_to(cr, from.x, from.y);
        cairo_line_to(cr, to.x, to.y);
    }
    cairo_stroke(cr);
}

void SRenderTarget::FillGradient(const RECT& rc, SColor from, SColor to, bool vertical) {
    if (RectEmpty(rc)) return;
    cairo_t* cr = Cairo();
    // The gradient runs across the whole of `rc`, so its end colours fall on the edges even when
    // the clip shows just a part.
    cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, rc.top, 0, rc.bottom)
                                  : cairo_pattern_create_linear(rc.left, 0, rc.right, 0);
    auto stop = [p](double at, SColor c) {
        cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                          (c & 0xFF) / 255.0, (c >> 24) / 255.0);
    };
    stop(0, from);
    stop(1, to);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    cairo_fill(cr);
    // The context holds its own reference to the pattern as its current source.
    cairo_pattern_destroy(p);
}

// Stretches the part `src` of the bitmap over `dst`, times `alpha`. The target is moved and scaled
// so that the part, drawn at (0,0) in its own pixels, lands on `dst`: 10 source columns over 20
// target columns give sx = 2.
void SRenderTarget::DrawBitmap(const RECT& dst, IBitmap* bitmap, const RECT& src, BYTE alpha, BitmapFilter filter) {
    if (!bitmap || RectEmpty(dst) || RectEmpty(src)) return;
    cairo_t* cr = Cairo();
    cairo_surface_t* s = WrapBitmapPart(bitmap, src);
    double sx = double(RectWidth(dst)) / RectWidth(src), sy = double(RectHeight(dst)) / RectHeight(src);
    cairo_save(cr);
    // Clipped before the move and the scaling, while coordinates are still the target's. The paint
    // below has no bounds of its own, because the padded pattern goes on beyond the part.
    cairo_rectangle(cr, dst.left, dst.top, RectWidth(dst), RectHeight(dst));
    cairo_clip(cr);
    cairo_translate(cr, dst.left, dst.top);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Beyond its edge the part repeats its border pixels; otherwise smoothing would mix in
    // transparent ones and fade the edges of a stretched bitmap.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_filter_t sampling = filter == BitmapFilter::Nearest ? CAIRO_FILTER_NEAREST
                              : filter == BitmapFilter::Best  ? CAIRO_FILTER_BEST
                                                              : CAIRO_FILTER_GOOD;
    // At the original size pixels are copied one to one, with no filter to soften them.
    cairo_pattern_set_filter(pattern, sx == 1.0 && sy == 1.0 ? CAIRO_FILTER_NEAREST : sampling);
    if (alpha == 255) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, alpha / 255.0);
    // Also puts back the earlier source, so that the context does not hold on to a surface that
    // borrows the bitmap's pixels.
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// Repeats the part from the top left of `dst`, cutting the last tiles at its edges. `scale` is in
// percent: a part 10 wide at 150 repeats every 15 pixels, so 40 pixels take two tiles and 10
// pixels of a third.
void SRenderTarget::DrawBitmapTiled(const RECT& dst, IBitmap* bitmap, const RECT& src, int scale, BYTE alpha) {
    if (!bitmap || RectEmpty(dst) || RectEmpty(src) || scale <= 0) return;
    cairo_t* cr = Cairo();
    cairo_surface_t* s = WrapBitmapPart(bitmap, src);
    cairo_save(cr);
    cairo_rectangle(cr, dst.left, dst.top, RectWidth(dst), RectHeight(dst));
    cairo_clip(cr);
    cairo_translate(cr, dst.left, dst.top);
    if (scale != 100) cairo_scale(cr, scale / 100.0, scale / 100.0);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern, scale == 100 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    if (alpha == 255) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, alpha / 255.0);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// Cuts `src` by `margin` into nine cells and draws them one by one: corners keep their scaled
// size, while edges and centre stretch, or repeat when `tile` is set, to fill the rest.
void SRenderTarget::DrawBitmap9Patch(const RECT& dst, IBitmap* bitmap, const RECT& src, const RECT& margin, int scale,
                                     BYTE alpha, bool tile) {
    if (!bitmap || RectEmpty(dst) || RectEmpty(src)) return;
    // Margins are in bitmap pixels and scaled in percent, rounded: 5 at 150 gives (750 + 50) / 100
    // = 8.
    auto scaled = [scale](int v) { return (v * scale + 50) / 100; };
    // source columns and rows, then the target's: corners keep their (scaled) size
    int sx[4] = {src.left, src.left + margin.left, src.right - margin.right, src.right};
    int sy[4] = {src.top, src.top + margin.top, src.bottom - margin.bottom, src.bottom};
    // Half the target is the limit for either side, so opposite corners cannot overlap: a margin
    // of 20 in a target 30 wide becomes 15.
    int dl = std::min<int>(scaled(margin.left), RectWidth(dst) / 2), dr = std::min<int>(scaled(margin.right), RectWidth(dst) / 2);
    int dt = std::min<int>(scaled(margin.top), RectHeight(dst) / 2), db = std::min<int>(scaled(margin.bottom), RectHeight(dst) / 2);
    int dx[4] = {dst.left, dst.left + dl, dst.right - dr, dst.right};
    int dy[4] = {dst.top, dst.top + dt, dst.bottom - db, dst.bottom};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // A cell without width or height, as from a margin of 0, needs no test here: both
            // drawing methods return at once for it.
            const RECT to = MakeRect(dx[col], dy[row], dx[col + 1], dy[row + 1]);
            const RECT from = MakeRect(sx[col], sy[row], sx[col + 1], sy[row + 1]);
            const bool corner = row != 1 && col != 1;
            if (tile && !corner) DrawBitmapTiled(to, bitmap, from, scale, alpha);
            else DrawBitmap(to, bitmap, from, alpha);
        }
}

// Places a finished layout in `rc` and cuts off what sticks out. `format` should carry the flags
// given to Set; here they decide just the alignment.
void SRenderTarget::DrawTextLayout(const STextLayout& layout, const RECT& rc, SColor color, UINT format) {
    if (!layout.m_layout || layout.m_text.IsEmpty() || (color >> 24) == 0) return;
    SIZE size = layout.Size();
    int x = rc.left, y = rc.top;
    // a width-limited layout fills its width itself; otherwise the text is placed in the rectangle
    bool fills = pango_layout_get_width(layout.m_layout) >= 0;
    if (fills) {
        PangoAlignment a = (format & DT_CENTER) ? PANGO_ALIGN_CENTER : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                                                            : PANGO_ALIGN_LEFT;
        // Pango aligns the lines within the width given to Set, not within `rc`, so the two widths
        // should agree. This changes the pango layout itself, though the wrapper is const.
        pango_layout_set_alignment(layout.m_layout, a);
    } else if (format & DT_CENTER) {
        // Text wider than the rectangle starts left of it: 100 in 60 gives an offset of -20, and
        // the clip cuts both ends alike.
        x = rc.left + (RectWidth(rc) - size.cx) / 2;
    } else if (format & DT_RIGHT) {
        x = rc.right - size.cx;
    }
    if (format & DT_VCENTER) y = rc.top + (RectHeight(rc) - size.cy) / 2;
    else if (format & DT_BOTTOM) y = rc.bottom - size.cy;
    cairo_t* cr = Cairo();
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    cairo_clip(cr);
    SetColor(cr, color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.m_layout);
    cairo_restore(cr);
}

// Lays the text out anew at each call. For text drawn repeatedly, a kept STextLayout with
// DrawTextLayout saves that work.
void SRenderTarget::DrawText(const SStringW& text, const RECT& rc, const SFontDesc& font, SColor color, UINT format) {
    STextLayout layout;
    layout.Set(text, font, RectWidth(rc), format);
    DrawTextLayout(layout, rc, color, format);
}

void SRenderTarget::DrawTextRotated(const SStringW& text, const SFontDesc& font, SColor color, double degrees,
                                    POINT at, UINT format) {
    if (text.IsEmpty() || (color >> 24) == 0) return;
    STextLayout layout;
    SIZE size = layout.Set(text, font, -1, DT_SINGLELINE);
    cairo_t* cr = Cairo();
    cairo_save(cr);
    // The axes turn about the target's origin before `at` is applied, so `at` counts along the
    // turned axes: (10,0) at 90 degrees lands at (0,10). Positive angles turn clockwise on screen.
    cairo_rotate(cr, degrees * M_PI / 180.0);
    SetColor(cr, color);
    double x = at.x;
    // Centring and right alignment move the text back along its own turned line, by half or all of
    // its width. There is no rectangle here to cut it.
    if (format & DT_CENTER) x -= size.cx / 2.0;
    else if (format & DT_RIGHT) x -= size.cx;
    cairo_move_to(cr, x, at.y);
    pango_cairo_show_layout(cr, layout.m_layout);
    cairo_restore(cr);
}

// Takes the same rectangle from the source as it fills in the target, with no offset between them.
// It blends, so transparent source pixels leave the target as it was.
void SRenderTarget::BitBlt(const RECT& rc, SRenderTarget* src) {
    if (!src || RectEmpty(rc)) return;
    src->Cairo();  // takes in direct pixel writes
    cairo_t* cr = Cairo();
    cairo_save(cr);
    cairo_set_source_surface(cr, src->m_surface, 0, 0);
    cairo_rectangle(cr, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace SOUI
