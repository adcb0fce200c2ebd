/*
 * Converts between the data the control is offered, the RichEditContent XML it inserts, and the
 * HTML, text and picture a copy puts out. Inward, ReadFromDataObject picks one format and keeps
 * its data, with HTML cut into tokens, and ToRichEditContent then builds the block from it.
 * Outward, InitFromRichEditContent walks a block and gathers m_html and m_plain, which
 * ToDataObject hands over. In both directions the first call has to come before the second,
 * because they pass their results through the object's members. Picture sources in offered rich
 * content and HTML go through AcceptedImageSource.
 */
#include "View/ExtendedControls/imre/RichFormatConv.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <pugixml.hpp>
#include <string_view>
#include <utility>

#include "Module/Component/ImFileInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ModuleRegistry.h"
#include "View/ExtendedControls/imre/RichEditObj.h"
#include "View/UICommon/UIHelper.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "base/text/Encoding.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Files.h"

namespace SOUI {

namespace {

// 34 bytes, and 36 in the ending below. GetCfHtml has both lengths worked into its offsets, so a
// change to either text means new numbers there.
constexpr char kDocumentStart[] = "<html><body>\r\n<!--StartFragment-->";
constexpr char kDocumentEnd[] = "<!--EndFragment-->\r\n</body>\r\n</html>";
// The length of the header GetCfHtml writes: 13 for the version line, then 20, 18, 24 and 22 for
// the four offset lines, with eight digits and a CR LF in each.
constexpr std::size_t kHeaderBytes = 97;

// The tokenizer's blank within a tag. It leaves out line breaks, which ReadHtml turns into spaces
// in the tags before names and attributes are read.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Parses RichEditContent XML (outside input: within the XML limits); null root when it does not.
pugi::xml_node ParseContent(const SStringW& xml, pugi::xml_document& doc) {
    // The returned node points into doc, so the caller's document has to outlive it; the local
    // buffer may go, since load_buffer works on its own copy. parse_eol makes a CR LF in the text
    // a single line feed, which EscapeHtml relies on to write one break per line.
    std::string utf8 = StringHelper::CStringToUtf8(xml);
    if (!XmlHelper::WithinLimits(utf8) ||
        !doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol, pugi::encoding_utf8))
        return pugi::xml_node();
    return doc.child("RichEditContent");
}

SStringW TextOf(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node c : element.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return StringHelper::Utf8ToCString(text.c_str());
}

SStringW AttributeOf(pugi::xml_node element, const char* name) {
    return StringHelper::Utf8ToCString(element.attribute(name).value());
}

// Text for HTML: the ampersand, the angle brackets and both quotation marks as entities, line feeds as
// line breaks.
std::string EscapeHtml(const SStringW& text) {
    // Works on UTF-8 bytes: the characters replaced are ASCII, and no byte of a multi-byte
    // character has such a value.
    std::string in = StringHelper::CStringToUtf8(text), out;
    out.reserve(in.size() + 16);
    for (char c : in) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\n': out += "<br/>"; break;
            default: out += c; break;
        }
    }
    return out;
}

SStringW FileUrl(const SStringW& path) { return (path.Left(1) == u"/" ? SStringW(u"file://") : SStringW(u"file:///")) + path; }

// The full-size file of a message item's picture (not its thumbnail), when the message controller knows it
// and it is on disk.
SStringW FullSizeFileOf(const SStringW& itemId) {
    // An empty id, no message controller, an unknown item or a file gone from disk gives an empty
    // string, on which the callers keep the path they have.
    ICtrl_Im* im = itemId.IsEmpty() ? nullptr : GetModule<ICtrl_Im>();
    ImFileInfo info;
    if (!im || !im->GetFileInfo(itemId, false, info) || info.Path.IsEmpty()) return SStringW();
    return PathFileExistsW(info.Path.GetString()) ? info.Path : SStringW();
}

