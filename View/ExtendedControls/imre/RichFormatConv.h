#pragma once
// The rich edit's clipboard formats: what a paste or a drop offers (the program's own RichEditContent,
// a picture, HTML with pictures, a file list, text) becomes RichEditContent XML to insert, and a copied
// range's RichEditContent becomes the data put on the clipboard (the program's format, HTML, text, and
// a lone picture). Also the HTML fragment tokenizer and its entity table. UI thread only.
//
// On this desktop the clipboard's HTML is a plain HTML document: the header of the Windows HTML format
// is built (GetCfHtml) and left off what goes out, and offered HTML is read with or without it.
#include <string>
#include <vector>

#include "platform/soui/NativeWindow.h"

namespace SOUI {

// The formats by their Windows numbers; the two registered ones by fixed numbers of this program.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_HDROP = 15;
constexpr UINT CF_RICHEDIT_PRIVATE = 0xC100;  // "So_RichEdit_Format"
constexpr UINT CF_HTML = 0xC101;              // "HTML Format"

// A token of an HTML fragment: a text (entities replaced) or a tag (the text between "<" and ">").
struct HtmlToken {
    bool isTag = false;
    SStringW text;
    // A tag's name: its text up to the first blank ("/div" for an end tag, "br/" for "<br/>").
    SStringW Name() const;
    // The value of an attribute of a tag, quoted with " or '; empty when there is none.
    SStringW Attribute(const SStringW& name) const;
};

std::vector<HtmlToken> HtmlFragmentParser(const SStringW& fragment);
// Replaces the entities of the table (quotation marks, ampersand, angle brackets, no-break space,
// apostrophes), then any other named reference of HTML 4 ("&copy;") or numbered one ("&#x4F60;"), in one
// pass: what an entity turns into is not read again ("&amp;lt;" gives "&lt;").
void XmlUnescape(SStringW& text);

class RichFormatConv {
public:
    RichFormatConv();

    // The first format that reads, in this order: the program's own, a picture, HTML holding a
    // picture, a file list, text. False when none does.
    bool ReadFromDataObject(const ClipboardData& data);
    // What was read as RichEditContent XML; false for a file list (handlers read GetFiles) and when
    // nothing was read, or a picture could not be saved.
    bool ToRichEditContent(SStringW& out);
    // Builds the HTML fragment and the plain text of a copied range from its RichEditContent; keeps the
    // XML. Always true.
    bool InitFromRichEditContent(const SStringW& xml);
    // The data of a copy built before: the XML, a lone picture, the HTML, the plain text.
    bool ToDataObject(ClipboardData& out, const SStringW& xml);
    // Puts a lone picture of the content on the clipboard; false when the content is not one picture or
    // it cannot be loaded.
    bool CopyImageToClipboard(const SStringW& xml);

    UINT GetFormatRead() const { return m_format; }
    const std::vector<SStringW>& GetFiles() const { return m_files; }
    const SStringW& GetText() const { return m_text; }
    const SStringW& GetPlainText() const { return m_plain; }
    // The HTML fragment built from content (UTF-8).
    const std::string& GetHtmlFragment() const { return m_html; }
    // The Windows HTML format of the fragment: the header (version 0.9 and the four offsets) and the
    // document around it.
    std::string GetCfHtml() const;
    // The part of GetCfHtml from its StartHTML on: the HTML document put on this desktop's clipboard.
    std::string GetHtmlDocument() const;
    const std::vector<HtmlToken>& GetHtmlTokens() const { return m_tokens; }

private:
    bool ReadHtml(const std::string& html);
    bool SaveOfferedImage(SStringW& path) const;
    // The picture of a lone "img" of type "Image" in the content, its original file when the
    // message's file is known.
    IBitmap* LoadLonePicture(const SStringW& xml) const;
    void ImproveImageSources();

    UINT m_format = 0;
    SStringW m_text;
    std::string m_html;
    SStringW m_plain;
    SAutoRefPtr<IBitmap> m_picture;
    std::vector<SStringW> m_files;
    std::vector<HtmlToken> m_tokens;
    bool m_walked = false;
};

// A picture source of pasted HTML as the path an "img" may take: a local file whose bytes are a
// picture (a path or a file: URL), or an http(s) URL; empty for anything else.
SStringW AcceptedImageSource(const SStringW& src);

}  // namespace SOUI
