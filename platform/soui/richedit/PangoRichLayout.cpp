// The rich edit's paragraphs shaped by pango: one PangoLayout per paragraph with the runs as attributes
// and the embedded objects as shapes of their extent.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "base/StringHelper.h"
#include "platform/soui/richedit/RichLayout.h"

namespace SOUI {
namespace {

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
    thread_local std::map<std::tuple<std::u16string, int, bool, bool>, int> cache;
    auto key = std::make_tuple(s.face.Str(), s.sizePx, s.bold, s.italic);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    PangoFontDescription* d = MakeFontDescription(s);
    PangoFontMetrics* m = pango_context_get_metrics(UiPangoContext(), d, nullptr);
    int descent = pango_font_metrics_get_descent(m);
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    if (cache.size() > 256) cache.clear();
    cache[key] = descent;
    return descent;
}

void SetAttrRange(PangoAttribute* a, int from, int to) {
    a->start_index = static_cast<guint>(from);
    a->end_index = static_cast<guint>(to);
}

guint16 Channel(SColor c, int shift) { return static_cast<guint16>(((c >> shift) & 0xFF) * 257); }

class PangoParaLayout : public IRichParaLayout {
public:
    explicit PangoParaLayout(const RichParaInput& in) : m_length(static_cast<int>(in.text.size())) {
        std::string utf8 = ToUtf8(in.text);
        m_layout = pango_layout_new(UiPangoContext());
        pango_layout_set_text(m_layout, utf8.data(), static_cast<int>(utf8.size()));
        if (!in.runs.empty()) {
            PangoFontDescription* d = MakeFontDescription(in.runs.front().style);
            pango_layout_set_font_description(m_layout, d);
            pango_font_description_free(d);
        }
        PangoAttrList* attrs = pango_attr_list_new();
        for (const RichLayoutRun& r : in.runs) {
            if (r.length <= 0) continue;
            int a = Byte(r.start), b = Byte(r.start + r.length);
            PangoFontDescription* d = MakeFontDescription(r.style);
            PangoAttribute* font = pango_attr_font_desc_new(d);
            pango_font_description_free(d);
            SetAttrRange(font, a, b);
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
            if (d.color) {
                PangoAttribute* fg = pango_attr_foreground_new(Channel(d.color, 16), Channel(d.color, 8), Channel(d.color, 0));
                SetAttrRange(fg, Byte(d.start), Byte(d.end));
                pango_attr_list_insert(attrs, fg);
            }
        }
        for (const RichLayoutObject& o : in.objects) {
            if (o.pos < 0 || o.pos >= m_length) continue;
            int descent = 0;
            if (o.belowBaseline) {
                for (const RichLayoutRun& r : in.runs)
                    if (o.pos >= r.start && o.pos < r.start + r.length) descent = Descent(r.style);
            }
            PangoRectangle box{0, -o.extent.cy * PANGO_SCALE + descent, o.extent.cx * PANGO_SCALE, o.extent.cy * PANGO_SCALE};
            PangoAttribute* shape = pango_attr_shape_new(&box, &box);
            SetAttrRange(shape, Byte(o.pos), Byte(o.pos + 1));
            pango_attr_list_insert(attrs, shape);
            m_objects.push_back({o.pos, box});
        }
        pango_layout_set_attributes(m_layout, attrs);
        pango_attr_list_unref(attrs);

        if (in.wrap) {
            pango_layout_set_width(m_layout, std::max(1, in.width - std::max(in.firstIndent, 0)) * PANGO_SCALE);
            pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_alignment(m_layout, in.align == 1 ? PANGO_ALIGN_CENTER : in.align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
        }
        // pango indents the first line for a positive indent and the others for a negative one
        pango_layout_set_indent(m_layout, in.firstIndent * PANGO_SCALE);
        m_xShift = std::min(in.firstIndent, 0);
        ReadLines(in);
    }
    ~PangoParaLayout() override { g_object_unref(m_layout); }

    int LineCount() const override { return static_cast<int>(m_lines.size()); }
    const RichLineInfo& Line(int index) const override { return m_lines[static_cast<std::size_t>(index)]; }
    int Height() const override { return m_lines.back().top + m_lines.back().height; }

    int CaretX(int pos) const override {
        PangoRectangle strong;
        pango_layout_get_cursor_pos(m_layout, Byte(pos), &strong, nullptr);
        return PANGO_PIXELS(strong.x) + ShiftOf(LineOf(pos));
    }
    RECT CharBox(int pos) const override {
        int line = LineOf(std::min(pos, m_length));
        const RichLineInfo& l = Line(line);
        if (pos >= m_length) {
            int x = CaretX(m_length);
            return MakeRect(x, l.top, x, l.top + l.height);
        }
        PangoRectangle r;
        pango_layout_index_to_pos(m_layout, Byte(pos), &r);
        int a = PANGO_PIXELS(std::min(r.x, r.x + r.width)), b = PANGO_PIXELS(std::max(r.x, r.x + r.width));
        int shift = ShiftOf(line);
        return MakeRect(a + shift, l.top, b + shift, l.top + l.height);
    }
    int PosAt(int line, int x) const override {
        const RichLineInfo& l = Line(line);
        int index = 0, trailing = 0;
        pango_layout_xy_to_index(m_layout, (x - ShiftOf(line)) * PANGO_SCALE, (l.top + l.height / 2) * PANGO_SCALE, &index, &trailing);
        int pos = Unit(index);
        for (; trailing > 0 && pos < m_length; --trailing) pos += IsHighSurrogateAt(pos) ? 2 : 1;
        return std::clamp(pos, l.start, l.start + l.length);
    }
    int CharAt(int line, int x) const override {
        const RichLineInfo& l = Line(line);
        int index = 0, trailing = 0;
        gboolean inside = pango_layout_xy_to_index(m_layout, (x - ShiftOf(line)) * PANGO_SCALE,
                                                   (l.top + l.height / 2) * PANGO_SCALE, &index, &trailing);
        int pos = Unit(index);
        if (!inside || pos < l.start || pos >= l.start + l.length) return -1;
        return pos;
    }
    void RangeXs(int line, int from, int to, std::vector<std::pair<int, int>>& out) const override {
        const RichLineInfo& l = Line(line);
        int a = std::max(from, l.start), b = std::min(to, l.start + l.length);
        if (a >= b) return;
        int* ranges = nullptr;
        int count = 0;
        pango_layout_line_get_x_ranges(pango_layout_get_line_readonly(m_layout, line), Byte(a), Byte(b), &ranges, &count);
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
            pango_layout_index_to_pos(m_layout, Byte(pos), &r);
            int x = PANGO_PIXELS(std::min(r.x, r.x + r.width)) + ShiftOf(line);
            int top = l.top + l.baseline + PANGO_PIXELS(o.box.y);
            return MakeRect(x, top, x + PANGO_PIXELS(o.box.width), top + PANGO_PIXELS(o.box.height));
        }
        return RECT();
    }
    void Draw(SRenderTarget* rt, int x, int y, int top, int bottom) const override {
        cairo_t* cr = rt->Cairo();
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        PangoLayoutIter* it = pango_layout_get_iter(m_layout);
        int line = 0;
        do {
            PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(it);
            int baseline = pango_layout_iter_get_baseline(it);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            const RichLineInfo& l = Line(line);
            if (l.top + l.height > top && l.top < bottom) {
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
        int pos;
        PangoRectangle box;
    };

    // UTF-8 of the text, with the byte where each UTF-16 unit starts (a lone surrogate becomes U+FFFD).
    std::string ToUtf8(const std::u16string& text) {
        std::string out;
        out.reserve(text.size() * 3);
        m_byteOf.assign(text.size() + 1, 0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            m_byteOf[i] = static_cast<int>(out.size());
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                m_byteOf[i + 1] = static_cast<int>(out.size());  // inside the pair: the pair's start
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
        m_byteOf[text.size()] = static_cast<int>(out.size());
        return out;
    }
    int Byte(int pos) const { return m_byteOf[static_cast<std::size_t>(std::clamp(pos, 0, m_length))]; }
    int Unit(int byte) const {
        auto it = std::upper_bound(m_byteOf.begin(), m_byteOf.end(), byte);
        int pos = static_cast<int>(it - m_byteOf.begin()) - 1;
        while (pos > 0 && m_byteOf[static_cast<std::size_t>(pos - 1)] == m_byteOf[static_cast<std::size_t>(pos)]) --pos;
        return std::clamp(pos, 0, m_length);
    }
    bool IsHighSurrogateAt(int pos) const {
        return pos + 1 < static_cast<int>(m_byteOf.size()) && m_byteOf[static_cast<std::size_t>(pos + 1)] == m_byteOf[static_cast<std::size_t>(pos)];
    }
    int ShiftOf(int line) const { return m_shifts[static_cast<std::size_t>(line)]; }

    void ReadLines(const RichParaInput& in) {
        PangoLayoutIter* it = pango_layout_get_iter(m_layout);
        do {
            PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(it);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            int baseline = pango_layout_iter_get_baseline(it);
            RichLineInfo l;
            l.start = Unit(pl->start_index);
            l.length = Unit(pl->start_index + pl->length) - l.start;
            l.top = PANGO_PIXELS(logical.y);
            l.height = std::max(1, PANGO_PIXELS(logical.y + logical.height) - l.top);
            l.baseline = PANGO_PIXELS(baseline) - l.top;
            int shift = m_xShift;
            l.width = PANGO_PIXELS(logical.width);
            if (!in.wrap && in.align != 0) {
                int room = in.width - std::max(in.firstIndent, 0);
                shift += std::max(0, in.align == 1 ? (room - l.width) / 2 : room - l.width);
            }
            l.left = PANGO_PIXELS(logical.x) + shift;
            m_shifts.push_back(shift);
            m_lines.push_back(l);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        if (!m_lines.empty()) m_lines.back().length = m_length - m_lines.back().start;
    }

    PangoLayout* m_layout = nullptr;
    int m_length;
    int m_xShift = 0;
    std::vector<int> m_byteOf;
    std::vector<int> m_shifts;
    std::vector<RichLineInfo> m_lines;
    std::vector<ObjectShape> m_objects;
};

class PangoLayoutEngine : public IRichLayoutEngine {
public:
    std::unique_ptr<IRichParaLayout> Layout(const RichParaInput& input) override {
        return std::make_unique<PangoParaLayout>(input);
    }
};

}  // namespace

std::unique_ptr<IRichLayoutEngine> CreatePangoRichLayout() { return std::make_unique<PangoLayoutEngine>(); }

}  // namespace SOUI