// The named character references of HTML 4, sorted by name (as strcmp orders them).
struct NamedEntity {
    const char16_t* name;
    char32_t c;
};
// ReadReference searches this by bisection, so a new name has to go in at its place in code unit
// order, capitals before small letters: "dArr" stands before "dagger". An entry out of order can
// make itself or its neighbours unfindable.
constexpr NamedEntity kNamedEntities[] = {
    {u"AElig", 0xC6}, {u"Aacute", 0xC1}, {u"Acirc", 0xC2}, {u"Agrave", 0xC0}, {u"Alpha", 0x391}, {u"Aring", 0xC5},
    {u"Atilde", 0xC3}, {u"Auml", 0xC4}, {u"Beta", 0x392}, {u"Ccedil", 0xC7}, {u"Chi", 0x3A7}, {u"Dagger", 0x2021},
    {u"Delta", 0x394}, {u"ETH", 0xD0}, {u"Eacute", 0xC9}, {u"Ecirc", 0xCA}, {u"Egrave", 0xC8}, {u"Epsilon", 0x395},
    {u"Eta", 0x397}, {u"Euml", 0xCB}, {u"Gamma", 0x393}, {u"Iacute", 0xCD}, {u"Icirc", 0xCE}, {u"Igrave", 0xCC},
    {u"Iota", 0x399}, {u"Iuml", 0xCF}, {u"Kappa", 0x39A}, {u"Lambda", 0x39B}, {u"Mu", 0x39C}, {u"Ntilde", 0xD1},
    {u"Nu", 0x39D}, {u"OElig", 0x152}, {u"Oacute", 0xD3}, {u"Ocirc", 0xD4}, {u"Ograve", 0xD2}, {u"Omega", 0x3A9},
    {u"Omicron", 0x39F}, {u"Oslash", 0xD8}, {u"Otilde", 0xD5}, {u"Ouml", 0xD6}, {u"Phi", 0x3A6}, {u"Pi", 0x3A0},
    {u"Prime", 0x2033}, {u"Psi", 0x3A8}, {u"Rho", 0x3A1}, {u"Scaron", 0x160}, {u"Sigma", 0x3A3}, {u"THORN", 0xDE},
    {u"Tau", 0x3A4}, {u"Theta", 0x398}, {u"Uacute", 0xDA}, {u"Ucirc", 0xDB}, {u"Ugrave", 0xD9}, {u"Upsilon", 0x3A5},
    {u"Uuml", 0xDC}, {u"Xi", 0x39E}, {u"Yacute", 0xDD}, {u"Yuml", 0x178}, {u"Zeta", 0x396}, {u"aacute", 0xE1},
    {u"acirc", 0xE2}, {u"acute", 0xB4}, {u"aelig", 0xE6}, {u"agrave", 0xE0}, {u"alefsym", 0x2135}, {u"alpha", 0x3B1},
    {u"amp", 0x26}, {u"and", 0x2227}, {u"ang", 0x2220}, {u"aring", 0xE5}, {u"asymp", 0x2248}, {u"atilde", 0xE3},
    {u"auml", 0xE4}, {u"bdquo", 0x201E}, {u"beta", 0x3B2}, {u"brvbar", 0xA6}, {u"bull", 0x2022}, {u"cap", 0x2229},
    {u"ccedil", 0xE7}, {u"cedil", 0xB8}, {u"cent", 0xA2}, {u"chi", 0x3C7}, {u"circ", 0x2C6}, {u"clubs", 0x2663},
    {u"cong", 0x2245}, {u"copy", 0xA9}, {u"crarr", 0x21B5}, {u"cup", 0x222A}, {u"curren", 0xA4}, {u"dArr", 0x21D3},
    {u"dagger", 0x2020}, {u"darr", 0x2193}, {u"deg", 0xB0}, {u"delta", 0x3B4}, {u"diams", 0x2666}, {u"divide", 0xF7},
    {u"eacute", 0xE9}, {u"ecirc", 0xEA}, {u"egrave", 0xE8}, {u"empty", 0x2205}, {u"emsp", 0x2003}, {u"ensp", 0x2002},
    {u"epsilon", 0x3B5}, {u"equiv", 0x2261}, {u"eta", 0x3B7}, {u"eth", 0xF0}, {u"euml", 0xEB}, {u"euro", 0x20AC},
    {u"exist", 0x2203}, {u"fnof", 0x192}, {u"forall", 0x2200}, {u"frac12", 0xBD}, {u"frac14", 0xBC},
    {u"frac34", 0xBE}, {u"frasl", 0x2044}, {u"gamma", 0x3B3}, {u"ge", 0x2265}, {u"gt", 0x3E}, {u"hArr", 0x21D4},
    {u"harr", 0x2194}, {u"hearts", 0x2665}, {u"hellip", 0x2026}, {u"iacute", 0xED}, {u"icirc", 0xEE},
    {u"iexcl", 0xA1}, {u"igrave", 0xEC}, {u"image", 0x2111}, {u"infin", 0x221E}, {u"int", 0x222B}, {u"iota", 0x3B9},
    {u"iquest", 0xBF}, {u"isin", 0x2208}, {u"iuml", 0xEF}, {u"kappa", 0x3BA}, {u"lArr", 0x21D0}, {u"lambda", 0x3BB},
    {u"lang", 0x2329}, {u"laquo", 0xAB}, {u"larr", 0x2190}, {u"lceil", 0x2308}, {u"ldquo", 0x201C}, {u"le", 0x2264},
    {u"lfloor", 0x230A}, {u"lowast", 0x2217}, {u"loz", 0x25CA}, {u"lrm", 0x200E}, {u"lsaquo", 0x2039},
    {u"lsquo", 0x2018}, {u"lt", 0x3C}, {u"macr", 0xAF}, {u"mdash", 0x2014}, {u"micro", 0xB5}, {u"middot", 0xB7},
    {u"minus", 0x2212}, {u"mu", 0x3BC}, {u"nabla", 0x2207}, {u"nbsp", 0xA0}, {u"ndash", 0x2013}, {u"ne", 0x2260},
    {u"ni", 0x220B}, {u"not", 0xAC}, {u"notin", 0x2209}, {u"nsub", 0x2284}, {u"ntilde", 0xF1}, {u"nu", 0x3BD},
    {u"oacute", 0xF3}, {u"ocirc", 0xF4}, {u"oelig", 0x153}, {u"ograve", 0xF2}, {u"oline", 0x203E}, {u"omega", 0x3C9},
    {u"omicron", 0x3BF}, {u"oplus", 0x2295}, {u"or", 0x2228}, {u"ordf", 0xAA}, {u"ordm", 0xBA}, {u"oslash", 0xF8},
    {u"otilde", 0xF5}, {u"otimes", 0x2297}, {u"ouml", 0xF6}, {u"para", 0xB6}, {u"part", 0x2202}, {u"permil", 0x2030},
    {u"perp", 0x22A5}, {u"phi", 0x3C6}, {u"pi", 0x3C0}, {u"piv", 0x3D6}, {u"plusmn", 0xB1}, {u"pound", 0xA3},
    {u"prime", 0x2032}, {u"prod", 0x220F}, {u"prop", 0x221D}, {u"psi", 0x3C8}, {u"quot", 0x22}, {u"rArr", 0x21D2},
    {u"radic", 0x221A}, {u"rang", 0x232A}, {u"raquo", 0xBB}, {u"rarr", 0x2192}, {u"rceil", 0x2309},
    {u"rdquo", 0x201D}, {u"real", 0x211C}, {u"reg", 0xAE}, {u"rfloor", 0x230B}, {u"rho", 0x3C1}, {u"rlm", 0x200F},
    {u"rsaquo", 0x203A}, {u"rsquo", 0x2019}, {u"sbquo", 0x201A}, {u"scaron", 0x161}, {u"sdot", 0x22C5},
    {u"sect", 0xA7}, {u"shy", 0xAD}, {u"sigma", 0x3C3}, {u"sigmaf", 0x3C2}, {u"sim", 0x223C}, {u"spades", 0x2660},
    {u"sub", 0x2282}, {u"sube", 0x2286}, {u"sum", 0x2211}, {u"sup", 0x2283}, {u"sup1", 0xB9}, {u"sup2", 0xB2},
    {u"sup3", 0xB3}, {u"supe", 0x2287}, {u"szlig", 0xDF}, {u"tau", 0x3C4}, {u"there4", 0x2234}, {u"theta", 0x3B8},
    {u"thetasym", 0x3D1}, {u"thinsp", 0x2009}, {u"thorn", 0xFE}, {u"tilde", 0x2DC}, {u"times", 0xD7},
    {u"trade", 0x2122}, {u"uArr", 0x21D1}, {u"uacute", 0xFA}, {u"uarr", 0x2191}, {u"ucirc", 0xFB}, {u"ugrave", 0xF9},
    {u"uml", 0xA8}, {u"upsih", 0x3D2}, {u"upsilon", 0x3C5}, {u"uuml", 0xFC}, {u"weierp", 0x2118}, {u"xi", 0x3BE},
    {u"yacute", 0xFD}, {u"yen", 0xA5}, {u"yuml", 0xFF}, {u"zeta", 0x3B6}, {u"zwj", 0x200D}, {u"zwnj", 0x200C},
};

