/*
 * Holds the stateless text transformations the page builders rely on. EscapeHtml is the base
 * layer, and EscapeJsonUnicode puts a script-string layer over its result, so a text survives
 * first the page's script and then its HTML parser. The remaining functions format sizes, choose
 * file icons and mark a keyword; HighlightKeyword adds markup to the text it is given and escapes
 * nothing itself.
 */
#include "common/Utility/HtmlHelper.h"

#include <string>
#include <string_view>

namespace HtmlHelper {

CString EscapeHtml(const CString& text) {
    CString out;
    const std::u16string_view s(text.GetString(), text.GetLength());
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (const char16_t c = s[i]) {
            case u'&': out += u"&amp;"; break;
            case u'\'': out += u"&apos;"; break;
            case u'"': out += u"&quot;"; break;
            case u'\\': out += u"&#92;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'\t': break;
            case u'\r':
                // Skips the LF of a CR LF pair, so that one line end gives one break and not two.
                if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
                out += u"<br/>";
                break;
            case u'\n': out += u"<br/>"; break;
            default: out += c;
        }
    }
    return out;
}

CString LineBreaksToHtml(const CString& text) {
    // one pass, and none at all past a text without breaks (a page's whole list runs to megabytes)
    const std::u16string_view in = text.View();
    std::size_t at = in.find_first_of(u"\r\n");
    if (at == std::u16string_view::npos) return text;
    std::u16string out;
    out.reserve(in.size() + 64);
    std::size_t from = 0;
    for (; at != std::u16string_view::npos; at = in.find_first_of(u"\r\n", from)) {
        out.append(in, from, at - from);
        out += u"<br/>";
        // Steps over two characters for CR LF and one otherwise: in "a\r\n\nb" the pair and the
        // lone LF give two breaks.
        from = at + (in[at] == u'\r' && at + 1 < in.size() && in[at + 1] == u'\n' ? 2 : 1);
    }
    out.append(in, from);
    return CString(std::move(out));
}

CString EscapeJsonUnicode(const CString& text) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    const CString html = EscapeHtml(text);
    std::u16string out;
    out.reserve(static_cast<std::size_t>(html.GetLength()) * 6);
    for (int i = 0; i < html.GetLength(); ++i) {
        const char16_t c = html[i];
        out += u"\\u";
        out += kHex[(c >> 12) & 0xF];
        out += kHex[(c >> 8) & 0xF];
        out += kHex[(c >> 4) & 0xF];
        out += kHex[c & 0xF];
    }
    return CString(out.c_str(), static_cast<int>(out.size()));
}

CString FormatFileSize(std::uint64_t bytes) {
    static constexpr const char16_t* kUnits[] = {u"B", u"KB", u"MB", u"GB", u"TB", u"PB", u"EB", u"ZB"};
    double x = static_cast<double>(bytes);
    int unit = 0;
    // The comparison is strict, so 1024 bytes read "1024.00 B" while 1536 read "1.50 KB".
    while (x > 1024.0) {
        x *= 1.0 / 1024.0;
        ++unit;
    }
    // Keeps the index inside the eight units. The largest 64-bit count stops at "16.00 EB", index
    // 6.
    if (unit >= 8) return u"unknown";
    CString out;
    out.Format(u"%.2f %s", x, kUnits[unit]);
    return out;
}

CString GetFileIconClass(const CString& ext) {
    struct Entry {
        const char16_t* ext;
        const char16_t* cls;
    };
    static constexpr Entry kTable[] = {
        {u"folder", u"folder"}, {u"avi", u"avi_mp4"},      {u"mp4", u"avi_mp4"},      {u"doc", u"doc_docx"},
        {u"docx", u"doc_docx"}, {u"ppt", u"ppt_pptx"},     {u"pptx", u"ppt_pptx"},    {u"rar", u"rar_zip"},
        {u"zip", u"rar_zip"},   {u"xls", u"xls_xlsx"},     {u"xlsx", u"xls_xlsx"},    {u"exe", u"exe"},
        {u"mp3", u"mp3"},       {u"pdf", u"pdf"},          {u"txt", u"txt"},          {u"bmp", u"bmp_jpg_png"},
        {u"jpg", u"bmp_jpg_png"}, {u"png", u"bmp_jpg_png"}, {u"jpeg", u"bmp_jpg_png"}, {u"gif", u"bmp_jpg_png"},
    };
    for (const Entry& e : kTable)
        if (ext == e.ext) return e.cls;
    // The comparison is exact, so an extension in capitals or with its dot ends up here.
    return u"unknown";
}

CString FileTypeIconPath(const CString& extension) { return u"img/file/" + GetFileIconClass(extension) + u".png"; }

void HighlightKeyword(CString& text, const CString& keyword) {
    if (keyword.IsEmpty()) return;
    // Letter by letter, so the positions found are those of the given text.
    CString lowerText = text;
    CString lowerKey = keyword;
    lowerText.MakeLower();
    lowerKey.MakeLower();
    const int at = lowerText.Find(lowerKey.GetString());
    if (at < 0) return;
    // The closing tag goes in first: inserting the opening one earlier would shift the end of the
    // match.
    text.Insert(at + keyword.GetLength(), u"</span>");
    text.Insert(at, u"<span style=\"color:red\">");
}

}  // namespace HtmlHelper
