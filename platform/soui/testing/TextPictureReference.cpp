/*
 * Draws text onto a loaded PNG and saves the result under another path. The loaded picture is
 * itself the drawing surface, so the output keeps its size. The text is laid out and measured
 * first, because its width decides where it starts.
 */
#include "platform/soui/testing/TextPictureReference.h"

#include <cairo.h>
#include <cstdio>
#include <pango/pangocairo.h>

namespace souitest {

namespace {

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool DrawTextOnPictureDirectly(const std::string& background, const std::string& utf8, const std::string& family,
                               double points, double centreX, double top, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(background.c_str());
    // On failure cairo returns an error surface rather than null, so the status has to be asked,
    // and that surface is released like any other.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    // The layout already exists when its context's font options change, so it must be told to drop
    // what it worked out with the old ones.
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    // Pango counts font sizes in 1/1024 point: 12 points become 12288.
    pango_font_description_set_size(font, static_cast<int>(points * PANGO_SCALE));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // Dividing by 2.0 keeps the half pixel of an odd width: 101 centred on 200 starts at 149.5.
    cairo_move_to(cr, centreX - width / 2.0, top);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    // encoded in memory and written at once: cairo's own file writer is slower by half
    std::string png;
    bool ok = cairo_surface_write_to_png_stream(surface, Append, &png) == CAIRO_STATUS_SUCCESS;
    if (FILE* file = ok ? std::fopen(path.c_str(), "wb") : nullptr) {
        ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
        // Closing flushes buffered data and can fail on its own, so it counts too; it stands
        // before "&& ok" so that the file is closed even after a short write.
        ok = std::fclose(file) == 0 && ok;
    } else {
        ok = false;
    }
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace souitest