// A character reference at `at` ("&name;", "&#NNN;", "&#xHHH;"): its character and length; 0 for none. A
// number that names no character gives U+FFFD, as browsers read it.
std::size_t ReadReference(const std::u16string& in, std::size_t at, char32_t& c) {
    constexpr std::size_t kLongest = 12;  // "&thetasym;", "&#x10FFFF;" and room
    const std::size_t semicolon = in.find(u';', at + 1);
    if (semicolon == std::u16string::npos || semicolon - at > kLongest || semicolon == at + 1) return 0;
    const std::u16string_view body(in.data() + at + 1, semicolon - at - 1);
    if (body[0] == u'#') {
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const std::u16string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty()) return 0;
        std::uint32_t value = 0;
        for (char16_t d : digits) {
            int v = -1;
            if (d >= u'0' && d <= u'9') v = d - u'0';
            else if (hex && d >= u'a' && d <= u'f') v = d - u'a' + 10;
            else if (hex && d >= u'A' && d <= u'F') v = d - u'A' + 10;
            if (v < 0) return 0;
            // Held at 0x110000, one past the last code point, after each digit: a long number
            // cannot wrap around 32 bits into a valid character, and the test below still sees it
            // as too large.
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(v), 0x110000);
        }
        // Zero, surrogates and numbers past the last code point name no character. "&#65;" goes 6,
        // 65 and gives "A" with length 5; "&#xD800;" gives U+FFFD with length 8.
        const bool valid = value != 0 && value < 0x110000 && (value < 0xD800 || value > 0xDFFF);
        c = valid ? value : 0xFFFD;
        return semicolon - at + 1;
    }
    const auto* end = std::end(kNamedEntities);
    const auto* hit = std::lower_bound(std::begin(kNamedEntities), end, body,
                                       [](const NamedEntity& e, std::u16string_view name) { return e.name < name; });
    if (hit == end || hit->name != body) return 0;
    c = hit->c;
    return semicolon - at + 1;
}

