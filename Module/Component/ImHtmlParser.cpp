/*
 * Reads a message whose body carries markup as escaped text: the text is parsed a second time as
 * XML, and the children of its root become content items. The nodes pass through three steps in a
 * fixed order: ReadNodes makes items with temporary break markers, FoldBreaks turns the markers
 * into newlines, and MergeFirstTextPair joins one pair of texts. The root's style attribute
 * becomes the font item, followed by a layout item. The parser keeps one workspace document
 * between calls, so calls on the same object must not overlap.
 */
#include "Module/Component/ImHtmlParser.h"

#include <tinyxml.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Module/Component/ImItems.h"
#include "Module/Component/ImXml.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace {

constexpr const char* kImHtmlParserTag = "HtmlParser";
constexpr char16_t kBr[] = u"Br";

// The value of "file_id=" in a URL: up to the next "&" or the end; empty without the parameter.
CString FileIdOf(const CString& url) {
    static constexpr char16_t kParam[] = u"file_id=";
    const int at = url.Find(kParam);
    if (at < 0) return CString();
    // The value starts 8 characters after the match, so "?file_id=ab12&x=1" gives ab12.
    const int start = at + static_cast<int>(std::char_traits<char16_t>::length(kParam));
    const int end = url.Find(u'&', start);
    return end < 0 ? url.Mid(start) : url.Mid(start, end - start);
}

// Reads only the direct children of root. The index advances for skipped nodes too, so ids are
// node positions and may have gaps.
void ReadNodes(const TiXmlElement* root, std::vector<ImItem>& items) {
    int index = 0;
    for (const TiXmlNode* node = root->FirstChild(); node; node = node->NextSibling(), ++index) {
        const CString id = StringHelper::IntToCString(index);
        if (node->Type() == TiXmlNode::TINYXML_TEXT) {
            items.push_back(ImItems::Text(id, StringHelper::Utf8ToCString(node->Value())));
            continue;
        }
        const TiXmlElement* e = node->ToElement();
        if (!e) continue;
        const std::string_view name = e->Value();
        // Names are compared with case: "img" or "br" matches neither branch and the element is
        // dropped.
        if (name == "IMG") {
            const CString imageId = XmlHelper::Attribute(e, "id");
            // An image without an id becomes text, namely its name without the last extension:
            // "smile.gif" gives "smile".
            if (imageId.IsEmpty()) {
                CString text = XmlHelper::Attribute(e, "name");
                const int dot = text.ReverseFind(u'.');
                if (dot >= 0) text = text.Left(dot);
                items.push_back(ImItems::Text(id, text));
                continue;
            }
            const CString src = XmlHelper::Attribute(e, "src");
            // The item's id is the file id taken from src, not the node position; the id attribute
            // only decides between image and text.
            items.push_back(ImItem{{ImField::kId, FileIdOf(src)},
                                   {ImField::kType, ImType::kImage},
                                   {ImField::kText, ImItems::kImagePlaceholder},
                                   {ImField::kName, XmlHelper::Attribute(e, "name")},
                                   {ImField::kUrl, src},
                                   {ImField::kWidth, XmlHelper::Attribute(e, "Width")},
                                   {ImField::kHeight, XmlHelper::Attribute(e, "Height")},
                                   {ImField::kIsHighQuality, XmlHelper::Attribute(e, "isHighQuality")}});
        } else if (name == "BR") {
            items.push_back(ImItem{{ImField::kId, id}, {ImField::kType, kBr}});
        }
    }
}

// Line breaks join the text that follows them; before any other item they become a text item of their
// own, and so at the end. The step counter gives such an inserted item its id.
std::vector<ImItem> FoldBreaks(std::vector<ImItem>& items) {
    // For text "a", two breaks and text "b" the result is "a" and "\n\nb". For a text, a break and
    // an image, the break becomes a text item with id 2, the image's step.
    std::vector<ImItem> folded;
    folded.reserve(items.size() + 1);
    CString pending;
    int step = 0;
    for (ImItem& item : items) {
        const CString& type = item.GetType();
        if (type == kBr) {
            pending += u"\n";
        } else if (type == ImType::kText) {
            item.TextRef() = pending + item.GetText();
            pending.Empty();
            folded.push_back(std::move(item));
        } else {
            if (!pending.IsEmpty()) folded.push_back(ImItems::Text(StringHelper::IntToCString(step), pending));
            pending.Empty();
            folded.push_back(std::move(item));
        }
        // Counts input items, breaks included, and not the items written to folded.
        ++step;
    }
    if (!pending.IsEmpty()) folded.push_back(ImItems::Text(StringHelper::IntToCString(step), pending));
    return folded;
}

