/*
 * Lays out a paragraph by plain arithmetic on one width per UTF-16 unit, and finds the line of a
 * position for either engine. The constructor copies the input, fills the widths and breaks the
 * text; each finished line goes through AddLine, which stacks it under the one before, so lines
 * have to be added from top to bottom. Nothing changes after that: carets, hits, boxes and drawing
 * all start at a line's left edge and add up the same widths, which keeps their answers
 * consistent.
 */
#include "platform/soui/richedit/RichLayout.h"

#include <algorithm>

namespace SOUI {

int IRichParaLayout::LineOf(int pos) const {
    int line = 0;
    for (int i = 1; i < LineCount(); ++i)
        if (Line(i).start <= pos) line = i;
    return line;
}

namespace {

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }
bool IsBreakSpace(char16_t c) { return c == u' ' || c == u'\t'; }

class FixedParaLayout : public IRichParaLayout {
public:
    explicit FixedParaLayout(const RichParaInput& in) : m_in(in) {
        const int n = static_cast<int>(in.text.size());
        m_widths.assign(static_cast<std::size_t>(n), FixedMetrics::kAdvance);
        // The second half of a surrogate pair gets no width, so the pair advances once.
        for (int i = 0; i < n; ++i)
            if (IsLowSurrogate(in.text[static_cast<std::size_t>(i)])) m_widths[static_cast<std::size_t>(i)] = 0;
        // After the default widths, which the object's own replaces, and before BreakLines, which
        // needs the final ones.
        for (const RichLayoutObject& o : in.objects)
            if (o.pos >= 0 && o.pos < n) m_widths[static_cast<std::size_t>(o.pos)] = o.extent.cx;
        BreakLines();
    }

    int LineCount() const override { return static_cast<int>(m_lines.size()); }
    const RichLineInfo& Line(int index) const override { return m_lines[static_cast<std::size_t>(index)]; }
    // There is at least one line, because BreakLines adds one even for an empty text.
    int Height() const override { return m_lines.back().top + m_lines.back().height; }

    int CaretX(int pos) const override {
        const RichLineInfo& l = Line(LineOf(pos));
        return l.left + Sum(l.start, std::min(pos, l.start + l.length));
    }
    RECT CharBox(int pos) const override {
        int n = static_cast<int>(m_in.text.size());
        const RichLineInfo& l = Line(LineOf(std::min(pos, n)));
        int x = l.left + Sum(l.start, std::min(pos, l.start + l.length));
        // At the text's end the box has no width and marks the caret's place.
        int w = pos < n ? Width(pos) : 0;
        return MakeRect(x, l.top, x + w, l.top + l.height);
    }
    int PosAt(int line, int x) const override {
        const RichLineInfo& l = Line(line);
        int at = l.left;
        for (int p = l.start; p < l.start + l.length; ++p) {
            int w = Width(p);
            // The caret goes before a character when x is in its left half, an odd middle pixel
            // included. With characters 10 wide from 0, x = 14 gives position 1 and x = 15 gives
            // position 2. Units without width are passed over, so the caret does not split a pair.
            if (w > 0 && x < at + w / 2 + (w % 2)) return p;
            at += w;
        }
        int end = l.start + l.length;
        // beyond a wrapped line's end: before its last character, so that the caret stays on the line
        return line + 1 < LineCount() && l.length > 0 ? end - 1 : end;
    }
    int CharAt(int line, int x) const override {
        const RichLineInfo& l = Line(line);
        int at = l.left;
        for (int p = l.start; p < l.start + l.length; ++p) {
            int w = Width(p);
            // Edges are half-open, so neighbours do not both claim a pixel and a unit without
            // width is not hit.
            if (x >= at && x < at + w) return p;
            at += w;
        }
        return -1;
    }
    void RangeXs(int line, int from, int to, std::vector<std::pair<int, int>>& out) const override {
        const RichLineInfo& l = Line(line);
        int a = std::max(from, l.start), b = std::min(to, l.start + l.length);
        if (a >= b) return;
        // One pair at most, as characters are placed in text order whatever their direction.
        out.emplace_back(l.left + Sum(l.start, a), l.left + Sum(l.start, b));
    }
    RECT ObjectBox(int pos) const override {
        for (const RichLayoutObject& o : m_in.objects) {
            if (o.pos != pos) continue;
            const RichLineInfo& l = Line(LineOf(pos));
            int x = CaretX(pos);
            // Matches the room AddLine made: in a plain line, an object 20 high on the baseline
            // gives an ascent of 20 and a height of 24; below the baseline it gives 16 and 20. Its
            // bottom is at top + 20 in both cases.
            int bottom = o.belowBaseline ? l.top + l.height : l.top + l.baseline;
            return MakeRect(x, bottom - o.extent.cy, x + o.extent.cx, bottom);
        }
        return RECT();
    }
    void Draw(SRenderTarget* rt, int x, int y, int top, int bottom) const override {
        // Carried on from line to line, since positions only grow; this depends on the runs being
        // in order.
        std::size_t run = 0;
        for (const RichLineInfo& l : m_lines) {
            if (l.top + l.height <= top || l.top >= bottom) continue;
            int at = x + l.left;
            for (int p = l.start; p < l.start + l.length; ++p) {
                while (run + 1 < m_in.runs.size() && m_in.runs[run].start + m_in.runs[run].length <= p) ++run;
                const RichRunStyle* style = run < m_in.runs.size() ? &m_in.runs[run].style : nullptr;
                char16_t c = m_in.text[static_cast<std::size_t>(p)];
                int w = Width(p);
                SColor color = style ? style->color : RGBA(0, 0, 0);
                // Where decorations overlap, the last one with a colour wins.
                for (const RichDecoration& d : m_in.decorations)
                    if (p >= d.start && p < d.end && d.color) color = d.color;
                // a block for each visible character, its colour the run's
                if (!IsBreakSpace(c) && w > 0 && !IsObject(p))
                    rt->FillRect(MakeRect(at + 1, y + l.top + 2, at + w - 1, y + l.top + l.baseline), color);
                bool underline = style && style->underline;
                for (const RichDecoration& d : m_in.decorations)
                    if (p >= d.start && p < d.end && d.underline) underline = true;
                if (underline && w > 0)
                    rt->FillRect(MakeRect(at, y + l.top + l.baseline + 1, at + w, y + l.top + l.baseline + 2), color);
                at += w;
            }
        }
    }

private:
    int Width(int pos) const { return m_widths[static_cast<std::size_t>(pos)]; }
    int Sum(int from, int to) const {
        int s = 0;
        for (int p = from; p < to; ++p) s += Width(p);
        return s;
    }
    bool IsObject(int pos) const {
        for (const RichLayoutObject& o : m_in.objects)
            if (o.pos == pos) return true;
        return false;
    }