// The blanks that ToRichEditContent folds into one. U+00A0 is not among them, but ReadHtml and
// XmlUnescape have turned the raw character and "&nbsp;" into spaces by then, so those fold too.
bool IsHtmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

}  // namespace

// --- the tokenizer and its entities

SStringW HtmlToken::Name() const {
    // The closing form keeps its slash, so "</div>" is named "/div". The case is as written;
    // ToRichEditContent lowers it before comparing.
    int end = 0;
    while (end < text.GetLength() && !IsBlank(text[end])) ++end;
    return text.Left(end);
}

// Takes the first hit that is a whole attribute: in "img data-src='a' src='b'" the hit inside
// data-src follows a hyphen and is passed over, and src gives b. The name must match in case, and
// a value without quotes gives an empty string, the same as an absent attribute.
SStringW HtmlToken::Attribute(const SStringW& name) const {
    const int n = name.GetLength();
    for (int at = text.Find(name.GetString()); at >= 0; at = text.Find(name.GetString(), at + 1)) {
        // a whole attribute name: after a blank, before blanks and "="
        if (at == 0 || !IsBlank(text[at - 1])) continue;
        int i = at + n;
        while (i < text.GetLength() && IsBlank(text[i])) ++i;
        if (i >= text.GetLength() || text[i] != u'=') continue;
        ++i;
        while (i < text.GetLength() && IsBlank(text[i])) ++i;
        if (i >= text.GetLength() || (text[i] != u'"' && text[i] != u'\'')) return SStringW();
        const char16_t quote = text[i];
        const int close = text.Find(quote, i + 1);
        if (close < 0) return SStringW();
        return text.Mid(i + 1, close - i - 1);
    }
    return SStringW();
}