// Joins the first two neighbouring text items (only that pair).
void MergeFirstTextPair(std::vector<ImItem>& items) {
    // Writing the bound as i + 1 avoids the unsigned wrap that size() - 1 would give on an empty
    // list. The joined item keeps the first one's id; texts a, b, c end as ab, c.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].GetType() == ImType::kText && items[i + 1].GetType() == ImType::kText) {
            items[i].TextRef() += items[i + 1].GetText();
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return;
        }
    }
}

// "key: value; key: value" (":" and ";" both separate; white space around each token is trimmed).
void ReadStyle(const CString& style, ImItem& font) {
    int position = 0;
    while (position >= 0) {
        // A negative position after reading the key means that no token was left. For "color: red;
        // size: 12" the passes store color as red and size as 12.
        CString key = style.Tokenize(u":;", position);
        if (position < 0) break;
        CString value = style.Tokenize(u":;", position);
        key.Trim();
        value.Trim();
        if (!key.IsEmpty()) font[key] = value;
    }
}

}  // namespace

ImHtmlParser::ImHtmlParser() : m_workspace(std::make_unique<TiXmlDocument>()) {}
// Defined here, where tinyxml.h makes TiXmlDocument a complete type, which deleting the workspace
// requires.
ImHtmlParser::~ImHtmlParser() = default;

int ImHtmlParser::Parse(ImMsg& msg, const TiXmlElement* message) {
    const TiXmlElement* event = ImXml::ChildInNamespace(message, "xqEvent", ImXml::NsXqIm());
    const TiXmlElement* body = event ? event->FirstChildElement("body") : nullptr;
    const TiXmlNode* fragment = body ? body->FirstChild() : nullptr;
    // The first child of body must be a text node, as real child elements would mean another form.
    // Each return of 0 comes before msg is changed, so a declined message keeps its items.
    if (!fragment || fragment->Type() != TiXmlNode::TINYXML_TEXT) return 0;

    // A failed parse returns before the Clear at the end, so its tree may still be here.
    m_workspace->Clear();
    const std::string_view text = fragment->ValueStr();
    // Has to come before the parse, so that a body beyond the limits never gets a tree built for
    // it.
    if (!XmlHelper::WithinLimits(text)) {
        KLOG_WARN(kImHtmlParserTag, u"html body beyond limits: %d bytes", static_cast<int>(text.size()));
        return 0;
    }
    m_workspace->Parse(fragment->Value(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = m_workspace->RootElement();
    if (m_workspace->Error() || !root) return 0;

    std::vector<ImItem> items;
    ReadNodes(root, items);
    // Folding must precede merging: until the break markers are gone, texts on either side of a
    // break are not neighbours.
    items = FoldBreaks(items);
    MergeFirstTextPair(items);
    msg.CItems = std::move(items);

    // Style items are numbered on from the content count: with three content items the font gets
    // id 3 and the layout id 4.
    const CString count = StringHelper::IntToCString(static_cast<int>(msg.CItems.size()));
    ImItem font{{ImField::kId, count}, {ImField::kType, ImType::kFont}};
    ReadStyle(XmlHelper::Attribute(root, "style"), font);
    msg.SItems.clear();
    msg.SItems.push_back(std::move(font));
    msg.SItems.push_back(
        ImItems::Layout(StringHelper::IntToCString(static_cast<int>(msg.CItems.size()) + 1), ImItems::kLayoutWarp));

    // Frees the tree, so root is invalid from here on; the style had to be read before this.
    m_workspace->Clear();
    return 1;
}
