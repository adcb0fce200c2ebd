#pragma once
// Placing windows in their parent. A parent lays its children out by anchors (the default) or in a
// vertical or horizontal box ("layout" = "vbox" / "hbox").
//
// Anchors: "pos" holds two or four coordinates (x1,y1[,x2,y2]). A plain number counts from the parent's
// near edge, one starting with "-" from its far edge ("-0" is the far edge), "|" from its centre, "%" is
// a percentage of its size, "[" and "{" count from the previous sibling's far and near edge, "]" and "}"
// from the next sibling's near and far edge, and "@" (x2, y2 only) is a size. With two coordinates the
// size comes from "size" / "width" / "height". Numbers are pixels, or pixels at scale 100 with "dp".
// "offset" (fx,fy) shifts the result by fractions of its own size.
//
// Boxes: children follow each other with "interval" between them; a child's size along the box is its
// own, what its content needs ("-1", "wrap_content"), or a share of what is left by its "weight" (or
// all that is left: "-2", "full", "match_parent"); across the box "-2" fills the box, and
// "layout_gravity" (or the box's "gravity") places it. "extend" adds margins around a child.
#include "platform/soui/Attributes.h"
#include "platform/soui/Render.h"

namespace SOUI {

class SWindow;

struct SPosItem {
    enum Kind { Near, Far, Center, Percent, PrevFar, PrevNear, NextNear, NextFar, Size };
    Kind kind = Near;
    SLength length;
};

enum class SizeMode { Fixed, Wrap, Match };

// What a child says about its place (the attributes above).
struct SLayoutParam {
    int posCount = 0;
    SPosItem pos[4];
    SizeMode widthMode = SizeMode::Wrap, heightMode = SizeMode::Wrap;
    SLength width, height;
    bool sizeGiven = false;
    float weight = 0;
    SLength extend[4];  // left, top, right, bottom
    float offsetX = 0, offsetY = 0;
    int gravity = -1;  // across a box: 0 near, 1 centre, 2 far; -1 the box's own

    // True when the attribute is a layout attribute (and was valid).
    bool SetAttribute(const SStringW& name, const SStringW& value, bool& known);
};

enum class LayoutKind { Anchor, VBox, HBox };

// What a parent says about its children's places.
struct SLayoutDesc {
    LayoutKind kind = LayoutKind::Anchor;
    SLength interval;
    int gravity = 0;
    bool SetAttribute(const SStringW& name, const SStringW& value, bool& known);
};

// Moves every child of `parent` into place in its client rectangle (children lay out their own).
void LayoutChildren(SWindow* parent);
// The client size the children of `parent` need; `width`/`height` < 0: unbounded.
SIZE MeasureChildren(SWindow* parent, int width, int height);

}  // namespace SOUI
