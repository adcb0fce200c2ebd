#include "View/ExtendedControls/imre/RichFormatConv.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <pugixml.hpp>

#include "Module/Component/ImFileInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ModuleRegistry.h"
#include "View/ExtendedControls/imre/RichEditObj.h"
#include "View/UICommon/UIHelper.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Files.h"

namespace SOUI {

namespace {

constexpr char kDocumentStart[] = "<html><body>\r\n<!--StartFragment-->";
constexpr char kDocumentEnd[] = "<!--EndFragment-->\r\n</body>\r\n</html>";
constexpr std::size_t kHeaderBytes = 97;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Parses RichEditContent XML (outside input: within the XML limits); null root when it does not.
pugi::xml_node ParseContent(const SStringW& xml, pugi::xml_document& doc) {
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
    ICtrl_Im* im = itemId.IsEmpty() ? nullptr : GetModule<ICtrl_Im>();
    ImFileInfo info;
    if (!im || !im->GetFileInfo(itemId, false, info) || info.Path.IsEmpty()) return SStringW();
    return PathFileExistsW(info.Path.GetString()) ? info.Path : SStringW();
}

}  // namespace

// --- the tokenizer and its entities

SStringW HtmlToken::Name() const {
    int end = 0;
    while (end < text.GetLength() && !IsBlank(text[end])) ++end;
    return text.Left(end);
}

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

void XmlUnescape(SStringW& text) {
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
        }
        if (!replaced) out += in[i++];
    }
    text = SStringW(std::move(out));
}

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
    const int start = text.Find(u"<!--StartFragment"), end = text.Find(u"<!--EndFragment-->");
    SStringW fragment;
    if (start >= 0 && end > start) {
        fragment = text.Mid(start, end + 18 - start);
    } else if (start < 0 && end < 0) {
        // a header of the Windows format ends where the document starts
        const int first = text.Left(8) == u"Version:" ? text.Find(u'<') : 0;
        fragment = text.Mid(std::max(first, 0));
    } else {
        return false;
    }
    fragment.Remove(u'\r');
    fragment.Remove(u'\n');
    m_tokens = HtmlFragmentParser(fragment);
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
            std::vector<pugi::xml_node> dropped;
            std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
                for (pugi::xml_node c : n.children()) {
                    if (c.type() != pugi::node_element) continue;
                    if (std::string(c.name()) == "img") {
                        SStringW path = AcceptedImageSource(AttributeOf(c, "path"));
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
            root.print(writer, "", pugi::format_raw);
            out = StringHelper::Utf8ToCString(writer.text.c_str());
            return true;
        }
        case CF_HTML: {
            out = u"<RichEditContent>";
            bool endDivSeen = false;
            for (const HtmlToken& t : m_tokens) {
                if (!t.isTag) {
                    out += RichEditText::MakeTextElement(t.text, 10);
                    continue;
                }
                SStringW name = t.Name();
                name.MakeLower();
                if (name == u"br" || name == u"li") {
                    out += u"<text>\r\n</text>";
                } else if (name == u"img") {
                    SStringW src = t.Attribute(u"src"), id = t.Attribute(u"image_id");
                    XmlUnescape(src);
                    XmlUnescape(id);
                    SStringW path = AcceptedImageSource(src);
                    if (path.IsEmpty()) continue;
                    SStringW img;
                    img.Format(u"<img id=\"%s\" path=\"%s\"/>", HtmlHelper::EscapeXml(id), HtmlHelper::EscapeXml(path));
                    out += img;
                } else if (name == u"/div") {
                    endDivSeen = true;
                } else if (name == u"div") {
                    if (endDivSeen) out += u"<text>\r\n</text>";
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
            SStringW path;
            if (!SaveOfferedImage(path)) return false;
            out.Format(u"<RichEditContent><img path=\"%s\" /></RichEditContent>", HtmlHelper::EscapeXml(path));
            return true;
        }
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
    if (!root) return true;
    m_walked = true;
    std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string name = c.name();
            if (name == "text") {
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
            walk(c);
        }
    };
    walk(root);
    return true;
}

std::string RichFormatConv::GetCfHtml() const {
    const std::size_t n = m_html.size();
    char header[128];
    std::snprintf(header, sizeof header, "Version:0.9\r\nStartHTML:%08zu\r\nEndHTML:%08zu\r\nStartFragment:%08zu\r\nEndFragment:%08zu\r\n",
                  kHeaderBytes, n + 167, std::size_t{131}, n + 131);
    return header + GetHtmlDocument();
}

std::string RichFormatConv::GetHtmlDocument() const { return kDocumentStart + m_html + kDocumentEnd; }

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
    picture.Attach(LoadLonePicture(xml));
    if (!picture) return false;
    ClipboardData data;
    data.image = picture;
    WindowSystem().SetClipboard(data);
    return true;
}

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