// Cuts the fragment at the angle brackets into tags and texts, in order. Texts have their
// references resolved here; tags keep theirs, so that a quote written as "&quot;" cannot end an
// attribute value early, and whoever reads an attribute unescapes its value. Empty texts and "<>"
// give no token.
std::vector<HtmlToken> HtmlFragmentParser(const SStringW& fragment) {
    std::vector<HtmlToken> tokens;
    auto addText = [&tokens](SStringW text) {
        if (text.IsEmpty()) return;
        XmlUnescape(text);
        tokens.push_back(HtmlToken{false, std::move(text)});
    };
    const int n = fragment.GetLength();
    int pos = 0;
    while (pos < n) {
        const int lt = fragment.Find(u'<', pos);
        if (lt < 0) {
            addText(fragment.Mid(pos));
            break;
        }
        addText(fragment.Mid(pos, lt - pos));
        const int gt = fragment.Find(u'>', lt);
        if (gt < 0) {
            addText(fragment.Mid(lt + 1));
            break;
        }
        if (gt > lt + 1) tokens.push_back(HtmlToken{true, fragment.Mid(lt + 1, gt - lt - 1)});
        pos = gt + 1;
    }
    return tokens;
}

// A single pass that does not look again at what it has written: "&amp;lt;" becomes "&lt;", not
// "<". An ampersand that starts no known reference stays as it is.
void XmlUnescape(SStringW& text) {
    // Tried before the general lookup, and with other results: "&nbsp;" becomes an ordinary space
    // here, where kNamedEntities has U+00A0, and "&#8217;" a straight apostrophe instead of
    // U+2019.
    static const struct {
        const char16_t* entity;
        char16_t c;
    } kEntities[] = {
        {u"&quot;", u'"'},  {u"&#34;", u'"'}, {u"&#8221;", u'"'}, {u"&amp;", u'&'},   {u"&lt;", u'<'},
        {u"&#60;", u'<'},   {u"&gt;", u'>'},  {u"&#62;", u'>'},   {u"&nbsp;", u' '},  {u"&#160;", u' '},
        {u"&apos;", u'\''}, {u"&#8217;", u'\''}, {u"&#39;", u'\''},
    };
    const std::u16string& in = text.Str();
    if (in.find(u'&') == std::u16string::npos) return;
    std::u16string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        bool replaced = false;
        if (in[i] == u'&') {
            for (const auto& e : kEntities) {
                std::u16string_view entity(e.entity);
                if (in.compare(i, entity.size(), entity) == 0) {
                    out += e.c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
            // any other named or numbered reference
            char32_t c = 0;
            if (!replaced) {
                if (const std::size_t length = ReadReference(in, i, c)) {
                    encoding::AppendCodePoint(out, c);
                    i += length;
                    replaced = true;
                }
            }
        }
        if (!replaced) out += in[i++];
    }
    text = SStringW(std::move(out));
}

// Gives the source in the form a block's path may have, or an empty string when it is refused. Web
// addresses come back trimmed but otherwise as written; a file URL or absolute path comes back as
// a plain path, if IsImageFile accepts it. Relative paths, other schemes and a bare "C:/a.png"
// match no branch and are refused.
SStringW AcceptedImageSource(const SStringW& source) {
    SStringW src = source;
    src.Trim();
    SStringW lower = src;
    lower.MakeLower();
    if (lower.Left(7) == u"http://" || lower.Left(8) == u"https://") return src;
    SStringW path;
    if (lower.Left(7) == u"file://") {
        try {
            Poco::URI uri(StringHelper::CStringToUtf8(src));
            if (!uri.getHost().empty() && uri.getHost() != "localhost") return SStringW();
            path = StringHelper::Utf8ToCString(uri.getPath().c_str());
        } catch (const Poco::Exception&) {
            return SStringW();
        }
    } else if (src.Left(1) == u"/") {
        path = src;
    }
    if (path.IsEmpty() || !ImageFileHelper::IsImageFile(path)) return SStringW();
    return path;
}

// --- reading what is offered

RichFormatConv::RichFormatConv() = default;

// The order is the preference, and the first format present wins. HTML without a picture fails in
// ReadHtml, and the choice falls through to files and then to plain text. A format of 0 means that
// nothing usable was offered.
bool RichFormatConv::ReadFromDataObject(const ClipboardData& data) {
    m_format = 0;
    if (!data.richContent.IsEmpty()) {
        m_text = data.richContent;
        m_format = CF_RICHEDIT_PRIVATE;
    } else if (data.image) {
        m_picture = data.image.get();
        m_format = CF_DIB;
    } else if (!data.html.empty() && ReadHtml(data.html)) {
        m_format = CF_HTML;
    } else if (!data.files.empty()) {
        m_files = data.files;
        m_format = CF_HDROP;
    } else if (!data.text.IsEmpty()) {
        m_text = data.text;
        m_format = CF_UNICODETEXT;
    }
    return m_format != 0;
}

// Taken only when it holds a picture. The fragment lies between the markers; a document without them
// (as browsers here offer it) is taken whole.
bool RichFormatConv::ReadHtml(const std::string& html) {
    SStringW text = StringHelper::Utf8ToCString(html.c_str());
    text.Replace(u'\u00A0', u' ');
    SStringW lower = text;
    lower.MakeLower();
    if (lower.Find(u"<img") < 0) return false;
    // The opening marker is matched without its end, so extra text after the name is tolerated.
    // Both markers stay in the fragment, where they become tags that ToRichEditContent has no case
    // for.
    const int start = text.Find(u"<!--StartFragment"), end = text.Find(u"<!--EndFragment-->");
    SStringW fragment;
    if (start >= 0 && end > start) {
        // 18 is the length of "<!--EndFragment-->": the fragment takes in the closing marker
        // whole, so the tokenizer finds its bracket.
        fragment = text.Mid(start, end + 18 - start);
    } else if (start < 0 && end < 0) {
        // a header of the Windows format ends where the document starts
        const int first = text.Left(8) == u"Version:" ? text.Find(u'<') : 0;
        fragment = text.Mid(std::max(first, 0));
    } else {
        return false;
    }
    // line breaks of the source are blanks as a browser shows them: in a tag, and in a text (below)
    m_tokens = HtmlFragmentParser(fragment);
    // Name and Attribute know just space and tab as blanks: an "img" tag with a line break before
    // src would otherwise have no name that matches.
    for (HtmlToken& t : m_tokens) {
        if (!t.isTag) continue;
        t.text.Replace(u'\r', u' ');
        t.text.Replace(u'\n', u' ');
        t.text.Replace(u'\t', u' ');
    }
    return true;
}

bool RichFormatConv::SaveOfferedImage(SStringW& path) const {
    const CString folder = FileHelper::GetTempDir(), name = UIHelper::NewGuidName();
    if (!m_picture || folder.IsEmpty() || name.IsEmpty()) return false;
    path.Format(u"%s%s.png", folder, name);
    return SaveBitmapPng(m_picture.get(), StringHelper::CStringToUtf8(path));
}

bool RichFormatConv::ToRichEditContent(SStringW& out) {
    out.Empty();
    switch (m_format) {
        case CF_RICHEDIT_PRIVATE: {
            SStringW xml = m_text;
            xml.Replace(u"<SoRichEditFormat>", u"<RichEditContent>");
            xml.Replace(u"</SoRichEditFormat>", u"</RichEditContent>");
            // pictures only from picture files or the web
            pugi::xml_document doc;
            pugi::xml_node root = ParseContent(xml, doc);
            if (!root) return false;
            // Collected here and removed after the walk, because removing a node while its
            // parent's children are being iterated would break the iteration.
            std::vector<pugi::xml_node> dropped;
            std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
                for (pugi::xml_node c : n.children()) {
                    if (c.type() != pugi::node_element) continue;
                    if (std::string(c.name()) == "img") {
                        SStringW path = AcceptedImageSource(AttributeOf(c, "path"));
                        // An absent path reads as an empty one, so such an img is dropped too. The
                        // others get the accepted form, with a file URL turned into a plain path.
                        if (path.IsEmpty()) dropped.push_back(c);
                        else c.attribute("path").set_value(StringHelper::CStringToUtf8(path).c_str());
                    } else {
                        walk(c);
                    }
                }
            };
            walk(root);
            for (pugi::xml_node n : dropped) n.parent().remove_child(n);
            struct Writer : pugi::xml_writer {
                std::string text;
                void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
            } writer;
            // Raw format adds no line breaks or indents, which would otherwise end up inside the
            // content.
            root.print(writer, "", pugi::format_raw);
            out = StringHelper::Utf8ToCString(writer.text.c_str());
            return true;
        }
        case CF_HTML: {
            out = u"<RichEditContent>";
            // A "div" starts a new line when another was closed since the last such break:
            // "<div>a</div><div>b</div>" gives a, a break, b, while opening nested ones gives none
            // and several closings in a row lead to a single break.
            bool endDivSeen = false;
            // The text as a browser shows it: a run of blanks and line breaks is one blank, and none at the
            // start or the end of a line; inside "pre" it stays as written.
            bool lineStart = true, blank = false;
            int pre = 0;
            const SStringW lineBreak = u"<text>\r\n</text>";
            auto newLine = [&] {
                out += lineBreak;
                lineStart = true;
                blank = false;
            };
            auto inlineContent = [&](const SStringW& text) {
                if (!text.IsEmpty()) out += RichEditText::MakeTextElement(text, 10);
                lineStart = false;
            };
            for (const HtmlToken& t : m_tokens) {
                if (!t.isTag) {
                    std::u16string run;
                    for (char16_t c : t.text.Str()) {
                        if (pre > 0) {
                            if (c == u'\r') continue;
                            if (c != u'\n') {
                                run += c;
                                continue;
                            }
                            inlineContent(SStringW(std::exchange(run, {})));
                            newLine();
                        } else if (IsHtmlSpace(c)) {
                            blank = !lineStart;
                        } else {
                            if (blank) run += u' ';
                            blank = lineStart = false;
                            run += c;
                        }
                    }
                    if (!run.empty()) inlineContent(SStringW(std::move(run)));
                    continue;
                }
                SStringW name = t.Name();
                name.MakeLower();
                if (name == u"pre") {
                    ++pre;
                } else if (name == u"/pre") {
                    pre = std::max(0, pre - 1);
                } else if (name == u"br" || name == u"li") {
                    newLine();
                } else if (name == u"img") {
                    SStringW src = t.Attribute(u"src"), id = t.Attribute(u"image_id");
                    // Resolved now because the tokenizer left tags as written; escaping again
                    // below makes "?a=1&amp;b=2" come out with one "&amp;" and not "&amp;amp;".
                    XmlUnescape(src);
                    XmlUnescape(id);
                    SStringW path = AcceptedImageSource(src);
                    if (path.IsEmpty()) continue;
                    SStringW img;
                    img.Format(u"<img id=\"%s\" path=\"%s\"/>", HtmlHelper::EscapeXml(id), HtmlHelper::EscapeXml(path));
                    // An owed space goes out as a run of its own, since the picture has no text to
                    // carry it.
                    if (blank) inlineContent(u" ");
                    blank = false;
                    out += img;
                    lineStart = false;
                } else if (name == u"/div") {
                    endDivSeen = true;
                } else if (name == u"div") {
                    if (endDivSeen) newLine();
                    endDivSeen = false;
                }
            }
            out += u"</RichEditContent>";
            return true;
        }
        case CF_UNICODETEXT:
        case CF_TEXT:
            out.Format(u"<RichEditContent><text>%s</text></RichEditContent>", HtmlHelper::EscapeXml(m_text));
            return true;
        case CF_DIB: {
            // A block refers to pictures by path, so the bitmap is written to a file first; if
            // that fails there is no block.
            SStringW path;
            if (!SaveOfferedImage(path)) return false;
            out.Format(u"<RichEditContent><img path=\"%s\" /></RichEditContent>", HtmlHelper::EscapeXml(path));
            return true;
        }
        // CF_HDROP comes here as well, so QueryAcceptData inserts nothing for a list of files.
        default: return false;
    }
}

