/*
 * Parses layout attributes and uses them to place or measure the children of a window. The
 * SetAttribute methods fill the layout parameters of a child and the layout description of a
 * parent. LayoutChildren later reads both and moves each child that takes part, either against
 * edges and siblings or in a row or column. MeasureChildren applies similar rules without moving
 * anything and returns the size the content needs. Both ask children for their desired size where
 * the attributes leave it open, with -1 standing for a dimension not yet known.
 */
#include "platform/soui/Layout.h"

#include <algorithm>
#include <climits>

#include "base/StringHelper.h"
#include "platform/soui/SWindow.h"

namespace SOUI {
namespace {

// Reads one coordinate: an optional leading mark picks the reference edge and the rest is a
// length. A leading minus is such a mark, not a sign, so "-10" means 10 inward from the far edge,
// while "|-20" means 20 before the centre. The result is written only on success.
bool ParsePosItem(CString text, SPosItem& out) {
    text.Trim();
    if (text.IsEmpty()) return false;
    SPosItem item;
    switch (text[0]) {
        case u'|': item.kind = SPosItem::Center; break;
        case u'%': item.kind = SPosItem::Percent; break;
        case u'[': item.kind = SPosItem::PrevFar; break;
        case u'{': item.kind = SPosItem::PrevNear; break;
        case u']': item.kind = SPosItem::NextNear; break;
        case u'}': item.kind = SPosItem::NextFar; break;
        case u'@': item.kind = SPosItem::Size; break;
        case u'-': item.kind = SPosItem::Far; break;
        default: item.kind = SPosItem::Near; break;
    }
    CString rest = item.kind == SPosItem::Near ? text : text.Mid(1);
    rest.Trim();
    // A trailing percent sign is accepted too, so "50%" and "%50" give the same item. It is cut
    // off before the length is parsed.
    if (item.kind == SPosItem::Near && rest.Right(1) == u"%") {
        item.kind = SPosItem::Percent;
        rest = rest.Left(rest.GetLength() - 1);
    }
    if (!ParseLength(rest, item.length)) return false;
    out = item;
    return true;
}

// The words and the codes -1 and -2 are tested before the length is parsed, because negative
// lengths are refused below. The length argument is written only for a fixed size; otherwise it
// keeps what the caller had.
bool ParseSizeMode(const SStringW& text, SizeMode& mode, SLength& length) {
    CString t = text;
    t.Trim();
    if (t == u"-1" || t.CompareNoCase(u"wrap_content") == 0 || t.CompareNoCase(u"wrap") == 0) {
        mode = SizeMode::Wrap;
        return true;
    }
    if (t == u"-2" || t.CompareNoCase(u"full") == 0 || t.CompareNoCase(u"match_parent") == 0) {
        mode = SizeMode::Match;
        return true;
    }
    SLength l;
    if (!ParseLength(t, l) || l.value < 0) return false;
    mode = SizeMode::Fixed;
    length = l;
    return true;
}

// Returns 0 for the near side, 1 for the middle, 2 for the far side and -1 for an unknown word.
// The axis is not checked: "right" and "bottom" are the same value, and the box direction decides
// what it means.
int ParseGravity(const SStringW& v) {
    if (v.CompareNoCase(u"center") == 0 || v.CompareNoCase(u"middle") == 0) return 1;
    if (v.CompareNoCase(u"right") == 0 || v.CompareNoCase(u"bottom") == 0) return 2;
    if (v.CompareNoCase(u"left") == 0 || v.CompareNoCase(u"top") == 0) return 0;
    return -1;
}

// The children that take part in the layout: visible ones, and hidden ones that keep their place.
std::vector<SWindow*> LaidOut(SWindow* parent) {
    std::vector<SWindow*> out;
    for (int i = 0; i < parent->GetChildrenCount(); ++i) {
        SWindow* c = parent->GetChild(i);
        if (c->IsVisible() || c->IsDisplay()) out.push_back(c);
    }
    return out;
}

// One dimension of a rectangle, so that Resolve can serve both x and y.
struct Axis {
    int nearEdge, farEdge;
    int Size() const { return farEdge - nearEdge; }
};

// One coordinate of an anchored child.
int Resolve(const SPosItem& item, const Axis& parent, const Axis* prev, const Axis* next, int scale) {
    int v = item.length.ToPixels(scale);
    switch (item.kind) {
        case SPosItem::Near: return parent.nearEdge + v;
        case SPosItem::Far: return parent.farEdge - v;
        case SPosItem::Center: return (parent.nearEdge + parent.farEdge) / 2 + v;
        case SPosItem::Percent:
            // Percent uses the raw number, not the scaled pixels, and rounds to the nearest pixel:
            // 33 percent of 250 is 82.5, which becomes 83.
            return parent.nearEdge + static_cast<int>(parent.Size() * item.length.value / 100.0f + 0.5f);
        case SPosItem::PrevFar: return (prev ? prev->farEdge : parent.nearEdge) + v;
        case SPosItem::PrevNear: return (prev ? prev->nearEdge : parent.nearEdge) + v;
        case SPosItem::NextNear: return (next ? next->nearEdge : parent.farEdge) + v;
        case SPosItem::NextFar: return (next ? next->farEdge : parent.farEdge) + v;
        case SPosItem::Size: return v;  // the caller adds it to the start
    }
    return 0;
}

bool RefersToNext(const SLayoutParam& p) {
    for (int i = 0; i < p.posCount; ++i)
        if (p.pos[i].kind == SPosItem::NextNear || p.pos[i].kind == SPosItem::NextFar) return true;
    return false;
}

// Works out the rectangle of one child without moving it, so both layout and measuring can use it.
// Four coordinates fix all the edges; with two or none, the size comes from the size modes. A null
// prev or next means there is no such neighbour, or that its place is not known yet.
RECT PlaceAnchored(SWindow* child, const RECT& client, const RECT* prev, const RECT* next, int scale) {
    const SLayoutParam& p = child->GetLayoutParam();
    Axis px{client.left, client.right}, py{client.top, client.bottom};
    Axis prevX, prevY, nextX, nextY;
    if (prev) prevX = {prev->left, prev->right}, prevY = {prev->top, prev->bottom};
    if (next) nextX = {next->left, next->right}, nextY = {next->top, next->bottom};
    const Axis* pvx = prev ? &prevX : nullptr;
    const Axis* pvy = prev ? &prevY : nullptr;
    const Axis* nxx = next ? &nextX : nullptr;
    const Axis* nxy = next ? &nextY : nullptr;
    RECT rc;
    if (p.posCount >= 2) {
        rc.left = Resolve(p.pos[0], px, pvx, nxx, scale);
        rc.top = Resolve(p.pos[1], py, pvy, nxy, scale);
    } else {
        rc.left = client.left;
        rc.top = client.top;
    }
    if (p.posCount == 4) {
        // A Size item is an extent, so it is added to the start edge: a left of 30 with "@100"
        // gives a right of 130. The start edges therefore have to be resolved first.
        rc.right = p.pos[2].kind == SPosItem::Size ? rc.left + Resolve(p.pos[2], px, pvx, nxx, scale)
                                                    : Resolve(p.pos[2], px, pvx, nxx, scale);
        rc.bottom = p.pos[3].kind == SPosItem::Size ? rc.top + Resolve(p.pos[3], py, pvy, nxy, scale)
                                                     : Resolve(p.pos[3], py, pvy, nxy, scale);
    } else {
        // without a position a child fills its parent unless its size says otherwise
        SLayoutParam defaults = p;
        if (p.posCount == 0 && !p.sizeGiven) defaults.widthMode = defaults.heightMode = SizeMode::Match;
        SizeMode wm = defaults.widthMode, hm = defaults.heightMode;
        int w = wm == SizeMode::Fixed ? p.width.ToPixels(scale) : wm == SizeMode::Match ? client.right - rc.left : -1;
        int h = hm == SizeMode::Fixed ? p.height.ToPixels(scale) : hm == SizeMode::Match ? client.bottom - rc.top : -1;
        // A negative value marks a dimension still to be measured. The other one is passed along
        // as it is, so a child of fixed width can work out its height for that width.
        if (w < 0 || h < 0) {
            SIZE d = child->GetDesiredSize(w, h);
            if (w < 0) w = d.cx;
            if (h < 0) h = d.cy;
        }
        rc.right = rc.left + std::max(0, w);
        rc.bottom = rc.top + std::max(0, h);
    }
    // Edges that cross give an empty rectangle at the start edge instead of a negative size.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    // The offset is a fraction of the child's own size, so it has to come after the size is final.
    // With a left edge at the centre of a 400 wide client, a 100 wide child spans 200 to 300, and
    // an offset of -0.5 moves it to 150 to 250, centred. The half takes the sign of the offset
    // because the cast cuts toward zero.
    if (p.offsetX != 0 || p.offsetY != 0) {
        int dx = static_cast<int>(RectWidth(rc) * p.offsetX + (p.offsetX < 0 ? -0.5f : 0.5f));
        int dy = static_cast<int>(RectHeight(rc) * p.offsetY + (p.offsetY < 0 ? -0.5f : 0.5f));
        rc.left += dx, rc.right += dx, rc.top += dy, rc.bottom += dy;
    }
    return rc;
}

// Places all the children before moving any. Take a 400 wide client where the first child ends at
// the near edge of the second, and the second is the last 100 pixels. In the first pass the first
// child has no next rectangle and ends at 400; in the second pass it sees 300 and ends there.
void LayoutAnchored(SWindow* parent, const RECT& client) {
    std::vector<SWindow*> kids = LaidOut(parent);
    bool forward = false;
    for (SWindow* c : kids) forward = forward || RefersToNext(c->GetLayoutParam());
    std::vector<RECT> rects(kids.size());
    // windows placed against their next sibling see it from the previous pass
    for (int pass = 0; pass < (forward ? 2 : 1); ++pass) {
        for (std::size_t i = 0; i < kids.size(); ++i) {
            const RECT* prev = i > 0 ? &rects[i - 1] : nullptr;
            const RECT* next = pass > 0 && i + 1 < kids.size() ? &rects[i + 1] : nullptr;
            rects[i] = PlaceAnchored(kids[i], client, prev, next, parent->GetScale());
        }
    }
    for (std::size_t i = 0; i < kids.size(); ++i) kids[i]->Move(rects[i]);
}

// Lays the children in a line along the main axis, vertical or horizontal. The first loop adds up
// the fixed and measured sizes, margins and gaps; the second shares out what is left and moves the
// children. Sharing needs the complete sum, so the loops cannot be merged.
void LayoutBox(SWindow* parent, const RECT& client, bool vertical) {
    std::vector<SWindow*> kids = LaidOut(parent);
    const SLayoutDesc& desc = parent->GetLayoutDesc();
    int scale = parent->GetScale();
    int interval = desc.interval.ToPixels(scale);
    int mainSize = vertical ? RectHeight(client) : RectWidth(client);
    int crossSize = vertical ? RectWidth(client) : RectHeight(client);
    std::vector<int> sizes(kids.size(), 0);
    int used = 0;
    float weights = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const SLayoutParam& p = kids[i]->GetLayoutParam();
        // The extend array runs left, top, right, bottom, so 1 and 3 are the vertical margins and
        // 0 and 2 the horizontal ones.
        int ext = vertical ? p.extend[1].ToPixels(scale) + p.extend[3].ToPixels(scale)
                           : p.extend[0].ToPixels(scale) + p.extend[2].ToPixels(scale);
        int crossExt = vertical ? p.extend[0].ToPixels(scale) + p.extend[2].ToPixels(scale)
                                : p.extend[1].ToPixels(scale) + p.extend[3].ToPixels(scale);
        used += ext + (i > 0 ? interval : 0);
        SizeMode mode = vertical ? p.heightMode : p.widthMode;
        // A positive weight wins over a fixed or measured main size. A child that matches its
        // parent without a weight counts as weight 1. Only the margins and gap of such children
        // enter the sum here.
        if (p.weight > 0 || mode == SizeMode::Match) {
            weights += p.weight > 0 ? p.weight : 1;
            continue;
        }
        if (mode == SizeMode::Fixed) {
            sizes[i] = (vertical ? p.height : p.width).ToPixels(scale);
        } else {
            int cross = crossSize - crossExt;
            SIZE d = vertical ? kids[i]->GetDesiredSize(cross, -1) : kids[i]->GetDesiredSize(-1, cross);
            sizes[i] = vertical ? d.cy : d.cx;
        }
        used += sizes[i];
    }
    // When the other children already overfill the parent, nothing is left and the weighted
    // children get a size of 0.
    int rest = std::max(0, mainSize - used);
    int at = vertical ? client.top : client.left;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const SLayoutParam& p = kids[i]->GetLayoutParam();
        SizeMode mode = vertical ? p.heightMode : p.widthMode;
        if ((p.weight > 0 || mode == SizeMode::Match) && weights > 0) {
            float w = p.weight > 0 ? p.weight : 1;
            // Each share is taken from what remains, and both the remainder and the weights then
            // shrink, so pixels lost to rounding reach later children. With 100 pixels and three
            // equal weights the sizes are 33, 33 and 34.
            sizes[i] = static_cast<int>(rest * w / weights);
            rest -= sizes[i];
            weights -= w;
        }
        int e0 = p.extend[vertical ? 1 : 0].ToPixels(scale), e1 = p.extend[vertical ? 3 : 2].ToPixels(scale);
        int c0 = p.extend[vertical ? 0 : 1].ToPixels(scale), c1 = p.extend[vertical ? 2 : 3].ToPixels(scale);
        at += e0;
        SizeMode crossMode = vertical ? p.widthMode : p.heightMode;
        int avail = crossSize - c0 - c1;
        int cross;
        if (crossMode == SizeMode::Fixed) {
            cross = (vertical ? p.width : p.height).ToPixels(scale);
        } else if (crossMode == SizeMode::Match) {
            cross = avail;
        } else {
            // The main size is settled by now and is passed on, so the child measures its other
            // side for the size it will really have. The answer is held to the available space; a
            // fixed cross size is not.
            SIZE d = vertical ? kids[i]->GetDesiredSize(avail, sizes[i]) : kids[i]->GetDesiredSize(sizes[i], avail);
            cross = std::min(vertical ? d.cx : d.cy, std::max(avail, 0));
        }
        // A negative gravity on the child means it has none of its own and takes the parent's.
        // With 100 available and a cross size of 40, the middle shifts the child by 30 and the far
        // side by 60.
        int gravity = p.gravity >= 0 ? p.gravity : desc.gravity;
        int crossStart = (vertical ? client.left : client.top) + c0;
        if (gravity == 1) crossStart += (avail - cross) / 2;
        else if (gravity == 2) crossStart += avail - cross;
        RECT rc = vertical ? MakeRect(crossStart, at, crossStart + cross, at + sizes[i])
                           : MakeRect(at, crossStart, at + sizes[i], crossStart + cross);
        kids[i]->Move(rc);
        at += sizes[i] + e1 + interval;
    }
}

}  // namespace

