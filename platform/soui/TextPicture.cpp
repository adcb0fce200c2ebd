/*
 * Draws text with pango onto cairo surfaces and saves them as PNG files. Both public functions set
 * up a layout with the same text options, measure it, place it by its measured box and hand the
 * surface to WritePng. One draws a line over a loaded background, the other scales a single glyph
 * into an empty square after SingleGlyphOf has confirmed that the wanted font really supplies it.
 */
#include "platform/soui/TextPicture.h"

#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/StringHelper.h"

namespace SOUI {

namespace {

cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The surface as PNG at `path`, through "<path>.tmp" renamed into place.
bool WritePng(cairo_surface_t* surface, const std::string& path) {
    // Encoded in memory first, so a failed encoding leaves the disk untouched.
    std::string png;
    if (cairo_surface_write_to_png_stream(surface, AppendPng, &png) != CAIRO_STATUS_SUCCESS) return false;
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < png.size()) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close runs first in the condition, so the descriptor is released even after a short write,
    // and an error it reports counts as a failed write.
    const bool written = ::close(fd) == 0 && done == png.size();
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Grey antialiasing without hinting at 96 dpi, as the UI library draws its text.
void SetTextOptions(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // At 96 dpi a point is 4/3 of a pixel, so 12 points draw as 16 pixels. The absolute size set
    // in SaveGlyphPicture does not depend on this.
    pango_cairo_context_set_resolution(context, 96);
}

// Counts the glyphs that draw something; false when one is missing from the fonts or comes from a
// family other than `family`.
bool SingleGlyphOf(PangoLayout* layout, const std::string& family) {
    int glyphs = 0;
    bool ok = true;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        // A null run marks the end of a line; continue jumps to the loop condition, which still
        // moves the iterator on.
        if (!run) continue;
        PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
        const char* runFamily = pango_font_description_get_family(d);
        ok = ok && runFamily && ::strcasecmp(runFamily, family.c_str()) == 0;
        pango_font_description_free(d);
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            const PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
            // Zero-width characters such as joiners can come out as the empty glyph, which is not
            // counted, so a joined sequence still passes when the font has one picture for it.
            if (glyph & PANGO_GLYPH_UNKNOWN_FLAG) ok = false;
            else if (glyph != PANGO_GLYPH_EMPTY) ++glyphs;
        }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    return ok && glyphs == 1;
}

}  // namespace

bool SaveTextOnPicture(const TextOnPicture& picture, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(picture.background.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // cairo returns an error surface rather than null, and that too has to be destroyed.
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    SetTextOptions(pango_layout_get_context(layout));
    // The layout existed before the options were set on its context, so it has to be told to drop
    // anything worked out with the old ones.
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, picture.family.c_str());
    pango_font_description_set_size(font, static_cast<int>(picture.points * PANGO_SCALE));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string utf8 = StringHelper::CStringToUtf8(picture.text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    cairo_move_to(cr, picture.centreX - width / 2 - static_cast<double>(logical.x) / PANGO_SCALE, picture.top);
    const SColor c = picture.color;
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          (c >> 24) / 255.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    const bool ok = WritePng(surface, path);
    cairo_surface_destroy(surface);
    return ok;
}

bool SaveGlyphPicture(const SStringW& text, const std::string& family, int size, const std::string& path) {
    if (size <= 0 || text.IsEmpty()) return false;
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    SetTextOptions(context);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    // large enough that a colour font draws its own bitmap, scaled down below
    pango_font_description_set_absolute_size(font, 4.0 * size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string utf8 = StringHelper::CStringToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    bool ok = SingleGlyphOf(layout, family);
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    // Text without ink, such as a space, is refused here, which also keeps the ratios below from
    // dividing by zero.
    ok = ok && ink.width > 0 && ink.height > 0;
    if (ok) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        // The smaller ratio makes both sides fit: ink of 200 x 250 in a size of 64 gives min(0.32,
        // 0.256), drawn as 51.2 x 64.
        const double scale = std::min(static_cast<double>(size) / ink.width, static_cast<double>(size) / ink.height);
        // The transform given last acts first: the ink's centre moves to the origin, is scaled
        // there, then lands in the middle of the picture.
        cairo_translate(cr, size / 2.0, size / 2.0);
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, -(ink.x + ink.width / 2.0), -(ink.y + ink.height / 2.0));
        cairo_set_source_rgb(cr, 0, 0, 0);  // colour glyphs bring their own colours
        pango_cairo_show_layout(cr, layout);
        cairo_destroy(cr);
        ok = WritePng(surface, path);
        cairo_surface_destroy(surface);
    }
    g_object_unref(layout);
    g_object_unref(context);
    return ok;
}

}  // namespace SOUI
