#pragma once
// Surfaces for a render target's maker as a window could hand them out: memory used before (painted
// green), of the asked size, a pixel wider, in another format, or none at all.
#include <vector>

#include "platform/soui/Render.h"

namespace SOUI {

class UsedSurfaces {
public:
    enum class Kind { Asked, None, Wider, Rgb24 };
    explicit UsedSurfaces(Kind kind) : m_kind(kind) {}
    ~UsedSurfaces();
    UsedSurfaces(const UsedSurfaces&) = delete;
    UsedSurfaces& operator=(const UsedSurfaces&) = delete;

    // Valid while this lives.
    SRenderTarget::SurfaceMaker Maker();
    // The surface made last; null before any.
    _cairo_surface* Last() const { return m_made.empty() ? nullptr : m_made.back(); }

private:
    Kind m_kind;
    std::vector<_cairo_surface*> m_made;  // one reference each, so that they stay comparable
};

}  // namespace SOUI
