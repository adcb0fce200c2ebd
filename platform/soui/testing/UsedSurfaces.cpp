/*
 * Hands a render target surfaces that already hold green pixels, so that drawing which relies on
 * blank memory shows, and keeps a reference to each until destruction.
 */
#include "platform/soui/testing/UsedSurfaces.h"

#include <cairo.h>

namespace SOUI {

UsedSurfaces::~UsedSurfaces() {
    for (cairo_surface_t* s : m_made) cairo_surface_destroy(s);
}

SRenderTarget::SurfaceMaker UsedSurfaces::Maker() {
    return [this](int width, int height) -> cairo_surface_t* {
        if (m_kind == Kind::None) return nullptr;
        cairo_surface_t* s = cairo_image_surface_create(m_kind == Kind::Rgb24 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                        width + (m_kind == Kind::Wider ? 1 : 0), height);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0, 1, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // The reference returned belongs to the caller; this second one is released in the
        // destructor.
        m_made.push_back(cairo_surface_reference(s));
        return s;
    };
}

}  // namespace SOUI
