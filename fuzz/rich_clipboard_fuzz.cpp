// libFuzzer target: any byte string as what another program offers the rich edit through the clipboard
// or a drop: as HTML (UTF-8), as the program's own RichEditContent and as plain text, read by
// SOUI::RichFormatConv and turned into RichEditContent, and as content XML whose copy texts are built.
// Besides crashes it stops on a broken contract: content made from offered data is well-formed XML within
// the XML limits, made only of "text" and "img" elements, every picture path an http(s) address or a
// local picture file; the HTML header's offsets point at the fragment; entity replacement never makes a
// text longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "View/ExtendedControls/imre/RichFormatConv.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace {

using namespace SOUI;

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckContent(const SStringW& content) {
    const std::string utf8 = StringHelper::CStringToUtf8(content);
    Check(XmlHelper::WithinLimits(utf8));
    pugi::xml_document doc;
    Check(static_cast<bool>(doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol,
                                            pugi::encoding_utf8)));
    pugi::xml_node root = doc.child("RichEditContent");
    Check(static_cast<bool>(root));
    for (pugi::xml_node n : root.children()) {
        const std::string name = n.name();
        Check(name == "text" || name == "img");
        if (name != "img") continue;
        const SStringW path = StringHelper::Utf8ToCString(n.attribute("path").value());
        Check(AcceptedImageSource(path) == path);
    }
}

void Offer(const ClipboardData& data) {
    RichFormatConv conv;
    if (!conv.ReadFromDataObject(data)) return;
    SStringW content;
    // pictures are not offered here: nothing is written to disk
    if (conv.ToRichEditContent(content) && conv.GetFormatRead() != CF_RICHEDIT_PRIVATE) CheckContent(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const SStringW text = StringHelper::Utf8ToCString(bytes.c_str());

    ClipboardData html;
    html.html = bytes;
    Offer(html);
    ClipboardData own;
    own.richContent = text;
    Offer(own);
    ClipboardData plain;
    plain.text = text;
    Offer(plain);

    RichFormatConv copy;
    copy.InitFromRichEditContent(text);
    const std::string fragment = copy.GetHtmlFragment(), cf = copy.GetCfHtml();
    Check(cf.size() == fragment.size() + 167 && cf.compare(131, fragment.size(), fragment) == 0);

    SStringW unescaped = text;
    XmlUnescape(unescaped);
    Check(unescaped.GetLength() <= text.GetLength());
    return 0;
}
