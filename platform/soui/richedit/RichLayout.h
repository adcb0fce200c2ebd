#pragma once
// The seam between the rich edit's text services and text shaping: a paragraph is handed over with its
// runs, inline objects and width and comes back as lines that answer positions, points and drawing.
// Two engines: a fixed-metric one (one advance per character, one line height, objects their extent)
// whose answers tests can compute by hand, and pango, on screen and headless. UI thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/soui/Render.h"

namespace SOUI {

// The look of a run of characters.
struct RichRunStyle {
    SStringW face;  // a family, never empty
    int sizePx = 12;
    bool bold = false, italic = false, underline = false, strike = false;
    SColor color = RGBA(0, 0, 0);
    bool operator==(const RichRunStyle&) const = default;
};

struct RichLayoutRun {
    int start = 0, length = 0;
    RichRunStyle style;
};

// An embedded object's place: one character (U+FFFC) of the paragraph's text.
struct RichLayoutObject {
    int pos = 0;
    SIZE extent;
    bool belowBaseline = false;  // its bottom on the line's bottom instead of on the baseline
};

// A part shown differently without changing the runs (an input method's composition, a link).
struct RichDecoration {
    int start = 0, end = 0;
    bool underline = true;
    SColor color = kColorNone;  // kColorNone keeps the run's colour
};

struct RichParaInput {
    std::u16string text;  // without the paragraph mark
    // In order, covering the text; an empty text keeps one run of length 0 whose style gives the empty
    // line its height.
    std::vector<RichLayoutRun> runs;
    std::vector<RichLayoutObject> objects;
    std::vector<RichDecoration> decorations;
    int width = 0;       // what the lines are aligned in (and wrapped at, with `wrap`), in pixels
    bool wrap = true;
    int firstIndent = 0;  // the first line's indent relative to the others, in pixels
    int align = 0;        // 0 left, 1 centre, 2 right
};

// A line of a laid-out paragraph. Coordinates are relative to the paragraph's origin (the left indent,
// the top of its first line).
struct RichLineInfo {
    int start = 0, length = 0;  // characters of the paragraph's text on the line
    int top = 0, height = 0, baseline = 0;  // baseline from the line's top
    int left = 0, width = 0;  // where the line's text starts and how wide it is
};

class IRichParaLayout {
public:
    virtual ~IRichParaLayout() = default;
    virtual int LineCount() const = 0;
    virtual const RichLineInfo& Line(int index) const = 0;
    virtual int Height() const = 0;
    // The line of the caret before `pos` (the text's length is on the last line).
    int LineOf(int pos) const;
    // The caret's x before `pos`.
    virtual int CaretX(int pos) const = 0;
    // The box of the character at `pos`: its left and right edges, its line's top and bottom.
    virtual RECT CharBox(int pos) const = 0;
    // The caret position nearest to x on a line.
    virtual int PosAt(int line, int x) const = 0;
    // The character under x on a line, or -1 beside the line's text.
    virtual int CharAt(int line, int x) const = 0;
    // The x extents of the characters [from, to) that lie on a line.
    virtual void RangeXs(int line, int from, int to, std::vector<std::pair<int, int>>& out) const = 0;
    // Where an object of the input was placed.
    virtual RECT ObjectBox(int pos) const = 0;
    // Draws the text (not the objects) of the lines that meet [top, bottom) (relative to the paragraph)
    // with the paragraph's origin at (x, y).
    virtual void Draw(SRenderTarget* rt, int x, int y, int top, int bottom) const = 0;
};

class IRichLayoutEngine {
public:
    virtual ~IRichLayoutEngine() = default;
    virtual std::unique_ptr<IRichParaLayout> Layout(const RichParaInput& input) = 0;
};

// The fixed metrics: every character kAdvance wide, every line kAscent + kDescent high (taller where an
// object needs it), whatever the fonts. Lines break after a space, or inside a word that does not fit.
struct FixedMetrics {
    static constexpr int kAdvance = 10, kAscent = 12, kDescent = 4, kLineHeight = kAscent + kDescent;
};
std::unique_ptr<IRichLayoutEngine> CreateFixedMetricLayout();
std::unique_ptr<IRichLayoutEngine> CreatePangoRichLayout();

}  // namespace SOUI