    void AddLine(int start, int end) {
        RichLineInfo l;
        l.start = start;
        l.length = end - start;
        int ascent = FixedMetrics::kAscent, descent = FixedMetrics::kDescent;
        for (const RichLayoutObject& o : m_in.objects) {
            if (o.pos < start || o.pos >= end) continue;
            if (o.belowBaseline) ascent = std::max<int>(ascent, o.extent.cy - descent);
            else ascent = std::max<int>(ascent, o.extent.cy);
        }
        // Reads the previous line, and the indent below applies only while m_lines is empty, so
        // the push has to stay last.
        l.top = m_lines.empty() ? 0 : m_lines.back().top + m_lines.back().height;
        l.height = ascent + descent;
        l.baseline = ascent;
        // Spaces at the end stay in the line's length but not in its width, so they do not affect
        // alignment: "hello " centred in 100 is 50 wide and starts at 25.
        int shown = end;
        while (shown > start && IsBreakSpace(m_in.text[static_cast<std::size_t>(shown - 1)])) --shown;
        l.width = Sum(start, shown);
        int indent = m_lines.empty() ? m_in.firstIndent : 0;
        int room = m_in.width - indent;
        int offset = 0;
        if (m_in.align == 1) offset = std::max(0, (room - l.width) / 2);
        else if (m_in.align == 2) offset = std::max(0, room - l.width);
        l.left = indent + offset;
        m_lines.push_back(l);
    }

    void BreakLines() {
        const int n = static_cast<int>(m_in.text.size());
        int lineStart = 0, x = 0, lastBreak = -1;
        for (int i = 0; i < n; ++i) {
            char16_t c = m_in.text[static_cast<std::size_t>(i)];
            int room = m_in.width - (m_lines.empty() ? m_in.firstIndent : 0);
            // `i > lineStart` puts at least one character on each line, however narrow the room.
            // Spaces may hang over the edge, and a low surrogate does not start a line.
            if (m_in.wrap && x + Width(i) > room && i > lineStart && !IsBreakSpace(c) && !IsLowSurrogate(c)) {
                int brk = lastBreak > lineStart ? lastBreak : i;
                AddLine(lineStart, brk);
                lineStart = brk;
                // The characters since the break have moved to the new line and must be counted
                // again. "hello world" in 80 overflows at the r, breaks at 6 and goes on with x =
                // 20 for "wo".
                x = Sum(brk, i);
                lastBreak = -1;
            }
            x += Width(i);
            // The break lies after the space, which therefore stays on the upper line.
            if (IsBreakSpace(c)) lastBreak = i + 1;
        }
        AddLine(lineStart, n);
    }

    // A copy, since drawing and object boxes read the text, runs and objects long after the
    // constructor.
    RichParaInput m_in;
    std::vector<int> m_widths;
    std::vector<RichLineInfo> m_lines;
};

class FixedLayoutEngine : public IRichLayoutEngine {
public:
    std::unique_ptr<IRichParaLayout> Layout(const RichParaInput& input) override {
        return std::make_unique<FixedParaLayout>(input);
    }
};

}  // namespace

std::unique_ptr<IRichLayoutEngine> CreateFixedMetricLayout() { return std::make_unique<FixedLayoutEngine>(); }

}  // namespace SOUI