// The flag known tells whether the name belongs to this class, and the return value whether the
// value was accepted. False with known set therefore means a bad value, not a foreign name.
bool SLayoutParam::SetAttribute(const SStringW& name, const SStringW& value, bool& known) {
    known = true;
    if (name == u"pos") {
        std::vector<CString> parts;
        StringHelper::Split(u",", value, parts);
        if (parts.size() != 2 && parts.size() != 4) return false;
        // All parts are parsed into a local array first, so one bad coordinate leaves the earlier
        // position untouched.
        SPosItem items[4];
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (!ParsePosItem(parts[i], items[i])) return false;
        // The first two coordinates are start edges, and a Size item has no start to be added to.
        if ((items[0].kind == SPosItem::Size || items[1].kind == SPosItem::Size)) return false;
        posCount = static_cast<int>(parts.size());
        for (int i = 0; i < posCount; ++i) pos[i] = items[i];
        return true;
    }
    if (name == u"size") {
        std::vector<CString> parts;
        StringHelper::Split(u",", value, parts);
        if (parts.size() != 2) return false;
        // Both halves have to parse before either is stored.
        SizeMode wm, hm;
        SLength w, h;
        if (!ParseSizeMode(parts[0], wm, w) || !ParseSizeMode(parts[1], hm, h)) return false;
        widthMode = wm, heightMode = hm, width = w, height = h;
        sizeGiven = true;
        return true;
    }
    if (name == u"width") {
        sizeGiven = true;
        return ParseSizeMode(value, widthMode, width);
    }
    if (name == u"height") {
        sizeGiven = true;
        return ParseSizeMode(value, heightMode, height);
    }
    if (name == u"weight") {
        SLength l;
        if (!ParseLength(value, l) || l.value < 0) return false;
        weight = l.value;
        return true;
    }
    if (name == u"extend") {
        std::vector<CString> parts;
        StringHelper::Split(u",", value, parts);
        if (parts.empty() || parts.size() > 4) return false;
        SLength v[4];
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (!ParseLength(parts[i], v[i])) return false;
        // One value serves all four sides. Two values are horizontal then vertical: "4,8" gives 4
        // left and right, 8 top and bottom.
        if (parts.size() == 1) v[1] = v[2] = v[3] = v[0];
        if (parts.size() == 2) v[2] = v[0], v[3] = v[1];
        for (int i = 0; i < 4; ++i) extend[i] = v[i];
        return true;
    }
    static const char16_t* const kExtend[] = {u"extend_left", u"extend_top", u"extend_right", u"extend_bottom"};
    for (int i = 0; i < 4; ++i)
        if (name == kExtend[i]) return ParseLength(value, extend[i]);
    if (name == u"offset") {
        std::vector<CString> parts;
        StringHelper::Split(u",", value, parts);
        SLength x, y;
        if (parts.size() != 2 || !ParseLength(parts[0], x) || !ParseLength(parts[1], y)) return false;
        // Only the numbers are kept, because PlaceAnchored multiplies them by the child's size; a
        // unit has no effect.
        offsetX = x.value;
        offsetY = y.value;
        return true;
    }
    if (name == u"layout_gravity") {
        // An unknown word stores -1, which puts the child back on its parent's gravity as well as
        // reporting failure.
        gravity = ParseGravity(value);
        return gravity >= 0;
    }
    known = false;
    return false;
}

