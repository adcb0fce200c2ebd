/*
 * Paints a list of boxes straight into a cairo image surface. Adding a box builds and measures its
 * Pango layout once, so the paint calls only fill rectangles and show finished layouts. Boxes are
 * drawn in the order added, later ones over earlier ones, and the pixels can be read back from the
 * surface.
 */
#include "platform/soui/testing/DirectPaint.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include "base/StringHelper.h"

namespace SOUI {
namespace {

void Source(cairo_t* cr, SColor c) {
    // Splits a 0xAARRGGBB colour into cairo's 0 to 1 channels, not premultiplied: 0x80FF0000 gives
    // red 1.0, green and blue 0, and alpha 128/255, about 0.5.
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          (c >> 24) / 255.0);
}

}  // namespace

struct DirectPainter::Impl {
    struct Box {
        RECT rc;
        SColor fill, border, color;
        PangoLayout* layout;
        int textW, textH;
    };
    cairo_surface_t* surface;
    cairo_t* cr;
    PangoContext* context;
    std::vector<Box> boxes;

    void Draw(const Box& b) {
        double x = b.rc.left, y = b.rc.top, w = RectWidth(b.rc), h = RectHeight(b.rc);
        Source(cr, b.border);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        Source(cr, b.fill);
        // The border is the outer pixel ring this inset leaves of the full rectangle: a 100 by 20
        // box gets a 98 by 18 fill. A translucent fill therefore blends with the border colour
        // beneath it.
        cairo_rectangle(cr, x + 1, y + 1, w - 2, h - 2);
        cairo_fill(cr);
        cairo_save(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        Source(cr, b.color);
        // Centres the measured text: in a box at x 10, 100 wide, a text 40 wide starts at 10 + 60
        // / 2 = 40. A text larger than the box gets a negative offset and is cut evenly on both
        // sides by the clip.
        cairo_move_to(cr, x + (w - b.textW) / 2, y + (h - b.textH) / 2);
        pango_cairo_show_layout(cr, b.layout);
        cairo_restore(cr);
    }
};

DirectPainter::DirectPainter(int width, int height) : m(std::make_unique<Impl>()) {
    m->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    m->cr = cairo_create(m->surface);
    m->context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // Set before any layout exists, since every layout is created from this context and is
    // measured and drawn with its options.
    pango_cairo_context_set_font_options(m->context, options);
    cairo_font_options_destroy(options);
}

DirectPainter::~DirectPainter() {
    for (auto& b : m->boxes) g_object_unref(b.layout);
    g_object_unref(m->context);
    cairo_destroy(m->cr);
    cairo_surface_destroy(m->surface);
}

void DirectPainter::Add(const RECT& rc, SColor fill, SColor border, const SStringW& text, const SFontDesc& font,
                        SColor color) {
    PangoLayout* layout = pango_layout_new(m->context);
    std::string utf8 = StringHelper::CStringToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, "sans-serif");
    // An absolute size is in Pango units per device unit, so size 12 is passed as 12 *
    // PANGO_SCALE. Of the font description only the size is used; the family is fixed.
    pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    m->boxes.push_back({rc, fill, border, color, layout, w, h});
}

void DirectPainter::PaintAll() {
    cairo_save(m->cr);
    cairo_set_source_rgb(m->cr, 1, 1, 1);
    cairo_paint(m->cr);
    cairo_restore(m->cr);
    for (const auto& b : m->boxes) m->Draw(b);
    cairo_surface_flush(m->surface);
}

void DirectPainter::PaintClipped(const RECT& clip) {
    cairo_save(m->cr);
    cairo_rectangle(m->cr, clip.left, clip.top, RectWidth(clip), RectHeight(clip));
    cairo_clip(m->cr);
    cairo_set_source_rgb(m->cr, 1, 1, 1);
    cairo_paint(m->cr);
    // A box that touches the clip is drawn whole and cut by cairo; the clip Draw sets for its text
    // only narrows this one.
    for (const auto& b : m->boxes)
        if (!RectEmpty(IntersectRects(b.rc, clip))) m->Draw(b);
    cairo_restore(m->cr);
    cairo_surface_flush(m->surface);
}

std::uint32_t DirectPainter::PixelAt(int x, int y) {
    cairo_surface_flush(m->surface);
    const unsigned char* data = cairo_image_surface_get_data(m->surface);
    // The stride counts bytes and may include padding, so the row is found on the byte pointer
    // before the cast; x then counts 32-bit pixels. The point must lie inside the image.
    return reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(m->surface))[x];
}

}  // namespace SOUI