// --- building what a copy puts out

bool RichFormatConv::InitFromRichEditContent(const SStringW& xml) {
    m_text = xml;
    m_html.clear();
    m_plain.Empty();
    pugi::xml_document doc;
    pugi::xml_node root = ParseContent(xml, doc);
    // XML that does not parse still returns true but does not set m_walked, which is what tells
    // ToDataObject that the members were filled from a parsed block.
    if (!root) return true;
    m_walked = true;
    std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string name = c.name();
            if (name == "text") {
                // Plain text gets the runs as they are, the HTML gets them escaped; a picture,
                // below, goes into the HTML alone.
                SStringW text = TextOf(c);
                m_plain += text;
                m_html += EscapeHtml(text);
            } else if (name == "img") {
                SStringW path = AttributeOf(c, "path"), id = AttributeOf(c, "id");
                // the message's original picture rather than its thumbnail
                if (SStringW full = FullSizeFileOf(id); !full.IsEmpty()) path = full;
                std::string img = "<img src=\"" + XmlHelper::EscapeXmlUtf8(StringHelper::CStringToUtf8(FileUrl(path))) +
                                  "\" id=\"" + XmlHelper::EscapeXmlUtf8(StringHelper::CStringToUtf8(id)) + "\" />";
                m_html += img;
            }
            // Also for elements without a case here, such as paragraphs, whose runs would
            // otherwise be passed over.
            walk(c);
        }
    };
    walk(root);
    return true;
}