bool SLayoutDesc::SetAttribute(const SStringW& name, const SStringW& value, bool& known) {
    known = true;
    if (name == u"layout") {
        if (value.CompareNoCase(u"vbox") == 0) kind = LayoutKind::VBox;
        else if (value.CompareNoCase(u"hbox") == 0) kind = LayoutKind::HBox;
        else if (value.IsEmpty() || value.CompareNoCase(u"soui") == 0) kind = LayoutKind::Anchor;
        else return false;
        return true;
    }
    if (name == u"interval") return ParseLength(value, interval);
    if (name == u"gravity") {
        int g = ParseGravity(value);
        // Unlike the child's own gravity, a bad word here leaves the earlier value in place, so
        // LayoutBox does not receive -1 from it.
        if (g < 0) return false;
        gravity = g;
        return true;
    }
    known = false;
    return false;
}

void LayoutChildren(SWindow* parent) {
    RECT client = parent->GetChildrenLayoutRect();
    switch (parent->GetLayoutDesc().kind) {
        case LayoutKind::Anchor: LayoutAnchored(parent, client); break;
        case LayoutKind::VBox: LayoutBox(parent, client, true); break;
        case LayoutKind::HBox: LayoutBox(parent, client, false); break;
    }
}

// A negative width or height means the parent does not know that dimension yet.
SIZE MeasureChildren(SWindow* parent, int width, int height) {
    SIZE out;
    std::vector<SWindow*> kids = LaidOut(parent);
    int scale = parent->GetScale();
    LayoutKind kind = parent->GetLayoutDesc().kind;
    if (kind == LayoutKind::Anchor) {
        // place the children in an unbounded client and take their far edges
        RECT client = MakeRect(0, 0, width < 0 ? 0 : width, height < 0 ? 0 : height);
        const RECT* prev = nullptr;
        RECT last;
        for (SWindow* c : kids) {
            const SLayoutParam& p = c->GetLayoutParam();
            bool farAnchored = false;
            for (int i = 0; i < p.posCount; ++i)
                farAnchored = farAnchored || p.pos[i].kind == SPosItem::Far || p.pos[i].kind == SPosItem::Center ||
                              p.pos[i].kind == SPosItem::Percent;
            // prev points at last, so each child is placed against the one before it.
            // PlaceAnchored returns by value, so the old rectangle is read before it is
            // overwritten.
            last = PlaceAnchored(c, client, prev, nullptr, scale);
            prev = &last;
            // The place of such a child depends on the parent's size, which is what is being
            // measured, so only its content size counts. Other children count up to their far
            // edge: an 80 wide child at 10 needs 90.
            if (farAnchored || (p.posCount == 0 && !p.sizeGiven)) {
                // a child that follows the parent's size needs at least its own content
                SIZE d = c->GetDesiredSize(-1, -1);
                out.cx = std::max<LONG>(out.cx, d.cx);
                out.cy = std::max<LONG>(out.cy, d.cy);
                continue;
            }
            out.cx = std::max<LONG>(out.cx, last.right);
            out.cy = std::max<LONG>(out.cy, last.bottom);
        }
        return out;
    }
    bool vertical = kind == LayoutKind::VBox;
    int interval = parent->GetLayoutDesc().interval.ToPixels(scale);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const SLayoutParam& p = kids[i]->GetLayoutParam();
        int ex = p.extend[0].ToPixels(scale) + p.extend[2].ToPixels(scale);
        int ey = p.extend[1].ToPixels(scale) + p.extend[3].ToPixels(scale);
        // Children that match their parent are measured by content like wrapped ones, and weights
        // play no part, since there is no spare space to share yet.
        int w = p.widthMode == SizeMode::Fixed ? p.width.ToPixels(scale) : -1;
        int h = p.heightMode == SizeMode::Fixed ? p.height.ToPixels(scale) : -1;
        if (w < 0 || h < 0) {
            // In a column with a known width the child is measured at that width less its margins,
            // so its height can follow from it: 200 with margins of 10 on each side gives 180.
            SIZE d = kids[i]->GetDesiredSize(w < 0 && vertical && width >= 0 ? width - ex : w, h);
            if (w < 0) w = d.cx;
            if (h < 0) h = d.cy;
        }
        if (vertical) {
            // Sizes add up along the main axis, with a gap before each child but the first; across
            // it the largest child decides.
            out.cy += h + ey + (i > 0 ? interval : 0);
            out.cx = std::max<LONG>(out.cx, w + ex);
        } else {
            out.cx += w + ex + (i > 0 ? interval : 0);
            out.cy = std::max<LONG>(out.cy, h + ey);
        }
    }
    return out;
}

}  // namespace SOUI
