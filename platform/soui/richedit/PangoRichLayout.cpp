// The rich edit's paragraphs shaped by pango: one PangoLayout per paragraph with the runs as attributes
// and the embedded objects as shapes of their extent.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <list>
#include <map>
#include <tuple>

#include "base/StringHelper.h"
#include "platform/soui/richedit/RichLayout.h"

namespace SOUI {
namespace {

// Returns a new description that the caller must free. The absolute size is given in pango units,
// so 12 pixels become 12 * 1024 = 12288, and a size of 0 or less is raised to one pixel.
PangoFontDescription* MakeFontDescription(const RichRunStyle& s) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, StringHelper::CStringToUtf8(s.face).c_str());
    pango_font_description_set_absolute_size(d, std::max(1, s.sizePx) * PANGO_SCALE);
    pango_font_description_set_weight(d, s.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// The descent of a run's font, in pango units, for objects set below the baseline.
int Descent(const RichRunStyle& s) {
    // Keyed by the parts of the style that MakeFontDescription reads; colour, underline and strike
    // play no part in it.
    thread_local std::map<std::tuple<std::u16string, int, bool, bool>, int> cache;
    auto key = std::make_tuple(s.face.Str(), s.sizePx, s.bold, s.italic);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    PangoFontDescription* d = MakeFontDescription(s);
    // Returned with a reference of our own, so the metrics and the description are both released
    // once the number is read.
    PangoFontMetrics* m = pango_context_get_metrics(UiPangoContext(), d, nullptr);
    int descent = pango_font_metrics_get_descent(m);
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    // A bound without bookkeeping: past 256 fonts the whole map is emptied and the values are
    // measured again as they are asked for.
    if (cache.size() > 256) cache.clear();
    cache[key] = descent;
    return descent;
}

// Takes byte offsets into the UTF-8 text, the end exclusive, not UTF-16 positions. Set the range
// before inserting the attribute, because the list orders its entries by their start.
void SetAttrRange(PangoAttribute* a, int from, int to) {
    a->start_index = static_cast<guint>(from);
    a->end_index = static_cast<guint>(to);
}

// Widens an 8-bit channel to pango's 16 bits. The factor 257 maps the ends exactly: 0 stays 0 and
// 255 becomes 65535.
guint16 Channel(SColor c, int shift) { return static_cast<guint16>(((c >> shift) & 0xFF) * 257); }

class PangoParaLayout;

// The shaped layouts of the UI thread's paragraphs, most recently used first. A paragraph keeps its lines'
// measures; its PangoLayout (the glyphs, a kilobyte or two) only while it is among the last kKept used, and
// shapes again when asked after that. What is on screen stays shaped: a screenful of short messages is
// some 60 paragraphs (each block a message and the empty one before it; with 16 kept, a page of twenty
// blocks was shaped again as it was drawn).
class ShapedLayouts {
public:
    static constexpr std::size_t kKept = 64;
    static ShapedLayouts& Get() {
        thread_local auto* cache = new ShapedLayouts;  // outlives every layout of the thread
        return *cache;
    }
    void Touch(const PangoParaLayout* p);
    // Compares pointers only, and does nothing for a paragraph that was pushed out earlier.
    void Forget(const PangoParaLayout* p) { m_order.remove(p); }

private:
    // Pointers the list does not own. Each paragraph takes itself out in its destructor, otherwise
    // Touch could call Drop on a dead one.
    std::list<const PangoParaLayout*> m_order;
};

// A paragraph measured once and shaped as often as needed. The constructor turns the input into
// UTF-8, attributes and line records; after that the const questions take line geometry from the
// records and glyph positions from Shaped(). Positions outside are UTF-16 units and pixels, while
// pango works in bytes and 1/1024 pixels, so each question converts both ways with Byte, Unit and
// PANGO_PIXELS.
class PangoParaLayout : public IRichParaLayout {
public:
    explicit PangoParaLayout(const RichParaInput& in) : m_length(static_cast<int>(in.text.size())) {
        // Must come before any call of Byte, which walks m_utf8 and the marks that ToUtf8 fills.
        m_utf8 = ToUtf8(in.text);
        // The first run's font also becomes the layout's default. An empty paragraph has just a
        // run of length 0, which gets no attributes below, so this font alone gives its line a
        // height.
        if (!in.runs.empty()) m_font = MakeFontDescription(in.runs.front().style);
        PangoAttrList* attrs = pango_attr_list_new();
        for (const RichLayoutRun& r : in.runs) {
            if (r.length <= 0) continue;
            int a = Byte(r.start), b = Byte(r.start + r.length);
            PangoFontDescription* d = MakeFontDescription(r.style);
            PangoAttribute* font = pango_attr_font_desc_new(d);
            pango_font_description_free(d);
            SetAttrRange(font, a, b);
            // The list takes ownership of the attribute, so nothing here frees it. The description
            // above is freed because the attribute holds its own copy.
            pango_attr_list_insert(attrs, font);
            PangoAttribute* fg = pango_attr_foreground_new(Channel(r.style.color, 16), Channel(r.style.color, 8), Channel(r.style.color, 0));
            SetAttrRange(fg, a, b);
            pango_attr_list_insert(attrs, fg);
            if (r.style.underline) {
                PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                SetAttrRange(u, a, b);
                pango_attr_list_insert(attrs, u);
            }
            if (r.style.strike) {
                PangoAttribute* s = pango_attr_strikethrough_new(TRUE);
                SetAttrRange(s, a, b);
                pango_attr_list_insert(attrs, s);
            }
        }
        for (const RichDecoration& d : in.decorations) {
            if (d.end <= d.start) continue;
            if (d.underline) {
                PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                SetAttrRange(u, Byte(d.start), Byte(d.end));
                pango_attr_list_insert(attrs, u);
            }
            // A colour of zero adds no foreground attribute, which leaves the run's colour in
            // place.
            if (d.color) {
                PangoAttribute* fg = pango_attr_foreground_new(Channel(d.color, 16), Channel(d.color, 8), Channel(d.color, 0));
                SetAttrRange(fg, Byte(d.start), Byte(d.end));
                pango_attr_list_insert(attrs, fg);
            }
        }
        for (const RichLayoutObject& o : in.objects) {
            // An object outside the text is not recorded in m_objects either, so ObjectBox answers
            // an empty rectangle for it.
            if (o.pos < 0 || o.pos >= m_length) continue;
            int descent = 0;
            if (o.belowBaseline) {
                for (const RichLayoutRun& r : in.runs)
                    if (o.pos >= r.start && o.pos < r.start + r.length) descent = Descent(r.style);
            }
            // The box is measured from the baseline with y growing downwards, so -height stands
            // the object on the baseline and the descent lowers it. With a height of 20 and a
            // descent of 4 pixels it runs from 16 above the baseline to 4 below.
            PangoRectangle box{0, -o.extent.cy * PANGO_SCALE + descent, o.extent.cx * PANGO_SCALE, o.extent.cy * PANGO_SCALE};
            PangoAttribute* shape = pango_attr_shape_new(&box, &box);
            SetAttrRange(shape, Byte(o.pos), Byte(o.pos + 1));
            pango_attr_list_insert(attrs, shape);
            m_objects.push_back({o.pos, box});
        }
        // From here to m_xShift the fields are what Shaped() and ReadLines work from, so they all
        // have to be set before the ReadLines call.
        m_attrs = attrs;
        m_wrap = in.wrap;
        // Stays at least one pixel when the indent uses up the width: a width of 10 with an indent
        // of 30 gives -20, raised to 1.
        m_width = std::max(1, in.width - std::max(in.firstIndent, 0));
        m_align = in.align;
        m_indent = in.firstIndent;
        // For a negative indent pango leaves the first line at 0 and moves the others right.
        // Shifting every line back restores the paragraph's origin: with -20 and left alignment
        // the first line lands at -20 and the others at 0.
        m_xShift = std::min(in.firstIndent, 0);
        ReadLines(in);
    }
    ~PangoParaLayout() override {
        // Leaves the cache first, so that no pointer to this paragraph outlives it.
        ShapedLayouts::Get().Forget(this);
        Drop();
        pango_attr_list_unref(m_attrs);
        if (m_font) pango_font_description_free(m_font);
    }

    // Lets the glyphs go (the cache's choice); the next question shapes the paragraph again.
    void Drop() const {
        // Safe to repeat: the null pointer marks the paragraph as unshaped, and the line records
        // stay valid without the layout.
        if (m_layout) g_object_unref(m_layout);
        m_layout = nullptr;
    }

    int LineCount() const override { return static_cast<int>(m_lines.size()); }
    const RichLineInfo& Line(int index) const override { return m_lines[static_cast<std::size_t>(index)]; }
    // Relies on there being at least one line; ReadLines records one even for an empty text.
    int Height() const override { return m_lines.back().top + m_lines.back().height; }

    int CaretX(int pos) const override {
        PangoRectangle strong;
        // The strong cursor is where text of the paragraph's base direction would be inserted. At
        // a wrap the position counts to the later line, in LineOf as well, so the shift added is
        // that line's.
        pango_layout_get_cursor_pos(Shaped(), Byte(pos), &strong, nullptr);
        return PANGO_PIXELS(strong.x) + ShiftOf(LineOf(pos));
    }
    RECT CharBox(int pos) const override {
        int line = LineOf(std::min(pos, m_length));
        const RichLineInfo& l = Line(line);
        // At or past the text's end there is no character, so the box is the caret's place with no
        // width.
        if (pos >= m_length) {
            int x = CaretX(m_length);
            return MakeRect(x, l.top, x, l.top + l.height);
        }
        PangoRectangle r;
        pango_layout_index_to_pos(Shaped(), Byte(pos), &r);
        // Pango reports a right-to-left character with its leading edge in x and a negative width.
        // An x of 50 and a width of -10 thus become the edges 40 and 50.
        int a = PANGO_PIXELS(std::min(r.x, r.x + r.width)), b = PANGO_PIXELS(std::max(r.x, r.x + r.width));
        int shift = ShiftOf(line);
        return MakeRect(a + shift, l.top, b + shift, l.top + l.height);
    }
    int PosAt(int line, int x) const override {
        const RichLineInfo& l = Line(line);
        int index = 0, trailing = 0;
        // Aims at the middle of the line's height, so that rounding of the line's edges cannot
        // pick a neighbouring line. The shift comes off x first because pango knows nothing of it.
        pango_layout_xy_to_index(Shaped(), (x - ShiftOf(line)) * PANGO_SCALE, (l.top + l.height / 2) * PANGO_SCALE, &index, &trailing);
        int pos = Unit(index);
        // `trailing` counts characters, not UTF-16 units, from the start of the cluster to the
        // caret side nearest x. For a surrogate pair at 5 and a trailing of 1 the result is 7.
        for (; trailing > 0 && pos < m_length; --trailing) pos += IsHighSurrogateAt(pos) ? 2 : 1;
        return std::clamp(pos, l.start, l.start + l.length);
    }
    int CharAt(int line, int x) const override {
        const RichLineInfo& l = Line(line);
        int index = 0, trailing = 0;
        gboolean inside = pango_layout_xy_to_index(Shaped(), (x - ShiftOf(line)) * PANGO_SCALE,
                                                   (l.top + l.height / 2) * PANGO_SCALE, &index, &trailing);
        int pos = Unit(index);
        // Pango names the nearest character even for a point beside the text, so its return value
        // has to be checked too. `trailing` is ignored: the right half of a character is still
        // that character.
        if (!inside || pos < l.start || pos >= l.start + l.length) return -1;
        return pos;
    }
    void RangeXs(int line, int from, int to, std::vector<std::pair<int, int>>& out) const override {
        const RichLineInfo& l = Line(line);
        // Clipped to the line because pango stretches a range to the layout's edge when it reaches
        // beyond the line's text.
        int a = std::max(from, l.start), b = std::min(to, l.start + l.length);
        if (a >= b) return;
        int* ranges = nullptr;
        int count = 0;
        // In mixed-direction text one stretch of characters can show as several separate ones, so
        // `out` may gain more than one pair. The array is ours to free with g_free.
        pango_layout_line_get_x_ranges(pango_layout_get_line_readonly(Shaped(), line), Byte(a), Byte(b), &ranges, &count);
        int shift = ShiftOf(line);
        for (int i = 0; i < count; ++i)
            out.emplace_back(PANGO_PIXELS(ranges[2 * i]) + shift, PANGO_PIXELS(ranges[2 * i + 1]) + shift);
        g_free(ranges);
    }
    RECT ObjectBox(int pos) const override {
        for (const auto& o : m_objects) {
            if (o.pos != pos) continue;
            int line = LineOf(pos);
            const RichLineInfo& l = Line(line);
            PangoRectangle r;
            pango_layout_index_to_pos(Shaped(), Byte(pos), &r);
            int x = PANGO_PIXELS(std::min(r.x, r.x + r.width)) + ShiftOf(line);
            // Measured from the baseline, like the shape itself. With the line's top at 30, its
            // baseline at 20 and a box from -16, the object starts at 34.
            int top = l.top + l.baseline + PANGO_PIXELS(o.box.y);
            return MakeRect(x, top, x + PANGO_PIXELS(o.box.width), top + PANGO_PIXELS(o.box.height));
        }
        return RECT();
    }
    void Draw(SRenderTarget* rt, int x, int y, int top, int bottom) const override {
        cairo_t* cr = rt->Cairo();
        cairo_save(cr);
        // Black is what text without a foreground attribute is drawn in; the save and restore keep
        // this from changing the target's own colour.
        cairo_set_source_rgb(cr, 0, 0, 0);
        PangoLayoutIter* it = pango_layout_get_iter(Shaped());
        int line = 0;
        do {
            PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(it);
            int baseline = pango_layout_iter_get_baseline(it);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            const RichLineInfo& l = Line(line);
            // Lines outside the band are skipped but still counted below, because `line` has to
            // keep step with the iterator to find the right record and shift.
            if (l.top + l.height > top && l.top < bottom) {
                // logical.x already holds pango's own indent and alignment, so just the extra
                // shift is added. Fractions of a pixel are kept here, unlike in the rounded line
                // records.
                cairo_move_to(cr, x + ShiftOf(line) + logical.x / double(PANGO_SCALE), y + baseline / double(PANGO_SCALE));
                pango_cairo_show_layout_line(cr, pl);
            }
            ++line;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        cairo_restore(cr);
    }

private:
    struct ObjectShape {
        // The position is a UTF-16 unit; the box is in pango units relative to the baseline, as
        // given to the shape attribute.
        int pos;
        PangoRectangle box;
    };

    // UTF-8 of the text, with the byte where each UTF-16 unit starts (a lone surrogate becomes U+FFFD).
    std::string ToUtf8(const std::u16string& text) {
        std::string out;
        // Three bytes per unit is the worst case, as a surrogate pair takes four bytes for two
        // units.
        out.reserve(text.size() * 3);
        m_marks.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Marks are set only at the start of a character. If a pair fills units 63 and 64, the
            // loop next stops at 65 and the mark goes there, so a mark's unit is stored and not
            // computed from its index.
            if (i >= m_marks.size() * kMarkEvery) m_marks.push_back({static_cast<int>(i), static_cast<int>(out.size())});
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
                // Joins a pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c < 0xE000) {
                c = 0xFFFD;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        // Byte and Unit step back one from upper_bound, so there must be a first mark at 0 even
        // for an empty text.
        if (m_marks.empty()) m_marks.push_back({0, 0});
        return out;
    }
    // UTF-8 sequence lengths by lead byte: a character of four bytes is two UTF-16 units.
    static int SeqLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
    // The byte where the character holding UTF-16 position `pos` starts (the text's end for the end).
    int Byte(int pos) const {
        pos = std::clamp(pos, 0, m_length);
        // Finds the last mark at or before `pos`, so the walk below covers about kMarkEvery units
        // at most, however long the text is.
        auto it = std::upper_bound(m_marks.begin(), m_marks.end(), pos, [](int p, const Mark& m) { return p < m.unit; }) - 1;
        int unit = it->unit, byte = it->byte;
        const int size = static_cast<int>(m_utf8.size());
        while (byte < size) {
            int n = SeqLength(static_cast<unsigned char>(m_utf8[static_cast<std::size_t>(byte)]));
            int units = n == 4 ? 2 : 1;
            // A position inside a pair stops at the pair's first byte. In a text of one ASCII
            // letter, one pair and another letter, position 2 gives byte 1 and position 3 gives
            // byte 5.
            if (unit + units > pos) break;
            unit += units;
            byte += n;
        }
        return byte;
    }
    // The UTF-16 position of the character holding `byte`.
    int Unit(int byte) const {
        // The counterpart of the search in Byte, by byte offset. `byte` must not be negative,
        // since the first mark stands at 0.
        auto it = std::upper_bound(m_marks.begin(), m_marks.end(), byte, [](int b, const Mark& m) { return b < m.byte; }) - 1;
        int unit = it->unit, at = it->byte;
        const int size = static_cast<int>(m_utf8.size());
        while (at < size) {
            int n = SeqLength(static_cast<unsigned char>(m_utf8[static_cast<std::size_t>(at)]));
            if (at + n > byte) break;
            unit += n == 4 ? 2 : 1;
            at += n;
        }
        return std::clamp(unit, 0, m_length);
    }
    bool IsHighSurrogateAt(int pos) const {
        // Looks at the whole character holding `pos`, so it would be true for the second half of a
        // pair as well. PosAt asks only at character starts.
        int byte = Byte(pos);
        return byte < static_cast<int>(m_utf8.size()) && SeqLength(static_cast<unsigned char>(m_utf8[static_cast<std::size_t>(byte)])) == 4;
    }
    int ShiftOf(int line) const { return m_shifts[static_cast<std::size_t>(line)]; }

    // Returns the layout, building it if it was dropped. It must come out with the same lines each
    // time, because m_lines and m_shifts are read once and indexed by pango's line number
    // afterwards. The paragraph keeps ownership; use the pointer at once, since questions to other
    // paragraphs can drop it.
    PangoLayout* Shaped() const {
        if (!m_layout) {
            m_layout = pango_layout_new(UiPangoContext());
            pango_layout_set_text(m_layout, m_utf8.data(), static_cast<int>(m_utf8.size()));
            if (m_font) pango_layout_set_font_description(m_layout, m_font);
            pango_layout_set_attributes(m_layout, m_attrs);
            // Without a width pango has nothing to align in, so for unwrapped text ReadLines works
            // out the alignment as a shift.
            if (m_wrap) {
                pango_layout_set_width(m_layout, m_width * PANGO_SCALE);
                pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD_CHAR);
                pango_layout_set_alignment(m_layout, m_align == 1 ? PANGO_ALIGN_CENTER : m_align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
            }
            // pango indents the first line for a positive indent and the others for a negative one
            pango_layout_set_indent(m_layout, m_indent * PANGO_SCALE);
        }
        // Done on every use, not just after shaping, to keep the order by last use. This paragraph
        // moves to the front, so its own layout is not the one dropped.
        ShapedLayouts::Get().Touch(this);
        return m_layout;
    }

    void ReadLines(const RichParaInput& in) {
        PangoLayoutIter* it = pango_layout_get_iter(Shaped());
        do {
            PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(it);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            int baseline = pango_layout_iter_get_baseline(it);
            RichLineInfo l;
            l.start = Unit(pl->start_index);
            l.length = Unit(pl->start_index + pl->length) - l.start;
            l.top = PANGO_PIXELS(logical.y);
            // Taken as rounded bottom minus rounded top, so that adjoining lines leave no gap. Two
            // lines of 15.4 pixels get the tops 0 and 15 and the heights 15 and 16.
            l.height = std::max(1, PANGO_PIXELS(logical.y + logical.height) - l.top);
            l.baseline = PANGO_PIXELS(baseline) - l.top;
            int shift = m_xShift;
            l.width = PANGO_PIXELS(logical.width);
            if (!in.wrap && in.align != 0) {
                int room = in.width - std::max(in.firstIndent, 0);
                // In a room of 200, text 80 wide moves by 60 when centred and by 120 when
                // right-aligned. Text wider than the room stays at the left.
                shift += std::max(0, in.align == 1 ? (room - l.width) / 2 : room - l.width);
            }
            l.left = PANGO_PIXELS(logical.x) + shift;
            m_shifts.push_back(shift);
            m_lines.push_back(l);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        // Makes the last line reach the text's end, whatever length pango reports for it, so the
        // records cover the final position.
        if (!m_lines.empty()) m_lines.back().length = m_length - m_lines.back().start;
    }

    // Null while unshaped. Mutable because const questions shape the paragraph and the cache drops
    // it again.
    mutable PangoLayout* m_layout = nullptr;
    std::string m_utf8;
    // Our own reference, kept across drops so that the paragraph can be shaped again without the
    // input.
    PangoAttrList* m_attrs = nullptr;
    PangoFontDescription* m_font = nullptr;
    bool m_wrap = false;
    int m_width = 0, m_align = 0, m_indent = 0;
    int m_length;
    int m_xShift = 0;
    // Every kMarkEvery UTF-16 units, where its character starts in the UTF-8 text.
    struct Mark {
        int unit, byte;
    };
    static constexpr std::size_t kMarkEvery = 64;
    std::vector<Mark> m_marks;
    // One entry per line, in pixels: what has to be added to pango's x to get the paragraph's x.
    std::vector<int> m_shifts;
    std::vector<RichLineInfo> m_lines;
    std::vector<ObjectShape> m_objects;
};

// Defined after PangoParaLayout because it calls Drop. The early return spares the list search
// when the same paragraph is asked repeatedly.
void ShapedLayouts::Touch(const PangoParaLayout* p) {
    if (!m_order.empty() && m_order.front() == p) return;
    // Removed before it is pushed, so a paragraph stands in the list at most once and the size
    // counts paragraphs.
    m_order.remove(p);
    m_order.push_front(p);
    while (m_order.size() > kKept) {
        const PangoParaLayout* oldest = m_order.back();
        m_order.pop_back();
        oldest->Drop();
    }
}

class PangoLayoutEngine : public IRichLayoutEngine {
public:
    // The input is read only during construction, so the caller may change or release it
    // afterwards.
    std::unique_ptr<IRichParaLayout> Layout(const RichParaInput& input) override {
        return std::make_unique<PangoParaLayout>(input);
    }
};

}  // namespace

std::unique_ptr<IRichLayoutEngine> CreatePangoRichLayout() { return std::make_unique<PangoLayoutEngine>(); }

}  // namespace SOUI