// Offsets count bytes from the start of the header. The fragment starts after 97 bytes of header
// and 34 of document start, at 131; it ends n later, and the 36 bytes of the ending bring the
// whole to n + 167. With 10 bytes of fragment the four numbers read 97, 177, 131 and 141. They
// hold as long as each fits in eight digits, since a wider one would lengthen the header.
std::string RichFormatConv::GetCfHtml() const {
    const std::size_t n = m_html.size();
    char header[128];
    std::snprintf(header, sizeof header, "Version:0.9\r\nStartHTML:%08zu\r\nEndHTML:%08zu\r\nStartFragment:%08zu\r\nEndFragment:%08zu\r\n",
                  kHeaderBytes, n + 167, std::size_t{131}, n + 131);
    return header + GetHtmlDocument();
}

std::string RichFormatConv::GetHtmlDocument() const { return kDocumentStart + m_html + kDocumentEnd; }

// Gives a picture when the XML is a single block whose first child is an img of type "Image",
// otherwise null. A copied range may span several blocks, which shows as siblings of the root.
IBitmap* RichFormatConv::LoadLonePicture(const SStringW& xml) const {
    pugi::xml_document doc;
    pugi::xml_node root = ParseContent(xml, doc);
    if (!root || root.next_sibling() || root.previous_sibling()) return nullptr;
    pugi::xml_node img = root.first_child();
    if (std::string(img.name()) != "img" || std::string(img.attribute("type").value()) != "Image") return nullptr;
    SStringW path = AttributeOf(img, "path"), id = AttributeOf(img, "id");
    if (ICtrl_Im* im = id.IsEmpty() ? nullptr : GetModule<ICtrl_Im>()) {
        ImFileInfo thumb;
        if (im->GetThumbnailInfo(id, thumb) && thumb.Path == path)
            if (SStringW full = FullSizeFileOf(id); !full.IsEmpty()) path = full;
    }
    SApplication* app = SApplication::getSingletonPtr();
    return app ? app->LoadImage(u"file:" + path) : nullptr;
}

bool RichFormatConv::CopyImageToClipboard(const SStringW& xml) {
    SAutoRefPtr<IBitmap> picture;
    // Attach takes over the reference that LoadLonePicture returns instead of adding one; a null
    // stays null and ends the copy.
    picture.Attach(LoadLonePicture(xml));
    if (!picture) return false;
    ClipboardData data;
    data.image = picture;
    WindowSystem().SetClipboard(data);
    return true;
}

// xml has to be the block that was walked: the rich content and the picture come from it, the HTML
// and plain text from the members. The HTML goes out as a bare document, without the offsets that
// GetCfHtml puts in front.
bool RichFormatConv::ToDataObject(ClipboardData& out, const SStringW& xml) {
    out = ClipboardData();
    if (m_walked) {
        if (!xml.IsEmpty()) out.richContent = xml;
        out.image.Attach(LoadLonePicture(xml));
        if (!m_html.empty()) out.html = GetHtmlDocument();
    }
    out.text = m_plain;
    return true;
}

}  // namespace SOUI
